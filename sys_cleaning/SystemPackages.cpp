/*
 * Asks dpkg-query, apt-get and flatpak what is installed and builds the commands that remove it.
 * List runs a tool, drops its whole output unless the run succeeded, and turns each accepted line
 * into an InstalledApp, whose id and source later select the removal. SimulateRemoval gives the id
 * to apt-get's dry run, while RemovalCommand only returns an argument list and runs nothing. Names
 * are checked both when output is read and again before an id goes into an argument list.
 */
#include "sys_cleaning/SystemPackages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/ProcessSpawn.h"

namespace sys_cleaning::features {

PackageTools PackageTools::Find(const std::vector<std::string>& folders)
{
    using vemtra::platform::findProgram;
    // The values fill PackageTools by position, so their order must match its fields: dpkgQuery,
    // aptGet, flatpak, pkexec.
    return {findProgram("dpkg-query", folders), findProgram("apt-get", folders), findProgram("flatpak", folders),
            findProgram("pkexec", folders)};
}

namespace package_text {

// The backslashes are doubled so that dpkg-query receives the two characters \t or \n and expands
// them itself. The nine fields arrive in this order as f[0] to f[8] in ParseDpkgQuery, so change
// both together. The free-text summary stays last, where a stray tab does no harm.
const char* const kDpkgQueryFormat = "${db:Status-Abbrev}\\t${binary:Package}\\t${Package}\\t${Version}\\t"
                                     "${Installed-Size}\\t${Priority}\\t${Essential}\\t${Maintainer}\\t"
                                     "${binary:Summary}\\n";

namespace {

// Splits into at most the given number of fields: with 3, "a, tab, b, tab, c, tab, d" gives "a",
// "b" and "c, tab, d". A line with too few tabs gives fewer parts, which the callers detect by the
// size and skip.
std::vector<std::string> SplitTabs(const std::string& line, size_t fields)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < fields) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    parts.push_back(line.substr(start)); // the last field keeps any further tab
    return parts;
}

std::vector<std::string> Lines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

uint64_t KibibytesText(const std::string& text)
{
    // Anything but plain digits counts as an unknown size, 0. At most 15 digits are taken, so the
    // product with 1024 stays near 1.02e18 and cannot overflow 64 bits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15)
        return 0;
    return std::strtoull(text.c_str(), nullptr, 10) * 1024;
}

// "Name <mail>" shows as the name.
std::string MaintainerName(const std::string& text)
{
    const size_t mail = text.find('<');
    std::string name = mail == std::string::npos ? text : text.substr(0, mail);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // Text that is only "<mail>" would leave no name, so it is shown whole.
    return name.empty() ? text : name;
}

// Empty text fails as well, so a name such as "libc6:" with nothing after the colon is refused.
bool AllOf(const std::string& text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

} // namespace

// For "libc6:amd64" the part before the colon and the part after it are checked separately; a
// second colon fails the second check. The first character must be a lower-case letter or digit,
// so a name can't begin with "-" and be read as an option.
bool IsDebianPackageName(const std::string& name)
{
    const size_t colon = name.find(':');
    const std::string package = name.substr(0, colon);
    const bool plain = package.size() >= 2 && AllOf(package.substr(0, 1), "abcdefghijklmnopqrstuvwxyz0123456789") &&
                       AllOf(package, "abcdefghijklmnopqrstuvwxyz0123456789+-.");
    return plain && (colon == std::string::npos || AllOf(name.substr(colon + 1), "abcdefghijklmnopqrstuvwxyz0123456789-"));
}

bool IsFlatpakName(const std::string& name)
{
    // The leading "-" is refused so that the name can't be taken for an option. Colons are not
    // allowed either, which lets SplitFlatpakId cut an id at its colons without doubt.
    return !name.empty() && name.size() < 256 && name.front() != '-' &&
           AllOf(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

std::vector<InstalledApp> ParseDpkgQuery(const std::string& output)
{
    std::vector<InstalledApp> packages;
    for (const std::string& line : Lines(output)) {
        const std::vector<std::string> f = SplitTabs(line, 9);
        // The second letter of the abbreviated status is the package's state.
        if (f.size() != 9 || f[0].size() < 2 || f[0][1] != 'i' || !IsDebianPackageName(f[1]))
            continue;
        InstalledApp app;
        app.id = f[1];
        app.name = f[2].empty() ? f[1] : f[2];
        app.version = f[3];
        app.estimatedSize = KibibytesText(f[4]);
        app.publisher = MaintainerName(f[7]);
        app.description = f[8];
        // An essential package gets no command from RemovalCommand, so this test decides which
        // packages can be removed at all.
        app.essential = f[5] == "required" || f[5] == "important" || f[6] == "yes";
        app.source = kDebianPackageSource;
        app.uninstallCommand = "apt-get remove " + app.id;
        packages.push_back(std::move(app));
    }
    return packages;
}

// "12,5 MB" gives the number "12.5" and the unit "MB", hence 12500000. Whatever stands between
// them, such as a space, is skipped because only letters join the unit. A missing number or an
// unknown or missing unit gives 0.
uint64_t ParseFlatpakSize(const std::string& text)
{
    std::string number;
    size_t i = 0;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' || text[i] == ','); ++i)
        number += text[i] == ',' ? '.' : text[i];
    if (number.empty())
        return 0;
    std::string unit;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c))
            unit += static_cast<char>(c);
    }
    double factor = 1;
    if (unit == "kB" || unit == "KB")
        factor = 1e3;
    else if (unit == "MB")
        factor = 1e6;
    else if (unit == "GB")
        factor = 1e9;
    else if (unit == "TB")
        factor = 1e12;
    else if (unit != "bytes" && unit != "byte" && unit != "B")
        return 0;
    const double value = std::strtod(number.c_str(), nullptr) * factor;
    // The upper bound keeps the value within the range of llround's result.
    return value > 0 && value < 1e18 ? static_cast<uint64_t>(std::llround(value)) : 0;
}

