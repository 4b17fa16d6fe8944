// The headers a PNG's image data could have been written under. Image data
// that inflates whole tells only its length, and many headers give that
// length: a grey picture twice as wide at half the depth, an RGB one a third
// as wide as a grey one, another split of the same bytes into rows. Where the
// header's own checksum is lost, the found header is proven only when the
// file rules out every other one; these are the others, and what the data
// itself rules out of them: a row that starts with a filter type the format
// does not define is no row.
#pragma once

#include <cstdint>
#include <vector>

#include "CommonTypes.h"
#include "PngHeader.h"

namespace data_repair {

class PngHeaderCandidates {
public:
    // Every header a decoder takes whose image data is exactly bytes long:
    // each pixel format and width over every split of the bytes into whole
    // rows, and interlaced, over the found height or width. Compression
    // and filter method are the only ones defined.
    static std::vector<PngHeader::Image> KeepingSize(const PngHeader::Image& found, std::uint64_t bytes);

    // For each header, whether every row of the inflated image data starts
    // with a filter type the format defines; one pass over the stream.
    static std::vector<bool> RowStartsAllowed(ByteView imageData, const std::vector<PngHeader::Image>& headers);
};

} // namespace data_repair
