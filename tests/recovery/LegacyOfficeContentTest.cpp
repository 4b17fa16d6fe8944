/*
 * Checks how readLegacyOfficeContent runs its helper process and what it makes of the answer. A
 * FakeHelper lays out a helper folder whose launcher is a test script; pageStream builds the
 * binary answer, setStream stores it, and read hands a document to the reader together with that
 * folder. Afterwards the tests compare error, pages and notice, and look at files the script left
 * behind. The last test runs the real helper instead. The checks for a living process look in
 * /proc, so they need Linux.
 */
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTcpServer>

#include <thread>

#include "recovery/LegacyOfficeContent.h"
#include "support/PreviewTestSupport.h"

using recovery::OfficeContent;
using recovery::PreviewCancelToken;
using recovery::readLegacyOfficeContent;

namespace {

const QByteArray ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// document(4096) is the 8 signature bytes and 4088 times x. A size under 8 would cut the signature
// itself.
QByteArray document(qsizetype size = 512)
{
    QByteArray bytes = ole2;
    bytes.resize(size, 'x');
    return bytes;
}

// A helper folder whose launcher is a shell script: the test decides what the
// "helper" does and reads back what it was given.
class FakeHelper {
public:
    explicit FakeHelper(const QByteArray& body)
        : dir(QDir::currentPath() + QStringLiteral("/fake-helper-XXXXXX"))
    {
        QDir(dir.path()).mkpath(QStringLiteral("jre/bin"));
        QDir(dir.path()).mkpath(QStringLiteral("classes/com/vemtra/preview"));
        QDir(dir.path()).mkpath(QStringLiteral("lib"));
        QFile mainClass(dir.filePath(QStringLiteral("classes/com/vemtra/preview/DocumentPreview.class")));
        EXPECT_TRUE(mainClass.open(QIODevice::WriteOnly));
        QFile launcher(dir.filePath(QStringLiteral("jre/bin/java")));
        EXPECT_TRUE(launcher.open(QIODevice::WriteOnly));
        // $0 is the launcher's path, so two levels above its folder jre/bin lies the helper
        // folder, which the body uses as $here.
        launcher.write("#!/bin/sh\nhere=\"$(dirname \"$0\")/../..\"\n" + body + "\n");
        // Closing writes the buffered script out and gives up the write handle; Linux can refuse
        // to execute a file that is still open for writing.
        launcher.close();
        launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner);
    }

    QString folder() const { return dir.path(); }

    // Each call replaces the whole stream, and the file is flushed and closed on return, before a
    // helper reads it.
    void setStream(const QByteArray& bytes) const
    {
        QFile file(dir.filePath(QStringLiteral("stream.bin")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file the script never wrote reads as empty, which is how a test sees that the helper did
    // not start.
    QByteArray file(const char* name) const
    {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The read counts as cancelled when the token holds another number than value, as with 5
    // against 4 in RefusedBeforeStarting.
    OfficeContent read(const QByteArray& data = document(), const PreviewCancelToken& token = {},
                       quint32 value = 0) const
    {
        return readLegacyOfficeContent(data, token, value, folder());
    }

private:
    QTemporaryDir dir;
};

// Reads the whole document, then answers with stream.bin.
const QByteArray answering = "cat > \"$here/input.bin\"\nexec cat \"$here/stream.bin\"";

// The count is written as given, not taken from pages, so a test can announce more or fewer pages
// than follow. One page "x" makes 12 header bytes, 4 length bytes and 1 data byte, 17 in all; tail
// is added without a length.
QByteArray pageStream(qint32 magic, qint32 status, qint32 count, const QList<QByteArray>& pages,
                      const QByteArray& tail = {})
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out << magic << status << count;
    for (const QByteArray& page : pages) {
        out << qint32(page.size());
        out.writeRawData(page.constData(), int(page.size()));
    }
    return bytes + tail;
}

constexpr qint32 magic = 0x44505231;

// Which text appears tells where the read ended: unsupported for a bad header, invalidData for bad
// pages after a good header, failed for a helper that exits with an error or crashes, stopped for
// one that exceeds a limit.
const char* invalidData = "文档预览组件返回了无效数据。";
const char* unsupported = "此文档已加密、数据不完整或格式版本尚不支持；不能生成内容预览。";
const char* failed = "文档解析失败或超出内存限制，原始文件未修改。";
const char* stopped = "文档解析超过时间或内容上限，已安全停止预览。";

// A process that has ended but was not yet waited for still has its /proc entry, so for a real pid
// a false result also means that it was reaped. An empty pid counts as not alive.
bool processAlive(const QByteArray& pid)
{
    return !pid.trimmed().isEmpty() && QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid.trimmed()));
}

} // namespace

