/*
 * Turns a ZIP-based office document into HTML pages or an embedded snapshot. readOfficeContent
 * opens the archive, optionally settles for a thumbnail, picks the format from the parts it finds
 * or else from the suffix, and hands over to one reader per format. Those readers fetch XML parts,
 * and the page builders stream through them, escape the text and wrap it in the shared template.
 * The first message in the result's error field stops further reading, so each step tests it
 * before going on.
 */
#include "recovery/OfficeContent.h"
#include "recovery/RecoveryTranslation.h"

#include "recovery/BoundedZipReader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <utility>


namespace recovery {

namespace {

// ---------------------------------------------------------------------------
// The office package: the bounded reader with the preview's limits, entries
// looked up by name.

constexpr recovery::ZipLimits kOfficeLimits{
    268435456, // archive
    10000,     // entries
    16777216,  // one entry, inflated
    33554432,  // one entry, compressed
    33554432,  // all entries read
};

// Holds the document bytes and the bounded reader over them. Call initialize first and go on only
// if it returns true, since it opens the buffer that the reader works from.
class SafeOfficeArchive {
public:
    explicit SafeOfficeArchive(const QByteArray& data)
        : reader(buffer, kOfficeLimits)
    {
        // QBuffer ignores new data while it is open, so the bytes are set here, before initialize
        // opens it.
        buffer.setData(data);
    }

    bool initialize(QString* error)
    {
        if (!buffer.open(QIODevice::ReadOnly)) {
            *error = trRecovery("Office 容器不可读取");
            return false;
        }
        return reader.initialize(error);
    }

    // A missing optional entry gives empty bytes and leaves error alone, just as an entry without
    // content would. Callers therefore test both the bytes and the error text.
    QByteArray read(const QString& name, QString* error, bool optional)
    {
        const BoundedZipReader::Entry* entry = reader.find(name);
        if (!entry) {
            if (!optional)
                *error = trRecovery("Office 容器缺少必要条目：%1").arg(name);
            return {};
        }
        return reader.read(*entry, error);
    }

