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
    // damage; 0 when the damage cannot be placed.
    static std::uint64_t TrustedLength(ByteView deflated, std::uint64_t maxOutput);

    // Zeroed or erased bytes in deflate data: they read as a run of one
    // symbol and may inflate into text that parses for a long way, so such a
    // run before the first sign is taken as where the damage begins.
    static constexpr std::uint64_t kRun = 8;
};

} // namespace data_repair::features
