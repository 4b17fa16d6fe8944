// The rules as policies (per mode, by category, with their scan states), the
// inputs of an analysis, the privacy options and the slimming panel.
#include "app/cleanup/SystemCleanupController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <map>

#include "app/cleanup/CleanupPathKey.h"
#include "app/cleanup/CleanupResultModel.h"
#include "app/common/Translation.h"
#include "platform/RegistryHive.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/PrivacyTraceCleanupFeature.h"
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SystemSlimmingFeature.h"

namespace ovk {

namespace {

using sys_cleaning::features::common::CleaningRule;

// Used under the current user's registry root, for both reading and writing.
const char* const kPrivacyKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// The id is the registry value's name and also the key in the settings file that can replace the
// registry. The title is the untranslated source text.
struct PrivacyOption {
    const char* id;
    const char* title;
};

// QT_TRANSLATE_NOOP only marks the titles for extraction; privacyOptions translates them when it
// builds its rows. setPrivacyOption accepts no id outside this table.
const PrivacyOption kPrivacyOptions[] = {
    {"NoRecentDocsHistory", QT_TRANSLATE_NOOP("Vemtra", "不记录最近打开的文档")},
    {"ClearRecentDocsOnExit", QT_TRANSLATE_NOOP("Vemtra", "注销时清除最近文档记录")},
    {"NoInstrumentation", QT_TRANSLATE_NOOP("Vemtra", "不记录应用运行统计")},
};

// The display order of the groups for one mode. It is not a filter: cleanupPolicies skips names
// that have no rules and appends categories that are not listed here.
QStringList fixedCategoryOrder(int mode)
{
    switch (mode) {
    case SystemCleanupController::Deep:
        return {"diagnostics", "graphics-cache", "app-cache", "system-slimming", "system-cache",
                "windows-store-cache", "browser-cache", "video-cache", "music-cache", "trash"};
    case SystemCleanupController::Privacy:
        return {"privacy-windows", "privacy-network", "start-menu-history", "privacy-traces",
                "browser-history", "browser-cache", "app-history"};
    default:
        return {"system-cache", "windows-store-cache", "browser-cache", "video-cache", "music-cache", "app-cache",
                "trash"};
    }
}

QString joined(const std::vector<std::string>& texts, const QString& separator)
{
    QStringList parts;
    for (const std::string& text : texts)
        parts.append(SystemCleanupController::toQString(text));
    return parts.join(separator);
}

// A rule's places as the user reads them, one a line: variables filled in
// and, but where the list opens a place (slimming), the home folder as "~".
QString placesText(const std::vector<std::string>& roots, bool openable)
{
    const QString home = QDir::cleanPath(SystemCleanupController::toQString(sys_cleaning::common::HomeDirectory()));
    // A home of "/" is left out, since the root folder itself would then be shown as "~".
    const bool tilde = !openable && home.startsWith(QLatin1Char('/')) && home != QLatin1String("/");
    QStringList places;
    for (const std::string& root : roots) {
        const std::string expanded = sys_cleaning::common::ExpandVariables(root);
        // A root whose variables expand to nothing is shown in its raw form, so the line is not
        // blank.
        QString place = SystemCleanupController::toQString(expanded.empty() ? root : expanded);
        // The added slash keeps the match to whole names: with a home of "/home/u",
        // "/home/u/.cache" becomes "~/.cache", while "/home/user2" stays as it is.
        if (tilde && (place == home || place.startsWith(home + QLatin1Char('/'))))
            place = QLatin1Char('~') + place.mid(home.size());
        places.append(place);
    }
    return places.join(QLatin1Char('\n'));
}

// Builds the fixed part of a row, once per rule and mode. cleanupPolicies and slimmingItems copy
// it and add the scan state on each call. The "id" and "category" keys are what the check methods
// search by, so they hold raw values and not translated text.
QVariantMap policyRow(const CleaningRule& rule, int mode)
{
    const QString id = SystemCleanupController::toQString(rule.id);
    const QString name = QCoreApplication::translate("VemtraDiagnostic", rule.name.c_str());
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), SystemCleanupController::ruleTitle(id, name)},
            {QStringLiteral("category"), SystemCleanupController::toQString(rule.category)},
            {QStringLiteral("path"), placesText(rule.roots, mode == SystemCleanupController::Slim)},
            {QStringLiteral("patterns"), joined(rule.patterns, QStringLiteral(", "))},
            {QStringLiteral("risk"), SystemCleanupController::riskText(rule.risk)},
            {QStringLiteral("action"), rule.id == "windows.search.index.rebuild"
                                           ? trVemtra("重建索引")
                                           : SystemCleanupController::actionText(rule.action)}};
}

