/*
 * Checks how readTextContent turns bytes into text and what it reports beside it: the encoding,
 * whether that was a guess, whether bytes were invalid and whether the content is binary. A call
 * passes the bytes, a file extension, an encoding name that is empty when the content should
 * decide, and a code page to fall back on. Larger samples come from fixture files paired with an
 * .expected file in UTF-8, and small ones stand in a table. The last test calls decodeCodePage
 * directly, which fails a whole run on one bad byte.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "recovery/TextContent.h"
#include "support/PreviewTestSupport.h"

using recovery::readTextContent;
using recovery::TextContent;

namespace {

QByteArray textFixture(const QString& name) { return previewFixture(QStringLiteral("text/") + name); }

// The expected text sits beside the sample under the same base name: "gbk" is compared with
// text/gbk.expected, read as UTF-8.
QString expected(const QString& name)
{
    return QString::fromUtf8(textFixture(name + QStringLiteral(".expected")));
}

} // namespace

TEST(TextContentTest, LegacyCodePagesFromIconv)
{
    struct Case {
        const char* file;
        quint32 codePage;
        const char* encoding;
    };
    for (const Case& c : {Case{"gbk", 936, "GBK"}, Case{"gb18030", 54936, "GB18030"}, Case{"big5", 950, "Big5"},
                          Case{"shift_jis", 932, "Shift_JIS"}, Case{"euc-kr", 949, "EUC-KR"},
                          Case{"windows-1251", 1251, "Windows-1251"}, Case{"windows-1252", 1252, "Windows-1252"}}) {
        SCOPED_TRACE(c.file);
        const QString name = QString::fromLatin1(c.file);
        const QByteArray bytes = textFixture(name + QStringLiteral(".txt"));
        // With no encoding chosen, these bytes are decoded by the fallback code page, so the
        // result must be marked as a guess.
        const TextContent fallback = readTextContent(bytes, QStringLiteral("txt"), QString(), c.codePage);
        EXPECT_EQ(fallback.encoding, QLatin1String(c.encoding));
        EXPECT_EQ(fallback.text, expected(name));
        EXPECT_TRUE(fallback.guessed);
        EXPECT_FALSE(fallback.invalid);
        // The same bytes with the encoding named. The fallback is now 1252, so for the other
        // encodings the right text can come only from the chosen name, and nothing is guessed.
        const TextContent chosen = readTextContent(bytes, QStringLiteral("txt"), QLatin1String(c.encoding), 1252);
        EXPECT_EQ(chosen.text, expected(name));
        EXPECT_FALSE(chosen.guessed);
    }
}

TEST(TextContentTest, UnicodeWithAndWithoutMarks)
{
    for (const char* encoding : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
        for (const char* suffix : {".txt", "-bom.txt"}) {
            // Gives names such as utf-16le.txt and utf-16le-bom.txt. Both are compared with the
            // one unicode.expected, so a byte order mark must leave no trace in the text.
            const QString file = QString::fromLatin1(encoding).toLower() + QLatin1String(suffix);
            SCOPED_TRACE(file.toStdString());
            const TextContent content = readTextContent(textFixture(file), QStringLiteral("txt"), QString(), 1252);
            EXPECT_EQ(content.encoding, QLatin1String(encoding));
            EXPECT_EQ(content.text, expected(QStringLiteral("unicode")));
            EXPECT_FALSE(content.invalid || content.binary || content.guessed);
        }
    }
}

TEST(TextContentTest, Utf8CutInsideACharacterAtTheReadLimit)
{
    for (const char* file : {"utf8-cut.txt", "utf8-long.txt"}) {
        const TextContent content =
            readTextContent(textFixture(QLatin1String(file)), QStringLiteral("txt"), QString(), 1252);
        EXPECT_EQ(content.encoding, QStringLiteral("UTF-8"));
        EXPECT_FALSE(content.invalid || content.guessed || content.binary);
        // This character takes 3 bytes in UTF-8, so 699050 of them fill 2097150 bytes, 2 short of
        // 2 MiB, and another would not fit whole. The cut must not count as invalid input, which
        // would turn the encoding into a guess.
        EXPECT_EQ(content.text, QString(699050, QChar(0x4E2D)));
    }
}

TEST(TextContentTest, EdgeCases)
{
    // The two characters of gbkText in GBK. Read as Windows-1252 the same four bytes are four
    // accented letters, which is why the result depends on the fallback code page.
    const QByteArray gbkHead = QByteArray::fromHex("d6d0cec4");
    const QByteArray html = "<html><head><meta charset=\"gb2312\"></head><body>" + gbkHead + "</body></html>";
    const QString gbkText = QString::fromUtf8("中文");
    struct Case {
        const char* label;
        QByteArray bytes;
        const char* extension;
        const char* chosen;
        quint32 codePage;
        const char* encoding;
        // Written as 0 and 1 to keep the rows short; the checks convert them to bool.
        int invalid, binary, guessed;
        QString text;
    };
    // One control character in 100 is exactly 1 % and still text, while one in 99 is over it and
    // binary. Bytes 41 00 00 00 also read as UTF-16LE, as A and a null character, so UTF-32 has to
    // be tried first. A ZIP signature makes the content binary even when an encoding was chosen. A
    // broken GBK run gives no text at all, whereas broken UTF-16 keeps its good characters and
    // puts U+FFFD for the bad unit.
    const QList<Case> cases = {
        {"empty", "", "txt", "", 1252, "UTF-8", 0, 0, 0, QString()},
        {"zip as text", QByteArray::fromHex("504b0304") + "abc", "txt", "UTF-8", 1252, "", 0, 1, 0, QString()},
        {"pdf as text", "%PDF-1.7 text", "txt", "", 1252, "", 0, 1, 0, QString()},
        {"UTF-16LE without mark", QByteArray::fromHex("4100").repeated(8), "txt", "", 1252, "UTF-16LE", 0, 0, 0,
         QString(8, QLatin1Char('A'))},
        {"UTF-32LE before UTF-16", QByteArray::fromHex("41000000").repeated(8), "txt", "", 1252, "UTF-32LE", 0, 0, 0,
         QString(8, QLatin1Char('A'))},
        {"3 bytes not examined", QByteArray::fromHex("410041"), "txt", "", 1252, "UTF-8", 0, 1, 0, QString()},
        {"declared gb2312", html, "html", "", 1252, "GBK", 0, 0, 0, QString()},
        {"gbk guessed on 936", gbkHead, "txt", "", 936, "GBK", 0, 0, 1, gbkText},
        {"gbk guessed on 1252", gbkHead, "txt", "", 1252, "Windows-1252", 0, 0, 1,
         QString::fromUtf8("\xC3\x96\xC3\x90\xC3\x8E\xC3\x84")},
        {"one invalid UTF-8 byte", "abc\xff", "txt", "", 1252, "Windows-1252", 0, 0, 1, QString::fromUtf8("abc\xC3\xBF")},
        {"exactly 1 % controls", "\x01" + QByteArray(99, 'a'), "txt", "", 1252, "UTF-8", 0, 0, 0,
         QChar(1) + QString(99, QLatin1Char('a'))},
        {"over 1 % controls", "\x01" + QByteArray(98, 'a'), "txt", "", 1252, "UTF-8", 0, 1, 0, QString()},
        {"chosen with spaces", "abc", "txt", " shift_jis ", 1252, "Shift_JIS", 0, 0, 0, QStringLiteral("abc")},
        {"chosen cp936", gbkHead, "txt", "cp936", 1252, "GBK", 0, 0, 0, gbkText},
        {"chosen utf8", "abc", "txt", "utf8", 1252, "UTF-8", 0, 0, 0, QStringLiteral("abc")},
        {"chosen unknown", "abc", "txt", "no-such-encoding", 1252, "", 1, 0, 0, QString()},
        {"chosen latin-1", "\xff\xe9", "txt", "ISO-8859-1", 1252, "ISO-8859-1", 0, 0, 0, QString::fromUtf8("\xC3\xBF\xC3\xA9")},
        {"chosen GBK, invalid", "\xd6", "txt", "GBK", 1252, "GBK", 1, 0, 0, QString()},
        {"odd-length UTF-16", QByteArray("A\0B", 3), "txt", "UTF-16LE", 1252, "UTF-16LE", 1, 0, 0, QString::fromUtf8("A\xEF\xBF\xBD")},
        {"lone surrogate", QByteArray::fromHex("00d84100"), "txt", "UTF-16LE", 1252, "UTF-16LE", 1, 0, 0,
         QString::fromUtf8("\xEF\xBF\xBD" "A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TextContent content =
            readTextContent(c.bytes, QLatin1String(c.extension), QString::fromUtf8(c.chosen), c.codePage);
        EXPECT_EQ(content.encoding, QLatin1String(c.encoding));
        EXPECT_EQ(content.invalid, bool(c.invalid));
        EXPECT_EQ(content.binary, bool(c.binary));
        EXPECT_EQ(content.guessed, bool(c.guessed));
        // This row holds no full text to compare, so it checks that the two characters in the page
        // body were decoded by the declared encoding.
        if (QLatin1String(c.label) == QLatin1String("declared gb2312"))
            EXPECT_TRUE(content.text.contains(gbkText));
        else
            EXPECT_EQ(content.text, c.text);
    }
}

TEST(TextContentTest, CodePageRunsAreStrict)
{
    // Starts true, so the first call has to clear it: an empty run is a success with empty text.
    bool failed = true;
    EXPECT_EQ(recovery::decodeCodePage(QByteArray(), 936, &failed), QString());
    EXPECT_FALSE(failed);
    EXPECT_EQ(recovery::decodeCodePage("\xd6\xd0", 936, &failed), QString::fromUtf8("中"));
    EXPECT_FALSE(failed);
    // One whole character followed by a lone lead byte. The good part is not handed back either.
    EXPECT_EQ(recovery::decodeCodePage("\xd6\xd0\xd6", 936, &failed), QString());
    EXPECT_TRUE(failed);
    // A code page that is not supported fails like bad input, even for plain ASCII.
    EXPECT_EQ(recovery::decodeCodePage("abc", 12345, &failed), QString());
    EXPECT_TRUE(failed);
    // The flag is optional: a caller that does not need it may pass null.
    EXPECT_EQ(recovery::decodeCodePage("\xe0", 1251, nullptr), QString::fromUtf8("а"));
    // The number of encodings and the last one are fixed here, so a change to the list has to be
    // made in this test too.
    EXPECT_EQ(recovery::previewTextEncodings().size(), 13);
    EXPECT_EQ(recovery::previewTextEncodings().last(), QStringLiteral("ISO-8859-1"));
}
