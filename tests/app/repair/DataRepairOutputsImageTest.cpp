// Previews, saving and document text of repair outputs, on the real
// controller with outputs of real runs and on documents made by the fixture
// script.
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "../host/support/QtPrinters.h"
#include "../support/InLanguage.h"
#include "../support/RepairTestFiles.h"
#include "app/common/Translation.h"

using ovk::DataRepairController;

namespace {

using repairtest::media;
using repairtest::readAll;
using repairtest::writeFile;

// The number of copies a save's closing text counts when it saved every
// output (its counts by outcome summed), -1 for a text of a save that left some.
int savedInSummary(const QString& status)
{
    // A partial save reads "已保存 3 / 4 个文件（…", so the slash is what tells it from a complete one.
    // Without this check its saved and total numbers would be added up as if they were counts by
    // outcome.
    if (!status.startsWith(QString::fromUtf8("已保存 ")) || status.contains('/'))
        return -1;
    int sum = 0;
    // Each run of digits is taken as one outcome's count: a text that names 3 files of one kind
    // and 1 of another gives 4. A status that carried a number of any other kind would change the
    // sum.
    QRegularExpressionMatchIterator numbers = QRegularExpression("\\d+").globalMatch(status);
    while (numbers.hasNext())
        sum += numbers.next().captured().toInt();
    return sum;
}

// Expected texts are the Chinese ones, so a test that compares through this helper depends on the
// controller speaking Chinese; the last test loads en_US and compares in English instead.
QString zh(const char* text)
{
    return QString::fromUtf8(text);
}

QString document(const char* name)
{
    // The macro must be a string literal set by the build, since it is joined to "/" by literal
    // concatenation. Names go through Latin-1, so fixture names passed here have to be plain
    // ASCII.
    return QStringLiteral(VEMTRA_REPAIR_OUTPUTS "/") + QLatin1String(name);
}

// Calls the static text builder directly on a fixture, so these tests need no controller, no run
// and no preview folder.
QString text(const char* name)
{
    return DataRepairController::buildDocumentTextPreview(document(name));
}

// Gives each test its own cache folder and its own folder for inputs and save targets, and the
// helpers that run a batch and wait for previews. Controllers are locals of the test bodies, so
// they are destroyed before TearDown restores the environment and before the two folders are
// deleted.
class DataRepairOutputsImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cache.isValid());
        ASSERT_TRUE(m_files.isValid());
        // The cache variable is redirected before the test body makes its controller. The tests
        // search m_cache for preview-* and session-* folders, and anything found there has to come
        // from this test alone.
        m_savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
    }

    // Runs even after a failed assertion in the body. A variable that was unset before comes back
    // as an empty one, which the XDG base directory rules treat the same way.
    void TearDown() override { qputenv("XDG_CACHE_HOME", m_savedCache); }

    QString file(const QString& name) const { return m_files.filePath(name); }

    // A batch run over copies of the named files; its outputs are the rows.
    void runBatch(DataRepairController& controller, const QStringList& paths)
    {
        // The copies land in one flat folder under their bare file names. QFile::copy does not
        // overwrite, so two paths with the same file name would fail the assertion.
        QDir folder(file("inputs"));
        ASSERT_TRUE(folder.mkpath("."));
        for (const QString& path : paths)
            ASSERT_TRUE(QFile::copy(path, folder.filePath(QFileInfo(path).fileName())));
        controller.setBatchRoot(QUrl::fromLocalFile(folder.path()));
        controller.batchRepair(zh("快速修复"), {"*"}, {}, true, true, false);
        // The run must already be marked busy when batchRepair returns; otherwise the wait below
        // would end at once and the outputs would be looked for too early.
        ASSERT_TRUE(controller.busy());
        // qWaitFor keeps the event loop running, which lets results from the background work reach
        // the controller. The limit is five minutes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
        ASSERT_TRUE(controller.hasOutputs());
    }

    // Returns the first row whose name ends with the suffix, or -1. Callers check for -1 before
    // using the row, because preparePreview takes -1 as "the current output" and would quietly
    // preview something else.
    int rowNamed(const DataRepairController& controller, const QString& suffix) const
    {
        const QVariantList rows = controller.artifactRows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.at(i).toMap().value("name").toString().endsWith(suffix))
                return int(i);
        }
        return -1;
    }

    // True means only that the controller stopped being busy in time, not that there is a preview:
    // a removed output also ends with true. Callers check hasPreview() or previewKind() for the
    // outcome.
    static bool previewed(DataRepairController& controller, int index)
    {
        controller.preparePreview(index);
        return QTest::qWaitFor([&] { return !controller.previewBusy(); }, 300000);
    }

    // Searches the whole cache folder at any depth, so a folder left behind by a dropped or
    // released preview is counted along with the one being shown.
    QStringList previewFolders() const
    {
        QStringList folders;
        QDirIterator it(m_cache.path(), {QStringLiteral("preview-*")}, QDir::Dirs, QDirIterator::Subdirectories);
        while (it.hasNext())
            folders << it.next();
        return folders;
    }

    QTemporaryDir m_cache;
    QTemporaryDir m_files;
    QByteArray m_savedCache;
};

} // namespace