    QStringList matching(const QRegularExpression& pattern) const;

private:
    // Declared before the reader because members are built in this order and the reader is given a
    // reference to the buffer.
    QBuffer buffer;
    BoundedZipReader reader;
};

// Returns the matching entry names ordered by the number before ".xml", so sheet2.xml comes before
// sheet10.xml, which plain text order would reverse. A name without such a number, or with one too
// large for an int, gets key 0 and goes to the front. The order of names with equal keys is
// unspecified.
QStringList SafeOfficeArchive::matching(const QRegularExpression& pattern) const
{
    static const QRegularExpression numberKey = [] {
        QRegularExpression compiled(QStringLiteral(R"((\d+)\.xml$)"));
        compiled.optimize(); // compiled here, once, so concurrent readers only match
        return compiled;
    }();
    QList<std::pair<int, QString>> keyed;
    for (const BoundedZipReader::Entry& entry : reader.entries()) {
        if (!pattern.match(entry.name).hasMatch())
            continue;
        const QRegularExpressionMatch number = numberKey.match(entry.name);
        const int key = number.hasMatch() ? number.captured(1).toInt() : 0;
        keyed.append({key, entry.name});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    QStringList names;
    names.reserve(keyed.size());
    for (const auto& item : std::as_const(keyed))
        names.append(item.second);
    return names;
}

// ---------------------------------------------------------------------------
// Page HTML.

constexpr qsizetype paragraphLimit = 6000;
// Pages built from paragraphs; the text beyond the last one is dropped.
constexpr qsizetype pageLimit = 200;
// Tested before each table row or slide text is added, so the markup may pass it by one such piece
// but is never cut inside a tag.
constexpr qsizetype markupLimit = 48000;
// Counted in characters of the cell text before escaping.
constexpr qsizetype cellTextLimit = 1000;
constexpr qint64 rowLimit = 200;
// The last column shown is AD, as 1 * 26 + 4 = 30.
constexpr qint64 columnLimit = 30;

const QString& pageTemplate()
{
    // The style goes to %1 and the body to %2. The percent sign in "width:100%;" has no digit
    // after it, so it is not taken for a placeholder.
    static const QString text = QStringLiteral(
        "<html><head><style>body{font-family:'Microsoft YaHei UI','Segoe UI',sans-serif;color:#24382f;"
        "font-size:14px;line-height:1.7;margin:34px 42px;background:#fff;}p{margin:0 0 12px 0;"
        "white-space:pre-wrap;}table{border-collapse:collapse;width:100%;font-size:12px;}td,th{border:1px "
        "solid #d9e2dd;padding:6px 8px;vertical-align:top;white-space:nowrap;}th{background:#edf7f1;"
        "color:#008b91;position:sticky;top:0;}h2{color:#10261b;margin-top:0;}%1</style></head><body>%2"
        "</body></html>");
    return text;
}

QString page(const QString& style, const QString& body)
{
    // Both values are filled in by one call, so a "%1" or "%2" in the document's own text stays as
    // it is.
    return pageTemplate().arg(style, body);
}

QString escapedLeft(const QString& text, qsizetype limit)
{
    // Cutting comes before escaping so that an entity such as &amp; is never split. The result can
    // be longer than the limit: 6000 ampersands become 30000 characters.
    return text.left(limit).toHtmlEscaped();
}

// Converts a column number counted from 1 into letters. There is no zero digit, hence the
// decrement before each division: 28 becomes 27, which gives B and leaves 1, then 0 gives A, so
// the name is AB. Zero or less gives an empty name.
QString columnName(qint64 number)
{
    QString name;
    while (number > 0) {
        --number;
        name.prepend(QChar(u'A' + static_cast<char16_t>(number % 26)));
        number /= 26;
    }
    return name;
}

// Column index of a cell reference ("A" is 0), folded in 64 bits and given up
// as soon as it passes the last shown column; -1 without letters.
qint64 referenceColumn(QStringView reference)
{
    // For "AB12", A gives 1, B gives 1 * 26 + 2 = 28, the digit ends the loop and the index is 27.
    qint64 value = 0;
    qsizetype letters = 0;
    for (const QChar character : reference) {
        if (!character.isLetter())
            break;
        value = value * 26 + (qint64(character.toUpper().unicode()) - 64);
        ++letters;
        // "AD" reaches 30 and yields the last shown index, 29; "AE" reaches 31 and yields 30,
        // which spreadsheetPage drops.
        if (value > columnLimit)
            return columnLimit; // outside the limits: dropped
    }
    return letters == 0 ? -1 : value - 1;
}

// The callers pass the local name, so a candidate "p" matches the element whatever its namespace
// prefix. The comparison is case-sensitive.
bool isAnyOf(QStringView name, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* candidate) { return name == QLatin1String(candidate); });
}

// Paragraph texts of the elements named `names`, at most 10,000 of at most
// 6,000 characters each. Returns false on an XML error.
bool collectParagraphs(const QByteArray& xml, std::initializer_list<const char*> names, QStringList& paragraphs,
                       QString* xmlError)
{
    constexpr qsizetype paragraphCountLimit = 10000;
    QXmlStreamReader reader(xml);
    // Reaching the count limit ends the walk without an error, so XML faults further on go
    // unreported.
    while (!reader.atEnd() && paragraphs.size() < paragraphCountLimit) {
        reader.readNext();
        // Reads through to the matching end tag, so a listed element nested inside another adds
        // its text to the outer paragraph instead of forming its own.
        if (reader.isStartElement() && isAnyOf(reader.name(), names))
            paragraphs.append(reader.readElementText(QXmlStreamReader::IncludeChildElements).left(paragraphLimit));
    }
    if (reader.hasError()) {
        *xmlError = reader.errorString();
        return false;
    }
    return true;
}

// Collects the text of each paragraph element and paginates the result. It walks tag by tag rather
// than using collectParagraphs, because tabs and breaks are empty elements that carry no text of
// their own.
QStringList extractDocxPages(const QByteArray& xml, QString* error)
{
    QXmlStreamReader reader(xml);
    QStringList paragraphs;
    QString current;
    bool open = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("p")) {
                // A paragraph can hold another one, for instance in a text box. The outer text so
                // far is then saved first: A, an inner paragraph B, and C after it come out as
                // three paragraphs in that order.
                if (open)
                    paragraphs.append(current);
                current.clear();
                open = true;
            } else if (name == QLatin1String("t")) {
                current += reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (name == QLatin1String("tab")) {
                // Tabs and newlines stay visible because the template gives p elements
                // white-space:pre-wrap.
                current += QLatin1Char('\t');
            } else if (name == QLatin1String("br") || name == QLatin1String("cr")) {
                current += QLatin1Char('\n');
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("p")) {
            paragraphs.append(current);
            current.clear();
            open = false;
        }
    }
    if (reader.hasError()) {
        *error = trRecovery("DOCX XML 解析失败：%1").arg(reader.errorString());
        // Paragraphs read before the fault are discarded, so the caller gets either the whole text
        // or an error.
        return {};
    }
    if (open)
        paragraphs.append(current);
    return paginateParagraphs(paragraphs);
}

