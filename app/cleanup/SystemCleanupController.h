#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/cleanup/CleanupItemRows.h"
#include "app/cleanup/CleanupRow.h"
#include "app/cleanup/DiskSnapshot.h"
#include "app/common/Generation.h"
#include "app/common/ListGrowth.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/SysCleaningFactory.h"

// The backend's progress interface as the meta-object knows it, so that
// qobject_cast reaches the controller's second base.
Q_DECLARE_INTERFACE(sys_cleaning::IProgress, "sys_cleaning::IProgress")

namespace ovk {

class CleanupResultModel;
struct CleanupResultIndex;
class DiskAnalysisModel;
class DuplicateResultModel;
class DirectorySelectionModel;

// What the controller reaches outside itself, replaceable by tests and
// drivers: the backend factory, the throttle's clock, the desktop's file
// actions and the launcher of the system tools of the slimming panel.
struct CleanupControllerSeams {
    // Called on the worker thread; null means "no factory".
    std::function<std::unique_ptr<sys_cleaning::ISysCleaningFactory>()> factory;
    // Milliseconds since 1970; called on the worker thread.
    std::function<qint64()> clock;
    std::function<void(const QString& path)> openFile;
    std::function<void(const QString& path)> revealFile;
    std::function<void(const QString& path)> showProperties;
    // A handling key of the slimming guidance; false when nothing was opened.
    std::function<bool(const QString& handlingKey)> openSystemTool;
    // Called on the worker with each name of a duplicate copy right before
    // its last checks and its move to the Trash; may be empty.
    std::function<void(const QString& path)> beforeTrash;

