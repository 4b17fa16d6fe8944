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
    // Which rule, if any, keeps found files out of a folder. SourceMedium: the
    // folder's file system is stored in the scanned image (a loop device or
    // FUSE mount of it).
    enum class OutputRefusal { None, NotFolder, SourceDisk, ImageFolder, SourceMedium };
    static OutputRefusal outputRefusal(const DeviceItem& source, const QString& outputDirectory);
    static bool isOutputPathSafe(const DeviceItem& source, const QString& outputDirectory);

    RecoverySummary recoverFiles(const QList<RecoveryFileItem>& items, const QString& outputDirectory,
                                 const std::function<void(int, int)>& progress,
                                 const std::function<bool()>& cancel) const;

    // The native path (e.g. "/dev/sdb", or an image file's) an engine device
    // reads from; empty for devices without a file object.
    static QString nativeDevicePath(IBDevice* device);
    // Whether writing into the folder (or the folder it would be made in)
    // would, or might, write onto the medium: a block device or an image file.
    // A device is refused too when what lies under the folder cannot be told.
    static bool writesOntoMedium(const QString& medium, const QString& folder);
    static bool writesOntoSource(const DeviceItem& source, const QString& folder);
    // Whether writing into the folder would, or might, write to the disk that
    // holds the source device.
    static bool sharesDiskWithSource(const DeviceItem& source, const QString& outputDirectory);
    // Why found files or a scan state cannot go where their file system is
    // stored on the medium being scanned.
    static QString sourceMediumText();
    static QString sourceMediumStateText();
    static QString cleanFileName(const QString& name);
    // The kind in one result of recoverFiles ("failure" entry).
    static FailureKind failureOf(const QVariantMap& result);
    static QString uniqueOutputPath(const QString& directory, const QString& fileName);
};

} // namespace ovk

Q_DECLARE_METATYPE(ovk::RecoveryService*)
