/*
 * Checks that starts sharing one data folder settle on a single running instance: the first keeps
 * the lock and listens on a local socket, a later one hands its wish over, and one that can do
 * neither says why. From start(), 0 means this start now owns the folder, 1 that a running
 * instance took the wish, and 2 a failure worded in errorText(). Some tests run the other side as
 * a probe process and read its printed lines; others serve in the test and send raw bytes from
 * helper threads. Tests that call start() first unset XDG_RUNTIME_DIR, which puts the socket
 * inside the temporary data folder.
 */
#include "app/host/SingleInstance.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <vector>
#include "tests/Patience.h"
#include "tests/ReachableCopy.h"

// Builds without the command-line drivers (the ThreadSanitizer build) compile
// these tests but never run them.
#ifndef VEMTRA_INSTANCE_PROBE
#define VEMTRA_INSTANCE_PROBE "instance-probe-not-built"
#endif

using ovk::SingleInstance;

namespace {

// One raw message over the socket from another thread; the answer is
// whatever the server wrote before it closed the connection.
QByteArray exchange(const QString& path, const QByteArray& payload, int msPerByte = 0)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // The marker text differs from an empty answer, so a test that expects silence still fails
    // when the server could not be reached at all.
    if (!socket.waitForConnected(vemtra_test::kPatienceMs))
        return "<no connection>";
    if (msPerByte == 0) {
        socket.write(payload);
        socket.waitForBytesWritten(vemtra_test::kPatienceMs);
    } else {
        for (char byte : payload) {
            // The server may hang up on a slow sender halfway through; the remaining bytes then
            // have nowhere to go.
            if (socket.state() != QLocalSocket::ConnectedState)
                break;
            socket.write(&byte, 1);
            socket.waitForBytesWritten(vemtra_test::kPatienceMs);
            QThread::msleep(static_cast<unsigned long>(msPerByte));
        }
    }
    QByteArray answer;
    // The server closing the connection is the normal end of this loop. The deadline only bounds
    // the wait for a server that keeps it open without answering.
    QDeadlineTimer deadline(vemtra_test::kPatienceMs);
    while (!deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        answer += socket.readAll();
    }
    // Bytes that arrived together with the close are still buffered after the loop ends, so they
    // are collected here.
    return answer + socket.readAll();
}

// Runs the exchanges on their own threads while this thread serves.
std::vector<QByteArray> exchangeAll(const QString& path, const std::vector<std::function<QByteArray(const QString&)>>& clients)
{
    std::vector<std::future<QByteArray>> running;
    // The async policy forces a real thread for each client. A deferred one would first run inside
    // get(), blocking the thread that has to serve it.
    for (const auto& client : clients)
        running.push_back(std::async(std::launch::async, client, path));
    std::vector<QByteArray> answers;
    for (auto& future : running) {
        // The server under test lives on this thread and needs its event loop, so the futures are
        // polled without blocking; a plain get() here would leave the clients waiting for an
        // answer that cannot come.
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Answers are stored in the order of the clients given, not in the order they finish, so
        // tests can match them by index.
        answers.push_back(future.get());
    }
    return answers;
}

std::function<QByteArray(const QString&)> sends(const QByteArray& payload, int msPerByte = 0)
{
    // The payload is captured by value because the call happens later, on another thread, when the
    // caller's temporary is gone.
    return [payload, msPerByte](const QString& path) { return exchange(path, payload, msPerByte); };
}

// Several messages one after another on one thread, so they arrive in order.
std::function<QByteArray(const QString&)> sendsInOrder(const QList<QByteArray>& payloads)
{
    return [payloads](const QString& path) {
        QByteArray answers;
        // Each payload gets its own connection, and the next one starts only after the previous
        // exchange has ended. The bar after every answer keeps a missing one visible: two answers
        // with the second empty read "ok\n||".
        for (const QByteArray& payload : payloads)
            answers += exchange(path, payload) + '|';
        return answers;
    };
}

