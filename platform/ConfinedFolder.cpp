/*
 * Opens folders one path component at a time and then works on their entries through the held
 * descriptor, so that a later rename or swap of the path doesn't redirect the work. Walk, Step and
 * FollowLink call each other to resolve a path and share one link count; they return a descriptor
 * or a negative errno, while the public methods that return int give 0 or a positive errno. File
 * methods need an open folder and take a single plain name. Replacing a file writes a temporary
 * beside it and then renames that into place.
 */
#include "ConfinedFolder.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vemtra::platform {

namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kLinkLimit = 40;
// O_PATH needs no read permission on the folder and still serves as a base for the *at calls, but
// such a descriptor can't list entries.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kOwnerOnly = 0700;

bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// Takes a positive errno and returns it negated. The value is passed in before close runs, since
// close may overwrite errno.
int Fail(int fd, int error)
{
    if (fd >= 0)
        ::close(fd);
    return -error;
}

// Declared ahead because FollowLink walks a link's target with it, and Walk gets back to
// FollowLink through Step. The shared links count is what ends a cycle of links.
int Walk(int fd, std::string_view path, bool create, int& links);

// Follows the link name of folder fd: its text is walked like any path.
int FollowLink(int fd, const std::string& name, const struct stat& info, bool create, int& links)
{
    if (!TrustedOwner(info.st_uid) || ++links > kLinkLimit)
        return -ELOOP;
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(fd, name.c_str(), text, sizeof text);
    if (length < 0)
        return -errno;
    // readlinkat cuts a long target without an error, so a completely filled buffer may hold only
    // part of it.
    if (static_cast<size_t>(length) >= sizeof text)
        return -ENAMETOOLONG;
    const std::string_view target(text, static_cast<size_t>(length));
    const int start = target.starts_with('/') ? ::open("/", kFolderFlags) : ::openat(fd, ".", kFolderFlags);
    if (start < 0)
        return -errno;
    return Walk(start, target, create, links);
}

// The folder a name of fd leads to, made when missing and create is set.
int Step(int fd, const std::string& name, bool create, int& links)
{
    if (name == "..")
    {
        const int up = ::openat(fd, "..", kFolderFlags);
        return up >= 0 ? up : -errno;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // The second attempt reads the status again after mkdirat. A name missing even then is
            // an error, so the folder is made at most once.
            if (errno != ENOENT || !create || attempt > 0)
                return -errno;
            // EEXIST means another process made the entry first; the next attempt judges what it
            // is.
            if (::mkdirat(fd, name.c_str(), kOwnerOnly) != 0 && errno != EEXIST)
                return -errno;
            continue;
        }
        if (S_ISLNK(info.st_mode))
            return FollowLink(fd, name, info, create, links);
        if (!S_ISDIR(info.st_mode))
            return -ENOTDIR;
        // A link put in its place since the status was read is refused, not followed.
        const int next = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
        return next >= 0 ? next : -(errno == ENOTDIR ? ELOOP : errno);
    }
    return -ENOENT;
}

// Takes fd and walks path from it; the folder reached, or -errno.
int Walk(int fd, std::string_view path, bool create, int& links)
{
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string name(path.substr(0, slash));
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        // Doubled, leading and trailing slashes give empty names: "/a//./b/" takes just the steps
        // "a" and "b".
        if (name.empty() || name == ".")
            continue;
        const int next = Step(fd, name, create, links);
        if (next < 0)
            return Fail(fd, -next);
        ::close(fd);
        // The next folder is open before the previous one is closed, so Walk owns one descriptor
        // between steps and hands the last to its caller.
        fd = next;
    }
    return fd;
}

bool PlainName(const std::string& name)
{
    // A slash or ".." would let the *at calls reach entries outside the held folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// What a writer may put its file over: nothing, a regular file, or a link
// that leads to one or nowhere.
bool Replaceable(int folder, const char* name)
{
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(info.st_mode))
        return true;
    if (!S_ISLNK(info.st_mode))
        return false;
    // This second look follows the link. ENOENT here means that it leads nowhere.
    if (::fstatat(folder, name, &info, 0) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

// Keeps temporary names apart between threads of one process; the process id in the name does so
// between processes.
std::atomic<unsigned> g_temporaryCount{0};

int Discard(int folder, const std::string& temporary, int error)
{
    ::unlinkat(folder, temporary.c_str(), 0);
    return error;
}

int CreateAside(int folder, const std::string& name, std::string& temporary, int& fd)
{
    // The name looks like ".a.txt.4021.0". A file left behind under it gives EEXIST, and the next
    // count is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(g_temporaryCount++);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Puts the file written aside at name, or removes it. Where the kernel can swap two names
// at once, what was at the name is judged after the swap and swapped back
// when it was not to be replaced: no check can be overtaken by a change.
int PutInPlace(int folder, const std::string& temporary, const std::string& name)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL)
            break; // a file system without the atomic forms
        if (errno != EEXIST)
            return Discard(folder, temporary, errno);
        // After the swap the temporary name holds the old entry, which is why the check below
        // looks there and not at name.
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile: the name is free again
            if (errno == EINVAL)
                break;
            return Discard(folder, temporary, errno);
        }
        if (Replaceable(folder, temporary.c_str())) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return 0;
        }
        // Only once the entry found is back at its name is the file written removed.
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0)
            return Discard(folder, temporary, EINVAL);
        // The swap back failed, so the temporary name still holds the entry that was not to be
        // replaced; it must not be unlinked.
        return EINVAL;
    }
    if (!Replaceable(folder, name.c_str()))
        return Discard(folder, temporary, EINVAL);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        return Discard(folder, temporary, errno);
    return 0;
}

} // namespace

