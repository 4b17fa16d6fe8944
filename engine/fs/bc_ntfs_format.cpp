/*
 * Collects NTFS file nodes in one of two ways and answers questions about which bytes live files
 * occupy. When the device is itself an NTFS volume, the first Analyze reads the MFT, queues nodes
 * in m_fastList and builds a sorted, merged range index. Otherwise each chunk is searched for
 * records and boot sectors; these create child volumes, and a node goes to the volume containing
 * its record or waits in m_pending. AnalyzeFinish files or frees what still waits. The range
 * queries use binary search, so they need BuildAllocatedRangeIndex to have run after the last
 * range was added.
 */
#include "engine/fs/bc_ntfs_format.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/fs/bc_ntfs.h"
#include "engine/fs/bc_ntfs_mft_reader.h"

namespace {

constexpr uint64_t kFirstUserRecord = 24; // records below are the volume's own
// Caps only what ScanKnownVolumeMFT reserves; a larger MFT is still read and the vectors grow.
constexpr unsigned long long kMaxExpectedRecords = 8388608;
constexpr unsigned kFlushStopCheck = 1024;
constexpr unsigned kFlushProgressStep = 10000;
// With more gaps than this, ShouldUseSparseRawScan gives up counting and answers false.
constexpr unsigned kMaxSparseGaps = 1024;

BCDevice* AsDevice(IBDevice* device) { return static_cast<BCDevice*>(device); }

BFileManager* CatalogueOf(IBDevice* device) { return device ? AsDevice(device)->GetFileManager() : nullptr; }

} // namespace

BCNTFSFormat::BCNTFSFormat(IBDevice* device, BICallback* callback)
    : m_device(device),
      m_callback(callback),
      m_deviceSize(device ? device->GetSize() : 0),
      m_sectorSize(device ? device->GetSectorSize() : 0),
      m_clusterSize(device ? device->GetClusterSize() : 0),
      m_firstClusterOffset(device ? device->GetFirstClusterOffset() : 0),
      m_volumeDevice(device && AsDevice(device)->IsVolume())
{
    // Four sectors, because Analyze reads that many when a record crosses the end of a chunk:
    // 2,048 bytes for 512-byte sectors.
    m_recordScratch.assign(std::max<size_t>(4 * size_t(m_sectorSize), BCMFTHead::kBytes), 0);
    // Needs the members set above. The result chooses between reading the MFT whole and searching
    // raw chunks.
    m_selfVolume = CreateSelfDevice();
}

BCNTFSFormat::~BCNTFSFormat()
{
    // Nodes not yet handed to a catalogue still belong to this object.
    FreeUnfiledNodes();
    BCRunList::FreeAllNode(m_mftRunList);
}

void BCNTFSFormat::Release() { delete this; }

bool BCNTFSFormat::IsStop() const { return m_callback && m_callback->IsStop(); }

void BCNTFSFormat::Progress(unsigned long long done, unsigned long long total, BCallbackProgressType type) const
{
    if (!m_callback)
        return;
    BScanProgress progress{done, total, type};
    m_callback->Callback(m_device, BCallbackScanProgress, &progress);
}

// ---------------------------------------------------------------- volumes

bool BCNTFSFormat::CreateSelfDevice()
{
    if (!m_device || m_device->GetFileSystemType() != BFsNTFS)
        return false;
    BVolumeBrief brief;
    AsDevice(m_device)->GetVolumeBrief(brief);
    IBDevice* child = m_device->CreateChild(brief.start, brief.end, brief.clusterSize, brief.firstClusterOffset,
                                            brief.fileSystemType);
    if (!child)
        return false;
    child->SetShowName(m_device->GetShowName());
    BFileManager* catalogue = CatalogueOf(child);
    catalogue->SetCallback(m_callback);
    catalogue->SetRootID(BCMFTHead::kRootFolder);
    // Records are found at offsets of the scanned device, so the volume is
    // kept in those coordinates, whatever its place in the underlying file.
    brief.device = AsDevice(child);
    brief.start = 0;
    brief.end = m_deviceSize;
    m_volumes.AddHead(brief);
    return true;
}

