/*
 * Reads exFAT structures from raw bytes: boot sectors, directory entry sets, the FAT and the
 * allocation bitmap. A boot sector gives the geometry; AnalyzeDirItem turns entry sets into
 * catalogue nodes whose run list first assumes consecutive clusters, and FollowChain replaces that
 * list for files marked as chained. The chain is taken from the FAT or, for a deleted file, from
 * the free clusters in the bitmap. The state shared between calls is the caller's BCExFatChain,
 * which remembers whether the bitmap was tried and loaded.
 */
#include "engine/fs/bc_exfat.h"

#include <algorithm>
#include <vector>

#include "engine/core/BCBitmap.h"
#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/core/BCTime.h"

namespace {

constexpr unsigned kFileSystemName = 3;
constexpr unsigned kVolumeLength = 72;
constexpr unsigned kClusterHeapOffset = 88;
constexpr unsigned kSectorsPerClusterShift = 109;
constexpr unsigned long long kMaxExfatClusterSize = 0x2000000;
constexpr unsigned kRootSearchSectors = 36;

// Entry types.
constexpr unsigned char kFileEntry = 0x85;
constexpr unsigned char kDeletedFileEntry = 0x05;
constexpr unsigned char kStreamEntry = 0x40; // with bit 7 cleared
constexpr unsigned char kBitmapEntry = 0x81;
constexpr unsigned char kUpcaseEntry = 0x82;
constexpr unsigned char kLabelEntry = 0x03; // with bit 7 cleared

// Offsets within an entry set, from the file entry's first byte.
constexpr unsigned kAttributes = 4;
constexpr unsigned kCreateTimestamp = 8;
constexpr unsigned kStreamFlags = 33;
constexpr unsigned kNameLength = 35;
constexpr unsigned kValidDataLength = 40;
constexpr unsigned kFirstCluster = 52;
constexpr unsigned kDataLength = 56;
constexpr unsigned kNameUnitsPerEntry = 15;
constexpr unsigned kDirectoryAttribute = 0x10;
// Stream flags: clusters allocated; and they lie in a row, not chained.
constexpr unsigned char kAllocationPossible = 0x01;
constexpr unsigned char kNoFatChain = 0x02;

// Bitmap entry fields.
constexpr unsigned kBitmapFirstCluster = 20;
constexpr unsigned kBitmapLength = 24;
constexpr unsigned kBitmapSearchEntries = 9;
constexpr unsigned kBitmapReadStep = 1u << 20;

constexpr uint32_t kBadCluster = 0xFFFFFFF7;

// Types that do not begin an entry set. Stepping over them lets AnalyzeDirItem start on the last
// name entry of the set before, or pass the rest of a set it does not report.
bool isSkipped(unsigned char type)
{
    switch (type) {
    case 0x03:
    case 0x40:
    case 0x41:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0xC0:
    case 0xC1:
        return true;
    default:
        return false;
    }
}

// The name entries come after the file and stream entries, and the caller has checked that they
// all lie in the data. A 20-unit name has 2 entries: 30 units are gathered and the padding is cut
// off at 20.
BString nameOfEntrySet(const unsigned char* set, unsigned nameEntries, unsigned length)
{
    std::u16string units;
    units.reserve(nameEntries * kNameUnitsPerEntry);
    for (unsigned e = 0; e < nameEntries; ++e) {
        const unsigned char* entry = set + 2 * BCExFat::kEntrySize + e * BCExFat::kEntrySize;
        for (unsigned u = 0; u < kNameUnitsPerEntry; ++u)
            units.push_back(char16_t(ReadLE16(entry + 2 + 2 * u)));
    }
    units.resize(std::min<size_t>(units.size(), length));
    return BString(units.c_str(), int(units.size()));
}

// The date is the upper half of the timestamp: 7 bits of years from 1980, 4 of month, 5 of day. A
// half of 0x5A21 gives year 45, month 1 and day 1. The time of day in the lower half is not used.
unsigned long long creationTime(const unsigned char* set)
{
    const unsigned date = ReadLE32(set + kCreateTimestamp) >> 16;
    unsigned long long t = 0;
    BCTime::MakeCTime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, t);
    return t;
}

