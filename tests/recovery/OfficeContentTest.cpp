/*
 * Runs readOfficeContent on fixture files and on ZIP containers put together in memory, and
 * compares the error, pages, notice and snapshot it returns. A test describes its parts with entry
 * and lets buildZip write them; where it wants a fault, it changes a ZipEntry field beforehand or
 * patches bytes at the offsets that ZipLayout gives. That keeps a case to a narrow fault, so the
 * expected message points to the check that caught it. One test also needs the unzip program on
 * the machine.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "recovery/OfficeContent.h"
#include "support/ZipBuilder.h"
#include "tests/Patience.h"
#include "support/PreviewTestSupport.h"

using recovery::OfficeContent;
using recovery::readOfficeContent;

namespace {

QString allPages(const OfficeContent& content)
{
    return content.pages.join(QLatin1Char('\n'));
}

// Method 8 is DEFLATE and 0 is stored. The sizes and CRC stay at the ZipEntry defaults, and a test
// that wants a wrong one sets it on the returned copy.
ZipEntry entry(const char* name, const QByteArray& data, quint16 method = 8)
{
    ZipEntry result;
    result.name = name;
    result.data = data;
    result.method = method;
    return result;
}

QByteArray docxXml(const QString& text)
{
    return QStringLiteral("<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>%1</w:t></w:r></w:p></w:body>"
                          "</w:document>")
        .arg(text)
        .toUtf8();
}

// One part is the whole container: there is no content type list or relationship part, and the
// reader manages without them.
QByteArray docx(const QString& text = QStringLiteral("body text"))
{
    return buildZip({entry("word/document.xml", docxXml(text))}).bytes;
}

} // namespace

TEST(OfficeContentTest, ToolMadeDocumentsShowTheTextPutIn)
{
    struct Case {
        const char* file;
        const char* extension;
        // Written as they stand in the page HTML, so characters such as < and & in the document's
        // text appear in their escaped form.
        QStringList texts;
        qsizetype pages;
    };
    const QList<Case> cases = {
        {"office/plain.docx", "docx",
         {u("第一段：恢复预览"), u("Markup &lt;b&gt;&amp;amp; &quot;quotes&quot;"), u("Percent %1 and %2 stay")}, 1},
        {"office/plain.odt", "odt", {u("标题"), u("Last paragraph")}, 1},
        {"office/plain.ods", "ods", {u("A1 text"), u("表格单元")}, 1},
        {"office/plain.odp", "odp", {u("幻灯文本 1"), u("幻灯文本 2")}, 1},
        {"office/plain.xlsx", "xlsx",
         {u("<h2>工作表 1</h2>"), u("<td>名称</td>"), u("<td>42</td>"), u("&lt;cell &amp; more&gt;"),
          u("<h2>工作表 2</h2>"), u("second sheet")},
         2},
        {"zip/streamed.docx", "docx", {u("streamed entry")}, 1},
        {"zip/deflated.docx", "docx", {u("made by zip"), u("second")}, 1},
        {"zip/stored.docx", "docx", {u("made by zip")}, 1},
        {"office/xml.pages", "pages", {u("iWork 正文"), u("second")}, 1},
    };
    for (const Case& c : cases) {
        const OfficeContent content = readOfficeContent(previewFixture(c.file), c.extension, false);
        SCOPED_TRACE(c.file);
        EXPECT_EQ(content.error, QString());
        EXPECT_EQ(content.pages.size(), c.pages);
        EXPECT_TRUE(content.snapshot.isEmpty());
        EXPECT_FALSE(content.notice.isEmpty());
        for (const QString& text : c.texts)
            EXPECT_TRUE(allPages(content).contains(text)) << text.toStdString();
        // Each page is a complete HTML document of its own, so the closing head tag occurs exactly
        // once.
        for (const QString& page : content.pages)
            EXPECT_EQ(page.count(QStringLiteral("</head>")), 1);
    }
}

TEST(OfficeContentTest, PresentationShowsTheFirstHundredSlidesInNumericOrder)
{
    const OfficeContent content = readOfficeContent(previewFixture("office/slides.pptx"), "pptx", false);
    ASSERT_EQ(content.error, QString());
    ASSERT_EQ(content.pages.size(), 100);
    for (int i = 0; i < 100; ++i) {
        // arg replaces both %1 marks. In name order slide10 would follow slide1, so page index 1
        // showing slide 2 proves that the numbers are compared.
        EXPECT_TRUE(content.pages[i].contains(u("幻灯片 %1</div><p>Slide %1</p></div>").arg(i + 1))) << i;
    }
}

TEST(OfficeContentTest, IWorkSnapshotsAndMessages)
{
    OfficeContent pdf = readOfficeContent(previewFixture("office/pdf.pages"), "pages", false);
    EXPECT_EQ(pdf.snapshotKind, "pdf");
    EXPECT_EQ(pdf.snapshot, QByteArray("%PDF-1.4 preview"));
    EXPECT_TRUE(pdf.pages.isEmpty());
    EXPECT_EQ(pdf.notice, u("iWork 内嵌 PDF 快照预览；快照可能不是最新内容，不代表源文件完整。"));

    OfficeContent image = readOfficeContent(previewFixture("office/image.key"), "key", false);
    EXPECT_EQ(image.snapshotKind, "image");
    EXPECT_EQ(image.notice, u("iWork 内嵌封面快照（非全部页面）；快照可能不是最新内容，不代表源文件完整。"));

    // Error and notice can be filled together: the notice tells which kind of preview was tried.
    OfficeContent empty = readOfficeContent(previewFixture("office/empty.numbers"), "numbers", false);
    EXPECT_EQ(empty.error, u("此 iWork 文件没有可用快照或可解析的 XML 正文；当前未实现 IWA 全文渲染。"));
    EXPECT_EQ(empty.notice, u("旧版 iWork XML 文本内容预览；不还原完整排版、表格和动画。"));

    const QByteArray broken = buildZip({entry("index.xml", "<a><p>cut")}).bytes;
    EXPECT_EQ(readOfficeContent(broken, "pages", false).error, u("iWork XML 数据损坏。"));
}

TEST(OfficeContentTest, EmbeddedThumbnailComesFirstOnlyWhenAsked)
{
    ZipEntry badCrc = entry("docProps/thumbnail.jpeg", "broken jpeg");
    badCrc.crc = 1;
    // The PNG is listed before the JPEG, yet the JPEG is expected: the choice goes by name, not by
    // order in the container.
    const QByteArray both = buildZip({entry("word/document.xml", docxXml("text")),
                                      entry("docProps/thumbnail.png", "png bytes"),
                                      entry("docProps/thumbnail.jpeg", "jpeg bytes")})
                                .bytes;
    OfficeContent thumbnail = readOfficeContent(both, "docx", true);
    EXPECT_EQ(thumbnail.snapshot, QByteArray("jpeg bytes"));
    EXPECT_EQ(thumbnail.snapshotKind, "image");
    EXPECT_TRUE(thumbnail.pages.isEmpty());
    EXPECT_EQ(thumbnail.notice, u("文档内嵌首页快照，可能与当前正文不同步。"));
    EXPECT_EQ(readOfficeContent(both, "docx", false).pages.size(), 1);

    // A damaged JPEG leads on to the PNG and, in the case after it, with no PNG present, to the
    // text pages without an error.
    const QByteArray damaged =
        buildZip({entry("word/document.xml", docxXml("text")), badCrc, entry("docProps/thumbnail.png", "png")}).bytes;
    EXPECT_EQ(readOfficeContent(damaged, "docx", true).snapshot, QByteArray("png"));
    const QByteArray onlyDamaged = buildZip({entry("word/document.xml", docxXml("text")), badCrc}).bytes;
    OfficeContent pages = readOfficeContent(onlyDamaged, "docx", true);
    EXPECT_EQ(pages.error, QString());
    EXPECT_EQ(pages.pages.size(), 1);
}

TEST(OfficeContentTest, FormatIsTakenFromPartsBeforeTheExtension)
{
    EXPECT_EQ(readOfficeContent(docx("odt holding docx"), "odt", false).error, QString());
    const QByteArray other = buildZip({entry("content.xml", "<a/>")}).bytes;
    // The container holds content.xml, but the docx extension makes the reader ask for the Word
    // part; with wps the message about an unsupported inner format comes instead.
    EXPECT_EQ(readOfficeContent(other, "docx", false).error, u("Office 容器缺少必要条目：word/document.xml"));
    EXPECT_EQ(readOfficeContent(other, "wps", false).error,
              u("此文档的内部格式尚不支持；WPS 专有格式不等同于 Office 兼容格式。"));
    const QByteArray noSheets = buildZip({entry("xl/workbook.xml", "<workbook/>")}).bytes;
    EXPECT_EQ(readOfficeContent(noSheets, "xlsx", false).error, u("Office 文档中没有可安全显示的页面"));
    const QByteArray brokenOdf = buildZip({entry("content.xml", "<office:document-content><p>")}).bytes;
    EXPECT_TRUE(readOfficeContent(brokenOdf, "odt", false).error.startsWith(u("OpenDocument XML 数据不完整：")));

    QList<ZipEntry> sheets{entry("xl/workbook.xml", "<workbook/>")};
    // Twelve sheets go in from last to first, and sheets 1 to 8 must come out in that order. In
    // container order page 1 would be sheet 12, and in name order sheet10 would come second.
    for (int i = 12; i >= 1; --i) {
        const QByteArray sheet = QStringLiteral("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>"
                                                "<t>sheet%1</t></is></c></row></sheetData></worksheet>")
                                     .arg(i)
                                     .toUtf8();
        sheets.append(entry(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i).toUtf8().constData(), sheet));
    }
    const OfficeContent workbook = readOfficeContent(buildZip(sheets).bytes, "xlsx", false);
    ASSERT_EQ(workbook.pages.size(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(workbook.pages[i].contains(u("<h2>工作表 %1</h2>").arg(i + 1)));
        EXPECT_TRUE(workbook.pages[i].contains(QStringLiteral("<td>sheet%1</td>").arg(i + 1)));
    }
}

TEST(OfficeContentTest, OpenDocumentCollectsAtMostTenThousandParagraphs)
{
    QByteArray xml = "<office:document-content xmlns:text=\"urn:t\" xmlns:office=\"urn:o\"><office:body>";
    for (int i = 0; i < 20000; ++i)
        xml += "<text:p>" + QByteArray::number(i) + "</text:p>";
    xml += "</office:body></office:document-content>";
    const OfficeContent content = readOfficeContent(buildZip({entry("content.xml", xml)}).bytes, "odt", false);
    EXPECT_EQ(content.error, QString());
    // Counting starts at 0, so 9999 is the ten thousandth paragraph. The p tags keep a longer
    // number such as 19999 from matching.
    EXPECT_TRUE(allPages(content).contains(QStringLiteral("<p>9999</p>")));
    EXPECT_FALSE(allPages(content).contains(QStringLiteral("<p>10000</p>")));
}

// One damaged or hostile container per case, each ending in its message.
TEST(OfficeContentTest, HostileContainersEndInTheirMessage)
{
    struct Case {
        const char* label;
        QByteArray bytes;
        QString error;
    };
    QList<Case> cases;
    const QByteArray good = docx();
    const ZipLayout layout = buildZip({entry("word/document.xml", docxXml("x"))});

    // The end record alone takes 22 bytes, so 21 cannot hold a container.
    cases.append({"21 bytes", QByteArray(21, '\0'), u("Office 容器长度不在安全范围内")});
    cases.append({"not a zip", QByteArray(100, 'a'), u("Office 容器缺少 ZIP 中央目录")});
    // The end record and its comment must reach exactly to the last byte, so one byte after it or
    // one missing hides the record.
    cases.append({"bytes after the end record", good + "x", u("Office 容器缺少 ZIP 中央目录")});
    cases.append({"cut before its end record", good.left(good.size() - 1), u("Office 容器缺少 ZIP 中央目录")});
    // The arguments follow the record's fields: two disk numbers, entries on this disk, entries in
    // total, directory size and directory offset. The genuine record is cut off and this one put
    // in its place.
    cases.append({"multi-disk", layout.bytes.left(layout.endRecordOffset) + endRecord(1, 0, 1, 1, 0, 0),
                  u("不支持分卷或 ZIP64 Office 容器")});
    cases.append({"entries on disk differ", layout.bytes.left(layout.endRecordOffset) + endRecord(0, 0, 2, 1, 0, 0),
                  u("不支持分卷或 ZIP64 Office 容器")});
    // 0xFFFF here, like 0xFFFFFFFF in the next case, is the ZIP mark for a value kept in a ZIP64
    // record.
    cases.append({"total 0xFFFF", endRecord(0, 0, 0xFFFF, 0xFFFF, 0, 0), u("不支持分卷或 ZIP64 Office 容器")});
    cases.append({"ZIP64 offset", endRecord(0, 0, 1, 1, 0, 0xFFFFFFFF), u("不支持分卷或 ZIP64 Office 容器")});
    // No entry is present at all: the announced count is enough to refuse.
    cases.append({"10,001 entries", endRecord(0, 0, 10001, 10001, 0, 0), u("Office 容器条目过多，已阻止预览")});
    // The 22-byte file claims a 46-byte directory; this range check shares its message with the
    // entry count.
    cases.append({"directory past the end", endRecord(0, 0, 1, 1, 46, 0), u("Office 容器条目过多，已阻止预览")});
    {
        QByteArray wrongSignature = layout.bytes;
        wrongSignature[layout.directoryOffset] = 'Q';
        cases.append({"directory signature", wrongSignature, u("Office 中央目录结构无效")});
        QByteArray zip64 = layout.bytes;
        for (int i = 0; i < 4; ++i)
            zip64[layout.directoryOffset + 24 + i] = char(0xFF);
        cases.append({"ZIP64 entry size", zip64, u("不支持 ZIP64 Office 条目")});
        QByteArray longName = layout.bytes;
        // Offset 28 is the low byte of the name length, which goes from 17 to 240, more than the
        // bytes that follow.
        longName[layout.directoryOffset + 28] = char(0xF0);
        cases.append({"name past the end", longName, u("Office 中央目录条目被截断")});
        QByteArray longExtra = layout.bytes;
        // Offset 31 is the high byte of the extra field length: 0x7F there gives at least 32512.
        longExtra[layout.directoryOffset + 31] = char(0x7F);
        cases.append({"extra field past the end", longExtra, u("Office 中央目录条目被截断")});
    }
    {
        ZipEntry nul = entry("a", "x");
        // The explicit length keeps the NUL; a plain literal would end the name after "a".
        nul.name = QByteArray("a\0b", 3);
        cases.append({"NUL in a name", buildZip({nul}).bytes, u("Office 容器包含非法条目名")});
    }
    ZipEntry encrypted = entry("word/document.xml", docxXml("secret"));
    encrypted.flags = 1;
    cases.append({"encrypted", buildZip({encrypted}).bytes, u("不预览加密的 Office XML")});
    // The spaces compress to very little, so the file stays small and it is the unpacked size that
    // is refused.
    ZipEntry huge = entry("word/document.xml", QByteArray(20 * 1024 * 1024, ' ') + docxXml("x"));
    cases.append({"20 MiB entry", buildZip({huge}).bytes, u("Office XML 超出安全预览限制")});
    ZipEntry lying = entry("word/document.xml", docxXml("x"));
    // The data inflates to more than the 5 bytes announced, and the read fails rather than
    // returning a shortened text.
    lying.uncompressedSize = 5;
    cases.append({"lying size", buildZip({lying}).bytes, u("Office XML DEFLATE 解压失败：word/document.xml")});
    ZipEntry storedLying = entry("word/document.xml", docxXml("x"), 0);
    storedLying.uncompressedSize = 3;
    cases.append({"stored sizes differ", buildZip({storedLying}).bytes,
                  u("Office 存储条目长度不一致：word/document.xml")});
    ZipEntry wrongCrc = entry("word/document.xml", docxXml("x"));
    wrongCrc.crc = 7;
    cases.append({"CRC", buildZip({wrongCrc}).bytes, u("Office XML CRC 校验失败：word/document.xml")});
    ZipEntry bzip = entry("word/document.xml", docxXml("x"), 12);
    cases.append({"method 12", buildZip({bzip}).bytes, u("Office XML 使用不支持的压缩方法：12")});
    ZipEntry mismatch = entry("word/document.xml", docxXml("x"));
    // The directory says 8 and the local header 0; the two must agree.
    mismatch.localMethod = 0;
    cases.append({"local method", buildZip({mismatch}).bytes, u("Office XML 本地条目结构无效：word/document.xml")});
    ZipEntry pastEnd = entry("word/document.xml", docxXml("x"));
    pastEnd.compressedSize = 100000;
    cases.append({"data past the end", buildZip({pastEnd}).bytes, u("Office XML 数据范围无效：word/document.xml")});
    {
        QByteArray badOffset = layout.bytes;
        // Offset 45 is the high byte of the local header offset, which now points about 2 GB into
        // a tiny file.
        badOffset[layout.directoryOffset + 45] = char(0x7F);
        cases.append({"local header past the end", badOffset, u("Office XML 定位失败：word/document.xml")});
    }
    // Each level repeats the one before ten times, so lol9 would stand for 10^9 copies of lol,
    // about 3 GB of text. The parse has to end in an error instead.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
        "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:t>&lol9;</w:t></w:p></w:body></w:document>";
    QByteArray nested = "<w:document xmlns:w=\"urn:w\"><w:body>";
    // None of the w:p elements opened here is closed; DeepNestingIsReadWithoutRecursion closes
    // them and expects success.
    for (int i = 0; i < 100000; ++i)
        nested += "<w:p><w:t>n</w:t>";
    cases.append({"100,000 nested elements, cut", buildZip({entry("word/document.xml", nested)}).bytes,
                  u("DOCX XML 解析失败：")});
    cases.append({"billion laughs", buildZip({entry("word/document.xml", laughs)}).bytes,
                  u("DOCX XML 解析失败：")});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const OfficeContent content = readOfficeContent(c.bytes, "docx", false);
        EXPECT_TRUE(content.error.startsWith(c.error)) << content.error.toStdString();
    }
}

TEST(OfficeContentTest, EntryLimitsAndTheBudget)
{
    // An end record with zero entries is a sound, empty container, so the complaint is about the
    // part, not the structure.
    const QByteArray empty = endRecord(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(readOfficeContent(empty, "docx", false).error, u("Office 容器缺少必要条目：word/document.xml"));

    // 10,000 entries are read; the container is listed but has no document part.
    QList<ZipEntry> many;
    for (int i = 0; i < 10000; ++i)
        many.append(entry(QByteArray::number(i).constData(), QByteArray(), 0));
    EXPECT_EQ(readOfficeContent(buildZip(many).bytes, "docx", false).error,
              u("Office 容器缺少必要条目：word/document.xml"));
    many.append(entry("one more", QByteArray(), 0));
    EXPECT_EQ(readOfficeContent(buildZip(many).bytes, "docx", false).error, u("Office 容器条目过多，已阻止预览"));

    // Exactly 16 MiB passes and one byte more does not; twice 16 MiB uses the
    // whole budget, so a third part is refused while an empty entry still reads.
    const qsizetype limit = 16 * 1024 * 1024;
    // The tags take 3 + 4 = 7 bytes, which are taken off the filling.
    const QByteArray full = "<a>" + QByteArray(limit - 7, 'x') + "</a>";
    ASSERT_EQ(full.size(), limit);
    const auto slide = [](int i, const QByteArray& data) {
        return entry(QStringLiteral("ppt/slides/slide%1.xml").arg(i).toUtf8().constData(), data);
    };
    const OfficeContent budget = readOfficeContent(
        buildZip({slide(1, full), slide(2, full), slide(3, full)}).bytes, "pptx", false);
    EXPECT_EQ(budget.error, u("Office XML 超出安全预览限制"));
    // The two slides read before the budget ran out are kept beside the error.
    EXPECT_EQ(budget.pages.size(), 2);
    const OfficeContent emptyAfterBudget = readOfficeContent(
        buildZip({slide(1, full), slide(2, full), slide(3, QByteArray())}).bytes, "pptx", false);
    // An empty part is let through by the size check and then fails as XML; the different message
    // shows which step refused it.
    EXPECT_TRUE(emptyAfterBudget.error.startsWith(u("PPTX 幻灯片解析失败："))) << emptyAfterBudget.error.toStdString();
    const OfficeContent tooLarge =
        readOfficeContent(buildZip({slide(1, full + " ")}).bytes, "pptx", false);
    EXPECT_EQ(tooLarge.error, u("Office XML 超出安全预览限制"));
}

TEST(OfficeContentTest, EveryPrefixOfARealDocumentFailsCleanly)
{
    const QByteArray document = previewFixture("office/plain.docx");
    ASSERT_GT(document.size(), 1000);
    for (int i = 0; i < 200; ++i) {
        // Multiplying first keeps the steps even: 1500 bytes at i = 199 give 1492. i = 0 is empty
        // input, and the whole document is never reached.
        const qsizetype cut = document.size() * i / 200;
        const OfficeContent content = readOfficeContent(document.left(cut), "docx", false);
        EXPECT_FALSE(content.error.isEmpty()) << cut;
        EXPECT_TRUE(content.snapshot.isEmpty());
    }
}

// A flipped byte in each ZIP structure: whatever unzip -t finds damaged, the
// reader refuses too. Local-header names, CRCs and sizes are left out: the
// reader takes those from the central directory only, by design, and reads
// only the entries it needs.
TEST(OfficeContentTest, FlippedBytesThatUnzipRejectsAreRejected)
{
    const ZipLayout layout =
        buildZip({entry("word/document.xml", docxXml("flipped")), entry("docProps/app.xml", "<app/>", 0)});
    // Local header: signature, method, name length, and offset 50, the fourth byte of packed data
    // after 30 header and 17 name bytes. Directory: the second entry's signature at 63 = 46 + 17,
    // then in the first entry its signature, method, CRC, packed and unpacked size and local
    // header offset. End record: signature, total entries, directory offset and comment length.
    const QList<qsizetype> offsets = {
        layout.localOffsets[0],          layout.localOffsets[0] + 8,  layout.localOffsets[0] + 26,
        layout.localOffsets[0] + 50,     layout.directoryOffset + 63, layout.directoryOffset,
        layout.directoryOffset + 10,     layout.directoryOffset + 16, layout.directoryOffset + 20,
        layout.directoryOffset + 24,     layout.directoryOffset + 42, layout.endRecordOffset,
        layout.endRecordOffset + 10,     layout.endRecordOffset + 16, layout.endRecordOffset + 20};
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/preview-test-XXXXXX")); // inside the build tree
    ASSERT_TRUE(dir.isValid());
    int rejectedByUnzip = 0;
    for (const qsizetype offset : offsets) {
        QByteArray copy = layout.bytes;
        // XOR with a nonzero value always changes the byte, and each offset starts from a fresh
        // copy.
        copy[offset] = char(copy[offset] ^ 0x5A);
        const QString path = dir.filePath(QStringLiteral("flip-%1.docx").arg(offset));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(copy);
        file.close();
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});
        ASSERT_TRUE(unzip.waitForFinished(vemtra_test::kPatienceMs)) << "unzip not available";
        const bool damaged = unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0;
        const OfficeContent content = readOfficeContent(copy, "docx", false);
        // The comparison runs one way: the reader may also refuse a file that unzip accepts.
        if (damaged) {
            ++rejectedByUnzip;
            EXPECT_FALSE(content.error.isEmpty()) << "offset " << offset;
        }
    }
    // Guards against a run in which unzip accepts nearly everything and the loop checks nothing:
    // at least 8 of the 15 flips must count.
    EXPECT_GE(rejectedByUnzip, 8);
}

TEST(OfficeContentTest, DeepNestingIsReadWithoutRecursion)
{
    QByteArray nested = "<w:document xmlns:w=\"urn:w\"><w:body>";
    // Each w:p stays open and so holds the next one, 100,000 deep; the second loop closes them
    // all, which makes the XML well formed.
    for (int i = 0; i < 100000; ++i)
        nested += "<w:p><w:t>n</w:t>";
    for (int i = 0; i < 100000; ++i)
        nested += "</w:p>";
    nested += "</w:body></w:document>";
    const OfficeContent content = readOfficeContent(buildZip({entry("word/document.xml", nested)}).bytes, "docx", false);
    EXPECT_EQ(content.error, QString());
    EXPECT_GE(content.pages.size(), 1);
    EXPECT_LE(content.pages.size(), 200);
}

TEST(OfficeContentTest, EndRecordSearchAndDuplicateNames)
{
    // A signature inside the comment that does not reach the end is skipped.
    const QByteArray decoy = endRecord(0, 0, 5, 5, 0, 0, "tail") + "more";
    // The decoy announces a 4-byte comment but 8 bytes follow it, so it does not end where the
    // file ends. Were it taken, its 5 entries in an empty directory could not give the text.
    const QByteArray withDecoy = buildZip({entry("word/document.xml", docxXml("real"))}, decoy).bytes;
    EXPECT_TRUE(allPages(readOfficeContent(withDecoy, "docx", false)).contains(QStringLiteral("real")));

    // A complete fake record ending the comment is the last one in the file:
    // it is taken and lists no entries.
    const QByteArray fake = buildZip({entry("word/document.xml", docxXml("real"))}, endRecord(0, 0, 0, 0, 0, 0)).bytes;
    EXPECT_EQ(readOfficeContent(fake, "docx", false).error, u("Office 容器缺少必要条目：word/document.xml"));

    // Two entries share one name, and the one listed first is read.
    const QByteArray twice =
        buildZip({entry("word/document.xml", docxXml("first")), entry("word/document.xml", docxXml("second"))}).bytes;
    const QString pages = allPages(readOfficeContent(twice, "docx", false));
    EXPECT_TRUE(pages.contains(QStringLiteral("first")));
    EXPECT_FALSE(pages.contains(QStringLiteral("second")));
}