// ---------------------------------------------------------------------------
// Document formats.

QRegularExpression anchored(const char* pattern)
{
    // Adds no anchors itself; the callers write ^ and $ into their patterns.
    return QRegularExpression(QString::fromLatin1(pattern));
}

bool hasPart(const SafeOfficeArchive& archive, const char* pattern)
{
    return !archive.matching(anchored(pattern)).isEmpty();
}

// Takes the first thumbnail that can be read and is not empty. Returning false leaves the result
// untouched, so the caller can go on to read the full text.
bool readThumbnail(SafeOfficeArchive& archive, OfficeContent& result)
{
    for (const char* name : {"docProps/thumbnail.jpeg", "docProps/thumbnail.jpg", "docProps/thumbnail.png",
                             "Thumbnails/thumbnail.png"}) {
        // A damaged thumbnail must not fail the document, so its error stays in this local and the
        // next name is tried.
        QString discarded;
        const QByteArray data = archive.read(QString::fromLatin1(name), &discarded, true);
        if (!data.isEmpty() && discarded.isEmpty()) {
            result.snapshot = data;
            result.snapshotKind = QStringLiteral("image");
            result.notice = trRecovery("文档内嵌首页快照，可能与当前正文不同步。");
            return true;
        }
    }
    return false;
}

// Prefers a snapshot stored in the package, the PDF names first, and falls back to the text of an
// XML index. It always leaves a snapshot, pages or an error, which is why readOfficeContent
// returns right after it.
void readIWork(SafeOfficeArchive& archive, OfficeContent& result)
{
    for (const char* name : {"QuickLook/Preview.pdf", "preview.pdf", "preview.jpg", "preview.png",
                             "QuickLook/Thumbnail.jpg"}) {
        const QString entry = QString::fromLatin1(name);
        result.snapshot = archive.read(entry, &result.error, true);
        // Unlike in readThumbnail, a failed read ends the search and its error is reported.
        if (!result.error.isEmpty())
            return;
        if (!result.snapshot.isEmpty()) {
            const bool pdf = entry.endsWith(QLatin1String(".pdf"));
            result.snapshotKind = pdf ? QStringLiteral("pdf") : QStringLiteral("image");
            result.notice = pdf ? trRecovery("iWork 内嵌 PDF 快照预览；快照可能不是最新内容，不代表源文件完整。")
                                : trRecovery("iWork 内嵌封面快照（非全部页面）；快照可能不是最新内容，不代表源文件完整。");
            return;
        }
    }
    QByteArray xml = archive.read(QStringLiteral("index.xml"), &result.error, true);
    // The second index name is tried only if the first is absent or empty, not if reading it
    // failed.
    if (xml.isEmpty() && result.error.isEmpty())
        xml = archive.read(QStringLiteral("index.apxl"), &result.error, true);
    if (!xml.isEmpty() && result.error.isEmpty()) {
        QStringList paragraphs;
        QString xmlError;
        if (collectParagraphs(xml, {"p", "text"}, paragraphs, &xmlError))
            result.pages = paginateParagraphs(paragraphs);
        else
            result.error = trRecovery("iWork XML 数据损坏。");
    }
    // paginateParagraphs never returns an empty list, so having no pages and no error here means
    // that neither index supplied any XML.
    if (result.error.isEmpty() && result.pages.isEmpty())
        result.error = trRecovery("此 iWork 文件没有可用快照或可解析的 XML 正文；当前未实现 IWA 全文渲染。");
    result.notice = trRecovery("旧版 iWork XML 文本内容预览；不还原完整排版、表格和动画。");
}