bool BCNTFSFormat::AddChildVolume(const BVolumeBrief& found)
{
    // Volumes are told apart by their start alone. The first one found at a start stays, even if a
    // later find gives another end.
    for (auto* n = m_volumes.head; n; n = n->next) {
        if (n->value.start == found.start)
            return false;
    }
    // Children are placed in the coordinates of the file the device reads.
    const unsigned long long base = AsDevice(m_device)->GetStartOffset();
    // For a device starting at 1,048,576, a volume found at 4,096 gets a child at 1,052,672, while
    // m_volumes keeps 4,096. An overflowing sum rejects the volume.
    unsigned long long start = 0, end = 0;
    if (!Add(base, found.start, start) || !Add(base, found.end, end))
        return false;
    IBDevice* child = m_device->CreateChild(start, end, found.clusterSize, 0, BFsNTFS);
    if (!child)
        return false;
    BFileManager* catalogue = CatalogueOf(child);
    catalogue->SetCallback(m_callback);
    catalogue->SetRootID(BCMFTHead::kRootFolder);
    // The stored copy keeps the scanned device's coordinates, since VolumeContaining compares it
    // with record offsets on that device.
    BVolumeBrief brief = found;
    brief.device = AsDevice(child);
    brief.firstClusterOffset = 0;
    brief.fileSystemType = BFsNTFS;
    // CreateChildDevice relies on the new volume being at the head of the list.
    m_volumes.AddHead(brief);
    return true;
}

bool BCNTFSFormat::CreateChildDevice(unsigned long long offset, BCMFTHead* record)
{
    // Only record number 0, the MFT's own, can tell where a volume lies. A device already known as
    // one volume needs no children.
    if (m_selfVolume || !record || ReadLE32(record->bytes + BCMFTHead::kNumberOffset) != 0)
        return false;
    unsigned clusterSize = 0;
    unsigned long long start = 0;
    bool fromMirror = false;
    if (!BCCNTFS::GetClusterInfor(m_device, offset, clusterSize, start, fromMirror))
        return false;
    // The MFT usually sits a third of the way into a volume, its mirror half way.
    const unsigned long long distance = offset - start;
    // A record 3 GiB after the volume start gives a span of 9 GiB if it is from the MFT and 6 GiB
    // if from the mirror. A zero distance or an overflow gives no usable end and is refused.
    unsigned long long span = 0, end = 0;
    if (!Multiply(distance, fromMirror ? 2 : 3, span) || !Add(start, span, end) || end <= start)
        return false;
    BVolumeBrief brief;
    brief.start = start;
    brief.end = end;
    brief.clusterSize = clusterSize;
    if (!AddChildVolume(brief))
        return false;
    // The end was only an estimate, so it is replaced by one based on the size the child device
    // reports. Later lookups by offset then use that size.
    BVolumeBrief& added = m_volumes.head->value;
    added.size = added.device->GetSize();
    added.end = added.start + added.size;
    return true;
}

bool BCNTFSFormat::CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int length)
{
    // The brief comes from the boot sector itself, so its start and end are used without an
    // estimate.
    BVolumeBrief brief;
    if (!BCCNTFS::StrictAnalyzeDbr(m_device, offset, sector, int(length), brief))
        return false;
    return AddChildVolume(brief);
}

BFileManager* BCNTFSFormat::VolumeContaining(unsigned long long offset)
{
    // The end is exclusive. New volumes are added at the head, so where two overlap the one found
    // last wins.
    for (auto* n = m_volumes.head; n; n = n->next) {
        if (n->value.start <= offset && offset < n->value.end && n->value.device)
            return n->value.device->GetFileManager();
    }
    return nullptr;
}

// ---------------------------------------------------------------- known volume

bool BCNTFSFormat::ReadDBR()
{
    // The buffer holds at least 512 bytes, which keeps the copy to m_bootSector in range for
    // smaller sectors.
    std::vector<unsigned char> sector(std::max<size_t>(m_sectorSize, sizeof m_bootSector), 0);
    if (!m_device || m_sectorSize == 0 || !m_device->Read(0, sector.data(), m_sectorSize, true))
        return false;
    std::memcpy(m_bootSector, sector.data(), sizeof m_bootSector);
    return true;
}

