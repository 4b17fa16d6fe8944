#include "BoundedInflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace data_repair {

namespace {

// zlib counts in 32 bits per call.
constexpr std::uint64_t kSlice = 1u << 30;

// The loop the entries share. Input goes to zlib at most step bytes at a
// time; nextWindow gives where the next output goes (null when there is no
// room left); took hears what one call produced and how much input zlib had
// read by then, and answers whether to go on.
template <typename NextWindow, typename Took>
BoundedInflate::Outcome Run(ByteView input, BoundedInflate::Wrapping wrapping, std::uint64_t maxOutput,
                            std::uint64_t step, NextWindow nextWindow, Took took)
{
    BoundedInflate::Outcome outcome;
    z_stream stream{};
    if (inflateInit2(&stream, wrapping == BoundedInflate::Wrapping::Zlib ? MAX_WBITS : -MAX_WBITS) != Z_OK)
        return outcome;
    std::uint64_t fed = 0;
    int status = Z_OK;
    bool goOn = true;
    while (status == Z_OK && outcome.produced <= maxOutput && goOn) {
        if (stream.avail_in == 0 && fed < input.size()) {
            const std::uint64_t piece = std::min<std::uint64_t>(input.size() - fed, step);
            stream.next_in = const_cast<Bytef*>(input.data() + fed);
            stream.avail_in = uInt(piece);
            fed += piece;
        }
        std::uint64_t room = 0;
        std::uint8_t* window = nextWindow(&room);
        if (!window)
            break;
        stream.next_out = window;
        stream.avail_out = uInt(room);
        status = inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t produced = room - stream.avail_out;
        outcome.produced += produced;
        goOn = took(window, produced, fed - stream.avail_in);
        // No progress for want of input is the input's end, not an error,
        // while input is left to give.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed < input.size())
            status = Z_OK;
    }
    outcome.consumed = fed - stream.avail_in;
    outcome.ended = status == Z_STREAM_END && outcome.produced <= maxOutput;
    outcome.overran = outcome.produced > maxOutput;
    outcome.dataError = status == Z_DATA_ERROR;
    outcome.stopped = !goOn && status == Z_OK && !outcome.overran;
    inflateEnd(&stream);
    return outcome;
}

} // namespace

BoundedInflate::Outcome BoundedInflate::ToSink(ByteView input, Wrapping wrapping, std::uint64_t maxOutput,
                                               const Sink& sink)
{
    return ToSinkStepwise(input, wrapping, maxOutput, kSlice,
                          [&](const std::uint8_t* data, std::size_t size, std::uint64_t) { return sink(data, size); });
}

BoundedInflate::Outcome BoundedInflate::ToSinkStepwise(ByteView input, Wrapping wrapping, std::uint64_t maxOutput,
                                                       std::uint64_t step, const SinkAt& sink)
{
    std::array<std::uint8_t, kWindow> window; // only what inflate wrote is read
    return Run(
        input, wrapping, maxOutput, std::clamp<std::uint64_t>(step, 1, kSlice),
        [&](std::uint64_t* room) {
            *room = window.size();
            return window.data();
        },
        [&](const std::uint8_t* data, std::uint64_t produced, std::uint64_t consumed) {
            return sink(data, std::size_t(produced), consumed);
        });
}

BoundedInflate::Outcome BoundedInflate::Into(ByteView input, Wrapping wrapping, std::uint8_t* out,
                                             std::uint64_t outSize)
{
    std::uint64_t filled = 0;
    return Run(
        input, wrapping, outSize, kSlice,
        [&](std::uint64_t* room) -> std::uint8_t* {
            *room = std::min<std::uint64_t>(outSize - filled, kSlice);
            return *room > 0 ? out + filled : nullptr;
        },
        [&](const std::uint8_t*, std::uint64_t produced, std::uint64_t) {
            filled += produced;
            return true;
        });
}

} // namespace data_repair
