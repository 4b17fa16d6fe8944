/*
 * Adds known large system locations to the slimming report, each with a size and advice on how to
 * deal with it. Analyze first lets the engine apply its rules, then picks the probe lists by the
 * rule packs in the rules directory and measures each probe that is not excluded. A probe becomes
 * a CleanTarget unless its place is missing or the plan already covers it, which is why the engine
 * must run first. GuidanceForRule and NativeRules build their answers from the same probe lists,
 * so an id, path or note is changed in one place. Nothing is deleted here.
 */
#include "sys_cleaning/SystemSlimmingFeature.h"

#include <cerrno>
#include <filesystem>
#include <unordered_set>

#include "platform/DirectoryReader.h"
#include "sys_cleaning/CoreUtil.h"

namespace sys_cleaning::features {

namespace fs = std::filesystem;
using vemtra::platform::EntryKind;
using vemtra::platform::EntryStatus;

std::string JoinPath(const std::string& base, const std::string& child, char separator)
{
    // An unset environment variable thus gives an empty path, which AppendWindowsProbe skips;
    // adding the child anyway would name a folder at the root.
    if (base.empty())
        return {};
    const char last = base.back();
    // Avoids a doubled separator: "C:\" and "ESD" give "C:\ESD", as do "C:" and "ESD". Slashes
    // inside the child are left as they are.
    if (last == separator || last == '/')
        return base + child;
    return base + separator + child;
}

namespace {

// The fields not set here, such as skipSizeMeasurement and linksAreEntries, keep the defaults of
// WindowsSlimProbe; the list builders change them for single entries afterwards.
WindowsSlimProbe Probe(const char* id, const char* title, const char* category, std::string path, ItemType itemType,
                       ActionKind action, RiskLevel risk, uint32_t confidence, const char* note)
{
    WindowsSlimProbe probe;
    probe.id = id;
    probe.title = title;
    probe.category = category;
    probe.path = std::move(path);
    probe.itemType = itemType;
    probe.action = action;
    probe.risk = risk;
    probe.confidence = confidence;
    probe.note = note;
    return probe;
}

// The entries that only name a place and its advice.
WindowsSlimProbe SlimmingProbe(const char* id, const char* title, std::string path, const char* note,
                               ItemType itemType = ItemType::Directory)
{
    return Probe(id, title, "system-slimming", std::move(path), itemType, ActionKind::Report,
                 RiskLevel::SystemCritical, 90, note);
}

} // namespace

// Paths come from the environment at each call, so the list has the same entries everywhere but
// their paths are empty where the variables are unset. The ids matter beyond this list:
// GuidanceForRule compares them whole or by parts such as ".ime." and "component.".
std::vector<WindowsSlimProbe> SlimProbes(char separator)
{
    const std::string windows = sys_cleaning::common::GetEnvValue("SystemRoot");
    const std::string driveVariable = sys_cleaning::common::GetEnvValue("SystemDrive");
    // "C:" becomes "C:\", the root of the drive; an unset variable must stay empty, or the
    // separator alone would look like a usable base.
    const std::string drive = driveVariable.empty() ? std::string() : driveVariable + separator;
    const std::string programData = sys_cleaning::common::GetEnvValue("ProgramData");
    const auto in = [separator](const std::string& base, const char* child) {
        return JoinPath(base, child, separator);
    };
    constexpr auto Dir = ItemType::Directory;
    constexpr auto Report = ActionKind::Report;
    constexpr auto Critical = RiskLevel::SystemCritical;
    constexpr auto Aggressive = RiskLevel::Aggressive;
    // clang-format off
    std::vector<WindowsSlimProbe> probes = {
        Probe("windows.slim.component.store.tool", "Windows 组件存储", "component-store", in(windows, "WinSxS"), ItemType::PackageCache, ActionKind::SystemTool, Critical, 78, "组件存储包含与系统共享的硬链接，不能用目录大小估算可释放空间。请通过 Windows 磁盘清理评估更新清理；不直接删除 WinSxS。"),
        Probe("windows.slim.winsxs.temp", "WinSxS 临时组件缓存", "component-store", in(windows, "WinSxS/Temp"), Dir, Report, Critical, 62, "组件存储内部临时区，默认仅报告。"),
        Probe("windows.slim.windows.bt", "Windows 升级临时目录", "setup-cache", in(drive, "$WINDOWS.~BT"), Dir, Report, Critical, 68, "系统升级安装残留，确认不需要回退后再处理。"),
        Probe("windows.slim.windows.ws", "Windows 安装助手临时目录", "setup-cache", in(drive, "$WINDOWS.~WS"), Dir, Report, Critical, 66, "Windows 安装助手残留，默认仅报告。"),
        Probe("windows.slim.winreagent", "Windows 恢复环境临时目录", "setup-cache", in(drive, "$WinREAgent"), Dir, Report, Aggressive, 64, "Windows 更新或恢复环境产生的临时目录。"),
        Probe("windows.slim.esd.cache", "ESD 安装镜像缓存", "setup-cache", in(drive, "ESD"), Dir, Report, Aggressive, 63, "系统安装镜像缓存，确认不再用于修复安装后再处理。"),
        Probe("windows.slim.installer.patch.cache", "Windows Installer Patch Cache", "installer-cache", in(windows, "Installer/$PatchCache$"), Dir, Report, Critical, 54, "MSI 补丁缓存可能影响软件修复/卸载，默认仅报告。"),
        Probe("windows.slim.package.cache", "Visual Studio / Burn 安装包缓存", "installer-cache", in(programData, "Package Cache"), Dir, Report, Aggressive, 58, "常见安装器包缓存，可能用于修复或卸载。"),
        Probe("windows.slim.nvidia.extract", "NVIDIA 驱动安装解压目录", "driver-cache", in(drive, "NVIDIA"), Dir, Report, Aggressive, 72, "显卡驱动安装包解压残留。"),
        Probe("windows.slim.amd.extract", "AMD 驱动安装解压目录", "driver-cache", in(drive, "AMD"), Dir, Report, Aggressive, 72, "显卡驱动安装包解压残留。"),
        SlimmingProbe("windows.slim.old.installation", "Windows.old 旧版系统", in(drive, "Windows.old"), "先检查是否有需找回的个人文件。移除后无法通过该目录回退旧版 Windows；请在系统存储设置中处理。"),
        SlimmingProbe("windows.slim.hibernate", "休眠文件", in(drive, "hiberfil.sys"), "由 Windows 管理，关闭休眠会影响休眠与快速启动；不能作为普通文件删除。", ItemType::File),
        SlimmingProbe("windows.slim.wallpaper", "系统自带壁纸", in(windows, "Web/Wallpaper"), "建议保留。系统主题和默认壁纸可能引用这些资源；占用不等于可清理空间。"),
        SlimmingProbe("windows.slim.downloaded.installations", "安装程序缓存", in(windows, "Downloaded Installations"), "可能用于应用修复、更新或卸载；建议保留，优先通过应用卸载器处理。"),
        SlimmingProbe("windows.slim.component.backup", "系统组件备份", in(windows, "WinSxS/Backup"), "属于组件存储，系统维护可能依赖这些文件；请通过 Windows 磁盘清理处理，不直接删除。"),
        SlimmingProbe("windows.slim.ime.jp", "日文输入法资源", in(windows, "IME/IMEJP"), "未使用的语言请通过 Windows 语言设置卸载。不能仅凭目录存在判断可删除。"),
        SlimmingProbe("windows.slim.ime.kr", "韩文输入法资源", in(windows, "IME/IMEKR"), "未使用的语言请通过 Windows 语言设置卸载；直接删除会破坏语言组件维护。"),
        SlimmingProbe("windows.slim.ime.tc", "繁体中文输入法资源", in(windows, "IME/IMETC"), "建议保留正在使用的输入法；如不需要，请通过 Windows 语言设置卸载。"),
        SlimmingProbe("windows.slim.getcurrent", "Windows 升级工作目录", in(drive, "$GetCurrent"), "可能包含正在进行的升级资料；确认更新完成后通过系统存储设置处理。"),
        SlimmingProbe("windows.slim.sysreset", "Windows 重置记录", in(drive, "$SysReset"), "系统重置产生的记录；排查重置故障时应保留，可通过系统存储设置评估。"),
        SlimmingProbe("windows.slim.nvidia.download", "NVIDIA 驱动下载缓存", in(programData, "NVIDIA Corporation/Downloader"), "可能被驱动安装器使用；确认安装结束后在驱动管理应用中清理。"),
    };
    // clang-format on
    probes.front().skipSizeMeasurement = true;
    return probes;
}

std::vector<WindowsSlimProbe> LinuxSlimProbes()
{
    // clang-format off
    std::vector<WindowsSlimProbe> probes = {
        Probe("linux.slim.journal", "系统日志", "system-logs", "/var/log/journal", ItemType::Directory, ActionKind::Report, RiskLevel::SystemCritical, 80, "由 systemd-journald 管理。请用 journalctl --vacuum-size 或 journald.conf 中的 SystemMaxUse 缩减，不要直接删除日志文件。"),
        Probe("linux.slim.docs", "软件包文档", "system-files", "/usr/share/doc", ItemType::Directory, ActionKind::Report, RiskLevel::Aggressive, 70, "属于已安装的软件包，由软件包管理器维护；直接删除会在软件包更新时重新出现。"),
    };
    // clang-format on
    for (WindowsSlimProbe& probe : probes)
        probe.requiresElevation = false; // world-readable, or measured as far as it can be read
    // Applies to /usr/share/doc, the last entry, so a probe added after it would take the flag
    // instead. Links there are passed over as ordinary entries; otherwise a single one would mark
    // the measurement as incomplete.
    probes.back().linksAreEntries = true;
    return probes;
}

// Windows probes come first, then the Linux ones; with neither pack the list is empty and no place
// is measured.
std::vector<WindowsSlimProbe> ActiveSlimProbes(bool windowsPack, bool linuxPack)
{
    std::vector<WindowsSlimProbe> probes = windowsPack ? SlimProbes() : std::vector<WindowsSlimProbe>{};
    if (linuxPack) {
        for (WindowsSlimProbe& probe : LinuxSlimProbes())
            probes.push_back(std::move(probe));
    }
    return probes;
}

// Starts from general "keep it" guidance, replaces the advice with the probe's note if the id is
// known, then lets the first matching branch set the label. An id that no branch names, such as
// "windows.slim.nvidia.extract", keeps the general label with its own note. An empty handlingKey
// means that no handling is named.
SlimGuidance SystemSlimmingFeature::GuidanceForRule(const std::string& ruleId)
{
    SlimGuidance guidance{"建议保留", "此项由系统或安装器管理，不能把目录占用直接视为可释放空间。", ""};
    // Both packs are searched whatever is loaded, since the guidance depends on the id alone.
    for (const WindowsSlimProbe& probe : ActiveSlimProbes(true, true)) {
        if (probe.id == ruleId)
            guidance.advice = probe.note;
    }
    const auto isOneOf = [&ruleId](std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            if (ruleId == id)
                return true;
        }
        return false;
    };
    if (ruleId.find(".ime.") != std::string::npos) {
        guidance.label = "按需卸载语言";
        guidance.handlingKey = "language";
    } else if (ruleId == "windows.slim.hibernate") {
        guidance.label = "保留休眠功能";
    } else if (ruleId.find("component.") != std::string::npos || ruleId == "windows.slim.winsxs.temp") {
        guidance.label = "系统工具处理";
        guidance.handlingKey = "disk-cleanup";
    } else if (isOneOf({"windows.slim.windows.bt", "windows.slim.windows.ws", "windows.slim.winreagent",
                        "windows.slim.old.installation", "windows.slim.esd.cache", "windows.slim.getcurrent",
                        "windows.slim.sysreset"})) {
        guidance.label = "确认后系统处理";
        guidance.handlingKey = "storage";
    } else if (isOneOf({"windows.update.cleanup", "windows.delivery.optimization.cache",
                        "windows.error.reporting.oneclick", "windows.cbs.persist.logs", "windows.dism.old.logs"})) {
        guidance.label = "可清理候选";
        guidance.advice = "仅清理符合规则和保留期限的缓存或归档日志，不删除目录本身。正在使用的文件可能无法删除，"
                          "实际结果以回执为准。";
    } else if (ruleId == "linux.apt.archives") {
        // The files apt-get clean removes: the tool cleans them as well.
        guidance.label = "可清理候选";
        guidance.advice = "apt 下载的软件包文件（.deb），已安装的软件不再需要，需要时 apt 会重新下载。"
                          "删除它们需要 root 权限，效果与 apt-get clean 相同。";
    }
    return guidance;
}

