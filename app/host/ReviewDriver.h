#pragma once

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <functional>

class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
class QTimer;

namespace ovk {

class LanguageController;
class RecoveryResultModel;
class SettingsController;

// The rendering check of the finished program ("--ui-smoke"): walks the
// main window through its review states and records a screenshot, a layout
// report and a visible-text report of each, or runs one of the result-list
// benchmarks instead. Problems show in the exit code.
class ReviewDriver : public QObject {
    Q_OBJECT

public:
    using Benchmark = std::function<void(QQuickWindow*, RecoveryResultModel*, const QString& reviewFolder)>;

    struct Hosts {
        SettingsController* settings = nullptr;
        LanguageController* language = nullptr;
        RecoveryResultModel* results = nullptr;
        // Empty where the program carries no such benchmark.
        Benchmark selectionBenchmark;
        Benchmark streamBenchmark;
    };

    static constexpr int kTickMs = 900;
    static constexpr int kWatchdogMs = 150000;
    static constexpr int kExitNoRoot = 2;
    static constexpr int kExitNotQuickWindow = 3;
    static constexpr int kExitQmlFailure = 4;
    static constexpr int kExitWatchdog = 5;
    static constexpr int kExitBadFixtures = 6;

    // Runs the review of the loaded document and returns the exit code.
    static int run(QQmlApplicationEngine& engine, const Hosts& hosts, bool liveLanguage);

    // The two fixture rows the recovery result list shows in review mode.
    static void appendFixtureRows(RecoveryResultModel& results);

    static QJsonArray inspectVisibleText(QQuickItem* root);
    // Items outside their parent (by more than 2 px) also mark a QML failure.
    // Every text whose painted text is cut adds a record with the key "cut":
    // "figure", "button" or "label" (see cutTextKind).
    static QJsonArray inspectLayout(QQuickItem* root, QQuickWindow* window);

private:
    ReviewDriver(QQuickWindow* window, QString reviewFolder, int firstStep, bool liveLanguage, const Hosts& hosts);

    static int finish(int result);
    void tick();
    void capture();
    void applyLiveLanguage(int index);
    QString callReviewState(int step);

    QQuickWindow* window;
    QTimer* timer = nullptr;
    QString reviewFolder;
    int nextStep;
    QString stateName;
    bool liveLanguage;
    Hosts hosts;
};

} // namespace ovk
