#pragma once

#include <cstdint>
#include <string>

namespace vemtra::platform {

struct EntryStatus;

// Pieces of a copy that keeps what a file or folder is besides its bytes.
// Every function returns 0 or the errno of what failed.

// Opens a regular file of a tree being copied: never through a link and never
// waiting on a FIFO (ELOOP for a link, EINVAL for another kind). The opened
// file's size, identity and link count go to the optional status.
int openCopySource(const std::string& path, int& fd, EntryStatus* status = nullptr);
// Creates a new file for the copy, refusing a name that is taken (also by a
// link), readable and writable by the owner only until its mode is copied.
int createCopyFile(const std::string& path, int& fd);
// Creates one folder for the copy, owner-only until its mode is copied.
int createCopyFolder(const std::string& path);
// The next stretch of data of an open file at or after from, as [start, end);
// start == end == size when only a hole is left before size. A file system
// that cannot tell holes gives the whole rest as data.
int nextDataSegment(int fd, uint64_t from, uint64_t size, uint64_t& start, uint64_t& end);
// A second name for an existing file, never through a link, never replacing.
int createHardLink(const std::string& existing, const std::string& path);
// Opens a folder without following a link, for its metadata.
int openFolderNoFollow(const std::string& path, int& fd);

struct CopyTimes {
    int64_t accessSeconds = 0;
    int64_t accessNanoseconds = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

// The times of an open file or folder, read before anything of it is read
// (listing a folder moves its access time).
int readTimes(int fd, CopyTimes& times);

// Owner and group, mode, extended attributes (ACLs among them) from one open
// file or folder to another, then the given times. Times go last: setting the
// others would not move them, but writing would.
int copyMetadata(int from, int to, const CopyTimes& times);

// Sets the times of a path again, never through a link.
int setTimesNoFollow(const std::string& path, const CopyTimes& times);

} // namespace vemtra::platform
