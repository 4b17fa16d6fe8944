/*
 * Feeds the preview renderers small inputs built in memory (pictures, a one-page PDF, plain text,
 * damaged data) and checks the images they return. Sizes are compared exactly, because the fit and
 * clamp arithmetic is part of the contract. Colours are compared within a tolerance, and text is
 * detected by counting pixel rows that contain text-coloured pixels, since glyph shapes depend on
 * the fonts installed. A null image is the sign that an input could not be rendered.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QtEndian>
#include <zlib.h>

#include "app/recovery/PreviewRenderers.h"

using namespace ovk;

namespace {

// The buffer writes directly into the returned array, so callers get a complete file in memory. A
// format Qt cannot write leaves the array empty, which shows up later as a null preview.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray a4Pdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope ends the PDF before the bytes are returned: the painter is destroyed
        // first, then the writer. Without it the array would be returned while the document's
        // closing parts were still unwritten.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("page one"));
    }
    return bytes;
}

// A PNG that declares `w` x `h` pixels and holds a single tiny IDAT.
QByteArray pngHeaderOnly(quint32 w, quint32 h)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // A PNG chunk is length, type, data and CRC. The length counts the data alone, so IHDR stores
    // 13, while the CRC covers type and data together.
    const auto chunk = [&png](const QByteArray& type, const QByteArray& data) {
        char length[4];
        qToBigEndian<quint32>(quint32(data.size()), length);
        png.append(length, 4);
        const QByteArray body = type + data;
        png.append(body);
        char crc[4];
        // The checksum has to be right: a reader would refuse a chunk with a bad CRC, and the
        // oversized picture would then be turned down for the wrong reason.
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
        png.append(crc, 4);
    };
    // IHDR is always 13 bytes: two big-endian 32-bit sizes and five single bytes. The last three
    // stay zero, which stands for deflate, adaptive filtering and no interlacing.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(w, ihdr.data());
    qToBigEndian<quint32>(h, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", QByteArray::fromHex("789c030000000001"));
    chunk("IEND", {});
    return png;
}

// Adds up the differences of the three channels and ignores alpha. Against "#000000", a pixel of
// (10, 10, 10) differs by 30 and passes the default tolerance, while (20, 20, 20) differs by 60
// and passes only where 60 is allowed.
bool near(QRgb pixel, const char* colour, int tolerance = 40)
{
    const QColor want(QString::fromLatin1(colour));
    const QColor got = QColor::fromRgba(pixel);
    return std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
               std::abs(got.blue() - want.blue()) <=
           tolerance;
}

// The same channel sum as in near(), but between two pixels, for checks where no fixed colour is
// expected.
int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Rows of `image` inside `area` that hold a pixel near `colour`.
int rowsWith(const QImage& image, const QRect& area, const char* colour)
{
    int rows = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // The inner loop stops at the first match, so a row adds at most one however many matching
        // pixels it has. The result measures the height of the text, not its amount of ink.
        bool found = false;
        for (int x = area.left(); x <= area.right() && !found; ++x)
            found = near(image.pixel(x, y), colour, 60);
        rows += found;
    }
    return rows;
}

// Rows of the dark card inside `area` that hold light (text) pixels.
int lightRows(const QImage& image, const QRect& area)
{
    // Green alone serves as the brightness measure. The card colours expected below, #123B58,
    // #2E6385 and #050E19, have green values of 59, 99 and 14, all under the limit of 120.
    int rows = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool found = false;
        for (int x = area.left(); x <= area.right() && !found; ++x)
            found = qGreen(image.pixel(x, y)) > 120;
        rows += found;
    }
    return rows;
}

// The ID is a made-up non-null address with no object behind it, so these items may go only to
// code that does not dereference it. It is the same for every item, which leaves name and type as
// the only differences.
RecoveryFileItem fileNamed(const QString& name, const QString& type)
{
    RecoveryFileItem item;
    item.fileId = reinterpret_cast<void*>(quintptr(0x1000));
    item.name = name;
    item.type = type;
    return item;
}

} // namespace

TEST(PreviewRenderers, ImagesDecodeAtTheFittedSize)
{
    // Small pictures are scaled up, and the edge is clamped before the fit. An edge of 40 becomes
    // 96, so 300 x 600 gives 48 x 96. An edge of 5000 becomes 1400, so 3000 x 100 gives 1400 x 46,
    // the height of 46.67 being cut to whole pixels.
    const struct {
        QSize source;
        const char* format;
        int edge;
        QSize expected;
    } cases[] = {
        {{50, 50}, "PNG", 320, {320, 320}},     {{4000, 3000}, "JPG", 320, {320, 240}},
        {{300, 600}, "PNG", 40, {48, 96}},      {{3000, 100}, "BMP", 5000, {1400, 46}},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = encoded(filled(c.source.width(), c.source.height(), Qt::red), c.format);
        const QImage image = decodeImagePreview(bytes, QString::fromLatin1(c.format).toLower(), c.edge);
        EXPECT_EQ(image.size(), c.expected) << c.format << ' ' << c.edge;
    }
    EXPECT_TRUE(decodeImagePreview({}, QStringLiteral("png"), 320).isNull());
    // The hint is only a hint: a PNG named JPG still decodes.
    EXPECT_FALSE(decodeImagePreview(encoded(filled(10, 10, Qt::red), "PNG"), QStringLiteral("JPG"), 320).isNull());
}

TEST(PreviewRenderers, DamagedImagesNeverAllocateWhatTheHeaderClaims)
{
    const QByteArray jpeg = encoded(filled(800, 600, Qt::blue), "JPG");
    // Writing to this copy detaches it, so `jpeg` stays intact for the other cases. The first 200
    // bytes are left alone, and the data therefore still begins as a JPEG; after that every 97th
    // byte is changed.
    QByteArray flipped = jpeg;
    for (qsizetype i = 200; i < flipped.size(); i += 97)
        flipped[i] = char(flipped[i] ^ 0x5a);
    // Cut and flipped data decode as far as the reader gets, or not at all.
    for (const QByteArray& bytes : {jpeg.left(jpeg.size() / 2), flipped, jpeg.left(40)}) {
        const QImage image = decodeImagePreview(bytes, QStringLiteral("jpg"), 320);
        // 800 x 600 fits an edge of 320 as 320 x 240. A partly decoded picture must still have
        // that full size, so the only other accepted outcome is a null image.
        EXPECT_TRUE(image.isNull() || image.size() == QSize(320, 240));
    }
    // These 65 bytes declare 3.6 billion pixels, which would take 14.4 GB at four bytes each. The
    // renderer has to give up instead of returning a picture of any size.
    const QImage huge = decodeImagePreview(pngHeaderOnly(60000, 60000), QStringLiteral("png"), 320);
    EXPECT_TRUE(huge.isNull());
}

TEST(PreviewRenderers, PdfFirstPageFitsTheEdge)
{
    // A4 measures 210 x 297 mm, so a height of 160 gives a width of 113.1, cut to 113. The edge of
    // 4000 further down is capped at 1400, which gives 989 in the same way.
    EXPECT_EQ(renderPdfPreview(a4Pdf(), 160).size(), QSize(113, 160));
    // White paper, not a transparent ground that vanishes on a dark surface.
    const QImage page = renderPdfPreview(a4Pdf(), 160);
    EXPECT_FALSE(page.hasAlphaChannel());
    EXPECT_EQ(page.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(renderPdfPreview(a4Pdf(), 4000).size(), QSize(989, 1400));
    // Three kinds of unusable PDF: one with a header and end marker but no page, one cut off after
    // 200 bytes, and no data at all.
    EXPECT_TRUE(renderPdfPreview(QByteArray("%PDF-1.4\n%%EOF\n"), 320).isNull());
    EXPECT_TRUE(renderPdfPreview(a4Pdf().left(200), 320).isNull());
    EXPECT_TRUE(renderPdfPreview({}, 320).isNull());
}

TEST(PreviewRenderers, DocumentPosterDrawsTheFirstPageOfText)
{
    // 500 lines are far more than one poster can hold, so the drawing has to stop at the bottom of
    // the page while the poster keeps its fixed size.
    QByteArray text;
    for (int i = 0; i < 500; ++i)
        text += "line of text number " + QByteArray::number(i) + "\n";
    const QImage poster = renderDocumentPoster(text, QStringLiteral("TXT"));
    ASSERT_EQ(poster.size(), QSize(420, 560));
    EXPECT_EQ(poster.pixel(2, 2), qRgb(255, 255, 255)) << "the margin stays white";
    EXPECT_GT(rowsWith(poster, QRect(20, 20, 380, 520), "#000000"), 100) << "the page is written full";
    EXPECT_FALSE(renderDocumentPoster("{\\rtf1\\ansi Hello {\\b world}}", QStringLiteral("RTF")).isNull());
    EXPECT_TRUE(renderDocumentPoster(QByteArray(), QStringLiteral("TXT")).isNull());
    EXPECT_TRUE(renderDocumentPoster(QByteArray(100, '\0'), QStringLiteral("TXT")).isNull()) << "binary is not text";
    // The bytes are readable text here, so it is the type that is refused. For DOCX it is the
    // other way round: the type is accepted, but the data is not the zip container that the format
    // requires.
    EXPECT_TRUE(renderDocumentPoster("abc", QStringLiteral("PNG")).isNull());
    EXPECT_TRUE(renderDocumentPoster("not a zip", QStringLiteral("DOCX")).isNull());
}

TEST(PreviewRenderers, CoverSizesFollowTheEdge)
{
    // The width is the edge clamped to 180..900, and the height is 68 % of it in whole pixels, but
    // at least 130. An edge of 320 gives 217.6, cut to 217; an edge of 100 gives a width of 180,
    // whose 122.4 is raised to 130.
    const struct {
        int edge;
        QSize size;
    } cases[] = {{100, {180, 130}}, {160, {180, 130}}, {320, {320, 217}}, {480, {480, 326}}, {2000, {900, 612}}};
    for (const auto& c : cases)
        EXPECT_EQ(renderFallbackCover(fileNamed(QStringLiteral("a.png"), QStringLiteral("PNG")), QStringLiteral("image"),
                                      {}, c.edge)
                      .size(),
                  c.size)
            << c.edge;
}

TEST(PreviewRenderers, CoverColoursAndRowsByCategory)
{
    // Every case uses the same file name and type, so only the category can change the accent.
    // "image" and "binary" share one colour.
    const struct {
        QString category;
        const char* accent;
    } cases[] = {{QStringLiteral("document"), "#4EA7FF"},
                 {QStringLiteral("video"), "#32F0B8"},
                 {QStringLiteral("music"), "#B482FF"},
                 {QStringLiteral("image"), "#32D5FF"},
                 {QStringLiteral("binary"), "#32D5FF"}};
    for (const auto& c : cases) {
        const QImage cover =
            renderFallbackCover(fileNamed(QStringLiteral("holiday.mp4"), QStringLiteral("MP4")), c.category, {}, 320);
        const std::string name = c.category.toStdString();
        // At an edge of 320 the cover is 320 x 217, so (319, 216) is its last pixel. The two
        // opposite corners expect different colours, and a flat background would fail one of them.
        EXPECT_TRUE(near(cover.pixel(0, 0), "#123B58")) << name;
        EXPECT_TRUE(near(cover.pixel(319, 216), "#050E19")) << name;
        EXPECT_TRUE(near(cover.pixel(1, 108), "#2E6385")) << name;
        // The label, the type and the name each fill a band of text rows.
        EXPECT_GT(rowsWith(cover, QRect(116, 24, 178, 30), "#F4FAFF"), 6) << name;
        EXPECT_GT(rowsWith(cover, QRect(116, 58, 178, 24), c.accent), 4) << name;
        EXPECT_GT(rowsWith(cover, QRect(24, 175, 272, 20), "#B7CFE2"), 4) << name;
        if (c.category == QLatin1String("video")) {
            EXPECT_TRUE(near(cover.pixel(60, 59), c.accent)) << "the play triangle is filled";
        } else {
            // Four placeholder lines stand out of the background below them.
            for (int y : {112, 130, 148, 166})
                EXPECT_GT(distance(cover.pixel(40, y), cover.pixel(40, y + 8)), 12) << name << ' ' << y;
        }
    }
}

TEST(PreviewRenderers, DocumentCoverShowsTheFirstTextLines)
{
    // Mixes CRLF and LF, a tab, an empty line and a line of spaces. Five lines with words remain,
    // and the blank ones must not use up a place on the cover.
    const QByteArray text = "first line\r\n\r\n\tsecond   line\n   \nthird line\nfourth line\nfifth line\n";
    const RecoveryFileItem item = fileNamed(QStringLiteral("notes.txt"), QStringLiteral("TXT"));
    const QImage wide = renderFallbackCover(item, QStringLiteral("document"), text, 320);
    // The bands start 20 pixels apart and are 18 high, so no row is counted twice. A band counts
    // when more than three of its rows hold light pixels, which a blank line would not reach.
    int bands = 0;
    for (int y : {104, 124, 144, 164})
        bands += lightRows(wide, QRect(24, y, 272, 18)) > 3;
    EXPECT_EQ(bands, 4);
    EXPECT_EQ(wide, renderFallbackCover(item, QStringLiteral("document"), text.left(text.indexOf("fifth")), 320))
        << "a fifth line is never drawn";
    // An edge of 160 gives a cover of 180 x 130. A second line would start at y = 124 with only 6
    // rows left, which is why the last check looks at a strip 6 pixels high.
    const QImage small = renderFallbackCover(item, QStringLiteral("document"), text, 160);
    EXPECT_GT(lightRows(small, QRect(24, 104, 132, 18)), 3);
    EXPECT_EQ(lightRows(small, QRect(24, 124, 132, 6)), 0) << "only the first line fits";
}

TEST(PreviewRenderers, CoverCutsLongTypes)
{
    // Name and ID are equal, so the images can match only if the twelve-letter type is drawn
    // exactly like its first eight letters.
    RecoveryFileItem longType = fileNamed(QStringLiteral("same.bin"), QStringLiteral("ABCDEFGHIJKL"));
    RecoveryFileItem cut = fileNamed(QStringLiteral("same.bin"), QStringLiteral("ABCDEFGH"));
    EXPECT_EQ(renderFallbackCover(longType, QStringLiteral("binary"), {}, 320),
              renderFallbackCover(cut, QStringLiteral("binary"), {}, 320));
}
