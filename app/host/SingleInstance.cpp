#include "app/host/SingleInstance.h"

#include "app/host/ShellIntegration.h"
#include "app/common/Translation.h"
#include "platform/ProcessWait.h"
#include "platform/UserAccess.h"
#include "sys_cleaning/CoreUtil.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <utility>

namespace ovk {
namespace {

constexpr qint64 kReadLimit = 262144;
constexpr int kConnectionLifetimeMs = 3000;
constexpr int kMaxPendingRequests = 32;
constexpr int kHandOverBudgetMs = 2500;
constexpr int kConnectWaitMs = 150;
constexpr int kWriteWaitMs = 500;
constexpr int kAnswerWaitMs = 1500;
constexpr int kRetryPauseMs = 50;
constexpr int kRestartWaitMs = 10000;
// No start takes longer than this to write its lock file.
constexpr long long kStartUpLimitSeconds = 10;
// A lock file this young may belong to a start that has just made it.
constexpr long long kFreshLockSeconds = 1;
constexpr int kFreshLockWaitMs = 200;
// sun_path holds 108 bytes with its terminating NUL.
constexpr int kMaxSocketPath = 107;

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kAccepted = QByteArrayLiteral("ok\n");

QByteArray requestLine(const QStringList& request)
{
    if (request.isEmpty())
        return kActivate;
    return QJsonDocument(QJsonArray::fromStringList(request)).toJson(QJsonDocument::Compact) + '\n';
}

// A request line's strings, or nothing when an element is not a string or
// the line holds no array.
bool parseRequest(const QByteArray& line, QStringList& request)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isArray())
        return true;
    for (const QJsonValue& element : document.array()) {
        if (!element.isString())
            return false;
        request.append(element.toString());
    }
    return true;
}

void drop(QLocalSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

bool lockPathIsNotAFile(const QString& path)
{
    const QFileInfo info(path);
    return (info.exists() || info.isSymLink()) && !(info.isFile() && !info.isSymLink());
}

} // namespace

// A crash or power cut between making the lock file and writing its owner
// leaves it empty or torn, which the lock itself never takes for stale. Such
// a file is left over when nobody holds a lock on it, or when it is older
// than any start needs. False when the file is not this user's: it is then
// neither taken over nor removed.
bool SingleInstance::clearUnreadableLock()
{
    const std::string path = QFile::encodeName(lock.fileName()).toStdString();
    vemtra::platform::LeftOverLock found;
    if (!vemtra::platform::examineLeftOverLock(path, found))
        return true; // none there, or unreadable: the lock attempt tells
    if (!found.ownFile)
        return false;
    if (lock.getLockInfo(nullptr, nullptr, nullptr))
        return true;
    if (found.held && found.ageSeconds <= kStartUpLimitSeconds)
        return true;
    if (!found.held && found.ageSeconds < kFreshLockSeconds) {
        // A start that has just made the file writes its owner at once.
        QThread::msleep(kFreshLockWaitMs);
        if (lock.getLockInfo(nullptr, nullptr, nullptr) || !vemtra::platform::examineLeftOverLock(path, found) ||
            found.held)
            return true;
    }
    lock.removeStaleLockFile();
    return true;
}

SingleInstance::SingleInstance(const QString& dataDirectory, QObject* parent)
    : QObject(parent)
    , dataFolder(QDir(dataDirectory).absolutePath())
    , lock(QDir(dataFolder).filePath(QStringLiteral("instance.lock")))
{
    const std::string key = sys_cleaning::common::PathKey(dataFolder.toStdString());
    name = QStringLiteral("Vemtra-")
        + QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex());
    lock.setStaleLockTime(0);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

QString SingleInstance::socketPath() const
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)
        && vemtra::platform::isPrivateFolder(QFile::encodeName(runtime).toStdString())) {
        const QString path = QDir(runtime).filePath(name);
        if (QFile::encodeName(path).size() <= kMaxSocketPath)
            return path;
    }
    return QDir(dataFolder).filePath(QStringLiteral("instance.socket"));
}

