/*
 * Lets the QML window run without the program behind it: FakeWindowHost owns the fakes and
 * publishes them under the names the window looks up in its context. State flows from the test
 * through writable properties into the window's bindings, and the window's calls flow back as text
 * lines in `calls`, kept by the fakes derived from FakeCalls. A recorded call changes no other
 * state, so a test that plays a task writes `busy` and `progress` itself. FakeWindowHost::reset()
 * runs each fake's own reset(), which assigns fields directly and therefore has to emit the change
 * signals by hand.
 */
#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QDesktopServices>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "app/cleanup/SystemCleanupController.h"
#include "app/host/ReviewCleanupRows.h"
#include "ResultModelStandIn.h"

// Stand-ins for the controllers and host services that the main window
// reads, each with every member the program's object shows QML (a test holds
// the lists against the objects' own). Their state is writable from a test,
// and the calls the window makes are written to `calls`, so a test can check
// what was asked and in which order.
class FakeCalls : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList calls MEMBER calls NOTIFY callsChanged)

public:
    // Oldest call first, one line per call: the method's name and, for some methods, arguments.
    // The property is writable, so a test can assign an empty list between two steps and then see
    // only what follows.
    QStringList calls;

    // Appending in C++ goes past the property's generated setter, which would notify by itself, so
    // the signal is sent by hand. Without it a binding on `calls` or a waiting signal spy would
    // miss the call.
    void record(const QString& call)
    {
        calls << call;
        emit callsChanged();
    }

signals:
    // ControllerMembers leaves this signal out of its comparison when the real object lacks it,
    // because cutting the seven letters of "Changed" leaves `calls`, a property of the same
    // object. The property itself counts as extra unless the test names it in `testOnly`.
    void callsChanged();
};

// A found-file list with no rows whose count the test sets.
class FakeResultModel : public ResultModelStandIn {
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)

public:
    int count() const override { return m_count; }
    void setCount(int count)
    {
        // Stored before countsChanged() runs, so whatever reads count() in answer gets the new
        // number. The old value is not compared: setting 3 twice calls countsChanged() twice.
        m_count = count;
        countsChanged();
    }

private:
    int m_count = 0;
};

// The recovery controller with every member it shows QML; the state is the
// test's to set.
class FakeClientController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(QVariantMap recoveryReceipt MEMBER recoveryReceipt NOTIFY recoveryReceiptChanged)
    Q_PROPERTY(QVariantList devices MEMBER devices NOTIFY devicesChanged)
    Q_PROPERTY(int selectedDeviceIndex MEMBER selectedDeviceIndex NOTIFY selectedDeviceIndexChanged)
    Q_PROPERTY(int scanMode MEMBER scanMode NOTIFY scanModeChanged)
    Q_PROPERTY(QObject* resultModel READ resultModel CONSTANT)
    Q_PROPERTY(QObject* previewSession READ previewSession CONSTANT)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(bool loadingScanState MEMBER loadingScanState NOTIFY busyChanged)
    Q_PROPERTY(bool canContinueScan MEMBER canContinueScan NOTIFY stateSaveChanged)
    Q_PROPERTY(bool canSaveScanState MEMBER canSaveScanState NOTIFY stateSaveChanged)
    Q_PROPERTY(bool savingScanState MEMBER savingScanState NOTIFY stateSaveChanged)
    Q_PROPERTY(bool resultsInSavedState MEMBER resultsInSavedState NOTIFY stateSaveChanged)
    Q_PROPERTY(QString stateSaveMessage MEMBER stateSaveMessage NOTIFY stateSaveChanged)
    Q_PROPERTY(bool canStop MEMBER canStop NOTIFY canStopChanged)
    Q_PROPERTY(bool stopping MEMBER stopping NOTIFY stoppingChanged)
    Q_PROPERTY(bool paused MEMBER paused NOTIFY pausedChanged)
    Q_PROPERTY(bool canRecover MEMBER canRecover NOTIFY canRecoverChanged)
    Q_PROPERTY(bool recovering MEMBER recovering NOTIFY recoveryChanged)
    Q_PROPERTY(int recoveryProgress MEMBER recoveryProgress NOTIFY recoveryChanged)
    Q_PROPERTY(QString recoveryMessage MEMBER recoveryMessage NOTIFY recoveryChanged)
    Q_PROPERTY(bool recoveryCancelling MEMBER recoveryCancelling NOTIFY recoveryChanged)
    Q_PROPERTY(int progress MEMBER progress NOTIFY progressChanged)
    Q_PROPERTY(QString phase MEMBER phase NOTIFY phaseChanged)
    Q_PROPERTY(QString elapsedText MEMBER elapsedText NOTIFY metricsChanged)
    Q_PROPERTY(QString fileCountText MEMBER fileCountText NOTIFY metricsChanged)
    Q_PROPERTY(QString totalSizeText MEMBER totalSizeText NOTIFY metricsChanged)
    Q_PROPERTY(QString remainingTimeText MEMBER remainingTimeText NOTIFY metricsChanged)
    Q_PROPERTY(QString workflowModeText MEMBER workflowModeText NOTIFY workflowModeTextChanged)
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString resultSourceName MEMBER resultSourceName NOTIFY resultSourceChanged)
    Q_PROPERTY(bool scanFailed MEMBER scanFailed NOTIFY statusMessageChanged)
    Q_PROPERTY(bool restartResult MEMBER restartResult)