// Presents each probe as a rule with its path as the only root. The note, the confidence and the
// measuring flags are not carried over.
std::vector<common::CleaningRule> SystemSlimmingFeature::NativeRules(bool windowsPack, bool linuxPack)
{
    std::vector<common::CleaningRule> rules;
    for (const WindowsSlimProbe& probe : ActiveSlimProbes(windowsPack, linuxPack)) {
        common::CleaningRule rule;
        rule.id = probe.id;
        rule.name = probe.title;
        rule.category = probe.category;
        rule.tasks = {TaskKind::Slim};
        rule.risk = probe.risk;
        rule.action = probe.action;
        rule.roots = {probe.path};
        rules.push_back(std::move(rule));
    }
    return rules;
}

namespace {

using sys_cleaning::common::Cancelled;

// The standard library has no hash for pairs. Multiplying the device number before the XOR keeps
// swapped pairs such as (1, 2) and (2, 1) from sharing a hash, as they would with XOR alone; the
// product may wrap around, which unsigned arithmetic allows.
struct FileIdentityHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& id) const
    {
        return std::hash<uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
    }
};

// One probe's measurement: every regular file counted once by its identity,
// links never followed. False when it was cancelled.
class SlimWalk {
public:
    SlimWalk(IProgress* progress, bool linksAreEntries) : progress_(progress), linksAreEntries_(linksAreEntries) {}

