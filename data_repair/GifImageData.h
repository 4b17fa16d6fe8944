// The images of a GIF file read as a decoder reads them: the block structure
// walked from the header, each image's LZW codes decoded to its pixel count.
// A GIF has no checksum; codes that no table holds, a code stream that ends
// before the last pixel or a block chain broken off are what shows damage.
// An image that lost its end is written again whole: the pixels that
// decoded, the rest in colour 0, coded anew.
#pragma once

#include <cstdint>
#include <vector>

#include "CommonTypes.h"

namespace data_repair {

class GifImageData {
public:
    struct Image {
        std::uint64_t descriptor = 0;   // offset of the 2C introducer
        std::uint64_t codeSize = 0;     // offset of the LZW minimum code size byte
        std::uint64_t end = 0;          // offset after the block terminator; the file size when cut
        bool chainCut = false;          // the sub-block chain ran past the end of the file
        bool whole = false;             // every pixel decoded from valid codes (the chain may still be cut)
        std::uint64_t decoded = 0;      // pixels decoded before the codes ran out or went wrong
        std::uint64_t pixelCount = 0;   // width × height of the image
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        std::uint64_t codedToEnd = kNoPosition; // pixels its codes hold up to their end code, when one comes
        ByteBuffer pixels;              // when asked for: the decoded pixels, the rest 0
    };

    struct Walk {
        std::vector<Image> images;
        std::uint64_t screenEnd = 0;     // after the header, screen descriptor and global colour table
        std::uint64_t trailer = kNoPosition; // the 3B that ends the structure
        std::uint64_t wholeEnd = 0;      // after the last whole block (extension or image)
        bool brokeOff = false;           // a byte that begins no block, or a block cut by the end
        bool Whole() const;
    };

    // The image's descriptor disagrees with its codes: they end, by their end
    // code, at another pixel count than its sides give.
    static bool SidesDisagree(const Image& image);

    // gif starts with its header. keepPixels keeps the pixels of the images
    // that did not decode whole, for Encode.
    static Walk Read(ByteView gif, bool keepPixels);

    // The image data (minimum code size byte, sub-blocks, terminator) that
    // decodes to pixels; every pixel must be below 1 << minimumCodeSize.
    static ByteBuffer Encode(ByteView pixels, std::uint8_t minimumCodeSize);
};

} // namespace data_repair
