/*
 * Scans a device for FAT boot sectors and directories and files the entries found into child
 * volumes. Analyze passes sectors first to CreateChildDevice, which may register a volume and sets
 * the current directory and volume key, then to ParseEntries, which uses that state to give nodes
 * a parent. Nodes wait in m_pending with their offset and key until a volume matches one of the
 * two, and AnalyzeFinish makes the last match and frees the rest. Where a volume's allocation
 * table can be read, its chains also decide which directory owns a cluster and where a file's data
 * lies.
 */
#include "engine/fs/bc_fat32_format.h"

#include <algorithm>
#include <vector>

#include "engine/core/BCBitmap.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/fs/bc_fat16.h"

namespace {

// Analyze files waiting nodes when its buffer starts on a multiple of 1 GiB, so that the pending
// list does not have to hold them until the scan ends.
constexpr unsigned long long kPlacementStride = 1ull << 30;
// Longest stretch one directory parse may cover: the largest FAT cluster.
constexpr unsigned kMaxParseBytes = 64 * 1024;

} // namespace

// Without a device the members set below keep their defaults, and Analyze returns at once.
BCFat32Format::BCFat32Format(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback)
{
    if (!device)
        return;
    auto* bcDevice = static_cast<BCDevice*>(device);
    m_deviceSize = device->GetSize();
    m_sectorSize = device->GetSectorSize();
    // Offsets in this class count from the start of m_device; AddVolume adds this value when it
    // asks for a child device.
    m_deviceStart = bcDevice->GetStartOffset();
    m_repair = new CRepairHighPart(device);
    m_isVolumeDevice = bcDevice->IsVolume();
    // Comes last because it reads m_sectorSize and, through AddVolume, m_deviceStart.
    m_selfVolume = CreateSelfDevice();
}

// Nodes already handed to a catalogue have left m_pending, so only those still waiting are freed
// here.
BCFat32Format::~BCFat32Format()
{
    delete m_repair;
    FreePending();
    ForgetVolumes();
}

// The object must have been created with new, and no pointer to it may be used after this call.
void BCFat32Format::Release() { delete this; }

void BCFat32Format::Clear()
{
    ForgetVolumes();
    FreePending();
}

bool BCFat32Format::IsStop() { return m_callback && m_callback->IsStop(); }

// Registers the device as a volume of its own when it is already known as FAT32. The result is
// kept in m_selfVolume, which stops CreateChildDevice from adding further volumes.
bool BCFat32Format::CreateSelfDevice()
{
    if (m_device->GetFileSystemType() != BFsFAT32)
        return false;
    BVolumeBrief brief;
    static_cast<BCDevice*>(m_device)->GetVolumeBrief(brief);
    // The volume covers the device from its first byte, so its range is restated relative to the
    // device.
    brief.start = 0;
    brief.end = brief.size;
    BFatLayout fat;
    std::vector<unsigned char> boot(m_sectorSize);
    // A sector under 512 bytes cannot hold the boot fields. On failure the layout is reset to
    // entryBytes 0, which turns off chain and free-space lookups; the volume is still added.
    if (m_sectorSize < 512 || !m_device->Read(0, boot.data(), m_sectorSize, true) ||
        !BCFAT32::GetFatLayout(boot.data(), m_sectorSize, true, fat))
        fat = BFatLayout{};
    const BString name = m_device->GetShowName();
    return AddVolume(brief, fat, &name) != nullptr;
}

bool BCFat32Format::Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer)
{
    if (!m_device)
        return true;
    const bool walked =
        WalkUnclaimedSectors(*this, m_callback, offset, buffer, [&](unsigned i, unsigned char* sector, unsigned long long at) {
            const unsigned sectorSize = buffer->GetSecterSize();
            // Must run before ParseEntries: when the sector opens a directory, this call makes it
            // the current one, and the entries parsed next take it as their parent.
            CreateChildDevice(at, sector, sectorSize);
            bool root = false;
            if (BCFAT32::CheckDirItems(sector, sectorSize, root))
                ParseEntries(at, buffer, i);
            return true;
        });
    // Only nodes whose key matches a volume are placed here. The looser match by range waits for a
    // root directory or the end of the scan.
    if (walked && offset % kPlacementStride == 0 && !m_volumes.empty() && !m_pending.empty())
        AddFilesToFileManager(false);
    return true;
}

