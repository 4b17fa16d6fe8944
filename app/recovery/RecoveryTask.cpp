/*
 * Carries out one recovery run on a pool thread: a fresh scan, a resumed scan or the loading of a
 * saved state. start() claims the run and queues runScan(), which picks the path; during a scan
 * the engine calls back into Callback(), IsStop() and IsPause(), which also hold the worker while
 * paused. Files pass through appendFile() into a pending list that flushPendingFiles() sends in
 * batches, metered by permits. The stop and pause flags are shared with the controlling side.
 * Coverage and checkpoint must be read from the scan object before it is deleted, and finish()
 * comes last.
 */
#include "app/recovery/RecoveryTask.h"

#include "app/common/Translation.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "engine/core/BCDevice.h"
#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "app/recovery/scanstate/ScanStateResume.h"
#include "app/recovery/scanstate/ScanStateSources.h"
#include "engine/carve/bc_beep.h"
#include "platform/DiskTable.h"

namespace ovk {

namespace {

// An unforced flush sends a batch once 1024 files wait or 100 ms have passed since the last one,
// whichever comes first.
constexpr int kBatchLimit = 1024;
constexpr qint64 kFlushIntervalMs = 100;
constexpr qint64 kProgressIntervalMs = 100;
// How long the worker waits for a permit before it looks at the stop flag again.
constexpr int kPermitTryMs = 25;

// Why the engine has no scan of the mode for the source, and what does scan
// it: the file-system scans need a file system they read; carving needs none.
QString noScanObjectText(RecoveryMode mode)
{
    switch (mode) {
    case RecoveryMode::Quick:
    case RecoveryMode::Delete:
        return trVemtra("未找到快速扫描可读取的文件系统（NTFS、FAT 或 exFAT）。深度扫描或原始恢复仍可按文件特征找回其中的文件。");
    case RecoveryMode::Format:
    case RecoveryMode::Partition:
        return trVemtra("未找到格式化恢复可读取的文件系统（NTFS、FAT 或 exFAT）。深度扫描或原始恢复仍可按文件特征找回其中的文件。");
    default:
        return trVemtra("底层扫描对象创建失败");
    }
}

// A listed disk holds no file open until it is read, and opens again by its
// number, which follows the disk: a disk that is gone, or whose name another
// disk has taken, reads nothing. It is said so, rather than taken for a disk
// without a file system, or an empty one. Empty while the disk reads.
QString goneDiskText(IBDevice* device, const DeviceItem& source)
{
    namespace pf = vemtra::platform;
    auto* disk = dynamic_cast<BCDevice*>(device);
    char sector[512];
    // The one-sector read is the test itself: the disk's fate is asked only when a resting disk
    // fails it.
    if (!disk || !disk->IsResting() || disk->Read(0, sector, sizeof sector, false))
        return {};
    // A negative number means the source name gives no disk number, so nothing can be said about
    // its fate.
    const int number = scanstate::PartitionCatalog::sourceDisk(source.name);
    if (number < 0)
        return {};
    const pf::DiskFate fate = pf::diskFate(unsigned(number));
    const QString node = QString::fromStdString(fate.devicePath);
    switch (fate.kind) {
    // The disk is still there although the read failed, so no text is returned and the run goes
    // on.
    case pf::DiskFate::Kind::Present:
        break;
    case pf::DiskFate::Kind::Replaced:
        return trVemtra("所选磁盘已不在：%1 现在是另一块磁盘。请刷新设备列表后重新选择。").arg(node);
    case pf::DiskFate::Kind::Gone:
        return trVemtra("所选磁盘 %1 已不在：它已被移除或断开。请刷新设备列表后重新选择。")
            .arg(node.isEmpty() ? source.displayName : node);
    }
    return {};
}

// Every catalogue node under a device tree, devices breadth first and the
// nodes of each catalogue depth first. The visitor returns false to stop.
template <typename DeviceVisitor, typename NodeVisitor>
void walkCatalogues(BCDevice* top, DeviceVisitor beforeDevice, NodeVisitor visit)
{
    // The list grows while the loop runs over it, hence the index instead of iterators. Appending
    // children at the end is what makes the order breadth first.
    QList<BCDevice*> devices{top};
    for (int i = 0; i < devices.size(); ++i)
        for (IBDevice* child = devices[i]->GetChild(); child; child = child->GetBrother())
            devices.append(static_cast<BCDevice*>(child));
    // A false from either visitor ends the whole walk, not just the current device. A device
    // without a catalogue or root is passed over.
    for (BCDevice* device : devices) {
        if (!beforeDevice())
            return;
        BFileManager* catalogue = device->GetFileManager();
        void* root = nullptr;
        if (!catalogue || !catalogue->GetRoot(root))
            continue;
        QList<BFileInfor*> stack{static_cast<BFileInfor*>(root)};
        while (!stack.isEmpty()) {
            // The root is visited too, and the last sibling comes first: a root with children A
            // and B gives root, B, what lies under B, then A. An explicit stack keeps deep folder
            // trees off the call stack.
            BFileInfor* node = stack.takeLast();
            for (BFileInfor* child = node->child; child; child = child->brother)
                stack.append(child);
            if (!visit(node))
                return;
        }
    }
}

// Where a scan that did not complete can be continued: a carving-only deep scan
// from its safe restart offset, every other scan by running it again.
QVariantMap checkpointOf(IBScan* scan)
{
    auto* deep = dynamic_cast<BCDeep*>(scan);
    const bool raw = deep && deep->IsCarverOnly();
    // The offset is stored as decimal text, which resumeSavedState() parses back to 64 bits. A
    // "rebuild" checkpoint has offset 0 because it runs the scan again from the beginning.
    return QVariantMap{{QStringLiteral("version"), 1},
                       {QStringLiteral("kind"), raw ? QStringLiteral("raw") : QStringLiteral("rebuild")},
                       {QStringLiteral("offset"), raw ? QString::number(deep->m_restartOffset) : QStringLiteral("0")}};
}

} // namespace

RecoveryTask::RecoveryTask(const RecoveryOptions& taskOptions, QObject* parent)
    : QObject(parent), options(taskOptions), m_types(normalisedTypes(taskOptions.fileTypes, false))
{
}

RecoveryTask::~RecoveryTask()
{
    // The stop is set before the pause is lifted, so a sleeping worker wakes to end, not to scan
    // on. The wait is needed because the worker uses this object.
    m_stop.store(true);
    m_pause.store(false);
    wakePausedWorker();
    if (m_worker.isRunning())
        m_worker.waitForFinished();
}

// Brings "*.jpg", ".jpg" and " Jpg " to the same entry, "JPG". With keepEmpty an empty entry
// survives, and it matches files without an extension, since their suffix is empty too.
QSet<QString> RecoveryTask::normalisedTypes(const QStringList& types, bool keepEmpty)
{
    static const QRegularExpression kPrefix(QStringLiteral("^\\*?\\."));
    QSet<QString> set;
    for (QString type : types) {
        type = type.trimmed();
        type.remove(kPrefix);
        type = type.toUpper();
        if (!type.isEmpty() || keepEmpty)
            set.insert(type);
    }
    return set;
}

QString RecoveryTask::modeName(RecoveryMode mode)
{
    switch (mode) {
    case RecoveryMode::Quick:
        return trVemtra("快速扫描");
    case RecoveryMode::Delete:
        return trVemtra("删除扫描");
    case RecoveryMode::Deep:
        return trVemtra("深度扫描");
    case RecoveryMode::Format:
        return trVemtra("格式化恢复");
    case RecoveryMode::Partition:
        return trVemtra("分区恢复");
    case RecoveryMode::Raw:
        return trVemtra("原始恢复");
    case RecoveryMode::SavedState:
        return trVemtra("加载扫描状态");
    }
    return trVemtra("未知恢复");
}

// Pairs of modes share an engine scan and differ in their texts and checks. SavedState would give
// 0, but runScan() branches off before it asks.
int RecoveryTask::toScanType(RecoveryMode mode)
{
    switch (mode) {
    case RecoveryMode::Quick:
    case RecoveryMode::Delete:
        return BScanQuick;
    case RecoveryMode::Deep:
        return BScanStructuresAndCarving;
    case RecoveryMode::Format:
    case RecoveryMode::Partition:
        return BScanStructures;
    case RecoveryMode::Raw:
        return BScanCarving;
    default:
        return 0;
    }
}

QString RecoveryTask::progressTypeName(BCallbackProgressType type) const
{
    switch (type) {
    case BProgressScanning:
        return trVemtra("扫描设备");
    case BProgressBuildingResults:
        return trVemtra("构建结果");
    case BProgressReleasingNodes:
        return trVemtra("释放临时节点");
    case BProgressCountingFiles:
        return trVemtra("统计文件");
    }
    return trVemtra("扫描中");
}

void RecoveryTask::start()
{
    // The exchange lets one caller through: a start() during a run returns without touching that
    // run's flags or clocks.
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true))
        return;
    m_stop.store(false);
    m_pause.store(false);
    m_failure = FailureKind::None;
    m_coverage = {};
    m_scanExtent = 0;
    m_runTimer.start();
    m_pausedMs.store(0);
    // -1 stands for "not paused", because 0 is a valid moment for a pause to begin.
    m_pausedSince.store(-1);
    m_progressTimer.start();
    m_flushTimer.start();
    // Queued last, as the worker reads the flags and timers set above as soon as it runs.
    m_worker = QtConcurrent::run(QThreadPool::globalInstance(), [this] { runScan(); });
}