// 0 for none, 2 for all and 1 for some, the same numbers as Qt::CheckState. With 3 of 7 checked
// the result is 1; an empty group gives 0, because the zero test comes first.
int checkState(int checked, int total)
{
    return checked == 0 ? 0 : (checked == total ? 2 : 1);
}

} // namespace

QString SystemCleanupController::rulesDirectory() const
{
    // An override is used as it stands, without testing that the folder exists.
    if (!m_rulesDirectoryOverride.isEmpty())
        return m_rulesDirectoryOverride;
    // Rule packs decide what is deleted, so they are read only from beside
    // the program, never from wherever it was started.
    const QString program = QCoreApplication::applicationDirPath();
    const QStringList candidates{QDir(program).filePath(QStringLiteral("SysCleaning/rules")),
                                 QDir(program).filePath(QStringLiteral("../SysCleaning/rules"))};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).absolutePath();
    }
    // With neither folder present the first candidate is still returned, so the caller always has
    // a definite path to try.
    return candidates.first();
}

// Fills the rows of all four modes from the rule packs and the built-in rules. Rows are appended
// without clearing, so the lists are expected to be empty beforehand. If the packs fail to load,
// only m_policyError is set and no built-in rules are added either.
void SystemCleanupController::loadCleanupPolicies()
{
    sys_cleaning::features::common::RuleEngine engine;
    const QString folder = rulesDirectory();
    const sys_cleaning::Result loaded = engine.Load(folder.toStdString());
    if (!loaded.ok) {
        m_policyError = i18n::message(toQString(loaded.message));
        return;
    }
    // The pack files present in the folder decide which built-in rules join in: the privacy ones
    // need windows.json, and the slimming ones are told about both packs.
    const bool windowsPack = QFileInfo::exists(QDir(folder).filePath(QStringLiteral("windows.json")));
    const bool linuxPack = QFileInfo::exists(QDir(folder).filePath(QStringLiteral("linux.json")));
    for (int mode = 0; mode < 4; ++mode) {
        // The mode number is cast straight to a TaskKind, so the first four values of the two
        // enumerations have to stay in step.
        std::vector<CleaningRule> rules = engine.RulesForTasks({sys_cleaning::TaskKind(mode)});
        if (windowsPack && mode == Privacy) {
            for (CleaningRule& rule : sys_cleaning::features::PrivacyTraceCleanupFeature::NativeRules())
                rules.push_back(std::move(rule));
        }
        if (mode == Slim) {
            for (CleaningRule& rule : sys_cleaning::features::SystemSlimmingFeature::NativeRules(windowsPack, linuxPack))
                rules.push_back(std::move(rule));
        }
        // The built-in rules were added before this loop, so they become rows just like those from
        // the packs.
        for (const CleaningRule& rule : rules)
            m_policyRows[size_t(mode)].append(policyRow(rule, mode));
    }
}

