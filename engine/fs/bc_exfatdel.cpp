/*
 * Walks the directory tree of an exFAT volume breadth first and enters what it finds into the
 * volume's catalogue. Scan takes the geometry from the boot sector, fills the chain description
 * that the cluster-following helpers share, queues the root directory and lets ScanDir empty the
 * queue. A directory is read cluster by cluster into a buffer of two clusters, so that an entry
 * set cut by a cluster boundary can be carried over and parsed whole. Folders met while parsing
 * join the same queue, which is how the walk goes deeper.
 */
#include "engine/fs/bc_exfatdel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/core/BCBitmap.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"

namespace {

// exFAT directories are at most 256 MiB long.
constexpr unsigned long long kMaxDirectoryBytes = 256ull << 20;

} // namespace

BCExFatDel::BCExFatDel(IBDevice* device, BICallback* callback)
    : m_device(device), m_callback(callback), m_bitmap(new BCBitmap(BBitmapMemory))
{
    // Taken from the head only: an index would be rebuilt on every removal.
    m_queue.indexed = false;
    // Without a device the sizes stay 0 and the catalogue null; Scan then fails on the null
    // catalogue before it divides by the cluster size.
    if (!device)
        return;
    m_clusterSize = device->GetClusterSize();
    m_firstClusterOffset = device->GetFirstClusterOffset();
    m_volumeSize = device->GetSize();
    m_sectorSize = device->GetSectorSize();
    m_fileManager = static_cast<BCDevice*>(device)->GetFileManager();
}

BCExFatDel::~BCExFatDel()
{
    delete m_bitmap;
    delete[] m_buffer;
}

void BCExFatDel::Release() { delete this; }

bool BCExFatDel::Save(IBFile* file) { return m_device && m_device->Save(file); }

bool BCExFatDel::ReadDBR()
{
    // The copy below takes 512 bytes from the sector, so a smaller sector is refused. Of a
    // 4096-byte sector only the first 512 bytes are kept.
    if (!m_device || m_sectorSize < sizeof m_dbr)
        return false;
    std::vector<unsigned char> sector(m_sectorSize);
    if (!m_device->Read(0, sector.data(), m_sectorSize, true))
        return false;
    std::memcpy(m_dbr, sector.data(), sizeof m_dbr);
    return true;
}

bool BCExFatDel::Scan()
{
    if (!m_fileManager || !BCExFat::AnalyzeDbr(m_device, m_clusterSize, m_firstClusterOffset, m_volumeSize))
        return false;
    delete[] m_buffer;
    // Room for one fresh cluster plus a carried remainder, which scanDirectory keeps below one
    // cluster.
    m_buffer = new (std::nothrow) unsigned char[2ull * m_clusterSize];
    if (!m_buffer || !ReadDBR())
        return false;
    const unsigned rootCluster = ReadLE32(m_dbr + BCExFat::kRootCluster);
    m_fileManager->SetCallback(m_callback);
    m_fileManager->SetRootID(rootCluster);
    m_fatOffset = (unsigned long long)m_sectorSize * ReadLE32(m_dbr + BCExFat::kFatOffset);
    // firstClusterOffset may stand for a position before the volume (modulo 2^64).
    m_totalClusters = (m_volumeSize - m_firstClusterOffset) / m_clusterSize;

    m_chain = BCExFatChain{};
    m_chain.volume = m_device;
    m_chain.fatOffset = m_fatOffset;
    // The total counts from cluster 0, but numbering of the data starts at 2, so two are taken
    // off. The smaller of this and the boot sector's own count is used below, which keeps a wrong
    // count from leading past the volume.
    const unsigned long long heapClusters =
        m_totalClusters > BCExFat::kFirstDataCluster ? m_totalClusters - BCExFat::kFirstDataCluster : 0;
    m_chain.clusterCount =
        unsigned(std::min<unsigned long long>(ReadLE32(m_dbr + BCExFat::kClusterCount), heapClusters));
    m_chain.rootCluster = rootCluster;
    m_chain.bitmap = m_bitmap;

    // The root directory has no stream entry; its clusters are always chained.
    m_queue.Append({rootCluster, false, true, 0});
    m_highestCluster = 0;
    const bool result = ScanDir();

    m_fileManager->FinishNoParentList(m_callback && m_callback->IsStop());
    reportProgress(m_totalClusters);
    return result;
}

bool BCExFatDel::ScanDir()
{
    while (m_queue.count && !(m_callback && m_callback->IsStop())) {
        // Taken as a copy, because parsing appends folders to the same queue. The entry leaves the
        // head only after its directory is done.
        const QueuedDir dir = m_queue.head->value;
        scanDirectory(dir);
        m_queue.RemoveAt(0);
    }
    // A stop can leave directories waiting; emptying both containers lets the next walk begin
    // afresh.
    m_queue.Clear();
    m_visited.clear();
    return true;
}