void RecoveryTask::waitForFinished()
{
    if (m_worker.isRunning())
        m_worker.waitForFinished();
}

void RecoveryTask::requestStop()
{
    m_stop.store(true);
    m_pause.store(false);
    wakePausedWorker();
}

void RecoveryTask::requestPause(bool paused)
{
    // A stop cannot be turned back into a pause.
    if (m_stop.load())
        return;
    // Cleared before the new request is posted, so that an acknowledgement seen later answers this
    // request and not an earlier one.
    m_pauseAcknowledged.store(false);
    m_pause.store(paused);
    // Needed for a repeated pause as well: a worker already asleep goes round its loop once and
    // sets the acknowledgement that was just cleared.
    wakePausedWorker();
}

void RecoveryTask::wakePausedWorker()
{
    // Taken so that the wake cannot fall between the worker's check and its wait.
    QMutexLocker lock(&m_pauseLock);
    m_pauseChanged.wakeAll();
}

// Gives back a permit that flushPendingFiles() took for a batch. If permits are not returned, the
// worker is held there until one comes or the run is stopped.
void RecoveryTask::acknowledgeFiles() { m_batchPermits.release(); }

// Time spent paused is not scan time: it counts neither in the elapsed time
// nor in the estimate made from it.
double RecoveryTask::elapsedSeconds() const
{
    if (!m_runTimer.isValid())
        return 0.0;
    const qint64 now = m_runTimer.elapsed();
    const qint64 since = m_pausedSince.load();
    // A pause still going on is not yet in m_pausedMs, so it is taken off separately: at 60000 ms,
    // with 10000 ms paused earlier and a pause since 55000, the result is 45.0 seconds.
    const qint64 pausing = since >= 0 ? now - since : 0;
    // The floor of 0 matters as a pause ends: the worker adds it to m_pausedMs before it resets
    // m_pausedSince, so a reader in between takes it off twice. A pause from 1000 to 10000 would
    // then give -8000.
    return double(std::max<qint64>(0, now - m_pausedMs.load() - pausing)) / 1000.0;
}

