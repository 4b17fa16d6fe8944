/*
 * Tells which devices lie under a path, using stat, the mount table and sysfs. The device queries
 * start at deviceFolder, which turns a major:minor pair into the resolved sysfs folder, and then
 * read files in that folder or look at its parent. Servers of FUSE mounts are found separately, by
 * walking the open descriptors of the processes in /proc. Failures come back as empty values, and
 * the object holds nothing but the root paths.
 */
#include "SystemStorageReadings.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "Files.h"

namespace vemtra::platform {

SystemStorageReadings::SystemStorageReadings(SysRoots roots) : m_roots(std::move(roots)) {}

std::vector<MountEntry> SystemStorageReadings::mounts() const { return readMountTable(m_roots.mountInfo); }

std::optional<PathFacts> SystemStorageReadings::facts(const std::string& path) const
{
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    PathFacts facts;
    facts.kind = S_ISDIR(st.st_mode)   ? PathFacts::Kind::Folder
                 : S_ISREG(st.st_mode) ? PathFacts::Kind::File
                 : S_ISBLK(st.st_mode) ? PathFacts::Kind::BlockDevice
                                       : PathFacts::Kind::Other;
    facts.key = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    facts.fileSystem = {::major(st.st_dev), ::minor(st.st_dev)};
    // st_dev is the file system the node itself lies on; st_rdev is the device the node opens, and
    // it has a meaning only for device nodes.
    if (S_ISBLK(st.st_mode))
        facts.device = {::major(st.st_rdev), ::minor(st.st_rdev)};
    return facts;
}

std::string SystemStorageReadings::canonicalPath(const std::string& path) const { return realPath(path); }

std::string SystemStorageReadings::deviceFolder(DeviceNumber device) const
{
    return realPath(m_roots.sys + "/dev/block/" + std::to_string(device.major) + ":" + std::to_string(device.minor));
}

std::optional<DeviceNumber> SystemStorageReadings::numbersIn(const std::string& folder) const
{
    // The file holds text such as "8:17". The first conversion stops at the colon and gives 8, the
    // second starts behind it and gives 17.
    const std::string numbers = readSysText(folder + "/dev");
    const size_t colon = numbers.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return DeviceNumber{unsigned(std::strtoul(numbers.c_str(), nullptr, 10)),
                        unsigned(std::strtoul(numbers.c_str() + colon + 1, nullptr, 10))};
}

std::optional<DeviceNumber> SystemStorageReadings::diskOfPartition(DeviceNumber device) const
{
    const std::string folder = deviceFolder(device);
    // Only a partition's folder has a "partition" file, so empty text means a whole disk or
    // another kind of device.
    if (folder.empty() || readSysText(folder + "/partition").empty())
        return std::nullopt;
    // The folder is a resolved path, so its parent is the disk: ".../block/sda/sda1" is cut to
    // ".../block/sda".
    return numbersIn(folder.substr(0, folder.rfind('/')));
}

std::vector<DeviceNumber> SystemStorageReadings::slaves(DeviceNumber device) const
{
    std::vector<DeviceNumber> found;
    const std::string folder = deviceFolder(device);
    DIR* listing = folder.empty() ? nullptr : ::opendir((folder + "/slaves").c_str());
    if (!listing)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The entries are named after the devices, so each is looked up by name under class/block;
        // one whose numbers cannot be read is left out.
        if (const auto numbers = numbersIn(realPath(m_roots.sys + "/class/block/" + name)))
            found.push_back(*numbers);
    }
    ::closedir(listing);
    return found;
}

std::string SystemStorageReadings::loopBackingFile(DeviceNumber device) const
{
    const std::string folder = deviceFolder(device);
    // Without this check an empty folder would turn the name into a path from the file system's
    // root.
    return folder.empty() ? std::string() : readSysText(folder + "/loop/backing_file");
}

namespace {

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    return names;
}

std::string linkTarget(const std::string& link)
{
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink adds no terminator and cuts silently. A completely filled buffer may hold a cut
    // path that names some other file, so it is refused.
    return length > 0 && size_t(length) < sizeof target ? std::string(target, size_t(length)) : std::string();
}

} // namespace

// Collects the targets of each process before deciding, because the descriptor of /dev/fuse may be
// listed after the files that matter. A process that has ended or whose fd folder cannot be read
// gives an empty list and is passed over.
std::vector<std::string> SystemStorageReadings::filesHeldByFuseServers() const
{
    std::vector<std::string> held;
    for (const std::string& process : entriesOf("/proc")) {
        // Process folders in /proc have purely numeric names.
        if (process.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fds = "/proc/" + process + "/fd/";
        std::vector<std::string> open;
        bool servesFuse = false;
        for (const std::string& fd : entriesOf(fds)) {
            const std::string target = linkTarget(fds + fd);
            if (target == "/dev/fuse")
                servesFuse = true;
            else if (target.rfind('/', 0) == 0)
                open.push_back(target);
        }
        if (servesFuse)
            held.insert(held.end(), open.begin(), open.end());
    }
    return held;
}

} // namespace vemtra::platform
