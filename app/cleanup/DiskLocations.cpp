/*
 * Supplies the disk mode with its two location helpers: a stable key for a path and the list of
 * mounts worth offering as volumes.
 */
#include "app/cleanup/DiskLocations.h"

#include <set>

#include "app/cleanup/CleanupPathKey.h"

namespace ovk {

QString diskLocationKey(const QString& path)
{
    return cleanupPathKey(path, true);
}

std::vector<vemtra::platform::MountEntry> diskVolumeMounts(const std::vector<vemtra::platform::MountEntry>& mounts)
{
    std::vector<vemtra::platform::MountEntry> volumes;
    std::set<std::string> devices;
    for (const vemtra::platform::MountEntry& mount : mounts) {
        if (mount.source.rfind("/dev/", 0) != 0 || mount.fsType == "squashfs")
            continue;
        // `insert` reports false for a device already seen, so with /dev/sda1 mounted at / and
        // later at /mnt only / is kept.
        if (!devices.insert(mount.source).second)
            continue;
        volumes.push_back(mount);
    }
    return volumes;
}

} // namespace ovk