// The owner may refresh the device list as soon as it sees finished: the
// devices are let go first.
void RecoveryTask::endRun()
{
    m_devicesInUse.reset();
    m_running.store(false);
}

void RecoveryTask::finish(FailureKind failure, const QString& message)
{
    // Stored before the run is marked as ended, so whoever sees it ended can already read the
    // reason.
    m_failure = failure;
    endRun();
    emit finished(failure == FailureKind::None, message);
}

// Hands over the files still pending, then reports the run as stopped or as
// complete at 100 %.
void RecoveryTask::finishWithResults(const QString& stoppedText, const QString& doneStatus, const QString& doneText)
{
    // Forced, and ahead of the finished signal, so the last files are sent before the end is
    // announced.
    flushPendingFiles(true);
    if (m_stop.load()) {
        finish(FailureKind::Stopped, stoppedText);
        return;
    }
    emit progressChanged(100, doneStatus, m_foundCount.load(), elapsedSeconds());
    finish(FailureKind::None, doneText);
}

// Takes the figures from the live scan object. For a scan that is not a deep scan both stay 0,
// which completedText() then reads as complete.
void RecoveryTask::noteCoverage(IBScan* scan, IBDevice* device)
{
    auto* deep = dynamic_cast<BCDeep*>(scan);
    m_coverage = deep ? MediumCoverage{deep->GetReadBytes(), BCDevice::MediumSize(device)} : MediumCoverage{};
    m_scanExtent = deep ? deep->GetScanExtent() : 0;
}

