/*
 * Asks the kernel who owns a file, folder or socket peer, and what this process's user may do with
 * it. The checks stand alone and may be called in any order; a path that cannot be examined gives
 * false, -1 or Unknown. Whether a link is judged as itself or followed to its target differs from
 * check to check and is part of each one's meaning. The user id kept by removalRight is the only
 * state that outlives a call.
 */
#include "platform/UserAccess.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemtra::platform {

bool peerIsSameUser(int socketDescriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

bool isPrivateFolder(const std::string& path)
{
    struct stat info{};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0)
        return false;
    // Any group or other bit fails the test: mode 0700 passes, 0750 and 0711 do not. A link to a
    // folder fails S_ISDIR because lstat did not follow it.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

int openOwnFileForWriting(const std::string& path)
{
    if (path.empty())
        return -1;
    // No O_TRUNC here: the file is emptied only after it proved to be ours.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    // Checked through the descriptor, so the file judged is the one emptied even if the path is
    // renamed meanwhile.
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK kept the open from hanging on a FIFO without a reader; the caller gets a
    // descriptor with ordinary blocking writes.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {

bool ownedAndUnshared(const struct stat& info)
{
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool isOwnUnsharedFile(const std::string& path)
{
    struct stat file{};
    if (path.empty() || ::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !ownedAndUnshared(file))
        return false;
    // The folder counts too, because whoever may write it could replace the file. "a.conf" gives
    // ".", "/a.conf" gives "/", "/etc/a.conf" gives "/etc".
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0             ? std::string("/")
                                                        : path.substr(0, slash);
    struct stat parent{};
    return ::stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) && ownedAndUnshared(parent);
}

bool runningElevated()
{
    return ::geteuid() == 0;
}

bool onlySuperuserMayChange(const std::string& path)
{
    struct stat info{};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool examineLeftOverLock(const std::string& path, LeftOverLock& lock)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    lock = LeftOverLock{};
    lock.ownFile = S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    lock.ageSeconds = (long long)::time(nullptr) - (long long)status.st_mtime;
    // Anything else is not opened, so held stays false here without a lock having been looked for.
    if (!lock.ownFile)
        return true;
    // Opened without following a link; an open file description's lock test
    // sees the locks every process holds on the file, its own included.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Zeroed start and length span the whole file, and a write lock conflicts with read and write
    // locks alike. The kernel sets l_type to F_UNLCK when nothing conflicts.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
    // A whole-file lock (flock) does not show in the record-lock test.
    const bool flocked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!asked)
        return false;
    lock.held = probe.l_type != F_UNLCK || flocked;
    return true;
}

RemovalRight removalRight(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size())
        return RemovalRight::Unknown;
    // Asked once per item of a plan that may hold hundreds of thousands; the
    // program never changes its user, and in a virtual machine each system
    // call costs microseconds.
    static const uid_t user = ::geteuid();
    if (user == 0)
        return RemovalRight::Allowed;
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat entry {};
    struct stat folder {};
    if (::lstat(path.c_str(), &entry) != 0 || ::stat(parent.c_str(), &folder) != 0)
        return RemovalRight::Unknown;
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        return RemovalRight::NeedsRoot;
    // In a root-owned /tmp of mode 1777, another user's file passes the access test above and is
    // caught here.
    if ((folder.st_mode & S_ISVTX) != 0 && entry.st_uid != user && folder.st_uid != user)
        return RemovalRight::OtherUsersFile;
    return RemovalRight::Allowed;
}

} // namespace vemtra::platform
