#include "BmpPixelData.h"

#include <algorithm>

#include "BinaryUtil.h"

namespace data_repair {

namespace {

constexpr std::uint64_t kFileHeader = 14;
constexpr std::uint32_t kMaxSide = 1u << 20;

// A version 5 header's colour spaces that name a profile: "MBED" and "LINK".
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;
constexpr std::uint32_t kIccHeader = 132; // an ICC profile's header and tag count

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

// What a run-length stream codes, walked without the header's sides: the
// lines its end-of-line codes close, the pixels of the shortest and longest
// of them, and the bytes up to its end-of-bitmap code.
struct RunLines {
    bool ended = false;
    bool moved = false; // a delta code moved the position: lines carry no length of their own
    std::uint64_t lines = 0;
    std::uint64_t shortest = ~0ull;
    std::uint64_t longest = 0;
    // The farthest pixel of any line that is not colour 0: writers that code
    // whole stored rows end each with pixels of colour 0 past the width.
    std::uint64_t reach = 0;
    std::uint64_t bytes = 0;
};

// Pixels of colour 0 at the end of a run of n pixels, of which pixel k has
// the value pixel(k); n when all are.
template <typename Pixel>
std::uint64_t ZerosAtEnd(std::uint64_t n, const Pixel& pixel)
{
    std::uint64_t zeros = 0;
    while (zeros < n && pixel(n - 1 - zeros) == 0)
        ++zeros;
    return zeros;
}

RunLines WalkLines(ByteView b, std::uint64_t from, bool rle4)
{
    RunLines runs;
    std::uint64_t x = 0;
    std::uint64_t zeros = 0; // pixels of colour 0 the line ends in so far
    const auto endLine = [&] {
        runs.shortest = std::min(runs.shortest, x);
        runs.reach = std::max(runs.reach, x - zeros);
        ++runs.lines;
        x = 0;
        zeros = 0;
    };
    const auto add = [&](std::uint64_t n, std::uint64_t end) {
        x += n;
        zeros = end == n ? zeros + n : end;
    };
    for (std::uint64_t pos = from; pos + 2 <= b.size();) {
        const std::uint8_t count = b[pos];
        const std::uint8_t code = b[pos + 1];
        std::uint64_t next = pos + 2;
        if (count > 0) {
            const std::uint8_t value = b[pos + 1];
            add(count, ZerosAtEnd(count, [&](std::uint64_t k) {
                    return rle4 ? (k % 2 == 0 ? value >> 4 : value & 15) : value;
                }));
        } else if (code == 0) {
            endLine();
        } else if (code == 1) {
            if (x > 0)
                endLine();
            runs.ended = true;
            runs.bytes = next - from;
            return runs;
        } else if (code == 2) {
            if (pos + 4 > b.size())
                break;
            runs.moved = true;
            add(b[pos + 2], 0);
            runs.lines += b[pos + 3];
            next = pos + 4;
        } else {
            const std::uint64_t bytes = rle4 ? (code + 1u) / 2u : code;
            next = pos + 2 + bytes + (bytes & 1u);
            if (next > b.size())
                break;
            add(code, ZerosAtEnd(code, [&](std::uint64_t k) {
                    const std::uint8_t pair = b[pos + 2 + (rle4 ? k / 2 : k)];
                    return rle4 ? (k % 2 == 0 ? pair >> 4 : pair & 15) : pair;
                }));
        }
        runs.longest = std::max(runs.longest, x);
        pos = next;
    }
    return runs;
}

std::uint64_t StoredWidth(std::uint64_t width, bool rle4)
{
    const unsigned bits = rle4 ? 4 : 8;
    return (width * bits + 31) / 32 * 32 / bits;
}

bool SideInRange(std::int64_t side)
{
    return side >= 1 && side <= std::int64_t(kMaxSide);
}

// A width no line runs past (a line may run on to the stored width: its
// pixels past the width are not drawn), and not one every line falls short
// of alike; a
// height of as many lines as the stream closes (bottom up, as run-length
// data must be); an image size of the stream's length. Delta codes leave
// lines without a length: there the codes need only stay inside the
// picture.
struct RunsFit {
    bool width = false;
    bool height = false;
    bool size = false;
    bool All() const { return width && height && size; }
};

RunsFit FitOf(const RunLines& runs, std::int64_t width, std::int64_t height, std::uint32_t sizeField, bool rle4)
{
    RunsFit fit;
    fit.width = SideInRange(width) && runs.longest <= StoredWidth(std::uint64_t(width), rle4) &&
                (runs.moved || runs.shortest != runs.longest || runs.longest >= std::uint64_t(width));
    fit.height = SideInRange(height) &&
                 (runs.moved ? runs.lines <= std::uint64_t(height) : runs.lines == std::uint64_t(height));
    fit.size = sizeField == 0 || sizeField == runs.bytes;
    return fit;
}

// The colour table a depth of run-length data indexes ends where the
// stream begins; a stream read from anywhere else proves nothing.
bool AfterPalette(ByteView b, std::uint32_t headerSize, bool rle4)
{
    const std::uint64_t used = binary::ReadLe32(b, kFileHeader + 32);
    const std::uint64_t colours = used != 0 ? used : (rle4 ? 16 : 256);
    return binary::ReadLe32(b, 10) == kFileHeader + headerSize + 4 * colours;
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
    layout.width = width;
    layout.height = height;
    layout.bits = bits;
    layout.compression = compression;
    if (compression == kRle8 || compression == kRle4) {
        layout.runLength = true;
        layout.known = true;
        WalkRuns(b, &layout, width, height, compression == kRle4);
    } else if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
        layout.known = true;
        layout.needed = RowBytes(width, bits) * height;
    }
    return layout;
}

std::uint64_t BmpPixelData::RowBytes(std::uint64_t width, std::uint32_t bits)
{
    return (width * bits + 31) / 32 * 4;
}

std::uint64_t BmpPixelData::HighestIndex(const Layout& layout, ByteView b)
{
    if (!layout.known || layout.bits > 8 || layout.pixelOffset >= b.size())
        return 0;
    std::uint64_t highest = 0;
    if (layout.runLength) {
        const bool rle4 = layout.compression == kRle4;
        // Pixel k of n of a run repeats the byte at `at`; of an absolute run,
        // it is read from the bytes from `at`.
        const auto see = [&](std::uint64_t at, std::uint64_t n, bool run) {
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint8_t byte = b[run ? at : at + (rle4 ? k / 2 : k)];
                highest = std::max<std::uint64_t>(highest, !rle4 ? byte : k % 2 == 0 ? byte >> 4 : byte & 15);
            }
        };
        const std::uint64_t end = std::min<std::uint64_t>(b.size(), layout.pixelOffset + layout.needed);
        for (std::uint64_t pos = layout.pixelOffset; pos + 2 <= end;) {
            const std::uint8_t count = b[pos];
            const std::uint8_t code = b[pos + 1];
            std::uint64_t next = pos + 2;
            if (count > 0) {
                see(pos + 1, std::min<std::uint64_t>(count, 2), true);
            } else if (code == 2) {
                next = pos + 4;
            } else if (code > 2) {
                const std::uint64_t bytes = rle4 ? (code + 1u) / 2u : code;
                next = pos + 2 + bytes + (bytes & 1u);
                if (pos + 2 + bytes > end)
                    break;
                see(pos + 2, code, false);
            }
            pos = next;
        }
        return highest;
    }
    const std::uint64_t stride = RowBytes(layout.width, layout.bits);
    const std::uint64_t perByte = 8 / layout.bits;
    const std::uint8_t mask = std::uint8_t((1u << layout.bits) - 1);
    for (std::uint64_t row = 0; row < layout.height; ++row) {
        const std::uint64_t at = layout.pixelOffset + row * stride;
        if (at >= b.size())
            break;
        for (std::uint64_t x = 0; x < layout.width && at + x / perByte < b.size(); ++x) {
            const unsigned shift = unsigned(8 - layout.bits - (x % perByte) * layout.bits);
            highest = std::max<std::uint64_t>(highest, (b[at + x / perByte] >> shift) & mask);
        }
    }
    return highest;
}

