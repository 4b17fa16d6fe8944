// Values a JPEG header's fields may not hold, though the JPEG library reads
// past them without a word: a quantisation step of zero, a Huffman table
// that gives one symbol two codes or names a size no coefficient of the
// frame's precision has. A picture read through such a field is another
// picture, and what the field held before it was damaged is lost.
#pragma once

#include <cstdint>

#include "CommonTypes.h"

namespace data_repair::features {

class JpegHeaderFields {
public:
    // The offset of the first segment, between soi and scanData (the start
    // of the entropy-coded data after the first SOS segment), that holds a
    // value its format forbids; npos when every field holds an allowed one.
    // Only whole, well-formed segments are read.
    static std::uint64_t FirstForbidden(ByteView bytes, std::uint64_t soi, std::uint64_t scanData);
};

} // namespace data_repair::features
