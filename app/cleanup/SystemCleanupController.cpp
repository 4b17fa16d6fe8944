// The controller as a whole: construction, the modes and their saved views,
// analyze() and the resets, the summary texts and the file actions.
#include "app/cleanup/SystemCleanupController.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QStorageInfo>

#include "app/cleanup/CleanupResultModel.h"
#include "app/cleanup/DirectorySelectionModel.h"
#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "app/common/DesktopFileActions.h"
#include "app/common/Translation.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace ovk {

// The default set of desktop actions, from which the constructor also fills the action slots and
// the clock that a caller left empty.
CleanupControllerSeams CleanupControllerSeams::defaults()
{
    CleanupControllerSeams seams;
    seams.factory = [] { return sys_cleaning::CreateSysCleaningFactory(); };
    seams.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    seams.openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    seams.revealFile = [](const QString& path) { DesktopFileActions::reveal(path); };
    seams.showProperties = [](const QString& path) { DesktopFileActions::showProperties(path); };
    // The slimming guidance names tools of another system; none exists here.
    seams.openSystemTool = [](const QString&) { return false; };
    return seams;
}

// The order of the steps matters: the models exist before signals are connected to them, and the
// start folder is set before the mode states that copy it. The last step moves the selected mode's
// state into `m_view`, the one view that the other methods read and write.
SystemCleanupController::SystemCleanupController(QObject* parent, const QString& rulesDirectoryOverride,
                                                 const QString& privacySettingsOverride, CleanupControllerSeams seams)
    : QObject(parent)
    , m_seams(std::move(seams))
{
    const CleanupControllerSeams fallback = CleanupControllerSeams::defaults();
    if (!m_seams.clock)
        m_seams.clock = fallback.clock;
    if (!m_seams.openFile)
        m_seams.openFile = fallback.openFile;
    if (!m_seams.revealFile)
        m_seams.revealFile = fallback.revealFile;
    if (!m_seams.showProperties)
        m_seams.showProperties = fallback.showProperties;
    if (!m_seams.openSystemTool)
        m_seams.openSystemTool = fallback.openSystemTool;

    m_capabilities = buildCapabilities();
    m_duplicateOptions = {{QStringLiteral("maximum"), QString()}, {QStringLiteral("patterns"), QString()},
                          {QStringLiteral("recursive"), true},    {QStringLiteral("hidden"), false},
                          {QStringLiteral("readOnly"), false},    {QStringLiteral("zeroByte"), false}};
    m_duplicateMinSizeText = QStringLiteral("1 MB");
    m_duplicateKeepPolicy = QStringLiteral("first");
    m_rulesDirectoryOverride = rulesDirectoryOverride;

    m_cleanupResultModel = new CleanupResultModel(this);
    m_diskAnalysisModel = new DiskAnalysisModel(this);
    m_duplicateResultModel = new DuplicateResultModel(this);
    m_directorySelectionModel = new DirectorySelectionModel(this);
    connect(m_duplicateResultModel, &DuplicateResultModel::groupsEdited, this,
            &SystemCleanupController::onGroupsEdited);
    // Connected before the `slimmingChanged` forwarding below. Qt calls slots in the order of
    // connection, so the models are up to date when that signal goes out.
    connect(this, &SystemCleanupController::resultsChanged, this, &SystemCleanupController::onResultsChanged);

    m_privacySettingsOverride = privacySettingsOverride;
    connect(this, &SystemCleanupController::resultsChanged, this, &SystemCleanupController::slimmingChanged);
    connect(this, &SystemCleanupController::policiesChanged, this, &SystemCleanupController::slimmingChanged);
    connect(this, &SystemCleanupController::selectedModeChanged, this, &SystemCleanupController::slimmingChanged);

    loadCleanupPolicies();

    // The start folder is the home folder; the second lookup covers a platform that names no
    // standard location. If both are empty, no root for the duplicate search is set either.
    m_view.selectedPath = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (m_view.selectedPath.isEmpty())
        m_view.selectedPath = QDir::homePath();
    if (!m_view.selectedPath.isEmpty())
        m_view.duplicateScanRoots = QStringList{m_view.selectedPath};
    // Copies the start folder out of `m_view`, so it has to run after the lines above and before
    // `m_view` is exchanged.
    initializeModeStates();
    // The deep scan starts with the root of the volume that holds the start folder, for example /
    // when the home folder has no mount of its own. It is read here because the exchange below may
    // replace `selectedPath` with the state of a mode that begins without one.
    m_deepScanRoots = QStringList{QDir::toNativeSeparators(QStorageInfo(m_view.selectedPath).rootPath())};
    exchangeView(std::move(m_modeStates[size_t(m_selectedMode)]));
}

