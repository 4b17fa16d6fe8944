/*
 * Finds where a carved file ends by following its own structure or its closing records.
 * FindFileEnd picks a walk from the extension, and the walk moves an absolute position through a
 * BoundedReader, whose limit caps the result. Whole and Partial check the end against that limit
 * and fall back to Unknown, so a walk that got nowhere needs no test of its own. TIFF needs state
 * shared between directories and keeps it in a class; the other walks here get by with local
 * positions.
 */
#include "engine/carve/bc_file_end.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "engine/core/BCSmallFunction.h"
#include "engine/carve/bc_bounded_reader.h"

namespace carving {

namespace ends {

// An end equal to `after` fails too, so a walk that made no progress comes back as Unknown with
// the limit as its end.
FileEnd Whole(BoundedReader& reader, unsigned long long after, unsigned long long end)
{
    if (end <= after || end > reader.Limit())
        return Unknown(reader);
    return {end, EndState::Whole};
}

FileEnd Partial(BoundedReader& reader, unsigned long long after, unsigned long long end)
{
    if (end <= after || end > reader.Limit())
        return Unknown(reader);
    return {end, EndState::Partial};
}

FileEnd Unknown(BoundedReader& reader) { return {reader.Limit(), EndState::Unknown}; }

} // namespace ends

namespace {

using namespace ends;

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The sizes, in bytes, of the TIFF field types; 0 for a type TIFF does not define.
unsigned TiffTypeSize(unsigned type)
{
    // The index is the type code, so type 3 takes 2 bytes and type 5 takes 8. With size 0 an entry
    // never counts as lying outside its directory, because its byte total is 0.
    static const unsigned kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < sizeof kSizes / sizeof kSizes[0] ? kSizes[type] : 0;
}

// Walks the directories of one TIFF and keeps the furthest byte they refer to. The failure flags
// are set but never cleared, so an object serves a single Run.
class TiffWalk {
public:
    TiffWalk(BoundedReader& reader, unsigned long long start, bool big) : m_reader(reader), m_start(start), m_big(big) {}

    FileEnd Run(uint32_t firstIfd)
    {
        m_end = m_start + 8;
        std::vector<uint32_t> queue{firstIfd};
        std::set<uint32_t> seen;
        constexpr size_t kMaxIfds = 64;
        while (!queue.empty() && seen.size() < kMaxIfds) {
            const uint32_t ifd = queue.back();
            queue.pop_back();
            // Offset 0 closes a chain of directories. The set drops repeats, so directories that
            // point at each other cannot loop.
            if (ifd == 0 || !seen.insert(ifd).second)
                continue;
            if (!Ifd(ifd, queue))
                m_broken = true;
        }
        // This test goes first: when a referenced range passes the limit, m_end tells only how far
        // the readable parts went, so the file takes everything up to the limit.
        if (m_beyond)
            return Partial(m_reader, m_start, m_reader.Limit());
        return m_broken ? Partial(m_reader, m_start + 8, m_end) : Whole(m_reader, m_start, m_end);
    }

private:
    uint16_t U16(const unsigned char* p) const { return m_big ? ReadBE16(p) : ReadLE16(p); }
    uint32_t U32(const unsigned char* p) const { return m_big ? ReadBE32(p) : ReadLE32(p); }

    // Marks [offset, offset + length) of the file as used.
    void Reach(unsigned long long offset, unsigned long long length)
    {
        // Offsets count from the start of the TIFF, not of the reader. A range that does not fit
        // leaves m_end as it was and only sets the flag.
        if (!m_reader.Holds(m_start + offset, length)) {
            m_beyond = true;
            return;
        }
        m_end = std::max(m_end, m_start + offset + length);
    }

    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        unsigned char value[4];
    };

