/*
 * Turns the leading bytes of a file into preview text, or judges them binary. Evidence is tried in
 * a fixed order: file signature, the caller's chosen name, byte order mark, spread of zero bytes,
 * markup declaration, strict UTF-8, then a legacy code page. The first that applies settles the
 * encoding, even if decoding with it then reports errors; only a failed UTF-8 attempt moves on.
 * Past the signature check, results come from decode and are then screened by looksBinary, which
 * costs them their text.
 */
#include "recovery/TextContent.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <optional>

#include "platform/CodePage.h"

namespace recovery {

namespace {

constexpr qsizetype sampleLimit = 2 * 1024 * 1024;
constexpr qsizetype zeroPatternWindow = 8192;
constexpr qsizetype declarationWindow = 4096;

struct LegacyEncoding {
    const char* name;
    quint32 codePage;
};

// decode finds these names by exact spelling, letter case included, so names from outside must go
// through canonical first.
constexpr std::array<LegacyEncoding, 7> legacy{{
    {"GB18030", 54936},
    {"GBK", 936},
    {"Big5", 950},
    {"Shift_JIS", 932},
    {"EUC-KR", 949},
    {"Windows-1252", 1252},
    {"Windows-1251", 1251},
}};

constexpr std::array<const char*, 6> binarySignatures{
    "504b0304", "d0cf11e0a1b11ae1", "89504e470d0a1a0a", "1f8b", "ffd8ff", "255044462d"};

struct ByteOrderMark {
    const char* bytes;
    const char* encoding;
};

// The longer marks must come first: a file starting FF FE 00 00 also starts with FF FE and would
// otherwise be taken for UTF-16LE.
constexpr std::array<ByteOrderMark, 5> byteOrderMarks{{
    {"0000feff", "UTF-32BE"},
    {"fffe0000", "UTF-32LE"},
    {"efbbbf", "UTF-8"},
    {"feff", "UTF-16BE"},
    {"fffe", "UTF-16LE"},
}};

// Group 1 captures the name in both alternatives. The quote is optional only for meta, so
// charset=big5 inside a content attribute matches too, and [^>]* keeps the search within one tag.
const QRegularExpression& declaration()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(
            QStringLiteral(R"((?:<\?xml\b[^>]*\bencoding\s*=\s*["']|<meta\b[^>]*\bcharset\s*=\s*["']?)([A-Za-z0-9_.-]+))"),
            QRegularExpression::CaseInsensitiveOption);
        // Compiled here, once, so that matching from several threads only reads it.
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

bool startsWithHex(const QByteArray& bytes, const char* hex)
{
    return bytes.startsWith(QByteArray::fromHex(hex));
}

std::optional<quint32> legacyCodePage(const QString& name)
{
    for (const LegacyEncoding& entry : legacy) {
        if (name == QLatin1String(entry.name))
            return entry.codePage;
    }
    return std::nullopt;
}

// Width 1 makes the remainder test in decode always pass, so only UTF-16 and UTF-32 names can fail
// it.
qsizetype unitWidth(const QString& name)
{
    if (name.startsWith(QLatin1String("UTF-32")))
        return 4;
    if (name.startsWith(QLatin1String("UTF-16")))
        return 2;
    return 1;
}

// Works in place without changing the length: D83D DE00 is a pair and stays, while D83D 0041
// becomes FFFD 0041.
bool replaceUnpairedSurrogates(QString& text)
{
    bool replaced = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (unit.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
            replaced = true;
        }
    }
    return replaced;
}

// One U+0000 is enough; otherwise control characters must exceed one percent. In 200 units, 2
// controls pass (200 > 200 is false) and 3 do not. Tab, line feed, form feed and carriage return
// are not counted, and empty text is not binary.
bool looksBinary(const QString& text)
{
    if (text.contains(QChar(0)))
        return true;
    qsizetype controls = 0;
    for (const QChar unit : text) {
        const char16_t code = unit.unicode();
        const bool lowControl = code < 32 && code != 9 && code != 10 && code != 12 && code != 13;
        if (lowControl || (code >= 127 && code <= 159))
            ++controls;
    }
    return controls > 0 && 100 * controls > text.size();
}