SystemCleanupController::~SystemCleanupController()
{
    // Cancellation is requested before the wait, so a running task has the chance to end early.
    // The wait itself keeps the members alive until the task is done with them.
    m_cancelRequested.store(true);
    m_taskFuture.waitForFinished();
}

QString SystemCleanupController::modeResultKind(int mode)
{
    // The four clean modes share the default kind "clean"; a number outside the known modes gets
    // it as well.
    switch (mode) {
    case Disk: return QStringLiteral("disk");
    case Duplicate: return QStringLiteral("duplicate");
    case Software: return QStringLiteral("apps");
    case Migration: return QStringLiteral("migration");
    default: return QStringLiteral("clean");
    }
}

QVariantList SystemCleanupController::buildCapabilities() const
{
    struct Capability {
        const char* title;
        const char* subtitle;
        const char* kind;
        const char* accent;
        const char* tag;
    };
    // The position in the table is the mode number, so entries must keep the order of the modes.
    // QT_TRANSLATE_NOOP only marks a text for extraction; the translation takes place in the loop
    // below.
    static const Capability table[] = {
        {QT_TRANSLATE_NOOP("Vemtra", "一键清理"), QT_TRANSLATE_NOOP("Vemtra", "日常垃圾与缓存"), "broom", "#8FDB4F",
         QT_TRANSLATE_NOOP("Vemtra", "安全")},
        {QT_TRANSLATE_NOOP("Vemtra", "深度清理"), QT_TRANSLATE_NOOP("Vemtra", "日志、转储、残留"), "deep_cleanup",
         "#3CA9FF", QT_TRANSLATE_NOOP("Vemtra", "扩展")},
        {QT_TRANSLATE_NOOP("Vemtra", "隐私痕迹"), QT_TRANSLATE_NOOP("Vemtra", "最近记录与浏览痕迹"), "shield",
         "#9A65FF", QT_TRANSLATE_NOOP("Vemtra", "隐私")},
        {QT_TRANSLATE_NOOP("Vemtra", "系统瘦身"), QT_TRANSLATE_NOOP("Vemtra", "更新残留与包缓存"), "rocket",
         "#35C7F3", QT_TRANSLATE_NOOP("Vemtra", "报告")},
        {QT_TRANSLATE_NOOP("Vemtra", "磁盘分析"), QT_TRANSLATE_NOOP("Vemtra", "大文件、大目录、扩展名"), "disk",
         "#4EE0EA", QT_TRANSLATE_NOOP("Vemtra", "空间")},
        {QT_TRANSLATE_NOOP("Vemtra", "重复文件"), QT_TRANSLATE_NOOP("Vemtra", "内容哈希查重"), "duplicate",
         "#8AD842", QT_TRANSLATE_NOOP("Vemtra", "只读")},
        {QT_TRANSLATE_NOOP("Vemtra", "软件卸载"), QT_TRANSLATE_NOOP("Vemtra", "应用枚举与残留线索"), "trash",
         "#2D95FF", QT_TRANSLATE_NOOP("Vemtra", "枚举")},
        {QT_TRANSLATE_NOOP("Vemtra", "路径迁移"), QT_TRANSLATE_NOOP("Vemtra", "缓存/配置搬家"), "grid", "#F5A03D",
         QT_TRANSLATE_NOOP("Vemtra", "高级")},
    };
    QVariantList rows;
    // The bound must equal the number of table entries, as there is no check on the index.
    for (int mode = 0; mode < 8; ++mode) {
        const Capability& c = table[mode];
        rows.append(QVariantMap{{QStringLiteral("mode"), mode},
                                {QStringLiteral("title"), trVemtra(c.title)},
                                {QStringLiteral("subtitle"), trVemtra(c.subtitle)},
                                {QStringLiteral("kind"), QString::fromLatin1(c.kind)},
                                {QStringLiteral("accent"), QString::fromLatin1(c.accent)},
                                {QStringLiteral("tag"), trVemtra(c.tag)}});
    }
    return rows;
}

