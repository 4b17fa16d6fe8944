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

// Stand-ins for the controllers and host services that the main window
// reads. Their state is writable from a test, and every call the window
// makes is written to `calls`, so a test can check what was asked and in
// which order.
class FakeCalls : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList calls MEMBER calls NOTIFY callsChanged)

public:
    QStringList calls;

    void record(const QString& call)
    {
        calls << call;
        emit callsChanged();
    }

signals:
    void callsChanged();
};

class FakeResultModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count MEMBER count NOTIFY countChanged)

public:
    int count = 0;

signals:
    void countChanged();
};

class FakeClientController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(bool canStop MEMBER canStop NOTIFY canStopChanged)
    Q_PROPERTY(bool canSaveScanState MEMBER canSaveScanState NOTIFY stateSaveChanged)
    Q_PROPERTY(bool restartResult MEMBER restartResult)
    Q_PROPERTY(QObject* resultModel READ resultModel CONSTANT)

public:
    bool busy = false;
    bool canStop = false;
    bool canSaveScanState = false;
    bool restartResult = false;
    FakeResultModel model;

    QObject* resultModel() { return &model; }

    Q_INVOKABLE void stopScan() { record(QStringLiteral("stopScan")); }
    Q_INVOKABLE void cancelRecovery() { record(QStringLiteral("cancelRecovery")); }
    Q_INVOKABLE void addImageFile(const QUrl& url) { record(QStringLiteral("addImageFile ") + url.toString()); }
    Q_INVOKABLE bool restartAsAdministrator()
    {
        record(QStringLiteral("restartAsAdministrator"));
        return restartResult;
    }
    // What the recovery panels call whatever the window does: no
    // descriptions, pictures or save checks, and nothing recorded.
    Q_INVOKABLE QString modeDescription(int) const { return {}; }
    Q_INVOKABLE void setThumbnailViewport(int, int) {}
    Q_INVOKABLE void setThumbnailViewport(int, int, int) {}
    Q_INVOKABLE void openContentPreview(int, bool = false) {}
    Q_INVOKABLE QVariantMap recoverySaveInfo(const QVariant&) const { return {}; }

    void reset()
    {
        busy = canStop = canSaveScanState = restartResult = false;
        model.count = 0;
        calls.clear();
        emit busyChanged();
        emit canStopChanged();
        emit stateSaveChanged();
        emit model.countChanged();
        emit callsChanged();
    }

signals:
    void busyChanged();
    void canStopChanged();
    void stateSaveChanged();
};

