/*
 * Scans a device for exFAT volumes and directory entries and files what it finds in a child device
 * for each volume. Analyze goes through the sectors not yet claimed: a boot sector, or an up-case
 * table where the boot region is lost, adds a volume to a list, and a sector of directory entries
 * goes to the volume that contains it. Entries are parsed only once some volume is known, so those
 * met before the first one are passed over. A device opened as an exFAT volume is registered by
 * the constructor, and no further volumes are then looked for.
 */
#include "engine/fs/bc_exfat_format.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "engine/core/BCBitmap.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"

namespace {

constexpr unsigned kWorkSectors = 16;
constexpr unsigned kBackupBootSector = 12;
constexpr unsigned long long kUpcaseSearchBytes = 32ull << 20;
constexpr unsigned kUpcaseCompared = 512;
// Root-directory entries used when the boot region is lost.
constexpr unsigned kRootBitmapLength = BCExFat::kEntrySize + 24;
// The root starts with the label, bitmap and up-case entries, as IsVolumeRoot checks, so this is
// byte 20 of the third: 84.
constexpr unsigned kUpcaseFirstCluster = 2 * BCExFat::kEntrySize + 20;

// Upper-case forms of the first 256 UTF-16 units, low byte first: 'a' (0x61) puts 0x41 in byte 194
// and 0 in byte 195. 0xF7 is a sign, not a letter, and 0xFF has its capital outside this range.
constexpr std::array<unsigned char, 512> makeUpcase512()
{
    std::array<unsigned char, 512> table{};
    for (unsigned c = 0; c < 256; ++c) {
        unsigned upper = c;
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            upper = c - 0x20;
        else if (c == 0xFF)
            upper = 0x0178;
        table[2 * c] = (unsigned char)(upper & 0xFF);
        table[2 * c + 1] = (unsigned char)(upper >> 8);
    }
    return table;
}

} // namespace

const std::array<unsigned char, 512> g_ExFat512 = makeUpcase512();

// CreateSelfDevice comes last because it uses the sizes read here. m_work may be null when memory
// is short; findUpcaseVolume then finds nothing.
BCExfatFormat::BCExfatFormat(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback)
{
    if (!device)
        return;
    m_deviceSize = device->GetSize();
    m_deviceStart = static_cast<BCDevice*>(device)->GetStartOffset();
    m_sectorSize = device->GetSectorSize();
    m_work = new (std::nothrow) unsigned char[size_t(kWorkSectors) * m_sectorSize];
    m_isVolume = static_cast<BCDevice*>(device)->IsVolume();
    m_selfVolume = CreateSelfDevice();
}

BCExfatFormat::~BCExfatFormat()
{
    clearVolumes();
    delete[] m_work;
}

void BCExfatFormat::Release() { delete this; }

void BCExfatFormat::Clear() { clearVolumes(); }

// When the boot sector cannot be read, the FAT offset and cluster count stay 0, and FollowChain
// then leaves the nodes with their single extent. The root ID comes from the device's own
// catalogue in that case.
bool BCExfatFormat::CreateSelfDevice()
{
    if (!m_device || m_device->GetFileSystemType() != BFsExFAT)
        return false;
    BVolumeBrief brief;
    static_cast<BCDevice*>(m_device)->GetVolumeBrief(brief);
    std::vector<unsigned char> boot(m_sectorSize);
    const bool bootRead = m_sectorSize >= 512 && m_device->Read(0, boot.data(), m_sectorSize, true);
    IBDevice* child = m_device->CreateChild(brief.start, brief.end, brief.clusterSize, brief.firstClusterOffset,
                                            BFsExFAT);
    if (!child)
        return false;
    child->SetShowName(m_device->GetShowName());
    BFileManager* catalogue = catalogueOf(child);
    catalogue->SetCallback(m_callback);
    // The root directory's entries name its first cluster as their parent.
    brief.reserved1 = bootRead ? ReadLE32(&boot[BCExFat::kRootCluster]) : 0;
    catalogue->SetRootID(brief.reserved1 ? brief.reserved1 : catalogueOf(m_device)->GetRootID());
    const unsigned long long fatOffset =
        bootRead ? (unsigned long long)m_sectorSize * ReadLE32(&boot[BCExFat::kFatOffset]) : 0;
    const unsigned clusterCount = bootRead ? ReadLE32(&boot[BCExFat::kClusterCount]) : 0;
    // Kept in the device's own offsets, at which the scan finds entries.
    brief.start = 0;
    brief.end = m_deviceSize;
    addVolume(child, brief, fatOffset, clusterCount, brief.reservedByte);
    return true;
}

