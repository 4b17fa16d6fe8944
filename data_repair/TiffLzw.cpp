#include "TiffLzw.h"

#include <array>

namespace data_repair {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kMaxCodes = 4096;
constexpr unsigned kLiteralsPerClear = 250;

} // namespace

TiffLzw::Decoded TiffLzw::Decode(ByteView data, std::uint64_t expected, ByteBuffer* out)
{
    Decoded result;
    std::array<std::uint16_t, kMaxCodes> prefix{};
    std::array<std::uint8_t, kMaxCodes> suffix{};
    std::array<std::uint8_t, kMaxCodes> first{};
    std::array<std::uint8_t, kMaxCodes> stack{};
    for (unsigned i = 0; i < 256; ++i) {
        suffix[i] = std::uint8_t(i);
        first[i] = std::uint8_t(i);
    }
    unsigned width = 9;
    unsigned next = kFirstFree;
    int previous = -1;
    std::uint64_t bitPos = 0;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    while (result.produced < expected && bitPos + width <= bits) {
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i, ++bitPos)
            code = (code << 1) | unsigned((data[std::size_t(bitPos >> 3)] >> (7 - (bitPos & 7))) & 1u);
        if (code == kClear) {
            width = 9;
            next = kFirstFree;
            previous = -1;
            continue;
        }
        if (code == kEnd)
            break;
        if ((previous < 0 && code > 255) || code > next || (code == next && next >= kMaxCodes)) {
            result.invalid = true;
            break;
        }
        unsigned depth = 0;
        unsigned walk = code;
        if (code == next) {
            stack[depth++] = first[unsigned(previous)];
            walk = unsigned(previous);
        }
        while (walk >= kFirstFree) {
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[depth++] = std::uint8_t(walk);
        while (depth > 0 && result.produced < expected) {
            const std::uint8_t byte = stack[--depth];
            if (out)
                out->push_back(byte);
            ++result.produced;
        }
        if (previous >= 0 && next < kMaxCodes) {
            prefix[next] = std::uint16_t(previous);
            suffix[next] = std::uint8_t(walk);
            first[next] = first[unsigned(previous)];
            ++next;
            if (next == (1u << width) - 1 && width < 12)
                ++width;
        }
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
