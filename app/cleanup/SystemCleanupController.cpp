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
    connect(this, &SystemCleanupController::resultsChanged, this, &SystemCleanupController::onResultsChanged);

    m_privacySettingsOverride = privacySettingsOverride;
    connect(this, &SystemCleanupController::resultsChanged, this, &SystemCleanupController::slimmingChanged);
    connect(this, &SystemCleanupController::policiesChanged, this, &SystemCleanupController::slimmingChanged);
    connect(this, &SystemCleanupController::selectedModeChanged, this, &SystemCleanupController::slimmingChanged);

    loadCleanupPolicies();

    m_selectedPath = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (m_selectedPath.isEmpty())
        m_selectedPath = QDir::homePath();
    if (!m_selectedPath.isEmpty())
        m_duplicateScanRoots = QStringList{m_selectedPath};
    initializeModeStates();
    m_deepScanRoots = QStringList{QDir::toNativeSeparators(QStorageInfo(m_selectedPath).rootPath())};
    restoreModeState(m_selectedMode);
}

SystemCleanupController::~SystemCleanupController()
{
    m_cancelRequested.store(true);
    m_taskFuture.waitForFinished();
}

QString SystemCleanupController::modeResultKind(int mode)
{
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

SystemCleanupController::ModeState SystemCleanupController::defaultModeState(int mode) const
{
    ModeState state;
    // A migration starts from a folder the user names: the home folder, the
    // default elsewhere, is one it always refuses.
    state.selectedPath = mode == Deep || mode == Migration ? QString() : m_selectedPath;
    if (!m_selectedPath.isEmpty())
        state.duplicateScanRoots = QStringList{m_selectedPath};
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

void SystemCleanupController::saveCurrentModeState()
{
    if (!validMode(m_selectedMode))
        return;
    ModeState& state = m_modeStates[size_t(m_selectedMode)];
    state.selectedPath = m_selectedPath;
    state.duplicateScanRoots = m_duplicateScanRoots;
    state.progress = m_progress;
    state.progressKnown = m_progressKnown;
    state.progressDetail = m_progressDetail;
    state.phase = m_phase;
    state.statusMessage = m_statusMessage;
    state.reclaimableText = m_reclaimableText;
    state.bytesFreedText = m_bytesFreedText;
    state.scannedText = m_scannedText;
    state.targetCountText = m_targetCountText;
    state.resultKind = m_resultKind;
    state.resultItems = m_resultItems;
    state.categoryRows = m_categoryRows;
    state.diskTopFiles = m_diskTopFiles;
    state.diskTopDirectories = m_diskTopDirectories;
    state.extensionItems = m_extensionItems;
    state.duplicateGroups = m_duplicateGroups;
    state.installedApps = m_installedApps;
    state.duplicateFilesExamined = m_duplicateFilesExamined;
    state.duplicateBytesMoved = m_duplicateBytesMoved;
    state.hasCleanPlan = m_hasCleanPlan;
    state.ruleStates = m_ruleStates;
    if (m_selectedMode == Disk) {
        state.diskSnapshot = m_diskAnalysisModel->snapshot();
        state.diskCurrentPath = m_diskAnalysisModel->currentPath();
    }
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    state.plan = m_plan;
}

void SystemCleanupController::restoreModeState(int mode)
{
    if (!validMode(mode))
        return;
    const ModeState& state = m_modeStates[size_t(mode)];
    m_selectedPath = state.selectedPath;
    m_duplicateScanRoots = state.duplicateScanRoots;
    m_progress = state.progress;
    m_progressKnown = state.progressKnown;
    m_progressDetail = state.progressDetail;
    m_phase = state.phase;
    m_statusMessage = state.statusMessage.isEmpty() ? modeDescription(mode) : state.statusMessage;
    m_reclaimableText = state.reclaimableText;
    m_bytesFreedText = state.bytesFreedText;
    m_scannedText = state.scannedText;
    m_targetCountText = state.targetCountText;
    m_resultKind = state.resultKind.isEmpty() ? modeResultKind(mode) : state.resultKind;
    m_resultItems = state.resultItems;
    m_categoryRows = state.categoryRows;
    m_diskTopFiles = state.diskTopFiles;
    m_diskTopDirectories = state.diskTopDirectories;
    m_extensionItems = state.extensionItems;
    m_duplicateGroups = state.duplicateGroups;
    m_installedApps = state.installedApps;
    m_duplicateFilesExamined = state.duplicateFilesExamined;
    m_duplicateBytesMoved = state.duplicateBytesMoved;
    m_hasCleanPlan = state.hasCleanPlan;
    m_ruleStates = state.ruleStates;
    if (mode == Disk && m_diskAnalysisModel->snapshot() != state.diskSnapshot) {
        m_diskAnalysisModel->setSnapshot(state.diskSnapshot);
        if (!state.diskCurrentPath.isEmpty())
            m_diskAnalysisModel->navigate(state.diskCurrentPath);
    }
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    m_plan = state.plan;
}

void SystemCleanupController::setSelectedMode(int mode)
{
    if (m_busy || mode == m_selectedMode || !validMode(mode))
        return;
    saveCurrentModeState();
    m_selectedMode = mode;
    restoreModeState(mode);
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

void SystemCleanupController::onResultsChanged()
{
    if (m_selectedMode == Duplicate)
        m_duplicateResultModel->setGroups(m_duplicateGroups);
    if (m_suppressModelReset)
        return;
    m_cleanupResultModel->resetRows(cleanMode(m_selectedMode) ? &m_resultItems : nullptr,
                                    m_resultKind == QLatin1String("receipt"));
    emit cleanCategoriesChanged();
}

void SystemCleanupController::emitResultsWithoutReset()
{
    m_suppressModelReset = true;
    emit resultsChanged();
    m_suppressModelReset = false;
}

void SystemCleanupController::onGroupsEdited()
{
    m_duplicateGroups = m_duplicateResultModel->groups();
    saveCurrentModeState();
}

void SystemCleanupController::analyze()
{
    if (m_busy)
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
    if (m_selectedMode == Disk)
        saveDiskLocationState();
    m_resultKind = modeResultKind(m_selectedMode);
    resetResultData();
    resetCleanPlan();
    emit resultsChanged();
    switch (m_selectedMode) {
    case OneClick:
    case Deep:
    case Privacy:
    case Slim:
        analyzeCleanMode(m_selectedMode, m_includeAggressive, m_includeSystemCritical);
        break;
    case Disk:
        if (m_selectedPath.isEmpty()) {
            setStatusMessage(trVemtra("请先选择需要分析的目录。"));
            saveCurrentModeState();
        } else {
            analyzeDisk(m_selectedPath);
        }
        break;
    case Duplicate:
        analyzeDuplicateSearch();
        break;
    case Software:
        enumerateApps();
        break;
    case Migration:
        setStatusMessage(trVemtra("请选择源目录和目标目录，然后检查迁移计划。"));
        saveCurrentModeState();
        break;
    default:
        break;
    }
}

void SystemCleanupController::resetResultData()
{
    m_analysisGeneration.next();
    m_ruleStates.clear();
    m_pendingRuleUpdates.clear();
    m_liveCategories.clear();
    m_flushScheduled = false;
    m_liveReclaimableBytes = 0;
    emit policiesChanged();
    m_resultItems.clear();
    m_categoryRows.clear();
    m_diskTopFiles.clear();
    m_diskTopDirectories.clear();
    m_extensionItems.clear();
    m_duplicateGroups.clear();
    m_reclaimableText = QStringLiteral("0 B");
    m_bytesFreedText = QStringLiteral("0 B");
    m_scannedText = trVemtra("0 项");
    m_targetCountText = trVemtra("0 项");
    saveCurrentModeState();
    emit summaryChanged();
}

void SystemCleanupController::resetCleanPlan()
{
    {
        std::lock_guard<std::mutex> lock(m_ruleScanMutex);
        m_plan = PlanState();
    }
    if (m_hasCleanPlan) {
        m_hasCleanPlan = false;
        emit summaryChanged();
    }
    saveCurrentModeState();
}

void SystemCleanupController::setSummary(quint64 reclaimable, quint64 bytesFreed, quint64 scanned, int targetCount)
{
    m_reclaimableText = formatBytes(reclaimable);
    m_bytesFreedText = formatBytes(bytesFreed);
    m_scannedText = trVemtra("%n 项", qint64(scanned));
    m_targetCountText = trVemtra("%n 项", targetCount);
    emit summaryChanged();
}

SystemCleanupController::PlanState SystemCleanupController::currentPlan() const
{
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    return m_plan;
}

QString SystemCleanupController::detectedText() const
{
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    return formatBytes(m_plan.totalBytes);
}

QString SystemCleanupController::indexMaintenanceText() const
{
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    bool any = false;
    quint64 sum = 0;
    for (const sys_cleaning::CleanTarget& target : m_plan.targets) {
        if (sys_cleaning::features::common::IsSearchIndexMaintenance(target)) {
            any = true;
            sum += target.size;
        }
    }
    return any ? formatBytes(sum) : QString();
}

QString SystemCleanupController::toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString SystemCleanupController::localPathFromUrl(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void SystemCleanupController::openFile(const QString& path)
{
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
    QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::clipboard()
                                : nullptr;
    if (!clipboard)
        return;
    const QString native = QDir::toNativeSeparators(path);
    clipboard->setText(native);
    setStatusMessage(trVemtra("已复制文件路径：%1").arg(native));
    saveCurrentModeState();
}


} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_SystemCleanupController.cpp"