TEST(LegacyOfficeContentTest, PagesOfAGoodStreamWithTheNotice)
{
    FakeHelper helper(answering);
    helper.setStream(pageStream(magic, 0, 2, {"<p>one</p>", u("<p>二</p>").toUtf8()}));
    const QByteArray input = document(4096);
    const OfficeContent content = helper.read(input);
    EXPECT_EQ(content.error, QString());
    EXPECT_EQ(content.pages, QStringList({QStringLiteral("<p>one</p>"), u("<p>二</p>")}));
    EXPECT_TRUE(content.notice.startsWith(u("Apache POI 只读内容预览")));
    EXPECT_TRUE(content.snapshot.isEmpty());
    EXPECT_EQ(helper.file("input.bin"), input); // the document travels on standard input
}

TEST(LegacyOfficeContentTest, ArgumentsAndScrubbedEnvironment)
{
    FakeHelper helper("printf '%s\\n' \"$@\" > \"$here/args.txt\"\nenv > \"$here/env.txt\"\npwd > \"$here/pwd.txt\"\n"
                      "cat > /dev/null\nexec cat \"$here/stream.bin\"");
    helper.setStream(pageStream(magic, 0, 1, {"x"}));
    // Set in the test's own environment, these would reach a child that inherits everything; they
    // are unset right after the read so that later tests do not see them.
    qputenv("JAVA_TOOL_OPTIONS", "-Dinjected=1");
    qputenv("CLASSPATH", "/tmp/evil");
    const OfficeContent content = helper.read();
    qunsetenv("JAVA_TOOL_OPTIONS");
    qunsetenv("CLASSPATH");
    EXPECT_EQ(content.pages.size(), 1);
    const QString folder = helper.folder();
    const QStringList expected = {
        "-Xint", "-Xms16m", "-Xmx256m", "-XX:ActiveProcessorCount=2", "-XX:-UsePerfData",
        "-XX:-HeapDumpOnOutOfMemoryError", "-XX:-CreateCoredumpOnCrash", "-Xshare:off", "-XX:ErrorFile=/dev/null",
        "-Djava.awt.headless=true", "-Dfile.encoding=UTF-8", "-cp", folder + "/classes:" + folder + "/lib/*",
        "com.vemtra.preview.DocumentPreview"};
    EXPECT_EQ(QString::fromUtf8(helper.file("args.txt")).split('\n', Qt::SkipEmptyParts), expected);
    const QByteArray environment = helper.file("env.txt");
    EXPECT_FALSE(environment.contains("JAVA_TOOL_OPTIONS"));
    EXPECT_FALSE(environment.contains("CLASSPATH="));
    EXPECT_TRUE(environment.contains("PATH="));
    // Both sides are made canonical because pwd and the temporary path can name the same folder
    // through different links.
    EXPECT_EQ(QFileInfo(QString::fromUtf8(helper.file("pwd.txt").trimmed())).canonicalFilePath(),
              QFileInfo(folder).canonicalFilePath());
}

// A fault drops everything: in the "fewer pages" case the first page is sound, yet no page and no
// notice come back. The truncated page announces 6 bytes and sends 4.
TEST(LegacyOfficeContentTest, StreamFaults)
{
    const QByteArray big(256000, 'a');
    struct Case {
        const char* name;
        QByteArray stream;
        const char* error;
    } cases[] = {
        {"short header", QByteArray("DPR1\0\0", 6), unsupported},
        {"wrong magic", pageStream(0x44505232, 0, 1, {"x"}), unsupported},
        {"status", pageStream(magic, 2, 1, {"x"}), unsupported},
        {"count 0", pageStream(magic, 0, 0, {}), unsupported},
        {"count 101", pageStream(magic, 0, 101, {"x"}), unsupported},
        {"fewer pages", pageStream(magic, 0, 2, {"x"}), invalidData},
        {"extra byte", pageStream(magic, 0, 1, {"x"}, "!"), invalidData},
        {"length -1", pageStream(magic, 0, 1, {}) + QByteArray("\xff\xff\xff\xff", 4), invalidData},
        {"length 256001", pageStream(magic, 0, 1, {big + 'a'}), invalidData},
        {"truncated page", pageStream(magic, 0, 1, {"abcdef"}).chopped(2), invalidData},
    };
    FakeHelper helper(answering);
    for (const Case& c : cases) {
        helper.setStream(c.stream);
        const OfficeContent content = helper.read();
        EXPECT_EQ(content.error, u(c.error)) << c.name;
        EXPECT_TRUE(content.pages.isEmpty()) << c.name;
        EXPECT_TRUE(content.notice.isEmpty()) << c.name;
    }
    helper.setStream(pageStream(magic, 0, 1, {big}));
    EXPECT_EQ(helper.read().pages.value(0).size(), 256000); // the largest page is accepted
}

TEST(LegacyOfficeContentTest, ProcessFaults)
{
    struct Case {
        const char* name;
        QByteArray body;
        const char* error;
    } cases[] = {
        {"exit code 3", "cat > /dev/null\nexit 3", failed},
        {"crash", "cat > /dev/null\nkill -SEGV $$", failed},
        {"flood", "exec yes", stopped},
    };
    for (const Case& c : cases) {
        // The script is fixed when a helper is made, so each case needs its own. The flood never
        // ends by itself and must be stopped by the reader.
        FakeHelper helper(c.body);
        EXPECT_EQ(helper.read().error, u(c.error)) << c.name;
    }
}

