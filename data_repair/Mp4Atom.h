// One atom (box) of an ISO base media file read from a byte buffer: the one
// atom reader that the audio and video features share.
#pragma once

#include <cstdint>
#include <string>

#include "CommonTypes.h"

namespace data_repair::features {

struct Atom {
    std::string type;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t headerSize = 8;
    bool valid = false;
    bool clamped = false;
};

// The bytes available end at min(limit, buffer length).
Atom ReadAtom(const ByteBuffer& buffer, std::uint64_t offset, std::uint64_t limit);

} // namespace data_repair::features
