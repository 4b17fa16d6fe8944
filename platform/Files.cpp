/*
 * Wraps the Linux file calls: opening, positional reads and writes, copying ranges, sizes, type
 * checks and renaming. Descriptors are plain integers that the caller owns and ends with
 * closeFile. Transfers go on after EINTR and after short counts, so a short result from readAt
 * means the end of the file. Checks made on a descriptor hold for the opened file, while those
 * made on a path hold only for the moment.
 */
#include "Files.h"

#include "DirectoryReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace vemtra::platform {

EntryStatus descriptorStatus(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        EntryStatus failed;
        failed.error = errno;
        return failed;
    }
    return statusOfFile(st);
}

void waitPastChangeTime(int64_t seconds, uint32_t nanoseconds)
{
    // A tick is at most 10 ms; a time further ahead comes from another
    // clock (a file system from elsewhere, a clock set back) and no wait
    // would reach it.
    constexpr int64_t kLongestTickNanoseconds = 50'000'000;
    const auto nanosecondsOf = [](int64_t s, int64_t ns) { return s * 1'000'000'000 + ns; };
    const int64_t changed = nanosecondsOf(seconds, nanoseconds);
    // The coarse clock is the one the kernel stamps files from. Once it has passed the given time,
    // a later change gets a later stamp and can be told from this one.
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const int64_t ahead = changed - nanosecondsOf(now.tv_sec, now.tv_nsec);
        // An equal time still waits, since the tick has not ended: 4 ms ahead means sleeping until
        // the difference is below zero, while 60 ms returns at once.
        if (ahead < 0 || ahead > kLongestTickNanoseconds)
            return;
        ::usleep(1000);
    }
}

bool isDeviceNode(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

OpenedFile openFile(const std::string& path, OpenAccess access)
{
    OpenedFile result;
    result.rawDevice = isDeviceNode(path);
    // A device is opened for reading even when ReadWrite was asked, and without O_CREAT; readOnly
    // tells the caller.
    const bool write = access == OpenAccess::ReadWrite && !result.rawDevice;
    const int flags = (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC;
    do {
        result.fd = ::open(path.c_str(), flags, 0644);
    } while (result.fd < 0 && errno == EINTR);
    result.readOnly = !write;
    if (result.fd >= 0 && access == OpenAccess::ReadSequential && !result.rawDevice)
        ::posix_fadvise(result.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return result;
}

// Opens without waiting, then checks the descriptor, so the type is that of the file opened and
// not of whatever the path names later. O_NONBLOCK keeps a FIFO without a writer from holding up
// the open.
int openRegularForReading(const std::string& path, EntryStatus* status, bool sequential, bool keepAccessTime)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), keepAccessTime ? flags | O_NOATIME : flags);
    } while (fd < 0 && errno == EINTR);
    // O_NOATIME is allowed only to the owner or a privileged process; others get EPERM and a plain
    // open, which may move the access time.
    if (fd < 0 && keepAccessTime && errno == EPERM) {
        do {
            fd = ::open(path.c_str(), flags);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which could change errno; a failed fstat is reported as EINVAL too.
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK means nothing to a regular file's reads, so it stays.
    if (sequential)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (status)
        *status = statusOfFile(st);
    return fd;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool flushFile(int fd) { return fd >= 0 && ::fsync(fd) == 0; }

int openFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

void startWriteback(int fd)
{
    // Offset 0 with length 0 covers the file to its end. This starts the writing without making
    // the data durable; that takes flushFile or syncFileSystem.
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int syncFileSystem(int fd)
{
    if (fd < 0)
        return EBADF;
    return ::syncfs(fd) == 0 ? 0 : errno;
}

// Reads on until n bytes are in or the file ends: 4096 asked 1000 bytes before the end gives 1000.
// An error gives -1 even when some bytes have already reached the buffer.
long long readAt(int fd, void* buffer, size_t n, uint64_t offset)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    return (long long)done;
}

long long writeAt(int fd, const void* buffer, size_t n, uint64_t offset)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, static_cast<const char*>(buffer) + done, n - done, off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // No progress counts as a failure, or the loop would never end. After -1 part of the range
        // may have been written.
        if (put == 0)
            return -1;
        done += size_t(put);
    }
    return (long long)done;
}