public:
    QVariantMap recoveryReceipt;
    QVariantList devices;
    // Minus one points at no entry, which fits the empty `devices`. Nothing links the two, so a
    // test that fills the list chooses the index itself.
    int selectedDeviceIndex = -1;
    int scanMode = 1;
    bool busy = false;
    // Shares busyChanged with `busy`, so a change to either from QML makes the bindings on both
    // evaluate again.
    bool loadingScanState = false;
    bool canContinueScan = false;
    bool canSaveScanState = false;
    bool savingScanState = false;
    bool resultsInSavedState = false;
    QString stateSaveMessage;
    bool canStop = false;
    bool stopping = false;
    bool paused = false;
    bool canRecover = false;
    bool recovering = false;
    int recoveryProgress = 0;
    QString recoveryMessage;
    bool recoveryCancelling = false;
    int progress = 0;
    QString phase;
    QString elapsedText;
    QString fileCountText;
    QString totalSizeText;
    QString remainingTimeText;
    QString workflowModeText;
    QString statusMessage;
    QString resultSourceName;
    bool scanFailed = false;
    // The answer of restartAsAdministrator(). It has no change signal and takes effect at the next
    // call.
    bool restartResult = false;
    FakeResultModel model;

    // The model is a member held by value and lives as long as this controller. Because it is
    // handed out through a property and not by an invokable, the QML engine does not take
    // ownership and will not garbage-collect it.
    QObject* resultModel() { return &model; }
    // No preview session: the window shows no found file.
    QObject* previewSession() { return nullptr; }

    // Leaves `busy`, `canStop` and `stopping` as they are; a test that wants the scan to end after
    // the request writes those properties itself.
    Q_INVOKABLE void stopScan() { record(QStringLiteral("stopScan")); }
    Q_INVOKABLE void cancelRecovery() { record(QStringLiteral("cancelRecovery")); }
    // The line is the method's name, a space and the URL's text. A value that cannot become a URL
    // leaves nothing after the space.
    Q_INVOKABLE void addImageFile(const QVariant& url)
    {
        record(QStringLiteral("addImageFile ") + url.toUrl().toString());
    }
    // Records first and then gives the test's prepared answer. No process is started, so a test
    // can try both outcomes in one run.
    Q_INVOKABLE bool restartAsAdministrator()
    {
        record(QStringLiteral("restartAsAdministrator"));
        return restartResult;
    }
    Q_INVOKABLE void addFolder(const QVariant& url) { record(QStringLiteral("addFolder ") + url.toUrl().toString()); }
    // The unnamed list is not recorded: a test sees that a scan was asked for, but not with which
    // arguments. The same holds for the other starts below.
    Q_INVOKABLE void startScan(const QStringList&) { record(QStringLiteral("startScan")); }
    Q_INVOKABLE void startSavedStateScan(const QVariant&, const QStringList&)
    {
        record(QStringLiteral("startSavedStateScan"));
    }
    Q_INVOKABLE void startSmartScan(const QStringList&) { record(QStringLiteral("startSmartScan")); }
    Q_INVOKABLE void pauseScan() { record(QStringLiteral("pauseScan")); }
    Q_INVOKABLE void resumeScan() { record(QStringLiteral("resumeScan")); }
    Q_INVOKABLE void continueScan() { record(QStringLiteral("continueScan")); }
    Q_INVOKABLE void saveScanState(const QVariant&) { record(QStringLiteral("saveScanState")); }
    Q_INVOKABLE void recoverCheckedFiles(const QVariant&) { record(QStringLiteral("recoverCheckedFiles")); }
    // What the recovery panels call whatever the window does: no devices,
    // descriptions, pictures or save checks, and nothing recorded.
    Q_INVOKABLE void refreshDevices() {}
    Q_INVOKABLE QString modeDescription(int) const { return {}; }
    Q_INVOKABLE void requestPreview(int, int) {}
    // Two overloads, told apart by the number of arguments when QML calls them. ControllerMembers
    // collects invokables as a set of names and sees both as one, so a change to the real
    // signatures has to be followed here by hand.
    Q_INVOKABLE void setThumbnailViewport(int, int) {}
    Q_INVOKABLE void setThumbnailViewport(int, int, int) {}
    // moc registers a second form without the defaulted argument, so QML can call this with one
    // argument or two.
    Q_INVOKABLE void openContentPreview(int, bool = false) {}
    Q_INVOKABLE void clearContentPreview() {}
    Q_INVOKABLE QVariantMap recoverySaveInfo(const QVariant&) const { return {}; }

    // Neither invokable nor a slot, so the meta-object does not have it: QML cannot call it
    // directly, and ControllerMembers does not report it as extra. FakeWindowHost::reset() is the
    // way in. Fields not named here, such as `paused` or `recovering`, keep what a test wrote.
    void reset()
    {
        // These assignments notify nobody. The emits follow once the fields are set, so a handler
        // of busyChanged that also reads `canStop` finds both false.
        busy = canStop = canSaveScanState = resultsInSavedState = restartResult = false;
        model.setCount(0);
        // Cleared before the signals below go out, so a call the window makes on this object in
        // answer to them stays in the list.
        calls.clear();
        emit busyChanged();
        emit canStopChanged();
        // One signal serves both `canSaveScanState` and `resultsInSavedState`.
        emit stateSaveChanged();
        emit callsChanged();
    }

