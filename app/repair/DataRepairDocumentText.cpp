// The plain text of a document output for its preview: text files, RTF,
// Word, Excel and PowerPoint packages, and readable runs of legacy binary
// office files, each cut to fixed limits. Nothing here fails: what cannot be
// read gives empty text.
#include "app/repair/DataRepairController.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>

#include "app/common/Translation.h"
#include "recovery/BoundedZipReader.h"
#include "recovery/PreviewKinds.h"

namespace ovk {

namespace {

// 240 x 1024 bytes. The notice in readTextPreview() spells out the 240 KB, so the two change
// together.
constexpr qint64 kTextPreviewBytes = 245760;
// 4 MiB for RTF and, below, 8 MiB for legacy files. readHead() cuts at these sizes without adding
// a notice.
constexpr qint64 kRtfBytes = 4194304;
constexpr qint64 kLegacyBytes = 8388608;
// One byte less than 24 MiB, so the "greater than" test stops at exactly 24 MiB. The largest total
// that still goes on, 25165823, plus one full entry of 8388608 gives 33554431, one below the last
// value of kPackageLimits.
constexpr qint64 kPackageStopAfter = 25165823;
// Counted in UTF-16 units of the tidied text, not in bytes; the notice about the cut comes on top.
constexpr qsizetype kTextLimit = 120000;
// The UTF-16 passes stop at 400 lines, which leaves at least 100 of the 500 in kAllLines to the
// ASCII pass.
constexpr int kUtf16Lines = 400;
constexpr int kAllLines = 500;

// A package output may be as large as the repair made it; each entry is
// bounded, and the reading stops once the running total passes 24 MiB.
constexpr recovery::ZipLimits kPackageLimits{
    qint64(0xFFFFFFFFu), // archive: whatever a ZIP without ZIP64 can address
    65535,               // entries
    8388608,             // one entry, inflated
    8388608 + 65536,     // one entry, compressed: stored or incompressible data
    kPackageStopAfter + 8388608 + 1,
};

// One unpacked package part. The name has forward slashes whatever the archive used, which the
// lookups by name rely on.
struct ZipPreviewEntry {
    QString name;
    QByteArray data;
};

// Returns at most limit bytes from the start. A file that cannot be opened gives the same empty
// result as an empty one.
QByteArray readHead(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

// Trims each line and drops the blank ones, so indentation and paragraph gaps are lost: "a\r\n\r\n
// b" becomes "a\nb".
QString simplifiedMultiline(const QString& text, qsizetype limit)
{
    QString normalized = text;
    // A CRLF turns into two line feeds here; the empty line between them falls out with the other
    // blank ones.
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList kept;
    for (const QString& line : normalized.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    QString result = kept.join(QLatin1Char('\n'));
    if (result.size() > limit) {
        result.truncate(limit);
        result += trVemtra("\n\n... 预览内容较长，已截取前 %1 个字符。").arg(limit);
    }
    return result;
}

QString cleaned(const QString& text)
{
    return simplifiedMultiline(text, kTextLimit);
}

// ---------------------------------------------------------------------------
// RTF: control words dropped, no group tracking.

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Walks the bytes once, and each branch moves i forward, so broken input still ends. As groups are
// not tracked, plain text inside a font table or other header group lands in the result too.
QString rtfToText(const QByteArray& bytes)
{
    QString text;
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const char c = bytes.at(i);
        // Line breaks in the source do not break the text in RTF; paragraphs end at \par, handled
        // below.
        if (c == '{' || c == '}' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            // Through uchar, because a signed char above 127 would become a negative value. Such
            // bytes are read as Latin-1.
            text.append(QChar(uchar(c)));
            ++i;
            continue;
        }
        if (i + 1 >= size)
            break;
        const char next = bytes.at(i + 1);
        if (next == '\'') {
            // An escaped byte such as \'e9 becomes U+00E9, with no code page consulted. A
            // truncated escape skips only its two-character opening.
            if (i + 3 < size) {
                bool ok = false;
                const int code = QByteArray(bytes.constData() + i + 2, 2).toInt(&ok, 16);
                // The range check matters because toInt() accepts a sign: "-5" parses as a number
                // but is no byte, so it is dropped.
                if (ok && code >= 0 && code <= 255)
                    text.append(QChar(code));
                i += 4;
            } else {
                i += 2;
            }
            continue;
        }
        if (next == '\\' || next == '{' || next == '}') {
            text.append(QChar(uchar(next)));
            i += 2;
            continue;
        }
        // Takes one character after the backslash whatever it is, then further letters, then a
        // signed number. "\fs24 Hi" gives word "fs" and parameter "24", both dropped, and leaves
        // "Hi".
        qsizetype end = i + 2;
        while (end < size && isAsciiLetter(bytes.at(end)))
            ++end;
        const QByteArray word = bytes.mid(i + 1, end - i - 1);
        qsizetype parameterStart = end;
        if (end < size && (bytes.at(end) == '-' || isDigit(bytes.at(end)))) {
            ++end;
            while (end < size && isDigit(bytes.at(end)))
                ++end;
        }
        const QByteArray parameter = bytes.mid(parameterStart, end - parameterStart);
        // A single space after a control word only delimits it; a second one is text.
        if (end < size && bytes.at(end) == ' ')
            ++end;
        // Whole words are compared, so "\pard", which resets paragraph formatting, makes no line
        // break.
        if (word == "par" || word == "line") {
            text.append(QLatin1Char('\n'));
        } else if (word == "tab") {
            text.append(QLatin1Char('\t'));
        } else if (word == "u") {
            bool ok = false;
            const int code = parameter.toInt(&ok, 10);
            if (ok)
                text.append(QChar(char16_t(quint32(code) & 0xFFFFu)));
        }
        i = end;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Packages.

QList<ZipPreviewEntry> readZipPreviewEntries(const QString& path)
{
    QList<ZipPreviewEntry> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    recovery::BoundedZipReader reader(file, kPackageLimits);
    QString error;
    if (!reader.initialize(&error))
        return result;
    qint64 total = 0;
    for (const recovery::BoundedZipReader::Entry& entry : reader.entries()) {
        // Skips by the declared size before any data is unpacked. The figure repeats the inflated
        // entry limit in kPackageLimits, so both have to move together.
        if (!entry.isFile() || entry.uncompressedSize > 8388608u)
            continue;
        QByteArray data = reader.read(entry, &error);
        if (data.isEmpty() && entry.uncompressedSize > 0)
            continue; // unreadable, encrypted, damaged or growing past its size
        // Archives written with backslashes would otherwise miss lookups such as
        // "word/document.xml".
        QString name = entry.name;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The size has to be taken before data is moved into the list.
        total += data.size();
        result.append({name, std::move(data)});
        // The entry that crosses the threshold is kept and later ones are left out, so a very
        // large package gives a partial preview.
        if (total > kPackageStopAfter)
            break;
    }
    return result;
}

// Runs of digits compare as numbers, so the tenth slide follows the ninth and
// not the first; the rest compares by the user's collation. Done here rather
// than by the collator's numeric mode, which not every collation back-end has.
int compareNames(const QCollator& collator, const QString& left, const QString& right)
{
    // Both names are walked in step, one run of digits or non-digits at a time, and the first
    // differing run decides.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        const bool leftDigits = left.at(i).isDigit();
        const bool rightDigits = right.at(j).isDigit();
        qsizetype iEnd = i;
        while (iEnd < left.size() && left.at(iEnd).isDigit() == leftDigits)
            ++iEnd;
        qsizetype jEnd = j;
        while (jEnd < right.size() && right.at(jEnd).isDigit() == rightDigits)
            ++jEnd;
        const QStringView a = QStringView(left).mid(i, iEnd - i);
        const QStringView b = QStringView(right).mid(j, jEnd - j);
        int order = 0;
        if (leftDigits && rightDigits) {
            qsizetype aStart = 0;
            // Drops leading zeros but keeps the last digit, so "000" still compares as "0".
            while (aStart + 1 < a.size() && a.at(aStart) == QLatin1Char('0'))
                ++aStart;
            qsizetype bStart = 0;
            while (bStart + 1 < b.size() && b.at(bStart) == QLatin1Char('0'))
                ++bStart;
            const QStringView aNumber = a.mid(aStart);
            const QStringView bNumber = b.mid(bStart);
            // Without leading zeros the longer number is the larger, so "slide9" comes before
            // "slide10". Comparing text instead of converted integers means no length of digits
            // can overflow.
            order = aNumber.size() != bNumber.size() ? (aNumber.size() < bNumber.size() ? -1 : 1)
                                                      : aNumber.compare(bNumber);
        } else {
            order = collator.compare(a, b);
        }
        if (order != 0)
            return order;
        i = iEnd;
        j = jEnd;
    }
    // All shared runs were equal, so the name that ends first sorts first.
    if (i < left.size() || j < right.size())
        return i < left.size() ? 1 : -1;
    // Reached when the runs match in full, as for "slide01.xml" and "slide1.xml", whose numbers
    // count as equal above.
    return collator.compare(left, right);
}

QList<ZipPreviewEntry> zipEntriesWithPrefix(const QList<ZipPreviewEntry>& entries, const QString& prefix,
                                            const QString& suffix)
{
    QList<ZipPreviewEntry> result;
    for (const ZipPreviewEntry& entry : entries) {
        if (entry.name.startsWith(prefix, Qt::CaseInsensitive) && entry.name.endsWith(suffix, Qt::CaseInsensitive))
            result.append(entry);
    }
    QCollator collator{QLocale()};
    collator.setNumericMode(true);
    // The stable sort keeps package order for names that compare equal.
    std::stable_sort(result.begin(), result.end(), [&](const ZipPreviewEntry& left, const ZipPreviewEntry& right) {
        return compareNames(collator, left.name, right.name) < 0;
    });
    return result;
}

// The pointer refers into the caller's list and is good only while that list lives unchanged. With
// duplicate names the first entry wins.
const ZipPreviewEntry* entryNamed(const QList<ZipPreviewEntry>& entries, QLatin1String name)
{
    for (const ZipPreviewEntry& entry : entries) {
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

QString wordXmlToText(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    QString text;
    bool collecting = false;
    while (!reader.atEnd()) {
        // name() is the local name, so the namespace prefix does not matter. Malformed XML ends
        // the loop through atEnd(), and the text gathered up to there is still used.
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            if (name == QLatin1String("t"))
                collecting = true;
            else if (name == QLatin1String("tab"))
                text.append(QLatin1Char('\t'));
            else if (name == QLatin1String("br") || name == QLatin1String("cr"))
                text.append(QLatin1Char('\n'));
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringView name = reader.name();
            if (name == QLatin1String("t"))
                collecting = false;
            else if (name == QLatin1String("p"))
                text.append(QLatin1Char('\n'));
        } else if (token == QXmlStreamReader::Characters && collecting) {
            // Only text inside a t element counts, which leaves out field instructions and white
            // space between tags.
            text.append(reader.text());
        }
    }
    return cleaned(text);
}

// Returns the strings in file order, since cells refer to them by position. Several t runs inside
// one si are joined into one string.
QStringList sharedStrings(const QByteArray& xml)
{
    QStringList strings;
    QXmlStreamReader reader(xml);
    QString current;
    bool inString = false;
    bool collecting = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("si")) {
                inString = true;
                current.clear();
            } else if (inString && reader.name() == QLatin1String("t")) {
                collecting = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == QLatin1String("t")) {
                collecting = false;
            } else if (reader.name() == QLatin1String("si") && inString) {
                // An empty string is added as well; leaving it out would shift the index of each
                // later one.
                strings.append(current.trimmed());
                inString = false;
            }
        } else if (token == QXmlStreamReader::Characters && collecting) {
            current.append(reader.text());
        }
    }
    return strings;
}

// Writes each filled cell as "reference: value", one row to a line. Values appear as stored, with
// no number format applied, so a date shows as its serial number.
QString worksheetXmlToText(const QByteArray& xml, const QStringList& shared)
{
    QXmlStreamReader reader(xml);
    QString text;
    QString reference;
    QString type;
    QString value;
    bool inCell = false;
    bool collecting = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            // Resets the cell state here, so a cell without a value does not inherit the previous
            // one's.
            if (name == QLatin1String("c")) {
                reference = reader.attributes().value(QLatin1String("r")).toString();
                type = reader.attributes().value(QLatin1String("t")).toString();
                value.clear();
                inCell = true;
            } else if (inCell && (name == QLatin1String("v") || name == QLatin1String("t"))) {
                collecting = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringView name = reader.name();
            if (name == QLatin1String("v") || name == QLatin1String("t")) {
                collecting = false;
            } else if (name == QLatin1String("c") && inCell) {
                value = value.trimmed();
                // Type "s" marks the value as an index: with shared string 3 being "Total", cell
                // B2 holding 3 reads "B2: Total". An index out of range leaves the number itself
                // in the text.
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int index = value.toInt(&ok, 10);
                    if (ok && index >= 0 && index < shared.size())
                        value = shared.at(index);
                }
                if (!value.isEmpty()) {
                    text += reference.isEmpty() ? trVemtra("单元格") : reference;
                    text += QLatin1String(": ") + value + QLatin1String("    ");
                }
                inCell = false;
                collecting = false;
            } else if (name == QLatin1String("row")) {
                // Rows without filled cells add no further break once the text already ends in
                // one.
                if (!text.endsWith(QLatin1Char('\n')))
                    text.append(QLatin1Char('\n'));
            }
        } else if (token == QXmlStreamReader::Characters && collecting) {
            value.append(reader.text());
        }
    }
    return cleaned(text);
}

