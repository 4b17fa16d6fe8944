// The disk mode: the volumes and common folders offered, choosing a path,
// the analysis on a worker (the snapshot built from the backend's tree,
// which it consumes, there), its rows and texts, and the per-location memory
// of results.
#include "app/cleanup/SystemCleanupController.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <algorithm>

#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DiskLocations.h"
#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "platform/Volumes.h"
#include "sys_cleaning/DiskAnalysisFeature.h"

namespace ovk {

namespace {

// Locations remembered besides the one shown, and the nodes their snapshots
// may hold together (a node takes about half a kilobyte).
constexpr int kRememberedLocations = 8;
// At about half a kilobyte a node, this holds the remembered snapshots to roughly one gigabyte
// together, on top of the shown location's own.
constexpr qsizetype kRememberedNodes = 2'000'000;

// QStorageInfo gives -1 for a size it cannot tell; cast directly, that would become an enormous
// unsigned number, so it counts as 0 here.
quint64 nonNegative(qint64 value)
{
    return value > 0 ? quint64(value) : 0;
}

// QFileInfo finds no file name in "/" or in a path that ends with a slash, so such a path is shown
// whole instead of as a blank name.
QString fileNameOrPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

qsizetype nodeCount(const SystemCleanupController::ModeState& state)
{
    return state.diskSnapshot ? state.diskSnapshot->nodes.size() : 0;
}

} // namespace

// Volumes that are invalid, not ready or without a root path are left out. The rest keep the order
// diskVolumeMounts gives them.
QVariantList SystemCleanupController::diskRoots() const
{
    QVariantList rows;
    for (const vemtra::platform::MountEntry& mount : diskVolumeMounts(vemtra::platform::readMountTable())) {
        const QStorageInfo storage(QString::fromStdString(mount.mountPoint));
        if (!storage.isValid() || !storage.isReady())
            continue;
        const QString root = QDir::toNativeSeparators(storage.rootPath());
        if (root.isEmpty())
            continue;
        // The file system's own label comes first, then the name Qt reports. If both are blank,
        // the rows below show the root path alone, without the "label (root)" form.
        QString label;
        if (const auto own = vemtra::platform::fileSystemLabel(mount.source))
            label = QString::fromStdString(*own).trimmed();
        if (label.isEmpty())
            label = storage.name().trimmed();
        const quint64 total = nonNegative(storage.bytesTotal());
        const quint64 free = nonNegative(storage.bytesAvailable());
        // The comparison keeps the unsigned subtraction from wrapping: total 100 and free 30 give
        // 70, while an unknown total of 0 gives 0. Since bytesAvailable leaves out space the user
        // may not write to, such reserved space counts as used.
        const quint64 used = free < total ? total - free : 0;
        rows.append(QVariantMap{
            {QStringLiteral("path"), root},
            {QStringLiteral("rootPath"), root},
            {QStringLiteral("name"), label.isEmpty() ? root : label},
            {QStringLiteral("displayName"), label.isEmpty() ? root : QStringLiteral("%1 (%2)").arg(label, root)},
            {QStringLiteral("totalBytes"), total},
            {QStringLiteral("freeBytes"), free},
            {QStringLiteral("usedBytes"), used},
            {QStringLiteral("totalText"), formatBytes(total)},
            {QStringLiteral("freeText"), formatBytes(free)},
            {QStringLiteral("usedText"), formatBytes(used)},
            {QStringLiteral("fileSystem"), QString::fromUtf8(storage.fileSystemType())},
            {QStringLiteral("freePercent"), total == 0 ? 0.0 : double(free) * 100.0 / double(total)}});
    }
    return rows;
}

QVariantList SystemCleanupController::diskLocations() const
{
    struct Location {
        const char* name;
        QStandardPaths::StandardLocation location;
    };
    // The table is built once, so it holds untranslated names that are only marked for
    // translation. They are translated in the loop, on each call, and so follow the language in
    // use then.
    static const Location table[] = {
        {QT_TRANSLATE_NOOP("Vemtra", "桌面"), QStandardPaths::DesktopLocation},
        {QT_TRANSLATE_NOOP("Vemtra", "文档"), QStandardPaths::DocumentsLocation},
        {QT_TRANSLATE_NOOP("Vemtra", "下载"), QStandardPaths::DownloadLocation},
    };
    QVariantList rows;
    for (const Location& entry : table) {
        const QString path = QStandardPaths::writableLocation(entry.location);
        if (!path.isEmpty())
            rows.append(QVariantMap{{QStringLiteral("name"), trVemtra(entry.name)},
                                    {QStringLiteral("path"), QDir::toNativeSeparators(path)}});
    }
    return rows;
}

void SystemCleanupController::setPath(const QUrl& url)
{
    setPathText(localPathFromUrl(url));
}

// The checks run from the narrowest case to the general one: an empty path, the path already
// selected, a disk location, then any other change. Nothing is changed while an operation is busy.
void SystemCleanupController::setPathText(const QString& path)
{
    if (busy())
        return;
    // An empty path is accepted only in Deep mode, and only if a path is selected now: there it
    // clears the selection.
    if (path.isEmpty() && (m_selectedMode != Deep || m_view.selectedPath.isEmpty()))
        return;
    // Choosing the same path again matters only to Duplicate mode, when its scan roots are not
    // exactly that path. With roots A and B and A selected, choosing A narrows the roots to A, and
    // results found for both no longer apply.
    if (!path.isEmpty() && path == m_view.selectedPath) {
        if (m_selectedMode != Duplicate || m_view.duplicateScanRoots == QStringList{path})
            return;
        m_view.duplicateScanRoots = QStringList{path};
        emit inputsChanged();
        resetResultData();
        resetCleanPlan();
        setStatusMessage(trVemtra("已选择路径：%1").arg(path));
        emit resultsChanged();
        return;
    }
    // Disk mode must branch off before the general path below, which would discard results that
    // are kept per location here.
    if (m_selectedMode == Disk && !path.isEmpty()) {
        openDiskLocation(path);
        return;
    }
    m_view.selectedPath = path;
    if (m_selectedMode == Duplicate)
        m_view.duplicateScanRoots = QStringList{path};
    if (m_selectedMode == Migration)
        forgetMigrationPlan();
    emit inputsChanged();
    // In the other modes the results do not hang on the path, so they stay as they are.
    if (pathMode(m_selectedMode)) {
        resetResultData();
        resetCleanPlan();
        setStatusMessage(trVemtra("已选择路径：%1").arg(path));
        emit resultsChanged();
    }
}

// Swaps the whole view for the one remembered under the path's key, or for a fresh default one.
// Paths are compared by key, so another spelling with the same key changes nothing.
void SystemCleanupController::openDiskLocation(const QString& path)
{
    const QString key = diskLocationKey(path);
    if (key == diskLocationKey(m_view.selectedPath))
        return;
    // This has to come before exchangeView, because it reads the view and the model of the
    // location being left.
    saveDiskLocationState();
    ModeState state = defaultModeState(Disk);
    if (const auto saved = m_diskLocationStates.constFind(key); saved != m_diskLocationStates.cend())
        state = saved.value();
    state.selectedPath = path;
    // Without a snapshot there is no result to return to, so the texts ask for an analysis. A
    // remembered snapshot keeps the texts saved with it.
    if (!state.diskSnapshot) {
        state.phase = trVemtra("待分析");
        state.statusMessage = trVemtra("已选择路径：%1").arg(path);
    }
    // Moves the key to the most recent end, but only if it has a saved state, so that the order
    // list and the map keep holding the same keys.
    m_diskLocationOrder.removeAll(key);
    if (m_diskLocationStates.contains(key))
        m_diskLocationOrder.append(key);
    // The location just left now counts among the others. If eight others were already remembered,
    // it makes nine and the oldest is dropped.
    evictDiskLocations(key);
    exchangeView(std::move(state));
    emit inputsChanged();
    emit resultsChanged();
    emit summaryChanged();
    emit progressChanged();
    emit phaseChanged();
    emit statusMessageChanged();
}

// Remembers the shown location only when the model is ready and no run is going, so a
// half-finished analysis never replaces a saved result.
void SystemCleanupController::saveDiskLocationState()
{
    if (m_selectedMode != Disk || busy() || !m_diskAnalysisModel->ready())
        return;
    // The tree and the folder being browsed live in the model, so they are copied into the view
    // before the view is stored.
    m_view.diskSnapshot = m_diskAnalysisModel->snapshot();
    m_view.diskCurrentPath = m_diskAnalysisModel->currentPath();
    const QString key = diskLocationKey(m_view.selectedPath);
    m_diskLocationStates.insert(key, m_view);
    m_diskLocationOrder.removeAll(key);
    m_diskLocationOrder.append(key);
    evictDiskLocations(key);
}

// Least recently shown first, until at most kRememberedLocations locations
// besides the shown one remain and their snapshots fit kRememberedNodes. The
// shown location is never dropped; its view lives in the Disk slot anyway.
void SystemCleanupController::evictDiskLocations(const QString& shownKey)
{
    qsizetype others = 0;
    qsizetype nodes = 0;
    for (auto it = m_diskLocationStates.cbegin(); it != m_diskLocationStates.cend(); ++it) {
        if (it.key() == shownKey)
            continue;
        ++others;
        nodes += nodeCount(it.value());
    }
    // The index moves on only past the shown key, since a removal brings the next entry to the
    // same place. Three others of 900,000 nodes each make 2,700,000: dropping the oldest leaves
    // 1,800,000, and the loop stops.
    for (qsizetype i = 0; i < m_diskLocationOrder.size() && (others > kRememberedLocations || nodes > kRememberedNodes);) {
        const QString key = m_diskLocationOrder.at(i);
        if (key == shownKey) {
            ++i;
            continue;
        }
        // The nodes are subtracted while the state can still be looked up, before its entry is
        // removed.
        nodes -= nodeCount(m_diskLocationStates.value(key));
        --others;
        m_diskLocationStates.remove(key);
        m_diskLocationOrder.removeAt(i);
    }
}

void SystemCleanupController::analyzeDisk(const QString& path)
{
    if (busy())
        return;
    // The model gets an empty snapshot rather than none, so the earlier tree is not shown beside a
    // run for the new path.
    m_diskAnalysisModel->setSnapshot(std::make_shared<const DiskSnapshot>());
    // The path is captured by value because the work outlives this call. What touches the model
    // and the view waits for the returned delivery.
    const auto work = [this, path](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
        auto report = std::make_shared<sys_cleaning::DiskReport>();
        if (auto feature = factory ? factory->CreateDiskAnalysis() : nullptr) {
            sys_cleaning::DiskAnalyzeOptions options;
            options.path = path.toStdString();
            options.topFileCount = 80;
            options.topDirectoryCount = 80;
            options.buildTree = true;
            options.includeDotEntries = true;
            options.followLinks = false;
            options.maxDepth = 0;
            options.minFileSize = 0;
            *report = feature->Analyze(options, this);
        } else {
            report->result =
                sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "failed to create sys cleaning factory");
        }
        // The snapshot takes the backend's tree apart as it is built, so the
        // tree's memory serves the snapshot and the tree is gone with it.
        DiskSnapshotPtr snapshot = report->root.included ? DiskAnalysisModel::makeSnapshot(std::move(report->root))
                                                         : std::make_shared<const DiskSnapshot>();
        report->root = {};
        return [report = std::shared_ptr<const sys_cleaning::DiskReport>(std::move(report)),
                snapshot = std::move(snapshot)](SystemCleanupController& controller) {
            // The model is given the tree first, so whoever answers the signals of
            // finishDiskAnalysis already finds the new one.
            controller.m_diskAnalysisModel->setSnapshot(snapshot);
            controller.finishDiskAnalysis(*report);
        };
    };
    runOperation(Operation::Disk, trVemtra("正在分析磁盘空间"), work);
}

