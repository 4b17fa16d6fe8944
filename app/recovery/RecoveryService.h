#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>

#include "app/recovery/FailureKind.h"
#include "app/recovery/RecoveryRecords.h"

namespace ovk {

class RecoveryTask;

struct RecoverySummary {
    int total = 0;
    int success = 0;
    int failed = 0;
    bool cancelled = false;
    // Stopped when cancelled, CannotWrite when the folder could not be made.
    FailureKind failure = FailureKind::None;
    QString message;
    QVariantList items;
};

// Creates recovery tasks and copies checked found files to an output folder.
class RecoveryService : public QObject {
    Q_OBJECT
public:
    explicit RecoveryService(QObject* parent = nullptr);

    RecoveryTask* createTask(const RecoveryOptions& options, QObject* parent) const;
    static QString modeDescription(RecoveryMode mode);
    // Which rule, if any, keeps found files out of a folder.
    enum class OutputRefusal { None, NotFolder, SourceDisk, ImageFolder };
    static OutputRefusal outputRefusal(const DeviceItem& source, const QString& outputDirectory);
    static bool isOutputPathSafe(const DeviceItem& source, const QString& outputDirectory);

    RecoverySummary recoverFiles(const QList<RecoveryFileItem>& items, const QString& outputDirectory,
                                 const std::function<void(int, int)>& progress,
                                 const std::function<bool()>& cancel) const;

    // The native block device (e.g. "/dev/sdb") an engine device reads from;
    // empty for image files and devices without a file object.
    static QString nativeDevicePath(IBDevice* device);
    // Whether writing into the folder would, or might, write to the disk that
    // holds the source device.
    static bool sharesDiskWithSource(const DeviceItem& source, const QString& outputDirectory);
    static QString cleanFileName(const QString& name);
    // The kind in one result of recoverFiles ("failure" entry).
    static FailureKind failureOf(const QVariantMap& result);
    static QString uniqueOutputPath(const QString& directory, const QString& fileName);
};

} // namespace ovk

Q_DECLARE_METATYPE(ovk::RecoveryService*)