bool BCNTFSFormat::ClusterToByteOffset(unsigned long long cluster, unsigned long long& offset) const
{
    return NtfsClusterToByteOffset(cluster, m_clusterSize, m_sectorSize, m_firstClusterOffset, offset);
}

bool BCNTFSFormat::GetMFTRunList(BCRunList** out)
{
    // The record goes into m_recordScratch, which Analyze also overwrites for records crossing a
    // chunk end, so the run list is taken from it right away.
    return ReadMftOwnRecord(m_device, m_bootSector, m_clusterSize, m_sectorSize, m_firstClusterOffset,
                            m_recordScratch) &&
           MftRunListOf(m_device, reinterpret_cast<BCMFTHead*>(m_recordScratch.data()), m_clusterSize, m_sectorSize,
                        m_firstClusterOffset, out);
}

void BCNTFSFormat::ScanMftPiece(unsigned char* piece, unsigned long long bytes, unsigned long long offset)
{
    ParseMftRecords(piece, bytes, m_sectorSize, [this] { return IsStop(); },
                    [this, offset](BCMFTHead*, BFileInfor* node, unsigned long long at) {
                        // Must come before the node can be freed: the volume's own files below
                        // record 24 are not listed, but their clusters are occupied all the same.
                        AddAllocatedRangesFromFile(node);
                        if (node->id < kFirstUserRecord)
                            BFileInfor::FreeFileInfor(node);
                        else
                            m_fastList.push_back({node, offset + at, 0});
                    });
}

bool BCNTFSFormat::ScanKnownVolumeMFT()
{
    if (m_clusterSize == 0 || m_sectorSize < BCMFTHead::kBytes / 2 || !ReadDBR())
        return false;
    // Cleared before the new read, so a failure below cannot leave a freed chain for the
    // destructor.
    BCRunList::FreeAllNode(m_mftRunList);
    m_mftRunList = nullptr;
    if (!GetMFTRunList(&m_mftRunList) || !m_volumes.head)
        return false;

    const unsigned long long total = m_mftRunList->GetNormalRunListClusterCount();
    unsigned long long mftBytes = 0;
    if (Multiply(total, m_clusterSize, mftBytes) && mftBytes >= 2ull * m_sectorSize) {
        // One record takes two sectors. With 512-byte sectors an 8 GiB run list gives exactly
        // 8,388,608 records, the cap; a longer one reserves no more.
        const unsigned long long expected = std::min(mftBytes / (2ull * m_sectorSize), kMaxExpectedRecords);
        m_fastList.reserve(expected);
        m_allocatedRanges.reserve(expected);
    }
    // An MFT without normal clusters would give a progress total of 0, so 1 is used instead.
    const unsigned long long progressTotal = total ? total : 1;
    MftPlace place;
    LocateMft(m_bootSector, m_clusterSize, m_sectorSize, m_firstClusterOffset, place);
    Progress(0, progressTotal, BProgressScanning);
    ReadMftPieces(
        m_device, m_mftRunList, m_clusterSize,
        [this](unsigned long long cluster, unsigned long long& offset) { return ClusterToByteOffset(cluster, offset); },
        [this] { return IsStop(); },
        [this, progressTotal](unsigned long long done) { Progress(done, progressTotal, BProgressScanning); },
        [this, &place](unsigned char* piece, unsigned long long bytes, unsigned long long offset) {
            // The piece is repaired in place, so this has to precede the parsing of the same
            // buffer.
            MendFirstRecords(m_device, place, m_sectorSize, piece, bytes, offset);
            ScanMftPiece(piece, bytes, offset);
        });
    // Has to wait for the last piece, because ranges arrive in record order and not by position.
    // After a stop it indexes what was read so far.
    BuildAllocatedRangeIndex();
    return true;
}

