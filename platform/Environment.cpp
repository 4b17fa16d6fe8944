/*
 * Reads the parts of the process environment that decide where files go: variables, the current
 * directory, the desktop's user folders and the accounts' home folders. These readers report
 * failure as an empty result. The last function instead rewrites HOME and the XDG variables when
 * root runs with another user's folders, so it has to come before anything that reads them,
 * xdgUserDirectories included, and before other threads that might call getenv.
 */
#include "platform/Environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemtra::platform {

std::string environmentValue(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

std::string currentDirectory()
{
    std::string buffer(4096, '\0');
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.c_str());
        // ERANGE alone means the buffer was too small; it doubles from 4096 bytes, and the last
        // try is made with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// One line of user-dirs.dirs: XDG_NAME_DIR="value", where value may begin with
// "$HOME" and carries shell-style backslash escapes.
bool parseUserDirLine(const std::string& line, const std::string& home, std::string& path)
{
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos)
        return false;
    const std::string key = line.substr(0, equals);
    // The prefix and the suffix are four characters each. Without the length check XDG_DIR, at
    // seven, would pass with one underscore counted twice.
    if (key.rfind("XDG_", 0) != 0 || key.size() < 8 || key.compare(key.size() - 4, 4, "_DIR") != 0)
        return false;
    std::string value = line.substr(equals + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return false;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the character after it kept as it is; one at the very end
        // stands for itself.
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        unescaped += value[i];
    }
    if (unescaped.rfind("$HOME", 0) == 0) {
        if (home.empty())
            return false;
        // With home /home/u, $HOME/Music becomes /home/u/Music: the five characters of $HOME give
        // way to the folder.
        unescaped = home + unescaped.substr(5);
    }
    if (unescaped.empty() || unescaped[0] != '/')
        return false;
    path = unescaped;
    return true;
}

} // namespace

std::vector<std::string> xdgUserDirectories(const std::string& home)
{
    std::string configHome = environmentValue("XDG_CONFIG_HOME");
    if (configHome.empty()) {
        if (home.empty())
            return {};
        configHome = home + "/.config";
    }
    std::ifstream in(configHome + "/user-dirs.dirs", std::ios::binary);
    std::vector<std::string> folders;
    std::string line;
    while (in && std::getline(in, line)) {
        std::string path;
        if (parseUserDirLine(line, home, path))
            folders.push_back(path);
    }
    return folders;
}

} // namespace vemtra::platform

namespace vemtra::platform {

namespace {

void AddHome(std::vector<std::string>& homes, const std::string& home)
{
    if (!home.empty() && home[0] == '/' && std::find(homes.begin(), homes.end(), home) == homes.end())
        homes.push_back(home);
}

} // namespace

std::vector<std::string> userHomeFolders(const std::string& passwdFile)
{
    std::vector<std::string> homes;
    if (passwdFile.empty()) {
        ::setpwent();
        while (const struct passwd* entry = ::getpwent())
            AddHome(homes, entry->pw_dir ? entry->pw_dir : "");
        ::endpwent();
        return homes;
    }
    std::ifstream in(passwdFile);
    for (std::string line; std::getline(in, line);) {
        // name:password:uid:gid:gecos:home:shell
        size_t field = 0;
        size_t start = 0;
        // Each round steps past one colon, so five rounds end at the home field: 16 in
        // u:x:1000:1000:U:/home/u:/bin/sh. A line with fewer colons ends at npos and is skipped.
        while (field < 5 && start != std::string::npos) {
            start = line.find(':', start);
            if (start != std::string::npos)
                ++start;
            ++field;
        }
        if (start == std::string::npos)
            continue;
        const size_t end = line.find(':', start);
        AddHome(homes, line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return homes;
}

} // namespace vemtra::platform

namespace vemtra::platform {

namespace {

// The owner of the path, or of the nearest folder above it that exists;
// false when none can be read (a relative or empty path).
bool nearestOwner(std::string path, uid_t& owner)
{
    if (path.empty() || path[0] != '/')
        return false;
    while (true) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            owner = info.st_uid;
            return true;
        }
        const size_t slash = path.find_last_of('/');
        if (path.size() <= 1 || slash == std::string::npos)
            return false;
        // Goes up one folder at a time, /home/u/new to /home/u to /home. A slash at 0 leaves /
        // itself, the last path tried.
        path.erase(slash == 0 ? 1 : slash);
    }
}

bool belongsToAnotherUser(const std::string& path, uid_t self)
{
    uid_t owner = self;
    // An empty or relative path has no owner to compare, so it counts as the user's own; an unset
    // variable is thus left alone.
    return nearestOwner(path, owner) && owner != self;
}

} // namespace

std::vector<std::string> keepSuperuserInItsOwnFolders()
{
    const uid_t self = ::geteuid();
    if (self != 0)
        return {};
    std::vector<std::string> changed;
    const std::string home = environmentValue("HOME");
    if (belongsToAnotherUser(home, self)) {
        const struct passwd* entry = ::getpwuid(self);
        // HOME stays as it is, and out of the returned list, when the database has no absolute
        // home for root or names the same one.
        if (entry && entry->pw_dir && entry->pw_dir[0] == '/' && home != entry->pw_dir) {
            ::setenv("HOME", entry->pw_dir, 1);
            changed.push_back("HOME");
        }
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        if (belongsToAnotherUser(environmentValue(name), self)) {
            ::unsetenv(name);
            changed.push_back(name);
        }
    }
    return changed;
}

} // namespace vemtra::platform
