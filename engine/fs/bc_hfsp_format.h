#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/BICallback.h"
#include "engine/carve/bc_analyze_buffer.h"

class BFileInfor;
class BFileManager;

// The HFS+ parser of the deep scan: finds HFS+ volumes by their volume
// headers and the folders and files of catalog leaf nodes found in raw data.
class BCHfspFormat final : public BCIAnalyze {
public:
    BCHfspFormat(IBDevice* device, BICallback* callback);
    BCHfspFormat(const BCHfspFormat&) = delete;
    BCHfspFormat& operator=(const BCHfspFormat&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

    bool CreateSelfDevice();
    bool CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int size);
    // Queues a node found at a device offset until its volume takes it.
    void SaveFileInfor(BFileInfor* node, unsigned long long offset);
    // byRange: to the first volume holding the node's offset; otherwise to
    // the volume that held it when it was queued.
    void AddFilesToFileManager(bool byRange);

private:
    struct Volume {
        IBDevice* device = nullptr;
        unsigned long long size = 0;
        unsigned long long start = 0;
        unsigned long long end = 0;
        unsigned long long firstClusterOffset = 0;
        unsigned int clusterSize = 0;
        uint32_t reserved1 = 0;
        uint32_t reserved2 = 0; // the catalog's node size
        uint8_t reservedByte = 0;
        BFileSystemType fileSystemType = BFsHFSP;
    };
    struct Queued {
        BFileInfor* node;
        unsigned long long offset;
        unsigned long long volumeStart;
    };

    ~BCHfspFormat();

    bool nodeSizeAfter(unsigned long long offset, unsigned int sectorSize, unsigned int& size);
    unsigned char* nodeEndingAt(BCIAnalyzeBuffer* buffer, unsigned int sector, unsigned long long offset,
                                unsigned int size);
    void analyzeNode(unsigned char* node, unsigned int size, unsigned long long offset);
    Volume* addVolume(IBDevice* child, const BVolumeBrief& brief);
    Volume* volumeHolding(unsigned long long offset);
    void clearVolumes();
    void freeQueued();
    bool isStopped() const { return m_callback && m_callback->IsStop(); }

    IBDevice* m_device;
    BICallback* m_callback;
    unsigned long long m_deviceSize = 0;
    // Where the scanned device begins in its file: volumes are found at
    // offsets of the device, children are placed in the file.
    unsigned long long m_deviceStart = 0;
    unsigned int m_sectorSize = 0;
    BList<Volume*> m_volumes;
    std::vector<Queued> m_queued;
    std::vector<unsigned char> m_nodeBuffer;
    unsigned int m_lastNodeSize = 0;
    bool m_selfVolume = false;
};