void readOpenDocument(SafeOfficeArchive& archive, OfficeContent& result)
{
    // This part is mandatory, so its absence sets the error and skips the parsing.
    const QByteArray xml = archive.read(QStringLiteral("content.xml"), &result.error, false);
    if (result.error.isEmpty()) {
        QStringList paragraphs;
        QString xmlError;
        // Paragraphs and headings are p and h elements in OpenDocument files; the three suffixes
        // share this path, so sheets and slides come out as running text too.
        if (collectParagraphs(xml, {"p", "h"}, paragraphs, &xmlError))
            result.pages = paginateParagraphs(paragraphs);
        else
            result.error = trRecovery("OpenDocument XML 数据不完整：%1").arg(xmlError);
    }
    result.notice = trRecovery("OpenDocument 文本内容预览；不还原完整页面排版、图表、公式或动画。");
}

void readWordProcessing(SafeOfficeArchive& archive, OfficeContent& result)
{
    const QByteArray xml = archive.read(QStringLiteral("word/document.xml"), &result.error, false);
    if (result.error.isEmpty())
        result.pages = extractDocxPages(xml, &result.error);
    result.notice = trRecovery("安全只读预览：显示正文文本；复杂浮动版式、批注、宏和嵌入对象不执行。");
}

void readSpreadsheet(SafeOfficeArchive& archive, OfficeContent& result)
{
    constexpr qsizetype sheetLimit = 8;
    QStringList sharedStrings;
    // Optional, because a workbook without shared text has no such part; the empty bytes then give
    // an empty list.
    const QByteArray shared = archive.read(QStringLiteral("xl/sharedStrings.xml"), &result.error, true);
    if (result.error.isEmpty())
        sharedStrings = extractSharedStrings(shared, &result.error);
    const QStringList sheets = archive.matching(anchored(R"(^xl/worksheets/sheet\d+\.xml$)"));
    const qsizetype count = std::min(sheets.size(), sheetLimit);
    for (qsizetype j = 1; result.error.isEmpty() && j <= count; ++j) {
        const QByteArray sheet = archive.read(sheets.at(j - 1), &result.error, false);
        if (!result.error.isEmpty())
            break;
        // The title counts positions in the sorted list, not file numbers: with only sheet1.xml
        // and sheet3.xml the second page is titled 2. A parse error set here ends the loop.
        result.pages.append(spreadsheetPage(sheet, sharedStrings, trRecovery("工作表 %1").arg(j), &result.error));
    }
    result.notice = trRecovery("安全只读预览：最多显示 8 个工作表、每表 200 行 × 30 列；公式不计算、外链和宏不执行。");
}

void readPresentation(SafeOfficeArchive& archive, OfficeContent& result)
{
    constexpr qsizetype slideLimit = 100;
    // Slides are shown in the order of their file numbers, and those after the hundredth are left
    // out.
    const QStringList slides = archive.matching(anchored(R"(^ppt/slides/slide\d+\.xml$)"));
    const qsizetype count = std::min(slides.size(), slideLimit);
    for (qsizetype i = 0; result.error.isEmpty() && i < count; ++i) {
        const QByteArray slide = archive.read(slides.at(i), &result.error, false);
        if (!result.error.isEmpty())
            break;
        result.pages.append(presentationPage(slide, static_cast<int>(i + 1), &result.error));
    }
    result.notice = trRecovery("安全只读预览：显示每页可提取文本；动画、音视频、宏和外部链接不执行。");
}

} // namespace

