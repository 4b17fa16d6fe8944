/*
 * Lists installed programs from registry hives and from the system's package manager, looks for
 * what an uninstall may leave on disk, and runs the removal. The text helpers turn raw registry
 * strings into paths, icons and install roots; Registrations builds its records with them, and
 * Enumerate and Uninstall both start from those records. Uninstall turns to the packages, and so
 * to UninstallPackage, only when no registration matches the requested id or name. With
 * runUninstaller off, both routes stop before the removal and only report it. For a Debian package
 * the removals reported that way must come back as confirmedRemovals, or the real run is refused.
 * The stores are read again on each call, so an app can be gone between listing and uninstalling.
 */
#include "sys_cleaning/SoftwareUninstallFeature.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "platform/DirectoryReader.h"
#include "platform/ProcessSpawn.h"
#include "platform/RegistryHive.h"
#include "platform/UserAccess.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/SafetyPolicy.h"
#include "sys_cleaning/SystemPackages.h"

namespace sys_cleaning::features {

namespace fs = std::filesystem;
namespace core = sys_cleaning::common;
using vemtra::platform::EntryKind;
using vemtra::platform::RegistryTree;
using vemtra::platform::RegistryValue;

// The user's own folder comes before the shared one. CollectStartMenuShortcuts keeps that order
// and ReadRegistration takes the first shortcut that matches, so a user's entry wins over a system
// one. Without a home directory only the shared folder is returned.
std::vector<std::string> SoftwareUninstallSystem::DefaultShortcutFolders()
{
    std::vector<std::string> folders;
    const std::string home = core::HomeDirectory();
    if (!home.empty())
        folders.push_back(home + "/.local/share/applications");
    folders.push_back("/usr/share/applications");
    return folders;
}

std::vector<std::string> SoftwareUninstallSystem::DefaultProgramFolders()
{
    return vemtra::platform::searchPathFolders();
}

bool SoftwareUninstallSystem::RunningAsSuperuser()
{
    return vemtra::platform::runningElevated();
}

namespace uninstall_text {

// Replaces each %NAME% by its environment value and copies everything else. A lone percent sign,
// as in "100%", and the empty name in "%%" stay as they are. A variable that is set but empty is
// treated like an unknown one.
std::string ExpandEnvironmentText(const std::string& text)
{
    // One pass: what a variable expands to is never expanded again.
    std::string expanded;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('%', i);
        if (open == std::string::npos) {
            expanded.append(text, i, std::string::npos);
            break;
        }
        expanded.append(text, i, open - i);
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            expanded.append(text, open, std::string::npos);
            break;
        }
        const std::string name = text.substr(open + 1, close - open - 1);
        const std::string value = name.empty() ? std::string() : core::GetEnvValue(name);
        if (value.empty()) {
            expanded.append(text, open, close - open + 1); // an unknown name stays as written
            // The closing percent sign is used up with the unknown name and cannot open the next
            // one: with X unset, "%X%HOME%" comes back unchanged, even when HOME is set.
            i = close + 1;
            continue;
        }
        expanded += value;
        i = close + 1;
    }
    return expanded;
}

// Cuts blanks from both ends, then at most one pair of enclosing quotes; blanks inside the quotes
// stay. Only the first and last characters are looked at, so two quoted words, "a" "b", lose just
// the outermost quotes. A single quote character is left alone because of the length test.
std::string TrimWide(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    std::string trimmed = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    return trimmed;
}