std::vector<InstalledApp> ParseFlatpakList(const std::string& output)
{
    std::vector<InstalledApp> apps;
    for (const std::string& line : Lines(output)) {
        const std::vector<std::string> f = SplitTabs(line, 6);
        if (f.size() != 6 || !IsFlatpakName(f[0]) || !IsFlatpakName(f[4]))
            continue;
        InstalledApp app;
        // The installation is part of the id because the same application can be installed for the
        // user and for the system; such an id reads "flatpak:user:org.example.App".
        app.id = "flatpak:" + f[4] + ":" + f[0];
        app.name = f[1].empty() ? f[0] : f[1];
        app.version = f[2];
        app.estimatedSize = ParseFlatpakSize(f[3]);
        app.description = f[5];
        app.source = kFlatpakSource;
        app.uninstallCommand = "flatpak uninstall " + f[0];
        apps.push_back(std::move(app));
    }
    return apps;
}

std::vector<std::string> ParseAptRemovals(const std::string& output)
{
    std::vector<std::string> removals;
    for (const std::string& line : Lines(output)) {
        if (line.rfind("Remv ", 0) != 0)
            continue;
        const std::string rest = line.substr(5);
        // "Remv foo [1.0]" gives "foo"; without a further space the whole rest is the name.
        removals.push_back(rest.substr(0, rest.find(' ')));
    }
    std::sort(removals.begin(), removals.end());
    // unique drops only neighbouring duplicates, so the sort must come first.
    removals.erase(std::unique(removals.begin(), removals.end()), removals.end());
    return removals;
}

} // namespace package_text

using namespace package_text;

namespace {

// 64 MiB; a run whose output exceeds it is marked as cut and Succeeded refuses it.
constexpr size_t kOutputLimit = 64u << 20;

// The arguments are passed as a list, one element each, so a package name needs no quoting.
vemtra::platform::CapturedProcess Capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    vemtra::platform::ProcessWaitLimits limits;
    limits.timeLimit = limit;
    limits.killGrace = std::chrono::milliseconds(2000);
    limits.pollInterval = std::chrono::milliseconds(20);
    return vemtra::platform::runProcessCapture(argv, {}, limits, kOutputLimit);
}

bool Succeeded(const vemtra::platform::CapturedProcess& run)
{
    // A cut output counts as a failure even with exit code 0, since a shortened package list would
    // look complete.
    return run.outcome.startError == 0 && !run.outcome.timedOut && !run.outcome.cancelled &&
           run.outcome.exitCode == 0 && !run.outputCut;
}