    // Keeps the folders still to be read in pending_ instead of calling itself, so a deep tree
    // doesn't use up the call stack. The root goes through Visit too: a regular file is counted at
    // once and the loop has nothing to do, and a root that is a link is not entered.
    bool Measure(const std::string& root)
    {
        Visit(root, vemtra::platform::entryStatus(root, false));
        while (!pending_.empty()) {
            if (Cancelled(progress_))
                return false;
            // The name is moved out before pop_back destroys the element; it is needed below for
            // the paths of the entries.
            const std::string folder = std::move(pending_.back());
            pending_.pop_back();
            const vemtra::platform::OpenDirectory directory(folder);
            // A read error doesn't end the walk: the entries that were listed are still counted,
            // and the total is marked as a lower bound.
            if (directory.listing().error)
                incomplete = true;
            for (const vemtra::platform::DirectoryEntry& entry : directory.listing().entries) {
                if (Cancelled(progress_))
                    return false;
                Visit(folder + "/" + entry.name, directory.status(entry.name, false));
            }
        }
        return true;
    }

    uint64_t bytes = 0;
    bool incomplete = false;

private:
    void Visit(const std::string& path, const EntryStatus& status)
    {
        // An entry that can't be examined, perhaps because it has just vanished, makes the total
        // incomplete. Sockets, devices and, with linksAreEntries_, links match no branch and add
        // nothing.
        if (status.error || (status.kind == EntryKind::Symlink && !linksAreEntries_)) {
            incomplete = true;
        } else if (status.kind == EntryKind::Directory) {
            pending_.push_back(path);
        } else if (status.kind == EntryKind::Regular) {
            // A 4096-byte file with two hard links in the tree adds 4096 once, because the second
            // insert of the same device and inode reports no change.
            if (counted_.insert({status.device, status.inode}).second)
                bytes += status.size;
        }
    }