std::string StripKnownPathArguments(const std::string& text)
{
    std::string t = TrimWide(ExpandEnvironmentText(text));
    if (t.empty())
        return {};
    if (t.size() > 1 && t[0] == '"') {
        const size_t close = t.find('"', 1);
        if (close != std::string::npos)
            return t.substr(1, close - 1);
    }
    // Positions found in the lowered copy are used to cut t itself, so lowering must not change
    // the length of the text.
    const std::string lower = core::ToLowerAscii(t);
    size_t cut = std::string::npos;
    for (const char* extension : {".exe", ".dll", ".ico", ".icl", ".lnk", ".msi"}) {
        const size_t found = lower.find(extension);
        // Each extension listed is four characters long with its dot, hence the 4; a longer one
        // would need its own length. The smallest cut wins, so the program is kept and a file
        // named in its arguments is dropped.
        if (found != std::string::npos)
            cut = std::min(cut, found + 4);
    }
    if (cut != std::string::npos)
        t.resize(cut);
    return TrimWide(t);
}

namespace {

// Accepts an optional sign followed by at least one digit. Empty text and a sign alone are
// rejected.
bool IsIntegerText(const std::string& text)
{
    const size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// An index outside the signed 32-bit range reads as 0, like no index.
int32_t IconIndexOf(const std::string& text)
{
    if (!IsIntegerText(text))
        return 0;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise turn a good index into 0. A value such as 3000000000 fits long long and is caught
    // by the range test instead.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(value);
}

} // namespace

// Splits a "path,index" text. For C:\App\app.dll,-3 the path is C:\App\app.dll and the index -3.
// Both outputs are reset first, so empty input leaves an empty path and index 0 and never a value
// from an earlier call.
void ParseDisplayIcon(const std::string& text, std::string& iconPath, int32_t& iconIndex)
{
    iconPath.clear();
    iconIndex = 0;
    const std::string t = TrimWide(ExpandEnvironmentText(text));
    if (t.empty())
        return;
    std::string pathPart;
    std::string indexText;
    if (t[0] == '"') {
        const size_t close = t.find('"', 1);
        if (close != std::string::npos) {
            pathPart = t.substr(1, close - 1);
            // The search starts after the closing quote, so a comma inside the quoted path is not
            // taken for the separator.
            const size_t comma = t.find(',', close + 1);
            if (comma != std::string::npos)
                indexText = TrimWide(t.substr(comma + 1));
        }
    }
    if (pathPart.empty()) {
        // An unquoted path may hold commas itself, so only the last one counts, and only when an
        // integer follows. In C:\a,b\c.ico the text after the comma is no integer, and the whole
        // text stays the path.
        const size_t comma = t.rfind(',');
        if (comma != std::string::npos && IsIntegerText(TrimWide(t.substr(comma + 1)))) {
            pathPart = TrimWide(t.substr(0, comma));
            indexText = TrimWide(t.substr(comma + 1));
        }
        if (pathPart.empty())
            pathPart = TrimWide(t);
    }
    iconIndex = IconIndexOf(indexText);
    iconPath = StripKnownPathArguments(pathPart);
}

namespace {

// Brings a path to the form that the list of broad directories is compared in: links and ".."
// resolved where the path exists, lower case, forward slashes, no trailing slash. A path that
// cannot be resolved is only made absolute, and if that fails too it is used as given.
std::string BroadForm(const std::string& path)
{
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error)
        resolved = fs::absolute(path, error);
    std::string text = core::ToLowerAscii(error ? path : resolved.string());
    std::replace(text.begin(), text.end(), '\\', '/');
    // The length limit keeps the slash of "c:/" and of "/", which are written with it in the list.
    while (text.size() > 3 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

// Tells whether a path is a shared top directory or the user's home, which must never count as one
// program's install folder. Only the directory itself matches: /opt is broad, /opt/foo is not.
// InstallRootFromAssetPath and AddLeftover both rely on this.
bool IsBroadSystemDirectory(const std::string& path)
{
    const std::string form = BroadForm(path);
    for (const char* broad : {"c:/", "c:/program files", "c:/program files (x86)", "c:/windows", "c:/windows/system32",
                              "c:/programdata", "/", "/usr", "/usr/local", "/opt", "/etc", "/var"}) {
        if (form == broad)
            return true;
    }
    const std::string home = core::HomeDirectory();
    return !home.empty() && form == BroadForm(home);
}

// Guesses the install folder from an icon path or uninstall command. The asset must exist: a
// directory stands for itself, a regular file for its parent, and anything else gives an empty
// result.
std::string InstallRootFromAssetPath(const std::string& asset)
{
    const std::string t = StripKnownPathArguments(asset);
    if (t.empty())
        return {};
    const vemtra::platform::EntryStatus status = vemtra::platform::entryStatus(t, true);
    if (!status.error && status.kind == EntryKind::Directory)
        return IsBroadSystemDirectory(t) ? std::string() : t;
    if (status.error || status.kind != EntryKind::Regular)
        return {};
    fs::path folder = fs::path(t).parent_path();
    const std::string last = core::ToLowerAscii(folder.filename().string());
    // Programs often keep their binaries one level down, so /opt/foo/bin/foo.exe gives /opt/foo.
    // One level at most is climbed. The broad check has to follow this step: /usr/bin/tool.exe
    // climbs to /usr, which is then refused.
    if ((last == "bin" || last == "app" || last == "x64" || last == "win64") && folder.has_parent_path() &&
        folder.parent_path() != folder)
        folder = folder.parent_path();
    return IsBroadSystemDirectory(folder.string()) ? std::string() : folder.string();
}

// Keeps ASCII letters, lowered, and digits, and drops every other byte. A name written wholly in
// another script therefore becomes empty.
std::string NormalizeForMatch(const std::string& text)
{
    std::string kept;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            kept += static_cast<char>(c);
        else if (c >= 'A' && c <= 'Z')
            kept += static_cast<char>(c - 'A' + 'a');
    }
    return kept;
}

// Matches when either reduced text contains the other: "Foo Player 2" becomes fooplayer2 and
// FooPlayer.exe becomes fooplayer, which is a match. Empty texts are ruled out first, since an
// empty string is found in every string and would match everything.
bool NameMatchesExecutable(const std::string& name, const std::string& path)
{
    const std::string n = NormalizeForMatch(name);
    const std::string s = NormalizeForMatch(fs::path(path).stem().string());
    return !n.empty() && !s.empty() && (n.find(s) != std::string::npos || s.find(n) != std::string::npos);
}

} // namespace uninstall_text

using namespace uninstall_text;

// Keeps an app together with how far its command can be trusted. Enumerate hands out only the app;
// Uninstall needs the flag before it runs anything. The default is the cautious one.
struct SoftwareUninstallFeature::Registration {
    InstalledApp app;
    // The store may be changed without the superuser's rights, so its
    // command must never run with them.
    bool userWritable = true;
};

namespace {

// Compares names without regard to ASCII case, as registry value names are case-insensitive, and
// returns the first match. The pointer refers into key, so it is good only while key lives and its
// values are unchanged.
const RegistryValue* FindValue(const RegistryTree& key, const std::string& name)
{
    const std::string wanted = core::ToLowerAscii(name);
    for (const RegistryValue& value : key.values) {
        if (core::ToLowerAscii(value.name) == wanted)
            return &value;
    }
    return nullptr;
}

// Returns an empty string for a missing value and for one of another type, so callers cannot tell
// these from an empty text.
std::string QueryRegistryString(const RegistryTree& key, const std::string& name)
{
    const RegistryValue* value = FindValue(key, name);
    if (!value || (value->type != vemtra::platform::RegSz && value->type != vemtra::platform::RegExpandSz))
        return {};
    std::string text = value->data;
    // Registry strings are commonly stored with their terminating null. Left in place, it would
    // break comparisons and end up in paths.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    // Only the expandable type has its variables replaced; percent signs in a plain string are
    // literal here.
    return value->type == vemtra::platform::RegExpandSz ? ExpandEnvironmentText(text) : text;
}

// A missing value, another type or a wrong length all read as 0.
uint32_t QueryDword(const RegistryTree& key, const std::string& name)
{
    const RegistryValue* value = FindValue(key, name);
    if (!value || value->type != vemtra::platform::RegDword || value->data.size() != 4)
        return 0;
    uint32_t number = 0;
    // The bytes are little-endian, so the loop starts at the highest one: 02 01 00 00 gives 258.
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
    // bits.
    for (int i = 3; i >= 0; --i)
        number = number << 8 | static_cast<unsigned char>(value->data[static_cast<size_t>(i)]);
    return number;
}

bool HasIconExtension(const std::string& path)
{
    const std::string extension = core::ToLowerAscii(fs::path(path).extension().string());
    return extension == ".exe" || extension == ".dll" || extension == ".ico" || extension == ".icl" ||
           extension == ".lnk";
}

bool IsFolder(const std::string& path)
{
    const vemtra::platform::EntryStatus status = vemtra::platform::entryStatus(path, true);
    return !status.error && status.kind == EntryKind::Directory;
}

// Looks in "bin" first, then in the install folder. A file whose name matches the app is returned
// at once; otherwise the first icon file seen in either place is the answer. The install location
// must not be empty, or the search would go to the root's /bin; ReadRegistration checks that.
std::string SearchIcon(const InstalledApp& app)
{
    std::string first;
    for (const std::string& folder : {app.installLocation + "/bin", app.installLocation}) {
        if (!IsFolder(folder))
            continue;
        for (const auto& entry : vemtra::platform::listDirectory(folder).entries) {
            const std::string path = folder + "/" + entry.name;
            if (!HasIconExtension(path) || !sys_cleaning::common::IsRegularFile(path))
                continue;
            if (NameMatchesExecutable(app.name, path))
                return path;
            if (first.empty())
                first = path;
        }
    }
    return first;
}

// Every ".desktop" file below the folders; linked folders are not entered.
std::vector<std::string> CollectStartMenuShortcuts(const std::vector<std::string>& folders)
{
    std::vector<std::string> shortcuts;
    for (const std::string& top : folders) {
        std::vector<std::string> pending{top};
        // Folders still to be read wait in a list instead of on the call stack, so deep trees cost
        // no recursion.
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            const vemtra::platform::OpenDirectory directory(folder);
            for (const auto& entry : directory.listing().entries) {
                const std::string path = folder + "/" + entry.name;
                // Asks about the entry itself and not a link's target. A link that points back to
                // a folder above it would otherwise keep the walk going round.
                const vemtra::platform::EntryStatus own = directory.status(entry.name, false);
                if (!own.error && own.kind == EntryKind::Directory)
                    pending.push_back(path);
                else if (core::ToLowerAscii(fs::path(entry.name).extension().string()) == ".desktop" &&
                         sys_cleaning::common::IsRegularFile(path))
                    shortcuts.push_back(path);
            }
        }
    }
    return shortcuts;
}

// Fills one app from its uninstall key and then closes gaps in a fixed order. The install location
// is settled before the icon, because the icon search needs it, while the location itself may be
// derived from the icon named in the registry.
InstalledApp ReadRegistration(const RegistryTree& key, const std::vector<std::string>& shortcuts)
{
    InstalledApp app;
    app.id = key.name;
    app.name = QueryRegistryString(key, "DisplayName");
    app.version = QueryRegistryString(key, "DisplayVersion");
    app.publisher = QueryRegistryString(key, "Publisher");
    app.installLocation = StripKnownPathArguments(QueryRegistryString(key, "InstallLocation"));
    ParseDisplayIcon(QueryRegistryString(key, "DisplayIcon"), app.iconPath, app.iconIndex);
    app.quietUninstallCommand = QueryRegistryString(key, "QuietUninstallString");
    app.uninstallCommand = QueryRegistryString(key, "UninstallString");
    if (app.uninstallCommand.empty())
        app.uninstallCommand = app.quietUninstallCommand;
    // The registry gives this size in kilobytes. Widening before the multiplication matters:
    // 5000000 KB is 5120000000 bytes, more than 32 bits hold.
    app.estimatedSize = uint64_t(QueryDword(key, "EstimatedSize")) * 1024;
    app.systemComponent = QueryDword(key, "SystemComponent") != 0;
    app.source = "windows-registry";

    // The icon is tried before the uninstall command, and the command is asked only if the icon
    // gave no folder.
    if (app.installLocation.empty())
        app.installLocation = InstallRootFromAssetPath(app.iconPath);
    if (app.installLocation.empty())
        app.installLocation = InstallRootFromAssetPath(app.uninstallCommand);
    if (app.iconPath.empty() && !app.installLocation.empty() && IsFolder(app.installLocation))
        app.iconPath = SearchIcon(app);
    // With no icon found, the uninstaller's own file serves as one. Shortcuts are therefore
    // searched only when there is no uninstall command to take a path from.
    if (app.iconPath.empty())
        app.iconPath = StripKnownPathArguments(app.uninstallCommand);
    if (app.iconPath.empty()) {
        for (const std::string& shortcut : shortcuts) {
            if (NameMatchesExecutable(app.name, shortcut)) {
                app.iconPath = shortcut;
                break;
            }
        }
    }
    return app;
}

const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// On 64-bit Windows, 32-bit programs register under this separate key.
const char* const kUninstallKey32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

} // namespace

