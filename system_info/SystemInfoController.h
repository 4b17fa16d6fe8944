#pragma once

#include <QObject>
#include <QTimer>

#include "system_info/SystemInfoProvider.h"

namespace ovk {

// The home page's source of system readings: refreshed on a timer while the
// program runs. The page's rows and texts come with the home page.
class SystemInfoController : public QObject {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 1800;

    explicit SystemInfoController(QObject* parent = nullptr);
    ~SystemInfoController() override;

    Q_INVOKABLE void refresh();
    int refreshCount() const { return refreshes; }
    bool refreshing() const { return timer.isActive(); }

signals:
    void refreshed();

private:
    static constexpr int kMaxVolumes = 8;

    system_info::SystemInfoProvider provider;
    system_info::SystemInfoSnapshot snapshot;
    QTimer timer;
    int refreshes = 0;
};

} // namespace ovk
