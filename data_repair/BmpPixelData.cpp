#include "BmpPixelData.h"

#include "BinaryUtil.h"

namespace data_repair {

namespace {

constexpr std::uint64_t kFileHeader = 14;
constexpr std::uint32_t kMaxSide = 1u << 20;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

bool DepthKnown(std::uint32_t bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
}

// Walks the run-length codes from the pixel offset: where the last whole
// code ends, whether the end-of-bitmap code came, and whether the codes
// stayed inside the picture. A row may run on to its stored width (the
// pixels of its whole 4-byte words), as writers that code the padded row
// do; decoders drop those pixels.
void WalkRuns(ByteView b, BmpPixelData::Layout* layout, std::uint64_t width, std::uint64_t height, bool rle4)
{
    const unsigned bits = rle4 ? 4 : 8;
    const std::uint64_t stored = (width * bits + 31) / 32 * 32 / bits;
    const std::uint64_t end = b.size();
    std::uint64_t pos = layout->pixelOffset;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    while (pos + 2 <= end) {
        const std::uint8_t count = b[pos];
        const std::uint8_t code = b[pos + 1];
        std::uint64_t next = pos + 2;
        if (count > 0) {
            x += count;
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            layout->runsEnded = true;
        } else if (code == 2) {
            if (pos + 4 > end)
                break;
            x += b[pos + 2];
            y += b[pos + 3];
            next = pos + 4;
        } else {
            const std::uint64_t bytes = rle4 ? (code + 1u) / 2u : code;
            next = pos + 2 + bytes + (bytes & 1u);
            if (next > end)
                break;
            x += code;
        }
        // A code that leaves the picture is where the damage shows: the
        // walk ends before it.
        if (x > stored || y > height || (y == height && x > 0)) {
            layout->runsInBounds = false;
            layout->runsEnded = false;
            return;
        }
        pos = next;
        layout->needed = pos - layout->pixelOffset;
        layout->runsRow = y;
        if (layout->runsEnded)
            return;
    }
}

// One run of set bits, the way a colour channel's mask must be.
bool OneRun(std::uint32_t mask)
{
    if (mask == 0)
        return false;
    while ((mask & 1) == 0)
        mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

// The channel masks of a bit-field BMP: red, green and blue each one run of
// bits inside the pixel, none sharing a bit; alpha, where there is one, too.
bool MasksValid(ByteView b, std::uint32_t headerSize, std::uint32_t bits, std::uint32_t compression)
{
    constexpr std::uint64_t kMasks = kFileHeader + 40;
    const bool alpha = compression == kAlphaBitFields || headerSize >= 56;
    if (!binary::Fits(b, kMasks, alpha ? 16 : 12))
        return false;
    const std::uint64_t inside = bits >= 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    std::uint64_t seen = 0;
    for (int channel = 0; channel < (alpha ? 4 : 3); ++channel) {
        const std::uint32_t mask = binary::ReadLe32(b, kMasks + 4 * std::uint64_t(channel));
        if (channel == 3 && mask == 0)
            break;
        if (!OneRun(mask) || (mask & ~inside) != 0 || (mask & seen) != 0)
            return false;
        seen |= mask;
    }
    return true;
}

// Channel masks that follow an information header too short to hold them.
std::uint64_t MaskBytes(std::uint32_t headerSize, std::uint32_t compression)
{
    if (compression == kBitFields && headerSize < 52)
        return 12;
    if (compression == kAlphaBitFields && headerSize < 56)
        return 16;
    return 0;
}

} // namespace

BmpPixelData::Layout BmpPixelData::Read(ByteView b)
{
    return ReadAt(b, binary::Fits(b, 10, 4) ? binary::ReadLe32(b, 10) : 0);
}

std::uint64_t BmpPixelData::PaletteEnd(const Layout& layout)
{
    const std::uint64_t entries =
        layout.coloursUsed != 0 ? layout.coloursUsed : (layout.maxColours <= 256 ? layout.maxColours : 0);
    return layout.paletteStart + layout.entryBytes * entries;
}

BmpPixelData::Layout BmpPixelData::ReadAt(ByteView b, std::uint64_t pixelOffset)
{
    Layout layout;
    if (!binary::Fits(b, kFileHeader, 4))
        return layout;
    layout.header = true;
    layout.pixelOffset = pixelOffset;
    const std::uint32_t headerSize = binary::ReadLe32(b, kFileHeader);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t planes = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = kRgb;
    if (headerSize == 12 && binary::Fits(b, kFileHeader, 12)) {
        width = binary::ReadLe16(b, 18);
        height = binary::ReadLe16(b, 20);
        planes = binary::ReadLe16(b, 22);
        bits = binary::ReadLe16(b, 24);
    } else if (headerSize >= 16 && headerSize <= 124 && binary::Fits(b, kFileHeader, 16)) {
        width = binary::ReadLe32(b, 18);
        const std::int32_t signedHeight = std::int32_t(binary::ReadLe32(b, 22));
        height = signedHeight < 0 ? std::uint64_t(-std::int64_t(signedHeight)) : std::uint64_t(signedHeight);
        planes = binary::ReadLe16(b, 26);
        bits = binary::ReadLe16(b, 28);
        if (headerSize >= 20 && binary::Fits(b, kFileHeader, 20))
            compression = binary::ReadLe32(b, 30);
        if (headerSize >= 24 && binary::Fits(b, kFileHeader, 24))
            layout.sizeField = binary::ReadLe32(b, 34);
        if (headerSize >= 36 && binary::Fits(b, kFileHeader, 36))
            layout.coloursUsed = binary::ReadLe32(b, kFileHeader + 32);
    } else {
        return layout;
    }
    layout.entryBytes = headerSize == 12 ? 3 : 4;
    layout.paletteStart = kFileHeader + headerSize + MaskBytes(headerSize, compression);
    layout.maxColours = bits <= 8 ? 1u << bits : 0xFFFFFFFFu;
    // The pixel offset and the colours used are checked against each other
    // by the repair, which can put one back from the other.
    const bool sized = width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
    layout.headerValid = sized && planes == 1 && DepthKnown(bits) &&
                         ((compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4) ||
                          compression == kRgb || compression == kBitFields || compression == kJpeg ||
                          compression == kPng || compression == kAlphaBitFields) &&
                         ((compression != kBitFields && compression != kAlphaBitFields) ||
                          MasksValid(b, headerSize, bits, compression));
    if (!layout.headerValid)
        return layout;
    layout.height = height;
    if (compression == kRle8 || compression == kRle4) {
        layout.runLength = true;
        layout.known = true;
        WalkRuns(b, &layout, width, height, compression == kRle4);
    } else if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
        layout.known = true;
        layout.needed = (width * bits + 31) / 32 * 4 * height;
    }
    return layout;
}

bool BmpPixelData::Complete(const Layout& layout, std::uint64_t size)
{
    if (!layout.known)
        return true;
    // Run-length data shorter or longer than the header's size lost or
    // gained bytes inside the picture, wherever its codes still end.
    if (layout.runLength)
        return layout.runsEnded && layout.runsInBounds &&
               (layout.sizeField == 0 || layout.sizeField == layout.needed);
    return layout.pixelOffset <= size && size - layout.pixelOffset >= layout.needed;
}

} // namespace data_repair
