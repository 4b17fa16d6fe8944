#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemtra::platform {

struct ConfinedStatus;

// The directory listing the disk inventory is written against, in the terms
// of the native one: attribute bits, a reparse tag for links, 64-bit sizes,
// last-write times in 100-ns ticks since 1601 and numeric failure codes.
constexpr uint32_t kNativeAttributeHidden = 0x2;         // the name begins with "."
constexpr uint32_t kNativeAttributeDirectory = 0x10;
constexpr uint32_t kNativeAttributeDevice = 0x40;        // a FIFO, socket or device node, or gone before it was measured
constexpr uint32_t kNativeAttributeReparsePoint = 0x400; // a symbolic link
constexpr uint32_t kNativeReparseTagSymlink = 0xA000000Cu;
constexpr uint32_t kNativeReparseTagMountPoint = 0xA0000003u; // a folder something is mounted on

constexpr uint32_t kNativeErrorFileNotFound = 2;
constexpr uint32_t kNativeErrorNoMoreFiles = 18;
constexpr uint32_t kNativeErrorInvalidParameter = 87;

// 1970-01-01 in ticks since 1601-01-01.
constexpr uint64_t kNativeUnixEpochTicks = 116444736000000000ull;

struct NativeFindData {
    std::string name;
    uint32_t attributes = 0;
    uint32_t reparseTag = 0;
    uint64_t size = 0;          // 0 for a directory
    uint64_t lastWriteTime = 0; // 0 for a time before 1970
    // errno when the entry was listed but could not be measured (a folder
    // that may be listed but not entered); it then carries the device bit.
    int statusError = 0;
    // How many names the file has, and what it is known by whatever its
    // name: a file of several names takes its space once.
    uint32_t linkCount = 1;
    uint64_t volume = 0;
    uint64_t fileIndex = 0;
};

// The failure code the listing answers for an errno.
uint32_t NativeErrorCode(int error);

// The path the native calls take: on Linux the path itself.
std::string NativeSearchPath(const std::string& path);

// The long-path form a Windows build gives to its native calls: "/" turned
// into "\", a relative path made absolute against currentDirectory and
// normalised, "\\?\" (or "\\?\UNC\" for a share) put in front. A text that
// already begins with "\\?\" is kept.
std::u16string WindowsLongPath(const std::u16string& path, const std::u16string& currentDirectory);

// Times the native listing gives, from Unix seconds and nanoseconds.
uint64_t NativeTicksFromUnix(int64_t seconds, uint32_t nanoseconds);

// One folder at a time: the folder is opened without following a link, read
// in large batches, and each entry is measured relative to the open folder.
// A folder stays known after its listing while the next folders asked for lie
// inside it, so that a walk opens each folder relative to its parent, one
// component at a time, rather than resolving its whole path again: depth is
// bounded by the file system, not by the length of a path, and a folder above
// that is swapped for a link or a mount meanwhile does not lead the walk
// elsewhere. Only the innermost of them are kept open; an outer one is opened
// again through "..", and only while it is the folder it was.
// "." and ".." never appear. Each call answers 0 or a failure code: 2 when
// the folder is gone, 18 when no entry is left, 87 for a rejected request,
// any other failure as its errno. Virtual so that tests can put faults in.
class NativeListing {
public:
    NativeListing();
    virtual ~NativeListing();
    NativeListing(const NativeListing&) = delete;
    NativeListing& operator=(const NativeListing&) = delete;

    // The entry at path itself; a link is not followed.
    virtual uint32_t QueryAttributes(const std::string& path, NativeFindData& data);
    // Opens directory and yields its first entry.
    virtual uint32_t FindFirst(const std::string& directory, bool largeFetch, NativeFindData& data);
    virtual uint32_t FindNext(NativeFindData& data);
    virtual void FindClose();

    // Opens directory for reading the way FindFirst would, below the folders
    // held, for another listing to take over; -1 with errno on failure. Only
    // between listings.
    int OpenForHandOver(const std::string& directory);
    // Starts from a folder another listing opened: fd, whose path is
    // directory, becomes the outermost held folder, so that FindFirst of
    // directory and of the folders below it opens nothing above it. Takes the
    // descriptor over; false with errno when it cannot be held.
    bool TakeOver(int fd, const std::string& directory);

private:
    // The held folders lie one inside the other: each is named by how much
    // of the innermost one's path is its own, so that a deep chain costs its
    // depth in memory rather than the sum of its paths.
    struct HeldFolder {
        size_t length = 0;
        int fd = -1; // -1 once closed to keep within the budget of open folders
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t mountId = 0;
    };

    uint32_t ReadEntry(NativeFindData& data);
    int OpenFolder(const std::string& directory);
    int TakeInnermostHeld();
    size_t HeldAround(const std::string& directory, size_t& restStart) const;
    int OpenBelow(size_t held, const std::string& rest);
    bool ReopenHeld(size_t index);
    void Hold(const std::string& path, int fd, const ConfinedStatus& status);
    void ReleaseHeld(size_t keep);

    int fd_ = -1;
    std::string path_;
    std::string request_;
    // The folders around the one listed, outermost first; the open ones are
    // the innermost.
    std::vector<HeldFolder> held_;
    std::string heldPath_; // the path of the innermost held folder
    size_t heldOpen_ = 0;
    size_t firstOpen_ = 0; // the outermost held folder still open
    std::vector<char> buffer_;
    size_t filled_ = 0;
    size_t offset_ = 0;
};

} // namespace vemtra::platform