// A scan that walked to the end but could not read all it meant to does not
// end as if it had.
QString RecoveryTask::completedText() const
{
    // With an extent of 1000 bytes, 1000 read gives the plain text, while 990 read gives the one
    // that names both amounts.
    if (m_coverage.read >= m_scanExtent)
        return trVemtra("扫描完成");
    return trVemtra("扫描结束，但只读取了 %1 / %2，其余部分无法读取。")
        .arg(DeviceService::formatBytes(m_coverage.read), DeviceService::formatBytes(m_scanExtent));
}

void RecoveryTask::waitWhilePaused()
{
    if (m_pause.load() && !m_stop.load()) {
        // A paused scan lists all it has found: what the list shows then is
        // what a save while paused saves.
        flushPendingFiles(true);
        // Taken after the flush, so delivery does not count as pause. The flush also has to come
        // before the lock: it may wait for permits, and wakePausedWorker() would meanwhile block
        // its caller.
        const qint64 since = m_runTimer.elapsed();
        m_pausedSince.store(since);
        // A paused scan sleeps until told otherwise: no polling, no CPU.
        QMutexLocker lock(&m_pauseLock);
        // Checked again after each wake, since a wake may be spurious or come from a repeated
        // pause request.
        while (m_pause.load() && !m_stop.load()) {
            // Set under the lock, with the pending files handed over and this thread about to
            // sleep.
            m_pauseAcknowledged.store(true);
            m_pauseChanged.wait(&m_pauseLock);
        }
        m_pausedMs.fetch_add(m_runTimer.elapsed() - since);
        m_pausedSince.store(-1);
    }
    m_pauseAcknowledged.store(false);
}

// Blocks while the run is paused, so the engine or the loader gets its answer only after a resume
// or a stop.
bool RecoveryTask::IsStop()
{
    waitWhilePaused();
    return m_stop.load();
}

bool RecoveryTask::IsPause()
{
    waitWhilePaused();
    // The wait has normally used up the pause, so this is true only if a new one was requested
    // just after it.
    return m_pause.load() && !m_stop.load();
}

bool RecoveryTask::Filter(void*) { return false; }

int RecoveryTask::Callback(IBDevice*, BCallbackType type, void* data)
{
    waitWhilePaused();
    // Kept even after a stop: the final report carries the whole count. Only
    // the deep scan counts; other reporters send 0.
    if (type == BCallbackScanProgress && data) {
        const quint64 unreadable = static_cast<const BScanProgress*>(data)->unreadableSectors;
        // The highest report is kept: 0, 12, 0 leaves 12.
        if (unreadable > m_unreadableSectors.load())
            m_unreadableSectors.store(unreadable);
    }
    // Files reported after a stop are dropped here. The scan paths pick them up from the
    // catalogues in synchronizeResults().
    if (m_stop.load())
        return 0;
    if (type == BCallbackFileFound) {
        appendFile(data);
    } else if (type == BCallbackScanProgress) {
        // Progress reports also push out waiting files, which would otherwise sit there while the
        // scan finds nothing new.
        flushPendingFiles(false);
        const auto* progress = static_cast<const BScanProgress*>(data);
        if (progress && progress->total != 0 && m_progressTimer.elapsed() >= kProgressIntervalMs) {
            // A total of 0 was ruled out above, and a count at or past the total shows as 100: 512
            // of 2048 gives 25, 3000 of 2048 gives 100.
            const quint64 percent = progress->done < progress->total ? progress->done * 100 / progress->total : 100;
            emit progressChanged(int(percent), progressTypeName(progress->type), m_foundCount.load(),
                                 elapsedSeconds());
            m_progressTimer.restart();
        }
    }
    return 0;
}

// Must run before CreateScanObject(), as the types are given to the engine and not to a particular
// scan.
void RecoveryTask::configureFileTypes()
{
    BList<BString> types;
    for (const QString& type : std::as_const(m_types))
        types.Append(BString(type.toUtf8().constData()));
    BCRecovery::SetScanFileType(&types);
}

bool RecoveryTask::acceptsFileName(const QString& name) const
{
    // No chosen types means that every file passes. Otherwise the part after the last dot decides:
    // "a.tar.gz" is tested as "GZ".
    return options.fileTypes.isEmpty() || m_types.contains(QFileInfo(name).suffix().toUpper());
}

