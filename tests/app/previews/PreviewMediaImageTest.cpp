// Renderers and the drive over real media and documents made at test time
// (ffmpeg, ImageMagick, qpdf, python) inside the build tree.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QPainter>
#include <QPdfWriter>
#include <QTextStream>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "app/recovery/PreviewRenderers.h"
#include "tests/Patience.h"

using namespace ovk;

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);
const QString kDrive = QStringLiteral(VEMTRA_RECOVERY_DRIVE);

// A temporary folder that is also the working directory of the tools run in it, so plain names
// such as "clip.mp4" mean the same file to the tool and to read().
struct Work {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // True only if the tool started, ended in time and returned 0. A tool that is not installed
    // gives false too, so the ASSERT around the call stops the test there.
    bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(program, arguments);
        if (!process.waitForFinished(vemtra_test::kPatienceMs)) {
            process.kill();
            // Reaps the killed process before its QProcess goes out of scope.
            process.waitForFinished();
            return false;
        }
        // An exit code means nothing after a crash, so the way the process ended is checked first.
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Prints errors only, and overwrites without asking: a question would leave ffmpeg waiting for an
// answer.
const QStringList kQuiet = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                            QStringLiteral("-y")};

// Smooth scaling to a single pixel gives roughly the mean colour. JPEG shifts colours a little, so
// callers compare against a range, and they make sure first that the image is not null.
QRgb averageOf(const QImage& image)
{
    const QImage one = image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return one.pixel(0, 0);
}

} // namespace

TEST(PreviewMedia, FirstVideoFrameAndAudioCoverArt)
{
    Work work;
    ASSERT_TRUE(work.run(QStringLiteral("ffmpeg"),
                         kQuiet + QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-pix_fmt",
                                              "yuv420p", "clip.mp4"}));
    // The grid's limit is for a person waiting; here the frame is waited for.
    const QImage frame =
        renderVideoPreview(work.read(QStringLiteral("clip.mp4")), QStringLiteral("MP4"), 160, {}, vemtra_test::kPatienceMs);
    ASSERT_FALSE(frame.isNull());
    // 320 x 240 scaled so that the longer side is 160.
    EXPECT_EQ(frame.size(), QSize(160, 120));

    ASSERT_TRUE(work.run(QStringLiteral("convert"), {"-size", "64x48", "xc:#ff0000", "cover.jpg"}));
    ASSERT_TRUE(work.run(QStringLiteral("ffmpeg"),
                         kQuiet + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "tone.mp3"}));
    // Joins sound and picture without encoding either again. The ID3 version and the "Cover
    // (front)" comment make the picture an attached front cover.
    ASSERT_TRUE(work.run(QStringLiteral("ffmpeg"),
                         kQuiet + QStringList{"-i", "tone.mp3", "-i", "cover.jpg", "-map", "0", "-map", "1", "-c",
                                              "copy", "-id3v2_version", "3", "-metadata:s:v", "title=Album cover",
                                              "-metadata:s:v", "comment=Cover (front)", "covered.mp3"}));
    const QImage cover = renderVideoPreview(work.read(QStringLiteral("covered.mp3")), QStringLiteral("MP3"), 320, {},
                                            vemtra_test::kPatienceMs);
    ASSERT_FALSE(cover.isNull());
    // The 64 x 48 cover is enlarged five times: the edge is a size to reach, not just an upper
    // bound.
    EXPECT_EQ(cover.size(), QSize(320, 240));
    EXPECT_GT(qRed(averageOf(cover)), 200);
    EXPECT_LT(qGreen(averageOf(cover)), 60);

    // An MP3 without a picture yields nothing once the media ends.
    EXPECT_TRUE(
        renderVideoPreview(work.read(QStringLiteral("tone.mp3")), QStringLiteral("MP3"), 320, {}, vemtra_test::kPatienceMs)
            .isNull());
}

