/*
 * Runs the recovery page from a single work phase: a table gives the flags of each phase, and
 * setWorkPhase compares the old row with the new one to decide which signals go out. The
 * constructor fills the seams left empty with the real services and ties the result list's signals
 * to the count and size shown. While a scan runs, a one-second timer passes the task's elapsed
 * seconds to the clock, and the time texts are built from that clock. The destructor waits for the
 * workers before the members are destroyed.
 */
#include "app/recovery/ClientController.h"

#include <QCoreApplication>
#include <QLocale>

#include "app/common/Translation.h"
#include "app/recovery/RecoveredBytes.h"
#include "app/recovery/scanstate/ScanStateResume.h"
#include "engine/core/BCDevice.h"

namespace ovk {

namespace {

struct ModeEntry {
    int scanMode;
    // Holds the source text, marked for translation here but translated only in scanModeTitle, so
    // a title follows the language in effect at the time of the call.
    const char* title;
    RecoveryMode recoveryMode;
};

// The one mapping of the page's scan modes onto task modes and titles.
constexpr ModeEntry kModes[] = {
    {ClientController::QuickScan, QT_TRANSLATE_NOOP("Vemtra", "快速扫描"), RecoveryMode::Quick},
    {ClientController::DeepScan, QT_TRANSLATE_NOOP("Vemtra", "深度扫描"), RecoveryMode::Deep},
    {ClientController::FormatRecovery, QT_TRANSLATE_NOOP("Vemtra", "格式化恢复"), RecoveryMode::Format},
    {ClientController::PartitionRecovery, QT_TRANSLATE_NOOP("Vemtra", "分区恢复"), RecoveryMode::Partition},
    {ClientController::DeleteRecovery, QT_TRANSLATE_NOOP("Vemtra", "删除扫描"), RecoveryMode::Delete},
    {ClientController::RawRecovery, QT_TRANSLATE_NOOP("Vemtra", "原始恢复"), RecoveryMode::Raw},
    {ClientController::SavedStateRecovery, QT_TRANSLATE_NOOP("Vemtra", "加载扫描状态"), RecoveryMode::SavedState},
};

// Returns a pointer into the constant table, or null for a mode that has no row; each caller then
// picks its own fallback.
const ModeEntry* modeEntry(int mode)
{
    for (const ModeEntry& entry : kModes)
        if (entry.scanMode == mode)
            return &entry;
    return nullptr;
}

using Phase = ClientController::WorkPhase;

// The table fills these rows by position with bare bools, so the field order must match its
// columns: swapping two fields would still compile and change what the phases allow.
struct PhaseFlags {
    Phase phase;
    bool busy;
    bool canStop;
    // Also true while files are saved or a state file is checked with the scan asleep, so it does
    // not by itself mean the Paused phase.
    bool paused;
    bool stopping;
    bool savingFiles;
    bool savingState;
};

// The one place that says what each phase allows and shows.
constexpr PhaseFlags kPhaseFlags[] = {
    //                                 busy   canStop paused stopping files  state
    {Phase::Idle,                      false, false,  false, false,   false, false},
    {Phase::Preparing,                 true,  true,   false, false,   false, false},
    {Phase::Scanning,                  true,  true,   false, false,   false, false},
    {Phase::Paused,                    true,  true,   true,  false,   false, false},
    {Phase::Stopping,                  true,  false,  false, true,    false, false},
    {Phase::SavingFiles,               true,  false,  false, false,   true,  false},
    {Phase::SavingFilesPaused,         true,  true,   true,  false,   true,  false},
    {Phase::SavingFilesThenStop,       true,  false,  true,  false,   true,  false},
    {Phase::CheckingStateFile,         false, false,  false, false,   false, true},
    {Phase::CheckingStateFilePaused,   true,  true,   true,  false,   false, true},
    {Phase::CheckingStateFileStopping, true,  false,  false, true,    false, true},
    {Phase::EndingScanForState,        true,  false,  false, true,    false, true},
    {Phase::WritingStateFile,          true,  false,  false, false,   false, true},
};

// The scan time so far, with the decimals of the language in effect.
QString elapsedTextOf(double seconds) { return trVemtra("耗时 %1s").arg(QLocale().toString(seconds, 'f', 1)); }

// A phase without a row reads as the first one, so Idle has to stay at the top, and a new phase
// needs its own row or the page will show it as not busy.
const PhaseFlags& flagsOf(Phase phase)
{
    for (const PhaseFlags& flags : kPhaseFlags)
        if (flags.phase == phase)
            return flags;
    return kPhaseFlags[0];
}

} // namespace

// m_seams is declared before m_thumbnailCache, and members are initialised in declaration order,
// so thumbnailRoot is already in place when the cache is built from it.
ClientController::ClientController(QObject* parent, ClientControllerSeams seams)
    : QObject(parent)
    , m_seams(std::move(seams))
    , m_recoveryCancel(std::make_shared<std::atomic<bool>>(false))
    , m_thumbnailCache(m_seams.thumbnailRoot)
{
    if (!m_seams.readBytes)
        m_seams.readBytes = readRecoveredBytes;
    // Pictures of deleted files left by a run that did not end cleanly.
    m_thumbnailCache.removeFolder();
    if (!m_seams.createTask)
        m_seams.createTask = [this](const RecoveryOptions& options, QObject* owner) {
            return m_recoveryService.createTask(options, owner);
        };
    if (!m_seams.listDevices)
        m_seams.listDevices = [this](bool* refused) { return m_deviceService.enumerateLocalDevices(refused); };
    // The default copy captures nothing and uses a RecoveryService of its own, so the save's
    // worker does not share m_recoveryService with the controller.
    if (!m_seams.recoverFiles)
        m_seams.recoverFiles = [](const QList<RecoveryFileItem>& items, const QString& directory,
                                  const std::function<void(int, int)>& progress, const std::function<bool()>& cancel) {
            return RecoveryService().recoverFiles(items, directory, progress, cancel);
        };

    m_phase = trVemtra("就绪");
    m_workflowModeText = trVemtra("就绪");
    m_statusMessage = trVemtra("就绪");
    m_elapsedText = elapsedTextOf(0);
    m_fileCountText = trVemtra("发现 %n 个文件", 0);
    m_totalSizeText = trVemtra("占用 0 B");
    m_remainingTimeText = trVemtra("预计剩余 --");

    // Only the interval is set here; setWorkPhase starts and stops the timer.
    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &ClientController::tickClock);

