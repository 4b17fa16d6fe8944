// The preview session on media and documents made by the reference tools
// themselves (ImageMagick, qpdf, ffmpeg) at test time, inside the build tree.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "recovery/PreviewSession.h"
#include "tests/Patience.h"
#include "support/PreviewTestSupport.h"

using recovery::PreviewSession;

namespace {

// Owns a scratch directory that QTemporaryDir deletes with the object, so files made by the tools
// last as long as the test's local variable. Tools run with this directory as their working
// directory, which lets their arguments, path(), read() and write() all use the same bare file
// names.
class Workdir {
public:
    Workdir()
        : dir(QDir::currentPath() + QStringLiteral("/preview-media-XXXXXX"))
    {
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs a tool; its standard output, or a failed assertion.
    QByteArray run(const QString& program, const QStringList& args) const
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(program, args);
        // A program that cannot start also ends the wait with false, so a tool that is not
        // installed fails the test here. The expectation is not fatal, because gtest's fatal
        // assertions cannot be used in a function that returns a value; the caller goes on with
        // whatever output there is.
        const bool done = process.waitForFinished(vemtra_test::kPatienceMs);
        EXPECT_TRUE(done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
            << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    void write(const QString& name, const QByteArray& bytes) const
    {
        // The file is flushed and closed when it leaves scope, so a tool started after write()
        // returns sees all the bytes.
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private:
    QTemporaryDir dir;
};

// Decodes the picture back out of the data URL the session publishes. Without such a URL the
// result is a null image, whose size matches none of the expected sizes.
QImage shownImage(const PreviewSession& session)
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!session.imageUrl().startsWith(prefix))
        return {};
    return QImage::fromData(QByteArray::fromBase64(session.imageUrl().mid(prefix.size()).toLatin1()), "PNG");
}

// Runs the event loop while waiting, which a plain sleep would not do, so results queued for this
// thread can arrive. Returns false if the session is still busy when the patience runs out.
bool settle(PreviewSession& session)
{
    return QTest::qWaitFor([&session] { return !session.busy(); }, vemtra_test::kPatienceMs);
}

// Takes a fresh request number from begin() and answers it at once with the bytes and an empty
// error. The fatal assertion leaves this helper but not the calling test, so a timeout is recorded
// and the test continues.
void show(PreviewSession& session, const QByteArray& bytes, const QString& suffix)
{
    session.accept(session.begin(), bytes, suffix, QString());
    ASSERT_TRUE(settle(session));
}

// An MP4 box starts with its length as four big-endian bytes, header included, followed by a
// four-byte type. The caller must make sure that four bytes are there to read at `at`.
quint32 boxSize(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// Offsets of the boxes from the top down to the first box of type `wanted`,
// descending only through the containers that lead to a data reference.
QList<qsizetype> boxPath(const QByteArray& bytes, qsizetype begin, qsizetype end, const QByteArray& wanted)
{
    static const QList<QByteArray> containers = {"moov", "trak", "mdia", "minf", "dinf"};
    for (qsizetype at = begin; at + 8 <= end;) {
        const quint32 size = boxSize(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        // A length below 8 cannot cover the box's own header, and a length of 0 would keep the
        // loop on the same spot. Such a box, or one reaching past its parent, ends the search at
        // this level with an empty path.
        if (size < 8 || at + size > end)
            return {};
        if (type == wanted)
            return {at};
        // The children of these containers start right after the 8-byte header. Each level puts
        // its own offset in front on the way back, so a match for "dref" yields the offsets of
        // moov, trak, mdia, minf, dinf and dref in that order. A container without a match is
        // stepped over like any other box.
        if (containers.contains(type)) {
            QList<qsizetype> inner = boxPath(bytes, at + 8, at + size, wanted);
            if (!inner.isEmpty()) {
                inner.prepend(at);
                return inner;
            }
        }
        at += size;
    }
    return {};
}

// Replaces the self-reference ("url " with flag 1) of the first data
// reference by one naming `url`, and grows every enclosing box to match. The
// clip's index comes after its data, so no sample offset moves.
QByteArray withRemoteDataReference(QByteArray mp4, const QByteArray& url)
{
    const QList<qsizetype> path = boxPath(mp4, 0, mp4.size(), "dref");
    if (path.isEmpty())
        return {};
    // The first entry follows the dref box's 8-byte header, 4 bytes of version and flags and a
    // 4-byte entry count: 16 bytes in all.
    const qsizetype entry = path.last() + 16;
    // The first eight bytes are room for length and type, filled in below once the total is known.
    // The four zero bytes after them are version and flags; with flag 1 cleared the entry no
    // longer says that the data is in the same file, and the zero-terminated address counts.
    QByteArray box(8, '\0');
    box += QByteArray(4, '\0') + url + '\0';
    qToBigEndian<quint32>(quint32(box.size()), box.data());
    box.replace(4, 4, "url ");
    // Worked out before the replacement, while the old entry's length can still be read. An
    // address of 32 characters makes a box of 8 + 4 + 32 + 1 = 45 bytes; in place of a bare
    // 12-byte entry that is a growth of 33.
    const qsizetype growth = box.size() - boxSize(mp4, entry);
    mp4.replace(entry, boxSize(mp4, entry), box);
    // The boxes on the path, dref included, start before the replaced entry, so their offsets
    // still hold after the insertion and only their lengths need the growth added.
    for (qsizetype at : path)
        qToBigEndian<quint32>(quint32(boxSize(mp4, at) + growth), mp4.data() + at);
    return mp4;
}

// Makes the same damage on each run: either the second half is cut off, or single bytes are
// changed from one third of the way in, leaving the start intact for format detection. In a file
// of 300 bytes the changed ones are 100, 197 and 294. XOR with a non-zero value makes sure that
// each of them really differs.
QByteArray damaged(QByteArray bytes, bool truncate)
{
    if (truncate)
        return bytes.left(bytes.size() / 2);
    for (qsizetype i = bytes.size() / 3; i < bytes.size(); i += 97)
        bytes[i] = char(bytes[i] ^ 0x5a);
    return bytes;
}

// Two pages of different sizes in points, drawn by Qt; pdfinfo says what
// they measure.
QByteArray twoPagePdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Must come before the painter is created, since starting to paint opens the first page with
    // the size set by then.
    writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("one"));
    // The new size applies from the next page on, so it has to be set before newPage().
    writer.setPageSize(QPageSize(QSizeF(200, 400), QPageSize::Point));
    writer.newPage();
    painter.drawText(100, 100, QStringLiteral("two"));
    // Ending the painter completes the document; the bytes are not a whole PDF until then.
    painter.end();
    return bytes;
}

} // namespace

// Lets the tools make the inputs and, for orientation, also the expected answer. The same session
// takes one image after another, so each step also checks that nothing of the previous one
// lingers.
TEST(PreviewSessionImageTest, ImagesFromImageMagick)
{
    Workdir work;
    work.run("convert", {"-size", "100x50", "xc:red", "small.png"});
    // One frame per colour, five in all. Pages count from 0, so page 3 below is the fourth frame,
    // yellow.
    work.run("convert", {"-size", "40x30", "xc:red", "xc:lime", "xc:blue", "xc:yellow", "xc:white", "anim.gif"});
    work.run("convert", {"-size", "200x100", "xc:blue", "rotated.jpg"});
    // Orientation 6 asks the viewer for a quarter turn, so the stored 200x100 pixels have to
    // appear upright as a portrait picture. With -n the value is taken as a number.
    work.run("exiftool", {"-q", "-overwrite_original", "-Orientation=6", "-n", "rotated.jpg"});
    PreviewSession session;

    show(session, work.read("small.png"), "png");
    // A small picture is scaled up with its proportions kept: 100x50 times 16 is 1600x800.
    EXPECT_EQ(shownImage(session).size(), QSize(1600, 800));

    show(session, work.read("anim.gif"), "gif");
    EXPECT_EQ(session.pageCount(), 5);
    session.showPage(3);
    ASSERT_TRUE(settle(session));
    const QImage frame = shownImage(session);
    ASSERT_FALSE(frame.isNull()) << session.message().toStdString();
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(Qt::yellow));