bool BmpPixelData::MasksNameBitFields(ByteView b)
{
    const std::uint32_t headerSize = binary::ReadLe32(b, kFileHeader);
    const std::uint32_t bits = binary::ReadLe16(b, 28);
    if (headerSize < 52 || headerSize > 124 || binary::ReadLe32(b, 30) != kRgb || (bits != 16 && bits != 32) ||
        !MasksValid(b, headerSize, bits, kBitFields))
        return false;
    constexpr std::uint64_t kMasks = kFileHeader + 40;
    const std::uint32_t red = binary::ReadLe32(b, kMasks);
    const std::uint32_t green = binary::ReadLe32(b, kMasks + 4);
    const std::uint32_t blue = binary::ReadLe32(b, kMasks + 8);
    return bits == 16 ? !(red == 0x7C00 && green == 0x03E0 && blue == 0x001F)
                      : !(red == 0x00FF0000 && green == 0x0000FF00 && blue == 0x000000FF);
}

BmpPixelData::Profile BmpPixelData::ProfileOf(ByteView b)
{
    Profile profile;
    const std::uint32_t headerSize = binary::ReadLe32(b, kFileHeader);
    const std::uint32_t space = binary::ReadLe32(b, kFileHeader + 56);
    profile.embedded = space == kProfileEmbedded;
    if (headerSize < 124 || !binary::Fits(b, kFileHeader, 124) || (!profile.embedded && space != kProfileLinked))
        return profile;
    const std::uint64_t at = kFileHeader + std::uint64_t(binary::ReadLe32(b, kFileHeader + 112));
    const std::uint64_t size = binary::ReadLe32(b, kFileHeader + 116);
    if (at == kFileHeader || size == 0)
        return profile;
    profile.named = true;
    profile.start = at;
    profile.end = at + size;
    // An embedded profile starts with an ICC header: its own size, which
    // the declared one holds, and its signature.
    const std::uint64_t own = binary::ReadBe32(b, at);
    const bool iccHeader = own >= kIccHeader && own <= size && binary::ReadAscii(b, at + 36, 4) == "acsp";
    profile.agrees =
        at >= kFileHeader + headerSize && profile.end <= b.size() && (!profile.embedded || iccHeader);
    return profile;
}