bool writeAll(int fd, const void* buffer, uint64_t n)
{
    const auto* data = static_cast<const char*>(buffer);
    while (n > 0) {
        const ssize_t written = ::write(fd, data, size_t(std::min<uint64_t>(n, 1u << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        n -= uint64_t(written);
    }
    return true;
}

// Copies inside the kernel where it can and through a buffer where it cannot. The source is read
// at an explicit offset, leaving its file position alone, while the destination is written at its
// own position, which both ways move on.
bool copyRange(int source, uint64_t offset, uint64_t length, int destination)
{
    loff_t from = loff_t(offset);
    while (length > 0) {
        const ssize_t n =
            ::copy_file_range(source, &from, destination, nullptr, size_t(std::min<uint64_t>(length, 1u << 30)), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // These errors say that the call does not work for this pair of files. from and length
        // already account for what was copied, so the loop below carries on at that byte.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break;
        if (n <= 0)
            return false;
        length -= uint64_t(n);
    }
    // At most 1 MiB, so 2.5 MiB left takes three rounds; with nothing left it is empty and the
    // loop is skipped.
    std::vector<char> buffer(size_t(std::min<uint64_t>(length, 1u << 20)));
    while (length > 0) {
        const long long got = readAt(source, buffer.data(), size_t(std::min<uint64_t>(length, buffer.size())), uint64_t(from));
        if (got <= 0 || !writeAll(destination, buffer.data(), uint64_t(got)))
            return false;
        from += got;
        length -= uint64_t(got);
    }
    return true;
}

bool regularFileSize(int fd, uint64_t& size)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = uint64_t(st.st_size);
    return true;
}

bool blockDeviceSize(int fd, uint64_t& size)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return false;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0)
            return false;
        size = bytes;
        return true;
    }
    return false;
}

bool logicalSectorSize(int fd, uint32_t& size)
{
    int bytes = 0;
    if (::ioctl(fd, BLKSSZGET, &bytes) != 0 || bytes <= 0)
        return false;
    size = uint32_t(bytes);
    return true;
}

bool resizeFile(int fd, uint64_t size) { return ::ftruncate(fd, off_t(size)) == 0; }

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool isPlainRegularFile(const std::string& path)
{
    struct stat st{};
    struct statfs fs{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::statfs(path.c_str(), &fs) != 0)
        return false;
    // Files on these file systems can look regular to stat, but stand for kernel or firmware state
    // rather than data on a disk.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
        return false;
    default:
        return true;
    }
}

bool pathExists(const std::string& path)
{
    struct stat st{};
    // stat follows links, so a link to nothing does not exist here, while entryExists finds it.
    return ::stat(path.c_str(), &st) == 0;
}

bool entryExists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isSymbolicLink(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

SpecialKind specialKindOf(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return SpecialKind::None;
    if (S_ISFIFO(st.st_mode))
        return SpecialKind::Pipe;
    if (S_ISSOCK(st.st_mode))
        return SpecialKind::Socket;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return SpecialKind::Device;
    return SpecialKind::None;
}

namespace {

// The mask as the kernel reports it; reading it through umask() would change
// it for a moment under every other thread.
mode_t creationMask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    // Kept when /proc cannot be read or has no Umask line.
    unsigned mask = 022;
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        }
        std::fclose(status);
    }
    return mode_t(mask & 0777);
}

} // namespace

bool applyCreationMode(int fd)
{
    // fchmod ignores the mask, so it is taken off here: 027 gives 0640.
    return ::fchmod(fd, 0666 & ~creationMask()) == 0;
}

bool touchModifiedNow(int fd)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    return ::futimens(fd, times) == 0;
}

namespace {

// O_EXCL takes the name with an empty file, or fails with EEXIST, and rename then puts the source
// in its place. When the rename fails the empty file is removed, with the rename's errno kept.
int claimThenRename(const std::string& from, const std::string& to)
{
    const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0)
        return errno;
    ::close(claim);
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    const int error = errno;
    ::unlink(to.c_str());
    return error;
}

} // namespace

int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two say that the flag or the call is unsupported; others, EEXIST among them, are
    // the answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // link never replaces a name, so it does the same in two steps, with both names there in
    // between. It fails on file systems without hard links, which leaves claimThenRename.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    return claimThenRename(from, to);
}

int hardLink(const std::string& from, const std::string& to)
{
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : errno;
}

bool replaceableByRename(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode);
    // A missing name, or a link to nothing, can be taken; another error leaves it unknown, so the
    // answer is no.
    return errno == ENOENT;
}

} // namespace vemtra::platform
