#pragma once

#include <string>

namespace vemtra::platform {

// True when the process at the other end of this connected local socket runs
// as the same user as this process (the kernel's peer credentials).
bool peerIsSameUser(int socketDescriptor);

// True when the path is a folder (not a link) owned by this process's user
// that no other user may enter or write.
bool isPrivateFolder(const std::string& path);

// Opens the path for writing and empties it, but only when it does not exist
// yet (it is made with mode 0600) or is a regular file owned by this process's
// user; a symbolic link is never followed. Returns the descriptor, or -1.
int openOwnFileForWriting(const std::string& path);

// True when the path is a regular file (not a link) and both it and the
// folder holding it belong to this process's user and no other user or
// group may write them.
bool isOwnUnsharedFile(const std::string& path);

// What a start finds of a lock file whose owner it cannot read.
struct LeftOverLock {
    bool ownFile = false;     // a regular file (not a link) of this process's user
    bool held = false;        // some process holds a lock on it
    long long ageSeconds = 0; // since it was last written
};
// False when the path cannot be examined (a link is examined as itself).
bool examineLeftOverLock(const std::string& path, LeftOverLock& lock);

// Whether this process's user may remove the entry at path (a link as
// itself): the folder holding it must let the user write, and a folder with
// the sticky bit (such as /tmp) lets the user remove only entries that the
// user or the folder belongs to.
enum class RemovalRight { Allowed, NeedsRoot, OtherUsersFile, Unknown };
RemovalRight removalRight(const std::string& path);

// True when this process runs with the rights of the superuser.
bool runningElevated();

// True when only the superuser may change the file: it belongs to root and
// neither its group nor others may write it. False when it cannot be read.
bool onlySuperuserMayChange(const std::string& path);

} // namespace vemtra::platform
