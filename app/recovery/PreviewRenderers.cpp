/*
 * Turns the bytes of a found file into a picture for the grid: a decoded image, a PDF page, a
 * video frame or cover art, a laid-out text page, or a drawn card. The decoding functions wrap the
 * bytes in a local buffer, let a Qt decoder read from it, and return a null image when any step
 * fails. renderDocumentPoster gets its text from posterText, which may hand back an embedded
 * picture instead, made by the image or PDF function here. renderFallbackCover needs no decoder
 * and paints its card with the small drawing helpers at the top.
 */
#include "app/recovery/PreviewRenderers.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QLinearGradient>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPainter>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include "app/common/Translation.h"
#include "app/recovery/RecoveredBytes.h"
#include "recovery/LegacyOfficeContent.h"
#include "recovery/OfficeContent.h"
#include "recovery/PreviewKinds.h"
#include "recovery/RtfText.h"
#include "recovery/TextContent.h"

namespace ovk {

namespace {

constexpr int kPosterWidth = 420;
constexpr int kPosterHeight = 560;
constexpr int kPosterSnapshotEdge = 400;
// Both text limits count UTF-16 units and are applied before layout, so a huge document costs no
// more than its first part.
constexpr int kPosterTextLimit = 6000;
constexpr int kPosterHtmlLimit = 60000;
constexpr int kMediaPollMs = 25;

// Fits the size into a square and also enlarges: 100 x 50 with edge 400 becomes 400 x 200.
QSize fitted(QSize size, int edge) { return size.scaled(edge, edge, Qt::KeepAspectRatio); }

QImage scaledToEdge(const QImage& image, int edge)
{
    return image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Looks at the leading signature, not at the file's type, so posterText picks the reader by
// content; bytes shorter than the signature fail the test.
bool isOle2(const QByteArray& bytes) { return bytes.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")); }

// The label points to a string literal, so it needs no owner; it is stored untranslated and goes
// through trVemtra when it is drawn.
struct Accent {
    QColor colour;
    const char* label;
};

Accent accentOf(const QString& category)
{
    if (category == QLatin1String("document"))
        return {QColor(QStringLiteral("#4EA7FF")), QT_TRANSLATE_NOOP("Vemtra", "文档首页")};
    if (category == QLatin1String("video"))
        return {QColor(QStringLiteral("#32F0B8")), QT_TRANSLATE_NOOP("Vemtra", "视频首帧")};
    if (category == QLatin1String("music"))
        return {QColor(QStringLiteral("#B482FF")), QT_TRANSLATE_NOOP("Vemtra", "音频文件")};
    return {QColor(QStringLiteral("#32D5FF")), QT_TRANSLATE_NOOP("Vemtra", "文件预览")};
}

// Takes the colour by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

QFont coverFont(int weight, int pixelSize)
{
    QFont font;
    font.setWeight(QFont::Weight(weight));
    // Qt refuses a pixel size of zero or less, hence the floor of 1.
    font.setPixelSize(std::max(1, pixelSize));
    return font;
}

void drawText(QPainter& painter, const QFont& font, const QColor& colour, const QRect& rect, const QString& text)
{
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// The coordinates are fixed and lie inside the 76-pixel tile that renderFallbackCover draws at
// (22, 22). The brush set there is still active, so the outlined shapes are filled with the same
// faint tint; the video branch then switches to the solid accent for its triangle.
void drawCoverIcon(QPainter& painter, const QString& category, const QColor& accent)
{
    painter.setPen(QPen(accent, 3));
    if (category == QLatin1String("video")) {
        painter.drawRoundedRect(QRect(30, 38, 60, 42), 8, 8);
        painter.setBrush(accent);
        const QPoint play[] = {{54, 47}, {54, 71}, {73, 59}};
        painter.drawPolygon(play, 3);
        return;
    }
    painter.drawRoundedRect(QRect(38, 32, 44, 56), 5, 5);
    painter.drawLine(48, 48, 72, 48);
    painter.drawLine(48, 59, 72, 59);
    painter.drawLine(48, 70, 64, 70);
}

void drawDocumentLines(QPainter& painter, const QByteArray& bytes, int w, int h, int edge)
{
    QString text = QString::fromUtf8(bytes.left(4096));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    static const QRegularExpression kBreaks(QStringLiteral("[\r\n]+"));
    const QStringList parts = text.split(kBreaks, Qt::SkipEmptyParts);
    // Uses the unclamped edge to choose and the clamped width to compute: at edge 770 the division
    // gives 385 / 35 = 11, one more than the fixed 10 below the threshold.
    const QFont font = coverFont(400, edge > 769 ? (w / 2) / 35 : 10);
    const QFontMetrics metrics(font);
    // Starts just under the icon tile, which ends at 98. Each line takes 20 pixels, and the loop
    // stops after four or when the next would near the file name: a card 300 wide is 204 high, so
    // the limit is 153 and three lines fit, at 104, 124 and 144.
    int y = 104;
    int drawn = 0;
    for (const QString& part : parts) {
        const QString line = part.simplified();
        // A part made of blanks alone is skipped without using up one of the four lines.
        if (line.isEmpty())
            continue;
        drawText(painter, font, QColor(QStringLiteral("#D6E4EF")), QRect(24, y, w - 48, 18),
                 metrics.elidedText(line, Qt::ElideRight, w - 48));
        y += 20;
        if (++drawn == 4 || y >= h - 51)
            break;
    }
}

void drawPlaceholderLines(QPainter& painter, const QColor& accent, int w)
{
    painter.setPen(QPen(withAlpha(accent, 110), 1));
    for (int k = 0; k < 4; ++k) {
        const int y = 112 + 18 * k;
        // Each line ends 42 pixels before the one above it: 236, 194, 152 and 110 for a width of
        // 300. The floor of 70 keeps the end to the right of the start on narrow cards.
        painter.drawLine(24, y, std::max(70, w - 64 - 42 * k), y);
    }
}

// Office, RTF or plain text of a document's first page; an office file's
// embedded picture comes back in `snapshot` instead.
QString posterText(const QByteArray& bytes, const QString& type, const QString& kind, QImage* snapshot)
{
    if (kind == QLatin1String("office")) {
        const recovery::OfficeContent content = isOle2(bytes)
                                                    ? recovery::readLegacyOfficeContent(bytes, nullptr, 0)
                                                    : recovery::readOfficeContent(bytes, type.toLower(), true);
        // An embedded picture wins over the text. The empty return tells the caller to look at the
        // snapshot, and if that picture does not decode, the poster as a whole comes out null.
        if (!content.snapshot.isEmpty()) {
            *snapshot = content.snapshotKind == QLatin1String("pdf")
                            ? renderPdfPreview(content.snapshot, kPosterSnapshotEdge)
                            : decodeImagePreview(content.snapshot, QString(), kPosterSnapshotEdge);
            return {};
        }
        // value(0) gives an empty string when the reader found no pages, which the caller takes as
        // no poster.
        return content.pages.value(0);
    }
    if (kind == QLatin1String("rtf"))
        return recovery::rtfText(bytes);
    if (kind == QLatin1String("text"))
        return recovery::readTextContent(bytes, type.toLower(), QString(), 0).text;
    return {};
}

} // namespace

QImage decodeImagePreview(const QByteArray& bytes, const QString& type, int edge)
{
    // Bytes that fail the chunk check are turned away before the image reader sees them.
    if (bytes.isEmpty() || !recovery::pngChunksFit(bytes))
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, type.toLatin1().toLower());
    reader.setAutoTransform(true);
    // With this set, the reader picks its plugin from the bytes, so a wrong file type does no
    // harm. It has to come before size(), which already chooses the plugin.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // An unknown size is reported as negative, and the picture is then read unscaled. The size is
    // the one before any rotation, but as the box is square the turned picture still fits: 4000 x
    // 3000 at edge 400 is read as 400 x 300 and may come out as 300 x 400.
    if (size.width() >= 0 && size.height() >= 0)
        reader.setScaledSize(fitted(size, std::clamp(edge, 96, 1400)));
    return reader.read();
}

QImage renderPdfPreview(const QByteArray& bytes, int edge)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // Declared after the buffer, so it is destroyed first, while the device it reads from still
    // exists.
    QPdfDocument document(nullptr);
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return {};
    const int side = std::clamp(edge, 160, 1400);
    QSize target(side, side);
    const QSizeF points = document.pagePointSize(0);
    // An A4 page of 595 x 842 points at side 400 gives 282 x 400; without a valid page size the
    // square itself is the target.
    if (points.width() >= 0 && points.height() >= 0)
        target = fitted(QSize(qRound(points.width()), qRound(points.height())), side);
    const QImage page = document.render(0, target);
    return page.isNull() ? QImage() : onPaper(page);
}

QImage onPaper(const QImage& page)
{
    // RGB32 has no alpha channel, so whatever the page leaves transparent shows the white fill.
    QImage paper(page.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, page);
    painter.end();
    return paper;
}

// Plays the bytes in a local event loop until a picture arrives. The handlers share `result`: the
// first usable picture fills it and ends the loop, while an error, the end of the media, the
// timeout or a cancel ends the loop with it still null.
QImage renderVideoPreview(const QByteArray& bytes, const QString& type, int edge,
                          const std::function<bool()>& cancelled, int limitMs)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kMediaPollMs);
    QTimer timeout;
    timeout.setSingleShot(true);
    QVideoSink sink;
    QMediaPlayer player;
    // GStreamer builds no pipeline without an audio sink; muted, nothing is heard.
    QAudioOutput audio;
    audio.setMuted(true);
    player.setAudioOutput(&audio);
    QImage result;
    const bool audioKind = recovery::previewKind(type) == QLatin1String("audio");