    // TIFF and WebP read through the installed image-format plugins.
    for (const char* name : {"photo.tiff", "photo.webp"}) {
        work.run("convert", {"-size", "120x80", "xc:green", name});
        show(session, work.read(name), QFileInfo(QString::fromLatin1(name)).suffix());
        const QImage decoded = shownImage(session);
        ASSERT_FALSE(decoded.isNull()) << name << " " << session.message().toStdString();
        const QColor middle = decoded.pixelColor(decoded.width() / 2, decoded.height() / 2);
        // ImageMagick's "green" is (0, 128, 0), not full green, hence a lower limit of 100. Ranges
        // leave room for compression losses.
        EXPECT_TRUE(middle.green() > 100 && middle.red() < 30 && middle.blue() < 30) << name; // lossy WebP
    }

    show(session, work.read("rotated.jpg"), "jpg");
    const QList<QByteArray> oriented =
        work.run("convert", {"rotated.jpg", "-auto-orient", "-format", "%w %h", "info:"}).split(' ');
    const QImage upright = shownImage(session);
    ASSERT_EQ(oriented.size(), 2);
    // Compares proportions by cross-multiplying, which avoids rounding: for a reported "100 200",
    // width * 200 must equal height * 100. The portrait check after it would catch both sides
    // leaving the picture unturned.
    EXPECT_EQ(upright.width() * oriented[1].toInt(), upright.height() * oriented[0].toInt());
    EXPECT_GT(upright.height(), upright.width());

