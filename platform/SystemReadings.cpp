/*
 * Samples processor times, memory, network counters, clock rate and mounted volumes by parsing the
 * text files under /proc and /sys below a root folder. Most readings are a single parse that keeps
 * nothing between calls. volumes() joins several sources: it walks the mount table, classes each
 * entry through driveTypeOfMount, asks for its size, then adds drive letter, label and seek
 * penalty. Sizes of remote volumes go through remoteSpace, which keeps one record per path and
 * shares it with a detached worker thread under the record's own mutex.
 */
#include "SystemReadings.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "DiskIdentity.h"
#include "DiskTable.h"
#include "Volumes.h"

namespace vemtra::platform {

namespace {

namespace fs = std::filesystem;

bool readFirstLine(const std::string& path, std::string& line)
{
    std::ifstream in(path);
    return in && std::getline(in, line);
}

// Reads a leading unsigned decimal and ignores what follows it. The first character after blanks
// must be a digit, because strtoull would also take a sign and turn "-1" into a huge value.
bool readNumber(const std::string& path, uint64_t& value)
{
    std::string line;
    if (!readFirstLine(path, line))
        return false;
    const char* begin = line.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (*begin < '0' || *begin > '9')
        return false;
    char* end = nullptr;
    value = std::strtoull(begin, &end, 10);
    return end != begin;
}

bool statvfsSpace(const std::string& path, uint64_t& total, uint64_t& available, uint64_t& used)
{
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0)
        return false;
    total = uint64_t(st.f_blocks) * st.f_frsize;
    available = uint64_t(st.f_bavail) * st.f_frsize;
    // The free count is capped at the block count so that the unsigned subtraction cannot wrap.
    // With 100 blocks, 30 free and 25 available to ordinary users, used is 70 blocks and available
    // 25; the 5 reserved blocks are in neither figure.
    used = uint64_t(st.f_blocks - std::min(st.f_bfree, st.f_blocks)) * st.f_frsize;
    return true;
}

std::string withTrailingSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// by-label names escape blanks and other bytes as "\x20".
std::string unescapeLabel(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // The bound makes sure both hex digits are there. In "My\x20Disk" the digits "20" become
        // one blank, and i moves on by 3 here and by 1 in the loop head, past the whole escape.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            out += char(std::strtoul(name.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Device node name ("sdb1") -> label, from the udev links under dev/disk/by-label.
std::map<std::string, std::string> labelsByDevice(const std::string& devRoot)
{
    std::map<std::string, std::string> labels;
    std::error_code ec;
    // The error_code forms keep a missing by-label folder from throwing; the map is then simply
    // empty.
    for (fs::directory_iterator it(devRoot + "/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        // The link is read, not followed: a target such as "../../sdb1" gives the key "sdb1",
        // which is what baseName makes of a mount source.
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (!linkError)
            labels[target.filename().string()] = unescapeLabel(it->path().filename().string());
    }
    return labels;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The udev link names the label without opening the device; without udev
// (containers) the file system is asked itself.
std::string volumeLabel(const std::string& source, const std::map<std::string, std::string>& labels)
{
    if (auto label = labels.find(baseName(source)); label != labels.end())
        return label->second;
    return fileSystemLabel(source).value_or(std::string());
}

bool isRemoteFileSystem(const std::string& fsType)
{
    static const std::set<std::string> remote = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"};
    return remote.count(fsType) != 0;
}

// Removable media flag of the block device or, for a partition, of its disk;
// or a device that hangs off a USB bus.
bool isRemovableBlockDevice(const std::string& deviceLink)
{
    std::error_code ec;
    // The resolved sysfs path runs through the buses the device hangs on, which is what makes the
    // search for "/usb" work; the unresolved link would not show them.
    const fs::path device = fs::canonical(deviceLink, ec);
    if (ec)
        return false;
    if (device.string().find("/usb") != std::string::npos)
        return true;
    uint64_t removable = 0;
    // A partition's sysfs folder lies inside its disk's folder and has no removable file of its
    // own, so a failed read moves on to the parent folder.
    if (readNumber((device / "removable").string(), removable))
        return removable == 1;
    return readNumber((device.parent_path() / "removable").string(), removable) && removable == 1;
}

bool isRotational(unsigned major, unsigned minor, const std::string& sysRoot)
{
    // One rotating disk is enough: a volume spread over a solid-state and a spinning disk counts
    // as rotational.
    for (const std::string& disk : wholeDisksOfNumbers(major, minor, sysRoot)) {
        uint64_t rotational = 0;
        if (readNumber(sysRoot + "/block/" + disk + "/queue/rotational", rotational) && rotational == 1)
            return true;
    }
    return false;
}

// Btrfs shows an anonymous device number in the mount table; the device node
// it was mounted from names the real block device.
void blockNumbersOfSource(MountEntry& mount)
{
    struct stat st{};
    // st_rdev means something only for a device node, hence the S_ISBLK test. For any other source
    // the numbers from the mount table stay as they are.
    if (mount.source.rfind("/dev/", 0) == 0 && ::stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        mount.major = ::major(st.st_rdev);
        mount.minor = ::minor(st.st_rdev);
    }
}

} // namespace

// The order of the tests matters. Network and memory file systems have major number 0, so they
// must be recognised by type before the check for 0 turns the rest into Unknown. Only what is left
// after that is looked up in sysfs as a real block device.
DriveType driveTypeOfMount(const std::string& fsType, const std::string& source, unsigned major, unsigned minor,
                           const std::string& sysRoot)
{
    if (isRemoteFileSystem(fsType))
        return DriveType::Remote;
    const std::string device = baseName(source);
    if (fsType == "iso9660" || fsType == "udf" || (source.find("/dev/") != std::string::npos && device.rfind("sr", 0) == 0))
        return DriveType::CdRom;
    if (fsType == "tmpfs" || fsType == "ramfs" || device.rfind("zram", 0) == 0)
        return DriveType::RamDisk;
    if (major == 0)
        return DriveType::Unknown; // pseudo and overlay file systems
    // sysfs names these links by number, for example "8:1".
    const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::error_code ec;
    if (!fs::exists(link, ec))
        return DriveType::Unknown;
    return isRemovableBlockDevice(link) ? DriveType::Removable : DriveType::Fixed;
}

// An empty spaceQuery is replaced by statvfsSpace, so spaceQuery_ can be called later without a
// check.
ProcSystemReadings::ProcSystemReadings(std::string sysroot, SpaceQuery spaceQuery)
    : root_(std::move(sysroot)), spaceQuery_(spaceQuery ? std::move(spaceQuery) : SpaceQuery(statvfsSpace))
{
}

bool ProcSystemReadings::processorTimes(ProcessorTimes& times)
{
    std::string line;
    if (!readFirstLine(root_ + "/proc/stat", line))
        return false;
    std::istringstream fields(line);
    std::string name;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    // The first line of /proc/stat sums all processors and is named plain "cpu"; lines for single
    // processors carry a number, such as "cpu0", and are refused.
    if (!(fields >> name >> user >> nice >> system >> idle) || name != "cpu")
        return false;
    // Older kernels stop after idle; the later columns then count as 0.
    fields >> iowait >> irq >> softirq >> steal;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // Converts clock ticks to 100-nanosecond units: at 100 ticks a second one tick is 10000000 /
    // 100 = 100000 units, which is also the fallback when sysconf gives no rate.
    const uint64_t unitsPerTick = ticksPerSecond > 0 ? 10000000ull / uint64_t(ticksPerSecond) : 100000ull;
    times.user = (user + nice) * unitsPerTick;
    times.idle = (idle + iowait) * unitsPerTick;
    // Idle time is added in, so kernel + user is the whole time. With user 10, system 5, idle 80
    // and iowait 5 ticks, idle is 85, kernel 90 and the total 100 ticks.
    times.kernel = (system + irq + softirq + steal) * unitsPerTick + times.idle;
    return true;
}

bool ProcSystemReadings::memory(MemoryReading& reading)
{
    std::ifstream in(root_ + "/proc/meminfo");
    std::string line;
    bool haveTotal = false, haveAvailable = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t kib = 0;
        // The unit after the number stays unread; lines that do not have a name followed by a
        // number are passed over.
        if (!(fields >> key >> kib))
            continue;
        if (key == "MemTotal:") {
            reading.totalBytes = kib * 1024;
            haveTotal = true;
        } else if (key == "MemAvailable:") {
            reading.availableBytes = kib * 1024;
            haveAvailable = true;
        }
    }
    // Both values are needed. A half-filled reading is cleared, so a failed call leaves zeros and
    // not one fresh figure beside an old one.
    if (!haveTotal || !haveAvailable)
        reading = {};
    return haveTotal && haveAvailable;
}

bool ProcSystemReadings::networkTotals(NetworkTotals& totals)
{
    // Compared with the number in each interface's "type" file; an interface with a listed type is
    // left out of the sums.
    static const std::set<uint64_t> skippedTypes = {772, 768, 769, 776, 778, 65534};
    totals = {};
    std::error_code ec;
    fs::directory_iterator it(root_ + "/sys/class/net", ec);
    if (ec)
        return false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string dir = it->path().string();
        std::string state;
        uint64_t type = 0, carrier = 0, received = 0, sent = 0;
        if (!readFirstLine(dir + "/operstate", state) || !readNumber(dir + "/type", type))
            continue;
        // Some drivers never report an operational state and show "unknown"; for those a carrier
        // value of 1 decides that the interface is up.
        const bool up = state == "up" || (state == "unknown" && readNumber(dir + "/carrier", carrier) && carrier == 1);
        if (!up || skippedTypes.count(type))
            continue;
        // Both counters are read before either is added, so an interface that disappears between
        // the two reads adds nothing.
        if (readNumber(dir + "/statistics/rx_bytes", received) && readNumber(dir + "/statistics/tx_bytes", sent)) {
            totals.receivedBytes += received;
            totals.sentBytes += sent;
        }
    }
    return true;
}

int ProcSystemReadings::processorMhz()
{
    const std::string cpufreq = root_ + "/sys/devices/system/cpu/cpu0/cpufreq/";
    uint64_t khz = 0;
    // cpufreq gives kHz: 3600000 becomes 3600 MHz. The base frequency is preferred to the maximum,
    // and a value of 0 counts as missing.
    if ((readNumber(cpufreq + "base_frequency", khz) && khz > 0) ||
        (readNumber(cpufreq + "cpuinfo_max_freq", khz) && khz > 0))
        return int(khz / 1000);
    std::ifstream in(root_ + "/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu MHz", 0) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return 0;
        const double mhz = std::strtod(line.c_str() + colon + 1, nullptr);
        // Rounds to the nearest MHz, so 2999.9 gives 3000. The range check also keeps the
        // conversion to int defined. The first "cpu MHz" line decides the result, even when its
        // value is unusable.
        return mhz > 0 && mhz < 1e6 ? int(mhz + 0.5) : 0;
    }
    return 0;
}

