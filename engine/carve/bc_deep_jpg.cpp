#include "engine/carve/bc_deep_jpg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/carve/bc_bounded_reader.h"

namespace {

constexpr unsigned kTailWindowSectors = 16;
// A sector inside a picture rarely ends in this many zeros; the padding after
// the end-of-image marker does.
constexpr unsigned kMinZeroRun = 11;

bool IsRestartOrStuffing(unsigned char marker) { return marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7); }

// After a scan header: the entropy-coded data runs to the first marker that
// is neither stuffing nor a restart marker.
bool SkipEntropyData(BoundedReader& reader, unsigned long long& pos)
{
    for (;;) {
        unsigned long long at = 0;
        unsigned char next = 0;
        if (!reader.Find(pos, 0xFF, at) || !reader.Byte(at + 1, next))
            return false;
        if (IsRestartOrStuffing(next)) {
            pos = at + 2;
        } else if (next == 0xFF) {
            pos = at + 1; // fill bytes before a marker
        } else {
            pos = at;
            return true;
        }
    }
}

unsigned TrailingZeros(const unsigned char* sector, unsigned size)
{
    unsigned run = 0;
    while (run < size && sector[size - 1 - run] == 0)
        ++run;
    return run;
}

// From an SOI at `start` through the segments and scans to the EOI.
bool WalkOneImage(BoundedReader& reader, unsigned long long start, unsigned long long& end)
{
    unsigned char byte = 0;
    if (!reader.Byte(start, byte) || byte != 0xFF || !reader.Byte(start + 1, byte) || byte != 0xD8)
        return false;
    bool scanned = false;
    for (unsigned long long pos = start + 2;;) {
        if (!reader.Byte(pos, byte) || byte != 0xFF)
            return false;
        unsigned char marker = 0xFF;
        while (marker == 0xFF) {
            if (!reader.Byte(++pos, marker))
                return false;
        }
        --pos; // at the FF that carries the marker
        if (marker == 0xD9) {
            if (!scanned)
                return false;
            end = pos + 2;
            return true;
        }
        if (marker == 0x00 || marker == 0xD8)
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        unsigned char high = 0;
        unsigned char low = 0;
        if (!reader.Byte(pos + 2, high) || !reader.Byte(pos + 3, low))
            return false;
        const unsigned length = unsigned(high) << 8 | low;
        if (length < 2)
            return false;
        pos += 2 + length;
        if (marker == 0xDA) {
            scanned = true;
            if (!SkipEntropyData(reader, pos))
                return false;
        }
    }
}

} // namespace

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

bool sy_Deep_JPG::IsHead(const unsigned char* s)
{
    return s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF && s[3] == 0xE0 && std::memcmp(s + 6, "JFIF", 4) == 0;
}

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
    end = m_site.BoundEnd(start, end);
    unsigned long long own = 0;
    const bool walked = FindEndByMarkers(start, end, own);
    if (walked)
        end = own;
    else
        FindTail(start, end);
    m_site.AddFile("jpg", start, end, !walked);
}

// Walks the picture's marker segments by their lengths (an embedded thumbnail
// lies inside its APP1 segment and is passed over) and the entropy-coded data
// after each scan header, up to the end-of-image marker.
bool sy_Deep_JPG::FindEndByMarkers(unsigned long long start, unsigned long long limit, unsigned long long& end)
{
    if (!m_site.device || limit <= start)
        return false;
    BoundedReader reader(m_site.device, limit);
    if (!WalkOneImage(reader, start, end))
        return false;
    // Multi-picture files and HDR gain maps append further images right after
    // the first one's end: they belong to the file, unless what follows is a
    // head of its own, which starts the next file.
    const unsigned sectorSize = m_site.sectorSize;
    for (;;) {
        unsigned char next[10] = {};
        bool read = true;
        for (unsigned i = 0; i < sizeof next && read; ++i)
            read = reader.Byte(end + i, next[i]);
        if (!read || next[0] != 0xFF || next[1] != 0xD8 || next[2] != 0xFF ||
            (sectorSize && (end - start) % sectorSize == 0 && IsHead(next)))
            return true;
        unsigned long long appended = 0;
        if (!WalkOneImage(reader, end, appended))
            return true;
        end = appended;
    }
}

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

    for (unsigned s = 0; s < kTailWindowSectors; ++s) {
        const unsigned char* sector = window.data() + static_cast<size_t>(s) * sectorSize;
        const unsigned run = TrailingZeros(sector, sectorSize);
        if (run >= kMinZeroRun) {
            end = windowStart + static_cast<unsigned long long>(s) * sectorSize + (sectorSize - run);
            return;
        }
    }
    for (size_t i = 0; i + 1 < window.size(); ++i) {
        if (window[i] == 0xFF && window[i + 1] == 0xD9) {
            end = windowStart + i + 2;
            return;
        }
    }
}

unsigned long long sy_Deep_JPG::SafeRestartOffset(unsigned long long offset) { return m_pending.Earliest(offset); }

void sy_Deep_JPG::Clear() { m_pending.Clear(); }

void sy_Deep_JPG::Release() { delete this; }