QString SystemCleanupController::modeDescription(int mode) const
{
    switch (mode) {
    case OneClick: return trVemtra("安全、快速地扫描临时文件、回收站、浏览器缓存等日常垃圾。");
    case Deep: return trVemtra("扩大到诊断日志、崩溃转储、顽固缓存等，需要更长分析时间。");
    case Privacy: return trVemtra("聚焦最近使用记录、浏览器缓存和系统使用痕迹，默认只做低风险项。");
    case Slim:
        return trVemtra("检查系统缓存、旧版系统和组件资源；可直接清理项支持勾选，其余项目按说明通过系统工具处理或保留。");
    case Disk: return trVemtra("按位置分析文件逻辑大小，支持大文件筛选、目录逐层浏览、类型分布和定位文件。");
    case Duplicate: return trVemtra("通过大小分桶、采样哈希、全量哈希识别真实重复文件，默认只分析不删除。");
    case Software: return trVemtra("枚举系统已安装软件，并展示卸载命令、安装位置和估算体积。");
    case Migration: return trVemtra("迁移软件配置或缓存目录到新位置，并通过备份和链接保持原路径可用。");
    default: return trVemtra("请选择清理能力。");
    }
}

// Builds the untouched state of a mode from the folder currently in `m_view`, which is why it
// gives the start folder only while the constructor has not yet exchanged the view.
SystemCleanupController::ModeState SystemCleanupController::defaultModeState(int mode) const
{
    ModeState state;
    // A migration starts from a folder the user names: the home folder, the
    // default elsewhere, is one it always refuses.
    state.selectedPath = mode == Deep || mode == Migration ? QString() : m_view.selectedPath;
    if (!m_view.selectedPath.isEmpty())
        state.duplicateScanRoots = QStringList{m_view.selectedPath};
    state.phase = trVemtra("就绪");
    state.statusMessage = modeDescription(mode);
    state.reclaimableText = QStringLiteral("0 B");
    state.bytesFreedText = QStringLiteral("0 B");
    state.scannedText = trVemtra("0 项");
    state.targetCountText = trVemtra("0 项");
    state.resultKind = modeResultKind(mode);
    return state;
}

void SystemCleanupController::initializeModeStates()
{
    for (int mode = 0; mode < 8; ++mode)
        m_modeStates[size_t(mode)] = defaultModeState(mode);
}

// Puts `state` on show and returns the state shown before, so the caller can store it.
// `m_selectedMode` must already name the new mode, since the default texts and the disk branch
// below go by it.
SystemCleanupController::ModeState SystemCleanupController::exchangeView(ModeState&& state)
{
    ModeState shown;
    {
        // The view contains the clean plan, which `currentPlan` and `detectedText` read under this
        // mutex; the exchange replaces that plan too. The rest of the method runs without the
        // lock.
        std::lock_guard<std::mutex> lock(m_ruleScanMutex);
        shown = std::exchange(m_view, std::move(state));
    }
    // A state without a status or kind gets the defaults of its mode, so the page never starts
    // with an empty status line.
    if (m_view.statusMessage.isEmpty())
        m_view.statusMessage = modeDescription(m_selectedMode);
    if (m_view.resultKind.isEmpty())
        m_view.resultKind = modeResultKind(m_selectedMode);
    // Comparing the shared pointers avoids a reset of the disk model when it already shows this
    // snapshot. Navigation follows the new snapshot, because the saved folder belongs to that one.
    if (m_selectedMode == Disk && m_diskAnalysisModel->snapshot() != m_view.diskSnapshot) {
        m_diskAnalysisModel->setSnapshot(m_view.diskSnapshot);
        if (!m_view.diskCurrentPath.isEmpty())
            m_diskAnalysisModel->navigate(m_view.diskCurrentPath);
    }
    return shown;
}