// Entry point for the ZIP-based formats. Failures are reported in the result's error field, and
// the archive lives only for this call, so what is returned holds its own data.
OfficeContent readOfficeContent(const QByteArray& data, const QString& extension, bool preferThumbnail)
{
    OfficeContent result;
    SafeOfficeArchive archive(data);
    if (!archive.initialize(&result.error))
        return result;
    if (preferThumbnail && readThumbnail(archive, result))
        return result;

    // The parts decide before the suffix does: a package with word/document.xml is read as docx
    // even if it is named .key or .docm. The suffix counts only when none of the three parts is
    // there, so a .docx without its main part still reaches readWordProcessing and gets the
    // missing entry error.
    QString format = extension;
    if (hasPart(archive, "^word/document[.]xml$")) {
        format = QStringLiteral("docx");
    } else if (hasPart(archive, "^xl/workbook[.]xml$")) {
        format = QStringLiteral("xlsx");
    } else if (hasPart(archive, "^ppt/slides/slide[0-9]+[.]xml$")) {
        format = QStringLiteral("pptx");
    } else if (extension == QLatin1String("pages") || extension == QLatin1String("numbers")
               || extension == QLatin1String("key")) {
        readIWork(archive, result);
        return result;
    }

    if (format == QLatin1String("odt") || format == QLatin1String("ods") || format == QLatin1String("odp"))
        readOpenDocument(archive, result);
    else if (format == QLatin1String("docx"))
        readWordProcessing(archive, result);
    else if (format == QLatin1String("xlsx"))
        readSpreadsheet(archive, result);
    else if (format == QLatin1String("pptx"))
        readPresentation(archive, result);
    else
        result.error = trRecovery("此文档的内部格式尚不支持；WPS 专有格式不等同于 Office 兼容格式。");

    // Catches a package that was read without error but has no sheet or slide to show.
    if (result.error.isEmpty() && result.pages.isEmpty())
        result.error = trRecovery("Office 文档中没有可安全显示的页面");
    return result;
}

// Packs paragraphs into pages without splitting any across two pages. With lengths 4000, 1500 and
// 1000, the first two make 5500, the third would make 6500, so it opens the next page. The result
// has at least one page, as an empty list yields a placeholder.
QStringList paginateParagraphs(const QStringList& paragraphs)
{
    QStringList pages;
    QString body;
    qsizetype sum = 0;
    for (const QString& paragraph : paragraphs) {
        const QString escaped = escapedLeft(paragraph, paragraphLimit);
        // The test for an empty body lets a paragraph of any length start a page. One of 9000
        // characters is shown cut to 6000 but counts in full, so whatever follows it goes to a new
        // page.
        if (!body.isEmpty() && sum + paragraph.size() > paragraphLimit) {
            pages.append(page(QString(), body));
            body.clear();
            if (pages.size() >= pageLimit)
                return pages;
            sum = 0;
        }
        // The non-breaking space gives an empty paragraph its line height; without it the blank
        // line would collapse.
        body += QStringLiteral("<p>%1</p>").arg(escaped.isEmpty() ? QStringLiteral("&nbsp;") : escaped);
        sum += paragraph.size();
    }
    if (!body.isEmpty() && pages.size() < pageLimit)
        pages.append(page(QString(), body));
    if (pages.isEmpty())
        pages.append(page(QString(), trRecovery("<p style='color:#78877f'>文档中没有可显示的文本内容。</p>")));
    return pages;
}

// Returns the shared strings so that list position equals the index which cells refer to. A string
// with several formatted runs is joined: runs "To" and "tal" give "Total".
QStringList extractSharedStrings(const QByteArray& xml, QString* error)
{
    // The part is optional, and the XML reader would report empty input as an error.
    if (xml.isEmpty())
        return {};
    QXmlStreamReader reader(xml);
    QStringList strings;
    QString current;
    bool open = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("si")) {
                current.clear();
                open = true;
            } else if (open && reader.name() == QLatin1String("t")) {
                current += reader.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("si")) {
            // Empty strings are stored too; skipping one would shift the index of each string
            // after it.
            strings.append(current);
            current.clear();
            open = false;
        }
    }
    if (reader.hasError()) {
        *error = trRecovery("XLSX 共享字符串解析失败：%1").arg(reader.errorString());
        return {};
    }
    return strings;
}

