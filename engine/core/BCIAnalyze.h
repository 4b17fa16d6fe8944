#pragma once

#include "engine/core/BICallback.h"

// One 64 MiB chunk of a deep scan with its per-sector "scanned" map: a
// sector a parser has claimed is no longer offered to the parsers after it.
// Owned by the deep-scan driver and used on its thread only; parsers borrow
// it for one Analyze call.
class BCIAnalyzeBuffer {
public:
    // The sector's bytes (the chunk's data are contiguous from sector 0);
    // null past the last sector.
    virtual unsigned char* GetBuffer(unsigned int sector) = 0;
    // In bytes: sector size times sector count.
    virtual unsigned int GetBufferLen() = 0;
    // In bytes.
    virtual unsigned int GetSecterSize() = 0;
    virtual unsigned int GetSecterCount() = 0;
    // How many sectors are claimed.
    virtual unsigned int GetScanedSecterCount() = 0;
    // True for a claimed sector, and for any sector past the end.
    virtual bool IsScanedSecter(unsigned int sector) = 0;
    // Claims or frees `count` sectors from `first`, clipped to the chunk; the
    // claimed count moves only for sectors that change.
    virtual void SetScanedSecter(unsigned int first, unsigned int count, bool scanned) = 0;
    // Frees every sector (the driver, before each chunk); always true.
    virtual bool ClearState() = 0;
    // True when every sector is claimed: later parsers are skipped.
    virtual bool IsFinish() = 0;

protected:
    ~BCIAnalyzeBuffer() = default;
};

// Marks sectors of the chunk as claimed, skipping those another parser already
// claimed so that the buffer's claimed-sector count stays exact.
void ClaimSectors(BCIAnalyzeBuffer* buffer, unsigned first, unsigned count);

// A parser of the deep scan: a file-system analyser or the signature carver.
// No virtual destructor: parsers end through Release(). Owned by the deep-scan
// driver and called on its thread only; what a parser finds goes into the
// catalogues of the devices it creates (children of the scanned device).
class BCIAnalyze {
public:
    // Parses the chunk that starts `offset` bytes into the device, claiming
    // the sectors it took. Asks the callback's stop as it goes; on a stop it
    // clears itself and returns. True but for the NTFS analyser's
    // known-volume pass, which reads the volume's MFT in its first call and
    // returns false when that MFT cannot be read.
    virtual bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) = 0;
    // The scan's end: files what is still pending (nothing after a stop).
    // `flag` is the carver's flush (see IAnalyzeFile); the analysers ignore
    // it. Always true.
    virtual bool AnalyzeFinish(bool flag) = 0;
    // Frees the parser and what it still holds; the devices it created stay
    // with the scanned device.
    virtual void Release() = 0;
    // Forgets the volumes and pending finds (a stop); the parser stays usable.
    virtual void Clear() = 0;

protected:
    ~BCIAnalyze() = default;
};

// What a parser that knows a volume's allocation (the NTFS analyser) offers
// the driver: skip allocated chunks, mark allocated sectors, or carve only the
// unallocated ranges.
// Offsets and lengths in bytes on the scanned device; the map is filled by
// the parser's first Analyze and read on the driver's thread.
class BCIAllocationMap {
public:
    // Claims the chunk's sectors that live files occupy, but for the carving
    // heads (see GetNextCarvingRange).
    virtual void MarkAllocatedSectors(unsigned long long offset, BCIAnalyzeBuffer* buffer) = 0;
    // True when live files cover [start, start + length) whole; false for an
    // empty range or an empty map.
    virtual bool IsRangeFullyAllocated(unsigned long long start, unsigned long long length) const = 0;
    // The next free range [start, end) at or after `cursor`, below `limit`;
    // moves `cursor` to its end. False when none is left.
    virtual bool GetNextUnallocatedRange(unsigned long long& cursor, unsigned long long limit,
                                         unsigned long long& start, unsigned long long& end) const = 0;
    // What the carver reads of an allocated range: the sectors where live
    // files start whose older content may go on in the free space after them.
    virtual bool HoldsCarvingHead(unsigned long long, unsigned long long) const { return false; }
    // The free ranges and those head sectors, in device order, as
    // GetNextUnallocatedRange gives the free ranges alone.
    virtual bool GetNextCarvingRange(unsigned long long& cursor, unsigned long long limit, unsigned long long& start,
                                     unsigned long long& end) const
    {
        return GetNextUnallocatedRange(cursor, limit, start, end);
    }
    // Whether carving only the free ranges pays: at most 1,024 of them, less
    // than a quarter of the device, on average at least `minimumMeanLength`.
    virtual bool ShouldUseSparseRawScan(unsigned long long deviceSize,
                                        unsigned long long minimumMeanLength) const = 0;

protected:
    ~BCIAllocationMap() = default;
};

// The sector loop of a file-system parser's Analyze: offers each sector of the
// chunk that no parser has claimed, in order, to
// visit(index, sector, sectorOffset) (sectorOffset: the sector's byte offset on
// the device; `offset` is the chunk's). visit returns false to end the chunk
// early. A null buffer, or one without data, is an empty chunk. The callback's
// stop is asked before every sector; a stop clears the parser and ends the
// walk. Returns false only after a stop: the caller then skips whatever it
// does after the loop.
template <class Visit>
bool WalkUnclaimedSectors(BCIAnalyze& parser, BICallback* callback, unsigned long long offset,
                          BCIAnalyzeBuffer* buffer, Visit visit)
{
    if (!buffer || !buffer->GetBuffer(0))
        return true;
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned count = buffer->GetSecterCount();
    for (unsigned i = 0; i < count; ++i) {
        if (callback && callback->IsStop()) {
            parser.Clear();
            return false;
        }
        if (buffer->IsScanedSecter(i))
            continue;
        if (!visit(i, buffer->GetBuffer(i), offset + (unsigned long long)i * sectorSize))
            break;
    }
    return true;
}