ConfinedFolder::~ConfinedFolder()
{
    reset(-1);
}

ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.fd_, -1));
    return *this;
}

// Takes ownership of fd and closes the folder held before; -1 leaves the object closed.
void ConfinedFolder::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int ConfinedFolder::openDescriptor(const std::string& path, bool create)
{
    if (path.empty())
        return -ENOENT;
    const int start = ::open(path[0] == '/' ? "/" : ".", kFolderFlags);
    if (start < 0)
        return -errno;
    int links = 0;
    return Walk(start, path, create, links);
}

int ConfinedFolder::open(const std::string& path, bool create)
{
    const int fd = openDescriptor(path, create);
    // A failed open also drops the folder held before.
    reset(fd < 0 ? -1 : fd);
    return fd < 0 ? -fd : 0;
}

int ConfinedFolder::open(const ConfinedFolder& base, const std::string& relative, bool create)
{
    if (!base.isOpen() || relative.empty() || relative[0] == '/')
        return EINVAL;
    // Walk closes the descriptor it is given, so it gets one of its own and base stays open.
    const int start = ::openat(base.fd_, ".", kFolderFlags);
    if (start < 0)
        return errno;
    int links = 0;
    const int fd = Walk(start, relative, create, links);
    reset(fd < 0 ? -1 : fd);
    return fd < 0 ? -fd : 0;
}

int ConfinedFolder::openPrivate(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!PlainName(name))
        return EINVAL;
    // The parent of "x" is ".", that of "/x" is "/", and that of "/a/x" is "/a".
    const std::string parentPath =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    ConfinedFolder parent;
    if (const int error = parent.open(parentPath, false))
        return error;
    if (::mkdirat(parent.fd_, name.c_str(), kOwnerOnly) != 0 && errno != EEXIST)
        return errno;
    const int fd = ::openat(parent.fd_, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? EACCES : errno;
    struct stat info {};
    // An existing folder is accepted too, so owner and mode are read from the opened descriptor:
    // 0700 passes, while 0750 leaves 050 under the mask and is refused.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return EACCES;
    }
    reset(fd);
    return 0;
}

int ConfinedFolder::replaceFile(const std::string& name, const std::function<bool(int fd)>& write) const
{
    if (!isOpen())
        return EBADF;
    if (!PlainName(name))
        return EINVAL;
    // Refused before anything is written; judged again when it is replaced.
    if (!Replaceable(fd_, name.c_str()))
        return EINVAL;
    std::string temporary;
    int fd = -1;
    if (const int error = CreateAside(fd_, name, temporary, fd))
        return error;
    // The callback must leave fd open: it is closed here, and a failing close counts as a failed
    // write.
    const bool written = write(fd);
    if (::close(fd) != 0 || !written) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        return EIO;
    }
    return PutInPlace(fd_, temporary, name);
}

// On success the caller owns fd and must close it; on failure it is -1. An existing entry, even a
// link, gives EEXIST.
int ConfinedFolder::createFile(const std::string& name, int& fd) const
{
    fd = -1;
    if (!isOpen())
        return EBADF;
    if (!PlainName(name))
        return EINVAL;
    fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? 0 : errno;
}

int ConfinedFolder::moveInto(int from, const std::string& fromName, const std::string& base,
                             std::string& chosen) const
{
    if (!isOpen())
        return EBADF;
    if (!PlainName(fromName) || !PlainName(base))
        return EINVAL;
    // Tries "base", then "base.1" up to "base.99999"; chosen ends as the name taken.
    for (int suffix = 0; suffix < 100000; ++suffix) {
        chosen = suffix == 0 ? base : base + "." + std::to_string(suffix);
        if (::renameat2(from, fromName.c_str(), fd_, chosen.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // A file system without the no-replace rename: a second link claims
        // the name as exclusively.
        if (errno == EINVAL && ::linkat(from, fromName.c_str(), fd_, chosen.c_str(), 0) == 0) {
            if (::unlinkat(from, fromName.c_str(), 0) == 0)
                return 0;
            const int error = errno;
            ::unlinkat(fd_, chosen.c_str(), 0);
            return error;
        }
        // After a failed linkat this tests its errno, so a name taken in the fallback also moves
        // on to the next suffix.
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

std::vector<ConfinedFolder::File> ConfinedFolder::regularFiles() const
{
    std::vector<File> files;
    const int fd = isOpen() ? ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
        // fdopendir takes over fd only when it succeeds; after that closedir closes it.
        if (fd >= 0)
            ::close(fd);
        return files;
    }
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info {};
        // Links and entries that vanished since the listing are left out.
        if (::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            files.push_back({entry->d_name, static_cast<int64_t>(info.st_mtim.tv_sec)});
    }
    ::closedir(listing);
    return files;
}

int ConfinedFolder::removeFile(const std::string& name) const
{
    if (!isOpen())
        return EBADF;
    if (!PlainName(name))
        return EINVAL;
    return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

} // namespace vemtra::platform