bool BCExfatFormat::Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer)
{
    if (!m_device)
        return false;
    WalkUnclaimedSectors(*this, m_callback, offset, buffer, [&](unsigned i, unsigned char* sector, unsigned long long at) {
        const unsigned sectorSize = buffer->GetSecterSize();
        const unsigned count = buffer->GetSecterCount();
        if (CreateChildDevice(at, sector, sectorSize)) {
            // After a main boot sector, the sector 12 further on is its backup; claiming it saves
            // examining it as a candidate of its own.
            if (i + kBackupBootSector < count)
                ClaimSectors(buffer, i + kBackupBootSector, 1);
            return true;
        }
        if (!m_volumes.count || sectorSize < 3 * BCExFat::kEntrySize || !Check3Items(sector, sectorSize))
            return true;
        // Offered to the end of the buffer; AnalyzeItems cuts length down to what it parsed. With
        // 512-byte sectors, 1,120 parsed bytes claim 3 sectors and 0 bytes claim none.
        unsigned length = (count - i) * sectorSize;
        AnalyzeItems(at, sector, length);
        // A partly used last sector holds no set that was not parsed: a set
        // starting there would be found a second time.
        ClaimSectors(buffer, i, (length + sectorSize - 1) / sectorSize);
        return true;
    });
    return true;
}

// Accepts the start of a root directory, of a live set or of a deleted one; a mix of live and
// deleted types does not pass as a set.
bool BCExfatFormat::Check3Items(unsigned char* data, unsigned int length)
{
    if (!data || length < 3 * BCExFat::kEntrySize)
        return false;
    const unsigned char a = data[0];
    const unsigned char b = data[BCExFat::kEntrySize];
    const unsigned char c = data[2 * BCExFat::kEntrySize];
    return BCExFat::IsVolumeRoot(data) || (a == 0x85 && b == 0xC0 && c == 0xC1) ||
           (a == 0x05 && b == 0x40 && c == 0x41);
}

// True means the sector is dealt with, even if no child could be made; false lets Analyze try it
// as directory entries.
bool BCExfatFormat::CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int size)
{
    if (m_selfVolume || !sector || size < m_sectorSize)
        return false;
    BVolumeBrief brief;
    unsigned long long fatOffset = 0;
    unsigned clusterCount = 0;
    if (BCExFat::StrictAnalyzeDbr(m_device, offset, sector, int(size), brief)) {
        fatOffset = (unsigned long long)m_sectorSize * ReadLE32(sector + BCExFat::kFatOffset);
        clusterCount = ReadLE32(sector + BCExFat::kClusterCount);
    } else if (!m_isVolume || volumeAt(offset) || !findUpcaseVolume(offset, sector, brief, clusterCount)) {
        // An up-case table inside a volume whose boot sector was read is that
        // volume's own: taken for a lost one, its guessed geometry would file
        // the volume's entries where their data does not lie.
        return false;
    }
    // Also turns away a backup boot sector, which StrictAnalyzeDbr traces back to the same start.
    if (isKnownVolume(brief))
        return false;
    // A geometry that puts the volume outside the device cannot be read.
    if (brief.start >= brief.end || brief.start >= m_deviceSize)
        return false;
    // The child's bounds include m_deviceStart, while brief stays relative to this device.
    IBDevice* child = m_device->CreateChild(m_deviceStart + brief.start,
                                            m_deviceStart + std::min<unsigned long long>(brief.end, m_deviceSize), brief.clusterSize,
                                            brief.firstClusterOffset, BFsExFAT);
    if (!child)
        return true;
    BFileManager* catalogue = catalogueOf(child);
    catalogue->SetCallback(m_callback);
    catalogue->SetRootID(brief.reserved1);
    // The end may have been clamped to the device, so the size is taken from the child; addVolume
    // derives its cluster limit from it.
    brief.size = child->GetSize();
    brief.end = brief.start + brief.size;
    addVolume(child, brief, fatOffset, clusterCount, 1);
    return true;
}