BCRunList* extent(unsigned long long start, unsigned long long count)
{
    BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
    if (run)
        run->SetExtent(start, count);
    return run;
}

// The caller must have made sure that the whole set lies within the data. The run list assumes
// consecutive clusters; an empty file, or one whose cluster size is unknown, is given none.
BFileInfor* makeNode(IBDevice* device, const unsigned char* set, unsigned nameEntries, bool deleted)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    if (!node)
        return nullptr;
    const bool directory = (ReadLE16(set + kAttributes) & kDirectoryAttribute) != 0;
    const unsigned char flags = set[kStreamFlags];
    node->name = nameOfEntrySet(set, nameEntries, set[kNameLength]);
    node->id = ReadLE32(set + kFirstCluster);
    node->attributes = directory ? BFileAttrFolder : BFileAttrFile;
    if (deleted)
        node->attributes |= BFileAttrDeleted;
    // Flags of 1 mean a chain in the FAT and set the bit; 3 means consecutive clusters and 0 no
    // allocation, and neither sets it.
    if ((flags & (kAllocationPossible | kNoFatChain)) == kAllocationPossible)
        node->attributes |= BFileAttrFragment;
    node->createdTime = node->modifiedTime = creationTime(set);
    if (directory)
        return node; // a folder has size 0 in the catalogue
    node->size = ReadLE64(set + kValidDataLength);
    const unsigned cluster = device ? device->GetClusterSize() : 0;
    // Rounded up to whole clusters: 10,000 bytes in clusters of 4,096 take 3.
    if (cluster && node->size)
        node->runList = extent(node->id, (node->size + cluster - 1) / cluster);
    return node;
}

bool inHeap(unsigned cluster, unsigned clusterCount)
{
    // The first test keeps the subtraction from wrapping for 0 and 1. With 100 clusters the valid
    // numbers are 2 to 101.
    return cluster >= BCExFat::kFirstDataCluster && cluster - BCExFat::kFirstDataCluster < clusterCount;
}

// bitmapTried is set before the load, so a bitmap that cannot be read is not read again for each
// file. A load that fails halfway may leave bits in the object, but bitmapLoaded stays false and
// they are not consulted.
bool ensureBitmap(BCExFatChain& chain)
{
    if (!chain.bitmapTried && chain.bitmap) {
        chain.bitmapTried = true;
        chain.bitmapLoaded =
            BCExFat::LoadBitmap(chain.volume, chain.rootCluster, chain.clusterCount, *chain.bitmap);
    }
    return chain.bitmapLoaded;
}

// The end and bad-cluster marks are tested first, as they would otherwise count as out of range
// and broken. A free entry, 0, fails the heap test. next is written only for BCExFatLinkNext.
BCExFatLink classify(uint32_t value, unsigned clusterCount, unsigned& next)
{
    if (value >= kBadCluster)
        return BCExFatLinkEnd;
    if (!inHeap(value, clusterCount))
        return BCExFatLinkBroken;
    next = value;
    return BCExFatLinkNext;
}

// FAT entries read a block at a time: a chain mostly moves forward.
class FatReader {
public:
    FatReader(IBDevice* volume, unsigned long long fatOffset) : m_volume(volume), m_fatOffset(fatOffset) {}

    // Blocks are aligned to the volume, not to the FAT. With the FAT at 65,536, cluster 3,000 has
    // its entry at 77,536: the block at 73,728 is read and the value taken from byte 3,808. The
    // FAT offset must be a multiple of 4, or an entry could straddle two blocks.
    bool entry(unsigned cluster, uint32_t& value)
    {
        const unsigned long long at = m_fatOffset + 4ull * cluster;
        const unsigned long long block = at - at % kBlock;
        if (!m_loaded || block != m_block) {
            m_loaded = m_volume && m_volume->Read(block, m_bytes, kBlock, true);
            m_block = block;
            if (!m_loaded)
                return false;
        }
        value = ReadLE32(m_bytes + (at - block));
        return true;
    }

private:
    static constexpr unsigned kBlock = 4096;
    IBDevice* m_volume;
    unsigned long long m_fatOffset;
    unsigned long long m_block = 0;
    bool m_loaded = false;
    unsigned char m_bytes[kBlock];
};

