/*
 * Implements an owning UTF-16 string and its conversions to and from UTF-8. Constructors and edits
 * end in a freshly allocated, NUL-terminated array with a matching length, and edits discard the
 * cached UTF-8 copy. Searching, slicing and splitting build on each other and return new strings,
 * with npos meaning "not found". Number parsing stops at the first character it cannot use.
 */
#include "engine/core/BCString.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


unsigned BStrLen(const char16_t* text)
{
    unsigned n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

namespace {

// Orders by code unit value, and folds only a-z when asked. Both texts must be NUL-terminated; a
// prefix sorts first because its NUL is the smaller unit.
int compareUnits(const char16_t* a, const char16_t* b, bool foldCase)
{
    for (;; ++a, ++b) {
        char16_t x = foldCase ? asciiUpper(*a) : *a;
        char16_t y = foldCase ? asciiUpper(*b) : *b;
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

} // namespace

std::u16string Utf8ToUtf16(const char* bytes, size_t size)
{
    // Lenient: every malformed or truncated sequence becomes U+FFFD and decoding
    // goes on, so names read from damaged disks still show.
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes.
    out.reserve(size);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < size) {
        const unsigned char b = p[i];
        unsigned need = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // min is the smallest code point that needs this many bytes. It exposes overlong
            // forms: C0 80 decodes to 0, which is below 0x80, and becomes U+FFFD.
            need = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            need = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // j ends as the number of bytes consumed and stops before a byte that is no continuation.
        // For E2 82 41 it stops at 2, so one U+FFFD is written and 41 is still decoded as "A".
        size_t j = 1;
        for (; j <= need && i + j < size && (p[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (p[i + j] & 0x3F);
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += j;
            continue;
        }
        i += j;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* units, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char32_t cp = units[i];
        // Pairs a high surrogate only with a low one directly after it; the bound check keeps a
        // high surrogate at the end from reading past the input.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // unpaired surrogate
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC becomes E2 82 AC.
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

BString::BString() { assignUnits(nullptr, 0); }

BString::BString(const char16_t* text, int count)
{
    unsigned n = 0;
    if (text) {
        // A negative count means no limit. The scan also stops at a NUL, so count is an upper
        // bound and no NUL gets embedded.
        const unsigned limit = count < 0 ? npos : unsigned(count);
        while (n < limit && text[n])
            ++n;
    }
    assignUnits(text, n);
}

BString::BString(const char* text, int count)
{
    if (!text) {
        assignUnits(nullptr, 0);
        return;
    }
    // count is in bytes of UTF-8, not characters; when it is not negative, that many bytes are
    // read.
    const size_t bytes = count < 0 ? std::strlen(text) : size_t(count);
    const std::u16string units = Utf8ToUtf16(text, bytes);
    // Cuts the decoded text at its first NUL, which a counted input may contain.
    assignUnits(units.data(), BStrLen(units.c_str()));
}

BString::BString(const BString& other) { assignUnits(other.m_text, other.m_length); }

BString::BString(const BString* other)
{
    if (other)
        assignUnits(other->m_text, other->m_length);
    else
        assignUnits(nullptr, 0);
}

BString::BString(BString&& other) noexcept
    : m_text(other.m_text), m_narrow(other.m_narrow), m_length(other.m_length)
{
    other.m_text = nullptr;
    other.m_narrow = nullptr;
    other.m_length = 0;
    // Gives the moved-from string a new empty array, so it stays usable and its text pointer is
    // not null.
    other.assignUnits(nullptr, 0);
}

BString::~BString()
{
    delete[] m_text;
    delete[] m_narrow;
}

BString& BString::operator=(const BString& other)
{
    if (this != &other) {
        // The old array is kept aside because assignUnits overwrites the pointer without freeing
        // it.
        char16_t* old = m_text;
        m_text = nullptr;
        assignUnits(other.m_text, other.m_length);
        delete[] old;
        dropNarrow();
    }
    return *this;
}

BString& BString::operator=(BString&& other) noexcept
{
    if (this != &other) {
        delete[] m_text;
        dropNarrow();
        m_text = other.m_text;
        m_length = other.m_length;
        other.m_text = nullptr;
        other.assignUnits(nullptr, 0);
    }
    return *this;
}

// Allocates a new array and does not free the previous one, so the caller must have released,
// saved or handed it over first. The UTF-8 copy is left alone too.
void BString::assignUnits(const char16_t* units, unsigned count)
{
    m_text = new char16_t[count + 1];
    if (count)
        std::memcpy(m_text, units, count * sizeof(char16_t));
    m_text[count] = 0;
    m_length = count;
}

void BString::dropNarrow()
{
    delete[] m_narrow;
    m_narrow = nullptr;
}

// Converts anew on each call. The returned pointer belongs to this string and lasts until the next
// ToStr, an edit or destruction.
const char* BString::ToStr()
{
    dropNarrow();
    const std::string bytes = Utf16ToUtf8(m_text, m_length);
    m_narrow = new char[bytes.size() + 1];
    std::memcpy(m_narrow, bytes.data(), bytes.size());
    m_narrow[bytes.size()] = 0;
    return m_narrow;
}

// The argument is passed first, so the sign is reversed from strcmp: "a".Cmp("b") returns 1.
// Callers that sort must allow for this.
int BString::Cmp(const BString& other) const { return compareUnits(other.m_text, m_text, false); }

int BString::ICmp(const BString& other) const { return compareUnits(other.m_text, m_text, true); }

BString& BString::operator+=(const BString& other)
{
    const unsigned total = m_length + other.m_length;
    // Both parts are copied before the old array is freed, so appending a string to itself works.
    char16_t* joined = new char16_t[total + 1];
    std::memcpy(joined, m_text, m_length * sizeof(char16_t));
    std::memcpy(joined + m_length, other.m_text, other.m_length * sizeof(char16_t));
    joined[total] = 0;
    delete[] m_text;
    m_text = joined;
    m_length = total;
    dropNarrow();
    return *this;
}

BString BString::operator+(const BString& other) const
{
    BString joined(*this);
    joined += other;
    return joined;
}

BString& BString::Append(char16_t c)
{
    // A NUL is dropped, as it would end the text early.
    if (c) {
        const char16_t unit[2] = {c, 0};
        *this += BString(unit, 1);
    }
    return *this;
}

BString& BString::Number(unsigned value, unsigned radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    char16_t digits[20];
    int pos = 19;
    digits[pos] = 0;
    do {
        const unsigned d = value % radix;
        // Remainders come lowest digit first, so the buffer fills from its end: 255 in radix 16
        // writes "f" twice. The do-while lets 0 produce "0".
        digits[--pos] = char16_t(d < 10 ? u'0' + d : u'a' + d - 10);
        value /= radix;
    } while (value && pos > 0);
    *this = BString(digits + pos);
    return *this;
}

BString BString::Left(unsigned n) const { return n >= m_length ? *this : BString(m_text, int(n)); }

BString BString::Right(unsigned n) const
{
    return n >= m_length ? *this : BString(m_text + (m_length - n), int(n));
}

BString BString::Mid(unsigned start, unsigned n) const
{
    // A start at or past the end gives an empty string. On "abcdef", start 2 and n 3 give "cde";
    // npos takes the rest.
    if (start >= m_length)
        return BString();
    if (n == npos || start + n > m_length)
        return BString(m_text + start);
    return BString(m_text + start, int(n));
}

unsigned BString::IndexOf(const BString& needle) const
{
    // An empty needle is reported as not found, so split and IinStr treat that case themselves.
    if (m_length == 0 || needle.m_length == 0 || needle.m_length > m_length)
        return npos;
    for (unsigned i = 0; i + needle.m_length <= m_length; ++i)
        if (std::memcmp(m_text + i, needle.m_text, needle.m_length * sizeof(char16_t)) == 0)
            return i;
    return npos;
}

unsigned BString::IndexOf(char16_t c) const
{
    for (unsigned i = 0; i < m_length; ++i)
        if (m_text[i] == c)
            return i;
    return npos;
}

unsigned BString::LastIndexOf(char16_t c) const
{
    // Testing before the decrement lets index 0 be checked without the unsigned counter wrapping.
    for (unsigned i = m_length; i-- > 0;)
        if (m_text[i] == c)
            return i;
    return npos;
}

unsigned BString::Count(char16_t c) const
{
    unsigned n = 0;
    for (unsigned i = 0; i < m_length; ++i)
        n += m_text[i] == c;
    return n;
}

unsigned BString::ToUInt(unsigned base) const
{
    // Same results as a 32-bit wide strtoul: sign accepted, overflow saturates.
    std::string ascii;
    // Stops at the first non-ASCII unit, so the digits before it still count.
    for (unsigned i = 0; i < m_length && m_text[i] < 0x80; ++i)
        ascii.push_back(char(m_text[i]));
    const char* p = ascii.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The sign was consumed above, and strtoull would accept another one; this makes "+-5" give 0.
    if (*p == '+' || *p == '-')
        return 0;
    // strtoull sets errno only on failure, so an old ERANGE must be cleared first.
    errno = 0;
    const unsigned long long value = std::strtoull(p, nullptr, int(base));
    if (errno == ERANGE || value > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    // Negation wraps modulo 2^32: "-1" gives 4294967295.
    return negative ? unsigned(0u - unsigned(value)) : unsigned(value);
}

// Takes no sign, leading space or prefix, and returns what was read before the first unusable
// character: "1f" in base 16 gives 31, "12x" in base 10 gives 12. Text without a leading digit
// gives 0.
unsigned long long BString::ToULonglong(unsigned long long base) const
{
    unsigned long long value = 0;
    for (unsigned i = 0; i < m_length; ++i) {
        const char16_t c = m_text[i];
        unsigned long long digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'z')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'Z')
            digit = c - u'A' + 10;
        else
            break;
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    return value;
}

BString BString::GetExName() const
{
    const unsigned dot = LastIndexOf(u'.');
    // The result keeps its dot: "a.txt" gives ".txt". A text whose only dot comes first, such as
    // ".cfg", has no extension here.
    if (dot == npos || dot == 0)
        return BString();
    return Mid(dot, npos);
}

// Returns a new list of newly allocated strings. "a,b" gives two pieces, and a separator at the
// very end adds no empty piece, so "a," gives one. Empty text gives one empty piece; a null
// separator gives an empty list.
BList<BString*>* BString::split(const char16_t* separator) const
{
    auto* pieces = new BList<BString*>();
    if (!separator || !m_text)
        return pieces;
    const BString sep(separator);
    unsigned pos = 0;
    do {
        const BString rest = Mid(pos, npos);
        // An empty separator never matches, so the whole text becomes a single piece.
        const unsigned found = sep.IsEmpty() ? npos : rest.IndexOf(sep);
        if (found == npos) {
            pieces->Append(new BString(rest));
            break;
        }
        pieces->Append(new BString(rest.Left(found)));
        pos += found + sep.Length();
    } while (pos < m_length);
    return pieces;
}

void BString::Touppercase()
{
    for (unsigned i = 0; i < m_length; ++i)
        m_text[i] = asciiUpper(m_text[i]);
    dropNarrow();
}

bool BString::IinStr(const char16_t* text, const char16_t* part)
{
    // Works on copies because upper-casing changes the string in place.
    BString haystack(text);
    BString needle(part);
    // An empty part counts as contained in any text.
    if (needle.IsEmpty())
        return true;
    haystack.Touppercase();
    needle.Touppercase();
    return haystack.IndexOf(needle) != npos;
}

BString& BString::sprintf(const char* format, ...)
{
    // Formats as UTF-8 and keeps at most 4095 bytes. The text is replaced only after formatting,
    // so an argument may point to this string's own ToStr result.
    char buffer[4096] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *this = BString(buffer);
    return *this;
}