signals:
    void recoveryChanged();
    void previewsAvailable();
    void stateSaveChanged();
    // No method here emits this; a test can raise it from QML by calling it with both arguments.
    // ControllerMembers compares the number of arguments with the real signal's, but not their
    // types.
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
};

// The repair controller with every member it shows QML, and no results.
// Starts, inputs, saves and cancels are recorded; preview requests, which
// follow the page's visibility, are not.
class FakeRepairController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(QObject* previewPlayer READ previewPlayer CONSTANT)
    Q_PROPERTY(bool previewBusy MEMBER previewBusy NOTIFY resultsChanged)
    Q_PROPERTY(bool hasOutputs MEMBER hasOutputs NOTIFY resultsChanged)
    Q_PROPERTY(int unsavedOutputs MEMBER unsavedOutputs NOTIFY unsavedOutputsChanged)
    Q_PROPERTY(bool exporting MEMBER exporting NOTIFY busyChanged)
    Q_PROPERTY(QVariantList capabilities MEMBER noRows CONSTANT)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(int progress MEMBER progress NOTIFY progressChanged)
    Q_PROPERTY(QString phase MEMBER phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString inputPath MEMBER inputPath NOTIFY inputsChanged)
    Q_PROPERTY(QString samplePath MEMBER samplePath NOTIFY inputsChanged)
    Q_PROPERTY(QString batchRoot MEMBER batchRoot NOTIFY inputsChanged)
    Q_PROPERTY(QString resultTitle MEMBER resultTitle NOTIFY resultsChanged)
    Q_PROPERTY(bool resultOk MEMBER resultOk NOTIFY resultsChanged)
    Q_PROPERTY(bool resultPartial MEMBER resultPartial NOTIFY resultsChanged)
    Q_PROPERTY(QString resultMessage MEMBER resultMessage NOTIFY resultsChanged)
    Q_PROPERTY(QString scannedText MEMBER counterText NOTIFY resultsChanged)
    Q_PROPERTY(QString repairedText MEMBER counterText NOTIFY resultsChanged)
    Q_PROPERTY(QString failedText MEMBER counterText NOTIFY resultsChanged)
    Q_PROPERTY(QStringList counterTexts MEMBER counterTexts NOTIFY resultsChanged)
    Q_PROPERTY(QString outputBytesText MEMBER outputBytesText NOTIFY resultsChanged)
    Q_PROPERTY(QString primaryOutputName MEMBER primaryOutputName NOTIFY resultsChanged)
    Q_PROPERTY(QString previewUrl MEMBER previewUrl NOTIFY resultsChanged)
    Q_PROPERTY(QString previewKind MEMBER previewKind NOTIFY resultsChanged)
    Q_PROPERTY(QString previewTitle MEMBER previewTitle NOTIFY resultsChanged)
    Q_PROPERTY(QString previewText MEMBER previewText NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList previewPageUrls MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(bool hasPreview MEMBER hasPreview NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList itemRows MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList artifactRows MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList findingRows MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList actionRows MEMBER noRows NOTIFY resultsChanged)

public:
    bool busy = false;
    bool exporting = false;
    int progress = 0;
    QString phase = QStringLiteral("就绪");
    QString statusMessage = QStringLiteral("请选择文件开始数据修复。");
    QString inputPath;
    QString samplePath;
    QString batchRoot;
    bool hasOutputs = false;
    // Not derived from `hasOutputs`, and announced by a signal of its own. A test that wants
    // unsaved results sets both.
    int unsavedOutputs = 0;
    QString resultTitle;
    bool resultOk = true;
    bool resultPartial = false;
    QString resultMessage = QStringLiteral("尚未执行修复任务。");
    // Backs `scannedText`, `repairedText` and `failedText` together, so a test that writes one of
    // them changes all three.
    QString counterText = QStringLiteral("0 项");
    // Copied from `counterText` at construction, which requires that member to be declared above
    // this one, since members are initialised in declaration order. Later changes to `counterText`
    // do not reach this list.
    QStringList counterTexts = {counterText};
    QString outputBytesText = QStringLiteral("0 B");
    QString primaryOutputName;
    // One list behind `capabilities`, `previewPageUrls` and the four row properties. It has to
    // stay empty: rows written through `itemRows` would also appear as artifacts, findings and
    // actions.
    QVariantList noRows;
    QString previewKind = QStringLiteral("none");
    QString previewUrl;
    QString previewTitle;
    QString previewText;
    bool previewBusy = false;
    bool hasPreview = false;

    // Hands out the address of a member, so the player belongs to this object and the pointer is
    // good only while the fake lives.
    QObject* previewPlayer() { return &m_player; }

    // `inputPath` does not follow the call. A window that shows the chosen file sees it once the
    // test writes `inputPath`.
    Q_INVOKABLE void setInputFile(const QUrl& url) { record(QStringLiteral("setInputFile ") + url.toString()); }
    Q_INVOKABLE void setSampleFile(const QUrl& url) { record(QStringLiteral("setSampleFile ") + url.toString()); }
    Q_INVOKABLE void setBatchRoot(const QUrl& url) { record(QStringLiteral("setBatchRoot ") + url.toString()); }
    Q_INVOKABLE void clearSample() { record(QStringLiteral("clearSample")); }
    Q_INVOKABLE void analyze(const QString& category) { record(QStringLiteral("analyze ") + category); }
    // Only the category reaches the record, as in "repair photo"; the second text and the two
    // flags are dropped, so a test cannot check them here.
    Q_INVOKABLE void repair(const QString& category, const QString&, bool, bool)
    {
        record(QStringLiteral("repair ") + category);
    }
    Q_INVOKABLE void batchAnalyze(const QStringList&, const QStringList&, bool) { record(QStringLiteral("batchAnalyze")); }
    Q_INVOKABLE void batchRepair(const QString&, const QStringList&, const QStringList&, bool, bool, bool)
    {
        record(QStringLiteral("batchRepair"));
    }
    Q_INVOKABLE void enhance(const QString& profile, const QString&, bool, bool)
    {
        record(QStringLiteral("enhance ") + profile);
    }
    // Takes the same optional index as the real call would be given from the page, but does
    // nothing, so showing or hiding the page leaves `calls` unchanged.
    Q_INVOKABLE void preparePreview(int = -1) {}
    Q_INVOKABLE void releasePreview() {}
    // The index is always written, so a call with the folder alone ends in " -1" and can be told
    // from one that names a single output, which ends in, say, " 2".
    Q_INVOKABLE void saveOutputsTo(const QUrl& folder, int index = -1)
    {
        record(QStringLiteral("saveOutputsTo %1 %2").arg(folder.toString()).arg(index));
    }
    Q_INVOKABLE void savePrimaryOutputTo(const QUrl& folder)
    {
        record(QStringLiteral("savePrimaryOutputTo ") + folder.toString());
    }
    Q_INVOKABLE void saveUnsavedOutputsTo(const QUrl& folder)
    {
        record(QStringLiteral("saveUnsavedOutputsTo ") + folder.toString());
    }
    Q_INVOKABLE void cancel() { record(QStringLiteral("cancel")); }

    // Each signal below stands for the fields it notifies: busyChanged for `busy`, inputsChanged
    // for `inputPath`, resultsChanged for `hasOutputs`. `unsavedOutputs` needs its own, or a
    // binding on it would keep the old number.
    void reset()
    {
        busy = hasOutputs = false;
        unsavedOutputs = 0;
        inputPath.clear();
        calls.clear();
        emit busyChanged();
        emit inputsChanged();
        emit resultsChanged();
        emit unsavedOutputsChanged();
        emit callsChanged();
    }

signals:
    void busyChanged();
    void progressChanged();
    void phaseChanged();
    void statusMessageChanged();
    void inputsChanged();
    void resultsChanged();
    void unsavedOutputsChanged();

private:
    // A player without a source: what the preview panel drives.
    QMediaPlayer m_player;
};

