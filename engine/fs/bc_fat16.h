#pragma once

#include <vector>

#include "engine/core/BCType.h"

class IBDevice;
struct BVolumeBrief;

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
    static bool StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int length,
                                 BVolumeBrief& brief);
    // Ends in 55 AA and carries `text` (any case) at textOffset.
    static bool IsFatBootSector(const unsigned char* sector, int length, unsigned textOffset, const char* text);
    // The geometry of a FAT boot sector for a volume starting at `start`.
    static bool MakeBrief(const unsigned char* sector, unsigned sectorSize, unsigned long long start,
                          unsigned long long sectorsPerFat, unsigned rootEntries, BFileSystemType type,
                          BVolumeBrief& brief);
    // The first sector of the FAT of the volume at `start` begins as a table
    // does (the media byte) and does not just repeat one 32-byte pattern.
    static bool FatTableStarts(IBDevice* device, unsigned long long start, const unsigned char* sector,
                               unsigned sectorSize, unsigned long long sectorsPerFat);
    // FAT16 or FAT32 by the boot sector's count of data clusters; unknown for
    // FAT12, for a sector that is no FAT boot sector, and for a layout that
    // does not fit its count.
    static BFileSystemType TypeByClusterCount(const unsigned char* sector, int length, unsigned sectorSize);
};