TextContent decode(const QByteArray& bytes, const QString& name)
{
    TextContent result;
    result.encoding = name;
    if (const auto codePage = legacyCodePage(name)) {
        result.text = decodeCodePage(bytes, *codePage, &result.invalid);
    } else {
        const auto encoding = name.isEmpty() ? std::nullopt
                                             : QStringConverter::encodingForName(name.toLatin1().constData());
        // An empty or unknown name ends here with empty text marked invalid. System is refused
        // because its meaning depends on the machine's locale.
        if (!encoding || *encoding == QStringConverter::System) {
            result.invalid = true;
            return result;
        }
        // Stateless makes an incomplete sequence at the end an error; otherwise the decoder would
        // hold it back for a next call that never comes.
        QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
        // The conversion runs when the returned proxy is assigned to the QString, so hasError has
        // to be read after this line.
        result.text = decoder.decode(bytes);
        // A cut last unit of UTF-16 or UTF-32 is replaced without an error report.
        result.invalid = decoder.hasError() || bytes.size() % unitWidth(name) != 0;
    }
    if (replaceUnpairedSurrogates(result.text))
        result.invalid = true;
    return result;
}

// Maps a spelling to the one name decode knows, or to an empty string. " SHIFT_JIS " is trimmed,
// lowered and hyphenated to "shift-jis", which gives "Shift_JIS"; "gb2312" gives its superset GBK.
QString canonical(const QString& name)
{
    QString key = name.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (key == QLatin1String("gb2312") || key == QLatin1String("gb-2312") || key == QLatin1String("cp936"))
        return QStringLiteral("GBK");
    if (key == QLatin1String("cp950"))
        return QStringLiteral("Big5");
    if (key == QLatin1String("sjis") || key == QLatin1String("shift-jis") || key == QLatin1String("windows-31j")
        || key == QLatin1String("cp932"))
        return QStringLiteral("Shift_JIS");
    if (key == QLatin1String("ks-c-5601-1987") || key == QLatin1String("cp949") || key == QLatin1String("windows-949"))
        return QStringLiteral("EUC-KR");
    for (const LegacyEncoding& entry : legacy) {
        if (key == QString::fromLatin1(entry.name).toLower().replace(QLatin1Char('_'), QLatin1Char('-')))
            return QString::fromLatin1(entry.name);
    }
    if (key.isEmpty())
        return {};
    const auto encoding = QStringConverter::encodingForName(key.toLatin1().constData());
    if (!encoding || *encoding == QStringConverter::System)
        return {};
    return QString::fromLatin1(QStringConverter::nameForEncoding(*encoding));
}

QString declaredEncoding(const QByteArray& bytes, const QString& extension)
{
    const QString lower = extension.toLower();
    if (lower != QLatin1String("xml") && lower != QLatin1String("html") && lower != QLatin1String("htm")
        && lower != QLatin1String("svg"))
        return {};
    // Latin-1 maps each byte to one character, so the search works whatever the real encoding of
    // the non-ASCII bytes is.
    const QString head = QString::fromLatin1(bytes.left(declarationWindow));
    const QRegularExpressionMatch match = declaration().match(head);
    if (!match.hasMatch())
        return {};
    return canonical(match.captured(1));
}

// A file cut at the read limit may end inside a character; dropping up to
// three bytes finds the last whole one.
template <typename Decoder>
TextContent decodeAllowingCut(const QByteArray& sample, Decoder&& decoder)
{
    TextContent result = decoder(sample);
    // A shorter sample is the whole file, so its errors are real and are reported as they are.
    if (!result.invalid || sample.size() != sampleLimit)
        return result;
    // Three is enough because a character takes at most four bytes in these encodings. If three
    // bytes of a four-byte one were read, dropping one or two still fails and dropping three
    // succeeds.
    for (qsizetype drop = 1; drop <= 3; ++drop) {
        TextContent shorter = decoder(sample.left(sample.size() - drop));
        if (!shorter.invalid)
            return shorter;
    }
    return result;
}

TextContent decodeWithName(const QByteArray& sample, const QString& name, bool guessed)
{
    TextContent result = decodeAllowingCut(sample, [&](const QByteArray& bytes) { return decode(bytes, name); });
    result.binary = looksBinary(result.text);
    if (result.binary)
        result.text.clear();
    result.guessed = guessed;
    return result;
}

