#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ovk {

// The file manager's context-menu verbs of the current user, which start the
// program with a shell request, and the requests themselves: from the command
// line or handed over by a second start.
class ShellIntegration : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)

public:
    explicit ShellIntegration(QObject* parent = nullptr);

    bool enabled() const { return registered; }
    QString statusMessage() const { return status; }

    // Writes or removes the verbs; false (with the failure text as status)
    // when the store refused it.
    Q_INVOKABLE bool setEnabled(bool enabled);
    void initialize();
    void dispatch(const QStringList& request);

    static bool validRequest(const QStringList& request);
    static QStringList requestFromArguments(const QStringList& arguments);
    static bool writeRegistration(QSettings& classes, const QString& executablePath, bool enable);

signals:
    void changed();
    void cleanupRequested();
    void repairRequested(const QUrl& file);
    void requestFailed(const QString& message);

private:
    bool registered = false;
    QString status;
};

} // namespace ovk
