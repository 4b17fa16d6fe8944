/*
 * Tests the start of each unclaimed sector for a bitmap header and adds the picture at once, so no
 * head is held open between chunks. A match is claimed in the buffer, added as a file, registered
 * with BCDeep and put on the shared head list, in that order.
 */
#include "engine/carve/bc_deep_bitmap.h"

#include "engine/core/BCSmallFunction.h"
#include "engine/carve/bc_beep.h"

namespace {

bool HasBitmapMagic(const unsigned char* s)
{
    static const char kMagics[][2] = {{'B', 'M'}, {'B', 'A'}, {'C', 'I'}, {'C', 'P'}, {'I', 'C'}, {'P', 'T'}};
    for (const auto& magic : kMagics) {
        if (s[0] == static_cast<unsigned char>(magic[0]) && s[1] == static_cast<unsigned char>(magic[1]))
            return true;
    }
    return false;
}

} // namespace

sy_Deep_Bitmap::sy_Deep_Bitmap(BCDevice* device, unsigned long long folderId) : m_site(device, folderId, "BMP") {}

// Reads the first 14 bytes of `s`. Two letters alone turn up often by chance, so the four bytes at
// 6 to 9 must also be zero and the pixel offset at 10 must lie within the limits, both ends
// included.
bool sy_Deep_Bitmap::IsHead(const unsigned char* s, uint32_t minSize, uint32_t maxSize)
{
    if (!HasBitmapMagic(s) || ReadLE16(s + 6) != 0 || ReadLE16(s + 8) != 0)
        return false;
    const uint32_t pixelOffset = ReadLE32(s + 10);
    return pixelOffset >= minSize && pixelOffset <= maxSize;
}

void sy_Deep_Bitmap::AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    const unsigned sectors = buffer->GetSecterCount();
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned char* map = carving::ScanMap(buffer);
    for (unsigned i = 0; i < sectors; ++i) {
        const unsigned char* sector = buffer->GetBuffer(i);
        if (map[i] || !IsHead(sector, m_site.minSize, m_site.maxSize))
            continue;
        buffer->SetScanedSecter(i, 1, true);
        const unsigned long long start = offset + static_cast<unsigned long long>(i) * sectorSize;
        // The header's size is held against the pixels it announces.
        m_site.AddFile("bmp", start, start + m_site.maxSize);
        BCDeep::AddFileHead(start);
        // Shared so that a file another carver holds open ends here rather
        // than at a later head beyond this picture.
        heads.Append(m_site.MakeHead(1, "BMP", start));
    }
}

// The destructor is private, so the object must come from new and is gone after this call.
void sy_Deep_Bitmap::Release() { delete this; }
