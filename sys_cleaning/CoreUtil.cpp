/*
 * Turns path text, environment variables and file metadata into the values the cleaning code
 * decides on: which names match, which entries are old enough, how many bytes a removal frees and
 * where receipts go. Text with variables goes through ExpandVariables to VariableValue and then
 * the environment, while comparisons that must see through links go through WeakCanonical.
 * File-system calls take an error_code, so a failure comes back as a value instead of an
 * exception. Nothing is kept between calls, so a changed environment or file shows in the next
 * one.
 */
#include "sys_cleaning/CoreUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <unistd.h>

#include "platform/DirectoryReader.h"
#include "platform/Environment.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace fs = std::filesystem;

namespace sys_cleaning::common {

// Only the bytes A to Z change. The bytes of a multi-byte UTF-8 character pass through untouched,
// and the result does not depend on the locale.
std::string ToLowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string CurrentPlatform()
{
    return "linux";
}

std::string GetEnvValue(const std::string& name)
{
    std::string value = vemtra::platform::environmentValue(name);
    // An environment value set under this name wins; the looked-up path is only the fallback.
    if (value.empty() && name == "WindowsSearchIndex")
        return features::common::WindowsSearchIndexPath().string();
    return value;
}

std::string HomeDirectory()
{
    std::string home = GetEnvValue("HOME");
    return home.empty() ? GetEnvValue("USERPROFILE") : home;
}

namespace {

// Supplies the fallbacks that a plain environment lookup lacks. An empty result tells
// ExpandVariables to give up on the whole text.
std::string VariableValue(const std::string& name)
{
    if (name == "HOME")
        return HomeDirectory();
    if (name == "TEMP") {
        std::string value = GetEnvValue("TEMP");
        return value.empty() ? GetEnvValue("TMP") : value;
    }
    if (name == "XDG_CACHE_HOME") {
        std::string value = GetEnvValue("XDG_CACHE_HOME");
        if (!value.empty())
            return value;
        // With HOME=/home/u and no XDG_CACHE_HOME the result is /home/u/.cache. Without a home it
        // stays empty, since "/.cache" would name a folder under the root.
        const std::string home = HomeDirectory();
        return home.empty() ? std::string() : home + "/.cache";
    }
    return GetEnvValue(name);
}

} // namespace

std::string ExpandVariables(std::string text)
{
    size_t searchFrom = 0;
    while (true) {
        const size_t open = text.find("${", searchFrom);
        if (open == std::string::npos)
            return text;
        const size_t close = text.find('}', open + 2);
        // An opening "${" without its "}" is kept as ordinary text, along with whatever follows
        // it.
        if (close == std::string::npos)
            return text;
        const std::string value = VariableValue(text.substr(open + 2, close - open - 2));
        // An unset variable leaves the root meaningless: it names nothing.
        if (value.empty())
            return {};
        text.replace(open, close - open + 1, value);
        // The search resumes after the inserted value, so a "${" inside a value is not expanded
        // and the loop cannot run forever on a variable that names itself. For "${HOME}/x" with
        // HOME=/home/u, seven characters are replaced and the search goes on at index 7.
        searchFrom = open + value.size();
    }
}

namespace {

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Letters are compared lower-cased as they are met: the scans match every
// name they list, so no copy of either text is made.
bool WildcardMatch(std::string_view pattern, std::string_view text)
{
    if (pattern == "*")
        return true;
    size_t p = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;
    size_t mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the latest star and lets it match nothing at first; mark is where the text
            // after its match begins.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching restarts just
            // behind it. For "*.log" on "a.b.log", the first "." matches but "b" is not "l", so
            // the star grows until it covers "a.b". Returning to the latest star is enough,
            // because an earlier one could gain nothing by taking more.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the pattern may only be stars, which match nothing:
    // "a*" accepts "a", but "a?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Tests the last name of the path only, so a pattern containing "/" cannot match a normal entry.
// The first fitting pattern in list order is reported, and matched is left as it was when none
// fits.
bool MatchesAnyPattern(const std::vector<std::string>& patterns, const fs::path& path, std::string* matched)
{
    const std::string name = path.filename().string();
    for (const std::string& pattern : patterns) {
        if (WildcardMatch(pattern, name)) {
            if (matched)
                *matched = pattern;
            return true;
        }
    }
    return false;
}

std::string PathKey(const std::string& path)
{
    std::string key = path;
    // The size check keeps the root: "/a//" becomes "/a", and "//" becomes "/". This works on the
    // text alone, so links and ".." stay unresolved.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// Resolves links in the part of the path that exists and tidies the rest. If that fails, the
// absolute form is returned with its links unresolved, and an empty path if even that cannot be
// made.
fs::path WeakCanonical(const fs::path& path)
{
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (!error)
        return canonical;
    fs::path absolute = fs::absolute(path, error);
    return error ? fs::path() : absolute;
}

std::string AbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        return path;
    const fs::path name = absolute.filename();
    // With no real last name to preserve, as in "dir/" or "..", the path is resolved as a whole.
    if (name.empty() || name == "." || name == "..") {
        const fs::path folder = fs::weakly_canonical(absolute, error);
        return error ? absolute.string() : folder.string();
    }
    // Only the parent is resolved. From /w, "sub/../link" becomes /w/link when sub is a plain
    // folder, wherever link itself leads.
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
    return error ? absolute.string() : (folder / name).string();
}

bool PathEqualsOrInside(const fs::path& path, const fs::path& root)
{
    const fs::path p = WeakCanonical(path);
    const fs::path r = WeakCanonical(root);
    auto pi = p.begin();
    // Comparing whole components keeps /a/bc from counting as inside /a/b, which a comparison of
    // string prefixes would allow.
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty() && std::next(ri) == r.end())
            break; // a trailing separator adds nothing
        if (pi == p.end() || *pi != *ri)
            return false;
    }
    return true;
}

bool Cancelled(IProgress* progress)
{
    return progress && progress->IsCancelled();
}

void SendProgress(IProgress* progress, TaskKind task, const char* stage, uint64_t current, uint64_t total,
                  uint64_t bytes)
{
    // The fields are filled by position, and the last three share one type, so a change to their
    // order in Progress would still compile here and mix up the figures.
    if (progress)
        progress->OnProgress(Progress{task, stage, current, total, bytes});
}

std::string JoinFolderEntry(const std::string& folder, const std::string& name)
{
    // An empty folder also gets the separator, so the name ends up directly under "/".
    const bool separator = folder.empty() || folder.back() != '/';
    std::string path;
    path.reserve(folder.size() + separator + name.size());
    path += folder;
    if (separator)
        path += '/';
    path += name;
    return path;
}

bool IsRegularFile(const std::string& path)
{
    const vemtra::platform::EntryStatus status = vemtra::platform::entryStatus(path, true);
    return status.error == 0 && status.kind == vemtra::platform::EntryKind::Regular;
}

bool IsRuleExcluded(const AnalyzeOptions& options, const std::string& ruleId)
{
    return std::find(options.excludedRuleIds.begin(), options.excludedRuleIds.end(), ruleId) !=
           options.excludedRuleIds.end();
}

namespace {

namespace pf = vemtra::platform;

// What removing one entry frees: a file its bytes, once for all its names; a
// link itself, never what it leads to. A folder's own size is not counted.
class RemovedBytes {
public:
    uint64_t Of(const pf::EntryStatus& status)
    {
        if (status.error != 0)
            return 0;
        if (status.kind == pf::EntryKind::Symlink)
            return status.size;
        if (status.kind != pf::EntryKind::Regular)
            return 0;
        // Files with a single name skip the set, which keeps it small. For a 4096-byte file with
        // two names in the tree, the first name gives 4096 and the second 0.
        if (status.linkCount > 1 && !counted_.insert({status.device, status.inode}).second)
            return 0;
        return status.size;
    }

private:
    std::set<std::pair<uint64_t, uint64_t>> counted_;
};

} // namespace

// Sums what removing the path would free, using one RemovedBytes for the whole walk so that hard
// links in different folders count once. A link given as the path is measured itself and not
// entered. Cancelling returns the sum so far, which the caller can tell from a full one only by
// asking the progress sink.
uint64_t PathSize(const fs::path& path, IProgress* progress)
{
    if (Cancelled(progress))
        return 0;
    RemovedBytes bytes;
    const pf::EntryStatus own = pf::entryStatus(path.string(), false);
    if (own.error != 0 || own.kind != pf::EntryKind::Directory)
        return bytes.Of(own);

    // One folder is listed at a time, so a deep tree never holds more than one
    // open directory; a folder that cannot be listed is passed over.
    uint64_t total = 0;
    std::vector<std::string> pending{path.string()};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const pf::OpenDirectory opened(folder);
        for (const pf::DirectoryEntry& entry : opened.listing().entries) {
            if (Cancelled(progress))
                return total;
            const pf::EntryStatus status = opened.status(entry.name, false);
            if (status.error == 0 && status.kind == pf::EntryKind::Directory) {
                // A clean never crosses into another mount, so nothing on one
                // is counted as the folder's.
                if (!opened.isMountPoint(entry.name))
                    pending.push_back(JoinFolderEntry(folder, entry.name));
            } else {
                total += bytes.Of(status);
            }
        }
    }
    return total;
}

