/*
 * Builds and writes the lines the commands print, and converts text to and from the escaped form
 * used in their fields. Escaping leaves no TAB or line break inside a field, which is what lets a
 * reader split lines and fields again. PrintLine joins fields without escaping them, so callers do
 * that first; PrintError and PrintSummary are built on it.
 */
#include "cleanup_cli_output.h"

#include <algorithm>
#include <cstdio>

#include "platform/HexDigit.h"

namespace cleanup_cli {

namespace {

// Length of the valid UTF-8 sequence starting at i, 0 when it is not one.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    // Plain char may be signed, and a byte such as 0xC3 would then compare as negative in the
    // range tests.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned minimum = 0;
    unsigned codePoint = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; 0x80 to
    // 0xBF are continuation bytes and cannot lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range (F4 90
    // 80 80 gives 0x110000) and surrogates (ED A0 80 gives 0xD800).
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

void AppendEscapedField(std::string& out, const std::string& text)
{
    // Most fields are plain ASCII: those are written as they are.
    if (std::none_of(text.begin(), text.end(), [](char c) {
            // Must name every character the loop below escapes, or the shortcut would let it
            // through raw.
            return static_cast<unsigned char>(c) >= 0x80 || c == '\t' || c == '\n' || c == '\r' || c == '\\';
        })) {
        out += text;
        return;
    }
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            const size_t length = Utf8SequenceLength(text, i);
            if (length == 0) {
                // Room for the backslash, the x, two digits and the closing zero.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
                // Steps over one byte only, so the bytes after a broken lead are judged afresh and
                // valid text among them is kept.
                ++i;
                continue;
            }
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
}

std::string EscapeField(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscapedField(out, text);
    return out;
}

bool UnescapeField(std::string_view text, std::string& out)
{
    if (text.find('\\') == std::string_view::npos) {
        out.assign(text);
        return true;
    }
    // From here text must not be a view into out, whose contents are dropped. After a false return
    // out holds the part decoded so far.
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Here i is at the x and both digits must exist: "\x4" fails with 3 >= 3, while "\x41"
            // gives 4 * 16 + 1 = 65, the letter A. Exactly two digits are taken, so a hex letter
            // that follows stays ordinary text.
            if (i + 2 >= text.size())
                return false;
            const int high = vemtra::platform::hexDigitValue(text[i + 1]);
            const int low = vemtra::platform::hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

void PrintLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += '\t';
        line += fields[i];
    }
    line += '\n';
    // Writes by length, so a zero byte inside a field does not cut the line short.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Goes to standard output among the findings, so a reader of the lines sees the failure too.
void PrintError(int code, const std::string& message)
{
    PrintLine({"error", std::to_string(code), EscapeField(message)});
}

void PrintSummary(int code, const std::vector<std::pair<std::string, std::string>>& counts, double seconds)
{
    std::string text = "result=" + std::to_string(code);
    // The pairs share one TAB field and are split by spaces, so keys and values must contain
    // neither.
    for (const auto& [key, value] : counts)
        text += " " + key + "=" + value;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3f", seconds);
    text += std::string(" seconds=") + figure;
    PrintLine({"summary", text});
}

void AddFreedLater(std::vector<std::pair<std::string, std::string>>& counts, uint64_t bytes)
{
    if (bytes > 0)
        counts.emplace_back("freed-later", std::to_string(bytes));
}

} // namespace cleanup_cli