// A file's clusters gathered as extents: consecutive clusters share one.
class Extents {
public:
    // Clusters 5, 6, 7, 10 give one run of 3 from 5 and one of 1 from 10. Order matters: 7, 6, 5
    // would give three runs.
    void add(unsigned cluster)
    {
        if (!m_runs.empty() && m_runs.back().start + m_runs.back().count == cluster)
            ++m_runs.back().count;
        else
            m_runs.push_back({cluster, 1});
        ++m_clusters;
    }
    unsigned long long clusters() const { return m_clusters; }

    BCRunList* runList() const
    {
        BCRunList* first = nullptr;
        BCRunList* last = nullptr;
        for (const Run& r : m_runs) {
            BCRunList* run = extent(r.start, r.count);
            if (!run) {
                BCRunList::FreeAllNode(first);
                return nullptr;
            }
            (last ? last->next : first) = run;
            last = run;
        }
        return first;
    }

private:
    struct Run {
        unsigned long long start;
        unsigned long long count;
    };
    std::vector<Run> m_runs;
    unsigned long long m_clusters = 0;
};

// Stops once the needed clusters are gathered, without asking for an end mark after the last one.
// As each step adds one cluster, a FAT that loops back on itself cannot keep it running forever.
bool followFat(const BCExFatChain& chain, unsigned first, unsigned long long needed, Extents& out)
{
    FatReader fat(chain.volume, chain.fatOffset);
    unsigned cluster = first;
    out.add(first);
    while (out.clusters() < needed) {
        uint32_t value = 0;
        if (!fat.entry(cluster, value) || classify(value, chain.clusterCount, cluster) != BCExFatLinkNext)
            return false;
        out.add(cluster);
    }
    return true;
}

bool followFree(BCExFatChain& chain, unsigned first, unsigned long long needed, Extents& out)
{
    unsigned cluster = first;
    out.add(first);
    while (out.clusters() < needed) {
        if (!BCExFat::NextFreeCluster(chain, cluster, cluster))
            return false;
        out.add(cluster);
    }
    return true;
}

} // namespace

bool BCExFat::AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                         unsigned long long& volumeSize)
{
    std::vector<unsigned char> sector;
    if (!BCDevice::ReadBootSector(device, sector) || !BCDevice::IsBootSector(sector, kFileSystemName, "EXFAT"))
        return false;
    const unsigned long long sectorSize = sector.size();
    // Masking to 5 bits keeps the shift below 32, so the 64-bit result does not overflow before
    // the size limit is tested. A shift of 3 with 512-byte sectors gives 4,096.
    const unsigned long long cluster = sectorSize << (sector[kSectorsPerClusterShift] & 0x1F);
    if (cluster > kMaxExfatClusterSize)
        return false;
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, ReadLE64(&sector[kVolumeLength]), sectorSize, size))
        return false;
    const unsigned long long heapStart = sectorSize * ReadLE32(&sector[kClusterHeapOffset]);
    if (heapStart == 0 || heapStart >= size)
        return false;
    clusterSize = unsigned(cluster);
    // Kept modulo 2^64 when cluster 0 would lie before the volume (see FAT).
    firstClusterOffset = heapStart - 2 * cluster;
    volumeSize = size;
    return true;
}

