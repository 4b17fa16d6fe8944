/*
 * Checks the text that rtfText extracts from RTF bytes in three ways: a table of small documents
 * with exact results, inputs large or deep enough to reach its limits, and a line-by-line
 * comparison with the unrtf program. The table and the limits need nothing but the function
 * itself. The comparison writes each document to a temporary folder, runs unrtf on it and is
 * skipped where that program is not installed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "recovery/RtfText.h"
#include "tests/Patience.h"
#include "support/PreviewTestSupport.h"

using recovery::rtfText;

TEST(RtfTextTest, Cases)
{
    struct Case {
        const char* label;
        QByteArray rtf;
        QString text;
        bool invalid;
    };
    const QList<Case> cases = {
        {"ansicpg 936 hex", "{\\rtf1\\ansi\\ansicpg936 \\'d6\\'d0\\'ce\\'c4}", u("中文"), false},
        {"ansicpg 936 literal", "{\\rtf1\\ansi\\ansicpg936 \xd6\xd0}", u("中"), false},
        {"font 1 in code page 932",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset128 MS;}}{\\f1 \\'82\\'a0}\\'e9}",
         u("あé"), false},
        {"u with fallback", "{\\rtf1 \\u960?x}", u("πx"), false},
        {"uc 2", "{\\rtf1 \\uc2\\u960ab c}", u("π c"), false},
        {"uc 0", "{\\rtf1 \\uc0\\u960 ab}", u("πab"), false},
        {"uc 99 counts as 16", "{\\rtf1 \\uc99\\u960 0123456789abcdefXYZ}", u("πXYZ"), false},
        {"negative u", "{\\rtf1 \\u-3913?}", QString(QChar(char16_t(65536 - 3913))), false},
        {"skipped destinations",
         "{\\rtf1{\\*\\generator hidden;}{\\info{\\title t}}{\\pict 0102}{\\stylesheet s}shown}", u("shown"), false},
        {"par line tab cell", "{\\rtf1 a\\par b\\line c\\tab d\\cell e\r\nf}", u("a\nb\nc\td\tef"), false},
        {"bin skips bytes", "{\\rtf1 a\\bin5 {}\\\\}b}", u("ab"), false},
        {"escapes", "{\\rtf1 \\{\\}\\\\\\~x}", u("{}\\ x"), false},
        {"bad hex dropped", "{\\rtf1 a\\'zzb}", u("ab"), false},
        {"plus sign is no hex digit", "{\\rtf1 a\\'+4b}", u("ab"), false},
        {"unbalanced close", "}}a}b", u("ab"), false},
        {"invalid in code page 932", "{\\rtf1\\ansi\\ansicpg932 ok\\par \\'82}", u("ok\xEF\xBF\xBD"), true},
        {"bin at the end", "{\\rtf1 a\\bin2147483647 xyz", u("a"), false},
        {"backslash at the end", "a\\", u("a"), false},
        {"uc then skipped par", "{\\rtf1 \\u960\\par x}", u("πx"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as the opposite of the expected flag, so a call that leaves it unset fails the
        // check below.
        bool invalid = !c.invalid;
        EXPECT_EQ(rtfText(c.rtf, &invalid), c.text);
        EXPECT_EQ(invalid, c.invalid);
    }
}

TEST(RtfTextTest, Limits)
{
    QByteArray nested;
    // Every round opens one more group and puts one digit in it: 600 digits go in at depths 1 to
    // 600, and 512 are expected back.
    for (int i = 0; i < 600; ++i)
        nested += "{" + QByteArray::number(i % 10);
    EXPECT_EQ(rtfText(nested).size(), 512);

    QByteArray large = "{\\rtf1 ";
    while (large.size() < 3 * 1024 * 1024)
        large += "{\\pict 0123456789abcdef0123456789abcdef}.";
    // Sits past the 3 MiB mark, so its absence from the text shows that reading stopped earlier.
    large += "TAIL}";
    const QString text = rtfText(large);
    EXPECT_FALSE(text.contains(QStringLiteral("TAIL")));
    // A round adds 41 bytes, of which the dot alone is text. The first 2 MiB hold the 7-byte head
    // and 51149 whole rounds, so 51149 dots are expected.
    EXPECT_EQ(text, QString(large.left(2 * 1024 * 1024).count('.'), QLatin1Char('.')));

    const QByteArray wordy = "{\\rtf1 " + QByteArray(200000, 'w') + "}";
    EXPECT_EQ(rtfText(wordy).size(), 100000);
    // Here the text comes from two runs and an escaped character, 110000 characters in all, and
    // the limit must hold for their sum.
    EXPECT_EQ(rtfText("{\\rtf1 " + QByteArray(50000, 'w') + "\\u960" + QByteArray(60000, 'v')).size(), 100000);
}

// Plain-text documents on which unrtf and the scanner must agree line by line.
TEST(RtfTextTest, AgreesWithUnrtfOnPlainText)
{
    const QString unrtf = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
    if (unrtf.isEmpty())
        GTEST_SKIP() << "unrtf is installed by scripts/install-deps.sh";
    const QList<QByteArray> documents = {
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}Hello world\\par Second line\\par}",
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}{\\info{\\title Hidden}}"
        "Body {\\b bold} and {\\i italic}\\par {\\*\\unknown skipped}Next\\par}",
        "{\\rtf1\\ansi Braces \\{ and \\} and \\\\ kept\\par Last}",
    };
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/preview-test-XXXXXX")); // inside the build tree
    ASSERT_TRUE(dir.isValid());
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("doc%1.rtf").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(documents[i]);
        // Closing flushes the bytes to disk before unrtf opens the file.
        file.close();
        QProcess process;
        process.start(unrtf, {QStringLiteral("--text"), path});
        ASSERT_TRUE(process.waitForFinished(vemtra_test::kPatienceMs));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        // unrtf prints a header that ends in a line of dashes; 18 is the length of that line with
        // its newline.
        const QString body = output.mid(output.indexOf(QStringLiteral("-----------------\n")) + 18);
        const auto lines = [](const QString& text) {
            QStringList kept;
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                // Blank lines go and runs of spaces shrink to one, so the two programs may differ
                // in spacing but not in words or in their split into lines.
                if (!line.trimmed().isEmpty())
                    kept.append(line.simplified());
            }
            return kept;
        };
        EXPECT_EQ(lines(rtfText(documents[i])), lines(body)) << documents[i].constData();
    }
}
