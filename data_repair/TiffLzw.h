// TIFF's LZW coding (codes written most significant bit first, the code width
// growing one code early): decoding that says whether a strip or tile holds
// valid codes for all its bytes, and a plain encoder for pieces written anew.
#pragma once

#include <cstdint>

#include "CommonTypes.h"

namespace data_repair {

class TiffLzw {
public:
    struct Decoded {
        std::uint64_t produced = 0; // bytes decoded before the codes ended or went wrong
        bool invalid = false;       // a code no table holds
        bool ended = false;         // the end code came
    };

    // Decodes at most expected bytes; out, when given, receives them.
    static Decoded Decode(ByteView data, std::uint64_t expected, ByteBuffer* out);

    // Codes bytes so that every TIFF reader decodes them: each byte its own
    // code at nine bits, with a clear code before the width would grow.
    static ByteBuffer Encode(ByteView bytes);
};

} // namespace data_repair
