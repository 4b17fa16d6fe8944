// The vemtra program started as a user would, offscreen, with a fresh home.

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "ProgramRun.h"
#include "tests/Patience.h"
#include "tests/ScratchHome.h"

namespace {

const QString kProgram = QStringLiteral(VEMTRA_PROGRAM);

// Starts the program and waits until it answers on its single-instance
// socket: it answers only from its event loop, so by then its window is loaded
// and start-up is over, however long that took on this machine.
bool startsAndStaysUp(const ProgramHome& home, QProcess& process, const QStringList& arguments = {},
                      const QStringList& wrapper = {})
{
    if (wrapper.isEmpty())
        home.start(process, kProgram, arguments);
    else
        home.start(process, wrapper.first(), wrapper.mid(1) + QStringList{kProgram} + arguments);
    if (!process.waitForStarted(vemtra_test::kPatienceMs))
        return false;
    // The socket file shows before the server listens: a refused connection
    // is tried again.
    const QDir runtime(home.path("runtime"));
    const QDeadlineTimer deadline(vemtra_test::kPatienceMs);
    QLocalSocket connection;
    for (;;) {
        const QStringList names = runtime.entryList({QStringLiteral("Vemtra-*")}, QDir::System);
        if (!names.isEmpty()) {
            connection.connectToServer(runtime.filePath(names.first()));
            if (connection.waitForConnected(vemtra_test::kPatienceMs))
                break;
            connection.abort();
        }
        if (process.waitForFinished(50) || deadline.hasExpired())
            return false;
    }
    connection.write("activate\n");
    connection.waitForBytesWritten(vemtra_test::kPatienceMs);
    QByteArray answer;
    while (!answer.contains('\n') && connection.waitForReadyRead(vemtra_test::kPatienceMs))
        answer += connection.readAll();
    answer += connection.readAll();
    return answer == "ok\n" && process.state() == QProcess::Running;
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(vemtra_test::kPatienceMs)) {
        process.kill();
        process.waitForFinished();
    }
}

QString hiveFile(const ProgramHome& home)
{
    return home.path("config") + QStringLiteral("/Vemtra/registry/HKCU.hive");
}

} // namespace

