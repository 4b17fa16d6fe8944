#include "engine/carve/bc_analyze_buffer.h"

#include <cstring>

BCAnalyzeBuffer::BCAnalyzeBuffer(unsigned int sectorSize, unsigned int sectorCount)
    : m_sectorSize(sectorSize), m_sectorCount(sectorCount),
      m_data(new unsigned char[size_t(sectorSize) * sectorCount]), m_map(new unsigned char[sectorCount]())
{
}

BCAnalyzeBuffer::~BCAnalyzeBuffer()
{
    delete[] m_data;
    delete[] m_map;
}

unsigned char* BCAnalyzeBuffer::GetBuffer(unsigned int sector)
{
    if (sector >= m_sectorCount)
        return nullptr;
    return m_data + size_t(sector) * m_sectorSize;
}

bool BCAnalyzeBuffer::IsScanedSecter(unsigned int sector)
{
    return sector >= m_sectorCount || m_map[sector] == 1;
}

void BCAnalyzeBuffer::SetScanedSecter(unsigned int first, unsigned int count, bool scanned)
{
    if (count > m_sectorCount)
        count = m_sectorCount;
    if (first >= m_sectorCount)
        first = 0;
    if (count > m_sectorCount - first)
        count = m_sectorCount - first;
    const unsigned char value = scanned ? 1 : 0;
    // Only entries that change move the counter: parsers may mark a sector
    // another parser already claimed, and an inflated counter would make the
    // chunk look finished while sectors are still unclaimed.
    for (unsigned int i = first; i < first + count; ++i) {
        if (m_map[i] == value)
            continue;
        m_map[i] = value;
        if (scanned)
            ++m_scannedCount;
        else
            --m_scannedCount;
    }
}

bool BCAnalyzeBuffer::ClearState()
{
    std::memset(m_map, 0, m_sectorCount);
    m_scannedCount = 0;
    return true;
}

void ClaimSectors(BCIAnalyzeBuffer* buffer, unsigned first, unsigned count)
{
    const unsigned total = buffer->GetSecterCount();
    for (unsigned i = first; i < total && i - first < count; ++i) {
        if (!buffer->IsScanedSecter(i))
            buffer->SetScanedSecter(i, 1, true);
    }
}
