/*
 * Turns LZW codes into byte strings, each stored as a link to an earlier code plus one last byte;
 * Take returns a code's string and, given the code before it, also grows the table.
 */
#include "LzwStrings.h"

namespace data_repair {

LzwStrings::LzwStrings(unsigned roots, unsigned firstFree) : m_roots(roots), m_firstFree(firstFree), m_next(firstFree)
{
    for (unsigned i = 0; i < roots && i < kMaxCodes; ++i) {
        m_suffix[i] = std::uint8_t(i);
        m_first[i] = std::uint8_t(i);
    }
}

std::span<const std::uint8_t> LzwStrings::Take(unsigned code, int previous)
{
    const bool known = previous < 0 ? code < m_roots : code < m_next || (code == m_next && m_next < kMaxCodes);
    if (!known)
        return {};
    // The string is built from its last byte back.
    unsigned length = 0;
    unsigned walk = code;
    // This code is the very string being added now: with m_next 258, code 258 after 65 yields 65's
    // string plus its own first byte, so 65 65.
    if (code == m_next) {
        m_string[kMaxCodes - ++length] = m_first[unsigned(previous)];
        walk = unsigned(previous);
    }
    while (walk >= m_firstFree && length < kMaxCodes - 1) {
        m_string[kMaxCodes - ++length] = m_suffix[walk];
        walk = m_prefix[walk];
    }
    m_string[kMaxCodes - ++length] = std::uint8_t(walk);
    // walk now holds the string's first byte. A full table stops growing, but its codes still
    // decode.
    if (previous >= 0 && m_next < kMaxCodes) {
        m_prefix[m_next] = std::uint16_t(previous);
        m_suffix[m_next] = std::uint8_t(walk);
        m_first[m_next] = m_first[unsigned(previous)];
        ++m_next;
    }
    return std::span<const std::uint8_t>(m_string.data() + kMaxCodes - length, length);
}

} // namespace data_repair