    // The numbers an entry holds (SHORT or LONG), at most `most` of them.
    bool Values(const Entry& entry, std::vector<uint32_t>& out, uint32_t most)
    {
        const unsigned size = TiffTypeSize(entry.type);
        // The size decides, not the type code, so other 2- and 4-byte types pass as well. The
        // count is checked before the buffer is allocated; at 1 << 20 entries the buffer stays
        // within 4 MiB.
        if ((size != 2 && size != 4) || entry.count > most)
            return false;
        const unsigned long long bytes = static_cast<unsigned long long>(entry.count) * size;
        std::vector<unsigned char> raw(bytes);
        // Values of up to 4 bytes sit in the entry itself: two SHORTs do, while three take 6 bytes
        // and lie at the offset.
        if (bytes <= 4)
            std::memcpy(raw.data(), entry.value, bytes);
        else if (!m_reader.Bytes(m_start + U32(entry.value), raw.data(), unsigned(bytes)))
            return false;
        out.resize(entry.count);
        for (uint32_t i = 0; i < entry.count; ++i)
            out[i] = size == 2 ? U16(raw.data() + i * 2) : U32(raw.data() + i * 4);
        return true;
    }

    // Marks the data blocks given by a pair of entries, one with offsets and one with lengths.
    // Neither entry present is normal; one without the other, or lists of different length, marks
    // the walk as broken.
    void Pieces(const Entry* offsets, const Entry* counts)
    {
        constexpr uint32_t kMostPieces = 1u << 20;
        std::vector<uint32_t> at, length;
        if (!offsets || !counts || !Values(*offsets, at, kMostPieces) || !Values(*counts, length, kMostPieces) ||
            at.size() != length.size()) {
            if (offsets || counts)
                m_broken = true;
            return;
        }
        for (size_t i = 0; i < at.size(); ++i)
            Reach(at[i], length[i]);
    }

    // Reads one directory: marks its table, its outlying values and its data blocks, and queues
    // the directories it leads to. False means the directory is unreadable or empty, which Run
    // records as broken.
    bool Ifd(uint32_t ifd, std::vector<uint32_t>& queue)
    {
        unsigned char head[2];
        if (ifd < 8 || !m_reader.Bytes(m_start + ifd, head, 2)) {
            // Separates an offset past the limit, where the file was cut, from one that points
            // into the header, which is plain damage.
            m_beyond = m_beyond || !m_reader.Holds(m_start + ifd, 2);
            return false;
        }
        const unsigned count = U16(head);
        if (count == 0)
            return false;
        std::vector<unsigned char> table(count * 12u + 4u);
        if (!m_reader.Bytes(m_start + ifd + 2, table.data(), unsigned(table.size()))) {
            m_beyond = true;
            return false;
        }
        Reach(ifd, 2 + table.size());
        // Sized once and not grown afterwards, because the pointers below point into it.
        std::vector<Entry> entries(count);
        const Entry* stripOffsets = nullptr;
        const Entry* stripCounts = nullptr;
        const Entry* tileOffsets = nullptr;
        const Entry* tileCounts = nullptr;
        const Entry* jpegOffset = nullptr;
        const Entry* jpegLength = nullptr;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char* p = table.data() + i * 12u;
            Entry& entry = entries[i];
            entry = {U16(p), U16(p + 2), U32(p + 4), {p[8], p[9], p[10], p[11]}};
            const unsigned size = TiffTypeSize(entry.type);
            const unsigned long long bytes = static_cast<unsigned long long>(entry.count) * size;
            if (bytes > 4)
                Reach(U32(entry.value), bytes);
            switch (entry.tag) {
            case 273: stripOffsets = &entry; break;
            case 279: stripCounts = &entry; break;
            case 324: tileOffsets = &entry; break;
            case 325: tileCounts = &entry; break;
            case 513: jpegOffset = &entry; break;
            case 514: jpegLength = &entry; break;
            // These entries hold offsets of further directories. A list that cannot be read is
            // passed over without marking the walk broken.
            case 330: case 34665: case 34853: case 40965: {
                std::vector<uint32_t> children;
                if (Values(entry, children, 64))
                    queue.insert(queue.end(), children.begin(), children.end());
                break;
            }
            default: break;
            }
        }
        // Paired up after the loop, so the order in which the entries appear does not matter.
        Pieces(stripOffsets, stripCounts);
        Pieces(tileOffsets, tileCounts);
        Pieces(jpegOffset, jpegLength);
        queue.push_back(U32(table.data() + count * 12u));
        return true;
    }

