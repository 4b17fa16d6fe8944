#include "PngRowFill.h"

#include <algorithm>
#include <optional>

namespace data_repair {

namespace {

// The palette index of an opaque black entry, within what the depth reaches.
std::optional<unsigned> OpaqueBlackIndex(ByteView palette, ByteView transparency, std::uint8_t depth)
{
    const std::size_t entries = std::min<std::size_t>(palette.size() / 3, std::size_t(1) << depth);
    for (std::size_t i = 0; i < entries; ++i) {
        const bool black = palette[3 * i] == 0 && palette[3 * i + 1] == 0 && palette[3 * i + 2] == 0;
        const bool opaque = i >= transparency.size() || transparency[i] == 0xFF;
        if (black && opaque)
            return unsigned(i);
    }
    return std::nullopt;
}

// One pixel's bytes, repeated along a row; for depths under 8 one byte of
// packed pixels. Alpha comes last and at full value; colour stays zero.
ByteBuffer BlackPixel(const PngHeader::Image& image, unsigned paletteIndex)
{
    if (image.colourType == 3) {
        unsigned packed = 0;
        for (unsigned bit = 0; bit < 8; bit += image.bitDepth)
            packed |= paletteIndex << bit;
        return {std::uint8_t(packed)};
    }
    const std::size_t sampleBytes = image.bitDepth == 16 ? 2 : 1;
    ByteBuffer pixel(PngHeader::Channels(image.colourType) * std::max<std::size_t>(sampleBytes, 1), 0);
    if (image.colourType == 4 || image.colourType == 6)
        std::fill(pixel.end() - std::ptrdiff_t(sampleBytes), pixel.end(), 0xFF);
    return pixel;
}

} // namespace

bool PngRowFill::Black(ByteBuffer* pixels, std::uint64_t from, const std::vector<PngHeader::PassRows>& layout,
                       const PngHeader::Image& image, ByteView palette, ByteView transparency)
{
    std::optional<unsigned> index = 0;
    if (image.colourType == 3)
        index = OpaqueBlackIndex(palette, transparency, image.bitDepth);
    const ByteBuffer pixel = BlackPixel(image, index.value_or(0));
    const bool allZero = std::all_of(pixel.begin(), pixel.end(), [](std::uint8_t b) { return b == 0; });
    if (!index || allZero)
        return index.has_value(); // the rows are zero already
    // Each pass's first filled row is laid out pixel by pixel, its others
    // copied from it.
    std::uint64_t at = 0;
    for (const PngHeader::PassRows& pass : layout) {
        std::uint64_t first = UINT64_MAX;
        for (std::uint64_t r = 0; r < pass.rows; ++r, at += pass.rowSize) {
            if (at < from)
                continue;
            const auto row = pixels->begin() + std::ptrdiff_t(at);
            if (first == UINT64_MAX) {
                first = at;
                for (std::uint64_t i = 1; i < pass.rowSize; ++i)
                    row[std::ptrdiff_t(i)] = pixel[(i - 1) % pixel.size()];
            } else {
                const auto model = pixels->begin() + std::ptrdiff_t(first);
                std::copy(model, model + std::ptrdiff_t(pass.rowSize), row);
            }
        }
    }
    return true;
}

} // namespace data_repair
