#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QFutureSynchronizer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

#include "app/common/Generation.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryRecords.h"
#include "app/recovery/RecoveryResultModel.h"
#include "app/recovery/RecoveryService.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/ScanClock.h"
#include "app/recovery/ThumbnailCache.h"
#include "recovery/PreviewSession.h"

namespace ovk {


// What the controller reaches outside itself that tests replace: the scan
// task, the device list, the clock of the wait for a paused scan and the copy
// of found files.
struct ClientControllerSeams {
    std::function<RecoveryTask*(const RecoveryOptions&, QObject*)> createTask;
    // Sets *refused when the devices are held by a scan or a save.
    std::function<QList<DeviceItem>(bool* refused)> listDevices;
    // Milliseconds since a save of found files was asked for.
    std::function<qint64()> pauseWaitElapsed;
    // How a save copies the found files (RecoveryService::recoverFiles), on
    // the save's worker.
    std::function<RecoverySummary(const QList<RecoveryFileItem>& items, const QString& directory,
                                  const std::function<void(int, int)>& progress, const std::function<bool()>& cancel)>
        recoverFiles;
    // How previews and thumbnails read a found file's bytes (readRecoveredBytes).
    std::function<QByteArray(const RecoveryFileItem&, quint64 limit, bool* complete,
                             const std::function<bool()>& cancelled)>
        readBytes;
    // The folder that holds the thumbnail folder; empty: the user's cache.
    QString thumbnailRoot;
};

// The data-recovery page's one object: scan sources, the scan workflow, the
// found-file list, saving found files and scan states.
class ClientController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap recoveryReceipt READ recoveryReceipt NOTIFY recoveryReceiptChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(int selectedDeviceIndex READ selectedDeviceIndex WRITE setSelectedDeviceIndex NOTIFY selectedDeviceIndexChanged)
    Q_PROPERTY(int scanMode READ scanMode WRITE setScanMode NOTIFY scanModeChanged)
    Q_PROPERTY(ovk::RecoveryResultModel* resultModel READ resultModel CONSTANT)
    Q_PROPERTY(QObject* previewSession READ previewSession CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool loadingScanState READ loadingScanState NOTIFY busyChanged)
    Q_PROPERTY(bool canContinueScan READ canContinueScan NOTIFY stateSaveChanged)
    Q_PROPERTY(bool canSaveScanState READ canSaveScanState NOTIFY stateSaveChanged)
    Q_PROPERTY(bool savingScanState READ savingScanState NOTIFY stateSaveChanged)
    Q_PROPERTY(bool resultsInSavedState READ resultsInSavedState NOTIFY stateSaveChanged)
    Q_PROPERTY(QString stateSaveMessage READ stateSaveMessage NOTIFY stateSaveChanged)
    Q_PROPERTY(bool canStop READ canStop NOTIFY canStopChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool canRecover READ canRecover NOTIFY canRecoverChanged)
    Q_PROPERTY(bool recovering READ recovering NOTIFY recoveryChanged)
    Q_PROPERTY(int recoveryProgress READ recoveryProgress NOTIFY recoveryChanged)
    Q_PROPERTY(QString recoveryMessage READ recoveryMessage NOTIFY recoveryChanged)
    Q_PROPERTY(bool recoveryCancelling READ recoveryCancelling NOTIFY recoveryChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY metricsChanged)
    Q_PROPERTY(QString fileCountText READ fileCountText NOTIFY metricsChanged)
    Q_PROPERTY(QString totalSizeText READ totalSizeText NOTIFY metricsChanged)
    Q_PROPERTY(QString remainingTimeText READ remainingTimeText NOTIFY metricsChanged)
    Q_PROPERTY(QString workflowModeText READ workflowModeText NOTIFY workflowModeTextChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString resultSourceName READ resultSourceName NOTIFY resultSourceChanged)
    Q_PROPERTY(bool scanFailed READ scanFailed NOTIFY statusMessageChanged)

public:
    enum ScanMode {
        QuickScan = 0,
        DeepScan = 1,
        FormatRecovery = 2,
        PartitionRecovery = 3,
        DeleteRecovery = 4,
        RawRecovery = 5,
        SavedStateRecovery = 6,
    };
    Q_ENUM(ScanMode)

