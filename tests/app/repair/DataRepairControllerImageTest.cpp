/*
 * Drives DataRepairController over real media files and damaged copies of them, and checks the
 * texts, rows, counters and output files it ends up with. Each test builds its inputs in a
 * temporary folder, starts a run, and pumps the event loop until the controller is no longer busy
 * before reading any result. XDG_CACHE_HOME points at a second temporary folder for the length of
 * a test, so session folders can be counted there. Other tests start the two command-line programs
 * in the same cache and compare their printed lines with each other, or load a language and read
 * the sentences in it.
 */
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../host/support/QtPrinters.h"
#include "../support/InLanguage.h"
#include "../support/RepairTestFiles.h"
#include "data_repair/FormatDetection.h"

namespace data_repair_controller_image_test {
namespace {

using ovk::DataRepairController;

namespace {

using repairtest::media;
using repairtest::readAll;
using repairtest::writeFile;

// Expected texts are written as the Chinese source strings, which are also the keys the language
// tests hand to QCoreApplication::translate. With no translation loaded the controller is expected
// to show exactly these strings.
QString zh(const char* text)
{
    return QString::fromUtf8(text);
}

// Exit status of a format's own checking tool run on a file.
int check(const QString& program, const QStringList& arguments)
{
    // Standard output is thrown away and standard error is passed through, so a tool's complaint
    // shows up in the test log next to the failed expectation.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // waitForFinished is false when the program could not be started as well as when 120 seconds
    // pass. Both give -1, as a crash does below, so a missing tool can't be taken for a file that
    // passed with 0.
    if (!process.waitForFinished(120000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Files under the other names of their formats, each made by a tool that
// writes such files (ffmpeg's Opus, VP8 and Matroska audio writers) or copied
// from the media where the bytes are the same format's: their names.
QStringList makeOtherNames(const QString& folder)
{
    // An empty list means that a tool or a copy failed, so callers assert that it isn't empty. On
    // success it holds seven names, three encoded and four copied, each with a suffix of its own;
    // one caller counts files by suffix and relies on that.
    const QDir dir(folder);
    // The lavfi inputs are generated by ffmpeg itself, one second of tone or test picture, so no
    // source media is needed. -nostdin keeps ffmpeg from waiting for keys.
    const QStringList tone = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    const QStringList picture = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=64x48:rate=10:duration=1"};
    const struct {
        const char* name;
        QStringList arguments;
    } made[] = {
        {"tune.opus", tone + QStringList{"-c:a", "libopus"}},
        {"tune.mka", tone + QStringList{"-c:a", "libvorbis"}},
        {"clip.webm", picture + QStringList{"-c:v", "libvpx"}},
    };
    QStringList names;
    for (const auto& m : made) {
        if (check("ffmpeg", m.arguments + QStringList{dir.filePath(m.name)}) != 0)
            return {};
        names << m.name;
    }
    const struct {
        const char* name;
        const char* from;
    } copied[] = {{"tune.oga", "tune.ogg"}, {"photo.jfif", "photo.jpg"}, {"photo.jpe", "photo.jpg"},
                  {"tune.m4b", "tune.m4a"}};
    // QFile::copy refuses to overwrite, so the folder must not already hold a file of one of these
    // names.
    for (const auto& c : copied) {
        if (!QFile::copy(media(c.from), dir.filePath(c.name)))
            return {};
        names << c.name;
    }
    return names;
}

// Every run gets a cache of its own, so the session folders can be counted.
class DataRepairControllerImageTest : public ::testing::Test {
protected:
    // The cache variable is changed before a test body creates its controller or starts a program,
    // and the old value is kept for TearDown. The files written here are the common stock of
    // inputs; tests add their own beside them.
    void SetUp() override
    {
        ASSERT_TRUE(m_cache.isValid());
        ASSERT_TRUE(m_files.isValid());
        m_savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
        QByteArray photo = readAll(media("photo.jpg"));
        // Guards the halving below: the first half of a tiny or unreadable photo would not be a
        // JPEG with its header whole and its data cut.
        ASSERT_GT(photo.size(), 1000);
        ASSERT_TRUE(writeFile(file("cut.jpg"), photo.left(photo.size() / 2)));
        QByteArray png = readAll(media("photo.png"));
        // The PNG itself stays whole and 18 foreign bytes follow it, so a repair only has to drop
        // the tail to get a file pngcheck accepts.
        ASSERT_TRUE(writeFile(file("tail.png"), png + "junk after the end"));
        // The same intact JPEG bytes go under a wrong extension and under none, so that only the
        // name differs from a good photo.
        ASSERT_TRUE(writeFile(file("photo.pdf"), photo));
        ASSERT_TRUE(writeFile(file("photo"), photo));
        // A fixed formula instead of random bytes, so that each run sees the same file: byte 0 is
        // 0x00, byte 1 is 7919 & 0xff = 0xef, and byte 8 is (63352 + 104729) & 0xff = 0x91. The
        // largest sum is about 172 million, which fits an int.
        QByteArray noise;
        for (int i = 0; i < 8192; ++i)
            noise.append(char((i * 7919 + (i >> 3) * 104729) & 0xff));
        ASSERT_TRUE(writeFile(file("noise.bin"), noise));
    }

    void TearDown() override { qputenv("XDG_CACHE_HOME", m_savedCache); }

    QString file(const QString& name) const { return m_files.filePath(name); }

    // qWaitFor keeps processing events while it waits. That matters because the worker's reports
    // are queued to this thread; a plain sleep would never let the controller become idle. False
    // means that 180 seconds passed.
    static bool waitIdle(DataRepairController& controller)
    {
        return QTest::qWaitFor([&] { return !controller.busy(); }, 180000);
    }

    // Session folders that exist under the cache right now.
    int sessionCount() const
    {
        // The search goes through all levels below the cache folder, so the count does not depend
        // on where in the cache the controller puts its sessions. Only folders count, not files of
        // that name.
        int count = 0;
        QDirIterator it(m_cache.path(), {QStringLiteral("session-*")}, QDir::Dirs, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // Runs one repair to its end. The busy check directly after the start tells an accepted run
    // from a refused one, which leaves the controller idle with the results of the run before. An
    // ASSERT that fails here leaves only this helper, and the calling test goes on.
    void runRepair(DataRepairController& controller, const QString& path, const QString& category = "auto")
    {
        controller.setInputFile(QUrl::fromLocalFile(path));
        controller.repair(category, zh("快速修复"), true, false);
        ASSERT_TRUE(controller.busy());
        ASSERT_TRUE(waitIdle(controller));
    }

    // A damaged file of every kind the repair meets, written into the test's
    // folder; each with a value its sentences must keep, as the language
    // writes it (a chunk's type, a member's name, a share), where there is one.
    struct Damaged {
        QString name;
        // Null where no particular value has to appear in the sentences; callers test it before
        // they search for it.
        const char* value;
    };
    // Checks in here are EXPECT, because gtest's ASSERT macros can only return from functions
    // without a result. The list comes back in the order of the table below, and "cut.jpg" is
    // written again with the bytes SetUp gave it.
    std::vector<Damaged> writeDamagedFiles()
    {
        QByteArray png = readAll(media("photo.png"));
        // Offset 29 follows from the PNG layout: 8 bytes of signature, 4 of length, 4 of type and
        // 13 of IHDR data. The picture data stays whole and only the stored checksum disagrees.
        png[29] = char(png[29] ^ 0x55); // the header chunk's CRC
        QByteArray zip = readAll(media("archive.zip"));
        EXPECT_GT(zip.size(), 45);
        // A local file header takes 30 bytes and "readme.txt" another 10, so with no extra field
        // the member's data starts at 40. One flipped bit there makes the content disagree with
        // its stored CRC while the name stays readable.
        zip[40] = char(zip[40] ^ 0x20); // the stored member's first byte
        const QByteArray mp3 = readAll(media("tune.mp3"));
        // Both replacements keep the length, so the bytes around them stay at their offsets. In a
        // file of 10000 bytes, 0 to 999 and 5000 to 5999 become zero.
        QByteArray zeroed = mp3; // head and middle lost
        zeroed.replace(0, zeroed.size() / 10, QByteArray(zeroed.size() / 10, '\0'));
        zeroed.replace(zeroed.size() / 2, zeroed.size() / 10, QByteArray(zeroed.size() / 10, '\0'));
        const QByteArray aac = readAll(media("tune.aac"));
        const QByteArray m4a = readAll(media("tune.m4a"));
        const QByteArray wav = readAll(media("tune.wav"));
        const QByteArray gif = readAll(media("photo.gif"));
        const QByteArray pdf = readAll(media("document.pdf"));
        const QByteArray photo = readAll(media("photo.jpg"));
        const QByteArray anim = readAll(media("anim.png"));
        // One bit is flipped and the length kept, so neither the header nor the end of the file
        // gives the damage away; only the coded data does.
        QByteArray arithmetic = readAll(media("arithmetic.jpg"));
        EXPECT_GT(arithmetic.size(), 100);
        arithmetic[arithmetic.size() / 2] = char(arithmetic[arithmetic.size() / 2] ^ 0x10); // inside its scan
        QByteArray gamma = readAll(media("photo.png"));
        // indexOf gives the place of the chunk's type, which lies 4 bytes after the chunk's start.
        // With the type at t, the data fills t+4 to t+7 and the checksum starts at t+8.
        const qsizetype gammaType = gamma.indexOf("gAMA");
        EXPECT_GT(gammaType, 0);
        gamma[gammaType + 8] = char(gamma[gammaType + 8] ^ 0x55); // its CRC, after four bytes of data
        const QByteArray fragmented = readAll(media("frag.mp4"));
        const QByteArray flac = readAll(media("tune.flac"));
        QByteArray flacMiddle = flac; // frames in the middle fail their checksums
        flacMiddle.replace(flac.size() / 2, 64, QByteArray(64, '\0'));
        // The 42 bytes are the 4-byte "fLaC" marker, a 4-byte block header and the 34 bytes of
        // STREAMINFO, so the audio frames keep their offsets but nothing before them describes the
        // stream.
        QByteArray flacHead = flac; // marker and STREAMINFO lost
        flacHead.replace(0, 42, QByteArray(42, '\0'));
        // Most rows cut, prefix or extend real bytes. The GIF loses just its last byte, where the
        // one-byte trailer belongs; the ID3v1 tag on the FLAC is 128 bytes, "TAG" and 125 blanks;
        // the movie loses 100 bytes from 40% of its length on, so everything after them moves
        // forward. A value in the third column must appear unchanged in each language the texts
        // are read in.
        const struct {
            const char* name;
            QByteArray bytes;
            const char* value;
        } cases[] = {
            {"cut.jpg", photo.left(photo.size() / 2), "%"},
            {"crc.png", png, "IHDR"},
            {"member.zip", zip, "readme.txt"},
            {"prefixed.mp3", QByteArray(700, 'Z') + mp3.left(mp3.size() * 2 / 3), "MP3"},
            {"cut.wav", wav.left(wav.size() / 2 + 1), nullptr},
            {"zeroed.mp3", zeroed, "MP3"},
            {"cut.aac", aac.left(aac.size() * 2 / 3), nullptr},
            {"junk.m4a", QByteArray(300, '\0') + m4a, nullptr},
            {"cut.gif", gif.left(gif.size() - 1), nullptr},
            {"cut.pdf", pdf.left(pdf.size() / 2), nullptr},
            {"empty.jpg", QByteArray(), nullptr},
            {"cut-anim.png", anim.left(anim.size() * 7 / 10), nullptr},
            {"flip.jpg", arithmetic, nullptr},
            {"gamma.png", gamma, "gAMA"},
            {"after-end.png", readAll(media("photo.png")) + "junk after the end", nullptr},
            // Bytes lost inside the second of four movie fragments.
            {"fragmented.mp4", fragmented.left(fragmented.size() * 4 / 10) + fragmented.mid(fragmented.size() * 4 / 10 + 100),
             "MP4"},
            {"middle.flac", flacMiddle, "FLAC"},
            {"head.flac", flacHead, "FLAC"},
            {"tagged.flac", flac + "TAG" + QByteArray(125, ' '), "ID3v1"},
        };
        std::vector<Damaged> written;
        for (const auto& c : cases) {
            EXPECT_TRUE(writeFile(file(c.name), c.bytes)) << c.name;
            written.push_back({QString::fromUtf8(c.name), c.value});
        }
        return written;
    }

    // Inputs and cache are separate folders, so nothing a test writes as input can be counted as a
    // session. gtest builds a new fixture for each test, and both folders are deleted with it,
    // after TearDown and after the test's own controllers are gone.
    QTemporaryDir m_cache;
    QTemporaryDir m_files;
    QByteArray m_savedCache;
};

} // namespace

// A partial result has to count as neither repaired nor failed: the first run shows 0 and 0 with 1
// checked. The second run uses the same controller, so it also shows that rows, counters and the
// session folder are replaced rather than added to.
TEST_F(DataRepairControllerImageTest, CutJpegIsPartialAndPngTailIsRepaired)
{
    DataRepairController controller;
    // Taken before the run and compared afterwards: the repair must write its result elsewhere and
    // leave the input byte for byte as it was.
    const QByteArray before = readAll(file("cut.jpg"));
    // Attached before the start, so it sees the signals of the whole run and expects at least two.
    // The cancelled batch attaches its spy after the start and expects just one.
    QSignalSpy results(&controller, &DataRepairController::resultsChanged);
    runRepair(controller, file("cut.jpg"));
    EXPECT_TRUE(controller.resultOk());
    EXPECT_EQ(controller.resultTitle(), zh("修复完成"));
    QVariantMap item = controller.itemRows().value(0).toMap();
    EXPECT_EQ(item.value("status"), zh("部分修复"));
    EXPECT_TRUE(item.value("message").toString().contains("cut short")) << qPrintable(item.value("message").toString());
    EXPECT_TRUE(controller.resultMessage().startsWith(zh("仅部分修复")));
    EXPECT_EQ(controller.repairedText(), zh("已修复 0"));
    EXPECT_EQ(controller.failedText(), zh("失败 0"));
    EXPECT_EQ(controller.scannedText(), zh("已检查 1"));
    EXPECT_EQ(item.value("artifactIndex"), 0);
    ASSERT_TRUE(controller.hasOutputs());
    // Kept as a string beyond the first run, since primaryOutputPath() changes with the second;
    // the old path is needed later to see that its file has gone.
    const QString partialOutput = controller.primaryOutputPath();
    EXPECT_TRUE(partialOutput.startsWith(controller.outputDirectory()));
    // The session folder never shows in what the page reads.
    EXPECT_FALSE(controller.statusMessage().contains(m_cache.path()));
    // The salvaged picture decodes; djpeg warns (status 2) that its data ends early.
    const int decoded = check("djpeg", {"-outfile", "/dev/null", partialOutput});
    EXPECT_TRUE(decoded == 0 || decoded == 2) << decoded;
    EXPECT_EQ(readAll(file("cut.jpg")), before);
    EXPECT_EQ(controller.progress(), 100);
    EXPECT_EQ(controller.phase(), zh("完成"));
    EXPECT_GE(results.count(), 2);

    runRepair(controller, file("tail.png"));
    item = controller.itemRows().value(0).toMap();
    EXPECT_EQ(item.value("status"), zh("已修复"));
    EXPECT_EQ(controller.resultMessage(), zh("任务完成，已生成修复产物。"));
    EXPECT_EQ(controller.repairedText(), zh("已修复 1"));
    EXPECT_EQ(check("pngcheck", {"-q", controller.primaryOutputPath()}), 0);
    // The first run's session went with the second run's start.
    EXPECT_FALSE(QFile::exists(partialOutput));
    // Two runs of one controller leave one session: starting the second removed the first, and the
    // second stays while the controller lives because its output is still offered.
    EXPECT_EQ(sessionCount(), 1);
}

// An analysis reports damage without an output: the artifact index is -1, where a repair's first
// output has index 0, and the output folder holds nothing although the findings are filled in.
TEST_F(DataRepairControllerImageTest, AnalysisWritesNothing)
{
    DataRepairController controller;
    controller.setInputFile(QUrl::fromLocalFile(file("cut.jpg")));
    controller.analyze("auto");
    ASSERT_TRUE(waitIdle(controller));
    EXPECT_EQ(controller.resultTitle(), zh("智能分析完成"));
    EXPECT_EQ(controller.resultMessage(), zh("分析完成，已返回结构诊断。"));
    const QVariantMap item = controller.itemRows().value(0).toMap();
    EXPECT_EQ(item.value("status"), zh("发现损坏：文件结束结构缺失"));
    EXPECT_EQ(item.value("mode"), zh("仅分析"));
    EXPECT_EQ(item.value("artifactIndex"), -1);
    EXPECT_FALSE(controller.hasOutputs());
    EXPECT_FALSE(controller.findingRows().isEmpty());
    EXPECT_TRUE(QDir(controller.outputDirectory()).isEmpty());

    // The session folder is hidden whatever the case of its letters.
    const QString session = QFileInfo(controller.outputDirectory()).path();
    // The placeholder replaces the session folder and leaves what follows it, so "at
    // <session>/work/a.jpg" reads "at [临时结果]/work/a.jpg". The next lines try the folder in
    // capitals and a path outside it, which must come back unchanged.
    const QString placeholder = zh("[临时结果]");
    EXPECT_EQ(controller.publicMessage("at " + session + "/work/a.jpg"), "at " + placeholder + "/work/a.jpg");
    EXPECT_EQ(controller.publicMessage(session.toUpper() + "/X"), placeholder + "/X");
    EXPECT_EQ(controller.publicMessage("/elsewhere/a.jpg"), "/elsewhere/a.jpg");
}

// The format found in the bytes wins over the extension, and the user is told so. The notice has
// two forms: one names the wrong extension and the real format, the other, for a name without an
// extension, only the format.
TEST_F(DataRepairControllerImageTest, ContentDecidesOverTheName)
{
    struct Case {
        const char* name;
        QString text;
    };
    // The first 300 bytes are enough to be recognised as JPEG but far from a whole picture, so the
    // notice has to appear for a badly damaged file too.
    QByteArray head = readAll(media("photo.jpg")).left(300);
    ASSERT_TRUE(writeFile(file("stub.pdf"), head));
    const Case cases[] = {
        {"photo.pdf", zh("文件扩展名 .%1 与内容不符，已按实际识别的 %2 格式处理。").arg("pdf", "JPG")},
        {"photo", zh("文件未标明扩展名，已按实际识别的 %1 格式处理。").arg("JPG")},
        {"stub.pdf", zh("文件扩展名 .%1 与内容不符，已按实际识别的 %2 格式处理。").arg("pdf", "JPG")},
    };
    DataRepairController controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runRepair(controller, file(c.name));
        // The notice is the first action row, ahead of the repair's own steps, and it also opens
        // the item's message.
        const QVariantMap action = controller.actionRows().value(0).toMap();
        EXPECT_EQ(action.value("name"), zh("按实际格式处理"));
        EXPECT_EQ(action.value("message"), c.text);
        EXPECT_TRUE(controller.resultMessage().startsWith(c.text + "\n")) << qPrintable(controller.resultMessage());
        // The summary and the item both carry the notice, so it could easily be joined in twice;
        // it must stand in the summary once.
        EXPECT_EQ(controller.resultMessage().count(c.text), 1);
        EXPECT_TRUE(controller.itemRows().value(0).toMap().value("message").toString().startsWith(c.text));
        EXPECT_EQ(controller.itemRows().value(0).toMap().value("category"), zh("图片"));
    }
}

// Real files under the other names of their format, made by the tools that
// write such files: an Opus or Vorbis file is Ogg, a WebM file Matroska, a
// JFIF file JPEG. None is called misnamed, and each output keeps the name.
TEST_F(DataRepairControllerImageTest, OtherNamesOfAFormatAreNoWrongNames)
{
    const QStringList made = makeOtherNames(m_files.path());
    ASSERT_FALSE(made.isEmpty());
    // The title of the action card for a misnamed file. No action row may carry it here, whereas
    // the test above demands it as the first row.
    const QString misnamed = zh("按实际格式处理");
    DataRepairController controller;
    for (const QString& name : made) {
        SCOPED_TRACE(qPrintable(name));
        runRepair(controller, file(name));
        EXPECT_TRUE(controller.resultOk()) << qPrintable(controller.resultMessage());
        for (const QVariant& action : controller.actionRows())
            EXPECT_NE(action.toMap().value("name"), misnamed) << qPrintable(action.toMap().value("message").toString());
        EXPECT_FALSE(controller.resultMessage().contains(zh("与内容不符"))) << qPrintable(controller.resultMessage());
        // The output takes the suffix the input came with, not the usual one of the detected
        // format: "tune.opus" must end in "_repaired.opus" and not in an Ogg name.
        EXPECT_TRUE(controller.primaryOutputName().endsWith("_repaired." + QFileInfo(name).suffix()))
            << qPrintable(controller.primaryOutputName());
    }
}

// Automatic mode has nothing to route the bytes to and fails as "unknown", with one finding and no
// actions. With a category named by the caller the same bytes fail as that category, because
// detection no longer decides.
TEST_F(DataRepairControllerImageTest, UnrecognisedBytes)
{
    DataRepairController controller;
    controller.setInputFile(QUrl::fromLocalFile(file("noise.bin")));
    controller.analyze("auto");
    ASSERT_TRUE(waitIdle(controller));
    EXPECT_FALSE(controller.resultOk());
    EXPECT_EQ(controller.resultMessage(), "unsupported file format");
    EXPECT_EQ(controller.failedText(), zh("失败 1"));
    const QVariantMap item = controller.itemRows().value(0).toMap();
    EXPECT_EQ(item.value("status"), zh("失败"));
    EXPECT_EQ(item.value("category"), zh("未知"));
    EXPECT_EQ(item.value("mode"), zh("仅分析"));
    // Fatal, since the next two lines index the first row.
    ASSERT_EQ(controller.findingRows().size(), 1);
    EXPECT_EQ(controller.findingRows()[0].toMap().value("confidence"), "100%");
    EXPECT_EQ(controller.findingRows()[0].toMap().value("kind"), zh("此文件格式尚不支持"));
    EXPECT_TRUE(controller.actionRows().isEmpty());

    // Asked for as video, the video repair judges it.
    runRepair(controller, file("noise.bin"), "video");
    EXPECT_FALSE(controller.resultOk());
    EXPECT_EQ(controller.itemRows().value(0).toMap().value("category"), zh("视频"));
}

// Six entries with one reason each: three are handled and end repaired, partial and failed, and
// three are passed over because of their type, the include list and the exclude list. Blanks, "#"
// and a capitalised pattern are mixed in to show that names and patterns are taken as meant.
TEST_F(DataRepairControllerImageTest, BatchOfThreeWithOneFailure)
{
    QDir folder(file("batch"));
    ASSERT_TRUE(folder.mkpath("."));
    ASSERT_TRUE(QFile::copy(file("tail.png"), folder.filePath("a tail.png")));
    ASSERT_TRUE(QFile::copy(file("cut.jpg"), folder.filePath("b#cut.jpg")));
    ASSERT_TRUE(QFile::copy(file("noise.bin"), folder.filePath("c noise.jpg")));
    ASSERT_TRUE(QFile::copy(file("noise.bin"), folder.filePath("skipped.bin")));
    // A pipe without a writer would block whoever opens it for reading. Its name matches "*.JPG",
    // so it must be turned away by its file type before its content is looked at.
    ASSERT_EQ(::mkfifo(folder.filePath("pipe.jpg").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::copy(file("tail.png"), folder.filePath("left out.png")));
    DataRepairController controller;
    controller.setBatchRoot(QUrl::fromLocalFile(folder.path()));
    // The blank patterns are dropped, " *.JPG " counts without its blanks and without regard to
    // case, and "left*" takes out a file that "*.png" lets in. What remains is "a tail.png",
    // "b#cut.jpg" and "c noise.jpg".
    controller.batchRepair(zh("快速修复"), {" ", "", " *.JPG ", "*.png"}, {"left*"}, true, false, false);
    ASSERT_TRUE(waitIdle(controller));
    EXPECT_EQ(controller.resultTitle(), zh("批量任务完成"));
    QVariantList items = controller.itemRows();
    // What the batch passed over is listed after what it handled, with why.
    ASSERT_EQ(items.size(), 6);
    QStringList skipped;
    for (const QVariant& row : items.mid(3)) {
        EXPECT_EQ(row.toMap().value("status"), zh("已跳过"));
        EXPECT_FALSE(row.toMap().contains("artifactIndex"));
        skipped << row.toMap().value("message").toString();
    }
    // Sorted before the comparison, so the test demands the three reasons but no order among the
    // skipped rows.
    skipped.sort();
    EXPECT_EQ(skipped, QStringList({zh("不是普通文件（命名管道）：%1").arg(folder.filePath("pipe.jpg")),
                                    zh("已跳过（不在包含的文件格式中）：%1").arg(folder.filePath("skipped.bin")),
                                    zh("已跳过（符合排除规则）：%1").arg(folder.filePath("left out.png"))}));
    items = items.mid(0, 3);
    EXPECT_EQ(controller.scannedText(), zh("已检查 3"));
    EXPECT_EQ(controller.failedText(), zh("失败 1"));
    EXPECT_EQ(controller.repairedText(), zh("已修复 1"));
    const QVariantList artifacts = controller.artifactRows();
    QStringList statuses;
    for (const QVariant& row : items) {
        const QVariantMap item = row.toMap();
        statuses << item.value("status").toString();
        // The index points into artifactRows(); a negative one means that the item has no output.
        // The name behind it must begin with the item's own base name, so a row can't offer
        // another file's result.
        const int index = item.value("artifactIndex").toInt();
        if (index >= 0) {
            ASSERT_LT(index, artifacts.size());
            EXPECT_TRUE(artifacts[index].toMap().value("name").toString().startsWith(
                QFileInfo(item.value("name").toString()).completeBaseName()));
        }
    }
    statuses.sort();
    QStringList expected{zh("已修复"), zh("部分修复"), zh("失败")};
    expected.sort();
    EXPECT_EQ(statuses, expected);
    EXPECT_TRUE(controller.resultMessage().contains("1"));

    // Blanks alone are no patterns: the default list leaves "skipped.bin" out.
    controller.batchAnalyze({" ", ""}, {}, true);
    ASSERT_TRUE(waitIdle(controller));
    // This run has no exclude list, so "left out.png" joins the three from before and makes four.
    // The pipe and "skipped.bin" are still passed over, which again gives six rows.
    EXPECT_EQ(controller.scannedText(), zh("已检查 4"));
    EXPECT_EQ(controller.itemRows().size(), 6);

    // A root that doesn't exist is refused within the call: the controller stays idle, only the
    // status message changes, and the absence of a results signal shows that the earlier results
    // were left in place.
    controller.setBatchRoot(QUrl::fromLocalFile(folder.filePath("gone")));
    QSignalSpy results(&controller, &DataRepairController::resultsChanged);
    controller.batchAnalyze({}, {}, true);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.statusMessage(), zh("请选择有效的批量修复目录或文件。"));
    EXPECT_EQ(results.count(), 0);
}

// With no pattern given, a batch takes every file the repair of one file
// takes, by content and by every name of a format: each such file is routed
// to its repair, intact ones come back unchanged as they do one by one, and
// only what no repair takes is skipped, with that reason.
// The counters name every outcome and add up to the rows.
TEST_F(DataRepairControllerImageTest, BatchWithoutPatternsTakesEveryKindOneFileRepairTakes)
{
    // Each file gets a suffix no other counted file has, so the size of the set of suffixes is
    // also the number of files. Adding a second file with a suffix already in the table would
    // break the row counts below.
    QDir folder(file("every kind"));
    ASSERT_TRUE(folder.mkpath("."));
    const struct {
        const char* name;
        QByteArray bytes;
    } intact[] = {
        {"photo.gif", readAll(media("photo.gif"))},
        {"photo.bmp", readAll(media("photo.bmp"))},
        {"photo.tif", readAll(media("photo.tif"))},
        {"photo.jpg", readAll(media("photo.jpg"))},
        {"photo.png", readAll(media("photo.png"))},
        {"clip.mpg", readAll(media("clip.mpg"))},
        {"clip.mxf", readAll(media("clip.mxf"))},
        {"clip.m2ts", readAll(media("clip.m2ts"))},
        {"clip.hevc", readAll(media("clip.hevc"))},
        {"clip.m2v", readAll(media("clip.m2v"))},
        {"movie.mp4", readAll(media("movie.mp4"))},
        {"movie.mov", readAll(media("movie.mov"))},
        {"movie.mkv", readAll(media("movie.mkv"))},
        {"movie.avi", readAll(media("movie.avi"))},
        {"movie.flv", readAll(media("movie.flv"))},
        {"movie.wmv", readAll(media("movie.wmv"))},
        {"movie.ts", readAll(media("movie.ts"))},
        {"tune.mp3", readAll(media("tune.mp3"))},
        {"tune.m4a", readAll(media("tune.m4a"))},
        {"tune.aac", readAll(media("tune.aac"))},
        {"tune.wav", readAll(media("tune.wav"))},
        {"tune.ogg", readAll(media("tune.ogg"))},
        {"tune.flac", readAll(media("tune.flac"))},
        {"document.pdf", readAll(media("document.pdf"))},
        {"document.rtf", readAll(media("document.rtf"))},
        {"letter.docx", readAll(VEMTRA_DOCUMENT_MEDIA "/letter.docx")},
        {"budget.xlsx", readAll(VEMTRA_DOCUMENT_MEDIA "/budget.xlsx")},
        {"slides.pptx", readAll(VEMTRA_DOCUMENT_MEDIA "/slides.pptx")},
        {"letter.doc", readAll(VEMTRA_DOCUMENT_MEDIA "/letter.doc")},
        {"archive.zip", readAll(media("archive.zip"))},
        {"table.csv", readAll(media("table.csv"))},
        {"notes.txt", "Plain notes, intact.\n"},
        {"data.json", "{\"kind\": [\"json\", 1]}\n"},
        {"data.xml", "<?xml version=\"1.0\"?>\n<kinds><kind>xml</kind></kinds>\n"},
    };
    // The suffixes covered by real files. The loop over the routed extensions uses it to fill only
    // the gaps, and the expected totals are computed from its size.
    QSet<QString> written;
    for (const auto& c : intact) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
        ASSERT_TRUE(writeFile(folder.filePath(c.name), c.bytes)) << c.name;
        written.insert(QFileInfo(c.name).suffix());
    }
    const QStringList otherNames = makeOtherNames(folder.path());
    ASSERT_FALSE(otherNames.isEmpty());
    for (const QString& name : otherNames)
        written.insert(QFileInfo(name).suffix());
    // Every other extension the repair of one file routes by name: a few
    // bytes under that name, which its repair takes and may well refuse.
    for (const auto& route : data_repair::common::ExtensionsRoutedByName()) {
        // The list of extensions comes from the backend's own routing table, so an extension added
        // there is tried here without a change to the test.
        const QString extension = QString::fromStdString(route.extension);
        if (written.contains(extension))
            continue;
        ASSERT_TRUE(writeFile(folder.filePath("kind." + extension), "not a real " + extension.toUtf8() + " file"));
        written.insert(extension);
    }
    // Content decides before the name: a photo under a name no repair knows
    // is taken; a PostScript file, or what its name alone says nothing of,
    // is not.
    ASSERT_TRUE(writeFile(folder.filePath("photo inside.webp"), readAll(media("photo.jpg"))));
    ASSERT_TRUE(writeFile(folder.filePath("figure.ps"), "%!PS-Adobe-3.0\nshowpage\n"));
    ASSERT_TRUE(writeFile(folder.filePath("noise.webp"), readAll(file("noise.bin"))));
    // Both are passed over for their content: nothing recognises the bytes, and neither extension
    // leads to a repair.
    const QStringList skippedNames = {"figure.ps", "noise.webp"};

    DataRepairController controller;
    controller.setBatchRoot(QUrl::fromLocalFile(folder.path()));
    controller.batchRepair(zh("快速修复"), {}, {}, true, false, false);
    ASSERT_TRUE(waitIdle(controller));
    const QVariantList rows = controller.itemRows();
    // The 3 are "photo inside.webp", "figure.ps" and "noise.webp", which are not in the set. One
    // of them is taken and two are skipped, hence the "+ 1" in the checked counter and the 2 in
    // the last one.
    ASSERT_EQ(rows.size(), written.size() + 3);
    for (const QVariant& value : rows) {
        const QVariantMap row = value.toMap();
        const QString name = row.value("name").toString();
        const QString status = row.value("status").toString();
        if (skippedNames.contains(name)) {
            EXPECT_EQ(status, zh("已跳过"));
            EXPECT_EQ(row.value("message"), zh("已跳过（无法识别的文件格式）：%1").arg(folder.filePath(name)));
            continue;
        }
        // The photo's bytes get it into the batch although its extension would not. It must
        // neither be skipped nor fail; which of the good outcomes it gets is left open.
        if (name == "photo inside.webp") {
            EXPECT_NE(status, zh("已跳过"));
            EXPECT_NE(status, zh("失败"));
            continue;
        }
        EXPECT_NE(status, zh("已跳过")) << qPrintable(name) << ": " << qPrintable(row.value("message").toString());
        if (!name.startsWith("kind."))
            EXPECT_EQ(status, zh("未改动")) << qPrintable(name) << ": " << qPrintable(row.value("message").toString());
    }
    const QStringList counters = controller.counterTexts();
    ASSERT_EQ(counters.size(), 6);
    EXPECT_EQ(counters.first(), zh("已检查 %1").arg(written.size() + 1));
    EXPECT_EQ(counters.last(), zh("已跳过 2"));
    // The first counter is the total checked and is left out of the sum; the others are outcomes,
    // with the number after the last blank, so "已跳过 2" gives 2. With N suffixes written, N + 1
    // files were checked and 2 skipped, and the outcomes must add up to the N + 3 rows.
    qsizetype sum = 0;
    for (const QString& counter : counters.mid(1))
        sum += counter.section(' ', -1).toLongLong();
    EXPECT_EQ(sum, rows.size()) << qPrintable(counters.join(" | "));
}

// 50 of 200 is 25%, a total of 0 stays at 0 instead of dividing by it, and 300 of 200 stops at
// 100.
TEST_F(DataRepairControllerImageTest, ProgressIsClampedAndQueued)
{
    DataRepairController controller;
    const std::pair<std::pair<quint64, quint64>, int> cases[] = {
        {{50, 200}, 25}, {{5, 0}, 0}, {{300, 200}, 100}};
    for (const auto& [steps, percent] : cases) {
        data_repair::Progress progress;
        progress.phase = "analyze";
        progress.current = steps.first;
        progress.total = steps.second;
        EXPECT_TRUE(controller.reportProgress(progress));
        // The report is only queued by the call above, as it comes from a worker thread in a real
        // run. The properties change when the event loop delivers it, so reading them before this
        // line would give the previous step's values.
        QCoreApplication::processEvents();
        EXPECT_EQ(controller.progress(), percent);
        EXPECT_EQ(controller.phase(), zh("分析结构"));
    }
}

// The inner scope ends while the run is still busy, so the controller is destroyed under its
// worker. The session count is read without further waiting: the folder has to be gone once the
// destructor has returned and the pending events are processed.
TEST_F(DataRepairControllerImageTest, DestroyedDuringARun)
{
    {
        DataRepairController controller;
        controller.setInputFile(QUrl::fromLocalFile(media("large.png")));
        controller.repair("auto", zh("深度修复"), true, false);
        ASSERT_TRUE(controller.busy());
    }
    // Nothing the worker queued runs against the dead controller.
    QCoreApplication::processEvents();
    EXPECT_EQ(sessionCount(), 0);
}

// A pipe as input is accepted as a run that then fails, while a pipe as sample is refused before a
// run starts. The two leave different traces: the first a result message, the second only a status
// message and no results signal.
TEST_F(DataRepairControllerImageTest, SpecialFilesNeverBlock)
{
    const QString fifo = file("pipe.jpg");
    // Nobody writes to this pipe, so any plain open for reading would hang; waitIdle would then
    // run into its limit instead of seeing the failure.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    DataRepairController controller;
    controller.setInputFile(QUrl::fromLocalFile(fifo));
    controller.repair("auto", zh("快速修复"), true, false);
    ASSERT_TRUE(waitIdle(controller));
    EXPECT_FALSE(controller.resultOk());
    EXPECT_EQ(controller.resultMessage(), "input is not a regular file (a named pipe)");

    controller.setInputFile(QUrl::fromLocalFile(file("tail.png")));
    controller.setSampleFile(QUrl::fromLocalFile(fifo));
    QSignalSpy results(&controller, &DataRepairController::resultsChanged);
    controller.repair("auto", zh("快速修复"), true, false);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.statusMessage(), zh("请选择有效的参考样本文件。"));
    EXPECT_EQ(results.count(), 0);

    // A folder chosen as the input file is no file either.
    controller.clearSample();
    // The sample had to be cleared first, or this start would be refused because of the pipe as
    // well. A folder as input is reported through the results of a run, as the pipe was.
    controller.setInputFile(QUrl::fromLocalFile(m_files.path()));
    controller.analyze("photo");
    ASSERT_TRUE(waitIdle(controller));
    EXPECT_EQ(controller.resultMessage(), "input is a folder, not a file");
}

namespace {

// An exit code of -1 with no lines means that the program didn't start, crashed or ran past its
// time; the programs' own codes seen here are 0, 1 and 2.
struct DriverRun {
    int exitCode = -1;
    QStringList lines;
};

DriverRun runDriver(const QString& program, const QStringList& arguments, const QByteArray& cache)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets the test's cache folder explicitly on top of the inherited environment, so
    // the sessions it creates fall under sessionCount().
    environment.insert("XDG_CACHE_HOME", QString::fromUtf8(cache));
    process.setProcessEnvironment(environment);
    // Standard error is kept apart, because the tests parse standard output line by line and a
    // warning mixed in would look like a record.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    DriverRun run;
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// The status word repair-file prints, as the controller shows it.
QString controllerStatus(const QString& word)
{
    // Translates between the two programs' vocabularies so that their results can be compared as
    // maps. Any word other than these three becomes "失败", so a new status would show up as a
    // disagreement unless it is added here.
    if (word == "repaired")
        return QString::fromUtf8("已修复");
    if (word == "partial")
        return QString::fromUtf8("部分修复");
    if (word == "unchanged")
        return QString::fromUtf8("未改动");
    return QString::fromUtf8("失败");
}

} // namespace

// The result of repair-file is the yardstick. The driver must reach the same status for the same
// file when it gets the files one at a time and when it gets the folder as a batch.
TEST_F(DataRepairControllerImageTest, DriverAgreesWithTheBackendFileByFileAndAsABatch)
{
    QDir folder(file("mixed"));
    ASSERT_TRUE(folder.mkpath("."));
    for (const char* name : {"photo.jpg", "photo.png", "sound.wav", "sound.flac", "av.mp4", "document.pdf",
                             "archive.zip", "letter.docx"})
        ASSERT_TRUE(QFile::copy(media(name), folder.filePath(QString::fromLatin1(name))));
    ASSERT_TRUE(QFile::copy(file("tail.png"), folder.filePath("tail.png")));
    ASSERT_TRUE(QFile::copy(file("cut.jpg"), folder.filePath("cut.jpg")));
    const QByteArray mp4 = readAll(media("av.mp4"));
    ASSERT_TRUE(writeFile(folder.filePath("cut.mp4"), mp4.left(mp4.size() * 3 / 4)));
    const QByteArray wav = readAll(media("sound.wav"));
    ASSERT_TRUE(writeFile(folder.filePath("cut.wav"), wav.left(wav.size() / 2 + 1)));
    // The bytes of all twelve inputs before any program has run. They are compared at the end,
    // after the files have gone through both programs, to show that neither writes into its
    // inputs.
    QMap<QString, QByteArray> inputs;
    for (const QString& name : folder.entryList(QDir::Files))
        inputs.insert(name, readAll(folder.filePath(name)));

    QTemporaryDir backendOut;
    const DriverRun backend = runDriver(VEMTRA_REPAIR_FILE, {"--out", backendOut.path(), folder.path()}, m_cache.path().toUtf8());
    ASSERT_FALSE(backend.lines.isEmpty());
    QMap<QString, QString> expected;
    for (const QString& line : backend.lines) {
        const QStringList fields = line.split('\t');
        // A record has the status word in field 0 and the input's path in field 2; shorter lines,
        // such as a closing one, are not records. The size check below catches records that were
        // lost or that share a name.
        if (fields.size() >= 3)
            expected.insert(QFileInfo(fields[2]).fileName(), controllerStatus(fields[0]));
    }
    ASSERT_EQ(expected.size(), inputs.size());
    // Without at least one repaired file the two programs could agree merely by doing nothing.
    EXPECT_TRUE(expected.values().contains(zh("已修复")));

    // Reads the driver's own format: an item record has eleven fields, with the shown status in
    // field 1 and the file's name in field 9. Records of other kinds are ignored.
    const auto itemStatuses = [](const DriverRun& run) {
        QMap<QString, QString> statuses;
        for (const QString& line : run.lines) {
            const QStringList fields = line.split('\t');
            if (fields.value(0) == "item" && fields.size() == 11)
                statuses.insert(fields[9], fields[1]);
        }
        return statuses;
    };
    QMap<QString, QString> single;
    for (const QString& name : inputs.keys()) {
        const DriverRun run = runDriver(VEMTRA_REPAIR_DRIVE, {folder.filePath(name)}, m_cache.path().toUtf8());
        // The exit code is 1 only for a failed file; partial and unchanged results count as
        // success and give 0.
        EXPECT_EQ(run.exitCode, expected.value(name) == zh("失败") ? 1 : 0) << qPrintable(name);
        EXPECT_TRUE(run.lines.last().startsWith("summary\t")) << qPrintable(name);
        single.insert(itemStatuses(run));
    }
    EXPECT_EQ(single, expected);

    // The pattern "*" takes the place of the default list, so the batch can't leave out a file the
    // single runs handled and the maps can be compared whole.
    const DriverRun batch = runDriver(VEMTRA_REPAIR_DRIVE, {"--include", "*", folder.path()}, m_cache.path().toUtf8());
    EXPECT_EQ(itemStatuses(batch), expected);
    EXPECT_TRUE(batch.lines.last().startsWith("summary\t"));

    for (auto it = inputs.constBegin(); it != inputs.constEnd(); ++it)
        EXPECT_EQ(readAll(folder.filePath(it.key())), it.value()) << qPrintable(it.key());
    // Each driver process must have removed its session before it ended, as all of them used this
    // test's cache.
    EXPECT_EQ(sessionCount(), 0);

    // Bad arguments and a refused start.
    EXPECT_EQ(runDriver(VEMTRA_REPAIR_DRIVE, {"--mode", "slow", folder.path()}, m_cache.path().toUtf8()).exitCode, 2);
    // A folder is no usable sample, so the start is refused: exit code 1 and a single line with
    // the reason, without any item or summary. Arguments that can't be understood give 2 instead.
    const DriverRun refused = runDriver(VEMTRA_REPAIR_DRIVE, {"--sample", folder.path(), folder.filePath("cut.jpg")},
                                        m_cache.path().toUtf8());
    EXPECT_EQ(refused.exitCode, 1);
    ASSERT_EQ(refused.lines.size(), 1);
    EXPECT_TRUE(refused.lines[0].contains(zh("请选择有效的参考样本文件。")));
}

// cancel() only asks for the end; the controller stays busy until the worker has reported back. So
// even a batch cancelled before its first file ends through the normal completion, with one
// results signal.
TEST_F(DataRepairControllerImageTest, CancelledBatchEndsWithItsCompletion)
{
    QDir folder(file("many"));
    ASSERT_TRUE(folder.mkpath("."));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(QFile::copy(file("tail.png"), folder.filePath(QStringLiteral("%1.png").arg(i))));
    DataRepairController controller;
    controller.setBatchRoot(QUrl::fromLocalFile(folder.path()));

    // Hold the pool's only thread, so the cancel lands before the worker runs.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The pool is shared by the whole process, so its size is kept here and given back after the
    // cancelled run.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    // This task sits on the only thread until the gate opens. The batch started next can therefore
    // only be queued, and the order of cancel and worker no longer depends on timing.
    pool->start([&gate] { gate.acquire(); });
    controller.batchRepair(zh("快速修复"), {}, {}, true, false, false);
    ASSERT_TRUE(controller.busy());
    controller.cancel();
    EXPECT_TRUE(controller.busy());
    QSignalSpy results(&controller, &DataRepairController::resultsChanged);
    // Must come before waitIdle: while the gate is shut the worker can't run, and the controller
    // would stay busy until the wait gives up.
    gate.release();
    ASSERT_TRUE(waitIdle(controller));
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(results.count(), 1);
    EXPECT_FALSE(controller.resultOk());
    // Reads 0 / 20: the files were still counted for the total although none was handled.
    EXPECT_EQ(controller.resultMessage(), zh("批量处理已取消，已处理 %1 / %2 项。").arg(0).arg(20));

    // The second batch on the same controller shows that the cancel request doesn't outlive its
    // run; all 20 files are repaired.
    controller.batchRepair(zh("快速修复"), {}, {}, true, false, false);
    ASSERT_TRUE(waitIdle(controller));
    EXPECT_TRUE(controller.resultOk());
    EXPECT_EQ(controller.itemRows().size(), 20);
    EXPECT_EQ(controller.repairedText(), zh("已修复 20"));
}

// Names holding a newline, a tab, another control character or a backslash
// keep repair-file's output at one line of five fields per input.
TEST_F(DataRepairControllerImageTest, DriverEscapesControlCharactersInNames)
{
    QDir folder(file("names"));
    ASSERT_TRUE(folder.mkpath("."));
    // The left name goes to the disk, the right one is what must be printed. The literal "e\x01"
    // "f.png" is split on purpose: written in one piece, the escape would swallow the "f" and
    // become the single character 0x1f.
    const struct {
        const char* name;
        const char* printed;
    } cases[] = {{"a\nb.png", "a\\nb.png"}, {"c\td.png", "c\\td.png"}, {"e\x01" "f.png", "e\\x01f.png"},
                 {"g\\h.png", "g\\\\h.png"}};
    for (const auto& c : cases)
        ASSERT_TRUE(QFile::copy(file("tail.png"), folder.filePath(QString::fromUtf8(c.name))));
    QTemporaryDir out;
    const DriverRun run = runDriver(VEMTRA_REPAIR_FILE, {"--out", out.path(), folder.path()}, m_cache.path().toUtf8());
    ASSERT_EQ(run.exitCode, 0);
    QStringList printed;
    for (const QString& line : run.lines) {
        const QStringList fields = line.split('\t');
        if (fields.value(0) == "repaired") {
            // A raw tab in a name would add a sixth field and a raw newline would break the record
            // in two. Either way the field count or the list of names below would be wrong.
            ASSERT_EQ(fields.size(), 5) << qPrintable(line);
            printed << QFileInfo(fields[2]).fileName();
        }
    }
    // Both lists are sorted, since the order in which the folder is read is not part of what is
    // checked.
    printed.sort();
    QStringList expected;
    for (const auto& c : cases)
        expected << QString::fromUtf8(c.printed);
    expected.sort();
    EXPECT_EQ(printed, expected);
}

// Damaged files of every kind read in German and Japanese: each finding,
// limitation and error is a whole sentence of the language with the values
// the backend found (a chunk's type, a member's name, a share of rows), never
// the backend's English and never only the name of its kind of damage.
TEST_F(DataRepairControllerImageTest, BackendSentencesInGermanAndJapanese)
{
    const std::vector<Damaged> cases = writeDamagedFiles();
    // Words of the backend's sentences, as it writes them, that no German or
    // Japanese text holds (German writes "Bytes" and "Frame" with capitals).
    const QRegularExpression english("\\b(the|was|were|could|not|after|before|cut|short|found|missing|bytes|chunk|"
                                     "frame|entry|stream|garbage|trailer|input|empty|header|mismatch)\\b");
    for (const QString code : {"de_DE", "ja_JP"}) {
        // The object lives for one pass of the loop, so it is destroyed before the next language
        // is set up. Texts to compare with must be fetched after it exists.
        const apptest::InLanguage language(code);
        ASSERT_TRUE(language.loaded()) << qPrintable(code);
        // The general sentence for remaining damage, in the language just loaded. If it appears,
        // the specific sentence of the backend was not found in the translations.
        const QString generic = QCoreApplication::translate("Vemtra", "输出中仍有未能修复的损坏。");
        for (const auto& c : cases) {
            DataRepairController controller;
            runRepair(controller, file(c.name));
            // Gathers each place where a backend sentence can surface, namely the summary, the
            // rows and the findings, so that one search covers them all.
            QStringList texts = {controller.resultMessage()};
            for (const QVariant& row : controller.itemRows())
                texts << row.toMap().value("message").toString();
            for (const QVariant& row : controller.findingRows()) {
                const QVariantMap finding = row.toMap();
                texts << finding.value("message").toString();
                // A finding the list of sentences knows reads more than its kind.
                EXPECT_NE(finding.value("message"), finding.value("kind"))
                    << qPrintable(code) << " " << qPrintable(c.name) << ": " << qPrintable(finding.value("message").toString());
            }
            const QString all = texts.join('\n');
            EXPECT_FALSE(english.match(all).hasMatch()) << qPrintable(code) << " " << qPrintable(c.name) << ":\n" << qPrintable(all);
            EXPECT_FALSE(all.contains(generic)) << qPrintable(code) << " " << qPrintable(c.name) << ":\n" << qPrintable(all);
            // For "member.zip" the text must contain "readme.txt" and for "crc.png" "IHDR", in
            // German and in Japanese: the sentence around a value is translated, the value is not.
            if (c.value) {
                EXPECT_TRUE(all.contains(c.value)) << qPrintable(code) << " " << qPrintable(c.name) << ":\n" << qPrintable(all);
            }
        }
    }
}

// Two reasons a repair is partial read in all nine languages, with the
// part's name kept: a JPEG header taken whole from a sample (nothing of the
// file's own confirms its tables), and a Word document damaged in the middle
// of its deflated data.
TEST_F(DataRepairControllerImageTest, SampleHeaderAndMidPartDamageAreSaidInEveryLanguage)
{
    QFile tables(media("tables.jpg"));
    ASSERT_TRUE(tables.open(QIODevice::ReadOnly));
    QByteArray zeroed = tables.readAll();
    // FF DA is the JPEG marker that starts the scan. Zeroing all before it removes the tables and
    // dimensions while the scan data keeps its place, so only the sample can supply a header. The
    // check below makes sure that there is a header to remove.
    const qsizetype sos = zeroed.indexOf("\xff\xda");
    ASSERT_GT(sos, 0);
    zeroed.replace(0, sos, QByteArray(sos, '\0'));
    ASSERT_TRUE(writeFile(file("zeroed-header.jpg"), zeroed));
    // A package of one long deflated document, 8 bytes of its data zeroed halfway.
    const QString docx = file("middle.docx");
    // The script writes the package intact and then damages it in place. The data begins after the
    // 30-byte local header, the name and the extra field; half the compressed size further lies
    // the middle. The directory, sizes and stored checksums stay as they were, so the part's first
    // half can still be inflated.
    ASSERT_EQ(check("/usr/bin/python3",
                    {"-c",
                     "import sys, zipfile\n"
                     "ns = 'http://schemas.openxmlformats.org'\n"
                     "body = ''.join('<w:p><w:r><w:t>paragraph %d of the letter</w:t></w:r></w:p>' % (i * 7919) "
                     "for i in range(400))\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    z.writestr('_rels/.rels', '<Relationships xmlns=\"%s/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"%s/officeDocument/2006/relationships/officeDocument\" "
                     "Target=\"word/document.xml\"/></Relationships>' % (ns, ns))\n"
                     "    z.writestr('word/document.xml', '<w:document xmlns:w=\"%s/wordprocessingml/2006/main\">"
                     "<w:body>%s</w:body></w:document>' % (ns, body))\n"
                     "info = zipfile.ZipFile(sys.argv[1]).getinfo('word/document.xml')\n"
                     "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                     "at = info.header_offset + 30 + len(info.filename) + len(info.extra) + info.compress_size // 2\n"
                     "data[at:at + 8] = bytes(8)\n"
                     "open(sys.argv[1], 'wb').write(data)\n",
                     docx}),
              0);
    // These two texts are lookup keys for the translations, so they have to match the backend's
    // wording letter for letter. The part's name is filled into %1 only after the lookup.
    const char* const guess = "header taken from the sample: the picture is right only if the sample came from "
                              "the same camera at the same settings";
    const char* const middle =
        "an OOXML part is damaged in its middle; it keeps its whole rows or paragraphs before the damage: %1";
    for (const QString code : {"zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"}) {
        const apptest::InLanguage language(code);
        ASSERT_TRUE(language.loaded()) << qPrintable(code);
        // Built anew for each language, because translate() answers from the one loaded at that
        // moment.
        const struct {
            QString input;
            QString sample;
            QString said;
        } cases[] = {
            {file("zeroed-header.jpg"), media("tables-sample.jpg"), QCoreApplication::translate("Vemtra", guess)},
            {docx, QString(), QCoreApplication::translate("Vemtra", middle).arg("word/document.xml")},
        };
        for (const auto& c : cases) {
            DataRepairController controller;
            if (!c.sample.isEmpty())
                controller.setSampleFile(QUrl::fromLocalFile(c.sample));
            runRepair(controller, c.input);
            ASSERT_EQ(controller.itemRows().size(), 1);
            const QString message = controller.itemRows().front().toMap().value("message").toString();
            EXPECT_TRUE(message.contains(c.said)) << qPrintable(code) << ":\n" << qPrintable(message);
            // translate() hands back the key itself when it finds no translation, and the check
            // above would then be met by the English text. Looking for the English words closes
            // that gap for the eight other languages.
            if (code != "en_US") {
                EXPECT_FALSE(message.contains("header taken from the sample")) << qPrintable(message);
                EXPECT_FALSE(message.contains("damaged in its middle")) << qPrintable(message);
            }
        }
    }
}

// An action card names the step the repair of that kind took, in the
// window's language: "Remove damaged data at the end", never the generic
// "This repair step was carried out: Repair step".
TEST_F(DataRepairControllerImageTest, ActionCardsNameTheirOwnStepInEnglishAndGerman)
{
    // Uses the same damaged files as the sentence test, so a case added to the table is checked
    // here for its cards as well.
    const std::vector<Damaged> cases = writeDamagedFiles();
    // What a user reads on two cards, as each language writes it.
    const QMap<QString, QStringList> titles = {
        {"en_US", {"Rewrite checksums", "Complete the end of the file"}},
        {"de_DE", {QString::fromUtf8("Prüfsummen neu schreiben"), QString::fromUtf8("Dateiende ergänzen")}},
    };

    for (const QString code : {"en_US", "de_DE"}) {
        const apptest::InLanguage language(code);
        ASSERT_TRUE(language.loaded()) << qPrintable(code);
        // The fallback title for a step without a name of its own, and below it the fallback
        // sentence built around it. Neither may appear for any of the files, in either language.
        const QString generic = QCoreApplication::translate("Vemtra", "修复步骤");
        const QString genericCard = QCoreApplication::translate("Vemtra", "已完成此修复步骤：%1").arg(generic);
        for (const Damaged& c : cases) {
            DataRepairController controller;
            runRepair(controller, file(c.name));
            const QVariantList actions = controller.actionRows();
            // Cards and outputs go together: a run that produced a file must say what was done,
            // and one that produced nothing, as an empty input might, must not claim a step.
            EXPECT_EQ(actions.isEmpty(), !controller.hasOutputs()) << qPrintable(code) << " " << qPrintable(c.name);
            for (const QVariant& value : actions) {
                const QVariantMap action = value.toMap();
                EXPECT_NE(action.value("name").toString(), generic) << qPrintable(code) << " " << qPrintable(c.name);
                EXPECT_NE(action.value("message").toString(), genericCard) << qPrintable(code) << " " << qPrintable(c.name);
            }
            // The number is the position in the title lists above: 0 for the checksum rewritten in
            // "crc.png", 1 for the end added to "cut.gif". Files with -1 only get the general
            // checks.
            const int pinned = c.name == "crc.png" ? 0 : c.name == "cut.gif" ? 1 : -1;
            if (pinned >= 0) {
                // value(0) gives an empty value when there are no cards, so a missing one fails
                // the comparison instead of reading past the list.
                EXPECT_EQ(actions.value(0).toMap().value("name"), titles[code][pinned]) << qPrintable(code);
            }
        }
    }
}

} // namespace
} // namespace data_repair_controller_image_test
