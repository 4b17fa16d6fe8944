#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct stat;
struct statx;

namespace vemtra::platform {

enum class EntryKind { Unknown, Regular, Directory, Symlink, Other };

struct DirectoryEntry {
    std::string name;
    EntryKind kind = EntryKind::Unknown; // from the listing itself; Unknown when the file system gives none
};

struct DirectoryListing {
    int error = 0; // errno of opening or reading; entries read before a read error are kept
    bool openFailed = false;
    uint64_t device = 0; // identity of the folder that was listed
    uint64_t inode = 0;
    std::vector<DirectoryEntry> entries; // listing order, without "." and ".."
};

// Lists one folder once. Links are followed for the folder itself only.
DirectoryListing listDirectory(const std::string& path);

struct EntryStatus;

// One folder kept open while its entries are examined, so that each entry is
// looked up by name inside it rather than by its whole path.
class OpenDirectory {
public:
    explicit OpenDirectory(const std::string& path);
    ~OpenDirectory();
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;

    // The listing; its error tells whether opening or reading failed.
    const DirectoryListing& listing() const { return listing_; }
    EntryStatus status(const std::string& name, bool followLinks) const;
    // Whether the entry is a folder something is mounted on (a bind mount of
    // the same file system too); a link is not followed.
    bool isMountPoint(const std::string& name) const;

private:
    int fd_ = -1;
    DirectoryListing listing_;
};

struct EntryStatus {
    int error = 0; // errno; the other members mean nothing when it is set
    EntryKind kind = EntryKind::Unknown;
    uint64_t size = 0;
    uint64_t allocatedSize = 0; // blocks on disk
    int64_t modifiedSeconds = 0;
    int64_t accessedSeconds = 0;
    int64_t changedSeconds = 0; // inode change: set anew when a file is unpacked or copied in
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t modifiedNanoseconds = 0; // the part of the second, for change checks
    uint32_t changedNanoseconds = 0;  // no writer can set the change time back, unlike mtime
    uint32_t permissions = 0;         // the mode's permission bits (07777)
    uint64_t linkCount = 0;
};

// The kind of entry a stat mode names.
EntryKind entryKindOfMode(uint32_t mode);

// The status of an opened file from fstat.
EntryStatus statusOfFile(const struct ::stat& info);

// stat (followLinks) or lstat of a path.
EntryStatus entryStatus(const std::string& path, bool followLinks);

// Whether the path is a folder something is mounted on; a link is not
// followed.
bool isMountPoint(const std::string& path);
// The same for an entry of an open folder whose statx (links not followed)
// was read already.
bool isMountRoot(const struct ::statx& entry, int folder, const char* name);

// errno of opening the path for reading (folders open too), 0 when it opens.
int probeOpenForReading(const std::string& path);

} // namespace vemtra::platform