// A directory's entries end where the next directory begins, even when the
// two lie back to back, and where the FAT gives the clusters to another.
unsigned BCFat32Format::ParseLimit(unsigned long long offset, BCIAnalyzeBuffer* buffer, unsigned sector) const
{
    const unsigned sectorSize = buffer->GetSecterSize();
    // With 512-byte sectors the stretch is at most 65536 / 512 = 128 sectors, cut short at the end
    // of the buffer. The lower bound of 1 keeps a sector larger than 64 KiB from giving an empty
    // stretch.
    const unsigned last = std::min(buffer->GetSecterCount(), sector + std::max(1u, kMaxParseBytes / sectorSize));
    const unsigned owner = ChainOwner(offset);
    unsigned next = sector + 1;
    for (unsigned parent = 0, own = 0; next < last; ++next) {
        // The first sector is not tested, as it may itself begin the directory being parsed. A
        // change between a known owner and 0 (unknown) also ends the stretch.
        if (BCFAT32::CheckDirBegin(buffer->GetBuffer(next), sectorSize, parent, own) ||
            ChainOwner(offset + (unsigned long long)(next - sector) * sectorSize) != owner)
            break;
    }
    return (next - sector) * sectorSize;
}

void BCFat32Format::ParseEntries(unsigned long long offset, BCIAnalyzeBuffer* buffer, unsigned sector)
{
    unsigned char* start = buffer->GetBuffer(sector);
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned limit = ParseLimit(offset, buffer, sector);
    // The owner is looked up once for the whole stretch; ParseLimit has already cut the stretch
    // where the chain owner changes.
    const unsigned long long owner = OwnerOf(offset);
    unsigned total = 0;
    while (total < limit) {
        unsigned consumed = 0;
        BFileInfor* node = nullptr;
        // A long name may begin before the stretch, in the cluster before
        // this one in the directory's chain.
        const BFatEntriesBefore before = [this, offset](unsigned count, std::vector<unsigned char>& entries) {
            return EntriesBefore(offset, count, entries);
        };
        bool inUse = false;
        // A non-zero result ends the parse. Only the first call gets `before`, because later
        // entries have their predecessors in this buffer.
        if (BCFAT32::AnalyzeDirItem(m_device, start + total, limit - total, consumed, &node, true, m_repair,
                                    total == 0 ? &before : nullptr, &inUse) != 0)
            break;
        // SaveFileInfor compares this parent with the node's id, so it has to be set first.
        node->parentId = owner;
        SaveFileInfor(node, offset, inUse);
        total += consumed;
    }
    // Rounded up, so a partly parsed sector counts as scanned: 704 bytes in 512-byte sectors give
    // (704 + 511) / 512 = 2.
    const unsigned sectors = (total + sectorSize - 1) / sectorSize;
    if (sectors)
        buffer->SetScanedSecter(sector, sectors, true);
    // Only the current directory's own entries say where it goes on; entries
    // that another directory's chain claims say nothing about it.
    if (owner != 0 && owner == m_currentDirectory)
        m_directoryNext = offset + (unsigned long long)std::max(sectors, 1u) * sectorSize;
}

