// Deflate and Deflate64 decoded bit by bit, where zlib cannot serve: a
// variant it does not read (ZIP method 9), or a damaged stream whose output
// must be traced back to the input it was made from.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BoundedInflate.h"
#include "CommonTypes.h"

namespace data_repair {

class DeflateDecoder {
public:
    // Deflate64 has a 64 KiB window, lengths up to 65538 and two more
    // distance codes.
    enum class Variant { Deflate, Deflate64 };

    struct BlockStart {
        std::uint64_t inputByte = 0; // the byte holding the block's first header bit
        std::uint64_t output = 0;    // bytes decoded before it
        std::uint8_t type = 0;       // 0 stored, 1 fixed codes, 2 dynamic codes
    };

    // traced: note where blocks began and which output was made from
    // which input.
    DeflateDecoder(Variant variant, ByteView input, std::uint64_t maxOutput, const BoundedInflate::Sink& sink,
                   bool traced = false);
    ~DeflateDecoder();
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    // Decodes until the stream ends, the input runs out, the data is bad,
    // more than maxOutput bytes came out, or the sink says stop; the sink
    // gets the output at most BoundedInflate::kWindow bytes at a time.
    BoundedInflate::Outcome Run();

    // Traced runs only.
    // How much output was made from input before the given byte alone.
    std::uint64_t OutputBefore(std::uint64_t inputByte) const;
    // How far into the input the decoder had read once the given output
    // byte was made.
    std::uint64_t InputReachedBy(std::uint64_t output) const;
    const std::vector<BlockStart>& Blocks() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace data_repair
