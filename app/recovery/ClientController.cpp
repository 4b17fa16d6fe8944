#include "app/recovery/ClientController.h"

#include "app/host/LocalPath.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent>

#include "engine/core/BCDevice.h"
#include "app/recovery/PreviewRenderers.h"
#include "app/recovery/RecoveredBytes.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/Translation.h"
#include "recovery/PreviewKinds.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "app/recovery/scanstate/ScanStateResume.h"

namespace ovk {

namespace {

struct ModeEntry {
    int scanMode;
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

const ModeEntry* modeEntry(int mode)
{
    for (const ModeEntry& entry : kModes)
        if (entry.scanMode == mode)
            return &entry;
    return nullptr;
}

QString noHandleText()
{
    return trVemtra("当前扫描对象没有可用的底层句柄，请以管理员身份运行后重试，或加载磁盘镜像文件。");
}

Q_LOGGING_CATEGORY(lcController, "vemtra.recovery.controller")

// ---- preview workers ----

using ByteReader = std::function<QByteArray(const RecoveryFileItem&, quint64, bool*, const std::function<bool()>&)>;

constexpr int kMinThumbnailEdge = 160;
constexpr int kMaxThumbnailEdge = 480;
constexpr int kMaxThumbnailJobs = 2;
constexpr quint64 kImageThumbnailBytes = 134217728;
constexpr quint64 kPdfThumbnailBytes = 100663296;
constexpr quint64 kMediaThumbnailBytes = 268435456;
constexpr quint64 kCoverTextBytes = 262144;

quint64 fileKey(void* fileId) { return quint64(quintptr(fileId)); }

QString thumbnailState(bool ready) { return ready ? QStringLiteral("ready") : QStringLiteral("cover"); }

void pruneFinished(QFutureSynchronizer<void>& synchronizer)
{
    const QList<QFuture<void>> futures = synchronizer.futures();
    synchronizer.clearFutures();
    for (const QFuture<void>& future : futures)
        if (!future.isFinished())
            synchronizer.addFuture(future);
}

struct ContentPreviewJob {
    QPointer<ClientController> controller;
    RecoveryFileItem item;
    std::shared_ptr<std::atomic<quint64>> generationCounter;
    quint64 generation = 0;
    quint32 sessionRequest = 0;
    ByteReader read;
};

// The budget in whole MiB as the too-large message states it; the binary
// budget (64 KiB) is below one MiB and shows as a fraction.
QString budgetText(quint64 budget)
{
    return budget >= 1048576 ? QString::number(budget / 1048576) : QString::number(double(budget) / 1048576.0);
}

void readContentPreview(const ContentPreviewJob& job)
{
    if (job.generationCounter->load() != job.generation)
        return;
    const QString type = normalizedFileType(job.item).toLower();
    const quint64 budget = recovery::previewByteLimit(recovery::previewKind(type));
    QByteArray bytes;
    QString message;
    if (job.item.size > budget) {
        message = trVemtra("文件超过 %1 MB 预览上限，请恢复后使用本地应用打开。").arg(budgetText(budget));
    } else {
        const auto cancelled = [&job] { return job.generationCounter->load() != job.generation; };
        bool complete = false;
        bytes = job.read(job.item, budget, &complete, cancelled);
        if (!complete || bytes.isEmpty())
            message = trVemtra("无法读取完整文件，文件可能已损坏或被覆盖。");
    }
    if (job.generationCounter->load() != job.generation)
        return;
    ClientController* controller = job.controller.data();
    if (!controller)
        return;
    QMetaObject::invokeMethod(
        controller,
        [controller = job.controller, generation = job.generation, request = job.sessionRequest, bytes, type,
         message] {
            if (controller)
                controller->deliverContentPreview(generation, request, bytes, type, message);
        },
        Qt::QueuedConnection);
}

QString posterCategory(const QString& kind)
{
    if (kind == QLatin1String("audio"))
        return QStringLiteral("music");
    if (kind == QLatin1String("pdf") || kind == QLatin1String("office") || kind == QLatin1String("rtf") ||
        kind == QLatin1String("text"))
        return QStringLiteral("document");
    return kind;
}

struct ThumbnailJob {
    QPointer<ClientController> controller;
    RecoveryFileItem item;
    quint64 fileKey = 0;
    int edge = 320;
    std::shared_ptr<std::atomic<quint64>> generationCounter;
    quint64 generation = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    ThumbnailCache cache;
    bool onDisk = true;
    ByteReader read;
};

struct ThumbnailPicture {
    QString url;
    bool ready = false;
};

ThumbnailPicture makeThumbnail(const ThumbnailJob& job)
{
    const auto cancelled = [&job] {
        return job.cancelFlag->load() || job.generationCounter->load() != job.generation;
    };
    if (cancelled())
        return {};
    const QString type = normalizedFileType(job.item);
    const QString kind = recovery::previewKind(type);
    const QString category = posterCategory(kind);
    QByteArray bytes;
    bool complete = false;
    const auto read = [&](quint64 limit) {
        bytes = job.read(job.item, limit, &complete, cancelled);
        return !cancelled();
    };
    QImage picture;
    if (category == QLatin1String("image")) {
        if (!read(kImageThumbnailBytes))
            return {};
        picture = decodeImagePreview(bytes, type, job.edge);
    } else if (type == QLatin1String("PDF")) {
        if (!read(kPdfThumbnailBytes))
            return {};
        if (complete)
            picture = renderPdfPreview(bytes, job.edge);
    } else if (category == QLatin1String("video") || category == QLatin1String("music")) {
        if (!read(kMediaThumbnailBytes))
            return {};
        if (complete && !bytes.isEmpty())
            picture = renderVideoPreview(bytes, type, job.edge, cancelled);
    } else if (category == QLatin1String("document")) {
        if (!read(recovery::previewByteLimit(kind)))
            return {};
        if (complete)
            picture = renderDocumentPoster(bytes, type);
    }
    if (cancelled())
        return {};
    const bool ready = !picture.isNull();
    if (!ready) {
        if (bytes.isEmpty() && category == QLatin1String("document") && !read(kCoverTextBytes))
            return {};
        picture = renderFallbackCover(job.item, category, bytes, job.edge);
    }
    if (cancelled() || picture.isNull())
        return {};
    const int limit = std::clamp(job.edge, 96, 1400);
    if (picture.width() > limit || picture.height() > limit)
        picture = picture.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return {job.cache.store(picture, ThumbnailCache::fileName(job.item, job.edge), job.onDisk), ready};
}

void runThumbnailJob(const ThumbnailJob& job)
{
    const ThumbnailPicture picture = makeThumbnail(job);
    ClientController* controller = job.controller.data();
    if (!controller)
        return;
    QMetaObject::invokeMethod(
        controller,
        [controller = job.controller, key = job.fileKey, picture, generation = job.generation,
         flag = job.cancelFlag] {
            if (controller)
                controller->deliverThumbnail(key, picture.url, picture.ready, generation, flag);
        },
        Qt::QueuedConnection);
}

} // namespace

ClientController::ClientController(QObject* parent, ClientControllerSeams seams)
    : QObject(parent)
    , m_seams(std::move(seams))
    , m_recoveryCancel(std::make_shared<std::atomic<bool>>(false))
    , m_contentPreviewGeneration(std::make_shared<std::atomic<quint64>>(0))
    , m_thumbnailCache(m_seams.thumbnailRoot)
    , m_thumbnailGenerationCounter(std::make_shared<std::atomic<quint64>>(0))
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

