#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/fs/bc_ntfs.h"

// Finding and reading a volume's MFT, shared by the quick scan and the deep
// scan's known-volume pass.

// Byte arithmetic on device offsets: false where the result would not fit.
inline bool Multiply(unsigned long long a, unsigned long long b, unsigned long long& product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

inline bool Add(unsigned long long a, unsigned long long b, unsigned long long& sum)
{
    return !__builtin_add_overflow(a, b, &sum);
}

// Where a cluster of the volume starts on its device.
inline bool NtfsClusterToByteOffset(unsigned long long cluster, unsigned clusterSize, unsigned sectorSize,
                                    unsigned long long firstClusterOffset, unsigned long long& offset)
{
    unsigned long long clusters = 0, base = 0;
    return Multiply(cluster, clusterSize, clusters) && Multiply(sectorSize, firstClusterOffset, base) &&
           Add(clusters, base, offset);
}

// Reads the MFT's normal runs in pieces of up to 256 KiB and hands each piece
// with its device offset to onPiece(piece, bytes, offset); onProgress(done)
// hears the clusters read so far every 64 clusters or large piece. A piece
// that cannot be placed or read ends its run. Stops as soon as stop() says so.
template <class ToOffset, class Stop, class OnProgress, class OnPiece>
void ReadMftPieces(IBDevice* device, BCRunList* mft, unsigned clusterSize, ToOffset toOffset, Stop stop,
                   OnProgress onProgress, OnPiece onPiece)
{
    // Small enough to stay in the cache between the read and the parse.
    constexpr unsigned long long kPieceBytes = 256ull << 10;
    if (clusterSize == 0)
        return;
    const unsigned long long pieceClusters = clusterSize <= kPieceBytes ? kPieceBytes / clusterSize : 1;
    // Left uninitialised: each read fills what is parsed (a short read is
    // padded with zeros by the device).
    const std::unique_ptr<unsigned char[]> buffer =
        std::make_unique_for_overwrite<unsigned char[]>(pieceClusters * clusterSize);
    unsigned char* const piece = buffer.get();
    unsigned long long done = 0;
    for (BCRunList* run = mft; run && !stop(); run = run->next) {
        if (!run->data || run->type != BRunListNormal || run->ClusterCount() == 0)
            continue;
        for (unsigned long long inRun = 0; inRun < run->ClusterCount();) {
            if (stop())
                break;
            const unsigned long long clusters = std::min(pieceClusters, run->ClusterCount() - inRun);
            const unsigned long long bytes = clusters * clusterSize;
            unsigned long long offset = 0;
            if (!toOffset(run->StartCluster() + inRun, offset) ||
                !device->Read(offset, piece, unsigned(bytes), true))
                break;
            inRun += clusters;
            done += clusters;
            if (done % 64 == 0 || clusters > 63)
                onProgress(done);
            onPiece(piece, bytes, offset);
        }
    }
}

// Reads the MFT's own record (named by the boot sector) into `record`, with
// its update sequence applied.
inline bool ReadMftOwnRecord(IBDevice* device, const unsigned char* bootSector, unsigned clusterSize,
                             unsigned sectorSize, unsigned long long firstClusterOffset,
                             std::vector<unsigned char>& record)
{
    constexpr unsigned kMftClusterField = 0x30;
    unsigned long long offset = 0;
    if (!NtfsClusterToByteOffset(ReadLE64(bootSector + kMftClusterField), clusterSize, sectorSize, firstClusterOffset,
                                 offset))
        return false;
    std::fill(record.begin(), record.end(), 0);
    if (!device->Read(offset, record.data(), 2 * sectorSize, true))
        return false;
    BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(record.data()), sectorSize);
    return true;
}

// The MFT's runs from its own record, followed by those its extension records
// hold.
inline bool MftRunListOf(IBDevice* device, BCMFTHead* record, unsigned clusterSize, unsigned sectorSize,
                         unsigned long long firstClusterOffset, BCRunList** out)
{
    constexpr uint32_t kData = 0x80;
    uint8_t count = 0;
    bool lastNamed = false;
    unsigned long long clusterBase = 0;
    if (!BCCNTFS::GetRunList(record, kData, 0, out, count, lastNamed) ||
        !NtfsClusterToByteOffset(0, clusterSize, sectorSize, firstClusterOffset, clusterBase))
        return false;
    BCCNTFS::AppendMftExtensionRuns(device, record, clusterSize, clusterBase, *out);
    return true;
}