// Sets or unsets one environment variable for a scope and puts the earlier state back on exit,
// also when an ASSERT leaves the test early. Create it before any Probe, since a child process
// takes its environment when it is started.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value, bool set = true)
        : name(name), hadValue(qEnvironmentVariableIsSet(name)), previous(qgetenv(name))
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (hadValue)
            qputenv(name, previous);
        else
            qunsetenv(name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the tests pass string
    // literals.
    const char* name;
    // qgetenv() gives an empty array both for an unset and for an empty variable; this flag lets
    // the destructor restore the right one of the two.
    bool hadValue;
    QByteArray previous;
};

// Runs the instance probe as a child process and reads its standard output line by line. It gives
// the tests a second process that can be killed, outlive a start or belong to another user.
class Probe {
public:
    // runAs: the command prefix that runs the probe, a copy at `program`
    // that the prefix's user may reach.
    explicit Probe(const QStringList& arguments, const QStringList& runAs = {},
                   const QString& program = QStringLiteral(VEMTRA_INSTANCE_PROBE))
    {
        process.setProgram(runAs.isEmpty() ? program : runAs.first());
        // With a prefix, the prefix's first word becomes the program and the rest goes before the
        // probe: {"tool", "-x"} with arguments {"data"} runs tool with -x, the probe's path and
        // data.
        process.setArguments(runAs.isEmpty() ? arguments : runAs.mid(1) + QStringList{program} + arguments);
        process.start();
    }
    ~Probe()
    {
        // A probe told to serve for 60000 ms would outlast its test, so it is killed and waited
        // for before the temporary folder is removed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(vemtra_test::kPatienceMs);
        }
    }
    // The next line of output, waiting for it at most timeoutMs.
    QString line(int timeoutMs = vemtra_test::kPatienceMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(50);
        // After a timeout this returns whatever is buffered, normally an empty string. Tests use
        // that with a short timeout to show that nothing more was printed.
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    // Waits for the probe to end and returns the output not yet taken by line(), without empty
    // lines. An empty list therefore means it printed nothing further.
    QStringList rest(int timeoutMs = vemtra_test::kPatienceMs)
    {
        process.waitForFinished(timeoutMs);
        return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    // Meaningful only once the process has ended, so call rest() first.
    int exitCode() const { return process.exitCode(); }
    qint64 pid() const { return process.processId(); }
    QProcess process;
};

QString runtimeFree(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("data")); }

} // namespace

TEST(SingleInstanceName, HashOfTheDataFolderWithItsLetterCase)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Data");
    // The name is the prefix plus 64 lowercase hex digits of the SHA-256 over the folder's UTF-8
    // path.
    const QString expected = "Vemtra-" + QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(SingleInstance(folder).serverName(), expected);
    // A trailing slash must not change the name, or two starts for the same folder would miss each
    // other.
    EXPECT_EQ(SingleInstance(folder + "/").serverName(), expected);
    EXPECT_NE(SingleInstance(dir.filePath("data")).serverName(), expected);
    // A relative folder counts as the absolute one below the current directory, so both spellings
    // meet at one name.
    EXPECT_EQ(SingleInstance("relative").serverName(), SingleInstance(QDir::current().filePath("relative")).serverName());
}