void SystemCleanupController::setSelectedMode(int mode)
{
    // A mode change is refused while a task runs, as `m_view` would be exchanged under it.
    if (busy() || mode == m_selectedMode || !validMode(mode))
        return;
    const int left = m_selectedMode;
    // The disk model holds the live snapshot and folder, so they are copied into the view before
    // it is stored; otherwise coming back to the disk mode would restore an older place.
    if (left == Disk) {
        m_view.diskSnapshot = m_diskAnalysisModel->snapshot();
        m_view.diskCurrentPath = m_diskAnalysisModel->currentPath();
    }
    // Set before the exchange, which reads it.
    m_selectedMode = mode;
    // The new mode's slot is left moved-from until that mode is left again; meanwhile its state
    // lives in `m_view`. The two slots always differ, because an unchanged mode returned above.
    m_modeStates[size_t(left)] = exchangeView(std::move(m_modeStates[size_t(mode)]));
    // The signals follow the complete exchange, so whatever they cause to be read comes from the
    // new mode. `resultsChanged` also reloads the result models through `onResultsChanged`.
    emit selectedModeChanged();
    emit policiesChanged();
    emit inputsChanged();
    emit resultsChanged();
    emit appsChanged();
    emit summaryChanged();
    emit progressChanged();
    emit phaseChanged();
    emit statusMessageChanged();
}

QVariantList SystemCleanupController::resultItems() const
{
    // The clean modes keep typed rows and turn them into maps only on request; the other modes
    // store their items as maps already.
    return cleanMode(m_selectedMode) ? CleanupItemRows::maps(m_view.cleanRows) : m_view.resultItems;
}

void SystemCleanupController::onResultsChanged()
{
    // This comes before the suppression test, so the duplicate model is loaded on every
    // `resultsChanged` in its mode. Loading clears its checks and collapsed groups.
    if (m_selectedMode == Duplicate)
        m_duplicateResultModel->setGroups(m_view.duplicateGroups);
    if (m_suppressModelReset)
        return;
    const bool receipt = m_view.resultKind == QLatin1String("receipt");
    if (cleanMode(m_selectedMode))
        m_cleanupResultModel->resetRows(&m_view.cleanRows, receipt);
    else
        m_cleanupResultModel->resetRows(nullptr, receipt);
    emit cleanCategoriesChanged();
}

// Announces new results while the cleanup model keeps its rows. This works because the connected
// slot runs directly inside the emit; with a queued connection the flag would be false again by
// the time it is read.
void SystemCleanupController::emitResultsWithoutReset()
{
    m_suppressModelReset = true;
    emit resultsChanged();
    m_suppressModelReset = false;
}

void SystemCleanupController::onGroupsEdited()
{
    // Takes the edited groups back into the view, so that a later `resultsChanged` does not reload
    // the model with the former keepers. No signal is emitted here, as that would load the model
    // again and clear the user's checks.
    m_view.duplicateGroups = m_duplicateResultModel->groups();
}

// Starts the work of the selected mode after clearing the former results. The clean modes are
// checked before anything is cleared, so a failed rule load or a missing deep scan root leaves the
// results on show.
void SystemCleanupController::analyze()
{
    if (busy())
        return;
    if (cleanMode(m_selectedMode)) {
        if (!m_policyError.isEmpty()) {
            setStatusMessage(trVemtra("清理规则加载失败：%1").arg(m_policyError));
            return;
        }
        if (m_selectedMode == Deep && m_deepScanRoots.isEmpty()) {
            setStatusMessage(trVemtra("请选择要扫描的磁盘或目录。"));
            return;
        }
    }
    // Has to come before the reset, which empties the disk lists of the view.
    if (m_selectedMode == Disk)
        saveDiskLocationState();
    // Set before the signal below, since `onResultsChanged` reads the kind to tell a receipt from
    // ordinary results.
    m_view.resultKind = modeResultKind(m_selectedMode);
    resetResultData();
    resetCleanPlan();
    // Emitted once both resets are done, so the models load the emptied data before the new
    // analysis begins.
    emit resultsChanged();
    switch (m_selectedMode) {
    case OneClick:
    case Deep:
    case Privacy:
    case Slim:
        analyzeCleanMode(m_selectedMode, m_includeAggressive, m_includeSystemCritical);
        break;
    case Disk:
        if (m_view.selectedPath.isEmpty()) {
            setStatusMessage(trVemtra("请先选择需要分析的目录。"));
        } else {
            analyzeDisk(m_view.selectedPath);
        }
        break;
    case Duplicate:
        analyzeDuplicateSearch();
        break;
    case Software:
        enumerateApps();
        break;
    case Migration:
        // A migration needs two folders first, so analysing only asks for them and starts no task.
        setStatusMessage(trVemtra("请选择源目录和目标目录，然后检查迁移计划。"));
        break;
    default:
        break;
    }
}