    // The cancel test is a plain function that cannot wake the loop, so a timer asks it
    // repeatedly; an empty function means the work cannot be cancelled.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled && cancelled())
            loop.quit();
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame& frame) {
        const QImage image = frame.toImage();
        // Frames that do not convert to an image are passed over, and later frames do not replace
        // the first good one.
        if (!image.isNull() && result.isNull()) {
            result = image;
            loop.quit();
        }
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
    // Media that ends without giving a picture would otherwise keep the loop waiting for the whole
    // timeout.
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            loop.quit();
    });
    QObject::connect(&player, &QMediaPlayer::metaDataChanged, &loop, [&] {
        // Pictures in the metadata count for audio files alone; for a video they are ignored so
        // that the result is a real frame.
        if (!audioKind || !result.isNull())
            return;
        const QMediaMetaData meta = player.metaData();
        for (const QMediaMetaData::Key key : {QMediaMetaData::CoverArtImage, QMediaMetaData::ThumbnailImage}) {
            const QImage image = meta.value(key).value<QImage>();
            if (!image.isNull()) {
                result = image;
                loop.quit();
                return;
            }
        }
    });

    player.setVideoSink(&sink);
    // The data comes from the buffer; the URL is a made-up name whose extension hints at the
    // format.
    player.setSourceDevice(&buffer, QUrl(QStringLiteral("memory:/thumbnail.") + type.toLower()));
    timeout.start(limitMs);
    poll.start();
    player.play();
    // A picture may already have arrived during play(). Its quit() then came before exec() and
    // would be lost, so the loop must not be entered.
    if (result.isNull())
        loop.exec();
    player.stop();
    // Letting go of the source while the player is whole: the back-end tears
    // its decoder down then, not inside the player's destructor, where a
    // pipeline still adding streams (a cover picture) crashes it.
    player.setSourceDevice(nullptr, QUrl());
    if (result.isNull())
        return {};
    return scaledToEdge(result, std::clamp(edge, 160, 1400));
}