    // Files that arrive after a save are not in the saved state.
    connect(&m_resultModel, &RecoveryResultModel::countChanged, this, [this] { m_resultsInSavedState = false; });
    // Connected after the lambda that clears m_resultsInSavedState: Qt calls slots in connection
    // order, so the flag is already false when the page reads it again.
    connect(&m_resultModel, &RecoveryResultModel::countChanged, this, &ClientController::stateSaveChanged);
    connect(&m_resultModel, &RecoveryResultModel::countChanged, this, &ClientController::canRecoverChanged);
    connect(&m_resultModel, &RecoveryResultModel::totalSizeChanged, this, [this] {
        m_totalSizeText = trVemtra("占用 %1").arg(m_resultModel.totalSizeText());
        emit metricsChanged();
    });
    // The count beside the list is the list's own, batch by batch.
    connect(&m_resultModel, &RecoveryResultModel::countChanged, this, [this] {
        m_fileCountText = trVemtra("发现 %n 个文件", m_resultModel.count());
        emit metricsChanged();
    });

    // A pool with one thread runs its jobs one after another; only thumbnails may run two at a
    // time.
    m_previewPool.setMaxThreadCount(1);
    m_thumbnailPool.setMaxThreadCount(2);
    m_stateSavePool.setMaxThreadCount(1);
    m_recoveryPool.setMaxThreadCount(1);

    refreshDevices();
}