// The cleanup controller with every member it shows QML, with no rows and no
// models. Cancels are recorded.
class FakeCleanupController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(QVariantMap migrationInfo MEMBER noMap NOTIFY migrationChanged)
    Q_PROPERTY(QVariantList capabilities MEMBER noRows CONSTANT)
    Q_PROPERTY(int selectedMode MEMBER selectedMode NOTIFY selectedModeChanged)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(bool cancelling MEMBER cancelling NOTIFY busyChanged)
    Q_PROPERTY(bool uninstalling MEMBER uninstalling NOTIFY uninstallingChanged)
    Q_PROPERTY(bool cleaning MEMBER cleaning NOTIFY cleaningChanged)
    Q_PROPERTY(int progress MEMBER progress NOTIFY progressChanged)
    Q_PROPERTY(bool progressKnown MEMBER progressKnown NOTIFY progressChanged)
    Q_PROPERTY(QString progressDetail MEMBER progressDetail NOTIFY progressChanged)
    Q_PROPERTY(QString phase MEMBER phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString selectedPath MEMBER selectedPath NOTIFY inputsChanged)
    Q_PROPERTY(QStringList duplicateScanRoots MEMBER noPaths NOTIFY inputsChanged)
    Q_PROPERTY(QObject* duplicateResultModel READ noModel CONSTANT)
    Q_PROPERTY(QObject* duplicateDirectoryModel READ noModel CONSTANT)
    Q_PROPERTY(QVariantMap duplicateOptions MEMBER noMap NOTIFY optionsChanged)
    Q_PROPERTY(QStringList deepScanRoots MEMBER noPaths NOTIFY inputsChanged)
    Q_PROPERTY(bool includeAggressive MEMBER includeAggressive NOTIFY optionsChanged)
    Q_PROPERTY(bool includeSystemCritical MEMBER includeSystemCritical NOTIFY optionsChanged)
    Q_PROPERTY(QString duplicateMinSizeText MEMBER duplicateMinSizeText NOTIFY optionsChanged)
    Q_PROPERTY(QString duplicateKeepPolicy MEMBER duplicateKeepPolicy NOTIFY optionsChanged)
    Q_PROPERTY(bool duplicateSameNameOnly MEMBER duplicateSameNameOnly NOTIFY optionsChanged)
    Q_PROPERTY(QString reclaimableText MEMBER sizeText NOTIFY summaryChanged)
    Q_PROPERTY(QString detectedText MEMBER sizeText NOTIFY summaryChanged)
    Q_PROPERTY(QString indexMaintenanceText MEMBER noText NOTIFY summaryChanged)
    Q_PROPERTY(QString bytesFreedText MEMBER sizeText NOTIFY summaryChanged)
    Q_PROPERTY(QString scannedText MEMBER noText NOTIFY summaryChanged)
    Q_PROPERTY(QString targetCountText MEMBER noText NOTIFY summaryChanged)
    Q_PROPERTY(QString resultKind MEMBER resultKind NOTIFY resultsChanged)
    Q_PROPERTY(bool hasCleanPlan MEMBER hasCleanPlan NOTIFY summaryChanged)
    Q_PROPERTY(bool supportsClean READ supportsClean NOTIFY selectedModeChanged)
    Q_PROPERTY(bool supportsPath READ supportsPath NOTIFY selectedModeChanged)
    Q_PROPERTY(QVariantList resultItems MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QObject* cleanupResultModel READ noModel CONSTANT)
    Q_PROPERTY(QVariantList categoryItems MEMBER noRows NOTIFY cleanCategoriesChanged)
    Q_PROPERTY(QVariantList cleanupPolicies MEMBER noRows NOTIFY policiesChanged)
    Q_PROPERTY(QVariantList slimmingItems MEMBER noRows NOTIFY slimmingChanged)
    Q_PROPERTY(QString policyError MEMBER noText NOTIFY policiesChanged)
    Q_PROPERTY(QVariantList privacyOptions MEMBER noRows NOTIFY policiesChanged)
    Q_PROPERTY(QVariantList diskTopFiles MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList diskTopDirectories MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList extensionItems MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList duplicateGroups MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList installedApps MEMBER noRows NOTIFY appsChanged)
    Q_PROPERTY(QVariantMap uninstallPreview MEMBER noMap NOTIFY uninstallPreviewChanged)
    Q_PROPERTY(QVariantList diskRoots MEMBER noRows NOTIFY inputsChanged)
    Q_PROPERTY(QObject* diskAnalysisModel READ noModel CONSTANT)
    Q_PROPERTY(QVariantList diskLocations MEMBER noRows CONSTANT)

