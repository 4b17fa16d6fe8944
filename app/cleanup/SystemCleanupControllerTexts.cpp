// The cleanup page's text tables: sizes, risk levels, actions, category keys,
// rule titles and the item messages of a receipt.
#include "app/cleanup/SystemCleanupController.h"

#include <QHash>

#include "app/common/Translation.h"
#include "app/recovery/DeviceService.h"
#include "sys_cleaning/FailureReason.h"

namespace ovk {

namespace {

using sys_cleaning::FailureReason;

// The system's reasons for a removal that failed, beyond the ones the
// receipt's older texts already name (permission, a file in use).
struct FailureReasonText {
    FailureReason reason;
    const char* text;
};

const FailureReasonText kFailureReasonTexts[] = {
    {FailureReason::NotPermitted, QT_TRANSLATE_NOOP("Vemtra", "系统不允许此操作")},
    {FailureReason::Immutable, QT_TRANSLATE_NOOP("Vemtra", "该项目被标记为不可更改（immutable），可用 chattr -i 解除")},
    {FailureReason::AppendOnly,
     QT_TRANSLATE_NOOP("Vemtra", "该项目被标记为仅可追加（append-only），可用 chattr -a 解除")},
    {FailureReason::FolderImmutable,
     QT_TRANSLATE_NOOP("Vemtra", "所在文件夹被标记为不可更改（immutable），对该文件夹执行 chattr -i 可解除")},
    {FailureReason::FolderAppendOnly,
     QT_TRANSLATE_NOOP("Vemtra", "所在文件夹被标记为仅可追加（append-only），对该文件夹执行 chattr -a 可解除")},
    {FailureReason::ReadOnlyFileSystem, QT_TRANSLATE_NOOP("Vemtra", "文件系统以只读方式挂载")},
    {FailureReason::InputOutput, QT_TRANSLATE_NOOP("Vemtra", "磁盘报告了输入/输出错误")},
    {FailureReason::NoSpace, QT_TRANSLATE_NOOP("Vemtra", "设备上没有剩余空间")},
    {FailureReason::OutOfResources, QT_TRANSLATE_NOOP("Vemtra", "系统内存或可打开的文件数已用尽")},
    {FailureReason::NameTooLong, QT_TRANSLATE_NOOP("Vemtra", "名称过长")},
};

// The backend ends a failed item's message with its one text of the reason
// (after "failed to move to quarantine: " and the like); a reason it has no
// name for carries the system's own description, shown as it is.
QString failureReasonMessage(const QString& original)
{
    for (const FailureReasonText& row : kFailureReasonTexts) {
        if (original.endsWith(QString::fromStdString(sys_cleaning::FailureText(row.reason))))
            return trVemtra(row.text);
    }
    const QLatin1String other(sys_cleaning::kOtherFailurePrefix);
    if (const qsizetype at = original.indexOf(other); at >= 0)
        return trVemtra("系统拒绝了该操作：%1").arg(original.mid(at + other.size()));
    return {};
}

} // namespace

QString SystemCleanupController::formatBytes(quint64 bytes)
{
    return DeviceService::formatBytes(bytes);
}

QString SystemCleanupController::riskText(sys_cleaning::RiskLevel level)
{
    switch (level) {
    case sys_cleaning::RiskLevel::Normal: return trVemtra("常规");
    case sys_cleaning::RiskLevel::Aggressive: return trVemtra("激进");
    case sys_cleaning::RiskLevel::SystemCritical: return trVemtra("系统关键");
    default: return trVemtra("安全");
    }
}

QString SystemCleanupController::actionText(sys_cleaning::ActionKind kind)
{
    switch (kind) {
    case sys_cleaning::ActionKind::Trash: return trVemtra("隔离");
    case sys_cleaning::ActionKind::Vacuum: return trVemtra("仅报告");
    case sys_cleaning::ActionKind::SystemTool: return trVemtra("系统工具");
    case sys_cleaning::ActionKind::Uninstall: return trVemtra("卸载");
    case sys_cleaning::ActionKind::MoveLink: return trVemtra("迁移链接");
    case sys_cleaning::ActionKind::Report: return trVemtra("仅报告");
    default: return trVemtra("删除");
    }
}

QString SystemCleanupController::categoryText(const QString& key)
{
    static const QHash<QString, const char*> titles = {
        {QStringLiteral("graphics-cache"), QT_TRANSLATE_NOOP("Vemtra", "显卡与着色器缓存")},
        {QStringLiteral("manual"), QT_TRANSLATE_NOOP("Vemtra", "附加目录（仅报告）")},
        {QStringLiteral("system-cache"), QT_TRANSLATE_NOOP("Vemtra", "系统垃圾")},
        {QStringLiteral("browser-cache"), QT_TRANSLATE_NOOP("Vemtra", "浏览器缓存")},
        {QStringLiteral("browser-history"), QT_TRANSLATE_NOOP("Vemtra", "浏览器历史与 Cookie")},
        {QStringLiteral("windows-store-cache"), QT_TRANSLATE_NOOP("Vemtra", "Windows Store应用缓存")},
        {QStringLiteral("windows-update-cache"), QT_TRANSLATE_NOOP("Vemtra", "Windows更新缓存")},
        {QStringLiteral("defender-cache"), QT_TRANSLATE_NOOP("Vemtra", "Defender记录")},
        {QStringLiteral("search-index-cache"), QT_TRANSLATE_NOOP("Vemtra", "Windows搜索索引")},
        {QStringLiteral("video-cache"), QT_TRANSLATE_NOOP("Vemtra", "视频播放缓存")},
        {QStringLiteral("music-cache"), QT_TRANSLATE_NOOP("Vemtra", "音乐播放缓存")},
        {QStringLiteral("app-cache"), QT_TRANSLATE_NOOP("Vemtra", "常用软件缓存")},
        {QStringLiteral("privacy-traces"), QT_TRANSLATE_NOOP("Vemtra", "隐私痕迹")},
        {QStringLiteral("privacy-windows"), QT_TRANSLATE_NOOP("Vemtra", "Windows 历史记录")},
        {QStringLiteral("privacy-network"), QT_TRANSLATE_NOOP("Vemtra", "网络历史记录")},
        {QStringLiteral("start-menu-history"), QT_TRANSLATE_NOOP("Vemtra", "开始菜单历史记录")},
        {QStringLiteral("app-history"), QT_TRANSLATE_NOOP("Vemtra", "其它软件历史记录")},
        {QStringLiteral("diagnostics"), QT_TRANSLATE_NOOP("Vemtra", "诊断日志")},
        {QStringLiteral("trash"), QT_TRANSLATE_NOOP("Vemtra", "回收站")},
        {QStringLiteral("system-slimming"), QT_TRANSLATE_NOOP("Vemtra", "系统瘦身")},
        {QStringLiteral("setup-cache"), QT_TRANSLATE_NOOP("Vemtra", "升级安装残留")},
        {QStringLiteral("component-store"), QT_TRANSLATE_NOOP("Vemtra", "组件存储")},
        {QStringLiteral("installer-cache"), QT_TRANSLATE_NOOP("Vemtra", "安装包缓存")},
        {QStringLiteral("driver-cache"), QT_TRANSLATE_NOOP("Vemtra", "驱动缓存")},
        {QStringLiteral("developer-cache"), QT_TRANSLATE_NOOP("Vemtra", "开发缓存")},
        {QStringLiteral("package-cache"), QT_TRANSLATE_NOOP("Vemtra", "包缓存")},
        {QStringLiteral("software-leftover"), QT_TRANSLATE_NOOP("Vemtra", "软件残留")},
        {QStringLiteral("logs"), QT_TRANSLATE_NOOP("Vemtra", "日志文件")},
        {QStringLiteral("system-logs"), QT_TRANSLATE_NOOP("Vemtra", "系统日志")},
        {QStringLiteral("system-files"), QT_TRANSLATE_NOOP("Vemtra", "系统文件")},
        // A rule pack's rule without a category of its own.
        {QStringLiteral("general"), QT_TRANSLATE_NOOP("Vemtra", "其他")},
    };
    if (key.isEmpty())
        return trVemtra("未分类");
    const auto found = titles.constFind(key);
    return found == titles.constEnd() ? key : trVemtra(found.value());
}

QString SystemCleanupController::ruleTitle(const QString& id, const QString& fallback)
{
    static const QHash<QString, const char*> titles = {
        {QStringLiteral("common.user.temp"), QT_TRANSLATE_NOOP("Vemtra", "用户临时文件")},
        {QStringLiteral("common.browser.cache"), QT_TRANSLATE_NOOP("Vemtra", "浏览器网页缓存")},
        {QStringLiteral("builtin.temp"), QT_TRANSLATE_NOOP("Vemtra", "用户临时文件")},
        {QStringLiteral("windows.user.temp"), QT_TRANSLATE_NOOP("Vemtra", "用户临时文件")},
        {QStringLiteral("windows.system.temp"), QT_TRANSLATE_NOOP("Vemtra", "Windows 系统临时文件")},
        {QStringLiteral("common.browser.history.sqlite"), QT_TRANSLATE_NOOP("Vemtra", "浏览器历史数据库")},
        {QStringLiteral("common.old.logs"), QT_TRANSLATE_NOOP("Vemtra", "过期日志文件")},
        {QStringLiteral("common.trash.files"), QT_TRANSLATE_NOOP("Vemtra", "回收站文件")},
        {QStringLiteral("common.privacy.recent.files"), QT_TRANSLATE_NOOP("Vemtra", "最近打开的文件记录")},
        {QStringLiteral("common.browser.gpu.code.cache"), QT_TRANSLATE_NOOP("Vemtra", "浏览器显卡与代码缓存")},
        {QStringLiteral("common.app.crash.reports"), QT_TRANSLATE_NOOP("Vemtra", "应用崩溃报告")},
        {QStringLiteral("windows.recent.items"), QT_TRANSLATE_NOOP("Vemtra", "最近使用的项目")},
        {QStringLiteral("windows.crash.dumps"), QT_TRANSLATE_NOOP("Vemtra", "崩溃转储文件")},
        {QStringLiteral("windows.update.cleanup"), QT_TRANSLATE_NOOP("Vemtra", "Windows 更新清理候选项")},
        {QStringLiteral("windows.explorer.thumbnail.icon.cache"), QT_TRANSLATE_NOOP("Vemtra", "缩略图与图标缓存")},
        {QStringLiteral("windows.graphics.shader.cache"), QT_TRANSLATE_NOOP("Vemtra", "显卡着色器缓存")},
        {QStringLiteral("windows.update.download.oneclick"), QT_TRANSLATE_NOOP("Vemtra", "系统更新下载缓存")},
        {QStringLiteral("windows.delivery.optimization.oneclick"), QT_TRANSLATE_NOOP("Vemtra", "传递优化缓存")},
        {QStringLiteral("windows.error.reporting.oneclick"), QT_TRANSLATE_NOOP("Vemtra", "错误报告文件")},
        {QStringLiteral("windows.defender.history.oneclick"), QT_TRANSLATE_NOOP("Vemtra", "安全扫描历史记录")},
        {QStringLiteral("windows.memory.dumps.oneclick"), QT_TRANSLATE_NOOP("Vemtra", "内存转储文件")},
        {QStringLiteral("windows.system.logs.oneclick"), QT_TRANSLATE_NOOP("Vemtra", "系统日志文件")},
        {QStringLiteral("windows.search.index.report"), QT_TRANSLATE_NOOP("Vemtra", "Windows 搜索索引")},
        {QStringLiteral("windows.search.index.rebuild"), QT_TRANSLATE_NOOP("Vemtra", "Windows 搜索索引重建")},
        {QStringLiteral("windows.rdp.bitmap.cache"), QT_TRANSLATE_NOOP("Vemtra", "远程桌面位图缓存")},
        {QStringLiteral("windows.wer.temp.cache"), QT_TRANSLATE_NOOP("Vemtra", "错误报告临时文件")},
        {QStringLiteral("windows.legacy.internet.cache"), QT_TRANSLATE_NOOP("Vemtra", "旧版网页缓存")},
        {QStringLiteral("windows.downloaded.program.files"), QT_TRANSLATE_NOOP("Vemtra", "已下载的程序文件")},
        {QStringLiteral("windows.delivery.optimization.cache"), QT_TRANSLATE_NOOP("Vemtra", "传递优化缓存")},
        {QStringLiteral("windows.old.installation"), QT_TRANSLATE_NOOP("Vemtra", "Windows.old 旧版系统")},
        {QStringLiteral("windows.hibernate.file"), QT_TRANSLATE_NOOP("Vemtra", "Windows 休眠文件")},
        {QStringLiteral("windows.setup.temporary.bt"), QT_TRANSLATE_NOOP("Vemtra", "系统升级临时文件")},
        {QStringLiteral("windows.setup.temporary.ws"), QT_TRANSLATE_NOOP("Vemtra", "系统升级临时文件")},
        {QStringLiteral("windows.setup.extra.staging"), QT_TRANSLATE_NOOP("Vemtra", "系统升级暂存文件")},
        {QStringLiteral("windows.esd.installation.cache"), QT_TRANSLATE_NOOP("Vemtra", "系统安装映像缓存")},
        {QStringLiteral("windows.component.store.temp"), QT_TRANSLATE_NOOP("Vemtra", "组件存储临时文件")},
        {QStringLiteral("windows.cbs.persist.logs"), QT_TRANSLATE_NOOP("Vemtra", "组件服务归档日志")},
        {QStringLiteral("windows.dism.old.logs"), QT_TRANSLATE_NOOP("Vemtra", "映像维护旧日志")},
        {QStringLiteral("windows.installer.patch.cache"), QT_TRANSLATE_NOOP("Vemtra", "安装程序补丁缓存")},
        {QStringLiteral("windows.programdata.package.cache"), QT_TRANSLATE_NOOP("Vemtra", "共享安装包缓存")},
        {QStringLiteral("windows.prefetch.trace"), QT_TRANSLATE_NOOP("Vemtra", "预读取记录")},
        {QStringLiteral("windows.store.app.inetcache"), QT_TRANSLATE_NOOP("Vemtra", "商店应用网页缓存")},
        {QStringLiteral("windows.store.app.temp.cache"), QT_TRANSLATE_NOOP("Vemtra", "商店应用临时缓存")},
        {QStringLiteral("windows.browser.ie.inetcache"), QT_TRANSLATE_NOOP("Vemtra", "旧版浏览器网页缓存")},
        {QStringLiteral("windows.browser.chromium.family.cache"), QT_TRANSLATE_NOOP("Vemtra", "Chrome、Edge 等浏览器缓存")},
        {QStringLiteral("windows.browser.chromium.generated.cache"), QT_TRANSLATE_NOOP("Vemtra", "浏览器生成的缓存")},
        {QStringLiteral("windows.browser.firefox.cache"), QT_TRANSLATE_NOOP("Vemtra", "Firefox 浏览器缓存")},
        {QStringLiteral("windows.browser.cn.cache"), QT_TRANSLATE_NOOP("Vemtra", "QQ、360、搜狗等浏览器缓存")},
        {QStringLiteral("windows.flash.player.cookies"), QT_TRANSLATE_NOOP("Vemtra", "Flash 播放器 Cookie")},
        {QStringLiteral("windows.rdp.default.file"), QT_TRANSLATE_NOOP("Vemtra", "远程桌面默认连接记录")},
        {QStringLiteral("windows.wifi.profile.files"), QT_TRANSLATE_NOOP("Vemtra", "无线网络配置记录")},
        {QStringLiteral("windows.chromium.history.databases"), QT_TRANSLATE_NOOP("Vemtra", "浏览器历史数据库")},
        {QStringLiteral("windows.chromium.cookie.databases"), QT_TRANSLATE_NOOP("Vemtra", "浏览器 Cookie 数据库")},
        {QStringLiteral("windows.firefox.privacy.databases"), QT_TRANSLATE_NOOP("Vemtra", "Firefox 隐私数据库")},
        {QStringLiteral("windows.video.player.cache"), QT_TRANSLATE_NOOP("Vemtra", "视频播放缓存")},
        {QStringLiteral("windows.music.player.cache"), QT_TRANSLATE_NOOP("Vemtra", "音乐播放缓存")},
        {QStringLiteral("windows.common.software.cache"), QT_TRANSLATE_NOOP("Vemtra", "常用软件缓存")},
        {QStringLiteral("windows.electron.app.cache"), QT_TRANSLATE_NOOP("Vemtra", "桌面应用网页缓存")},
        {QStringLiteral("windows.driver.installer.cache"), QT_TRANSLATE_NOOP("Vemtra", "驱动安装包缓存")},
        {QStringLiteral("windows.privacy.clipboard"), QT_TRANSLATE_NOOP("Vemtra", "剪贴板当前内容")},
        // The rule pack names its rules in English; the window shows them in
        // the language in effect.
        {QStringLiteral("linux.thumbnails"), QT_TRANSLATE_NOOP("Vemtra", "缩略图缓存")},
        {QStringLiteral("linux.browser.firefox.cache"), QT_TRANSLATE_NOOP("Vemtra", "Firefox 浏览器缓存")},
        {QStringLiteral("linux.browser.chromium.cache"), QT_TRANSLATE_NOOP("Vemtra", "Chromium 浏览器缓存")},
        {QStringLiteral("linux.trash"), QT_TRANSLATE_NOOP("Vemtra", "回收站")},
        {QStringLiteral("linux.user.rotated-logs"), QT_TRANSLATE_NOOP("Vemtra", "已轮转的用户日志")},
        {QStringLiteral("linux.tmp.old"), QT_TRANSLATE_NOOP("Vemtra", "过期临时文件")},
        {QStringLiteral("linux.apt.archives"), QT_TRANSLATE_NOOP("Vemtra", "已下载的软件包文件")},
        {QStringLiteral("linux.privacy.recent-files"), QT_TRANSLATE_NOOP("Vemtra", "最近打开的文件记录")},
        {QStringLiteral("linux.privacy.shell-history"), QT_TRANSLATE_NOOP("Vemtra", "命令行历史记录")},
        {QStringLiteral("linux.slim.journal"), QT_TRANSLATE_NOOP("Vemtra", "系统日志")},
        {QStringLiteral("linux.slim.docs"), QT_TRANSLATE_NOOP("Vemtra", "软件包文档")},
    };
    const auto found = titles.constFind(id);
    return found == titles.constEnd() ? fallback : trVemtra(found.value());
}

QString SystemCleanupController::receiptMessage(const std::string& message)
{
    const QString original = toQString(message);
    const QString text = original.toLower();
    auto has = [&text](const char* part) { return text.contains(QLatin1String(part)); };
    // A folder emptied around what is mounted inside it stays, and says so.
    const QLatin1String mountsLeft("mount points left in place: ");
    if (const qsizetype at = original.indexOf(mountsLeft); at >= 0)
        return trVemtra("其余内容已清理；挂载点保留不动：%1").arg(original.mid(at + mountsLeft.size()));
    if (text == QLatin1String("deleted") || text.startsWith(QLatin1String("removed entries:")))
        return trVemtra("已清理");
    // A folder that stayed in part names what went and the first entry that
    // stayed, whose reason reads as any other.
    if (sys_cleaning::StayedReport stayed; sys_cleaning::ReadStayedMessage(message, stayed)) {
        const QString path = toQString(stayed.path);
        const QString reason = receiptMessage(stayed.reason);
        if (stayed.partial)
            return trVemtra("已删除 %n 个文件；首个未能删除的项目：%1。%2", qint64(stayed.filesRemoved)).arg(path, reason);
        return trVemtra("首个未能删除的项目：%1。%2").arg(path, reason);
    }
    if (text == QLatin1String("already gone"))
        return trVemtra("项目已不存在，已跳过");
    if (const QString reason = failureReasonMessage(original); !reason.isEmpty())
        return reason;
    if (has("permission denied") || has("access is denied"))
        return trVemtra("权限不足，需要 root 权限");
    if (has("being used") || has("locked") || has("resource busy"))
        return trVemtra("文件正被其它程序占用，已跳过");
    if (has("risk level not enabled"))
        return trVemtra("未启用该风险等级，已跳过");
    if (has("reported but not executed"))
        return trVemtra("该项仅用于报告，已跳过");
    if (text == QLatin1String("cancelled"))
        return trVemtra("用户已取消");
    if (has("plan names no analysed roots"))
        return trVemtra("计划未记录分析过的文件夹，未清理");
    if (has("outside the analysed roots"))
        return trVemtra("不在分析过的文件夹内，已跳过");
    if (has("its trash info stayed"))
        return trVemtra("已删除，但回收站中的信息文件未能删除");
    if (!original.isEmpty())
        return i18n::message(original);
    return trVemtra("未能清理，已跳过");
}

} // namespace ovk
