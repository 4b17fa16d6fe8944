/*
 * Queues a head for each unclaimed sector that opens a JFIF picture, then settles the picture's
 * end when the pending list closes it. AddFile first bounds the end, then walks the JPEG markers;
 * if the walk finds no whole picture, FindTail guesses from the last sectors before the bound.
 * Whether the end was walked or guessed is passed on with the file.
 */
#include "engine/carve/bc_deep_jpg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/carve/bc_bounded_reader.h"
#include "engine/carve/bc_file_end.h"

namespace {

constexpr unsigned kTailWindowSectors = 16;
// A sector inside a picture rarely ends in this many zeros; the padding after
// the end-of-image marker does.
constexpr unsigned kMinZeroRun = 11;

unsigned TrailingZeros(const unsigned char* sector, unsigned size)
{
    unsigned run = 0;
    // The bound on `run` stops an all-zero sector at its full size.
    while (run < size && sector[size - 1 - run] == 0)
        ++run;
    return run;
}

} // namespace

// Takes a marker code without its leading 0xFF.
bool IsJpgSectionType(unsigned char marker)
{
    switch (marker) {
    case 0xC0: case 0xC1: case 0xC4: case 0xD8: case 0xD9:
    case 0xDA: case 0xDB: case 0xDD: case 0xE0: case 0xFE:
        return true;
    default:
        return false;
    }
}

sy_Deep_JPG::sy_Deep_JPG(BCDevice* device, unsigned long long folderId) : m_site(device, folderId, "JPG") {}

// Bytes 4 and 5 hold the segment's length, which varies, and are left out of the test. Needs 10
// readable bytes.
bool sy_Deep_JPG::IsHead(const unsigned char* s)
{
    return s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF && s[3] == 0xE0 && std::memcmp(s + 6, "JFIF", 4) == 0;
}

// A count of 0 gives true.
bool sy_Deep_JPG::IsZero(const unsigned char* bytes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (bytes[i])
            return false;
    }
    return true;
}

void sy_Deep_JPG::AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    const unsigned sectors = buffer->GetSecterCount();
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned char* map = carving::ScanMap(buffer);
    for (unsigned i = 0; i < sectors; ++i) {
        if (map[i] || !IsHead(buffer->GetBuffer(i)))
            continue;
        buffer->SetScanedSecter(i, 1, true);
        const auto head = m_site.MakeHead(2, "JPG", offset + static_cast<unsigned long long>(i) * sectorSize);
        m_pending.Push(head, heads, [this](const BCommonFileHead& open, unsigned long long end) {
            AddFile(open.offset, end);
        });
    }
}

void sy_Deep_JPG::FoundFileHead(BList<BCommonFileHead>& heads)
{
    m_pending.CloseByHeads(heads, [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open.offset, end); });
}

void sy_Deep_JPG::AnalyzeFinish(bool flush)
{
    m_pending.CloseByNextHead(flush, [this](const BCommonFileHead& open, unsigned long long end) {
        AddFile(open.offset, end);
    });
}

void sy_Deep_JPG::AddFile(unsigned long long start, unsigned long long end)
{
    // Bounded before either search, as both take `end` as the limit of what may belong to this
    // picture.
    end = m_site.BoundEnd(start, end);
    unsigned long long own = 0;
    const bool walked = FindEndByMarkers(start, end, own);
    if (walked)
        end = own;
    else
        FindTail(start, end);
    // The last argument is true when the end is a guess rather than one the markers led to.
    m_site.AddFile("jpg", start, end, !walked);
}

// Leaves `end` untouched unless the walk reports a whole picture, so the caller can fall back to
// its own bound.
bool sy_Deep_JPG::FindEndByMarkers(unsigned long long start, unsigned long long limit, unsigned long long& end)
{
    if (!m_site.device || limit <= start)
        return false;
    BoundedReader reader(m_site.device, limit);
    const carving::FileEnd found = carving::ends::Jpeg(reader, start, m_site.sectorSize);
    if (found.state != carving::EndState::Whole)
        return false;
    end = found.end;
    return true;
}

// Narrows `end` within the last 16 sectors, 8192 bytes at 512 a sector, and leaves it alone if
// nothing is found, the read fails or the stretch is shorter than that. `end` must not lie before
// `start`, since the difference is unsigned.
void sy_Deep_JPG::FindTail(unsigned long long start, unsigned long long& end)
{
    const unsigned sectorSize = m_site.sectorSize;
    const unsigned long long windowBytes = static_cast<unsigned long long>(kTailWindowSectors) * sectorSize;
    if (!m_site.device || sectorSize == 0 || end - start < windowBytes)
        return;
    const unsigned long long windowStart = end - windowBytes;
    std::vector<unsigned char> window(windowBytes);
    if (!m_site.device->Read(windowStart, window.data(), static_cast<unsigned>(windowBytes), true))
        return;

    // The first sector with enough trailing zeros wins, and the end falls right after its last
    // nonzero byte. With 512-byte sectors, sector 3 ending in 100 zeros gives windowStart + 1536 +
    // 412; an all-zero sector puts the end at its own start.
    for (unsigned s = 0; s < kTailWindowSectors; ++s) {
        const unsigned char* sector = window.data() + static_cast<size_t>(s) * sectorSize;
        const unsigned run = TrailingZeros(sector, sectorSize);
        if (run >= kMinZeroRun) {
            end = windowStart + static_cast<unsigned long long>(s) * sectorSize + (sectorSize - run);
            return;
        }
    }
    // Only without such padding is the first end-of-image marker in the window taken; the 2 keeps
    // both marker bytes in the file.
    for (size_t i = 0; i + 1 < window.size(); ++i) {
        if (window[i] == 0xFF && window[i + 1] == 0xD9) {
            end = windowStart + i + 2;
            return;
        }
    }
}

// Pictures still open have not been added yet, so a restart has to take their heads into account.
unsigned long long sy_Deep_JPG::SafeRestartOffset(unsigned long long offset) { return m_pending.Earliest(offset); }

void sy_Deep_JPG::Clear() { m_pending.Clear(); }

void sy_Deep_JPG::Release() { delete this; }