// Entries without a "." entry of their own continue a directory only where
// it surely goes on: in its FAT chain when the volume's FAT is at hand and
// still holds one, else right after the current directory's entries seen
// last. A directory grown in pieces has its later clusters anywhere, often
// after another directory's start; entries of unknown owner go under the
// root rather than into a folder they never were in.
unsigned long long BCFat32Format::OwnerOf(unsigned long long offset) const
{
    if (const unsigned owner = ChainOwner(offset))
        return owner;
    // Had the offset been in the current directory's chain, ChainOwner would have named it. With a
    // chain at hand, a miss means the entries lie elsewhere, so mere adjacency is not enough.
    if (m_currentDirectory == 0 || m_currentHasChain)
        return 0;
    return offset == m_directoryNext ? m_currentDirectory : 0;
}

// The range begins at cluster 0 rather than at the volume's start, because ClusterStart subtracts
// that position and would wrap for a smaller offset.
const BCFat32Format::Volume* BCFat32Format::VolumeWithFat(unsigned long long offset) const
{
    // AddVolume keeps the list sorted from the highest start down, so where volumes overlap, the
    // one starting nearest before the offset is found first.
    for (const Volume& volume : m_volumes) {
        const BVolumeBrief& brief = volume.brief;
        if (volume.fat.entryBytes != 0 && brief.clusterSize != 0 && brief.start + brief.firstClusterOffset <= offset &&
            offset < brief.end)
            return &volume;
    }
    return nullptr;
}

// Needs no allocation table and also covers the area before the clusters, where a FAT16 root
// folder lies.
const BCFat32Format::Volume* BCFat32Format::VolumeAt(unsigned long long offset) const
{
    for (const Volume& volume : m_volumes) {
        const BVolumeBrief& brief = volume.brief;
        if (brief.clusterSize != 0 && brief.start <= offset && offset < brief.end)
            return &volume;
    }
    return nullptr;
}

// Returns false, with `value` untouched, when the cluster is outside the table or the sector
// cannot be read. Callers must not take that for a free entry.
bool BCFat32Format::ReadFatEntry(const Volume& volume, unsigned cluster, unsigned& value)
{
    IBDevice* device = volume.brief.device;
    const unsigned bytes = volume.fat.entryBytes;
    const unsigned sectorSize = device ? device->GetSectorSize() : 0;
    if ((bytes != 2 && bytes != 4) || sectorSize < 4 || cluster >= volume.fat.entries)
        return false;
    // Cluster 200 with 4-byte entries lies at byte 800; with 512-byte sectors the read starts at
    // 512 and the entry is at 288 within it.
    const unsigned long long at = (unsigned long long)cluster * bytes;
    std::vector<unsigned char> sector(sectorSize);
    if (!BCFAT32::ReadFat(device, volume.fat, at - at % sectorSize, sector.data(), sectorSize))
        return false;
    const unsigned char* entry = sector.data() + at % sectorSize;
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    value = bytes == 4 ? ReadLE32(entry) & 0x0FFFFFFF : ReadLE16(entry);
    return true;
}

// Accepts values that name a next cluster. 0 and 1 are no data clusters, and from firstMark on
// come the bad-cluster and end-of-chain marks.
bool BCFat32Format::IsChainLink(const Volume& volume, unsigned value)
{
    const unsigned firstMark = volume.fat.entryBytes == 4 ? 0x0FFFFFF7 : 0xFFF7;
    return value >= 2 && value < firstMark && value < volume.fat.entries;
}

// The table links forward only, so the predecessor is found by walking from the directory's first
// cluster. True with `previous` 0 means that `cluster` is the first one and nothing lies before
// it.
bool BCFat32Format::PreviousCluster(const Volume& volume, unsigned long long offset, unsigned cluster,
                                    unsigned& previous) const
{
    // Ends the walk when a damaged chain loops without meeting `cluster`.
    constexpr unsigned kMaxSteps = 1u << 16;
    unsigned first = ChainOwner(offset);
    // An unknown owner is taken to be the FAT32 root folder. The layout holds 0 there for FAT16,
    // and the search then fails.
    if (first == 0)
        first = volume.fat.rootCluster;
    if (first < 2)
        return false;
    previous = 0;
    if (cluster == first)
        return true;
    unsigned value = 0;
    for (unsigned at = first, steps = 0; steps < kMaxSteps; at = value, ++steps) {
        if (!ReadFatEntry(volume, at, value) || !IsChainLink(volume, value))
            return false;
        if (value == cluster) {
            previous = at;
            return true;
        }
    }
    return false;
}

