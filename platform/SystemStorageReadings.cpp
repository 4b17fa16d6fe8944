#include "SystemStorageReadings.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    if (folder.empty() || readSysText(folder + "/partition").empty())
        return std::nullopt;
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
        if (const auto numbers = numbersIn(realPath(m_roots.sys + "/class/block/" + name)))
            found.push_back(*numbers);
    }
    ::closedir(listing);
    return found;
}

std::string SystemStorageReadings::loopBackingFile(DeviceNumber device) const
{
    const std::string folder = deviceFolder(device);
    return folder.empty() ? std::string() : readSysText(folder + "/loop/backing_file");
}

} // namespace vemtra::platform