TEST(SingleInstanceName, SocketOnlyInAFolderOfThisUser)
{
    QTemporaryDir dir;
    const QString data = runtimeFree(dir);
    const QString privateRuntime = dir.filePath("run-private");
    const QString openRuntime = dir.filePath("run-open");
    QDir().mkpath(privateRuntime);
    QDir().mkpath(openRuntime);
    // The owner alone has access here, which is the condition for using the runtime folder; the
    // other folder below also opens itself to other users.
    QFile::setPermissions(privateRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(openRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                           | QFile::ExeOther | QFile::WriteOther);
    // One object serves all the cases, so socketPath() has to look at the variable on each call
    // and not remember it from construction.
    const SingleInstance instance(data);
    // Only the private, absolute, existing folder is used. A folder open to others, an unset
    // variable, a relative value and a missing folder each fall back to instance.socket in the
    // data folder.
    const struct {
        QByteArray runtime;
        bool set;
        QString socket;
    } cases[] = {
        {privateRuntime.toUtf8(), true, privateRuntime + "/" + instance.serverName()},
        {openRuntime.toUtf8(), true, data + "/instance.socket"},
        {"", false, data + "/instance.socket"},
        {"run-private", true, data + "/instance.socket"},
        {dir.filePath("missing").toUtf8(), true, data + "/instance.socket"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime, c.set);
        EXPECT_EQ(instance.socketPath(), c.socket) << c.runtime.toStdString();
    }
}

TEST(SingleInstanceStart, RefusalsWithTheirTexts)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    {
        SingleInstance instance(data);
        // The first argument is the process id to wait for, 0 for none. A repair request takes
        // exactly one absolute path, so two paths are refused here and a relative one below.
        EXPECT_EQ(instance.start(0, {"--repair-file", "/a", "/b"}), 2);
        EXPECT_EQ(instance.errorText(), QString("不支持的启动请求。"));
        EXPECT_EQ(instance.start(0, {"--repair-file", "relative.jpg"}), 2);
        EXPECT_EQ(instance.errorText(), QString("不支持的启动请求。"));
        EXPECT_FALSE(QFileInfo::exists(data)) << "refused before touching the folder";
    }
    {
        // A plain file stands where the parent folder should be, so creating the data folder fails
        // whatever rights the user has.
        QFile file(dir.filePath("file"));
        file.open(QIODevice::WriteOnly);
        SingleInstance instance(dir.filePath("file/data"));
        EXPECT_EQ(instance.start(0, {}), 2);
        EXPECT_EQ(instance.errorText(), QString("无法创建程序运行目录，请检查当前用户的目录权限。"));
    }
    {
        // A folder in the lock's place cannot be opened as a lock file. It is removed afterwards
        // because the next block needs that path for a real lock.
        QDir().mkpath(data + "/instance.lock");
        SingleInstance instance(data);
        EXPECT_EQ(instance.start(0, {}), 2);
        EXPECT_EQ(instance.errorText(), QString("无法检查正在运行的 Vemtra，请检查当前用户的目录权限。"));
        QDir(data + "/instance.lock").removeRecursively();
    }
    {
        // The lock is held but nobody listens: the budget runs out.
        QLockFile holder(data + "/instance.lock");
        // The holder is this same process but has no socket, so the start finds the lock taken and
        // nobody to hand its request to.
        ASSERT_TRUE(holder.tryLock(0));
        SingleInstance instance(data);
        EXPECT_EQ(instance.start(0, {"--system-cleanup"}), 2);
        EXPECT_EQ(instance.errorText(),
                  QString("Vemtra 已在运行，暂时无法唤醒窗口。请点击任务栏或托盘中的 Vemtra 图标。"));
    }
}