ClientController::~ClientController()
{
    // Raised before the wait below, so that a copy polling the flag can end early instead of
    // running through all its files.
    m_recoveryCancel->exchange(true);
    m_recoveryFuture.waitForFinished();
    m_stateSaveFuture.waitForFinished();
    m_startGeneration.next();
    // Comes before the wait for the preview workers, so that results they still deliver belong to
    // an old epoch and are dropped.
    resetPreviewCache();
    m_previewFutures.waitForFinished();
    // Follows the wait, since a worker still running could write a picture into the folder again.
    m_thumbnailCache.removeFolder();
    if (m_task) {
        // The task is deleted while the controller's members still exist; QObject's own cleanup of
        // children would come only after they are destroyed.
        m_task->requestStop();
        delete m_task.data();
        m_task = nullptr;
    }
    m_recoveryFuture.waitForFinished();
}

// ---- derived values ----

bool ClientController::busy() const { return flagsOf(m_workPhase).busy; }
bool ClientController::canStop() const { return flagsOf(m_workPhase).canStop; }
bool ClientController::paused() const { return flagsOf(m_workPhase).paused; }
bool ClientController::stopping() const { return flagsOf(m_workPhase).stopping; }
bool ClientController::recovering() const { return flagsOf(m_workPhase).savingFiles; }
bool ClientController::savingScanState() const { return flagsOf(m_workPhase).savingState; }

bool ClientController::loadingScanState() const
{
    // The mode alone cannot tell a running load from an idle page with that mode chosen, so the
    // phase is checked as well.
    if (m_scanMode != SavedStateRecovery)
        return false;
    switch (m_workPhase) {
    case WorkPhase::Preparing:
    case WorkPhase::Scanning:
    case WorkPhase::Paused:
    case WorkPhase::Stopping:
        return true;
    default:
        return false;
    }
}

// Found files are read while nothing else reads the source, or while a scan
// that can pause for them runs.
bool ClientController::canRecover() const
{
    if (m_resultModel.count() == 0)
        return false;
    if (m_workPhase == WorkPhase::Idle)
        return true;
    // Scanning also covers the smart scan's quick step, so the phase alone does not prove that
    // there is a task to pause.
    return (m_workPhase == WorkPhase::Scanning || m_workPhase == WorkPhase::Paused)
           && m_scanMode != SavedStateRecovery && m_task;
}

bool ClientController::canSaveScanState() const
{
    if (!m_resultSource.device || m_resultModel.count() == 0)
        return false;
    // A running scan has to be paused before its state can be saved.
    return m_workPhase == WorkPhase::Idle || (m_workPhase == WorkPhase::Paused && m_task);
}

bool ClientController::canContinueScan() const
{
    // The device is tested first because the medium's size, against which the resume state is
    // checked, is asked of it.
    return m_workPhase == WorkPhase::Idle && m_resultSource.device
           && scanstate::validResumeState(m_resumeState, BCDevice::MediumSize(m_resultSource.device));
}

void ClientController::setWorkPhase(WorkPhase phase)
{
    if (phase == m_workPhase)
        return;
    const PhaseFlags& before = flagsOf(m_workPhase);
    const PhaseFlags& after = flagsOf(phase);
    // Set before any signal, so a slot that calls busy() or canStop() reads the new phase. Going
    // from Scanning to Paused, for example, emits pausedChanged but neither busyChanged nor
    // canStopChanged, since both rows hold true for those two.
    m_workPhase = phase;
    // Stopping is announced before busy: a page that sees busy end already
    // knows whether a stop ended it.
    if (before.stopping != after.stopping)
        emit stoppingChanged();
    if (before.busy != after.busy)
        emit busyChanged();
    if (before.canStop != after.canStop)
        emit canStopChanged();
    if (before.paused != after.paused)
        emit pausedChanged();
    if (before.savingFiles != after.savingFiles)
        emit recoveryChanged();
    if (phase == WorkPhase::Scanning)
        m_clockTimer.start();
    else
        m_clockTimer.stop();
    // Sent on every change of phase, because canSaveScanState, canContinueScan and canRecover test
    // the phase itself and can change when no flag in the table does.
    emit stateSaveChanged();
    emit canRecoverChanged();
}

