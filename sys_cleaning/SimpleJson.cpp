/*
 * Reads JSON text into a tree of JsonValue and escapes strings for writing. ParseJson runs a
 * Parser, a recursive descent over one shared position: ParseValue picks the method by the first
 * character, and arrays and objects call back into it for their elements. A syntax error throws
 * std::runtime_error, so a caller gets a whole tree or none. The typed readers take the pointer
 * Find returns, null included, so a missing key and a value of the wrong kind both end in a
 * default. JsonEscapeBytes and the Decoded mode are counterparts that carry bytes outside UTF-8
 * through JSON.
 */
#include "sys_cleaning/SimpleJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sys_cleaning::common {

const JsonValue* JsonValue::Find(const std::string& key) const
{
    // The pointer leads into this value's own map, so it must not be used after the value is gone.
    const auto it = objectValue.find(key);
    return it == objectValue.end() ? nullptr : &it->second;
}

namespace {

[[noreturn]] void Fail(const char* message)
{
    throw std::runtime_error(message);
}

bool IsJsonSpace(char c)
{
    // Vertical tab and form feed are accepted besides the four blanks that JSON itself allows.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

void AppendUtf8(std::string& out, uint32_t code)
{
    // The lead byte tells the length and each further byte carries six bits. 0x20AC takes the
    // three-byte branch and becomes E2 82 AC. Surrogates are not checked here; DecodeUnicodeEscape
    // joins or rejects them first.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Holds the text by reference, so the text must outlive the parser. pos is the next unread
// character, and a parse method leaves it just behind what it read; depth counts the arrays and
// objects now open.
struct Parser {
    const std::string& text;
    JsonEscapes escapes = JsonEscapes::Kept;
    size_t pos = 0;
    int depth = 0;

    bool AtEnd() const { return pos >= text.size(); }

    void SkipSpace()
    {
        while (!AtEnd() && IsJsonSpace(text[pos]))
            ++pos;
    }

    bool Literal(const char* word, size_t length)
    {
        // compare clips at the end of the text, so a cut-off word simply does not match. pos moves
        // only on a match, which lets ParseValue try "false" at the same place after "true".
        if (text.compare(pos, length, word) != 0 || text.size() - pos < length)
            return false;
        pos += length;
        return true;
    }

    JsonValue ParseValue()
    {
        SkipSpace();
        if (AtEnd())
            Fail("unexpected end of JSON input");
        const char c = text[pos];
        JsonValue value;
        if (c == '"') {
            value.kind = JsonKind::String;
            value.stringValue = ParseString();
        } else if (c == '-' || IsDigit(c)) {
            value.kind = JsonKind::Number;
            value.numberValue = ParseNumber();
        } else if (c == 't' || c == 'f') {
            value.kind = JsonKind::Bool;
            if (Literal("true", 4))
                value.boolValue = true;
            else if (!Literal("false", 5))
                Fail("unexpected JSON token");
        } else if (c == 'n') {
            if (!Literal("null", 4))
                Fail("unexpected JSON token");
        } else if (c == '[') {
            ParseArray(value);
        } else if (c == '{') {
            ParseObject(value);
        } else {
            Fail("invalid JSON value");
        }
        return value;
    }

    double ParseNumber()
    {
        const size_t start = pos;
        if (text[pos] == '-')
            ++pos;
        while (!AtEnd() && IsDigit(text[pos]))
            ++pos;
        if (!AtEnd() && text[pos] == '.') {
            ++pos;
            while (!AtEnd() && IsDigit(text[pos]))
                ++pos;
        }
        // The sign is taken off here and put back at the end, so the range handling below sees
        // only digits and the point and works alike for both signs.
        const bool negative = text[start] == '-';
        const char* first = text.data() + start + (negative ? 1 : 0);
        // With no digit there is nothing for from_chars to convert, so the result is zero.
        const char* last = text.data() + pos;
        if (first == last || (last - first == 1 && *first == '.'))
            return 0.0;
        // from_chars, unlike strtod, ignores the locale: "." is always the point.
        double number = 0.0;
        const auto [end, error] = std::from_chars(first, last, number, std::chars_format::fixed);
        if (error == std::errc::result_out_of_range) {
            // Too large for a double when the whole part has a non-zero
            // digit, else too small: infinity or zero.
            const char* point = std::find(first, last, '.');
            // In "1" followed by 400 zeros the search finds the 1 and gives HUGE_VAL. In "0."
            // followed by 400 zeros and a 1 it reaches the point without a hit and gives zero.
            number = std::find_if(first, point, [](char c) { return c > '0'; }) != point ? HUGE_VAL : 0.0;
        }
        return negative ? -number : number;
    }

    std::string ParseString()
    {
        SkipSpace();
        if (AtEnd() || text[pos] != '"')
            Fail("unexpected JSON character");
        ++pos;
        std::string out;
        while (true) {
            if (AtEnd())
                Fail("unterminated JSON string");
            const char c = text[pos++];
            if (c == '"')
                return out;
            if (c != '\\') {
                // Bytes are copied as they stand, with no check for UTF-8 or control characters.
                out += c;
                continue;
            }
            if (AtEnd())
                Fail("unterminated JSON escape");
            const char escape = text[pos++];
            switch (escape) {
            case '"': case '/': case '\\': out += escape; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (text.size() - pos < 4)
                    Fail("invalid JSON unicode escape");
                if (escapes == JsonEscapes::Decoded) {
                    DecodeUnicodeEscape(out);
                    break;
                }
                out += "\\u";
                out.append(text, pos, 4);
                pos += 4;
                break;
            default: Fail("invalid JSON escape");
            }
        }
    }

    uint32_t HexUnit(size_t at) const
    {
        if (text.size() < at + 4)
            Fail("invalid JSON unicode escape");
        uint32_t unit = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, unit, 16);
        // from_chars stops without an error at the first character that is no hex digit: "12G4"
        // would pass as 0x12 if the end were not compared too.
        if (error != std::errc() || end != text.data() + at + 4)
            Fail("invalid JSON unicode escape");
        return unit;
    }

    // The four digits after "\u" at pos, with the low half that must follow
    // a high surrogate.
    void DecodeUnicodeEscape(std::string& out)
    {
        uint32_t code = HexUnit(pos);
        pos += 4;
        if (code >= 0xDC80 && code <= 0xDCFF) {
            out += static_cast<char>(code & 0xFF);
            return;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (text.compare(pos, 2, "\\u") != 0)
                Fail("invalid JSON unicode escape");
            const uint32_t low = HexUnit(pos + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                Fail("invalid JSON unicode escape");
            pos += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            Fail("invalid JSON unicode escape");
        }
        AppendUtf8(out, code);
    }

    void Enter()
    {
        // The limit turns deeply nested input into an error before the recursion can use up the
        // stack. Each normal exit of ParseArray and ParseObject lowers depth again, so siblings do
        // not add up: "[[],[]]" reaches only 2.
        if (++depth > kMaxJsonDepth)
            Fail("JSON nesting too deep");
    }

    void ParseArray(JsonValue& value)
    {
        Enter();
        value.kind = JsonKind::Array;
        ++pos;
        SkipSpace();
        if (!AtEnd() && text[pos] == ']') {
            ++pos;
            --depth;
            return;
        }
        while (true) {
            // After a comma a value must follow, so "[1,]" fails in ParseValue at the bracket.
            value.arrayValue.push_back(ParseValue());
            SkipSpace();
            if (AtEnd())
                Fail("unexpected JSON character");
            const char c = text[pos++];
            if (c == ']')
                break;
            if (c != ',')
                Fail("unexpected JSON character");
        }
        --depth;
    }

    void ParseObject(JsonValue& value)
    {
        Enter();
        value.kind = JsonKind::Object;
        ++pos;
        SkipSpace();
        if (!AtEnd() && text[pos] == '}') {
            ++pos;
            --depth;
            return;
        }
        while (true) {
            std::string key = ParseString();
            SkipSpace();
            if (AtEnd() || text[pos] != ':')
                Fail("unexpected JSON character");
            ++pos;
            // A repeated key overwrites the earlier value: {"a":1,"a":2} keeps 2.
            value.objectValue[std::move(key)] = ParseValue();
            SkipSpace();
            if (AtEnd())
                Fail("unexpected JSON character");
            const char c = text[pos++];
            if (c == '}')
                break;
            if (c != ',')
                Fail("unexpected JSON character");
        }
        --depth;
    }
};

} // namespace

JsonValue ParseJson(const std::string& text, JsonEscapes escapes)
{
    Parser parser{text, escapes};
    // A leading UTF-8 byte order mark is skipped, since ParseValue would reject its first byte.
    if (text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        parser.pos = 3;
    JsonValue value = parser.ParseValue();
    parser.SkipSpace();
    if (!parser.AtEnd())
        Fail("unexpected trailing JSON input");
    return value;
}

std::string JsonString(const JsonValue* value, const std::string& fallback)
{
    return value && value->kind == JsonKind::String ? value->stringValue : fallback;
}

bool JsonBool(const JsonValue* value, bool fallback)
{
    return value && value->kind == JsonKind::Bool ? value->boolValue : fallback;
}

uint64_t JsonUInt64(const JsonValue* value, uint64_t fallback)
{
    if (!value || value->kind != JsonKind::Number)
        return fallback;
    const double number = value->numberValue;
    // 2^64 and above (infinity included) cannot be held: the fallback stands.
    if (!(number >= 0.0) || number >= 18446744073709551616.0)
        return fallback;
    // The cast drops the fraction, so 3.9 gives 3. Whole numbers above 2^53 may already have been
    // rounded, as they are held as a double.
    return static_cast<uint64_t>(number);
}

std::vector<std::string> JsonStringArray(const JsonValue* value)
{
    std::vector<std::string> strings;
    if (!value)
        return strings;
    // A single string counts as a list of one. In an array, elements of another kind are dropped,
    // so the result can be shorter and its indexes need not match those of the array.
    if (value->kind == JsonKind::String) {
        strings.push_back(value->stringValue);
    } else if (value->kind == JsonKind::Array) {
        for (const JsonValue& element : value->arrayValue) {
            if (element.kind == JsonKind::String)
                strings.push_back(element.stringValue);
        }
    }
    return strings;
}

namespace {

// The two-character escape of a byte that both escaping forms write so, or
// null.
const char* ShortEscape(char c)
{
    switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return nullptr;
    }
}

} // namespace

std::string JsonEscape(const std::string& text)
{
    // Only the bytes ShortEscape knows are changed; other control characters and invalid UTF-8
    // pass through, unlike in AppendJsonEscapeBytes.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (const char* escape = ShortEscape(c))
            out += escape;
        else
            out += c;
    }
    return out;
}

size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    // Gives the length of the valid UTF-8 sequence at i, or 0 if none starts there. i must lie
    // inside the text, as the lead byte is read without a check.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // Limits of the second byte, narrowed for four lead bytes: after E0 and F0 they shut out
    // overlong forms, after ED the surrogates, and after F4 code points above 0x10FFFF. Further
    // bytes use the full range 80 to BF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

void AppendJsonEscapeBytes(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceLength(text, i);
        char escaped[8];
        if (length == 0) {
            // Only the one byte is escaped and the scan resumes at the next, so a broken sequence
            // loses nothing. A length of 0 implies a byte of at least 0x80, which keeps the escape
            // within dc80 to dcff, the range the decoder maps back.
            std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
            out += escaped;
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        if (const char* escape = ShortEscape(text[i])) {
            out += escape;
        } else if (c < 0x20) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += text[i];
        }
        ++i;
    }
}

std::string JsonEscapeBytes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendJsonEscapeBytes(out, text);
    return out;
}

} // namespace sys_cleaning::common
