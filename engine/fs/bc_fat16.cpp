/*
 * Recognises FAT boot sectors and works out where their data area lies, for FAT16 itself and,
 * through shared helpers, for FAT32. The width is decided by the number of data clusters, not by
 * the text in the sector, which only shows that the sector is worth a look. AnalyzeDbr judges
 * sector 0 of a device and measures the volume against that device, while StrictAnalyzeDbr judges
 * a sector found at some offset, looks at the FAT as well and describes the volume in a brief.
 * Nothing is kept between calls.
 */
#include "engine/fs/bc_fat16.h"

#include <bit>
#include <cctype>
#include <cstring>

#include "engine/core/BCDevice.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/fs/bc_fat32.h"

namespace {

// Byte offsets of the fields in the boot sector, except for the size of a directory entry. Their
// values are little-endian.
constexpr unsigned kSectorsPerCluster = 0x0D;
constexpr unsigned kReservedSectors = 0x0E;
constexpr unsigned kFatCount = 0x10;
constexpr unsigned kRootEntries = 0x11;
constexpr unsigned kTotalSectors16 = 0x13;
constexpr unsigned kSectorsPerFat16 = 0x16;
constexpr unsigned kTotalSectors32 = 0x20;
constexpr unsigned kMediaByte = 0x15;
constexpr unsigned kFileSystemText = 0x36;
constexpr unsigned kDirEntrySize = 32;
// Cluster counts at which the format switches to wider FAT entries.
constexpr unsigned long long kFat16MinClusters = 4085;
constexpr unsigned long long kFat32MinClusters = 65525;

} // namespace

bool BCFAT16::AnalyzeGeometry(IBDevice* device, const std::vector<unsigned char>& sector,
                              unsigned long long sectorsPerFat, unsigned rootEntries, unsigned int& clusterSize,
                              unsigned long long& firstClusterOffset, unsigned long long& volumeSize)
{
    const unsigned long long sectorSize = sector.size();
    const unsigned perCluster = sector[kSectorsPerCluster];
    const unsigned reserved = ReadLE16(&sector[kReservedSectors]);
    const unsigned fats = sector[kFatCount];
    // Zero sectors per cluster fails here too, since zero has no single bit set.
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
    // The data area follows the reserved sectors, the FAT copies and the fixed root folder. With
    // 512-byte sectors, 1 reserved, 2 FATs of 250 sectors and 512 root entries it starts at 512 x
    // 501 + 16384 = 272896.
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
    // The type check refuses sectors shorter than 512 bytes, so the field reads that follow stay
    // inside the vector.
    if (!BCDevice::ReadBootSector(device, sector) ||
        TypeByClusterCount(sector.data(), int(sector.size()), unsigned(sector.size())) != BFsFAT16)
        return false;
    return AnalyzeGeometry(device, sector, ReadLE16(&sector[kSectorsPerFat16]), ReadLE16(&sector[kRootEntries]),
                           clusterSize, firstClusterOffset, volumeSize);
}

