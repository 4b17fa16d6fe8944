#include "sys_cleaning/PrivacyTraceCleanupFeature.h"

namespace sys_cleaning::features {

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
    for (const RegistryProbe& probe : PrivacyProbes())
        rules.push_back(PrivacyRule(probe.id, probe.title, probe.category, probe.risk, probe.action,
                                    probe.hiveName + "\\" + probe.keyPath));
    rules.push_back(PrivacyRule("windows.privacy.clipboard", "Clipboard", "privacy-windows", RiskLevel::Safe,
                                ActionKind::Report, "clipboard://current"));
    return rules;
}

} // namespace sys_cleaning::features
