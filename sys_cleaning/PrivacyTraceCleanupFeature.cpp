/*
 * Scans a fixed list of per-user and machine registry keys, then the clipboard, and adds what it
 * finds to the report of the privacy rule scan. Analyze runs that rule scan first and goes on only
 * if it succeeded and the Windows rule pack is there. For each probe it reads the key's tree from
 * the hive folder, and EnumerateRegistryProbe turns values or subkeys into targets of the shared
 * report. The report's result doubles as the stop signal of the recursion, so it must be ok on
 * entry. Nothing is deleted here; each target only carries the action meant for it.
 */
#include "sys_cleaning/PrivacyTraceCleanupFeature.h"

#include "platform/DirectoryReader.h"
#include "sys_cleaning/CoreUtil.h"

namespace sys_cleaning::features {

// Rows fill RegistryProbe by position, so a field added or moved in the struct shifts the values
// after it. The first two flags are recurseSubkeys and subkeysAsItems; no row sets both. Rows with
// the Report action also carry the Aggressive risk and a note, which ends up as the reason of each
// target. The list is built anew on every call.
std::vector<RegistryProbe> PrivacyProbes()
{
    // clang-format off
    return {
        {"windows.privacy.rdp.mru", "远程桌面连接记录", "privacy-network", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Terminal Server Client\\Default", false, false, ActionKind::Delete, RiskLevel::Normal, 88, false, ""},
        {"windows.privacy.rdp.servers", "远程桌面服务器记录", "privacy-network", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Terminal Server Client\\Servers", false, true, ActionKind::Delete, RiskLevel::Normal, 84, false, ""},
        {"windows.privacy.typed.urls", "键入的 URL 地址", "privacy-network", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Internet Explorer\\TypedURLs", false, false, ActionKind::Delete, RiskLevel::Normal, 86, false, ""},
        {"windows.privacy.map.network.drive", "映射网络驱动器历史记录", "privacy-network", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Map Network Drive MRU", false, false, ActionKind::Delete, RiskLevel::Normal, 82, false, ""},
        {"windows.privacy.network.profiles", "网络连接配置历史记录", "privacy-network", vemtra::platform::RegistryRoot::LocalMachine, "HKLM", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles", false, true, ActionKind::Report, RiskLevel::Aggressive, 58, true, "网络配置档案可能仍在使用，默认仅报告。"},
        {"windows.privacy.opensave.mru", "打开/保存对话框历史记录", "privacy-windows", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU", true, false, ActionKind::Delete, RiskLevel::Normal, 90, false, ""},
        {"windows.privacy.lastvisited.mru", "通用对话框访问历史记录", "privacy-windows", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\LastVisitedPidlMRU", false, false, ActionKind::Delete, RiskLevel::Normal, 86, false, ""},
        {"windows.privacy.cid.size.mru", "通用对话框窗口历史记录", "privacy-windows", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\CIDSizeMRU", false, false, ActionKind::Delete, RiskLevel::Normal, 70, false, ""},
        {"windows.privacy.recent.docs.registry", "RecentDocs 注册表历史记录", "privacy-windows", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs", true, false, ActionKind::Delete, RiskLevel::Normal, 90, false, ""},
        {"windows.privacy.run.mru", "运行对话框历史记录", "start-menu-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", false, false, ActionKind::Delete, RiskLevel::Normal, 88, false, ""},
        {"windows.privacy.search.mru", "资源管理器搜索历史记录", "start-menu-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\WordWheelQuery", false, false, ActionKind::Delete, RiskLevel::Normal, 88, false, ""},
        {"windows.privacy.typed.paths", "资源管理器地址栏历史记录", "privacy-windows", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\TypedPaths", false, false, ActionKind::Delete, RiskLevel::Normal, 88, false, ""},
        {"windows.privacy.regedit.lastkey", "注册表编辑器最后访问位置", "privacy-windows", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit", false, false, ActionKind::Delete, RiskLevel::Normal, 78, false, ""},
        {"windows.privacy.tray.notify", "通知区域历史图标记录", "privacy-windows", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\TrayNotify", false, false, ActionKind::Report, RiskLevel::Aggressive, 62, false, "删除后通常需要重启 Explorer 才能完全生效，默认仅报告。"},
        {"windows.privacy.userassist", "应用运行统计记录", "start-menu-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist", true, false, ActionKind::Report, RiskLevel::Aggressive, 68, false, "UserAssist 记录应用启动次数和时间，默认仅报告。"},
        {"windows.privacy.paint.recent", "画图文件菜单历史记录", "app-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Paint\\Recent File List", false, false, ActionKind::Delete, RiskLevel::Normal, 80, false, ""},
        {"windows.privacy.wordpad.recent", "写字板历史记录", "app-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Wordpad\\Recent File List", false, false, ActionKind::Delete, RiskLevel::Normal, 80, false, ""},
        {"windows.privacy.office.recent", "Microsoft Office 历史记录", "app-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Microsoft\\Office", true, false, ActionKind::Report, RiskLevel::Aggressive, 58, false, "Office 历史记录分布在应用版本子键中，默认仅报告。"},
        {"windows.privacy.winrar.dialogedit", "WinRAR 地址/文件历史记录", "app-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\WinRAR\\DialogEditHistory", true, false, ActionKind::Delete, RiskLevel::Normal, 72, false, ""},
        {"windows.privacy.winzip.recent", "WinZip 文件菜单历史记录", "app-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Nico Mak Computing\\WinZip\\filemenu", false, false, ActionKind::Delete, RiskLevel::Normal, 70, false, ""},
        {"windows.privacy.notepadpp.recent", "Notepad++ 文件菜单历史记录", "app-history", vemtra::platform::RegistryRoot::CurrentUser, "HKCU", "Software\\Notepad++\\FileMRU", false, false, ActionKind::Delete, RiskLevel::Normal, 70, false, ""},
    };
    // clang-format on
}

namespace {

// Builds a rule with a single root that belongs to the privacy task alone; fields not set here
// keep the defaults of CleaningRule.
common::CleaningRule PrivacyRule(const std::string& id, const std::string& name, const std::string& category,
                                 RiskLevel risk, ActionKind action, const std::string& root)
{
    common::CleaningRule rule;
    rule.id = id;
    rule.name = name;
    rule.category = category;
    rule.tasks = {TaskKind::Privacy};
    rule.risk = risk;
    rule.action = action;
    rule.roots = {root};
    return rule;
}

} // namespace

std::vector<common::CleaningRule> PrivacyTraceCleanupFeature::NativeRules()
{
    std::vector<common::CleaningRule> rules;
    // The root is joined as hive name, separator and key path, the same text RegistryPath gives as
    // a target's sourceRoot. For the run dialog probe it starts with "HKCU\Software\Microsoft".
    for (const RegistryProbe& probe : PrivacyProbes())
        rules.push_back(PrivacyRule(probe.id, probe.title, probe.category, probe.risk, probe.action,
                                    probe.hiveName + "\\" + probe.keyPath));
    // The id must stay equal to kClipboardRuleId, since exclusions and scan updates for the
    // clipboard are matched by that id.
    rules.push_back(PrivacyRule("windows.privacy.clipboard", "Clipboard", "privacy-windows", RiskLevel::Safe,
                                ActionKind::Report, "clipboard://current"));
    return rules;
}

namespace {

using vemtra::platform::RegistryTree;

// Total for the progress reports. It must equal the number of rows in PrivacyProbes, or the last
// step ends short of the total or beyond it.
constexpr uint64_t kProbeCount = 21;
const char* const kClipboardRuleId = "windows.privacy.clipboard";

using sys_cleaning::common::Cancelled;

// Each scanned rule gets one update with completed false, then one with completed true that
// carries its targets. The empty default serves the start, and a key that could not be read.
void SendUpdate(const AnalyzeOptions& options, const std::string& ruleId, bool completed,
                const std::vector<CleanTarget>& targets = {})
{
    // The callback is optional, and calling an empty std::function would throw.
    if (!options.onRuleUpdate)
        return;
    options.onRuleUpdate(RuleScanUpdate::WithTargets(ruleId, completed, targets));
}

// Copies the targets added since the plan held first entries. This relies on targets only being
// appended: with 5 targets before a probe and 8 after it, first is 5 and the entries 5, 6 and 7
// are returned. first must not exceed the current size.
std::vector<CleanTarget> TargetsSince(const CleanPlan& plan, size_t first)
{
    return {plan.targets.begin() + static_cast<long>(first), plan.targets.end()};
}

// A name holding either separator would be read back as another path when
// the item is cleaned.
bool AddressableName(const std::string& name)
{
    return name.find('\\') == std::string::npos && name.find('/') == std::string::npos;
}

// An empty relativeName stands for the probe's own key and adds no trailing separator.
std::string RegistryPath(const RegistryProbe& probe, const std::string& relativeName)
{
    std::string path = probe.hiveName + "\\" + probe.keyPath;
    if (!relativeName.empty())
        path += "\\" + relativeName;
    return path;
}

// Looks through the whole plan, including what the rule scan and earlier probes added, so one
// registry item is not listed or counted twice. The item type is part of the match because a key
// and a value may have the same path.
bool TargetExists(const CleanPlan& plan, const std::string& path, ItemType itemType)
{
    // Registry names ignore case, so both sides are lowered. Only ASCII letters are folded; names
    // that differ in the case of other letters count as different.
    const std::string wanted = sys_cleaning::common::ToLowerAscii(path);
    for (const CleanTarget& target : plan.targets) {
        if (target.itemType == itemType && sys_cleaning::common::ToLowerAscii(target.path) == wanted)
            return true;
    }
    return false;
}

// Adds one target and keeps the plan's byte total and the scanned count in step with it. Callers
// check for duplicates first.
void AppendRegistryItem(const RegistryProbe& probe, const std::string& relativeName, bool addressable,
                        ItemType itemType, uint64_t size, AnalysisReport& report)
{
    CleanTarget target;
    target.ruleId = probe.id;
    target.displayName = probe.title;
    target.category = probe.category;
    target.path = RegistryPath(probe, relativeName);
    target.sourceRoot = RegistryPath(probe, {});
    const char* kind = itemType == ItemType::RegistryKey ? "registry-key" : "registry-value";
    target.matchedPattern = kind;
    target.itemType = itemType;
    // An item whose path cannot be read back is still shown, but only reported, even when the
    // probe asks for deletion.
    target.action = addressable ? probe.action : ActionKind::Report;
    target.risk = probe.risk;
    target.size = size;
    target.confidence = probe.confidence;
    target.requiresElevation = probe.requiresElevation;
    target.reason = probe.note;
    report.plan.totalBytes += size;
    ++report.scannedItems;
    report.plan.targets.push_back(std::move(target));
}

// Extends a path relative to the probe's key: an empty path and "a" give "a", then "a" and "b"
// give "a\b".
std::string ChildName(const std::string& relativeName, const std::string& name)
{
    return relativeName.empty() ? name : relativeName + "\\" + name;
}

// Depth first: a key's values, then its subkeys in index order, each with its
// whole subtree before the next.
void EnumerateRegistryProbe(const RegistryProbe& probe, const RegistryTree& key, const std::string& relativeName,
                            bool addressable, AnalysisReport& report, IProgress* progress)
{
    // Checked once per key, not per value. Targets added before the cancellation stay in the
    // report.
    if (Cancelled(progress)) {
        report.result = Result::Error(ResultCode::Cancelled, "analysis cancelled");
        return;
    }
    // This key also holds settings of the editor that are not history, so just the value with the
    // last visited key is taken.
    const bool lastKeyOnly = probe.id == "windows.privacy.regedit.lastkey";
    for (const vemtra::platform::RegistryValue& value : key.values) {
        // A key's default value has an empty name, which would give no path of its own.
        if (value.name.empty() || (lastKeyOnly && value.name != "LastKey"))
            continue;
        const std::string name = ChildName(relativeName, value.name);
        if (TargetExists(report.plan, RegistryPath(probe, name), ItemType::RegistryValue))
            continue;
        // The size is the length of the value's data in bytes. One separator in the value's own
        // name is enough to turn the item into a report.
        AppendRegistryItem(probe, name, addressable && AddressableName(value.name), ItemType::RegistryValue,
                           value.data.size(), report);
    }
    for (const RegistryTree& subkey : key.subkeys) {
        const std::string name = ChildName(relativeName, subkey.name);
        // The flag is inherited downwards: below a subkey named "a/b" no item is addressable,
        // however plain its own name is.
        const bool childAddressable = addressable && AddressableName(subkey.name);
        if (probe.subkeysAsItems) {
            // The subkey becomes one item and is not entered. Its size is given as 0, so it adds
            // nothing to the byte total.
            if (!name.empty() && !TargetExists(report.plan, RegistryPath(probe, name), ItemType::RegistryKey))
                AppendRegistryItem(probe, name, childAddressable, ItemType::RegistryKey, 0, report);
        } else if (probe.recurseSubkeys) {
            EnumerateRegistryProbe(probe, subkey, name, childAddressable, report, progress);
            // A cancellation deeper down is seen through the report's result, and each level
            // returns in turn without visiting further subkeys.
            if (!report.result.ok)
                return;
        }
    }
}

// A fixed entry that tells only that something is there: it holds none of the clipboard's content,
// and its size is 0. The path is a marker, not a registry path, although the item type is that of
// a registry value.
CleanTarget ClipboardItem()
{
    CleanTarget target;
    target.ruleId = kClipboardRuleId;
    target.displayName = "剪贴板当前内容";
    target.category = "privacy-windows";
    target.path = "clipboard://current";
    target.sourceRoot = "clipboard://";
    target.matchedPattern = "clipboard";
    target.itemType = ItemType::RegistryValue;
    target.action = ActionKind::Report;
    target.risk = RiskLevel::Normal;
    target.size = 0;
    target.confidence = 75;
    target.reason = "检测到剪贴板包含文本或文件列表；当前版本先报告，后续可接入安全清空。";
    return target;
}

} // namespace

AnalysisReport PrivacyTraceCleanupFeature::Analyze(common::CleanupEngine& engine, const AnalyzeOptions& options,
                                                   IProgress* progress) const
{
    AnalysisReport report = task_.Analyze(engine, options, progress);
    // In these cases the rule scan's report is returned as it is, with neither registry nor
    // clipboard items.
    if (!report.result.ok || options.rulesDirectory.empty() ||
        !sys_cleaning::common::IsRegularFile(options.rulesDirectory + "/windows.json"))
        return report;

    const std::string folder = engine.system.registryFolder.empty() ? vemtra::platform::defaultRegistryFolder()
                                                                    : engine.system.registryFolder;
    const std::vector<RegistryProbe> probes = PrivacyProbes();
    for (size_t index = 0; index < probes.size(); ++index) {
        const RegistryProbe& probe = probes[index];
        if (progress) {
            // Sent before the exclusion check, so skipped probes still advance the count, which
            // runs from 1.
            progress->OnProgress({TaskKind::Privacy, "scan-privacy-registry", index + 1, kProbeCount,
                                  report.plan.totalBytes});
            if (progress->IsCancelled()) {
                report.result = Result::Error(ResultCode::Cancelled, "analysis cancelled");
                return report;
            }
        }
        if (sys_cleaning::common::IsRuleExcluded(options, probe.id))
            continue;
        // Must be taken before the probe adds anything, as it marks where this probe's targets
        // begin.
        const size_t first = report.plan.targets.size();
        SendUpdate(options, probe.id, false);
        RegistryTree key;
        const vemtra::platform::RegistryHive hive(probe.hive, folder);
        // A key that cannot be read counts as having no history: the rule is completed without
        // targets, and the analysis result stays ok.
        if (hive.readTree(probe.keyPath, key) != vemtra::platform::RegistryOk) {
            SendUpdate(options, probe.id, true);
            continue;
        }
        EnumerateRegistryProbe(probe, key, {}, true, report, progress);
        // After a cancellation no completed update is sent, so a partly read probe is not passed
        // off as finished.
        if (!Cancelled(progress))
            SendUpdate(options, probe.id, true, TargetsSince(report.plan, first));
    }

    if (sys_cleaning::common::IsRuleExcluded(options, kClipboardRuleId) || Cancelled(progress))
        return report;
    const size_t first = report.plan.targets.size();
    SendUpdate(options, kClipboardRuleId, false);
    // Without a clipboard probe the rule still completes, with no targets.
    if (clipboard_ && clipboard_->HoldsTextOrFileList()) {
        // Appended directly, without touching totalBytes, because the item's size is 0.
        report.plan.targets.push_back(ClipboardItem());
        ++report.scannedItems;
    }
    SendUpdate(options, kClipboardRuleId, true, TargetsSince(report.plan, first));
    return report;
}

} // namespace sys_cleaning::features