// Each non-empty t element becomes a line of its own, so a sentence split by formatting spans
// several lines. The caller does the final tidying.
QString slideText(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    QStringList runs;
    QString current;
    bool collecting = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("t")) {
            collecting = true;
            current.clear();
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("t")) {
            collecting = false;
            const QString run = current.trimmed();
            if (!run.isEmpty())
                runs.append(run);
        } else if (token == QXmlStreamReader::Characters && collecting) {
            current.append(reader.text());
        }
    }
    return runs.join(QLatin1Char('\n'));
}

QString wordPackageText(const QList<ZipPreviewEntry>& entries)
{
    QStringList sections;
    // The body comes first, ahead of headers and footers, because the final cut takes from the
    // end: a body that fills the limit leaves no room for them.
    if (const ZipPreviewEntry* body = entryNamed(entries, QLatin1String("word/document.xml"))) {
        const QString text = wordXmlToText(body->data);
        if (!text.isEmpty())
            sections.append(text);
    }
    const auto addParts = [&](const char* prefix, const char* heading) {
        for (const ZipPreviewEntry& part :
             zipEntriesWithPrefix(entries, QLatin1String(prefix), QStringLiteral(".xml"))) {
            const QString text = wordXmlToText(part.data);
            if (!text.isEmpty())
                sections.append(trVemtra(heading).arg(text));
        }
    };
    // The macro only marks the text for extraction; the lookup happens in addParts, where the
    // heading arrives as a variable.
    addParts("word/header", QT_TRANSLATE_NOOP("Vemtra", "页眉：\n%1"));
    addParts("word/footer", QT_TRANSLATE_NOOP("Vemtra", "页脚：\n%1"));
    return cleaned(sections.join(QStringLiteral("\n\n")));
}

