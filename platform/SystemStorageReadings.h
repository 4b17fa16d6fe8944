#pragma once

#include "DiskTable.h"
#include "StorageReadings.h"

namespace vemtra::platform {

// The readings of this machine: the mount table and sysfs under the given
// roots, paths through stat.
class SystemStorageReadings : public StorageReadings {
public:
    explicit SystemStorageReadings(SysRoots roots = systemRoots());

    std::vector<MountEntry> mounts() const override;
    std::optional<PathFacts> facts(const std::string& path) const override;
    std::string canonicalPath(const std::string& path) const override;
    std::optional<DeviceNumber> diskOfPartition(DeviceNumber device) const override;
    std::vector<DeviceNumber> slaves(DeviceNumber device) const override;
    std::string loopBackingFile(DeviceNumber device) const override;
    std::vector<std::string> filesHeldByFuseServers() const override;

private:
    // The device's folder in sysfs; empty when sysfs does not know it.
    std::string deviceFolder(DeviceNumber device) const;
    std::optional<DeviceNumber> numbersIn(const std::string& folder) const;

    SysRoots m_roots;
};

} // namespace vemtra::platform