// ---- setters ----

void ClientController::setSelectedDeviceIndex(int index)
{
    // The choice is frozen while a scan start waits for the preview readers.
    if (scanStartPending() || index == m_selectedDeviceIndex)
        return;
    m_selectedDeviceIndex = index;
    emit selectedDeviceIndexChanged();
}

void ClientController::setScanMode(int mode)
{
    if (mode == m_scanMode)
        return;
    m_scanMode = mode;
    emit scanModeChanged();
}

void ClientController::setProgress(int progress)
{
    // Clamped before the comparison, so a report of 130 while 100 is shown emits nothing.
    progress = qBound(0, progress, 100);
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void ClientController::setPhase(const QString& text)
{
    // While a stop is under way the given text is dropped, not kept for later, so the caller has
    // to set the phase text again once the stop has ended.
    const QString phase = stopping() ? trVemtra("正在停止") : text;
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void ClientController::setWorkflowModeText(const QString& text)
{
    if (text == m_workflowModeText)
        return;
    m_workflowModeText = text;
    emit workflowModeTextChanged();
}

void ClientController::setStatusMessage(const QString& text)
{
    if (text == m_statusMessage)
        return;
    m_statusMessage = text;
    emit statusMessageChanged();
}

// ---- modes and metrics ----

RecoveryMode ClientController::recoveryModeOf(int scanMode)
{
    const ModeEntry* entry = modeEntry(scanMode);
    return entry ? entry->recoveryMode : RecoveryMode::Quick;
}

QString ClientController::modeDescription(int mode) const
{
    return RecoveryService::modeDescription(recoveryModeOf(mode));
}

QString ClientController::scanModeTitle(int mode) const
{
    const ModeEntry* entry = modeEntry(mode);
    return entry ? QCoreApplication::translate("Vemtra", entry->title) : trVemtra("扫描");
}

void ClientController::updateMetrics(quint64 fileCount)
{
    m_fileCountText = trVemtra("发现 %n 个文件", qint64(fileCount));
    m_totalSizeText = trVemtra("占用 %1").arg(m_resultModel.totalSizeText());
    // Emits metricsChanged for the count and size set above too.
    updateTimes();
}

void ClientController::updateTimes()
{
    m_elapsedText = elapsedTextOf(m_clock.elapsed());
    const double remaining = m_clock.remaining();
    // Decimals as the language in effect writes them.
    const QLocale locale;
    // Full progress outranks the estimate, and a negative estimate means there is none to show.
    // Otherwise the largest fitting unit is used: 5400 seconds read as 1.5 hours, 90 as 1.5
    // minutes and 45 as 45 seconds.
    if (m_progress >= 100)
        m_remainingTimeText = trVemtra("预计剩余 0 秒");
    else if (remaining < 0)
        m_remainingTimeText = trVemtra("预计剩余 --");
    else if (remaining >= 3600)
        m_remainingTimeText = trVemtra("预计剩余 %1 小时").arg(locale.toString(remaining / 3600, 'f', 1));
    else if (remaining >= 60)
        m_remainingTimeText = trVemtra("预计剩余 %1 分钟").arg(locale.toString(remaining / 60, 'f', 1));
    else
        m_remainingTimeText = trVemtra("预计剩余 %1 秒").arg(locale.toString(remaining, 'f', 0));
    emit metricsChanged();
}

void ClientController::tickClock()
{
    // The elapsed seconds of a task that loads a saved state do not reach the clock from here.
    if (!m_task || m_workPhase != WorkPhase::Scanning || m_scanMode == SavedStateRecovery)
        return;
    m_clock.tick(m_task->elapsedSeconds());
    updateTimes();
}

} // namespace ovk