    for (const QString& name : {QStringLiteral("small.png"), QStringLiteral("anim.gif"), QStringLiteral("rotated.jpg")}) {
        for (bool truncate : {true, false}) {
            show(session, damaged(work.read(name), truncate), QFileInfo(name).suffix());
            // Any non-empty message will do, because a decoder may still get a picture out of
            // damaged data.
            EXPECT_FALSE(session.message().isEmpty()) << name.toStdString();
        }
    }
}

TEST(PreviewSessionImageTest, PdfPagesAndRefusals)
{
    Workdir work;
    work.write("two.pdf", twoPagePdf());
    // qpdf takes the user password, the owner password and the key length in this order. As the
    // user password is not empty, the copy cannot be opened without one.
    work.run("qpdf", {"--encrypt", "user", "owner", "256", "--", "two.pdf", "locked.pdf"});
    PreviewSession session;

    show(session, work.read("two.pdf"), "pdf");
    EXPECT_EQ(session.pageCount(), 2);
    EXPECT_EQ(session.message(), u("PDF 只读预览；不执行文档脚本或外部链接。"));
    for (int page : {0, 1}) {
        // Page 0 is already on show after the file is accepted, so only the second page has to be
        // asked for.
        if (page > 0) {
            session.showPage(page);
            ASSERT_TRUE(settle(session));
        }
        const QString info = QString::fromUtf8(work.run(
            "pdfinfo", {"-f", QString::number(page + 1), "-l", QString::number(page + 1), "two.pdf"}));
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
        ASSERT_TRUE(size.hasMatch()) << info.toStdString();
        // The expected size comes from the points pdfinfo reports, fitted into a square of 1400
        // pixels: 300 x 200 becomes 1400x933, and 200 x 400 becomes 700x1400.
        const QSize expected = QSize(qRound(size.captured(1).toDouble()), qRound(size.captured(2).toDouble()))
                                   .scaled(1400, 1400, Qt::KeepAspectRatio);
        EXPECT_EQ(shownImage(session).size(), expected) << page;
    }

    show(session, work.read("locked.pdf"), "pdf");
    EXPECT_EQ(session.message(), u("PDF 已加密，暂不提供密码解锁预览。"));
    show(session, QByteArray(2000, '\x17'), "pdf");
    EXPECT_EQ(session.message(), u("PDF 无法解析，数据可能不完整。"));
}

TEST(PreviewSessionImageTest, HexDumpMatchesXxd)
{
    Workdir work;
    QByteArray bytes;
    // More bytes than the 4096 xxd is told to print, so the comparison also covers where the dump
    // stops.
    for (int i = 0; i < 5000; ++i)
        bytes.append(char((i * 37 + i / 7) & 0xff));
    work.write("blob.bin", bytes);
    const QList<QByteArray> xxd = work.run("xxd", {"-g1", "-c16", "-l", "4096", "blob.bin"}).split('\n');
    QString expected;
    for (const QByteArray& line : xxd) {
        if (line.isEmpty())
            continue;
        // An xxd line has eight offset digits, a colon and a space, then 16 pairs with blanks
        // between them, 16 * 3 - 1 = 47 characters from column 10. The text column after that is
        // dropped, and two blanks replace the colon.
        const QByteArray offset = line.left(8);
        const QByteArray hex = line.mid(10, 16 * 3 - 1).trimmed();
        expected += QString::fromLatin1(offset + "  " + hex + "\n");
    }
    PreviewSession session;
    show(session, bytes, "bin");
    EXPECT_EQ(session.text(), expected);
}

