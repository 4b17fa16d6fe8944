// One Deflate64 stream (ZIP method 9: deflate with a 64 KiB window, lengths up
// to 65538 and two more distance codes) decoded with a bound on what it may
// produce. No library that ships here reads this variant; it is decoded only
// to check a member's size and CRC-32, never to extract it.
#pragma once

#include <cstdint>

#include "BoundedInflate.h"
#include "CommonTypes.h"

namespace data_repair {

class Deflate64Inflate {
public:
    using Outcome = BoundedInflate::Outcome;
    using Sink = BoundedInflate::Sink;

    // Decodes until the stream ends, the input runs out, the data is bad,
    // more than maxOutput bytes came out, or the sink says stop; the sink
    // gets the output at most BoundedInflate::kWindow bytes at a time.
    static Outcome ToSink(ByteView input, std::uint64_t maxOutput, const Sink& sink);
};

} // namespace data_repair
