#include "sys_cleaning/SafetyPolicy.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/Environment.h"
#include "platform/Volumes.h"
#include "sys_cleaning/CoreUtil.h"

namespace fs = std::filesystem;

namespace sys_cleaning::features::common {

namespace {

using sys_cleaning::common::GetEnvValue;
using sys_cleaning::common::HomeDirectory;
using sys_cleaning::common::PathKey;
using sys_cleaning::common::ToLowerAscii;

const char* const kUserFolders[] = {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"};

// Folders whose own removal would break the system or the users' homes;
// what lies inside them is left to the other lists.
const char* const kLinuxProtectedRoots[] = {"/", "/home", "/root", "/var", "/media", "/mnt"};
const char* const kLinuxTargetOnlyRoots[] = {"/tmp", "/var/tmp"};
const char* const kLinuxProtectedSubtrees[] = {"/usr", "/etc", "/boot", "/opt", "/srv", "/proc", "/sys", "/dev", "/run",
                                               "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/var/lib"};
const char* const kLinuxManagedRoots[] = {"/var/log/journal"};
// What of /var a rule may name for cleaning: the temporary folder and the
// package managers' download caches.
const char* const kVarCleanable[] = {"/var/tmp", "/var/cache/apt", "/var/cache/dnf", "/var/cache/yum",
                                     "/var/cache/pacman", "/var/cache/zypp", "/var/cache/PackageKit"};

bool EqualsOrInside(const std::string& path, const std::string& entry)
{
    if (entry.empty())
        return false;
    if (path == entry)
        return true;
    if (entry == "/")
        return !path.empty() && path[0] == '/';
    return path.size() > entry.size() && path.compare(0, entry.size(), entry) == 0 && path[entry.size()] == '/';
}

bool EqualsAny(const std::string& path, const std::vector<std::string>& entries)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return !entry.empty() && entry == path; });
}

bool InsideAny(const std::string& path, const std::vector<std::string>& entries)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return EqualsOrInside(path, entry); });
}

// Every folder at "/" whose name begins with "lib" (lib, lib64, libx32 ...).
std::vector<std::string> RootLibraryFolders()
{
    std::vector<std::string> folders;
    std::error_code error;
    for (fs::directory_iterator it("/", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("lib", 0) == 0)
            folders.push_back("/" + name);
    }
    return folders;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / name).string();
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The verdict for a target in a place the lists judged.
SafetyVerdict PlaceVerdict(const CleanTarget& target, bool managed, bool listed)
{
    if ((target.action == ActionKind::Delete || target.action == ActionKind::Trash) && managed)
        return {false, true, "Windows-managed components require a supported system maintenance tool"};
    if (target.protectedByPolicy || listed)
        return {false, true, target.reason.empty() ? "target is protected" : target.reason};
    return {};
}

// A plan names places: a relative path would resolve against whatever the
// working folder is when it is cleaned, and ".." can climb out of a checked
// folder once a link in between changes.
bool IsPlainAbsolutePath(const CleanTarget& target)
{
    if (target.itemType == ItemType::RegistryKey || target.itemType == ItemType::RegistryValue)
        return true;
    const std::string& path = target.path;
    if (path.empty() || path[0] != '/')
        return false;
    // Asked for every target of a plan: no component is split off.
    for (size_t dots = path.find(".."); dots != std::string::npos; dots = path.find("..", dots + 1)) {
        if (path[dots - 1] == '/' && (dots + 2 == path.size() || path[dots + 2] == '/'))
            return false;
    }
    return true;
}

} // namespace

std::string SafetyPolicy::PolicyPath(const std::string& path)
{
    if (path.empty())
        return {};
    const fs::path canonical = sys_cleaning::common::WeakCanonical(path);
    if (canonical.empty())
        return {};
    return PathKey(canonical.lexically_normal().generic_string());
}

SafetyPolicy::SafetyPolicy() : SafetyPolicy(std::string()) {}