// Returns true when it has shown the failure and sent resultsChanged itself, so the caller should
// just return. A cancelled run is not a failure here, as its partial result is still worth
// showing.
bool SystemCleanupController::endedInFailure(const sys_cleaning::Result& result, const QString& failedPhase)
{
    if (result.ok || result.Is(sys_cleaning::ResultCode::Cancelled))
        return false;
    setProgress(0);
    setPhase(failedPhase);
    setStatusMessage(i18n::message(toQString(result.message)));
    emit resultsChanged();
    return true;
}

void SystemCleanupController::finishDiskAnalysis(const sys_cleaning::DiskReport& report)
{
    m_view.resultKind = modeResultKind(Disk);
    // Folders the walk could not read leave a result that is whole in all it
    // shows but short of the tree: shown, and said to be short.
    const bool incomplete = report.result.Is(sys_cleaning::ResultCode::DiskAnalysisIncomplete);
    if (!incomplete && endedInFailure(report.result, trVemtra("分析失败")))
        return;
    // Other failures have returned above, so a result that is neither ok nor incomplete can only
    // be a cancelled one.
    const bool cancelled = !report.result.ok && !incomplete;
    m_view.diskTopFiles.clear();
    for (const sys_cleaning::FileStat& file : report.topFiles) {
        const QString path = toQString(file.path);
        m_view.diskTopFiles.append(QVariantMap{{QStringLiteral("name"), fileNameOrPath(path)},
                                          {QStringLiteral("path"), path},
                                          {QStringLiteral("size"), quint64(file.size)},
                                          {QStringLiteral("sizeText"), formatBytes(file.size)}});
    }
    m_view.diskTopDirectories.clear();
    for (const sys_cleaning::DirectoryStat& folder : report.topDirectories) {
        const QString path = toQString(folder.path);
        m_view.diskTopDirectories.append(QVariantMap{{QStringLiteral("name"), fileNameOrPath(path)},
                                                {QStringLiteral("path"), path},
                                                {QStringLiteral("size"), quint64(folder.size)},
                                                {QStringLiteral("sizeText"), formatBytes(folder.size)},
                                                {QStringLiteral("fileCount"), quint64(folder.fileCount)}});
    }
    struct ExtensionRow {
        QString name;
        quint64 bytes = 0;
        quint64 count = 0;
    };
    QList<ExtensionRow> types;
    for (const auto& [name, bytes] : report.extensionBytes) {
        // An extension with bytes but no entry among the counts is listed with a count of 0.
        const auto count = report.extensionCounts.find(name);
        types.append({toQString(name), bytes, count == report.extensionCounts.end() ? 0 : count->second});
    }
    std::sort(types.begin(), types.end(), [](const ExtensionRow& a, const ExtensionRow& b) { return a.bytes > b.bytes; });
    m_view.extensionItems.clear();
    // The ratio is a share from the total, not a percentage: 250 of 1000 bytes give 0.25. An empty
    // total gives 0 instead of a division by zero.
    for (const ExtensionRow& type : types)
        m_view.extensionItems.append(QVariantMap{
            {QStringLiteral("name"), type.name},
            {QStringLiteral("sizeText"), formatBytes(type.bytes)},
            {QStringLiteral("ratio"), report.totalBytes == 0 ? 0.0 : double(type.bytes) / double(report.totalBytes)},
            {QStringLiteral("count"), type.count}});
    m_view.resultItems = m_view.diskTopFiles;
    QString outcome = trVemtra("分析完成");
    if (cancelled) {
        // Passes the current progress again instead of 100, so a cancelled run does not look
        // complete.
        setProgress(m_view.progress);
        setPhase(trVemtra("分析已取消（部分结果）"));
        outcome = trVemtra("已取消，仅显示已分析部分");
    } else {
        setProgress(100);
        setPhase(incomplete ? trVemtra("分析未完成（部分结果）") : trVemtra("分析完成"));
        if (incomplete)
            outcome = trVemtra("有文件夹无法读取，大小只计已读取的部分");
    }
    // An analysis frees nothing, hence the 0. Files and folders are counted together: 120 files
    // and 30 folders make 150 items.
    setSummary(report.totalBytes, 0, report.fileCount + report.directoryCount, int(m_view.diskTopFiles.size()));
    // Each arg call fills the lowest marker left, so the calls must keep the order of %1 to %5,
    // even where a translation places the markers differently.
    setStatusMessage(trVemtra("%1，共 %2 个文件、%3 个目录，逻辑大小 %4；跳过 %5 项。")
                         .arg(outcome)
                         .arg(report.fileCount)
                         .arg(report.directoryCount)
                         .arg(formatBytes(report.totalBytes))
                         .arg(report.skippedCount));
    emit resultsChanged();
    emit summaryChanged();
}

} // namespace ovk
