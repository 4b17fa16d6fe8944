#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vemtra::platform {

// Processor time counters of all processors, in 100-nanosecond units; the
// kernel time includes the idle time.
struct ProcessorTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};

struct MemoryReading {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};

// Byte counters of the counted network interfaces, summed.
struct NetworkTotals {
    uint64_t receivedBytes = 0;
    uint64_t sentBytes = 0;
};

enum class DriveType { Unknown, Removable, Fixed, Remote, CdRom, RamDisk };

struct VolumeReading {
    std::string root;        // "/media/usb/" (or "C:\" from a Windows-form source)
    std::string label;       // the file system's own label, empty when none
    std::string fileSystem;  // "vfat", "ext4", "nfs4"
    std::string driveLetter; // "E:" when the volume has a drive-letter stand-in
    DriveType type = DriveType::Unknown;
    bool seekPenalty = false; // the whole disk behind it is rotational
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
    // What the file system has in use ("df"'s Used: blocks less free blocks,
    // counting the blocks kept for root); unknown where the system gives no counts.
    std::optional<uint64_t> usedBytes;
};

// The machine's state as the system-information provider samples it. Each
// reading answers false (or empty) when the system does not give it.
class SystemReadings {
public:
    virtual ~SystemReadings() = default;
    virtual bool processorTimes(ProcessorTimes& times) = 0;
    virtual bool memory(MemoryReading& reading) = 0;
    virtual bool networkTotals(NetworkTotals& totals) = 0;
    virtual int processorMhz() = 0; // nominal clock of processor 0, 0 when unknown
    // Volumes whose sizes could be read, in mount-table order.
    virtual std::vector<VolumeReading> volumes() = 0;
    virtual std::string systemVolumeRoot() = 0; // root of the volume holding the system
};

// Readings from /proc and /sys below a root folder ("" for the running
// system; tests give a recorded tree).
class ProcSystemReadings : public SystemReadings {
public:
    // Sizes of the file system at a path, as statvfs gives them.
    using SpaceQuery =
        std::function<bool(const std::string& path, uint64_t& total, uint64_t& available, uint64_t& used)>;

    explicit ProcSystemReadings(std::string sysroot = {}, SpaceQuery spaceQuery = {});

    bool processorTimes(ProcessorTimes& times) override;
    bool memory(MemoryReading& reading) override;
    bool networkTotals(NetworkTotals& totals) override;
    int processorMhz() override;
    std::vector<VolumeReading> volumes() override;
    std::string systemVolumeRoot() override;

    // How long a remote volume's size query may hold up a listing.
    static constexpr int kRemoteQueryLimitMs = 200;

private:
    struct RemoteQuery;
    bool remoteSpace(const std::string& path, uint64_t& total, uint64_t& available, uint64_t& used);

    std::string root_;
    SpaceQuery spaceQuery_;
    std::map<std::string, std::shared_ptr<RemoteQuery>> remoteQueries_;
};

DriveType driveTypeOfMount(const std::string& fsType, const std::string& source, unsigned major, unsigned minor,
                           const std::string& sysRoot);

} // namespace vemtra::platform
