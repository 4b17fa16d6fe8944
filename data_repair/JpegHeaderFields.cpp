#include "JpegHeaderFields.h"

#include <bitset>
#include <vector>

#include "BinaryUtil.h"

namespace data_repair::features {

namespace {

using binary::npos;

struct FieldSegment {
    std::uint64_t at = 0; // of its FF byte
    std::uint8_t code = 0;
    ByteView body;        // after the length field
};

std::vector<FieldSegment> SegmentsBeforeScan(ByteView bytes, std::uint64_t soi, std::uint64_t scanData)
{
    std::vector<FieldSegment> segments;
    for (std::uint64_t pos = soi + 2; pos + 4 <= scanData && bytes[pos] == 0xFF;) {
        const std::uint8_t code = bytes[pos + 1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        const std::uint64_t length = binary::ReadBe16(bytes, pos + 2);
        if (length < 2 || pos + 2 + length > scanData)
            break;
        segments.push_back({pos, code, bytes.subspan(std::size_t(pos + 4), std::size_t(length - 2))});
        pos += 2 + length;
    }
    return segments;
}

// Every step of every table is 1 to 255 (to 65535 at 16 bits).
bool QuantisationAllowed(ByteView body)
{
    for (std::size_t at = 0; at < body.size();) {
        const unsigned precision = body[at] >> 4, id = body[at] & 0x0F;
        const std::size_t step = precision == 0 ? 1 : 2;
        if (precision > 1 || id > 3 || at + 1 + 64 * step > body.size())
            return false;
        for (std::size_t k = 0; k < 64; ++k) {
            const std::size_t v = at + 1 + k * step;
            if ((step == 1 ? body[v] : (body[v] << 8 | body[v + 1])) == 0)
                return false;
        }
        at += 1 + 64 * step;
    }
    return true;
}

// A DC symbol is a difference's size in bits, an AC one a run of zeros and
// the next coefficient's size; each symbol has one code. Sizes reach the
// frame's precision + 3 bits (DC) and + 2 (AC) at most; a lossless
// frame's differences reach 16 bits.
bool HuffmanAllowed(ByteView body, unsigned precision, bool sequential, bool lossless)
{
    const unsigned dcLargest = lossless ? 16 : precision + 3, acLargest = precision + 2;
    for (std::size_t at = 0; at < body.size();) {
        const unsigned tableClass = body[at] >> 4, id = body[at] & 0x0F;
        if (tableClass > 1 || id > 3 || at + 17 > body.size())
            return false;
        std::size_t count = 0;
        for (std::size_t i = 1; i <= 16; ++i)
            count += body[at + i];
        if (at + 17 + count > body.size())
            return false;
        std::bitset<256> seen;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t symbol = body[at + 17 + i];
            const unsigned size = symbol & 0x0F, run = symbol >> 4;
            const bool allowed = tableClass == 0 ? symbol <= dcLargest
                                                 : size <= acLargest && (size != 0 || !sequential || run == 0 ||
                                                                         run == 15);
            if (!allowed || seen[symbol])
                return false;
            seen[symbol] = true;
        }
        at += 17 + count;
    }
    return true;
}

// One to four components, each sampled 1 to 4 times each way, with a table
// of 0 to 3 and an id of its own; at least one sample a line.
bool FrameAllowed(std::uint8_t code, ByteView body)
{
    if (body.size() < 6)
        return false;
    // Samples of 8 bits in a baseline frame, 8 or 12 in the other DCT
    // frames, 2 to 16 in a lossless one.
    const unsigned precision = body[0];
    const bool lossless = (code & 0x03) == 0x03;
    if (lossless ? precision < 2 || precision > 16 : code == 0xC0 ? precision != 8 : precision != 8 && precision != 12)
        return false;
    const unsigned components = body[5];
    if (components == 0 || components > 4 || body.size() != 6 + 3 * std::size_t(components) ||
        binary::ReadBe16(body, 3) == 0)
        return false;
    std::bitset<256> ids;
    for (unsigned c = 0; c < components; ++c) {
        const std::uint8_t id = body[6 + 3 * c], sampling = body[7 + 3 * c], table = body[8 + 3 * c];
        const unsigned h = sampling >> 4, v = sampling & 0x0F;
        if (ids[id] || h < 1 || h > 4 || v < 1 || v > 4 || table > 3)
            return false;
        ids[id] = true;
    }
    return true;
}

bool IsFrameCode(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// A scan reads by Huffman tables its header defined before it. A header
// without any leaves them to a convention (motion-JPEG frames do); one that
// defines some and not one its scan names lost a table's id to damage, and
// a decoder that lends a standard table there reads another picture.
bool ScanTablesDefined(const std::vector<FieldSegment>& segments)
{
    std::bitset<8> defined; // DC tables 0..3, then AC tables 0..3
    bool anyDefined = false, huffmanFrame = false, sequential = true, lossless = false;
    for (const FieldSegment& s : segments) {
        if (IsFrameCode(s.code)) {
            huffmanFrame = s.code < 0xC8;
            sequential = s.code == 0xC0 || s.code == 0xC1;
            lossless = s.code == 0xC3;
        } else if (s.code == 0xC4) {
            for (std::size_t at = 0; at + 17 <= s.body.size();) {
                const unsigned tableClass = s.body[at] >> 4, id = s.body[at] & 0x0F;
                if (tableClass <= 1 && id <= 3)
                    defined[tableClass * 4 + id] = true;
                anyDefined = true;
                std::size_t count = 0;
                for (std::size_t i = 1; i <= 16; ++i)
                    count += s.body[at + i];
                at += 17 + count;
            }
        } else if (s.code == 0xDA && anyDefined && huffmanFrame && !s.body.empty()) {
            const std::size_t components = s.body[0];
            if (s.body.size() < 1 + 2 * components + 3)
                return true;
            const unsigned spectralStart = s.body[1 + 2 * components];
            const unsigned approximationHigh = s.body[3 + 2 * components] >> 4;
            const bool usesDc = sequential || lossless || (spectralStart == 0 && approximationHigh == 0);
            const bool usesAc = !lossless && (sequential || spectralStart > 0);
            for (std::size_t c = 0; c < components; ++c) {
                const unsigned dc = s.body[2 + 2 * c] >> 4, ac = s.body[2 + 2 * c] & 0x0F;
                if ((usesDc && (dc > 3 || !defined[dc])) || (usesAc && (ac > 3 || !defined[4 + ac])))
                    return false;
            }
        }
    }
    return true;
}

} // namespace

std::uint64_t JpegHeaderFields::FirstForbidden(ByteView bytes, std::uint64_t soi, std::uint64_t scanData)
{
    if (soi == npos || scanData == npos || scanData > bytes.size() || soi + 2 > scanData)
        return npos;
    const std::vector<FieldSegment> segments = SegmentsBeforeScan(bytes, soi, scanData);
    unsigned precision = 8;
    bool sequential = true, lossless = false;
    for (const FieldSegment& s : segments)
        if (IsFrameCode(s.code) && !s.body.empty()) {
            precision = s.body[0];
            sequential = s.code == 0xC0 || s.code == 0xC1;
            lossless = (s.code & 0x03) == 0x03;
            break;
        }
    for (const FieldSegment& s : segments) {
        const bool allowed = s.code == 0xDB   ? QuantisationAllowed(s.body)
                             : s.code == 0xC4 ? HuffmanAllowed(s.body, precision, sequential, lossless)
                             : IsFrameCode(s.code) ? FrameAllowed(s.code, s.body)
                                               : true;
        if (!allowed)
            return s.at;
    }
    if (!ScanTablesDefined(segments))
        return segments.back().at;
    return npos;
}

} // namespace data_repair::features
