#include "PngHeader.h"

#include <zlib.h>

#include <algorithm>
#include <span>

#include "BinaryUtil.h"
#include "BoundedInflate.h"
#include "PngHeaderCandidates.h"

namespace data_repair {

namespace {

bool LengthIs(const std::optional<std::uint64_t>& chunk, std::uint64_t length)
{
    return !chunk || *chunk == length;
}

// What a decoder takes at all, before anything else in the file is asked.
bool Decodable(const PngHeader::Image& image)
{
    std::vector<PngHeader::PassRows> layout;
    std::uint64_t size = 0;
    return image.width > 0 && image.width <= 0x7FFFFFFFu && image.height > 0 && image.height <= 0x7FFFFFFFu &&
           image.compression == 0 && image.filter == 0 && PngHeader::RowLayout(image, &layout, &size);
}

std::uint64_t ImageSize(const PngHeader::Image& image)
{
    std::vector<PngHeader::PassRows> layout;
    std::uint64_t size = 0;
    return PngHeader::RowLayout(image, &layout, &size) ? size : 0;
}

bool FileAgrees(const PngHeader::Image& image, const PngHeader::ColourChunks& chunks, const PngHeader::DataSize& data)
{
    return Decodable(image) && PngHeader::ColourChunksAllowed(image, chunks) &&
           (!data.known || data.bytes == ImageSize(image));
}

std::uint32_t HeaderCrc(const ByteBuffer& data)
{
    static const std::uint8_t kType[] = {'I', 'H', 'D', 'R'};
    return std::uint32_t(crc32_z(crc32_z(0, kType, 4), data.data(), data.size()));
}

bool SameHeader(const PngHeader::Image& a, const PngHeader::Image& b)
{
    return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth && a.colourType == b.colourType &&
           a.compression == b.compression && a.filter == b.filter && a.interlace == b.interlace;
}

// A CRC damaged in one byte still differs from its header's in that byte alone.
int DifferingBytes(std::uint32_t a, std::uint32_t b)
{
    int differing = 0;
    for (std::uint32_t difference = a ^ b; difference != 0; difference >>= 8)
        differing += (difference & 0xFF) != 0;
    return differing;
}

// The headers whose CRC differs from the stored one in `bytes` of its four.
std::vector<PngHeader::Image> WithCrcBytesOff(const std::vector<PngHeader::Image>& headers, std::uint32_t storedCrc,
                                              int bytes)
{
    std::vector<PngHeader::Image> out;
    for (const PngHeader::Image& header : headers)
        if (DifferingBytes(HeaderCrc(PngHeader::Bytes(header)), storedCrc) == bytes)
            out.push_back(header);
    return out;
}

std::vector<PngHeader::Image> WithRowsAllowed(const std::vector<PngHeader::Image>& headers, ByteView imageData)
{
    const std::vector<bool> allowed = PngHeaderCandidates::RowStartsAllowed(imageData, headers);
    std::vector<PngHeader::Image> out;
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (allowed[i])
            out.push_back(headers[i]);
    return out;
}

// The header one byte away from the one found whose CRC is the one stored
// and which the file agrees with: one damaged byte, put back. A CRC that
// was itself damaged matches none of them.
std::optional<PngHeader::Image> OneByteAway(ByteView found, std::uint32_t storedCrc,
                                            const PngHeader::ColourChunks& chunks, const PngHeader::DataSize& data)
{
    ByteBuffer candidate(found.begin(), found.begin() + PngHeader::kDataBytes);
    for (std::size_t at = 0; at < candidate.size(); ++at) {
        const std::uint8_t was = candidate[at];
        for (unsigned value = 0; value < 256; ++value) {
            candidate[at] = std::uint8_t(value);
            if (value != was && HeaderCrc(candidate) == storedCrc &&
                FileAgrees(PngHeader::Read(candidate), chunks, data))
                return PngHeader::Read(candidate);
        }
        candidate[at] = was;
    }
    return std::nullopt;
}

} // namespace

PngHeader::Image PngHeader::Read(ByteView data)
{
    Image image;
    image.width = binary::ReadBe32(data, 0);
    image.height = binary::ReadBe32(data, 4);
    image.bitDepth = data[8];
    image.colourType = data[9];
    image.compression = data[10];
    image.filter = data[11];
    image.interlace = data[12];
    return image;
}

ByteBuffer PngHeader::Bytes(const Image& image)
{
    ByteBuffer out;
    binary::WriteBe32(&out, image.width);
    binary::WriteBe32(&out, image.height);
    out.insert(out.end(), {image.bitDepth, image.colourType, image.compression, image.filter, image.interlace});
    return out;
}

unsigned PngHeader::Channels(std::uint8_t colourType)
{
    switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

bool PngHeader::DepthAllowed(std::uint8_t colourType, std::uint8_t depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// An interlaced image is its seven reduced images one after the other, each
// row with a filter byte; a pass with no pixels has no rows. Overflow-checked:
// an image whose size does not fit counts as too large, never as a wrapped
// small buffer.
bool PngHeader::RowLayout(const Image& image, std::vector<PassRows>* layout, std::uint64_t* imageSize)
{
    struct Pass {
        unsigned x0, y0, dx, dy;
    };
    static const Pass kWhole[] = {{0, 0, 1, 1}};
    static const Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const std::uint64_t bitsPerPixel = std::uint64_t(Channels(image.colourType)) * image.bitDepth;
    if (bitsPerPixel == 0 || image.interlace > 1 || !DepthAllowed(image.colourType, image.bitDepth))
        return false;
    std::uint64_t total = 0;
    layout->clear();
    const std::span<const Pass> passes = image.interlace == 1 ? std::span<const Pass>(kAdam7) : kWhole;
    for (const Pass& pass : passes) {
        const std::uint64_t columns = image.width > pass.x0 ? (image.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const std::uint64_t rows = image.height > pass.y0 ? (image.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (columns == 0 || rows == 0)
            continue;
        const std::uint64_t row = (columns * bitsPerPixel + 7) / 8 + 1; // 2^32 * 64 bits fits easily
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(row, rows, &bytes) || __builtin_add_overflow(total, bytes, &total) ||
            total > kMaxImageBytes)
            return false;
        layout->push_back({row, rows});
    }
    *imageSize = total;
    return total > 0;
}

// A palette is required by a palette image and has no place in a grey one;
// transparency, background and significant bits each take the length the
// colour type gives.
bool PngHeader::ColourChunksAllowed(const Image& image, const ColourChunks& chunks)
{
    const std::uint64_t entries = chunks.palette ? *chunks.palette / 3 : 0;
    if (chunks.palette && (*chunks.palette % 3 != 0 || entries == 0 || entries > 256))
        return false;
    switch (image.colourType) {
    case 0:
        return !chunks.palette && LengthIs(chunks.transparency, 2) && LengthIs(chunks.background, 2) &&
               LengthIs(chunks.significantBits, 1);
    case 2:
        return LengthIs(chunks.transparency, 6) && LengthIs(chunks.background, 6) &&
               LengthIs(chunks.significantBits, 3);
    case 3:
        return chunks.palette && entries <= (1u << image.bitDepth) &&
               (!chunks.transparency || *chunks.transparency <= entries) && LengthIs(chunks.background, 1) &&
               LengthIs(chunks.significantBits, 3);
    case 4:
        return !chunks.palette && !chunks.transparency && LengthIs(chunks.background, 2) &&
               LengthIs(chunks.significantBits, 2);
    case 6:
        return !chunks.transparency && LengthIs(chunks.background, 6) && LengthIs(chunks.significantBits, 4);
    default: return false;
    }
}

PngHeader::DataSize PngHeader::InflatedSize(ByteView imageData)
{
    const BoundedInflate::Outcome outcome =
        BoundedInflate::ToSink(imageData, BoundedInflate::Wrapping::Zlib, kMaxImageBytes,
                               [](const std::uint8_t*, std::size_t) { return true; });
    return {outcome.ended, outcome.produced};
}

PngHeader::Verdict PngHeader::Judge(ByteView found, std::uint32_t storedCrc, const ColourChunks& chunks,
                                    ByteView imageData)
{
    const Image image = Read(found);
    const DataSize data = InflatedSize(imageData);
    const auto named = [&](const Image& header) { return Verdict{header, true, !SameHeader(header, image), false, false}; };
    if (const std::optional<Image> oneByte = OneByteAway(found, storedCrc, chunks, data))
        return named(*oneByte);
    // Data that ended nowhere tells no length, and so proves no header.
    if (!data.known)
        return Verdict{image, false, false, !FileAgrees(image, chunks, data), false};
    std::vector<Image> candidates = PngHeaderCandidates::KeepingSize(image, data.bytes);
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const Image& candidate) { return SameHeader(candidate, image); }))
        candidates.push_back(image);
    std::erase_if(candidates, [&](const Image& candidate) { return !FileAgrees(candidate, chunks, data); });
    if (const std::vector<Image> exact = WithCrcBytesOff(candidates, storedCrc, 0); !exact.empty())
        return named(exact.front());
    // Most often the CRC lost one byte and one header is near it: its rows
    // alone need reading.
    if (const std::vector<Image> near = WithCrcBytesOff(candidates, storedCrc, 1);
        near.size() == 1 && PngHeaderCandidates::RowStartsAllowed(imageData, near).front())
        return named(near.front());
    const std::vector<Image> allowed = WithRowsAllowed(candidates, imageData);
    if (const std::vector<Image> near = WithCrcBytesOff(allowed, storedCrc, 1); near.size() == 1)
        return named(near.front());
    if (allowed.size() == 1)
        return named(allowed.front());
    const bool fits = std::any_of(allowed.begin(), allowed.end(),
                                  [&](const Image& candidate) { return SameHeader(candidate, image); });
    return Verdict{image, false, false, !fits, fits};
}

bool PngHeader::FormatAllows(const Image& image)
{
    return image.width > 0 && image.width <= 0x7FFFFFFFu && image.height > 0 && image.height <= 0x7FFFFFFFu &&
           DepthAllowed(image.colourType, image.bitDepth) && image.compression == 0 && image.filter == 0 &&
           image.interlace <= 1;
}

PngHeader::Verdict PngHeader::JudgeForbidden(ByteView found, const ColourChunks& chunks, ByteView imageData)
{
    const Image image = Read(found);
    const Verdict undecided{image, false, false, true, false};
    // Only a method field has values few enough to try: compression and
    // filter one, interlacing two. A size or pixel format out of range
    // may have come with damage to the fields beside it, which the CRC
    // computed over it no longer shows.
    Image sizesAsFound = image;
    sizesAsFound.compression = 0;
    sizesAsFound.filter = 0;
    sizesAsFound.interlace = image.interlace > 1 ? 0 : image.interlace;
    if (!FormatAllows(sizesAsFound))
        return undecided;
    const DataSize data = InflatedSize(imageData);
    std::vector<Image> candidates = {sizesAsFound};
    if (image.interlace > 1) {
        candidates.push_back(sizesAsFound);
        candidates.back().interlace = 1;
    }
    std::erase_if(candidates, [&](const Image& candidate) { return !data.known || !FileAgrees(candidate, chunks, data); });
    const std::vector<Image> allowed = WithRowsAllowed(candidates, imageData);
    if (allowed.size() != 1 || SameHeader(allowed.front(), image))
        return undecided;
    return Verdict{allowed.front(), true, true, false, false};
}

} // namespace data_repair
