/*
 * Does the single steps of copying a tree so that holes, hard links, ownership, mode, extended
 * attributes and times can survive. For a file, a caller can open the source, read its times,
 * create the target, walk the data segments and copy the metadata last, because new files and
 * folders start owner-only and later writes would move the times. Functions hand back an errno
 * value as their result, and descriptors they return belong to the caller.
 */
#include "FileCopy.h"

#include "DirectoryReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vemtra::platform {

namespace {

// Gives errno as the result; fd is -1 after a failure. An open broken off by a signal is tried
// again.
int openRetrying(const std::string& path, int flags, mode_t mode, int& fd)
{
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

// The names of a file's extended attributes, NUL-separated; false with errno.
bool attributeNames(int fd, std::vector<char>& names, int& error)
{
    // The size is asked first and the list read second. If it grows in between, the read fails
    // with ERANGE and both are done again; if it shrinks, the buffer is cut to what was read.
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            error = errno;
            // A file system without extended attributes has none to copy.
            if (error == ENOTSUP)
                return names.clear(), error = 0, true;
            return false;
        }
        names.resize(static_cast<size_t>(size));
        const ssize_t read = ::flistxattr(fd, names.data(), names.size());
        if (read >= 0) {
            names.resize(static_cast<size_t>(read));
            return true;
        }
        if (errno != ERANGE)
            return error = errno, false;
    }
}

int copyAttribute(int from, int to, const char* name)
{
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(static_cast<size_t>(size));
        const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<size_t>(read));
            break;
        }
        if (errno != ERANGE)
            return errno;
    }
    return ::fsetxattr(to, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

std::set<std::string> splitNames(const std::vector<char>& names)
{
    std::set<std::string> split;
    for (size_t start = 0; start < names.size();) {
        const std::string name(names.data() + start);
        if (!name.empty())
            split.insert(name);
        // Steps over the name and its NUL: after user.a at 0 the next name starts at 7.
        start += name.size() + 1;
    }
    return split;
}

// The copy ends with exactly the source's attributes: one the new file took
// from its folder (a default ACL) and the source lacks is removed.
int copyAttributes(int from, int to)
{
    std::vector<char> names;
    int error = 0;
    if (!attributeNames(from, names, error))
        return error;
    const std::set<std::string> wanted = splitNames(names);
    for (const std::string& name : wanted) {
        if (const int failed = copyAttribute(from, to, name.c_str()))
            return failed;
    }
    if (!attributeNames(to, names, error))
        return error;
    for (const std::string& name : splitNames(names)) {
        if (!wanted.count(name) && ::fremovexattr(to, name.c_str()) != 0)
            return errno;
    }
    return 0;
}

} // namespace

int openCopySource(const std::string& path, int& fd, EntryStatus* status)
{
    // Reading for the copy leaves the source's access time alone where the
    // caller may ask for that (its owner, or a privileged caller).
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int error = openRetrying(path, flags | O_NOATIME, 0, fd);
    if (error == EPERM)
        error = openRetrying(path, flags, 0, fd);
    if (error)
        return error;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        // The number is closed, so the caller must not get it back and close it again.
        fd = -1;
        return error;
    }
    if (status)
        *status = statusOfFile(info);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
}

int nextDataSegment(int fd, uint64_t from, uint64_t size, uint64_t& start, uint64_t& end)
{
    // Set first to the answer for no more data, which the early returns for that case leave in
    // place.
    start = end = size;
    if (from >= size)
        return 0;
    const off_t data = ::lseek(fd, off_t(from), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO)
            return 0;
        if (errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        // SEEK_DATA is not supported here, so the rest up to size counts as one stretch of data.
        start = from;
        return 0;
    }
    // With data only in bytes 65536 to 131071 of a 1 MiB file, from 0 gives 65536 and 131072, and
    // from 131072 ends at ENXIO above. Data beyond size, in a file that has grown, is cut off. The
    // lseek calls move the file position, so reads need an offset of their own.
    start = std::min<uint64_t>(uint64_t(data), size);
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    // ENXIO here means the file was cut short between the two calls, so nothing is left to copy.
    if (hole < 0)
        return errno == ENXIO ? (start = end = size, 0) : errno;
    end = std::min<uint64_t>(uint64_t(hole), size);
    return 0;
}

int createHardLink(const std::string& existing, const std::string& path)
{
    return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, path.c_str(), 0) == 0 ? 0 : errno;
}

int createCopyFile(const std::string& path, int& fd)
{
    return openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, fd);
}

int createCopyFolder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

int openFolderNoFollow(const std::string& path, int& fd)
{
    return openRetrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, fd);
}

int readTimes(int fd, CopyTimes& times)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    times = {info.st_atim.tv_sec, info.st_atim.tv_nsec, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    return 0;
}

namespace {

void toTimespecs(const CopyTimes& times, struct timespec (&out)[2])
{
    // utimensat and futimens take the access time first and the modification time second.
    out[0].tv_sec = static_cast<time_t>(times.accessSeconds);
    out[0].tv_nsec = static_cast<long>(times.accessNanoseconds);
    out[1].tv_sec = static_cast<time_t>(times.modifiedSeconds);
    out[1].tv_nsec = static_cast<long>(times.modifiedNanoseconds);
}

} // namespace

int setTimesNoFollow(const std::string& path, const CopyTimes& times)
{
    struct timespec values[2];
    toTimespecs(times, values);
    return ::utimensat(AT_FDCWD, path.c_str(), values, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int copyMetadata(int from, int to, const CopyTimes& times)
{
    struct stat info {};
    if (::fstat(from, &info) != 0)
        return errno;
    // Owner first: changing it clears the set-user and set-group bits.
    if (::fchown(to, info.st_uid, info.st_gid) != 0)
        return errno;
    // 07777 drops the file type and keeps the set-user, set-group and sticky bits with the
    // permissions.
    if (::fchmod(to, info.st_mode & 07777) != 0)
        return errno;
    if (const int error = copyAttributes(from, to))
        return error;
    // The caller's times are used, not those in info, whose access time the copying may have
    // moved.
    struct timespec values[2];
    toTimespecs(times, values);
    return ::futimens(to, values) == 0 ? 0 : errno;
}

} // namespace vemtra::platform