SafetyPolicy::SafetyPolicy(const std::string& passwdFile)
{
    protectedRoots.push_back(vemtra::platform::currentDirectory());

    const std::string home = HomeDirectory();
    std::vector<std::string> accountHomes = vemtra::platform::userHomeFolders(passwdFile);
    if (!home.empty())
        accountHomes.insert(accountHomes.begin(), home);
    accountHomes.push_back("/root");
    for (const std::string& folder : accountHomes) {
        protectedRoots.push_back(folder);
        for (const char* userFolder : kUserFolders)
            protectedRoots.push_back(Joined(folder, userFolder));
        homes.push_back(folder);
    }
    for (const std::string& folder : vemtra::platform::xdgUserDirectories(home))
        protectedRoots.push_back(folder);

    const std::string systemRoot = GetEnvValue("SystemRoot");
    if (!systemRoot.empty()) {
        protectedRoots.push_back(systemRoot);
        protectedSubtrees.push_back(Joined(systemRoot, "System32"));
        for (const char* folder : {"WinSxS", "Installer", "IME"})
            windowsManagedRoots.push_back(Joined(systemRoot, folder));
    }
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
        const std::string folder = GetEnvValue(variable);
        if (!folder.empty())
            protectedRoots.push_back(folder);
    }

    protectedRoots.insert(protectedRoots.end(), std::begin(kLinuxProtectedRoots), std::end(kLinuxProtectedRoots));
    protectedTargetRoots.assign(std::begin(kLinuxTargetOnlyRoots), std::end(kLinuxTargetOnlyRoots));
    protectedSubtrees.insert(protectedSubtrees.end(), std::begin(kLinuxProtectedSubtrees),
                             std::end(kLinuxProtectedSubtrees));
    for (const std::string& folder : RootLibraryFolders())
        protectedSubtrees.push_back(folder);
    windowsManagedRoots.insert(windowsManagedRoots.end(), std::begin(kLinuxManagedRoots), std::end(kLinuxManagedRoots));

    for (auto* list : {&protectedRoots, &protectedTargetRoots, &protectedSubtrees, &windowsManagedRoots, &homes}) {
        for (std::string& entry : *list)
            entry = PolicyPath(entry);
    }

    // Mount points are kept as the kernel lists them: resolving them again
    // could wake an automount or hang on a dead network mount.
    for (const vemtra::platform::MountEntry& mount : vemtra::platform::readMountTable()) {
        if (!mount.mountPoint.empty() && mount.mountPoint[0] == '/')
            protectedTargetRoots.push_back(PathKey(fs::path(mount.mountPoint).lexically_normal().generic_string()));
    }
}

void SafetyPolicy::NamePlaces(const std::vector<std::string>& places)
{
    for (const std::string& place : places) {
        const std::string form = PolicyPath(place);
        if (!form.empty() && std::find(namedPlaces.begin(), namedPlaces.end(), form) == namedPlaces.end())
            namedPlaces.push_back(form);
    }
}

bool SafetyPolicy::IsProtectedPath(const std::string& path) const
{
    return IsProtectedPolicyPath(PolicyPath(path));
}

bool SafetyPolicy::IsProtectedPolicyPath(const std::string& p, const std::string* alsoNamed) const
{
    if (p.empty())
        return true;
    // Asked once for every target a scan finds: the root of an absolute path
    // is known without parsing it.
    if (p[0] == '/' ? p == "/" : p == fs::path(p).root_path().generic_string())
        return true;
    return EqualsAny(p, protectedRoots) || InsideAny(p, protectedSubtrees) || InsideUnnamedPrivatePlace(p, alsoNamed);
}

// A dot-entry of a home (or anything in /root that is not one) and /var hold
// settings, keys and state, not junk: only a place a rule names in them is
// open to cleaning.
bool SafetyPolicy::InsideUnnamedPrivatePlace(const std::string& p, const std::string* alsoNamed) const
{
    const auto namedWithin = [&](const std::string& area) {
        const auto opens = [&](const std::string& named) {
            return EqualsOrInside(named, area) && EqualsOrInside(p, named);
        };
        return (alsoNamed && opens(*alsoNamed)) || std::any_of(namedPlaces.begin(), namedPlaces.end(), opens);
    };
    for (const std::string& home : homes) {
        if (home.empty() || p == home || !EqualsOrInside(p, home))
            continue;
        const size_t start = home == "/" ? 1 : home.size() + 1;
        const std::string entry = p.substr(0, p.find('/', start));
        const bool dotEntry = p[start] == '.';
        if (home == "/root" && !dotEntry)
            return true;
        if (dotEntry && !namedWithin(entry))
            return true;
    }
    if (p != "/var" && EqualsOrInside(p, "/var")) {
        return std::none_of(std::begin(kVarCleanable), std::end(kVarCleanable),
                            [&](const char* area) { return namedWithin(area); });
    }
    return false;
}

bool SafetyPolicy::IsProtectedTargetPath(const std::string& policyPath) const
{
    return EqualsAny(policyPath, protectedTargetRoots);
}

SafetyVerdict SafetyPolicy::EvaluateRuleRoot(const std::string& path) const
{
    if (path.empty())
        return {false, true, "empty rule root"};
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return {false, false, "rule root does not exist"};
    // The rule names its root: a dot-entry or cleanable part of /var it
    // names exactly may be walked.
    const std::string form = PolicyPath(path);
    if (IsProtectedPolicyPath(form, &form) || WildcardNearTop(path))
        return {false, true, "rule root is protected"};
    return {};
}