    static CleanupControllerSeams defaults();
};

// The system-cleanup page's one object: eight modes with a saved view each,
// rule scans with live results, the clean plan and its receipt, the rules'
// policies, the privacy options and the slimming panel. The shown mode's view
// is one ModeState, exchanged with the saved one when the mode changes. One
// background operation at a time (see Operation) runs on the global pool
// through runOperation() and reports through the sys_cleaning::IProgress side.
class SystemCleanupController : public QObject, public sys_cleaning::IProgress {
    Q_OBJECT
    Q_INTERFACES(sys_cleaning::IProgress)
    Q_PROPERTY(QVariantMap migrationInfo READ migrationInfo NOTIFY migrationChanged)
    Q_PROPERTY(QVariantList capabilities READ capabilities CONSTANT)
    Q_PROPERTY(int selectedMode READ selectedMode WRITE setSelectedMode NOTIFY selectedModeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY busyChanged)
    Q_PROPERTY(bool uninstalling READ uninstalling NOTIFY uninstallingChanged)
    Q_PROPERTY(bool cleaning READ cleaning NOTIFY cleaningChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool progressKnown READ progressKnown NOTIFY progressChanged)
    Q_PROPERTY(QString progressDetail READ progressDetail NOTIFY progressChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString selectedPath READ selectedPath NOTIFY inputsChanged)
    Q_PROPERTY(QStringList duplicateScanRoots READ duplicateScanRoots NOTIFY inputsChanged)
    Q_PROPERTY(ovk::DuplicateResultModel* duplicateResultModel READ duplicateResultModel CONSTANT)
    Q_PROPERTY(ovk::DirectorySelectionModel* duplicateDirectoryModel READ duplicateDirectoryModel CONSTANT)
    Q_PROPERTY(QVariantMap duplicateOptions READ duplicateOptions NOTIFY optionsChanged)
    Q_PROPERTY(QStringList deepScanRoots READ deepScanRoots NOTIFY inputsChanged)
    Q_PROPERTY(bool includeAggressive READ includeAggressive WRITE setIncludeAggressive NOTIFY optionsChanged)
    Q_PROPERTY(bool includeSystemCritical READ includeSystemCritical WRITE setIncludeSystemCritical NOTIFY optionsChanged)
    Q_PROPERTY(QString duplicateMinSizeText READ duplicateMinSizeText WRITE setDuplicateMinSizeText NOTIFY optionsChanged)
    Q_PROPERTY(QString duplicateKeepPolicy READ duplicateKeepPolicy WRITE setDuplicateKeepPolicy NOTIFY optionsChanged)
    Q_PROPERTY(bool duplicateSameNameOnly READ duplicateSameNameOnly WRITE setDuplicateSameNameOnly NOTIFY optionsChanged)
    Q_PROPERTY(QString reclaimableText READ reclaimableText NOTIFY summaryChanged)
    Q_PROPERTY(QString detectedText READ detectedText NOTIFY summaryChanged)
    Q_PROPERTY(QString indexMaintenanceText READ indexMaintenanceText NOTIFY summaryChanged)
    Q_PROPERTY(QString bytesFreedText READ bytesFreedText NOTIFY summaryChanged)
    Q_PROPERTY(QString scannedText READ scannedText NOTIFY summaryChanged)
    Q_PROPERTY(QString targetCountText READ targetCountText NOTIFY summaryChanged)
    Q_PROPERTY(QString resultKind READ resultKind NOTIFY resultsChanged)
    Q_PROPERTY(bool hasCleanPlan READ hasCleanPlan NOTIFY summaryChanged)
    Q_PROPERTY(bool supportsClean READ supportsClean NOTIFY selectedModeChanged)
    Q_PROPERTY(bool supportsPath READ supportsPath NOTIFY selectedModeChanged)
    Q_PROPERTY(QVariantList resultItems READ resultItems NOTIFY resultsChanged)
    Q_PROPERTY(ovk::CleanupResultModel* cleanupResultModel READ cleanupResultModel CONSTANT)
    Q_PROPERTY(QVariantList categoryItems READ categoryItems NOTIFY cleanCategoriesChanged)
    Q_PROPERTY(QVariantList cleanupPolicies READ cleanupPolicies NOTIFY policiesChanged)
    Q_PROPERTY(QVariantList slimmingItems READ slimmingItems NOTIFY slimmingChanged)
    Q_PROPERTY(QString policyError READ policyError NOTIFY policiesChanged)
    Q_PROPERTY(QVariantList privacyOptions READ privacyOptions NOTIFY policiesChanged)
    Q_PROPERTY(QVariantList diskTopFiles READ diskTopFiles NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList diskTopDirectories READ diskTopDirectories NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList extensionItems READ extensionItems NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList duplicateGroups READ duplicateGroups NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList installedApps READ installedApps NOTIFY appsChanged)
    // What uninstalling the chosen program would do, checked before the user
    // confirms: id, pending, removals (the packages that go with it), error,
    // canConfirm.
    Q_PROPERTY(QVariantMap uninstallPreview READ uninstallPreview NOTIFY uninstallPreviewChanged)
    Q_PROPERTY(QVariantList diskRoots READ diskRoots NOTIFY inputsChanged)
    Q_PROPERTY(ovk::DiskAnalysisModel* diskAnalysisModel READ diskAnalysisModel CONSTANT)
    Q_PROPERTY(QVariantList diskLocations READ diskLocations CONSTANT)

public:
    enum CleanupMode { OneClick = 0, Deep = 1, Privacy = 2, Slim = 3, Disk = 4, Duplicate = 5, Software = 6, Migration = 7 };
    Q_ENUM(CleanupMode)

