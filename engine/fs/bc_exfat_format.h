#pragma once

#include <array>
#include <cstdint>

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/BICallback.h"
#include "engine/carve/bc_analyze_buffer.h"
#include "engine/fs/bc_exfat.h"

class BCBitmap;
class BFileManager;

// The first 512 bytes of the standard exFAT up-case table.
extern const std::array<unsigned char, 512> g_ExFat512;

// The exFAT parser of the deep scan: finds exFAT volumes (by their boot
// sectors or, on a volume whose boot region is lost, by the up-case table) and
// enters the entry sets of their directories into the volumes' catalogues.
class BCExfatFormat final : public BCIAnalyze {
public:
    BCExfatFormat(IBDevice* device, BICallback* callback);
    BCExfatFormat(const BCExfatFormat&) = delete;
    BCExfatFormat& operator=(const BCExfatFormat&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

    bool CreateSelfDevice();
    bool CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int size);
    bool AnalyzeItems(unsigned long long offset, unsigned char* data, unsigned int& length);
    bool Check3Items(unsigned char* data, unsigned int length);
    bool GetClusterAndFileManagerFromOffset(unsigned long long offset, unsigned long long& cluster,
                                            BFileManager** catalogue);

private:
    // A known volume: the child device and its brief from the size on, plus
    // what reading chained files back needs.
    struct Volume {
        IBDevice* device = nullptr;
        unsigned long long size = 0;
        unsigned long long start = 0;
        unsigned long long end = 0;
        unsigned long long firstClusterOffset = 0;
        unsigned int clusterSize = 0;
        uint32_t reserved1 = 0; // root-directory cluster
        uint32_t reserved2 = 0;
        uint8_t reservedByte = 0;
        BFileSystemType fileSystemType = BFsExFAT;
        BCExFatChain chain;
        BCBitmap* bitmap = nullptr;
    };

    ~BCExfatFormat();

    bool findUpcaseVolume(unsigned long long offset, unsigned char* sector, BVolumeBrief& brief,
                          unsigned int& clusterCount);
    bool isKnownVolume(const BVolumeBrief& brief);
    void addVolume(IBDevice* child, const BVolumeBrief& brief, unsigned long long fatOffset, unsigned int clusterCount,
                   uint8_t reservedByte);
    Volume* volumeAt(unsigned long long offset);
    bool clusterOf(const Volume* v, unsigned long long offset, unsigned long long& cluster) const;
    void clearVolumes();
    bool isStopped() const { return m_callback && m_callback->IsStop(); }

    IBDevice* m_device;
    BICallback* m_callback;
    unsigned long long m_deviceSize = 0;
    // Where the scanned device begins in its file: volumes are found at
    // offsets of the device, children are placed in the file.
    unsigned long long m_deviceStart = 0;
    unsigned int m_sectorSize = 0;
    BList<Volume*> m_volumes;
    unsigned char* m_work = nullptr; // 16 sectors
    bool m_isVolume = false;
    bool m_selfVolume = false;
};