QImage renderDocumentPoster(const QByteArray& bytes, const QString& type)
{
    // An HTML page must never load an image or style sheet, from disk or anywhere else.
    class LocalDocument : public QTextDocument {
    protected:
        QVariant loadResource(int, const QUrl&) override { return {}; }
    };

    const QString kind = recovery::previewKind(type);
    QImage snapshot;
    const QString text = posterText(bytes, type, kind, &snapshot);
    // An embedded picture is returned at its own proportions and is not laid on the 420 x 560
    // page.
    if (!snapshot.isNull())
        return snapshot;
    if (text.isEmpty())
        return {};
    LocalDocument document;
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(16);
    document.setDefaultFont(font);
    document.setPageSize(QSizeF(kPosterWidth, kPosterHeight));
    // With 20 pixels on both sides, the text wraps at 380 of the 420 pixels.
    document.setDocumentMargin(20);
    // Office text arrives as HTML, whose tags count towards the limit too; the other kinds are set
    // as plain text, so markup in them is shown and not interpreted.
    if (kind == QLatin1String("office"))
        document.setHtml(text.left(kPosterHtmlLimit));
    else
        document.setPlainText(text.left(kPosterTextLimit));
    QImage page(kPosterWidth, kPosterHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    // The clip rectangle is exactly one page, so text that runs on to later pages is not drawn.
    document.drawContents(&painter, QRectF(0, 0, kPosterWidth, kPosterHeight));
    painter.end();
    return page;
}

// Paints from back to front: gradient, border, icon tile with its icon, three texts, then either
// the document's first lines or placeholder strokes. Helpers inherit the painter's state, so the
// order of pen and brush calls matters.
QImage renderFallbackCover(const RecoveryFileItem& item, const QString& category, const QByteArray& bytes, int edge)
{
    const int w = std::clamp(edge, 180, 900);
    // The height is 0.68 of the width but at least 130: the narrowest card of 180 would give 122
    // and is raised to 130.
    const int h = std::max(130, int(w * 0.68));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient background(0, 0, w, h);
    background.setColorAt(0, QColor(QStringLiteral("#123B58")));
    background.setColorAt(0.55, QColor(QStringLiteral("#081C2D")));
    background.setColorAt(1, QColor(QStringLiteral("#050E19")));
    painter.fillRect(image.rect(), background);

    painter.setPen(QPen(QColor(QStringLiteral("#2E6385")), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRect(1, 1, w - 3, h - 3), 12, 12);

    const Accent accent = accentOf(category);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accent.colour, 42));
    painter.drawRoundedRect(QRect(22, 22, 76, 76), 16, 16);
    drawCoverIcon(painter, category, accent.colour);

    // Each font threshold here lies where the division first exceeds the fixed size: 468 / 26 = 18
    // after 17, 273 / 21 = 13 after 12, and 696 / 58 = 12 after 11. Text size therefore grows
    // without a jump.
    drawText(painter, coverFont(700, edge > 467 ? w / 26 : 17), QColor(QStringLiteral("#F4FAFF")),
             QRect(116, 24, w - 142, 30), trVemtra(accent.label));
    drawText(painter, coverFont(700, edge > 545 ? (w / 2) / 21 : 12), accent.colour, QRect(116, 58, w - 142, 24),
             normalizedFileType(item).left(8));
    const QFont nameFont = coverFont(400, edge > 695 ? w / 58 : 11);
    // The name is shortened in the middle, which keeps its extension readable.
    drawText(painter, nameFont, QColor(QStringLiteral("#B7CFE2")), QRect(24, h - 42, w - 48, 20),
             QFontMetrics(nameFont).elidedText(item.name, Qt::ElideMiddle, w - 52));

    if (category == QLatin1String("document") && !bytes.isEmpty())
        drawDocumentLines(painter, bytes, w, h, edge);
    else
        drawPlaceholderLines(painter, accent.colour, w);
    painter.end();
    return image;
}

} // namespace ovk