// Reads the three uninstall keys into one list sorted by name. A subkey without a DisplayName is
// left out, and system components are included only on request.
std::vector<SoftwareUninstallFeature::Registration>
SoftwareUninstallFeature::Registrations(bool includeSystemComponents) const
{
    using vemtra::platform::RegistryRoot;
    const std::string folder =
        system_.registryFolder.empty() ? vemtra::platform::defaultRegistryFolder() : system_.registryFolder;
    const std::vector<std::string> shortcuts = CollectStartMenuShortcuts(system_.shortcutFolders);
    const std::pair<RegistryRoot, const char*> keys[] = {{RegistryRoot::LocalMachine, kUninstallKey},
                                                         {RegistryRoot::LocalMachine, kUninstallKey32},
                                                         {RegistryRoot::CurrentUser, kUninstallKey}};
    std::vector<Registration> registrations;
    for (const auto& [root, path] : keys) {
        const vemtra::platform::RegistryHive hive(root, folder);
        RegistryTree key;
        // A hive or key that cannot be read is skipped, so one missing store does not hide the
        // apps of the others.
        if (hive.readTree(path, key) != vemtra::platform::RegistryOk)
            continue;
        // The current user's hive always counts as writable by the user; a machine hive does too
        // unless only the superuser may change its file.
        const bool userWritable =
            root == RegistryRoot::CurrentUser || !vemtra::platform::onlySuperuserMayChange(hive.filePath());
        for (const RegistryTree& subkey : key.subkeys) {
            if (QueryRegistryString(subkey, "DisplayName").empty() ||
                (!includeSystemComponents && QueryDword(subkey, "SystemComponent") != 0))
                continue;
            registrations.push_back({ReadRegistration(subkey, shortcuts), userWritable});
        }
    }
    // The sort is stable, so entries of equal name stay in the order of the keys above, machine
    // before user. Uninstall takes the first match and depends on this.
    std::stable_sort(registrations.begin(), registrations.end(),
                     [](const Registration& a, const Registration& b) { return a.app.name < b.app.name; });
    return registrations;
}

