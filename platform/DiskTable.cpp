#include "DiskTable.h"

#include "Files.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

namespace vemtra::platform {

namespace {

std::vector<std::string> folderEntryNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

bool isWholeDiskName(const std::string& name)
{
    static const std::regex kDisk(R"((sd[a-z]+|vd[a-z]+|xvd[a-z]+|hd[a-z]+|nvme\d+n\d+|mmcblk\d+|loop\d+))");
    return std::regex_match(name, kDisk);
}

std::string trim(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

} // namespace

namespace {

std::mutex g_rootsLock;
SysRoots g_roots;

// "name=value" lines of the sysfs attributes of a block device; `found` tells
// whether any of them has a value.
std::string attributes(const std::string& dir, std::initializer_list<const char*> names, bool* found = nullptr)
{
    std::string text;
    for (const char* name : names) {
        const std::string value = readSysText(dir + "/" + name);
        if (found && !value.empty())
            *found = true;
        text += std::string(name) + "=" + value + "\n";
    }
    return text;
}

// The kernel name, device number and size of a disk are all reused by the
// next disk plugged in. The kernel's attach sequence is not: it changes on
// every attach and media change and never repeats while the system runs, so
// where the kernel has one it tells disks apart on its own (a disk that grows
// while attached keeps its number; two sticks sharing a serial do not share
// one). Older kernels have none: a serial, a wwid or a loop device's backing
// file stand in, and the size only where none of these exists.
std::string diskIdentity(const std::string& sysDir)
{
    std::string identity = sysDir.substr(sysDir.rfind('/') + 1) + "\n" + attributes(sysDir, {"dev"});
    const std::string sequence = readSysText(sysDir + "/diskseq");
    if (!sequence.empty())
        return identity + "diskseq=" + sequence + "\n";
    bool identified = false;
    identity += attributes(sysDir, {"device/vendor", "device/model", "dm/uuid"}) +
                attributes(sysDir,
                           {"wwid", "serial", "device/wwid", "device/serial", "device/cid", "loop/backing_file",
                            "loop/offset", "loop/sizelimit"},
                           &identified);
    if (!identified)
        identity += attributes(sysDir, {"size"});
    return identity;
}

// Disk numbers handed out so far, per sysfs root (tests use fake roots).
struct DiskNumbers {
    std::map<std::string, unsigned> byIdentity;
    unsigned next = 0;
};
std::mutex g_numbersLock;
std::map<std::string, DiskNumbers> g_numbers;

void numberDisks(const SysRoots& roots, std::vector<DiskEntry>& disks)
{
    std::lock_guard<std::mutex> lock(g_numbersLock);
    DiskNumbers& numbers = g_numbers[roots.sys];
    for (DiskEntry& disk : disks) {
        const std::string identity = diskIdentity(disk.sysPath);
        const auto known = numbers.byIdentity.find(identity);
        disk.number = known != numbers.byIdentity.end() ? known->second : (numbers.byIdentity[identity] = numbers.next++);
    }
    std::stable_sort(disks.begin(), disks.end(),
                     [](const DiskEntry& a, const DiskEntry& b) { return a.number < b.number; });
}

} // namespace

SysRoots systemRoots()
{
    std::lock_guard<std::mutex> lock(g_rootsLock);
    return g_roots;
}

void setSystemRoots(const SysRoots& roots)
{
    std::lock_guard<std::mutex> lock(g_rootsLock);
    g_roots = roots;
}

std::string readSysText(const std::string& path)
{
    // An attribute of a device detached meanwhile (a loop device) opens but
    // fails to read (ENODEV), and the stream then throws: it reads as absent.
    std::ifstream in(path);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
    return trim(text);
}

bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            const unsigned long long x = std::stoull(a.substr(i, ie - i));
            const unsigned long long y = std::stoull(b.substr(j, je - j));
            if (x != y)
                return x < y;
            i = ie, j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i, ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<DiskEntry> listWholeDisks(const SysRoots& roots)
{
    std::vector<DiskEntry> disks;
    for (const std::string& name : folderEntryNames(roots.sys + "/block")) {
        if (!isWholeDiskName(name))
            continue;
        DiskEntry disk;
        disk.name = name;
        disk.devicePath = roots.dev + "/" + name;
        disk.sysPath = roots.sys + "/block/" + name;
        disk.loopDevice = name.rfind("loop", 0) == 0;
        if (disk.loopDevice && readSysText(disk.sysPath + "/loop/backing_file").empty())
            continue;
        disk.removable = readSysText(disk.sysPath + "/removable") == "1";
        disks.push_back(disk);
    }
    std::sort(disks.begin(), disks.end(), [](const DiskEntry& a, const DiskEntry& b) {
        // Loop devices (snap packages attach dozens) must not push real disks
        // past the numbers the disk enumerator probes.
        if (a.loopDevice != b.loopDevice)
            return b.loopDevice;
        // Letter-numbered disks run sdz, sdaa: the shorter name comes first.
        const bool aLettered = a.name.compare(0, 2, "sd") == 0 || a.name.compare(0, 2, "vd") == 0;
        const bool bLettered = b.name.compare(0, 2, "sd") == 0 || b.name.compare(0, 2, "vd") == 0;
        if (aLettered && bLettered && a.name.compare(0, 2, b.name, 0, 2) == 0 && a.name.size() != b.name.size())
            return a.name.size() < b.name.size();
        return naturalLess(a.name, b.name);
    });
    numberDisks(roots, disks);
    return disks;
}

std::string blockDeviceIdentity(unsigned major, unsigned minor, const SysRoots& roots)
{
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    const std::string dir = realPath(roots.sys + "/dev/block/" + numbers);
    if (dir.empty())
        return numbers;
    if (readSysText(dir + "/partition").empty())
        return diskIdentity(dir);
    // A partition grown in place stays the same volume.
    return dir.substr(dir.rfind('/') + 1) + "\n" + attributes(dir, {"dev", "partition", "start"}) +
           diskIdentity(dir.substr(0, dir.rfind('/')));
}

std::optional<DiskEntry> wholeDiskByNumber(unsigned number, const SysRoots& roots)
{
    for (const DiskEntry& disk : listWholeDisks(roots))
        if (disk.number == number)
            return disk;
    return std::nullopt;
}

DiskFate diskFate(unsigned number, const SysRoots& roots)
{
    const std::vector<DiskEntry> disks = listWholeDisks(roots);
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_numbersLock);
        for (const auto& [identity, given] : g_numbers[roots.sys].byIdentity)
            if (given == number)
                name = identity.substr(0, identity.find('\n'));
    }
    DiskFate fate;
    if (!name.empty())
        fate.devicePath = roots.dev + "/" + name;
    for (const DiskEntry& disk : disks) {
        if (disk.number == number)
            return {DiskFate::Kind::Present, fate.devicePath};
        if (!name.empty() && disk.name == name)
            fate.kind = DiskFate::Kind::Replaced;
    }
    return fate;
}

std::vector<PartitionEntry> listPartitions(const DiskEntry& disk, const SysRoots& roots)
{
    std::vector<PartitionEntry> parts;
    for (const std::string& name : folderEntryNames(disk.sysPath)) {
        if (name.rfind(disk.name, 0) != 0)
            continue;
        const std::string dir = disk.sysPath + "/" + name;
        const std::string number = readSysText(dir + "/partition");
        if (number.empty())
            continue;
        PartitionEntry part;
        part.name = name;
        part.devicePath = roots.dev + "/" + name;
        part.diskName = disk.name;
        part.number = unsigned(std::stoul(number));
        part.startSector = std::stoull("0" + readSysText(dir + "/start"));
        part.sectorCount = std::stoull("0" + readSysText(dir + "/size"));
        parts.push_back(part);
    }
    std::sort(parts.begin(), parts.end(),
              [](const PartitionEntry& a, const PartitionEntry& b) { return a.number < b.number; });
    return parts;
}

} // namespace vemtra::platform