public:
    bool busy = false;
    bool cancelling = false;
    bool uninstalling = false;
    bool cleaning = false;
    int selectedMode = 0;
    int progress = 0;
    bool progressKnown = true;
    QString progressDetail;
    QString phase;
    QString statusMessage;
    QString selectedPath;
    bool includeAggressive = false;
    bool includeSystemCritical = false;
    QString duplicateMinSizeText = QStringLiteral("1 MB");
    QString duplicateKeepPolicy = QStringLiteral("first");
    bool duplicateSameNameOnly = false;
    QString resultKind = QStringLiteral("clean");
    bool hasCleanPlan = false;
    // Shown as the reclaimable, the detected and the freed size at once; the three cannot differ
    // in this fake.
    QString sizeText = QStringLiteral("0 B");
    // Also backs `policyError`, so it has to stay empty: a text written through `scannedText`
    // would turn up as a policy error as well.
    QString noText;
    // Shared by all the list properties of this fake, from `capabilities` to `diskLocations`, so
    // writing rows through one would fill the others too.
    QVariantList noRows;
    // Stands behind `migrationInfo`, `duplicateOptions` and `uninstallPreview` alike.
    QVariantMap noMap;
    QStringList noPaths;

    // Asks the real controller's static rule, so the fake agrees with the program on what each
    // mode supports. The value is worked out from `selectedMode` at each read, which is why the
    // property is notified by selectedModeChanged.
    bool supportsClean() const { return ovk::SystemCleanupController::cleanMode(selectedMode); }
    bool supportsPath() const { return ovk::SystemCleanupController::pathMode(selectedMode); }
    // The getter of all four model properties, so QML bound to them has to cope with null. A test
    // that needs real models takes them from CleanupModelHost.
    QObject* noModel() const { return nullptr; }

    // Writes the same word as the repair fake's cancel(), but into this object's own list, so a
    // test can tell which of the two was cancelled.
    Q_INVOKABLE void cancel() { record(QStringLiteral("cancel")); }
    Q_INVOKABLE void analyze() { record(QStringLiteral("analyze")); }
    Q_INVOKABLE void cleanCurrentPlan() { record(QStringLiteral("cleanCurrentPlan")); }
    // Keeps the id, so a test can check which application was chosen. The uninstall does not end
    // by itself: the test raises appUninstallFinished.
    Q_INVOKABLE void uninstallApp(const QString& id) { record(QStringLiteral("uninstallApp ") + id); }
    // The paths are not kept; only the fact and the order of the request can be checked.
    Q_INVOKABLE void deleteDuplicateFiles(const QStringList&) { record(QStringLiteral("deleteDuplicateFiles")); }
    Q_INVOKABLE void executeMigration() { record(QStringLiteral("executeMigration")); }
    Q_INVOKABLE void rollbackMigration() { record(QStringLiteral("rollbackMigration")); }
    // What the cleanup page calls whatever the window does: no rows, no
    // details, and nothing recorded.
    Q_INVOKABLE QString analysisDetails() const { return {}; }
    Q_INVOKABLE QString selectedCleanDetails() const { return {}; }
    Q_INVOKABLE QString modeDescription(int) const { return {}; }
    Q_INVOKABLE void refreshApps() {}
    Q_INVOKABLE void prepareUninstall(const QString&) {}
    Q_INVOKABLE void setDuplicateOption(const QString&, const QVariant&) {}
    Q_INVOKABLE void setDeepScanRoots(const QStringList&) {}
    Q_INVOKABLE void setSlimItemChecked(const QString&, bool) {}
    Q_INVOKABLE void openSlimSystemTool(const QString&) {}
    Q_INVOKABLE void setPrivacyOption(const QString&, bool) {}
    Q_INVOKABLE void setCleanupPolicyChecked(const QString&, bool) {}
    Q_INVOKABLE void setCleanupCategoryChecked(const QString&, bool) {}
    Q_INVOKABLE void setPath(const QUrl&) {}
    Q_INVOKABLE void setPathText(const QString&) {}
    Q_INVOKABLE void setDuplicateScanRoots(const QStringList&) {}
    Q_INVOKABLE void setCleanItemChecked(int, bool) {}
    Q_INVOKABLE void setAllCleanItemsChecked(bool) {}
    Q_INVOKABLE void openFile(const QString&) {}
    Q_INVOKABLE void revealFile(const QString&) {}
    Q_INVOKABLE void copyFilePath(const QString&) {}
    Q_INVOKABLE void showFileProperties(const QString&) {}
    Q_INVOKABLE void prepareMigration(const QUrl&) {}
    Q_INVOKABLE void loadMigrationReceipt(const QUrl&) {}

    // selectedModeChanged also refreshes `supportsClean` and `supportsPath`, which depend on the
    // mode. `cleaning`, `uninstalling` and the option fields are left as the test set them.
    void reset()
    {
        busy = false;
        selectedMode = 0;
        calls.clear();
        emit busyChanged();
        emit selectedModeChanged();
        emit callsChanged();
    }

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
    // Carries three arguments, the number ControllerMembers holds against the real signal. Nothing
    // here emits it, so a test supplies all three when it raises it.
    void appUninstallFinished(const QString& appId, bool success, const QString& message);
};