// Builds the grouped list afresh on each call: every stored row gets its check mark and scan
// state, the rows are sorted into categories, and each category gets its totals. Modes without
// cleaning rules give an empty list.
QVariantList SystemCleanupController::cleanupPolicies() const
{
    if (!cleanMode(m_selectedMode))
        return {};
    // Only the unchecked ids are stored, so a rule counts as checked until the user clears it.
    const QStringList& unchecked = m_uncheckedRules[size_t(m_selectedMode)];
    std::map<QString, QVariantList> byCategory;
    for (const QVariant& stored : m_policyRows[size_t(m_selectedMode)]) {
        QVariantMap row = stored.toMap();
        const QString id = row.value(QStringLiteral("id")).toString();
        const bool checked = !unchecked.contains(id);
        // A rule with no entry gives an empty map, hence an empty state, zero count and zero
        // bytes, and the text for a rule waiting to be scanned.
        const QVariantMap entry = m_view.ruleStates.value(id).toMap();
        const QString state = entry.value(QStringLiteral("state")).toString();
        row.insert(QStringLiteral("checked"), checked);
        row.insert(QStringLiteral("scanState"), state);
        row.insert(QStringLiteral("scanCount"), entry.value(QStringLiteral("count"), 0));
        row.insert(QStringLiteral("scanBytes"), entry.value(QStringLiteral("bytes"), 0));
        const int count = entry.value(QStringLiteral("count")).toInt();
        QString scanText;
        // The check mark is tested before the state, so an unchecked rule reads as unchecked even
        // if a scan state is stored for it.
        if (!checked)
            scanText = trVemtra("未勾选");
        else if (state == QLatin1String("scanning"))
            scanText = trVemtra("正在扫描…");
        else if (state == QLatin1String("complete"))
            scanText = (entry.value(QStringLiteral("warning")).toBool() ? trVemtra("%n 项 · %1 · 部分受限", count)
                                                                         : trVemtra("%n 项 · %1", count))
                           .arg(formatBytes(entry.value(QStringLiteral("bytes")).toULongLong()));
        else if (state == QLatin1String("cancelled"))
            scanText = trVemtra("已取消");
        else if (state == QLatin1String("skipped"))
            scanText = trVemtra("未执行（风险或范围限制）");
        else
            scanText = trVemtra("待扫描");
        row.insert(QStringLiteral("scanText"), scanText);
        byCategory[row.value(QStringLiteral("category")).toString()].append(row);
    }
    QStringList order = fixedCategoryOrder(m_selectedMode);
    // Categories without a fixed place follow the known ones in the map's sorted order, so no rule
    // disappears from the list because its category is new.
    for (const auto& [category, rows] : byCategory) {
        if (!order.contains(category))
            order.append(category);
    }
    QVariantList groups;
    for (const QString& category : std::as_const(order)) {
        const auto found = byCategory.find(category);
        if (found == byCategory.end())
            continue;
        const QVariantList& rows = found->second;
        int selected = 0;
        int complete = 0;
        bool scanning = false;
        int totalCount = 0;
        quint64 totalBytes = 0;
        for (const QVariant& value : rows) {
            const QVariantMap row = value.toMap();
            selected += row.value(QStringLiteral("checked")).toBool() ? 1 : 0;
            const QString state = row.value(QStringLiteral("scanState")).toString();
            complete += state == QLatin1String("complete") ? 1 : 0;
            scanning = scanning || state == QLatin1String("scanning");
            totalCount += row.value(QStringLiteral("scanCount")).toInt();
            totalBytes += row.value(QStringLiteral("scanBytes")).toULongLong();
        }
        QString scanText;
        // The summary stays empty until some rule has a scan state. With 5 rules, 4 of them
        // checked and 3 complete, it shows 3/4: the second number counts checked rules, not all
        // the rules of the group.
        if (!m_view.ruleStates.isEmpty()) {
            scanText = trVemtra("%1 · 已完成 %2/%3 · %n 项 · %4", totalCount)
                           .arg(scanning ? trVemtra("正在扫描") : trVemtra("扫描结果"))
                           .arg(complete)
                           .arg(selected)
                           .arg(formatBytes(totalBytes));
        }
        groups.append(QVariantMap{{QStringLiteral("category"), category},
                                  {QStringLiteral("title"), categoryText(category)},
                                  {QStringLiteral("rules"), rows},
                                  {QStringLiteral("checkState"), checkState(selected, int(rows.size()))},
                                  {QStringLiteral("selectedCount"), selected},
                                  {QStringLiteral("scanning"), scanning},
                                  {QStringLiteral("scanText"), scanText}});
    }
    return groups;
}

