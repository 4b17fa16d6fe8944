/*
 * Measures how the cleanup page copes with a growing list and writes the figures as JSON, next to
 * a picture of the window. After a settling pause, timers append rows in batches and check single
 * rows; once the rows are in, rebuildPolicies replaces the rule list repeatedly, and finish
 * reports and ends the program with an exit code. A heartbeat runs through both phases to show
 * stalls. The steps share one PageState, kept alive by the handlers that hold it.
 */
#include "app/host/CleanupPageBenchmark.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <memory>

#include "app/host/ResultListBenchmarks.h"
#include "app/host/ReviewCleanupRows.h"

namespace ovk {

namespace {

using namespace resultListBenchmark;

// Has to be a multiple of kBatch, since whole batches are appended and finish demands the exact
// total. 200000 / 2000 makes 100 batches, so at one per 100 ms the append phase takes about 10 s
// or more.
constexpr int kRows = 200000;
constexpr int kBatch = 2000;
constexpr int kBatchEveryMs = 100;
constexpr int kCheckEveryMs = 1000;
// Has to divide evenly by kRuleGroups: 60 / 6 gives 10 rules a group, and integer division would
// drop a remainder.
constexpr int kRules = 60;
constexpr int kRuleGroups = 6;
constexpr int kPolicyRebuilds = 50;
constexpr int kSettleMs = 1000;

// Figures of one run. The intervals are in milliseconds, the two Ns lists in nanoseconds. The
// timers belong to the window; the pointers here do not own them.
struct PageState {
    QElapsedTimer total;
    QElapsedTimer heartbeat;
    QList<qint64> intervals;
    QList<qint64> batchNs;
    QList<qint64> policyNs;
    int appended = 0;
    int checks = 0;
    int largestRepaint = 0;
    int resets = 0;
    int rebuilds = 0;
    QTimer* heartbeatTimer = nullptr;
    QTimer* batchTimer = nullptr;
    QTimer* checkTimer = nullptr;
};

// Builds rows first to first + kBatch - 1. The modulo makes rows share folders: 34, 534 and 1034
// all lie in app-34, while each entry path stays unique.
QVariantList batchOfRows(int first)
{
    QVariantList batch;
    batch.reserve(kBatch);
    for (int i = first; i < first + kBatch; ++i) {
        const QString folder = QStringLiteral("/home/reviewer/.cache/app-%1/cache").arg(i % 500);
        batch.append(QVariantMap{
            {QStringLiteral("title"), QStringLiteral("Cache entry %1").arg(i)},
            {QStringLiteral("category"), i % 3 == 0 ? QStringLiteral("browser-cache") : QStringLiteral("system-cache")},
            {QStringLiteral("path"), QStringLiteral("%1/entry-%2").arg(folder).arg(i)},
            {QStringLiteral("directoryPath"), folder},
            {QStringLiteral("size"), qulonglong(4096)},
            {QStringLiteral("sizeText"), QStringLiteral("4.00 KB")},
            {QStringLiteral("risk"), QStringLiteral("安全")},
            {QStringLiteral("action"), QStringLiteral("删除")},
            {QStringLiteral("selectable"), true},
            {QStringLiteral("checked"), false}});
    }
    return batch;
}

// round makes each replacement differ from the last: a rule is unchecked where id + round is a
// multiple of 4, so ids 0, 4, 8 in round 0 and 3, 7, 11 in round 1.
QVariantList policyGroups(int round)
{
    QVariantList groups;
    for (int g = 0; g < kRuleGroups; ++g) {
        QVariantList rules;
        for (int r = 0; r < kRules / kRuleGroups; ++r) {
            // Runs on across groups, so ids stay unique: group 2, rule 3 gives 2 * 10 + 3 = 23.
            const int id = g * (kRules / kRuleGroups) + r;
            rules.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("bench.rule.%1").arg(id)},
                                     {QStringLiteral("title"), QStringLiteral("Rule %1").arg(id)},
                                     {QStringLiteral("category"), QStringLiteral("group-%1").arg(g)},
                                     {QStringLiteral("path"), QStringLiteral("/home/reviewer/.cache/rule-%1").arg(id)},
                                     {QStringLiteral("patterns"), QStringLiteral("*")},
                                     {QStringLiteral("risk"), QStringLiteral("安全")},
                                     {QStringLiteral("action"), QStringLiteral("删除")},
                                     {QStringLiteral("checked"), (id + round) % 4 != 0},
                                     {QStringLiteral("scanState"), QStringLiteral("complete")},
                                     {QStringLiteral("scanText"), QStringLiteral("%1 项 · 4.00 KB").arg(round)}});
        }
        groups.append(QVariantMap{{QStringLiteral("category"), QStringLiteral("group-%1").arg(g)},
                                  {QStringLiteral("title"), QStringLiteral("Group %1").arg(g)},
                                  {QStringLiteral("rules"), rules},
                                  {QStringLiteral("checkState"), 1},
                                  {QStringLiteral("selectedCount"), kRules / kRuleGroups - 1},
                                  {QStringLiteral("scanning"), false},
                                  {QStringLiteral("scanText"), QString()}});
    }
    return groups;
}