// The repair controller's QML interface as the repair page reads it, with no
// results. Starts, inputs, saves and cancels are recorded; preview requests,
// which follow the page's visibility, are not.
class FakeRepairController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(bool exporting MEMBER exporting NOTIFY busyChanged)
    Q_PROPERTY(int progress MEMBER progress NOTIFY busyChanged)
    Q_PROPERTY(QString phase MEMBER phase NOTIFY busyChanged)
    Q_PROPERTY(QString statusMessage MEMBER statusMessage NOTIFY busyChanged)
    Q_PROPERTY(QString inputPath MEMBER inputPath NOTIFY inputsChanged)
    Q_PROPERTY(QString samplePath MEMBER samplePath NOTIFY inputsChanged)
    Q_PROPERTY(QString batchRoot MEMBER batchRoot NOTIFY inputsChanged)
    Q_PROPERTY(bool hasOutputs MEMBER hasOutputs NOTIFY resultsChanged)
    Q_PROPERTY(int unsavedOutputs MEMBER unsavedOutputs NOTIFY resultsChanged)
    Q_PROPERTY(QString resultTitle MEMBER resultTitle NOTIFY resultsChanged)
    Q_PROPERTY(bool resultOk MEMBER resultOk NOTIFY resultsChanged)
    Q_PROPERTY(QString resultMessage MEMBER resultMessage NOTIFY resultsChanged)
    Q_PROPERTY(QString scannedText MEMBER counterText NOTIFY resultsChanged)
    Q_PROPERTY(QString repairedText MEMBER counterText NOTIFY resultsChanged)
    Q_PROPERTY(QString failedText MEMBER counterText NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList itemRows MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList artifactRows MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList findingRows MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList actionRows MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(QString previewKind MEMBER previewKind NOTIFY resultsChanged)
    Q_PROPERTY(QString previewUrl MEMBER previewUrl NOTIFY resultsChanged)
    Q_PROPERTY(QString previewText MEMBER previewText NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList previewPageUrls MEMBER noRows NOTIFY resultsChanged)
    Q_PROPERTY(bool previewBusy MEMBER previewBusy NOTIFY resultsChanged)
    Q_PROPERTY(bool hasPreview MEMBER hasPreview NOTIFY resultsChanged)
    Q_PROPERTY(QObject* previewPlayer READ previewPlayer CONSTANT)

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
    int unsavedOutputs = 0;
    QString resultTitle;
    bool resultOk = true;
    QString resultMessage = QStringLiteral("尚未执行修复任务。");
    QString counterText = QStringLiteral("0 项");
    QVariantList noRows;
    QString previewKind = QStringLiteral("none");
    QString previewUrl;
    QString previewText;
    bool previewBusy = false;
    bool hasPreview = false;

    QObject* previewPlayer() { return &m_player; }

    Q_INVOKABLE void setInputFile(const QUrl& url) { record(QStringLiteral("setInputFile ") + url.toString()); }
    Q_INVOKABLE void setSampleFile(const QUrl& url) { record(QStringLiteral("setSampleFile ") + url.toString()); }
    Q_INVOKABLE void setBatchRoot(const QUrl& url) { record(QStringLiteral("setBatchRoot ") + url.toString()); }
    Q_INVOKABLE void clearSample() { record(QStringLiteral("clearSample")); }
    Q_INVOKABLE void analyze(const QString& category) { record(QStringLiteral("analyze ") + category); }
    Q_INVOKABLE void repair(const QString& category, const QString&, bool, bool)
    {
        record(QStringLiteral("repair ") + category);
    }
    Q_INVOKABLE void batchAnalyze(const QStringList&, const QStringList&, bool) { record(QStringLiteral("batchAnalyze")); }
    Q_INVOKABLE void batchRepair(const QString&, const QStringList&, const QStringList&, bool, bool, bool)
    {
        record(QStringLiteral("batchRepair"));
    }
    Q_INVOKABLE void preparePreview(int = -1) {}
    Q_INVOKABLE void releasePreview() {}
    Q_INVOKABLE void saveOutputsTo(const QUrl& folder, int index = -1)
    {
        record(QStringLiteral("saveOutputsTo %1 %2").arg(folder.toString()).arg(index));
    }
    Q_INVOKABLE void saveUnsavedOutputsTo(const QUrl& folder)
    {
        record(QStringLiteral("saveUnsavedOutputsTo ") + folder.toString());
    }
    Q_INVOKABLE void cancel() { record(QStringLiteral("cancel")); }

    void reset()
    {
        busy = hasOutputs = false;
        unsavedOutputs = 0;
        inputPath.clear();
        calls.clear();
        emit busyChanged();
        emit inputsChanged();
        emit resultsChanged();
        emit callsChanged();
    }

signals:
    void busyChanged();
    void inputsChanged();
    void resultsChanged();

private:
    // A player without a source: what the preview panel drives.
    QMediaPlayer m_player;
};

class FakeCleanupController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(int selectedMode MEMBER selectedMode NOTIFY selectedModeChanged)
    Q_PROPERTY(bool supportsClean READ supportsClean NOTIFY selectedModeChanged)

public:
    bool busy = false;
    int selectedMode = 0;

    bool supportsClean() const { return ovk::SystemCleanupController::cleanMode(selectedMode); }

    Q_INVOKABLE void cancel() { record(QStringLiteral("cancel")); }
    // What the cleanup page calls whatever the window does: no rows, no
    // details, and nothing recorded.
    Q_INVOKABLE QString analysisDetails() const { return {}; }
    Q_INVOKABLE QString selectedCleanDetails() const { return {}; }
    Q_INVOKABLE void refreshApps() {}
    Q_INVOKABLE void prepareUninstall(const QString&) {}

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
    void busyChanged();
    void selectedModeChanged();
};

class FakeTrayController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(bool available MEMBER available NOTIFY availabilityChanged)
    Q_PROPERTY(bool hideResult MEMBER hideResult)

public:
    bool available = false;
    bool hideResult = false;

    Q_INVOKABLE bool hideWindow()
    {
        record(QStringLiteral("hideWindow"));
        return hideResult;
    }
    Q_INVOKABLE void setWorking(bool working)
    {
        record(QStringLiteral("setWorking ") + (working ? QStringLiteral("true") : QStringLiteral("false")));
    }

    void reset()
    {
        available = hideResult = false;
        calls.clear();
        emit availabilityChanged();
        emit callsChanged();
    }

