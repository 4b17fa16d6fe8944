#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/BICallback.h"
#include "engine/core/BCIAnalyze.h"

class BFileInfor;
class BFileManager;
class BCRunList;
struct BCMFTHead;

// The NTFS parser of the deep scan. On a device that is itself an NTFS volume
// it reads the whole MFT at the first Analyze and indexes the clusters of live
// files; on any other device it finds MFT records and boot sectors in the raw
// chunks and files the records into child devices for the volumes found.
class BCNTFSFormat final : public BCIAnalyze, public BCIAllocationMap {
public:
    // A known-volume node waiting for the bulk add, with its record's byte
    // offset on the scanned device.
    struct BFileInforAndOffset {
        BFileInfor* node;
        unsigned long long offset;
        unsigned long long reserved;
    };
    // A half-open byte range [start, end) of the scanned device.
    struct BCByteRange {
        unsigned long long start;
        unsigned long long end;
    };

    BCNTFSFormat(IBDevice* device, BICallback* callback);
    BCNTFSFormat(const BCNTFSFormat&) = delete;
    BCNTFSFormat& operator=(const BCNTFSFormat&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

    void MarkAllocatedSectors(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool IsRangeFullyAllocated(unsigned long long start, unsigned long long length) const override;
    bool GetNextUnallocatedRange(unsigned long long& cursor, unsigned long long limit, unsigned long long& start,
                                 unsigned long long& end) const override;
    bool ShouldUseSparseRawScan(unsigned long long deviceSize, unsigned long long minimumMeanLength) const override;
    bool HoldsCarvingHead(unsigned long long start, unsigned long long length) const override;
    bool GetNextCarvingRange(unsigned long long& cursor, unsigned long long limit, unsigned long long& start,
                             unsigned long long& end) const override;

    const std::vector<BCByteRange>& AllocatedRanges() const { return m_allocatedRanges; }
    // Adds one range to the index; BuildAllocatedRangeIndex sorts and merges.
    void AddAllocatedRange(unsigned long long start, unsigned long long end);
    // A live file's first extent: when free space follows it, its first
    // sector is left to the carver (see m_openHeads).
    void AddFirstExtent(unsigned long long start, unsigned long long end);
    void BuildAllocatedRangeIndex();

private:
    struct PendingEntry {
        BFileInfor* node;
        unsigned long long offset;
    };

    ~BCNTFSFormat();

    bool CreateSelfDevice();
    bool CreateChildDevice(unsigned long long offset, BCMFTHead* record);
    bool CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int length);
    bool AddChildVolume(const BVolumeBrief& brief);
    bool ReadDBR();
    bool ClusterToByteOffset(unsigned long long cluster, unsigned long long& offset) const;
    bool GetMFTRunList(BCRunList** out);
    bool ScanKnownVolumeMFT();
    void ScanMftPiece(unsigned char* piece, unsigned long long bytes, unsigned long long offset);
    bool AnalyzeRawRecord(BCMFTHead* record, unsigned long long offset, BFileInfor*& node);
    void SaveFileInfor(BFileInfor* node, unsigned long long offset);
    void AddFilesToFileManager(bool freeUnplaced);
    void FlushFastFileList(bool freeUnplaced);
    void AddAllocatedRangesFromFile(BFileInfor* node);
    BFileManager* VolumeContaining(unsigned long long offset);
    bool IsStop() const;
    void Progress(unsigned long long done, unsigned long long total, BCallbackProgressType type) const;
    void FreeUnfiledNodes();
    // Index of the first range whose end lies beyond `position`.
    size_t FirstRangeEndingAfter(unsigned long long position) const;

    IBDevice* m_device;
    BICallback* m_callback;
    unsigned long long m_deviceSize;
    unsigned int m_sectorSize; // wide enough for 64 KiB sectors
    unsigned int m_clusterSize;
    unsigned long long m_firstClusterOffset;
    bool m_volumeDevice;
    BList<BVolumeBrief> m_volumes;
    BList<PendingEntry> m_pending;
    std::vector<BFileInforAndOffset> m_fastList;
    std::vector<BCByteRange> m_allocatedRanges;
    std::vector<BCByteRange> m_firstExtents;
    // Sorted starts of live files whose first extent runs into free space:
    // a file cut short in place, or written over a larger deleted one, left
    // the rest of the older content there, which only a carver that sees the
    // head can give back whole.
    std::vector<unsigned long long> m_openHeads;
    std::vector<unsigned char> m_recordScratch;
    bool m_selfVolume = false;
    bool m_knownScanned = false;
    unsigned char m_bootSector[512] = {};
    BCRunList* m_mftRunList = nullptr;
};