QString workbookText(const QList<ZipPreviewEntry>& entries)
{
    QStringList shared;
    if (const ZipPreviewEntry* part = entryNamed(entries, QLatin1String("xl/sharedStrings.xml")))
        shared = sharedStrings(part->data);
    QStringList sections;
    int number = 0;
    for (const ZipPreviewEntry& sheet :
         zipEntriesWithPrefix(entries, QStringLiteral("xl/worksheets/sheet"), QStringLiteral(".xml"))) {
        // Counts the sheets in sorted order, including those without text. With only sheet1.xml
        // and sheet3.xml present, the second is shown as number 2.
        ++number;
        const QString text = worksheetXmlToText(sheet.data, shared);
        // The number is filled in before the text, because a "%1" inside cell text would otherwise
        // be replaced by the next arg().
        if (!text.isEmpty())
            sections.append(trVemtra("工作表 %1\n%2").arg(number).arg(text));
    }
    // When no sheet gave text, the shared strings alone still show what the workbook says.
    if (sections.isEmpty() && !shared.isEmpty())
        sections.append(trVemtra("共享字符串\n%1").arg(shared.join(QLatin1Char('\n'))));
    return cleaned(sections.join(QStringLiteral("\n\n")));
}

QString presentationText(const QList<ZipPreviewEntry>& entries)
{
    QStringList sections;
    int number = 0;
    for (const ZipPreviewEntry& slide :
         zipEntriesWithPrefix(entries, QStringLiteral("ppt/slides/slide"), QStringLiteral(".xml"))) {
        ++number;
        QString text = slideText(slide.data);
        // A slide without text keeps a placeholder, unlike an empty worksheet, so the slide
        // numbers shown have no gaps.
        if (text.isEmpty())
            text = trVemtra("（此页未提取到文本内容）");
        sections.append(trVemtra("幻灯片 %1\n%2").arg(number).arg(text));
    }
    return cleaned(sections.join(QStringLiteral("\n\n")));
}

