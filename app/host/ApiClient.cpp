/*
 * Sends JSON requests to one base address and hands each outcome to a completion. The public
 * request calls funnel into requestJson, which refuses an unusable address through failAtOnce or
 * else sends the request and attaches timers, a size limit and finish to the reply. These guards
 * mark the reply before aborting it, and finish and transportError read the marks to pick the
 * error text. Replies under way sit in pending, so that the destructor can end them without
 * calling back.
 */
#include "app/host/ApiClient.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "app/common/Translation.h"
#include "app/host/ServiceAddresses.h"

namespace ovk {

namespace {

// Property names set on the reply itself. Both kinds of abort leave the same Qt error code, so
// only these marks tell them apart later.
constexpr auto kRequestWasSent = "requestWasSent";
constexpr auto kDeadlineExceeded = "deadlineExceeded";
constexpr auto kBodyTooLarge = "bodyTooLarge";

QUrl parseTolerant(const QString& text)
{
    return QUrl(text.trimmed(), QUrl::TolerantMode);
}

bool isTimeout(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::TimeoutError || error == QNetworkReply::ProxyTimeoutError;
}

bool isTlsFailure(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

bool isProxyFailure(QNetworkReply::NetworkError error)
{
    // Relies on the proxy errors being contiguous in Qt's enum. ProxyTimeoutError lies in this
    // range too, so transportError tests isTimeout first.
    return error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError;
}

} // namespace

// The built-in address does not pass through setBaseUrl's check; requestJson tests the final URL
// before it sends anything.
ApiClient::ApiClient(QObject* parent)
    : QObject(parent)
    , base(parseTolerant(QStringLiteral(VEMTRA_SUPPORT_URL)))
{
}

ApiClient::~ApiClient()
{
    const QSet<QNetworkReply*> replies = pending;
    pending.clear();
    for (QNetworkReply* reply : replies) {
        // Has to precede abort(), which emits finished at once: still connected, finish would run
        // a completion while the client is being destroyed.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void ApiClient::setBaseUrl(const QString& url)
{
    // The form carries an e-mail address: it never travels in clear.
    const QUrl parsed = parseTolerant(url);
    // A rejected address leaves the previous base in force, without a report.
    if (parsed.isValid() && !parsed.isEmpty() && isAllowedServiceUrl(parsed))
        base = parsed;
}

QString ApiClient::baseUrl() const
{
    QString text = base.toString();
    // Trailing slashes go because urlForPath adds its own: a base ending in "//" and the path
    // "v1/support/captcha" meet at a single slash.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QUrl ApiClient::urlForPath(const QString& path) const
{
    QString text = baseUrl();
    if (!path.startsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl(text + path, QUrl::TolerantMode);
}

void ApiClient::setTimeouts(int sendTimeout, int deadline, int transferTimeout)
{
    sendTimeoutMs = sendTimeout;
    deadlineMs = deadline;
    transferTimeoutMs = transferTimeout;
}

bool ApiClient::isAllowedServiceUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    const QString host = url.host().toLower();
    const bool loopback = host == QLatin1String("localhost") || host == QLatin1String("::1")
                          || host.startsWith(QLatin1String("127."));
    return scheme == QLatin1String("http") && loopback;
}

QNetworkAccessManager* ApiClient::network()
{
    // One manager for the whole process, made on the first request and kept
    // until the process exits.
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    return manager;
}

void ApiClient::failAtOnce(const QString& error, Completion callback)
{
    // Runs the completion from the event loop, never inside the caller's own requestJson call.
    // With this client as context, it is dropped if the client is destroyed first.
    QTimer::singleShot(0, this, [error, callback = std::move(callback)] { callback({}, error); });
}

void ApiClient::requestJson(const QByteArray& method, const QString& path, const QVariantMap& body,
                            Completion callback)
{
    const QUrl url = urlForPath(path);
    // Tested first, as a URL made from a bare path would also fail the next test and give the less
    // fitting message.
    if (base.isEmpty()) {
        failAtOnce(trVemtra("未配置支持服务地址。"), std::move(callback));
        return;
    }
    if (!isAllowedServiceUrl(url)) {
        failAtOnce(trVemtra("支持服务地址必须使用 HTTPS。"), std::move(callback));
        return;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs > 0 ? transferTimeoutMs : deadlineMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept-Language", acceptLanguage(QLocale()).toUtf8());

    // Any method other than "GET" goes out as a POST, and a GET ignores the body.
    QNetworkReply* reply = method == "GET"
                               ? network()->get(request)
                               : network()->post(request, QJsonDocument(QJsonObject::fromVariantMap(body))
                                                              .toJson(QJsonDocument::Compact));
    pending.insert(reply);

    // sendTimer covers connecting and sending, deadlineTimer the whole exchange. With the
    // defaults, a request not sent after 10 s is aborted, while one sent after 2 s has 28 s left
    // for its answer.
    auto* sendTimer = new QTimer(reply);
    auto* deadlineTimer = new QTimer(reply);
    for (QTimer* timer : {sendTimer, deadlineTimer}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, reply, [reply] {
            // The mark must precede abort(), which runs finish before it returns.
            reply->setProperty(kDeadlineExceeded, true);
            reply->abort();
        });
    }
    // No answer of the service is this large: a longer body is cut off
    // rather than held in memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // total is -1 while the length is unknown, so the bytes received are checked as well.
        if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
            reply->setProperty(kBodyTooLarge, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::requestSent, reply, [reply, sendTimer] {
        reply->setProperty(kRequestWasSent, true);
        sendTimer->stop();
    });
    connect(reply, &QNetworkReply::finished, reply, [sendTimer, deadlineTimer] {
        sendTimer->stop();
        deadlineTimer->stop();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, callback = std::move(callback)] { finish(reply, callback); });
    sendTimer->start(sendTimeoutMs);
    deadlineTimer->start(deadlineMs);
}

void ApiClient::getJson(const QString& path, Completion callback)
{
    requestJson("GET", path, {}, std::move(callback));
}

void ApiClient::postJson(const QString& path, const QVariantMap& body, Completion callback)
{
    requestJson("POST", path, body, std::move(callback));
}

void ApiClient::getSupportCaptcha(Completion callback)
{
    getJson(QStringLiteral("/v1/support/captcha"), std::move(callback));
}

void ApiClient::submitSupportFeedback(const QVariantMap& body, Completion callback)
{
    requestJson("POST", QStringLiteral("/v1/support/feedback"), body, std::move(callback));
}

QString ApiClient::acceptLanguage(const QLocale& locale)
{
    // Qt's BCP 47 name leaves out a territory it considers the default one
    // ("en" for American English); the service is told the territory too.
    QString tag = locale.bcp47Name();
    if (locale.territory() == QLocale::AnyTerritory)
        return tag;
    const QString territory = QLocale::territoryToCode(locale.territory());
    // For "en" with territory "US" this gives "en-US"; a tag that already ends in its territory,
    // such as "en-GB", stays as it is.
    if (!territory.isEmpty() && !tag.endsWith(QLatin1Char('-') + territory))
        tag += QLatin1Char('-') + territory;
    return tag;
}

QString ApiClient::transportError(QNetworkReply* reply)
{
    const QString host = reply->url().host(QUrl::FullyDecoded);
    const QNetworkReply::NetworkError error = reply->error();
    const bool sent = reply->property(kRequestWasSent).toBool();
    // Must come before the stall test: the size abort also leaves OperationCanceledError and would
    // read as a time-out.
    if (reply->property(kBodyTooLarge).toBool())
        return trVemtra("%1 的回复过大。").arg(host);
    // Qt ends a transfer that stalls past its time-out as a cancel. The
    // client's own aborts are flagged and its destruction calls nobody back,
    // so a cancel without a flag is that time-out, not the user's doing.
    const bool stalled = error == QNetworkReply::OperationCanceledError;
    if (reply->property(kDeadlineExceeded).toBool() || isTimeout(error) || stalled) {
        return sent ? trVemtra("%1 没有及时响应，请稍后重试。").arg(host)
                    : trVemtra("无法及时连接到 %1，请检查网络。").arg(host);
    }
    if (error == QNetworkReply::HostNotFoundError)
        return trVemtra("无法解析服务器地址 %1。").arg(host);
    if (isTlsFailure(error))
        return trVemtra("与 %1 的安全连接失败。").arg(host);
    if (isProxyFailure(error))
        return trVemtra("代理服务器不可用。");
    return trVemtra("网络错误（代码 %1）。").arg(int(error));
}

void ApiClient::finish(QNetworkReply* reply, const Completion& callback)
{
    pending.remove(reply);
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const bool deadline = reply->property(kDeadlineExceeded).toBool();
    const bool tooLarge = reply->property(kBodyTooLarge).toBool();

    // Transport trouble is a missing HTTP status, one of the client's own aborts, or an error the
    // status does not explain, such as a connection lost in the middle of a 200 answer. A 404 also
    // sets a Qt error, yet goes on below, since its body may hold the service's own message.
    if (status == 0 || deadline || tooLarge || (error != QNetworkReply::NoError && (status < 400 || status > 599))) {
        const QString text = transportError(reply);
        reply->deleteLater();
        callback({}, text);
        return;
    }

    reply->deleteLater();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // An empty body or a JSON array gives an empty map; without an error status that still counts
    // as success.
    const QVariantMap result = document.isObject() ? document.object().toVariantMap() : QVariantMap();

    if (error != QNetworkReply::NoError || status >= 400) {
        // An empty text would read as success: fall through to the next field.
        QString text = result.value(QStringLiteral("message")).toString();
        if (text.isEmpty())
            text = result.value(QStringLiteral("error")).toString();
        if (text.isEmpty())
            text = QStringLiteral("request failed");
        callback(result, QCoreApplication::translate("VemtraDiagnostic", text.toUtf8().constData()));
        return;
    }
    // Tested after the HTTP errors, so a 502 with an HTML page is reported as a failed request,
    // not as bad JSON.
    if (!body.isEmpty() && parseError.error != QJsonParseError::NoError) {
        callback({}, parseError.errorString());
        return;
    }
    callback(result, QString());
}

} // namespace ovk