// Reads the cells into a sparse grid, then draws that grid as one HTML table with column letters
// and row numbers. Formula elements are not read, so such a cell shows the result stored in the
// file.
QString spreadsheetPage(const QByteArray& xml, const QStringList& sharedStrings, const QString& title,
                        QString* error)
{
    // Both indexes count from 0. The start at -1 makes a first row without a number become row 0.
    qint64 row = -1;
    qint64 column = -1;
    QString cellType;
    QString value;
    QMap<int, QMap<int, QString>> cells;

    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("row")) {
                bool ok = false;
                const int number = reader.attributes().value(QLatin1String("r")).toInt(&ok);
                // A row marked 5 becomes index 4, and a following row without a usable number
                // becomes 5.
                row = ok ? qint64(number) - 1 : row + 1;
            } else if (name == QLatin1String("c")) {
                column = referenceColumn(reader.attributes().value(QLatin1String("r")));
                cellType = reader.attributes().value(QLatin1String("t")).toString();
                value.clear();
            } else if (name == QLatin1String("v")) {
                value += reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (name == QLatin1String("t") && cellType == QLatin1String("inlineStr")) {
                value += reader.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("c")) {
            // Drops cells outside 200 rows by 30 columns as well as those whose reference has no
            // letters, which gives column -1.
            if (column < 0 || column >= columnLimit || row < 0 || row >= rowLimit)
                continue;
            QString text = value;
            if (cellType == QLatin1String("s")) {
                bool ok = false;
                // For type "s" the value is an index into the shared strings. Text that is not a
                // number, or an index outside the list, shows a marker instead of reaching past
                // the end.
                const int index = value.toInt(&ok);
                text = ok && index >= 0 && index < sharedStrings.size() ? sharedStrings.at(index)
                                                                         : trRecovery("[无效共享字符串]");
            }
            // At most 200 * 30 = 6000 entries are kept, and a repeated reference overwrites the
            // earlier cell. An inner map exists only once it has a cell, which lastKey below
            // relies on.
            cells[int(row)][int(column)] = text;
        }
    }
    if (reader.hasError()) {
        *error = trRecovery("XLSX 工作表解析失败：%1").arg(reader.errorString());
        return {};
    }

    // A sheet without cells still gets a table of one empty cell, column A and row 1.
    int lastRow = cells.isEmpty() ? 0 : cells.lastKey();
    int lastColumn = 0;
    for (const auto& columns : std::as_const(cells))
        lastColumn = std::max(lastColumn, columns.lastKey());

    QString markup = QStringLiteral("<h2>%1</h2><table><tr><th>#</th>").arg(title.toHtmlEscaped());
    for (int k = 1; k <= lastColumn + 1; ++k)
        markup += QStringLiteral("<th>%1</th>").arg(columnName(k));
    markup += QStringLiteral("</tr>");
    // Rows without cells are drawn as well, so that the numbers on the left match the sheet.
    // Stopping between rows leaves every tag closed.
    for (int r = 0; r <= lastRow && markup.size() <= markupLimit; ++r) {
        markup += QStringLiteral("<tr><th>%1</th>").arg(r + 1);
        const QMap<int, QString> columns = cells.value(r);
        for (int c = 0; c <= lastColumn; ++c)
            markup += QStringLiteral("<td>%1</td>").arg(escapedLeft(columns.value(c), cellTextLimit));
        markup += QStringLiteral("</tr>");
    }
    markup += QStringLiteral("</table>");
    // The extra style follows the template's own rules, so its body margin replaces the one set
    // there.
    return page(QStringLiteral("body{margin:24px;}"), markup);
}

// Shows each non-blank text element of a slide as its own paragraph, so a sentence split into two
// runs takes two lines. The number is only printed as the slide's label.
QString presentationPage(const QByteArray& xml, int number, QString* error)
{
    QStringList runs;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("t")) {
            const QString run = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            if (!run.isEmpty())
                runs.append(run);
        }
    }
    if (reader.hasError()) {
        *error = trRecovery("PPTX 幻灯片解析失败：%1").arg(reader.errorString());
        return {};
    }

    QString markup = trRecovery("<div class='slide'><div class='number'>幻灯片 %1</div>").arg(number);
    for (const QString& run : std::as_const(runs)) {
        // Tested before each run; the closing div is added in either case.
        if (markup.size() > markupLimit)
            break;
        markup += QStringLiteral("<p>%1</p>").arg(escapedLeft(run, paragraphLimit));
    }
    if (runs.isEmpty())
        markup += trRecovery("<p class='empty'>此页没有可显示的文本内容。</p>");
    markup += QStringLiteral("</div>");
    return page(QStringLiteral("body{background:#eef2f0;margin:26px;}.slide{background:#fff;min-height:360px;"
                               "padding:38px 46px;box-shadow:0 2px 10px #ccd5d0;}.number{color:#008b91;"
                               "font-size:12px;margin-bottom:24px;}.slide p{font-size:20px;line-height:1.5;"
                               "margin:0 0 18px;}.slide .empty{color:#78877f;font-size:14px;}"),
                markup);
}

} // namespace recovery
