#pragma once

#include <cstdint>

enum BCParserType : uint32_t {
    BCParserNone = 0,
    BCParserCarver = 1,
    BCParserNTFS = 2,
    BCParserFAT = 3,
    BCParserExFAT = 5,
    BCParserHFSP = 6,
};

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

class BCAnalyzeBuffer final : public BCIAnalyzeBuffer {
public:
    BCAnalyzeBuffer(unsigned int sectorSize, unsigned int sectorCount);
    BCAnalyzeBuffer(const BCAnalyzeBuffer&) = delete;
    BCAnalyzeBuffer& operator=(const BCAnalyzeBuffer&) = delete;
    ~BCAnalyzeBuffer();

    unsigned char* GetBuffer(unsigned int sector) override;
    unsigned int GetBufferLen() override { return m_sectorSize * m_sectorCount; }
    unsigned int GetSecterSize() override { return m_sectorSize; }
    unsigned int GetSecterCount() override { return m_sectorCount; }
    unsigned int GetScanedSecterCount() override { return m_scannedCount; }
    bool IsScanedSecter(unsigned int sector) override;
    void SetScanedSecter(unsigned int first, unsigned int count, bool scanned) override;
    bool ClearState() override;
    bool IsFinish() override { return m_scannedCount == m_sectorCount; }

    unsigned char* GetScanMap() { return m_map; }

private:
    unsigned int m_sectorSize;
    unsigned int m_sectorCount;
    unsigned char* m_data;
    unsigned char* m_map;
    unsigned int m_scannedCount = 0;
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