    BoundedReader& m_reader;
    unsigned long long m_start;
    bool m_big;
    unsigned long long m_end = 0;
    bool m_broken = false;
    bool m_beyond = false;
};

// A sequence of GIF data sub-blocks, ended by an empty one.
bool SkipSubBlocks(BoundedReader& reader, unsigned long long& pos)
{
    for (;;) {
        unsigned char length = 0;
        if (!reader.Byte(pos, length))
            return false;
        pos += 1 + length;
        if (length == 0)
            return true;
    }
}

// Whether the end-of-central-directory record at `at` closes an archive that
// starts at `start`: its central directory lies right before it.
bool ClosesArchive(BoundedReader& reader, unsigned long long start, unsigned long long at, const unsigned char* record)
{
    unsigned long long directory = ReadLE32(record + 16);
    unsigned long long directorySize = ReadLE32(record + 12);
    unsigned long long directoryEnd = at;
    // All ones in either field means that the real values are in the ZIP64 record, found through
    // the 20-byte locator right before this record.
    if (directory == 0xFFFFFFFFull || directorySize == 0xFFFFFFFFull) {
        unsigned char locator[20];
        unsigned char zip64[56];
        if (at < start + 20 || !reader.Bytes(at - 20, locator, 20) || std::memcmp(locator, "PK\6\7", 4) != 0)
            return false;
        const unsigned long long record64 = ReadLE64(locator + 8);
        if (record64 > at - start || !reader.Bytes(start + record64, zip64, 56) || std::memcmp(zip64, "PK\6\6", 4) != 0)
            return false;
        directorySize = ReadLE64(zip64 + 40);
        directory = ReadLE64(zip64 + 48);
        directoryEnd = start + record64;
    }
    // The first test keeps the subtraction from wrapping. With the record at 1000 and a directory
    // of 200 bytes, the directory offset must be 800. An archive stored inside this one fails
    // here, since its offsets count from its own start.
    if (directory > directoryEnd - start || directorySize != directoryEnd - start - directory)
        return false;
    unsigned char signature[4];
    return directorySize == 0 ||
        (reader.Bytes(start + directory, signature, 4) && std::memcmp(signature, "PK\1\2", 4) == 0);
}

} // namespace

