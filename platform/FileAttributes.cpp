/*
 * Answers questions about one directory entry from its inode: type, mode, sizes and times through
 * stat calls, and the immutable and append-only flags through an ioctl on a descriptor opened for
 * that alone. A failed read gives default attributes, a size of 0 or false, and the caller's
 * ChangeLocks are written only on success.
 */
#include "platform/FileAttributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

bool nameIsHidden(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes would leave an empty name: /a/.cfg/ has to give .cfg. A lone / is kept and
    // ends up as an empty, unhidden name.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return name.size() > 0 && name[0] == '.' && name != "." && name != "..";
}

} // namespace

FileAttributes readFileAttributes(const std::string& path)
{
    FileAttributes attributes;
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0)
        return attributes;
    attributes.exists = true;
    attributes.directory = S_ISDIR(info.st_mode);
    attributes.regularFile = S_ISREG(info.st_mode);
    attributes.reparsePoint = S_ISLNK(info.st_mode);
    attributes.readOnly = (info.st_mode & S_IWUSR) == 0;
    attributes.hidden = nameIsHidden(path);
    attributes.system = false;
    attributes.size = static_cast<uint64_t>(info.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 gives 4096.
    // A sparse file can hold less than its size.
    attributes.allocatedSize = static_cast<uint64_t>(info.st_blocks) * 512u;
    attributes.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    return attributes;
}

uint64_t allocatedSize(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_blocks) * 512u;
}

bool readChangeLocks(int folder, const std::string& name, ChangeLocks& locks)
{
    struct stat info {};
    // Looked at before opening, because opening a device can itself have effects; only files and
    // folders go on.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return false;
    // Opened only to ask: never waiting on what took the name meanwhile,
    // never becoming a controlling terminal.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The flags are those of the entry looked at, not of one put in its place.
    struct stat opened {};
    int flags = 0;
    const bool read = ::fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino &&
                      ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (!read)
        return false;
    locks.immutable = (flags & FS_IMMUTABLE_FL) != 0;
    locks.appendOnly = (flags & FS_APPEND_FL) != 0;
    return true;
}

bool readChangeLocks(const std::string& path, ChangeLocks& locks)
{
    return !path.empty() && readChangeLocks(AT_FDCWD, path, locks);
}

} // namespace vemtra::platform
