#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ovk {

// The user's preferences for the whole program, kept in the settings store's
// group "ClientV2", and the settings page's services around them.
class SettingsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    explicit SettingsController(QObject* parent = nullptr);

    Q_INVOKABLE QVariantMap values() const { return current; }
    Q_INVOKABLE void apply(const QVariantMap& values);
    Q_INVOKABLE void reload();
    Q_INVOKABLE void resetDefaults();
    Q_INVOKABLE void openLogDirectory();
    Q_INVOKABLE QString legalDocument(const QString& name, const QString& locale) const;
    Q_INVOKABLE void openLicenseDirectory();
    Q_INVOKABLE QString policyUrl(const QString& kind, const QString& locale) const;

    QString statusMessage() const { return status; }
    QVariantMap defaults() const;
    // Writes or removes the start-with-the-session entry; false when the
    // entry could not be written or removed.
    bool startup(bool enable);

signals:
    void settingsChanged();
    void statusMessageChanged();

private:
    void setStatus(const QString& text);

    QVariantMap current;
    QString status;
};

} // namespace ovk
