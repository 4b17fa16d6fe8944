#include "PdfContentSyntax.h"

#include <cstdint>
#include <cstring>

#include "PdfCharacters.h"

namespace data_repair::pdf {

namespace {

enum Class : std::uint8_t { kRegular, kSpace, kDelimiter, kRefused };

// NUL, other control bytes and bytes above 7F are valid in places but read
// differently by different parsers: refused, so the library decides.
struct Classes {
    Class of[256];
    constexpr Classes() : of()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = c < 0x21 || c > 0x7E ? kRefused : kRegular;
        for (const char* c = " \t\n\r\f"; *c; ++c)
            of[static_cast<unsigned char>(*c)] = kSpace;
        for (const char* c = "()<>[]{}/%"; *c; ++c)
            of[static_cast<unsigned char>(*c)] = kDelimiter;
    }
};
constexpr Classes kClasses;

bool IsHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An integer of at most 15 digits (no overflow anywhere) or a real, with an
// optional sign: [+-]?(d+(.d*)?|.d+).
bool IsPlainNumber(const unsigned char* token, std::size_t length)
{
    std::size_t i = token[0] == '+' || token[0] == '-' ? 1 : 0;
    std::size_t whole = 0, fraction = 0;
    while (i < length && IsDigit(token[i]))
        ++i, ++whole;
    const bool point = i < length && token[i] == '.';
    if (point)
        ++i;
    while (i < length && IsDigit(token[i]))
        ++i, ++fraction;
    if (i != length || whole + fraction == 0)
        return false;
    return point || whole <= 15;
}

// The end of a comment: the next end of line, or the content's end.
// Comments can be most of a content stream; found at memory speed.
std::size_t CommentEnd(const unsigned char* data, std::size_t size, std::size_t at)
{
    const void* newline = std::memchr(data + at, '\n', size - at);
    const std::size_t lineEnd = newline ? std::size_t(static_cast<const unsigned char*>(newline) - data) : size;
    const void* ret = std::memchr(data + at, '\r', lineEnd - at);
    return ret ? std::size_t(static_cast<const unsigned char*>(ret) - data) : lineEnd;
}

// Skips a literal string from its opening parenthesis; 0 when it does not
// end within the content.
std::size_t LiteralStringEnd(const unsigned char* data, std::size_t size, std::size_t at)
{
    int nesting = 0;
    for (std::size_t i = at; i < size; ++i) {
        const unsigned char c = data[i];
        if (c == '\\')
            ++i;
        else if (c == '(')
            ++nesting;
        else if (c == ')' && --nesting == 0)
            return i + 1;
    }
    return 0;
}

// Skips a hex string of whole bytes; 0 when it holds anything else.
std::size_t HexStringEnd(const unsigned char* data, std::size_t size, std::size_t at)
{
    std::size_t digits = 0;
    for (std::size_t i = at + 1; i < size; ++i) {
        const unsigned char c = data[i];
        if (c == '>')
            return digits % 2 == 0 ? i + 1 : 0;
        if (IsHexDigit(c))
            ++digits;
        else if (kClasses.of[c] != kSpace)
            return 0;
    }
    return 0;
}

// Skips a name from its slash; 0 for an empty name or a "#" escape that is
// not two hex digits of a byte other than 00.
std::size_t EscapedNameEnd(const unsigned char* data, std::size_t size, std::size_t at)
{
    std::size_t i = at + 1;
    while (i < size && kClasses.of[data[i]] == kRegular) {
        if (data[i] == '#') {
            if (i + 2 >= size || !IsHexDigit(data[i + 1]) || !IsHexDigit(data[i + 2]) ||
                (data[i + 1] == '0' && data[i + 2] == '0'))
                return 0;
            i += 3;
        } else {
            ++i;
        }
    }
    return i == at + 1 ? 0 : i;
}

bool IsUnsigned(const unsigned char* token, std::size_t length)
{
    if (length == 0 || length > 15)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (!IsDigit(token[i]))
            return false;
    return true;
}

std::size_t RegularEnd(const unsigned char* data, std::size_t size, std::size_t at)
{
    while (at < size && kClasses.of[data[at]] == kRegular)
        ++at;
    return at;
}

bool TokenIs(const unsigned char* data, std::size_t begin, std::size_t end, const char* word)
{
    const std::size_t length = std::strlen(word);
    return end - begin == length && std::memcmp(data + begin, word, length) == 0;
}

// Nesting deeper than any writer makes is left to the library, which has a
// bound of its own.
constexpr int kMostObjectNesting = 32;
// A dictionary of more keys than this is left to the library rather than
// searched for repeated keys at quadratic cost.
constexpr std::size_t kMostPlainKeys = 64;

std::size_t ObjectValueEnd(const unsigned char* data, std::size_t size, std::size_t at, int depth);

// From "<<" on; a key given twice is left to the library, which warns of it,
// and so is a key written with "#" escapes, which may name another key.
std::size_t DictionaryEnd(const unsigned char* data, std::size_t size, std::size_t at, int depth)
{
    struct Key {
        std::size_t begin, end;
    };
    Key keys[kMostPlainKeys];
    std::size_t count = 0;
    for (std::size_t i = at + 2;;) {
        i = SkipPlainSpace(data, size, i);
        if (i + 1 < size && data[i] == '>' && data[i + 1] == '>')
            return i + 2;
        if (i >= size || data[i] != '/' || count == kMostPlainKeys)
            return 0;
        const std::size_t keyEnd = EscapedNameEnd(data, size, i);
        if (keyEnd == 0 || std::memchr(data + i, '#', keyEnd - i))
            return 0;
        for (std::size_t k = 0; k < count; ++k)
            if (keys[k].end - keys[k].begin == keyEnd - i && std::memcmp(data + keys[k].begin, data + i, keyEnd - i) == 0)
                return 0;
        keys[count++] = {i, keyEnd};
        i = ObjectValueEnd(data, size, keyEnd, depth + 1);
        if (i == 0)
            return 0;
    }
}

std::size_t ArrayEnd(const unsigned char* data, std::size_t size, std::size_t at, int depth)
{
    for (std::size_t i = at + 1;;) {
        i = SkipPlainSpace(data, size, i);
        if (i < size && data[i] == ']')
            return i + 1;
        i = ObjectValueEnd(data, size, i, depth + 1);
        if (i == 0)
            return 0;
    }
}

// A number, or a reference when two unsigned integers and "R" follow each
// other (white space only between them).
std::size_t NumberOrReferenceEnd(const unsigned char* data, std::size_t size, std::size_t at, std::size_t end)
{
    if (!IsPlainNumber(data + at, end - at))
        return 0;
    if (!IsUnsigned(data + at, end - at))
        return end;
    std::size_t generation = end;
    while (generation < size && kClasses.of[data[generation]] == kSpace)
        ++generation;
    const std::size_t generationEnd = RegularEnd(data, size, generation);
    if (generation == end || !IsUnsigned(data + generation, generationEnd - generation))
        return end;
    std::size_t r = generationEnd;
    while (r < size && kClasses.of[data[r]] == kSpace)
        ++r;
    return r > generationEnd && TokenIs(data, r, RegularEnd(data, size, r), "R") ? r + 1 : end;
}

std::size_t ObjectValueEnd(const unsigned char* data, std::size_t size, std::size_t at, int depth)
{
    const std::size_t i = SkipPlainSpace(data, size, at);
    if (i >= size || depth > kMostObjectNesting)
        return 0;
    const unsigned char c = data[i];
    switch (kClasses.of[c]) {
    case kSpace:
    case kRefused:
        return 0;
    case kDelimiter:
        if (c == '(')
            return LiteralStringEnd(data, size, i);
        if (c == '<')
            return i + 1 < size && data[i + 1] == '<' ? DictionaryEnd(data, size, i, depth) : HexStringEnd(data, size, i);
        if (c == '/')
            return EscapedNameEnd(data, size, i);
        if (c == '[')
            return ArrayEnd(data, size, i, depth);
        return 0;
    case kRegular: {
        const std::size_t end = RegularEnd(data, size, i);
        if (IsDigit(c) || c == '+' || c == '-' || c == '.')
            return NumberOrReferenceEnd(data, size, i, end);
        return TokenIs(data, i, end, "true") || TokenIs(data, i, end, "false") || TokenIs(data, i, end, "null") ? end
                                                                                                                 : 0;
    }
    }
    return 0;
}

} // namespace

