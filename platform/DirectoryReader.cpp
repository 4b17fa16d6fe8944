#include "DirectoryReader.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

EntryKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::Regular;
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISLNK(mode))
        return EntryKind::Symlink;
    return EntryKind::Other;
}

EntryKind kindOfDirent(unsigned char type)
{
    switch (type) {
    case DT_REG: return EntryKind::Regular;
    case DT_DIR: return EntryKind::Directory;
    case DT_LNK: return EntryKind::Symlink;
    case DT_UNKNOWN: return EntryKind::Unknown;
    default: return EntryKind::Other;
    }
}

EntryStatus statusOf(const struct stat& info)
{
    EntryStatus status;
    status.kind = kindOfMode(info.st_mode);
    status.size = static_cast<uint64_t>(info.st_size);
    status.allocatedSize = static_cast<uint64_t>(info.st_blocks) * 512u;
    status.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    status.device = static_cast<uint64_t>(info.st_dev);
    status.inode = static_cast<uint64_t>(info.st_ino);
    status.modifiedNanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec);
    status.permissions = static_cast<uint32_t>(info.st_mode & 07777);
    status.linkCount = static_cast<uint64_t>(info.st_nlink);
    return status;
}

// Reads the folder behind fd; the descriptor stays open.
DirectoryListing listOpenDirectory(int fd)
{
    DirectoryListing listing;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        listing.device = static_cast<uint64_t>(info.st_dev);
        listing.inode = static_cast<uint64_t>(info.st_ino);
    }
    const int readFd = ::dup(fd);
    DIR* dir = readFd < 0 ? nullptr : ::fdopendir(readFd);
    if (!dir) {
        listing.error = errno;
        listing.openFailed = true;
        if (readFd >= 0)
            ::close(readFd);
        return listing;
    }
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            listing.error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        listing.entries.push_back({entry->d_name, kindOfDirent(entry->d_type)});
    }
    ::closedir(dir);
    return listing;
}

int openFolder(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

DirectoryListing listDirectory(const std::string& path)
{
    const int fd = openFolder(path);
    if (fd < 0) {
        DirectoryListing listing;
        listing.error = errno;
        listing.openFailed = true;
        return listing;
    }
    DirectoryListing listing = listOpenDirectory(fd);
    ::close(fd);
    return listing;
}

OpenDirectory::OpenDirectory(const std::string& path) : fd_(openFolder(path))
{
    if (fd_ < 0) {
        listing_.error = errno;
        listing_.openFailed = true;
        return;
    }
    listing_ = listOpenDirectory(fd_);
}

OpenDirectory::~OpenDirectory()
{
    if (fd_ >= 0)
        ::close(fd_);
}

EntryStatus OpenDirectory::status(const std::string& name, bool followLinks) const
{
    struct stat info {};
    if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        EntryStatus failed;
        failed.error = fd_ < 0 ? EBADF : errno;
        return failed;
    }
    return statusOf(info);
}

EntryStatus entryStatus(const std::string& path, bool followLinks)
{
    EntryStatus status;
    struct stat info {};
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) {
        status.error = errno;
        return status;
    }
    return statusOf(info);
}

int probeOpenForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

EntryStatus statusOfFile(const struct stat& info)
{
    return statusOf(info);
}

} // namespace vemtra::platform