// The tray service with its answers in the test's hands. `available` and `hideResult` are
// independent, so a test can offer a tray and still have hideWindow() answer false.
class FakeTrayController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(bool available MEMBER available NOTIFY availabilityChanged)
    Q_PROPERTY(bool hideResult MEMBER hideResult)

public:
    bool available = false;
    bool hideResult = false;

    // The request is recorded whatever the answer, so a test can tell a refused hide from one that
    // was never asked for.
    Q_INVOKABLE bool hideWindow()
    {
        record(QStringLiteral("hideWindow"));
        return hideResult;
    }
    Q_INVOKABLE void showWindow() { record(QStringLiteral("showWindow")); }
    // Records each call, even one that repeats the last value, as "setWorking true" or "setWorking
    // false". Two equal lines in a row mean the window reported the same state twice.
    Q_INVOKABLE void setWorking(bool working)
    {
        record(QStringLiteral("setWorking ") + (working ? QStringLiteral("true") : QStringLiteral("false")));
    }

    void reset()
    {
        // Only `available` has a signal to send below; `hideResult` is read at the next
        // hideWindow().
        available = hideResult = false;
        calls.clear();
        emit availabilityChanged();
        emit callsChanged();
    }

signals:
    // ControllerMembers does compare this one: without "Changed" the name is "availability", which
    // is no property here, so the real tray must have a signal of the same name.
    void availabilityChanged();
    void exitRequested();
};

// The signals are raised by the test itself (QML may call a signal).
class FakeShellIntegration : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled MEMBER enabled NOTIFY changed)
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY changed)
    Q_PROPERTY(bool updateSucceeds MEMBER updateSucceeds)

public:
    bool enabled = true;
    // Set to false, it makes the next setEnabled() fail. It has no change signal because only that
    // call reads it.
    bool updateSucceeds = true;
    QString statusMessage;

    // With `updateSucceeds` true, setEnabled(false) clears `enabled`, sets the message to "off"
    // and returns true. With it false, `enabled` keeps its value, the message becomes "failed" and
    // the call returns false.
    Q_INVOKABLE bool setEnabled(bool on)
    {
        if (updateSucceeds)
            enabled = on;
        statusMessage = updateSucceeds ? (on ? QStringLiteral("on") : QStringLiteral("off")) : QStringLiteral("failed");
        // Sent after a failure too, so that a binding re-reads the unchanged `enabled` along with
        // the new message.
        emit changed();
        return updateSucceeds;
    }

    // One signal is enough, since `enabled` and `statusMessage` share it. It goes out after both
    // have their starting values.
    void reset()
    {
        enabled = updateSucceeds = true;
        statusMessage.clear();
        emit changed();
    }

signals:
    void changed();

    void cleanupRequested();
    void repairRequested(const QUrl& file);
    void requestFailed(const QString& message);
};

// `apply` records every map it is given and merges it; `corrections` are
// merged after it, as the real controller replaces values out of range.
class FakeSettingsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QVariantList applied MEMBER applied)
    Q_PROPERTY(QVariantMap corrections MEMBER corrections)
    Q_PROPERTY(int resets MEMBER resets)
    Q_PROPERTY(QString productPageUrl MEMBER productPageUrl NOTIFY webSiteChanged)
    Q_PROPERTY(QString supportPageUrl MEMBER supportPageUrl NOTIFY webSiteChanged)
    Q_PROPERTY(QStringList opened MEMBER opened)
    Q_PROPERTY(QVariantMap documents MEMBER documents)