namespace {

bool ReadModifiedSeconds(const fs::path& path, uint64_t& seconds)
{
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error)
        return false;
    const auto system = std::chrono::file_clock::to_sys(written);
    // duration_cast truncates towards zero; a time before 1970 wraps.
    seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count());
    return true;
}

} // namespace

// A result of 0 may mean an unreadable time as well as one at the epoch.
uint64_t ModifiedUnixSeconds(const fs::path& path)
{
    uint64_t seconds = 0;
    return ReadModifiedSeconds(path, seconds) ? seconds : 0;
}

bool IsOldEnough(const fs::path& path, uint64_t minAgeSeconds)
{
    if (minAgeSeconds == 0)
        return true;
    uint64_t modified = 0;
    // An entry whose time cannot be read is not old enough, so doubt keeps it out of an age-based
    // rule.
    if (!ReadModifiedSeconds(path, modified))
        return false;
    const uint64_t now = NowUnixSeconds();
    // Rules out times in the future, including wrapped ones from before 1970, before the unsigned
    // subtraction could underflow. With now at 1000000, a time of 900000 gives an age of 100000,
    // which passes a minimum of 86400.
    if (modified == 0 || modified >= now)
        return false;
    return now - modified >= minAgeSeconds;
}

uint64_t NowUnixSeconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool IsDirectoryEmpty(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_directory(fs::status(path, error)))
        return false;
    fs::directory_iterator it(path, error);
    return error || it == fs::directory_iterator();
}

