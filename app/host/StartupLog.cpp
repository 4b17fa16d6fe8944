/*
 * Keeps the start-up log file and the record of QML failures, both fed from Qt's message handler.
 * open() sets the file and then installs the full handler, which notes a failure first and writes
 * the line second. watchForQmlFailures() installs a lighter handler instead, which notes failures
 * and passes the message on. Messages can come from several threads, so the file pointer, the
 * failure record and the context are shared under one mutex.
 */
#include "app/host/StartupLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QTextStream>

#include "platform/Files.h"
#include "platform/UserAccess.h"

namespace ovk::startupLog {
namespace {

// Never deleted: messages written during teardown, after main's objects are
// gone, still reach the file.
QFile* g_startupLogFile = nullptr;
// Not recursive: code that holds it must not send a Qt message or call isOpen(), since both would
// lock it again and wait forever.
QBasicMutex g_logMutex;
bool g_qmlFailure = false;
QStringList g_qmlFailureReasons;
QString g_failureContext;
QtMessageHandler g_previousHandler = nullptr;

// Indexed by the numeric value of QtMsgType, where QtInfoMsg is 4 and so comes after fatal.
constexpr const char* kLevelNames[] = {"debug", "warning", "critical", "fatal", "info"};
constexpr const char* kQmlFailureWords[] = {"ReferenceError", "TypeError",     "Unable to assign",
                                            "Binding loop",   "Cannot assign", "Cannot open:"};

bool looksLikeQmlFailure(const QString& message)
{
    for (const char* word : kQmlFailureWords) {
        if (message.contains(QLatin1String(word), Qt::CaseSensitive))
            return true;
    }
    return false;
}

// Called with the log's mutex held.
void noteFailure(const QString& reason)
{
    g_qmlFailure = true;
    // With the context "dark", the reason "TypeError: x" is stored as "dark: TypeError: x".
    // Repeated reasons are stored again.
    g_qmlFailureReasons.append(g_failureContext.isEmpty() ? reason : g_failureContext + QStringLiteral(": ") + reason);
}

} // namespace

QString defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
    QDir().mkpath(folder);
    // The time is local and exact to the second, so two calls within one second return the same
    // path.
    return folder + QStringLiteral("/client-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
           + QStringLiteral(".log");
}

bool open(const QString& path)
{
    const int fd = vemtra::platform::openOwnFileForWriting(QFile::encodeName(path).toStdString());
    if (fd < 0)
        return false;
    auto* file = new QFile;
    // The QFile takes over the descriptor only when this succeeds; after a failure it still has to
    // be closed here.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        vemtra::platform::closeFile(fd);
        delete file;
        return false;
    }
    {
        QMutexLocker lock(&g_logMutex);
        g_startupLogFile = file;
    }
    // Installed after the pointer is set, so that the first message handled already finds the
    // file.
    qInstallMessageHandler(startupMessageHandler);
    return true;
}

bool isOpen()
{
    QMutexLocker lock(&g_logMutex);
    return g_startupLogFile && g_startupLogFile->isOpen();
}

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker lock(&g_logMutex);
    // Comes before the check for an open file, so that a failure counts even when its line cannot
    // be written.
    if (looksLikeQmlFailure(message))
        noteFailure(message);
    const int level = static_cast<int>(type);
    const char* levelName = level >= 0 && level <= 4 ? kLevelNames[level] : "log";
    if (!g_startupLogFile || !g_startupLogFile->isOpen())
        return;
    QTextStream out(g_startupLogFile);
    out.setEncoding(QStringConverter::Utf8);
    // One line per message: line breaks inside a message are written escaped.
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << " [" << levelName << "] " << text;
    if (context.file)
        out << " (" << context.file << ':' << context.line << ')';
    out << '\n';
    // Written out for each message, so that a fatal one is in the file before Qt aborts the
    // process.
    out.flush();
}

void watchForQmlFailures()
{
    // The open log's handler already notes failures; chaining to it from here would record each
    // one twice.
    if (isOpen())
        return;
    g_previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                  const QString& message) {
        {
            QMutexLocker lock(&g_logMutex);
            if (looksLikeQmlFailure(message))
                noteFailure(message);
        }
        // Called with the mutex released, because the previous handler may lock it too.
        if (g_previousHandler)
            g_previousHandler(type, context, message);
    });
}

bool qmlFailure()
{
    QMutexLocker lock(&g_logMutex);
    return g_qmlFailure;
}

void setQmlFailure(const QString& reason)
{
    QMutexLocker lock(&g_logMutex);
    noteFailure(reason);
}

QStringList qmlFailureReasons()
{
    QMutexLocker lock(&g_logMutex);
    return g_qmlFailureReasons;
}

void setFailureContext(const QString& context)
{
    QMutexLocker lock(&g_logMutex);
    g_failureContext = context;
}

} // namespace ovk::startupLog
