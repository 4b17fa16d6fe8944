/*
 * Checks the HTML pages built from office content by calling the page builders directly on small
 * in-memory XML strings and paragraph lists. Exact comparisons go through two helpers: one wraps
 * rows in a minimal worksheet and insists on an empty error, the other strips the surrounding
 * template so that only the body is compared. The limits on page length, page count, rows, columns
 * and cell text are pinned by inputs just inside or beyond them. Malformed XML has to give an
 * empty result together with an error message.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "recovery/OfficeContent.h"
#include "support/PreviewTestSupport.h"

using namespace recovery;

namespace {

QString body(const QString& page)
{
    // Adding 6 skips the length of the opening tag itself, so the result starts at the first
    // character of the content.
    const qsizetype start = page.indexOf(QStringLiteral("<body>")) + 6;
    return page.mid(start, page.lastIndexOf(QStringLiteral("</body>")) - start);
}

QString sheet(const QByteArray& rows)
{
    QString error;
    // The two shared strings matter to callers: index 0 is "zero", index 1 is "one", and any
    // higher index is out of range.
    const QString page = spreadsheetPage("<worksheet><sheetData>" + rows + "</sheetData></worksheet>",
                                         {QStringLiteral("zero"), QStringLiteral("one")}, QStringLiteral("T"), &error);
    EXPECT_EQ(error, QString());
    return body(page);
}

} // namespace

TEST(OfficePagesTest, TemplateHasOneHeadEndAndKeepsPlaceMarkers)
{
    // Place markers in document text must survive, because a later QString::arg call on the page
    // would replace them. The empty paragraph has to keep its line, hence the non-breaking space.
    const QStringList pages = paginateParagraphs({QStringLiteral("%1 %2 <&\""), QString()});
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].count(QStringLiteral("</head>")), 1);
    EXPECT_EQ(body(pages[0]), QStringLiteral("<p>%1 %2 &lt;&amp;&quot;</p><p>&nbsp;</p>"));
    // The template alone (an empty body and no extra rules) is 473 characters
    // less the two markers.
    EXPECT_EQ(paginateParagraphs({QStringLiteral("x")})[0].size(), 473 - 4 + QStringLiteral("<p>x</p>").size());
}

TEST(OfficePagesTest, Pagination)
{
    // Builds one paragraph of the letter a for each length and returns the resulting pages, so
    // callers check either the page count or the page content.
    const auto sizes = [](const QList<int>& lengths) {
        QStringList paragraphs;
        for (int length : lengths)
            paragraphs.append(QString(length, QLatin1Char('a')));
        return paginateParagraphs(paragraphs);
    };
    EXPECT_EQ(body(paginateParagraphs({})[0]), u("<p style='color:#78877f'>文档中没有可显示的文本内容。</p>"));
    // 4000 + 3000 = 7000 characters need a second page, while 3000 + 3000 = 6000 still fit on one.
    EXPECT_EQ(sizes({4000, 3000}).size(), 2);
    EXPECT_EQ(sizes({3000, 3000}).size(), 1);
    // A paragraph of 10000 characters is cut to 6000 rather than continued, and the single
    // character after it opens page two.
    const QStringList longFirst = sizes({10000, 1});
    ASSERT_EQ(longFirst.size(), 2);
    EXPECT_EQ(body(longFirst[0]), QStringLiteral("<p>%1</p>").arg(QString(6000, QLatin1Char('a'))));
    // Parentheses are needed here: they make 1000 entries of 6000, whereas braces would make a
    // list of just two lengths. Each entry fills a page, so both calls hit the cap of 200 pages.
    EXPECT_EQ(sizes(QList<int>(1000, 6000)).size(), 200);
    EXPECT_EQ(sizes(QList<int>(5000, 6000)).size(), 200);
    // Empty paragraphs do not count towards the page length, otherwise the full 6000 would be
    // pushed to a second page.
    EXPECT_EQ(sizes({0, 0, 6000}).size(), 1);
}

TEST(OfficePagesTest, SpreadsheetCellsAndLimits)
{
    EXPECT_EQ(sheet(""), QStringLiteral("<h2>T</h2><table><tr><th>#</th><th>A</th></tr><tr><th>1</th><td></td></tr></table>"));

    // AD is column 26 + 4 = 30, the last one shown, so 29 empty cells come before it. AE, column
    // 31, and row 201 are both dropped.
    const QString edge = sheet("<row r=\"5\"><c r=\"AD5\"><v>in</v></c><c r=\"AE5\"><v>out</v></c></row>"
                               "<row r=\"201\"><c r=\"A201\"><v>below</v></c></row>");
    EXPECT_TRUE(edge.contains(QStringLiteral("<th>AD</th></tr>")));
    EXPECT_TRUE(edge.contains(QStringLiteral("<tr><th>5</th>") + QStringLiteral("<td></td>").repeated(29)
                              + QStringLiteral("<td>in</td></tr></table>")));
    EXPECT_FALSE(edge.contains(QStringLiteral("out")));
    EXPECT_FALSE(edge.contains(QStringLiteral("below")));

    // A row without a number follows the previous one, so 10 gives 11, and a cell reference
    // without digits still sets the column.
    const QString follow = sheet("<row r=\"10\"><c r=\"A10\"><v>ten</v></c></row><row><c r=\"B\"><v>next</v></c></row>");
    EXPECT_TRUE(follow.contains(QStringLiteral("<tr><th>11</th><td></td><td>next</td></tr>")));

    // Index 3 lies beyond the two shared strings and yields a visible placeholder, not an empty
    // cell. The runs of an inline string are joined, and 1500 characters are cut to 1000.
    const QString strings = sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>3</v></c>"
                                  "<c r=\"C1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
                                  "<c r=\"D1\"><v>" + QByteArray(1500, 'z') + "</v></c></row>");
    EXPECT_TRUE(strings.contains(u("<td>one</td><td>[无效共享字符串]</td><td>inline</td><td>")
                                 + QString(1000, QLatin1Char('z')) + QStringLiteral("</td>")));
}

// Hostile references must neither overflow nor land inside the table.
TEST(OfficePagesTest, HostileReferencesAreDropped)
{
    // The extreme row numbers would overflow an int on subtracting or adding one. The long letter
    // runs do the same to a column number, and the accented letter is not a column at all. B1
    // comes last to show that dropped cells do not stop the parsing.
    const QString page = sheet("<row r=\"-2147483648\"><c r=\"A1\"><v>minimum</v></c></row>"
                               "<row r=\"2147483647\"><c r=\"A1\"><v>maximum</v></c></row>"
                               "<row r=\"1\"><c r=\"ZZZZZZZZZZZZZ5\"><v>wide</v></c><c r=\"AAAAAAAAAAAAAAAAAAAAAA1\"><v>w2</v></c>"
                               "<c r=\"\xC3\xA9\"><v>accent</v></c><c r=\"B1\"><v>kept</v></c></row>");
    for (const char* dropped : {"minimum", "maximum", "wide", "w2", "accent"})
        EXPECT_FALSE(page.contains(QLatin1String(dropped))) << dropped;
    EXPECT_TRUE(page.contains(QStringLiteral("<td>kept</td>")));

    QByteArray million = "<row r=\"1\">";
    for (int i = 0; i < 1000000; ++i)
        million += "<c r=\"ZZZZZZZZZZZZZ5\"><v>1</v></c>";
    million += "</row>";
    // Dropped cells must not widen the table either, so the result equals that of a sheet without
    // rows.
    EXPECT_EQ(sheet(million), sheet(""));
}

TEST(OfficePagesTest, SharedStringsSlidesAndXmlErrors)
{
    QString error;
    // The empty last item has to stay in the list, since cells refer to shared strings by
    // position.
    EXPECT_EQ(extractSharedStrings("<sst><si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si><si/></sst>", &error),
              (QStringList{QStringLiteral("a"), QStringLiteral("bc"), QString()}));
    EXPECT_TRUE(extractSharedStrings(QByteArray(), &error).isEmpty());
    EXPECT_EQ(error, QString());

    // Text is trimmed, blank runs vanish, and the entity decoded by the XML parser is escaped
    // again for HTML.
    const QString slide = body(presentationPage("<sld><t>  first </t><t>   </t><t>a&lt;b</t></sld>", 7, &error));
    EXPECT_EQ(slide, u("<div class='slide'><div class='number'>幻灯片 7</div><p>first</p><p>a&lt;b</p></div>"));
    EXPECT_EQ(body(presentationPage("<sld/>", 1, &error)),
              u("<div class='slide'><div class='number'>幻灯片 1</div><p class='empty'>此页没有可显示的文本内容。</p></div>"));
    EXPECT_EQ(error, QString());

    // Only the start of each message is compared, because the parser supplies the rest.
    EXPECT_TRUE(extractSharedStrings("<sst><si>", &error).isEmpty());
    EXPECT_TRUE(error.startsWith(u("XLSX 共享字符串解析失败：")));
    EXPECT_TRUE(spreadsheetPage("<worksheet><row>", {}, QStringLiteral("T"), &error).isEmpty());
    EXPECT_TRUE(error.startsWith(u("XLSX 工作表解析失败：")));
    EXPECT_TRUE(presentationPage("<sld><t>cut", 1, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(u("PPTX 幻灯片解析失败：")));

    QByteArray nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    // Without this reset, the message left by the previous call would satisfy the final check.
    error.clear();
    EXPECT_TRUE(presentationPage(nested, 1, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}
