#include "JpegFrameSize.h"

#include <optional>
#include <utility>

#include "BinaryUtil.h"

namespace data_repair::features {

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// A TIFF structure inside an EXIF segment: byte order from its header,
// offsets from its start.
class ExifTiff {
public:
    explicit ExifTiff(ByteView tiff) : t(tiff), little(tiff.size() >= 2 && tiff[0] == 'I') {}

    bool Valid() const
    {
        return t.size() >= 8 && ((t[0] == 'I' && t[1] == 'I') || (t[0] == 'M' && t[1] == 'M')) && U16(2) == 42;
    }
    std::uint32_t FirstIfd() const { return U32(4); }

    // The value of a SHORT or LONG tag of one count in the IFD at offset.
    std::optional<std::uint32_t> Tag(std::uint32_t ifd, std::uint16_t tag) const
    {
        if (!binary::Fits(t, ifd, 2))
            return std::nullopt;
        const std::uint32_t count = U16(ifd);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = std::uint64_t(ifd) + 2 + 12 * std::uint64_t(i);
            if (!binary::Fits(t, entry, 12))
                return std::nullopt;
            if (U16(entry) != tag)
                continue;
            const std::uint16_t type = U16(entry + 2);
            if (U32(entry + 4) != 1)
                return std::nullopt;
            if (type == 3)
                return U16(entry + 8);
            if (type == 4)
                return U32(entry + 8);
            return std::nullopt;
        }
        return std::nullopt;
    }

private:
    std::uint32_t U16(std::uint64_t at) const
    {
        return little ? binary::ReadLe16(t, at) : binary::ReadBe16(t, at);
    }
    std::uint32_t U32(std::uint64_t at) const
    {
        return little ? binary::ReadLe32(t, at) : binary::ReadBe32(t, at);
    }

    ByteView t;
    bool little;
};

// The TIFF structure of the first EXIF APP1 segment among the header
// segments that follow the SOI at the start; empty when there is none.
ByteView ExifOf(ByteView b)
{
    for (std::uint64_t pos = 2; binary::Fits(b, pos, 4) && b[pos] == 0xFF;) {
        const std::uint8_t code = b[pos + 1];
        const std::uint64_t length = binary::ReadBe16(b, pos + 2);
        if (code == 0xDA || length < 2 || !binary::Fits(b, pos + 2, length))
            break;
        if (code == 0xE1 && length >= 2 + 6 + 8 && binary::ReadAscii(b, pos + 4, 4) == "Exif" && b[pos + 8] == 0 &&
            b[pos + 9] == 0)
            return b.subspan(std::size_t(pos + 10), std::size_t(length - 8));
        pos += 2 + length;
    }
    return {};
}

// The picture's own size as EXIF records it, apart from any thumbnail's:
// the pixel size of the EXIF IFD, else the image size of the first IFD.
std::vector<Size> ExifSizes(ByteView jpeg)
{
    const ExifTiff tiff(ExifOf(jpeg));
    std::vector<Size> sizes;
    if (!tiff.Valid())
        return sizes;
    const std::uint32_t ifd0 = tiff.FirstIfd();
    if (const auto exifIfd = tiff.Tag(ifd0, 0x8769)) {
        const auto width = tiff.Tag(*exifIfd, 0xA002), height = tiff.Tag(*exifIfd, 0xA003);
        if (width && height)
            sizes.emplace_back(*width, *height);
    }
    const auto width = tiff.Tag(ifd0, 0x0100), height = tiff.Tag(ifd0, 0x0101);
    if (width && height)
        sizes.emplace_back(*width, *height);
    return sizes;
}

} // namespace

bool JpegFrameSize::Contradicted(const JpegScanTrace& trace)
{
    return trace.walked && trace.endsWhole && trace.mcusInData != trace.geometry.mcusInFrame;
}

bool JpegFrameSize::OneFieldContradicted(const JpegScanTrace& trace)
{
    const JpegScanGeometry& g = trace.geometry;
    if (!Contradicted(trace) || g.mcusPerRow == 0 || g.mcusInFrame == 0)
        return false;
    const std::uint64_t rows = g.mcusInFrame / g.mcusPerRow;
    return trace.mcusInData % g.mcusPerRow == 0 || (rows > 0 && trace.mcusInData % rows == 0);
}

ByteBuffer JpegFrameSize::RestoredFromExif(ByteView jpeg, const JpegScanTrace& trace)
{
    const JpegScanGeometry& g = trace.geometry;
    if (!Contradicted(trace) || !binary::Fits(jpeg, g.frameSizeAt, 4))
        return {};
    for (const auto& [width, height] : ExifSizes(jpeg)) {
        if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF ||
            g.McusFor(width, height) != trace.mcusInData)
            continue;
        ByteBuffer restored(jpeg.begin(), jpeg.end());
        restored[g.frameSizeAt] = std::uint8_t(height >> 8);
        restored[g.frameSizeAt + 1] = std::uint8_t(height);
        restored[g.frameSizeAt + 2] = std::uint8_t(width >> 8);
        restored[g.frameSizeAt + 3] = std::uint8_t(width);
        return restored;
    }
    return {};
}

} // namespace data_repair::features
