#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DiskTable.h"

namespace vemtra::platform {

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint;
    std::string fsType;
    std::string source; // "/dev/sda1"
    std::string superOptions; // "rw,upperdir=/x,workdir=/y" (an overlay's layers)
};

std::vector<MountEntry> readMountTable(const std::string& mountInfoPath = "/proc/self/mountinfo");

// File systems that store nothing on a local medium (network and memory).
bool isNetworkOrMemoryFileSystem(const std::string& type);

// The mount that holds a path with its links resolved: the deepest mount
// point above it (the later of two mounts on one point hides the earlier).
// Btrfs gives every subvolume a device number the mount table does not show.
const MountEntry* mountHoldingPath(const std::vector<MountEntry>& mounts, const std::string& resolvedPath);

// Linux has no drive letters: mounted block-device volumes stand in for them.
// The volumes of the first listing get letters from C: on, the root file
// system first and the others in mount-point order; a volume mounted later
// gets the next letter never given. A volume (its block device, not its mount
// point) keeps its letter for the life of the process; the letter of a volume
// that is gone names nothing. Listed in letter order.
struct DriveLetter {
    char letter = 0;
    std::string devicePath;
    std::string mountPoint;
};
std::vector<DriveLetter> driveLetters(const std::vector<MountEntry>& mounts, const SysRoots& roots = systemRoots());
std::vector<DriveLetter> driveLetters();

// Mount point of a block device node, empty when it is not mounted.
std::string mountPointOfDevice(const std::string& devicePath);

// "\\.\PhysicalDrive2" -> whole disk number 2, "\\.\D:" -> the device behind D:,
// "\\.\sdb1" -> "/dev/sdb1", "\\?\GLOBALROOT\Device\Harddisk2\Partition1" ->
// partition 1 of whole disk number 2; anything else is returned unchanged.
std::string resolveEnginePath(const std::string& enginePath);
bool isEngineDevicePath(const std::string& enginePath);

bool volumeSpace(const std::string& mountPoint, uint64_t& total, uint64_t& available);

// The file system's own label: nullopt when no file system is recognised,
// an empty text when it has none.
std::optional<std::string> fileSystemLabel(const std::string& path);

// Removable media or an optical drive, from sysfs (partitions ask their disk).
bool isRemovableOrOptical(const std::string& devicePath, const std::string& sysRoot = "/sys");

} // namespace vemtra::platform
