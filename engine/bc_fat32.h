#pragma once

class IBDevice;

// Reader of FAT32 on-disk structures. Stateless: every operation is static.
class BCFAT32 {
public:
    // Recognises a FAT32 boot sector in the device's sector 0.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
};
