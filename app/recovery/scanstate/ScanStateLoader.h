#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "app/recovery/RecoveryRecords.h"

class BCDevice;

namespace ovk {

// Saves a scan to a scan-state file and loads one back onto the disk,
// partition or image it was made from.
class ScanStateLoader {
public:
    static QString validateSaveDestination(const QString& path, const DeviceItem& source);
    static QString save(const QString& path, const DeviceItem& source, QVariantMap descriptor,
                        const std::function<void(const QString&)>& status);
    static LoadedScanState load(const QString& path, const QList<DeviceItem>& devices,
                                const std::function<bool()>& isCancelled,
                                const std::function<void(int, const QString&)>& progress);
};

// Holds an engine device tree and releases it when the last owner lets go;
// on the GUI thread the release moves to the global thread pool.
SharedEngineDevice makeSharedEngineDevice(BCDevice* device);

} // namespace ovk