    // What the controller is doing. busy, paused, stopping and the can… flags
    // follow from it alone; it changes only through setWorkPhase().
    enum class WorkPhase {
        Idle,
        Preparing,                 // a scan start waits for the preview readers to end
        Scanning,                  // a scan task, or the smart scan's quick step, runs
        Paused,                    // the scan sleeps in its pause
        Stopping,                  // a stop was asked; the scan has not ended yet
        SavingFiles,               // found files are copied; no scan is held
        SavingFilesPaused,         // found files are copied while the scan sleeps
        SavingFilesThenStop,       // as above, and the scan stops when the copy ends
        CheckingStateFile,         // the scan-state destination is checked; no scan is held
        CheckingStateFilePaused,   // the same while the scan sleeps
        CheckingStateFileStopping, // the same while the scan stops
        EndingScanForState,        // the scan ends so that its state can be written
        WritingStateFile,
    };

    explicit ClientController(QObject* parent = nullptr, ClientControllerSeams seams = {});
    ~ClientController() override;

    QVariantMap recoveryReceipt() const { return m_recoveryReceipt; }
    QVariantList devices() const { return m_deviceRows; }
    int selectedDeviceIndex() const { return m_selectedDeviceIndex; }
    int scanMode() const { return m_scanMode; }
    RecoveryResultModel* resultModel() { return &m_resultModel; }
    QObject* previewSession() const { return const_cast<recovery::PreviewSession*>(&m_previewSession); }
    bool busy() const;
    bool loadingScanState() const;
    bool canContinueScan() const;
    bool canSaveScanState() const;
    bool savingScanState() const;
    // The found files as they are now are what the scan state saved last holds.
    bool resultsInSavedState() const { return m_resultsInSavedState; }
    QString stateSaveMessage() const { return m_stateSaveMessage; }
    bool canStop() const;
    bool stopping() const;
    bool paused() const;
    bool canRecover() const;
    bool recovering() const;
    int recoveryProgress() const { return m_recoveryProgress; }
    QString recoveryMessage() const { return m_recoveryMessage; }
    bool recoveryCancelling() const { return m_recoveryCancel->load(); }
    int progress() const { return m_progress; }
    QString phase() const { return m_phase; }
    QString elapsedText() const { return m_elapsedText; }
    QString fileCountText() const { return m_fileCountText; }
    QString totalSizeText() const { return m_totalSizeText; }
    QString remainingTimeText() const { return m_remainingTimeText; }
    QString workflowModeText() const { return m_workflowModeText; }
    QString statusMessage() const { return m_statusMessage; }
    QString resultSourceName() const { return m_resultSource.displayName; }
    bool scanFailed() const { return m_scanFailed; }

    void setSelectedDeviceIndex(int index);
    void setScanMode(int mode);

    Q_INVOKABLE void saveScanState(const QVariant& file);
    Q_INVOKABLE void cancelRecovery();
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE bool restartAsAdministrator();
    Q_INVOKABLE void addImageFile(const QVariant& url);
    Q_INVOKABLE void addFolder(const QVariant& url);
    Q_INVOKABLE void startScan(const QStringList& fileTypes);
    Q_INVOKABLE void startSavedStateScan(const QVariant& stateFile, const QStringList& fileTypes);
    Q_INVOKABLE void startSmartScan(const QStringList& fileTypes);
    Q_INVOKABLE void stopScan();
    Q_INVOKABLE void pauseScan();
    Q_INVOKABLE void resumeScan();
    Q_INVOKABLE void continueScan();
    Q_INVOKABLE void recoverCheckedFiles(const QVariant& outputDirectory);
    Q_INVOKABLE QVariantMap recoverySaveInfo(const QVariant& outputDirectory) const;
    Q_INVOKABLE void requestPreview(int row, int maxEdge);
    Q_INVOKABLE void setThumbnailViewport(int firstRow, int lastRow, int maxEdge);
    Q_INVOKABLE void setThumbnailViewport(int firstRow, int lastRow);
    Q_INVOKABLE void openContentPreview(int row, bool autoplay);
    Q_INVOKABLE void openContentPreview(int row);
    Q_INVOKABLE void clearContentPreview();
    Q_INVOKABLE QString modeDescription(int mode) const;

