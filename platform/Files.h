#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemtra::platform {

struct EntryStatus;

enum class OpenAccess { Read, ReadSequential, ReadWrite };

struct OpenedFile {
    int fd = -1;
    bool readOnly = true;   // raw devices are always opened read-only
    bool rawDevice = false; // block or character device
};

// Opens a file or device. ReadWrite creates a missing regular file; devices are
// never opened for writing, whatever was asked.
OpenedFile openFile(const std::string& path, OpenAccess access);
// Opens a regular file for reading, never waiting on a FIFO or a device that
// took its name: -1 with errno (EINVAL for another kind). The opened file's
// size, change time and identity go to the optional status; sequential asks
// the kernel to read ahead; keepAccessTime leaves the access time alone where
// the caller may ask for that (its owner, or a privileged caller).
int openRegularForReading(const std::string& path, EntryStatus* status = nullptr, bool sequential = false,
                          bool keepAccessTime = false);
void closeFile(int fd);
bool flushFile(int fd);
// Opens a folder for syncing (links followed); -1 with errno on failure.
int openFolder(const std::string& path);
// The path with its links, "." and ".." resolved; empty when it does not
// resolve.
std::string realPath(const std::string& path);
// Starts writing the file's changed pages to its disk without waiting for
// them, so that a later flushData finds them written or on their way.
void startWriteback(int fd);
// Makes everything written to the file system that holds fd durable, in one
// call for any number of files; 0 or the system error.
int syncFileSystem(int fd);

// Reads or writes up to n bytes at offset, retrying short transfers; returns
// the bytes transferred (fewer only at the end of the file) or -1 on error.
long long readAt(int fd, void* buffer, size_t n, uint64_t offset);
long long writeAt(int fd, const void* buffer, size_t n, uint64_t offset);

// Writes all n bytes at the descriptor's position; false on an error.
bool writeAll(int fd, const void* buffer, uint64_t n);
// Copies length bytes at offset of source to destination's position, inside
// the kernel where the file systems allow it, else through a small buffer;
// false unless every byte arrived.
bool copyRange(int source, uint64_t offset, uint64_t length, int destination);

// The status of an open file; its error is set when it cannot be read.
EntryStatus descriptorStatus(int fd);
// Returns once a change made to a file from now on gets a later change time
// than the one given: file systems stamp change times from a clock that
// moves in ticks of milliseconds, and a change in the same tick as the last
// one keeps its time, so a check by change time is sound only from then.
void waitPastChangeTime(int64_t seconds, uint32_t nanoseconds);

bool regularFileSize(int fd, uint64_t& size);
bool blockDeviceSize(int fd, uint64_t& size);
bool logicalSectorSize(int fd, uint32_t& size);
bool resizeFile(int fd, uint64_t size);
bool removeFile(const std::string& path);
bool pathExists(const std::string& path);
// Whether anything has the name, a dangling link included.
bool entryExists(const std::string& path);
bool isSymbolicLink(const std::string& path);
// What stands at path (links followed) when it is neither a regular file nor
// a folder; None also when nothing is there.
enum class SpecialKind { None, Pipe, Socket, Device };
SpecialKind specialKindOf(const std::string& path);
bool isDeviceNode(const std::string& path);
// A regular file on an ordinary file system: not a device node, pipe or
// socket, and nothing the kernel makes up (/proc, /sys and their kin).
bool isPlainRegularFile(const std::string& path);
bool touchModifiedNow(int fd);
// Gives a file made private while it was written the mode a newly created
// file of this process gets: 0666 less the process's file-creation mask.
bool applyCreationMode(int fd);

// Renames from to to unless to exists (a dangling link counts): 0, EEXIST when
// the name is taken, else the system error. File systems without an atomic
// no-replace rename get a hard link, else an exclusive claim of the name.
int renameNoReplace(const std::string& from, const std::string& to);
// Gives the file at from (never a link: its target is not followed) a second
// name, to, on the same file system: 0, or the system error (EXDEV across
// file systems, EEXIST when to is taken, EPERM where links are not allowed).
int hardLink(const std::string& from, const std::string& to);
// Whether a writer that saves through a temporary file and a rename may put
// its file at path: nothing is there, or a regular file (links followed) is.
// A rename would otherwise replace a device node, FIFO, socket or folder.
bool replaceableByRename(const std::string& path);

} // namespace vemtra::platform