// Reads back from `offset` along the directory: within a cluster the entries
// before lie just before; at a cluster's start they end the cluster before it
// in the chain, which only a readable FAT tells.
bool BCFat32Format::EntriesBefore(unsigned long long offset, unsigned count, std::vector<unsigned char>& entries) const
{
    entries.clear();
    const Volume* volume = VolumeAt(offset);
    if (!volume)
        return false;
    const unsigned long long clusterSize = volume->brief.clusterSize;
    const unsigned long long base = volume->brief.start + volume->brief.firstClusterOffset;
    // 20 entries make 640 bytes. If the position is 512 bytes into a cluster, the first round
    // reads those 512 and the next takes 128 from the end of the previous cluster.
    const unsigned long long wanted = (unsigned long long)count * kFatEntrySize;
    unsigned long long position = offset;
    std::vector<unsigned char> piece;
    while (entries.size() < wanted) {
        const unsigned long long need = wanted - entries.size();
        unsigned long long from = 0;
        unsigned long long to = position;
        // Data clusters are numbered from 2, so anything below this bound is outside them.
        if (position < base + 2 * clusterSize) {
            // The FAT16 root folder lies before the clusters, in one piece.
            from = position - std::min(need, position - volume->brief.start);
        } else if (const unsigned long long start = ClusterStart(*volume, position); start != position) {
            from = std::max(start, position - need);
        } else {
            unsigned previous = 0;
            if (!PreviousCluster(*volume, position, unsigned((position - base) / clusterSize), previous))
                return false;
            // The directory starts here, so having fewer entries than asked for is a complete
            // answer and not a failure.
            if (previous == 0)
                return true;
            // The end of the previous cluster: for cluster 5 of 4096 bytes that is base + 6 *
            // 4096.
            to = base + (unsigned long long)(previous + 1) * clusterSize;
            from = to - std::min(need, clusterSize);
        }
        if (from >= to)
            return false;
        piece.resize(to - from);
        if (!m_device->Read(from, piece.data(), unsigned(piece.size()), true))
            return false;
        // The walk goes backwards, so each piece goes in front to keep the entries in disk order.
        entries.insert(entries.begin(), piece.begin(), piece.end());
        position = from;
    }
    return true;
}

// The offset must not lie before cluster 0, and the cluster size must not be 0. With base 0x4000
// and clusters of 0x1000, offset 0x6A00 gives 0x6A00 - 0xA00 = 0x6000.
unsigned long long BCFat32Format::ClusterStart(const Volume& volume, unsigned long long offset)
{
    const unsigned long long base = volume.brief.start + volume.brief.firstClusterOffset;
    return offset - (offset - base) % volume.brief.clusterSize;
}

// Gives the first cluster of the directory whose recorded chain holds this offset, or 0 when none
// is known. The map is keyed by the device offset of a cluster's start, hence the rounding down.
unsigned BCFat32Format::ChainOwner(unsigned long long offset) const
{
    const Volume* volume = m_clusterOwner.empty() ? nullptr : VolumeWithFat(offset);
    if (!volume)
        return 0;
    const auto found = m_clusterOwner.find(ClusterStart(*volume, offset));
    return found == m_clusterOwner.end() ? 0 : found->second;
}