std::vector<InstalledApp> SoftwareUninstallFeature::Enumerate(const AppQueryOptions& options) const
{
    std::vector<InstalledApp> apps;
    for (Registration& registration : Registrations(options.includeSystemComponents))
        apps.push_back(std::move(registration.app));
    const SystemPackages packages(PackageTools::Find(system_.programFolders), system_.packageListTimeLimit);
    for (InstalledApp& package : packages.List())
        apps.push_back(std::move(package));
    // Registered apps were added first, and the stable sort keeps them ahead of packages with the
    // same name.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const InstalledApp& a, const InstalledApp& b) { return a.name < b.name; });
    return apps;
}

namespace {

// Accepts a name only if it is a single path component. AddLeftover's path is built by joining it
// to a data folder, and "../x" or "a/b" would lead to some other place.
bool PlainComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// The entry itself is checked without following links, so a link whose target is gone still counts
// as present.
bool EntryExists(const std::string& path)
{
    return vemtra::platform::entryStatus(path, false).error == 0;
}

// Adds a candidate unless it is missing, a broad directory or protected by the policy. Nothing is
// deleted here: the action is Report. An install folder gets normal risk and confidence 95; a
// folder found only by name gets aggressive risk and 80.
void AddLeftover(UninstallReport& report, const std::string& path, bool installFolder, IProgress* progress,
                 const common::SafetyPolicy& policy)
{
    if (!EntryExists(path) || IsBroadSystemDirectory(path) || policy.IsProtectedPath(path))
        return;
    CleanTarget target;
    target.ruleId = "software.leftover";
    target.displayName = installFolder ? "Install location leftover" : "Profile/cache leftover";
    target.category = "software-leftover";
    target.path = path;
    target.sourceRoot = fs::path(path).parent_path().string();
    target.itemType = IsFolder(path) ? ItemType::Directory : ItemType::File;
    target.action = ActionKind::Report;
    target.risk = installFolder ? RiskLevel::Normal : RiskLevel::Aggressive;
    target.size = core::PathSize(path, progress);
    target.confidence = installFolder ? 95 : 80;
    target.reason = "candidate only; remove after uninstall verification";
    report.leftoverBytes += target.size;
    report.leftovers.push_back(std::move(target));
}

// Always checks the install location, but the data folders only in the modes "all" and "normal".
// There it tries the app's name and its publisher's name directly below each folder. On cancel it
// returns early and the report keeps what was found so far.
void ScanLeftovers(const UninstallOptions& options, UninstallReport& report, IProgress* progress)
{
    const common::SafetyPolicy policy;
    const InstalledApp& app = report.app;
    if (!app.installLocation.empty())
        AddLeftover(report, app.installLocation, true, progress, policy);
    if (options.leftoverMode != "all" && options.leftoverMode != "normal")
        return;
    std::vector<std::string> names;
    for (const std::string& name : {app.name, app.publisher}) {
        if (PlainComponent(name))
            names.push_back(name);
    }
    for (const char* variable : {"APPDATA", "LOCALAPPDATA", "ProgramData"}) {
        const std::string folder = core::GetEnvValue(variable);
        if (folder.empty())
            continue;
        for (const std::string& name : names) {
            if (progress && progress->IsCancelled())
                return;
            AddLeftover(report, (fs::path(folder) / name).string(), false, progress, policy);
        }
    }
}

void SendProgress(IProgress* progress, const char* stage, uint64_t step)
{
    if (progress)
        progress->OnProgress({TaskKind::Apps, stage, step, step, 0});
}

const char* const kNonZeroExit = "uninstaller returned non-zero exit code";

// The first condition that holds decides. The exit code comes last, since it says nothing useful
// about a process that was cancelled, timed out or never started. The last two errors share their
// text and differ in result code and in the number they carry.
Result WaitResult(const vemtra::platform::ProcessOutcome& outcome)
{
    if (outcome.cancelled)
        return Result::Error(ResultCode::Cancelled, "uninstaller cancelled");
    if (outcome.timedOut)
        return Result::Error(ResultCode::TimedOut, "uninstaller timed out");
    if (outcome.startError)
        return Result::Error(ResultCode::UninstallerNotStarted, kNonZeroExit, outcome.startError);
    if (outcome.exitCode != 0)
        return Result::Error(ResultCode::UninstallerFailed, kNonZeroExit, outcome.exitCode);
    return Result::Ok();
}

// Runs an uninstaller to its end within the time limits, or until the user
// cancels; the report says that it ran and how it ended.
vemtra::platform::ProcessOutcome RunUninstaller(const SoftwareUninstallSystem& system,
                                                const std::vector<std::string>& argv, UninstallReport& report,
                                                IProgress* progress)
{
    SendProgress(progress, "run-uninstaller", 1);
    vemtra::platform::ProcessWaitLimits limits;
    limits.timeLimit = system.uninstallTimeLimit;
    limits.killGrace = system.killGrace;
    const auto outcome = vemtra::platform::runProcessToEnd(
        argv, [progress] { return progress && progress->IsCancelled(); }, limits);
    report.uninstallerInvoked = true;
    report.result = WaitResult(outcome);
    return outcome;
}

} // namespace