// "flatpak:INSTALLATION:APPLICATION" into its two parts.
bool SplitFlatpakId(const std::string& id, std::string& installation, std::string& application)
{
    const std::string prefix = "flatpak:";
    const size_t colon = id.find(':', prefix.size());
    if (id.rfind(prefix, 0) != 0 || colon == std::string::npos)
        return false;
    installation = id.substr(prefix.size(), colon - prefix.size());
    application = id.substr(colon + 1);
    // Both parts are checked again because RemovalCommand places them in an argument list.
    return IsFlatpakName(installation) && IsFlatpakName(application);
}

} // namespace

// The tools fail independently: if dpkg-query times out, the Flatpak applications are still
// listed, and the caller isn't told of the gap.
std::vector<InstalledApp> SystemPackages::List() const
{
    std::vector<InstalledApp> packages;
    if (!tools_.dpkgQuery.empty()) {
        const auto run = Capture({tools_.dpkgQuery, "-W", "-f", kDpkgQueryFormat}, listTimeLimit_);
        if (Succeeded(run))
            packages = ParseDpkgQuery(run.output);
    }
    if (!tools_.flatpak.empty()) {
        const auto run = Capture({tools_.flatpak, "list", "--app",
                                  "--columns=application,name,version,size,installation,description"},
                                 listTimeLimit_);
        if (Succeeded(run)) {
            for (InstalledApp& app : ParseFlatpakList(run.output))
                packages.push_back(std::move(app));
        }
    }
    return packages;
}

Result SystemPackages::SimulateRemoval(const InstalledApp& package, std::vector<std::string>& removals) const
{
    removals.clear();
    // Other sources have no dry run here, so success with an empty list means "nothing simulated".
    // For a Debian package an empty list is an error instead, since the dry run should name at
    // least the package itself.
    if (package.source != kDebianPackageSource)
        return Result::Ok();
    if (tools_.aptGet.empty())
        return Result::Error(ResultCode::InvalidInput, "package tool not found");
    if (!IsDebianPackageName(package.id))
        return Result::Error(ResultCode::NotAPackageName, "not a package name");
    const auto run = Capture({tools_.aptGet, "-s", "-q", "remove", package.id}, listTimeLimit_);
    if (!Succeeded(run))
        return Result::Error(run.outcome.timedOut ? ResultCode::TimedOut : ResultCode::Failed,
                             "package removal dry run failed");
    removals = ParseAptRemovals(run.output);
    if (removals.empty())
        return Result::Error(ResultCode::Failed, "package removal dry run failed");
    return Result::Ok();
}

std::vector<std::string> SystemPackages::RemovalCommand(const InstalledApp& package, bool superuser) const
{
    if (package.source == kFlatpakSource) {
        std::string installation;
        std::string application;
        if (tools_.flatpak.empty() || !SplitFlatpakId(package.id, installation, application))
            return {};
        // The two usual installations have options of their own; one named "extra" becomes
        // "--installation=extra".
        const std::string where = installation == "user"     ? "--user"
                                  : installation == "system" ? "--system"
                                                             : "--installation=" + installation;
        return {tools_.flatpak, "uninstall", "--noninteractive", where, application};
    }
    if (package.source != kDebianPackageSource || package.essential || tools_.aptGet.empty() ||
        !IsDebianPackageName(package.id))
        return {};
    if (superuser)
        return {tools_.aptGet, "remove", "--yes", package.id};
    if (tools_.pkexec.empty())
        return {};
    return {tools_.pkexec, tools_.aptGet, "remove", "--yes", package.id};
}

// Repeats the Debian conditions of RemovalCommand and is true just when the missing pkexec alone
// made that command empty. A new condition there must be added here too, or the caller gets the
// wrong reason.
bool SystemPackages::LacksElevationHelper(const InstalledApp& package, bool superuser) const
{
    return package.source == kDebianPackageSource && !package.essential && !superuser && tools_.pkexec.empty() &&
           !tools_.aptGet.empty() && IsDebianPackageName(package.id);
}

} // namespace sys_cleaning::features
