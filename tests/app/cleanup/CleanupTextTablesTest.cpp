/*
 * Checks the static text functions of SystemCleanupController, which turn byte counts, enum values
 * and keys into what the user reads. One group of tests compares fixed inputs with exact texts,
 * including unknown, empty and differently cased ones. The other takes its inputs from the source
 * tree, namely the rule packs, the slimming probes and the stage names written in the .cpp files,
 * so that a new key without a text makes a test fail. Lookups hand back the key or the given
 * fallback when they know nothing, and several checks rely on that to tell a miss from a hit.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "app/cleanup/SystemCleanupController.h"
#include "sys_cleaning/SystemSlimmingFeature.h"

namespace ovk {
namespace {

using C = SystemCleanupController;

TEST(CleanupTextTables, ByteCountsAtEveryUnitBoundary)
{
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, stays in KB and
    // rounds up to 1024.00. 5 << 29 is 2.5 times 2^30. TB is the largest unit, so 3 << 50 becomes
    // 3072 TB and the highest 64-bit value, close to 2^64, becomes 2^24 TB.
    const struct {
        quint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {(quint64(1) << 30) - 1, "1024.00 MB"},
        {quint64(1) << 30, "1.00 GB"},
        {quint64(5) << 29, "2.50 GB"},
        {quint64(1) << 40, "1.00 TB"},
        {quint64(3) << 50, "3072.00 TB"},
        {~quint64(0), "16777216.00 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(C::formatBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(CleanupTextTables, RiskAndActionFallBackToTheFirstRow)
{
    // The position in the list is the numeric enum value, so reordering the enum changes what is
    // expected. The values 4 and 5, and -1 below, must give the first text instead of reading
    // outside the table.
    const char* risks[] = {"安全", "常规", "激进", "系统关键", "安全", "安全"};
    for (int level = 0; level < 6; ++level)
        EXPECT_EQ(C::riskText(sys_cleaning::RiskLevel(level)), QString::fromUtf8(risks[level])) << level;
    EXPECT_EQ(C::riskText(sys_cleaning::RiskLevel(-1)), QStringLiteral("安全"));

    // Value 6 has the same text as value 2, and from 7 on the first text comes back.
    const char* actions[] = {"删除", "隔离", "仅报告", "系统工具", "卸载", "迁移链接", "仅报告", "删除", "删除", "删除"};
    for (int kind = 0; kind < 10; ++kind)
        EXPECT_EQ(C::actionText(sys_cleaning::ActionKind(kind)), QString::fromUtf8(actions[kind])) << kind;
}

TEST(CleanupTextTables, EveryCategoryKeyAndTheUnknownOnes)
{
    const struct {
        const char* key;
        const char* title;
    } table[] = {
        {"graphics-cache", "显卡与着色器缓存"},
        {"manual", "附加目录（仅报告）"},
        {"system-cache", "系统垃圾"},
        {"browser-cache", "浏览器缓存"},
        {"browser-history", "浏览器历史与 Cookie"},
        {"windows-store-cache", "Windows Store应用缓存"},
        {"windows-update-cache", "Windows更新缓存"},
        {"defender-cache", "Defender记录"},
        {"search-index-cache", "Windows搜索索引"},
        {"video-cache", "视频播放缓存"},
        {"music-cache", "音乐播放缓存"},
        {"app-cache", "常用软件缓存"},
        {"privacy-traces", "隐私痕迹"},
        {"privacy-windows", "Windows 历史记录"},
        {"privacy-network", "网络历史记录"},
        {"start-menu-history", "开始菜单历史记录"},
        {"app-history", "其它软件历史记录"},
        {"diagnostics", "诊断日志"},
        {"trash", "回收站"},
        {"system-slimming", "系统瘦身"},
        {"setup-cache", "升级安装残留"},
        {"component-store", "组件存储"},
        {"installer-cache", "安装包缓存"},
        {"driver-cache", "驱动缓存"},
        {"developer-cache", "开发缓存"},
        {"package-cache", "包缓存"},
        {"software-leftover", "软件残留"},
        {"logs", "日志文件"},
        {"system-logs", "系统日志"},
        {"system-files", "系统文件"},
        {"general", "其他"},
    };
    // The keys contain lower-case letters, so the upper-case form always differs from the listed
    // one and must come back unchanged.
    for (const auto& row : table) {
        const QString key = QString::fromLatin1(row.key);
        EXPECT_EQ(C::categoryText(key), QString::fromUtf8(row.title)) << row.key;
        // A key differing only in letter case is another key, shown as written.
        EXPECT_EQ(C::categoryText(key.toUpper()), key.toUpper());
    }
    EXPECT_EQ(C::categoryText(QStringLiteral("weird-key")), QStringLiteral("weird-key"));
    // An empty key has nothing to show and gets a text of its own. The key with a leading space in
    // the next check comes back with it, so the lookup doesn't trim.
    EXPECT_EQ(C::categoryText(QString()), QStringLiteral("未分类"));
    EXPECT_EQ(C::categoryText(QStringLiteral(" trash")), QStringLiteral(" trash"));
}

TEST(CleanupTextTables, EveryKnownRuleHasAChineseTitle)
{
    // These ids are written out by hand, apart from the shipped packs that a later test reads, so
    // they keep their titles even if no pack names them.
    const char* ids[] = {
        "common.user.temp", "common.browser.cache", "builtin.temp", "windows.user.temp", "windows.system.temp",
        "common.browser.history.sqlite", "common.old.logs", "common.trash.files", "common.privacy.recent.files",
        "common.browser.gpu.code.cache", "common.app.crash.reports", "windows.recent.items", "windows.crash.dumps",
        "windows.update.cleanup", "windows.explorer.thumbnail.icon.cache", "windows.graphics.shader.cache",
        "windows.update.download.oneclick", "windows.delivery.optimization.oneclick",
        "windows.error.reporting.oneclick", "windows.defender.history.oneclick", "windows.memory.dumps.oneclick",
        "windows.system.logs.oneclick", "windows.search.index.report", "windows.search.index.rebuild",
        "windows.rdp.bitmap.cache", "windows.wer.temp.cache", "windows.legacy.internet.cache",
        "windows.downloaded.program.files", "windows.delivery.optimization.cache", "windows.old.installation",
        "windows.hibernate.file", "windows.setup.temporary.bt", "windows.setup.temporary.ws",
        "windows.setup.extra.staging", "windows.esd.installation.cache", "windows.component.store.temp",
        "windows.cbs.persist.logs", "windows.dism.old.logs", "windows.installer.patch.cache",
        "windows.programdata.package.cache", "windows.prefetch.trace", "windows.store.app.inetcache",
        "windows.store.app.temp.cache", "windows.browser.ie.inetcache", "windows.browser.chromium.family.cache",
        "windows.browser.chromium.generated.cache", "windows.browser.firefox.cache", "windows.browser.cn.cache",
        "windows.flash.player.cookies", "windows.rdp.default.file", "windows.wifi.profile.files",
        "windows.chromium.history.databases", "windows.chromium.cookie.databases",
        "windows.firefox.privacy.databases", "windows.video.player.cache", "windows.music.player.cache",
        "windows.common.software.cache", "windows.electron.app.cache", "windows.driver.installer.cache",
        "windows.privacy.clipboard"};
    // The array takes its length from the list, so an id that is added or lost shows up here and
    // the number has to be changed with it.
    ASSERT_EQ(std::size(ids), 60u);
    const QString fallback = QStringLiteral("fallback");
    for (const char* id : ids) {
        const QString title = C::ruleTitle(QString::fromLatin1(id), fallback);
        // The fallback comes back for an unknown id, so any other result means the id has an
        // entry.
        EXPECT_NE(title, fallback) << id;
        // 0x4E00 is where the block of common Chinese characters begins in Unicode. One such
        // character is enough, because titles such as "Windows 休眠文件" mix in Latin words.
        const bool chinese = std::any_of(title.begin(), title.end(), [](QChar c) { return c.unicode() >= 0x4E00; });
        EXPECT_TRUE(chinese) << id << " " << title.toStdString();
    }

    // Exact texts for a selection, among them three ids that share one title and two search index
    // rules that must stay distinct.
    const struct {
        const char* id;
        const char* title;
    } telling[] = {
        {"common.user.temp", "用户临时文件"},
        {"builtin.temp", "用户临时文件"},
        {"windows.user.temp", "用户临时文件"},
        {"common.browser.cache", "浏览器网页缓存"},
        {"windows.system.temp", "Windows 系统临时文件"},
        {"windows.update.cleanup", "Windows 更新清理候选项"},
        {"windows.search.index.report", "Windows 搜索索引"},
        {"windows.search.index.rebuild", "Windows 搜索索引重建"},
        {"windows.old.installation", "Windows.old 旧版系统"},
        {"windows.hibernate.file", "Windows 休眠文件"},
        {"windows.browser.chromium.family.cache", "Chrome、Edge 等浏览器缓存"},
        {"windows.browser.cn.cache", "QQ、360、搜狗等浏览器缓存"},
        {"windows.privacy.clipboard", "剪贴板当前内容"},
    };
    for (const auto& row : telling)
        EXPECT_EQ(C::ruleTitle(QString::fromLatin1(row.id), QString()), QString::fromUtf8(row.title)) << row.id;

    // Ids are compared with their letter case, and the fallback is returned as given, even when it
    // is empty.
    EXPECT_EQ(C::ruleTitle(QStringLiteral("Common.User.Temp"), fallback), fallback);
    EXPECT_EQ(C::ruleTitle(QStringLiteral("unknown.rule"), QString()), QString());
    EXPECT_EQ(C::ruleTitle(QString(), QStringLiteral("keep")), QStringLiteral("keep"));
}

// The shipped rule packs name their rules in English: every rule has a
// catalogue title of its own, or a user in another language reads English.
TEST(CleanupTextTables, EveryShippedRuleHasATranslatableTitle)
{
    // The packs are read from the source tree, whose path is compiled in, so the test needs that
    // tree when it runs.
    const QDir rules(QStringLiteral(VEMTRA_SOURCE_DIR "/data/SysCleaning/rules"));
    const QStringList packs = rules.entryList({QStringLiteral("*.json")}, QDir::Files);
    // Without this check a wrong folder would give no packs, and the loop below would have nothing
    // to fail on.
    ASSERT_FALSE(packs.isEmpty());
    int count = 0;
    for (const QString& pack : packs) {
        QFile file(rules.filePath(pack));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << pack.toStdString();
        // Text that doesn't parse gives an empty list here and no error, so the count after the
        // loop is what notices packs without rules.
        const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("rules")).toArray();
        for (const QJsonValue rule : list) {
            const QString id = rule.toObject().value(QStringLiteral("id")).toString();
            // With an empty fallback an unknown id gives an empty title, which has no Chinese
            // character and fails the next check.
            const QString title = C::ruleTitle(id, QString());
            const bool chinese = std::any_of(title.begin(), title.end(), [](QChar c) { return c.unicode() >= 0x4E00; });
            EXPECT_TRUE(chinese) << pack.toStdString() << " " << id.toStdString() << " \"" << title.toStdString() << '"';
            const QString category = rule.toObject().value(QStringLiteral("category")).toString();
            // categoryText() returns an unknown key unchanged, so a text equal to the key means
            // the category is missing from its table.
            EXPECT_NE(C::categoryText(category), category) << pack.toStdString() << " " << id.toStdString();
            ++count;
        }
    }
    EXPECT_GE(count, 9); // the journal and the documentation are measured places, not rules
    // The measured places head their groups by category too.
    for (const auto& probe : sys_cleaning::features::LinuxSlimProbes()) {
        const QString category = QString::fromStdString(probe.category);
        EXPECT_NE(C::categoryText(category), category) << probe.id;
    }
}

// Every stage the cleanup backend and the controller's own workers report is
// read from their sources, as it is written there, and each has a phase text:
// the window never shows a stage's key as a word.
TEST(CleanupTextTables, EveryReportedStageHasAPhaseText)
{
    // Three forms of code are recognised: an assignment to .stage, a call of one of the four named
    // functions with at least one simple argument before the text, and OnProgress({ TaskKind::...,
    // followed by the text. From Report(sink, "clean-complete" the capture is clean-complete. A
    // stage reported in another form isn't collected, so a new reporting function has to be added
    // to the pattern.
    static const QRegularExpression reported(QStringLiteral(
        R"re((?:\.stage\s*=\s*|\b(?:Send|SendProgress|ReportStage|Report)\(\s*(?:[\w>-]+\s*,\s*)+|)re"
        R"re(OnProgress\(\{\s*TaskKind::\w+\s*,\s*)"([^"]+)")re"));
    // A set, since the same stage can be reported from several places and needs one check.
    QSet<QString> stages;
    for (const char* folder : {"/sys_cleaning", "/app/cleanup"}) {
        const QDir sources(QStringLiteral(VEMTRA_SOURCE_DIR) + QLatin1String(folder));
        // Takes the .cpp files directly in the folder; headers and subfolders aren't searched.
        for (const QString& name : sources.entryList({QStringLiteral("*.cpp")}, QDir::Files)) {
            QFile file(sources.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QString code = QString::fromUtf8(file.readAll());
            for (auto it = reported.globalMatch(code); it.hasNext();)
                stages.insert(it.next().captured(1));
        }
    }
    // Guards the pattern itself: if it stopped matching, the set would be empty and the loop below
    // would pass without checking a thing. The list covers both plain stages and prefixes that end
    // in a colon.
    for (const char* known : {"clean:", "clean-complete", "scan-rule:", "disk-enumerate", "duplicate-recycle",
                              "run-uninstaller", "create-link", "scan-slim-probes"})
        EXPECT_TRUE(stages.contains(QLatin1String(known))) << "not found in the sources: " << known;
    // as_const keeps the loop from detaching the Qt container, which could copy it.
    for (const QString& stage : std::as_const(stages)) {
        // A prefix stage carries what follows it (a path, a rule id).
        const std::string reportedStage = (stage + (stage.endsWith(QLatin1Char(':')) ? "x" : "")).toStdString();
        // For the prefix "clean:" the function is asked about "clean:x", and for a plain stage
        // about the stage as it was found.
        const QString phase = C::phaseText(reportedStage);
        EXPECT_FALSE(phase.isEmpty()) << reportedStage;
        EXPECT_NE(phase, stage) << reportedStage;
    }
}

} // namespace
} // namespace ovk