qint64 largest(const QList<qint64>& values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Takes the list by value, so sorting leaves the samples in PageState in the order they were
// taken.
qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return percentile(values, 0.5);
}

void finish(QQuickWindow* window, ReviewCleanupRows* rows, const QString& folder,
            const std::shared_ptr<PageState>& state)
{
    // The heartbeat ran on through the policy phase, so its figures cover both phases.
    state->heartbeatTimer->stop();
    QList<qint64> sorted = state->intervals;
    std::sort(sorted.begin(), sorted.end());
    const QJsonObject figures{
        {QStringLiteral("rows"), rows->model()->totalCount()},
        {QStringLiteral("elapsedMs"), state->total.elapsed()},
        {QStringLiteral("maxModelBatchMs"), double(largest(state->batchNs)) / 1e6},
        {QStringLiteral("medianModelBatchMs"), double(median(state->batchNs)) / 1e6},
        {QStringLiteral("heartbeatIntervalMs"), kHeartbeatMs},
        {QStringLiteral("heartbeatP95Ms"), percentile(sorted, 0.95)},
        {QStringLiteral("heartbeatMaxMs"), sorted.isEmpty() ? 0 : sorted.last()},
        {QStringLiteral("checks"), state->checks},
        {QStringLiteral("largestCheckRepaintRows"), state->largestRepaint},
        {QStringLiteral("modelResets"), state->resets},
        {QStringLiteral("policyRebuilds"), state->rebuilds},
        {QStringLiteral("maxPolicyRebuildMs"), double(largest(state->policyNs)) / 1e6},
        {QStringLiteral("medianPolicyRebuildMs"), double(median(state->policyNs)) / 1e6},
    };
    QFile file(folder + QStringLiteral("/cleanup-page-benchmark.json"));
    // flush() is part of the test because write() may only fill a buffer, which would hide a
    // failure to reach the disk.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QJsonDocument(figures).toJson(QJsonDocument::Indented)) > 0 && file.flush();
    const bool counted = rows->model()->totalCount() == kRows && state->rebuilds == kPolicyRebuilds;
    const QImage picture = window->grabWindow();
    const bool saved = !picture.isNull() && picture.save(folder + QStringLiteral("/cleanup-page.png"));
    // Wrong counts outrank an output failure; writing the files is attempted in either case.
    QCoreApplication::exit(!counted ? kExitWrongCounts : written && saved ? kExitPassed : kExitOutputFailed);
}

