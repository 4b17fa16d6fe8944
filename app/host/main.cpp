// The vemtra program: builds the application on the GUI thread in one fixed
// order, runs the event loop, and tears everything down in reverse order
// (the automatic objects below do that, on every return path).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "app/cleanup/SystemCleanupController.h"
#include "app/host/AppearanceController.h"
#include "app/host/EnabledStateAccessible.h"
#include "app/host/EngineThreads.h"
#include "app/host/FeedbackController.h"
#include "app/host/LanguageController.h"
#include "app/host/LocalOnlyNetworkAccess.h"
#include "app/host/MediaPluginPath.h"
#include "app/host/CleanupPageBenchmark.h"
#include "app/host/CleanupPanelsBenchmark.h"
#include "app/host/ResultListBenchmarks.h"
#include "app/host/ReviewCleanupModels.h"
#include "app/host/ReviewCleanupRows.h"
#include "app/host/ReviewDriver.h"
#include "app/host/SceneGraphBackend.h"
#include "app/host/SettingsController.h"
#include "app/host/ShellIntegration.h"
#include "app/host/SingleInstance.h"
#include "app/host/StartupLog.h"
#include "app/host/TrayController.h"
#include "app/host/WindowFrame.h"
#include "platform/Memory.h"
#include "app/recovery/ClientController.h"
#include "app/repair/DataRepairController.h"
#include "platform/EndSignals.h"
#include "platform/Environment.h"
#include "system_info/SystemInfoController.h"

Q_IMPORT_QML_PLUGIN(OstrevoPlugin)

namespace {

constexpr auto kAssetRoot = ":/qt/qml/Ostrevo/qml/assets/ui/";
constexpr auto kRestartPidPrefix = "--restart-from-pid=";

bool hasArgument(const QStringList& arguments, const char* name)
{
    return arguments.contains(QLatin1String(name));
}

qint64 restartPid(const QStringList& arguments)
{
    qint64 pid = 0;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String(kRestartPidPrefix))) {
            bool ok = false;
            const qint64 value = argument.mid(int(qstrlen(kRestartPidPrefix))).toLongLong(&ok);
            pid = ok ? value : 0;
        }
    }
    return pid;
}

// Writes or removes the Explorer entries. The exit code comes from the
// change's own result and the state afterwards, never from the wording of
// the status text, so that it holds in every language.
int runShellRegistration(ovk::ShellIntegration& shell, const QStringList& arguments)
{
    const bool requested = !hasArgument(arguments, "--unregister-shell");
    const bool done = shell.setEnabled(requested);
    return done && shell.enabled() == requested ? 0 : 1;
}

QString startupLogPath()
{
    const QByteArray configured = qgetenv("VEMTRA_STARTUP_LOG");
    const QByteArray path =
        configured.isEmpty() ? ovk::startupLog::defaultPath().toLocal8Bit() : configured;
    return QString::fromLocal8Bit(path);
}

void applyApplicationFont(const ovk::LanguageController& language)
{
    QFont font(language.fontFamily());
    font.setPixelSize(14);
    QApplication::setFont(font);
}

