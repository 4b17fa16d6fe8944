/*
 * Exercises ovk::startupLog from two sides: which paths open() turns down without touching what is
 * there, and how a message becomes exactly one line of the file. The tests work on real files,
 * links and pipes in a temporary folder and read the result back from disk. The second hands
 * messages straight to startupMessageHandler(), so severity and source context are under its
 * control. HandlerReset ends both tests, because the message handler belongs to the whole process.
 */
#include "app/host/StartupLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The marker differs from an empty file and from "keep", so a file that cannot be opened fails
    // the comparison instead of passing for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Leaves Qt's default output in place for the tests that follow.
struct HandlerReset {
    ~HandlerReset() { qInstallMessageHandler(nullptr); }
};

} // namespace

TEST(StartupLog, RefusesPathsItMustNotEmpty)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    writeFile(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, dir.filePath(QStringLiteral("link.log"))));
    writeFile(dir.filePath(QStringLiteral("foreign.log")), "keep");
    // Only root can give a file away to another user, so the foreign-owner case is skipped in an
    // ordinary run.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(dir.filePath(QStringLiteral("foreign.log"))).constData(), 65534, 65534), 0);
    }
    // Nobody reads this pipe, so a plain blocking open for writing would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.log"))).constData(), 0600), 0);
    QDir().mkpath(dir.filePath(QStringLiteral("folder.log")));

    HandlerReset reset;
    for (const char* name : {"missing/start.log", "link.log", "pipe.log", "folder.log"})
        EXPECT_FALSE(ovk::startupLog::open(dir.filePath(QLatin1String(name)))) << name;
    if (root) {
        EXPECT_FALSE(ovk::startupLog::open(dir.filePath(QStringLiteral("foreign.log"))));
    }
    // Read through the target's own name: following link.log would have emptied this file.
    EXPECT_EQ(contents(victim), "keep");
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("foreign.log"))), "keep");
}

TEST(StartupLog, OneLinePerMessageAndTheQmlFailureWords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("start.log"));
    writeFile(path, "an earlier run\n");
    HandlerReset reset;
    ASSERT_TRUE(ovk::startupLog::open(path));
    EXPECT_EQ(QFileInfo(path).size(), 0) << "an own file is emptied";

    // A default context has no file name, so its lines end with the message and carry no
    // "(file:line)".
    const QMessageLogContext noSource;
    const QMessageLogContext withSource("Main.qml", 12, "reviewState", "default");
    // The mark stays once set, and other tests of this process may set it.
    const bool markedBefore = ovk::startupLog::qmlFailure();
    ovk::startupLog::startupMessageHandler(QtWarningMsg, noSource, QStringLiteral("plain words"));
    EXPECT_EQ(ovk::startupLog::qmlFailure(), markedBefore);
    ovk::startupLog::startupMessageHandler(QtInfoMsg, withSource, QStringLiteral("wide ☃ text"));
    ovk::startupLog::startupMessageHandler(QtCriticalMsg, noSource, QStringLiteral("critical"));
    // Sent as mere debug output: the wording sets the mark, not the severity.
    ovk::startupLog::startupMessageHandler(QtDebugMsg, noSource, QStringLiteral("x: TypeError: y is undefined"));
    ovk::startupLog::startupMessageHandler(QtDebugMsg, noSource, QStringLiteral("style:\n    name=Basic\r\n"));
    EXPECT_TRUE(ovk::startupLog::qmlFailure());

    const QStringList lines = QString::fromUtf8(contents(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Five calls, five lines. The "style:" message holds two line breaks; written raw it would
    // split in two and make six.
    ASSERT_EQ(lines.size(), 5);
    static const QRegularExpression head(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+ \\[(debug|warning|critical|fatal|info)\\] "));
    for (const QString& line : lines)
        EXPECT_TRUE(head.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[warning] plain words")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[info] wide ☃ text (Main.qml:12)")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("[critical] critical")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("[debug] x: TypeError")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("[debug] style:\\n    name=Basic\\r\\n")));
}
