// How much of a damaged deflated XML part (a worksheet, a Word document)
// came out before its damage. Deflate does not stop at damage: a flipped bit
// or a few zeroed bytes go on inflating, often to the stream's end, into text
// that looks like the part's own, and only later break the XML or the
// stream. What came out from the input read before the damage is the part
// as it was; everything after is in doubt.
#pragma once

#include <cstdint>

#include "CommonTypes.h"

namespace data_repair::features {

class DamagedPartPrefix {
public:
    // The length of the inflated text that comes from input read before the
    // damage; 0 when the damage cannot be placed (the text breaks nowhere).
    static std::uint64_t TrustedLength(ByteView deflated, std::uint64_t maxOutput);

    // Input zlib is given at a time: where each piece's output began is
    // known to this precision.
    static constexpr std::uint64_t kStep = 64;
    // How far before the first sign of damage in the input the damage may
    // lie. A flipped bit can leave the text well-formed for a while (a wrong
    // letter, a copy from a shifted place); within this many input bytes it
    // shows nearly always.
    static constexpr std::uint64_t kMargin = 512;
    // Zeroed or erased bytes in deflate data: they read as a run of one
    // symbol and may inflate into text that parses for a long way, so such a
    // run before the first sign is taken as where the damage begins.
    static constexpr std::uint64_t kRun = 8;
};

} // namespace data_repair::features