// Changes one rule of the selected mode. Ids that are not in that mode's rows are ignored, so the
// unchecked list does not collect unknown names.
void SystemCleanupController::setCleanupPolicyChecked(const QString& ruleId, bool checked)
{
    if (busy() || !cleanMode(m_selectedMode))
        return;
    bool known = false;
    for (const QVariant& row : m_policyRows[size_t(m_selectedMode)])
        known = known || row.toMap().value(QStringLiteral("id")).toString() == ruleId;
    if (!known)
        return;
    QStringList& unchecked = m_uncheckedRules[size_t(m_selectedMode)];
    // Equal values mean there is work to do. A rule in the unchecked list that is to be checked
    // gives true and true and goes on; one not in the list gives false against true, is already
    // checked, and returns without discarding the analysis.
    if (unchecked.contains(ruleId) != checked)
        return;
    if (checked)
        unchecked.removeAll(ruleId);
    else
        unchecked.append(ruleId);
    invalidateCleanupAnalysis();
}

// Applies one check mark to a whole category, or to all rules of the mode when the category is
// empty. The analysis is discarded once at the end, and only if at least one rule really changed.
void SystemCleanupController::setCleanupCategoryChecked(const QString& category, bool checked)
{
    if (busy() || !cleanMode(m_selectedMode))
        return;
    QStringList& unchecked = m_uncheckedRules[size_t(m_selectedMode)];
    bool changed = false;
    for (const QVariant& value : m_policyRows[size_t(m_selectedMode)]) {
        const QVariantMap row = value.toMap();
        if (!category.isEmpty() && row.value(QStringLiteral("category")).toString() != category)
            continue;
        const QString id = row.value(QStringLiteral("id")).toString();
        if (checked && unchecked.contains(id)) {
            unchecked.removeAll(id);
            changed = true;
        } else if (!checked && !unchecked.contains(id)) {
            unchecked.append(id);
            changed = true;
        }
    }
    if (changed)
        invalidateCleanupAnalysis();
}

// Results and the clean plan were made for the old choices, so both are dropped before the signals
// tell listeners to read again. It sets a general status message; callers with a more exact one
// have to set theirs afterwards.
void SystemCleanupController::invalidateCleanupAnalysis()
{
    resetCleanPlan();
    resetResultData();
    m_view.resultKind = QStringLiteral("clean");
    setProgress(0);
    setPhase(trVemtra("待分析"));
    setStatusMessage(trVemtra("清理策略已更新，请分析后查看并选择候选项。"));
    emit policiesChanged();
    emit resultsChanged();
}

void SystemCleanupController::setIncludeAggressive(bool value)
{
    if (busy() || value == m_includeAggressive)
        return;
    m_includeAggressive = value;
    // In a cleaning mode the shown results depend on this option and go too; in other modes only
    // the clean plan is dropped.
    if (cleanMode(m_selectedMode))
        invalidateCleanupAnalysis();
    else
        resetCleanPlan();
    // Comes after invalidateCleanupAnalysis on purpose, since that call writes its own status
    // message.
    setStatusMessage(m_selectedMode == Slim ? trVemtra("风险选项已变更，请重新分析后再开始瘦身。")
                                            : trVemtra("风险选项已变更，请重新扫描后再执行清理。"));
    emit optionsChanged();
}

