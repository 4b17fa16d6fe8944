/*
 * Reads exFAT structures: boot sectors, directory entry sets, the allocation table and the cluster
 * bitmap. AnalyzeDbr takes the volume's geometry from a device's boot sector, while
 * StrictAnalyzeDbr tests a sector met at some offset by looking for the root directory it points
 * to. AnalyzeDirItem turns entry sets into catalogue nodes whose clusters are at first taken to
 * lie in a row. FollowChain can then correct nodes marked as fragmented, from the allocation table
 * or, for deleted files, from the free clusters. The chain record carries the bitmap's state
 * between calls, so one record loads it at most once.
 */
#include "bc_exfat.h"

#include <algorithm>
#include <vector>

#include "BCBitmap.h"
#include "BCDevice.h"
#include "BCFileManager.h"
#include "BCSmallFunction.h"
#include "BCTime.h"

namespace {

constexpr unsigned kFileSystemName = 3;
constexpr unsigned kVolumeLength = 72;
constexpr unsigned kClusterHeapOffset = 88;
constexpr unsigned kSectorsPerClusterShift = 109;
// 32 MiB, the largest cluster that either boot sector reader accepts.
constexpr unsigned long long kMaxClusterSize = 0x2000000;
// How many sectors StrictAnalyzeDbr looks at, stepping back from where the root should be. This
// must exceed the distance of a backup boot sector from the volume's start.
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

constexpr unsigned kFirstDataCluster = 2;
// This value and those above it end a chain in GetNextCluster.
constexpr uint32_t kBadCluster = 0xFFFFFFF7;
// Longest chain followed for one file; 2^32 clusters cannot be told apart
// from a loop anyway.
constexpr unsigned long long kMaxChainClusters = 1ull << 28;

bool isExFatBootSector(const unsigned char* sector, unsigned size)
{
    // The size test comes first, as the signature bytes lie at the end of the first 512 bytes.
    if (size < 512 || sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    static const char name[] = "EXFAT";
    for (unsigned i = 0; i < 5; ++i) {
        unsigned char c = sector[kFileSystemName + i];
        if (c >= 'a' && c <= 'z')
            c = (unsigned char)(c - 'a' + 'A');
        if (c != (unsigned char)name[i])
            return false;
    }
    return true;
}

// Stream and name entries are in the list, in use or deleted. So AnalyzeDirItem can step over the
// rest of a set it passed by, and over a set whose beginning is lost.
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

// The caller must have made sure that all name entries lie inside the buffer. A length of 20 takes
// two entries, giving 30 units, of which the last 10 are dropped.
BString nameOf(const unsigned char* set, unsigned nameEntries, unsigned length)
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

// Uses only the date half of the timestamp: the day in the low five bits, the month in the next
// four and the years since 1980 above them. The time of day is left out.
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

// The set must hold the file entry, the stream entry and the name entries, as AnalyzeDirItem
// checks beforehand.
BFileInfor* makeNode(IBDevice* device, const unsigned char* set, unsigned nameEntries, bool deleted)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    if (!node)
        return nullptr;
    const bool directory = (ReadLE16(set + kAttributes) & kDirectoryAttribute) != 0;
    const unsigned char flags = set[kStreamFlags];
    node->name = nameOf(set, nameEntries, set[kNameLength]);
    // The first cluster serves as the node's id, and FollowChain starts from it.
    node->id = ReadLE32(set + kFirstCluster);
    node->attributes = directory ? BFileAttrFolder : BFileAttrFile;
    if (deleted)
        node->attributes |= BFileAttrDeleted;
    // Flags of 1 mean allocated and chained, so the file may be in pieces; flags of 3 mean that
    // its clusters lie in a row.
    if ((flags & (kAllocationPossible | kNoFatChain)) == kAllocationPossible)
        node->attributes |= BFileAttrFragment;
    node->createdTime = node->modifiedTime = creationTime(set);
    if (directory)
        return node; // a folder has size 0 in the catalogue
    // The size is the valid data length. The full data length goes out separately through
    // AnalyzeDirItem.
    node->size = ReadLE64(set + kValidDataLength);
    const unsigned cluster = device ? device->GetClusterSize() : 0;
    // Rounds up to whole clusters: 10000 bytes in clusters of 4096 take 3. The single run is an
    // assumption until FollowChain replaces it for a fragmented file.
    if (cluster && node->size)
        node->runList = extent(node->id, (node->size + cluster - 1) / cluster);
    return node;
}

bool inHeap(unsigned cluster, unsigned clusterCount)
{
    // The lower bound is tested first so that the subtraction cannot wrap. A count of 100 admits
    // clusters 2 to 101.
    return cluster >= kFirstDataCluster && cluster - kFirstDataCluster < clusterCount;
}

bool ensureBitmap(BCExFatChain& chain)
{
    // The attempt is marked before loading, so a failed load is not repeated for every file. A
    // failure can leave part of the bits in the bitmap; bitmapLoaded then stays false and they are
    // not consulted.
    if (!chain.bitmapTried && chain.bitmap) {
        chain.bitmapTried = true;
        chain.bitmapLoaded =
            BCExFat::LoadBitmap(chain.volume, chain.rootCluster, chain.clusterCount, *chain.bitmap);
    }
    return chain.bitmapLoaded;
}

// The clusters of a chain as extents; consecutive clusters share one.
BCRunList* extentsOf(const std::vector<unsigned>& clusters)
{
    BCRunList* first = nullptr;
    BCRunList* last = nullptr;
    size_t i = 0;
    // Clusters 5, 6, 7, 20 become two extents, one of 3 from cluster 5 and one of 1 from cluster
    // 20.
    while (i < clusters.size()) {
        size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1)
            ++j;
        BCRunList* run = extent(clusters[i], j - i);
        if (!run) {
            // A partial list would misplace the file's data, so what was built is freed and the
            // caller gets null.
            BCRunList::FreeAllNode(first);
            return nullptr;
        }
        (last ? last->next : first) = run;
        last = run;
        i = j;
    }
    return first;
}