// The policy view showing the 60 rules with two groups open, then their list
// replaced 50 times as a live rule scan replaces it; each replacement is
// timed through its bindings. Showing the rules at first is not a rebuild:
// the view makes its rows then, untimed.
void rebuildPolicies(QQuickWindow* window, ReviewCleanupRows* rows, const QString& folder,
                     const std::shared_ptr<PageState>& state)
{
    QQuickItem* page = findVisualItem(window->contentItem(), QStringLiteral("cleanup.page"));
    // Without a page, or with a controller property that holds no object, there is nothing to
    // drive and the run ends here.
    QObject* controller = page ? page->property("controller").value<QObject*>() : nullptr;
    if (!controller) {
        QCoreApplication::exit(kExitPageMissing);
        return;
    }
    page->setProperty("policyTab", true);
    controller->setProperty("cleanupPolicies", policyGroups(0));
    QMetaObject::invokeMethod(controller, "policiesChanged");
    // A missing panel is no error: the replacements run all the same, just without the opened
    // groups.
    if (QQuickItem* panel = findVisualItem(window->contentItem(), QStringLiteral("cleanup.policies")))
        panel->setProperty("expanded", QVariantMap{{QStringLiteral("group-0"), true}, {QStringLiteral("group-2"), true}});
    auto* timer = new QTimer(window);
    timer->setInterval(kBatchEveryMs);
    QObject::connect(timer, &QTimer::timeout, window, [window, rows, folder, state, controller, timer] {
        // Tested before the work, so the tick after the 50th replacement finishes the run. That
        // leaves the event loop an interval to show the last list before the picture is taken.
        if (state->rebuilds == kPolicyRebuilds) {
            timer->stop();
            finish(window, rows, folder, state);
            return;
        }
        // Unlike the batch clock, this one also covers building the new data.
        QElapsedTimer clock;
        clock.start();
        // The groups go where the controller publishes them; the panel's
        // list reads them from there.
        controller->setProperty("cleanupPolicies", policyGroups(state->rebuilds + 1));
        QMetaObject::invokeMethod(controller, "policiesChanged");
        // polish() only schedules work for a later frame; its cost shows in the heartbeat, not in
        // policyNs.
        window->contentItem()->polish();
        state->policyNs.append(clock.nsecsElapsed());
        ++state->rebuilds;
    });
    timer->start();
}

} // namespace

void runUiCleanupPageBenchmark(QQuickWindow* window, ReviewCleanupRows* rows, const QString& reviewFolder)
{
    if (reviewFolder.isEmpty() || !rows) {
        qWarning("The cleanup page benchmark needs a review folder (VEMTRA_UI_REVIEW_DIR); nothing was run.");
        // Posted rather than called, as exit() has no effect before the event loop runs.
        QTimer::singleShot(0, window, [] { QCoreApplication::exit(kExitOutputFailed); });
        return;
    }
    auto state = std::make_shared<PageState>();
    // Emptied before the connections are made, so that a reset from this call is not counted.
    // Leftover rows would also break the exact total that finish checks.
    rows->setRows({}, false);
    QObject::connect(rows->model(), &QAbstractItemModel::modelReset, window, [state] { ++state->resets; });
    QObject::connect(rows->model(), &QAbstractItemModel::dataChanged, window,
                     [state](const QModelIndex& top, const QModelIndex& bottom) {
                         // Both ends are inclusive: top 7 and bottom 7 is one row.
                         state->largestRepaint = std::max(state->largestRepaint, bottom.row() - top.row() + 1);
                     });

    state->heartbeatTimer = new QTimer(window);
    state->heartbeatTimer->setInterval(kHeartbeatMs);
    // The timer shares its thread with the batches, so one that blocks for 80 ms delays the next
    // tick and shows as an interval of at least that length.
    QObject::connect(state->heartbeatTimer, &QTimer::timeout, window,
                     [state] { state->intervals.append(state->heartbeat.restart()); });

    state->batchTimer = new QTimer(window);
    state->batchTimer->setInterval(kBatchEveryMs);
    QObject::connect(state->batchTimer, &QTimer::timeout, window, [window, rows, reviewFolder, state] {
        // Made before the clock starts, so the sample holds appendRows alone.
        const QVariantList batch = batchOfRows(state->appended);
        QElapsedTimer clock;
        clock.start();
        rows->appendRows(batch);
        state->batchNs.append(clock.nsecsElapsed());
        state->appended += kBatch;
        if (state->appended >= kRows) {
            state->batchTimer->stop();
            state->checkTimer->stop();
            rebuildPolicies(window, rows, reviewFolder, state);
        }
    });

    state->checkTimer = new QTimer(window);
    state->checkTimer->setInterval(kCheckEveryMs);
    QObject::connect(state->checkTimer, &QTimer::timeout, window, [rows, state] {
        // A row near the top of the shown list, so that its repaint is drawn.
        if (rows->setChecked(state->checks * 7 % 20, true))
            ++state->checks;
    });

    // The window gets a second to show the page before the clocks run, so
    // that its start-up is not counted as the first batches' work.
    QTimer::singleShot(kSettleMs, window, [state] {
        state->total.start();
        // Started together with its timer; any earlier and the first interval would include the
        // settling second.
        state->heartbeat.start();
        state->heartbeatTimer->start();
        state->batchTimer->start();
        state->checkTimer->start();
    });
}

} // namespace ovk
