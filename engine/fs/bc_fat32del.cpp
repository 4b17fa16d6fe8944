/*
 * Walks a FAT32 volume's folders from the root cluster named in the boot sector and hands the
 * entries to the device's file manager. Scan reads the geometry, sizes the buffer and queues the
 * root; ScanDir takes folders off that queue while AddNode, fed by ParseCluster, puts newly found
 * ones on it. The set of visited clusters is shared by all folders, which ends the walk on looping
 * chains. An allocation map, when the FAT yields one, keeps the guessed path of a deleted folder
 * off clusters now in use.
 */
#include "engine/fs/bc_fat32del.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BCBitmap.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"

namespace {

constexpr unsigned kRootClusterField = 0x2C;
constexpr unsigned kReservedSectorsField = 0x0E;

bool StartsWithDotEntry(const unsigned char* entry) { return std::memcmp(entry, ".          ", 11) == 0; }

} // namespace

BCFat32Del::BCFat32Del(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback)
{
    // With a null device the file manager stays null too, and Scan returns false before reading
    // anything.
    if (!device)
        return;
    m_firstClusterOffset = device->GetFirstClusterOffset();
    m_clusterSize = device->GetClusterSize();
    m_sectorSize = device->GetSectorSize();
    m_fileManager = static_cast<BCDevice*>(device)->GetFileManager();
    m_repair = new CRepairHighPart(device);
}

BCFat32Del::~BCFat32Del()
{
    delete m_repair;
    delete m_allocation;
}

void BCFat32Del::Release() { delete this; }

bool BCFat32Del::Save(IBFile* file) { return m_device && m_device->Save(file); }

bool BCFat32Del::ReadDBR() { return m_device->Read(0, m_bootSector, sizeof m_bootSector, true); }

bool BCFat32Del::Scan()
{
    if (!m_device || !m_fileManager)
        return false;
    // The tests on cluster size and first cluster offset keep the m_totalClusters calculation
    // below from dividing by zero or wrapping.
    if (!BCFAT32::AnalyzeDbr(m_device, m_clusterSize, m_firstClusterOffset, m_volumeSize) || m_clusterSize == 0 ||
        m_firstClusterOffset >= m_volumeSize || !ReadDBR())
        return false;
    const unsigned rootCluster = ReadLE32(m_bootSector + kRootClusterField);
    m_fileManager->SetCallback(m_callback);
    // A folder's ID is its first cluster, so entries of the root name this cluster as their
    // parent.
    m_fileManager->SetRootID(rootCluster);
    // Bytes from the volume's start to its first FAT: 32 reserved sectors of 512 bytes give
    // 16,384.
    m_fatOffset = unsigned(ReadLE16(m_bootSector + kReservedSectorsField) * m_sectorSize);
    // Room for the long-name entries carried over from the cluster before.
    m_clusterBuffer.assign(m_clusterSize + kFatMaxLongNameEntries * kFatEntrySize, 0);
    m_queue.push_back({rootCluster, false});
    m_highestCluster = 0;
    m_totalClusters = (m_volumeSize - m_firstClusterOffset) / m_clusterSize;

    delete m_allocation;
    m_allocation = new BCBitmap(BBitmapMemory);
    if (!BCFAT32::GetFatLayout(m_bootSector, m_sectorSize, true, m_fatLayout) ||
        !BCFAT32::LoadAllocationMap(m_device, m_fatLayout, *m_allocation)) {
        // The scan goes on without a map; AddNode and NextCluster test the pointer and leave out
        // the steps that need it.
        delete m_allocation;
        m_allocation = nullptr;
    }

    const bool result = ScanDir();
    m_fileManager->FinishNoParentList(IsStop());
    Progress(m_totalClusters);
    return result;
}

bool BCFat32Del::ScanDir()
{
    bool root = true;
    while (!m_queue.empty() && !IsStop()) {
        const QueuedDir dir = m_queue.front();
        m_queue.pop_front();
        ScanOneDir(dir, root);
        root = false;
    }
    m_queue.clear();
    m_visited.clear();
    return true;
}