BFileSystemType BCFAT16::TypeByClusterCount(const unsigned char* sector, int length, unsigned sectorSize)
{
    // The text at the FAT16 position needs only the prefix, so FAT12 sectors pass here and are
    // sorted out by their cluster count.
    if (!IsFatBootSector(sector, length, kFileSystemText, "FAT") &&
        !IsFatBootSector(sector, length, kFat32FileSystemText, "FAT32"))
        return BFsUnknown;
    const unsigned perCluster = sector[kSectorsPerCluster];
    // FAT32 leaves the 16-bit length at 0 and uses the 32-bit field.
    const unsigned long long fat16Length = ReadLE16(sector + kSectorsPerFat16);
    const unsigned long long fatLength = fat16Length ? fat16Length : ReadLE32(sector + kFat32SectorsPerFat);
    unsigned long long totalSectors = ReadLE16(sector + kTotalSectors16);
    if (totalSectors == 0)
        totalSectors = ReadLE32(sector + kTotalSectors32);
    if (sectorSize == 0 || !std::has_single_bit(perCluster) || fatLength == 0)
        return BFsUnknown;
    // Rounded up to whole sectors: with 512-byte sectors, 512 entries take 32 sectors and 513 take
    // 33.
    const unsigned long long rootSectors =
        ((unsigned long long)ReadLE16(sector + kRootEntries) * kDirEntrySize + sectorSize - 1) / sectorSize;
    const unsigned long long metadata = ReadLE16(sector + kReservedSectors) + sector[kFatCount] * fatLength + rootSectors;
    // Must come before the subtraction, which would wrap round to a huge cluster count.
    if (metadata >= totalSectors)
        return BFsUnknown;
    // 200000 sectors less 533 of metadata, at 8 sectors per cluster, give 24933 clusters, which
    // lies in the FAT16 range of 4085 to 65524.
    const unsigned long long clusters = (totalSectors - metadata) / perCluster;
    if (clusters < kFat16MinClusters)
        return BFsUnknown; // FAT12, which no scan reads
    // Each width keeps its own layout: a FAT16 length and fixed root folder,
    // or a 32-bit FAT length and a root folder in clusters.
    if (clusters < kFat32MinClusters)
        return fat16Length && ReadLE16(sector + kRootEntries) ? BFsFAT16 : BFsUnknown;
    return fat16Length == 0 ? BFsFAT32 : BFsUnknown;
}

bool BCFAT16::IsFatBootSector(const unsigned char* sector, int length, unsigned textOffset, const char* text)
{
    const size_t textLength = std::strlen(text);
    // Both the signature at 510 and the whole text must lie within the sector. The text is matched
    // as a prefix: what follows it in the sector does not matter.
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
    // The brief holds the cluster size in 32 bits, so a larger one is refused rather than cut. The
    // volume's size is not compared with the device here; the brief repeats what the sector
    // claims.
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

bool BCFAT16::FatTableStarts(IBDevice* device, unsigned long long start, const unsigned char* sector,
                             unsigned sectorSize, unsigned long long sectorsPerFat)
{
    // The pattern test below compares two blocks of 32 bytes.
    if (sectorSize < 64)
        return false;
    std::vector<unsigned char> table(sectorSize);
    const unsigned long long firstFat = start + (unsigned long long)ReadLE16(sector + kReservedSectors) * sectorSize;
    // The copies may disagree after a crash or a flipped bit; the first is the
    // one in use, the second only stands in where the first cannot be read.
    if (!device->Read(firstFat, table.data(), sectorSize, true) &&
        (sector[kFatCount] < 2 || !device->Read(firstFat + sectorsPerFat * sectorSize, table.data(), sectorSize, true)))
        return false;
    // A sector filled with one value, such as all zeros, is refused here before its first bytes
    // are looked at.
    if (std::memcmp(table.data(), table.data() + 32, 32) == 0)
        return false;
    // Entry 0 holds the media byte, the rest of it set.
    return table[0] == sector[kMediaByte] && table[1] == 0xFF;
}

bool BCFAT16::StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int length,
                               BVolumeBrief& brief)
{
    // The tests on the sector in memory come first; the device is read only for a sector that
    // passes them. The text must say FAT16 here, where AnalyzeDbr accepts the bare prefix.
    if (!device || !sector || unsigned(length) != device->GetSectorSize() ||
        !IsFatBootSector(sector, length, kFileSystemText, "FAT16") ||
        TypeByClusterCount(sector, length, unsigned(length)) != BFsFAT16)
        return false;
    const unsigned sectorSize = unsigned(length);
    const unsigned long long sectorsPerFat = ReadLE16(sector + kSectorsPerFat16);
    // The volume is taken to start at the sector itself, with no search for a backup copy as on
    // FAT32.
    if (!FatTableStarts(device, offset, sector, sectorSize, sectorsPerFat))
        return false;
    return MakeBrief(sector, sectorSize, offset, sectorsPerFat, ReadLE16(sector + kRootEntries), BFsFAT16, brief);
}