std::string StablePathId(const std::string& text)
{
    uint64_t hash = 0x14650fb0739d0383ull;
    // Bytes are taken as unsigned so that values above 127 do not sign-extend into the upper bits
    // of the hash.
    for (unsigned char byte : ToLowerAscii(text)) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    // Sixteen hexadecimal digits and the terminator fit a 64-bit value. Leading zeros are not
    // printed, so an id can be shorter.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string PrivateTempFolderPath()
{
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error || folder.empty())
        folder = "/tmp";
    return (folder / ("vemtra-" + std::to_string(::getuid()))).string();
}

bool OpenPrivateTempFolder(vemtra::platform::ConfinedFolder& folder, std::string& folderPath, std::error_code& error)
{
    // Set before the attempt to open, so the caller can name the folder in its message when
    // opening fails.
    folderPath = PrivateTempFolderPath();
    error.clear();
    if (const int failed = folder.openPrivate(folderPath)) {
        error.assign(failed, std::generic_category());
        return false;
    }
    return true;
}

std::string ReceiptFolderPath()
{
    std::string data = vemtra::platform::environmentValue("XDG_DATA_HOME");
    // A relative value is ignored, as it would make the receipt folder depend on the working
    // folder.
    if (data.empty() || data[0] != '/') {
        const std::string home = vemtra::platform::environmentValue("HOME");
        if (home.empty() || home[0] != '/')
            return PrivateTempFolderPath();
        data = home + "/.local/share";
    }
    return data + "/vemtra/receipts";
}

bool OpenReceiptFolder(vemtra::platform::ConfinedFolder& folder, std::string& folderPath, std::error_code& error)
{
    folderPath = ReceiptFolderPath();
    error.clear();
    // The folders above are made as any program makes its data folder; the
    // receipt folder itself must be the user's alone.
    vemtra::platform::ConfinedFolder above;
    // The parent must exist before openPrivate is called for the last folder, and it is opened
    // without the private check because other programs share it.
    const std::string parent = fs::path(folderPath).parent_path().string();
    if (const int failed = above.open(parent, true)) {
        error.assign(failed, std::generic_category());
        return false;
    }
    if (const int failed = folder.openPrivate(folderPath)) {
        error.assign(failed, std::generic_category());
        return false;
    }
    return true;
}

// Only builds a name; the folder is neither created nor checked until OpenReceiptFolder runs.
std::string DefaultReceiptPath()
{
    return (fs::path(ReceiptFolderPath()) / ("syscleaning_receipt_" + std::to_string(NowUnixSeconds()) + ".json"))
        .string();
}

std::string ReadTextFile(const fs::path& path)
{
    // Only a regular file is read: a folder, a pipe or a device reads as empty.
    std::error_code error;
    // The check comes before the open because opening a pipe for reading can block until a writer
    // appears. Links are followed, so a link to a regular file is read.
    if (!fs::is_regular_file(fs::status(path, error)))
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error discards what was already read, so a caller never takes a truncated text for
    // the whole. An empty result therefore does not tell a failure from an empty file.
    return in.bad() ? std::string() : bytes;
}

} // namespace sys_cleaning::common
