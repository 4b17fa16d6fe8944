#pragma once

#include <cstdint>

#include "engine/core/BCIAnalyze.h"

enum BCParserType : uint32_t {
    BCParserNone = 0,
    BCParserCarver = 1,
    BCParserNTFS = 2,
    BCParserFAT = 3,
    BCParserExFAT = 5,
    BCParserHFSP = 6,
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