    DeviceItem selectedDevice() const;
    QString scanModeTitle(int mode) const;
    static RecoveryMode recoveryModeOf(int scanMode);
    // The chosen path with the scan-state suffix added unless it has it.
    static QString scanStateFileName(const QString& path);
    // Source whose results the model holds; its engine handle decides continuing.
    DeviceItem resultSource() const { return m_resultSource; }
    RecoveryTask* currentTask() const { return m_task; }
    bool scanStartPending() const { return m_workPhase == WorkPhase::Preparing; }
    bool smartScanActive() const { return m_smartScanActive; }
    QVariantMap currentResumeState() const { return m_resumeState; }

    // Every preview worker is recorded here: a scan start waits for them.
    void addPreviewFuture(const QFuture<void>& future) { m_previewFutures.addFuture(future); }
    QString thumbnailFolder() const { return m_thumbnailCache.folder(); }
    int thumbnailMaxEdge() const { return m_thumbnailMaxEdge; }
    int thumbnailJobCount() const { return int(m_thumbnailJobs.size()); }
    // Forgets every preview and thumbnail of the current epoch; late results
    // of running workers are dropped.
    void resetPreviewCache();
    // The preview workers' results, queued to the GUI thread.
    void deliverContentPreview(Generation::Token run, quint32 sessionRequest, const QByteArray& bytes,
                               const QString& type, const QString& message);
    void deliverThumbnail(quint64 fileKey, const QString& url, bool ready, Generation::Token run,
                          const std::shared_ptr<std::atomic<bool>>& cancelFlag);

    void updateMetrics(quint64 fileCount);
    // Shows the times of a clock carried in from elsewhere.
    void showTimes(const ScanClock& clock)
    {
        m_clock = clock;
        updateTimes();
    }
    // The elapsed and remaining times as the clock has them now.
    void updateTimes();
    void tickClock();
    void setProgress(int progress);
    void setPhase(const QString& text);
    void setWorkflowModeText(const QString& text);
    void setStatusMessage(const QString& text);

signals:
    void recoveryChanged();
    void previewsAvailable();
    void stateSaveChanged();
    void scanStateSaved(bool ok, QString message);
    void resultSourceChanged();
    void scanStateLoadFailed(QString message);
    void recoveryReceiptChanged();
    void devicesChanged();
    void selectedDeviceIndexChanged();
    void scanModeChanged();
    void busyChanged();
    void canStopChanged();
    void stoppingChanged();
    void pausedChanged();
    void canRecoverChanged();
    void progressChanged();
    void phaseChanged();
    void metricsChanged();
    void workflowModeTextChanged();
    void statusMessageChanged();

private:
    void rebuildDeviceMaps();
    void appendDevice(const DeviceItem& item);
    int defaultSelection() const;
    void startScanInternal(const QStringList& fileTypes, int mode, bool clearResults, const QString& stateFilePath,
                           bool resume, bool ready);
    void removeRowsBelow(const DeviceItem& source);
    RecoveryOptions taskOptions(const DeviceItem& source, int mode, const QStringList& fileTypes,
                                const QString& stateFilePath, bool resume) const;
    void connectTask();
    void onStateLoaded();
    void onFilesFound(const QList<RecoveryFileItem>& files);
    void onTaskProgress(int percent, const QString& phase, qulonglong fileCount, double elapsedSeconds);
    void onTaskStatus(const QString& status);
    void finishTask(bool ok, const QString& message);
    void endTask(bool ok, const QString& message);
    void beginStopping();
    void cleanupTask();
    // Empties the list, the result source and the progress.
    void forgetResults();
    void startNextSmartStage();
    void startRecoveryWhenPaused(const QList<RecoveryFileItem>& items, const QString& directory);
    void finishRecovery(const RecoverySummary& summary, const QString& directory);
    void onStateDestinationChecked(const QString& error);
    void setWorkPhase(WorkPhase phase);
    void writeScanState();
    void onScanStateWritten(const QString& error, const QString& path);
    void afterPreviewsDrained(Generation::Token start, const std::function<void()>& action);
    bool previewsHeld() const;
    void startVisibleThumbnails();
    void startThumbnailJob(const RecoveryFileItem& item);
    bool thumbnailsOnDisk();
    qint64 pauseWaitElapsed() const;

