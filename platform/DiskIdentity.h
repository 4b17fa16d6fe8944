#pragma once

#include <set>
#include <string>

namespace vemtra::platform {

// The whole disks (names as in /sys/block) that hold a block device, following
// partitions to their disk and device-mapper / md devices to their slaves.
// Empty when the device is not a block device known to sysfs.
std::set<std::string> wholeDisksOfDevice(const std::string& devicePath, const std::string& sysRoot = "/sys");

// The whole disks that hold the file system a path lives on. Empty when the
// file system is not on a block device (tmpfs, overlay, network).
std::set<std::string> wholeDisksOfPath(const std::string& path, const std::string& sysRoot = "/sys");

std::set<std::string> wholeDisksOfNumbers(unsigned major, unsigned minor, const std::string& sysRoot = "/sys");

} // namespace vemtra::platform