// ---------------------------------------------------------------------------
// Legacy binary office files: readable UTF-16 and ASCII runs.

bool isPrintableUnit(char16_t unit)
{
    // Tab and line feed are control characters that isPrint() rejects, hence the exception. A
    // carriage return or a surrogate ends the run.
    if (unit == u'\t' || unit == u'\n')
        return true;
    return QChar(unit).isPrint();
}

// Adds a run as one line, with inner white space collapsed. The minimum of four applies after
// that, so runs made up mostly of blanks drop out.
void keepLine(const QString& run, QStringList& lines, QSet<QString>& taken)
{
    const QString line = run.simplified();
    if (line.size() >= 4 && !taken.contains(line)) {
        taken.insert(line);
        lines.append(line);
    }
}

QString legacyOfficeText(const QByteArray& bytes)
{
    // Lines come out pass by pass, even-aligned UTF-16, odd-aligned UTF-16, then ASCII, and not in
    // document order. The passes share the taken set, so text found by more than one appears once.
    QStringList lines;
    QSet<QString> taken;
    const qsizetype size = bytes.size();
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    // Each byte alignment is walked on its own, even first: read from any
    // byte, Latin text in sixteen bits preceded by a zero byte looks like a
    // run of ideographs that would swallow the real text.
    for (qsizetype alignment = 0; alignment < 2; ++alignment) {
        qsizetype start = alignment;
        while (start + 1 < size && lines.size() < kUtf16Lines) {
            QString run;
            qsizetype at = start;
            while (at + 1 < size) {
                // Low byte first: 41 00 reads as U+0041, "A". One byte off, 00 41 would read as
                // U+4100, an ideograph that also counts as printable.
                const char16_t unit = char16_t(data[at] | (data[at + 1] << 8));
                if (!isPrintableUnit(unit))
                    break;
                run.append(QChar(unit));
                at += 2;
            }
            if (run.size() >= 6)
                keepLine(run, lines, taken);
            // Steps over the unit that ended the run and stays on the same alignment.
            start = at + 2;
        }
    }
    if (lines.size() < kAllLines) {
        qsizetype at = 0;
        while (at < size && lines.size() < kAllLines) {
            QString run;
            while (at < size && ((data[at] >= 0x20 && data[at] <= 0x7E) || data[at] == '\t')) {
                run.append(QChar(data[at]));
                ++at;
            }
            // A higher bar than the six units above, since 96 of the 256 byte values pass the test
            // and short runs turn up by chance in binary data.
            if (run.size() >= 8)
                keepLine(run, lines, taken);
            ++at;
        }
    }
    return cleaned(lines.join(QLatin1Char('\n')));
}

} // namespace