// The offscreen platform's one screen is 800 by 800, smaller than the
// window's minimum size: a maximized window would be squeezed below what its
// layout allows. A review run offscreen gets a desktop-sized screen instead.
void giveOffscreenReviewADesktop(int argc, char** argv, const QTemporaryDir& scratch)
{
    bool review = false;
    for (int i = 1; i < argc; ++i)
        review = review || qstrcmp(argv[i], "--ui-smoke") == 0;
    if (!review || qgetenv("QT_QPA_PLATFORM") != "offscreen" || !scratch.isValid())
        return;
    QFile config(scratch.filePath(QStringLiteral("offscreen.json")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write(R"({"screens": [{"name": "review", "x": 0, "y": 0, "width": 1600, "height": 1200,
                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
}

} // namespace

int qMain(int argc, char** argv)
{
    // Before Qt reads HOME and the XDG folders for settings, data and logs.
    const std::vector<std::string> ownFolders = vemtra::platform::keepSuperuserInItsOwnFolders();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
    const QTemporaryDir platformScratch;
    giveOffscreenReviewADesktop(argc, argv, platformScratch);
    QApplication application(argc, argv);
    ovk::EnabledStateAccessible::install();
    ovk::configureMediaPluginPath();
    QCoreApplication::setOrganizationName(QStringLiteral("Vemtra"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemtra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    const QStringList arguments = QCoreApplication::arguments();
    const bool reviewMode = arguments.contains(QStringLiteral("--ui-smoke"));
    const bool liveLanguage = reviewMode && qEnvironmentVariableIntValue("VEMTRA_UI_LIVE_LANGUAGE") == 1;
    if (liveLanguage) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Without a review folder the INI file stays in the user's own
        // configuration folder rather than in "/preferences".
        const QString reviewFolder = qEnvironmentVariable("VEMTRA_UI_REVIEW_DIR");
        if (!reviewFolder.isEmpty())
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, reviewFolder + QStringLiteral("/preferences"));
    }

    ovk::SettingsController settings;
    ovk::LanguageController language(&settings,
                                     reviewMode ? qEnvironmentVariable("VEMTRA_UI_LANGUAGE") : QString());
    settings.reload();
    ovk::AppearanceController appearance(&settings,
                                         reviewMode ? qEnvironmentVariable("VEMTRA_UI_THEME") : QString());
    ovk::ShellIntegration shell;

    if (hasArgument(arguments, "--register-shell") || hasArgument(arguments, "--unregister-shell"))
        return runShellRegistration(shell, arguments);

    const QStringList request = ovk::ShellIntegration::requestFromArguments(arguments);
    ovk::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    if (!reviewMode) {
        switch (instance.start(restartPid(arguments), request)) {
        case 0:
            break;
        case 1:
            return 0;
        default:
            QMessageBox::information(nullptr, QStringLiteral("Vemtra"), instance.errorText(), QMessageBox::Ok);
            return 1;
        }
    }

    QDir::setCurrent(QCoreApplication::applicationDirPath());
    ovk::startupLog::open(startupLogPath());
    for (const std::string& variable : ownFolders)
        qInfo("started as root with another user's %s: root's own folder is used instead", variable.c_str());
    // A review without a log file still has to tell a QML failure.
    if (reviewMode)
        ovk::startupLog::watchForQmlFailures();

    ovk::chooseSceneGraphBackend();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Qt 6.4 has no per-script fallback families: the interface's font names
    // are mapped to the faces this desktop carries instead.
    ovk::LanguageController::installFontSubstitutions();
    applyApplicationFont(language);
    QApplication::setWindowIcon(QIcon(QLatin1String(kAssetRoot) + QStringLiteral("vemtra-appicon.png")));

    qRegisterMetaType<ovk::RecoveryFileItem>("ovk::RecoveryFileItem");
    qRegisterMetaType<QVector<ovk::RecoveryFileItem>>("QVector<ovk::RecoveryFileItem>");

    ovk::ClientController client;
    if (reviewMode)
        ovk::ReviewDriver::appendFixtureRows(*client.resultModel());
    ovk::DataRepairController repair;
    ovk::SystemCleanupController cleanup(nullptr, QString(), QString());
    // The review fixtures' cleanup stand-in shows its rows through this list.
    ovk::ReviewCleanupRows reviewCleanupRows;
    // Its disk and duplicate panels show these models, filled with a made-up home.
    std::unique_ptr<ovk::ReviewCleanupModels> reviewCleanupModels;
    if (reviewMode)
        reviewCleanupModels = std::make_unique<ovk::ReviewCleanupModels>();
    ovk::FeedbackController feedback(nullptr, QString());
    ovk::SystemInfoController systemInfo;
    ovk::TrayController tray(!reviewMode);

    ovk::LocalOnlyNetworkAccessFactory localOnlyNetwork;
    QQmlApplicationEngine engine;
    // Declared after the engine, so that it runs before the engine is
    // destroyed, on every way out.
    const auto engineThreadsEnded = qScopeGuard([&engine] { ovk::endEngineThreads(engine); });
    engine.setNetworkAccessManagerFactory(&localOnlyNetwork);
    // Qt 6.4 does not look in the resource folder of the modules by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    language.attachEngine(&engine);
    QObject::connect(&language, &ovk::LanguageController::languageChanged, &application, [&] {
        applyApplicationFont(language);
        tray.retranslate();
        if (!reviewMode && shell.enabled())
            shell.setEnabled(true);
    });

    engine.addImageProvider(QStringLiteral("themeicon"), new ovk::ThemeIconProvider(QLatin1String(kAssetRoot)));
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("languageController"), &language);
    context->setContextProperty(QStringLiteral("appearanceController"), &appearance);
    context->setContextProperty(QStringLiteral("trayController"), &tray);
    context->setContextProperty(QStringLiteral("shellIntegration"), &shell);
    context->setContextProperty(QStringLiteral("clientController"), &client);
    context->setContextProperty(QStringLiteral("dataRepairController"), &repair);
    context->setContextProperty(QStringLiteral("cleanupController"), &cleanup);
    context->setContextProperty(QStringLiteral("settingsController"), &settings);
    context->setContextProperty(QStringLiteral("feedbackController"), &feedback);
    context->setContextProperty(QStringLiteral("uiReviewMode"), reviewMode);
    if (reviewMode)
        context->setContextProperty(QStringLiteral("reviewCleanupRows"), &reviewCleanupRows);
    if (reviewCleanupModels)
        context->setContextProperty(QStringLiteral("reviewCleanupModels"), reviewCleanupModels.get());
    context->setContextProperty(QStringLiteral("systemInfoController"), &systemInfo);
    context->setContextProperty(QStringLiteral("systemInfoBackend"), &systemInfo);

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application, [] { QCoreApplication::exit(-1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrevo/qml/Main.qml")));

    if (!engine.rootObjects().isEmpty()) {
        auto* window = qobject_cast<QWindow*>(engine.rootObjects().constFirst());
        ovk::installWindowFrame(window);
        tray.setWindow(window);
        QObject::connect(&instance, &ovk::SingleInstance::activationRequested, &tray, &ovk::TrayController::showWindow);
        QObject::connect(&instance, &ovk::SingleInstance::launchRequested, &shell, &ovk::ShellIntegration::dispatch);
        QTimer::singleShot(0, &application, [&] {
            if (!reviewMode)
                shell.initialize();
            shell.dispatch(request);
            instance.setActivationReady();
        });
    }

    if (reviewMode) {
        const ovk::ReviewDriver::Hosts hosts{&settings, &language, client.resultModel(), ovk::runUiSelectionBenchmark,
                                             ovk::runUiStreamBenchmark,
                                             [&reviewCleanupRows](QQuickWindow* window, const QString& folder) {
                                                 ovk::runUiCleanupPageBenchmark(window, &reviewCleanupRows, folder);
                                             },
                                             [&reviewCleanupModels](QQuickWindow* window, const QString& folder) {
                                                 ovk::runUiCleanupPanelsBenchmark(window, reviewCleanupModels.get(),
                                                                                  folder);
                                             }};
        return ovk::ReviewDriver::run(engine, hosts, liveLanguage);
    }
    // A logout's SIGTERM, Ctrl+C or a closed terminal end the event loop, so
    // that every controller is destroyed and takes its temporary files along.
    const int endSignals = vemtra::platform::installEndSignalPipe();
    std::unique_ptr<QSocketNotifier> endNotifier;
    if (endSignals >= 0) {
        endNotifier = std::make_unique<QSocketNotifier>(endSignals, QSocketNotifier::Read);
        QObject::connect(endNotifier.get(), &QSocketNotifier::activated, &application,
                         [] { QCoreApplication::quit(); });
    }
    return QApplication::exec();
}

int main(int argc, char** argv)
{
    vemtra::platform::growHeapInLargeSteps();
    return qMain(argc, argv);
}
