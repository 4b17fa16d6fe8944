#include "BinaryUtil.h"

#include <algorithm>
#include <cstring>

namespace data_repair::binary {

namespace {

template <typename T>
T ReadLittle(ByteView buffer, std::uint64_t position)
{
    if (!Fits(buffer, position, sizeof(T)))
        return 0;
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        value = T(value << 8) | buffer[position + i];
    return value;
}

template <typename T>
T ReadBig(ByteView buffer, std::uint64_t position)
{
    if (!Fits(buffer, position, sizeof(T)))
        return 0;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = T(value << 8) | buffer[position + i];
    return value;
}

template <typename T>
void AppendLittle(ByteBuffer* buffer, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        buffer->push_back(std::uint8_t(value >> (8 * i)));
}

template <typename T>
void AppendBig(ByteBuffer* buffer, T value)
{
    for (std::size_t i = sizeof(T); i-- > 0;)
        buffer->push_back(std::uint8_t(value >> (8 * i)));
}

template <typename T>
void OverwriteBig(ByteBuffer* buffer, std::uint64_t position, T value)
{
    if (!Fits(*buffer, position, sizeof(T)))
        return;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        (*buffer)[position + i] = std::uint8_t(value >> (8 * (sizeof(T) - 1 - i)));
}

} // namespace

std::uint16_t ReadLe16(ByteView b, std::uint64_t p) { return ReadLittle<std::uint16_t>(b, p); }
std::uint32_t ReadLe32(ByteView b, std::uint64_t p) { return ReadLittle<std::uint32_t>(b, p); }
std::uint64_t ReadLe64(ByteView b, std::uint64_t p) { return ReadLittle<std::uint64_t>(b, p); }
std::uint16_t ReadBe16(ByteView b, std::uint64_t p) { return ReadBig<std::uint16_t>(b, p); }
std::uint32_t ReadBe32(ByteView b, std::uint64_t p) { return ReadBig<std::uint32_t>(b, p); }
std::uint64_t ReadBe64(ByteView b, std::uint64_t p) { return ReadBig<std::uint64_t>(b, p); }

void WriteLe16(ByteBuffer* b, std::uint16_t v) { AppendLittle(b, v); }
void WriteLe32(ByteBuffer* b, std::uint32_t v) { AppendLittle(b, v); }
void WriteLe64(ByteBuffer* b, std::uint64_t v) { AppendLittle(b, v); }
void WriteBe32(ByteBuffer* b, std::uint32_t v) { AppendBig(b, v); }
void WriteBe64(ByteBuffer* b, std::uint64_t v) { AppendBig(b, v); }

void OverwriteBe32(ByteBuffer* b, std::uint64_t p, std::uint32_t v) { OverwriteBig(b, p, v); }
void OverwriteBe64(ByteBuffer* b, std::uint64_t p, std::uint64_t v) { OverwriteBig(b, p, v); }

std::string ReadAscii(ByteView buffer, std::uint64_t position, std::uint64_t length)
{
    if (!Fits(buffer, position, length))
        return {};
    return std::string(reinterpret_cast<const char*>(buffer.data()) + position, length);
}

void AppendAscii(ByteBuffer* buffer, const std::string& text)
{
    buffer->insert(buffer->end(), text.begin(), text.end());
}

void AppendBytes(ByteBuffer* buffer, ByteView other)
{
    buffer->insert(buffer->end(), other.begin(), other.end());
}

std::uint64_t FindBytes(ByteView buffer, const ByteBuffer& pattern, std::uint64_t start)
{
    if (pattern.empty() || start >= buffer.size() || buffer.size() - start < pattern.size())
        return npos;
    // memchr for the first byte keeps the scan one fast linear pass.
    const std::uint8_t* const begin = buffer.data();
    const std::uint8_t* const last = begin + (buffer.size() - pattern.size());
    const std::uint8_t* at = begin + start;
    while (at <= last) {
        const void* hit = std::memchr(at, pattern[0], std::size_t(last - at) + 1);
        if (!hit)
            return npos;
        at = static_cast<const std::uint8_t*>(hit);
        if (std::memcmp(at, pattern.data(), pattern.size()) == 0)
            return std::uint64_t(at - begin);
        ++at;
    }
    return npos;
}

std::uint64_t FindLastBytes(ByteView buffer, const ByteBuffer& pattern)
{
    if (pattern.empty() || pattern.size() > buffer.size())
        return npos;
    for (std::uint64_t candidate = buffer.size() - pattern.size() + 1; candidate-- > 0;) {
        if (buffer[candidate] == pattern[0] &&
            std::memcmp(buffer.data() + candidate, pattern.data(), pattern.size()) == 0)
            return candidate;
    }
    return npos;
}

ByteBuffer Slice(ByteView buffer, std::uint64_t position, std::uint64_t count)
{
    if (position >= buffer.size())
        return {};
    const std::uint64_t take = std::min<std::uint64_t>(count, buffer.size() - position);
    return ByteBuffer(buffer.begin() + std::ptrdiff_t(position), buffer.begin() + std::ptrdiff_t(position + take));
}

} // namespace data_repair::binary
