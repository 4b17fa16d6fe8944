#pragma once

#include <cstddef>
#include <string>

namespace vemtra::platform {

// Linux allows 255 bytes in one path component; names from other systems
// (255 UTF-16 units) can be longer in UTF-8.
constexpr size_t kMaxNameBytes = 255;

// stem + tail, with stem cut at a UTF-8 character boundary so that the whole
// fits maxBytes; tail is kept whole (empty when even it does not fit).
std::string fittedName(const std::string& stem, const std::string& tail, size_t maxBytes = kMaxNameBytes);
// name cut to maxBytes of UTF-8, keeping a short extension (the part from the
// last dot, up to a quarter of maxBytes) and cutting the stem before it.
std::string shortenedName(const std::string& name, size_t maxBytes = kMaxNameBytes);

} // namespace vemtra::platform
