#pragma once

#include <cstdint>
#include <unordered_set>

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/BCRecovery.h"
#include "engine/core/BICallback.h"
#include "engine/fs/bc_exfat.h"

class BCBitmap;
class BFileManager;

// Quick scan of an exFAT volume: walks the directory tree from the root and
// enters every deleted file, every folder and everything inside deleted
// folders into the volume's catalogue.
class BCExFatDel final : public IBScan {
public:
    BCExFatDel(IBDevice* device, BICallback* callback);
    BCExFatDel(const BCExFatDel&) = delete;
    BCExFatDel& operator=(const BCExFatDel&) = delete;

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

    bool ReadDBR();

private:
    struct QueuedDir {
        unsigned int cluster;
        bool deleted;
        bool fragment;            // chained through the FAT
        unsigned long long bytes; // allocated length; 0 when not known
    };

    ~BCExFatDel();

    bool ScanDir();
    void scanDirectory(const QueuedDir& dir);
    bool parseWindow(const QueuedDir& dir, unsigned int window, unsigned int& carry, unsigned int& carryFrom);
    bool nextCluster(const QueuedDir& dir, unsigned int cluster, unsigned int& next);
    unsigned long long directoryClusterLimit(const QueuedDir& dir) const;
    void reportProgress(unsigned long long done);

    IBDevice* m_device;
    BICallback* m_callback;
    unsigned int m_clusterSize = 0;
    unsigned long long m_firstClusterOffset = 0;
    unsigned long long m_volumeSize = 0;
    unsigned int m_sectorSize = 0;
    unsigned char m_dbr[512] = {};
    BFileManager* m_fileManager = nullptr;
    BCBitmap* m_bitmap = nullptr;
    unsigned long long m_fatOffset = 0;
    unsigned char* m_buffer = nullptr;
    BList<QueuedDir> m_queue;
    unsigned long long m_totalClusters = 0;
    unsigned long long m_highestCluster = 0;
    // First clusters of the directories read, so that no entry can lead the
    // walk round in a circle.
    std::unordered_set<unsigned int> m_visited;
    BCExFatChain m_chain;
};