    ClientControllerSeams m_seams;
    DeviceService m_deviceService;
    RecoveryService m_recoveryService;
    QList<DeviceItem> m_deviceItems;
    QVariantList m_deviceRows;
    QVariantMap m_recoveryReceipt;
    SharedEngineDevice m_resumeDevice;
    QVariantMap m_resumeState;
    QString m_pendingStatePath;
    QString m_stateSaveMessage;
    bool m_resultsInSavedState = false;
    QFuture<void> m_stateSaveFuture;
    QThreadPool m_stateSavePool;
    // Drops a scan start that a stop or a newer start overtook.
    Generation m_startGeneration;
    DeviceItem m_resultSource;
    bool m_scanFailed = false;
    RecoveryResultModel m_resultModel;
    recovery::PreviewSession m_previewSession;
    QThreadPool m_previewPool;
    QPointer<RecoveryTask> m_task;
    QFuture<void> m_recoveryFuture;
    QThreadPool m_recoveryPool;
    bool m_resumeAfterRecovery = false;
    bool m_taskFinishedDuringRecovery = false;
    bool m_deferredFinishOk = false;
    QString m_deferredFinishMessage;
    int m_recoveryProgress = 0;
    QString m_recoveryMessage;
    QElapsedTimer m_recoveryTimer;
    std::shared_ptr<std::atomic<bool>> m_recoveryCancel;
    QStringList m_smartFileTypes;
    QList<int> m_smartStages;
    int m_selectedDeviceIndex = -1;
    int m_scanMode = DeepScan;
    int m_smartStageIndex = -1;
    WorkPhase m_workPhase = WorkPhase::Idle;
    bool m_smartScanActive = false;
    int m_progress = 0;
    QFutureSynchronizer<void> m_previewFutures;
    Generation m_contentPreviewGeneration;
    void* m_contentPreviewFileId = nullptr;
    bool m_contentPreviewAutoplay = false;
    QThreadPool m_thumbnailPool;
    ThumbnailCache m_thumbnailCache;
    Generation m_thumbnailGeneration;
    int m_thumbnailMaxEdge = 320;
    bool m_thumbnailViewportActive = false;
    QList<RecoveryFileItem> m_thumbnailQueue;
    QSet<quint64> m_visibleThumbnailIds;
    QHash<quint64, int> m_thumbnailRows;
    QSet<quint64> m_failedThumbnailIds;
    QHash<quint64, std::shared_ptr<std::atomic<bool>>> m_thumbnailJobs;
    QHash<quint64, QString> m_thumbnailUrls;
    QHash<quint64, bool> m_thumbnailReady;
    // Whether the cache folder may be written for the source it was decided for.
    IBDevice* m_thumbnailSafetySource = nullptr;
    QString m_thumbnailSafetyName;
    bool m_thumbnailSafetyKnown = false;
    bool m_thumbnailsOnDisk = false;
    // The scan's time across pauses, continuations and saved states; the
    // timer shows it moving while the scan runs.
    ScanClock m_clock;
    QTimer m_clockTimer;
    QString m_phase;
    QString m_elapsedText;
    QString m_fileCountText;
    QString m_totalSizeText;
    QString m_remainingTimeText;
    QString m_workflowModeText;
    QString m_statusMessage;
};

} // namespace ovk