// Finds the app by id or name, fills the report with its command and leftovers, and runs the
// command only after all checks pass. Each early return hands back the report as filled so far,
// with the reason in result.
UninstallReport SoftwareUninstallFeature::Uninstall(const UninstallOptions& options, IProgress* progress) const
{
    SendProgress(progress, "enumerate-apps", 0);
    UninstallReport report;
    // System components are included here, so one that Enumerate left out can still be found by
    // its id.
    const std::vector<Registration> registrations = Registrations(true);
    const auto found = std::find_if(registrations.begin(), registrations.end(), [&](const Registration& r) {
        return r.app.id == options.appId || r.app.name == options.appId;
    });
    // The package manager is asked only now, which spares its listing when the registry already
    // has the app.
    if (found == registrations.end()) {
        const SystemPackages packages(PackageTools::Find(system_.programFolders), system_.packageListTimeLimit);
        const std::vector<InstalledApp> listed = packages.List();
        const auto package = std::find_if(listed.begin(), listed.end(), [&](const InstalledApp& app) {
            return app.id == options.appId || app.name == options.appId;
        });
        if (package != listed.end())
            return UninstallPackage(options, *package, listed, progress);
        report.result = Result::Error(ResultCode::InvalidInput, "installed app not found: " + options.appId);
        return report;
    }
    report.app = found->app;
    // The quiet command is chosen only for a real run. A preview shows the ordinary one, so the
    // two reports can name different commands.
    report.command = options.runUninstaller && !report.app.quietUninstallCommand.empty()
                         ? report.app.quietUninstallCommand
                         : report.app.uninstallCommand;
    // Scanned before the uninstaller runs, so the list shows what exists now, including files the
    // uninstaller may remove itself. Entries must be checked again before anything is deleted.
    if (options.scanLeftovers)
        ScanLeftovers(options, report, progress);
    // Read after the scan, which can take long and itself stops on cancel.
    const bool cancelled = progress && progress->IsCancelled();
    if (!options.runUninstaller) {
        report.result = cancelled ? Result::Error(ResultCode::Cancelled, "uninstaller cancelled") : Result::Ok();
        return report;
    }
    if (report.command.empty()) {
        report.result = Result::Error(ResultCode::InvalidInput, "app has no uninstall command");
        return report;
    }
    if (cancelled) {
        report.result = Result::Error(ResultCode::Cancelled, "uninstaller cancelled");
        return report;
    }
    // This has to stay ahead of the run: a command from a store that an ordinary user can change
    // would otherwise run with the superuser's rights.
    if (found->userWritable && vemtra::platform::runningElevated()) {
        report.result =
            Result::Error(ResultCode::InvalidInput, "uninstall command of a per-user entry is not run elevated");
        return report;
    }

    RunUninstaller(system_, vemtra::platform::splitWindowsCommandLine(report.command), report, progress);
    return report;
}