TEST(DataRepairDocumentTextTest, PackagesGiveTheirTextUnderTheirHeadings)
{
    // Body text comes first and has no heading of its own; header and footer follow under theirs.
    // The tab inside the footer line has to survive.
    EXPECT_EQ(text("letter.docx"), zh("First paragraph\nSecond paragraph\n页眉：\nHead line\n页脚：\nFoot\tline"));
    // With no body text the result starts at the heading, without an empty line before it.
    EXPECT_EQ(text("header-only.docx"), zh("页眉：\nHead line"));
    // Cells of one row are joined by four spaces, and a cell without a reference is listed as 单元格.
    // The last sheet keeps its number 3 although no sheet 2 is listed, so headings are not
    // renumbered.
    EXPECT_EQ(text("book.xlsx"), zh("工作表 1\nA1: Name    B1: Rich textruby\n单元格: 42\n工作表 3\nC3: 7"));
    // When the shared strings are all there is to read, they are listed under a heading of their
    // own instead of giving an empty preview.
    EXPECT_EQ(text("strings-only.xlsx"), zh("共享字符串\nName\nRich textruby"));
    // Unlike a worksheet, a slide without text keeps its heading and gets a placeholder line, so
    // the slides still count 1, 2, 3.
    EXPECT_EQ(text("three.pptx"), zh("幻灯片 1\nOne\n幻灯片 2\nTwo a\nTwo b\n幻灯片 3\n（此页未提取到文本内容）"));
    // Numbers in part names count as numbers: slide10 comes after slide9.
    QStringList eleven;
    // One arg() call fills both %1 places, so n = 10 gives "幻灯片 10\nText 10". Eleven slides are
    // enough to show a textual sort, which would put slide10 right after slide1.
    for (int n = 1; n <= 11; ++n)
        eleven << zh("幻灯片 %1\nText %1").arg(n);
    EXPECT_EQ(text("eleven.pptx"), eleven.join('\n'));
    // A part cut short keeps what came before the error.
    EXPECT_TRUE(text("cut.docx").startsWith("Kept text")) << qPrintable(text("cut.docx"));
    // A PDF gives no text here; its preview is made of page images by buildDocumentPagePreviews.
    EXPECT_EQ(DataRepairController::buildDocumentTextPreview(media("document.pdf")), QString());
}

TEST(DataRepairDocumentTextTest, PackageLimits)
{
    // An entry over 8 MiB and one that would inflate past its declared size
    // are skipped like unreadable ones; the rest of the package still reads.
    EXPECT_EQ(text("big-entry.docx"), "small body");
    EXPECT_EQ(text("bomb.docx"), "still here");
    // A thousand slides of 30 KiB: reading stops after the entry that passed
    // 24 MiB.
    const QString many = text("many.pptx");
    // 24 MiB divided by 30 KiB is about 819, so the headings must number a little over 800. Fewer
    // than 1000 shows that reading stopped before the end of the package.
    const qsizetype slides = many.count(zh("幻灯片 "));
    EXPECT_GT(slides, 800);
    EXPECT_LT(slides, 1000);
    // The last heading's number equals the count of headings and is followed by that slide's own
    // text, so slides were read in order and the last one kept its content.
    EXPECT_TRUE(many.contains(zh("幻灯片 %1\nS%1").arg(slides)));
}

TEST(DataRepairDocumentTextTest, RtfAndPlainText)
{
    EXPECT_EQ(text("example.rtf"), "Hello\nWorld");
    // Written as UTF-16 so that the private-use character U+F020 can be given as a code unit. The
    // braces are text here, not groups, and have to come through.
    EXPECT_EQ(text("accents.rtf"), QString::fromUtf16(u"caf\u00e9 \uf020?x{y}"));
    EXPECT_EQ(text("unbalanced.rtf"), "open\ntext");

    QTemporaryDir folder;
    const QString exact = folder.filePath("exact.txt");
    const QString longer = folder.filePath("longer.txt");
    // 240 KiB is 245,760 bytes. A file of exactly that size is shown whole and without a notice;
    // the 300 KiB one is cut to the same size and gets the notice. Together they fix the limit as
    // inclusive.
    ASSERT_TRUE(writeFile(exact, QByteArray(240 * 1024, 'a')));
    ASSERT_TRUE(writeFile(longer, QByteArray(300 * 1024, 'b')));
    EXPECT_EQ(DataRepairController::buildDocumentTextPreview(exact), QString(240 * 1024, 'a'));
    const QString cut = DataRepairController::buildDocumentTextPreview(longer);
    EXPECT_EQ(cut, QString(240 * 1024, 'b') + zh("\n\n……预览内容较长，已截取前 240 KB。"));

    // A 5 MiB RTF reads its first 4 MiB; the text stops at 120,000 characters.
    const QString big = folder.filePath("big.rtf");
    QByteArray lines;
    for (int i = 0; lines.size() < 5 * 1024 * 1024; ++i)
        lines += "line " + QByteArray::number(i) + "\\par ";
    ASSERT_TRUE(writeFile(big, lines));
    const QString bigText = DataRepairController::buildDocumentTextPreview(big);
    // The notice is added on top of the 120,000 characters and does not count towards them.
    EXPECT_EQ(bigText.size(), 120000 + zh("\n\n... 预览内容较长，已截取前 %1 个字符。").arg(120000).size());
    EXPECT_TRUE(bigText.endsWith(zh("已截取前 120000 个字符。")));
}

