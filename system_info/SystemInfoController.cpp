#include "system_info/SystemInfoController.h"

namespace ovk {

SystemInfoController::SystemInfoController(QObject* parent)
    : QObject(parent)
{
    timer.setInterval(kRefreshIntervalMs);
    connect(&timer, &QTimer::timeout, this, &SystemInfoController::refresh);
    refresh();
    timer.start();
}

SystemInfoController::~SystemInfoController() = default;

void SystemInfoController::refresh()
{
    snapshot = provider.refresh(kMaxVolumes);
    ++refreshes;
    emit refreshed();
}

} // namespace ovk
