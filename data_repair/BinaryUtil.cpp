#include "BinaryUtil.h"

#include <algorithm>
#include <cstring>
#include <span>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/MappingResidency.h"

namespace data_repair::binary {

namespace {

// memchr for the first byte, then a full compare: one linear pass, fast
// unless the first byte is common in the data.
std::uint64_t FindByFirstByte(const std::uint8_t* begin, std::uint64_t size, const ByteBuffer& pattern,
                              std::uint64_t start)
{
    const std::uint8_t* const last = begin + (size - pattern.size());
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

// The earliest hit of the patterns from start; the first listed wins a tie.
PatternHit FirstOfEach(const std::uint8_t* begin, std::uint64_t size, std::span<const ByteBuffer* const> patterns,
                       std::uint64_t start)
{
    PatternHit best;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const ByteBuffer& pattern = *patterns[i];
        if (pattern.empty() || start >= size || size - start < pattern.size())
            continue;
        const std::uint64_t hit = FindByFirstByte(begin, size, pattern, start);
        if (hit < best.position)
            best = PatternHit{hit, i};
    }
    return best;
}

#if defined(__x86_64__)
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Compressed media stop a first-byte scan every few hundred bytes. Testing
// the first and the last byte of each pattern together, 32 places at a time,
// leaves about one false candidate in 65,536 places per pattern, and several
// patterns share one pass over the data. Gives no hit when none lies in the
// whole blocks; start is then where the blocks ended. The pattern count is a
// template argument so that the block loop keeps everything in registers.
template <std::size_t N>
__attribute__((target("avx2"))) PatternHit FindByEnds(const std::uint8_t* begin, std::uint64_t size,
                                                     std::span<const ByteBuffer* const> patterns,
                                                     std::uint64_t& start)
{
    constexpr std::uint64_t kBlock = 32;
    __m256i firsts[N];
    __m256i lasts[N];
    std::uint64_t lastOffsets[N];
    std::uint64_t reach = 0;
    for (std::size_t i = 0; i < N; ++i) {
        firsts[i] = _mm256_set1_epi8(static_cast<char>(patterns[i]->front()));
        lasts[i] = _mm256_set1_epi8(static_cast<char>(patterns[i]->back()));
        lastOffsets[i] = patterns[i]->size() - 1;
        reach = std::max(reach, lastOffsets[i]);
    }
    std::uint64_t at = start;
    for (; size - at >= reach + kBlock; at += kBlock) {
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + at));
        std::uint32_t candidates[N];
        std::uint32_t any = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + at + lastOffsets[i]));
            candidates[i] = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(heads, firsts[i]), _mm256_cmpeq_epi8(tails, lasts[i]))));
            any |= candidates[i];
        }
        if (__builtin_expect(any == 0, 1))
            continue;
        for (; any != 0; any &= any - 1) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(any));
            for (std::size_t i = 0; i < N; ++i) {
                const ByteBuffer& pattern = *patterns[i];
                if ((candidates[i] >> bit & 1u) != 0 && std::memcmp(begin + at + bit, pattern.data(), pattern.size()) == 0)
                    return PatternHit{at + bit, i};
            }
        }
    }
    start = at;
    return PatternHit{};
}

PatternHit FindByEndsOfAny(const std::uint8_t* begin, std::uint64_t size, std::span<const ByteBuffer* const> patterns,
                           std::uint64_t& start)
{
    switch (patterns.size()) {
    case 1:
        return FindByEnds<1>(begin, size, patterns, start);
    case 2:
        return FindByEnds<2>(begin, size, patterns, start);
    case 3:
        return FindByEnds<3>(begin, size, patterns, start);
    default:
        return FindByEnds<4>(begin, size, patterns, start);
    }
}
#endif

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