    m_phase = trVemtra("就绪");
    m_workflowModeText = trVemtra("就绪");
    m_statusMessage = trVemtra("就绪");
    m_elapsedText = trVemtra("耗时 0.0s");
    m_fileCountText = trVemtra("发现 %n 个文件", 0);
    m_totalSizeText = trVemtra("占用 0 B");
    m_remainingTimeText = trVemtra("预计剩余 --");

    connect(this, &ClientController::busyChanged, this, &ClientController::stateSaveChanged);
    connect(this, &ClientController::pausedChanged, this, &ClientController::stateSaveChanged);
    connect(this, &ClientController::stoppingChanged, this, &ClientController::stateSaveChanged);
    connect(this, &ClientController::stoppingChanged, this, &ClientController::canRecoverChanged);
    connect(this, &ClientController::recoveryChanged, this, &ClientController::stateSaveChanged);
    connect(this, &ClientController::recoveryChanged, this, &ClientController::canRecoverChanged);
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

    m_previewPool.setMaxThreadCount(1);
    m_thumbnailPool.setMaxThreadCount(2);
    m_stateSavePool.setMaxThreadCount(1);
    m_recoveryPool.setMaxThreadCount(1);

    refreshDevices();
}

ClientController::~ClientController()
{
    m_recoveryCancel->exchange(true);
    m_recoveryFuture.waitForFinished();
    m_stateSaveFuture.waitForFinished();
    ++m_startGeneration;
    resetPreviewCache();
    m_previewFutures.waitForFinished();
    m_thumbnailCache.removeFolder();
    if (m_task) {
        m_task->requestStop();
        delete m_task.data();
        m_task = nullptr;
    }
    m_recoveryFuture.waitForFinished();
}

// ---- derived values ----

bool ClientController::loadingScanState() const
{
    return m_busy && !m_recovering && !m_savingScanState && m_scanMode == SavedStateRecovery;
}

bool ClientController::canRecover() const
{
    if (m_recovering || m_savingScanState || m_scanStartPending || m_resultModel.count() == 0)
        return false;
    return !m_busy || (m_scanMode != SavedStateRecovery && !m_stopRequested && m_task);
}

bool ClientController::canSaveScanState() const
{
    if (m_recovering || m_savingScanState || m_scanStartPending || (m_busy && m_stopRequested))
        return false;
    if (!m_resultSource.device || m_resultModel.count() == 0)
        return false;
    return !m_busy || (m_paused && m_task);
}

bool ClientController::canContinueScan() const
{
    return !m_busy && !m_savingScanState && m_resultSource.device
           && scanstate::validResumeState(m_resumeState, m_resultSource.size);
}

// ---- setters ----

void ClientController::setSelectedDeviceIndex(int index)
{
    if (m_scanStartPending || index == m_selectedDeviceIndex)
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

void ClientController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    const bool wasStopping = stopping();
    m_busy = busy;
    if (stopping() != wasStopping)
        emit stoppingChanged();
    emit busyChanged();
    emit canRecoverChanged();
}

void ClientController::setCanStop(bool canStop)
{
    if (canStop == m_canStop)
        return;
    m_canStop = canStop;
    emit canStopChanged();
}

void ClientController::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    emit pausedChanged();
}