TEST(SingleInstanceStart, LeftOverLocksAreTakenOver)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    {
        // A crashed instance leaves its lock file and its socket behind.
        Probe crashed({"--serve", "60000", data});
        ASSERT_EQ(crashed.line(), "start=0");
        ASSERT_TRUE(crashed.line().startsWith("server="));
        ::kill(static_cast<pid_t>(crashed.pid()), SIGKILL);
        // SIGKILL leaves no chance to clean up. Waiting also reaps the child; until then its
        // process id would still exist and the lock could look as if it were held.
        crashed.process.waitForFinished(vemtra_test::kPatienceMs);
    }
    ASSERT_TRUE(QFileInfo::exists(data + "/instance.lock"));
    {
        SingleInstance instance(data);
        EXPECT_EQ(instance.start(0, {}), 0) << instance.errorText().toStdString();
    }
    {
        // A lock naming a live process of another program.
        QProcess unrelated;
        unrelated.start("sleep", {"30"});
        // The process id is only dependable once the child has started, and it goes into the lock
        // below.
        ASSERT_TRUE(unrelated.waitForStarted());
        QFile lock(data + "/instance.lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // The lines are process id, program name and host name. The id is alive on this host, but
        // it belongs to sleep and not to the program named, so the lock must still count as left
        // over.
        lock.write(QByteArray::number(unrelated.processId()) + "\napp_host_tests\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        SingleInstance instance(data);
        EXPECT_EQ(instance.start(0, {}), 0) << instance.errorText().toStdString();
        unrelated.kill();
        unrelated.waitForFinished();
    }
}

// What an earlier start may have left where the lock goes, and what a new
// start makes of it: an empty or torn lock that nobody holds is taken over;
// a live instance gets the wish; a folder, a link or another user's file is
// a clear failure and is left as it was.
TEST(SingleInstanceStart, LockFileTable)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    const QString cannotCheck = QStringLiteral("无法检查正在运行的 Vemtra，请检查当前用户的目录权限。");
    // One row: how to prepare the lock path, the expected result of start() and the expected error
    // text, empty for 0 and 1. A null make marks the rows that need a probe, which the loop picks
    // out by name.
    struct Case {
        const char* name;
        std::function<void(const QString& lock, const QString& outside)> make;
        int start;
        QString error;
    };
    // ASSERT macros return from the enclosing function, so this has to return void; a failure here
    // ends the lambda but not the test. The file is closed on return, so nobody holds the lock.
    const auto writeLock = [](const QString& lock, const QByteArray& bytes) {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const std::vector<Case> cases{
        {"empty", [&](const QString& lock, const QString&) { writeLock(lock, ""); }, 0, {}},
        {"garbage", [&](const QString& lock, const QString&) { writeLock(lock, "\x01\xfftorn"); }, 0, {}},
        {"empty, an hour old",
         [&](const QString& lock, const QString&) {
             writeLock(lock, "");
             QFile file(lock);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // The same empty file with its time set back 3600 seconds. Together with the fresh
             // one it shows that age does not decide whether an empty lock is taken over.
             file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
         },
         0, {}},
        // These two are made by a probe below.
        {"dead process", nullptr, 0, {}},
        {"live instance", nullptr, 1, {}},
        {"folder", [&](const QString& lock, const QString&) { ASSERT_TRUE(QDir().mkpath(lock)); }, 2, cannotCheck},
        {"link",
         [&](const QString& lock, const QString& outside) {
             // The target is an empty file that nobody holds. A start that followed the link would
             // treat it like the "empty" row and return 0, so the expected 2 shows the link itself
             // is refused.
             writeLock(outside, "");
             ASSERT_TRUE(QFile::link(outside, lock));
         },
         2, cannotCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        const QString lock = data + "/instance.lock";
        const QString outside = dir.filePath("outside");
        ASSERT_TRUE(QDir().mkpath(data));
        // Declared outside the branches so that the live instance keeps serving while start() runs
        // below. It is destroyed before the temporary folder, being declared after it.
        std::unique_ptr<Probe> holder;
        if (std::string(c.name) == "dead process") {
            Probe crashed({"--serve", "60000", data});
            ASSERT_EQ(crashed.line(), "start=0");
            ::kill(static_cast<pid_t>(crashed.pid()), SIGKILL);
            // The process has to be gone before the start under test, otherwise this row would
            // meet a live holder.
            crashed.process.waitForFinished(5000);
            ASSERT_TRUE(QFileInfo::exists(lock));
        } else if (std::string(c.name) == "live instance") {
            holder = std::make_unique<Probe>(QStringList{"--serve", "60000", data});
            ASSERT_EQ(holder->line(), "start=0");
            ASSERT_TRUE(holder->line().startsWith("server="));
        } else {
            c.make(lock, outside);
        }
        SingleInstance instance(data);
        EXPECT_EQ(instance.start(0, {}), c.start) << instance.errorText().toStdString();
        EXPECT_EQ(instance.errorText(), c.error);
        if (c.start == 2) {
            const QFileInfo left(lock);
            // exists() follows links and is false for a dangling one, so isSymLink() is asked as
            // well.
            EXPECT_TRUE(left.exists() || left.isSymLink()) << "left where it was";
            // Also compares the kind: the link has to be still a link, and the folder must not
            // have turned into one.
            EXPECT_EQ(left.isSymLink(), std::string(c.name) == "link");
        }
        // Only the link row creates this file. A size above 0 would mean that lock contents were
        // written through the link.
        if (QFileInfo::exists(outside))
            EXPECT_EQ(QFileInfo(outside).size(), 0) << "a link's target is never written";
    }
}

// An empty lock that a start still holds open and locked is its lock, and
// another user's lock file is never removed, whatever it holds.
TEST(SingleInstanceStart, HeldOrForeignUnreadableLocksStay)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QString lock = data + "/instance.lock";
    ASSERT_TRUE(QDir().mkpath(data));
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // flock() belongs to the open file, not to the process, so this handle blocks the instance
        // below even though both are in one process. The lock lasts until the file closes at the
        // end of the block.
        ASSERT_EQ(::flock(file.handle(), LOCK_EX | LOCK_NB), 0);
        SingleInstance instance(data);
        EXPECT_EQ(instance.start(0, {}), 2);
        EXPECT_EQ(instance.errorText(),
                  QString("Vemtra 已在运行，暂时无法唤醒窗口。请点击任务栏或托盘中的 Vemtra 图标。"));
        EXPECT_TRUE(QFileInfo::exists(lock));
    }
    // The first half needs no special rights and has already run; only the change of owner
    // requires root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the lock file to another user";
    // One lock is empty and one has readable lines. Both must be refused for their owner alone:
    // the test runs as root here, so file permissions would not stop a start from replacing them.
    for (const QByteArray& content : {QByteArray(), QByteArray("1\nvemtra\nhost\n")}) {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
        SingleInstance instance(data);
        EXPECT_EQ(instance.start(0, {}), 2);
        EXPECT_EQ(instance.errorText(), QString("无法检查正在运行的 Vemtra，请检查当前用户的目录权限。"));
        EXPECT_TRUE(QFileInfo::exists(lock));
        QFile::remove(lock);
    }
}

