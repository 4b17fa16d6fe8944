/*
 * Finds the volumes of a disk and quick scans them one by one. Create asks for a file system at
 * the disk's first sector and, failing that, probes the entries of the partition table, then makes
 * a child device for each volume found. Scan walks those children, builds a scan object for each
 * through BCRecovery and wraps the caller's callback so that progress adds up over the volumes.
 * That wrapper lives for one round of the loop, so the file catalogues must be given the caller's
 * callback again before the round ends.
 */
#include "engine/BCPartitionScan.h"

#include <algorithm>

#include "engine/BCRecovery.h"
#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "platform/PartitionTable.h"

namespace pf = vemtra::platform;

// The device stays with the disk. The scan is set only while Scan works on this volume and is null
// before and after.
struct BCPartitionScan::Volume {
    IBDevice* device = nullptr;
    IBScan* scan = nullptr;
};

// The volumes are scanned one after another, each reporting its own progress:
// scaled into the share of the disk it covers, the user sees one bar that
// only moves forward.
class BCPartitionScan::ProgressScale final : public BICallback {
public:
    ProgressScale(BICallback* outer, unsigned long long before, unsigned long long share, unsigned long long whole)
        : m_outer(outer), m_before(before), m_share(share), m_whole(whole)
    {
    }
    ~ProgressScale() = default;

    int Callback(IBDevice* device, BCallbackType type, void* data) override
    {
        // Other notices, and progress without data or with an empty whole, are passed on
        // untouched.
        if (type != BCallbackScanProgress || !data || m_whole == 0)
            return m_outer->Callback(device, type, data);
        // Scales a copy, so the scanner's own progress record keeps its figures.
        BScanProgress scaled = *static_cast<const BScanProgress*>(data);
        // The product of two 64-bit sizes can pass 64 bits, hence the wide type. With 50 of 100
        // done, a share of 200, 300 before it and a whole of 1000, the report becomes 400 of 1000.
        // Capping done at total keeps a volume from overrunning its share.
        const unsigned __int128 part =
            scaled.total ? (unsigned __int128)std::min(scaled.done, scaled.total) * m_share / scaled.total : 0;
        scaled.done = m_before + (unsigned long long)part;
        scaled.total = m_whole;
        return m_outer->Callback(device, type, &scaled);
    }
    bool IsStop() override { return m_outer->IsStop(); }
    bool Filter(void* node) override { return m_outer->Filter(node); }
    bool IsPause() override { return m_outer->IsPause(); }

private:
    BICallback* m_outer;
    unsigned long long m_before;
    unsigned long long m_share;
    unsigned long long m_whole;
};