int SingleInstance::start(qint64 restartFromPid, const QStringList& request)
{
    if (!request.isEmpty() && !ShellIntegration::validRequest(request)) {
        error = trVemtra("不支持的启动请求。");
        return 2;
    }
    if (!QDir().mkpath(dataFolder)) {
        error = trVemtra("无法创建程序运行目录，请检查当前用户的目录权限。");
        return 2;
    }
    qint64 holder = 0;
    if (restartFromPid > 0 && lock.getLockInfo(&holder, nullptr, nullptr) && holder == restartFromPid)
        vemtra::platform::waitForProcessEnd(holder, kRestartWaitMs);
    // A folder or link where the lock file goes would look like a lock held
    // by someone else; it is a fault of the folder instead.
    if (!lockPathIsNotAFile(lock.fileName())) {
        if (!clearUnreadableLock()) {
            error = trVemtra("无法检查正在运行的 Vemtra，请检查当前用户的目录权限。");
            return 2;
        }
        if (lock.tryLock(0))
            return listenAsInstance();
        if (lock.error() == QLockFile::LockFailedError)
            return handOver(request);
    }
    error = trVemtra("无法检查正在运行的 Vemtra，请检查当前用户的目录权限。");
    return 2;
}

int SingleInstance::listenAsInstance()
{
    const QString path = socketPath();
    QLocalServer::removeServer(path);
    if (server.listen(path))
        return 0;
    error = trVemtra("无法建立单实例通信：%1").arg(server.errorString());
    lock.unlock();
    return 2;
}

int SingleInstance::handOver(const QStringList& request)
{
    // Letting the holder take the foreground has no counterpart here.
    const QByteArray line = requestLine(request);
    const QString path = socketPath();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kHandOverBudgetMs) {
        QLocalSocket socket;
        socket.connectToServer(path, QIODevice::ReadWrite);
        const bool connected = socket.waitForConnected(kConnectWaitMs)
            && vemtra::platform::peerIsSameUser(static_cast<int>(socket.socketDescriptor()));
        if (connected) {
            socket.write(line);
            if (socket.bytesToWrite() == 0 || socket.waitForBytesWritten(kWriteWaitMs)) {
                if (request.isEmpty())
                    return 1;
                QDeadlineTimer deadline(kAnswerWaitMs);
                while (!socket.canReadLine() && !deadline.hasExpired()
                       && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
                }
                if (socket.canReadLine() && socket.readLine() == kAccepted)
                    return 1;
                error = trVemtra("正在运行的 Vemtra 未能接收右键操作。请退出旧版客户端后重试。");
                return 2;
            }
        }
        socket.abort();
        QThread::msleep(kRetryPauseMs);
    }
    error = trVemtra("Vemtra 已在运行，暂时无法唤醒窗口。请点击任务栏或托盘中的 Vemtra 图标。");
    return 2;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        if (!vemtra::platform::peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
            drop(socket);
            continue;
        }
        socket->setReadBufferSize(kReadLimit);
        QTimer::singleShot(kConnectionLifetimeMs, Qt::CoarseTimer, socket, [socket] { drop(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket* socket)
{
    if (socket->state() != QLocalSocket::ConnectedState)
        return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kReadLimit)
            drop(socket);
        return;
    }
    const QByteArray line = socket->readLine();
    QStringList request;
    const bool valid = line == kActivate
        || (parseRequest(line, request) && ShellIntegration::validRequest(request));
    if (!valid || (!ready && !request.isEmpty() && pendingRequests.size() >= kMaxPendingRequests)) {
        drop(socket);
        return;
    }
    accept(socket, request);
}

void SingleInstance::accept(QLocalSocket* socket, const QStringList& request)
{
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(kAccepted);
    socket->flush();
    socket->disconnectFromServer();
    if (ready)
        emit activationRequested();
    else
        activationPending = true;
    if (request.isEmpty())
        return;
    if (ready)
        emit launchRequested(request);
    else
        pendingRequests.append(request);
}

void SingleInstance::setActivationReady()
{
    ready = true;
    if (activationPending) {
        activationPending = false;
        emit activationRequested();
    }
    const QList<QStringList> queued = std::exchange(pendingRequests, {});
    for (const QStringList& request : queued)
        emit launchRequested(request);
}

} // namespace ovk