TEST(VemtraProgram, StartsStaysUpAndHandsASecondStartOver)
{
    ProgramHome home;
    const QString log = home.path("home") + QStringLiteral("/start.log");
    home.set(QStringLiteral("VEMTRA_STARTUP_LOG"), log);
    // Qt's own debug messages give the log lines of every level to look at.
    home.set(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*.debug=true;qt.quick.*.debug=true"));
    QProcess first;
    // An unknown switch is skipped and a pid that is no number waits for nothing.
    ASSERT_TRUE(startsAndStaysUp(home, first, {QStringLiteral("--no-such-switch"), QStringLiteral("--restart-from-pid=abc")}))
        << first.readAll().toStdString();

    QByteArray output;
    EXPECT_EQ(home.run(kProgram, {QStringLiteral("--repair-file"), log}, vemtra_test::kPatienceMs, &output), 0)
        << output.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    stop(first);

    const QStringList lines = readText(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+ \\[(debug|warning|critical|fatal|info)\\] "));
    for (const QString& text : lines)
        EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
}

TEST(VemtraProgram, RegistrationCommandsExitWithTheirResult)
{
    ProgramHome home;
    const QString log = home.path("home") + QStringLiteral("/registration.log");
    home.set(QStringLiteral("VEMTRA_STARTUP_LOG"), log);

    EXPECT_EQ(home.run(kProgram, {QStringLiteral("--register-shell")}), 0);
    EXPECT_TRUE(readText(hiveFile(home)).contains(QStringLiteral("Vemtra.Repair")));
    // Both switches: the entries are removed.
    EXPECT_EQ(home.run(kProgram, {QStringLiteral("--register-shell"), QStringLiteral("--unregister-shell")}), 0);
    EXPECT_FALSE(readText(hiveFile(home)).contains(QStringLiteral("Vemtra.Repair")));

    // A folder where the hive goes cannot be replaced, whoever runs the test;
    // the failure shows in the code in English as in every language.
    QFile::remove(hiveFile(home));
    ASSERT_TRUE(QDir().mkpath(hiveFile(home)));
    EXPECT_EQ(home.run(kProgram, {QStringLiteral("--register-shell")}), 1);

    EXPECT_FALSE(QFileInfo::exists(log)) << "a registration command opened the start-up log";
}

TEST(VemtraProgram, StartupLogNeverOpensThroughALinkAndStartUpGoesOn)
{
    ProgramHome home;
    const QString victim = home.path("home") + QStringLiteral("/victim.txt");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }
    const QString link = home.path("home") + QStringLiteral("/link.log");
    ASSERT_TRUE(QFile::link(victim, link));

    for (const QString& path : {link, home.path("home") + QStringLiteral("/missing/folder/start.log")}) {
        home.set(QStringLiteral("VEMTRA_STARTUP_LOG"), path);
        QProcess process;
        EXPECT_TRUE(startsAndStaysUp(home, process)) << path.toStdString() << process.readAll().toStdString();
        stop(process);
    }
    EXPECT_EQ(readText(victim), QStringLiteral("keep me\n"));
}

// Root started with an ordinary user's environment (sudo -E) keeps its
// settings, logs, instance lock and file-manager verbs in its own home: the
// user's home, with or without ~/.local, gets nothing of root's.
TEST(VemtraProgram, RootWithAUsersHomeWritesNothingThere)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "needs root and a private mount namespace";
    const struct passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    // Root's own home is a scratch tmpfs in the program's mount namespace.
    const std::string keep = vemtra_test::FolderToKeepBelow(root->pw_dir, QFile::encodeName(kProgram).toStdString());
    const QStringList wrapper = {QStringLiteral("unshare"),
                                 QStringLiteral("-m"),
                                 QStringLiteral("--propagation"),
                                 QStringLiteral("private"),
                                 QStringLiteral("sh"),
                                 QStringLiteral("-c"),
                                 QString::fromLatin1(vemtra_test::kScratchHomeScript),
                                 QStringLiteral("sh"),
                                 QString::fromLocal8Bit(root->pw_dir),
                                 QString::fromLocal8Bit(keep.c_str())};
    for (const bool withLocal : {true, false}) {
        SCOPED_TRACE(withLocal ? "with .local" : "without .local");
        ProgramHome home;
        const QString user = home.path("home");
        if (withLocal)
            ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/.local/share")));
        // The session's folders, kept by sudo -E, lie in the user's home; the
        // runtime folder stays the test's, where it finds the instance.
        home.set(QStringLiteral("XDG_CONFIG_HOME"), user + QStringLiteral("/.config"));
        home.set(QStringLiteral("XDG_DATA_HOME"), user + QStringLiteral("/.local/share"));
        home.set(QStringLiteral("XDG_CACHE_HOME"), user + QStringLiteral("/.cache"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), user}), 0);
        const QString log = home.path("runtime") + QStringLiteral("/start.log");
        home.set(QStringLiteral("VEMTRA_STARTUP_LOG"), log);

        QByteArray output;
        EXPECT_EQ(home.run(wrapper.first(), wrapper.mid(1) + QStringList{kProgram, QStringLiteral("--register-shell")},
                           vemtra_test::kPatienceMs, &output),
                  0)
            << output.toStdString();
        QProcess process;
        EXPECT_TRUE(startsAndStaysUp(home, process, {}, wrapper)) << process.readAll().toStdString();
        stop(process);

        QProcess find;
        find.start(QStringLiteral("find"), {user, QStringLiteral("-uid"), QStringLiteral("0")});
        ASSERT_TRUE(find.waitForFinished(vemtra_test::kPatienceMs));
        EXPECT_EQ(find.readAll(), QByteArray()) << "nothing in the user's home is root's";
        EXPECT_EQ(QFileInfo::exists(user + QStringLiteral("/.local")), withLocal);
        EXPECT_TRUE(readText(log).contains(QStringLiteral("another user's HOME"))) << readText(log).toStdString();
    }
}