void BCNTFSFormat::AddAllocatedRangesFromFile(BFileInfor* node)
{
    // Clusters of deleted files are left out on purpose: they count as unallocated and stay open
    // to carving.
    if (!BFileInfor::IsFile(node) || BFileInfor::IsDelete(node) || m_clusterSize == 0)
        return;
    for (const BCRunList* run = node->runList; run; run = run->next) {
        // Start cluster 0 is a hole (sparse or the unstored end of a
        // compression unit): it occupies nothing on the volume.
        if (run->type != BRunListNormal || !run->data || run->ClusterCount() == 0 || run->StartCluster() == 0)
            continue;
        unsigned long long length = 0, start = 0, end = 0;
        // A run whose byte range overflows or cannot be placed is skipped; the file's other runs
        // still count.
        if (!Multiply(run->ClusterCount(), m_clusterSize, length) ||
            !ClusterToByteOffset(run->StartCluster(), start) || !Add(start, length, end))
            continue;
        // Only the very first run qualifies. If the file begins with a hole, that run was skipped
        // above and no later one takes its place.
        if (run == node->runList)
            AddFirstExtent(start, end);
        AddAllocatedRange(start, end);
    }
}

void BCNTFSFormat::AddFirstExtent(unsigned long long start, unsigned long long end)
{
    if (start < end)
        m_firstExtents.push_back({start, end});
}

void BCNTFSFormat::AddAllocatedRange(unsigned long long start, unsigned long long end)
{
    if (start < end)
        m_allocatedRanges.push_back({start, end});
}

void BCNTFSFormat::BuildAllocatedRangeIndex()
{
    std::sort(m_allocatedRanges.begin(), m_allocatedRanges.end(),
              [](const BCByteRange& a, const BCByteRange& b) { return a.start < b.start; });
    // Merges in place; kept never passes the element being read, so nothing unread is overwritten.
    // Touching ranges join too: [0,10), [10,20), [30,40) become [0,20), [30,40).
    size_t kept = 0;
    for (const BCByteRange& range : m_allocatedRanges) {
        if (range.start >= range.end)
            continue;
        if (kept > 0 && range.start <= m_allocatedRanges[kept - 1].end) {
            m_allocatedRanges[kept - 1].end = std::max(m_allocatedRanges[kept - 1].end, range.end);
            continue;
        }
        m_allocatedRanges[kept++] = range;
    }
    m_allocatedRanges.resize(kept);

    m_openHeads.clear();
    // An extent is open when it ends exactly where its merged range ends, so free space or the end
    // of the volume follows. In [0,20), the extent [0,10) has allocated bytes behind it and is
    // dropped, while [10,20) gives the head 10. This only works after the merge.
    for (const BCByteRange& extent : m_firstExtents) {
        const size_t i = FirstRangeEndingAfter(extent.start);
        if (i < m_allocatedRanges.size() && m_allocatedRanges[i].end == extent.end)
            m_openHeads.push_back(extent.start);
    }
    m_firstExtents.clear();
    m_firstExtents.shrink_to_fit();
    std::sort(m_openHeads.begin(), m_openHeads.end());
    // Records can share a first extent, and each start is needed once. The sort above brings equal
    // values together for unique.
    m_openHeads.erase(std::unique(m_openHeads.begin(), m_openHeads.end()), m_openHeads.end());
}

// ---------------------------------------------------------------- raw chunks

bool BCNTFSFormat::AnalyzeRawRecord(BCMFTHead* record, unsigned long long offset, BFileInfor*& node)
{
    // Done before parsing, so a volume found from this record is already listed when SaveFileInfor
    // looks for one. The result is ignored because the record is parsed either way.
    if (m_volumeDevice)
        CreateChildDevice(offset, record);
    // Parse with the first sector's true last bytes, then give the chunk back
    // as it was: later parsers see it unchanged.
    BCCNTFS::ChangeUpdateArray(record, m_sectorSize);
    const bool parsed = BCCNTFS::AnalyzeMFT(record, &node);
    BCCNTFS::ChangeUpdateArray(record, m_sectorSize);
    return parsed;
}

