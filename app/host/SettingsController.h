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
    // The product's own page on the web site, the same in every language.
    Q_PROPERTY(QString productPageUrl READ productPageUrl CONSTANT)
    // The support page's feedback form, opened from the help dialog.
    Q_PROPERTY(QString supportPageUrl READ supportPageUrl CONSTANT)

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
    QString productPageUrl() const;
    QString supportPageUrl() const;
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
