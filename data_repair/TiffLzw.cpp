/*
 * Turns TIFF LZW codes into bytes and back. Decoding tracks the string table and code width, and
 * reports how far it got, so a caller can check a strip even without an output buffer. Encoding
 * emits literals only, clearing often enough that codes stay nine bits wide.
 */
#include "TiffLzw.h"

#include <algorithm>

#include "LzwStrings.h"

namespace data_repair {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
// After a clear, 250 literals make a decoder add 249 strings, so its next free code is 258 + 249 =
// 507, short of the 511 that widens codes.
constexpr unsigned kLiteralsPerClear = 250;

} // namespace

TiffLzw::Decoded TiffLzw::Decode(ByteView data, std::uint64_t expected, ByteBuffer* out)
{
    Decoded result;
    LzwStrings strings(256, kFirstFree);
    unsigned width = 9;
    int previous = -1;
    std::uint64_t bitPos = 0;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    // Reaching expected stops the loop before an end code behind it is read, so ended stays false
    // then; leftover bits too few for a code are ignored.
    while (result.produced < expected && bitPos + width <= bits) {
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i, ++bitPos)
            code = (code << 1) | unsigned((data[std::size_t(bitPos >> 3)] >> (7 - (bitPos & 7))) & 1u);
        if (code == kClear) {
            width = 9;
            strings.Reset();
            previous = -1;
            continue;
        }
        if (code == kEnd) {
            result.ended = true;
            break;
        }
        const std::span<const std::uint8_t> string = strings.Take(code, previous);
        if (string.empty()) {
            result.invalid = true;
            break;
        }
        // The last string may run past expected, so only its needed front counts.
        const std::uint64_t take = std::min<std::uint64_t>(string.size(), expected - result.produced);
        if (out)
            out->insert(out->end(), string.begin(), string.begin() + std::ptrdiff_t(take));
        result.produced += take;
        // TIFF's coding widens one code early.
        if (strings.Next() == (1u << width) - 1 && width < 12)
            ++width;
        previous = int(code);
    }
    return result;
}

ByteBuffer TiffLzw::Encode(ByteView bytes)
{
    ByteBuffer out;
    std::uint32_t accumulator = 0;
    unsigned held = 0;
    auto put = [&](unsigned code) {
        accumulator = (accumulator << 9) | code;
        held += 9;
        while (held >= 8) {
            out.push_back(std::uint8_t(accumulator >> (held - 8)));
            held -= 8;
        }
        accumulator &= (1u << held) - 1;
    };
    // Starting at the limit puts a clear code before the first literal; empty input yields the end
    // code alone.
    unsigned sinceClear = kLiteralsPerClear;
    for (std::uint8_t byte : bytes) {
        if (sinceClear == kLiteralsPerClear) {
            put(kClear);
            sinceClear = 0;
        }
        put(byte);
        ++sinceClear;
    }
    put(kEnd);
    if (held > 0)
        out.push_back(std::uint8_t(accumulator << (8 - held)));
    return out;
}

} // namespace data_repair