void ClientController::setProgress(int progress)
{
    progress = qBound(0, progress, 100);
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void ClientController::setPhase(const QString& text)
{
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

// ---- devices ----

DeviceItem ClientController::selectedDevice() const
{
    if (m_selectedDeviceIndex < 0 || m_selectedDeviceIndex >= m_deviceItems.size())
        return {};
    return m_deviceItems.at(m_selectedDeviceIndex);
}

void ClientController::rebuildDeviceMaps()
{
    m_deviceRows.clear();
    for (const DeviceItem& item : m_deviceItems) {
        QVariantMap row;
        row.insert(QStringLiteral("name"), item.name);
        row.insert(QStringLiteral("displayName"), item.displayName);
        row.insert(QStringLiteral("kind"), item.kind);
        row.insert(QStringLiteral("fileSystem"), item.fileSystem);
        row.insert(QStringLiteral("sizeText"), DeviceService::formatBytes(item.size));
        row.insert(QStringLiteral("sectorSize"), uint(item.sectorSize));
        row.insert(QStringLiteral("clusterSize"), uint(item.clusterSize));
        row.insert(QStringLiteral("badge"), item.badge);
        row.insert(QStringLiteral("canScan"), item.device != nullptr);
        row.insert(QStringLiteral("isVolume"), item.isVolume);
        row.insert(QStringLiteral("isImage"), item.isImage);
        m_deviceRows.append(row);
    }
    emit devicesChanged();
}

void ClientController::appendDevice(const DeviceItem& item)
{
    m_deviceItems.append(item);
    rebuildDeviceMaps();
}

// The first volume, else the first disk, else row 0; image files only when
// nothing else is there.
int ClientController::defaultSelection() const
{
    if (m_deviceItems.isEmpty())
        return -1;
    int choice = 0;
    for (int row = 1; row < m_deviceItems.size(); ++row) {
        const DeviceItem& item = m_deviceItems.at(row);
        if (item.isImage)
            continue;
        const DeviceItem& current = m_deviceItems.at(choice);
        const bool currentIsDisk = !current.isImage && !current.isVolume;
        if (item.isVolume ? (current.isImage || currentIsDisk) : current.isImage)
            choice = row;
    }
    return choice;
}

void ClientController::refreshDevices()
{
    if (m_busy || m_savingScanState)
        return;
    const DeviceItem remembered = selectedDevice();
    bool refused = false;
    QList<DeviceItem> found = m_seams.listDevices(&refused);
    // The devices are held by a scan or a save elsewhere: keep what is listed.
    if (refused)
        return;
    m_deviceItems = found;
    rebuildDeviceMaps();

    int choice = -1;
    if (!remembered.name.isEmpty()) {
        for (int row = 0; row < m_deviceItems.size(); ++row) {
            const DeviceItem& item = m_deviceItems.at(row);
            if (item.name == remembered.name && item.isVolume == remembered.isVolume
                && item.isImage == remembered.isImage)
                choice = row;
        }
    }
    if (choice < 0)
        choice = defaultSelection();
    if (!m_scanStartPending && choice != m_selectedDeviceIndex) {
        m_selectedDeviceIndex = choice;
        emit selectedDeviceIndexChanged();
    }
    setStatusMessage(m_deviceItems.isEmpty() ? trVemtra("未发现可见磁盘或卷，可添加镜像文件。")
                                             : trVemtra("已发现 %n 个扫描对象。", m_deviceItems.size()));
}

void ClientController::addImageFile(const QVariant& url)
{
    if (m_busy || m_savingScanState)
        return;
    const QString path = localPathOf(url);
    const DeviceItem item = m_deviceService.addImageFile(path);
    if (!item.device) {
        // What was given is named, also when it was no local file.
        const QVariant given = url.metaType() == QMetaType::fromType<QJSValue>() ? url.value<QJSValue>().toVariant() : url;
        setStatusMessage(trVemtra("镜像加载失败：%1").arg(path.isEmpty() ? given.toString() : path));
        return;
    }
    appendDevice(item);
    if (!m_scanStartPending && m_selectedDeviceIndex != m_deviceItems.size() - 1) {
        m_selectedDeviceIndex = int(m_deviceItems.size()) - 1;
        emit selectedDeviceIndexChanged();
    }
    setStatusMessage(trVemtra("已添加镜像：%1").arg(QFileInfo(path).fileName()));
}

void ClientController::addFolder(const QVariant& url)
{
    setStatusMessage(
        trVemtra("当前底层数据恢复引擎只支持磁盘、卷和镜像文件扫描，普通目录暂不能作为恢复源：%1").arg(localPathOf(url)));
}

// Elevation here is pkexec: the new instance needs this session's display to
// show its window, and env carries the variables across.
bool ClientController::restartAsAdministrator()
{
    if (m_busy)
        return false;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    bool started = false;
    if (!pkexec.isEmpty()) {
        QStringList arguments{QStringLiteral("env")};
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"}) {
            const QString key = QString::fromLatin1(name);
            if (environment.contains(key))
                arguments << key + QLatin1Char('=') + environment.value(key);
        }
        arguments << QDir::toNativeSeparators(QCoreApplication::applicationFilePath())
                  << QStringLiteral("--restart-from-pid=%1").arg(QCoreApplication::applicationPid());
        started = QProcess::startDetached(pkexec, arguments);
    }
    if (!started)
        setStatusMessage(trVemtra("未能以管理员身份打开，仍可使用镜像文件或重试。"));
    return started;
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

void ClientController::updateMetrics(quint64 fileCount, double elapsedSeconds)
{
    m_elapsedText = trVemtra("耗时 %1s").arg(elapsedSeconds, 0, 'f', 1);
    m_fileCountText = trVemtra("发现 %n 个文件", qint64(fileCount));
    m_totalSizeText = trVemtra("占用 %1").arg(m_resultModel.totalSizeText());
    if (m_progress >= 1 && m_progress <= 99 && elapsedSeconds > 0.2) {
        const double remaining = (100 - m_progress) * elapsedSeconds / m_progress;
        if (remaining >= 3600)
            m_remainingTimeText = trVemtra("预计剩余 %1 小时").arg(remaining / 3600, 0, 'f', 1);
        else if (remaining >= 60)
            m_remainingTimeText = trVemtra("预计剩余 %1 分钟").arg(remaining / 60, 0, 'f', 1);
        else
            m_remainingTimeText = trVemtra("预计剩余 %1 秒").arg(remaining, 0, 'f', 0);
    } else {
        m_remainingTimeText = m_progress >= 100 ? trVemtra("预计剩余 0 秒") : trVemtra("预计剩余 --");
    }
    emit metricsChanged();
}

// ---- content preview ----

bool ClientController::previewsHeld() const
{
    return m_savingScanState || m_scanStartPending || loadingScanState();
}

void ClientController::openContentPreview(int row) { openContentPreview(row, false); }

void ClientController::openContentPreview(int row, bool autoplay)
{
    if (previewsHeld())
        return;
    const RecoveryFileItem item = m_resultModel.itemAt(row);
    if (!item.fileId) {
        clearContentPreview();
        return;
    }
    if (item.fileId == m_contentPreviewFileId) {
        m_contentPreviewAutoplay = m_contentPreviewAutoplay || autoplay;
        if (autoplay)
            m_previewSession.play();
        return;
    }
    ContentPreviewJob job;
    job.controller = this;
    job.item = item;
    job.generationCounter = m_contentPreviewGeneration;
    job.generation = m_contentPreviewGeneration->fetch_add(1) + 1;
    job.read = m_seams.readBytes;
    m_contentPreviewFileId = item.fileId;
    m_contentPreviewAutoplay = autoplay;
    job.sessionRequest = m_previewSession.begin();
    addPreviewFuture(QtConcurrent::run(&m_previewPool, [job] { readContentPreview(job); }));
}

void ClientController::clearContentPreview()
{
    m_contentPreviewGeneration->fetch_add(1);
    m_contentPreviewAutoplay = false;
    m_contentPreviewFileId = nullptr;
    m_previewSession.clear();
}

void ClientController::deliverContentPreview(quint64 generation, quint32 sessionRequest, const QByteArray& bytes,
                                             const QString& type, const QString& message)
{
    if (m_contentPreviewGeneration->load() != generation)
        return;
    m_previewSession.accept(sessionRequest, bytes, type, message);
    if (m_contentPreviewAutoplay)
        m_previewSession.play();
}

// ---- thumbnails ----

void ClientController::setThumbnailViewport(int firstRow, int lastRow) { setThumbnailViewport(firstRow, lastRow, 320); }

void ClientController::setThumbnailViewport(int firstRow, int lastRow, int maxEdge)
{
    m_thumbnailViewportActive = true;
    m_thumbnailMaxEdge = std::clamp(maxEdge, kMinThumbnailEdge, kMaxThumbnailEdge);
    m_thumbnailQueue.clear();
    m_visibleThumbnailIds.clear();
    m_thumbnailRows.clear();
    if (firstRow >= 0 && lastRow >= firstRow) {
        const int last = std::min(lastRow, m_resultModel.visibleCount() - 1);
        for (int row = firstRow; row <= last; ++row) {
            const RecoveryFileItem item = m_resultModel.itemAt(row);
            if (!item.fileId)
                continue;
            m_visibleThumbnailIds.insert(fileKey(item.fileId));
            m_thumbnailRows.insert(fileKey(item.fileId), row);
            m_thumbnailQueue.append(item);
        }
    }
    for (auto job = m_thumbnailJobs.cbegin(); job != m_thumbnailJobs.cend(); ++job)
        if (!m_visibleThumbnailIds.contains(job.key()))
            job.value()->store(true);
    startVisibleThumbnails();
}

void ClientController::requestPreview(int row, int maxEdge)
{
    if (previewsHeld())
        return;
    const RecoveryFileItem item = m_resultModel.itemAt(row);
    if (!item.fileId || !item.previewSource.isEmpty())
        return;
    const quint64 key = fileKey(item.fileId);
    if (m_thumbnailViewportActive && !m_visibleThumbnailIds.contains(key))
        return;
    m_thumbnailRows.insert(key, row);
    if (!m_visibleThumbnailIds.contains(key)) {
        m_visibleThumbnailIds.insert(key);
        m_thumbnailQueue.append(item);
    }
    m_thumbnailMaxEdge = std::clamp(maxEdge, kMinThumbnailEdge, kMaxThumbnailEdge);
    startVisibleThumbnails();
}

void ClientController::startVisibleThumbnails()
{
    if (previewsHeld())
        return;
    const QList<RecoveryFileItem> queue = m_thumbnailQueue;
    for (const RecoveryFileItem& item : queue) {
        const quint64 key = fileKey(item.fileId);
        if (!m_visibleThumbnailIds.contains(key) || !item.previewSource.isEmpty() || m_failedThumbnailIds.contains(key))
            continue;
        const auto url = m_thumbnailUrls.constFind(key);
        if (url != m_thumbnailUrls.cend()) {
            m_resultModel.setPreviewSource(item.fileId, *url, thumbnailState(m_thumbnailReady.value(key)),
                                           m_thumbnailRows.value(key, -1));
            continue;
        }
        if (m_thumbnailJobs.contains(key))
            continue;
        if (m_thumbnailJobs.size() >= kMaxThumbnailJobs)
            break;
        startThumbnailJob(item);
    }
}

void ClientController::startThumbnailJob(const RecoveryFileItem& item)
{
    ThumbnailJob job;
    job.controller = this;
    job.item = item;
    job.fileKey = fileKey(item.fileId);
    job.edge = m_thumbnailMaxEdge;
    job.generationCounter = m_thumbnailGenerationCounter;
    job.generation = m_thumbnailGeneration;
    job.cancelFlag = std::make_shared<std::atomic<bool>>(false);
    job.cache = m_thumbnailCache;
    job.onDisk = thumbnailsOnDisk();
    job.read = m_seams.readBytes;
    m_thumbnailJobs.insert(job.fileKey, job.cancelFlag);
    pruneFinished(m_previewFutures);
    addPreviewFuture(QtConcurrent::run(&m_thumbnailPool, [job] { runThumbnailJob(job); }));
}

void ClientController::deliverThumbnail(quint64 key, const QString& url, bool ready, quint64 generation,
                                        const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    m_thumbnailJobs.remove(key);
    if (generation != m_thumbnailGeneration || cancelFlag->load() || !m_visibleThumbnailIds.contains(key)) {
        startVisibleThumbnails();
        return;
    }
    if (url.isEmpty()) {
        m_failedThumbnailIds.insert(key);
        startVisibleThumbnails();
        return;
    }
    m_thumbnailUrls.insert(key, url);
    m_thumbnailReady.insert(key, ready);
    m_resultModel.setPreviewSource(reinterpret_cast<void*>(quintptr(key)), url, thumbnailState(ready),
                                   m_thumbnailRows.value(key, -1));
    startVisibleThumbnails();
}

// The cache folder is not written while it lies on the source: the decision
// is made once per source.
bool ClientController::thumbnailsOnDisk()
{
    if (!m_thumbnailSafetyKnown || m_thumbnailSafetySource != m_resultSource.device ||
        m_thumbnailSafetyName != m_resultSource.name) {
        m_thumbnailSafetySource = m_resultSource.device;
        m_thumbnailSafetyName = m_resultSource.name;
        m_thumbnailsOnDisk = m_thumbnailCache.writableFor(m_resultSource);
        m_thumbnailSafetyKnown = true;
    }
    return m_thumbnailsOnDisk;
}

void ClientController::resetPreviewCache()
{
    clearContentPreview();
    ++m_thumbnailGeneration;
    m_thumbnailGenerationCounter->store(m_thumbnailGeneration);
    for (const auto& flag : std::as_const(m_thumbnailJobs))
        flag->store(true);
    m_thumbnailQueue.clear();
    m_visibleThumbnailIds.clear();
    m_thumbnailRows.clear();
    m_failedThumbnailIds.clear();
    m_thumbnailUrls.clear();
    m_thumbnailReady.clear();
    m_thumbnailSafetyKnown = false;
}

void ClientController::afterPreviewsDrained(quint64 token, const std::function<void()>& action)
{
    if (token != m_startGeneration)
        return;
    const QList<QFuture<void>> futures = m_previewFutures.futures();
    const bool running = std::any_of(futures.begin(), futures.end(), [](const QFuture<void>& f) { return !f.isFinished(); });
    if (!running) {
        m_previewFutures.clearFutures();
        action();
        return;
    }
    QTimer::singleShot(25, Qt::PreciseTimer, this, [this, token, action] { afterPreviewsDrained(token, action); });
}

// ---- scan workflow ----

void ClientController::startScan(const QStringList& fileTypes)
{
    if (m_busy || m_savingScanState)
        return;
    m_smartScanActive = false;
    m_stopRequested = false;
    startScanInternal(fileTypes, m_scanMode, true, QString(), false, false);
}

void ClientController::startSavedStateScan(const QVariant& stateFile, const QStringList& fileTypes)
{
    if (m_busy || m_savingScanState)
        return;
    const QString path = localPathOf(stateFile);
    if (path.trimmed().isEmpty()) {
        setStatusMessage(trVemtra("请先选择扫描状态文件。"));
        return;
    }
    m_smartScanActive = false;
    m_stopRequested = false;
    startScanInternal(fileTypes, SavedStateRecovery, false, path, false, false);
}

void ClientController::continueScan()
{
    if (m_busy || m_savingScanState || !canContinueScan())
        return;
    int mode = DeepScan;
    switch (m_resumeState.value(QStringLiteral("mode"), 0).toInt()) {
    case 1: mode = DeleteRecovery; break;
    case 2: mode = FormatRecovery; break;
    case 3: mode = RawRecovery; break;
    default: break;
    }
    m_smartScanActive = false;
    m_stopRequested = false;
    startScanInternal({}, mode, false, QString(), true, false);
}

void ClientController::startScanInternal(const QStringList& fileTypes, int mode, bool clearResults,
                                         const QString& stateFilePath, bool resume, bool ready)
{
    const DeviceItem source = resume ? m_resultSource : selectedDevice();
    if (mode != SavedStateRecovery && !source.device) {
        setStatusMessage(noHandleText());
        return;
    }
    if (!ready) {
        // Preview readers use the engine too: the scan waits until they end.
        m_scanStartPending = true;
        const quint64 generation = ++m_startGeneration;
        setScanMode(mode);
        setBusy(true);
        setCanStop(true);
        setPaused(false);
        setProgress(0);
        setPhase(trVemtra("正在准备扫描"));
        setStatusMessage(trVemtra("正在取消上次预览并准备扫描，请稍候。"));
        resetPreviewCache();
        afterPreviewsDrained(generation, [=, this] {
            m_scanStartPending = false;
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
    if (mode != SavedStateRecovery && !resume) {
        removeRowsBelow(source);
        m_resultSource = source;
        emit resultSourceChanged();
    }
    m_scanFailed = false;
    setProgress(0);
    updateMetrics(resume ? quint64(m_resultModel.count()) : 0, 0);
    setPhase(trVemtra("准备扫描"));
    setPaused(false);
    setScanMode(mode);
    setWorkflowModeText(scanModeTitle(mode));
    setStatusMessage(trVemtra("正在启动%1任务。").arg(scanModeTitle(mode)));
    if (resume)
        setStatusMessage(scanstate::resumeDescription(m_resumeState));

    m_task = m_seams.createTask(taskOptions(source, mode, fileTypes, stateFilePath, resume), this);
    connectTask();
    setBusy(true);
    setCanStop(true);
    m_task->start();
    if (resume)
        emit previewsAvailable();
}

// Partitions of the scanned disk are scanned with it: their rows go.
void ClientController::removeRowsBelow(const DeviceItem& source)
{
    QSet<IBDevice*> below;
    QList<IBDevice*> pending{source.device};
    while (!pending.isEmpty()) {
        IBDevice* device = pending.takeLast();
        for (IBDevice* child = device->GetChild(); child; child = child->GetBrother()) {
            if (below.contains(child))
                continue;
            below.insert(child);
            pending.append(child);
        }
    }
    bool removed = false;
    for (int row = int(m_deviceItems.size()) - 1; row >= 0; --row) {
        if (!below.contains(m_deviceItems.at(row).device))
            continue;
        m_deviceItems.removeAt(row);
        m_deviceRows.removeAt(row);
        if (row < m_selectedDeviceIndex)
            --m_selectedDeviceIndex;
        removed = true;
    }
    if (removed) {
        emit devicesChanged();
        emit selectedDeviceIndexChanged();
    }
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

void ClientController::connectTask()
{
    RecoveryTask* task = m_task;
    connect(task, &RecoveryTask::stateLoaded, this, &ClientController::onStateLoaded, Qt::QueuedConnection);
    connect(task, &RecoveryTask::filesFound, this, &ClientController::onFilesFound, Qt::QueuedConnection);
    connect(task, &RecoveryTask::filesRefreshed, &m_resultModel, &RecoveryResultModel::refreshMetadata,
            Qt::QueuedConnection);
    connect(task, &RecoveryTask::progressChanged, this, &ClientController::onTaskProgress, Qt::QueuedConnection);
    connect(task, &RecoveryTask::statusChanged, this, &ClientController::onTaskStatus, Qt::QueuedConnection);
    connect(task, &RecoveryTask::finished, this, &ClientController::finishTask, Qt::QueuedConnection);
}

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
    if (m_task)
        m_task->acknowledgeFiles();
}

void ClientController::onTaskProgress(int percent, const QString& phase, qulonglong fileCount, double elapsedSeconds)
{
    setProgress(percent);
    setPhase(phase);
    // The engine counts files before they reach the list; the list is what the user sees.
    Q_UNUSED(fileCount);
    updateMetrics(quint64(m_resultModel.count()), elapsedSeconds);
}

void ClientController::onTaskStatus(const QString& status)
{
    setPhase(status);
    if (m_savingScanState && !m_stateSaveChecking) {
        m_stateSaveMessage = status;
        emit stateSaveChanged();
    }
}

void ClientController::cleanupTask()
{
    if (m_task)
        m_task->deleteLater();
    m_task = nullptr;
}

void ClientController::finishTask(bool ok, const QString& message)
{
    if (m_recovering) {
        m_taskFinishedDuringRecovery = true;
        m_deferredFinishOk = ok;
        m_deferredFinishMessage = message;
        return;
    }
    const bool loadsState = m_scanMode == SavedStateRecovery;
    const bool failedLoad = loadsState && !ok;
    if (m_task) {
        if (failedLoad && m_task->loadedState.device)
            m_resumeState.clear();
        else if (!loadsState)
            m_resumeState = m_task->resumeState;
    }
    m_scanFailed = loadsState ? failedLoad : !ok;
    cleanupTask();

    m_fileCountText = trVemtra("发现 %n 个文件", m_resultModel.count());
    emit metricsChanged();

    if (m_smartScanActive && !m_stopRequested && m_resultModel.count() == 0
        && m_smartStageIndex + 1 < m_smartStages.size()) {
        setBusy(false);
        setCanStop(false);
        setPhase(trVemtra("%1未发现文件").arg(m_workflowModeText));
        setStatusMessage(trVemtra("%1未发现文件，正在切换到下一种扫描策略。").arg(m_workflowModeText));
        ++m_smartStageIndex;
        QTimer::singleShot(180, this, [this] { startNextSmartStage(); });
        return;
    }

    m_smartScanActive = false;
    setBusy(false);
    setCanStop(false);
    setPaused(false);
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
        if (loadsState && canContinueScan()) {
            const double saved = m_resumeState.value(QStringLiteral("progress")).toDouble();
            setProgress(saved > 0.99 ? 99 : saved > 0 ? int(saved * 100) : 0);
            setStatusMessage(trVemtra("扫描状态已加载，可恢复文件或继续扫描。%1").arg(scanstate::resumeDescription(m_resumeState)));
        } else {
            setProgress(100);
        }
    }
    if (m_resultModel.count() > 0)
        setStatusMessage(
            trVemtra("%1 · 保留 %n 个文件，%2", m_resultModel.count()).arg(m_statusMessage, m_totalSizeText));
    if (failedLoad) {
        updateMetrics(quint64(m_resultModel.count()), 0);
        emit scanStateLoadFailed(trVemtra("%1\n已有结果已保留。").arg(message));
    }
    if (m_savingScanState && !m_stateSaveChecking && !m_pendingStatePath.isEmpty())
        writeScanState();
}

void ClientController::startSmartScan(const QStringList& fileTypes)
{
    if (m_busy || m_savingScanState)
        return;
    if (!selectedDevice().device) {
        setStatusMessage(noHandleText());
        return;
    }
    m_smartScanActive = true;
    m_stopRequested = false;
    m_smartFileTypes = fileTypes;
    m_smartStages = {QuickScan, DeleteRecovery, DeepScan, RawRecovery};
    m_smartStageIndex = 0;
    m_scanStartPending = true;
    const quint64 generation = ++m_startGeneration;
    setBusy(true);
    setCanStop(true);
    setProgress(0);
    setPhase(trVemtra("正在准备扫描"));
    resetPreviewCache();
    afterPreviewsDrained(generation, [this] {
        m_scanStartPending = false;
        m_resultModel.clear();
        m_resumeDevice.reset();
        m_resumeState.clear();
        updateMetrics(0, 0);
        startNextSmartStage();
    });
}

void ClientController::startNextSmartStage()
{
    if (!m_smartScanActive || m_stopRequested)
        return;
    if (m_smartStageIndex < 0 || m_smartStageIndex >= m_smartStages.size()) {
        m_smartScanActive = false;
        setBusy(false);
        setCanStop(false);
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
    setBusy(true);
    setCanStop(true);
    setProgress(6);
    setPhase(trVemtra("快速识别扫描对象"));
    setStatusMessage(trVemtra("正在快速识别扫描对象，随后自动进入删除扫描。"));
    QTimer::singleShot(450, this, [this] {
        if (!m_smartScanActive || m_stopRequested)
            return;
        setProgress(10);
        ++m_smartStageIndex;
        setBusy(false);
        setCanStop(false);
        startNextSmartStage();
    });
}

void ClientController::stopScan()
{
    if (m_recovering) {
        if (m_task) {
            m_resumeAfterRecovery = false;
            m_stopAfterRecovery = true;
            setCanStop(false);
            setStatusMessage(trVemtra("已请求停止扫描，将在本次恢复保存结束后停止。"));
        }
        return;
    }
    if (m_savingScanState && !m_task)
        return;
    if ((m_busy && m_stopRequested) || (!m_busy && !m_smartScanActive))
        return;
    setPaused(false);
    m_smartScanActive = false;
    m_stopRequested = true;
    if (m_task) {
        emit stoppingChanged();
        m_task->requestStop();
        setCanStop(false);
        setPhase(trVemtra("正在停止"));
        setStatusMessage(trVemtra("正在结束扫描任务，请稍候。已发现的文件会保留。"));
        return;
    }
    ++m_startGeneration;
    m_scanStartPending = false;
    setBusy(false);
    setCanStop(false);
    setPhase(trVemtra("扫描已停止"));
    setStatusMessage(trVemtra("已取消扫描启动，已有结果保留。"));
}

void ClientController::pauseScan()
{
    if (!m_busy || !m_task || m_paused || m_savingScanState || m_recovering || m_stopRequested)
        return;
    m_task->requestPause(true);
    setPaused(true);
    setPhase(trVemtra("扫描已暂停"));
    setStatusMessage(trVemtra("扫描已暂停，可继续扫描或停止任务。"));
}

void ClientController::resumeScan()
{
    if (!m_busy || !m_task || !m_paused || m_savingScanState || m_recovering || m_stopRequested)
        return;
    m_task->requestPause(false);
    setPaused(false);
    setPhase(trVemtra("继续扫描"));
    setStatusMessage(trVemtra("已继续扫描。"));
}

// ---- saving found files ----

QVariantMap ClientController::recoverySaveInfo(const QVariant& outputDirectory) const
{
    const QString path = localPathOf(outputDirectory);
    const quint64 bytes = m_resultModel.checkedSize();
    QVariantMap info;
    info.insert(QStringLiteral("count"), m_resultModel.checkedCount());
    info.insert(QStringLiteral("bytes"), qulonglong(bytes));
    info.insert(QStringLiteral("sizeText"), m_resultModel.checkedSizeText());
    info.insert(QStringLiteral("directory"), QDir::toNativeSeparators(path));
    info.insert(QStringLiteral("spaceKnown"), false);
    info.insert(QStringLiteral("insufficient"), false);
    info.insert(QStringLiteral("error"), QString());
    if (path.isEmpty())
        return info;
    const QFileInfo folder(path);
    if (!folder.isDir()) {
        info.insert(QStringLiteral("error"), trVemtra("保存目录不存在或无法访问，请重新选择目录。"));
        return info;
    }
    QString error;
    const QStorageInfo storage(folder.absoluteFilePath());
    if (storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0) {
        const quint64 available = quint64(storage.bytesAvailable());
        const bool insufficient = available < bytes;
        info.insert(QStringLiteral("spaceKnown"), true);
        info.insert(QStringLiteral("availableBytes"), qulonglong(available));
        info.insert(QStringLiteral("availableText"), DeviceService::formatBytes(available));
        info.insert(QStringLiteral("insufficient"), insufficient);
        if (storage.isReadOnly())
            error = trVemtra("目标磁盘为只读，请选择可写入的磁盘。");
        else if (insufficient)
            error = trVemtra("目标磁盘空间不足，至少还差 %1。请更换保存位置或减少勾选文件。")
                        .arg(DeviceService::formatBytes(bytes - available));
    }
    if (error.isEmpty()) {
        const DeviceItem source = m_resultSource.device ? m_resultSource : selectedDevice();
        switch (RecoveryService::outputRefusal(source, path)) {
        case RecoveryService::OutputRefusal::ImageFolder:
            error = trVemtra("不能保存到磁盘镜像所在的文件夹或其子文件夹，请选择其他文件夹。");
            break;
        case RecoveryService::OutputRefusal::None:
            break;
        default:
            error = trVemtra("请将文件保存到其他磁盘，避免覆盖正在恢复的源数据。");
            break;
        }
    }
    info.insert(QStringLiteral("error"), error);
    return info;
}

void ClientController::recoverCheckedFiles(const QVariant& outputDirectory)
{
    if (m_recovering || m_savingScanState || m_scanStartPending)
        return;
    if (m_busy && (m_scanMode == SavedStateRecovery || m_stopRequested || !m_task))
        return;
    if (m_resultModel.count() == 0)
        return;
    const QString path = localPathOf(outputDirectory);
    const QString refusal = recoverySaveInfo(outputDirectory).value(QStringLiteral("error")).toString();
    if (!refusal.isEmpty()) {
        setStatusMessage(refusal);
        return;
    }
    const DeviceItem source = m_resultSource.device ? m_resultSource : selectedDevice();
    if (!RecoveryService::isOutputPathSafe(source, path)) {
        setStatusMessage(trVemtra("恢复目录风险较高，请选择非原扫描源所在位置。"));
        return;
    }
    const QList<RecoveryFileItem> items = m_resultModel.checkedItems();
    if (items.isEmpty()) {
        setStatusMessage(trVemtra("请先勾选需要恢复的文件。"));
        return;
    }
    m_recoveryReceipt.clear();
    emit recoveryReceiptChanged();

    m_recovering = true;
    m_recoveryCancel->store(false);
    m_recoveryProgress = 0;
    m_resumeAfterRecovery = m_task && !m_paused;
    m_stopAfterRecovery = false;
    m_taskFinishedDuringRecovery = false;
    setBusy(true);
    if (m_task) {
        m_task->requestPause(true);
        setPaused(true);
        setPhase(trVemtra("扫描暂停中（恢复文件）"));
        m_recoveryMessage = trVemtra("正在等待扫描暂停，然后保存选中文件…");
    } else {
        setCanStop(false);
        m_recoveryMessage = trVemtra("正在准备恢复文件…");
    }
    emit recoveryChanged();
    m_recoveryTimer.start();
    startRecoveryWhenPaused(items, path);
}

qint64 ClientController::pauseWaitElapsed() const
{
    return m_seams.pauseWaitElapsed ? m_seams.pauseWaitElapsed() : m_recoveryTimer.elapsed();
}

// The copy reads from the device the scan reads: it waits until the scan
// thread sleeps in its pause.
void ClientController::startRecoveryWhenPaused(const QList<RecoveryFileItem>& items, const QString& directory)
{
    const bool cancelled = m_recoveryCancel->load();
    if (cancelled || pauseWaitElapsed() >= 30000) {
        RecoverySummary summary;
        summary.total = int(items.size());
        summary.cancelled = cancelled;
        summary.message = cancelled ? trVemtra("已取消恢复，尚未写入文件。")
                                    : trVemtra("扫描尚未到达可暂停位置，本次未开始保存，请稍后重试。");
        finishRecovery(summary, directory);
        return;
    }
    if (m_task && m_task->isRunning() && !m_task->isPauseAcknowledged()) {
        QTimer::singleShot(25, Qt::PreciseTimer, this,
                           [this, items, directory] { startRecoveryWhenPaused(items, directory); });
        return;
    }
    m_recoveryMessage = trVemtra("正在恢复 %n 个文件…", items.size());
    if (m_task && m_task->isRunning())
        setPhase(trVemtra("扫描已暂停（恢复文件）"));
    emit recoveryChanged();

    const QPointer<ClientController> self(this);
    const std::shared_ptr<std::atomic<bool>> cancel = m_recoveryCancel;
    const SharedEngineDevice keepAlive = m_resumeDevice;
    m_recoveryFuture = QtConcurrent::run(&m_recoveryPool, [self, items, directory, cancel, keepAlive] {
        const auto progress = [self, cancel](int done, int total) {
            const int percent = total > 0 ? done * 100 / total : 0;
            QMetaObject::invokeMethod(self, [self, cancel, percent, done, total] {
                if (!self)
                    return;
                self->m_recoveryProgress = percent;
                if (!cancel->load())
                    self->m_recoveryMessage = trVemtra("正在恢复 %1/%2").arg(done).arg(total);
                emit self->recoveryChanged();
            }, Qt::QueuedConnection);
        };
        RecoverySummary summary;
        try {
            summary = RecoveryService().recoverFiles(items, directory, progress, [cancel] { return cancel->load(); });
        } catch (...) {
            summary = RecoverySummary();
            summary.total = int(items.size());
            summary.failed = int(items.size());
            summary.message = trVemtra("恢复保存发生异常，扫描状态已保留，请检查目标位置后重试。");
        }
        QMetaObject::invokeMethod(self, [self, summary, directory] {
            if (self)
                self->finishRecovery(summary, directory);
        }, Qt::QueuedConnection);
        Q_UNUSED(keepAlive);
    });
}

void ClientController::finishRecovery(const RecoverySummary& summary, const QString& directory)
{
    m_recovering = false;
    m_recoveryMessage = summary.message;
    if (!summary.cancelled)
        m_recoveryProgress = 100;
    if (m_taskFinishedDuringRecovery) {
        m_taskFinishedDuringRecovery = false;
        finishTask(m_deferredFinishOk, m_deferredFinishMessage);
    } else if (!m_task) {
        setBusy(false);
        setCanStop(false);
        setStatusMessage(summary.message);
    } else if (m_stopAfterRecovery) {
        stopScan();
    } else if (m_resumeAfterRecovery) {
        resumeScan();
    } else {
        setPhase(trVemtra("扫描已暂停"));
        setStatusMessage(trVemtra("恢复保存已结束，扫描保持暂停。"));
    }
    m_resumeAfterRecovery = false;
    m_stopAfterRecovery = false;
    emit recoveryChanged();

    m_recoveryReceipt = {
        {QStringLiteral("total"), summary.total},
        {QStringLiteral("success"), summary.success},
        {QStringLiteral("failed"), summary.failed},
        {QStringLiteral("cancelled"), summary.cancelled},
        {QStringLiteral("directory"), directory},
        {QStringLiteral("message"), summary.message},
        {QStringLiteral("items"), summary.items},
    };
    emit recoveryReceiptChanged();
    if (summary.success > 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(directory).absoluteFilePath()));
}

void ClientController::cancelRecovery()
{
    if (!m_recovering)
        return;
    m_recoveryCancel->exchange(true);
    m_recoveryMessage = trVemtra("正在取消恢复，已保存的完整文件会保留…");
    emit recoveryChanged();
}

// ---- scan states ----

QString ClientController::scanStateFileName(const QString& path)
{
    static const QString kSuffix = QStringLiteral(".vemscan");
    return path.endsWith(kSuffix, Qt::CaseInsensitive) ? path : path + kSuffix;
}

void ClientController::saveScanState(const QVariant& file)
{
    if (m_recovering || m_savingScanState || m_scanStartPending)
        return;
    if (!canSaveScanState())
        return;
    // The user chose a file: a name that is no local path is answered, not dropped.
    const QString chosen = localPathOf(file);
    if (chosen.isEmpty() || chosen.endsWith(QLatin1Char('/'))) {
        m_stateSaveMessage = trVemtra("请选择有效的扫描状态保存位置。");
        emit stateSaveChanged();
        emit scanStateSaved(false, m_stateSaveMessage);
        return;
    }
    m_pendingStatePath = scanStateFileName(chosen);
    m_savingScanState = true;
    m_stateSaveChecking = true;
    m_stateSaveMessage = trVemtra("正在检查保存位置，扫描状态保持不变…");
    emit stateSaveChanged();
    emit canRecoverChanged();

    const QPointer<ClientController> self(this);
    const QString path = m_pendingStatePath;
    const DeviceItem source = m_resultSource;
    m_stateSaveFuture = QtConcurrent::run(&m_stateSavePool, [self, path, source] {
        QElapsedTimer timer;
        timer.start();
        const QString error = ScanStateLoader::validateSaveDestination(path, source);
        qCInfo(lcController) << "scan-state-save preflight-ms" << timer.elapsed() << "accepted"
                             << (error.isEmpty() ? "true" : "false");
        QMetaObject::invokeMethod(self, [self, error] {
            if (self)
                self->onStateDestinationChecked(error);
        }, Qt::QueuedConnection);
    });
}

void ClientController::onStateDestinationChecked(const QString& error)
{
    m_stateSaveChecking = false;
    if (!error.isEmpty()) {
        m_savingScanState = false;
        m_pendingStatePath.clear();
        m_stateSaveMessage = error;
        emit stateSaveChanged();
        emit canRecoverChanged();
        emit scanStateSaved(false, error);
        return;
    }
    resetPreviewCache();
    if (!m_busy) {
        writeScanState();
        return;
    }
    // A paused scan ends first; its end starts the write.
    m_stateSaveMessage = trVemtra("保存位置可用，正在结束扫描并整理结果…");
    emit stateSaveChanged();
    stopScan();
}

void ClientController::writeScanState()
{
    m_stateSaveMessage = trVemtra("正在准备写入扫描状态…");
    emit stateSaveChanged();
    const DeviceItem source = m_resultSource;
    const SharedEngineDevice keepAlive = m_resumeDevice;
    QVariantMap state = m_resumeState;
    state.insert(QStringLiteral("progress"), m_progress / 100.0);
    state.insert(QStringLiteral("state"), state.value(QStringLiteral("resume")).toMap().isEmpty()
                                              ? QStringLiteral("completed")
                                              : QStringLiteral("stopped"));
    const QString path = m_pendingStatePath;

    m_stopRequested = false;
    emit stoppingChanged();
    setBusy(true);
    setCanStop(false);
    setPaused(false);

    const QPointer<ClientController> self(this);
    m_stateSaveFuture = QtConcurrent::run(&m_stateSavePool, [self, path, source, state, keepAlive] {
        const QString error = ScanStateLoader::save(path, source, state, [self](const QString& text) {
            QMetaObject::invokeMethod(self, [self, text] {
                if (!self)
                    return;
                self->m_stateSaveMessage = text;
                emit self->stateSaveChanged();
            }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(self, [self, error, path] {
            if (!self)
                return;
            self->m_savingScanState = false;
            self->m_pendingStatePath.clear();
            self->m_stateSaveMessage =
                error.isEmpty()
                    ? trVemtra("扫描状态已保存：\n%1\n可通过“加载扫描状态”恢复结果；请保留并连接原磁盘或镜像。").arg(path)
                    : error;
            self->setBusy(false);
            emit self->stateSaveChanged();
            emit self->canRecoverChanged();
            emit self->scanStateSaved(error.isEmpty(), self->m_stateSaveMessage);
        }, Qt::QueuedConnection);
        Q_UNUSED(keepAlive);
    });
}

} // namespace ovk