namespace {

struct FoundVolume {
    unsigned long long start = 0; // from the start of the disk
    unsigned long long end = 0;
    unsigned int clusterSize = 0;
    unsigned long long firstClusterOffset = 0;
    BFileSystemType fileSystem = BFsUnknown;
};

// These are the file systems for which the quick column of kPlans in BCRecovery.cpp names a
// scanner. The two must stay in step, or Create makes children that CreateScanObject has no
// scanner for.
bool quickScanReads(BFileSystemType fileSystem)
{
    return fileSystem == BFsNTFS || fileSystem == BFsFAT32 || fileSystem == BFsFAT16 || fileSystem == BFsExFAT;
}

// The file system a partition holds, read from its own first sector through
// a throw-away view of that range.
bool probeVolume(BCDevice* disk, const pf::PartitionTableEntry& entry, FoundVolume& found)
{
    const unsigned long long diskStart = disk->GetStartOffset();
    const unsigned long long diskLength = disk->GetEndOffset() - diskStart;
    // Checking the offset here keeps diskLength - entry.offset below from wrapping.
    if (entry.length == 0 || entry.offset >= diskLength)
        return false;
    auto* view = static_cast<BCDevice*>(disk->Clone());
    if (!view)
        return false;
    // Narrows the clone to the partition, so that the probe starts at the partition's first
    // sector. A length that reaches past the disk is cut at the disk's end.
    BVolumeBrief brief;
    view->GetVolumeBrief(brief);
    brief.start = diskStart + entry.offset;
    brief.end = brief.start + std::min<unsigned long long>(entry.length, diskLength - entry.offset);
    brief.size = brief.end - brief.start;
    brief.firstClusterOffset = 0;
    brief.clusterSize = disk->GetSectorSize();
    brief.fileSystemType = BFsUnknown;
    view->SetVolumeBrief(brief);
    unsigned long long volumeSize = 0;
    const bool recognised =
        BCDevice::GetVolumeInfor(view, found.clusterSize, found.firstClusterOffset, volumeSize, found.fileSystem);
    view->Release();
    if (!recognised || !quickScanReads(found.fileSystem))
        return false;
    found.start = brief.start;
    // A volume may be smaller than its partition but is not taken beyond it. Where no size was
    // given, the partition's length counts.
    found.end = brief.start + std::min<unsigned long long>(volumeSize ? volumeSize : brief.size, brief.size);
    return true;
}

std::vector<FoundVolume> volumesOf(BCDevice* disk)
{
    std::vector<FoundVolume> volumes;
    FoundVolume whole;
    unsigned long long wholeSize = 0;
    // A file system from the first sector on (a card formatted without a
    // table) is read before any table: its boot sector also ends in 55 AA.
    if (BCDevice::GetVolumeInfor(disk, whole.clusterSize, whole.firstClusterOffset, wholeSize, whole.fileSystem)) {
        // A recognised file system without a quick scan still ends the search: the list stays
        // empty and no partition table is looked for.
        if (quickScanReads(whole.fileSystem)) {
            whole.start = disk->GetStartOffset();
            whole.end = whole.start + (wholeSize ? wholeSize : disk->GetSize());
            volumes.push_back(whole);
        }
        return volumes;
    }
    const pf::PartitionTable table = pf::parsePartitionTable(
        [disk](uint64_t offset, void* buffer, size_t length) {
            // The cast to unsigned would cut a longer request short, so such a request fails
            // instead.
            return length <= 0xFFFFFFFFu && disk->Read(offset, buffer, unsigned(length), true);
        },
        disk->GetSectorSize());
    for (const pf::PartitionTableEntry& entry : table.entries) {
        FoundVolume found;
        if (probeVolume(disk, entry, found))
            volumes.push_back(found);
    }
    return volumes;
}

void handBackCatalogues(IBDevice* device, BICallback* callback)
{
    // Siblings are walked by the loop and children by recursion; a null device ends both.
    for (; device; device = device->GetBrother()) {
        if (BFileManager* catalogue = static_cast<BCDevice*>(device)->GetFileManager())
            catalogue->SetCallback(callback);
        handBackCatalogues(device->GetChild(), callback);
    }
}

} // namespace

BCPartitionScan::BCPartitionScan(IBDevice* disk, BICallback* callback) : m_disk(disk), m_callback(callback) {}

BCPartitionScan::~BCPartitionScan()
{
    for (Volume& volume : m_volumes)
        BCRecovery::DeleteScanObject(volume.scan);
}

BCPartitionScan* BCPartitionScan::Create(IBDevice* disk, BICallback* callback)
{
    auto* device = static_cast<BCDevice*>(disk);
    // An image file is opened as a volume whether or not it holds a table.
    if (!device || !callback)
        return nullptr;
    auto* scan = new BCPartitionScan(disk, callback);
    for (const FoundVolume& found : volumesOf(device)) {
        IBDevice* child =
            disk->CreateChild(found.start, found.end, found.clusterSize, found.firstClusterOffset, found.fileSystem);
        if (child)
            scan->m_volumes.push_back({child, nullptr});
    }
    if (scan->m_volumes.empty()) {
        scan->Release();
        return nullptr;
    }
    return scan;
}

bool BCPartitionScan::Scan()
{
    unsigned long long whole = 0;
    for (const Volume& volume : m_volumes)
        whole += volume.device->GetSize();
    unsigned long long before = 0;
    bool anyScanned = false;
    for (Volume& volume : m_volumes) {
        if (m_callback->IsStop())
            break;
        const unsigned long long share = volume.device->GetSize();
        ProgressScale scale(m_callback, before, share, whole);
        volume.scan = BCRecovery::CreateScanObject(volume.device, &scale, BScanQuick, BFsUnknown);
        // Scan stands left of the || so that it runs even after an earlier volume has succeeded.
        if (volume.scan)
            anyScanned = volume.scan->Scan() || anyScanned;
        // The catalogues keep the callback they were filed with; the scaler
        // ends here.
        if (BFileManager* catalogue = static_cast<BCDevice*>(volume.device)->GetFileManager())
            catalogue->SetCallback(m_callback);
        // Devices below the volume can have catalogues of their own, which must also let go of the
        // scaler while it still exists.
        handBackCatalogues(volume.device->GetChild(), m_callback);
        BCRecovery::DeleteScanObject(volume.scan);
        volume.scan = nullptr;
        before += share;
    }
    // A stop asked for by the user counts as success, even if no volume was scanned.
    return anyScanned || m_callback->IsStop();
}

void BCPartitionScan::Release() { delete this; }

bool BCPartitionScan::Save(IBFile* file) { return m_disk && m_disk->Save(file); }