// Makes `own` the current directory and, if the table still holds its chain, records it as owner
// of the chain's clusters. Callers pass 0 at a boot sector or root folder, which leaves no current
// directory.
void BCFat32Format::StartDirectory(unsigned own, unsigned long long offset)
{
    m_currentDirectory = own;
    m_directoryNext = offset;
    m_currentHasChain = false;
    const Volume* volume = own < 2 ? nullptr : VolumeWithFat(offset);
    if (!volume || own >= volume->fat.entries || volume->fat.fatOffset > 0xFFFFFFFFull)
        return;
    // A free first cluster: the directory was deleted and its chain with it.
    // An unreadable FAT sector tells nothing either way.
    unsigned next = 0;
    if (!ReadFatEntry(*volume, own, next) || next == 0)
        return;
    // The "." entry must lie in the cluster it names, or this is not the
    // volume's own directory.
    const unsigned long long base = volume->brief.start + volume->brief.firstClusterOffset;
    if (ClusterStart(*volume, offset) != base + (unsigned long long)own * volume->brief.clusterSize)
        return;
    // From here on OwnerOf relies on the recorded chain and no longer on adjacency.
    m_currentHasChain = true;
    // A cluster already owned ends the walk: a loop, or a chain run into
    // another one.
    for (unsigned cluster = own;
         m_clusterOwner.emplace(base + (unsigned long long)cluster * volume->brief.clusterSize, own).second;) {
        // The cluster is recorded before its entry is read, so the last one keeps its owner even
        // when the read fails or the chain ends.
        if (!ReadFatEntry(*volume, cluster, next) || !IsChainLink(*volume, next))
            break;
        cluster = next;
    }
}

// Tells a boot sector, a root folder and the start of a subfolder apart, and updates the current
// directory for each. Returns true only when a volume was added.
bool BCFat32Format::CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int length)
{
    BVolumeBrief brief;
    BFatLayout fat;
    unsigned long long candidateStart = 0;
    unsigned long long candidateOffset = 0;
    if (!m_selfVolume && (BCFAT32::StrictAnalyzeDbr(m_device, offset, sector, int(length), brief) ||
                          BCFAT16::StrictAnalyzeDbr(m_device, offset, sector, int(length), brief))) {
        StartDirectory(0, offset);
        m_currentVolumeKey = brief.firstClusterOffset;
        candidateStart = brief.start;
        candidateOffset = brief.firstClusterOffset;
        if (!BCFAT32::GetFatLayout(sector, length, brief.fileSystemType == BFsFAT32, fat))
            fat = BFatLayout{};
    } else {
        bool root = false;
        if (!BCFAT32::CheckDirItems(sector, length, root))
            return false;
        if (root) {
            StartDirectory(0, offset);
            if (m_selfVolume)
                return false;
            // Entries after a root folder no longer take the earlier key. What is waiting is
            // settled now, exact keys first and then by range, so that a range match cannot take a
            // node from the volume its key names.
            m_currentVolumeKey = kNoVolume;
            if (!m_volumes.empty() && !m_pending.empty())
                AddFilesToFileManager(false);
            if (!m_volumes.empty() && !m_pending.empty())
                AddFilesToFileManager(true);
            return false;
        }
        unsigned parent = 0;
        unsigned own = 0;
        if (!BCFAT32::CheckDirBegin(sector, length, parent, own))
            return false;
        // The volume the device stands for keeps its folders too; it only
        // gets no other volume.
        StartDirectory(own, offset);
        // Geometry is guessed from folders only on a device that is a volume but was not
        // registered as a volume of its own.
        if (m_selfVolume || !m_isVolumeDevice)
            return false;
        m_samples.push_back({parent, own, offset});
        unsigned long long position = 0;
        unsigned clusterSize = 0;
        if (!GetFirstClustOffsetAndClustSize(position, clusterSize))
            return false;
        m_currentVolumeKey = position;
        brief = BVolumeBrief{};
        brief.size = m_deviceSize;
        // The guess yields the place of cluster 0, which serves as the volume's start. `fat` stays
        // empty, so no table lookups are made for such a volume, and AddVolume replaces size and
        // end by what the child device reports.
        brief.start = position;
        brief.end = position + m_deviceSize;
        brief.clusterSize = clusterSize;
        brief.fileSystemType = BFsFAT32;
        candidateStart = position;
    }
    if (IsKnownVolume(candidateStart, candidateOffset))
        return false;
    return AddVolume(brief, fat) != nullptr;
}

