#include "app/cleanup/SystemCleanupController.h"

namespace ovk {

SystemCleanupController::SystemCleanupController(QObject* parent, const QString& rulesFolderOverride,
                                                 const QString& privacySettingsOverride)
    : QObject(parent)
    , rulesFolderOverride(rulesFolderOverride)
    , privacySettingsOverride(privacySettingsOverride)
{
}

SystemCleanupController::~SystemCleanupController() = default;

} // namespace ovk
