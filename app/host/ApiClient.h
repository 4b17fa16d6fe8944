#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>

class QLocale;
class QNetworkAccessManager;
class QNetworkReply;

namespace ovk {

// The program's client of its support web service: JSON requests on Qt's
// asynchronous network stack, each reply reduced to a map and an error text
// (empty on success) and handed to the request's completion, exactly once.
class ApiClient : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const QVariantMap& result, const QString& error)>;

    static constexpr int kSendTimeoutMs = 10000;
    static constexpr int kDeadlineMs = 30000;
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

    explicit ApiClient(QObject* parent = nullptr);
    ~ApiClient() override;

    void setBaseUrl(const QString& url);
    QString baseUrl() const;
    QUrl urlForPath(const QString& path) const;

    void requestJson(const QByteArray& method, const QString& path, const QVariantMap& body, Completion callback);
    void getJson(const QString& path, Completion callback);
    void postJson(const QString& path, const QVariantMap& body, Completion callback);
    void getSupportCaptcha(Completion callback);
    void submitSupportFeedback(const QVariantMap& body, Completion callback);

    // Tests shorten the two watchdogs and the stall limit; the program keeps
    // 10 s, 30 s and 30 s. A stall limit of 0 follows the deadline.
    void setTimeouts(int sendTimeoutMs, int deadlineMs, int transferTimeoutMs = 0);

    // Only HTTPS leaves the machine; plain HTTP is accepted for a loopback
    // host, which is what a local test service listens on.
    static bool isAllowedServiceUrl(const QUrl& url);

    // The Accept-Language value for a locale: language and territory, joined
    // with "-" ("zh-CN", "en-US").
    static QString acceptLanguage(const QLocale& locale);

private:
    void finish(QNetworkReply* reply, const Completion& callback);
    void failAtOnce(const QString& error, Completion callback);
    static QNetworkAccessManager* network();
    static QString transportError(QNetworkReply* reply);

    QUrl base;
    QSet<QNetworkReply*> pending;
    int sendTimeoutMs = kSendTimeoutMs;
    int deadlineMs = kDeadlineMs;
    int transferTimeoutMs = 0;
};

} // namespace ovk
