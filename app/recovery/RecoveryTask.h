#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QSet>
#include <QVariantMap>
#include <QWaitCondition>
#include <atomic>
#include <optional>

#include "engine/BCDeviceEnum.h"
#include "engine/core/BICallback.h"
#include "app/recovery/CarvedTwins.h"
#include "app/recovery/FailureKind.h"
#include "app/recovery/RecoveryRecords.h"

class BCDevice;
class IBScan;

#define BICallback_iid "com.vemtra.BICallback"
Q_DECLARE_INTERFACE(BICallback, BICallback_iid)

namespace ovk {

// Runs one recovery job on the global thread pool: a new scan, the loading of
// a scan-state file or the continuation of a stopped scan. Found files reach
// the owner in acknowledged batches.
class RecoveryTask : public QObject, public BICallback {
    Q_OBJECT
    Q_INTERFACES(BICallback)
public:
    RecoveryTask(const RecoveryOptions& options, QObject* parent = nullptr);
    ~RecoveryTask() override;

    // Virtual so that tests can script a task's run.
    virtual void start();
    virtual void requestStop();
    virtual void requestPause(bool paused);
    virtual bool isRunning() const { return m_running.load(); }
    virtual bool isPauseAcknowledged() const { return m_pauseAcknowledged.load(); }
    virtual void acknowledgeFiles();
    QString progressTypeName(BCallbackProgressType type) const;
    // Whether a found file of this name is of a chosen type; no choice keeps
    // every file.
    bool acceptsFileName(const QString& name) const;
    // Sectors the scan could not read, as far as its progress has told.
    quint64 unreadableSectors() const { return m_unreadableSectors.load(); }
    // How much of the medium the last scan read, in bytes, beside the
    // medium's size; both 0 after a scan that does not walk the medium (a
    // quick scan). Read it once finished() has been emitted.
    struct MediumCoverage {
        quint64 read = 0;
        quint64 medium = 0;
    };
    MediumCoverage coverage() const { return m_coverage; }
    void waitForFinished();
    // Why the last run did not finish, beside the text finished() carried;
    // None after a complete run. Read it once finished() has been emitted.
    FailureKind failureKind() const { return m_failure; }

    static QString modeName(RecoveryMode mode);
    static int toScanType(RecoveryMode mode);
    // The chosen types as the filter compares them: "*.jpg", ".jpg" and "jpg" are JPG.
    static QSet<QString> normalisedTypes(const QStringList& types, bool keepEmpty);

    int Callback(IBDevice* device, BCallbackType type, void* data) override;
    bool IsStop() override;
    bool Filter(void* node) override;
    bool IsPause() override;

    // Scan time of this run so far, without the time spent paused; any thread.
    double elapsedSeconds() const;

    RecoveryOptions options;
    LoadedScanState loadedState;
    QVariantMap resumeState;

signals:
    void stateLoaded();
    void progressChanged(int percent, QString phase, qulonglong fileCount, double elapsedSeconds);
    void filesFound(QList<ovk::RecoveryFileItem> files);
    void filesRefreshed(QList<ovk::RecoveryFileItem> files);
    // Files delivered before that turned out to be others listed already.
    void filesWithdrawn(QList<void*> fileIds);
    void statusChanged(QString status);
    void finished(bool ok, QString message);

private:
    void runScan();
    void waitWhilePaused();
    void wakePausedWorker();
    void configureFileTypes();
    RecoveryFileItem makeFileItem(void* node, QHash<void*, QString>* folderPaths);
    void appendFile(void* node);
    void flushPendingFiles(bool force);
    void loadSavedState();
    void resumeSavedState();
    void synchronizeResults(BCDevice* device);
    bool listOnce(void* node);
    void takeOffList(const QList<void*>& fileIds);
    void withdrawCarvedDuplicates(IBScan* scan, IBDevice* device);
    void endRun();
    void finish(FailureKind failure, const QString& message);
    void finishWithResults(const QString& stoppedText, const QString& doneStatus, const QString& doneText);
    void noteCoverage(IBScan* scan, IBDevice* device);
    QString completedText() const;

    FailureKind m_failure = FailureKind::None;
    MediumCoverage m_coverage;
    quint64 m_scanExtent = 0; // what the last scan meant to read
    QSet<void*> m_knownFiles;
    CarvedTwins m_twins;
    bool m_twinsSettled = false; // the scan's own pass has decided
    QSet<QString> m_types;
    QFuture<void> m_worker;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_pauseAcknowledged{false};
    std::atomic<bool> m_running{false};
    std::atomic<quint64> m_foundCount{0};
    std::atomic<quint64> m_unreadableSectors{0};
    QElapsedTimer m_runTimer;
    std::atomic<qint64> m_pausedMs{0};
    // When the pause under way began on the run timer; negative when none is.
    std::atomic<qint64> m_pausedSince{-1};
    QMutex m_pauseLock;
    QWaitCondition m_pauseChanged;
    QElapsedTimer m_progressTimer;
    QElapsedTimer m_flushTimer;
    QMutex m_pendingLock;
    QList<RecoveryFileItem> m_pending;
    QSemaphore m_batchPermits{2};
    std::optional<BCDeviceUseGuard> m_devicesInUse;
};

} // namespace ovk

