#include "platform/UserAccess.h"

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
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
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

} // namespace vemtra::platform