TEST(LegacyOfficeContentTest, RefusedBeforeStarting)
{
    FakeHelper helper("echo started > \"$here/started\"\n" + answering);
    helper.setStream(pageStream(magic, 0, 1, {"x"}));
    const QString notLegacy = u("文件并非可识别的旧版 Office 复合文档，或超过 32 MB 预览限制。");
    EXPECT_EQ(helper.read(document(33554433)).error, notLegacy);
    EXPECT_EQ(helper.read(QByteArray("PK\3\4 a docx")).error, notLegacy);
    // Has to stand before the next read, which is accepted and leaves the marker.
    EXPECT_TRUE(helper.file("started").isEmpty());
    EXPECT_EQ(helper.read(document(33554432)).pages.size(), 1); // the limit itself passes

    EXPECT_EQ(readLegacyOfficeContent(document(), {}, 0, helper.folder() + "/missing").error,
              u("此安装缺少文档预览组件，请使用包含 Apache POI 预览组件的完整安装包。"));

    // Cancelled before it begins: the result is empty and carries no error text.
    const PreviewCancelToken token = std::make_shared<std::atomic<quint32>>(5);
    const OfficeContent cancelled = helper.read(document(), token, 4);
    EXPECT_TRUE(cancelled.error.isEmpty() && cancelled.pages.isEmpty() && cancelled.notice.isEmpty());
}

TEST(LegacyOfficeContentTest, CancelStopsAHangingHelper)
{
    // exec keeps the shell's process id, so the written pid is that of the sleep.
    FakeHelper helper("echo $$ > \"$here/pid\"\nexec sleep 60");
    const PreviewCancelToken token = std::make_shared<std::atomic<quint32>>(0);
    std::thread canceller([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        token->fetch_add(1);
    });
    const OfficeContent content = helper.read(document(), token, 0);
    // Join before the checks: a std::thread destroyed while joinable ends the program, and this
    // one uses token by reference.
    canceller.join();
    // The time limit would have ended it with its own text: the poll saw the token.
    EXPECT_TRUE(content.error.isEmpty() && content.pages.isEmpty()) << content.error.toStdString();
    EXPECT_FALSE(processAlive(helper.file("pid")));
}

TEST(LegacyOfficeContentTest, HangingHelperIsKilledAtTheTimeLimit)
{
    // The sleep would end by itself after 60 seconds, so this holds only while the reader's limit
    // is shorter.
    FakeHelper helper("echo $$ > \"$here/pid\"\nexec sleep 60");
    EXPECT_EQ(helper.read().error, u(stopped));
    EXPECT_FALSE(processAlive(helper.file("pid")));
}

// A page is shown as rich text; an image source pointing outside must not make
// the text layout fetch anything.
TEST(LegacyOfficeContentTest, PageWithARemoteImageLoadsNothing)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QByteArray page =
        "<html><head></head><body><img src=\"http://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/x\"></body></html>";
    FakeHelper helper(answering);
    helper.setStream(pageStream(magic, 0, 1, {page}));
    const OfficeContent content = helper.read();
    ASSERT_EQ(content.pages.size(), 1);
    QTextDocument layout;
    layout.setHtml(content.pages.first());
    layout.setTextWidth(400);
    // Asking for the size forces the layout, the step at which an image source is resolved.
    layout.size();
    EXPECT_FALSE(server.waitForNewConnection(300));
}

// The helper this build makes, beside the test program, on a workbook written
// by python3-xlwt.
TEST(LegacyOfficeContentTest, RealHelperReadsAWorkbook)
{
    QFile file(QStringLiteral(VEMTRA_PREVIEW_FIXTURES "/office/cells.xls"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const OfficeContent content = readLegacyOfficeContent(file.readAll(), {}, 0);
    ASSERT_EQ(content.error, QString());
    ASSERT_EQ(content.pages.size(), 2); // one page per sheet
    const QString first = content.pages.first();
    EXPECT_TRUE(first.contains(QStringLiteral("</head>")));
    EXPECT_TRUE(first.contains(u("Données")));
    // The cell holds markup as text; it must arrive escaped, and the next line makes sure that no
    // real image tag came through.
    EXPECT_TRUE(first.contains(QStringLiteral("&lt;img src=&quot;http://127.0.0.1:9/x&quot;&gt; &amp; more")));
    EXPECT_FALSE(first.contains(QStringLiteral("<img")));
    EXPECT_TRUE(first.contains(QStringLiteral("1234.5")));
    EXPECT_TRUE(first.contains(u("第一段")) && first.contains(u("第二段")));
    EXPECT_TRUE(first.contains(QStringLiteral("row 199")));
    EXPECT_FALSE(first.contains(QStringLiteral("row 200"))); // 200 rows at most
    EXPECT_TRUE(content.pages.at(1).contains(QStringLiteral("on the second sheet")));
    EXPECT_FALSE(content.notice.isEmpty());
}
