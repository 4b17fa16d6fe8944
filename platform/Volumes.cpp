/*
 * Reads the kernel's mount table, gives mounted block devices drive letters, and turns
 * Windows-style device paths into paths of device nodes. A letter path runs from resolveEnginePath
 * through driveLetters, which reads the mount table and looks each volume up by its identity in a
 * book of letters. That book lasts as long as the process and is guarded by g_lettersLock; mounts,
 * disks and partitions are looked up afresh on each call. The remaining functions answer single
 * questions about a mount or device: its space, its label, whether it is removable.
 */
#include "Volumes.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "DiskTable.h"

namespace vemtra::platform {

namespace {

const std::string kDevicePrefix = "\\\\.\\";

// mountinfo escapes blanks and backslashes as octal.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash. "My\040Disk" reads 040 as octal, 32, which
        // is the blank, and skips past the digits; a backslash without a digit after it is copied
        // as it stands.
        if (field[i] == '\\' && i + 3 < field.size() + 0 && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out.push_back(char(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// On failure major and minor keep the caller's values; volumeIdentity relies on that to fall back
// to the mount table's numbers.
bool deviceNumbers(const std::string& devicePath, unsigned& major, unsigned& minor)
{
    struct stat st{};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    major = ::major(st.st_rdev);
    minor = ::minor(st.st_rdev);
    return true;
}

} // namespace

std::vector<MountEntry> readMountTable(const std::string& mountInfoPath)
{
    std::vector<MountEntry> mounts;
    std::ifstream in(mountInfoPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint >> options))
            continue;
        // The number of optional fields varies, so they are skipped up to the lone "-". In "25 1
        // 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" this drops "shared:1" and leaves type, source
        // and options to read.
        while (fields >> field && field != "-") {
        }
        MountEntry entry;
        fields >> entry.fsType >> entry.source >> entry.superOptions;
        const size_t colon = numbers.find(':');
        if (colon == std::string::npos)
            continue;
        entry.major = unsigned(std::strtoul(numbers.c_str(), nullptr, 10));
        entry.minor = unsigned(std::strtoul(numbers.c_str() + colon + 1, nullptr, 10));
        // Unescaped only after the line was split, since a blank inside a mount point would
        // otherwise have cut the field in two.
        entry.mountPoint = unescapeMountField(mountPoint);
        entry.source = unescapeMountField(entry.source);
        entry.superOptions = unescapeMountField(entry.superOptions);
        mounts.push_back(entry);
    }
    return mounts;
}

// Compares the whole type name, so a FUSE type counts only when listed with its suffix, as
// "fuse.sshfs" is.
bool isNetworkOrMemoryFileSystem(const std::string& type)
{
    static const std::set<std::string> kTypes = {"nfs",  "nfs4",   "cifs",  "smb3",  "smbfs", "9p",
                                                 "afs",  "ceph",   "glusterfs", "fuse.sshfs", "davfs",
                                                 "tmpfs", "ramfs"};
    return kTypes.count(type) != 0;
}

// The longest mount point that contains the path wins. The slash test keeps "/mnt/ab" from
// matching a mount at "/mnt/a", and >= lets a later mount on the same point win over the one it
// covers. The result points into mounts, so it is valid only while that vector is unchanged; it is
// null for an empty path or when nothing matches.
const MountEntry* mountHoldingPath(const std::vector<MountEntry>& mounts, const std::string& resolvedPath)
{
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        const std::string& point = mount.mountPoint;
        const bool holds = point == "/" || resolvedPath == point ||
                           (resolvedPath.size() > point.size() && resolvedPath.compare(0, point.size(), point) == 0 &&
                            resolvedPath[point.size()] == '/');
        if (holds && !resolvedPath.empty() && (!best || point.size() >= best->mountPoint.size()))
            best = &mount;
    }
    return best;
}

namespace {

// Letters handed out so far, per set of roots (tests use fake ones). A letter
// stays with its volume for the life of the process and is never handed to
// another, so a device opened as "\\.\E:" cannot silently read a volume
// that was mounted later.
struct LetterBook {
    std::map<std::string, char> byVolume;
    char next = 'C';
};
std::mutex g_lettersLock;
std::map<std::string, LetterBook> g_letters;

// The block device behind a mount: its node's device number when the source
// is one (btrfs reports an anonymous number in the mount table), else the
// mount table's.
std::string volumeIdentity(const MountEntry& mount, const SysRoots& roots)
{
    unsigned major = mount.major, minor = mount.minor;
    deviceNumbers(mount.source, major, minor);
    return mount.source + "\n" + blockDeviceIdentity(major, minor, roots);
}

} // namespace

std::vector<DriveLetter> driveLetters(const std::vector<MountEntry>& mounts, const SysRoots& roots)
{
    // Sources outside the dev root, such as "tmpfs" or "proc", get no letter.
    std::vector<const MountEntry*> candidates;
    const std::string devicePrefix = roots.dev + "/";
    for (const MountEntry& m : mounts)
        if (m.source.rfind(devicePrefix, 0) == 0)
            candidates.push_back(&m);
    // New volumes take letters in this order: the root file system first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const MountEntry* a, const MountEntry* b) {
        if ((a->mountPoint == "/") != (b->mountPoint == "/"))
            return a->mountPoint == "/";
        return a->mountPoint < b->mountPoint;
    });
    // Held until the return, because book is a reference into the shared map and both looking up
    // and handing out letters use it.
    std::lock_guard<std::mutex> lock(g_lettersLock);
    LetterBook& book = g_letters[roots.sys + "\n" + roots.dev + "\n" + roots.mountInfo];
    std::vector<DriveLetter> letters;
    std::set<char> given;
    for (const MountEntry* v : candidates) {
        const std::string identity = volumeIdentity(*v, roots);
        auto known = book.byVolume.find(identity);
        if (known == book.byVolume.end()) {
            // C to Z gives 24 letters. Once they are used up a new volume is left out, while
            // volumes already in the book keep theirs.
            if (book.next > 'Z')
                continue;
            known = book.byVolume.emplace(identity, book.next++).first;
        }
        // A volume mounted several times is listed once, under the mount that sorts first: mounted
        // at "/" and "/home", it appears with "/".
        if (given.insert(known->second).second)
            letters.push_back({known->second, v->source, v->mountPoint});
    }
    // Letters were collected in mount point order, which differs from letter order once a volume
    // mounted later sorts ahead of an older one.
    std::sort(letters.begin(), letters.end(),
              [](const DriveLetter& a, const DriveLetter& b) { return a.letter < b.letter; });
    return letters;
}

