#pragma once

#include <QObject>
#include <QQmlContext>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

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

class FakeRepairController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(QString inputPath MEMBER inputPath NOTIFY inputsChanged)
    Q_PROPERTY(bool hasOutputs MEMBER hasOutputs NOTIFY resultsChanged)

public:
    bool busy = false;
    QString inputPath;
    bool hasOutputs = false;

    Q_INVOKABLE void cancel() { record(QStringLiteral("cancel")); }

    void reset()
    {
        busy = hasOutputs = false;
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
};

class FakeCleanupController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER busy NOTIFY busyChanged)
    Q_PROPERTY(int selectedMode MEMBER selectedMode NOTIFY selectedModeChanged)

public:
    bool busy = false;
    int selectedMode = 0;

    Q_INVOKABLE void cancel() { record(QStringLiteral("cancel")); }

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

signals:
    void cleanupRequested();
    void repairRequested(const QUrl& file);
    void requestFailed(const QString& message);
};

class FakeSettingsController : public QObject {
    Q_OBJECT

public:
    QVariantMap current;

    Q_INVOKABLE QVariantMap values() const { return current; }
    Q_INVOKABLE void setValues(const QVariantMap& values)
    {
        current = values;
        emit settingsChanged();
    }

signals:
    void settingsChanged();
};

// The home page's source of volumes and status tiles.
class FakeSystemInfoController : public FakeCalls {
    Q_OBJECT
    Q_PROPERTY(QVariantList storageItems MEMBER storageItems NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantList statusItems MEMBER statusItems NOTIFY snapshotChanged)

public:
    QVariantList storageItems;
    QVariantList statusItems;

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
        context->setContextProperty(QStringLiteral("uiReviewMode"), false);
        context->setContextProperty(QStringLiteral("testHost"), this);
    }

    Q_INVOKABLE void reset()
    {
        client.reset();
        repair.reset();
        cleanup.reset();
        tray.reset();
        settings.setValues({});
        systemInfo.reset();
        setReviewMode(false);
    }
    Q_INVOKABLE void setReviewMode(bool on) { context->setContextProperty(QStringLiteral("uiReviewMode"), on); }

    FakeClientController client;
    FakeRepairController repair;
    FakeCleanupController cleanup;
    FakeTrayController tray;
    FakeShellIntegration shell;
    FakeSettingsController settings;
    FakeSystemInfoController systemInfo;

private:
    QQmlContext* context;
};
