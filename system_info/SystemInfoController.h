#pragma once

#include <QDate>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

#include "system_info/SystemInfoProvider.h"

namespace ovk {

// What QML sees of the machine's state: rows and tiles rebuilt from a fresh
// snapshot at start, on a repeating timer and on request, with their texts
// already translated.
class SystemInfoController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList storageItems READ storageItems NOTIFY snapshotChanged)
    Q_PROPERTY(int totalStorageCount READ totalStorageCount NOTIFY snapshotChanged)
    Q_PROPERTY(QString storageSummaryText READ storageSummaryText NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantList statusItems READ statusItems NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantMap health READ health NOTIFY snapshotChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY snapshotChanged)
    // Sampling runs only while someone looks: the window clears it while the
    // home page is not shown, so a window left alone costs no work.
    Q_PROPERTY(bool watching READ watching WRITE setWatching NOTIFY watchingChanged)

public:
    static constexpr int kRefreshIntervalMs = 1800;

    explicit SystemInfoController(QObject* parent = nullptr);
    // Samples the given readings instead of the running system.
    explicit SystemInfoController(std::shared_ptr<vemtra::platform::SystemReadings> readings,
                                  QObject* parent = nullptr);
    ~SystemInfoController() override;

    QVariantList storageItems() const { return storageRows; }
    int totalStorageCount() const { return storageCount; }
    QString storageSummaryText() const { return storageSummary; }
    QVariantList statusItems() const { return statusTiles; }
    QVariantMap health() const { return healthMap; }
    QString statusMessage() const { return message; }
    bool refreshing() const { return timer.isActive(); }
    bool watching() const { return watched; }
    void setWatching(bool watching);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void refreshStorage();

signals:
    void snapshotChanged();
    void watchingChanged();

private:
    void start();
    QDate loadGuardStartDate() const;
    void rebuildMaps(const system_info::SystemInfoSnapshot& snapshot);
    QVariantMap storageMap(const system_info::StorageVolumeInfo& volume) const;
    QVariantMap statusMap(const QString& iconKind, const QString& title, const QString& value,
                          const QString& detail, const QString& accentColor) const;

    system_info::SystemInfoProvider provider;
    QTimer timer;
    bool watched = true;
    QVariantList storageRows;
    QVariantList statusTiles;
    QVariantMap healthMap;
    QString storageSummary;
    QString message;
    int storageCount = 0;
};

} // namespace ovk