TEST(SingleInstanceHandOver, TwoProbesActivationAndRequest)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // Ready at once, so every message is delivered as it comes; holding back
    // before ready is the in-process server's test.
    Probe first({"--serve", "60000", data});
    // The probe prints its start result first and its socket path next. Waiting for both lines
    // makes sure it is listening before others try to reach it.
    ASSERT_EQ(first.line(), "start=0");
    ASSERT_EQ(first.line(), "server=" + data + "/instance.socket");

    Probe plain({data});
    // rest() waits until this probe has ended, so the three starts follow one another and their
    // messages reach the first instance in a known order.
    EXPECT_EQ(plain.rest(), QStringList{"start=1"});
    Probe request({data, "--repair-file", "/home/user/photo.jpg"});
    EXPECT_EQ(request.rest(), QStringList{"start=1"});
    Probe refused({data, "--repair-file", "photo.jpg"});
    // The relative path is refused by the second process itself, before anything is sent; the
    // output of the first one below confirms it.
    EXPECT_EQ(refused.rest(), (QStringList{"start=2", "error=不支持的启动请求。"}));
    EXPECT_EQ(refused.exitCode(), 1);

    EXPECT_EQ(first.line(), "activate");
    // This second activation belongs to the repair request: a request brings the window forward
    // and then delivers its launch. So one plain start and one request give two activations and
    // one launch.
    EXPECT_EQ(first.line(), "activate");
    EXPECT_EQ(first.line(), R"(launch ["--repair-file","/home/user/photo.jpg"])");
    // A silent half second shows that the refused start left no trace in the running instance.
    EXPECT_EQ(first.line(500), "");
}