// Returns an empty item when the node is null, has no catalogue or is of an unwanted type; callers
// test for that and skip it.
RecoveryFileItem RecoveryTask::makeFileItem(void* node, QHash<void*, QString>* folderPaths)
{
    RecoveryFileItem item;
    void* manager = nullptr;
    if (!node || !BCRecovery::GetFileManagerFromFileID(node, &manager) || !manager)
        return item;
    auto* catalogue = static_cast<BFileManager*>(manager);
    item.fileId = node;
    item.catalogue = catalogue;
    item.generation = catalogue->GetGeneration();
    item.name = DeviceService::toQString(catalogue->GetShortFileName(node));
    item.type = QFileInfo(item.name).suffix().toUpper();
    // Tested before path, size and time are fetched, so an unwanted file costs little.
    if (!acceptsFileName(item.name))
        return RecoveryFileItem();
    void* parent = static_cast<BFileInfor*>(node)->parent;
    // Siblings share one folder path. A caller that walks whole catalogues passes the cache, and
    // the path is then built once per parent.
    if (folderPaths && folderPaths->contains(parent)) {
        item.path = folderPaths->value(parent);
    } else {
        item.path = DeviceService::toQString(catalogue->GetShowPath(node, true));
        if (folderPaths)
            folderPaths->insert(parent, item.path);
    }
    item.size = catalogue->GetFileSize(node);
    item.partial = BFileInfor::IsPartial(static_cast<BFileInfor*>(node));
    BString created, modified;
    item.modifiedTime = catalogue->GetFileTime(node, created, modified) ? DeviceService::toQString(modified)
                                                                        : QStringLiteral("-");
    return item;
}

void RecoveryTask::appendFile(void* node)
{
    // In a resumed run the restored files are already known; a new report of one would list and
    // count it twice.
    if (options.resumeDevice && m_knownFiles.contains(node))
        return;
    if (!listOnce(node))
        return;
    RecoveryFileItem item = makeFileItem(node, nullptr);
    if (item.isEmpty())
        return;
    ++m_foundCount;
    // This set records what is listed: synchronizeResults() uses it to add only what is absent,
    // and takeOffList() to tell what can be withdrawn.
    m_knownFiles.insert(node);
    {
        QMutexLocker lock(&m_pendingLock);
        m_pending.append(std::move(item));
    }
    flushPendingFiles(false);
}

void RecoveryTask::flushPendingFiles(bool force)
{
    QList<RecoveryFileItem> batch;
    {
        QMutexLocker lock(&m_pendingLock);
        if (!force && m_pending.size() < kBatchLimit && m_flushTimer.elapsed() < kFlushIntervalMs)
            return;
        // The lock covers only the swap. The wait for a permit and the signal come after it is
        // released.
        batch.swap(m_pending);
        m_flushTimer.restart();
    }
    if (batch.isEmpty())
        return;
    // Slows the scan to the pace at which batches are acknowledged. After a stop the batch goes
    // out without a permit, so its files are not lost.
    while (!m_batchPermits.tryAcquire(1, kPermitTryMs)) {
        if (m_stop.load())
            break;
    }
    emit filesFound(batch);
}

