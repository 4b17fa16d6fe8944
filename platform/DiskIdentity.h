#pragma once

#include <set>
#include <string>

namespace vemtra::platform {

// The whole disks (names as in /sys/block) that hold a block device, following
// partitions to their disk and device-mapper / md devices to their slaves.
// Empty when the device is not a block device known to sysfs.
std::set<std::string> wholeDisksOfDevice(const std::string& devicePath, const std::string& sysRoot = "/sys");

// The whole disks under a directory, and whether that could be established:
// a network or memory file system lies on no local disk (known, empty); a
// file system whose block device cannot be found is not known.
struct PathDisks {
    bool known = false;
    std::set<std::string> disks;
};
PathDisks disksUnderPath(const std::string& path, const std::string& mountInfoPath = "/proc/self/mountinfo",
                         const std::string& sysRoot = "/sys");

std::set<std::string> wholeDisksOfNumbers(unsigned major, unsigned minor, const std::string& sysRoot = "/sys");

} // namespace vemtra::platform