std::vector<DriveLetter> driveLetters()
{
    const SysRoots roots = systemRoots();
    return driveLetters(readMountTable(roots.mountInfo), roots);
}

std::string mountPointOfDevice(const std::string& devicePath)
{
    unsigned major = 0, minor = 0;
    if (!deviceNumbers(devicePath, major, minor))
        return {};
    // The first entry in table order wins when the device is mounted in several places.
    for (const MountEntry& m : readMountTable(systemRoots().mountInfo))
        if (m.major == major && m.minor == minor)
            return m.mountPoint;
    return {};
}

bool isEngineDevicePath(const std::string& enginePath) { return enginePath.rfind(kDevicePrefix, 0) == 0; }

namespace {

const std::string kPartitionPrefix = "\\\\?\\GLOBALROOT\\Device\\Harddisk";

// "\\?\GLOBALROOT\Device\Harddisk<disk>\Partition<number>": the partition of
// that number on whole disk number <disk>; empty when there is none.
std::string resolvePartitionPath(const std::string& path)
{
    // The limits on digits keep std::stoul from overflowing. "Harddisk0\Partition2" gives disk 0
    // and partition 2.
    static const std::regex kPattern(R"(^\\\\\?\\GLOBALROOT\\Device\\Harddisk([0-9]{1,3})\\Partition([0-9]{1,4})$)");
    std::smatch match;
    if (!std::regex_match(path, match, kPattern))
        return {};
    const auto disk = wholeDiskByNumber(unsigned(std::stoul(match[1].str())));
    const unsigned number = unsigned(std::stoul(match[2].str()));
    if (!disk || number == 0)
        return {};
    for (const PartitionEntry& part : listPartitions(*disk))
        if (part.number == number)
            return part.devicePath;
    return {};
}

} // namespace

