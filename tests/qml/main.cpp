#include "CatalogueTexts.h"
#include "AccessibilitySwitch.h"
#include "FakeHost.h"
#include "ScriptedResultModel.h"
#include "ResultPaneModel.h"
#include "SelectionResultModel.h"
#include "FakeWindowHost.h"
#include "E2eFiles.h"
#include "UrlRecorder.h"
#include "ShellActionRecorder.h"
#include "CleanupModelHost.h"
#include "ControllerMembers.h"
#include "PreviewTestTools.h"
#include "app/host/AppearanceController.h"
#include "app/recovery/ClientController.h"
#include "app/repair/DataRepairController.h"
#include "app/cleanup/SystemCleanupController.h"
#include "app/host/ReviewCleanupRows.h"
#include "tests/Patience.h"

#include <QDesktopServices>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OstrevoPlugin)

// Each test file gets its own engine. With VEMTRA_QML_FAKE_HOST set, the
// engine publishes fakes of the host controllers; without it the components
// run as they would loaded on their own.
class Setup : public QObject {
    Q_OBJECT

public slots:
    // No test opens a file manager: file URLs handed to the desktop are
    // recorded instead, and a scratch folder lets tests name real folders.
    void applicationAvailable()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_openedUrls, "open");
        // A folder whose name needs encoding in a URL.
        QDir(m_scratch.path()).mkpath(QStringLiteral("保存 #?%25 folder"));
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("openedUrls"), &m_openedUrls);
        engine->rootContext()->setContextProperty(QStringLiteral("scratchFolder"), m_scratch.path());
        // The ceiling of waits for work off the GUI thread (media, scans, files).
        engine->rootContext()->setContextProperty(QStringLiteral("patience"), vemtra_test::kPatienceMs);
        engine->rootContext()->setContextProperty(QStringLiteral("catalogues"), new CatalogueTexts(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("controllerMembers"), new ControllerMembers(engine));
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterType<ScriptedResultModel>("VemtraTest", 1, 0, "ScriptedResultModel");
        qmlRegisterType<ovk::ReviewCleanupRows>("VemtraTest", 1, 0, "CleanupRows");
        qmlRegisterType<ResultPaneModel>("VemtraTest", 1, 0, "ResultPaneModel");
        qmlRegisterType<SelectionResultModel>("VemtraTest", 1, 0, "SelectionResultModel");
        qmlRegisterType<LoopbackListener>("VemtraTest", 1, 0, "LoopbackListener");
        qmlRegisterType<PreviewFeeder>("VemtraTest", 1, 0, "PreviewFeeder");
        qmlRegisterType<recovery::PreviewSession>("VemtraTest", 1, 0, "PreviewSession");
        qmlRegisterType<CleanupModelHost>("VemtraTest", 1, 0, "CleanupModelHost");
        qmlRegisterType<AccessibilitySwitch>("VemtraTest", 1, 0, "AccessibilitySwitch");
        // The content preview's real-session test reads media made for it.
        if (qEnvironmentVariableIsSet("VEMTRA_PREVIEW_MEDIA"))
            engine->rootContext()->setContextProperty(QStringLiteral("previewMediaDir"),
                                                      qEnvironmentVariable("VEMTRA_PREVIEW_MEDIA"));
        engine->addImageProvider(QStringLiteral("themeicon"),
                                 new ovk::ThemeIconProvider(QStringLiteral(":/qt/qml/Ostrevo/qml/assets/ui/")));
        // The screenshot script names the folder that the gallery is written to.
        if (qEnvironmentVariableIsSet("VEMTRA_GALLERY_DIR"))
            engine->rootContext()->setContextProperty(QStringLiteral("galleryOutputDir"),
                                                      qEnvironmentVariable("VEMTRA_GALLERY_DIR"));
        if (qEnvironmentVariableIsSet("VEMTRA_QML_FAKE_HOST")) {
            auto* appearance = new FakeAppearanceController;
            appearance->setParent(engine);
            auto* language = new FakeLanguageController;
            language->setParent(engine);
            engine->rootContext()->setContextProperty(QStringLiteral("appearanceController"), appearance);
            engine->rootContext()->setContextProperty(QStringLiteral("languageController"), language);
        }
        // The end-to-end scan runs the real recovery controller on an image.
        if (qEnvironmentVariableIsSet("VEMTRA_QML_REAL_CLIENT")) {
            engine->rootContext()->setContextProperty(QStringLiteral("clientController"),
                                                      new ovk::ClientController(engine));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eImage"),
                                                      qEnvironmentVariable("VEMTRA_E2E_IMAGE"));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eExpectedCount"),
                                                      qEnvironmentVariableIntValue("VEMTRA_E2E_EXPECTED_COUNT"));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eManifest"),
                                                      qEnvironmentVariable("VEMTRA_E2E_MANIFEST"));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eWork"),
                                                      qEnvironmentVariable("VEMTRA_E2E_WORK"));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eFiles"), new E2eFiles(engine));
        }
        // The repair page's end-to-end test runs the real repair controller.
        if (qEnvironmentVariableIsSet("VEMTRA_QML_REAL_REPAIR")) {
            engine->rootContext()->setContextProperty(QStringLiteral("dataRepairController"),
                                                      new ovk::DataRepairController(engine));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eWork"),
                                                      qEnvironmentVariable("VEMTRA_E2E_WORK"));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eFiles"), new E2eFiles(engine));
        }
        // The cleanup page's end-to-end tests run the real cleanup controller
        // on the source tree's rules; its privacy values stay in the scratch
        // folder and its shell actions are recorded, never started.
        if (qEnvironmentVariableIsSet("VEMTRA_QML_REAL_CLEANUP")) {
            ovk::CleanupControllerSeams seams = ovk::CleanupControllerSeams::defaults();
            const auto record = [this](const QString& kind) {
                return [this, kind](const QString& path) { m_shellActions.record(kind, path); };
            };
            seams.openFile = record(QStringLiteral("open"));
            seams.revealFile = record(QStringLiteral("reveal"));
            seams.showProperties = record(QStringLiteral("properties"));
            seams.openSystemTool = [this](const QString& key) {
                m_shellActions.record(QStringLiteral("tool"), key);
                return false;
            };
            const QString rules = qEnvironmentVariableIsSet("VEMTRA_CLEANUP_RULES")
                ? qEnvironmentVariable("VEMTRA_CLEANUP_RULES")
                : QStringLiteral(VEMTRA_SOURCE_DIR "/data/SysCleaning/rules");
            engine->rootContext()->setContextProperty(
                QStringLiteral("cleanupController"),
                new ovk::SystemCleanupController(engine, rules, m_scratch.filePath(QStringLiteral("privacy.ini")),
                                                 std::move(seams)));
            engine->rootContext()->setContextProperty(QStringLiteral("shellActions"), &m_shellActions);
            engine->rootContext()->setContextProperty(QStringLiteral("e2eWork"),
                                                      qEnvironmentVariable("VEMTRA_E2E_WORK"));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eFiles"), new E2eFiles(engine));
        }
        // The main window's tests add fakes of every controller it reads.
        if (qEnvironmentVariableIsSet("VEMTRA_QML_WINDOW_HOST"))
            new FakeWindowHost(engine->rootContext());
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

private:
    UrlRecorder m_openedUrls;
    ShellActionRecorder m_shellActions;
    QTemporaryDir m_scratch;
};

QUICK_TEST_MAIN_WITH_SETUP(ostrevo_qml, Setup)

#include "main.moc"