signals:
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
    bool updateSucceeds = true;
    QString statusMessage;

    Q_INVOKABLE bool setEnabled(bool on)
    {
        if (updateSucceeds)
            enabled = on;
        statusMessage = updateSucceeds ? (on ? QStringLiteral("on") : QStringLiteral("off")) : QStringLiteral("failed");
        emit changed();
        return updateSucceeds;
    }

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
    QVariantMap current;
    QVariantMap corrections;
    QVariantList applied;
    QString statusMessage;
    int resets = 0;
    QString productPageUrl = QStringLiteral("https://site.test/zh-CN");
    QString supportPageUrl = QStringLiteral("https://site.test/zh-CN/support#online-feedback");
    QStringList opened;
    // Document name → text; `legalDocument` answers "<locale>:<text>".
    QVariantMap documents;

    Q_INVOKABLE QVariantMap values() const { return current; }
    Q_INVOKABLE QString legalDocument(const QString& name, const QString& locale) const
    {
        return locale + QLatin1Char(':') + documents.value(name).toString();
    }
    Q_INVOKABLE void openLicenseDirectory() { opened << QStringLiteral("licenses"); }
    Q_INVOKABLE void openLogDirectory() { opened << QStringLiteral("logs"); }
    Q_INVOKABLE void setValues(const QVariantMap& values)
    {
        current = values;
        emit settingsChanged();
    }
    Q_INVOKABLE void apply(const QVariantMap& change)
    {
        applied << change;
        for (auto it = change.begin(); it != change.end(); ++it)
            current.insert(it.key(), it.value());
        for (auto it = corrections.begin(); it != corrections.end(); ++it)
            current.insert(it.key(), it.value());
        emit settingsChanged();
        statusMessage = QStringLiteral("saved");
        emit statusMessageChanged();
    }
    Q_INVOKABLE void resetDefaults()
    {
        ++resets;
        setValues({});
    }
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
    void setState(const QVariantMap& state)
    {
        current = state;
        emit stateChanged();
    }
    Q_INVOKABLE void refreshCaptcha() { record(QStringLiteral("refreshCaptcha")); }
    Q_INVOKABLE void edited() { record(QStringLiteral("edited")); }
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
    Q_PROPERTY(QVariantList statusItems MEMBER statusItems NOTIFY snapshotChanged)
    Q_PROPERTY(bool watching MEMBER watching NOTIFY snapshotChanged)

public:
    QVariantList storageItems;
    QVariantList statusItems;
    bool watching = true;

    Q_INVOKABLE void refreshStorage() { record(QStringLiteral("refreshStorage")); }

    void reset()
    {
        storageItems.clear();
        statusItems.clear();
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
};

// Publishes the fakes and lets a test reset them or switch the review mode.
class FakeWindowHost : public QObject {
    Q_OBJECT

public:
    explicit FakeWindowHost(QQmlContext* context) : QObject(context), context(context)
    {
        context->setContextProperty(QStringLiteral("clientController"), &client);
        context->setContextProperty(QStringLiteral("dataRepairController"), &repair);
        context->setContextProperty(QStringLiteral("cleanupController"), &cleanup);
        context->setContextProperty(QStringLiteral("trayController"), &tray);
        context->setContextProperty(QStringLiteral("shellIntegration"), &shell);
        context->setContextProperty(QStringLiteral("settingsController"), &settings);
        context->setContextProperty(QStringLiteral("systemInfoController"), &systemInfo);
        systemInfo.reset();
        context->setContextProperty(QStringLiteral("feedbackController"), &feedback);
        context->setContextProperty(QStringLiteral("uiReviewMode"), false);
        // The review fixtures' result rows, as the program hands them over.
        context->setContextProperty(QStringLiteral("reviewCleanupRows"), &reviewRows);
        context->setContextProperty(QStringLiteral("testHost"), this);
        // Web pages the window opens are caught here instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    }
    ~FakeWindowHost() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    Q_PROPERTY(QStringList openedUrls MEMBER openedUrls)
    QStringList openedUrls;

    Q_INVOKABLE void reset()
    {
        client.reset();
        repair.reset();
        cleanup.reset();
        tray.reset();
        settings.reset();
        shell.reset();
        feedback.reset();
        openedUrls.clear();
        systemInfo.reset();
        setReviewMode(false);
    }
    Q_INVOKABLE void setReviewMode(bool on) { context->setContextProperty(QStringLiteral("uiReviewMode"), on); }
    // What a live language switch does to the window's texts.
    Q_INVOKABLE void retranslate() { context->engine()->retranslate(); }

public slots:
    void openUrl(const QUrl& url) { openedUrls << url.toString(); }

public:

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
    QQmlContext* context;
};
