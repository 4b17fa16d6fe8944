#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include "recovery/PreviewSession.h"

// A TCP listener on the loopback address that counts the connections made to
// it: a page that must fetch nothing leaves the count at 0.
class LoopbackListener : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(int connections MEMBER m_connections NOTIFY connectionsChanged)

public:
    explicit LoopbackListener(QObject* parent = nullptr)
        : QObject(parent)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                socket->deleteLater();
            ++m_connections;
            emit connectionsChanged();
        });
    }

    int port() const { return m_server.serverPort(); }

signals:
    void connectionsChanged();

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// Hands a file's bytes to a real preview session the way the recovery
// controller does, and writes the small pictures a test needs on disk.
class PreviewFeeder : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE bool show(QObject* session, const QString& path) const
    {
        auto* preview = qobject_cast<recovery::PreviewSession*>(session);
        QFile file(path);
        if (!preview || !file.open(QIODevice::ReadOnly))
            return false;
        preview->accept(preview->begin(), file.readAll(), QFileInfo(path).suffix(), QString());
        return true;
    }

    // A path in the test's working folder, inside the build tree.
    Q_INVOKABLE QString scratchPath(const QString& name) const { return QDir::current().absoluteFilePath(name); }

    Q_INVOKABLE bool writePicture(const QString& path, int width = 32, int height = 32) const
    {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 30));
        return picture.save(path, "PNG");
    }
};
