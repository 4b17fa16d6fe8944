#pragma once

#include "engine/core/BICallback.h"

// One 64 MiB chunk of a deep scan with its per-sector "scanned" map.
class BCIAnalyzeBuffer {
public:
    virtual unsigned char* GetBuffer(unsigned int sector) = 0;
    virtual unsigned int GetBufferLen() = 0;
    virtual unsigned int GetSecterSize() = 0;
    virtual unsigned int GetSecterCount() = 0;
    virtual unsigned int GetScanedSecterCount() = 0;
    virtual bool IsScanedSecter(unsigned int sector) = 0;
    virtual void SetScanedSecter(unsigned int first, unsigned int count, bool scanned) = 0;
    virtual bool ClearState() = 0;
    virtual bool IsFinish() = 0;

protected:
    ~BCIAnalyzeBuffer() = default;
};

// Marks sectors of the chunk as claimed, skipping those another parser already
// claimed so that the buffer's claimed-sector count stays exact.
void ClaimSectors(BCIAnalyzeBuffer* buffer, unsigned first, unsigned count);

// A parser of the deep scan: a file-system analyser or the signature carver.
// No virtual destructor: parsers end through Release().
class BCIAnalyze {
public:
    virtual bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) = 0;
    virtual bool AnalyzeFinish(bool flag) = 0;
    virtual void Release() = 0;
    virtual void Clear() = 0;

protected:
    ~BCIAnalyze() = default;
};

// What a parser that knows a volume's allocation (the NTFS analyser) offers
// the driver: skip allocated chunks, mark allocated sectors, or carve only the
// unallocated ranges.
class BCIAllocationMap {
public:
    virtual void MarkAllocatedSectors(unsigned long long offset, BCIAnalyzeBuffer* buffer) = 0;
    virtual bool IsRangeFullyAllocated(unsigned long long start, unsigned long long length) const = 0;
    virtual bool GetNextUnallocatedRange(unsigned long long& cursor, unsigned long long limit,
                                         unsigned long long& start, unsigned long long& end) const = 0;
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
