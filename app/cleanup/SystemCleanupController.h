#pragma once

#include <QObject>
#include <QString>

namespace ovk {

// The system-cleanup page's controller. Only its life cycle exists so far:
// the program creates it and publishes it, and the page binds to it later.
class SystemCleanupController : public QObject {
    Q_OBJECT

public:
    SystemCleanupController(QObject* parent, const QString& rulesFolderOverride,
                            const QString& privacySettingsOverride);
    ~SystemCleanupController() override;

private:
    QString rulesFolderOverride;
    QString privacySettingsOverride;
};

} // namespace ovk