// The review mode checks no single instance and writes no file-manager verbs;
// it runs under a virtual X display as well as offscreen.
TEST(VemtraProgram, ReviewModeRunsBesideARunningInstanceWithoutTouchingTheShell)
{
    ProgramHome home;
    QProcess first;
    ASSERT_TRUE(startsAndStaysUp(home, first));

    // Same user data and runtime folders (so the same single instance), but a
    // configuration folder of its own, so its verbs would show.
    const QString reviewConfig = home.root() + QStringLiteral("/review-config");
    const QString log = home.root() + QStringLiteral("/review.log");
    home.set(QStringLiteral("XDG_CONFIG_HOME"), reviewConfig);
    home.set(QStringLiteral("VEMTRA_STARTUP_LOG"), log);
    home.set(QStringLiteral("VEMTRA_UI_START"), QStringLiteral("100000"));
    const bool virtualDisplay = QFileInfo::exists(QStringLiteral("/usr/bin/xvfb-run"));
    if (virtualDisplay)
        home.set(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QByteArray output;
    const int code = virtualDisplay
                         ? home.run(QStringLiteral("/usr/bin/xvfb-run"), {QStringLiteral("-a"), kProgram, QStringLiteral("--ui-smoke")},
                                    vemtra_test::kPatienceMs, &output)
                         : home.run(kProgram, {QStringLiteral("--ui-smoke")}, vemtra_test::kPatienceMs, &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(log)) << "the review run handed itself over instead of running";
    EXPECT_FALSE(QFileInfo::exists(reviewConfig + QStringLiteral("/Vemtra/registry/HKCU.hive")));
    EXPECT_EQ(first.state(), QProcess::Running);
    stop(first);
}

// On a display whose only OpenGL is a software rasterizer (a virtual display
// has nothing else) the window draws with Qt Quick's software renderer, which
// redraws only what changed; a renderer named in the environment is kept.
TEST(VemtraProgram, SoftwareOpenGlDrawsWithTheSoftwareRenderer)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/xvfb-run")))
        GTEST_SKIP() << "needs xvfb-run";
    struct Case {
        const char* name;
        const char* rhiBackend;
        bool software;
    };
    for (const Case& each : {Case{"software OpenGL", nullptr, true}, Case{"renderer chosen", "opengl", false}}) {
        ProgramHome home;
        const QString log = home.root() + QStringLiteral("/start.log");
        home.unset(QStringLiteral("QT_QUICK_BACKEND"));
        home.set(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        home.set(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        home.set(QStringLiteral("QSG_INFO"), QStringLiteral("1"));
        home.set(QStringLiteral("VEMTRA_STARTUP_LOG"), log);
        home.set(QStringLiteral("VEMTRA_UI_START"), QStringLiteral("100000"));
        if (each.rhiBackend) {
            home.set(QStringLiteral("QSG_RHI_BACKEND"), QString::fromLatin1(each.rhiBackend));
            // Under the leak checker: the OpenGL driver is unloaded before the
            // check, and what its globals held then looks lost, with no library
            // left to name in a suppression.
            home.set(QStringLiteral("LSAN_OPTIONS"), qEnvironmentVariable("LSAN_OPTIONS") + QStringLiteral(" detect_leaks=0"));
        }
        QByteArray output;
        const int code = home.run(QStringLiteral("/usr/bin/xvfb-run"), {QStringLiteral("-a"), kProgram, QStringLiteral("--ui-smoke")},
                                  vemtra_test::kPatienceMs, &output);
        EXPECT_EQ(code, 0) << each.name << output.toStdString();
        EXPECT_EQ(readText(log).contains(QStringLiteral("Loading backend software")), each.software)
            << each.name << readText(log).toStdString();
    }
}
