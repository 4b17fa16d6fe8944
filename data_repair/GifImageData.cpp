#include "GifImageData.h"

#include <algorithm>

#include "BinaryUtil.h"
#include "LzwStrings.h"

namespace data_repair {

namespace {

constexpr std::uint64_t kHeaderAndScreen = 6 + 7;
// The largest picture decoded: a GIF's sides are 16-bit, but a damaged
// descriptor should not cost gigabytes.
constexpr std::uint64_t kMaxPixels = 1ull << 28;

std::uint64_t ColourTable(std::uint8_t packed)
{
    return (packed & 0x80) ? 3ull << ((packed & 0x07) + 1) : 0;
}

// The data bytes of a sub-block chain from pos, and where it ended.
ByteBuffer GatherSubBlocks(ByteView b, std::uint64_t pos, std::uint64_t* end, bool* cut)
{
    ByteBuffer data;
    *cut = false;
    while (pos < b.size()) {
        const std::uint8_t length = b[pos++];
        if (length == 0) {
            *end = pos;
            return data;
        }
        const std::uint64_t take = std::min<std::uint64_t>(length, b.size() - pos);
        data.insert(data.end(), b.begin() + std::ptrdiff_t(pos), b.begin() + std::ptrdiff_t(pos + take));
        pos += length;
    }
    *end = b.size();
    *cut = true;
    return data;
}

// Decodes LZW codes into out (sized to the pixel count); the number of
// pixels written before the codes ended or went wrong, and whether they
// went wrong. Codes past the last pixel are still counted: toEnd gets the
// pixels the codes hold up to their end code, kNoPosition when no end code
// comes or they go wrong past the picture.
std::uint64_t DecodeLzw(ByteView data, unsigned minimumCodeSize, ByteBuffer* out, bool* invalid,
                        std::uint64_t* toEnd)
{
    *invalid = false;
    *toEnd = kNoPosition;
    if (minimumCodeSize < 2 || minimumCodeSize > 8) {
        *invalid = true;
        return 0;
    }
    const unsigned clear = 1u << minimumCodeSize;
    const unsigned eoi = clear + 1;
    LzwStrings strings(clear, clear + 2);
    unsigned width = minimumCodeSize + 1;
    int previous = -1;
    std::uint64_t written = 0;
    std::uint64_t coded = 0;
    std::uint64_t bitPos = 0;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    while (bitPos + width <= bits && coded <= kMaxPixels) {
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i, ++bitPos)
            code |= unsigned((data[std::size_t(bitPos >> 3)] >> (bitPos & 7)) & 1u) << i;
        if (code == clear) {
            width = minimumCodeSize + 1;
            strings.Reset();
            previous = -1;
            continue;
        }
        if (code == eoi) {
            *toEnd = coded;
            break;
        }
        const std::span<const std::uint8_t> string = strings.Take(code, previous);
        if (string.empty()) {
            *invalid = written < out->size();
            break;
        }
        for (std::size_t i = 0; i < string.size() && written < out->size(); ++i)
            (*out)[std::size_t(written++)] = string[i];
        coded += string.size();
        if (strings.Next() == (1u << width) && width < 12)
            ++width;
        previous = int(code);
    }
    return written;
}

} // namespace

bool GifImageData::Walk::Whole() const
{
    if (brokeOff || trailer == kNoPosition)
        return false;
    for (const Image& image : images)
        if (!image.whole || image.chainCut)
            return false;
    return true;
}

// Codes that run on past the last pixel by neither whole rows nor whole
// columns are a writer's slip, not a side that lost some: decoders drop
// those pixels.
bool GifImageData::SidesDisagree(const Image& image)
{
    if (image.chainCut || image.codedToEnd == kNoPosition || image.codedToEnd == image.pixelCount)
        return false;
    if (image.codedToEnd < image.pixelCount)
        return image.decoded == image.codedToEnd;
    const std::uint64_t excess = image.codedToEnd - image.pixelCount;
    return (image.width > 0 && excess % image.width == 0) || (image.height > 0 && excess % image.height == 0);
}

GifImageData::Walk GifImageData::Read(ByteView b, bool keepPixels)
{
    Walk walk;
    if (!binary::Fits(b, 0, kHeaderAndScreen)) {
        walk.brokeOff = true;
        return walk;
    }
    walk.screenEnd = kHeaderAndScreen + ColourTable(b[10]);
    std::uint64_t pos = walk.screenEnd;
    walk.wholeEnd = std::min<std::uint64_t>(pos, b.size());
    while (pos < b.size()) {
        const std::uint8_t introducer = b[pos];
        if (introducer == 0x3B) {
            walk.trailer = pos;
            return walk;
        }
        std::uint64_t end = 0;
        bool cut = false;
        if (introducer == 0x21 && pos + 2 <= b.size()) {
            GatherSubBlocks(b, pos + 2, &end, &cut);
            if (cut)
                break;
        } else if (introducer == 0x2C && binary::Fits(b, pos, 10)) {
            Image image;
            image.descriptor = pos;
            image.codeSize = pos + 10 + ColourTable(b[pos + 9]);
            if (image.codeSize >= b.size())
                break;
            const ByteBuffer data = GatherSubBlocks(b, image.codeSize + 1, &end, &cut);
            image.end = end;
            image.chainCut = cut;
            image.width = binary::ReadLe16(b, pos + 5);
            image.height = binary::ReadLe16(b, pos + 7);
            image.pixelCount = image.width * image.height;
            if (image.pixelCount > kMaxPixels) {
                walk.brokeOff = true;
                return walk;
            }
            ByteBuffer pixels(std::size_t(image.pixelCount), 0);
            bool invalid = false;
            image.decoded = DecodeLzw(data, b[image.codeSize], &pixels, &invalid, &image.codedToEnd);
            image.whole = !invalid && image.decoded == image.pixelCount;
            if (!image.whole && keepPixels)
                image.pixels = std::move(pixels);
            walk.images.push_back(std::move(image));
            if (cut)
                break;
        } else {
            break;
        }
        pos = end;
        walk.wholeEnd = pos;
    }
    walk.brokeOff = true;
    return walk;
}

ByteBuffer GifImageData::Encode(ByteView pixels, std::uint8_t minimumCodeSize)
{
    // Every pixel is sent as its own code at the starting width, with a clear
    // code before the table would grow the width: larger than real LZW, but
    // every decoder reads it.
    const unsigned clear = 1u << minimumCodeSize;
    const unsigned width = minimumCodeSize + 1u;
    const unsigned perClear = std::max(1u, clear - 3u);
    ByteBuffer packed;
    std::uint32_t accumulator = 0;
    unsigned held = 0;
    auto put = [&](unsigned code) {
        accumulator |= std::uint32_t(code) << held;
        held += width;
        while (held >= 8) {
            packed.push_back(std::uint8_t(accumulator & 0xFF));
            accumulator >>= 8;
            held -= 8;
        }
    };
    unsigned sinceClear = perClear;
    for (std::uint8_t pixel : pixels) {
        if (sinceClear == perClear) {
            put(clear);
            sinceClear = 0;
        }
        put(pixel);
        ++sinceClear;
    }
    put(clear + 1);
    if (held > 0)
        packed.push_back(std::uint8_t(accumulator & 0xFF));
    ByteBuffer out{minimumCodeSize};
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
        out.push_back(std::uint8_t(length));
        out.insert(out.end(), packed.begin() + std::ptrdiff_t(at), packed.begin() + std::ptrdiff_t(at + length));
    }
    out.push_back(0);
    return out;
}

} // namespace data_repair
