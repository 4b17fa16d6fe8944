/*
 * Runs the preview decoder as a separate process and checks its exit code and standard output, so
 * the command line is tested along with the decoding. Each test passes a mode, options and a file
 * path to one helper, which waits for the process and returns both results. Inputs are either
 * shared fixtures or small files written to a temporary directory before the run. Output opens
 * with key=value lines, followed by the text, pages or hex dump where there is any.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include "tests/Patience.h"
#include "support/PreviewTestSupport.h"

namespace {

struct DecodeRun {
    // Stays -1 when the program does not start, runs out of time or crashes, so such a run cannot
    // match the expected codes 0, 1 and 2.
    int exitCode = -1;
    QByteArray output;
};

DecodeRun previewDecode(const QStringList& args)
{
    QProcess process;
    // The macro has to expand to a string literal, as QStringLiteral accepts nothing else.
    process.start(QStringLiteral(VEMTRA_PREVIEW_DECODE), args);
    DecodeRun run;
    // On a timeout the QProcess destructor kills the child on return, so no process outlives the
    // test.
    if (!process.waitForFinished(vemtra_test::kPatienceMs))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Standard error is left out, so diagnostics printed there do not disturb the exact
    // comparisons.
    run.output = process.readAllStandardOutput();
    return run;
}

} // namespace

TEST(PreviewDecodeTest, TextOutputAndOptions)
{
    // Code page 936 is only a hint, so the encoding is reported as guessed=1. Naming the encoding
    // outright in the next run gives guessed=0.
    const DecodeRun gbk = previewDecode({QStringLiteral("text"), QStringLiteral("--codepage"), QStringLiteral("936"),
                                   previewFixturePath("text/gbk.txt")});
    EXPECT_EQ(gbk.exitCode, 0);
    EXPECT_EQ(gbk.output, "encoding=GBK invalid=0 binary=0 guessed=1\n"
                          + QString::fromUtf8("简体中文预览测试，数据恢复。\n第二行：文件修复\n").toUtf8());
    const DecodeRun chosen = previewDecode({QStringLiteral("text"), QStringLiteral("--encoding"), QStringLiteral("GBK"),
                                      previewFixturePath("text/gbk.txt")});
    EXPECT_TRUE(chosen.output.startsWith("encoding=GBK invalid=0 binary=0 guessed=0\n"));
    const DecodeRun binary = previewDecode({QStringLiteral("text"), previewFixturePath("office/plain.docx")});
    // For binary input the comparison covers the whole output: the encoding is empty and no text
    // follows the header line.
    EXPECT_EQ(binary.output, "encoding= invalid=0 binary=1 guessed=0\n");
}

TEST(PreviewDecodeTest, RtfAndOfficeOutput)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/preview-test-XXXXXX")); // inside the build tree
    const QString rtf = dir.filePath(QStringLiteral("a.rtf"));
    QFile file(rtf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // In code page 932 the byte 82 opens a two-byte character. The group ends before the second
    // byte arrives, which counts as one invalid sequence and prints one replacement character.
    file.write("{\\rtf1\\ansi\\ansicpg932 a\\par \\'82}");
    // Closing flushes the buffered bytes to disk, which must happen before the child process reads
    // the file.
    file.close();
    EXPECT_EQ(previewDecode({QStringLiteral("rtf"), rtf}).output, "invalid=1\na" + QString(QChar::ReplacementCharacter).toUtf8());

    const DecodeRun office = previewDecode({QStringLiteral("office"), previewFixturePath("office/plain.odp")});
    EXPECT_EQ(office.exitCode, 0);
    const QList<QByteArray> lines = office.output.split('\n');
    // Has to be a fatal check, since the lines up to index 4 are read below.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "pages=1 snapshot=- snapshot_bytes=0");
    EXPECT_EQ(lines[1], "error=");
    EXPECT_EQ(lines[2], QString::fromUtf8("notice=OpenDocument 文本内容预览；不还原完整页面排版、图表、公式或动画。").toUtf8());
    EXPECT_EQ(lines[3], "--- page 1");
    EXPECT_TRUE(lines[4].startsWith("<html><head>"));

    const DecodeRun snapshot = previewDecode(
        {QStringLiteral("office"), QStringLiteral("--thumbnail"), previewFixturePath("office/pdf.pages")});
    // Zero pages is not a failure here: the snapshot of 16 bytes is the result, and the error
    // stays empty.
    EXPECT_TRUE(snapshot.output.startsWith("pages=0 snapshot=pdf snapshot_bytes=16\nerror=\n"));
}

TEST(PreviewDecodeTest, ExitCodes)
{
    // Code 2 stands for a bad command line: no arguments, an unknown mode, a code page that is not
    // a number, or an unknown option.
    EXPECT_EQ(previewDecode({}).exitCode, 2);
    EXPECT_EQ(previewDecode({QStringLiteral("pdf"), previewFixturePath("text/gbk.txt")}).exitCode, 2);
    EXPECT_EQ(previewDecode({QStringLiteral("text"), QStringLiteral("--codepage"), QStringLiteral("x"),
                             previewFixturePath("text/gbk.txt")}).exitCode, 2);
    const QString odt = previewFixturePath("office/plain.odt");
    EXPECT_EQ(previewDecode({QStringLiteral("office"), QStringLiteral("--bogus"), odt}).exitCode, 2);
    // Code 1 means the input could not be read, be it a missing file or, as in the next call, a
    // directory.
    EXPECT_EQ(previewDecode({QStringLiteral("rtf"), previewFixturePath("no-such-file.rtf")}).exitCode, 1);
    EXPECT_EQ(previewDecode({QStringLiteral("office"), previewFixturePath("text")}).exitCode, 1);
    const DecodeRun broken = previewDecode({QStringLiteral("office"), previewFixturePath("text/gbk.txt")});
    // A file that opens but has the wrong content still exits with 0, so callers must look at the
    // error line to notice it.
    EXPECT_EQ(broken.exitCode, 0);
    EXPECT_TRUE(broken.output.contains(QString::fromUtf8("error=Office 容器缺少 ZIP 中央目录").toUtf8()));
}

TEST(PreviewDecodeTest, ShowDrivesOneSession)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/preview-test-XXXXXX"));
    const QString bin = dir.filePath(QStringLiteral("head.bin"));
    QFile file(bin);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The explicit length 3 is required because the data starts with a zero byte, where a plain C
    // string would end.
    file.write(QByteArray("\x00\x01\xfe", 3));
    file.close();
    EXPECT_EQ(previewDecode({QStringLiteral("show"), bin}).output,
              "kind=binary page_count=0 page=0 image=-\nmessage="
                  + QString::fromUtf8("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。").toUtf8()
                  + "\n00000000  00 01 fe\n");

    const QString image = dir.filePath(QStringLiteral("small.png"));
    // The frame is 30 by 15, a ratio of 2 to 1, so enlarging it to a width of 1600 gives a height
    // of 800. The printed size and the saved image must agree on that.
    QImage frame(30, 15, QImage::Format_RGB32);
    frame.fill(Qt::red);
    ASSERT_TRUE(frame.save(image, "PNG"));
    const QString out = dir.filePath(QStringLiteral("out.png"));
    const DecodeRun shown = previewDecode({QStringLiteral("show"), QStringLiteral("--image-out"), out, image});
    EXPECT_TRUE(shown.output.startsWith("kind=image page_count=1 page=0 image=1600x800\nmessage=")) << shown.output.constData();
    EXPECT_EQ(QImage(out).size(), QSize(1600, 800));

    const DecodeRun text = previewDecode({QStringLiteral("show"), QStringLiteral("--encoding"), QStringLiteral("GBK"),
                                          previewFixturePath("text/gbk.txt")});
    // Only the end is compared: the message line closes with the encoding name, and the decoded
    // text follows it.
    EXPECT_TRUE(text.output.endsWith(QString::fromUtf8("GBK\n简体中文预览测试，数据恢复。\n第二行：文件修复\n").toUtf8()));

    // The same exit codes hold in this mode: 2 for a missing path or a page that is not a number,
    // 1 for a file that does not exist.
    EXPECT_EQ(previewDecode({QStringLiteral("show")}).exitCode, 2);
    EXPECT_EQ(previewDecode({QStringLiteral("show"), QStringLiteral("--page"), QStringLiteral("x"), bin}).exitCode, 2);
    EXPECT_EQ(previewDecode({QStringLiteral("show"), dir.filePath(QStringLiteral("missing.bin"))}).exitCode, 1);
}