bool BCNTFSFormat::Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer)
{
    if (m_selfVolume) {
        // The first call read the whole MFT, so later chunks have nothing to add.
        if (m_knownScanned)
            return true;
        m_knownScanned = true;
        if (ScanKnownVolumeMFT())
            return true;
        // If the MFT cannot be read, later calls search their chunks as on any other device.
        m_selfVolume = false;
        return false;
    }
    if (!buffer || buffer->GetSecterSize() < BCMFTHead::kBytes / 2)
        return true;
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned long long length = buffer->GetBufferLen();
    WalkUnclaimedSectors(*this, m_callback, offset, buffer, [&](unsigned i, unsigned char* sector, unsigned long long at) {
        auto* record = reinterpret_cast<BCMFTHead*>(sector);
        BFileInfor* node = nullptr;
        // With 512-byte sectors and a 65,536-byte chunk, sector 126 still holds a whole record
        // (64,512 + 1,024), but sector 127 does not. The 64-bit cast keeps the product from
        // overflowing.
        if (uint64_t(i) * sectorSize + BCMFTHead::kBytes <= length) {
            if (!BCCNTFS::CheckMFT(record)) {
                // A sector that is no MFT record may still be a boot sector, so it is tried as
                // one.
                CreateChildDevice(at, sector, sectorSize);
                return true;
            }
            if (!AnalyzeRawRecord(record, at, node))
                return true;
        } else {
            // The record runs on into the next chunk: read it whole.
            if (ReadLE32(sector) != BCMFTHead::kSignature) {
                CreateChildDevice(at, sector, sectorSize);
                return true;
            }
            // Cleared so that no bytes of an earlier record remain in the scratch buffer.
            std::fill(m_recordScratch.begin(), m_recordScratch.end(), 0);
            auto* copy = reinterpret_cast<BCMFTHead*>(m_recordScratch.data());
            if (!m_device->Read(at, m_recordScratch.data(), 4 * sectorSize, true) || !BCCNTFS::CheckMFT(copy) ||
                !AnalyzeRawRecord(copy, at, node))
                return false;
        }
        // Claimed only once the record has parsed, so a sector that failed stays open to the other
        // parsers.
        buffer->SetScanedSecter(i, 2, true);
        SaveFileInfor(node, at);
        return true;
    });
    return true;
}

void BCNTFSFormat::SaveFileInfor(BFileInfor* node, unsigned long long offset)
{
    if (!node)
        return;
    if (node->id < kFirstUserRecord) {
        BFileInfor::FreeFileInfor(node);
        return;
    }
    // The volume may be found only later in the scan, so an unplaced node is kept with its offset
    // for another try in AddFilesToFileManager.
    if (BFileManager* catalogue = VolumeContaining(offset))
        catalogue->AddFile(node, BCAddNoCheck);
    else
        m_pending.Append({node, offset});
}

// ---------------------------------------------------------------- the end of a scan

void BCNTFSFormat::AddFilesToFileManager(bool freeUnplaced)
{
    for (auto* n = m_pending.head; n; n = n->next) {
        PendingEntry& entry = n->value;
        if (!entry.node)
            continue;
        if (BFileManager* catalogue = VolumeContaining(entry.offset)) {
            catalogue->AddFile(entry.node, BCAddNoCheck);
            // The catalogue holds the node now; clearing the pointer keeps FreeUnfiledNodes from
            // freeing it as well.
            entry.node = nullptr;
        } else if (freeUnplaced) {
            BFileInfor::FreeFileInfor(entry.node);
            entry.node = nullptr;
        }
    }
    // When unplaced nodes are kept, the list stays as it is, and entries already handed over are
    // passed over next time.
    if (freeUnplaced)
        m_pending.Clear();
}

void BCNTFSFormat::FlushFastFileList(bool freeUnplaced)
{
    const unsigned long long total = m_fastList.size();
    const unsigned volumes = m_volumes.count;
    // Each volume gets an even share plus 1,024 spare: 10,000 nodes for two volumes reserve 6,024
    // in each. Testing volumes keeps the division from a zero count.
    for (auto* n = m_volumes.head; n && volumes; n = n->next) {
        if (n->value.device)
            n->value.device->GetFileManager()->ReserveFastNodes(total / volumes + 1024);
    }
    Progress(0, total, BProgressBuildingResults);
    for (size_t j = 0; j < m_fastList.size(); ++j) {
        // Polled only every 1,024 nodes. After a break, the nodes not yet handed over are freed
        // below if freeUnplaced is set.
        if (j % kFlushStopCheck == 0 && IsStop())
            break;
        if (j % kFlushProgressStep == 0)
            Progress(j, total, BProgressBuildingResults);
        BFileInforAndOffset& entry = m_fastList[j];
        if (!entry.node)
            continue;
        if (BFileManager* catalogue = VolumeContaining(entry.offset)) {
            catalogue->AddFileFast(entry.node);
            entry.node = nullptr;
        } else if (freeUnplaced) {
            BFileInfor::FreeFileInfor(entry.node);
            entry.node = nullptr;
        }
    }
    // Entries handed over hold null by now, so only nodes that were never filed are freed here.
    if (freeUnplaced) {
        for (BFileInforAndOffset& entry : m_fastList)
            BFileInfor::FreeFileInfor(entry.node);
        m_fastList.clear();
        m_fastList.shrink_to_fit();
    }
    Progress(total, total, BProgressBuildingResults);
}

