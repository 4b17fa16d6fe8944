#pragma once

#include <QElapsedTimer>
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
        // The cleanup page under a live scan, on the review mode's own rows.
        std::function<void(QQuickWindow*, const QString& reviewFolder)> cleanupPageBenchmark;
        // The disk and duplicate panels under large results, on the review mode's own models.
        std::function<void(QQuickWindow*, const QString& reviewFolder)> cleanupPanelsBenchmark;
    };

    // A state is recorded once its window has shown a frame of it and drawn
    // nothing more for kSettleMs (or only an endless animation), with no
    // animation that ends still running, no image
    // or loader still loading, no object still being created and no short
    // timer pending; one that never settles is recorded after
    // kSettleCeilingMs, or after VEMTRA_UI_SETTLE_CEILING_MS where that is set.
    static constexpr int kSettleMs = 300;
    static constexpr int kSettleCeilingMs = 5000;
    // Timers this short or shorter count as pending work of the state; the
    // once-a-second counters of busy states tick for as long as they last.
    static constexpr int kPendingTimerMs = 999;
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
    // "figure", "button", "placeholder" or "label" (see cutTextKind). A text
    // painted past its parent's edges (by more than 2 px, with no clip on
    // either) adds a record with "fitsParent" false and where it paints
    // ("paintedX", ..., in its parent's coordinates); it does not fail the run.
    static QJsonArray inspectLayout(QQuickItem* root, QQuickWindow* window);

private:
    ReviewDriver(QQuickWindow* window, QString reviewFolder, int firstStep, bool liveLanguage, const Hosts& hosts);

    static int finish(int result);
    void advance();
    void watchFrames();
    void frameSwapped();
    void settleTimeout();
    bool hasPendingWork() const;
    enum class Motion { None, EndlessOnly, Finite };
    Motion runningAnimations() const;
    void capture();
    void applyLiveLanguage(int index);
    QString callReviewState(int step);

    QQuickWindow* window;
    QTimer* settleTimer = nullptr;
    QTimer* ceilingTimer = nullptr;
    bool waiting = false;
    QElapsedTimer lastFrame;
    QString reviewFolder;
    int nextStep;
    QString stateName;
    bool liveLanguage;
    Hosts hosts;
};

} // namespace ovk
