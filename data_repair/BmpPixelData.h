// What a BMP's information header says its pixel data takes, and whether the
// bytes after the pixel offset hold it. A BMP carries no checksum: a header
// no decoder accepts, rows cut short or a run-length stream that never ends
// are what shows its damage.
#pragma once

#include <cstdint>

#include "CommonTypes.h"

namespace data_repair {

class BmpPixelData {
public:
    struct Layout {
        bool header = false;    // an information header is there to read
        bool headerValid = false; // and a decoder accepts what it says
        bool runLength = false; // RLE8 or RLE4 data
        bool known = false;     // uncompressed or run-length: the data's extent is known
        std::uint64_t pixelOffset = 0;
        // Uncompressed: the bytes the rows take. Run-length: the bytes from
        // the pixel offset to the end of the last whole code.
        std::uint64_t needed = 0;
        bool runsEnded = false;    // run-length: the end-of-bitmap code was reached
        bool runsInBounds = true;  // run-length: no code leaves the picture (the walk ends before one that does)
        std::uint64_t runsRow = 0;  // run-length: the row the last whole code left off in
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        std::uint32_t bits = 0;
        std::uint32_t compression = 0;
        std::uint64_t sizeField = 0; // the header's image data size, 0 when it has none
        // Where the colour table begins (after the headers and any channel
        // masks), the bytes of one entry, the entries the colours-used field
        // names (0: none given) and the most the depth can index.
        std::uint64_t paletteStart = 0;
        std::uint64_t entryBytes = 4;
        std::uint64_t coloursUsed = 0;
        std::uint64_t maxColours = 0;
    };

    // bmp starts with the 14-byte file header.
    static Layout Read(ByteView bmp);
    // As Read, with the pixel data taken to begin at pixelOffset.
    static Layout ReadAt(ByteView bmp, std::uint64_t pixelOffset);

    // Where the colour table the header names ends: the one place pixel
    // data can begin when nothing lies between them.
    static std::uint64_t PaletteEnd(const Layout& layout);

    // The data is whole: every row there, or the run-length stream ended
    // inside the picture.
    static bool Complete(const Layout& layout, std::uint64_t size);

    // The bytes one stored row of uncompressed pixels takes.
    static std::uint64_t RowBytes(std::uint64_t width, std::uint32_t bits);

    // An uncompressed 16- or 32-bit BMP whose version 3 to 5 header holds
    // channel masks that are whole and not the ones its depth has without
    // them: the masks name bit fields, and the compression that says none
    // disagrees with them.
    static bool MasksNameBitFields(ByteView bmp);

    // The embedded or linked colour profile a version 5 header names: where
    // it lies, and whether that is within the file and after the headers,
    // an embedded one starting with an ICC profile header that fits its size.
    struct Profile {
        bool named = false;  // the colour space is a profile, with a place and a size
        bool agrees = false; // and it lies where the header says
        bool embedded = false;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };
    static Profile ProfileOf(ByteView bmp);

    // What an uncompressed BMP's two size fields (the image size, and the
    // file size less the pixel offset) say of its rows where they agree with
    // each other and not with the information header: the one field (height,
    // width or depth) and value that would make the header agree with them
    // and with the colour table before the pixels. Rows of several widths
    // take the same padded bytes, and another height or another width may
    // fit the same sizes alike: then no field is named.
    struct SizesAnswer {
        enum class Field { None, Height, Width, Depth };
        bool disagree = false;
        Field field = Field::None;
        std::uint64_t value = 0;
    };
    static SizesAnswer SidesOfSizes(ByteView bmp);

    // The highest colour-table index the pixels the file holds use (a
    // depth of 8 bits or fewer, uncompressed or run-length); 0 for other
    // depths.
    static std::uint64_t HighestIndex(const Layout& layout, ByteView bmp);

    // The information header fields a run-length stream that ends speaks
    // for: its end-of-line codes count the rows, each line's pixels bound
    // the width, its codes fit one depth, and its length is the image size.
    struct RunsHeader {
        // Run-length data (named, or its depth's) whose stream ends, and
        // whose lines, where the header disagrees, are all of one length.
        bool judged = false;
        bool agrees = true;    // every field fits the stream as it stands
        bool settled = false;  // it does not, and one value of each field that does not fits
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t bits = 0;
        std::uint32_t compression = 0;
        std::uint32_t sizeField = 0;
    };
    // The fields as found, or where they disagree with the stream, the values
    // that fit it (settled).
    static RunsHeader HeaderOfRuns(ByteView bmp);
};

} // namespace data_repair
