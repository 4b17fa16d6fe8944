#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemtra::platform {

// A whole disk as the engine numbers it: PhysicalDrive<number>.
struct DiskEntry {
    unsigned number = 0;    // kept for the life of the process, see listWholeDisks
    std::string name;       // "sda", "nvme0n1", "loop3"
    std::string devicePath; // "/dev/sda"
    std::string sysPath;    // "/sys/block/sda"
    bool removable = false;
    bool loopDevice = false;
};

struct PartitionEntry {
    std::string name;       // "sda1"
    std::string devicePath; // "/dev/sda1"
    std::string diskName;   // "sda"
    unsigned number = 0;    // partition number from sysfs
    uint64_t startSector = 0; // in 512-byte units, as sysfs reports
    uint64_t sectorCount = 0; // in 512-byte units
};

// Roots are parameters so tests can point them at a fake tree.
struct SysRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
};

// The roots that engine device paths ("\\.\PhysicalDrive0", "\\.\C:")
// resolve against. Tests point them at a fake tree; nothing else changes them.
SysRoots systemRoots();
void setSystemRoots(const SysRoots& roots);

// Whole disks (sd, nvme, vd, xvd, hd, mmcblk, and loop devices that have a
// backing file), by number. The disks present at the first listing are
// numbered in natural name order, real disks before loop devices (only the
// low numbers are probed); a disk that appears later gets the next unused
// number. A number belongs to the disk's identity, not to its kernel name,
// and is never handed to another disk while the process runs, so a device
// opened as PhysicalDriveN never silently reads a different disk after the one
// it was opened on has gone, even when the kernel reuses the name.
std::vector<DiskEntry> listWholeDisks(const SysRoots& roots = systemRoots());
std::optional<DiskEntry> wholeDiskByNumber(unsigned number, const SysRoots& roots = systemRoots());

// What became of the disk that was given a number: still present, gone, or
// gone with its kernel name now on another disk (a loop device attached to
// another image). devicePath is the node the disk had ("/dev/loop3"); empty
// for a number never given.
struct DiskFate {
    enum class Kind { Present, Gone, Replaced };
    Kind kind = Kind::Gone;
    std::string devicePath;
};
DiskFate diskFate(unsigned number, const SysRoots& roots = systemRoots());
std::vector<PartitionEntry> listPartitions(const DiskEntry& disk, const SysRoots& roots = systemRoots());

// A text that tells block devices (whole disks, partitions, mapped volumes)
// apart, from what sysfs gives: kernel name, device number, size, partition
// extent, serial or wwid, loop backing file, mapper uuid, and for a partition
// the same of its disk. Kernel names and device numbers are reused; this text
// changes when a different device takes them over.
std::string blockDeviceIdentity(unsigned major, unsigned minor, const SysRoots& roots = systemRoots());

// Digits compare by value ("loop2" < "loop10"); a prefix sorts first.
bool naturalLess(const std::string& a, const std::string& b);

std::string readSysText(const std::string& path);

} // namespace vemtra::platform
