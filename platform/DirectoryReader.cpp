/*
 * Lists folders and reads the status of their entries through Linux system calls. Both ways of
 * listing open the folder and hand the descriptor to one shared reading loop; listDirectory then
 * closes it, while OpenDirectory keeps it for lookups by name. Failed system calls come back as
 * errno values in the results, except in the mount checks, where a failure reads as no mount
 * point.
 */
#include "DirectoryReader.h"

#include "Files.h"
#include "LinuxDirent64.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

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
    status.kind = entryKindOfMode(info.st_mode);
    status.size = static_cast<uint64_t>(info.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. A sparse file can take less than its size.
    status.allocatedSize = static_cast<uint64_t>(info.st_blocks) * 512u;
    status.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    status.accessedSeconds = static_cast<int64_t>(info.st_atim.tv_sec);
    status.changedSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
    status.device = static_cast<uint64_t>(info.st_dev);
    status.inode = static_cast<uint64_t>(info.st_ino);
    status.modifiedNanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec);
    status.changedNanoseconds = static_cast<uint32_t>(info.st_ctim.tv_nsec);
    status.permissions = static_cast<uint32_t>(info.st_mode & 07777);
    status.linkCount = static_cast<uint64_t>(info.st_nlink);
    return status;
}

// Reads the folder behind fd, which must be at its start; the descriptor
// stays open. getdents64 into a buffer on the stack: a folder costs no
// allocation beyond its entries.
DirectoryListing listOpenDirectory(int fd)
{
    DirectoryListing listing;
    struct stat info {};
    // A failed fstat leaves device and inode at 0 and the listing still goes on.
    if (::fstat(fd, &info) == 0) {
        listing.device = static_cast<uint64_t>(info.st_dev);
        listing.inode = static_cast<uint64_t>(info.st_ino);
    }
    // The records are read in place, so the buffer needs the alignment of their 64-bit fields.
    alignas(8) char buffer[32 * 1024];
    while (true) {
        const ssize_t read = ::getdents64(fd, buffer, sizeof buffer);
        if (read < 0) {
            listing.error = errno;
            break;
        }
        if (read == 0)
            break;
        // One call returns many records of varying length. The offset moves on before "." and ".."
        // are skipped; otherwise their continue would meet the same record forever.
        for (ssize_t offset = 0; offset < read;) {
            const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += record->recordLength;
            if (std::strcmp(record->name, ".") == 0 || std::strcmp(record->name, "..") == 0)
                continue;
            listing.entries.push_back({record->name, kindOfDirent(record->type)});
        }
    }
    return listing;
}

bool mountRootAt(int folder, const char* name)
{
    // Looking must not set off an automount. STATX_TYPE is enough, since the attributes and device
    // numbers that isMountRoot reads are filled in without being asked for.
    struct statx info {};
    return ::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) == 0 &&
           isMountRoot(info, folder, name);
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
    // With no descriptor, status() answers EBADF and isMountPoint() false.
    if (fd_ < 0) {
        listing_.error = errno;
        listing_.openFailed = true;
        return;
    }
    // Reading leaves the descriptor at the folder's end; lookups by name do not depend on that
    // position.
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
    // The descriptor is tested first, so errno is taken only after fstatat has really run.
    if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        EntryStatus failed;
        failed.error = fd_ < 0 ? EBADF : errno;
        return failed;
    }
    return statusOf(info);
}

bool OpenDirectory::isMountPoint(const std::string& name) const
{
    return fd_ >= 0 && mountRootAt(fd_, name.c_str());
}

bool isMountPoint(const std::string& path)
{
    return mountRootAt(AT_FDCWD, path.c_str());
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
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// The kernel marks the root of every mount; one that does not say is asked
// whether the folder lies on another device than the folder holding it.
bool isMountRoot(const struct ::statx& entry, int folder, const char* name)
{
    if (!S_ISDIR(entry.stx_mode))
        return false;
    // The mask tells whether the attribute is reported at all; without this test an unsupported
    // bit would read as "not a mount root".
    if (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // For "data" this asks for "data/..", which from the root of a mount leads up to the folder
    // holding the mount point. Differing device numbers then show the mount.
    const std::string parent = std::string(name) + "/..";
    struct statx above {};
    return ::statx(folder, parent.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &above) == 0 &&
           (above.stx_dev_major != entry.stx_dev_major || above.stx_dev_minor != entry.stx_dev_minor);
}

EntryKind entryKindOfMode(uint32_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::Regular;
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISLNK(mode))
        return EntryKind::Symlink;
    return EntryKind::Other;
}

EntryStatus statusOfFile(const struct stat& info)
{
    return statusOf(info);
}

} // namespace vemtra::platform