void RecoveryTask::runScan()
{
    // Every kind of scan reads the devices: the device list is not refreshed
    // until the run ends.
    m_devicesInUse.emplace();
    // A device to resume takes precedence over the mode, which is not looked at in that case.
    if (options.resumeDevice) {
        resumeSavedState();
        return;
    }
    if (options.mode == RecoveryMode::SavedState) {
        loadSavedState();
        return;
    }
    emit statusChanged(trVemtra("正在准备扫描"));
    configureFileTypes();
    IBDevice* device = options.source.device;
    if (!device) {
        finish(FailureKind::CannotOpen, trVemtra("未选择可扫描设备"));
        return;
    }
    if (options.mode == RecoveryMode::Partition && options.source.isVolume) {
        finish(FailureKind::NoScanObject, trVemtra("当前对象已经是分区，请使用格式化恢复"));
        return;
    }
    if (const QString gone = goneDiskText(device, options.source); !gone.isEmpty()) {
        finish(FailureKind::SourceGone, gone);
        return;
    }
    // No mode finds anything in no bytes; saying that beats an empty list
    // that reads as "nothing was deleted here".
    if (BCDevice::MediumSize(device) == 0) {
        finish(FailureKind::EmptySource, trVemtra("扫描对象为空（0 字节），没有可扫描的数据。请确认选择的磁盘、分区或镜像文件。"));
        return;
    }
    device->ClearFile();
    IBScan* scan = BCRecovery::CreateScanObject(device, this, BScanType(toScanType(options.mode)), BFsUnknown);
    if (!scan) {
        finish(FailureKind::NoScanObject, noScanObjectText(options.mode));
        return;
    }
    emit statusChanged(trVemtra("正在扫描"));
    // What a later resume needs to set up the same scan. The "resume" entry is added below only
    // for a scan that was stopped or failed.
    resumeState = QVariantMap{
        {QStringLiteral("mode"), resumeCode(options.mode)},
        {QStringLiteral("configuration"), scanstate::configurationFingerprint()},
        {QStringLiteral("parserTypes"), options.fileTypes},
    };
    const bool ok = scan->Scan();
    noteCoverage(scan, device);
    withdrawCarvedDuplicates(scan, device);
    if (m_stop.load() || !ok)
        resumeState.insert(QStringLiteral("resume"), checkpointOf(scan));
    BCRecovery::DeleteScanObject(scan);
    if (m_stop.load() || !ok) {
        synchronizeResults(static_cast<BCDevice*>(device));
        flushPendingFiles(true);
        // Read once, so that the failure kind and its text agree even if a stop arrives in
        // between.
        const bool stopped = m_stop.load();
        finish(stopped ? FailureKind::Stopped : FailureKind::ScanFailed,
               stopped ? trVemtra("扫描已停止") : trVemtra("扫描失败"));
        return;
    }
    finishWithResults(trVemtra("扫描已停止"), trVemtra("完成"), completedText());
}

// Whether a file the scan reports belongs on the list: a carved copy of a
// file its file system lists stays off it, and carved copies listed before
// that file came are taken off.
bool RecoveryTask::listOnce(void* node)
{
    if (m_twinsSettled)
        return true;
    const CarvedTwins::Verdict verdict = m_twins.note(static_cast<BFileInfor*>(node));
    // Earlier copies are withdrawn whether or not this node itself is to be listed.
    takeOffList(verdict.copies);
    return !verdict.hide;
}

void RecoveryTask::takeOffList(const QList<void*>& fileIds)
{
    if (fileIds.isEmpty())
        return;
    QList<void*> delivered;
    {
        QMutexLocker lock(&m_pendingLock);
        for (void* id : fileIds) {
            // Ids that are not listed are skipped, so the count falls once per listed file. With A
            // pending, B already sent and C not listed, the count drops by 2 and only B is in the
            // signal.
            if (!m_knownFiles.remove(id))
                continue;
            --m_foundCount;
            const auto waiting = std::find_if(m_pending.begin(), m_pending.end(),
                                              [id](const RecoveryFileItem& item) { return item.fileId == id; });
            if (waiting != m_pending.end())
                m_pending.erase(waiting);
            else
                delivered.append(id);
        }
    }
    if (!delivered.isEmpty())
        emit filesWithdrawn(delivered);
}

// The file systems' own entries are filed mostly at the end of a deep scan,
// after the carver has cut the same files out by their content: each is
// listed once, under its name. The catalogues' pass decides for good; a
// carved file kept off the list while the scan ran that it keeps is listed.
void RecoveryTask::withdrawCarvedDuplicates(IBScan* scan, IBDevice* device)
{
    QSet<void*> hidden = m_twins.takeHidden();
    // Must precede the appendFile() calls below: until this is set, listOnce() could hide the same
    // files again.
    m_twinsSettled = true;
    auto* deep = dynamic_cast<BCDeep*>(scan);
    if (deep && !deep->IsCarverOnly()) {
        const std::vector<void*> twice = BCDeep::WithdrawCarvedDuplicates(device);
        takeOffList(QList<void*>(twice.cbegin(), twice.cend()));
        // What remains was hidden during the scan but is kept by the final pass: with A, B and C
        // hidden and B withdrawn, A and C are listed.
        for (void* id : twice)
            hidden.remove(id);
    }
    for (void* id : std::as_const(hidden))
        appendFile(id);
}

