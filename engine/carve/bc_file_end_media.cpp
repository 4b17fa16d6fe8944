/*
 * Finds the ends of sound and video files. Most walks step from one unit to the next by the length
 * the unit gives and test what they find there, so data of another file stops them. FLAC frames
 * carry no length and are closed by checksum instead. Helpers that parse one unit just report
 * failure; the walk then chooses between a whole, a partial and an unknown end. The reader's limit
 * bounds how far a walk can go.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/BCSmallFunction.h"
#include "engine/carve/bc_bounded_reader.h"
#include "engine/carve/bc_file_end.h"

namespace carving {

namespace {

using namespace ends;

bool IsFourCc(const unsigned char* p)
{
    for (unsigned i = 0; i < 4; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    }
    return true;
}

// The boxes an ISO media file holds at its top level; anything else after a
// box is not part of the file.
bool IsTopLevelBox(const unsigned char* type)
{
    static const char* const kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                         "pdin", "moof", "mfra", "sidx", "ssix", "styp", "prft", "emsg",
                                         "pnot", "junk", "PICT", "bloc", "udta"};
    return std::any_of(std::begin(kTypes), std::end(kTypes),
                       [type](const char* known) { return std::memcmp(type, known, 4) == 0; });
}

// An EBML variable-length number at `pos`: its length in bytes and its value
// (with the length marker kept for IDs, dropped for sizes).
bool ReadVint(BoundedReader& reader, unsigned long long pos, bool keepMarker, unsigned& length,
              unsigned long long& value, bool& unknown)
{
    unsigned char first = 0;
    // A first byte of 0 would mean more than 8 bytes; ruling it out also lets the loop below end.
    if (!reader.Byte(pos, first) || first == 0)
        return false;
    length = 1;
    // The position of the highest set bit gives the length: 0x1A is 0001 1010, so the number takes
    // 4 bytes.
    while (!(first & (0x80 >> (length - 1))))
        ++length;
    // The bytes 0x40 0x02 read as a size give 2, since the marker bit is masked off; read as an ID
    // they give 0x4002.
    unsigned long long v = keepMarker ? first : (first & (0xFFu >> length));
    // A size whose value bits are all ones, such as the single byte 0xFF, stands for an unknown
    // size.
    bool allOnes = (first & (0xFFu >> length)) == (0xFFu >> length);
    for (unsigned i = 1; i < length; ++i) {
        unsigned char next = 0;
        if (!reader.Byte(pos + i, next))
            return false;
        v = v << 8 | next;
        allOnes = allOnes && next == 0xFF;
    }
    value = v;
    unknown = !keepMarker && allOnes;
    return true;
}

// Tells where a segment of unknown size stops: the first ID not listed here belongs to something
// else. Matroska also uses it to test the first child of a sized segment.
bool IsSegmentChild(unsigned long long id)
{
    switch (id) {
    case 0x114D9B74: case 0x1549A966: case 0x1654AE6B: case 0x1F43B675: case 0x1C53BB6B:
    case 0x1254C367: case 0x1043A770: case 0x1941A469: case 0xEC: case 0xBF:
        return true;
    default:
        return false;
    }
}

// A cluster's own ID is missing from the list, so the next cluster ends the one being walked.
bool IsClusterChild(unsigned long long id)
{
    switch (id) {
    case 0xE7: case 0xA7: case 0xAB: case 0xA3: case 0xA0: case 0xAF: case 0x5854: case 0xEC: case 0xBF:
        return true;
    default:
        return false;
    }
}

struct Element {
    unsigned long long id = 0;
    unsigned long long size = 0;
    unsigned long long data = 0; // where its content starts
    bool unknown = false;
};

bool ReadElement(BoundedReader& reader, unsigned long long pos, Element& element)
{
    unsigned idLength = 0;
    unsigned sizeLength = 0;
    bool ignored = false;
    if (!ReadVint(reader, pos, true, idLength, element.id, ignored) || idLength > 4 ||
        !ReadVint(reader, pos + idLength, false, sizeLength, element.size, element.unknown))
        return false;
    element.data = pos + idLength + sizeLength;
    return true;
}

// The children of an element of unknown size, up to the first that does not belong to it.
FileEnd WalkUnsized(BoundedReader& reader, unsigned long long start, unsigned long long pos,
                    bool (*belongs)(unsigned long long))
{
    for (unsigned long long good = pos;;) {
        Element child;
        // An element that cannot be read or does not belong is taken as the end of the file, not
        // as damage. Running into the limit between two elements therefore gives Whole.
        if (!ReadElement(reader, pos, child) || !belongs(child.id))
            return Whole(reader, start, good);
        if (child.unknown) {
            // Only a cluster may leave its size open; it ends where the next
            // element of the segment begins.
            if (child.id != 0x1F43B675)
                return Partial(reader, start, good);
            // The nested call goes no deeper than this, because IsClusterChild turns clusters down
            // and the walk refuses other elements of unknown size.
            const FileEnd cluster = WalkUnsized(reader, start, child.data, &IsClusterChild);
            // A cluster that breaks off is left out as a whole: `good` still points before it.
            if (cluster.state != EndState::Whole)
                return Partial(reader, start, good);
            pos = good = cluster.end;
            continue;
        }
        if (!reader.Holds(child.data, child.size))
            return Partial(reader, start, good);
        pos = good = child.data + child.size;
    }
}

struct MpegFrame {
    unsigned version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;   // 3 layer I, 2 layer II, 1 layer III
    unsigned sampleRate = 0;
    unsigned length = 0;
};

// Works the frame's length out of its 4-byte header. FF FB 90 00 is MPEG-1 layer III with bitrate
// code 9, or 128 kbit/s, at 44100 Hz without padding: 144 * 128000 / 44100 gives 417 bytes.
bool ParseMpegFrame(const unsigned char* h, MpegFrame& frame)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    frame.version = (h[1] >> 3) & 3;
    frame.layer = (h[1] >> 1) & 3;
    const unsigned bitrateIndex = h[2] >> 4;
    const unsigned rateIndex = (h[2] >> 2) & 3;
    // Codes with no defined meaning are refused, and so is bitrate code 0, for which the header
    // does not give a length.
    if (frame.version == 1 || frame.layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static const unsigned kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 layers II, III
    };
    static const unsigned kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = frame.version == 3;
    const unsigned row = mpeg1 ? 3 - frame.layer : (frame.layer == 3 ? 3 : 4);
    const unsigned bitrate = kBitrates[row][bitrateIndex] * 1000;
    frame.sampleRate = kRates[rateIndex] >> (mpeg1 ? 0 : frame.version == 2 ? 1 : 2);
    const unsigned padding = (h[2] >> 1) & 1;
    if (frame.layer == 3)
        frame.length = (12 * bitrate / frame.sampleRate + padding) * 4;
    else if (frame.layer == 1 && !mpeg1)
        frame.length = 72 * bitrate / frame.sampleRate + padding;
    else
        frame.length = 144 * bitrate / frame.sampleRate + padding;
    return frame.length >= 4;
}

// The bitrate is not compared, since frames of one stream may differ in it.
bool SameStream(const MpegFrame& a, const MpegFrame& b)
{
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// CRC-8 (polynomial 0x07) of a FLAC frame header, CRC-16 (0x8005) of a whole
// FLAC frame and CRC-32 (0x04C11DB7) of an Ogg page; none of them reflected.
struct CrcTables {
    CrcTables()
    {
        // Entry i is the remainder after feeding the byte i, highest bit first. Bits shifted out
        // above the checksum's width are cut off when the entry is stored.
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c8 = i;
            unsigned c16 = i << 8;
            uint32_t c32 = uint32_t(i) << 24;
            for (unsigned b = 0; b < 8; ++b) {
                c8 = (c8 & 0x80) ? ((c8 << 1) ^ 0x07) : (c8 << 1);
                c16 = (c16 & 0x8000) ? ((c16 << 1) ^ 0x8005) : (c16 << 1);
                c32 = (c32 & 0x80000000u) ? ((c32 << 1) ^ 0x04C11DB7u) : (c32 << 1);
            }
            crc8[i] = uint8_t(c8);
            crc16[i] = uint16_t(c16);
            crc32[i] = c32;
        }
    }
    uint8_t crc8[256];
    uint16_t crc16[256];
    uint32_t crc32[256];
};

const CrcTables& Crcs()
{
    static const CrcTables tables;
    return tables;
}

// One Ogg page at `pos` whose checksum holds: its stream, flags and length.
struct OggPage {
    uint32_t serial = 0;
    unsigned flags = 0; // 1 continued, 2 first page of a stream, 4 last page of a stream
    unsigned length = 0;
};

bool ReadOggPage(BoundedReader& reader, unsigned long long pos, OggPage& page)
{
    // Room for the largest page: a 27-byte header, 255 segment lengths and 255 segments of 255
    // bytes, 65,307 bytes in all.
    unsigned char bytes[27 + 255 + 255 * 255];
    if (!reader.Bytes(pos, bytes, 27) || std::memcmp(bytes, "OggS", 4) != 0 || bytes[4] != 0 || (bytes[5] & ~7u))
        return false;
    const unsigned segments = bytes[26];
    if (!reader.Bytes(pos + 27, bytes + 27, segments))
        return false;
    unsigned length = 27 + segments;
    for (unsigned i = 0; i < segments; ++i)
        length += bytes[27 + i];
    if (!reader.Bytes(pos + 27 + segments, bytes + 27 + segments, length - 27 - segments))
        return false;
    const uint32_t stored = ReadLE32(bytes + 22);
    // The checksum was made with its own field set to zero, so the stored value is taken out first
    // and the field cleared.
    std::memset(bytes + 22, 0, 4);
    const CrcTables& tables = Crcs();
    uint32_t crc = 0;
    for (unsigned i = 0; i < length; ++i)
        crc = (crc << 8) ^ tables.crc32[(crc >> 24) ^ bytes[i]];
    if (crc != stored)
        return false;
    page = {ReadLE32(bytes + 14), bytes[5], length};
    return true;
}

// A FLAC frame header at `pos` with a good CRC-8: the number of samples it holds.
bool FlacFrameHeader(BoundedReader& reader, unsigned long long pos, unsigned& samples)
{
    unsigned char h[16];
    unsigned have = 0;
    // Near the limit fewer than 16 bytes may be left, and a shorter header can still be complete;
    // 16 is the longest one possible.
    while (have < sizeof h && reader.Byte(pos + have, h[have]))
        ++have;
    // Sync bits and unusable codes are tested before the checksum. The lowest bit of the second
    // byte may be either value, as it tells fixed from variable block sizes.
    if (have < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8 || (h[3] & 1) || (h[2] >> 4) == 0 ||
        (h[2] & 0x0F) == 0x0F || (h[3] >> 4) > 10 || ((h[3] >> 1) & 7) == 3 || ((h[3] >> 1) & 7) == 7)
        return false;
    unsigned n = 4;
    unsigned extra = 0; // continuation bytes of the UTF-8-coded frame or sample number
    if (h[4] < 0x80) extra = 0;
    else if ((h[4] & 0xE0) == 0xC0) extra = 1;
    else if ((h[4] & 0xF0) == 0xE0) extra = 2;
    else if ((h[4] & 0xF8) == 0xF0) extra = 3;
    else if ((h[4] & 0xFC) == 0xF8) extra = 4;
    else if ((h[4] & 0xFE) == 0xFC) extra = 5;
    else if (h[4] == 0xFE) extra = 6;
    else return false;
    n += 1 + extra;
    const unsigned sizeCode = h[2] >> 4;
    const unsigned rateCode = h[2] & 0x0F;
    const unsigned sizeBytes = sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    const unsigned rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (n + sizeBytes + rateBytes + 1 > have)
        return false;
    // Codes 2 to 5 give 576 to 4608 samples and codes 8 to 15 give 256 to 32768; code 12 is 256 <<
    // 4 = 4096. Codes 6 and 7 store the count minus one behind the coded number.
    if (sizeCode == 1) samples = 192;
    else if (sizeCode <= 5) samples = 576u << (sizeCode - 2);
    else if (sizeCode == 6) samples = h[n] + 1u;
    else if (sizeCode == 7) samples = (unsigned(h[n]) << 8 | h[n + 1]) + 1u;
    else samples = 256u << (sizeCode - 8);
    n += sizeBytes + rateBytes;
    uint8_t crc = 0;
    for (unsigned i = 0; i < n; ++i)
        crc = Crcs().crc8[crc ^ h[i]];
    return crc == h[n];
}

} // namespace

namespace ends {

FileEnd Riff(BoundedReader& reader, unsigned long long start)
{
    unsigned char header[12];
    if (!reader.Bytes(start, header, 12))
        return Unknown(reader);
    unsigned long long pos = start;
    unsigned long long good = start;
    // An AVI longer than 1 GiB goes on in further RIFF lists of form AVIX.
    for (bool first = true;; first = false) {
        if (!first) {
            // What follows a finished list and is not an AVIX list belongs to another file, so the
            // end already found stands.
            if (!reader.Bytes(pos, header, 12) || std::memcmp(header, "RIFF", 4) != 0 ||
                std::memcmp(header + 8, "AVIX", 4) != 0)
                return Whole(reader, start, good);
        }
        const unsigned long long declared = ReadLE32(header + 4);
        const unsigned long long riffEnd = pos + 8 + declared;
        // The chunks inside must fill the size the header gives.
        unsigned long long chunk = pos + 12;
        while (chunk < riffEnd) {
            unsigned char head[8];
            // If the chunk header lies past the limit, the file was cut and takes everything up to
            // it; otherwise it ends after the last good chunk.
            if (!reader.Bytes(chunk, head, 8))
                return Partial(reader, start, reader.Holds(chunk, 8) ? good : reader.Limit());
            if (!IsFourCc(head))
                return Partial(reader, start, good);
            const unsigned long long size = ReadLE32(head + 4);
            unsigned long long next = chunk + 8 + size;
            // Chunks of odd size are followed by a pad byte: 5 bytes of data move 14 on. A last
            // chunk that fills the list exactly has none counted.
            if (next < riffEnd)
                next += size & 1;
            if (next > reader.Limit())
                return Partial(reader, start, reader.Limit());
            chunk = good = next;
        }
        if (chunk != riffEnd || declared < 4)
            return Partial(reader, start, good);
        pos = good = riffEnd;
    }
}

FileEnd IsoBoxes(BoundedReader& reader, unsigned long long start)
{
    unsigned long long pos = start;
    bool movie = false;
    for (;;) {
        unsigned char head[16];
        if (!reader.Bytes(pos, head, 8) || !IsTopLevelBox(head + 4))
            break;
        unsigned long long size = ReadBE32(head);
        // Size 1 means that the real size is the 64-bit number after the type, which makes the box
        // header 16 bytes long.
        if (size == 1) {
            if (!reader.Bytes(pos + 8, head + 8, 8))
                return Partial(reader, start, pos);
            size = ReadBE64(head + 8);
            if (size < 16)
                break;
        } else if (size == 0) {
            // The last box, running to the end of the file: where that is, nothing says.
            return Unknown(reader);
        } else if (size < 8) {
            break;
        }
        if (!reader.Holds(pos, size))
            return Partial(reader, start, reader.Limit());
        // A file that has neither of these boxes lacks the index to its media data, so even a walk
        // without a break gives Partial.
        movie = movie || std::memcmp(head + 4, "moov", 4) == 0 || std::memcmp(head + 4, "moof", 4) == 0;
        pos += size;
    }
    return movie ? Whole(reader, start, pos) : Partial(reader, start, pos);
}

FileEnd Matroska(BoundedReader& reader, unsigned long long start)
{
    Element header;
    if (!ReadElement(reader, start, header) || header.id != 0x1A45DFA3 || header.unknown ||
        !reader.Holds(header.data, header.size))
        return Unknown(reader);
    Element segment;
    const unsigned long long at = header.data + header.size;
    if (!ReadElement(reader, at, segment) || segment.id != 0x18538067)
        return Unknown(reader);
    if (segment.unknown)
        return WalkUnsized(reader, start, segment.data, &IsSegmentChild);
    // The first child is tested before the segment's size is relied on, so that a chance match of
    // the ID does not set the end.
    Element first;
    if (!ReadElement(reader, segment.data, first) || !IsSegmentChild(first.id))
        return Unknown(reader);
    if (!reader.Holds(segment.data, segment.size))
        return Partial(reader, start, reader.Limit());
    return Whole(reader, start, segment.data + segment.size);
}

FileEnd Mp3(BoundedReader& reader, unsigned long long start)
{
    unsigned long long pos = start;
    unsigned char tag[10];
    if (reader.Bytes(pos, tag, 10) && std::memcmp(tag, "ID3", 3) == 0) {
        // Each of the four size bytes carries 7 bits: 0, 0, 2, 1 is 2 * 128 + 1 = 257. A set top
        // bit means that this is not a valid tag.
        for (unsigned i = 6; i < 10; ++i) {
            if (tag[i] & 0x80)
                return Unknown(reader);
        }
        const unsigned long long size =
            (unsigned long long)tag[6] << 21 | tag[7] << 14 | tag[8] << 7 | tag[9];
        pos += 10 + size + ((tag[5] & 0x10) ? 10 : 0);
    }
    MpegFrame first;
    unsigned frames = 0;
    for (;;) {
        unsigned char h[4];
        MpegFrame frame;
        if (!reader.Bytes(pos, h, 4) || !ParseMpegFrame(h, frame) || (frames && !SameStream(first, frame)))
            break;
        if (!reader.Holds(pos, frame.length)) // cut by the next file or the image's end
            return frames ? Partial(reader, start, pos) : Unknown(reader);
        if (!frames++)
            first = frame;
        pos += frame.length;
    }
    if (!frames)
        return Unknown(reader);
    // Tags a player writes after the audio: APE (with its header) and then ID3v1.
    unsigned char ape[32];
    // The flag says the tag has a header. The size field counts the items and the footer but not
    // that header, hence the extra 32 bytes.
    if (reader.Bytes(pos, ape, 32) && std::memcmp(ape, "APETAGEX", 8) == 0 && (ReadLE32(ape + 20) & 0x20000000u)) {
        const unsigned long long size = ReadLE32(ape + 12);
        if (reader.Holds(pos, 32 + size))
            pos += 32 + size;
    }
    unsigned char v1[3];
    if (reader.Bytes(pos, v1, 3) && std::memcmp(v1, "TAG", 3) == 0 && reader.Holds(pos, 128))
        pos += 128;
    return Whole(reader, start, pos);
}

FileEnd Flac(BoundedReader& reader, unsigned long long start)
{
    unsigned long long pos = start + 4;
    unsigned long long totalSamples = 0;
    unsigned long long maxFrame = 0;
    for (bool last = false; !last;) {
        unsigned char block[4];
        if (!reader.Bytes(pos, block, 4) || (block[0] & 0x7F) == 127)
            return Unknown(reader);
        last = block[0] & 0x80;
        const unsigned length = unsigned(block[1]) << 16 | unsigned(block[2]) << 8 | block[3];
        if ((block[0] & 0x7F) == 0) {
            unsigned char info[18];
            if (length < 34 || !reader.Bytes(pos + 4, info, 18))
                return Unknown(reader);
            // A frame size or sample total of 0 means unknown; the code below then uses its own
            // bound and does without the total.
            maxFrame = unsigned(info[7]) << 16 | unsigned(info[8]) << 8 | info[9];
            totalSamples = (static_cast<unsigned long long>(info[13] & 0x0F) << 32) | ReadBE32(info + 14);
        }
        pos += 4 + length;
    }
    // A frame's length is nowhere in its header: it ends where its CRC-16
    // closes and the next frame's header (or the last sample) follows.
    constexpr unsigned long long kLargestFrame = 16ull << 20;
    const unsigned long long frameLimit = maxFrame ? maxFrame : kLargestFrame;
    const CrcTables& tables = Crcs();
    unsigned long long frame = pos;
    unsigned long long samples = 0;
    unsigned blockSamples = 0;
    if (!FlacFrameHeader(reader, frame, blockSamples))
        return Unknown(reader);
    uint16_t crc = 0;
    for (unsigned long long at = frame;; ++at) {
        unsigned char byte = 0;
        // `pos` is where the audio starts, so a file without one finished frame gives Unknown.
        if (!reader.Byte(at, byte) || at - frame > frameLimit)
            return Partial(reader, pos, frame);
        // Running the checksum over a frame and the checksum stored at its end leaves 0.
        crc = uint16_t((crc << 8) ^ tables.crc16[(crc >> 8) ^ byte]);
        if (crc != 0 || at - frame < 8)
            continue;
        // With 10000 samples in blocks of 4096, the third frame starts at 8192 and its 1808
        // samples complete the total, so no further header is needed.
        if (totalSamples && samples + blockSamples >= totalSamples)
            return Whole(reader, start, at + 1);
        unsigned nextSamples = 0;
        // The 16-bit checksum also passes through 0 by chance inside a frame, so a valid header
        // has to follow before the frame counts as closed.
        if (!FlacFrameHeader(reader, at + 1, nextSamples)) {
            if (!totalSamples) {
                unsigned char next = 0;
                if (!reader.Byte(at + 1, next) || next != 0xFF)
                    return Partial(reader, pos, at + 1);
            }
            continue;
        }
        samples += blockSamples;
        blockSamples = nextSamples;
        frame = at + 1;
        crc = 0;
    }
}

FileEnd Ogg(BoundedReader& reader, unsigned long long start)
{
    // The streams a link opens with their first pages; the file ends with the
    // last page of the last of them, or goes on in a chained link whose first
    // pages follow at once.
    constexpr size_t kMostStreams = 64;
    std::vector<uint32_t> open;
    bool opening = true;
    unsigned long long pos = start;
    const auto stop = [&]() {
        if (pos == start)
            return Unknown(reader);
        return open.empty() ? Whole(reader, start, pos) : Partial(reader, start, pos);
    };
    for (;;) {
        OggPage page;
        if (!ReadOggPage(reader, pos, page))
            return stop();
        const bool known = std::find(open.begin(), open.end(), page.serial) != open.end();
        if (page.flags & 2) {
            // Ends the file at a first page that cannot belong to it: its serial is already open,
            // the running streams have begun their data pages, or the cap on open streams is
            // reached.
            if (known || (!open.empty() && !opening) || open.size() >= kMostStreams)
                return stop();
            open.push_back(page.serial);
            opening = true;
        } else if (!known) {
            return stop();
        } else {
            opening = false;
        }
        // Moves on only after the page was accepted, so `pos` is the end of the last page that
        // belongs.
        pos += page.length;
        if (page.flags & 4) {
            // The serial is in the list, either known or just added; a stream may open and close
            // with one page.
            open.erase(std::find(open.begin(), open.end(), page.serial));
            opening = false;
        }
    }
}

FileEnd TransportStream(BoundedReader& reader, unsigned long long start, unsigned packet, unsigned syncAt)
{
    unsigned long long pos = start;
    for (;;) {
        unsigned char sync = 0;
        // Lost sync ends the file as whole, and so does the limit when it falls between packets.
        // With 192-byte packets the sync bytes lie at 4, 196 and so on.
        if (!reader.Byte(pos + syncAt, sync) || sync != 0x47)
            return Whole(reader, start, pos);
        if (!reader.Holds(pos, packet))
            return Partial(reader, start, pos);
        pos += packet;
    }
}

FileEnd ProgramStream(BoundedReader& reader, unsigned long long start)
{
    // Writers that leave out the end code end the stream with the last
    // whole pack; a pack running past the limit was cut.
    unsigned long long pos = start;
    for (;;) {
        unsigned char h[14];
        if (!reader.Bytes(pos, h, 4) || h[0] != 0 || h[1] != 0 || h[2] != 1)
            return Whole(reader, start, pos);
        unsigned long long length = 0;
        if (h[3] == 0xB9) {
            return Whole(reader, start, pos + 4);
        } else if (h[3] == 0xBA) {
            if (!reader.Bytes(pos, h, 14))
                return Partial(reader, start, pos);
            // An MPEG-2 pack header has 14 bytes plus up to 7 stuffing bytes; the MPEG-1 form
            // below has 12.
            if ((h[4] & 0xC0) == 0x40)
                length = 14 + (h[13] & 7);
            else if ((h[4] & 0xF0) == 0x20)
                length = 12;
            else
                return Whole(reader, start, pos);
        } else if (h[3] >= 0xBB) {
            if (!reader.Bytes(pos + 4, h + 4, 2))
                return Partial(reader, start, pos);
            length = 6 + ReadBE16(h + 4);
        } else {
            return Whole(reader, start, pos);
        }
        if (!reader.Holds(pos, length))
            return Partial(reader, start, pos);
        pos += length;
    }
}

FileEnd Flv(BoundedReader& reader, unsigned long long start)
{
    unsigned char header[13];
    if (!reader.Bytes(start, header, 9))
        return Unknown(reader);
    const unsigned long long offset = ReadBE32(header + 5);
    if (offset < 9 || !reader.Bytes(start + offset, header, 4) || ReadBE32(header) != 0)
        return Unknown(reader);
    unsigned long long pos = start + offset + 4;
    bool any = false;
    for (;;) {
        unsigned char tag[11];
        if (!reader.Bytes(pos, tag, 11))
            break;
        const unsigned type = tag[0] & 0x1F;
        const unsigned long long size = unsigned(tag[1]) << 16 | unsigned(tag[2]) << 8 | tag[3];
        if ((tag[0] & 0xC0) || (type != 8 && type != 9 && type != 18) || tag[8] || tag[9] || tag[10])
            break;
        unsigned char previous[4];
        if (!reader.Bytes(pos + 11 + size, previous, 4))
            return any ? Partial(reader, start, pos) : Unknown(reader);
        // Each tag is followed by its own size, 11 bytes of header plus the data, which confirms
        // the length just used. The step of 15 includes this 4-byte field.
        if (ReadBE32(previous) != 11 + size)
            break;
        pos += 15 + size;
        any = true;
    }
    return any ? Whole(reader, start, pos) : Unknown(reader);
}

FileEnd Asf(BoundedReader& reader, unsigned long long start)
{
    static const unsigned char kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const unsigned char kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const unsigned char kSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                                   0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
    static const unsigned char kIndex[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                             0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
    static const unsigned char* const kTopLevel[] = {kHeader, kData, kSimpleIndex, kIndex};
    unsigned long long pos = start;
    bool data = false;
    for (;;) {
        unsigned char object[24];
        if (!reader.Bytes(pos, object, 24) ||
            std::none_of(std::begin(kTopLevel), std::end(kTopLevel),
                         [&object](const unsigned char* guid) { return std::memcmp(object, guid, 16) == 0; }))
            break;
        const unsigned long long size = ReadLE64(object + 16);
        // The size includes the object's own 24-byte header. A smaller one, 0 above all, would
        // keep the walk from moving on.
        if (size < 24)
            break;
        if (!reader.Holds(pos, size))
            return Partial(reader, start, reader.Limit());
        // Objects without the data object among them hold no sound or picture, so the end is then
        // partial.
        data = data || std::memcmp(object, kData, 16) == 0;
        pos += size;
    }
    return data ? Whole(reader, start, pos) : Partial(reader, start, pos);
}

} // namespace ends

} // namespace carving