public:
    // Not a property: QML reads it through values(), and settingsChanged tells it to read again.
    // It is empty until setValues() or apply() fills it.
    QVariantMap current;
    QVariantMap corrections;
    QVariantList applied;
    QString statusMessage;
    int resets = 0;
    // reset() repeats this text and the next, so the defaults have to be changed in both places.
    QString productPageUrl = QStringLiteral("https://site.test/zh-CN");
    QString supportPageUrl = QStringLiteral("https://site.test/zh-CN/support#online-feedback");
    QStringList opened;
    // Document name → text; `legalDocument` answers "<locale>:<text>".
    QVariantMap documents;

    Q_INVOKABLE QVariantMap values() const { return current; }
    // The locale in front shows which language was asked for. A name missing from `documents`
    // gives the locale and the colon with nothing after it, not an error.
    Q_INVOKABLE QString legalDocument(const QString& name, const QString& locale) const
    {
        return locale + QLatin1Char(':') + documents.value(name).toString();
    }
    // Notes the name instead of opening a folder. `opened` has no change signal, so a test reads
    // it after the action and does not bind to it.
    Q_INVOKABLE void openLicenseDirectory() { opened << QStringLiteral("licenses"); }
    Q_INVOKABLE void openLogDirectory() { opened << QStringLiteral("logs"); }
    // Announces the settings without changing them, which makes a listener read `current` again.
    Q_INVOKABLE void reload() { emit settingsChanged(); }
    // Replaces the whole map, so keys absent from the new one are gone; apply() keeps them.
    Q_INVOKABLE void setValues(const QVariantMap& values)
    {
        current = values;
        emit settingsChanged();
    }
    // With `current` {a: 1, b: 2} and `corrections` {b: 5}, apply({b: 9}) leaves {a: 1, b: 5},
    // while `applied` keeps {b: 9} as it was asked.
    Q_INVOKABLE void apply(const QVariantMap& change)
    {
        applied << change;
        for (auto it = change.begin(); it != change.end(); ++it)
            current.insert(it.key(), it.value());
        // Has to run after the loop above, or the requested value would win over the corrected
        // one. It goes through all of `corrections`, including keys that `change` did not name.
        for (auto it = corrections.begin(); it != corrections.end(); ++it)
            current.insert(it.key(), it.value());
        // Goes out before the message is set, so a handler of settingsChanged still reads the old
        // `statusMessage`; the new one is announced by the second signal.
        emit settingsChanged();
        statusMessage = QStringLiteral("saved");
        emit statusMessageChanged();
    }
    // This fake has no defaults of its own: `current` becomes empty, and the counter shows the
    // test that the reset was asked for.
    Q_INVOKABLE void resetDefaults()
    {
        ++resets;
        setValues({});
    }
    // The locale comes first in the path although it is the second argument: the kind "privacy"
    // and the locale "en-US" end in "en-US/privacy".
    Q_INVOKABLE QString policyUrl(const QString& kind, const QString& locale) const
    {
        return QStringLiteral("https://policy.test/%1/%2").arg(locale, kind);
    }

    void reset()
    {
        corrections.clear();
        applied.clear();
        opened.clear();
        documents.clear();
        statusMessage.clear();
        resets = 0;
        productPageUrl = QStringLiteral("https://site.test/zh-CN");
        supportPageUrl = QStringLiteral("https://site.test/zh-CN/support#online-feedback");
        // Comes after the fields above are cleared, because it emits settingsChanged and a handler
        // may read them. resetDefaults() would not do here, since it would leave `resets` at 1.
        setValues({});
        emit statusMessageChanged();
        emit webSiteChanged();
    }

signals:
    void settingsChanged();
    void statusMessageChanged();
    void webSiteChanged();
};

// The state map is written by the test; every call is recorded.
class FakeFeedbackController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state WRITE setState NOTIFY stateChanged)

public:
    QVariantMap current;

    QVariantMap state() const { return current; }
    // Notifies even when the map equals the old one, so a test can repeat a state and have the
    // window handle it again.
    void setState(const QVariantMap& state)
    {
        current = state;
        emit stateChanged();
    }
    Q_INVOKABLE void refreshCaptcha() { record(QStringLiteral("refreshCaptcha")); }
    Q_INVOKABLE void edited() { record(QStringLiteral("edited")); }
    // Joins the fields with a bar and keeps empty ones in place: category "bug", message "Hi", no
    // email, code "12" and diagnostics on give "submit|bug|Hi||12|true". A bar inside a text would
    // look like one more field.
    Q_INVOKABLE void submit(const QString& category, const QString& message, const QString& email,
                            const QString& code, bool diagnostics)
    {
        record(QStringList{QStringLiteral("submit"), category, message, email, code,
                           diagnostics ? QStringLiteral("true") : QStringLiteral("false")}
                   .join(QLatin1Char('|')));
    }

    void reset()
    {
        calls.clear();
        // Emits stateChanged itself, so only callsChanged is left to send.
        setState({});
        emit callsChanged();
    }

signals:
    void stateChanged();
};

// The home page's source of volumes and status tiles.
class FakeSystemInfoController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(QVariantList storageItems MEMBER storageItems NOTIFY snapshotChanged)
    Q_PROPERTY(int totalStorageCount READ totalStorageCount NOTIFY snapshotChanged)
    Q_PROPERTY(QString storageSummaryText MEMBER storageSummaryText NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantList statusItems MEMBER statusItems NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantMap health MEMBER health NOTIFY snapshotChanged)
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY snapshotChanged)
    Q_PROPERTY(bool watching MEMBER watching NOTIFY watchingChanged)

