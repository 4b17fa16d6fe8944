/*
 * Exercises the preview session's rules on small inputs, most of them built in memory: PNG and PDF
 * drawn by Qt, a GIF and a WAV put together by hand, and PNG chunks with altered fields. A request
 * number from begin() goes back in through accept() with the bytes, a suffix and an error text,
 * and settle() runs the event loop until the session is idle. Tests about timing make these calls
 * themselves, the others use show(). A spy on changed() tells an ignored call from one that took
 * effect, and the last test emits the media player's signals by hand.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>

#include <zlib.h>

#include "recovery/PreviewSession.h"
#include "support/ZipBuilder.h"
#include "tests/Patience.h"
#include "support/PreviewTestSupport.h"

using recovery::PreviewSession;

namespace {

// Draws a plain PNG in memory. Tests below patch or cut its fixed start: 8 bytes of signature and
// 25 of header chunk, 33 together.
QByteArray png(int width, int height, QColor color = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PDF of `pages` A6 pages drawn by Qt itself.
QByteArray pdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Set before the painter starts, because that opens the first page; newPage() is therefore
    // needed only from the second page on.
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        // The differing label makes the rendered pages differ, which the page test relies on when
        // it compares image URLs.
        painter.drawText(100, 100, QStringLiteral("page %1").arg(i + 1));
    }
    // Finishes the document; before this the buffer holds an incomplete PDF.
    painter.end();
    return bytes;
}

// Gives a null image when the session shows no PNG data URL, so a size comparison fails in that
// case.
QImage shownImage(const PreviewSession& session)
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!session.imageUrl().startsWith(prefix))
        return {};
    return QImage::fromData(QByteArray::fromBase64(session.imageUrl().mid(prefix.size()).toLatin1()), "PNG");
}

// Returns at once when the session is idle. Otherwise it keeps handling events, through which a
// decode's result gets back to this thread.
bool settle(PreviewSession& session)
{
    return QTest::qWaitFor([&session] { return !session.busy(); }, vemtra_test::kPatienceMs);
}

// Makes a complete request with an empty error. A timeout here is recorded as a failure but does
// not end the calling test.
void show(PreviewSession& session, const QByteArray& bytes, const char* suffix)
{
    session.accept(session.begin(), bytes, QLatin1String(suffix), QString());
    ASSERT_TRUE(settle(session));
}

// The message a session has between begin() and the accept() that answers it.
const char* reading = "正在读取预览…";

} // namespace

// Only the latest request number counts. An answer to an earlier one must be dropped whether it
// brings data or an error, and the session goes on waiting for the second.
TEST(PreviewSessionTest, StaleAcceptChangesNothing)
{
    PreviewSession session;
    const quint32 first = session.begin();
    const quint32 second = session.begin();
    ASSERT_NE(first, second);
    // Connected after both begin() calls, so that it counts nothing but signals from the stale
    // answers.
    QSignalSpy spy(&session, &PreviewSession::changed);
    session.accept(first, png(10, 10), QStringLiteral("png"), QString());
    session.accept(first, QByteArray(), QStringLiteral("png"), QStringLiteral("read failed"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(session.busy());
    EXPECT_EQ(session.message(), u(reading));
    EXPECT_TRUE(session.kind().isEmpty());
}

// The bytes are a valid PNG, so a decode started in spite of the error would have something to
// show. The suffixes stand for an image, a medium and a text.
TEST(PreviewSessionTest, AnErrorIsShownWithoutDecoding)
{
    PreviewSession session;
    for (const char* suffix : {"png", "mp4", "txt"}) {
        session.accept(session.begin(), png(10, 10), QLatin1String(suffix), QStringLiteral("cannot read"));
        EXPECT_FALSE(session.busy()) << suffix;
        EXPECT_EQ(session.message(), QStringLiteral("cannot read")) << suffix;
        EXPECT_TRUE(session.kind().isEmpty()) << suffix;
        EXPECT_TRUE(session.player()->source().isEmpty()) << suffix;
        // Gives a decode that should not be running time to deliver its picture before the check.
        QTest::qWait(50);
        EXPECT_TRUE(session.imageUrl().isEmpty()) << suffix;
    }
}

TEST(PreviewSessionTest, ANewRequestDropsTheRunningDecode)
{
    PreviewSession session;
    QStringList urlsSeen;
    // Notes the image URL at each change, so a picture shown only for a moment would be noticed
    // too, not just one left at the end.
    QObject::connect(&session, &PreviewSession::changed, [&] { urlsSeen.append(session.imageUrl()); });
    session.accept(session.begin(), png(4000, 3000), QStringLiteral("png"), QString());
    // Makes sure the large image is still pending when the next request comes; otherwise the test
    // would prove nothing.
    ASSERT_TRUE(session.busy());
    const quint32 second = session.begin();
    session.accept(second, "plain words", QStringLiteral("txt"), QString());
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.kind(), QStringLiteral("text"));
    EXPECT_EQ(session.text(), QStringLiteral("plain words"));
    EXPECT_TRUE(urlsSeen.filter(QStringLiteral("data:")).isEmpty()); // the image never showed
}

TEST(PreviewSessionTest, EncodingChoices)
{
    PreviewSession session;
    EXPECT_EQ(session.textEncodings().size(), 13);
    show(session, previewFixture("text/gbk.txt"), "txt");
    const QString automatic = session.message();
    QSignalSpy spy(&session, &PreviewSession::changed);
    // Neither call changes anything: the first name is unknown, and the empty name means automatic
    // choice, which is already in force.
    session.setTextEncoding(QStringLiteral("NoSuchEncoding"));
    session.setTextEncoding(QString());
    EXPECT_EQ(spy.count(), 0);

    session.setTextEncoding(QStringLiteral("Big5"));
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.textEncoding(), QStringLiteral("Big5"));
    EXPECT_NE(session.message(), automatic);
    // The switch to Big5 was itself a change, so the count starts anew before the same encoding is
    // chosen again.
    spy.clear();
    session.setTextEncoding(QStringLiteral("Big5"));
    EXPECT_EQ(spy.count(), 0);

    session.setTextEncoding(QStringLiteral("GBK"));
    ASSERT_TRUE(settle(session));
    EXPECT_TRUE(session.text().startsWith(u("简体中文")));
    EXPECT_TRUE(session.message().endsWith(QStringLiteral("编码：GBK")));

    // Back to automatic choice, which must lead to the same message as at the start.
    session.setTextEncoding(QString());
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.message(), automatic);

    show(session, png(5, 5), "png");
    session.setTextEncoding(QStringLiteral("GBK")); // only for text
    EXPECT_TRUE(session.textEncoding().isEmpty());
}

TEST(PreviewSessionTest, ShowPageRules)
{
    PreviewSession session;
    show(session, previewFixture("office/slides.pptx"), "pptx");
    ASSERT_EQ(session.pageCount(), 100);
    const QString first = session.text();
    QSignalSpy spy(&session, &PreviewSession::changed);
    // The page already shown, a negative one, and the one just past the end: 100 pages run from 0
    // to 99.
    for (int page : {0, -1, 100})
        session.showPage(page);
    EXPECT_EQ(spy.count(), 0);
    session.showPage(5);
    EXPECT_FALSE(session.busy()); // no decode for office pages
    EXPECT_EQ(session.page(), 5);
    EXPECT_NE(session.text(), first);

    show(session, pdf(3), "pdf");
    ASSERT_EQ(session.pageCount(), 3);
    const QString page0 = session.imageUrl();
    session.showPage(2);
    EXPECT_TRUE(session.busy());
    // A page asked for during a decode is dropped, not queued, so the session ends up on page 2
    // and not on page 1.
    session.showPage(1); // ignored while busy
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.page(), 2);
    EXPECT_FALSE(session.imageUrl().isEmpty());
    EXPECT_NE(session.imageUrl(), page0);
}

TEST(PreviewSessionTest, PdfSnapshotKeepsTheContainerNotice)
{
    PreviewSession session;
    const QByteArray snapshot = pdf(2);
    // The archive's PDF is shown in place of the document itself, so the kind becomes "pdf"
    // although the suffix is "pages".
    show(session, buildZip({{"QuickLook/Preview.pdf", snapshot}}).bytes, "pages");
    EXPECT_EQ(session.kind(), QStringLiteral("pdf"));
    EXPECT_EQ(session.pageCount(), 2);
    EXPECT_FALSE(session.imageUrl().isEmpty());
    const QString notice = session.message();
    EXPECT_TRUE(notice.contains(QStringLiteral("PDF"))) << notice.toStdString();
    // The notice mentions a PDF but must not be the one for ordinary PDF files. Turning the page
    // renders anew and has to leave the notice as it is.
    EXPECT_FALSE(notice.contains(u("PDF 只读预览")));
    session.showPage(1);
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.page(), 1);
    EXPECT_FALSE(session.imageUrl().isEmpty());
    EXPECT_EQ(session.message(), notice);
}

TEST(PreviewSessionTest, DecodingByKind)
{
    PreviewSession session;
    show(session, png(100, 50), "png");
    EXPECT_EQ(shownImage(session).size(), QSize(1600, 800));
    EXPECT_EQ(session.pageCount(), 1);
    EXPECT_EQ(session.message(), u("图片预览；可显示不代表文件完整。"));

    // \'e9 is a byte given in hexadecimal, which the ANSI character set maps to é.
    show(session, "{\\rtf1\\ansi hello \\'e9}", "rtf");
    EXPECT_EQ(session.text(), u("hello é"));
    // The leading blank moves the RTF signature away from the first byte, which is enough for a
    // refusal.
    show(session, " {\\rtf1 x}", "rtf");
    EXPECT_EQ(session.message(), u("RTF 文件头无效，无法提取内容。"));
    EXPECT_TRUE(session.text().isEmpty());

    show(session, "not a pdf at all", "pdf");
    EXPECT_EQ(session.message(), u("PDF 无法解析，数据可能不完整。"));

    show(session, QByteArray(), "bin");
    EXPECT_EQ(session.message(), u("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。"));
    EXPECT_TRUE(session.text().isEmpty());
    // Seventeen bytes are one more than a line holds, so the last one starts a second line at
    // offset 0x10.
    show(session, QByteArray("0123456789abcdef\xff", 17), "bin");
    EXPECT_EQ(session.text(), QStringLiteral("00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\n"
                                             "00000010  ff\n"));
    // The dump stops after 4096 bytes: 256 lines of 16, the last of them starting at 4080, which
    // is 0xff0.
    show(session, QByteArray(5000, 'A'), "bin");
    const QStringList lines = session.text().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 256);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("00000ff0  41")));
}

TEST(PreviewSessionTest, ImageRefusedBeforeDecoding)
{
    // A PNG whose header declares 10,000 x 9,000 pixels and holds no pixels.
    QByteArray header = png(1, 1);
    // In a PNG the width is stored at bytes 16 to 19 and the height at 20 to 23, most significant
    // byte first: 0x2710 is 10,000 and 0x2328 is 9,000.
    header[16] = 0; header[17] = 0; header[18] = char(0x27); header[19] = char(0x10);
    header[20] = 0; header[21] = 0; header[22] = char(0x23); header[23] = char(0x28);
    // The checksum covers the chunk's type and its data, 4 + 13 = 17 bytes from offset 12, and is
    // stored at offset 29. Without a new one the header would count as damaged, and the size would
    // not be what is being tested.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(header.constData() + 12), 17));
    for (int i = 0; i < 4; ++i)
        header[29 + i] = char(crc >> (24 - 8 * i));
    PreviewSession session;
    show(session, header, "png"); // a real header, image data for 1 x 1
    EXPECT_EQ(session.message(), u("图像尺寸过大、数据不完整或当前解码器不支持该格式。"));
    EXPECT_EQ(session.pageCount(), 0);
    EXPECT_TRUE(session.imageUrl().isEmpty());

    // A few bytes declaring a gigabyte chunk are refused before a reader
    // sets room aside for it; image data cut short still reaches the reader.
    struct Case {
        const char* chunk;
        const char* message;
    };
    const Case cases[] = {{"zTXt", "图像尺寸过大、数据不完整或当前解码器不支持该格式。"},
                          {"tEXt", "图像尺寸过大、数据不完整或当前解码器不支持该格式。"},
                          {"IDAT", "图像数据不完整或已损坏，无法解码。"}};
    for (const Case& c : cases) {
        QByteArray bytes = png(1, 1).left(33); // signature and header
        // The length field says 0x40000000, one gibibyte, while only 24 bytes follow the type.
        // With the 33 bytes kept above that makes 33 + 4 + 4 + 24 = 65.
        bytes += QByteArray("\x40\x00\x00\x00", 4) + c.chunk + QByteArray("abcdefghijklmnopqrstuvwx");
        ASSERT_EQ(bytes.size(), 65);
        show(session, bytes, "png");
        EXPECT_EQ(session.message(), u(c.message)) << c.chunk;
        EXPECT_TRUE(session.imageUrl().isEmpty());
    }

    // Bytes no installed reader knows: unsupported under a name no reader
    // takes, damaged under one a reader takes.
    show(session, QByteArray(300, 'Z'), "heic");
    EXPECT_EQ(session.message(), u("此图像格式不支持预览。"));
    show(session, QByteArray(300, 'Z'), "png");
    EXPECT_EQ(session.message(), u("图像数据不完整或已损坏，无法解码。"));
}

TEST(PreviewSessionTest, DestructionStopsADecodeInFlight)
{
    auto session = std::make_unique<PreviewSession>();
    // A picture this large is meant to be still decoding when the session is destroyed on the next
    // line.
    session->accept(session->begin(), png(3000, 3000), QStringLiteral("png"), QString());
    session.reset(); // waits for the pool; must not touch a freed session afterwards
    // Lets events left over from the decode run while the session no longer exists; reaching the
    // end without a crash is the whole check.
    QTest::qWait(50);
    SUCCEED();
}

// Many tiny frames: counted, and the last one reached without scaling every
// skipped frame up to the preview box.
TEST(PreviewSessionTest, GifWithThirtyThousandFrames)
{
    // The explicit lengths here and below are needed because the literals contain zero bytes, at
    // which a plain conversion would stop.
    QByteArray gif("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    const QByteArray frame("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x80"
                           "\x00\x00\x00\xff\xff\xff"
                           "\x02\x02\x44\x01\x00", 21);
    // The same 21 bytes repeated, so 30,000 frames take no more than 630,000 bytes.
    for (int i = 0; i < 30000; ++i)
        gif += frame;
    gif += ';';
    PreviewSession session;
    show(session, gif, "gif");
    EXPECT_EQ(session.pageCount(), 30000);
    EXPECT_FALSE(session.imageUrl().isEmpty()) << session.message().toStdString();
    // The last page, as pages count from 0.
    session.showPage(29999);
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.page(), 29999);
    EXPECT_FALSE(session.imageUrl().isEmpty()) << session.message().toStdString();
}

namespace {

// One second of 8 kHz 16-bit mono silence.
QByteArray wav()
{
    const quint32 samples = 8000;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // WAV numbers are little-endian, whereas QDataStream writes big-endian unless told otherwise.
    // The tags go through writeRawData(), as the stream operator would put a length in front of
    // them.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The size of all that follows this field: 36 more header bytes and 16,000 of sound, 16,036
    // together.
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    return bytes + QByteArray(samples * 2, '\0');
}

// The message of a medium that is loaded and has no error to report; the test below uses it to
// recognise a successful reload.
const char* ready = "点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。";

} // namespace

// Emits the player's signals directly, which makes errors and the end of the media happen at
// chosen moments without depending on the platform's decoder.
TEST(PreviewSessionTest, PlayerReportsAndTheSessionsOwnReload)
{
    PreviewSession session;
    show(session, wav(), "wav");
    EXPECT_EQ(session.kind(), QStringLiteral("audio"));
    EXPECT_EQ(session.message(), u(ready));

    // An error raised while the session itself reloads the player is not shown.
    QMediaPlayer* player = session.player();
    // Raises an error in the middle of each change of source, the moment at which the session is
    // reloading the player itself.
    auto during = QObject::connect(player, &QMediaPlayer::sourceChanged, player, [player] {
        emit player->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("during reload"));
    });
    session.seek(0); // not ended: nothing to reload
    emit player->mediaStatusChanged(QMediaPlayer::EndOfMedia);
    session.seek(0); // ended: reloads at once
    EXPECT_EQ(session.message(), u(ready));
    QTest::qWait(50); // the queued reload after the end finds the media reloaded
    EXPECT_EQ(session.message(), u(ready));
    // From here on, errors must come only from the explicit emits below, not from further reloads.
    QObject::disconnect(during);

    // An error of the player's own is shown and makes the next play reload.
    emit player->errorOccurred(QMediaPlayer::FormatError, QStringLiteral("bad data"));
    EXPECT_EQ(session.message(), u("播放失败：当前解码器不支持此媒体格式，或文件已损坏。"));
    // Lets queued work triggered by the error run before the player's state is checked.
    QTest::qWait(50);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
    session.play();
    EXPECT_EQ(session.message(), u(ready));
    session.pause();

    // The end of the media reloads through the queued follow-up.
    emit player->errorOccurred(QMediaPlayer::FormatError, QStringLiteral("x"));
    emit player->mediaStatusChanged(QMediaPlayer::EndOfMedia);
    QTest::qWait(50);
    EXPECT_EQ(session.message(), u(ready));

    // Other kinds ignore player reports.
    show(session, "words", "txt");
    // The player still exists while a text is shown, so its late reports must not replace the text
    // or its message.
    emit player->errorOccurred(QMediaPlayer::FormatError, QStringLiteral("x"));
    EXPECT_EQ(session.text(), QStringLiteral("words"));
    EXPECT_FALSE(session.message().startsWith(u("播放失败")));
}