// On a volume whose boot region is lost, the up-case table (which mkfs puts
// right before the root directory) gives the cluster size and position; the
// bitmap's length gives the number of clusters.
bool BCExfatFormat::findUpcaseVolume(unsigned long long offset, unsigned char* sector, BVolumeBrief& brief,
                                     unsigned int& clusterCount)
{
    if (!m_work || m_sectorSize < kUpcaseCompared || std::memcmp(sector, g_ExFat512.data(), kUpcaseCompared) != 0)
        return false;
    const unsigned windowBytes = kWorkSectors * m_sectorSize;
    const unsigned long long windows = kUpcaseSearchBytes / windowBytes;
    bool found = false;
    for (unsigned long long w = 0; w <= windows; ++w) {
        const unsigned long long distance = w * windowBytes;
        // The device ends the search; what was found before still counts.
        if (!m_device->Read(offset + distance, m_work, windowBytes, true))
            break;
        unsigned char* root = nullptr;
        for (unsigned s = 0; s < kWorkSectors && !root; ++s) {
            if (BCExFat::IsVolumeRoot(m_work + s * m_sectorSize))
                root = m_work + s * m_sectorSize;
        }
        if (!root)
            continue;
        const unsigned long long bitmapBytes = ReadLE64(root + kRootBitmapLength);
        const unsigned long long upcaseCluster = ReadLE32(root + kUpcaseFirstCluster);
        // The root follows the table by one cluster, a power of two: a root
        // farther off is another volume's (an NTFS $UpCase begins as the
        // exFAT table does).
        if (distance == 0 || distance % 512 || !std::has_single_bit(distance) || bitmapBytes == 0)
            return false;
        // The table's cluster number must fit in front of it on the device.
        if (upcaseCluster > offset / distance || bitmapBytes > ~0ull / 8 / distance)
            return false;
        // start is where cluster 0 would lie, not the boot sector. With a distance of 32,768 and
        // the table in cluster 3 it is 98,304 bytes before the table, the root is cluster 4, and a
        // bitmap of 1,000 bytes gives 8,000 clusters.
        brief = BVolumeBrief{};
        brief.clusterSize = unsigned(distance);
        brief.start = offset - upcaseCluster * distance;
        brief.size = distance * bitmapBytes * 8;
        brief.end = brief.start + brief.size;
        if (brief.end < brief.start)
            return false;
        brief.reserved1 = unsigned(upcaseCluster + 1);
        clusterCount = unsigned(std::min<unsigned long long>(bitmapBytes * 8, 0xFFFFFFFFull));
        brief.fileSystemType = BFsExFAT;
        found = true;
    }
    return found;
}

bool BCExfatFormat::isKnownVolume(const BVolumeBrief& brief)
{
    for (auto* node = m_volumes.head; node; node = node->next) {
        const Volume* v = node->value;
        // The second comparison matches a volume known from its boot sector with a start that
        // findUpcaseVolume placed at cluster 0.
        if (v->start == brief.start || v->start + v->firstClusterOffset == brief.start)
            return true;
    }
    return false;
}

