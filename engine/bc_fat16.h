#pragma once

#include <vector>

class IBDevice;

// Reader of FAT16 on-disk structures. Stateless: every operation is static.
class BCFAT16 {
public:
    // Recognises a FAT16 boot sector in the device's sector 0.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
    // Geometry of a FAT boot sector (FAT16 or FAT32) given its FAT length in
    // sectors and its root-directory entry count (0 on FAT32).
    static bool AnalyzeGeometry(IBDevice* device, const std::vector<unsigned char>& sector,
                                unsigned long long sectorsPerFat, unsigned rootEntries, unsigned int& clusterSize,
                                unsigned long long& firstClusterOffset, unsigned long long& volumeSize);
};
