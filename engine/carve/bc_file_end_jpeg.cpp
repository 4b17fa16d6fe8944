#include "engine/carve/bc_bounded_reader.h"
#include "engine/carve/bc_deep_jpg.h"
#include "engine/carve/bc_file_end.h"

namespace carving {

namespace {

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

namespace ends {

// Walks the picture's marker segments by their lengths (an embedded thumbnail
// lies inside its APP1 segment and is passed over) and the entropy-coded data
// after each scan header, up to the end-of-image marker.
FileEnd Jpeg(BoundedReader& reader, unsigned long long start, unsigned headAlign)
{
    unsigned long long end = 0;
    if (!WalkOneImage(reader, start, end))
        return Unknown(reader);
    // Multi-picture files and HDR gain maps append further images right after
    // the first one's end: they belong to the file, unless what follows is a
    // head of its own, which starts the next file.
    for (;;) {
        unsigned char next[10] = {};
        bool read = true;
        for (unsigned i = 0; i < sizeof next && read; ++i)
            read = reader.Byte(end + i, next[i]);
        if (!read || next[0] != 0xFF || next[1] != 0xD8 || next[2] != 0xFF ||
            (headAlign && (end - start) % headAlign == 0 && sy_Deep_JPG::IsHead(next)))
            return Whole(reader, start, end);
        unsigned long long appended = 0;
        if (!WalkOneImage(reader, end, appended))
            return Whole(reader, start, end);
        end = appended;
    }
}

} // namespace ends

} // namespace carving
