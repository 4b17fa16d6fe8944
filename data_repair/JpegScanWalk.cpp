#include "JpegScanWalk.h"

#include <algorithm>
#include <array>

#include "BinaryUtil.h"

namespace data_repair::features {

namespace {

using binary::npos;

constexpr int kLookupBits = 8;

// The Huffman tables of ITU-T T.81 Annex K, which most cameras and encoders
// write unchanged.
// Counts of codes of each length, then the symbols.
const std::uint8_t kDcLuminance[] = {
    0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
};

// Counts of codes of each length, then the symbols.
const std::uint8_t kAcLuminance[] = {
    0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

// Counts of codes of each length, then the symbols.
const std::uint8_t kDcChrominance[] = {
    0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
};

// Counts of codes of each length, then the symbols.
const std::uint8_t kAcChrominance[] = {
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};


bool IsStandard(const std::uint8_t* counts, ByteView symbols)
{
    const auto same = [&](const std::uint8_t* table, std::size_t size) {
        return size == 16 + symbols.size() && std::equal(counts, counts + 16, table) &&
               std::equal(symbols.begin(), symbols.end(), table + 16);
    };
    return same(kDcLuminance, sizeof kDcLuminance) || same(kDcChrominance, sizeof kDcChrominance) ||
           same(kAcLuminance, sizeof kAcLuminance) || same(kAcChrominance, sizeof kAcChrominance);
}

// A Huffman table with the decoding tables of ITU-T T.81 F.2.2.3, and a
// lookup of the codes of up to eight bits.
struct HuffmanTable {
    bool defined = false;
    std::array<std::int32_t, 17> maxCode{};
    std::array<std::int32_t, 17> minCode{};
    std::array<std::int32_t, 17> firstValue{};
    std::vector<std::uint8_t> values;
    std::array<std::uint16_t, 1 << kLookupBits> lookup{}; // length << 8 | symbol; 0 when longer
    bool standard = false; // one of the Annex K tables, byte for byte

    // False when the counts give more codes than their lengths hold.
    bool Build(const std::uint8_t* counts, ByteView symbols)
    {
        values.assign(symbols.begin(), symbols.end());
        lookup.fill(0);
        standard = IsStandard(counts, symbols);
        std::int32_t code = 0, index = 0;
        for (int length = 1; length <= 16; ++length) {
            const int count = counts[length - 1];
            firstValue[length] = index;
            minCode[length] = code;
            maxCode[length] = count == 0 ? -1 : code + count - 1;
            for (int i = 0; i < count; ++i, ++code, ++index) {
                if (code >= (1 << length))
                    return false;
                if (length <= kLookupBits) {
                    const int shift = kLookupBits - length;
                    for (int fill = 0; fill < (1 << shift); ++fill)
                        lookup[std::size_t((code << shift) | fill)] = std::uint16_t(length << 8 | values[std::size_t(index)]);
                }
            }
            code <<= 1;
        }
        defined = true;
        return true;
    }
};

struct FrameComponent {
    std::uint8_t id = 0;
    std::uint8_t h = 1, v = 1;
};

struct ScanComponent {
    std::size_t frameIndex = 0;
    std::uint8_t dcTable = 0, acTable = 0;
};

struct Header {
    bool frame = false, progressive = false;
    unsigned precision = 8;
    std::uint32_t width = 0, height = 0;
    std::uint64_t frameSizeAt = 0;
    std::vector<FrameComponent> components;
    std::array<HuffmanTable, 4> dc, ac;
    std::uint32_t restartInterval = 0;
    std::vector<ScanComponent> scan;
    unsigned spectralStart = 0, approximationHigh = 0;
    std::uint64_t scanData = npos;
};

bool ReadHuffmanTables(ByteView body, Header* h)
{
    for (std::size_t at = 0; at < body.size();) {
        if (at + 17 > body.size())
            return false;
        const unsigned tableClass = body[at] >> 4, id = body[at] & 0x0F;
        std::size_t total = 0;
        for (int i = 1; i <= 16; ++i)
            total += body[at + std::size_t(i)];
        if (tableClass > 1 || id > 3 || total > 256 || at + 17 + total > body.size())
            return false;
        HuffmanTable& table = tableClass == 0 ? h->dc[id] : h->ac[id];
        if (!table.Build(body.data() + at + 1, body.subspan(at + 17, total)))
            return false;
        at += 17 + total;
    }
    return true;
}

bool ReadFrame(std::uint8_t code, ByteView body, std::uint64_t bodyAt, Header* h)
{
    // Huffman-coded DCT frames only: baseline, extended and progressive.
    if (code > 0xC2 || body.size() < 6)
        return false;
    h->frame = true;
    h->progressive = code == 0xC2;
    h->precision = body[0];
    h->height = binary::ReadBe16(body, 1);
    h->width = binary::ReadBe16(body, 3);
    h->frameSizeAt = bodyAt + 1;
    const std::size_t count = body[5];
    if (count == 0 || body.size() < 6 + 3 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t sampling = body[6 + 3 * i + 1];
        const FrameComponent c{body[6 + 3 * i], std::uint8_t(sampling >> 4), std::uint8_t(sampling & 0x0F)};
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
            return false;
        h->components.push_back(c);
    }
    return (h->precision == 8 || h->precision == 12) && h->width > 0 && h->height > 0;
}

bool ReadScanHeader(ByteView body, Header* h)
{
    if (body.empty())
        return false;
    const std::size_t count = body[0];
    if (count < 1 || count > 4 || body.size() < 1 + 2 * count + 3)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t id = body[1 + 2 * i], tables = body[2 + 2 * i];
        const auto found = std::find_if(h->components.begin(), h->components.end(),
                                        [&](const FrameComponent& c) { return c.id == id; });
        if (found == h->components.end() || (tables >> 4) > 3 || (tables & 0x0F) > 3)
            return false;
        h->scan.push_back({std::size_t(found - h->components.begin()), std::uint8_t(tables >> 4),
                           std::uint8_t(tables & 0x0F)});
    }
    h->spectralStart = body[1 + 2 * count];
    h->approximationHigh = body[3 + 2 * count] >> 4;
    return true;
}

// The segments from the SOI at the start to the first SOS, as the JPEG
// library reads them: a table defined again replaces the earlier one.
bool ReadHeader(ByteView b, Header* h)
{
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    for (std::uint64_t pos = 2; binary::Fits(b, pos, 4);) {
        if (b[pos] != 0xFF)
            return false;
        const std::uint8_t code = b[pos + 1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        if (code == 0x00 || code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            return false;
        const std::uint64_t length = binary::ReadBe16(b, pos + 2);
        if (length < 2 || !binary::Fits(b, pos + 2, length))
            return false;
        const ByteView body = b.subspan(std::size_t(pos + 4), std::size_t(length - 2));
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            if (h->frame || !ReadFrame(code, body, pos + 4, h))
                return false;
        } else if (code == 0xC4) {
            if (!ReadHuffmanTables(body, h))
                return false;
        } else if (code == 0xDD) {
            if (body.size() < 2)
                return false;
            h->restartInterval = binary::ReadBe16(body, 0);
        } else if (code == 0xDA) {
            if (!h->frame || !ReadScanHeader(body, h))
                return false;
            h->scanData = pos + 2 + length;
            return true;
        }
        pos += 2 + length;
    }
    return false;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

// Entropy-coded bytes read bit by bit, stuffed bytes undone, up to the next
// marker (or the end of the buffer).
class BitReader {
public:
    BitReader(ByteView bytes, std::uint64_t pos) : b(bytes), next(pos) {}

    // The marker that ends the data: its offset (of its code's FF byte) and
    // code; npos and 0 when the buffer ended first.
    std::uint64_t markerAt = npos;
    std::uint8_t markerCode = 0;
    bool exhausted = false; // a read went past the data

    bool DataEnded() const { return ended; }
    int BitsLeft() const { return count; }
    // The bits left before the marker are all ones: the padding that ends
    // the last byte of an interval.
    bool OnlyPaddingLeft()
    {
        Fill();
        return ended && count < 8 && (count == 0 || (buffer >> (64 - count)) == (std::uint64_t(1) << count) - 1);
    }

    std::uint32_t Peek16()
    {
        Fill();
        return std::uint32_t(buffer >> 48);
    }
    void Skip(int bits)
    {
        if (bits > count) {
            exhausted = true;
            count = 0;
            buffer = 0;
            return;
        }
        buffer <<= bits;
        count -= bits;
    }
    std::int32_t Receive(int bits)
    {
        if (bits == 0)
            return 0;
        const std::uint32_t value = std::uint32_t(Peek16() >> (16 - bits));
        Skip(bits);
        return std::int32_t(value);
    }
    // Past the marker that ends the data, fill bytes before its code included.
    std::uint64_t AfterMarker()
    {
        while (!ended) {
            buffer = 0;
            count = 0;
            Fill();
        }
        return markerAt == npos ? b.size() : markerAt + 2;
    }

private:
    void Fill()
    {
        while (count <= 56 && !ended) {
            if (next >= b.size()) {
                ended = true;
                break;
            }
            const std::uint8_t byte = b[next];
            if (byte == 0xFF) {
                std::uint64_t code = next + 1;
                while (code < b.size() && b[code] == 0xFF)
                    ++code;
                if (code >= b.size()) {
                    ended = true;
                    break;
                }
                if (b[code] != 0x00) {
                    markerAt = code - 1;
                    markerCode = b[code];
                    ended = true;
                    break;
                }
                next = code + 1;
            } else {
                ++next;
            }
            buffer |= std::uint64_t(byte) << (56 - count);
            count += 8;
        }
    }

    ByteView b;
    std::uint64_t next;
    std::uint64_t buffer = 0;
    int count = 0;
    bool ended = false;
};

// -1 for a code no symbol has (or one the data ends inside).
int DecodeSymbol(BitReader& bits, const HuffmanTable& table)
{
    const std::uint32_t peek = bits.Peek16();
    const std::uint16_t quick = table.lookup[peek >> (16 - kLookupBits)];
    if (quick != 0) {
        const int length = quick >> 8;
        if (length > bits.BitsLeft())
            return -1;
        bits.Skip(length);
        return quick & 0xFF;
    }
    for (int length = kLookupBits + 1; length <= 16; ++length) {
        const std::int32_t code = std::int32_t(peek >> (16 - length));
        if (table.maxCode[length] >= 0 && code <= table.maxCode[length] && code >= table.minCode[length]) {
            if (length > bits.BitsLeft())
                return -1;
            bits.Skip(length);
            return table.values[std::size_t(table.firstValue[length] + code - table.minCode[length])];
        }
    }
    return -1;
}

// One restart interval (or the whole scan without restarts) read MCU by MCU
// to the marker that ends its data.
struct IntervalRead {
    std::uint64_t mcus = 0;  // read whole and in step
    bool clean = false;      // the data ended right after the last of them
    std::uint8_t endMarker = 0; // 0: the buffer ended
    bool ranOut = false;     // the buffer ended, every MCU before it read whole
    std::uint64_t next = 0;  // past that marker
};

class IntervalReader {
public:
    explicit IntervalReader(const Header& header) : h(header)
    {
        const unsigned limitBits = h.precision + 3;
        dcLimit = (1 << limitBits) - 1;
        dcSizeLimit = int(h.precision) + 3;
        acSizeLimit = int(h.precision) + 2;
        for (const ScanComponent& c : h.scan) {
            const FrameComponent& f = h.components[c.frameIndex];
            blocksPerMcu.push_back(h.scan.size() == 1 ? 1 : f.h * f.v);
        }
    }

    IntervalRead Read(ByteView b, std::uint64_t from) const
    {
        BitReader bits(b, from);
        IntervalRead read;
        std::vector<std::int32_t> predictions(h.scan.size(), 0);
        for (;;) {
            if (bits.OnlyPaddingLeft()) {
                read.clean = bits.markerAt != npos;
                read.ranOut = !read.clean;
                break;
            }
            if (!Mcu(bits, predictions) || bits.exhausted) {
                // A code cut off by the end of the bytes does not read.
                read.ranOut = bits.exhausted || (bits.DataEnded() && bits.markerAt == npos);
                break;
            }
            ++read.mcus;
        }
        read.next = bits.AfterMarker();
        read.endMarker = bits.markerCode;
        return read;
    }

private:
    bool Mcu(BitReader& bits, std::vector<std::int32_t>& predictions) const
    {
        for (std::size_t c = 0; c < h.scan.size(); ++c)
            for (int block = 0; block < blocksPerMcu[c]; ++block)
                if (!Block(bits, h.scan[c], &predictions[c]))
                    return false;
        return true;
    }

    // The format's own bounds: a size no coefficient of the precision has, a
    // run past the block's end, a DC value out of range. Data read out of
    // step breaks them soon; data read in step never does.
    bool Block(BitReader& bits, const ScanComponent& c, std::int32_t* prediction) const
    {
        const int size = DecodeSymbol(bits, h.dc[c.dcTable]);
        if (size < 0 || size > dcSizeLimit)
            return false;
        std::int32_t difference = bits.Receive(size);
        if (size > 0 && difference < (1 << (size - 1)))
            difference -= (1 << size) - 1;
        *prediction += difference;
        if (*prediction > dcLimit || *prediction < -dcLimit)
            return false;
        if (h.progressive)
            return true; // a first DC scan holds nothing else
        for (int k = 1; k < 64;) {
            const int symbol = DecodeSymbol(bits, h.ac[c.acTable]);
            if (symbol < 0)
                return false;
            const int run = symbol >> 4, bitsOf = symbol & 0x0F;
            if (bitsOf == 0) {
                if (run != 15)
                    break;
                k += 16;
                if (k > 64)
                    return false;
                continue;
            }
            k += run;
            if (k > 63 || bitsOf > acSizeLimit)
                return false;
            bits.Skip(bitsOf);
            ++k;
        }
        return !bits.exhausted;
    }

    const Header& h;
    std::int32_t dcLimit = 0;
    int dcSizeLimit = 0, acSizeLimit = 0;
    std::vector<int> blocksPerMcu;
};

JpegScanGeometry GeometryOf(const Header& h)
{
    JpegScanGeometry g;
    g.width = h.width;
    g.height = h.height;
    g.interleaved = h.scan.size() > 1;
    g.restartInterval = h.restartInterval;
    g.frameSizeAt = h.frameSizeAt;
    for (const FrameComponent& c : h.components) {
        g.hMax = std::max<std::uint32_t>(g.hMax, c.h);
        g.vMax = std::max<std::uint32_t>(g.vMax, c.v);
    }
    const FrameComponent& first = h.components[h.scan[0].frameIndex];
    g.h = first.h;
    g.v = first.v;
    g.mcusPerRow = g.McusFor(g.width, 1);
    g.mcusInFrame = g.McusFor(g.width, g.height);
    return g;
}

bool TablesStandard(const Header& h)
{
    for (const ScanComponent& c : h.scan)
        if (!h.dc[c.dcTable].standard || (!h.progressive && !h.ac[c.acTable].standard))
            return false;
    return true;
}

bool TablesPresent(const Header& h)
{
    for (const ScanComponent& c : h.scan)
        if (!h.dc[c.dcTable].defined || (!h.progressive && !h.ac[c.acTable].defined))
            return false;
    return true;
}

bool IsRestart(std::uint8_t code)
{
    return code >= 0xD0 && code <= 0xD7;
}

// Which MCUs the JPEG library draws from data read in step: the restart
// intervals from the scan's start up to the first one read out of step or
// ended by a marker out of turn. Intervals after one read out of step stay
// out even when they read whole: a damaged table or scan header puts every
// interval out of step, and a short one may still end at its marker by
// chance. An interval read whole at its marker with another count of MCUs
// than the DRI gives is data damaged inside, unless it is the first and the
// next holds as many: then the DRI is what is wrong, and of the first only
// the MCUs both agree on count (the library places what follows elsewhere).
// Damage inside the data spoils one interval, or two it spans, and the
// library finds its place again at the next marker; a damaged table or scan
// header spoils intervals all over the scan, and may spoil those that still
// end whole at their markers by values of the same size in bits. So intervals
// spoilt apart from each other keep nothing.
class IntervalPlacement {
public:
    IntervalPlacement(const JpegScanGeometry& geometry, std::vector<bool>* inStep) : g(geometry), mcus(*inStep)
    {
        mcus.assign(std::size_t(g.mcusInFrame), false);
    }

    void Add(std::uint64_t index, const IntervalRead& r)
    {
        CountSpoilt(index, r);
        if (done)
            return;
        if (firstOfOtherLength) {
            const bool sameLength = r.clean && (IsRestart(r.endMarker) ? r.mcus == firstMcus
                                                                       : r.mcus > 0 && r.mcus <= firstMcus);
            if (sameLength)
                Keep(0, std::min(firstMcus, firstExpected));
            done = true;
            return;
        }
        const std::uint64_t ri = g.restartInterval;
        const std::uint64_t start = ri == 0 ? 0 : index * ri;
        if (start >= g.mcusInFrame || (ri == 0 && index > 0)) {
            done = true;
            return;
        }
        const std::uint64_t expected = ri == 0 || start + ri >= g.mcusInFrame ? g.mcusInFrame - start : ri;
        const bool restartInTurn = r.endMarker == 0xD0 + (index % 8);
        const bool markerInTurn = !IsRestart(r.endMarker) || restartInTurn;
        if (r.clean && markerInTurn && r.mcus == expected) {
            Keep(start, expected);
            done = !IsRestart(r.endMarker);
            return;
        }
        firstOfOtherLength = index == 0 && r.clean && restartInTurn;
        firstMcus = r.mcus;
        firstExpected = expected;
        done = !firstOfOtherLength;
    }

    // Once every interval was added.
    void Finish()
    {
        constexpr std::uint64_t kMostSpoiltInARow = 2;
        const bool local = spoilt == 0 || (lastSpoilt - firstSpoilt + 1 == spoilt && spoilt <= kMostSpoiltInARow);
        if (!local && !otherIntervalConfirmed)
            mcus.assign(mcus.size(), false);
    }

private:
    void Keep(std::uint64_t start, std::uint64_t count)
    {
        std::fill_n(mcus.begin() + std::ptrdiff_t(start), std::size_t(count), true);
        otherIntervalConfirmed = otherIntervalConfirmed || firstOfOtherLength;
    }

    void CountSpoilt(std::uint64_t index, const IntervalRead& r)
    {
        const std::uint64_t ri = g.restartInterval;
        const std::uint64_t start = ri == 0 ? 0 : index * ri;
        if (start >= g.mcusInFrame)
            return;
        const std::uint64_t expected = ri == 0 || start + ri >= g.mcusInFrame ? g.mcusInFrame - start : ri;
        const bool markerInTurn = !IsRestart(r.endMarker) || r.endMarker == 0xD0 + (index % 8);
        if (r.clean && markerInTurn && r.mcus == expected)
            return;
        if (spoilt++ == 0)
            firstSpoilt = index;
        lastSpoilt = index;
    }

    const JpegScanGeometry& g;
    std::vector<bool>& mcus;
    bool done = false;
    bool firstOfOtherLength = false;
    bool otherIntervalConfirmed = false; // the DRI is what the data contradicts
    std::uint64_t firstMcus = 0, firstExpected = 0;
    std::uint64_t spoilt = 0, firstSpoilt = 0, lastSpoilt = 0;
};

// Whether the intervals read so far make data read in step to its end.
class WholeData {
public:
    explicit WholeData(std::uint64_t restartInterval) : ri(restartInterval) {}

    void Add(std::uint64_t index, const IntervalRead& r)
    {
        if (!IsRestart(r.endMarker)) {
            whole = whole && r.clean && r.endMarker != 0 && r.mcus > 0 && (index == 0 || r.mcus <= ri);
        } else {
            whole = whole && r.clean && ri > 0 && r.endMarker == 0xD0 + (index % 8) && r.mcus == ri;
        }
        total += r.mcus;
    }
    bool Whole() const { return whole; }
    std::uint64_t Total() const { return whole ? total : 0; }

private:
    std::uint64_t ri;
    bool whole = true;
    std::uint64_t total = 0;
};

} // namespace

std::uint64_t JpegScanGeometry::McusFor(std::uint32_t w, std::uint32_t ht) const
{
    if (interleaved)
        return CeilDiv(w, 8 * hMax) * CeilDiv(ht, 8 * vMax);
    // A component alone in its scan: one block an MCU, over the component's
    // own samples.
    return CeilDiv(CeilDiv(std::uint64_t(w) * h, hMax), 8) * CeilDiv(CeilDiv(std::uint64_t(ht) * v, vMax), 8);
}

std::vector<bool> JpegScanTrace::RowsBeforeCut() const
{
    const std::uint64_t perRow = geometry.mcusPerRow;
    std::vector<bool> rows;
    if (perRow == 0)
        return rows;
    for (std::uint64_t first = 0; first < geometry.mcusInFrame; first += perRow)
        rows.push_back(first + perRow <= mcusBeforeCut);
    return rows;
}

std::vector<bool> JpegScanTrace::RowsInStep() const
{
    const std::uint64_t perRow = geometry.mcusPerRow;
    std::vector<bool> rows;
    if (perRow == 0)
        return rows;
    rows.reserve(std::size_t(CeilDiv(mcuInStep.size(), perRow)));
    for (std::uint64_t first = 0; first < mcuInStep.size(); first += perRow) {
        const auto begin = mcuInStep.begin() + std::ptrdiff_t(first);
        const auto end = mcuInStep.begin() + std::ptrdiff_t(std::min<std::uint64_t>(first + perRow, mcuInStep.size()));
        rows.push_back(std::all_of(begin, end, [](bool inStep) { return inStep; }));
    }
    return rows;
}

JpegScanTrace JpegScanWalk::Walk(ByteView bytes)
{
    JpegScanTrace trace;
    Header h;
    if (!ReadHeader(bytes, &h) || !TablesPresent(h) || (h.progressive && (h.spectralStart != 0 || h.approximationHigh != 0)))
        return trace;
    trace.walked = true;
    trace.progressive = h.progressive;
    trace.tablesStandard = TablesStandard(h);
    trace.geometry = GeometryOf(h);
    const IntervalReader reader(h);
    IntervalPlacement placement(trace.geometry, &trace.mcuInStep);
    WholeData whole(trace.geometry.restartInterval);
    std::uint64_t index = 0;
    IntervalRead read;
    bool any = false;
    // Each interval ends at a marker past its start, or at the buffer's end.
    for (std::uint64_t pos = h.scanData; pos < bytes.size(); pos = read.next, ++index) {
        read = reader.Read(bytes, pos);
        any = true;
        placement.Add(index, read);
        whole.Add(index, read);
        if (!IsRestart(read.endMarker))
            break;
    }
    placement.Finish();
    trace.cut = read.endMarker == 0;
    // A scan of some of the components, or of some of their coefficients,
    // leaves the rest to the scans the cut lost.
    if (trace.cut && read.ranOut && !h.progressive && h.scan.size() == h.components.size()) {
        const std::uint64_t ri = trace.geometry.restartInterval;
        const std::uint64_t start = std::min(ri == 0 ? 0 : index * ri, trace.geometry.mcusInFrame);
        const auto placedBefore = trace.mcuInStep.begin() + std::ptrdiff_t(start);
        if (std::all_of(trace.mcuInStep.begin(), placedBefore, [](bool inStep) { return inStep; }))
            trace.mcusBeforeCut = std::min(start + read.mcus, trace.geometry.mcusInFrame);
    }
    trace.onlyScan = read.endMarker == 0xD9;
    trace.endsWhole = any && whole.Whole();
    trace.mcusInData = trace.endsWhole ? whole.Total() : 0;
    return trace;
}

} // namespace data_repair::features