    // The clean plan of one analysis. The target list is implicitly shared,
    // so the live view and a mode's saved state hold one copy between them.
    // The targets of a plan as the backend made them: taken over once, and
    // shared rather than copied by whoever reads the plan.
    class PlanTargets {
    public:
        PlanTargets() = default;
        explicit PlanTargets(std::vector<sys_cleaning::CleanTarget>&& targets)
            : m_targets(std::make_shared<std::vector<sys_cleaning::CleanTarget>>(std::move(targets)))
        {
        }
        // The targets for a holder that is done with the plan: taken over
        // when no one else holds them, else copied.
        std::vector<sys_cleaning::CleanTarget> take() &&
        {
            const auto targets = std::exchange(m_targets, {});
            if (!targets)
                return {};
            return targets.use_count() == 1 ? std::move(*targets) : *targets;
        }
        qsizetype size() const { return m_targets ? qsizetype(m_targets->size()) : 0; }
        const sys_cleaning::CleanTarget& at(qsizetype index) const { return (*m_targets)[size_t(index)]; }
        std::span<const sys_cleaning::CleanTarget> all() const
        {
            return m_targets ? std::span<const sys_cleaning::CleanTarget>(*m_targets)
                             : std::span<const sys_cleaning::CleanTarget>();
        }
        auto begin() const { return all().begin(); }
        auto end() const { return all().end(); }

    private:
        // Read only while shared.
        std::shared_ptr<std::vector<sys_cleaning::CleanTarget>> m_targets;
    };

    struct PlanState {
        PlanTargets targets;
        quint64 totalBytes = 0;
        quint64 createdAt = 0;
        std::vector<std::string> warnings;
        // The folders the analysis walked; the clean run stays inside them.
        std::vector<std::string> roots;
    };

    // The view of one mode: the shown one, or one kept while another is shown.
    struct ModeState {
        QString selectedPath;
        QStringList duplicateScanRoots;
        int progress = 0;
        bool progressKnown = true;
        QString progressDetail;
        QString phase;
        QString statusMessage;
        QString reclaimableText;
        QString bytesFreedText;
        QString scannedText;
        QString targetCountText;
        QString resultKind;
        // The rows of the modes without a result model (disk, duplicates,
        // software); the cleaning modes' rows are `cleanRows`.
        QVariantList resultItems;
        CleanupRowList cleanRows;
        QVariantList categoryRows;
        QVariantList diskTopFiles;
        QVariantList diskTopDirectories;
        DiskSnapshotPtr diskSnapshot;
        QString diskCurrentPath;
        QVariantList extensionItems;
        QVariantList duplicateGroups;
        QVariantList installedApps;
        PlanState plan;
        quint64 duplicateFilesExamined = 0;
        quint64 duplicateBytesMoved = 0;
        bool hasCleanPlan = false;
        QVariantMap ruleStates;
    };

    SystemCleanupController(QObject* parent, const QString& rulesDirectoryOverride,
                            const QString& privacySettingsOverride,
                            CleanupControllerSeams seams = CleanupControllerSeams::defaults());
    ~SystemCleanupController() override;

    SystemCleanupController(const SystemCleanupController&) = delete;
    SystemCleanupController& operator=(const SystemCleanupController&) = delete;