void BCNTFSFormat::FreeUnfiledNodes()
{
    for (BFileInforAndOffset& entry : m_fastList)
        BFileInfor::FreeFileInfor(entry.node);
    m_fastList.clear();
    for (auto* n = m_pending.head; n; n = n->next)
        BFileInfor::FreeFileInfor(n->value.node);
    m_pending.Clear();
}

bool BCNTFSFormat::AnalyzeFinish(bool)
{
    // A stopped scan drops the waiting nodes; those SaveFileInfor has already put into a catalogue
    // stay there.
    if (IsStop()) {
        FreeUnfiledNodes();
    } else {
        FlushFastFileList(true);
        AddFilesToFileManager(true);
    }
    // Comes last, when no more nodes will be added to the catalogues.
    for (auto* n = m_volumes.head; n; n = n->next) {
        if (!n->value.device)
            continue;
        n->value.device->GetFileManager()->FinishNoParentList(IsStop());
    }
    return true;
}

void BCNTFSFormat::Clear()
{
    // With the index empty, the range queries treat every byte as unallocated until new ranges are
    // added.
    m_volumes.Clear();
    FreeUnfiledNodes();
    m_allocatedRanges.clear();
    m_firstExtents.clear();
    m_openHeads.clear();
}

// ---------------------------------------------------------------- range queries

size_t BCNTFSFormat::FirstRangeEndingAfter(unsigned long long position) const
{
    // Merged ranges do not overlap, so their ends rise along with their starts and can be
    // searched. For [0,20), [30,40), position 5 gives 0, position 20 gives 1 as ends are
    // exclusive, and 40 gives 2, meaning none.
    return size_t(std::upper_bound(m_allocatedRanges.begin(), m_allocatedRanges.end(), position,
                                   [](unsigned long long p, const BCByteRange& r) { return p < r.end; }) -
                  m_allocatedRanges.begin());
}

void BCNTFSFormat::MarkAllocatedSectors(unsigned long long offset, BCIAnalyzeBuffer* buffer)
{
    if (!buffer || m_allocatedRanges.empty())
        return;
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned count = buffer->GetSecterCount();
    if (sectorSize == 0)
        return;
    unsigned long long chunkEnd = 0;
    // If the chunk end overflows, the largest value stands in for it.
    if (!Add(offset, buffer->GetBufferLen(), chunkEnd))
        chunkEnd = ~0ull;
    for (size_t i = FirstRangeEndingAfter(offset); i < m_allocatedRanges.size(); ++i) {
        const BCByteRange& range = m_allocatedRanges[i];
        if (range.start >= chunkEnd)
            break;
        const unsigned long long start = std::max(range.start, offset) - offset;
        const unsigned long long end = std::min(range.end, chunkEnd) - offset;
        // Rounds outwards, so a partly covered sector counts as allocated. With 512-byte sectors,
        // bytes 700 to 1,100 of the chunk mark sectors 1 and 2.
        const unsigned long long first = start / sectorSize;
        const unsigned long long last = std::min<unsigned long long>((end + sectorSize - 1) / sectorSize, count);
        if (first < last)
            buffer->SetScanedSecter(unsigned(first), unsigned(last - first), true);
    }
    // Must follow the loop above: open heads lie inside allocated ranges, so their sectors were
    // just marked and are released again here.
    for (auto head = std::lower_bound(m_openHeads.begin(), m_openHeads.end(), offset);
         head != m_openHeads.end() && *head < chunkEnd; ++head) {
        const unsigned long long index = (*head - offset) / sectorSize;
        if (index < count)
            buffer->SetScanedSecter(unsigned(index), 1, false);
    }
}

