/*
 * Puts a URL check in front of the requests that a QML engine makes. The manager built by create()
 * asks isLocalUrl() about a request; a local one goes on to Qt's usual handling, while another
 * gets a reply that is already finished with an access error.
 */
#include "app/host/LocalOnlyNetworkAccess.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace ovk {

namespace {

// A reply that has failed before anything was sent.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setOperation(operation);
        setRequest(request);
        setUrl(request.url());
        setError(ContentAccessDenied, QStringLiteral("Only local resources may be loaded"));
        open(ReadOnly | Unbuffered);
        setFinished(true);
        // Queued, because the caller gets the reply only after this constructor returns; signals
        // emitted here directly would reach no slot. With the reply as context, the call is
        // dropped if the reply is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(ContentAccessDenied);
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

class LocalOnlyNetworkAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
    {
        if (LocalOnlyNetworkAccessFactory::isLocalUrl(request.url()))
            return QNetworkAccessManager::createRequest(operation, request, data);
        return new RefusedReply(operation, request, this);
    }
};

} // namespace

bool LocalOnlyNetworkAccessFactory::isLocalUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return url.host().isEmpty() || url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
    return scheme == QLatin1String("qrc") || scheme == QLatin1String("data");
}

QNetworkAccessManager* LocalOnlyNetworkAccessFactory::create(QObject* parent)
{
    return new LocalOnlyNetworkAccessManager(parent);
}

} // namespace ovk