    QVariantMap migrationInfo() const { return m_migrationInfo; }
    QVariantList capabilities() const { return m_capabilities; }
    int selectedMode() const { return m_selectedMode; }
    void setSelectedMode(int mode);
    bool busy() const;
    bool cancelling() const { return busy() && m_cancelRequested.load(); }
    bool uninstalling() const;
    bool cleaning() const;
    int progress() const { return m_view.progress; }
    bool progressKnown() const { return m_view.progressKnown; }
    QString progressDetail() const { return m_view.progressDetail; }
    QString phase() const { return m_view.phase; }
    QString statusMessage() const { return m_view.statusMessage; }
    QString selectedPath() const { return m_view.selectedPath; }
    QStringList duplicateScanRoots() const { return m_view.duplicateScanRoots; }
    DuplicateResultModel* duplicateResultModel() const { return m_duplicateResultModel; }
    DirectorySelectionModel* duplicateDirectoryModel() const { return m_directorySelectionModel; }
    QVariantMap duplicateOptions() const { return m_duplicateOptions; }
    QStringList deepScanRoots() const { return m_deepScanRoots; }
    bool includeAggressive() const { return m_includeAggressive; }
    void setIncludeAggressive(bool value);
    bool includeSystemCritical() const { return m_includeSystemCritical; }
    void setIncludeSystemCritical(bool value);
    QString duplicateMinSizeText() const { return m_duplicateMinSizeText; }
    void setDuplicateMinSizeText(const QString& text);
    QString duplicateKeepPolicy() const { return m_duplicateKeepPolicy; }
    void setDuplicateKeepPolicy(const QString& policy);
    bool duplicateSameNameOnly() const { return m_duplicateSameNameOnly; }
    void setDuplicateSameNameOnly(bool value);
    QString reclaimableText() const { return m_view.reclaimableText; }
    QString detectedText() const;
    QString indexMaintenanceText() const;
    QString bytesFreedText() const { return m_view.bytesFreedText; }
    QString scannedText() const { return m_view.scannedText; }
    QString targetCountText() const { return m_view.targetCountText; }
    QString resultKind() const { return m_view.resultKind; }
    bool hasCleanPlan() const { return m_view.hasCleanPlan; }
    bool supportsClean() const { return cleanMode(m_selectedMode); }
    bool supportsPath() const { return pathMode(m_selectedMode); }
    // The cleaning modes' rows as maps, made on each call.
    QVariantList resultItems() const;
    CleanupResultModel* cleanupResultModel() const { return m_cleanupResultModel; }
    QVariantList categoryItems() const;
    QVariantList cleanupPolicies() const;
    QVariantList slimmingItems() const;
    QString policyError() const { return m_policyError; }
    QVariantList privacyOptions() const;
    QVariantList diskTopFiles() const { return m_view.diskTopFiles; }
    QVariantList diskTopDirectories() const { return m_view.diskTopDirectories; }
    QVariantList extensionItems() const { return m_view.extensionItems; }
    QVariantList duplicateGroups() const { return m_view.duplicateGroups; }
    QVariantList installedApps() const { return m_view.installedApps; }
    QVariantMap uninstallPreview() const { return m_uninstallPreview; }
    QVariantList diskRoots() const;
    DiskAnalysisModel* diskAnalysisModel() const { return m_diskAnalysisModel; }
    QVariantList diskLocations() const;

    Q_INVOKABLE void setDuplicateOption(const QString& key, const QVariant& value);
    Q_INVOKABLE void setDeepScanRoots(const QStringList& paths);
    Q_INVOKABLE void setSlimItemChecked(const QString& ruleId, bool checked);
    Q_INVOKABLE void openSlimSystemTool(const QString& ruleId);
    Q_INVOKABLE QString selectedCleanDetails() const;
    Q_INVOKABLE QString analysisDetails() const;
    Q_INVOKABLE void setPrivacyOption(const QString& id, bool checked);
    Q_INVOKABLE void setCleanupPolicyChecked(const QString& ruleId, bool checked);
    Q_INVOKABLE void setCleanupCategoryChecked(const QString& category, bool checked);
    Q_INVOKABLE void setPath(const QUrl& url);
    Q_INVOKABLE void setPathText(const QString& path);
    Q_INVOKABLE void setDuplicateScanRoots(const QStringList& paths);
    Q_INVOKABLE void analyze();
    Q_INVOKABLE void cleanCurrentPlan();
    Q_INVOKABLE void setCleanItemChecked(int row, bool checked);
    Q_INVOKABLE void setAllCleanItemsChecked(bool checked);
    Q_INVOKABLE void refreshApps();
    Q_INVOKABLE void prepareUninstall(const QString& appId);
    Q_INVOKABLE void uninstallApp(const QString& appId);
    Q_INVOKABLE void openFile(const QString& path);
    Q_INVOKABLE void revealFile(const QString& path);
    Q_INVOKABLE void copyFilePath(const QString& path);
    Q_INVOKABLE void deleteDuplicateFiles(const QStringList& paths);
    Q_INVOKABLE void showFileProperties(const QString& path);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE QString modeDescription(int mode) const;
    Q_INVOKABLE void prepareMigration(const QUrl& target);
    Q_INVOKABLE void executeMigration();
    Q_INVOKABLE void rollbackMigration();
    Q_INVOKABLE void loadMigrationReceipt(const QUrl& file);