std::string ProcSystemReadings::systemVolumeRoot() { return "/"; }

std::vector<VolumeReading> ProcSystemReadings::volumes()
{
    SysRoots roots;
    roots.sys = root_ + "/sys";
    roots.dev = root_ + "/dev";
    roots.mountInfo = root_ + "/proc/self/mountinfo";
    const std::vector<MountEntry> mounts = readMountTable(roots.mountInfo);
    std::map<std::string, std::string> letters;
    // Keyed by mount point, with the value in the form "E:", for the lookup in the loop below.
    for (const DriveLetter& letter : driveLetters(mounts, roots))
        letters[letter.mountPoint] = std::string(1, letter.letter) + ":";
    const std::map<std::string, std::string> labels = labelsByDevice(roots.dev);

    std::vector<VolumeReading> result;
    std::set<std::pair<unsigned, unsigned>> seenDevices;
    // A copy, because blockNumbersOfSource may replace the device numbers. It has to run first: an
    // anonymous major of 0 would make driveTypeOfMount answer Unknown and drop the volume, and the
    // duplicate check and the rotation test need the real numbers too.
    for (MountEntry mount : mounts) {
        blockNumbersOfSource(mount);
        VolumeReading volume;
        volume.type = driveTypeOfMount(mount.fsType, mount.source, mount.major, mount.minor, roots.sys);
        if (volume.type == DriveType::Unknown)
            continue;
        // Only these two types are checked for duplicates and labelled; the first mount in table
        // order stands for the device.
        const bool blockDevice = volume.type == DriveType::Fixed || volume.type == DriveType::Removable;
        // A device mounted twice (bind mounts) is one volume.
        if (blockDevice && !seenDevices.insert({mount.major, mount.minor}).second)
            continue;
        // The root folder is put in front only to reach the mount; volume.root below keeps the
        // path as the mount table gives it.
        const std::string path = root_ + mount.mountPoint;
        uint64_t used = 0;
        const bool sized = volume.type == DriveType::Remote
                               ? remoteSpace(path, volume.totalBytes, volume.availableBytes, used)
                               : spaceQuery_(path, volume.totalBytes, volume.availableBytes, used);
        // A volume without sizes is left out of the list, including a remote one whose server has
        // never answered.
        if (!sized)
            continue;
        volume.usedBytes = used;
        volume.root = withTrailingSlash(mount.mountPoint);
        volume.fileSystem = mount.fsType;
        if (auto letter = letters.find(mount.mountPoint); letter != letters.end())
            volume.driveLetter = letter->second;
        if (blockDevice)
            volume.label = volumeLabel(mount.source, labels);
        volume.seekPenalty = volume.type == DriveType::Fixed && isRotational(mount.major, mount.minor, roots.sys);
        result.push_back(volume);
    }
    return result;
}

