#include "FakeHost.h"
#include "ScriptedResultModel.h"
#include "ResultPaneModel.h"
#include "FakeWindowHost.h"
#include "app/host/AppearanceController.h"
#include "app/recovery/ClientController.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OstrevoPlugin)

// Each test file gets its own engine. With VEMTRA_QML_FAKE_HOST set, the
// engine publishes fakes of the host controllers; without it the components
// run as they would loaded on their own.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterType<ScriptedResultModel>("VemtraTest", 1, 0, "ScriptedResultModel");
        qmlRegisterType<ResultPaneModel>("VemtraTest", 1, 0, "ResultPaneModel");
        engine->addImageProvider(QStringLiteral("themeicon"),
                                 new ovk::ThemeIconProvider(QStringLiteral(":/qt/qml/Ostrevo/qml/assets/ui/")));
        // The screenshot script names the folder that the gallery is written to.
        if (qEnvironmentVariableIsSet("VEMTRA_GALLERY_DIR"))
            engine->rootContext()->setContextProperty(QStringLiteral("galleryOutputDir"),
                                                      qEnvironmentVariable("VEMTRA_GALLERY_DIR"));
        if (qEnvironmentVariableIsSet("VEMTRA_QML_FAKE_HOST")) {
            engine->rootContext()->setContextProperty(QStringLiteral("appearanceController"),
                                                      new FakeAppearanceController);
            engine->rootContext()->setContextProperty(QStringLiteral("languageController"),
                                                      new FakeLanguageController);
        }
        // The end-to-end scan runs the real recovery controller on an image.
        if (qEnvironmentVariableIsSet("VEMTRA_QML_REAL_CLIENT")) {
            engine->rootContext()->setContextProperty(QStringLiteral("clientController"),
                                                      new ovk::ClientController(engine));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eImage"),
                                                      qEnvironmentVariable("VEMTRA_E2E_IMAGE"));
            engine->rootContext()->setContextProperty(QStringLiteral("e2eExpectedCount"),
                                                      qEnvironmentVariableIntValue("VEMTRA_E2E_EXPECTED_COUNT"));
        }
        // The main window's tests add fakes of every controller it reads.
        if (qEnvironmentVariableIsSet("VEMTRA_QML_WINDOW_HOST"))
            new FakeWindowHost(engine->rootContext());
    }
};

QUICK_TEST_MAIN_WITH_SETUP(ostrevo_qml, Setup)

#include "main.moc"