    // sys_cleaning::IProgress, called on the worker thread.
    bool OnProgress(const sys_cleaning::Progress& progress) override;
    bool IsCancelled() const override { return m_cancelRequested.load(); }

    // Mode table.
    static bool cleanMode(int mode) { return unsigned(mode) <= 3u; }
    static bool pathMode(int mode) { return mode == 1 || mode == 4 || mode == 5 || mode == 7; }
    static bool validMode(int mode) { return unsigned(mode) <= 7u; }
    static QString modeResultKind(int mode);

    // Text tables.
    static QString formatBytes(quint64 bytes);
    static QString riskText(sys_cleaning::RiskLevel level);
    static QString actionText(sys_cleaning::ActionKind kind);
    static QString categoryText(const QString& key);
    static QString ruleTitle(const QString& id, const QString& fallback);
    static QString phaseText(const std::string& stage);
    static QString toQString(const std::string& text);
    static QString localPathFromUrl(const QUrl& url);
    // Size texts of the duplicate search: whether a text is a number with
    // one of the units B, KB, MB, GB, TB below 2^64 bytes, and its bytes.
    static bool validSizeText(const QString& text);
    static quint64 parseSizeText(const QString& text);
    // The item message of a receipt row.
    static QString receiptMessage(const std::string& message);
    // Whether a target counts toward "预计可清理" under the given switches.
    static bool countsAsReclaimable(const sys_cleaning::CleanTarget& target, bool includeAggressive,
                                    bool includeSystemCritical);
    // The live duplicate filter's key of a target: its path key and action.
    static QString itemKey(const sys_cleaning::CleanTarget& target);
    static QString itemKey(const QString& path, sys_cleaning::ActionKind action);

    // Rows and views of a plan.
    using RowOptions = CleanupItemRows::Options;
    RowOptions rowOptions() const;
    static QVariantList categoriesFromPlan(std::span<const sys_cleaning::CleanTarget> targets);
    static CleanupRowList receiptRows(const sys_cleaning::CleanReceipt& receipt);

    // The rules folder the engine reads.
    QString rulesDirectory() const;

    // A copy of the current plan (taken under the plan's lock).
    PlanState currentPlan() const;
    const QVariantMap& ruleStates() const { return m_view.ruleStates; }

signals:
    void migrationChanged();
    void selectedModeChanged();
    void busyChanged();
    void uninstallingChanged();
    void cleaningChanged();
    void progressChanged();
    void phaseChanged();
    void statusMessageChanged();
    void inputsChanged();
    void optionsChanged();
    void summaryChanged();
    void resultsChanged();
    void cleanScanCompleted();
    void slimmingChanged();
    void cleanCategoriesChanged();
    void policiesChanged();
    void appsChanged();
    void uninstallPreviewChanged();
    void appUninstallFinished(const QString& appId, bool success, const QString& message);

private:
    // The background operation under way; busy, cleaning and uninstalling
    // follow from it (see kOperationFlags).
    enum class Operation {
        None,
        RuleScan,
        Clean,
        Disk,
        Duplicates,
        DuplicateDeletion,
        Apps,
        UninstallCheck,
        Uninstall,
        MigrationCheck,
        Migration,
        MigrationRollback,
    };
    struct OperationFlags;
    static const OperationFlags& flagsOf(Operation operation);
    // What a worker hands to the GUI thread: called there on a live
    // controller, after the operation has ended.
    using Delivery = std::function<void(SystemCleanupController&)>;
    // An operation's work on the worker, given the backend's factory (null
    // when there is none).
    using Work = std::function<Delivery(const sys_cleaning::ISysCleaningFactory* factory)>;

