#include "MediumOverlap.h"

#include <set>

namespace vemtra::platform {

namespace {

std::string optionValue(const std::string& options, const std::string& name)
{
    const std::string key = name + "=";
    size_t start = 0;
    while (start <= options.size()) {
        const size_t comma = options.find(',', start);
        const std::string option = options.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (option.rfind(key, 0) == 0)
            return option.substr(key.size());
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return {};
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What stores a folder's file system: every block device and file met on
// the way down. Without `intoFiles` the walk stops at files: a medium is its
// devices and the files its loop devices read, not the file systems those
// files lie on, whose other files writing does not touch.
class StorageStack {
public:
    StorageStack(const StorageReadings& readings, bool intoFiles)
        : m_readings(readings), m_mounts(readings.mounts()), m_intoFiles(intoFiles)
    {
    }

    std::set<DeviceNumber> devices;
    std::set<FileKey> files;
    bool unknown = false;

    void addFileSystemOf(const std::string& path)
    {
        if (++m_depth > kMaxDepth) {
            unknown = true;
            return;
        }
        std::string existing = path;
        std::optional<PathFacts> facts = m_readings.facts(existing);
        while (!facts && existing != "/" && existing != ".") {
            existing = parentOf(existing);
            facts = m_readings.facts(existing);
        }
        if (!facts) {
            unknown = true;
            return;
        }
        if (facts->fileSystem.major != 0) {
            addDevice(facts->fileSystem);
            return;
        }
        // An anonymous device number (FUSE, overlay, btrfs, memory): the
        // mount table names what lies below.
        const MountEntry* mount = mountOf(facts->fileSystem, existing);
        if (!mount) {
            unknown = true;
            return;
        }
        if (isNetworkOrMemoryFileSystem(mount->fsType))
            return;
        if (mount->fsType == "overlay") {
            // Writes go to the upper layer only; the lower ones are read.
            const std::string upper = optionValue(mount->superOptions, "upperdir");
            if (upper.empty())
                unknown = true;
            else
                addFileSystemOf(upper);
            return;
        }
        if (mount->source.rfind('/', 0) != 0 && mount->fsType.rfind("fuse", 0) == 0) {
            addFuseServerFiles();
            return;
        }
        addSource(mount->source);
    }

    void addDevice(DeviceNumber device)
    {
        if (!devices.insert(device).second)
            return;
        if (const auto disk = m_readings.diskOfPartition(device))
            addDevice(*disk);
        for (const DeviceNumber& slave : m_readings.slaves(device))
            addDevice(slave);
        const std::string backing = m_readings.loopBackingFile(device);
        if (!backing.empty())
            addSource(backing);
    }

private:
    static constexpr int kMaxDepth = 32;

    // A FUSE mount whose table entry names no path (fusefat, for one) may
    // store its data in anything its server holds open: all of it counts,
    // and what lies below stays unknown.
    void addFuseServerFiles()
    {
        unknown = true;
        for (const std::string& held : m_readings.filesHeldByFuseServers()) {
            const std::optional<PathFacts> facts = m_readings.facts(held);
            if (facts && facts->kind == PathFacts::Kind::BlockDevice)
                addDevice(facts->device);
            else if (facts && facts->kind == PathFacts::Kind::File)
                files.insert(facts->key);
        }
    }

    // A mount's source or a loop device's file: a block device node or a file.
    void addSource(const std::string& source)
    {
        const std::optional<PathFacts> facts = source.rfind('/', 0) == 0 ? m_readings.facts(source) : std::nullopt;
        if (facts && facts->kind == PathFacts::Kind::BlockDevice) {
            addDevice(facts->device);
        } else if (facts && facts->kind == PathFacts::Kind::File) {
            if (files.insert(facts->key).second && m_intoFiles)
                addFileSystemOf(source);
        } else {
            unknown = true;
        }
    }

    const MountEntry* mountOf(DeviceNumber fileSystem, const std::string& path) const
    {
        for (const MountEntry& mount : m_mounts)
            if (mount.major == fileSystem.major && mount.minor == fileSystem.minor)
                return &mount;
        return mountHoldingPath(m_mounts, m_readings.canonicalPath(path));
    }

    const StorageReadings& m_readings;
    std::vector<MountEntry> m_mounts;
    bool m_intoFiles;
    int m_depth = 0;
};

} // namespace

MediumOverlap folderMediumOverlap(const std::string& medium, const std::string& folder, const StorageReadings& readings)
{
    const std::optional<PathFacts> source = readings.facts(medium);
    if (!source)
        return MediumOverlap::Unknown;
    StorageStack target(readings, false);
    if (source->kind == PathFacts::Kind::BlockDevice)
        target.addDevice(source->device);
    else if (source->kind == PathFacts::Kind::File)
        target.files.insert(source->key);
    else
        return MediumOverlap::Unknown;
    StorageStack output(readings, true);
    output.addFileSystemOf(folder);
    for (const DeviceNumber& device : output.devices)
        if (target.devices.count(device))
            return MediumOverlap::OnMedium;
    for (const FileKey& file : output.files)
        if (target.files.count(file))
            return MediumOverlap::OnMedium;
    return output.unknown ? MediumOverlap::Unknown : MediumOverlap::Separate;
}

} // namespace vemtra::platform