TEST(DataRepairDocumentTextTest, LegacyScanFindsWhatStringsFinds)
{
    QTemporaryDir folder;
    const QString doc = document("legacy.doc");
    const QStringList lines = DataRepairController::buildDocumentTextPreview(doc).split('\n');
    // The strings tool serves as an independent reference: "-el -n 6" lists 16-bit little-endian
    // text of at least 6 characters, "-n 8" lists single-byte text of at least 8. The preview may
    // hold more lines, but must hold each of these.
    const auto strings = [&](const QStringList& arguments) {
        QProcess process;
        process.start("strings", arguments + QStringList{doc});
        process.waitForFinished(60000);
        return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    // Lines are compared after simplified(), since strings keeps runs of spaces and tabs that the
    // preview lines do not.
    for (const QString& found : strings({"-el", "-n", "6"}) + strings({"-n", "8"}))
        EXPECT_TRUE(lines.contains(found.simplified())) << qPrintable(found);
    // Checked by itself because strings reports only ASCII characters in its 16-bit mode and would
    // not list Chinese text.
    EXPECT_TRUE(lines.contains(zh("中文正文内容")));

    // Eight MiB of noise gives at most 500 lines.
    const QString noise = folder.filePath("noise.doc");
    // Left uninitialized because the loop below writes every byte.
    QByteArray random(8 * 1024 * 1024, Qt::Uninitialized);
    // A fixed seed makes the same noise in every run, so a failure can be repeated. The unsigned
    // arithmetic wraps at 32 bits by definition, and the top byte is used because the low bits of
    // such a generator repeat quickly.
    quint32 state = 12345;
    for (char& byte : random) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    ASSERT_TRUE(writeFile(noise, random));
    // Lines are line breaks plus one.
    EXPECT_LE(DataRepairController::buildDocumentTextPreview(noise).count('\n') + 1, 500);
}

TEST(DataRepairDocumentTextTest, PdfPagesBySize)
{
    QTemporaryDir folder;
    // The sizes keep the page's proportions inside 1100 by 1500 pixels. A portrait page of 595 by
    // 842 points reaches the height first: 1500 × 595 / 842 is 1059.9, cut to 1059. In landscape
    // the width comes first: 1100 × 595 / 842 is 777.3, cut to 777. The last case also fixes the
    // limit of 24 pages.
    const struct {
        const char* name;
        qsizetype pages;
        QSize size;
    } cases[] = {{"a4.pdf", 1, {1059, 1500}},
                 {"landscape.pdf", 1, {1100, 777}},
                 {"strip.pdf", 1, {1100, 320}},
                 {"thirty.pdf", 24, {1059, 1500}}};
    for (const auto& c : cases) {
        // Each document gets a folder of its own because the page images go into a "pages" folder
        // beside it. In a shared folder page_001.png of one case would collide with that of the
        // next.
        QDir place(folder.filePath(c.name + QStringLiteral(".d")));
        ASSERT_TRUE(place.mkpath("."));
        const QString copy = place.filePath(c.name);
        ASSERT_TRUE(QFile::copy(document(c.name), copy));
        const QStringList urls = DataRepairController::buildDocumentPagePreviews(copy);
        ASSERT_EQ(urls.size(), c.pages) << c.name;
        for (qsizetype i = 0; i < urls.size(); ++i) {
            const QString page = QUrl(urls.at(i)).toLocalFile();
            // Page numbers start at 1 and are padded to three digits, so index 0 is page_001.png
            // and the names sort in page order.
            EXPECT_EQ(page, place.filePath(QStringLiteral("pages/page_%1.png").arg(i + 1, 3, 10, QChar('0'))));
            // The size is taken from the image file itself, so this also shows that a readable
            // image lies behind each URL.
            EXPECT_EQ(QImageReader(page).size(), c.size) << c.name;
        }
    }
    // Not a PDF, an encrypted, empty or damaged one: no pages.
    for (const char* name : {"encrypted.pdf", "empty.pdf"}) {
        const QString copy = folder.filePath(name);
        ASSERT_TRUE(QFile::copy(document(name), copy));
        EXPECT_TRUE(DataRepairController::buildDocumentPagePreviews(copy).isEmpty()) << name;
    }
    const QString damaged = folder.filePath("damaged.pdf");
    // The first 40 bytes keep the start of the file but lose the cross-reference data at its end,
    // so it begins like a PDF yet cannot be opened.
    ASSERT_TRUE(writeFile(damaged, readAll(document("a4.pdf")).left(40)));
    EXPECT_TRUE(DataRepairController::buildDocumentPagePreviews(damaged).isEmpty());
    EXPECT_TRUE(DataRepairController::buildDocumentPagePreviews(document("letter.docx")).isEmpty());
}

TEST(DataRepairSaveTest, UniqueDestinationNames)
{
    QTemporaryDir folder;
    // Paths are kept as bytes from here on. A file name on Linux need not be UTF-8, and a trip
    // through QString would change such a name.
    const std::string dir = QFile::encodeName(folder.path()).toStdString();
    const std::string odd = "bad-\xff\xfe.jpg"; // not UTF-8: the name is its bytes
    for (const std::string& name : {std::string("clip.mp4"), std::string("archive.tar.gz"), std::string("README"),
                                    std::string(".hidden"), odd}) {
        QFile made(QFile::decodeName(QByteArray::fromStdString(dir + '/' + name)));
        // The odd name is created with open() because decoding it to a QString loses its two
        // invalid bytes. Checking close() covers both calls: if open() fails, close(-1) fails as
        // well.
        if (name == odd)
            ASSERT_EQ(::close(::open((dir + '/' + name).c_str(), O_CREAT | O_WRONLY, 0644)), 0);
        else
            ASSERT_TRUE(writeFile(made.fileName(), "x"));
    }
    // An existence check that follows links reports this name as free, since the target is
    // missing. The name is taken all the same, and a save must not write through the link.
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling.jpg").c_str()), 0);
    // The number goes before the last suffix only, so archive.tar.gz becomes "archive.tar (1).gz".
    // A leading dot does not start a suffix, so .hidden is numbered at its end, and an empty name
    // falls back to "repaired".
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {{"free.jpg", "free.jpg"},
                 {"clip.mp4", "clip (1).mp4"},
                 {"archive.tar.gz", "archive.tar (1).gz"},
                 {"README", "README (1)"},
                 {".hidden", ".hidden (1)"},
                 {"", "repaired"},
                 {odd, "bad-\xff\xfe (1).jpg"},
                 {"dangling.jpg", "dangling (1).jpg"}};
    for (const auto& c : cases)
        EXPECT_EQ(DataRepairController::uniqueDestination(dir, c.name), dir + '/' + c.expected) << c.name;
    // With clip.mp4 and "clip (1).mp4" both taken, counting has to go on to 2.
    ASSERT_TRUE(writeFile(QDir(folder.path()).filePath("clip (1).mp4"), "x"));
    EXPECT_EQ(DataRepairController::uniqueDestination(dir, "clip.mp4"), dir + "/clip (2).mp4");
}

TEST_F(DataRepairOutputsImageTest, PreviewsOfARunsOutputs)
{
    DataRepairController controller;
    runBatch(controller, {media("photo.png"), media("av.mp4"), media("sound.mp3"), document("thirty.pdf")});
    // Rows are found by suffix because the order of a batch's outputs is not relied on.
    const int pdfRow = rowNamed(controller, ".pdf");
    const int mp4Row = rowNamed(controller, ".mp4");
    const int mp3Row = rowNamed(controller, ".mp3");
    ASSERT_GE(pdfRow, 0);
    ASSERT_GE(mp4Row, 0);
    ASSERT_GE(mp3Row, 0);

    // The current output, then the same again: nothing new starts.
    ASSERT_TRUE(previewed(controller, -1));
    EXPECT_TRUE(controller.hasPreview());
    // The spy is made once the first preview is finished, so the signals of that load are not
    // counted and zero means that the next two calls started nothing.
    QSignalSpy results(&controller, &DataRepairController::resultsChanged);
    controller.preparePreview(-1);
    EXPECT_EQ(results.count(), 0);
    // The number of rows is the first index past the end; such a request is ignored without a
    // signal.
    controller.preparePreview(controller.artifactRows().size());
    EXPECT_EQ(results.count(), 0);

    // Another output releases the shown one.
    const QString shownFolder = QFileInfo(controller.previewPath()).absolutePath();
    ASSERT_TRUE(previewed(controller, pdfRow));
    EXPECT_EQ(controller.previewKind(), "document");
    EXPECT_EQ(controller.previewPageUrls().size(), 24);
    EXPECT_TRUE(QUrl(controller.previewPageUrls().last().toString()).toLocalFile().endsWith("pages/page_024.png"));
    // The old folder may go a little later than the new preview appears, so its removal is waited
    // for rather than checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(shownFolder); }, 60000));

    // Media reach a loaded player; playback is left to the panel.
    for (int row : {mp4Row, mp3Row}) {
        ASSERT_TRUE(previewed(controller, row));
        ASSERT_TRUE(controller.hasPreview()) << qPrintable(controller.statusMessage());
        QMediaPlayer* player = controller.previewPlayer();
        // Ends on an error as well as on success, so media that cannot be loaded fail with the
        // player's message instead of using up the two minutes.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return player->mediaStatus() == QMediaPlayer::LoadedMedia || player->error() != QMediaPlayer::NoError;
        }, 120000));
        EXPECT_EQ(player->mediaStatus(), QMediaPlayer::LoadedMedia) << qPrintable(player->errorString());
        EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
        EXPECT_GT(player->duration(), 0);
    }
    // Started on purpose, so that releasePreview() has a running playback to stop.
    controller.previewPlayer()->play();
    const QString mediaFolder = QFileInfo(controller.previewPath()).absolutePath();
    controller.releasePreview();
    // Checked without waiting: the player must be stopped and the kind reset by the time
    // releasePreview() returns. Only the folder's removal may take longer.
    EXPECT_EQ(controller.previewPlayer()->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_EQ(controller.previewKind(), "none");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(mediaFolder); }, 60000));

    // Two quick requests: only the second is applied, the first's folder goes
    // with its dropped result.
    controller.preparePreview(pdfRow);
    controller.preparePreview(mp3Row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.previewBusy(); }, 300000));
    EXPECT_EQ(controller.previewKind(), "audio");
    EXPECT_TRUE(QTest::qWaitFor([&] { return previewFolders().size() == 1; }, 60000)) << qPrintable(previewFolders().join(QLatin1Char(' ')));

    // Quick alternating requests: the last one is shown, one folder is left.
    for (int i = 0; i < 9; ++i)
        controller.preparePreview(i % 2 ? pdfRow : mp3Row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.previewBusy(); }, 300000));
    EXPECT_EQ(controller.previewKind(), "audio");
    EXPECT_TRUE(QTest::qWaitFor([&] { return previewFolders().size() == 1; }, 60000));

    // Media the back-end cannot play: the player says so, the controller
    // goes on.
    controller.releasePreview();
    const QString mp4Name = controller.artifactRows().at(mp4Row).toMap().value("name").toString();
    // The file keeps its name but now holds 64 KiB of one repeated byte, so it is still offered as
    // a video that cannot be decoded.
    ASSERT_TRUE(writeFile(QDir(controller.outputDirectory()).filePath(mp4Name), QByteArray(64 * 1024, '\x33')));
    ASSERT_TRUE(previewed(controller, mp4Row));
    // The controller counts the preview as made once the player has been given the file. That it
    // cannot be played shows only later, through the player.
    EXPECT_TRUE(controller.hasPreview());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Either sign is accepted, since media back-ends differ in which they give for a file they
        // cannot read.
        return controller.previewPlayer()->mediaStatus() == QMediaPlayer::InvalidMedia
               || controller.previewPlayer()->error() != QMediaPlayer::NoError;
    }, 120000));
    ASSERT_TRUE(previewed(controller, pdfRow));
    EXPECT_EQ(controller.previewPageUrls().size(), 24);

    // An output removed from the work folder: the reason is the status.
    controller.releasePreview();
    const QVariantMap pdf = controller.artifactRows().at(pdfRow).toMap();
    ASSERT_TRUE(QFile::remove(QDir(controller.outputDirectory()).filePath(pdf.value("name").toString())));
    ASSERT_TRUE(previewed(controller, pdfRow));
    EXPECT_FALSE(controller.hasPreview());
    EXPECT_TRUE(controller.statusMessage().startsWith(zh("无法加载预览："))) << qPrintable(controller.statusMessage());
    EXPECT_TRUE(controller.statusMessage().contains(pdf.value("name").toString()));
}