namespace ends {

FileEnd Png(BoundedReader& reader, unsigned long long start)
{
    // Skips the 8-byte signature. `pos` stays at the end of the last complete chunk, which is
    // where a broken file is cut.
    unsigned long long pos = start + 8;
    for (;;) {
        unsigned char chunk[8];
        if (!reader.Bytes(pos, chunk, 8))
            return Partial(reader, start + 8, pos);
        const uint32_t length = ReadBE32(chunk);
        if (length > 0x7FFFFFFFu || !IsLetter(chunk[4]) || !IsLetter(chunk[5]) || !IsLetter(chunk[6]) ||
            !IsLetter(chunk[7]))
            return Partial(reader, start + 8, pos);
        // Length, type and checksum take 12 bytes around the data, so an IEND chunk without data
        // ends 12 bytes on. The checksum is not verified.
        const unsigned long long next = pos + 12 + length;
        if (!reader.Holds(pos, 12ull + length))
            return Partial(reader, start + 8, pos);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return Whole(reader, start, next);
        pos = next;
    }
}

FileEnd Gif(BoundedReader& reader, unsigned long long start)
{
    unsigned char screen[13];
    if (!reader.Bytes(start, screen, 13))
        return Unknown(reader);
    // The low three bits give the colour table's size: 7 means 3 << 8, or 768 bytes.
    unsigned long long pos = start + 13 + ((screen[10] & 0x80) ? 3ull << ((screen[10] & 7) + 1) : 0);
    const unsigned long long head = pos;
    unsigned long long good = pos;
    for (;;) {
        unsigned char kind = 0;
        if (!reader.Byte(pos, kind))
            return Partial(reader, head, good);
        if (kind == 0x3B)
            return Whole(reader, start, pos + 1);
        if (kind == 0x21) {
            pos += 2;
        } else if (kind == 0x2C) {
            unsigned char descriptor[10];
            if (!reader.Bytes(pos, descriptor, 10))
                return Partial(reader, head, good);
            pos += 10 + ((descriptor[9] & 0x80) ? 3ull << ((descriptor[9] & 7) + 1) : 0) + 1; // + LZW code size
        } else {
            return Partial(reader, head, good);
        }
        if (!SkipSubBlocks(reader, pos))
            return Partial(reader, head, good);
        good = pos;
    }
}

FileEnd Bmp(BoundedReader& reader, unsigned long long start)
{
    unsigned char header[30];
    if (!reader.Bytes(start, header, 30))
        return Unknown(reader);
    const unsigned long long declared = ReadLE32(header + 2);
    const unsigned long long pixels = ReadLE32(header + 10);
    const uint32_t info = ReadLE32(header + 14);
    unsigned long long needed = 0;
    // The pixel size can be worked out only for headers of at least 40 bytes with one plane;
    // otherwise `needed` stays 0 and the size field has to do.
    if (info >= 40 && ReadLE16(header + 26) == 1) {
        unsigned char rest[8];
        if (reader.Bytes(start + 30, rest, 8) && ReadLE32(rest) == 0) { // uncompressed
            const int32_t width = int32_t(ReadLE32(header + 18));
            const int32_t height = int32_t(ReadLE32(header + 22));
            const unsigned bits = ReadLE16(header + 28);
            // Negated in 64 bits, because the lowest 32-bit value has no positive counterpart
            // there. A negative height is a picture stored top down.
            const unsigned long long w = width < 0 ? static_cast<unsigned long long>(-static_cast<long long>(width)) : static_cast<unsigned long long>(width);
            const unsigned long long h = height < 0 ? static_cast<unsigned long long>(-static_cast<long long>(height)) : static_cast<unsigned long long>(height);
            // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, rounded up to 12 bytes.
            // The bounds on bits, width and height keep the product below 2^50.
            if (bits && bits <= 32 && w < (1u << 24) && h < (1u << 24))
                needed = pixels + (w * bits + 31) / 32 * 4 * h;
        }
    }
    // The size field is 0 in some writers' files and wrong in damaged ones:
    // it must at least cover the pixels it announces.
    unsigned long long size = declared;
    if (size <= pixels || (needed && size < needed))
        size = needed;
    if (size == 0)
        return Unknown(reader);
    if (!reader.Holds(start, size))
        return Partial(reader, start, reader.Limit());
    return Whole(reader, start, start + size);
}

FileEnd Tiff(BoundedReader& reader, unsigned long long start)
{
    unsigned char header[8];
    if (!reader.Bytes(start, header, 8))
        return Unknown(reader);
    // The first byte alone picks the byte order. The number after the byte-order mark is not
    // checked, so the raw formats that FindFileEnd sends here need not carry TIFF's own.
    const bool big = header[0] == 'M';
    TiffWalk walk(reader, start, big);
    return walk.Run(big ? ReadBE32(header + 4) : ReadLE32(header + 4));
}

FileEnd Raf(BoundedReader& reader, unsigned long long start)
{
    // The header names the embedded preview, the raw header and the raw data.
    unsigned char table[24];
    if (!reader.Bytes(start + 84, table, 24))
        return Unknown(reader);
    // The header runs at least to the end of the table, 84 + 24 bytes. The three parts may lie in
    // any order, so the furthest end wins.
    unsigned long long end = start + 108;
    for (unsigned i = 0; i < 3; ++i) {
        const unsigned long long offset = ReadBE32(table + i * 8);
        const unsigned long long length = ReadBE32(table + i * 8 + 4);
        if (!reader.Holds(start + offset, length))
            return Partial(reader, start, reader.Limit());
        end = std::max(end, start + offset + length);
    }
    return Whole(reader, start, end);
}

FileEnd Pdf(BoundedReader& reader, unsigned long long start)
{
    // The last end-of-file marker that closes a cross-reference section (a
    // table or a stream: both are found through "startxref"); incremental
    // updates append further ones.
    unsigned long long found = 0;
    unsigned long long at = 0;
    // The search starts behind the file's own head and resumes behind each hit, whether or not the
    // hit counted.
    for (unsigned long long from = start + 5; reader.Find(from, "%%EOF", 5, at); from = at + 5) {
        constexpr unsigned kLookBack = 48;
        // Looks back no further than the file's start: a marker 20 bytes in gets 20 bytes of text,
        // not 48.
        const unsigned long long back = std::max(start, at >= kLookBack ? at - kLookBack : 0ull);
        unsigned char before[kLookBack];
        const unsigned length = unsigned(at - back);
        if (!reader.Bytes(back, before, length))
            continue;
        const std::string text(reinterpret_cast<const char*>(before), length);
        if (text.find("startxref") == std::string::npos)
            continue;
        unsigned long long end = at + 5;
        unsigned char eol = 0;
        if (reader.Byte(end, eol) && eol == '\r')
            ++end;
        if (reader.Byte(end, eol) && eol == '\n')
            ++end;
        found = end;
    }
    return found ? Whole(reader, start, found) : Unknown(reader);
}

FileEnd Rtf(BoundedReader& reader, unsigned long long start)
{
    unsigned depth = 0;
    // Follows the nesting of braces; the file ends with the brace that closes the outermost group.
    for (unsigned long long pos = start;; ++pos) {
        unsigned char c = 0;
        // RTF is text, so a zero byte is taken as the slack behind a cut file.
        if (!reader.Byte(pos, c) || c == 0)
            return Partial(reader, start, pos);
        if (c == '\\') {
            ++pos; // an escaped brace or backslash is text
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0)
                return Partial(reader, start, pos);
            if (--depth == 0) {
                unsigned long long end = pos + 1;
                unsigned char eol = 0;
                if (reader.Byte(end, eol) && eol == '\r')
                    ++end;
                if (reader.Byte(end, eol) && eol == '\n')
                    ++end;
                return Whole(reader, start, end);
            }
        }
    }
}