namespace {

// Joins the arguments with spaces for display. Arguments are not quoted, so the text cannot be
// split back reliably; the argument list itself is what gets run.
std::string CommandText(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

// A package the system needs, found among the listed ones by the name that
// the package manager's dry run gives ("name" or "name:architecture").
bool NeededBySystem(const std::string& removal, const std::vector<InstalledApp>& packages)
{
    return std::any_of(packages.begin(), packages.end(), [&](const InstalledApp& app) {
        return app.source == kDebianPackageSource && app.essential && (app.id == removal || app.name == removal);
    });
}

} // namespace

// Removing a package starts no program of the package's own: the package
// manager does the work, and what it would remove was shown to the user first.
UninstallReport SoftwareUninstallFeature::UninstallPackage(const UninstallOptions& options, const InstalledApp& package,
                                                           const std::vector<InstalledApp>& packages,
                                                           IProgress* progress) const
{
    UninstallReport report;
    report.app = package;
    const SystemPackages tools(PackageTools::Find(system_.programFolders), system_.packageListTimeLimit);
    const std::vector<std::string> argv = tools.RemovalCommand(package, system_.superuser);
    report.command = argv.empty() ? package.uninstallCommand : CommandText(argv);
    // Checked before the dry run, so an essential package is refused without asking the package
    // manager.
    if (package.essential) {
        report.result = Result::Error(ResultCode::Failed, "package is needed by the system and is not removed");
        return report;
    }
    // Said before the user confirms anything: without it nothing can be removed.
    if (tools.LacksElevationHelper(package, system_.superuser)) {
        report.result = Result::Error(ResultCode::NotAuthorized,
                                      "removing a package needs pkexec to ask for the superuser's rights, and pkexec "
                                      "is not installed");
        return report;
    }
    // The dry run also happens for a preview, since it fills the removals that the user is to
    // confirm.
    report.result = tools.SimulateRemoval(package, report.removals);
    if (!report.result.ok)
        return report;
    // A package that is not essential itself can still take an essential one with it, so every
    // removal is checked against the list.
    for (const std::string& removal : report.removals) {
        if (NeededBySystem(removal, packages)) {
            report.result = Result::Error(ResultCode::Failed, "removal would take a package the system needs");
            return report;
        }
    }
    if (!options.runUninstaller)
        return report;
    if (argv.empty()) {
        report.result = Result::Error(ResultCode::InvalidInput, "app has no uninstall command");
        return report;
    }
    // The order in which the caller confirmed does not matter: {b, a} is sorted to {a, b}. Only
    // this side is sorted, so the dry run's list must already be in ascending order. The
    // comparison is exact, and one package more or less stops the removal.
    std::vector<std::string> confirmed = options.confirmedRemovals;
    std::sort(confirmed.begin(), confirmed.end());
    if (package.source == kDebianPackageSource && confirmed != report.removals) {
        report.result = Result::Error(ResultCode::Failed, "packages to remove changed since confirmation");
        return report;
    }
    if (progress && progress->IsCancelled()) {
        report.result = Result::Error(ResultCode::Cancelled, "uninstaller cancelled");
        return report;
    }
    const auto outcome = RunUninstaller(system_, argv, report, progress);
    // pkexec ends with 126 when the password dialog is dismissed and 127
    // when the user may not act as the superuser.
    const bool throughPkexec = package.source == kDebianPackageSource && !system_.superuser;
    // Replaces the general failure that RunUninstaller stored. The exit code is read only when the
    // process started and ended by itself. When already running as the superuser, pkexec is not
    // involved, and 126 or 127 remains an ordinary uninstaller failure.
    if (throughPkexec && !outcome.startError && !outcome.timedOut && !outcome.cancelled &&
        (outcome.exitCode == 126 || outcome.exitCode == 127))
        report.result = Result::Error(ResultCode::NotAuthorized, "removal not authorized", outcome.exitCode);
    return report;
}

} // namespace sys_cleaning::features
