/*
 * Runs a quick scan in one pass over the MFT. Scan takes the geometry from the boot sector, then
 * loads the MFT's own record twice into m_record: once for its bitmap and once for its run list.
 * ScanMFT streams the table piece by piece through ScanPiece, which passes the wanted nodes to the
 * device's file manager. The order matters, since each step uses sizes, boot sector bytes or lists
 * that an earlier one stored in members.
 */
#include "engine/fs/bc_ntfs_del.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BCBitmap.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/fs/bc_ntfs.h"
#include "engine/fs/bc_ntfs_mft_reader.h"

namespace {

constexpr uint32_t kBitmap = 0xB0;

} // namespace

BCNTFSDel::BCNTFSDel(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback)
{
    // With a null device the sizes stay 0 and the file manager stays null, so Scan returns false
    // at once.
    if (device) {
        m_firstClusterOffset = device->GetFirstClusterOffset();
        m_clusterSize = device->GetClusterSize();
        m_sectorSize = device->GetSectorSize();
        m_fileManager = static_cast<BCDevice*>(device)->GetFileManager();
    }
    m_mftBitmap = new BCBitmap(BBitmapMemory);
    // Two sectors, but at least kBytes, so the record header can be read whatever the sector size.
    m_record.assign(std::max<size_t>(2 * size_t(m_sectorSize), BCMFTHead::kBytes), 0);
}

BCNTFSDel::~BCNTFSDel()
{
    // The file manager was obtained from the device and is not deleted here.
    delete m_mftBitmap;
    BCRunList::FreeAllNode(m_mftRunList);
}

void BCNTFSDel::Release() { delete this; }

bool BCNTFSDel::Save(IBFile* file) { return m_device && m_device->Save(file); }

bool BCNTFSDel::IsStop() const { return m_callback && m_callback->IsStop(); }

void BCNTFSDel::Progress(unsigned long long done, unsigned long long total) const
{
    if (!m_callback)
        return;
    BScanProgress progress{done, total, BProgressScanning};
    m_callback->Callback(m_device, BCallbackScanProgress, &progress);
}

bool BCNTFSDel::ClusterToByteOffset(unsigned long long cluster, unsigned long long& offset) const
{
    return NtfsClusterToByteOffset(cluster, m_clusterSize, m_sectorSize, m_firstClusterOffset, offset);
}

bool BCNTFSDel::ReadDBR()
{
    // At least 512 bytes, so the copy below stays inside the buffer for small sectors. Of a
    // 4,096-byte sector only the first 512 bytes are kept.
    std::vector<unsigned char> sector(std::max<size_t>(m_sectorSize, sizeof m_bootSector), 0);
    if (!m_device->Read(0, sector.data(), m_sectorSize, true))
        return false;
    std::memcpy(m_bootSector, sector.data(), sizeof m_bootSector);
    return true;
}

bool BCNTFSDel::ReadMftRecord()
{
    return ReadMftOwnRecord(m_device, m_bootSector, m_clusterSize, m_sectorSize, m_firstClusterOffset, m_record);
}

bool BCNTFSDel::GetMFTRunList(BCRunList** out)
{
    // The short circuit matters: the run list is parsed from m_record only after a fresh read has
    // filled it.
    return ReadMftRecord() && MftRunListOf(m_device, reinterpret_cast<BCMFTHead*>(m_record.data()), m_clusterSize,
                                           m_sectorSize, m_firstClusterOffset, out);
}

bool BCNTFSDel::GetMFTBitMap()
{
    // Starts from an empty bitmap, so bits from an earlier scan are not mixed in.
    delete m_mftBitmap;
    m_mftBitmap = new BCBitmap(BBitmapMemory);
    if (!ReadMftRecord())
        return false;
    BCRunList* chain = nullptr;
    uint8_t count = 0;
    bool lastNamed = false;
    if (!BCCNTFS::GetRunList(reinterpret_cast<BCMFTHead*>(m_record.data()), kBitmap, 0, &chain, count, lastNamed))
        return false;
    // A chain of any other type is not read; the false result sends IsDeleteFile to the record
    // flags instead.
    bool read = chain->type == BRunListNormal && m_mftBitmap;
    const unsigned long long stored = BCDevice::StoredSize(m_device);
    for (BCRunList* run = chain; read && run; run = run->next) {
        // One bit per record: a run longer than the volume is not a bitmap,
        // and one past the data the device holds cannot be read whole.
        unsigned long long bytes = 0, offset = 0;
        // Read takes a 32-bit length, hence the 0xFFFFFFFF limit. Testing offset against stored
        // first keeps the subtraction from wrapping.
        if (!Multiply(run->ClusterCount(), m_clusterSize, bytes) || bytes > m_volumeSize || bytes > 0xFFFFFFFFull ||
            !ClusterToByteOffset(run->StartCluster(), offset) || offset >= stored || bytes > stored - offset) {
            read = false;
            break;
        }
        std::vector<unsigned char> part(bytes);
        read = m_device->Read(offset, part.data(), unsigned(bytes), true) &&
               m_mftBitmap->Add(part.data(), unsigned(bytes));
    }
    // The loop leaves by break, not return, so the chain is freed on failure too.
    BCRunList::FreeAllNode(chain);
    return read;
}

