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

} // namespace

DirectoryListing listDirectory(const std::string& path)
{
    DirectoryListing listing;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        listing.error = errno;
        listing.openFailed = true;
        return listing;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        listing.device = static_cast<uint64_t>(info.st_dev);
        listing.inode = static_cast<uint64_t>(info.st_ino);
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        listing.error = errno;
        listing.openFailed = true;
        ::close(fd);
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

EntryStatus entryStatus(const std::string& path, bool followLinks)
{
    EntryStatus status;
    struct stat info {};
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) {
        status.error = errno;
        return status;
    }
    status.kind = kindOfMode(info.st_mode);
    status.size = static_cast<uint64_t>(info.st_size);
    status.allocatedSize = static_cast<uint64_t>(info.st_blocks) * 512u;
    status.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    status.device = static_cast<uint64_t>(info.st_dev);
    status.inode = static_cast<uint64_t>(info.st_ino);
    return status;
}

int probeOpenForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

} // namespace vemtra::platform