// Compares where cluster 0 lies as well as the starts. A known volume at 0x100000 with its
// clusters at 0x400000 from there matches a guess at 0x500000 with offset 0, since both sums are
// 0x500000.
bool BCFat32Format::IsKnownVolume(unsigned long long start, unsigned long long firstClusterOffset) const
{
    return std::any_of(m_volumes.begin(), m_volumes.end(), [&](const Volume& volume) {
        const BVolumeBrief& known = volume.brief;
        // A volume that does not start the device (a partition of a disk
        // image opened as one volume) is known by where its cluster 0 lies:
        // its folders, met again, describe it and not a second volume.
        return known.start == start || (start != 0 && known.firstClusterOffset == start) ||
               (firstClusterOffset != 0 &&
                (known.start == firstClusterOffset || known.firstClusterOffset == firstClusterOffset)) ||
               known.start + known.firstClusterOffset == start + firstClusterOffset;
    });
}

// Returns null, with nothing registered, when the child device cannot be created.
IBDevice* BCFat32Format::AddVolume(const BVolumeBrief& brief, const BFatLayout& fat, const BString* name)
{
    IBDevice* child = m_device->CreateChild(m_deviceStart + brief.start, m_deviceStart + brief.end, brief.clusterSize,
                                            brief.firstClusterOffset, brief.fileSystemType);
    if (!child)
        return nullptr;
    if (name)
        child->SetShowName(*name);
    BFileManager* catalogue = static_cast<BCDevice*>(child)->GetFileManager();
    catalogue->SetCallback(m_callback);
    // First-level folders name cluster 0 as their parent.
    catalogue->SetRootID(0);

    Volume volume;
    volume.brief = brief;
    volume.brief.device = static_cast<BCDevice*>(child);
    // The child may report another size than the brief asked for; the range used for matching
    // offsets follows the child.
    volume.brief.size = child->GetSize();
    volume.brief.end = brief.start + volume.brief.size;
    volume.fat = fat;
    // Inserts before the first volume that starts at or below this one, which keeps the descending
    // order the lookups rely on.
    auto place = std::find_if(m_volumes.begin(), m_volumes.end(),
                              [&](const Volume& known) { return known.brief.start <= brief.start; });
    m_volumes.insert(place, volume);
    return child;
}

// Solves offset = base + cluster * size from five subfolder starts. Cluster 10 at 1089536 and
// cluster 14 at 1105920 give 16384 / 4 = 4096 bytes per cluster and a base of 1089536 - 40960 =
// 1048576.
bool BCFat32Format::GetFirstClustOffsetAndClustSize(unsigned long long& firstClusterOffset, unsigned int& clusterSize)
{
    if (m_samples.size() < kSamplesNeeded)
        return false;
    long long cluster[5];
    long long offset[5];
    for (unsigned k = 0; k < 5; ++k) {
        cluster[k] = m_samples[k].own;
        offset[k] = (long long)m_samples[k].offset;
    }
    // Cleared whatever the outcome, so a failed attempt is followed by one on new samples.
    m_samples.clear();
    long long step = 0;
    for (unsigned k = 1; k < 5; ++k) {
        const long long clusters = cluster[k] - cluster[k - 1];
        // Two samples naming the same cluster would make the division below divide by zero.
        if (clusters == 0)
            return false;
        const long long size = (offset[k] - offset[k - 1]) / clusters;
        if (k == 1)
            step = size;
        else if (size != step)
            return false;
    }
    // A cluster is a whole number of 512-byte units, and the size must fit the 32-bit result.
    if (step <= 0 || step % 512 != 0 || step > 0xFFFFFFFFll)
        return false;
    long long base[5];
    for (unsigned k = 0; k < 5; ++k)
        base[k] = offset[k] - cluster[k] * step;
    if ((base[1] != 0 && base[2] != base[1]) || (base[2] != 0 && base[3] != base[2]))
        return false;
    // Offsets are kept in 64 bits: a lost volume may lie past 4 GiB.
    if (base[3] < 0 || (unsigned long long)base[3] >= m_deviceSize)
        return false;
    firstClusterOffset = (unsigned long long)base[3];
    clusterSize = unsigned(step);
    return true;
}

