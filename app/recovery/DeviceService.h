#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "engine/core/BCString.h"
#include "engine/core/BCType.h"
#include "app/recovery/RecoveryRecords.h"

namespace ovk {

// Turns the engine's device tree into scan-source records and opens image
// files as sources.
class DeviceService : public QObject {
    Q_OBJECT
public:
    explicit DeviceService(QObject* parent = nullptr);

    // Refused (empty, *refused set) while a scan or a save holds the devices:
    // the caller keeps the list it has.
    QList<DeviceItem> enumerateLocalDevices(bool* refused = nullptr);
    DeviceItem addImageFile(const QString& path);

    static QString formatBytes(quint64 bytes);
    static QString deviceKindName(BDeviceType type);
    static QString toQString(BString text);

    DeviceItem makeDeviceItem(IBDevice* device, int index) const;
    // Empty while a scan or a save holds the devices.
    QList<DeviceItem> collectDeviceList();
    QList<DeviceItem> collectVisibleVolumes() const;
};

} // namespace ovk
