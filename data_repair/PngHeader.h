// What a PNG's header (IHDR) says of its image, and whether the rest of the
// file agrees with it. The colour type decides which of PLTE, tRNS, bKGD and
// sBIT may stand in the file and how long they are, and the sizes with the
// pixel format decide how many bytes the image data inflates to: a header
// those disagree with is damaged, however well its rows fill. A damaged one
// is put back only where its own CRC or the rest of the file names a single
// header; else it stays as found.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "CommonTypes.h"

namespace data_repair {

class PngHeader {
public:
    static constexpr std::uint64_t kDataBytes = 13;
    static constexpr std::uint64_t kMaxImageBytes = 0x20000000; // 512 MiB
    static constexpr std::uint8_t kColourTypes[] = {0, 2, 3, 4, 6};
    static constexpr std::uint8_t kDepths[] = {1, 2, 4, 8, 16};

    struct Image {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint8_t bitDepth = 8;
        std::uint8_t colourType = 6;
        std::uint8_t compression = 0;
        std::uint8_t filter = 0;
        std::uint8_t interlace = 0;
    };

    // The rows of one reduced image (the whole image when not interlaced):
    // their size, filter byte included, and how many there are.
    struct PassRows {
        std::uint64_t rowSize = 0;
        std::uint64_t rows = 0;
    };

    // The data lengths of the chunks whose meaning the colour type sets, as
    // the file holds them; only chunks whose CRC held are witnesses.
    struct ColourChunks {
        std::optional<std::uint64_t> palette;
        std::optional<std::uint64_t> transparency;
        std::optional<std::uint64_t> background;
        std::optional<std::uint64_t> significantBits;
    };

    // The size the image data inflates to, known only when the stream ended
    // and its own checksum held.
    struct DataSize {
        bool known = false;
        std::uint64_t bytes = 0;
    };

    struct Verdict {
        Image image;            // the header to write
        bool proven = false;    // its CRC names it, or it is the one header the file allows
        bool restored = false;  // it is not the header found
        bool disagrees = false; // the header found disagrees with the file, and no single header agrees
        bool undecided = false; // the header found fits the file, and so does another
    };

    // data holds at least kDataBytes bytes.
    static Image Read(ByteView data);
    static ByteBuffer Bytes(const Image& image);

    static unsigned Channels(std::uint8_t colourType);
    static bool DepthAllowed(std::uint8_t colourType, std::uint8_t depth);

    // The filtered image data, row by row; false for a header no decoder
    // takes or an image over kMaxImageBytes.
    static bool RowLayout(const Image& image, std::vector<PassRows>* layout, std::uint64_t* imageSize);

    static bool ColourChunksAllowed(const Image& image, const ColourChunks& chunks);

    static DataSize InflatedSize(ByteView imageData);

    // Judges a header whose stored CRC did not hold. The stored CRC still
    // names its header where one the file agrees with has it: one byte
    // away, or any that gives the image data's length; or, the CRC damaged
    // in one byte, where exactly one the file allows differs from it in
    // that byte alone. Without it, a header is proven only as the one
    // header of the length the whole image data has that the data's rows
    // and the colour chunks allow.
    static Verdict Judge(ByteView found, std::uint32_t storedCrc, const ColourChunks& chunks, ByteView imageData);

    // Whether every field holds a value the format allows, whatever the
    // rest of the file says.
    static bool FormatAllows(const Image& image);

    // Judges a header whose CRC holds over a value the format forbids, or
    // one the colour chunks disagree with: the CRC was computed over the
    // damage and names nothing. The header is put back only where its
    // compression, filter or interlace method alone was out of range and
    // exactly one allowed value of it fits the whole image data, its rows
    // and the colour chunks; else it disagrees.
    static Verdict JudgeForbidden(ByteView found, const ColourChunks& chunks, ByteView imageData);
};

} // namespace data_repair