// Unlike the other kinds this text is not passed through cleaned(), so blank lines and indentation
// survive.
QString DataRepairController::readTextPreview(const QString& path)
{
    if (path.trimmed().isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QString text = QString::fromUtf8(file.read(kTextPreviewBytes));
    // Tries to read one more byte, so a file that ends exactly at the limit gets no notice.
    if (!file.atEnd() && !file.read(1).isEmpty())
        text += trVemtra("\n\n……预览内容较长，已截取前 240 KB。");
    return text;
}

QString DataRepairController::buildDocumentTextPreview(const QString& path)
{
    // The suffix alone picks the reader, not the content. A file that is no ZIP despite its suffix
    // yields an empty entry list and so empty text.
    switch (recovery::documentText(QFileInfo(path).suffix())) {
    case recovery::DocumentText::Plain:
        return readTextPreview(path);
    case recovery::DocumentText::Rtf:
        return cleaned(rtfToText(readHead(path, kRtfBytes)));
    case recovery::DocumentText::WordPackage:
        return wordPackageText(readZipPreviewEntries(path));
    case recovery::DocumentText::Workbook:
        return workbookText(readZipPreviewEntries(path));
    case recovery::DocumentText::Presentation:
        return presentationText(readZipPreviewEntries(path));
    case recovery::DocumentText::LegacyOffice:
        return legacyOfficeText(readHead(path, kLegacyBytes));
    case recovery::DocumentText::None:
        break;
    }
    return QString();
}

} // namespace ovk
