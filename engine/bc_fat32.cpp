/*
 * Recognises a FAT32 boot sector and hands its 32-bit FAT length to the FAT16 reader, which does
 * the geometry.
 */
#include "bc_fat32.h"

#include <vector>

#include "BCDevice.h"
#include "BCSmallFunction.h"
#include "bc_fat16.h"

namespace {

constexpr unsigned kSectorsPerFat32 = 0x24;
constexpr unsigned kFileSystemText = 0x52;

} // namespace

bool BCFAT32::AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                         unsigned long long& volumeSize)
{
    std::vector<unsigned char> sector;
    if (!BCDevice::ReadBootSector(device, sector) || !BCDevice::IsBootSector(sector, kFileSystemText, "FAT32"))
        return false;
    // Zero root entries: the FAT32 root directory is an ordinary cluster chain, so the data area
    // starts right after the FATs.
    return BCFAT16::AnalyzeGeometry(device, sector, ReadLE32(&sector[kSectorsPerFat32]), 0, clusterSize,
                                    firstClusterOffset, volumeSize);
}
