#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Volumes.h"

namespace vemtra::platform {

struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
    auto operator<=>(const DeviceNumber&) const = default;
};

// A file as the kernel tells it apart: its file system's device number and
// its inode. Names can change or be reached by other paths; this cannot.
struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileKey&) const = default;
};

struct PathFacts {
    enum class Kind { Other, Folder, File, BlockDevice };
    Kind kind = Kind::Other;
    FileKey key;
    DeviceNumber fileSystem; // the device number of the file system it lies on
    DeviceNumber device;     // for a block device node: the device it opens
};

// What the kernel says about mounts, paths and the block devices under them:
// all that tells which media a write into a folder reaches. An interface so
// that tests can stand in layouts a test cannot build.
class StorageReadings {
public:
    virtual ~StorageReadings() = default;

    virtual std::vector<MountEntry> mounts() const = 0;
    // Symbolic links followed; nullopt when the path does not exist.
    virtual std::optional<PathFacts> facts(const std::string& path) const = 0;
    // Empty when the path cannot be resolved.
    virtual std::string canonicalPath(const std::string& path) const = 0;
    // The disk a partition lies on; nullopt when the device is no partition.
    virtual std::optional<DeviceNumber> diskOfPartition(DeviceNumber device) const = 0;
    // The devices a mapped or RAID device is made of.
    virtual std::vector<DeviceNumber> slaves(DeviceNumber device) const = 0;
    // The file a loop device reads; empty for any other device.
    virtual std::string loopBackingFile(DeviceNumber device) const = 0;
    // The files and devices that processes serving FUSE mounts hold open: the
    // only trace of what a FUSE mount stores its data in when its mount table
    // entry names none.
    virtual std::vector<std::string> filesHeldByFuseServers() const = 0;
};

} // namespace vemtra::platform