// Takes over the node: until a catalogue gets it, FreePending is what releases it.
void BCFat32Format::SaveFileInfor(BFileInfor* node, unsigned long long offset, bool inUse)
{
    if (!node)
        return;
    unsigned long long key = m_currentVolumeKey;
    // A node whose parent number is not below its own goes under the root. The key is dropped for
    // it and for the nodes that follow, until CreateChildDevice sets a new one.
    if (node->parentId >= node->id) {
        node->parentId = 0;
        m_currentVolumeKey = kNoVolume;
        key = kNoVolume;
    }
    m_pending.push_back({node, offset, key, inUse});
}

// Null means no volume fits yet, and the entry stays pending.
BCFat32Format::Volume* BCFat32Format::FindVolume(const Pending& entry, bool byRange)
{
    for (Volume& volume : m_volumes) {
        const BVolumeBrief& brief = volume.brief;
        if (byRange ? brief.start <= entry.offset && entry.offset < brief.end : entry.key == brief.start)
            return &volume;
    }
    return nullptr;
}

void BCFat32Format::AddFilesToFileManager(bool byRange)
{
    if (m_volumes.empty() || m_pending.empty())
        return;
    // Unmatched entries are moved down over the placed ones in order. If the second of three is
    // placed, the third moves to slot 1 and the list shrinks to two, so a placed node is not freed
    // later with the pending ones.
    size_t kept = 0;
    for (Pending& entry : m_pending) {
        if (!entry.node)
            continue;
        if (Volume* volume = FindVolume(entry, byRange))
            FileInto(*volume, entry.node, entry.inUse);
        else
            m_pending[kept++] = entry;
    }
    m_pending.resize(kept);
}

void BCFat32Format::FileInto(Volume& volume, BFileInfor* node, bool inUse)
{
    const unsigned long long scannedClusterSize = m_device->GetClusterSize();
    const unsigned long long volumeClusterSize = volume.brief.clusterSize;
    // Run lengths were counted in the scanned device's clusters and are converted to the volume's,
    // rounding up: 10 clusters of 512 bytes become (5120 + 4095) / 4096 = 2. This precedes
    // FollowChain, which takes the count as the number of clusters to find.
    if (volumeClusterSize != 0) {
        for (BCRunList* run = node->runList; run; run = run->next) {
            if (run->type == BRunListNormal)
                run->SetExtent(run->StartCluster(),
                               (run->ClusterCount() * scannedClusterSize + volumeClusterSize - 1) / volumeClusterSize);
        }
    }
    // A file still in use lies where its chain says, wherever that is; only
    // a deleted one (or one whose chain is gone) is guessed from free space.
    const bool chained = inUse && BFileInfor::IsFile(node) && FollowChain(volume, node);
    if (!chained && BFileInfor::IsFile(node) && volume.fat.entryBytes != 0) {
        // The map is loaded when a file first needs it, and tried once, so an unreadable table is
        // not read again for each file.
        if (!volume.allocationTried) {
            volume.allocationTried = true;
            volume.allocation = new BCBitmap(BBitmapMemory);
            if (!BCFAT32::LoadAllocationMap(volume.brief.device, volume.fat, *volume.allocation)) {
                delete volume.allocation;
                volume.allocation = nullptr;
            }
        }
        if (volume.allocation)
            BCFAT32::TakeFreeClusters(*volume.allocation, volume.fat.entries, node);
    }
    volume.brief.device->GetFileManager()->AddFile(node, BCAddNoCheck);
}