// Succeeds only with the full number of clusters; a chain that ends early is a failure. The count
// also stops a chain that loops.
bool followFat(const BCExFatChain& chain, unsigned first, unsigned long long needed, std::vector<unsigned>& out)
{
    out.assign(1, first);
    unsigned cluster = first;
    while (out.size() < needed) {
        unsigned next = 0;
        if (BCExFat::GetNextCluster(chain.volume, chain.fatOffset, chain.clusterCount, cluster, next) !=
            BCExFatLinkNext)
            return false;
        out.push_back(next);
        cluster = next;
    }
    return true;
}

// Assumes that a deleted file took the next free clusters after its first one, in rising order,
// and skipped those still in use.
bool followFree(BCExFatChain& chain, unsigned first, unsigned long long needed, std::vector<unsigned>& out)
{
    out.assign(1, first);
    unsigned cluster = first;
    while (out.size() < needed) {
        if (!BCExFat::NextFreeCluster(chain, cluster, cluster))
            return false;
        out.push_back(cluster);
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
    // The mask keeps the shift below 32, and the 64-bit type holds even an absurd result, so that
    // the limit below can reject it.
    const unsigned long long cluster = sectorSize << (sector[kSectorsPerClusterShift] & 0x1F);
    if (cluster > kMaxClusterSize)
        return false;
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, ReadLE64(&sector[kVolumeLength]), sectorSize, size))
        return false;
    const unsigned long long heapStart = sectorSize * ReadLE32(&sector[kClusterHeapOffset]);
    // The first data cluster must lie inside the volume and cannot be at the boot sector.
    if (heapStart == 0 || heapStart >= size)
        return false;
    // The offset is that of an imagined cluster 0, so cluster n lies at offset + n * size. With
    // the heap at 1048576 and clusters of 4096 it is 1040384, and cluster 2 falls on 1048576
    // again.
    clusterSize = unsigned(cluster);
    // Kept modulo 2^64 when cluster 0 would lie before the volume (see FAT).
    firstClusterOffset = heapStart - 2 * cluster;
    volumeSize = size;
    return true;
}

