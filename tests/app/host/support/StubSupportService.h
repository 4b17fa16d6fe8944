#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A loopback HTTP service for the support client: it records every request
// and answers each from a queue of canned replies; with no reply queued it
// keeps the connection open and says nothing.
class StubSupportService : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };

    StubSupportService()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    quint16 port() const { return server.serverPort(); }
    void queue(int status, const QByteArray& body) { replies.append({status, body}); }

    QList<Request> requests;
    int connections = 0;

private:
    void readFrom(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers[socket];
        buffer += socket->readAll();
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length").toInt();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.clear();
        requests.append(request);
        if (replies.isEmpty())
            return;
        const Reply reply = replies.takeFirst();
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: application/json\r\n"
                            + "Content-Length: " + QByteArray::number(reply.body.size())
                            + "\r\nConnection: close\r\n\r\n" + reply.body;
        socket->write(answer);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QList<Reply> replies;
    QMap<QTcpSocket*, QByteArray> buffers;
};

// Runs the event loop until the predicate holds or the limit passes.
template <typename Predicate>
bool spinUntil(Predicate predicate, int limitMs = 10000)
{
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    tick.start(5);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!predicate())
        loop.exec();
    return predicate();
}
