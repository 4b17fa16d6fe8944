#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/BCRecovery.h"
#include "engine/core/BICallback.h"

class BCBitmap;
class BCRunList;
class BFileManager;
struct BCMFTHead;

// The quick scan of an NTFS volume: reads the MFT through its own run list and
// lists every folder and every file whose record is no longer in use.
class BCNTFSDel final : public IBScan {
public:
    BCNTFSDel(IBDevice* device, BICallback* callback);
    BCNTFSDel(const BCNTFSDel&) = delete;
    BCNTFSDel& operator=(const BCNTFSDel&) = delete;

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

    BFileManager* GetFileManager() { return m_fileManager; }

private:
    ~BCNTFSDel();

    bool ReadDBR();
    bool ReadMftRecord();
    bool GetMFTRunList(BCRunList** out);
    bool GetMFTBitMap();
    bool ScanMFT();
    void ScanPiece(unsigned char* piece, unsigned long long bytes);
    bool IsDeleteFile(BCMFTHead* record);
    static bool IsFolderRecord(const BCMFTHead* record);
    bool ClusterToByteOffset(unsigned long long cluster, unsigned long long& offset) const;
    bool IsStop() const;
    void Progress(unsigned long long done, unsigned long long total) const;

    IBDevice* m_device;
    BICallback* m_callback;
    unsigned int m_clusterSize = 0;
    unsigned long long m_firstClusterOffset = 0;
    unsigned long long m_volumeSize = 0;
    unsigned int m_sectorSize = 0; // wide enough for 64 KiB sectors
    unsigned char m_bootSector[512] = {};
    BCBitmap* m_mftBitmap = nullptr;
    bool m_bitmapRead = false;
    std::vector<unsigned char> m_record;
    BFileManager* m_fileManager = nullptr;
    unsigned long long m_totalClusters = 0;
    BCRunList* m_mftRunList = nullptr;
};