// A matching boot sector is not enough here: the volume is accepted only if its root directory is
// found too. The brief is left alone until that has succeeded.
bool BCExFat::StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int size,
                               BVolumeBrief& brief)
{
    if (!device || !sector || size <= 0 || unsigned(size) != device->GetSectorSize())
        return false;
    if (!isExFatBootSector(sector, unsigned(size)))
        return false;
    const unsigned long long sectorSize = unsigned(size);
    const unsigned long long clusterSize = sectorSize << (sector[kSectorsPerClusterShift] & 0x1F);
    const unsigned rootCluster = ReadLE32(sector + kRootCluster);
    const unsigned long long heapSectors = ReadLE32(sector + kClusterHeapOffset);
    const unsigned long long volumeLength = ReadLE64(sector + kVolumeLength);
    // The last test keeps the volume's size in bytes from overflowing when it is multiplied out
    // below.
    if (clusterSize > kMaxClusterSize || rootCluster < kFirstDataCluster || heapSectors == 0 ||
        volumeLength == 0 || volumeLength > ~0ull / sectorSize)
        return false;
    // Where the root directory lies if this sector is the volume's first. A sum below the offset
    // has wrapped.
    unsigned long long position = offset + sectorSize * heapSectors + clusterSize * (rootCluster - 2);
    if (position < offset)
        return false;
    std::vector<unsigned char> probe(sectorSize);
    unsigned back = 0;
    for (; back < kRootSearchSectors; ++back) {
        // One unreadable sector ends the search, as the root can then no longer be told from its
        // surroundings.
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
    // If the root turned up 12 sectors of 512 bytes early, the shift is 6144, and a boot sector
    // found at 1054720 belongs to a volume starting at 1048576.
    brief.start = offset - shift;
    brief.end = brief.start + brief.size;
    if (brief.end < brief.start)
        return false;
    brief.firstClusterOffset = sectorSize * heapSectors - 2 * clusterSize;
    brief.clusterSize = unsigned(clusterSize);
    // Hands the root directory's cluster on to whoever reads the brief.
    brief.reserved1 = rootCluster;
    brief.fileSystemType = BFsExFAT;
    return true;
}

// Returns 0 with a node, 1 when the data ends before a wanted set is complete, and -1 for data
// that is no directory or when no node could be made. The consumed count and the node are written
// only with 0, and the caller then goes on from the consumed offset.
int BCExFat::AnalyzeDirItem(IBDevice* device, unsigned char* data, unsigned int length, unsigned int& consumed,
                            BFileInfor** out, bool deleted, unsigned long long* dataLength)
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
        // Rounds up to whole entries: a name of 15 units takes one, a name of 16 takes two.
        const unsigned nameEntries = (set[kNameLength] + kNameUnitsPerEntry - 1) / kNameUnitsPerEntry;
        if (i + 2 + nameEntries > entries)
            return 1;
        if ((set[kEntrySize] & 0x7F) != kStreamEntry)
            return -1;
        const bool directory = (ReadLE16(set + kAttributes) & kDirectoryAttribute) != 0;
        const bool inUse = type == kFileEntry;
        // Files in use are wanted only when the caller passes deleted, as for a folder that is
        // itself deleted. Folders are returned in any case. The loop then steps over the rest of
        // this set by its skipped types.
        if (inUse && !deleted && !directory)
            continue;
        BFileInfor* node = makeNode(device, set, nameEntries, !inUse || deleted);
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

// Accepts the same types that AnalyzeDirItem can pass over or start a set from; the two must
// agree.
bool BCExFat::CheckItem(BC_UserItem* item)
{
    if (!item)
        return false;
    return isSkipped(item->type) || item->type == kFileEntry || item->type == kDeletedFileEntry;
}

// The buffer must reach past the start of the third entry. The label may be unused, but the bitmap
// and upcase entries must be in use and in this order.
bool BCExFat::IsVolumeRoot(unsigned char* data)
{
    return data && (data[0] & 0x7F) == kLabelEntry && data[kEntrySize] == kBitmapEntry &&
           data[2 * kEntrySize] == kUpcaseEntry;
}

BCExFatLink BCExFat::GetNextCluster(IBDevice* volume, unsigned long long fatOffset, unsigned int clusterCount,
                                    unsigned int cluster, unsigned int& next)
{
    if (!volume)
        return BCExFatLinkBroken;
    unsigned char entry[4];
    if (!volume->Read(fatOffset + 4ull * cluster, entry, sizeof entry, true))
        return BCExFatLinkBroken;
    const uint32_t value = ReadLE32(entry);
    // A bad cluster mark counts as an end too. Other values outside the heap, such as 0 for a free
    // cluster, mean a broken chain, and next stays unwritten.
    if (value >= kBadCluster)
        return BCExFatLinkEnd;
    if (!inHeap(value, clusterCount))
        return BCExFatLinkBroken;
    next = value;
    return BCExFatLinkNext;
}

bool BCExFat::LoadBitmap(IBDevice* volume, unsigned int rootCluster, unsigned int clusterCount, BCBitmap& bitmap)
{
    const unsigned clusterSize = volume ? volume->GetClusterSize() : 0;
    // The search below reads nine entries of 32 bytes, so a cluster must hold at least 288.
    if (clusterSize < kBitmapSearchEntries * kEntrySize)
        return false;
    std::vector<unsigned char> root(clusterSize);
    // Positions for ReadEx are the cluster number times the cluster size, without taking off the
    // two missing clusters.
    if (!volume->ReadEx((unsigned long long)rootCluster * clusterSize, root.data(), clusterSize))
        return false;
    const unsigned char* entry = nullptr;
    for (unsigned i = 0; i < kBitmapSearchEntries && !entry; ++i) {
        if (root[i * kEntrySize] == kBitmapEntry)
            entry = &root[i * kEntrySize];
    }
    if (!entry)
        return false;
    // The cap is the cluster count in bytes, rounded up: 1001 clusters allow 126.
    const unsigned first = ReadLE32(entry + kBitmapFirstCluster);
    // One bit per cluster: a longer length is not believed.
    const unsigned long long length = std::min<unsigned long long>(ReadLE64(entry + kBitmapLength),
                                                                   (clusterCount + 7ull) / 8);
    if (!inHeap(first, clusterCount) || length == 0)
        return false;
    // Reading in pieces of at most 1 MiB keeps the buffer small on large volumes. A failure midway
    // leaves the earlier pieces in the bitmap.
    std::vector<unsigned char> piece;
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

// Without a loaded bitmap each cluster counts as free, so the answer is simply the next one in the
// heap. FollowChain therefore checks ensureBitmap before it relies on this.
bool BCExFat::NextFreeCluster(BCExFatChain& chain, unsigned int cluster, unsigned int& next)
{
    ensureBitmap(chain);
    for (unsigned c = cluster + 1; inHeap(c, chain.clusterCount); ++c) {
        bool used = false;
        // Bit 0 stands for cluster 2, the first of the heap.
        if (chain.bitmapLoaded)
            chain.bitmap->GetPos(c - kFirstDataCluster, used);
        if (!used) {
            next = c;
            return true;
        }
    }
    return false;
}

void BCExFat::FollowChain(BCExFatChain& chain, BFileInfor* node)
{
    // Only a fragmented file that already has a run is worked on; its cluster count tells how long
    // the chain must be.
    if (!node || !BFileInfor::IsFragment(node) || BFileInfor::IsDirectory(node) || !node->runList)
        return;
    const unsigned long long needed = node->runList->ClusterCount();
    const unsigned first = unsigned(node->id);
    // A single cluster needs no chain. Comparing the id with its 32-bit form turns down ids that
    // the cast would have cut.
    if (needed <= 1 || needed > kMaxChainClusters || node->id != first || !inHeap(first, chain.clusterCount))
        return;
    std::vector<unsigned> clusters;
    // The reservation is capped, so a damaged size cannot claim a huge buffer before any cluster
    // is found.
    clusters.reserve(size_t(std::min<unsigned long long>(needed, 1u << 16)));
    // The allocation table comes first, for deleted files as well. Only a deleted file falls back
    // on free clusters, and followFree starts the list afresh, so nothing of a broken chain
    // remains in it.
    const bool found = (chain.fatOffset && followFat(chain, first, needed, clusters)) ||
                       (BFileInfor::IsDelete(node) && ensureBitmap(chain) && followFree(chain, first, needed, clusters));
    if (!found)
        return;
    // The new runs are built before the old ones are freed. If that fails, the node keeps its
    // assumed single run.
    if (BCRunList* runs = extentsOf(clusters)) {
        BCRunList::FreeAllNode(node->runList);
        node->runList = runs;
    }
}