FileEnd Zip(BoundedReader& reader, unsigned long long start)
{
    unsigned long long at = 0;
    // Signatures can also turn up in compressed data or in a stored archive, so the search goes on
    // after a record that ClosesArchive turns down.
    for (unsigned long long from = start + 4; reader.Find(from, "PK\5\6", 4, at); from = at + 1) {
        unsigned char record[22];
        if (!reader.Bytes(at, record, 22))
            return Partial(reader, start, reader.Limit());
        if (!ClosesArchive(reader, start, at, record))
            continue;
        const unsigned long long end = at + 22 + ReadLE16(record + 20);
        if (end > reader.Limit())
            return Partial(reader, start, reader.Limit());
        return Whole(reader, start, end);
    }
    return Unknown(reader);
}

FileEnd SevenZip(BoundedReader& reader, unsigned long long start)
{
    unsigned char header[32];
    if (!reader.Bytes(start, header, 32))
        return Unknown(reader);
    const unsigned long long offset = ReadLE64(header + 12);
    const unsigned long long size = ReadLE64(header + 20);
    // With both values at most 2^63 - 1 their sum cannot wrap.
    if (offset > ~0ull / 2 || size > ~0ull / 2 || !reader.Holds(start + 32, offset + size))
        return Partial(reader, start, reader.Limit());
    return Whole(reader, start, start + 32 + offset + size);
}