public:
    QVariantList storageItems;
    QString storageSummaryText;
    QVariantList statusItems;
    QVariantMap health;
    QString statusMessage;
    bool watching = true;

    // Derived from the list and notified by the same signal, so a test that writes `storageItems`
    // updates the count as well.
    int totalStorageCount() const { return int(storageItems.size()); }

    Q_INVOKABLE void refresh() { record(QStringLiteral("refresh")); }
    Q_INVOKABLE void refreshStorage() { record(QStringLiteral("refreshStorage")); }

    // Besides clearing, this builds the status tiles, which is why the host's constructor calls it
    // too.
    void reset()
    {
        storageItems.clear();
        // Without this, each reset would add five more tiles to those already there.
        statusItems.clear();
        // Five tiles that differ by number, from "tile 0" with "0%" to "tile 4" with "4%", so a
        // test can tell them apart and check their order. In "%1%" only the "%1" is a placeholder;
        // the last percent sign stays.
        for (int i = 0; i < 5; ++i)
            statusItems << QVariantMap{{QStringLiteral("title"), QStringLiteral("tile %1").arg(i)},
                                       {QStringLiteral("value"), QStringLiteral("%1%").arg(i)},
                                       {QStringLiteral("detail"), QStringLiteral("detail %1").arg(i)},
                                       {QStringLiteral("accentColor"), QStringLiteral("#079B76")}};
        calls.clear();
        emit snapshotChanged();
        emit callsChanged();
    }

signals:
    void snapshotChanged();
    void watchingChanged();
};

// Publishes the fakes and lets a test reset them or switch the review mode.
class FakeWindowHost : public QObject {
    Q_OBJECT

public:
    // Create the host before the window is loaded, so that the names exist when its bindings first
    // run. The context becomes the host's parent and deletes it; the context properties are plain
    // pointers and do not own the fakes.
    explicit FakeWindowHost(QQmlContext* context) : QObject(context), context(context)
    {
        context->setContextProperty(QStringLiteral("clientController"), &client);
        context->setContextProperty(QStringLiteral("dataRepairController"), &repair);
        context->setContextProperty(QStringLiteral("cleanupController"), &cleanup);
        context->setContextProperty(QStringLiteral("trayController"), &tray);
        context->setContextProperty(QStringLiteral("shellIntegration"), &shell);
        context->setContextProperty(QStringLiteral("settingsController"), &settings);
        context->setContextProperty(QStringLiteral("systemInfoController"), &systemInfo);
        // The other fakes start from their field defaults, but this one has no status tiles until
        // its reset() has run.
        systemInfo.reset();
        context->setContextProperty(QStringLiteral("feedbackController"), &feedback);
        // Set from the start because QML raises a reference error for a context name that does not
        // exist. setReviewMode() changes the value later.
        context->setContextProperty(QStringLiteral("uiReviewMode"), false);
        // The review fixtures' result rows, as the program hands them over.
        context->setContextProperty(QStringLiteral("reviewCleanupRows"), &reviewRows);
        // Gives QML tests reset(), setReviewMode(), retranslate() and `openedUrls`; the fakes' own
        // reset() methods are reachable only through this object.
        context->setContextProperty(QStringLiteral("testHost"), this);
        // Web pages the window opens are caught here instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    }
    // The handler is kept per scheme for the whole process, so it must not outlive the host, and
    // only one host should exist at a time. `context` must not be used here: when it deletes the
    // host as its child, its own QQmlContext part is already destroyed.
    ~FakeWindowHost() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    // Has no change signal, so a binding would not follow it; a test reads it after the step that
    // opens a page.
    Q_PROPERTY(QStringList openedUrls MEMBER openedUrls)
    QStringList openedUrls;

    // Each reset sends its signals at once, so window handlers run while the fakes further down
    // still hold their old state.
    Q_INVOKABLE void reset()
    {
        client.reset();
        repair.reset();
        cleanup.reset();
        // Comes after the three controllers, so if the window answers their changes with
        // setWorking(), those lines are cleared here.
        tray.reset();
        settings.reset();
        shell.reset();
        feedback.reset();
        openedUrls.clear();
        systemInfo.reset();
        setReviewMode(false);
    }
    // Replacing the value under an existing name makes the bindings that use uiReviewMode evaluate
    // again, so a loaded window follows the switch.
    Q_INVOKABLE void setReviewMode(bool on) { context->setContextProperty(QStringLiteral("uiReviewMode"), on); }
    // What a live language switch does to the window's texts.
    Q_INVOKABLE void retranslate() { context->engine()->retranslate(); }

public slots:
    // Found by name and called with a QUrl, so it has to stay a slot with this signature, and a
    // new name needs the string in the constructor changed. Other schemes than https do not arrive
    // here.
    void openUrl(const QUrl& url) { openedUrls << url.toString(); }

public:

    // Held by value and built before the constructor's body runs, so the addresses published there
    // are valid and last as long as the host.
    FakeClientController client;
    FakeRepairController repair;
    FakeCleanupController cleanup;
    ovk::ReviewCleanupRows reviewRows;
    FakeTrayController tray;
    FakeShellIntegration shell;
    FakeSettingsController settings;
    FakeSystemInfoController systemInfo;
    FakeFeedbackController feedback;

private:
    // Also the host's parent, so it is not owned here and stays usable until it begins to delete
    // the host.
    QQmlContext* context;
};