// Follows the same steps as setIncludeAggressive: an unchanged value returns early and keeps the
// analysis, and the message is set last.
void SystemCleanupController::setIncludeSystemCritical(bool value)
{
    if (busy() || value == m_includeSystemCritical)
        return;
    m_includeSystemCritical = value;
    if (cleanMode(m_selectedMode))
        invalidateCleanupAnalysis();
    else
        resetCleanPlan();
    setStatusMessage(m_selectedMode == Slim ? trVemtra("系统关键项选项已变更，请重新分析后再开始瘦身。")
                                            : trVemtra("系统关键项选项已变更，请重新扫描后再执行清理。"));
    emit optionsChanged();
}

// Reduces the given texts to existing local folders without duplicates, in the order given.
// Entries that do not qualify are dropped silently, so the result may be empty, which has its own
// message below.
void SystemCleanupController::setDeepScanRoots(const QStringList& paths)
{
    if (busy() || m_selectedMode != Deep)
        return;
    QStringList kept;
    QSet<QString> keys;
    for (const QString& text : paths) {
        if (text.trimmed().isEmpty())
            continue;
        // fromUserInput takes plain absolute paths as well as file URLs, so both forms lead to the
        // same folder.
        const QUrl url = QUrl::fromUserInput(text);
        // Only local folders are scanned: a web address is no place on disk.
        if (!url.isLocalFile())
            continue;
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (path.isEmpty() || !QFileInfo(path).isDir())
            continue;
        // Duplicates are found by key and not by spelling; the first spelling given is the one
        // kept.
        const QString key = cleanupPathKey(path);
        if (keys.contains(key))
            continue;
        keys.insert(key);
        kept.append(QDir::toNativeSeparators(path));
    }
    // The comparison includes the order, so the same folders in another order count as a change
    // and discard the analysis.
    if (kept == m_deepScanRoots)
        return;
    m_deepScanRoots = kept;
    invalidateCleanupAnalysis();
    setStatusMessage(kept.isEmpty() ? trVemtra("请选择要扫描的磁盘或目录。") : trVemtra("扫描范围已更新，请重新扫描。"));
    emit inputsChanged();
}

QString SystemCleanupController::privacyPolicyKey() const
{
    return QString::fromLatin1(kPrivacyKey);
}

// Reads the state of each option from the settings file if one is set, otherwise from the current
// user's registry. The values are read again on each call, so the rows show what is stored now.
QVariantList SystemCleanupController::privacyOptions() const
{
    QVariantList rows;
    std::unique_ptr<QSettings> ini;
    if (!m_privacySettingsOverride.isEmpty())
        ini = std::make_unique<QSettings>(m_privacySettingsOverride, QSettings::IniFormat);
    const vemtra::platform::RegistryHive hive(vemtra::platform::RegistryRoot::CurrentUser);
    for (const PrivacyOption& option : kPrivacyOptions) {
        bool checked = false;
        if (ini) {
            checked = ini->value(QString::fromLatin1(option.id), 0).toInt() != 0;
        } else {
            vemtra::platform::RegistryValue value;
            // A value that is missing, of another type or not four bytes long counts as off.
            if (hive.getValue(kPrivacyKey, option.id, value) == vemtra::platform::RegistryOk &&
                value.type == vemtra::platform::RegDword && value.data.size() == 4) {
                // Any nonzero byte means on, so a stored 2 reads as checked just like a 1.
                checked = value.data != std::string(4, '\0');
            }
        }
        rows.append(QVariantMap{{QStringLiteral("id"), QString::fromLatin1(option.id)},
                                {QStringLiteral("title"), trVemtra(option.title)},
                                {QStringLiteral("checked"), checked}});
    }
    return rows;
}