    IProgress* progress_;
    bool linksAreEntries_;
    std::vector<std::string> pending_;
    // Lives as long as one walk, so a file linked into two probed places counts in both
    // measurements.
    std::unordered_set<std::pair<uint64_t, uint64_t>, FileIdentityHash> counted_;
};

// The action must match as well: a target at the same place with another action doesn't hide the
// probe. Comparing canonical paths lets different spellings of one place match.
bool CoveredByPlan(const WindowsSlimProbe& probe, const CleanPlan& plan)
{
    const fs::path canonical = sys_cleaning::common::WeakCanonical(probe.path);
    for (const CleanTarget& target : plan.targets) {
        if (target.action == probe.action && sys_cleaning::common::WeakCanonical(target.path) == canonical)
            return true;
    }
    return false;
}

std::string ParentFolder(const std::string& path)
{
    // "/var/log/journal" gives "/var/log" and "/var" gives "/", while a path without a slash has
    // no parent here and gives an empty string.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Appends at most one item; nothing for a missing or covered place, or when
// the walk was cancelled.
void AppendWindowsProbe(const WindowsSlimProbe& probe, AnalysisReport& report, IProgress* progress)
{
    if (probe.path.empty())
        return;
    // Links are followed here, so a link whose target is gone counts as missing.
    const EntryStatus status = vemtra::platform::entryStatus(probe.path, true);
    if (status.error == ENOENT || status.error == ENOTDIR)
        return;
    // Other errors, such as a denied permission, don't prove that the place is absent, so it is
    // still reported, with a partial size and a warning.
    const bool existenceUndetermined = status.error != 0;
    if (CoveredByPlan(probe, report.plan))
        return;

    SlimMeasurement walk;
    if (!probe.skipSizeMeasurement)
        walk = MeasureSlimLocation(probe.path, progress, probe.linksAreEntries);
    // Checked again because a cancellation can arrive after the last entry was read, when the walk
    // itself still reports success.
    if (walk.cancelled || Cancelled(progress))
        return;

    CleanTarget target;
    target.ruleId = probe.id;
    target.displayName = probe.title;
    target.category = probe.category;
    target.path = probe.path;
    target.sourceRoot = ParentFolder(probe.path);
    target.matchedPattern = "windows-slim-probe";
    target.itemType = probe.itemType;
    target.action = probe.action;
    target.risk = probe.risk;
    target.size = walk.bytes;
    target.confidence = probe.confidence;
    target.requiresElevation = probe.requiresElevation;
    target.reason = probe.note;
    // An empty folder that was read in full has a known size of 0, an unreadable one with 0 bytes
    // has an unknown size, and one with 5 MB counted before an error has a known but partial size.
    target.sizeKnown = !probe.skipSizeMeasurement && (walk.bytes > 0 || !walk.incomplete);
    target.sizePartial = walk.incomplete || existenceUndetermined;
    if (target.sizePartial)
        report.warnings.push_back("scan-read-error: " + probe.path + " (incomplete slimming measurement)");
    // The total is raised together with the added target, so totalBytes stays in step with the
    // target list.
    report.plan.totalBytes += target.size;
    ++report.scannedItems;
    report.plan.targets.push_back(std::move(target));
}

} // namespace

