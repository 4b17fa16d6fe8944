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

} // namespace vemtra::platform