std::size_t SkipPlainSpace(const unsigned char* data, std::size_t size, std::size_t at)
{
    while (at < size) {
        if (kClasses.of[data[at]] == kSpace)
            ++at;
        else if (data[at] == '%')
            at = CommentEnd(data, size, at);
        else
            break;
    }
    return at;
}

std::size_t PlainObjectValueEnd(const unsigned char* data, std::size_t size, std::size_t at)
{
    return ObjectValueEnd(data, size, at, 0);
}

bool ContentPlainlyReadable(const unsigned char* data, std::size_t size)
{
    constexpr int kMostNesting = 64;
    int arrays = 0;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = data[i];
        switch (kClasses.of[c]) {
        case kSpace:
            ++i;
            continue;
        case kRefused:
            return false;
        case kDelimiter: {
            std::size_t end = 0;
            if (c == '%') {
                end = CommentEnd(data, size, i);
            } else if (c == '(') {
                end = LiteralStringEnd(data, size, i);
            } else if (c == '<') {
                // A dictionary's keys and values the library checks itself.
                end = i + 1 < size && data[i + 1] == '<' ? 0 : HexStringEnd(data, size, i);
            } else if (c == '/') {
                end = EscapedNameEnd(data, size, i);
            } else if (c == '[' && arrays < kMostNesting) {
                ++arrays;
                end = i + 1;
            } else if (c == ']' && arrays > 0) {
                --arrays;
                end = i + 1;
            }
            if (end == 0)
                return false;
            i = end;
            continue;
        }
        case kRegular: {
            std::size_t end = i;
            while (end < size && kClasses.of[data[end]] == kRegular)
                ++end;
            const unsigned char* token = data + i;
            const std::size_t length = end - i;
            if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
                if (!IsPlainNumber(token, length))
                    return false;
            } else if (arrays > 0 || (length == 2 && token[0] == 'B' && token[1] == 'I') ||
                       (length == 2 && token[0] == 'I' && token[1] == 'D')) {
                // An operator inside an array, or an inline image, whose data
                // only the library reads as it should.
                return false;
            }
            i = end;
            continue;
        }
        }
    }
    return arrays == 0;
}

} // namespace data_repair::pdf
