// One deflate stream (zlib-wrapped or raw) inflated with a bound on what it
// may produce: a few bytes of a damaged or hostile file can stand for
// gigabytes. Input and output are handed to zlib in slices, so that either
// may be larger than its 32-bit counters.
#pragma once

#include <cstdint>
#include <functional>

#include "CommonTypes.h"

namespace data_repair {

class BoundedInflate {
public:
    enum class Wrapping { Zlib, Raw };

    // Where one run stopped.
    struct Outcome {
        bool ended = false;     // the stream's end was reached within the bound
        bool overran = false;   // more than the bound came out first
        bool stopped = false;   // the sink asked to stop first
        bool dataError = false; // the stream is not valid deflate data
        std::uint64_t consumed = 0; // input read; where the stream ended when it ended
        std::uint64_t produced = 0; // output delivered
    };

    // Receives the output a window at a time; false stops the run.
    using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

    // The window a sink is given at most at once.
    static constexpr std::size_t kWindow = 64 * 1024;

    // Inflates until the stream ends, the input runs out, the data is bad,
    // more than maxOutput bytes came out, or the sink says stop. What came
    // out before any of these has reached the sink, a stream that fails
    // midway included.
    static Outcome ToSink(ByteView input, Wrapping wrapping, std::uint64_t maxOutput, const Sink& sink);

    // The sink of ToSinkStepwise also hears how much input zlib has read by
    // then: what came out so far depends on no byte past that.
    using SinkAt = std::function<bool(const std::uint8_t* data, std::size_t size, std::uint64_t consumed)>;

    // As ToSink, handing zlib at most step bytes of input at a time, so that
    // what came out can be told apart by where in the input it came from.
    static Outcome ToSinkStepwise(ByteView input, Wrapping wrapping, std::uint64_t maxOutput, std::uint64_t step,
                                  const SinkAt& sink);

    // Inflates into out, directly, until the stream ends, the input runs
    // out, the data is bad or out is full.
    static Outcome Into(ByteView input, Wrapping wrapping, std::uint8_t* out, std::uint64_t outSize);
};

} // namespace data_repair