TEST_F(DataRepairOutputsImageTest, SavingOutputs)
{
    DataRepairController controller;
    runBatch(controller, {media("photo.png"), media("sound.wav"), media("document.pdf"), media("photo.jpg")});
    // A lower bound, because a PDF repair may offer a preview copy besides its output. Everything
    // below uses the counted number instead of 4.
    const int outputs = int(controller.artifactRows().size());
    ASSERT_GE(outputs, 4);
    QDir target(file("saved"));
    ASSERT_TRUE(target.mkpath("."));
    const QUrl targetUrl = QUrl::fromLocalFile(target.path());

    // Refusals: an index past the end says nothing; bad folders say so.
    QSignalSpy status(&controller, &DataRepairController::statusMessageChanged);
    controller.saveOutputsTo(targetUrl, outputs + 1);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(status.count(), 0);
    // In order: a folder that does not exist, a file in place of a folder, a URL that is not
    // local, the default output folder, and the folder the outputs lie in. The last one exists and
    // is refused all the same, since a save there would copy the outputs next to themselves.
    const QUrl badFolders[] = {QUrl::fromLocalFile(file("missing")), QUrl::fromLocalFile(media("photo.png")),
                               QUrl("smb://server/share"),
                               QUrl::fromLocalFile(DataRepairController::defaultOutputDirectory()),
                               QUrl::fromLocalFile(controller.outputDirectory())};
    for (const QUrl& url : badFolders) {
        controller.saveOutputsTo(url);
        EXPECT_FALSE(controller.busy()) << qPrintable(url.toString());
        EXPECT_EQ(controller.statusMessage(), zh("请选择有效的保存位置。")) << qPrintable(url.toString());
    }

    // Twice into one folder: byte-equal copies, the second numbered (1).
    for (int round = 0; round < 2; ++round) {
        controller.saveOutputsTo(targetUrl);
        // Both flags must be set before saveOutputsTo() returns; the wait that follows relies on
        // it.
        EXPECT_TRUE(controller.busy());
        EXPECT_TRUE(controller.exporting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
        EXPECT_FALSE(controller.exporting());
        EXPECT_EQ(controller.phase(), zh("保存完成"));
        EXPECT_EQ(savedInSummary(controller.statusMessage()), outputs) << qPrintable(controller.statusMessage());
        EXPECT_EQ(controller.progress(), 100);
    }
    // Twice the number of outputs shows that the second save replaced nothing from the first.
    EXPECT_EQ(target.entryList(QDir::Files).size(), 2 * outputs);
    for (const QVariant& value : controller.artifactRows()) {
        const QString name = value.toMap().value("name").toString();
        const QFileInfo info(name);
        // completeBaseName() runs up to the last dot, which matches where uniqueDestination() puts
        // the number.
        const QString second = info.completeBaseName() + " (1)." + info.suffix();
        EXPECT_EQ(readAll(target.filePath(name)), readAll(target.filePath(second))) << qPrintable(name);
        EXPECT_EQ(readAll(target.filePath(name)), readAll(QDir(controller.outputDirectory()).filePath(name)));
    }

    // Cancelled during a save of all outputs: what is in the folder is what
    // the status counts, each copy whole.
    QDir during(file("during"));
    ASSERT_TRUE(during.mkpath("."));
    QSignalSpy progress(&controller, &DataRepairController::progressChanged);
    controller.saveOutputsTo(QUrl::fromLocalFile(during.path()));
    // Connected after the save was started, so a progress change sent from within that call cannot
    // cancel it. The first change to arrive later does.
    QObject::connect(&controller, &DataRepairController::progressChanged, &controller, [&] { controller.cancel(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
    // Has to be undone, or the progress of each later save in this test would cancel that save.
    QObject::disconnect(&controller, &DataRepairController::progressChanged, &controller, nullptr);
    // Hidden files are listed too, so a partly written copy under a hidden name would be counted
    // and compared below.
    const QStringList partial = during.entryList(QDir::Files | QDir::Hidden);
    // The cancel may come too late to stop anything. If all outputs are there, nothing is expected
    // of the phase; if some are missing, the status must give the exact number found in the
    // folder.
    if (partial.size() < outputs) {
        EXPECT_EQ(controller.phase(), zh("保存已取消"));
        EXPECT_TRUE(controller.statusMessage().startsWith(zh("已保存 %1 / %2 个文件（").arg(partial.size()).arg(outputs)))
            << qPrintable(controller.statusMessage());
        EXPECT_TRUE(controller.statusMessage().contains(zh("已取消")));
    }
    for (const QString& name : partial)
        EXPECT_EQ(readAll(during.filePath(name)), readAll(QDir(controller.outputDirectory()).filePath(name)));

    // The third output is gone: every other one is saved, the third is named
    // with its reason.
    QDir four(file("four"));
    ASSERT_TRUE(four.mkpath("."));
    const QString third = controller.artifactRows().at(2).toMap().value("name").toString();
    ASSERT_TRUE(QFile::remove(QDir(controller.outputDirectory()).filePath(third)));
    controller.saveOutputsTo(QUrl::fromLocalFile(four.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
    // The phase reports a failure although the other outputs were saved. With four outputs the
    // status starts with "已保存 3 / 4 个文件（".
    EXPECT_EQ(controller.phase(), zh("保存失败"));
    EXPECT_TRUE(controller.statusMessage().startsWith(zh("已保存 %1 / %2 个文件（").arg(outputs - 1).arg(outputs)))
        << qPrintable(controller.statusMessage());
    EXPECT_TRUE(controller.statusMessage().contains(zh("输出文件已不存在或不是普通文件：%1").arg(third)));
    EXPECT_EQ(four.entryList(QDir::Files).size(), outputs - 1);

    // Cancelled before the save starts its first file, and after its last.
    QDir cancelled(file("cancelled"));
    ASSERT_TRUE(cancelled.mkpath("."));
    // Index 0 saves the first output alone, so the total in the status is 1. The cancel follows
    // before the event loop has run again.
    controller.saveOutputsTo(QUrl::fromLocalFile(cancelled.path()), 0);
    controller.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
    // Which of the two happened depends on how soon the worker ran; each
    // must be told as it happened.
    const QStringList saved = cancelled.entryList(QDir::Files);
    if (saved.isEmpty()) {
        EXPECT_EQ(controller.phase(), zh("保存已取消"));
        EXPECT_TRUE(controller.statusMessage().startsWith(zh("已保存 0 / 1 个文件（")));
    } else {
        EXPECT_EQ(controller.phase(), zh("保存完成"));
        EXPECT_EQ(savedInSummary(controller.statusMessage()), 1) << qPrintable(controller.statusMessage());
    }
}

// What the exit prompt offers to save: the outputs no save has copied. One
// saved alone leaves the others; saving the unsaved copies just those; an
// output that could not be copied stays unsaved; a new run starts afresh.
TEST_F(DataRepairOutputsImageTest, UnsavedOutputsAreWhatNoSaveCopied)
{
    DataRepairController controller;
    runBatch(controller, {media("photo.png"), media("sound.wav"), media("photo.jpg")});
    const int outputs = int(controller.artifactRows().size());
    ASSERT_GE(outputs, 3);
    EXPECT_EQ(controller.unsavedOutputs(), outputs);
    // Made after the run, so only changes caused by saving are counted.
    QSignalSpy unsaved(&controller, &DataRepairController::unsavedOutputsChanged);

    QDir first(file("first"));
    ASSERT_TRUE(first.mkpath("."));
    controller.saveOutputsTo(QUrl::fromLocalFile(first.path()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
    EXPECT_EQ(controller.unsavedOutputs(), outputs - 1);
    // At least one signal is required; how many are sent for one save is left open.
    EXPECT_GE(unsaved.count(), 1);

    // Row 0 was saved above, so row 1 is still unsaved when its file disappears.
    const QString gone = controller.artifactRows().at(1).toMap().value("name").toString();
    ASSERT_TRUE(QFile::remove(QDir(controller.outputDirectory()).filePath(gone)));
    QDir rest(file("rest"));
    ASSERT_TRUE(rest.mkpath("."));
    controller.saveUnsavedOutputsTo(QUrl::fromLocalFile(rest.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
    QStringList expected;
    // Starts at 2 because row 0 was already saved and row 1 has lost its file. With three outputs
    // just one name is expected.
    for (int i = 2; i < outputs; ++i)
        expected.append(controller.artifactRows().at(i).toMap().value("name").toString());
    expected.sort();
    // Both lists are sorted by name, so the order in which files were copied does not matter.
    EXPECT_EQ(rest.entryList(QDir::Files, QDir::Name), expected);
    // The output that has lost its file still counts as unsaved: a failed copy must not mark it as
    // saved.
    EXPECT_EQ(controller.unsavedOutputs(), 1);

    // A run's start empties the outputs and what was saved of them.
    controller.clearResults();
    EXPECT_EQ(controller.unsavedOutputs(), 0);
}

TEST_F(DataRepairOutputsImageTest, DriverPreviewsAndSavesTwice)
{
    QDir inputs(file("damaged"));
    ASSERT_TRUE(inputs.mkpath("."));
    // Three damaged inputs follow, two with bytes after their end and one cut in half, then two
    // documents copied as they are. Together they cover the image, video, audio and document
    // previews.
    ASSERT_TRUE(writeFile(inputs.filePath("tail.png"), readAll(media("photo.png")) + "junk after the end"));
    ASSERT_TRUE(writeFile(inputs.filePath("junk.mp4"), readAll(media("av.mp4")) + QByteArray(5000, '\x5a')));
    const QByteArray wav = readAll(media("sound.wav"));
    ASSERT_TRUE(writeFile(inputs.filePath("cut.wav"), wav.left(wav.size() / 2 + 1)));
    ASSERT_TRUE(QFile::copy(document("thirty.pdf"), inputs.filePath("thirty.pdf")));
    ASSERT_TRUE(QFile::copy(document("book.xlsx"), inputs.filePath("book.xlsx")));
    QDir saved(file("saved"));
    ASSERT_TRUE(saved.mkpath("."));
    QDir texts(file("texts"));

    // Runs the driver as a process of its own with this test's cache folder. Its error output is
    // passed through to the test's, so the returned lines hold standard output only. A run may
    // take ten minutes.
    const auto drive = [&] {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CACHE_HOME", m_cache.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(VEMTRA_REPAIR_DRIVE, {"--include", "*", "--preview", "all", "--preview-text", texts.path(),
                                            "--save-to", saved.path(), inputs.path()});
        EXPECT_TRUE(process.waitForFinished(600000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    const QStringList first = drive();
    QMap<QString, QStringList> previews; // by the output's name
    QStringList released;
    for (const QString& line : first) {
        const QStringList fields = line.split('\t');
        // Fields used below: 1 names the text file, 2 is the kind, 3 must be "1", 4 is the page
        // count, 5 the page sizes, 6 the text length, 7 the player's state, 8 a number above 0 for
        // media, 9 the output's name. Lines with another number of fields are passed over.
        if (fields.value(0) == "preview" && fields.size() == 11)
            previews.insert(fields[9], fields);
        if (fields.value(0) == "released")
            released << fields.value(2);
    }
    ASSERT_FALSE(previews.isEmpty()) << qPrintable(first.join('\n'));
    // One "released" line with the value 1 is expected for each preview, so each preview was given
    // up again.
    EXPECT_EQ(released, QStringList(previews.size(), "1"));
    for (const QStringList& fields : previews) {
        const QString name = fields[9];
        EXPECT_EQ(fields[3], "1") << qPrintable(name);
        if (name.endsWith(".pdf")) {
            EXPECT_EQ(fields[2], "document");
            EXPECT_EQ(fields[4], "24");
            EXPECT_EQ(fields[5], QStringList(24, "1059x1500").join(','));
        } else if (name.endsWith(".xlsx")) {
            EXPECT_EQ(fields[2], "document");
            // The length is in QString characters, not bytes, and must match what the builder
            // gives for the same fixture in this process.
            EXPECT_EQ(fields[6].toInt(), text("book.xlsx").size());
            EXPECT_EQ(QString::fromUtf8(readAll(texts.filePath(fields[1] + ".txt"))), text("book.xlsx"));
        } else if (name.endsWith(".mp4") || name.endsWith(".wav")) {
            EXPECT_EQ(fields[2], name.endsWith(".mp4") ? "video" : "audio");
            EXPECT_EQ(fields[7], "loaded");
            EXPECT_GT(fields[8].toInt(), 0);
        } else if (name.endsWith(".png")) {
            EXPECT_EQ(fields[2], "image");
            // An image needs no player, so its state is a dash.
            EXPECT_EQ(fields[7], "-");
        }
    }
    // The phase is part of the prefix, so only a completed save is found; what follows the prefix
    // is the status text that savedInSummary() reads.
    const QString savedLine = QStringLiteral("save\tphase=%1\tstatus=").arg(zh("保存完成"));
    const auto save = std::find_if(first.begin(), first.end(), [&](const QString& line) {
        return line.startsWith(savedLine);
    });
    ASSERT_NE(save, first.end()) << qPrintable(first.join('\n'));
    EXPECT_EQ(savedInSummary(save->mid(savedLine.size())), previews.size()) << qPrintable(*save);

    // A second full run into the same target folder. Its files take the "(1)" names, and the
    // comparison below requires two separate repairs of one input to give equal bytes.
    drive();
    for (const QString& name : previews.keys()) {
        const QFileInfo info(name);
        const QByteArray original = readAll(saved.filePath(name));
        // Keeps two unreadable or empty files from passing as equal.
        EXPECT_FALSE(original.isEmpty()) << qPrintable(name);
        EXPECT_EQ(readAll(saved.filePath(info.completeBaseName() + " (1)." + info.suffix())), original)
            << qPrintable(name);
    }
    EXPECT_EQ(saved.entryList(QDir::Files).size(), 2 * previews.size());
}

// A folder that fills up or cannot be written: the save stops with the reason
// and leaves no partial file. Small file systems are mounted where the test
// may (as root); read-only folders are checked as an ordinary user too.
TEST_F(DataRepairOutputsImageTest, SaveIntoAFullOrReadOnlyFolder)
{
    DataRepairController controller;
    runBatch(controller, {media("photo.png"), media("sound.wav"), media("photo.jpg")});
    const int outputs = int(controller.artifactRows().size());
    QDir full(file("full"));
    QDir readOnly(file("readonly"));
    ASSERT_TRUE(full.mkpath(".") && readOnly.mkpath("."));
    // Gives true only if the command finished in time, ended normally and returned 0. The order
    // matters, as the exit status means something only once the process has finished.
    const auto mount = [](const QStringList& arguments) {
        QProcess process;
        process.start("mount", arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    };
    const auto unmount = [](const QString& path) { QProcess::execute("umount", {path}); };
    bool mounted = false;
    bool readOnlyReady = false;
    // Permission bits do not hold root back, so as root the read-only folder has to be a read-only
    // mount. An ordinary user cannot mount, but for them removing the write permission is enough.
    if (geteuid() == 0) {
        mounted = mount({"-t", "tmpfs", "-o", "size=16k", "tmpfs", full.path()});
        readOnlyReady = mount({"-t", "tmpfs", "-o", "ro,size=16k", "tmpfs", readOnly.path()});
    } else {
        readOnlyReady = QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::ExeOwner);
    }
    if (!mounted && !readOnlyReady)
        GTEST_SKIP() << "no small file system and no read-only folder here";
    for (const QDir& folder : {full, readOnly}) {
        if ((&folder == &full && !mounted) || (&folder == &readOnly && !readOnlyReady))
            continue;
        controller.saveOutputsTo(QUrl::fromLocalFile(folder.path()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
        EXPECT_EQ(controller.phase(), zh("保存失败")) << qPrintable(folder.path());
        // Hidden and special entries are listed as well, so a partly written file under a
        // temporary name shows up here and breaks the count or the comparison that follows.
        const QStringList left = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(controller.statusMessage().startsWith(zh("已保存 %1 / %2 个文件（").arg(left.size()).arg(outputs)))
            << qPrintable(controller.statusMessage());
        EXPECT_TRUE(controller.statusMessage().contains(zh("无法保存 "))) << qPrintable(controller.statusMessage());
        for (const QString& name : left)
            EXPECT_EQ(readAll(folder.filePath(name)), readAll(QDir(controller.outputDirectory()).filePath(name)))
                << qPrintable(name);
    }
    // Has to come before the fixture deletes its folders, because a mount point cannot be removed.
    if (mounted)
        unmount(full.path());
    if (geteuid() == 0 && readOnlyReady)
        unmount(readOnly.path());
    else
        QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A preview folder that cannot be removed yet (here: a file system mounted in
// it) is tried again every 300 ms, and goes once it can.
TEST_F(DataRepairOutputsImageTest, ReleaseRetriesUntilTheFolderCanGo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    DataRepairController controller;
    runBatch(controller, {media("photo.png")});
    ASSERT_TRUE(previewed(controller, 0));
    ASSERT_TRUE(controller.hasPreview());
    const QString folder = QFileInfo(controller.previewPath()).absolutePath();
    const QString pin = QDir(folder).filePath("pin");
    // The mount point lies inside the preview folder: as long as something is mounted on it,
    // removing the folder fails.
    ASSERT_TRUE(QDir().mkpath(pin));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4k", "tmpfs", pin}) != 0)
        GTEST_SKIP() << "no mount here";
    controller.releasePreview();
    // At one try every 300 ms, 1500 ms leave time for about five, all of which have to fail and
    // leave the folder in place.
    QTest::qWait(1500);
    EXPECT_TRUE(QFileInfo::exists(folder));
    // Nothing else is called after the unmount, so it is a later retry that removes the folder.
    EXPECT_EQ(QProcess::execute("umount", {pin}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, 60000));
}

// A batch with a name that is not UTF-8 and two equally named photos in two
// folders, saved whole under three file-creation masks: every output is saved
// under its own bytes and its input's folder, with the mode cp would give it;
// an intact document is saved once; the session goes, odd names and all.
TEST_F(DataRepairOutputsImageTest, SaveAllKeepsNamesFoldersAndTheMask)
{
    const std::string root = QFile::encodeName(file("odd")).toStdString();
    // The bytes added after the end of the picture give the repair something to mend. All three
    // photos hold the same content, so only their names and folders tell them apart.
    const QByteArray photo = readAll(media("photo.jpg")) + QByteArray(700, '\x5a');
    const std::pair<std::string, QByteArray> inputs[] = {
        {"bad-\xff\xfe.jpg", photo},
        {"camera/photo.jpg", photo},
        {"camera/old/photo.jpg", photo},
        {"intact.pdf", readAll(document("thirty.pdf"))},
    };
    ASSERT_TRUE(QDir().mkpath(file("odd/camera/old")));
    for (const auto& [name, bytes] : inputs) {
        // Opened by its bytes for the sake of the name that is not UTF-8. O_EXCL makes sure that
        // the file is new and no earlier input is overwritten.
        const int fd = ::open((root + '/' + name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    // Paths relative to the save folder: the input's subfolder is kept and "_repaired" goes before
    // the suffix. Without the subfolders the two photos would compete for one name. The order
    // follows that of the inputs.
    const std::string expected[] = {"bad-\xff\xfe_repaired.jpg", "camera/photo_repaired.jpg",
                                    "camera/old/photo_repaired.jpg", "intact_repaired.pdf"};
    {
        // Lives in a block of its own, so that it is destroyed before the check at the end that no
        // session folder is left.
        DataRepairController controller;
        controller.setBatchRoot(QUrl::fromLocalFile(file("odd")));
        controller.batchRepair(zh("快速修复"), {"*"}, {}, true, true, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
        const int outputs = int(controller.artifactRows().size());
        // An intact document offers no preview copy as a second output.
        EXPECT_EQ(rowNamed(controller, "intact_preview.pdf"), -1);

        // umask() can be read only by setting it, so this call also fetches the old value to put
        // back later. The mask belongs to the whole process and so applies to files made on worker
        // threads too.
        const mode_t before = ::umask(022);
        for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
            ::umask(mask);
            // The mask is written in octal with three digits, giving saved-022, saved-077 and
            // saved-002. The cleanup below spells these names out, so the two have to agree.
            const QString folder = file(QStringLiteral("saved-%1").arg(mask, 3, 8, QLatin1Char('0')));
            ASSERT_TRUE(QDir().mkpath(folder));
            controller.saveOutputsTo(QUrl::fromLocalFile(folder));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
            EXPECT_EQ(controller.phase(), zh("保存完成")) << qPrintable(controller.statusMessage());
            EXPECT_EQ(savedInSummary(controller.statusMessage()), outputs) << qPrintable(controller.statusMessage());
            const std::string saved = QFile::encodeName(folder).toStdString();
            for (const std::string& name : expected) {
                struct stat status {};
                // Looked up by bytes, since the odd name cannot be expressed as a QString.
                ASSERT_EQ(::stat((saved + '/' + name).c_str(), &status), 0) << name << " under mask " << mask;
                // 0666 without the mask's bits: 0644 under 022, 0600 under 077 and 0664 under 002.
                EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << name;
            }
            EXPECT_FALSE(QFile::exists(folder + "/intact_preview.pdf"));
        }
        ::umask(before);
    }
    // What the test's own folder cannot remove: QDir does not list these names.
    for (const char* folder : {"/odd/", "/saved-022/", "/saved-077/", "/saved-002/"}) {
        ::unlink((root.substr(0, root.size() - 4) + folder + inputs[0].first).c_str());
        ::unlink((root.substr(0, root.size() - 4) + folder + expected[0]).c_str());
    }
    QDirIterator sessions(m_cache.path(), {QStringLiteral("session-*")}, QDir::Dirs | QDir::Hidden,
                          QDirIterator::Subdirectories);
    // The message is built only when the check fails, so next() is not called when there is
    // nothing to list.
    EXPECT_FALSE(sessions.hasNext()) << qPrintable(sessions.next());
}

// The preview copy a PDF repair writes beside its output is offered, and
// saved by "save all", only while it reads as cleanly as the output. A
// /Length that lies is mended by the PDF library writing the file again; the
// copy taken before that still holds the damage and is not offered. A lost
// cross-reference is mended in the first writing, and its copy is offered and
// saved as a preview. Judged by qpdf, as a user's own tools would.
TEST_F(DataRepairOutputsImageTest, SaveAllSavesNoPreviewThatKeepsTheDamage)
{
    const QByteArray pdf = readAll(document("a4.pdf"));
    // Each of these texts is replaced in place below by one of equal length (10 and 13 bytes), so
    // all other offsets in the file stay right and each case has a single defect.
    const qsizetype length = pdf.indexOf("/Length 27");
    const qsizetype start = pdf.indexOf("startxref\n279");
    // indexOf() gives -1 if the fixture no longer holds the text, and replacing at that position
    // would not make the intended damage.
    ASSERT_GT(length, 0);
    ASSERT_GT(start, 0);
    // The first case declares a stream 6 bytes shorter than it is; the second points 9 bytes
    // before the cross-reference table. The expected output count is 1 without a preview copy and
    // 2 with one.
    const struct {
        const char* name;
        QByteArray bytes;
        int outputs;
        // What the status line says was saved, as an English reader reads it.
        const char* summary;
    } cases[] = {
        {"lying length.pdf", QByteArray(pdf).replace(length, 10, "/Length 21"), 1, "Saved 1 repaired."},
        {"lost xref.pdf", QByteArray(pdf).replace(start, 13, "startxref\n270"), 2,
         "Saved 1 repaired and 1 preview file."},
    };
    const apptest::InLanguage english("en_US");
    // Without the translation the English texts below could not match, so a missing one is
    // reported here as the cause.
    ASSERT_TRUE(english.loaded());
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(file(c.name), c.bytes));
        DataRepairController controller;
        controller.setInputFile(QUrl::fromLocalFile(file(c.name)));
        controller.repair("auto", zh("快速修复"), true, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
        ASSERT_TRUE(controller.resultOk()) << c.name << ": " << qPrintable(controller.resultMessage());
        // value(0) gives an empty entry if there are no rows, so the comparison fails instead of
        // reading past the end.
        EXPECT_EQ(controller.itemRows().value(0).toMap().value("status"), QString("Repaired")) << c.name;
        EXPECT_EQ(controller.artifactRows().size(), c.outputs) << c.name;

        // A new folder for each case, so the number of files found is that of this save alone.
        QTemporaryDir target;
        controller.saveOutputsTo(QUrl::fromLocalFile(target.path()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 300000));
        const QStringList saved = QDir(target.path()).entryList(QDir::Files);
        EXPECT_EQ(saved.size(), c.outputs) << c.name;
        EXPECT_EQ(controller.statusMessage(), c.summary) << c.name;
        for (const QString& name : saved) {
            QProcess qpdf;
            qpdf.start("qpdf", {"--check", QDir(target.path()).filePath(name)});
            ASSERT_TRUE(qpdf.waitForFinished(120000));
            // qpdf returns 0 only if it found neither errors nor warnings, so a file that it can
            // read but complains about fails as well.
            EXPECT_EQ(qpdf.exitCode(), 0) << c.name << ": " << qPrintable(name) << "\n"
                                          << qpdf.readAllStandardOutput().constData();
        }
    }
}