bool BCNTFSDel::IsDeleteFile(BCMFTHead* record)
{
    if (m_bitmapRead) {
        // Starts false, so a record number for which GetPos sets nothing counts as deleted.
        bool inUse = false;
        m_mftBitmap->GetPos(ReadLE32(record->bytes + BCMFTHead::kNumberOffset), inUse);
        return !inUse;
    }
    // Without a bitmap the flags decide. Bit 1 marks a folder and is masked out: 0 and 2 are
    // deleted, 1 and 3 are in use.
    return (ReadLE16(record->bytes + BCMFTHead::kFlagsOffset) & ~2u) == 0;
}

// The record flags the parser reads as a folder (in use or not); every other
// value makes a file node.
bool BCNTFSDel::IsFolderRecord(const BCMFTHead* record)
{
    const uint16_t flags = ReadLE16(record->bytes + BCMFTHead::kFlagsOffset);
    return flags == 2 || flags == 3;
}

void BCNTFSDel::ScanPiece(unsigned char* piece, unsigned long long bytes)
{
    // The update sequence touches only the sectors' last two bytes: the
    // header fields IsDeleteFile and IsFolderRecord read are the same before
    // and after it. A live file is not listed, so it is never parsed.
    ParseMftRecords(
        piece, bytes, m_sectorSize, [this] { return IsStop(); },
        [this](BCMFTHead* record) { return IsDeleteFile(record) || IsFolderRecord(record); },
        [this](BCMFTHead* record, BFileInfor* node, unsigned long long) {
            // Live folders are kept as well as deleted entries. A node that is not handed to the
            // file manager must be freed here.
            if (!BFileInfor::IsFile(node) || IsDeleteFile(record))
                m_fileManager->AddFileFast(node);
            else
                BFileInfor::FreeFileInfor(node);
        });
}

bool BCNTFSDel::ScanMFT()
{
    if (m_clusterSize == 0)
        return false;
    unsigned long long mftBytes = 0;
    // Reserved for the records the device can hold, not for what a damaged run list claims.
    if (m_fileManager && Multiply(m_totalClusters, m_clusterSize, mftBytes) && mftBytes >= 2ull * m_sectorSize)
        m_fileManager->ReserveFastNodes(std::min(mftBytes, BCDevice::StoredSize(m_device)) / (2ull * m_sectorSize));
    const unsigned long long progressTotal = m_totalClusters ? m_totalClusters : 1;
    MftPlace place;
    LocateMft(m_bootSector, m_clusterSize, m_sectorSize, m_firstClusterOffset, place);
    Progress(0, progressTotal);
    ReadMftPieces(
        m_device, m_mftRunList, m_clusterSize,
        [this](unsigned long long cluster, unsigned long long& offset) { return ClusterToByteOffset(cluster, offset); },
        [this] { return IsStop(); }, [this, progressTotal](unsigned long long done) { Progress(done, progressTotal); },
        [this, &place](unsigned char* piece, unsigned long long bytes, unsigned long long offset) {
            // Mending changes the piece in place, so it has to come before the parsing.
            MendFirstRecords(m_device, place, m_sectorSize, piece, bytes, offset);
            ScanPiece(piece, bytes);
        });
    // Also true after a stop; the nodes added so far stay in the file manager.
    return true;
}

bool BCNTFSDel::Scan()
{
    if (!m_fileManager || !m_device)
        return false;
    if (!BCCNTFS::AnalyzeDbr(m_device, m_clusterSize, m_firstClusterOffset, m_volumeSize))
        return false;
    // The records are read two sectors at a time and tested as 1,024 bytes.
    if (m_sectorSize < BCMFTHead::kBytes / 2 || !ReadDBR())
        return false;
    // A failure here does not end the scan, it only changes how IsDeleteFile decides.
    m_bitmapRead = GetMFTBitMap();
    // Frees the list of an earlier Scan. The pointer is cleared because a failed GetMFTRunList
    // would otherwise leave the destructor a freed chain.
    BCRunList::FreeAllNode(m_mftRunList);
    m_mftRunList = nullptr;
    if (!GetMFTRunList(&m_mftRunList))
        return false;
    m_totalClusters = m_mftRunList->GetNormalRunListClusterCount();
    m_fileManager->SetCallback(m_callback);
    m_fileManager->SetRootID(BCMFTHead::kRootFolder);

    const bool result = ScanMFT();
    m_fileManager->FinishNoParentList(IsStop());
    Progress(m_totalClusters, m_totalClusters);
    return result;
}
