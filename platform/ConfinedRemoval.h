#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DirectoryReader.h"
#include "FileAttributes.h"

namespace vemtra::platform {

// An entry as seen inside an open folder, its link not followed.
struct ConfinedStatus {
    int error = 0; // errno; the other members mean nothing when it is set
    EntryKind kind = EntryKind::Unknown;
    uint64_t device = 0; // as stat's st_dev
    uint64_t inode = 0;
    uint64_t size = 0;
    uint64_t allocatedSize = 0; // blocks on disk
    uint64_t linkCount = 0;
    int64_t modifiedSeconds = 0;
    uint32_t modifiedNanoseconds = 0;
    uint64_t mountId = 0; // 0 when the kernel does not tell
};

// The status of an open folder or file.
ConfinedStatus statusOfOpen(int fd);

// One step down from an open folder: the folder name inside it, reached
// neither through a link nor, when sameMountAs is given, onto another mount.
// An O_PATH descriptor (one that reads the folder when forReading), or -1
// with error: ELOOP for a link, EXDEV for a mount point.
int openFolderBelow(int parent, const std::string& name, const ConfinedStatus* sameMountAs, int& error,
                    bool forReading = false);

// One step up from an open folder: the folder that holds it, only while that
// is still the folder (device, inode) it was. A descriptor for reading, or -1
// with error: ESTALE when another folder is there now.
int openFolderAbove(int folder, uint64_t device, uint64_t inode, int& error);

// An entry below a folder being removed that would not go, and why.
struct StayedEntry {
    std::string path; // relative to the folder removed; empty when none stayed
    int error = 0;    // errno of its removal
    // Its own flags and those of the folder holding it, read when the
    // system said EPERM.
    ChangeLocks locks;
    ChangeLocks folderLocks;
};

struct TreeRemoval {
    int error = 0; // errno of the failure that stopped the removal, 0 when none did
    uint64_t entries = 0;
    uint64_t files = 0; // regular files among the entries removed
    uint64_t bytes = 0; // what the file system got back (RemovalWitness of each entry removed)
    uint64_t bytesLater = 0; // what it gets back once other processes close files removed while they held them
    // Paths relative to the folder removed, of mount points left where they were.
    std::vector<std::string> mountPointsLeft;
    // Entries the system refused to remove (their folders stay with them);
    // the rest of the tree is removed around them.
    uint64_t stayed = 0;
    StayedEntry firstStayed;
};

// Removes entries of a tree without ever resolving a path a second time by
// name: folders are opened one component at a time, each relative to the
// folder above it, and every removal is relative to its open parent. Below the
// root a removal is confined to, no link is followed and no mount point is
// crossed. The folders last opened stay open for the next target inside them,
// so a plan of many files in few folders costs each file one status query and
// one unlink.
class ConfinedRemoval {
public:
    using UnlinkFunction = std::function<int(int folder, const char* name, int flags)>;

    explicit ConfinedRemoval(UnlinkFunction unlinkAt = {});
    ~ConfinedRemoval();
    // Lets openParent cross mount points below the root (never a link), for
    // callers whose walk entered them and who check the entry itself.
    void crossMountPoints() { crossesMounts_ = true; }
    ConfinedRemoval(const ConfinedRemoval&) = delete;
    ConfinedRemoval& operator=(const ConfinedRemoval&) = delete;

    // Opens the folder that holds path, which lies strictly inside root (both
    // absolute, without "." or ".." components). The way to root may pass a
    // link only when the superuser or this process's user owns it, and may
    // cross mount points; below root neither. "/" as root confines nothing but
    // the links. Returns 0 with the folder (owned here, valid until the next
    // call) and the last name; ELOOP for a link on the way, EXDEV for a mount
    // point, ENOENT or ENOTDIR when a folder on the way is gone, EINVAL for a
    // path that is not inside root or not plain.
    int openParent(const std::string& root, const std::string& path, int& folder, std::string& name);

    ConfinedStatus status(int folder, const std::string& name) const;
    // The open folder's own status.
    ConfinedStatus folderStatus(int folder) const;
    // 0 or errno.
    int unlinkEntry(int folder, const std::string& name, int flags) const;
    // Removes the folder name of folder with everything below it, but only
    // while it is still the folder (device, inode) given. Mount points below
    // are left alone and listed; links are removed as links. An entry the
    // system refuses to remove (a flag, a permission, a busy file) stays with
    // the folders above it, and is counted; the first one is named. ESTALE
    // when the folder is not the one expected, or a folder was moved while
    // it was being emptied.
    TreeRemoval removeTree(int folder, const std::string& name, uint64_t device, uint64_t inode) const;

private:
    struct Held {
        std::string name;
        int fd = -1;
    };
    void release(size_t keep);
    int openRoot(const std::vector<std::string>& components);

    UnlinkFunction unlinkAt_;
    std::string root_;
    std::string rootPrefix_; // the root's components joined, with "/" at both ends
    bool confined_ = false;  // below a root other than "/", no mount is crossed
    bool crossesMounts_ = false;
    std::vector<std::string_view> parts_;
    int rootFd_ = -1;
    uint64_t rootMount_ = 0;
    uint64_t rootDevice_ = 0;
    // The folders below the root, outermost first.
    std::vector<Held> held_;
};

} // namespace vemtra::platform