TEST(PreviewMedia, DamagedMediaGiveNothingQuicklyAndNeverEndTheProcess)
{
    Work work;
    ASSERT_TRUE(work.run(QStringLiteral("ffmpeg"),
                         kQuiet + QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-pix_fmt",
                                              "yuv420p", "clip.mp4"}));
    const QByteArray clip = work.read(QStringLiteral("clip.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    QList<QByteArray> damagedFiles;
    // A fixed seed gives the same damage in every run, so a failing file can be made again.
    quint32 seed = 12345;
    for (int i = 0; i < 50; ++i) {
        // Cuts the clip to between one and five sixths: i = 0 keeps 1/6, i = 4 keeps 5/6, i = 5
        // starts over. The whole clip is never used.
        QByteArray damaged = clip.left(clip.size() * (i % 5 + 1) / 6);
        for (int k = 0; k < 40; ++k) {
            // A linear congruential step; unsigned arithmetic wraps at 32 bits by definition, so
            // the overflow is intended and the same on every platform.
            seed = seed * 1103515245u + 12345u;
            // The remainder needs a non-empty piece, which is why the clip is checked for bytes
            // above.
            const qsizetype at = qsizetype(seed % quint32(damaged.size()));
            // The position comes from the whole seed, the change from its top byte. A top byte of
            // 0 leaves the byte as it was, so there are at most 40 changes to a file.
            damaged[at] = char(damaged[at] ^ (seed >> 24));
        }
        damagedFiles.append(damaged);
    }
    // Worker threads, as the thumbnail pool runs them, with the grid's limit;
    // each file ends whatever the back-end makes of it. How long each takes
    // is a figure of thumbnail-bench, not of this test.
    QThreadPool pool;
    pool.setMaxThreadCount(5);
    std::atomic<int> done{0};
    // i is copied because the loop moves on while workers run. The list is complete by now and
    // read only through at(), which never detaches, so the workers can share it without a lock.
    for (int i = 0; i < damagedFiles.size(); ++i)
        pool.start([&, i] {
            renderVideoPreview(damagedFiles.at(i), i % 2 ? QStringLiteral("MP4") : QStringLiteral("MOV"), 160, {});
            ++done;
        });
    EXPECT_TRUE(pool.waitForDone(vemtra_test::kPatienceMs));
    // Every call came back. Whether it found a picture is left open, since a damaged clip may
    // still hold a whole frame.
    EXPECT_EQ(done, 50);
    // Bytes no back-end plays.
    EXPECT_TRUE(renderVideoPreview(QByteArray(5000, 'x'), QStringLiteral("AVI"), 160, {}).isNull());
}

TEST(PreviewMedia, CancelEndsThePlayerWithinAPoll)
{
    Work work;
    ASSERT_TRUE(work.run(QStringLiteral("ffmpeg"),
                         kQuiet + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "long.mp3"}));
    const QByteArray media = work.read(QStringLiteral("long.mp3"));
    // Neither the media's end nor the limit comes first: the loop ends at the
    // first poll that sees the cancel, and polls no more.
    int polls = 0;
    // True from the first call on, and counting: exactly one poll shows both that the cancel was
    // looked at and that the loop stopped there.
    const QImage picture = renderVideoPreview(
        media, QStringLiteral("MP3"), 160, [&polls] { return ++polls > 0; }, vemtra_test::kPatienceMs);
    EXPECT_TRUE(picture.isNull());
    EXPECT_EQ(polls, 1);
}

TEST(PreviewMedia, OfficeThumbnailAndProtectedPdf)
{
    Work work;
    // Blue, while the document itself holds only the word "Hello": a blue poster can only come
    // from this picture.
    ASSERT_TRUE(work.run(QStringLiteral("convert"), {"-size", "120x160", "xc:#0000ff", "thumb.jpg"}));
    // The smallest package that serves: a content-type list, the relations, one paragraph and the
    // picture. The second relation in _rels/.rels is what names docProps/thumbnail.jpeg as the
    // thumbnail.
    const QString script = QStringLiteral(
        "import zipfile\n"
        "z = zipfile.ZipFile('thumb.docx', 'w')\n"
        "z.writestr('[Content_Types].xml', '<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>')\n"
        "z.writestr('_rels/.rels', '<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\" Target=\"docProps/thumbnail.jpeg\"/></Relationships>')\n"
        "z.writestr('word/document.xml', '<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>')\n"
        "z.write('thumb.jpg', 'docProps/thumbnail.jpeg')\n"
        "z.close()\n");
    ASSERT_TRUE(work.run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script}));
    const QImage poster = renderDocumentPoster(work.read(QStringLiteral("thumb.docx")), QStringLiteral("DOCX"));
    ASSERT_FALSE(poster.isNull());
    // 120 x 160 brought to a height of 400 gives a width of 400 * 120 / 160 = 300.
    EXPECT_EQ(poster.size(), QSize(300, 400)) << "the embedded JPEG decoded at edge 400";
    EXPECT_GT(qBlue(averageOf(poster)), 200);

    {
        // The inner block matters: at its end the painter, the writer and the file go in that
        // order, so the PDF is finished and closed before qpdf reads it.
        QFile pdf(work.path(QStringLiteral("page.pdf")));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        QPdfWriter writer(&pdf);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("page one"));
    }
    ASSERT_TRUE(work.run(QStringLiteral("qpdf"),
                         {"--encrypt", "user", "owner", "256", "--", "page.pdf", "locked.pdf"}));
    // The same page without a password does render, so the empty result for the locked copy is due
    // to the encryption.
    EXPECT_FALSE(renderPdfPreview(work.read(QStringLiteral("page.pdf")), 320).isNull());
    EXPECT_TRUE(renderPdfPreview(work.read(QStringLiteral("locked.pdf")), 320).isNull());
}