// Guesses UTF-32 or UTF-16 without a mark by counting zero bytes at each position of a unit. "Hi"
// as 48 00 69 00 has no zero at position 0 and two at position 1, which reads as UTF-16LE.
QString zeroPatternEncoding(const QByteArray& sample)
{
    const QByteArray window = sample.left(zeroPatternWindow);
    for (const qsizetype width : {4, 2}) {
        const qsizetype units = window.size() / width;
        std::array<qsizetype, 4> zeros{};
        for (qsizetype i = 0; i < units * width; ++i) {
            if (window.at(i) == 0)
                ++zeros[i % width];
        }
        const QByteArray examined = window.left(units * width);
        for (const bool littleEndian : {true, false}) {
            bool accepted;
            if (width == 4) {
                // The top byte of a UTF-32 unit is zero in every unit, and the next one in at
                // least four fifths of them. The lowest byte must not be zero throughout, which
                // rules out a block of zeros.
                accepted = littleEndian
                               ? 5 * zeros[2] >= 4 * units && zeros[3] == units && zeros[0] < units
                               : zeros[0] == units && 5 * zeros[1] >= 4 * units && zeros[3] < units;
            } else {
                // A fifth is enough, so text mainly in a non-Latin script passes on its spaces and
                // digits. Of 100 units, 20 zero high bytes suffice with up to 6 zero low bytes (20
                // > 18), but not with 7.
                accepted = littleEndian ? 5 * zeros[1] >= units && zeros[1] > 3 * zeros[0]
                                        : 5 * zeros[0] >= units && zeros[0] > 3 * zeros[1];
            }
            if (!accepted)
                continue;
            const QString name = QStringLiteral("UTF-%1%2")
                                     .arg(8 * width)
                                     .arg(littleEndian ? QStringLiteral("LE") : QStringLiteral("BE"));
            // Arrays of small integers show the same pattern: 01 00 02 00 passes the count as
            // UTF-16LE but decodes to control characters, so it is turned down here.
            if (!looksBinary(decode(examined, name).text))
                return name;
        }
    }
    return {};
}

QString legacyName(quint32 codePage)
{
    if (codePage == 0)
        codePage = vemtra::platform::systemCodePage();
    for (const LegacyEncoding& entry : legacy) {
        if (entry.codePage == codePage)
            return QString::fromLatin1(entry.name);
    }
    // Reached by any code page outside the table, such as 65001 when the system uses UTF-8.
    return QStringLiteral("Windows-1252");
}

} // namespace

TextContent readTextContent(const QByteArray& bytes, const QString& extension, const QString& chosen,
                            quint32 codePage)
{
    const QByteArray sample = bytes.left(sampleLimit);
    // Runs before the choice is looked at, so choosing an encoding cannot turn such a file into
    // text.
    for (const char* signature : binarySignatures) {
        if (startsWithHex(sample, signature)) {
            TextContent binary;
            binary.binary = true;
            return binary;
        }
    }

    // An unrecognised choice becomes an empty name and yields an invalid, empty result; detection
    // is not tried instead.
    if (!chosen.isEmpty())
        return decodeWithName(sample, canonical(chosen), false);

    for (const ByteOrderMark& mark : byteOrderMarks) {
        if (startsWithHex(sample, mark.bytes))
            return decodeWithName(sample, QString::fromLatin1(mark.encoding), false);
    }

    // At least four bytes guarantee one whole unit for either width.
    if (sample.size() > 3) {
        const QString name = zeroPatternEncoding(sample);
        if (!name.isEmpty())
            return decodeWithName(sample, name, false);
    }

    const QString declared = declaredEncoding(sample, extension);
    if (!declared.isEmpty())
        return decodeWithName(sample, declared, false);

    const QString utf8 = QStringLiteral("UTF-8");
    // Not done through decodeWithName, because a failure here must fall through to the code page.
    // Plain ASCII and empty files end here as UTF-8.
    TextContent strict = decodeAllowingCut(sample, [&](const QByteArray& part) { return decode(part, utf8); });
    if (!strict.invalid) {
        strict.binary = looksBinary(strict.text);
        if (strict.binary)
            strict.text.clear();
        return strict;
    }

    return decodeWithName(sample, legacyName(codePage), true);
}

QString decodeCodePage(const QByteArray& bytes, quint32 codePage, bool* failed)
{
    if (failed)
        *failed = false;
    if (bytes.isEmpty())
        return {};
    std::u16string converted;
    // An empty conversion of non-empty bytes counts as a failure too.
    if (!vemtra::platform::codePageToUtf16(codePage, std::string_view(bytes.constData(), bytes.size()), converted)
        || converted.empty()) {
        if (failed)
            *failed = true;
        return {};
    }
    return QString(reinterpret_cast<const QChar*>(converted.data()), static_cast<qsizetype>(converted.size()));
}

// Each name must be one canonical resolves, or passing it as the choice gives an empty, invalid
// result.
QStringList previewTextEncodings()
{
    return {QStringLiteral("UTF-8"),     QStringLiteral("UTF-16LE"),     QStringLiteral("UTF-16BE"),
            QStringLiteral("UTF-32LE"),  QStringLiteral("UTF-32BE"),     QStringLiteral("GB18030"),
            QStringLiteral("GBK"),       QStringLiteral("Big5"),         QStringLiteral("Shift_JIS"),
            QStringLiteral("EUC-KR"),    QStringLiteral("Windows-1252"), QStringLiteral("Windows-1251"),
            QStringLiteral("ISO-8859-1")};
}

} // namespace recovery