// On cancellation the bytes counted so far are still returned, so look at cancelled before using
// them.
SlimMeasurement MeasureSlimLocation(const std::string& path, IProgress* progress, bool linksAreEntries)
{
    SlimWalk walk(progress, linksAreEntries);
    SlimMeasurement measurement;
    measurement.cancelled = !walk.Measure(path);
    measurement.bytes = walk.bytes;
    measurement.incomplete = walk.incomplete;
    return measurement;
}

namespace {

bool HasPack(const std::string& rulesDirectory, const char* name)
{
    // Without this test an empty directory would turn the path into a name at the file system's
    // root.
    if (rulesDirectory.empty())
        return false;
    const EntryStatus pack = vemtra::platform::entryStatus(rulesDirectory + "/" + name, true);
    // Only the presence of the pack decides; its content is not read here.
    return !pack.error && pack.kind == EntryKind::Regular;
}

void MeasureProbes(const std::vector<WindowsSlimProbe>& probes, const AnalyzeOptions& options, AnalysisReport& report,
                   IProgress* progress)
{
    for (size_t index = 0; index < probes.size(); ++index) {
        const WindowsSlimProbe& probe = probes[index];
        // On cancellation the targets of earlier probes stay in the report, and only its result
        // tells that the list is unfinished.
        if (Cancelled(progress)) {
            report.result = Result::Error(ResultCode::Cancelled, "analysis cancelled");
            return;
        }
        // An excluded probe sends no updates, but it still counts in the index and total, so the
        // progress index may jump.
        if (sys_cleaning::common::IsRuleExcluded(options, probe.id))
            continue;
        if (progress)
            progress->OnProgress({TaskKind::Slim, "scan-slim-probes", index + 1, probes.size(), report.plan.totalBytes});
        if (options.onRuleUpdate)
            options.onRuleUpdate(RuleScanUpdate::WithTargets(probe.id, false, {}));
        // Positions rather than iterators, since adding a target may move the vector's storage.
        // With 12 targets before the probe and one added, the update below carries just the one at
        // index 12.
        const size_t firstTarget = report.plan.targets.size();
        const size_t firstWarning = report.warnings.size();
        AppendWindowsProbe(probe, report, progress);
        // Without this second check a probe cut short would be announced as finished with no
        // targets.
        if (Cancelled(progress)) {
            report.result = Result::Error(ResultCode::Cancelled, "analysis cancelled");
            return;
        }
        if (options.onRuleUpdate)
            options.onRuleUpdate(RuleScanUpdate::WithTargets(
                probe.id, true, {report.plan.targets.begin() + static_cast<long>(firstTarget), report.plan.targets.end()},
                {report.warnings.begin() + static_cast<long>(firstWarning), report.warnings.end()}));
    }
}

} // namespace

AnalysisReport SystemSlimmingFeature::Analyze(common::CleanupEngine& engine, const AnalyzeOptions& options,
                                              IProgress* progress) const
{
    AnalyzeOptions everyRisk = options;
    // The engine gets a copy with both risk groups switched on, since slimming is there to report
    // such places whatever the caller's risk flags say. The probes below are not filtered by risk
    // either.
    everyRisk.includeAggressive = true;
    everyRisk.includeSystemCritical = true;
    AnalysisReport report = task_.Analyze(engine, everyRisk, progress);
    // When the engine fails or is cancelled, its report is returned as it stands and no probe is
    // measured.
    if (!report.result.ok)
        return report;
    const std::string& rules = engine.RulesDirectory();
    // The packs are looked for in the engine's rules directory, so without loaded rules there is
    // no directory to search and no probe is added.
    MeasureProbes(ActiveSlimProbes(HasPack(rules, "windows.json"), HasPack(rules, "linux.json")), options, report,
                  progress);
    return report;
}

} // namespace sys_cleaning::features
