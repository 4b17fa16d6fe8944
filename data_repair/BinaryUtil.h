// Bounded reads, appending writers and searches over a whole-file byte
// buffer: a read that does not fit gives 0 or an empty result, so parsers can
// walk damaged data without bounds checks of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "CommonTypes.h"

namespace data_repair::binary {

inline constexpr std::uint64_t npos = kNoPosition;

// True when n bytes are available at position.
inline bool Fits(ByteView buffer, std::uint64_t position, std::uint64_t n)
{
    return position <= buffer.size() && buffer.size() - position >= n;
}

std::uint16_t ReadLe16(ByteView buffer, std::uint64_t position);
std::uint32_t ReadLe32(ByteView buffer, std::uint64_t position);
std::uint64_t ReadLe64(ByteView buffer, std::uint64_t position);
std::uint32_t ReadBe32(ByteView buffer, std::uint64_t position);
std::uint64_t ReadBe64(ByteView buffer, std::uint64_t position);
// Not a listed reader, but every marker walk needs one.
std::uint16_t ReadBe16(ByteView buffer, std::uint64_t position);

void WriteLe16(ByteBuffer* buffer, std::uint16_t value);
void WriteLe32(ByteBuffer* buffer, std::uint32_t value);
void WriteLe64(ByteBuffer* buffer, std::uint64_t value);
void WriteBe32(ByteBuffer* buffer, std::uint32_t value);
void WriteBe64(ByteBuffer* buffer, std::uint64_t value);

void OverwriteBe32(ByteBuffer* buffer, std::uint64_t position, std::uint32_t value);
void OverwriteBe64(ByteBuffer* buffer, std::uint64_t position, std::uint64_t value);
void OverwriteLe32(ByteBuffer* buffer, std::uint64_t position, std::uint32_t value);

std::string ReadAscii(ByteView buffer, std::uint64_t position, std::uint64_t length);
void AppendAscii(ByteBuffer* buffer, const std::string& text);
void AppendBytes(ByteBuffer* buffer, ByteView other);

std::uint64_t FindBytes(ByteView buffer, const ByteBuffer& pattern, std::uint64_t start);

// Where one of several patterns first begins at or after start, and which of
// them (the first listed when two begin at the same place): one pass over the
// data instead of one per pattern. Empty patterns are never found.
struct PatternHit {
    std::uint64_t position = npos;
    std::size_t pattern = 0;
};
PatternHit FindFirstOf(ByteView buffer, std::span<const ByteBuffer* const> patterns, std::uint64_t start);
std::uint64_t FindLastBytes(ByteView buffer, const ByteBuffer& pattern);
ByteBuffer Slice(ByteView buffer, std::uint64_t position, std::uint64_t count);

} // namespace data_repair::binary
