/*
 * Holds the interface and working state of a FAT32 folder walk. Scan fills the geometry from the
 * boot sector, then folders pass from m_queue through m_clusterBuffer while their clusters are
 * noted in m_visited. Objects must come from new and end with Release, because the destructor is
 * private.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/IBScan.h"
#include "engine/core/BICallback.h"
#include "engine/fs/bc_fat32.h"

class BCBitmap;
class BFileInfor;
class BFileManager;

// Quick scan of a FAT32 volume: walks its directory tree breadth-first from
// the root and lists every folder and every deleted file. Live folders are
// followed through the FAT, deleted ones cluster by cluster.
class BCFat32Del final : public IBScan {
public:
    BCFat32Del(IBDevice* device, BICallback* callback);
    BCFat32Del(const BCFat32Del&) = delete;
    BCFat32Del& operator=(const BCFat32Del&) = delete;

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

    BFileManager* GetFileManager() { return m_fileManager; }

private:
    struct QueuedDir {
        unsigned cluster;
        // Passed down to subfolders; when set, the clusters are guessed to be contiguous instead
        // of being looked up in the FAT.
        bool deleted;
    };

    ~BCFat32Del();

    bool ReadDBR();
    bool ScanDir();
    void ScanOneDir(const QueuedDir& dir, bool root);
    bool ParseCluster(const QueuedDir& dir, unsigned& carried);
    void AddNode(BFileInfor* node, const QueuedDir& dir);
    bool NextCluster(const QueuedDir& dir, unsigned cluster, unsigned& next);
    bool AddToScanedClusterList(unsigned int cluster);
    bool IsInVolume(unsigned long long cluster) const;
    bool IsStop();
    void Progress(unsigned long long done);

    IBDevice* m_device;
    BICallback* m_callback;
    unsigned m_clusterSize = 0;
    unsigned long long m_firstClusterOffset = 0;
    unsigned long long m_volumeSize = 0;
    unsigned m_sectorSize = 0;
    unsigned char m_bootSector[512] = {};
    // Borrowed from the device and not freed here.
    BFileManager* m_fileManager = nullptr;
    std::vector<unsigned char> m_clusterBuffer;
    std::deque<QueuedDir> m_queue;
    std::unordered_set<unsigned> m_visited;
    CRepairHighPart* m_repair = nullptr;
    unsigned m_fatOffset = 0;
    unsigned long long m_totalClusters = 0;
    // Folders are not visited in disk order; reporting the highest cluster so far keeps the
    // progress from jumping back.
    unsigned long long m_highestCluster = 0;
    BFatLayout m_fatLayout;
    BCBitmap* m_allocation = nullptr;
};
