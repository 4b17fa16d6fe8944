/*
 * Finds the whole disks under a path or device by walking sysfs. disksUnderPath matches the path
 * to its mount, tries the mount's source device and then the path's own device numbers. Both
 * routes meet in wholeDisksOfNumbers, which goes from partition to disk and on through slaves
 * until devices without slaves remain.
 */
#include "DiskIdentity.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "DiskTable.h"
#include "Files.h"
#include "Volumes.h"

namespace vemtra::platform {

namespace {

std::set<std::string> slavesOf(const std::string& dir)
{
    // A slaves folder that cannot be opened counts as having none.
    std::set<std::string> names;
    if (DIR* slaves = ::opendir((dir + "/slaves").c_str())) {
        while (dirent* entry = ::readdir(slaves)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(slaves);
    }
    return names;
}

void collectDisks(const std::string& blockDir, const std::string& sysRoot, std::set<std::string>& disks, int depth)
{
    // The depth limit ends the recursion whatever the links lead to; levels beyond 16 add nothing.
    if (blockDir.empty() || depth > 16)
        return;
    std::string dir = blockDir;
    // A partition's folder lies inside its disk's: ".../block/sda/sda1" is cut to ".../block/sda",
    // whose slaves are read next.
    if (!readSysText(dir + "/partition").empty())
        dir = dir.substr(0, dir.rfind('/'));
    const std::set<std::string> slaves = slavesOf(dir);
    if (slaves.empty()) {
        disks.insert(dir.substr(dir.rfind('/') + 1));
        return;
    }
    for (const std::string& slave : slaves)
        collectDisks(realPath(sysRoot + "/class/block/" + slave), sysRoot, disks, depth + 1);
}

const MountEntry* mountWithNumbers(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor)
{
    for (const MountEntry& mount : mounts)
        if (mount.major == major && mount.minor == minor)
            return &mount;
    return nullptr;
}

} // namespace

PathDisks disksUnderPath(const std::string& path, const std::string& mountInfoPath, const std::string& sysRoot)
{
    PathDisks result;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return result;
    const unsigned major = ::major(st.st_dev), minor = ::minor(st.st_dev);
    const std::vector<MountEntry> mounts = readMountTable(mountInfoPath);
    const MountEntry* mount = mountWithNumbers(mounts, major, minor);
    // Some file systems (btrfs) give st_dev numbers that the mount table does not list, so the
    // mount is then sought by the resolved path.
    if (!mount)
        mount = mountHoldingPath(mounts, realPath(path));
    if (mount) {
        if (isNetworkOrMemoryFileSystem(mount->fsType)) {
            result.known = true;
            return result;
        }
        if (mount->source.rfind("/dev/", 0) == 0)
            result.disks = wholeDisksOfDevice(mount->source, sysRoot);
    }
    // Reached also when the source is no device node that can be followed.
    if (result.disks.empty())
        result.disks = wholeDisksOfNumbers(major, minor, sysRoot);
    result.known = !result.disks.empty();
    return result;
}

std::set<std::string> wholeDisksOfNumbers(unsigned major, unsigned minor, const std::string& sysRoot)
{
    std::set<std::string> disks;
    // Major 0 marks file systems without a block device of their own.
    if (major == 0)
        return disks;
    const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    collectDisks(realPath(link), sysRoot, disks, 0);
    return disks;
}

std::set<std::string> wholeDisksOfDevice(const std::string& devicePath, const std::string& sysRoot)
{
    struct stat st{};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return {};
    // st_rdev is the device the node stands for; st_dev would be the file system holding the node.
    return wholeDisksOfNumbers(::major(st.st_rdev), ::minor(st.st_rdev), sysRoot);
}

} // namespace vemtra::platform
