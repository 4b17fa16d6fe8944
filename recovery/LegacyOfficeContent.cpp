/*
 * Obtains the pages of an old binary Office file by running a bundled Java helper and reading its
 * standard output. A request is refused before any process starts if the bytes are too many or
 * lack the OLE2 signature, if the helper is not installed, or if it is already cancelled. The
 * document goes in through standard input, a polling loop collects the reply under time and size
 * limits, and only a normal exit with code 0 lets parsePageStream decode it.
 */
#include "recovery/LegacyOfficeContent.h"
#include "recovery/RecoveryTranslation.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace recovery {

namespace {

constexpr qint64 maxInputBytes = 33554432;
constexpr int startTimeoutMs = 3000;
constexpr qint64 totalTimeMs = 15000;
constexpr qint64 maxOutputBytes = 4194304;
constexpr int pollMs = 50;
constexpr int killWaitMs = 1000;
constexpr qint32 maxPages = 100;
constexpr qint32 maxPageBytes = 256000;
constexpr quint32 streamMagic = 0x44505231; // "DPR1"

bool hasOle2Signature(const QByteArray& data)
{
    static const QByteArray signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    return data.startsWith(signature);
}

bool cancelled(const PreviewCancelToken& token, quint32 tokenValue)
{
    // Any difference counts, not just a larger value: work started with 4 stops once the token
    // holds 5.
    return token && token->load() != tokenValue;
}

QString launcherPath(const QString& folder)
{
    return folder + QStringLiteral("/jre/bin/java");
}

QString mainClassPath(const QString& folder)
{
    return folder + QStringLiteral("/classes/com/vemtra/preview/DocumentPreview.class");
}

QStringList helperArguments(const QString& folder)
{
    return {QStringLiteral("-Xint"),
            QStringLiteral("-Xms16m"),
            QStringLiteral("-Xmx256m"),
            QStringLiteral("-XX:ActiveProcessorCount=2"),
            QStringLiteral("-XX:-UsePerfData"),
            QStringLiteral("-XX:-HeapDumpOnOutOfMemoryError"),
            QStringLiteral("-XX:-CreateCoredumpOnCrash"),
            QStringLiteral("-Xshare:off"),
            QStringLiteral("-XX:ErrorFile=/dev/null"),
            QStringLiteral("-Djava.awt.headless=true"),
            QStringLiteral("-Dfile.encoding=UTF-8"),
            QStringLiteral("-cp"),
            folder + QStringLiteral("/classes:") + folder + QStringLiteral("/lib/*"),
            QStringLiteral("com.vemtra.preview.DocumentPreview")};
}

// Variables through which the caller's environment could change what the
// runtime loads or runs.
QProcessEnvironment scrubbedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH", "LD_PRELOAD",
                             "DYLD_INSERT_LIBRARIES", "DYLD_LIBRARY_PATH"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

OfficeContent failure(const QString& error)
{
    OfficeContent content;
    content.error = error;
    return content;
}

// Turns the helper's page stream into pages; an error text on any fault.
OfficeContent parsePageStream(const QByteArray& output)
{
    QDataStream stream(output);
    stream.setByteOrder(QDataStream::BigEndian);
    quint32 magic = 0;
    qint32 status = -1;
    qint32 count = 0;
    stream >> magic >> status >> count;
    if (stream.status() != QDataStream::Ok || magic != streamMagic || status != 0 || count < 1 || count > maxPages)
        return failure(trRecovery("此文档已加密、数据不完整或格式版本尚不支持；不能生成内容预览。"));

    OfficeContent content;
    for (qint32 i = 0; i < count; ++i) {
        qint32 length = -1;
        stream >> length;
        // The cap on the whole output binds sooner than these limits do: 16 pages of 256000 bytes
        // fit into 4194304, 17 do not.
        if (stream.status() != QDataStream::Ok || length < 0 || length > maxPageBytes)
            break;
        QByteArray page(length, Qt::Uninitialized);
        if (stream.readRawData(page.data(), length) != length)
            break;
        content.pages.append(QString::fromUtf8(page));
    }
    // Each break above leaves fewer pages than count, and atEnd rejects bytes after the last page,
    // so a reply is taken whole or not at all.
    const bool complete = content.pages.size() == count && stream.status() == QDataStream::Ok && stream.atEnd();
    if (!complete)
        return failure(trRecovery("文档预览组件返回了无效数据。"));
    content.notice = trRecovery("Apache POI 只读内容预览：正文/幻灯片最多 100 页，表格最多 8 表 × 200 行 × 30 列；"
                                "不还原完整排版，不执行宏、外链或公式。");
    return content;
}

} // namespace

OfficeContent readLegacyOfficeContent(const QByteArray& data, const PreviewCancelToken& token, quint32 tokenValue)
{
    return readLegacyOfficeContent(data, token, tokenValue,
                                   QCoreApplication::applicationDirPath() + QStringLiteral("/document-preview"));
}

OfficeContent readLegacyOfficeContent(const QByteArray& data, const PreviewCancelToken& token, quint32 tokenValue,
                                      const QString& helperFolder)
{
    if (data.size() > maxInputBytes || !hasOle2Signature(data))
        return failure(trRecovery("文件并非可识别的旧版 Office 复合文档，或超过 32 MB 预览限制。"));
    if (!QFileInfo::exists(launcherPath(helperFolder)) || !QFileInfo::exists(mainClassPath(helperFolder)))
        return failure(trRecovery("此安装缺少文档预览组件，请使用包含 Apache POI 预览组件的完整安装包。"));
    if (cancelled(token, tokenValue))
        return {};

    QProcess process;
    process.setProcessEnvironment(scrubbedEnvironment());
    process.setWorkingDirectory(helperFolder);
    QElapsedTimer clock;
    // Started before the launch, so the wait for the process to start counts toward the 15
    // seconds.
    clock.start();
    process.start(launcherPath(helperFolder), helperArguments(helperFolder), QIODevice::ReadWrite);
    if (!process.waitForStarted(startTimeoutMs))
        return failure(trRecovery("文档预览组件无法启动，请检查安装包或平台签名。"));
    process.write(data);
    // The channel closes once the queued bytes are written, which gives the helper its end of
    // input.
    process.closeWriteChannel();

    QByteArray output;
    while (process.state() != QProcess::NotRunning) {
        // This wait also moves the pipe data, as no event loop does it here, and its length sets
        // how soon a cancellation is noticed.
        process.waitForFinished(pollMs);
        output += process.readAllStandardOutput();
        // Dropped so that error output cannot pile up in memory; it does not count toward the
        // output limit.
        process.readAllStandardError();
        // Read once, so that a cancelled run returns the empty result even when a limit is passed
        // at the same time.
        const bool stop = cancelled(token, tokenValue);
        if (stop || clock.elapsed() > totalTimeMs || output.size() > maxOutputBytes) {
            process.kill();
            process.waitForFinished(killWaitMs);
            if (stop)
                return {};
            return failure(trRecovery("文档解析超过时间或内容上限，已安全停止预览。"));
        }
    }
    // Picks up what is still buffered when the loop ends or was never entered, which is why the
    // size is tested again below.
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || output.size() > maxOutputBytes)
        return failure(trRecovery("文档解析失败或超出内存限制，原始文件未修改。"));
    return parsePageStream(output);
}

} // namespace recovery
