#pragma once

#include <algorithm>
#include <cstring>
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

// The record loop of an MFT piece read by ReadMftPieces: each record (two
// sectors) that wanted(record) accepts from its raw header gets its update
// sequence applied and is parsed (skipping the rest before parsing is most of
// a quick scan's speed: live files are the bulk of an MFT); every record that
// parses goes to onRecord(record, node, at), `at` being its byte offset in
// the piece, and the node is then onRecord's to keep or free. Asks stop()
// every 256 records and returns at once when it says so.
template <class Stop, class Wanted, class OnRecord>
void ParseMftRecords(unsigned char* piece, unsigned long long bytes, unsigned sectorSize, Stop stop,
                     Wanted wanted, OnRecord onRecord)
{
    constexpr unsigned kStopCheckRecords = 256;
    const unsigned long long recordBytes = 2ull * sectorSize;
    const unsigned long long records = recordBytes ? bytes / recordBytes : 0;
    for (unsigned long long r = 0; r < records; ++r) {
        if (r % kStopCheckRecords == 0 && stop())
            return;
        auto* record = reinterpret_cast<BCMFTHead*>(piece + r * recordBytes);
        if (!wanted(record))
            continue;
        BCCNTFS::ChangeUpdateArray(record, sectorSize);
        BFileInfor* node = nullptr;
        if (!BCCNTFS::AnalyzeMFT(record, &node) || !node)
            continue;
        onRecord(record, node, r * recordBytes);
    }
}

template <class Stop, class OnRecord>
void ParseMftRecords(unsigned char* piece, unsigned long long bytes, unsigned sectorSize, Stop stop,
                     OnRecord onRecord)
{
    ParseMftRecords(piece, bytes, sectorSize, stop, [](BCMFTHead*) { return true; }, onRecord);
}

// A record as it was written: the "FILE" signature, and every 512-byte
// stride ending in the update sequence number. A record torn or overwritten
// fails the test.
inline bool MftRecordIntact(const unsigned char* record, unsigned recordBytes)
{
    constexpr unsigned kStride = 512;
    if (recordBytes < kStride || std::memcmp(record, "FILE", 4) != 0)
        return false;
    const unsigned arrayOffset = ReadLE16(record + 4);
    const unsigned entries = ReadLE16(record + 6);
    if (entries < 2 || arrayOffset + 2ull * entries > recordBytes || (entries - 1ull) * kStride > recordBytes)
        return false;
    for (unsigned i = 1; i < entries; ++i) {
        if (std::memcmp(record + i * kStride - 2, record + arrayOffset, 2) != 0)
            return false;
    }
    return true;
}

// Where the MFT and its mirror (a copy of the first four records) start.
struct MftPlace {
    unsigned long long mft = 0;
    unsigned long long mirror = 0;
};

inline bool LocateMft(const unsigned char* bootSector, unsigned clusterSize, unsigned sectorSize,
                      unsigned long long firstClusterOffset, MftPlace& place)
{
    constexpr unsigned kMftClusterField = 0x30;
    constexpr unsigned kMirrorClusterField = 0x38;
    return NtfsClusterToByteOffset(ReadLE64(bootSector + kMftClusterField), clusterSize, sectorSize,
                                   firstClusterOffset, place.mft) &&
           NtfsClusterToByteOffset(ReadLE64(bootSector + kMirrorClusterField), clusterSize, sectorSize,
                                   firstClusterOffset, place.mirror);
}

// Puts the mirror's copy in place of each of the first four records of a
// piece read from the MFT's start whose own copy is not intact, as NTFS's
// checker does.
inline void MendFirstRecords(IBDevice* device, const MftPlace& place, unsigned sectorSize, unsigned char* piece,
                             unsigned long long bytes, unsigned long long pieceOffset)
{
    constexpr unsigned kMirroredRecords = 4;
    const unsigned recordBytes = 2 * sectorSize;
    if (pieceOffset != place.mft || recordBytes == 0)
        return;
    std::vector<unsigned char> copy(recordBytes);
    for (unsigned r = 0; r < kMirroredRecords && (r + 1ull) * recordBytes <= bytes; ++r) {
        unsigned char* record = piece + r * recordBytes;
        if (!MftRecordIntact(record, recordBytes) &&
            device->Read(place.mirror + r * recordBytes, copy.data(), recordBytes, true) &&
            MftRecordIntact(copy.data(), recordBytes))
            std::memcpy(record, copy.data(), recordBytes);
    }
}

// Reads the MFT's own record (named by the boot sector) into `record`, with
// its update sequence applied: from the MFT, or from the mirror where the
// MFT's copy is not intact. False when neither is.
inline bool ReadMftOwnRecord(IBDevice* device, const unsigned char* bootSector, unsigned clusterSize,
                             unsigned sectorSize, unsigned long long firstClusterOffset,
                             std::vector<unsigned char>& record)
{
    MftPlace place;
    const unsigned recordBytes = 2 * sectorSize;
    if (record.size() < recordBytes || !LocateMft(bootSector, clusterSize, sectorSize, firstClusterOffset, place))
        return false;
    std::fill(record.begin(), record.end(), 0);
    if (!device->Read(place.mft, record.data(), recordBytes, true) || !MftRecordIntact(record.data(), recordBytes)) {
        std::fill(record.begin(), record.end(), 0);
        if (!device->Read(place.mirror, record.data(), recordBytes, true) ||
            !MftRecordIntact(record.data(), recordBytes))
            return false;
    }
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
