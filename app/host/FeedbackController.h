#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/host/ApiClient.h"

namespace ovk {

// The feedback tab's backend: the form state QML binds to, the security
// code from the support service, and the submission of a checked form.
class FeedbackController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state NOTIFY stateChanged)

public:
    FeedbackController(QObject* parent, const QString& baseUrlOverride);
    ~FeedbackController() override;

    QVariantMap state() const { return current; }
    ApiClient& apiClient() { return client; }

    Q_INVOKABLE void refreshCaptcha();
    Q_INVOKABLE void submit(const QString& category, const QString& message, const QString& email,
                            const QString& code, bool diagnostics);
    Q_INVOKABLE void edited();

signals:
    void stateChanged();

private:
    bool flag(const char* key) const;
    void setMessage(const QString& text);
    QString composeBody(const QString& category, const QString& message, bool diagnostics) const;
    static bool validForm(const QString& body, const QString& trimmedMessage, const QString& email);
    void onCaptcha(const QVariantMap& result, const QString& error);
    void onSubmitted(const QVariantMap& result, const QString& error);

    ApiClient client;
    QVariantMap current;
    QByteArray lastPayload;
    QString requestId;
    QString captchaId;
};

} // namespace ovk