TEST(SingleInstanceHandOver, QueueOfThirtyTwoBeforeReady)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // Readiness lies 60 seconds off, far beyond the test, so nothing drains the queue while it is
    // being filled.
    Probe first({"--ready-after", "60000", "--serve", "60000", data});
    ASSERT_EQ(first.line(), "start=0");
    ASSERT_TRUE(first.line().startsWith("server="));
    for (int i = 0; i < 32; ++i) {
        SingleInstance second(data);
        // Requests 0 to 31 fill the 32 places and each is reported as taken. The next one below is
        // the 33rd and gets the refusal.
        ASSERT_EQ(second.start(0, {"--repair-file", QString("/file-%1").arg(i)}), 1) << i;
    }
    SingleInstance full(data);
    EXPECT_EQ(full.start(0, {"--system-cleanup"}), 2);
    EXPECT_EQ(full.errorText(), QString("正在运行的 Vemtra 未能接收右键操作。请退出旧版客户端后重试。"));
    // A plain activation is never refused for the queue.
    SingleInstance activation(data);
    EXPECT_EQ(activation.start(0, {}), 1);
}

TEST(SingleInstanceServer, HeldBackUntilReadyThenDeliveredInOrder)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    SingleInstance instance(dir.filePath("data"));
    ASSERT_EQ(instance.start(0, {}), 0);
    // Both spies are attached before any message is sent, so a signal that came too early would be
    // counted.
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    QSignalSpy launches(&instance, &SingleInstance::launchRequested);

    // A raw literal would keep \n as two characters, so the line end is added as an ordinary
    // literal next to it.
    const auto answers = exchangeAll(instance.listeningPath(), {sendsInOrder({
        "activate\n", R"(["--system-cleanup"])" "\n", "activate\n", R"(["--file-repair"])" "\n",
        R"(["--repair-file","/a b/c.jpg"])" "\n", "activate\n"})});
    // Every message is acknowledged at once although none is delivered yet; "ok" means accepted,
    // not carried out.
    EXPECT_EQ(answers[0], "ok\n|ok\n|ok\n|ok\n|ok\n|ok\n|");
    EXPECT_EQ(activations.count(), 0);
    EXPECT_EQ(launches.count(), 0);

    instance.setActivationReady();
    // Three plain activations and three requests were held, yet only one activation comes out,
    // while each request keeps its own launch. No events are processed in between, so delivery has
    // to happen inside setActivationReady().
    EXPECT_EQ(activations.count(), 1);
    ASSERT_EQ(launches.count(), 3);
    EXPECT_EQ(launches[0][0].toStringList(), QStringList{"--system-cleanup"});
    EXPECT_EQ(launches[1][0].toStringList(), QStringList{"--file-repair"});
    EXPECT_EQ(launches[2][0].toStringList(), (QStringList{"--repair-file", "/a b/c.jpg"}));

    exchangeAll(instance.listeningPath(), {sends(R"(["--system-cleanup"])" "\n")});
    // Once ready, a single request raises both counts by one: activations from 1 to 2 and launches
    // from 3 to 4.
    EXPECT_EQ(activations.count(), 2);
    EXPECT_EQ(launches.count(), 4);
}