    // One live update as it reaches the GUI thread: the backend's record with
    // only the items no earlier update of the scan passed on, and their rows,
    // made on the worker.
    struct LiveUpdate {
        std::string ruleId;
        bool completed = false;
        bool hasWarnings = false;
        CleanupRowList rows;
        // What the rows add up to: all, the part a clean may free, and per category.
        quint64 bytes = 0;
        quint64 reclaimableBytes = 0;
        QMap<QString, QPair<int, quint64>> categories;
        // At most this many items of the same backend update follow in
        // later slices.
        qsizetype itemsToCome = 0;
        // The scan's progress once this slice is shown; -1 when unknown.
        int percent = -1;
    };
    // A finished rule scan with its rows, totals and the rows' index made on
    // the worker.
    struct FinishedScan {
        sys_cleaning::AnalysisReport report; // its plan's targets moved to `targets`
        PlanTargets targets;
        CleanupRowList rows;
        QVariantList categories;
        quint64 reclaimable = 0;
        std::shared_ptr<CleanupResultIndex> index;
    };
    struct ProgressUpdate;

    QVariantList buildCapabilities() const;
    ModeState defaultModeState(int mode) const;
    void initializeModeStates();
    // Shows `state` as the view of the selected mode and returns the view
    // shown before (whose disk snapshot the caller has taken, if any).
    ModeState exchangeView(ModeState&& state);
    void resetResultData();
    void setSummary(quint64 reclaimable, quint64 bytesFreed, quint64 scanned, int targetCount);
    void resetCleanPlan();
    void onResultsChanged();
    void onGroupsEdited();
    void emitResultsWithoutReset();

    // Background operations: the one way an operation starts (refused while
    // another runs), runs its work on the pool and ends on the GUI thread.
    bool runOperation(Operation operation, const QString& text, Work work);
    void setOperation(Operation operation);
    void setProgress(int value);
    void setPhase(const QString& text);
    void setStatusMessage(const QString& text);
    void applyProgress(const ProgressUpdate& update);
    // A rule scan's progress after `rulesDone` of `ruleCount` rules (the
    // fraction of one rule counts), scaled as the mode's stages share it.
    static int ruleScanPercent(int mode, double rulesDone, quint64 ruleCount);
    std::unique_ptr<sys_cleaning::ISysCleaningFactory> makeFactory() const;

    // Rule scans.
    void analyzeCleanMode(int mode, bool includeAggressive, bool includeSystemCritical);
    void receiveLiveUpdate(Generation::Token generation, LiveUpdate update);
    void scheduleFlush(Generation::Token generation, int delayMs);
    void recordRuleUpdate(const LiveUpdate& update);
    void flushRuleUpdates();
    void finishCleanAnalysis(int mode, FinishedScan&& scan);
    void finishRuleStates(bool cancelled);

    // Cleaning.
    // A finished clean run with its receipt's rows and their index.
    struct FinishedClean {
        sys_cleaning::CleanReceipt receipt;
        CleanupRowList rows;
        std::shared_ptr<CleanupResultIndex> index;
    };
    void cleanPlan(int mode, bool allowAggressive, bool allowSystemCritical, PlanState plan, CleanupRowList rows);
    void finishCleanReceipt(FinishedClean&& finished);

    // Disk analysis.
    void openDiskLocation(const QString& path);
    void saveDiskLocationState();
    void evictDiskLocations(const QString& shownKey);
    void analyzeDisk(const QString& path);
    void finishDiskAnalysis(const sys_cleaning::DiskReport& report);
    // Ends a disk or duplicate run that failed, not one cancelled: the phase,
    // the backend's reason and no results. True when it did.
    bool endedInFailure(const sys_cleaning::Result& result, const QString& failedPhase);