// Takes the first cluster and the count from a single guessed run and replaces it by the extents
// the table gives. On any failure the node keeps its guess, and FileInto turns to the free
// clusters.
bool BCFat32Format::FollowChain(const Volume& volume, BFileInfor* node)
{
    const BCRunList* guess = node->runList;
    IBDevice* device = volume.brief.device;
    const unsigned bytes = volume.fat.entryBytes;
    const unsigned sectorSize = device ? device->GetSectorSize() : 0;
    if ((bytes != 2 && bytes != 4) || sectorSize < 4 || !guess || guess->type != BRunListNormal || guess->next)
        return false;
    const unsigned long long needed = guess->ClusterCount();
    const unsigned long long first = guess->StartCluster();
    // The count comes from the entry and may be nonsense; a file cannot have more clusters than
    // the volume, and this also bounds the loop below.
    if (needed == 0 || needed > volume.fat.entries || first > 0xFFFFFFFFull || !IsChainLink(volume, unsigned(first)))
        return false;
    const unsigned endMark = bytes == 4 ? 0x0FFFFFF8 : 0xFFF8;
    // Chains mostly run forward through the table: one read per FAT sector.
    std::vector<unsigned char> sector(sectorSize);
    // No table sector starts at this value, so the first round has to read.
    unsigned long long sectorAt = ~0ull;
    std::vector<std::pair<unsigned long long, unsigned long long>> extents;
    unsigned cluster = unsigned(first);
    for (unsigned long long taken = 0; taken < needed; ++taken) {
        // Neighbouring clusters join into one extent: the chain 5, 6, 7, 20 becomes {5, 3} and
        // {20, 1}.
        if (!extents.empty() && extents.back().first + extents.back().second == cluster)
            ++extents.back().second;
        else
            extents.emplace_back(cluster, 1);
        const unsigned long long at = (unsigned long long)cluster * bytes;
        if (at - at % sectorSize != sectorAt) {
            sectorAt = at - at % sectorSize;
            if (!BCFAT32::ReadFat(device, volume.fat, sectorAt, sector.data(), sectorSize))
                return false;
        }
        const unsigned char* entry = sector.data() + at % sectorSize;
        const unsigned next = bytes == 4 ? ReadLE32(entry) & 0x0FFFFFFF : ReadLE16(entry);
        // A chain that ends early, runs on past the size or loops (a loop
        // never reaches the end mark) does not hold this file.
        if (taken + 1 == needed ? next < endMark : !IsChainLink(volume, next))
            return false;
        cluster = next;
    }
    return BCFAT32::SetRuns(node, extents);
}

// After a stop nothing more is placed and waiting nodes are dropped, but the catalogues are still
// finished and told of the stop.
bool BCFat32Format::AnalyzeFinish(bool)
{
    if (!IsStop()) {
        if (!m_volumes.empty() && !m_pending.empty())
            AddFilesToFileManager(false);
        if (!m_volumes.empty() && !m_pending.empty())
            AddFilesToFileManager(true);
    }
    FreePending();
    // Runs after the last placement, so a parent filed late is in the catalogue before nodes
    // without one are dealt with.
    for (Volume& volume : m_volumes)
        volume.brief.device->GetFileManager()->FinishNoParentList(IsStop());
    return true;
}

void BCFat32Format::FreePending()
{
    for (Pending& entry : m_pending)
        BFileInfor::FreeFileInfor(entry.node);
    m_pending.clear();
}

// The allocation maps belong to this class and are deleted here; the child devices are not.
void BCFat32Format::ForgetVolumes()
{
    for (Volume& volume : m_volumes)
        delete volume.allocation;
    m_volumes.clear();
}