// Writes to the same place privacyOptions reads from, and works only in privacy mode.
void SystemCleanupController::setPrivacyOption(const QString& id, bool checked)
{
    if (busy() || m_selectedMode != Privacy)
        return;
    // The id becomes the name of the stored value, so only names from the table are let through.
    bool known = false;
    for (const PrivacyOption& option : kPrivacyOptions)
        known = known || id == QLatin1String(option.id);
    if (!known)
        return;
    bool saved = false;
    if (!m_privacySettingsOverride.isEmpty()) {
        QSettings ini(m_privacySettingsOverride, QSettings::IniFormat);
        ini.setValue(id, checked ? 1 : 0);
        // QSettings may put off its writing; sync forces it now, so that status reports whether
        // this change reached the file.
        ini.sync();
        saved = ini.status() == QSettings::NoError;
    } else {
        vemtra::platform::RegistryHive hive(vemtra::platform::RegistryRoot::CurrentUser);
        vemtra::platform::RegistryValue value;
        value.name = id.toStdString();
        value.type = vemtra::platform::RegDword;
        // Four zero bytes with the first set to 1 make a little-endian 1, the size and form
        // privacyOptions expects when it reads the value back.
        value.data = std::string(4, '\0');
        value.data[0] = checked ? 1 : 0;
        saved = hive.setValue(kPrivacyKey, value) == vemtra::platform::RegistryOk;
    }
    setStatusMessage(saved ? trVemtra("已记录该隐私设置；它在 Linux 上不起作用，系统和文件都不会改变。")
                           : trVemtra("隐私设置保存失败，请检查权限或组织策略。"));
    // Emitted after a failed save too, so listeners read the stored state again and do not keep
    // the mark the user tried to set.
    emit policiesChanged();
}

// Joins three sources by rule id: the stored policy rows, the candidates found by the analysis and
// the rule's scan state. There is one item per rule, whether or not anything was found for it.
QVariantList SystemCleanupController::slimmingItems() const
{
    if (m_selectedMode != Slim)
        return {};
    // Totals over the candidates of one rule. One row of unknown or partial size is enough to set
    // the flag for the whole group.
    struct Group {
        quint64 bytes = 0;
        int count = 0;
        int selectable = 0;
        int checked = 0;
        bool sizeUnknown = false;
        bool sizePartial = false;
    };
    QHash<QString, Group> groups;
    // After a cleanup the rows are a receipt and no longer candidates, so all groups stay empty
    // then.
    if (m_view.resultKind != QLatin1String("receipt")) {
        for (const CleanupRow& row : m_view.cleanRows) {
            Group& g = groups[row.texts->ruleId];
            g.bytes += row.size;
            g.count += 1;
            // Rows that cannot be selected still add to the size and count, but not to the numbers
            // behind the check mark.
            if (row.selectable) {
                g.selectable += 1;
                g.checked += row.checked ? 1 : 0;
            }
            g.sizeUnknown = g.sizeUnknown || !row.sizeKnown;
            g.sizePartial = g.sizePartial || row.sizePartial;
        }
    }
    const QStringList& unchecked = m_uncheckedRules[Slim];
    QVariantList items;
    for (const QVariant& stored : m_policyRows[Slim]) {
        QVariantMap row = stored.toMap();
        const QString id = row.value(QStringLiteral("id")).toString();
        // A rule without candidates gets an empty group, with zeros and both flags off.
        const Group g = groups.value(id);
        const QVariantMap entry = m_view.ruleStates.value(id).toMap();
        const QString state = entry.value(QStringLiteral("state")).toString();
        const bool warning = entry.value(QStringLiteral("warning")).toBool();
        const bool scanChecked = !unchecked.contains(id);
        const sys_cleaning::features::SlimGuidance guidance =
            sys_cleaning::features::SystemSlimmingFeature::GuidanceForRule(id.toStdString());
        QString description = i18n::message(toQString(guidance.advice));
        QString recommendation = i18n::message(toQString(guidance.label));
        // The order of the cases decides the text. A running scan comes first, then an unchecked
        // rule; an unknown size hides the sum, since the sum would be too low. Two rows of 300 and
        // 200 bytes show 500, or "at least" 500 if either was read only in part.
        QString sizeText;
        if (state == QLatin1String("scanning"))
            sizeText = trVemtra("正在分析…");
        else if (!scanChecked)
            sizeText = trVemtra("未分析");
        else if (state.isEmpty())
            sizeText = trVemtra("待分析");
        else if (state == QLatin1String("cancelled"))
            sizeText = trVemtra("已取消");
        else if (g.sizeUnknown)
            sizeText = trVemtra("待系统评估");
        else if (g.count >= 1)
            sizeText = g.sizePartial ? trVemtra("至少 %1").arg(formatBytes(g.bytes)) : formatBytes(g.bytes);
        else if (warning)
            sizeText = trVemtra("读取受限");
        else if (state == QLatin1String("complete"))
            sizeText = trVemtra("未发现");
        else
            sizeText = trVemtra("未执行");
        if (g.sizePartial || warning)
            description = trVemtra("%1 部分内容读取受限或为链接；显示大小可能不完整。详情见分析说明。").arg(description);
        // What was found outranks the general advice: something selectable makes the rule a
        // candidate, and a finished scan with no rows says there is nothing to do, or that reading
        // was limited if a warning was raised.
        if (g.selectable >= 1)
            recommendation = trVemtra("可清理候选");
        else if (g.count == 0 && state == QLatin1String("complete"))
            recommendation = warning ? trVemtra("读取受限，未发现候选项") : trVemtra("无需处理");
        row.insert(QStringLiteral("description"), description);
        row.insert(QStringLiteral("recommendation"), recommendation);
        row.insert(QStringLiteral("systemAction"), toQString(guidance.handlingKey));
        row.insert(QStringLiteral("count"), g.count);
        row.insert(QStringLiteral("bytes"), qulonglong(g.bytes));
        row.insert(QStringLiteral("selectable"), g.selectable > 0);
        // Measured against the selectable rows only: 2 checked of 3 selectable gives 1, all 3 give
        // 2, and a rule with nothing selectable gives 0.
        row.insert(QStringLiteral("checkState"), g.checked == 0 ? 0 : (g.checked == g.selectable ? 2 : 1));
        row.insert(QStringLiteral("scanChecked"), scanChecked);
        row.insert(QStringLiteral("scanState"), state);
        row.insert(QStringLiteral("sizeText"), sizeText);
        items.append(row);
    }
    return items;
}

