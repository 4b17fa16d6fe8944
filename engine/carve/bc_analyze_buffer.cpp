#include "engine/carve/bc_analyze_buffer.h"

#include <cstring>
#include <new>

#include "platform/Memory.h"

namespace {

// The kernel copies a read into a page-aligned buffer at up to three times
// the speed it reaches at an odd address (as the heap hands out large blocks);
// aligned to a huge page, a chunk of 64 MiB is backed by 32 pages, not 16,384.
constexpr std::align_val_t kBufferAlignment{size_t(2) << 20};

} // namespace

BCAnalyzeBuffer::BCAnalyzeBuffer(unsigned int sectorSize, unsigned int sectorCount)
    : m_sectorSize(sectorSize), m_sectorCount(sectorCount),
      m_data(static_cast<unsigned char*>(::operator new[](size_t(sectorSize) * sectorCount, kBufferAlignment))),
      m_map(new unsigned char[sectorCount]())
{
    vemtra::platform::adviseHugePages(m_data, size_t(sectorSize) * sectorCount);
}

BCAnalyzeBuffer::~BCAnalyzeBuffer()
{
    ::operator delete[](m_data, kBufferAlignment);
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