TEST(SingleInstanceServer, BadMessagesGetNoAnswerAndNoEffect)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    SingleInstance instance(dir.filePath("data"));
    ASSERT_EQ(instance.start(0, {}), 0);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    QSignalSpy launches(&instance, &SingleInstance::launchRequested);

    // The slash and 32767 letters make a path of 32768 characters, one more than is accepted.
    const QByteArray longPath = R"(["--repair-file","/)" + QByteArray(32767, 'a') + "\"]\n";
    // All of these run at the same time on their own threads. The QByteArray around one literal
    // makes + append a real NUL byte, where a bare literal would give pointer arithmetic. The last
    // message is well formed, but its 9 bytes come one per second, so steady progress alone must
    // not keep a connection open.
    const auto answers = exchangeAll(instance.listeningPath(), {
        sends(QByteArray(262144, 'a') + "\n"),
        sends("activate"),
        sends("activate \n"),
        sends("ACTIVATE\n"),
        sends(R"({"request":["--system-cleanup"]})" "\n"),
        sends(R"(["--repair-file",5])" "\n"),
        sends(R"(["--repair-file","/a","/b"])" "\n"),
        sends(R"(["--repair-file","relative.jpg"])" "\n"),
        sends(R"(["--repair-file","/a\u0000b"])" "\n"),
        sends(QByteArray(R"(["--repair-file","/a)") + '\0' + "b\"]\n"),
        sends(longPath),
        sends("[]\n"),
        sends("\n"),
        sends("activate\n", 1000),
    });
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], QByteArray()) << "message " << i;

    // Becoming ready releases whatever was held back, so zero counts afterwards show that no bad
    // message was queued either.
    instance.setActivationReady();
    EXPECT_EQ(activations.count(), 0);
    EXPECT_EQ(launches.count(), 0);
    // Still serving.
    const auto good = exchangeAll(instance.listeningPath(), {sends(longPath.left(longPath.size() - 4) + "\"]\n")});
    EXPECT_EQ(good[0], "ok\n");
    EXPECT_EQ(launches.count(), 1);
}

TEST(SingleInstanceStart, RestartWaitsForTheNamedHolder)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // The old instance ends by itself after 1500 ms, so the restart has to wait for a process that
    // is really still running.
    Probe old({"--ready-after", "0", "--serve", "1500", data});
    ASSERT_EQ(old.line(), "start=0");
    ASSERT_TRUE(old.line().startsWith("server="));
    // Without the wait this start would hand over to the old process.
    SingleInstance restarted(data);
    EXPECT_EQ(restarted.start(old.pid(), {}), 0) << restarted.errorText().toStdString();
    // No "activate" line may appear: the restart waited and took over instead of handing its wish
    // to the process that was ending.
    EXPECT_EQ(old.rest(), QStringList{});
    EXPECT_EQ(old.exitCode(), 0);
}

TEST(SingleInstanceHandOver, NothingGoesToAnotherUsersServer)
{
    // Root is needed to switch to another user, and setpriv is the tool that does it.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run a server as another user";
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "", false);
    QTemporaryDir dir;
    const QString data = dir.filePath("shared");
    QDir().mkpath(data);
    // The temporary folder is private by default. Others need the execute bit to pass through it,
    // and full rights on the data folder to create their lock and socket there.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther);
    // Declared before the probe, so it is destroyed only after the probe running from its copy has
    // been killed.
    const vemtra_test::ReachableCopy reachable;
    QStringList asStranger;
    for (const std::string& word : reachable.asOrdinaryUser())
        asStranger << QString::fromStdString(word);
    Probe stranger({"--serve", "60000", data}, asStranger,
                   QString::fromStdString(reachable.put(VEMTRA_INSTANCE_PROBE).string()));
    ASSERT_EQ(stranger.line(), "start=0");
    ASSERT_TRUE(stranger.line().startsWith("server="));

    // The lock file is the stranger's: a fault of the folder, told as such.
    SingleInstance second(data);
    EXPECT_EQ(second.start(0, {"--repair-file", "/home/user/secret.jpg"}), 2);
    EXPECT_EQ(second.errorText(), QString("无法检查正在运行的 Vemtra，请检查当前用户的目录权限。"));
    // The request named a private path, so the stranger's output has to stay silent: not even an
    // activation may reach a server of another user.
    EXPECT_EQ(stranger.line(500), "");
}