// Marks the found candidates of a rule, unlike setCleanupPolicyChecked, which decides whether the
// rule is scanned. The analysis therefore stays valid, and the rows change in place without a
// reset. A receipt is a record of work done and cannot be changed.
void SystemCleanupController::setSlimItemChecked(const QString& ruleId, bool checked)
{
    if (busy() || m_selectedMode != Slim || m_view.resultKind == QLatin1String("receipt"))
        return;
    for (CleanupRow& row : m_view.cleanRows) {
        if (row.texts->ruleId == ruleId && row.selectable)
            row.checked = checked;
    }
    m_cleanupResultModel->refreshSelection();
    emitResultsWithoutReset();
}

// Opens the system's own tool for a rule whose guidance names one. It cleans nothing itself and
// leaves the results as they are, so the message asks for a new analysis afterwards.
void SystemCleanupController::openSlimSystemTool(const QString& ruleId)
{
    if (busy() || m_selectedMode != Slim)
        return;
    bool known = false;
    for (const QVariant& row : m_policyRows[Slim])
        known = known || row.toMap().value(QStringLiteral("id")).toString() == ruleId;
    if (!known)
        return;
    const QString key =
        toQString(sys_cleaning::features::SystemSlimmingFeature::GuidanceForRule(ruleId.toStdString()).handlingKey);
    // An empty handling key means the rule has no tool, and the call ends without a message.
    if (key.isEmpty())
        return;
    // The opening goes through a replaceable seam, and its return value alone decides which
    // message is shown.
    const bool opened = m_seams.openSystemTool(key);
    setStatusMessage(opened ? trVemtra("已打开 Windows 处理界面，请在其中确认要移除的内容。处理完成后请重新分析；打开工具不计为已释放空间。")
                            : trVemtra("无法打开 Windows 处理界面，请从系统设置中进入存储或语言设置。"));
}

} // namespace ovk