TEST(PreviewSessionImageTest, MediaPlayFromMemory)
{
    Workdir work;
    const QStringList tone = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
    work.run("ffmpeg", tone + QStringList{"tone.mp3"});
    work.run("ffmpeg", tone + QStringList{"tone.wav"});
    work.run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                        "-pix_fmt", "yuv420p", "clip.mp4"});
    for (const QString& name : {QStringLiteral("tone.mp3"), QStringLiteral("tone.wav"), QStringLiteral("clip.mp4")}) {
        // A session of its own per format: this checks each format's playback
        // from memory, not the change from one medium to the next.
        PreviewSession session;
        // ffprobe is told to print the bare number of seconds; the player counts in milliseconds,
        // so 3 seconds become about 3000.
        const double probed = work.run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                   "default=nw=1:nk=1", name}).trimmed().toDouble() * 1000;
        show(session, work.read(name), QFileInfo(name).suffix());
        EXPECT_EQ(session.message(), u("点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。"));
        EXPECT_EQ(session.player()->source(), QUrl(QStringLiteral("memory:/preview.") + QFileInfo(name).suffix()));
        // The wait ends at a failure too. On a machine under heavy load the
        // platform's pipeline has failed to start now and then; the next
        // press reloads the media, as it does for the user, and must play.
        const auto playsOnPress = [&] {
            session.play();
            return QTest::qWaitFor([&] {
                return session.player()->position() > 0 || session.player()->error() != QMediaPlayer::NoError;
            }, vemtra_test::kPatienceMs) && session.player()->position() > 0;
        };
        // The second press happens only if the first one did not get the position moving.
        EXPECT_TRUE(playsOnPress() || playsOnPress()) << name.toStdString() << " " << session.message().toStdString();
        // A stream read from memory may learn its length only while playing.
        (void)QTest::qWaitFor([&] { return session.player()->duration() > 0; }, vemtra_test::kPatienceMs);
        EXPECT_NEAR(double(session.player()->duration()), probed, probed * 0.1) << name.toStdString();
    }
}

TEST(PreviewSessionImageTest, EndOfMediaReloadsAndSeekZeroRestarts)
{
    Workdir work;
    work.run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                        "short.wav"});
    PreviewSession session;
    show(session, work.read("short.wav"), "wav");
    const QString ready = session.message();
    session.play();
    // `&&` binds tighter than `||`: the wait ends at the end of the media, or when the player is
    // stopped with a position above 0. Being stopped alone would not do, as that also describes a
    // player that has not started yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.player()->mediaStatus() == QMediaPlayer::EndOfMedia
                                             || session.player()->playbackState() == QMediaPlayer::StoppedState
                                                    && session.player()->position() > 0; }, vemtra_test::kPatienceMs));
    // The queued follow-up reloads the media: ready again, from the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.player()->mediaStatus() != QMediaPlayer::EndOfMedia; }, vemtra_test::kPatienceMs));
    EXPECT_EQ(session.message(), ready);
    EXPECT_EQ(session.player()->position(), 0);
    session.play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.player()->position() > 0; }, vemtra_test::kPatienceMs));
    session.seek(0);
    EXPECT_EQ(session.message(), ready);
}

TEST(PreviewSessionImageTest, BrokenMediaGiveAMessageAndTheSessionStaysUsable)
{
    Workdir work;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(server.serverPort());
    work.run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                        "-pix_fmt", "yuv420p", "clip.mp4"});
    const QByteArray clip = work.read("clip.mp4");
    QByteArray random;
    // The unsigned factor makes the product wrap around instead of overflowing, giving noise that
    // is the same on each run.
    for (int i = 0; i < 65536; ++i)
        random.append(char((i * 2654435761u) >> 13));
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhttp://127.0.0.1:" + port
                                + "/a.ts\n#EXT-X-ENDLIST\n";
    // An MP4 whose data reference sends the reader to a loopback server.
    const QByteArray remote = withRemoteDataReference(clip, "http://127.0.0.1:" + port + "/media.mp4");
    // withRemoteDataReference() returns nothing if it finds no dref box; without this check the
    // last input would silently be an empty file.
    ASSERT_GT(remote.size(), clip.size());

    PreviewSession session;
    const QList<QByteArray> inputs = {damaged(clip, true), damaged(clip, false), random, playlist, remote};
    for (const QByteArray& input : inputs) {
        show(session, input, QStringLiteral("mp4"));
        session.play();
        QTest::qWait(1500);
        const QString message = session.message();
        EXPECT_TRUE(message == u("点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。")
                    || (message.startsWith(u("播放失败：")) && !message.contains(QLatin1Char('.'))))
            << message.toStdString();
        session.pause();
    }
    EXPECT_FALSE(server.waitForNewConnection(200));

    // The same session, after five bad inputs, must still take an ordinary text.
    show(session, "still usable", QStringLiteral("txt"));
    EXPECT_EQ(session.text(), QStringLiteral("still usable"));
}