// A hung network mount must not hold up the caller: its size is asked on a
// worker, waited for a short while, and a query that is still out is not
// asked again until it answers.
struct ProcSystemReadings::RemoteQuery {
    // Guards the fields below, which the worker writes and remoteSpace reads.
    std::mutex lock;
    std::condition_variable answered;
    // True from the start of a worker until it has stored its answer, so that at most one worker
    // is out for each record.
    bool pending = false;
    // Whether the last finished query succeeded; it keeps its value while a newer query is still
    // out.
    bool known = false;
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
    uint64_t usedBytes = 0;
};

// Starts a query unless one is already out, waits up to kRemoteQueryLimitMs, then gives the last
// finished answer, fresh or not. For a mount that hangs from the start this is false after 200 ms;
// for one that answered earlier it is the older sizes. Each later call waits again for the same
// worker and does not start another.
bool ProcSystemReadings::remoteSpace(const std::string& path, uint64_t& total, uint64_t& available, uint64_t& used)
{
    std::shared_ptr<RemoteQuery>& slot = remoteQueries_[path];
    if (!slot)
        slot = std::make_shared<RemoteQuery>();
    // The worker holds its own reference to the record and its own copies of path and query, so a
    // worker that ends late never touches this object, even if it has been destroyed meanwhile.
    const std::shared_ptr<RemoteQuery> query = slot;
    std::unique_lock<std::mutex> lock(query->lock);
    if (!query->pending) {
        // Set while the lock is held and before the thread starts, so the worker cannot clear it
        // too early.
        query->pending = true;
        std::thread([query, path, ask = spaceQuery_] {
            uint64_t t = 0, a = 0, u = 0;
            // Asked without the lock, since this is the call that may hang; holding the lock here
            // would block the next caller without a time limit.
            const bool ok = ask(path, t, a, u);
            std::lock_guard<std::mutex> guard(query->lock);
            query->pending = false;
            query->known = ok;
            query->totalBytes = t;
            query->availableBytes = a;
            query->usedBytes = u;
            query->answered.notify_all();
        }).detach();
    }
    // Releases the lock while waiting, which lets the worker store its answer. The predicate
    // covers spurious wake-ups and an answer that is already there.
    query->answered.wait_for(lock, std::chrono::milliseconds(kRemoteQueryLimitMs), [&] { return !query->pending; });
    total = query->totalBytes;
    available = query->availableBytes;
    used = query->usedBytes;
    return query->known;
}

} // namespace vemtra::platform