template <typename T>
void OverwriteLittle(ByteBuffer* buffer, std::uint64_t position, T value)
{
    if (!Fits(*buffer, position, sizeof(T)))
        return;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        (*buffer)[position + i] = std::uint8_t(value >> (8 * i));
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
void OverwriteLe32(ByteBuffer* b, std::uint64_t p, std::uint32_t v) { OverwriteLittle(b, p, v); }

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

namespace {

// A buffer this large is a mapped input: a search crosses it a window at a
// time and lets the process's hold on the pages it read settle between
// windows, so that a search at memory speed stays within the residency
// bound whatever the input's size.
constexpr std::uint64_t kSearchWindow = std::uint64_t(32) << 20;

// The first hit of search (over a buffer cut short, from an offset) at or
// after start; a hit is taken from a window only where it begins inside it,
// the overlap of longest − 1 bytes letting it end in the next one.
template <class Search>
PatternHit SearchByWindows(ByteView buffer, std::uint64_t start, std::size_t longest, const Search& search)
{
    for (std::uint64_t from = start; from < buffer.size(); from += kSearchWindow) {
        const std::uint64_t end = std::min<std::uint64_t>(buffer.size(), from + kSearchWindow + longest - 1);
        const PatternHit hit = search(buffer.first(std::size_t(end)), from);
        if (hit.position != npos && hit.position < from + kSearchWindow)
            return hit;
        vemtra::platform::MappingResidency::Settle();
    }
    return PatternHit{};
}

PatternHit FindFirstOfWhole(ByteView buffer, std::span<const ByteBuffer* const> patterns, std::uint64_t start)
{
    const bool usable = !patterns.empty() && std::none_of(patterns.begin(), patterns.end(), [](const ByteBuffer* p) {
        return p->empty();
    });
    if (!usable || start >= buffer.size())
        return FirstOfEach(buffer.data(), buffer.size(), patterns, start);
#if defined(__x86_64__)
    if (patterns.size() <= 4 && HasAvx2()) {
        const PatternHit hit = FindByEndsOfAny(buffer.data(), buffer.size(), patterns, start);
        if (hit.position != npos)
            return hit;
    }
#endif
    return FirstOfEach(buffer.data(), buffer.size(), patterns, start);
}

} // namespace

std::uint64_t FindBytes(ByteView buffer, const ByteBuffer& pattern, std::uint64_t start)
{
    if (pattern.size() == 1) {
        if (start >= buffer.size())
            return npos;
        if (buffer.size() - start <= kSearchWindow)
            return FindByFirstByte(buffer.data(), buffer.size(), pattern, start);
        return SearchByWindows(buffer, start, 1, [&](ByteView window, std::uint64_t from) {
                   return PatternHit{FindByFirstByte(window.data(), window.size(), pattern, from), 0};
               }).position;
    }
    const ByteBuffer* const patterns[] = {&pattern};
    return FindFirstOf(buffer, patterns, start).position;
}

PatternHit FindFirstOf(ByteView buffer, std::span<const ByteBuffer* const> patterns, std::uint64_t start)
{
    if (start >= buffer.size() || buffer.size() - start <= kSearchWindow || patterns.empty())
        return FindFirstOfWhole(buffer, patterns, start);
    std::size_t longest = 1;
    for (const ByteBuffer* pattern : patterns)
        longest = std::max(longest, pattern->size());
    return SearchByWindows(buffer, start, longest, [&](ByteView window, std::uint64_t from) {
        return FindFirstOfWhole(window, patterns, from);
    });
}

std::uint64_t FindLastBytes(ByteView buffer, const ByteBuffer& pattern)
{
    if (pattern.empty() || pattern.size() > buffer.size())
        return npos;
    // The first byte is looked for with the C library's backward search, a
    // word at a time: a long run without it (zeros after a header) is crossed
    // at memory speed.
    const std::uint8_t* const data = buffer.data();
    for (std::uint64_t end = buffer.size() - pattern.size() + 1; end > 0;) {
        const std::uint64_t low = end > kSearchWindow ? end - kSearchWindow : 0;
        const void* hit = ::memrchr(data + low, pattern[0], std::size_t(end - low));
        if (!hit) {
            if (low == 0)
                return npos;
            vemtra::platform::MappingResidency::Settle();
            end = low;
            continue;
        }
        const std::uint64_t candidate = std::uint64_t(static_cast<const std::uint8_t*>(hit) - data);
        if (std::memcmp(data + candidate, pattern.data(), pattern.size()) == 0)
            return candidate;
        end = candidate;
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
