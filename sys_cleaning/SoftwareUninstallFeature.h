#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features {

// How long an uninstaller may run before its process group is ended.
inline constexpr std::chrono::milliseconds kUninstallTimeLimit{30 * 60 * 1000};

// What the feature reads and starts besides the request itself; tests point
// it at fixture folders and shorten the time limit.
struct SoftwareUninstallSystem {
    std::string registryFolder; // empty: the usual hive folder
    // Where the application shortcuts (".desktop" files) are looked for.
    std::vector<std::string> shortcutFolders = DefaultShortcutFolders();
    std::chrono::milliseconds uninstallTimeLimit = kUninstallTimeLimit;
    std::chrono::milliseconds killGrace{5000};
    // Where the package tools are looked for; empty: no system packages.
    std::vector<std::string> programFolders = DefaultProgramFolders();
    std::chrono::milliseconds packageListTimeLimit{120 * 1000};
    // Debian packages are removed through pkexec unless this is set.
    bool superuser = RunningAsSuperuser();

    // ~/.local/share/applications, then /usr/share/applications.
    static std::vector<std::string> DefaultShortcutFolders();
    // The folders of PATH.
    static std::vector<std::string> DefaultProgramFolders();
    static bool RunningAsSuperuser();
};

// The programs that the three Uninstall keys register and the system's
// packages, and their uninstall.
class SoftwareUninstallFeature {
public:
    explicit SoftwareUninstallFeature(SoftwareUninstallSystem system = {}) : system_(std::move(system)) {}

    // Never fails: what cannot be read is skipped. Sorted by name, bytewise;
    // equal names keep the order of the walk.
    std::vector<InstalledApp> Enumerate(const AppQueryOptions& options) const;
    // Lists leftover candidates and, when asked, runs the program's own
    // uninstaller and waits for it. Deletes nothing.
    UninstallReport Uninstall(const UninstallOptions& options, IProgress* progress) const;

private:
    struct Registration;
    std::vector<Registration> Registrations(bool includeSystemComponents) const;
    UninstallReport UninstallPackage(const UninstallOptions& options, const InstalledApp& package,
                                     const std::vector<InstalledApp>& packages, IProgress* progress) const;

    SoftwareUninstallSystem system_;
};

// Helpers of the enumeration, exposed for their tests.
namespace uninstall_text {
std::string ExpandEnvironmentText(const std::string& text);
std::string TrimWide(const std::string& text);
std::string StripKnownPathArguments(const std::string& text);
// The path part and icon index of a "DisplayIcon" value.
void ParseDisplayIcon(const std::string& text, std::string& iconPath, int32_t& iconIndex);
bool IsBroadSystemDirectory(const std::string& path);
std::string InstallRootFromAssetPath(const std::string& asset);
std::string NormalizeForMatch(const std::string& text);
bool NameMatchesExecutable(const std::string& name, const std::string& path);
} // namespace uninstall_text

} // namespace sys_cleaning::features