// Empties the result data of the current view but leaves the inputs, such as the selected path and
// the duplicate roots, as they are. It does not emit `resultsChanged`; the caller does so when its
// own changes are complete.
void SystemCleanupController::resetResultData()
{
    // The generation moves on first, so anything tagged with the former number no longer matches
    // the current one.
    m_analysisGeneration.next();
    m_view.ruleStates.clear();
    m_pendingRuleUpdates.clear();
    m_liveCategories.clear();
    m_flushScheduled = false;
    m_liveReclaimableBytes = 0;
    emit policiesChanged();
    m_view.resultItems.clear();
    m_view.cleanRows.clear();
    m_view.categoryRows.clear();
    m_view.diskTopFiles.clear();
    m_view.diskTopDirectories.clear();
    m_view.extensionItems.clear();
    m_view.duplicateGroups.clear();
    m_view.reclaimableText = QStringLiteral("0 B");
    m_view.bytesFreedText = QStringLiteral("0 B");
    m_view.scannedText = trVemtra("0 项");
    m_view.targetCountText = trVemtra("0 项");
    emit summaryChanged();
}

void SystemCleanupController::resetCleanPlan()
{
    {
        // The lock is limited to this block. A slot of `summaryChanged` may call `detectedText`,
        // which takes the same non-recursive mutex, so emitting while holding it would deadlock.
        std::lock_guard<std::mutex> lock(m_ruleScanMutex);
        m_view.plan = PlanState();
    }
    // The signal goes out only when a plan was actually on offer, which spares an update when
    // there was none.
    if (m_view.hasCleanPlan) {
        m_view.hasCleanPlan = false;
        emit summaryChanged();
    }
}

// Replaces all four summary texts at once and announces them with a single signal; the numbers are
// totals, not additions. "%n" lets the translation choose the plural form.
void SystemCleanupController::setSummary(quint64 reclaimable, quint64 bytesFreed, quint64 scanned, int targetCount)
{
    m_view.reclaimableText = formatBytes(reclaimable);
    m_view.bytesFreedText = formatBytes(bytesFreed);
    m_view.scannedText = trVemtra("%n 项", qint64(scanned));
    m_view.targetCountText = trVemtra("%n 项", targetCount);
    emit summaryChanged();
}

SystemCleanupController::PlanState SystemCleanupController::currentPlan() const
{
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    // Returns a copy made under the lock, so the caller can work with it while the plan in the
    // view is being changed.
    return m_view.plan;
}

QString SystemCleanupController::detectedText() const
{
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    return formatBytes(m_view.plan.totalBytes);
}

QString SystemCleanupController::indexMaintenanceText() const
{
    // The item rows stand for the plan's items, one each, also while a scan
    // is still adding them.
    bool any = false;
    quint64 sum = 0;
    for (const CleanupRow& row : m_view.cleanRows) {
        if (row.indexMaintenance) {
            any = true;
            sum += row.size;
        }
    }
    return any ? formatBytes(sum) : QString();
}

QString SystemCleanupController::toQString(const std::string& text)
{
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString SystemCleanupController::localPathFromUrl(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void SystemCleanupController::openFile(const QString& path)
{
    // Trimming serves only the test for a blank path. The path itself is passed on unchanged,
    // since spaces at its ends can be part of a file name.
    if (!path.trimmed().isEmpty())
        m_seams.openFile(path);
}

void SystemCleanupController::revealFile(const QString& path)
{
    if (!path.trimmed().isEmpty())
        m_seams.revealFile(path);
}

void SystemCleanupController::showFileProperties(const QString& path)
{
    if (!path.trimmed().isEmpty())
        m_seams.showProperties(path);
}

void SystemCleanupController::copyFilePath(const QString& path)
{
    if (path.trimmed().isEmpty())
        return;
    // The clipboard belongs to the GUI application. Under a plain core application, or with none
    // at all, the cast yields null and the call ends without a status message.
    QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::clipboard()
                                : nullptr;
    if (!clipboard)
        return;
    const QString native = QDir::toNativeSeparators(path);
    clipboard->setText(native);
    setStatusMessage(trVemtra("已复制文件路径：%1").arg(native));
}


} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_SystemCleanupController.cpp"