void BCFat32Del::ScanOneDir(const QueuedDir& dir, bool root)
{
    unsigned cluster = dir.cluster;
    unsigned carried = 0;
    for (bool first = true;; first = false) {
        if (IsStop() || !IsInVolume(cluster) || m_visited.count(cluster))
            return;
        unsigned char* data = m_clusterBuffer.data() + carried;
        if (!m_device->ReadEx((unsigned long long)cluster * m_clusterSize, data, m_clusterSize))
            return;
        // A folder's first cluster starts with its "." entry, which names it.
        if (first && !root && reinterpret_cast<const ShortItem*>(data)->FirstCluster() != cluster)
            return;
        // Past its first cluster a deleted folder is only guessed to go on
        // contiguously; the start of another folder ends it.
        if (!first && dir.deleted && StartsWithDotEntry(data))
            return;
        // Marked only after the checks above, so a cluster that did not start the expected folder
        // stays open to another one.
        AddToScanedClusterList(cluster);
        m_highestCluster = std::max<unsigned long long>(m_highestCluster, cluster);
        Progress(m_highestCluster);
        unsigned next = 0;
        if (!ParseCluster(dir, carried) || !NextCluster(dir, cluster, next))
            return;
        cluster = next;
    }
}

bool BCFat32Del::ParseCluster(const QueuedDir& dir, unsigned& carried)
{
    unsigned char* buffer = m_clusterBuffer.data();
    const unsigned end = carried + m_clusterSize;
    unsigned position = 0;
    while (position < end) {
        if (IsStop())
            return false;
        unsigned consumed = 0;
        BFileInfor* node = nullptr;
        // Zero delivers a node and the bytes it took, a negative result ends the folder, and a
        // positive one leads to the carry-over below.
        const int result = BCFAT32::AnalyzeDirItem(m_device, buffer + position, end - position, consumed, &node,
                                                   dir.deleted, m_repair);
        if (result < 0)
            return false;
        if (result == 0) {
            AddNode(node, dir);
            position += consumed;
            continue;
        }
        // Only the long-name entries at the end matter to the next cluster:
        // they belong to a short entry there. With small clusters a name
        // may take in more than one whole cluster.
        unsigned tail = end;
        while (tail - position >= kFatEntrySize && buffer[tail - kFatEntrySize + 0x0B] == kFatAttrLongName)
            tail -= kFatEntrySize;
        // A run longer than the longest possible name is dropped, which also keeps the carry
        // within the extra room Scan reserved. Three trailing long-name entries carry 96 bytes,
        // and ScanOneDir reads the next cluster right behind them.
        carried = end - tail <= kFatMaxLongNameEntries * kFatEntrySize ? end - tail : 0;
        std::memmove(buffer, buffer + tail, carried);
        return true;
    }
    carried = 0;
    return true;
}

void BCFat32Del::AddNode(BFileInfor* node, const QueuedDir& dir)
{
    node->parentId = dir.cluster;
    // What a deleted folder held went with it, whatever its entries still say.
    if (dir.deleted)
        node->attributes |= BFileAttrDeleted;
    if (BFileInfor::IsDirectory(node)) {
        // The flag set above reaches the queue through IsDelete, so folders inside a deleted one
        // are walked as deleted too. A folder whose ID lies outside the volume is listed but not
        // entered.
        if (IsInVolume(node->id))
            m_queue.push_back({unsigned(node->id), BFileInfor::IsDelete(node)});
    } else if (m_allocation) {
        BCFAT32::TakeFreeClusters(*m_allocation, m_fatLayout.entries, node);
    }
    m_fileManager->AddFile(node, BCAddNoCheck);
}

bool BCFat32Del::NextCluster(const QueuedDir& dir, unsigned cluster, unsigned& next)
{
    if (!dir.deleted)
        return BCFAT32::GetNextCluster(m_device, m_fatOffset, cluster, next) && IsInVolume(next);
    next = cluster + 1;
    bool used = false;
    // A cluster in use belongs to something live, not to the deleted folder.
    if (m_allocation)
        m_allocation->GetPos(next, used);
    return IsInVolume(next) && !used;
}

bool BCFat32Del::AddToScanedClusterList(unsigned int cluster) { return m_visited.insert(cluster).second; }

// FAT numbers its data clusters from 2, so the 0 of an empty entry is turned down here as well.
bool BCFat32Del::IsInVolume(unsigned long long cluster) const { return cluster >= 2 && cluster < m_totalClusters; }

bool BCFat32Del::IsStop() { return m_callback && m_callback->IsStop(); }

void BCFat32Del::Progress(unsigned long long done)
{
    if (!m_callback)
        return;
    BScanProgress progress{done, m_totalClusters, BProgressScanning};
    m_callback->Callback(m_device, BCallbackScanProgress, &progress);
}