std::string resolveEnginePath(const std::string& enginePath)
{
    // Must come before the next test: this prefix starts with "\\?\" rather than "\\.\", so the
    // path would otherwise be returned unchanged as an ordinary file path.
    if (enginePath.rfind(kPartitionPrefix, 0) == 0)
        return resolvePartitionPath(enginePath);
    if (!isEngineDevicePath(enginePath))
        return enginePath;
    std::string rest = enginePath.substr(kDevicePrefix.size());
    const std::string drive = "PhysicalDrive";
    if (rest.rfind(drive, 0) == 0 && rest.size() > drive.size()) {
        const std::string digits = rest.substr(drive.size());
        // Only one to three digits reach std::stoul, which would throw on other text. A
        // well-formed number without a disk gives an empty string instead of falling through to
        // the cases below.
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            digits.size() < 4) {
            const auto disk = wholeDiskByNumber(unsigned(std::stoul(digits)));
            return disk ? disk->devicePath : std::string();
        }
    }
    // "\\.\e:" and "\\.\E:" mean the same volume. Looking a letter up may itself hand out letters
    // to volumes mounted since the last call.
    if (rest.size() == 2 && rest[1] == ':') {
        const char letter = char(std::toupper(static_cast<unsigned char>(rest[0])));
        for (const DriveLetter& d : driveLetters())
            if (d.letter == letter)
                return d.devicePath;
        return {};
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // Refusing ".." keeps the result below the dev root. With "/dev" as that root,
    // "\\.\mapper\data" becomes "/dev/mapper/data".
    if (rest.empty() || rest.find("..") != std::string::npos)
        return {};
    return systemRoots().dev + "/" + rest;
}

bool volumeSpace(const std::string& mountPoint, uint64_t& total, uint64_t& available)
{
    struct statvfs vfs{};
    if (mountPoint.empty() || ::statvfs(mountPoint.c_str(), &vfs) != 0)
        return false;
    total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    // f_bavail leaves out the blocks reserved for the superuser, so available can be smaller than
    // the free space. Both counts are in units of f_frsize.
    available = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

std::optional<std::string> fileSystemLabel(const std::string& path)
{
    blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
    if (!probe)
        return std::nullopt;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
    std::optional<std::string> label;
    // Three results are told apart: a label, an empty string for a recognised file system without
    // one, and nullopt when the device cannot be opened or no single type is recognised.
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
            label = std::string(value);
        else if (blkid_probe_lookup_value(probe, "TYPE", &value, &length) == 0)
            label = std::string();
    }
    blkid_free_probe(probe);
    return label;
}

bool isRemovableOrOptical(const std::string& devicePath, const std::string& sysRoot)
{
    unsigned major = 0, minor = 0;
    if (!deviceNumbers(devicePath, major, minor))
        return false;
    char resolved[PATH_MAX];
    const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    if (!::realpath(link.c_str(), resolved))
        return false;
    std::string dir = resolved;
    // The attributes read below belong to the whole disk, so a partition's folder is swapped for
    // its parent: ".../block/sdb/sdb1" becomes ".../block/sdb".
    if (!readSysText(dir + "/partition").empty())
        dir = dir.substr(0, dir.rfind('/'));
    const std::string name = dir.substr(dir.rfind('/') + 1);
    return readSysText(dir + "/removable") == "1" || name.rfind("sr", 0) == 0 ||
           readSysText(dir + "/device/type") == "5";
}

} // namespace vemtra::platform
