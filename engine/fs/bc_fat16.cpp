#include "engine/fs/bc_fat16.h"

#include <bit>
#include <cctype>
#include <cstring>

#include "engine/core/BCDevice.h"
#include "engine/core/BCSmallFunction.h"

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
    const unsigned long long sectorSize = sector.size();
    const unsigned perCluster = sector[kSectorsPerCluster];
    const unsigned reserved = ReadLE16(&sector[kReservedSectors]);
    const unsigned fats = sector[kFatCount];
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

bool BCFAT16::IsFatBootSector(const unsigned char* sector, int length, unsigned textOffset, const char* text)
{
    const size_t textLength = std::strlen(text);
    if (!sector || length < 512 || textOffset + textLength > size_t(length))
        return false;
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    for (size_t i = 0; i < textLength; ++i) {
        if (std::toupper(sector[textOffset + i]) != std::toupper((unsigned char)text[i]))
            return false;
    }
    return true;
}

bool BCFAT16::MakeBrief(const unsigned char* sector, unsigned sectorSize, unsigned long long start,
                        unsigned long long sectorsPerFat, unsigned rootEntries, BFileSystemType type,
                        BVolumeBrief& brief)
{
    const unsigned long long clusterSize = (unsigned long long)sectorSize * sector[kSectorsPerCluster];
    unsigned long long totalSectors = ReadLE32(sector + kTotalSectors32);
    if (totalSectors == 0)
        totalSectors = ReadLE16(sector + kTotalSectors16);
    if (clusterSize == 0 || clusterSize > 0xFFFFFFFFull || totalSectors == 0)
        return false;
    const unsigned long long dataStart =
        sectorSize * (sector[kFatCount] * sectorsPerFat + ReadLE16(sector + kReservedSectors)) +
        (unsigned long long)rootEntries * kDirEntrySize;
    brief = BVolumeBrief{};
    brief.size = totalSectors * sectorSize;
    brief.start = start;
    brief.end = start + brief.size;
    // Kept modulo 2^64 like the device's own first-cluster offset.
    brief.firstClusterOffset = dataStart - 2 * clusterSize;
    brief.clusterSize = unsigned(clusterSize);
    brief.fileSystemType = type;
    return true;
}

bool BCFAT16::FatCopiesAgree(IBDevice* device, unsigned long long start, const unsigned char* sector,
                             unsigned sectorSize, unsigned long long sectorsPerFat)
{
    if (sectorSize < 64)
        return false;
    std::vector<unsigned char> first(sectorSize), second(sectorSize);
    const unsigned long long firstFat = start + (unsigned long long)ReadLE16(sector + kReservedSectors) * sectorSize;
    if (!device->Read(firstFat, first.data(), sectorSize, true) ||
        !device->Read(firstFat + sectorsPerFat * sectorSize, second.data(), sectorSize, true))
        return false;
    if (std::memcmp(first.data(), first.data() + 32, 32) == 0)
        return false;
    return first == second;
}

bool BCFAT16::StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int length,
                               BVolumeBrief& brief)
{
    if (!device || !sector || unsigned(length) != device->GetSectorSize() ||
        !IsFatBootSector(sector, length, kFileSystemText, "FAT16"))
        return false;
    const unsigned sectorSize = unsigned(length);
    const unsigned long long sectorsPerFat = ReadLE16(sector + kSectorsPerFat16);
    if (!FatCopiesAgree(device, offset, sector, sectorSize, sectorsPerFat))
        return false;
    return MakeBrief(sector, sectorSize, offset, sectorsPerFat, ReadLE16(sector + kRootEntries), BFsFAT16, brief);
}