void BCExFatDel::scanDirectory(const QueuedDir& dir)
{
    // The range is checked first, so only usable cluster numbers enter the visited set. A failed
    // insert means the directory was read before.
    if (dir.cluster < BCExFat::kFirstDataCluster || dir.cluster - BCExFat::kFirstDataCluster >= m_chain.clusterCount ||
        !m_visited.insert(dir.cluster).second)
        return;
    const unsigned long long limit = directoryClusterLimit(dir);
    unsigned cluster = dir.cluster;
    unsigned carry = 0;
    unsigned carryFrom = 0;
    // The limit also ends a walk whose FAT chain runs in a circle inside one directory.
    for (unsigned long long read = 0; read < limit; ++read) {
        if (m_callback && m_callback->IsStop())
            return;
        // The remainder may overlap its new place, hence memmove. One of a whole cluster or more
        // is dropped, since it would leave no room for growth within the buffer.
        if (carry > 0 && carry < m_clusterSize)
            std::memmove(m_buffer, m_buffer + carryFrom, carry);
        else
            carry = 0;
        if (!m_device->ReadEx((unsigned long long)cluster * m_clusterSize, m_buffer + carry, m_clusterSize))
            return;
        // Progress follows the highest cluster number so far, so it does not fall back when a
        // directory lies lower on the volume.
        m_highestCluster = std::max<unsigned long long>(m_highestCluster, cluster);
        reportProgress(m_highestCluster);
        if (!parseWindow(dir, carry + m_clusterSize, carry, carryFrom))
            return;
        if (!nextCluster(dir, cluster, cluster))
            return;
    }
}

// Parses the carried bytes and the cluster after them. False when the
// directory ends here; otherwise carry tells what moves to the next cluster.
bool BCExFatDel::parseWindow(const QueuedDir& dir, unsigned int window, unsigned int& carry, unsigned int& carryFrom)
{
    unsigned position = 0;
    carry = 0;
    while (position < window) {
        if (m_callback && m_callback->IsStop())
            return false;
        unsigned consumed = 0;
        unsigned long long bytes = 0;
        BFileInfor* node = nullptr;
        const int result = BCExFat::AnalyzeDirItem(m_device, m_buffer + position, window - position, consumed, &node,
                                                   dir.deleted, &bytes);
        if (result < 0)
            return false;
        // The entry set goes on in the next cluster. With 4096-byte clusters and a set starting at
        // 4032, carry becomes 64 and carryFrom 4032.
        if (result > 0) {
            carry = window - position;
            carryFrom = position;
            return true;
        }
        node->parentId = dir.cluster;
        // What a deleted folder held went with it, whatever its entries still say.
        if (dir.deleted)
            node->attributes |= BFileAttrDeleted;
        // Reads the node after the deleted mark was added above, so the mark passes on to whatever
        // the folder holds.
        if (BFileInfor::IsDirectory(node))
            m_queue.Append({unsigned(node->id), BFileInfor::IsDelete(node), BFileInfor::IsFragment(node), bytes});
        else
            BCExFat::FollowChain(m_chain, node);
        m_fileManager->AddFile(node, BCAddNoCheck);
        position += consumed;
    }
    return true;
}

bool BCExFatDel::nextCluster(const QueuedDir& dir, unsigned int cluster, unsigned int& next)
{
    // The FAT is not consulted for a deleted chained directory; the search goes on through free
    // clusters instead. Directories not marked as chained simply continue with the next number.
    if (dir.deleted && dir.fragment)
        return BCExFat::NextFreeCluster(m_chain, cluster, next);
    next = cluster + 1;
    if (!dir.deleted && dir.fragment) {
        switch (BCExFat::GetNextCluster(m_device, m_fatOffset, m_chain.clusterCount, cluster, next)) {
        case BCExFatLinkEnd:
            return false;
        case BCExFatLinkBroken:
            next = cluster + 1; // an unreadable FAT: the directory may still lie in a row
            break;
        case BCExFatLinkNext:
            break;
        }
    }
    return next >= BCExFat::kFirstDataCluster && next - BCExFat::kFirstDataCluster < m_chain.clusterCount;
}

unsigned long long BCExFatDel::directoryClusterLimit(const QueuedDir& dir) const
{
    // An unknown or oversized length falls back to the maximum. The division rounds up: 10000
    // bytes in 4096-byte clusters give 3.
    const unsigned long long bytes = dir.bytes && dir.bytes < kMaxDirectoryBytes ? dir.bytes : kMaxDirectoryBytes;
    return std::max<unsigned long long>(1, (bytes + m_clusterSize - 1) / m_clusterSize);
}

void BCExFatDel::reportProgress(unsigned long long done)
{
    if (!m_callback)
        return;
    BScanProgress progress{done, m_totalClusters, BProgressScanning};
    m_callback->Callback(m_device, BCallbackScanProgress, &progress);
}