// The bitmap object is created here and shared with the chain; ensureBitmap loads it at the first
// need. clearVolumes frees both it and the Volume, but not the child device.
void BCExfatFormat::addVolume(IBDevice* child, const BVolumeBrief& brief, unsigned long long fatOffset,
                              unsigned int clusterCount, uint8_t reservedByte)
{
    Volume* v = new Volume;
    v->device = child;
    v->size = brief.size;
    v->start = brief.start;
    v->end = brief.end;
    v->firstClusterOffset = brief.firstClusterOffset;
    v->clusterSize = brief.clusterSize;
    v->reserved1 = brief.reserved1;
    v->reserved2 = brief.reserved2;
    v->reservedByte = reservedByte;
    v->bitmap = new BCBitmap(BBitmapMemory);
    v->chain.volume = child;
    v->chain.fatOffset = fatOffset;
    // No more clusters than the volume holds.
    const unsigned long long fit = brief.clusterSize ? brief.size / brief.clusterSize : 0;
    // A boot sector claiming 1,000,000 clusters of 32,768 bytes in a volume of 104,857,600 bytes
    // is held to 3,200.
    v->chain.clusterCount = unsigned(std::min<unsigned long long>(clusterCount, fit));
    v->chain.rootCluster = brief.reserved1;
    v->chain.bitmap = v->bitmap;
    // Newest first, so where volumes overlap volumeAt returns the one found last.
    m_volumes.AddHead(v);
}

BCExfatFormat::Volume* BCExfatFormat::volumeAt(unsigned long long offset)
{
    for (auto* node = m_volumes.head; node; node = node->next) {
        Volume* v = node->value;
        // Both bounds are exclusive: an offset equal to start belongs to no volume.
        if (v->start < offset && v->end > offset)
            return v;
    }
    return nullptr;
}

// Fails for offsets before cluster 2. With cluster 0 at 983,040 and clusters of 32,768, offset
// 1,081,344 is cluster 3. There is no upper limit here; callers get v from volumeAt, which bounds
// the offset.
bool BCExfatFormat::clusterOf(const Volume* v, unsigned long long offset, unsigned long long& cluster) const
{
    if (!v->clusterSize)
        return false;
    // Cluster 0 may lie before the volume: the sums are taken modulo 2^64.
    const unsigned long long zero = v->start + v->firstClusterOffset;
    if (offset < zero + (unsigned long long)BCExFat::kFirstDataCluster * v->clusterSize)
        return false;
    cluster = (offset - zero) / v->clusterSize;
    return true;
}

bool BCExfatFormat::GetClusterAndFileManagerFromOffset(unsigned long long offset, unsigned long long& cluster,
                                                       BFileManager** catalogue)
{
    Volume* v = volumeAt(offset);
    if (!v || !clusterOf(v, offset, cluster))
        return false;
    if (catalogue)
        *catalogue = catalogueOf(v->device);
    return true;
}

// length is the number of bytes offered on entry and parsed on return, 0 when offset has no volume
// or cluster.
bool BCExfatFormat::AnalyzeItems(unsigned long long offset, unsigned char* data, unsigned int& length)
{
    Volume* v = volumeAt(offset);
    unsigned long long cluster = 0;
    if (!v || !clusterOf(v, offset, cluster)) {
        length = 0;
        return false;
    }
    BFileManager* catalogue = catalogueOf(v->device);
    unsigned total = 0;
    // A parsed set consumes at least 32 bytes, so the loop moves forward.
    while (total < length && !isStopped()) {
        unsigned consumed = 0;
        BFileInfor* node = nullptr;
        if (BCExFat::AnalyzeDirItem(v->device, data + total, length - total, consumed, &node, true) != 0)
            break;
        // A folder's id is its first cluster, so entries found there refer to their folder by that
        // number.
        node->parentId = cluster;
        BCExFat::FollowChain(v->chain, node);
        catalogue->AddFile(node, BCAddNoCheck);
        total += consumed;
    }
    length = total;
    return true;
}

bool BCExfatFormat::AnalyzeFinish(bool)
{
    for (auto* node = m_volumes.head; node; node = node->next)
        catalogueOf(node->value->device)->FinishNoParentList(isStopped());
    return true;
}

// The bitmap goes before the Volume that holds its pointer, and the list nodes last because the
// loop still steps through them.
void BCExfatFormat::clearVolumes()
{
    for (auto* node = m_volumes.head; node; node = node->next) {
        delete node->value->bitmap;
        delete node->value;
    }
    m_volumes.Clear();
}
