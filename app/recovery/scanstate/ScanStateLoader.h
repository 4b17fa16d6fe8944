#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "app/recovery/FailureKind.h"
#include "app/recovery/RecoveryRecords.h"

class BCDevice;

namespace ovk {

// Saves a scan to a scan-state file and loads one back onto the disk,
// partition or image it was made from.
class ScanStateLoader {
public:
    // Both return the translated reason (empty on success); failure, when
    // given, receives its kind.
    static QString validateSaveDestination(const QString& path, const DeviceItem& source,
                                           FailureKind* failure = nullptr);
    static QString save(const QString& path, const DeviceItem& source, QVariantMap descriptor,
                        const std::function<void(const QString&)>& status, FailureKind* failure = nullptr);
    static LoadedScanState load(const QString& path, const QList<DeviceItem>& devices,
                                const std::function<bool()>& isCancelled,
                                const std::function<void(int, const QString&)>& progress);
    // What the user is told of a loaded state whose source was written over
    // in places since the scan (LoadedScanState::sourceChanged).
    static QString sourceChangedText();
};

// Holds an engine device tree and releases it when the last owner lets go;
// on the GUI thread the release moves to the global thread pool.
SharedEngineDevice makeSharedEngineDevice(BCDevice* device);

} // namespace ovk