bool BCNTFSFormat::IsRangeFullyAllocated(unsigned long long start, unsigned long long length) const
{
    unsigned long long end = 0;
    // An empty or overflowing range, or an empty index, is reported as not allocated.
    if (length == 0 || m_allocatedRanges.empty() || !Add(start, length, end))
        return false;
    size_t i = FirstRangeEndingAfter(start);
    // The range found ends after start but may also begin after it; then the first byte is free.
    if (i == m_allocatedRanges.size() || m_allocatedRanges[i].start > start)
        return false;
    unsigned long long covered = m_allocatedRanges[i].end;
    // The index is merged, so a following range never continues without a gap.
    for (++i; covered < end && i < m_allocatedRanges.size() && m_allocatedRanges[i].start <= covered; ++i)
        covered = std::max(covered, m_allocatedRanges[i].end);
    return covered >= end;
}

bool BCNTFSFormat::HoldsCarvingHead(unsigned long long start, unsigned long long length) const
{
    const auto head = std::lower_bound(m_openHeads.begin(), m_openHeads.end(), start);
    // The head is never below start, so the subtraction cannot wrap, as start + length could.
    return head != m_openHeads.end() && *head - start < length;
}

bool BCNTFSFormat::GetNextCarvingRange(unsigned long long& cursor, unsigned long long limit,
                                       unsigned long long& start, unsigned long long& end) const
{
    // Works on a copy of the cursor, so choosing a head below does not skip the free range found
    // here.
    unsigned long long freeCursor = cursor, freeStart = 0, freeEnd = 0;
    const bool free = GetNextUnallocatedRange(freeCursor, limit, freeStart, freeEnd);
    const auto head = std::lower_bound(m_openHeads.begin(), m_openHeads.end(), cursor);
    // A head lying before the next free range goes first, as a single sector. With [0,4096)
    // allocated, head 0, limit 8,192 and 512-byte sectors, the first call returns [0,512) and the
    // second [4096,8192).
    if (head != m_openHeads.end() && *head < limit && (!free || *head < freeStart)) {
        start = *head;
        end = std::min<unsigned long long>(start + (m_sectorSize ? m_sectorSize : 512), limit);
        cursor = end;
        return true;
    }
    cursor = freeCursor;
    start = freeStart;
    end = freeEnd;
    return free;
}

bool BCNTFSFormat::GetNextUnallocatedRange(unsigned long long& cursor, unsigned long long limit,
                                           unsigned long long& start, unsigned long long& end) const
{
    for (;;) {
        if (cursor >= limit)
            return false;
        const size_t i = FirstRangeEndingAfter(cursor);
        if (i == m_allocatedRanges.size()) {
            start = cursor;
            end = limit;
            break;
        }
        const BCByteRange& range = m_allocatedRanges[i];
        if (cursor < range.start) {
            start = cursor;
            end = std::min(range.start, limit);
            break;
        }
        // The cursor is inside an allocated range, so it jumps to that range's end and looks
        // again. The end lies beyond the cursor, so the loop moves forward each time.
        cursor = range.end;
    }
    // Leaves the cursor behind the gap, so repeated calls walk through the gaps in order.
    cursor = end;
    return start < end;
}

bool BCNTFSFormat::ShouldUseSparseRawScan(unsigned long long deviceSize, unsigned long long minimumMeanLength) const
{
    if (deviceSize == 0 || minimumMeanLength == 0 || m_allocatedRanges.empty())
        return false;
    unsigned long long cursor = 0, start = 0, end = 0, gaps = 0, unallocated = 0;
    while (GetNextUnallocatedRange(cursor, deviceSize, start, end)) {
        if (++gaps > kMaxSparseGaps)
            return false;
        unallocated += end - start;
    }
    // Many short gaps gain little from a sparse scan, so their mean length has to reach the given
    // minimum.
    if (gaps == 0 || unallocated == 0 || unallocated / gaps < minimumMeanLength)
        return false;
    // On a 100 GiB device, 10 gaps of 2 GiB pass, as 20 is below 25, while 30 GiB unallocated does
    // not.
    return unallocated < deviceSize / 4;
}
