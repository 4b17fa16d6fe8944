#pragma once

#include <QList>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalSocket;

namespace ovk {

// One running instance per user and data folder. The first start holds the
// lock file and listens; a later start hands its wish (bring the window up,
// or a shell request) to it over a local socket and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString& dataDirectory, QObject* parent = nullptr);

    // 0: this process is the instance; 1: the running instance took this
    // start's message; 2: failure, errorText() says why.
    int start(qint64 restartFromPid, const QStringList& request);
    void setActivationReady();

    QString errorText() const { return error; }
    QString serverName() const { return name; }
    // The socket's file: in the user's private run-time folder, else in the
    // data folder; never in a folder other users can write.
    QString socketPath() const;
    // The listening socket's full path once start() returned 0.
    QString listeningPath() const { return server.fullServerName(); }

signals:
    void activationRequested();
    void launchRequested(const QStringList& request);

private:
    bool clearUnreadableLock();
    int listenAsInstance();
    int handOver(const QStringList& request);
    void acceptConnections();
    void readMessage(QLocalSocket* socket);
    void accept(QLocalSocket* socket, const QStringList& request);

    QString dataFolder;
    QString name;
    QString error;
    QLockFile lock;
    QLocalServer server;
    bool ready = false;
    bool activationPending = false;
    QList<QStringList> pendingRequests;
};

} // namespace ovk
