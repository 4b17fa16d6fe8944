// Runs the review driver over a stand-in main window (the QML file given as
// the only argument) with the host objects the driver uses, and stand-ins
// for the two result-list benchmarks that write a marker file and end.

#include <QApplication>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>
#include <QUrl>

#include "app/host/LanguageController.h"
#include "app/host/ReviewDriver.h"
#include "app/host/SettingsController.h"
#include "app/host/StartupLog.h"
#include "app/recovery/ClientController.h"

namespace {

// The returned function keeps its own copy of the name, as it is called after this one has
// returned. The row count it writes lets the tests see which list it was given.
ovk::ReviewDriver::Benchmark standInBenchmark(const QString& name)
{
    return [name](QQuickWindow*, ovk::RecoveryResultModel* results, const QString& folder) {
        QFile marker(folder + QLatin1Char('/') + name + QStringLiteral("-benchmark.json"));
        if (marker.open(QIODevice::WriteOnly))
            marker.write(QByteArray("{\"rows\": ") + QByteArray::number(results->rowCount()) + "}\n");
        // QCoreApplication::exit does nothing before the event loop runs, so the call waits for
        // the loop's first turn.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    };
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vemtra"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemtra"));
    if (argc < 2)
        return 64;
    if (!qEnvironmentVariableIsEmpty("VEMTRA_STARTUP_LOG"))
        ovk::startupLog::open(qEnvironmentVariable("VEMTRA_STARTUP_LOG"));

    // Only the value 1 turns this on; an unset variable or one that is no number reads as 0.
    const bool liveLanguage = qEnvironmentVariableIntValue("VEMTRA_UI_LIVE_LANGUAGE") == 1;
    ovk::SettingsController settings;
    ovk::LanguageController language(&settings, qEnvironmentVariable("VEMTRA_UI_LANGUAGE"));
    settings.reload();
    ovk::ClientController client;
    ovk::ReviewDriver::appendFixtureRows(*client.resultModel());

    // Declared after the controllers, so it is destroyed first, while the objects its documents
    // refer to still exist.
    QQmlApplicationEngine engine;
    language.attachEngine(&engine);
    // The context properties are set before load(), because the document's bindings look them up
    // while it loads.
    engine.rootContext()->setContextProperty(QStringLiteral("uiReviewMode"), true);
    engine.rootContext()->setContextProperty(QStringLiteral("languageController"), &language);
    engine.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));

    const ovk::ReviewDriver::Hosts hosts{&settings, &language, client.resultModel(), standInBenchmark("selection"),
                                         standInBenchmark("stream")};
    // A failed load is not checked here; the driver finds it in the engine and returns the code
    // for it.
    return ovk::ReviewDriver::run(engine, hosts, liveLanguage);
}
