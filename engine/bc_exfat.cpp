#include "bc_exfat.h"

#include <vector>

#include "BCDevice.h"
#include "BCSmallFunction.h"

namespace {

constexpr unsigned kFileSystemName = 3;
constexpr unsigned kVolumeLength = 72;
constexpr unsigned kClusterHeapOffset = 88;
constexpr unsigned kSectorsPerClusterShift = 109;
constexpr unsigned long long kMaxClusterSize = 0x2000000;

} // namespace

bool BCExFat::AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                         unsigned long long& volumeSize)
{
    std::vector<unsigned char> sector;
    if (!BCDevice::ReadBootSector(device, sector) || !BCDevice::IsBootSector(sector, kFileSystemName, "EXFAT"))
        return false;
    const unsigned long long sectorSize = sector.size();
    const unsigned long long cluster = sectorSize << (sector[kSectorsPerClusterShift] & 0x1F);
    if (cluster > kMaxClusterSize)
        return false;
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, ReadLE64(&sector[kVolumeLength]), sectorSize, size))
        return false;
    const unsigned long long heapStart = sectorSize * ReadLE32(&sector[kClusterHeapOffset]);
    if (heapStart == 0 || heapStart >= size)
        return false;
    clusterSize = unsigned(cluster);
    // Kept modulo 2^64 when cluster 0 would lie before the volume (see FAT).
    firstClusterOffset = heapStart - 2 * cluster;
    volumeSize = size;
    return true;
}
