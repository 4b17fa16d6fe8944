/*
 * Turns a FAT boot sector into a cluster size, a volume size and the base offset from which
 * cluster n lies n x cluster size further on. AnalyzeDbr() reads and recognises the sector, then
 * picks the FAT16 fields; AnalyzeGeometry() does the arithmetic for FAT16 and FAT32 alike. The
 * outputs are written only once all checks have passed.
 */
#include "bc_fat16.h"

#include <bit>

#include "BCDevice.h"
#include "BCSmallFunction.h"

namespace {

constexpr unsigned kSectorsPerCluster = 0x0D;
constexpr unsigned kReservedSectors = 0x0E;
constexpr unsigned kFatCount = 0x10;
constexpr unsigned kRootEntries = 0x11;
constexpr unsigned kTotalSectors16 = 0x13;
constexpr unsigned kSectorsPerFat16 = 0x16;
constexpr unsigned kTotalSectors32 = 0x20;
constexpr unsigned kFileSystemText = 0x36;
constexpr unsigned kDirEntrySize = 32;

} // namespace

bool BCFAT16::AnalyzeGeometry(IBDevice* device, const std::vector<unsigned char>& sector,
                              unsigned long long sectorsPerFat, unsigned rootEntries, unsigned int& clusterSize,
                              unsigned long long& firstClusterOffset, unsigned long long& volumeSize)
{
    // The buffer must hold exactly one sector, since its length serves as the sector size.
    const unsigned long long sectorSize = sector.size();
    const unsigned perCluster = sector[kSectorsPerCluster];
    const unsigned reserved = ReadLE16(&sector[kReservedSectors]);
    const unsigned fats = sector[kFatCount];
    // Zero sectors per cluster fails too, as zero has no bit set; 8 passes and 12 does not.
    if (!std::has_single_bit(perCluster) || reserved == 0 || fats == 0 || sectorsPerFat == 0)
        return false;
    // Small volumes keep their sector count only in the 16-bit field.
    unsigned long long totalSectors = ReadLE32(&sector[kTotalSectors32]);
    if (totalSectors == 0)
        totalSectors = ReadLE16(&sector[kTotalSectors16]);
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, totalSectors, sectorSize, size))
        return false;
    const unsigned long long cluster = sectorSize * perCluster;
    // The data area follows the reserved sectors, the FATs and the root directory. With 512-byte
    // sectors, 1 reserved, 2 FATs of 200 and 512 root entries: 512 x 401 + 16,384 = 221,696. The
    // 64-bit sectorsPerFat keeps a 32-bit FAT length from overflowing the product.
    const unsigned long long dataStart =
        sectorSize * (fats * sectorsPerFat + reserved) + (unsigned long long)rootEntries * kDirEntrySize;
    if (dataStart >= size)
        return false;
    clusterSize = unsigned(cluster);
    // Cluster 2 starts the data area; with clusters larger than the area
    // before it, cluster 0 lies before the volume and the offset is kept
    // modulo 2^64 so that offset + n x cluster size still lands right.
    firstClusterOffset = dataStart - 2 * cluster;
    volumeSize = size;
    return true;
}

bool BCFAT16::AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                         unsigned long long& volumeSize)
{
    std::vector<unsigned char> sector;
    if (!BCDevice::ReadBootSector(device, sector) || !BCDevice::IsBootSector(sector, kFileSystemText, "FAT16"))
        return false;
    return AnalyzeGeometry(device, sector, ReadLE16(&sector[kSectorsPerFat16]), ReadLE16(&sector[kRootEntries]),
                           clusterSize, firstClusterOffset, volumeSize);
}