    // Duplicate search and deletion.
    sys_cleaning::DuplicateOptions duplicateFinderOptions() const;
    void analyzeDuplicateSearch();
    void resetDuplicateResult();
    void analyzeDuplicates(const sys_cleaning::DuplicateOptions& options);
    void finishDuplicateAnalysis(const sys_cleaning::DuplicateReport& report, const QVariantList& groups,
                                 const QVariantList& rows);
    void rebuildDuplicateResultsFromGroups();
    void finishDuplicateDeletion(const QSet<QString>& deleted, quint64 movedBytes, const QStringList& skipped,
                                 const QStringList& withoutTrash);
    // Installed software.
    void enumerateApps();
    void finishApps(const std::vector<sys_cleaning::InstalledApp>& apps);
    void finishUninstall(const QString& appId, const sys_cleaning::UninstallReport& report);
    void finishUninstallPreview(const QString& appId, const sys_cleaning::UninstallReport& report);
    void setUninstallPreview(const QVariantMap& preview);
    void switchToSoftwareMode();
    void setAppsSummary(quint64 totalBytes);
    static QString appIconFolder();
    static QString appIconSource(const sys_cleaning::InstalledApp& app);
    static QVariantMap appRow(const sys_cleaning::InstalledApp& app);
    // The listed program of that id; empty when none is listed.
    QVariantMap listedApp(const QString& id) const;

    // Folder migration.
    void forgetMigrationPlan();
    void finishMigrationPlan(const sys_cleaning::MigrationPlan& plan);
    void finishMigration(const sys_cleaning::MigrationReceipt& receipt);
    void finishMigrationRollback(const sys_cleaning::Result& result);
    static bool migrationSourceRefused(const QString& canonicalSource);
    static bool migrationReceiptValid(const QVariantMap& receipt);
    // A new receipt file's path in the private receipts folder; empty when
    // that folder cannot be made or is not this user's alone.
    static QString newMigrationReceiptPath();

    // Policies.
    void loadCleanupPolicies();
    void invalidateCleanupAnalysis();
    QString privacyPolicyKey() const;

    CleanupControllerSeams m_seams;
    // The shown mode's view, and the others' (the shown mode's slot is empty).
    ModeState m_view;
    std::array<ModeState, 8> m_modeStates;
    QVariantMap m_migrationInfo;
    QVariantList m_capabilities;
    int m_selectedMode = 0;
    // Read by the worker's progress calls as well.
    std::atomic<Operation> m_operation{Operation::None};
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<qint64> m_lastProgressEmitMs{0};
    // The rule a scan is at and the rules it runs, as its progress told;
    // written and read on the worker.
    std::atomic<quint64> m_ruleIndex{0};
    std::atomic<quint64> m_ruleCount{0};
    QFuture<void> m_taskFuture;
    QVariantMap m_duplicateOptions;
    QStringList m_deepScanRoots;
    bool m_includeAggressive = false;
    bool m_includeSystemCritical = false;
    QString m_duplicateMinSizeText;
    QString m_duplicateKeepPolicy;
    bool m_duplicateSameNameOnly = false;
    // A live scan's rows grow into blocks made ahead on a worker.
    ListGrowth<CleanupRow> m_cleanRowsGrowth;
    QVariantMap m_uninstallPreview;
    // Saved disk views per location key, and the keys from least to most
    // recently shown.
    QHash<QString, ModeState> m_diskLocationStates;
    QStringList m_diskLocationOrder;

    CleanupResultModel* m_cleanupResultModel = nullptr;
    DiskAnalysisModel* m_diskAnalysisModel = nullptr;
    DuplicateResultModel* m_duplicateResultModel = nullptr;
    DirectorySelectionModel* m_directorySelectionModel = nullptr;

    // Guards the shown view's clean plan; every reader and writer holds it.
    mutable std::mutex m_ruleScanMutex;

    QList<LiveUpdate> m_pendingRuleUpdates;
    // Per category key of the live plan: item count and bytes.
    CleanupItemRows::CategoryTotals m_liveCategories;
    bool m_flushScheduled = false;
    quint64 m_liveReclaimableBytes = 0;
    Generation m_analysisGeneration;
    bool m_suppressModelReset = false;

    QString m_rulesDirectoryOverride;
    QString m_privacySettingsOverride;
    std::array<QVariantList, 4> m_policyRows;
    std::array<QStringList, 4> m_uncheckedRules;
    QString m_policyError;

    sys_cleaning::MigrationPlan m_migrationPlan;
    sys_cleaning::MigrationReceipt m_migrationReceipt;
};

} // namespace ovk
