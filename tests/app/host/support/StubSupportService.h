#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include "tests/Patience.h"

// A loopback service for the support client: it records every request and
// answers each from a queue of canned replies; with no reply queued it keeps
// the connection open and says nothing (or, when asked, closes it).
//
// Transports: plain HTTP; HTTPS with the given server configuration; or a
// listener that accepts the TCP connection and never takes part in TLS.
class StubSupportService : public QObject {
public:
    enum class Transport { Http, Https, TcpOnly };

    struct Request {
        QByteArray head; // request line and header lines, as received
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };

    explicit StubSupportService(Transport transport = Transport::Http, const QSslConfiguration& tls = {})
        : transport(transport)
    {
        if (transport == Transport::Https) {
            auto* tlsServer = new QSslServer;
            tlsServer->setSslConfiguration(tls);
            // Only a socket whose handshake completed is handed over.
            connect(tlsServer, &QTcpServer::pendingConnectionAvailable, this, [this] { takeConnections(); });
            server.reset(tlsServer);
        } else {
            server = std::make_unique<QTcpServer>();
            connect(server.get(), &QTcpServer::newConnection, this, [this] { takeConnections(); });
        }
        server->listen(QHostAddress::LocalHost);
    }
    ~StubSupportService() override
    {
        // The server takes its sockets with it; none may report back here.
        for (QTcpSocket* socket : std::as_const(sockets))
            socket->disconnect(this);
        server.reset();
    }

    QString url() const
    {
        const char* scheme = transport == Transport::Http ? "http" : "https";
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(server->serverPort());
    }
    quint16 port() const { return server->serverPort(); }
    void queue(int status, const QByteArray& body) { replies.append({status, body}); }
    // With nothing queued, a request is dropped with its connection rather
    // than left waiting.
    void closeWhenNothingQueued() { closeUnanswered = true; }
    int openConnections() const { return int(sockets.size()); }

    QList<Request> requests;
    int connections = 0;

private:
    void takeConnections()
    {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            ++connections;
            sockets.append(socket);
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                sockets.removeAll(socket);
                buffers.remove(socket);
                socket->deleteLater();
            });
            // The TCP-only listener holds the connection and reads nothing,
            // so the client's TLS greeting is never answered.
            if (transport != Transport::TcpOnly)
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        }
    }

    void readFrom(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers[socket];
        buffer += socket->readAll();
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        request.head = buffer.left(headerEnd + 4);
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
        if (replies.isEmpty()) {
            if (closeUnanswered)
                socket->disconnectFromHost();
            return;
        }
        const Reply reply = replies.takeFirst();
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: application/json\r\n"
                            + "Content-Length: " + QByteArray::number(reply.body.size())
                            + "\r\nConnection: close\r\n\r\n" + reply.body;
        socket->write(answer);
        socket->disconnectFromHost();
    }

    Transport transport;
    std::unique_ptr<QTcpServer> server;
    QList<Reply> replies;
    QList<QTcpSocket*> sockets;
    QMap<QTcpSocket*, QByteArray> buffers;
    bool closeUnanswered = false;
};

// Runs the event loop until the predicate holds or the limit passes.
template <typename Predicate>
bool spinUntil(Predicate predicate, int limitMs = vemtra_test::kPatienceMs)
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