SafetyVerdict SafetyPolicy::EvaluateTarget(const CleanTarget& target) const
{
    if (target.path.empty())
        return {false, true, "empty target path"};
    if (!IsPlainAbsolutePath(target))
        return {false, true, "target is protected"};
    return EvaluatePolicyTarget(target, PolicyPath(target.path));
}

SafetyVerdict SafetyPolicy::EvaluateTargetAt(const CleanTarget& target, const std::string& policyFolder) const
{
    if (target.path.empty())
        return {false, true, "empty target path"};
    const size_t slash = target.path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(target.path) : std::string_view(target.path).substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || policyFolder.empty())
        return EvaluateTarget(target);
    std::string place;
    place.reserve(policyFolder.size() + 1 + name.size());
    place += policyFolder;
    if (policyFolder != "/")
        place += '/';
    place += name;
    return EvaluatePolicyTarget(target, place);
}

SafetyVerdict SafetyPolicy::EvaluatePlannedTarget(const CleanTarget& target, PlannedFolder& last) const
{
    if (target.path.empty() || !IsPlainAbsolutePath(target) || target.itemType == ItemType::RegistryKey ||
        target.itemType == ItemType::RegistryValue)
        return EvaluateTarget(target);
    const size_t slash = target.path.rfind('/');
    const std::string_view parent = slash == 0 ? std::string_view("/") : std::string_view(target.path).substr(0, slash);
    if (parent != last.folder || last.policyFolder.empty()) {
        last.folder.assign(parent);
        last.policyFolder = PolicyPath(last.folder);
        last.uniform = NothingListedWithin(last.policyFolder);
        last.judged = false;
    }
    const std::string_view name = std::string_view(target.path).substr(slash + 1);
    if (!last.uniform || name.empty() || name == "." || name == "..")
        return EvaluateTargetAt(target, last.policyFolder);
    if (!last.judged) {
        const std::string place = last.policyFolder + "/" + std::string(name);
        last.managed = InsideAny(place, windowsManagedRoots);
        last.listed = IsProtectedPolicyPath(place) || IsProtectedTargetPath(place);
        last.judged = true;
    }
    return PlaceVerdict(target, last.managed, last.listed);
}

SafetyVerdict SafetyPolicy::EvaluatePolicyTarget(const CleanTarget& target, const std::string& p) const
{
    const bool deletes = target.action == ActionKind::Delete || target.action == ActionKind::Trash;
    if (deletes && InsideAny(p, windowsManagedRoots))
        return PlaceVerdict(target, true, false);
    return PlaceVerdict(target, false,
                        IsProtectedPolicyPath(p) || IsProtectedTargetPath(p) ||
                            IsProtectedRegistryPath(target.path, target.itemType));
}

// Whether every entry directly inside the folder gets one answer from the
// lists: none of them names the folder or a place inside it, so no entry can
// equal a listed place and each lies inside a listed place exactly when the
// folder does.
bool SafetyPolicy::NothingListedWithin(const std::string& policyFolder) const
{
    if (policyFolder.empty() || policyFolder[0] != '/' || policyFolder == "/")
        return false;
    const auto within = [&](const std::string& entry) { return EqualsOrInside(entry, policyFolder); };
    for (const auto* list :
         {&protectedRoots, &protectedTargetRoots, &protectedSubtrees, &windowsManagedRoots, &homes, &namedPlaces}) {
        if (std::any_of(list->begin(), list->end(), within))
            return false;
    }
    // The areas of /var a named place may open.
    if (within("/var"))
        return false;
    return std::none_of(std::begin(kVarCleanable), std::end(kVarCleanable),
                        [&](const char* area) { return within(area); });
}

bool WildcardNearTop(const std::string& root)
{
    size_t start = root.find_first_not_of('/');
    for (int level = 0; level < 2 && start != std::string::npos; ++level) {
        const size_t end = root.find('/', start);
        const std::string part = root.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.find_first_of("*?") != std::string::npos)
            return true;
        start = end == std::string::npos ? end : root.find_first_not_of('/', end);
    }
    return false;
}

bool IsProtectedRegistryPath(const std::string& path, ItemType type)
{
    if (type != ItemType::RegistryKey && type != ItemType::RegistryValue)
        return false;
    const std::vector<std::string> parts = Split(path, '\\');
    if (parts.back().empty())
        return true;
    // A key needs three names below its root; a value needs a key of two
    // names plus its own name: three either way.
    if (parts.size() - 1 < 3)
        return true;
    const std::string root = ToLowerAscii(parts[0]);
    if (root == "hklm" || root == "hkey_local_machine") {
        const std::string hive = ToLowerAscii(parts[1]);
        if (hive == "system" || hive == "security" || hive == "sam")
            return true;
    }
    return false;
}

} // namespace sys_cleaning::features::common
