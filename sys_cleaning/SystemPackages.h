#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features {

inline constexpr const char* kDebianPackageSource = "debian-package";
inline constexpr const char* kFlatpakSource = "flatpak";

// The package tools found on the search path; an empty path means that the
// tool is not there.
struct PackageTools {
    std::string dpkgQuery;
    std::string aptGet;
    std::string flatpak;
    std::string pkexec;

    static PackageTools Find(const std::vector<std::string>& folders);
};

// What the package managers of the system say is installed, and their removal.
class SystemPackages {
public:
    SystemPackages(PackageTools tools, std::chrono::milliseconds listTimeLimit)
        : tools_(std::move(tools)), listTimeLimit_(listTimeLimit)
    {
    }

    // Debian packages, then Flatpak applications; nothing where a tool is missing.
    std::vector<InstalledApp> List() const;
    // The packages that removing this one would remove, as the dry run names
    // them; an error when the dry run fails.
    Result SimulateRemoval(const InstalledApp& package, std::vector<std::string>& removals) const;
    // The program and arguments that remove the package; empty when it cannot
    // be removed from here. Debian packages are removed through pkexec unless
    // this process already has the superuser's rights.
    std::vector<std::string> RemovalCommand(const InstalledApp& package, bool superuser) const;
    // Whether the package manager could remove the package from here but for
    // pkexec, missing, which would ask for the superuser's rights.
    bool LacksElevationHelper(const InstalledApp& package, bool superuser) const;

private:
    PackageTools tools_;
    std::chrono::milliseconds listTimeLimit_;
};

// Readers of the tools' output, exposed for their tests.
namespace package_text {
// dpkg-query lines in the format that kDpkgQueryFormat asks for; only
// packages that are installed are kept.
extern const char* const kDpkgQueryFormat;
std::vector<InstalledApp> ParseDpkgQuery(const std::string& output);
// Tab-separated lines of application, name, version, size, installation, description.
std::vector<InstalledApp> ParseFlatpakList(const std::string& output);
// "1.2 GB", "530 kB", "12,5 MB": a size as the flatpak tool prints it (decimal units).
uint64_t ParseFlatpakSize(const std::string& text);
// The packages after "Remv " in apt-get's dry-run output, sorted.
std::vector<std::string> ParseAptRemovals(const std::string& output);
// A Debian package name, optionally with ":architecture".
bool IsDebianPackageName(const std::string& name);
bool IsFlatpakName(const std::string& name);
} // namespace package_text

} // namespace sys_cleaning::features
