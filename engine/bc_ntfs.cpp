/*
 * Recognises an NTFS boot sector and derives cluster and volume size from it, writing the outputs
 * only when every check has passed.
 */
#include "bc_ntfs.h"

#include <bit>
#include <vector>

#include "BCDevice.h"
#include "BCSmallFunction.h"

namespace {

constexpr unsigned kOemText = 3;
constexpr unsigned kSectorsPerCluster = 0x0D;
constexpr unsigned kTotalSectors = 0x28;
constexpr unsigned long long kMaxClusterSize = 0x200000;

} // namespace

unsigned BCCNTFS::SectorsPerCluster(unsigned char value)
{
    // Up to 0x80 the byte is the count itself: 8 gives 8, while 0 and 12 give 0.
    if (value <= 0x80)
        return std::has_single_bit(unsigned(value)) ? value : 0;
    // Clusters above 128 sectors are stored as a negative power of two.
    const unsigned shift = 256u - value;
    // 0xF4 gives shift 12, so 4,096 sectors; 0x81 would shift by 127, undefined for a 32-bit
    // value, and gives 0 instead.
    return shift < 32 ? 1u << shift : 0;
}

bool BCCNTFS::AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                         unsigned long long& volumeSize)
{
    std::vector<unsigned char> sector;
    if (!BCDevice::ReadBootSector(device, sector) || !BCDevice::IsBootSector(sector, kOemText, "NTFS"))
        return false;
    const unsigned long long sectorSize = sector.size();
    const unsigned perCluster = SectorsPerCluster(sector[kSectorsPerCluster]);
    const unsigned long long cluster = sectorSize * perCluster;
    // The limit also keeps the narrowing to unsigned int below lossless; 4,096 sectors of 512
    // bytes just fit.
    if (perCluster == 0 || cluster > kMaxClusterSize)
        return false;
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, ReadLE64(&sector[kTotalSectors]), sectorSize, size))
        return false;
    clusterSize = unsigned(cluster);
    firstClusterOffset = 0;
    volumeSize = size;
    return true;
}