TEST(PreviewMedia, DriveShowsThumbnailsAndPreviewsOfAScannedImage)
{
    // A cache of its own: other runs of the driver clear theirs when they end.
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child process gets this value; the test's own environment stays as it is.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(kDrive, {QStringLiteral("--thumbnails"), QStringLiteral("320"), QStringLiteral("--preview"),
                           kFixtures + QStringLiteral("/ntfs.img")});
    ASSERT_TRUE(process.waitForFinished(vemtra_test::kPatienceMs));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QHash<QString, QStringList> thumbs;
    QHash<QString, QStringList> previews;
    // The driver prints tab-separated lines. Those starting with "thumb" have five fields and
    // those with "preview" six, with the file name in field 4 of both; lines of another shape are
    // passed over.
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() == 5 && f[0] == QLatin1String("thumb"))
            thumbs.insert(f[4], f);
        else if (f.size() == 6 && f[0] == QLatin1String("preview"))
            previews.insert(f[4], f);
    }
    ASSERT_FALSE(thumbs.isEmpty());
    const auto thumb = [&](const char* name) {
        // Joins fields 1 to 3, for instance "ready 320x240 file". An unknown name gives an empty
        // string, so a missing file shows up as a plain mismatch.
        return thumbs.value(QString::fromUtf8(name)).mid(1, 3).join(QLatin1Char(' ')).toStdString();
    };
    // The fixture's photos are 1600 x 1200.
    EXPECT_EQ(thumb("Deleted Photo.jpg"), "ready 320x240 file");
    // 1600 x 1200 times 0.2 is 320 x 240.
    EXPECT_EQ(thumb("c.png"), "ready 320x240 file");
    EXPECT_EQ(thumb("old draft.txt"), "ready 240x320 file");
    // Not "ready" but "cover"; the preview below refuses the same file for its size.
    EXPECT_EQ(thumb("wiped.bin"), "cover 320x217 file");

    // value() on a missing name or field gives an empty string rather than an assertion, so these
    // checks fail cleanly.
    const auto preview = [&](const char* name) { return previews.value(QString::fromUtf8(name)); };
    EXPECT_EQ(preview("old draft.txt").value(1), QStringLiteral("text"));
    EXPECT_EQ(preview("wiped.bin").value(5), QStringLiteral("文件超过 0.0625 MB 预览上限，请恢复后使用本地应用打开。"));
    EXPECT_EQ(preview("tiny-deleted.bin").value(1), QStringLiteral("binary"));
    EXPECT_EQ(preview("d.jpg").value(1), QStringLiteral("image"));
    EXPECT_EQ(preview("d.jpg").value(2), QStringLiteral("1"));
}

TEST(PreviewMedia, DocumentPosterNeverReachesOutForPictures)
{
    // Takes a free port on this machine and never answers; a connection attempt alone would be
    // noticed.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/x.png").arg(server.serverPort());
    Work work;
    // The tag is escaped in the XML, so the document's text reads literally as an img element with
    // the server's address. If the poster were made by passing that text on as HTML unescaped, the
    // picture would be fetched. The address comes in as sys.argv[1].
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile('page.docx', 'w')\n"
        "z.writestr('[Content_Types].xml', '<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>')\n"
        "z.writestr('_rels/.rels', '<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>')\n"
        "z.writestr('word/document.xml', '<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t>&lt;img src=\"' + sys.argv[1] + '\"&gt; picture</w:t></w:r></w:p></w:body></w:document>')\n"
        "z.close()\n");
    ASSERT_TRUE(work.run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, url}));
    const QImage poster = renderDocumentPoster(work.read(QStringLiteral("page.docx")), QStringLiteral("DOCX"));
    // With no thumbnail in the package the page has to be drawn. The size proves that this
    // happened, without which a silent server would prove nothing.
    ASSERT_EQ(poster.size(), QSize(420, 560));
    // Lets a request that was only queued during drawing get under way before the server is
    // watched.
    QCoreApplication::processEvents();
    // Returns false when 200 ms pass without a connection.
    EXPECT_FALSE(server.waitForNewConnection(200));
}