void RecoveryTask::synchronizeResults(BCDevice* device)
{
    emit statusChanged(trVemtra("正在核对停止后的扫描结果…"));
    QElapsedTimer timer;
    timer.start();
    QHash<void*, QString> folderPaths;
    QList<RecoveryFileItem> results;
    // The walk ignores the stop flag on purpose, since it has to run to the end after a stop as
    // well.
    walkCatalogues(
        device, [] { return true; },
        [&](BFileInfor* node) {
            if (BFileInfor::IsDirectory(node))
                return true;
            RecoveryFileItem item = makeFileItem(node, &folderPaths);
            if (item.isEmpty())
                return true;
            // A file not yet listed is appended and counted. The results below take in known files
            // too, with their data read afresh.
            if (!m_knownFiles.contains(node))
                appendFile(node);
            results.append(std::move(item));
            if (timer.elapsed() >= 250) {
                emit statusChanged(trVemtra("正在整理扫描结果：已核对 %n 项", results.size()));
                timer.restart();
            }
            return true;
        });
    // Newly added files go out first, so the refresh that follows covers files already sent.
    flushPendingFiles(true);
    emit filesRefreshed(results);
}

void RecoveryTask::loadSavedState()
{
    // The cancel test goes through IsStop(), so loading can be paused as well as stopped.
    loadedState = ScanStateLoader::load(
        options.statePath, options.candidateDevices, [this] { return IsStop(); },
        [this](int percent, const QString& text) { emit progressChanged(percent, text, 0, elapsedSeconds()); });
    if (!loadedState.device) {
        finish(IsStop() ? FailureKind::Stopped : FailureKind::CannotOpen, loadedState.error);
        return;
    }
    const QStringList savedTypes = loadedState.resumeMap.value(QStringLiteral("parserTypes")).toStringList();
    options.fileTypes = savedTypes;
    // Empty entries are kept so that a saved list which included files without an extension still
    // accepts them.
    m_types = normalisedTypes(savedTypes, true);
    resumeState = loadedState.resumeMap;
    // Sent once the state, its types and the resume data are in place, and before files are listed
    // from it.
    emit stateLoaded();
    emit statusChanged(trVemtra("正在整理已保存的文件列表"));
    // Only the restored catalogues are listed: no disk is read.
    walkCatalogues(
        loadedState.device.get(), [this] { return !IsStop(); },
        [this](BFileInfor* node) {
            if (IsStop())
                return false;
            if (!BFileInfor::IsDirectory(node))
                appendFile(node);
            return true;
        });
    finishWithResults(trVemtra("加载已取消，已加载的结果保留。"), trVemtra("加载完成"),
                      trVemtra("扫描状态已加载，可预览并恢复文件；未重新扫描磁盘。"));
}