FileEnd Compound(BoundedReader& reader, unsigned long long start)
{
    // The file ends after the highest sector its allocation table uses.
    unsigned char header[512];
    if (!reader.Bytes(start, header, 512))
        return Unknown(reader);
    const unsigned shift = ReadLE16(header + 30);
    if (shift != 9 && shift != 12)
        return Unknown(reader);
    const unsigned sectorSize = 1u << shift;
    std::vector<uint32_t> fatSectors;
    const uint32_t fatCount = ReadLE32(header + 44);
    // The header lists the first 109 sectors of the allocation table; a chain of further sectors
    // lists the rest.
    for (unsigned i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
        fatSectors.push_back(ReadLE32(header + 76 + i * 4));
    uint32_t difat = ReadLE32(header + 68);
    std::vector<unsigned char> sector(sectorSize);
    // The hop count ends a chain that loops; values from 0xFFFFFFFA up are markers, not sector
    // numbers.
    for (unsigned hops = 0; fatSectors.size() < fatCount && difat < 0xFFFFFFFAu && hops < 4096; ++hops) {
        // The header takes the place of one sector, so sector 0 starts at sectorSize.
        if (!reader.Bytes(start + (static_cast<unsigned long long>(difat) + 1) * sectorSize, sector.data(), sectorSize))
            return Partial(reader, start, reader.Limit());
        // The last number in the sector links to the next one in the chain and is not a table
        // sector.
        for (unsigned i = 0; i + 1 < sectorSize / 4 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(ReadLE32(sector.data() + i * 4));
        difat = ReadLE32(sector.data() + sectorSize - 4);
    }
    if (fatSectors.empty() || fatSectors.size() < fatCount)
        return Unknown(reader);
    unsigned long long last = 0;
    bool any = false;
    for (size_t f = 0; f < fatSectors.size(); ++f) {
        if (fatSectors[f] >= 0xFFFFFFFAu ||
            !reader.Bytes(start + (static_cast<unsigned long long>(fatSectors[f]) + 1) * sectorSize, sector.data(),
                          sectorSize))
            return Partial(reader, start, reader.Limit());
        for (unsigned i = 0; i < sectorSize / 4; ++i) {
            if (ReadLE32(sector.data() + i * 4) != 0xFFFFFFFFu) {
                // Numbers the entry across the whole table. With 512-byte sectors, entry 3 of the
                // second table sector is 128 + 3 = 131, and the file ends at (131 + 2) * 512 =
                // 68096: one sector for the header and one for the last sector itself.
                last = static_cast<unsigned long long>(f) * (sectorSize / 4) + i;
                any = true;
            }
        }
    }
    if (!any)
        return Unknown(reader);
    const unsigned long long size = (last + 2) * sectorSize;
    if (!reader.Holds(start, size))
        return Partial(reader, start, reader.Limit());
    return Whole(reader, start, start + size);
}

} // namespace ends

bool FindFileEnd(const std::string& kind, BoundedReader& reader, unsigned long long start, FileEnd& found)
{
    // Compares exactly, so an upper-case extension finds no walk.
    auto is = [&kind](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&kind](const char* name) { return kind == name; });
    };
    if (is({"jpg"}))
        found = Jpeg(reader, start, 512);
    else if (is({"png"}))
        found = Png(reader, start);
    else if (is({"gif"}))
        found = Gif(reader, start);
    else if (is({"bmp"}))
        found = Bmp(reader, start);
    else if (is({"tif", "cr2", "orf", "rw2"}))
        found = Tiff(reader, start);
    else if (is({"raf"}))
        found = Raf(reader, start);
    else if (is({"pdf"}))
        found = Pdf(reader, start);
    else if (is({"rtf"}))
        found = Rtf(reader, start);
    else if (is({"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp"}))
        found = Zip(reader, start);
    else if (is({"7z"}))
        found = SevenZip(reader, start);
    else if (is({"doc", "xls", "ppt"}))
        found = Compound(reader, start);
    else if (is({"wav", "avi", "webp"}))
        found = Riff(reader, start);
    else if (is({"mp4", "m4a", "m4v", "mov", "3gp", "cr3"}))
        found = IsoBoxes(reader, start);
    else if (is({"mkv", "webm"}))
        found = Matroska(reader, start);
    else if (is({"mp3"}))
        found = Mp3(reader, start);
    else if (is({"flac"}))
        found = Flac(reader, start);
    else if (is({"ogg"}))
        found = Ogg(reader, start);
    else if (is({"ts"}))
        found = TransportStream(reader, start, 188, 0);
    else if (is({"m2ts"}))
        found = TransportStream(reader, start, 192, 4);
    else if (is({"mpg"}))
        found = ProgramStream(reader, start);
    else if (is({"flv"}))
        found = Flv(reader, start);
    else if (is({"wmv"}))
        found = Asf(reader, start);
    else
        return false;
    return true;
}

} // namespace carving
