/*
 * Extracts the plain text of an RTF document in one pass over its bytes. Text bytes gather in
 * `pending`, and flush() decodes them as one run in the code page of the current font, or of the
 * document if the font has none. Every brace and control word therefore flushes before it changes
 * the state. Braces save and restore State, controlWord() parses a word and its number, and
 * apply() carries it out.
 */
#include "recovery/RtfText.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/HexDigit.h"
#include "recovery/TextContent.h"

namespace recovery {

namespace {

constexpr qsizetype inputLimit = 2 * 1024 * 1024;
// Counted in UTF-16 units, not bytes.
constexpr qsizetype outputLimit = 100000;
// A deeper nesting ends the scan, and the text found so far is returned.
constexpr qsizetype groupLimit = 512;

// Groups that hold data rather than visible text. Each word sets `skip` until its group closes.
constexpr std::array<const char*, 8> ignoredDestinations{
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "fldinst", "datastore"};

// What an opening brace saves and the matching closing brace brings back.
struct State {
    bool skip = false;
    bool fontTable = false;
    quint32 unicodeSkip = 1;
    qint32 font = -1;
    qint32 codePage = 1252;
};

// Charsets 0 and 1 take the document's code page as it is at that moment, so \ansicpg has to come
// before the font table. An unknown charset adds no entry, and flush() falls back to the
// document's page.
std::optional<quint32> charsetCodePage(qint32 charset, qint32 documentCodePage)
{
    switch (charset) {
    case 0:
    case 1: return static_cast<quint32>(documentCodePage);
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return std::nullopt;
    }
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

class RtfScanner {
public:
    RtfScanner(const QByteArray& bytes, bool* invalid) : data(bytes), invalid(invalid) {}

    QString run()
    {
        const qsizetype end = std::min(data.size(), inputLimit);
        qsizetype position = 0;
        while (position < end && output.size() <= outputLimit - 1) {
            const char c = data.at(position);
            if (c == '{') {
                flush();
                if (stack.size() >= groupLimit)
                    break;
                stack.append(state);
                ++position;
            } else if (c == '}') {
                flush();
                // A closing brace without a partner is passed over and leaves the state alone.
                if (!stack.isEmpty())
                    state = stack.takeLast();
                ++position;
            } else if (c == '\r' || c == '\n') {
                // Raw line ends are only layout of the source; breaks in the text come from \par,
                // \line and \row.
                ++position;
            } else if (c != '\\') {
                emitByte(c);
                ++position;
            } else if (position + 1 >= data.size()) {
                break;
            } else {
                position = escape(position);
            }
        }
        flush();
        return output.left(outputLimit);
    }

private:
    bool hasRoom() const { return output.size() < outputLimit; }

    void emitByte(char c)
    {
        if (pendingFallback > 0) {
            --pendingFallback;
            return;
        }
        if (!state.skip && hasRoom())
            pending.append(c);
    }

    // Decodes whole runs because a character may span several bytes: in code page 936, `\'c4\'e3`
    // is one character. A run that fails becomes a single replacement character and sets the
    // caller's flag.
    void flush()
    {
        if (pending.isEmpty())
            return;
        const auto fontPage = fontCodePages.constFind(state.font);
        const quint32 codePage = fontPage != fontCodePages.constEnd() ? fontPage.value()
                                                                       : static_cast<quint32>(state.codePage);
        bool failed = false;
        const QString text = decodeCodePage(pending, codePage, &failed);
        pending.clear();
        if (failed) {
            if (invalid)
                *invalid = true;
            if (hasRoom())
                output.append(QChar::ReplacementCharacter);
            return;
        }
        output.append(text.left(outputLimit - output.size()));
    }

    // Handles the backslash at `position`; returns the position after it.
    qsizetype escape(qsizetype position)
    {
        // run() has made sure that a byte follows the backslash.
        const char next = data.at(position + 1);
        if (next == '\\' || next == '{' || next == '}') {
            emitByte(next);
            return position + 2;
        }
        if (next == '~') {
            emitByte(' ');
            return position + 2;
        }
        // Marks a destination that readers may ignore if they do not know it; here each such group
        // is skipped.
        if (next == '*') {
            flush();
            state.skip = true;
            return position + 2;
        }
        if (next == '\'' && position + 3 < data.size()) {
            const int high = vemtra::platform::hexDigitValue(data.at(position + 2));
            const int low = vemtra::platform::hexDigitValue(data.at(position + 3));
            // `\'e9` gives 14 * 16 + 9 = 233. With a bad digit, all four bytes are consumed and
            // nothing is added.
            if (high >= 0 && low >= 0)
                emitByte(static_cast<char>(high * 16 + low));
            return position + 4;
        }
        return controlWord(position);
    }

    qsizetype controlWord(qsizetype position)
    {
        flush();
        qsizetype cursor = position + 1;
        const qsizetype nameStart = cursor;
        while (cursor < data.size() && isAsciiLetter(data.at(cursor)))
            ++cursor;
        const QByteArray name = data.mid(nameStart, cursor - nameStart);

        const qsizetype parameterStart = cursor;
        if (cursor < data.size() && data.at(cursor) == '-')
            ++cursor;
        while (cursor < data.size() && data.at(cursor) >= '0' && data.at(cursor) <= '9')
            ++cursor;
        bool hasParameter = false;
        // Fails for a missing number, a lone minus sign or one beyond 32 bits; the word then
        // counts as having no parameter, though its digits are consumed.
        const qint32 parameter = data.mid(parameterStart, cursor - parameterStart).toInt(&hasParameter);

        if (name.isEmpty() && cursor == position + 1)
            cursor = position + 2; // a control symbol: the backslash and its character

        apply(name, hasParameter, parameter, cursor);
        // One space after a control word ends it and is not text. After \bin data, apply() has
        // already taken that space, so a space here is content.
        if (cursor < data.size() && data.at(cursor) == ' ' && !(name == "bin" && hasParameter && parameter > 0))
            ++cursor;
        return cursor;
    }

    void apply(const QByteArray& name, bool hasParameter, qint32 parameter, qsizetype& cursor)
    {
        if (std::any_of(ignoredDestinations.begin(), ignoredDestinations.end(),
                        [&](const char* destination) { return name == destination; }))
            state.skip = true;
        if (name == "fonttbl")
            state.fontTable = true;
        if (name == "ansicpg" && hasParameter && parameter > 0)
            state.codePage = parameter;
        if ((name == "f" || name == "deff") && hasParameter)
            state.font = parameter;
        // `\f1\fcharset204` inside the font table maps font 1 to code page 1251. This works
        // although the table's text is skipped.
        if (state.fontTable && hasParameter) {
            if (name == "cpg" && parameter > 0)
                fontCodePages.insert(state.font, static_cast<quint32>(parameter));
            if (name == "fcharset") {
                if (const auto codePage = charsetCodePage(parameter, state.codePage))
                    fontCodePages.insert(state.font, *codePage);
            }
        }
        // Raw data may contain braces and backslashes, so it is jumped over unread, at most to the
        // end of the bytes.
        if (name == "bin" && hasParameter && parameter > 0) {
            if (cursor < data.size() && data.at(cursor) == ' ')
                ++cursor;
            cursor += std::min<qsizetype>(parameter, data.size() - cursor);
            return;
        }
        if (name == "uc" && hasParameter) {
            state.unicodeSkip = static_cast<quint32>(std::clamp(parameter, 0, 16));
        } else if (name == "u" && hasParameter) {
            // Values above 32767 are written as negative numbers: -4064 becomes 61472, or U+F020.
            // The result goes straight to the output, which is in order because controlWord() has
            // flushed.
            if (!state.skip && hasRoom())
                output.append(QChar(static_cast<char16_t>(static_cast<quint16>(parameter))));
            pendingFallback = static_cast<qint32>(state.unicodeSkip);
        } else if (name == "par" || name == "line" || name == "row") {
            emitByte('\n');
        } else if (name == "tab" || name == "cell") {
            emitByte('\t');
        }
    }

    const QByteArray& data;
    bool* invalid;
    QString output;
    QByteArray pending;
    qint32 pendingFallback = 0;
    State state;
    QList<State> stack;
    // Kept outside State, so that the mapping outlives the font table's group.
    QHash<qint32, quint32> fontCodePages;
};

} // namespace

// `invalid` may be null; otherwise it is reset first and set if a run cannot be decoded.
QString rtfText(const QByteArray& bytes, bool* invalid)
{
    if (invalid)
        *invalid = false;
    return RtfScanner(bytes, invalid).run();
}

} // namespace recovery
