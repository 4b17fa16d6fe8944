#pragma once

#include <cstdint>
#include <string>

namespace vemtra::platform {

// What the cleanup side asks of a file's attributes, in Linux terms: a
// reparse point is a symbolic link, read-only means the owner may not write,
// hidden means the name begins with ".", nothing is a system file, and the
// allocated size is what the blocks on disk hold.
struct FileAttributes {
    bool exists = false;
    bool directory = false;
    bool regularFile = false;
    bool reparsePoint = false;
    bool readOnly = false;
    bool hidden = false;
    bool system = false;
    uint64_t size = 0;
    uint64_t allocatedSize = 0;
    int64_t modifiedSeconds = 0;
};

// The attributes of the entry itself (a link is not followed).
FileAttributes readFileAttributes(const std::string& path);

// Bytes allocated to the file on disk (links followed); 0 when unreadable.
uint64_t allocatedSize(const std::string& path);

// The inode flags that forbid removing or changing an entry whatever its
// permissions say (set with chattr +i and chattr +a).
struct ChangeLocks {
    bool immutable = false;
    bool appendOnly = false;
};

// The flags of the entry name inside an open folder (any descriptor of it,
// an O_PATH one too; "." for the folder itself), the name not followed.
// False when they cannot be read: a link, a device or FIFO, an entry that
// cannot be opened, a file system without such flags.
bool readChangeLocks(int folder, const std::string& name, ChangeLocks& locks);
// The same for a path, its last name not followed.
bool readChangeLocks(const std::string& path, ChangeLocks& locks);

} // namespace vemtra::platform
