// The string table every LZW decoder keeps: GIF's and TIFF's codings differ
// only in how codes are packed and when the code width grows. Each code past
// the roots stands for an earlier code's string plus one byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace data_repair {

class LzwStrings {
public:
    static constexpr unsigned kMaxCodes = 4096;

    // roots codes stand for single bytes; the first string added gets firstFree.
    LzwStrings(unsigned roots, unsigned firstFree);

    void Reset() { m_next = m_firstFree; }
    // The code the next string added gets.
    unsigned Next() const { return m_next; }

    // The bytes code stands for, in order (valid until the next call), and
    // the string previous + their first byte added to the table; previous is
    // the code read before it since the last reset, -1 when none. Empty when
    // no table holds code: the data is damaged.
    std::span<const std::uint8_t> Take(unsigned code, int previous);

private:
    unsigned m_roots;
    unsigned m_firstFree;
    unsigned m_next;
    std::array<std::uint16_t, kMaxCodes> m_prefix{};
    std::array<std::uint8_t, kMaxCodes> m_suffix{};
    std::array<std::uint8_t, kMaxCodes> m_first{};
    std::array<std::uint8_t, kMaxCodes> m_string{};
};

} // namespace data_repair
