/*
 * Drives a scan from the request to its end: readies the controller, creates and starts a task,
 * takes in its signals and settles the results. A start runs in two passes, because preview
 * readers have to finish before the task may use the engine. m_workPhase decides which requests
 * are accepted at any moment, so the order in which it changes matters. A smart scan chains
 * several modes through the same start and end code until a stage leaves files in the list, the
 * stages run out or the source is gone. The end of a task can also set off a scan-state write that
 * was waiting for it.
 */
#include "app/recovery/ClientController.h"

#include <QTimer>

#include "app/common/LocalPath.h"
#include "app/common/Translation.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "app/recovery/scanstate/ScanStateResume.h"
#include "engine/core/BCDevice.h"

namespace ovk {

namespace {

QString noHandleText()
{
    return trVemtra("当前扫描对象没有可用的底层句柄，请以管理员身份运行后重试，或加载磁盘镜像文件。");
}

} // namespace

// Polls instead of blocking: while a preview is unfinished it calls itself again 25 ms later, and
// the event loop keeps running in between. The token is checked in each round, so a start that was
// cancelled or replaced by a newer one ends here without running its action. With no preview
// running, the action runs at once, inside the caller's own call.
void ClientController::afterPreviewsDrained(Generation::Token start, const std::function<void()>& action)
{
    if (!m_startGeneration.isCurrent(start))
        return;
    const QList<QFuture<void>> futures = m_previewFutures.futures();
    const bool running = std::any_of(futures.begin(), futures.end(), [](const QFuture<void>& f) { return !f.isFinished(); });
    if (!running) {
        m_previewFutures.clearFutures();
        action();
        return;
    }
    QTimer::singleShot(25, Qt::PreciseTimer, this, [this, start, action] { afterPreviewsDrained(start, action); });
}

void ClientController::startScan(const QStringList& fileTypes)
{
    if (m_workPhase != WorkPhase::Idle)
        return;
    // Between two stages a smart scan leaves the phase Idle with a timer pending. Clearing the
    // flag makes that timer do nothing; otherwise it would start its next stage on top of this
    // scan.
    m_smartScanActive = false;
    startScanInternal(fileTypes, m_scanMode, true, QString(), false, false);
}

void ClientController::startSavedStateScan(const QVariant& stateFile, const QStringList& fileTypes)
{
    if (m_workPhase != WorkPhase::Idle)
        return;
    const QString path = localPathOf(stateFile);
    if (path.trimmed().isEmpty()) {
        setStatusMessage(trVemtra("请先选择扫描状态文件。"));
        return;
    }
    // The rows stay for now (clearResults is false); onStateLoaded() replaces them once the task
    // reports a loaded state.
    m_smartScanActive = false;
    startScanInternal(fileTypes, SavedStateRecovery, false, path, false, false);
}

void ClientController::continueScan()
{
    if (!canContinueScan())
        return;
    int mode = DeepScan;
    // A map without a mode reads as 0 and, like any number outside 1 to 3, continues as a deep
    // scan.
    switch (m_resumeState.value(QStringLiteral("mode"), 0).toInt()) {
    case 1: mode = DeleteRecovery; break;
    case 2: mode = FormatRecovery; break;
    case 3: mode = RawRecovery; break;
    default: break;
    }
    m_smartScanActive = false;
    startScanInternal({}, mode, false, QString(), true, false);
}

// Runs twice for one start. The first call, with ready false, takes a new token, shows the
// preparing phase and returns; the second comes from afterPreviewsDrained() with ready true and
// creates the task. It does not check for other work under way, so callers must do that.
void ClientController::startScanInternal(const QStringList& fileTypes, int mode, bool clearResults,
                                         const QString& stateFilePath, bool resume, bool ready)
{
    // Looked up anew in each pass: a fresh scan reads the device that is selected once the
    // previews have drained, which may differ from the one selected at the request.
    const DeviceItem source = resume ? m_resultSource : selectedDevice();
    if (mode != SavedStateRecovery && !source.device) {
        // The source may have gone while the previews drained.
        if (ready)
            setWorkPhase(WorkPhase::Idle);
        setStatusMessage(noHandleText());
        return;
    }
    if (!ready) {
        // Preview readers use the engine too: the scan waits until they end.
        const Generation::Token start = m_startGeneration.next();
        setScanMode(mode);
        setWorkPhase(WorkPhase::Preparing);
        setProgress(0);
        setPhase(trVemtra("正在准备扫描"));
        setStatusMessage(trVemtra("正在取消上次预览并准备扫描，请稍候。"));
        resetPreviewCache();
        // Captures copies, because the arguments are references and a timer may run this after the
        // caller has returned.
        afterPreviewsDrained(start, [=, this] {
            startScanInternal(fileTypes, mode, clearResults, stateFilePath, resume, true);
        });
        return;
    }

    if (clearResults) {
        resetPreviewCache();
        m_resultModel.clear();
        m_resumeDevice.reset();
        m_resumeState.clear();
    }
    // A continuation keeps its source and a loaded state brings one in onStateLoaded(), so only a
    // fresh scan takes it from the selection.
    if (mode != SavedStateRecovery && !resume) {
        removeRowsBelow(source);
        m_resultSource = source;
        emit resultSourceChanged();
    }
    m_scanFailed = false;
    setProgress(0);
    // A continuation, and each stage of a smart scan after the first, adds to
    // the time the scan has taken; a loaded state brings its own.
    const bool carries = resume || (m_smartScanActive && m_smartStageIndex > 0);
    // If the delete stage of a smart scan ended at 40 s, the deep stage starts from 40; a plain
    // scan starts from 0.
    m_clock.start(carries ? m_clock.elapsed() : 0, resume ? -1 : 0);
    updateMetrics(resume ? quint64(m_resultModel.count()) : 0);
    setPhase(trVemtra("准备扫描"));
    setScanMode(mode);
    setWorkflowModeText(scanModeTitle(mode));
    setStatusMessage(trVemtra("正在启动%1任务。").arg(scanModeTitle(mode)));
    if (resume)
        setStatusMessage(scanstate::resumeDescription(m_resumeState));

    m_task = m_seams.createTask(taskOptions(source, mode, fileTypes, stateFilePath, resume), this);
    // Connected before start(), so that no signal the task emits early is lost.
    connectTask();
    setWorkPhase(WorkPhase::Scanning);
    m_task->start();
    if (resume)
        emit previewsAvailable();
}

RecoveryOptions ClientController::taskOptions(const DeviceItem& source, int mode, const QStringList& fileTypes,
                                              const QString& stateFilePath, bool resume) const
{
    RecoveryOptions options;
    const bool loadsState = mode == SavedStateRecovery;
    options.source = loadsState ? DeviceItem() : source;
    options.mode = recoveryModeOf(mode);
    options.statePath = loadsState ? stateFilePath : QString();
    options.fileTypes = fileTypes;
    if (loadsState)
        options.candidateDevices = m_deviceItems;
    if (resume) {
        // Without a device of a loaded state the engine keeps ownership.
        options.resumeDevice = m_resumeDevice
                                   ? m_resumeDevice
                                   : SharedEngineDevice(dynamic_cast<BCDevice*>(m_resultSource.device), [](BCDevice*) {});
        options.resumeSource = m_resultSource;
        options.resumeMap = m_resumeState;
    }
    return options;
}

// Queued connections run the slots from the receiver's event loop, never inside the task's own
// call. Signals emitted by one thread reach the controller in order, so a batch sent before
// finished() is in the list when finishTask() looks at the count.
void ClientController::connectTask()
{
    RecoveryTask* task = m_task;
    connect(task, &RecoveryTask::stateLoaded, this, &ClientController::onStateLoaded, Qt::QueuedConnection);
    connect(task, &RecoveryTask::filesFound, this, &ClientController::onFilesFound, Qt::QueuedConnection);
    connect(task, &RecoveryTask::filesRefreshed, &m_resultModel, &RecoveryResultModel::refreshMetadata,
            Qt::QueuedConnection);
    connect(task, &RecoveryTask::filesWithdrawn, &m_resultModel, &RecoveryResultModel::removeFiles,
            Qt::QueuedConnection);
    connect(task, &RecoveryTask::progressChanged, this, &ClientController::onTaskProgress, Qt::QueuedConnection);
    connect(task, &RecoveryTask::statusChanged, this, &ClientController::onTaskStatus, Qt::QueuedConnection);
    connect(task, &RecoveryTask::finished, this, &ClientController::finishTask, Qt::QueuedConnection);
}

// Earlier results stand until this moment. The controller takes its own share of the device, so
// that it outlives the task, which cleanupTask() deletes.
void ClientController::onStateLoaded()
{
    if (!m_task)
        return;
    const LoadedScanState loaded = m_task->loadedState;
    resetPreviewCache();
    m_resultModel.clear();
    m_resumeDevice = loaded.device;
    m_resumeState = loaded.resumeMap;
    m_resultSource = loaded.source;
    emit resultSourceChanged();
}

void ClientController::onFilesFound(const QList<RecoveryFileItem>& files)
{
    m_resultModel.appendBatch(files);
    // Acknowledged only after the rows are in the list. A batch that arrives when m_task is
    // already null is still shown, but there is no task left to answer.
    if (m_task)
        m_task->acknowledgeFiles();
}

void ClientController::onTaskProgress(int percent, const QString& phase, qulonglong fileCount, double elapsedSeconds)
{
    setProgress(percent);
    setPhase(phase);
    // The engine counts files before they reach the list; the list is what the user sees.
    Q_UNUSED(fileCount);
    // Loading is not scanning time, so it does not feed the clock. The status text changes only
    // while Scanning, since progress still queued after a pause or stop would overwrite their
    // messages.
    if (m_scanMode != SavedStateRecovery) {
        m_clock.report(percent, elapsedSeconds);
        if (m_workPhase == WorkPhase::Scanning)
            setStatusMessage(trVemtra("正在进行%1。").arg(m_workflowModeText));
    }
    updateMetrics(quint64(m_resultModel.count()));
}

void ClientController::onTaskStatus(const QString& status)
{
    setPhase(status);
    if (m_workPhase == WorkPhase::EndingScanForState || m_workPhase == WorkPhase::WritingStateFile) {
        m_stateSaveMessage = status;
        emit stateSaveChanged();
    }
}

void ClientController::cleanupTask()
{
    if (m_task)
        m_task->deleteLater();
    // Null at once, although the object itself goes later from the event loop; slots that run late
    // test this pointer.
    m_task = nullptr;
}

void ClientController::finishTask(bool ok, const QString& message)
{
    // Ending now would delete the task, and could start another stage or a state write, in the
    // middle of a file recovery. Only the outcome is kept, and m_task stays set.
    if (recovering()) {
        m_taskFinishedDuringRecovery = true;
        m_deferredFinishOk = ok;
        m_deferredFinishMessage = message;
        return;
    }
    endTask(ok, message);
}

// The order matters: what is needed from the task is read before cleanupTask() clears m_task, then
// a smart scan may move on to its next stage, and only a final end sets the closing phase and
// messages and starts a waiting write.
void ClientController::endTask(bool ok, const QString& message)
{
    const bool loadsState = m_scanMode == SavedStateRecovery;
    const bool failedLoad = loadsState && !ok;
    const bool sourceChanged = loadsState && m_task && m_task->loadedState.sourceChanged;
    // A state file that was refused leaves nothing of an earlier scan in view,
    // which would pass for part of that state; a load the user stopped keeps
    // what the window held.
    const bool refusedLoad = failedLoad && m_task && !m_task->loadedState.device &&
                             m_task->failureKind() != FailureKind::Stopped;
    // No other way of scanning reads a disk that is gone.
    const bool sourceGone = m_task && m_task->failureKind() == FailureKind::SourceGone;
    if (m_task) {
        // A load that failed after opening its device drops the map onStateLoaded() had set. A
        // scan hands over the task's map even if it failed or was stopped. A load that succeeded
        // leaves the map alone.
        if (failedLoad && m_task->loadedState.device)
            m_resumeState.clear();
        else if (!loadsState)
            m_resumeState = m_task->resumeState;
    }
    m_scanFailed = loadsState ? failedLoad : !ok;
    if (m_task && !loadsState) {
        m_clock.tick(m_task->elapsedSeconds());
        updateTimes();
    }
    cleanupTask();
    if (refusedLoad)
        forgetResults();

    m_fileCountText = trVemtra("发现 %n 个文件", m_resultModel.count());
    emit metricsChanged();

    // A stage that failed also leads to the next one, as ok is not tested here. With four stages,
    // index 2 still moves on (3 < 4), while index 3 falls through to the normal end. A stop during
    // the 180 ms gap clears m_smartScanActive, and the timer's call then returns at once.
    if (m_smartScanActive && !sourceGone && m_resultModel.count() == 0 &&
        m_smartStageIndex + 1 < m_smartStages.size()) {
        setWorkPhase(WorkPhase::Idle);
        setPhase(trVemtra("%1未发现文件").arg(m_workflowModeText));
        setStatusMessage(trVemtra("%1未发现文件，正在切换到下一种扫描策略。").arg(m_workflowModeText));
        ++m_smartStageIndex;
        QTimer::singleShot(180, this, [this] { startNextSmartStage(); });
        return;
    }

    m_smartScanActive = false;
    // A scan-state save that waited for this end goes on.
    WorkPhase next = WorkPhase::Idle;
    // If the destination is still being checked, CheckingStateFile tells
    // onStateDestinationChecked() that no scan is left to end and it can write directly.
    switch (m_workPhase) {
    case WorkPhase::CheckingStateFilePaused:
    case WorkPhase::CheckingStateFileStopping:
        next = WorkPhase::CheckingStateFile;
        break;
    case WorkPhase::EndingScanForState:
        next = WorkPhase::WritingStateFile;
        break;
    default:
        break;
    }
    setWorkPhase(next);
    if (loadsState) {
        if (!ok)
            setPhase(trVemtra("加载未完成"));
        else
            setPhase(canContinueScan() ? trVemtra("扫描已停止（已加载状态）") : trVemtra("加载完成"));
    } else {
        setPhase(message);
    }
    setStatusMessage(message);
    if (ok) {
        if (loadsState) {
            m_clock.start(m_resumeState.value(QStringLiteral("elapsedSeconds")).toDouble(), -1);
            updateTimes();
        }
        if (loadsState && canContinueScan()) {
            const double saved = m_resumeState.value(QStringLiteral("progress")).toDouble();
            // A scan that can be continued never shows 100: a saved 0.5 gives 50, and 1.0 is held
            // at 99. A missing value reads as 0.
            setProgress(saved > 0.99 ? 99 : saved > 0 ? int(saved * 100) : 0);
            setStatusMessage(trVemtra("扫描状态已加载，可恢复文件或继续扫描。%1").arg(scanstate::resumeDescription(m_resumeState)));
        } else {
            setProgress(100);
        }
        if (sourceChanged)
            setStatusMessage(ScanStateLoader::sourceChangedText());
    }
    // Extends the message set above, so it has to come after the other status texts of this end.
    if (m_resultModel.count() > 0)
        setStatusMessage(
            trVemtra("%1 · 保留 %n 个文件，%2", m_resultModel.count()).arg(m_statusMessage, m_totalSizeText));
    if (failedLoad) {
        updateMetrics(quint64(m_resultModel.count()));
        emit scanStateLoadFailed(refusedLoad ? message : trVemtra("%1\n已有结果已保留。").arg(message));
    }
    // Last, because the write takes its progress, elapsed time and resume map from the members
    // settled above.
    if (next == WorkPhase::WritingStateFile)
        writeScanState();
}

void ClientController::forgetResults()
{
    resetPreviewCache();
    m_resultModel.clear();
    m_resumeDevice.reset();
    m_resumeState.clear();
    m_resultSource = DeviceItem();
    emit resultSourceChanged();
    m_clock.start(0, 0);
    setProgress(0);
}

void ClientController::startSmartScan(const QStringList& fileTypes)
{
    if (m_workPhase != WorkPhase::Idle)
        return;
    if (!selectedDevice().device) {
        setStatusMessage(noHandleText());
        return;
    }
    m_smartScanActive = true;
    m_smartFileTypes = fileTypes;
    m_smartStages = {QuickScan, DeleteRecovery, DeepScan, RawRecovery};
    m_smartStageIndex = 0;
    const Generation::Token start = m_startGeneration.next();
    setWorkPhase(WorkPhase::Preparing);
    setProgress(0);
    setPhase(trVemtra("正在准备扫描"));
    resetPreviewCache();
    // Results are cleared only after the previews have ended. The clock is zeroed here because the
    // later stages carry its time on.
    afterPreviewsDrained(start, [this] {
        m_resultModel.clear();
        m_resumeDevice.reset();
        m_resumeState.clear();
        m_clock.start(0, 0);
        updateMetrics(0);
        startNextSmartStage();
    });
}

void ClientController::startNextSmartStage()
{
    if (!m_smartScanActive)
        return;
    if (m_smartStageIndex < 0 || m_smartStageIndex >= m_smartStages.size()) {
        m_smartScanActive = false;
        setWorkPhase(WorkPhase::Idle);
        setProgress(100);
        setPhase(trVemtra("未发现可恢复文件"));
        setStatusMessage(trVemtra("已完成全部扫描策略，暂未发现可恢复文件。"));
        return;
    }
    const int mode = m_smartStages.at(m_smartStageIndex);
    setScanMode(mode);
    setWorkflowModeText(scanModeTitle(mode));
    if (mode != QuickScan) {
        startScanInternal(m_smartFileTypes, mode, false, QString(), false, false);
        return;
    }
    // This stage creates no task, it only waits 450 ms. Meanwhile the phase is Scanning with
    // m_task null, so pauseScan() ignores it and stopScan() takes its branch without a task.
    setWorkPhase(WorkPhase::Scanning);
    setProgress(6);
    setPhase(trVemtra("快速识别扫描对象"));
    setStatusMessage(trVemtra("正在快速识别扫描对象，随后自动进入删除扫描。"));
    QTimer::singleShot(450, this, [this] {
        if (!m_smartScanActive)
            return;
        setProgress(10);
        ++m_smartStageIndex;
        setWorkPhase(WorkPhase::Idle);
        startNextSmartStage();
    });
}

void ClientController::stopScan()
{
    // The scan is not stopped yet: the phase records the request, and the files being saved are
    // finished first.
    if (recovering()) {
        if (m_task) {
            m_resumeAfterRecovery = false;
            setWorkPhase(WorkPhase::SavingFilesThenStop);
            setStatusMessage(trVemtra("已请求停止扫描，将在本次恢复保存结束后停止。"));
        }
        return;
    }
    if (savingScanState() && !m_task)
        return;
    // The gap between two smart stages is not busy, hence the second test: a stop must still work
    // there.
    if (stopping() || (!busy() && !m_smartScanActive))
        return;
    m_smartScanActive = false;
    if (m_task) {
        beginStopping();
        return;
    }
    // Makes the pending token stale, so a start still waiting in afterPreviewsDrained() is dropped
    // at its next round.
    m_startGeneration.next();
    setWorkPhase(WorkPhase::Idle);
    setPhase(trVemtra("扫描已停止"));
    setStatusMessage(trVemtra("已取消扫描启动，已有结果保留。"));
}

// The task ends at its next check; finishTask() follows.
void ClientController::beginStopping()
{
    // A stop during a destination check keeps a checking phase, so the answer to that check is
    // still handled as part of a save.
    setWorkPhase(m_workPhase == WorkPhase::CheckingStateFilePaused ? WorkPhase::CheckingStateFileStopping
                                                                    : WorkPhase::Stopping);
    m_task->requestStop();
    setPhase(trVemtra("正在停止"));
    setStatusMessage(trVemtra("正在结束扫描任务，请稍候。已发现的文件会保留。"));
}

void ClientController::pauseScan()
{
    if (m_workPhase != WorkPhase::Scanning || !m_task)
        return;
    m_task->requestPause(true);
    setWorkPhase(WorkPhase::Paused);
    setPhase(trVemtra("扫描已暂停"));
    setStatusMessage(trVemtra("扫描已暂停，可继续扫描或停止任务。"));
}

// Wakes the same paused task. continueScan() differs: it starts a new task from the resume map of
// one that has ended.
void ClientController::resumeScan()
{
    if (m_workPhase != WorkPhase::Paused || !m_task)
        return;
    m_task->requestPause(false);
    setWorkPhase(WorkPhase::Scanning);
    setPhase(trVemtra("继续扫描"));
    setStatusMessage(trVemtra("已继续扫描。"));
}

} // namespace ovk