void RecoveryTask::resumeSavedState()
{
    BCDevice* device = options.resumeDevice.get();
    loadedState.device = options.resumeDevice;
    loadedState.source = options.resumeSource;
    loadedState.resumeMap = options.resumeMap;
    loadedState.error = options.resumeError;
    resumeState = options.resumeMap;
    const quint64 medium = BCDevice::MediumSize(device);
    if (!scanstate::validResumeState(resumeState, medium)) {
        resumeState.clear();
        finish(FailureKind::ScanFailed, trVemtra("扫描状态缺少有效检查点，已有结果保留。"));
        return;
    }
    if (const QString gone = goneDiskText(device, options.resumeSource); !gone.isEmpty()) {
        finish(FailureKind::SourceGone, gone);
        return;
    }
    const QVariantMap checkpoint = resumeState.value(QStringLiteral("resume")).toMap();
    const QString kind = checkpoint.value(QStringLiteral("kind")).toString();
    const QString fingerprint = scanstate::configurationFingerprint();
    // A raw resume skips what was carved before, which holds only if the same signatures were
    // searched for. An unknown fingerprint is refused too. A rebuild starts over and needs no
    // match.
    if (kind == QLatin1String("raw") &&
        (fingerprint.isEmpty() || fingerprint != resumeState.value(QStringLiteral("configuration")).toString())) {
        finish(FailureKind::ScanFailed, trVemtra("扫描特征配置已变化，无法安全跳过之前的扫描区域。请恢复原配置后续扫，已有结果保留。"));
        return;
    }
    const QStringList savedTypes = resumeState.value(QStringLiteral("parserTypes")).toStringList();
    options.fileTypes = savedTypes;
    m_types = normalisedTypes(savedTypes, true);
    // A state that has the key, even with an empty list, uses its own types. Without the key, the
    // engine's names are taken, with four more added where absent.
    if (resumeState.contains(QStringLiteral("parserTypes"))) {
        configureFileTypes();
    } else {
        BList<BString> names;
        BCRecovery::GetFeatureExName(&names);
        for (const char* extra : {"JPG", "BMP", "DOC", "XLS"}) {
            bool present = false;
            for (unsigned i = 0; names.head && i < names.count; ++i)
                present = present || names.GetAt(i).ICmp(BString(extra)) == 0;
            if (!present)
                names.Append(BString(extra));
        }
        BCRecovery::SetScanFileType(&names);
    }
    device->EnableResumeMerge();
    quint64 largestId = 0;
    walkCatalogues(
        device, [] { return true; },
        [&](BFileInfor* node) {
            // Ids from 0x7FFFFFFFFFFFFFFF up do not count towards the highest: 7, 41 and
            // 0x7FFFFFFFFFFFFFFF give 41.
            if (node->id < 0x7FFFFFFFFFFFFFFFull && node->id > largestId)
                largestId = node->id;
            if (!BFileInfor::IsDirectory(node)) {
                // Inserted first because takeOffList() passes over ids it does not know. A hidden
                // copy leaves the set again, so withdrawCarvedDuplicates() can still list it
                // later.
                m_knownFiles.insert(node);
                if (!listOnce(node))
                    takeOffList({node});
            }
            return true;
        });
    BCDeep::m_FileIndex = largestId;
    // Set from the final set, which replaces whatever the withdrawals during the walk did to the
    // counter.
    m_foundCount.store(quint64(m_knownFiles.size()));

    const int mode = resumeState.value(QStringLiteral("mode")).toInt();
    // Codes 1, 2 and 3 have scans of their own; any other number gets structures and carving
    // together.
    const BScanType scanType = mode == 1 ? BScanQuick : mode == 2 ? BScanStructures : mode == 3 ? BScanCarving
                                                                                                : BScanStructuresAndCarving;
    IBScan* scan = BCRecovery::CreateScanObject(device, this, scanType, BFsUnknown);
    if (!scan) {
        finish(FailureKind::ScanFailed, trVemtra("无法创建续扫解析器，已有结果保留。"));
        return;
    }
    const quint64 offset = checkpoint.value(QStringLiteral("offset")).toString().toULongLong();
    auto* deep = dynamic_cast<BCDeep*>(scan);
    if (kind == QLatin1String("raw")) {
        // An offset means something only to a carving-only scan, so any other scan object is
        // deleted and the run ends.
        if (!deep || !deep->IsCarverOnly()) {
            BCRecovery::DeleteScanObject(scan);
            finish(FailureKind::ScanFailed, trVemtra("续扫解析器与状态不一致，已有结果保留。"));
            return;
        }
        // Set here as well so that a stop before Scan() runs writes the same checkpoint again.
        deep->m_restartOffset = offset;
        // The start is given in sectors: offset 1048576 with 512-byte sectors is sector 2048. The
        // minimum of 1 avoids a division by zero.
        deep->SetPart(offset / std::max(1u, device->GetSectorSize()));
        emit progressChanged(int(100.0 * double(offset) / double(medium)), trVemtra("正在从检查点继续扫描"),
                             m_foundCount.load(), 0);
    } else {
        emit progressChanged(0, trVemtra("正在重建解析阶段并合并结果"), m_foundCount.load(), 0);
    }
    // A stop during preparation skips the scan, and the branch below then stores a checkpoint.
    const bool ok = IsStop() ? false : scan->Scan();
    noteCoverage(scan, device);
    withdrawCarvedDuplicates(scan, device);
    if (ok && !m_stop.load()) {
        // A completed scan has nothing left to continue. Otherwise the current fingerprint is
        // stored with the new checkpoint, since a rebuild may have run under a changed
        // configuration.
        resumeState.remove(QStringLiteral("resume"));
    } else {
        resumeState.insert(QStringLiteral("configuration"), fingerprint);
        resumeState.insert(QStringLiteral("resume"), checkpointOf(scan));
    }
    BCRecovery::DeleteScanObject(scan);
    // Done after success too, unlike in a fresh scan, because files listed from the saved state
    // may have changed in the merge.
    synchronizeResults(device);
    // A stop takes precedence, even if the scan itself reached its end.
    if (m_stop.load())
        finish(FailureKind::Stopped, trVemtra("扫描已停止，可继续扫描或恢复文件"));
    else if (ok)
        finish(FailureKind::None, completedText());
    else
        finish(FailureKind::ScanFailed, trVemtra("扫描未能完整完成，已有结果保留"));
}

} // namespace ovk