// The root position computed from the boot fields is probed, and then the sectors before it, until
// one starts with the entries of a volume root. A failed read or no match in 36 sectors rejects
// the candidate.
bool BCExFat::StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int size,
                               BVolumeBrief& brief)
{
    if (!device || !sector || size <= 0 || unsigned(size) != device->GetSectorSize())
        return false;
    // Only a sector ending in 55 AA is worth a copy for the full test.
    if (size < 512 || sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    if (!BCDevice::IsBootSector(std::vector<unsigned char>(sector, sector + size), kFileSystemName, "EXFAT"))
        return false;
    const unsigned long long sectorSize = unsigned(size);
    const unsigned long long clusterSize = sectorSize << (sector[kSectorsPerClusterShift] & 0x1F);
    const unsigned rootCluster = ReadLE32(sector + kRootCluster);
    const unsigned long long heapSectors = ReadLE32(sector + kClusterHeapOffset);
    const unsigned long long volumeLength = ReadLE64(sector + kVolumeLength);
    if (clusterSize > kMaxExfatClusterSize || rootCluster < BCExFat::kFirstDataCluster || heapSectors == 0 ||
        volumeLength == 0 || volumeLength > ~0ull / sectorSize)
        return false;
    unsigned long long position = offset + sectorSize * heapSectors + clusterSize * (rootCluster - 2);
    if (position < offset)
        return false;
    std::vector<unsigned char> probe(sectorSize);
    unsigned back = 0;
    // A main boot sector finds its root at back = 0. One lying 12 sectors in finds it at back =
    // 12, so with 512-byte sectors the volume starts 6,144 bytes before offset.
    for (; back < kRootSearchSectors; ++back) {
        if (!device->Read(position, probe.data(), unsigned(sectorSize), true))
            return false;
        if (IsVolumeRoot(probe.data()))
            break;
        if (position < sectorSize)
            return false;
        position -= sectorSize;
    }
    // A backup boot sector sees its root as many sectors too far as it lies
    // into the volume; the volume cannot start before the device does.
    const unsigned long long shift = back * sectorSize;
    if (back == kRootSearchSectors || shift > offset)
        return false;
    brief = BVolumeBrief{};
    brief.size = sectorSize * volumeLength;
    brief.start = offset - shift;
    brief.end = brief.start + brief.size;
    if (brief.end < brief.start)
        return false;
    // Where cluster 0 would lie, so that cluster n starts n x cluster size after it. With the heap
    // at 1,048,576 and clusters of 32,768 it is 983,040.
    brief.firstClusterOffset = sectorSize * heapSectors - 2 * clusterSize;
    brief.clusterSize = unsigned(clusterSize);
    brief.reserved1 = rootCluster;
    brief.fileSystemType = BFsExFAT;
    return true;
}

// consumed and out are written only when 0 is returned. consumed counts from data and includes
// entries passed over: a set starting at entry 3 with 2 name entries gives 32 x 6 = 192, the
// offset of its last name entry.
int BCExFat::AnalyzeDirItem(IBDevice* device, unsigned char* data, unsigned int length, unsigned int& consumed,
                            BFileInfor** out, bool listAll, unsigned long long* dataLength)
{
    const unsigned entries = data ? length / kEntrySize : 0;
    if (entries < 1)
        return -1;
    for (unsigned i = 0; i < entries; ++i) {
        unsigned char* set = data + i * kEntrySize;
        const unsigned char type = set[0];
        if (isSkipped(type))
            continue;
        if (type != kFileEntry && type != kDeletedFileEntry)
            return -1;
        // The stream entry holds the name length: it must be there first.
        if (i + 2 > entries)
            return 1;
        // Rounded up: 15 units fit one entry, 16 need two.
        const unsigned nameEntries = (set[kNameLength] + kNameUnitsPerEntry - 1) / kNameUnitsPerEntry;
        if (i + 2 + nameEntries > entries)
            return 1;
        if ((set[kEntrySize] & 0x7F) != kStreamEntry)
            return -1;
        const bool directory = (ReadLE16(set + kAttributes) & kDirectoryAttribute) != 0;
        const bool inUse = type == kFileEntry;
        // Live folders are returned even without listAll. The loop moves on by one entry, and
        // isSkipped then passes over the stream and name entries of the file left out.
        if (inUse && !listAll && !directory)
            continue;
        BFileInfor* node = makeNode(device, set, nameEntries, !inUse);
        if (!node)
            return -1;
        if (dataLength)
            *dataLength = ReadLE64(set + kDataLength);
        // Ends on the set's last name entry, which the next call passes over.
        consumed = kEntrySize * (i + nameEntries + 1);
        *out = node;
        return 0;
    }
    return 1;
}

bool BCExFat::CheckItem(BC_UserItem* item)
{
    if (!item)
        return false;
    return isSkipped(item->type) || item->type == kFileEntry || item->type == kDeletedFileEntry;
}

// Label, bitmap and up-case table entries in that order; the label may be in use or not. The
// caller must supply at least 65 bytes.
bool BCExFat::IsVolumeRoot(unsigned char* data)
{
    return data && (data[0] & 0x7F) == kLabelEntry && data[kEntrySize] == kBitmapEntry &&
           data[2 * kEntrySize] == kUpcaseEntry;
}

BCExFatLink BCExFat::GetNextCluster(IBDevice* volume, unsigned long long fatOffset, unsigned int clusterCount,
                                    unsigned int cluster, unsigned int& next)
{
    uint32_t value = 0;
    FatReader fat(volume, fatOffset);
    if (!fat.entry(cluster, value))
        return BCExFatLinkBroken;
    return classify(value, clusterCount, next);
}

bool BCExFat::LoadBitmap(IBDevice* volume, unsigned int rootCluster, unsigned int clusterCount, BCBitmap& bitmap)
{
    const unsigned clusterSize = volume ? volume->GetClusterSize() : 0;
    // Also turns away a missing volume, whose size is taken as 0, and makes sure the search below
    // stays within the cluster.
    if (clusterSize < kBitmapSearchEntries * kEntrySize)
        return false;
    std::vector<unsigned char> root(clusterSize);
    if (!volume->ReadEx((unsigned long long)rootCluster * clusterSize, root.data(), clusterSize))
        return false;
    const unsigned char* entry = nullptr;
    for (unsigned i = 0; i < kBitmapSearchEntries && !entry; ++i) {
        if (root[i * kEntrySize] == kBitmapEntry)
            entry = &root[i * kEntrySize];
    }
    if (!entry)
        return false;
    const unsigned first = ReadLE32(entry + kBitmapFirstCluster);
    // One bit per cluster: a longer length is not believed.
    const unsigned long long length = std::min<unsigned long long>(ReadLE64(entry + kBitmapLength),
                                                                   (clusterCount + 7ull) / 8);
    // For 1,000 clusters the length is cut to 125 bytes at most.
    if (!inHeap(first, clusterCount) || length == 0)
        return false;
    std::vector<unsigned char> piece;
    // Pieces of at most 1 MiB bound the memory used, and must be added in order for bit n to stand
    // for cluster n + 2.
    for (unsigned long long done = 0; done < length;) {
        const unsigned step = unsigned(std::min<unsigned long long>(length - done, kBitmapReadStep));
        piece.assign(step, 0);
        if (!volume->ReadEx((unsigned long long)first * clusterSize + done, piece.data(), step) ||
            !bitmap.Add(piece.data(), step))
            return false;
        done += step;
    }
    return true;
}

bool BCExFat::NextFreeCluster(BCExFatChain& chain, unsigned int cluster, unsigned int& next)
{
    // The result is not needed: without a bitmap, used stays false and the very next cluster is
    // returned.
    ensureBitmap(chain);
    for (unsigned c = cluster + 1; inHeap(c, chain.clusterCount); ++c) {
        bool used = false;
        if (chain.bitmapLoaded)
            chain.bitmap->GetPos(c - BCExFat::kFirstDataCluster, used);
        if (!used) {
            next = c;
            return true;
        }
    }
    return false;
}

void BCExFat::FollowChain(BCExFatChain& chain, BFileInfor* node)
{
    if (!node || !BFileInfor::IsFragment(node) || BFileInfor::IsDirectory(node) || !node->runList)
        return;
    const unsigned long long needed = node->runList->ClusterCount();
    // The comparison with node->id below turns away numbers that do not fit in 32 bits. A file of
    // one cluster has no chain to follow.
    const unsigned first = unsigned(node->id);
    // No file holds more clusters than the heap.
    if (needed <= 1 || needed > chain.clusterCount || node->id != first || !inHeap(first, chain.clusterCount))
        return;
    Extents chained;
    Extents free;
    const Extents* found = nullptr;
    if (chain.fatOffset && followFat(chain, first, needed, chained))
        found = &chained;
    else if (BFileInfor::IsDelete(node) && ensureBitmap(chain) && followFree(chain, first, needed, free))
        found = &free;
    // The new list is complete before the old one is freed, so on failure the node keeps its
    // single extent.
    BCRunList* runs = found ? found->runList() : nullptr;
    if (!runs)
        return;
    BCRunList::FreeAllNode(node->runList);
    node->runList = runs;
}