BmpPixelData::SizesAnswer BmpPixelData::SidesOfSizes(ByteView b)
{
    SizesAnswer answer;
    const Layout layout = Read(b);
    const std::uint64_t size = layout.sizeField;
    const Profile profile = ProfileOf(b);
    const std::uint64_t end = std::max(layout.pixelOffset + size, profile.agrees ? profile.end : 0);
    if (!layout.headerValid || !layout.known || layout.runLength || size == 0 || size == layout.needed ||
        binary::ReadLe32(b, 2) != end)
        return answer;
    answer.disagree = true;
    // A depth whose colour table would run into the pixels names no picture.
    const auto tableFits = [&](std::uint32_t bits) {
        const std::uint64_t most = bits <= 8 ? 1ull << bits : 0;
        if (bits <= 8 && layout.coloursUsed > most)
            return false;
        const std::uint64_t entries = layout.coloursUsed != 0 ? layout.coloursUsed : most;
        return layout.paletteStart + layout.entryBytes * entries <= layout.pixelOffset;
    };
    int fits = 0;
    const auto fit = [&](SizesAnswer::Field field, std::uint64_t value) {
        ++fits;
        answer.field = field;
        answer.value = value;
    };
    if (tableFits(layout.bits)) {
        const std::uint64_t row = RowBytes(layout.width, layout.bits);
        if (size % row == 0 && size / row <= kMaxSide)
            fit(SizesAnswer::Field::Height, size / row);
        // Every width whose padded row takes the bytes the sizes give a row.
        if (size % layout.height == 0 && size / layout.height % 4 == 0) {
            const std::uint64_t words = size / layout.height / 4;
            const std::uint64_t narrowest = 32 * (words - 1) / layout.bits + 1;
            const std::uint64_t widest = std::min<std::uint64_t>(32 * words / layout.bits, kMaxSide);
            for (std::uint64_t width = narrowest; width <= widest && fits < 2; ++width)
                fit(SizesAnswer::Field::Width, width);
        }
    }
    const bool masked = layout.compression == kBitFields || layout.compression == kAlphaBitFields;
    for (const std::uint32_t bits : {1u, 2u, 4u, 8u, 16u, 24u, 32u}) {
        if (bits != layout.bits && (!masked || bits == 16 || bits == 32) && tableFits(bits) &&
            RowBytes(layout.width, bits) * layout.height == size)
            fit(SizesAnswer::Field::Depth, bits);
    }
    if (fits != 1)
        answer.field = SizesAnswer::Field::None;
    return answer;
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

namespace data_repair {

BmpPixelData::RunsHeader BmpPixelData::HeaderOfRuns(ByteView b)
{
    RunsHeader header;
    if (!binary::Fits(b, kFileHeader, 40))
        return header;
    const std::uint32_t headerSize = binary::ReadLe32(b, kFileHeader);
    const std::uint64_t offset = binary::ReadLe32(b, 10);
    if (headerSize < 40 || headerSize > 124 || binary::ReadLe16(b, 26) != 1 || offset >= b.size())
        return header;
    header.width = binary::ReadLe32(b, 18);
    header.height = binary::ReadLe32(b, 22);
    header.bits = binary::ReadLe16(b, 28);
    header.compression = binary::ReadLe32(b, 30);
    header.sizeField = binary::ReadLe32(b, 34);
    const std::int64_t width = std::int32_t(header.width);
    const std::int64_t height = std::int32_t(header.height);
    const bool named = header.compression == kRle8 || header.compression == kRle4;
    const bool runDepth = header.bits == 8 || header.bits == 4;
    const auto fitAs = [&](bool rle4, RunLines* lines) {
        *lines = WalkLines(b, offset, rle4);
        return lines->ended && AfterPalette(b, headerSize, rle4)
                   ? FitOf(*lines, width, height, header.sizeField, rle4)
                   : RunsFit{};
    };
    const auto ended = [&](const RunLines& lines) { return b.size() - offset - lines.bytes <= 3; };
    if (!named) {
        // Run-length data under a compression its depth does not allow, or
        // under none with rows that do not take the file's data: the
        // depth's coding, when its stream fits the picture as the header
        // gives it.
        const std::uint64_t rows = SideInRange(width) && height != 0
                                       ? (std::uint64_t(width) * header.bits + 31) / 32 * 4 *
                                             std::uint64_t(height < 0 ? -height : height)
                                       : ~0ull;
        if (!runDepth || (header.compression == kRgb && rows == b.size() - offset))
            return header;
        RunLines lines;
        const RunsFit fit = fitAs(header.bits == 4, &lines);
        if (!fit.width || !fit.height || (!fit.size && !ended(lines)))
            return header;
        header.judged = true;
        header.agrees = false;
        header.settled = true;
        header.compression = header.bits == 4 ? kRle4 : kRle8;
        header.sizeField = std::uint32_t(lines.bytes);
        return header;
    }
    const bool rle4 = header.compression == kRle4;
    RunLines lines;
    const RunsFit fit = fitAs(rle4, &lines);
    if (!lines.ended || !AfterPalette(b, headerSize, rle4))
        return header;
    header.judged = true;
    const std::uint16_t depth = rle4 ? 4 : 8;
    if (header.bits != depth) {
        header.agrees = false;
        // Depth and compression name codings of their own: the one whose
        // stream fits the picture as it stands was not the damaged one.
        RunLines other;
        const bool otherFits = runDepth && fitAs(header.bits == 4, &other).All();
        if (fit.All() == otherFits)
            return header;
        header.settled = true;
        if (otherFits)
            header.compression = header.bits == 4 ? kRle4 : kRle8;
        else
            header.bits = depth;
        return header;
    }
    if (fit.All())
        return header;
    // Lines of one length are what writers code, and one damaged field of
    // a header leaves them so with that field alone in disagreement: they
    // give the width, the lines the stream closes the height, and a stream
    // that ends where the file does the image size. Lines of differing
    // lengths, or more than one field in disagreement, may be a stream
    // damaged inside: that is for the checks of the data to judge.
    if (lines.moved || lines.shortest != lines.longest || int(!fit.width) + int(!fit.height) + int(!fit.size) > 1) {
        header.judged = false;
        return header;
    }
    header.agrees = false;
    // A line length of whole stored rows ending in colour 0 fits every
    // width whose stored rows that long hold all other pixels.
    const bool oneWidth = lines.longest % (rle4 ? 8 : 4) != 0 || lines.reach == lines.longest;
    if (!fit.width && (!oneWidth || !SideInRange(std::int64_t(lines.longest))))
        return header;
    if (!fit.height && !SideInRange(std::int64_t(lines.lines)))
        return header;
    if (!fit.size && !ended(lines))
        return header;
    if (!fit.width)
        header.width = std::uint32_t(lines.longest);
    if (!fit.height)
        header.height = std::uint32_t(lines.lines);
    if (!fit.size)
        header.sizeField = std::uint32_t(lines.bytes);
    header.settled = true;
    return header;
}

} // namespace data_repair
