/*
 * Runs two timed trials of a results model in a live window, both driven by timers on the GUI
 * thread. One streams files in batches and changes filter and sorting on the way; the other loads
 * the whole set at once, toggles a category row and then adds one more file. In both, a heartbeat
 * timer records how long the thread was held up while a second timer does the work, and a finish
 * function writes figures and pictures and ends the event loop with an exit code. The entry
 * functions only set this up, so the caller must run the event loop afterwards.
 */
#include "app/host/ResultListBenchmarks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/recovery/RecoveryResultModel.h"

namespace ovk {

namespace resultListBenchmark {

// Expects ascending input. With 50 intervals and 0.95 the position is floor(47.5) = 47, the 48th
// smallest; the clamp keeps a fraction of 1.0 inside the list.
qint64 percentile(const QList<qint64>& sortedIntervals, double fraction)
{
    const qsizetype n = sortedIntervals.size();
    if (n == 0)
        return 0;
    const auto position = qsizetype(std::floor(double(n) * fraction));
    return sortedIntervals.at(std::min(position, n - 1));
}

// An unset, non-numeric, zero or negative setting falls back to the usual time.
int watchdogMs(int usualMs)
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("VEMTRA_UI_WATCHDOG_MS", &ok);
    return ok && configured > 0 ? configured : usualMs;
}

// Depth first over visual children, parent before child. QObject::findChild follows ownership
// instead, which can miss items that a view creates for its rows.
QQuickItem* findVisualItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findVisualItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace resultListBenchmark

namespace {

using namespace resultListBenchmark;

constexpr int kStreamBatch = 1024;
constexpr int kStreamTimeoutMs = 30000;
constexpr int kSelectionStepMs = 100;
constexpr int kSelectionSettleMs = 1000;
constexpr int kSelectionTimeoutMs = 15000;
constexpr int kSelectionCalls = 7;
// Goes into the figures as it stands; it is not counted from the model.
constexpr int kDirectoryNodes = 6002;

// Shared by the timer callbacks of one run, which keep it alive through their shared pointers. The
// timers belong to the window, so the raw pointers here own nothing. Intervals are in
// milliseconds, the longest batch in nanoseconds.
struct StreamState {
    QElapsedTimer total;
    QElapsedTimer heartbeat;
    QList<qint64> intervals;
    qint64 longestBatchNs = 0;
    int appended = 0;
    int renderedFrames = 0;
    bool outputFailed = false;
    QTimer* heartbeatTimer = nullptr;
    QTimer* streamTimer = nullptr;
};

struct SelectionState {
    QElapsedTimer heartbeat;
    QList<qint64> intervals;
    QJsonArray callTimes;
    // Number of the next tick: 0 to 6 toggle the row, 7 adds a file, 8 and 9 only wait, 10
    // finishes.
    int step = 0;
    bool success = true;
    QTimer* heartbeatTimer = nullptr;
    QTimer* stepTimer = nullptr;
};

void endRun(int code)
{
    QCoreApplication::exit(code);
}

// Ends the run as soon as the event loop runs, before anything is started.
void endBeforeStart(QQuickWindow* window, int code)
{
    // QCoreApplication::exit() has no effect while no event loop runs, hence the zero timer.
    QTimer::singleShot(0, window, [code] { endRun(code); });
}

// Without a review folder every output would be named at the root.
bool refuseEmptyFolder(QQuickWindow* window, const QString& reviewFolder)
{
    if (!reviewFolder.isEmpty())
        return false;
    qWarning("The result-list benchmark needs a review folder (VEMTRA_UI_REVIEW_DIR); nothing was run.");
    endBeforeStart(window, kExitOutputFailed);
    return true;
}

bool writeJsonObject(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A short write or a failed flush, as on a full disk, counts as failure too.
    return file.write(bytes) == bytes.size() && file.flush();
}

bool savePicture(QQuickWindow* window, const QString& path)
{
    const QImage image = window->grabWindow();
    return !image.isNull() && image.save(path);
}

// A late timeout shows as an interval above 16 ms: the GUI thread was blocked.
template <typename State>
QTimer* makeHeartbeat(QQuickWindow* window, const std::shared_ptr<State>& state)
{
    auto* timer = new QTimer(window);
    timer->setInterval(kHeartbeatMs);
    // restart() returns the time since the previous beat and begins the next interval. The clock
    // must have been started before this timer, since restarting an invalid QElapsedTimer is
    // undefined.
    QObject::connect(timer, &QTimer::timeout, window, [state] { state->intervals.append(state->heartbeat.restart()); });
    return timer;
}

// Takes k from 1, so the id is never null. Name numbers fall as k rises, which gives a sort by
// name real work, and the zero padding makes text order equal number order. Even k is a PNG: k = 1
// gives folder-0 and PDF, k = 2 gives folder-1 and PNG.
RecoveryFileItem streamFile(int k)
{
    const int j = k - 1;
    RecoveryFileItem file;
    file.fileId = reinterpret_cast<void*>(quintptr(k));
    file.name = QStringLiteral("[UI test] file-%1").arg(kFileCount + 1 - k, 9, 10, QLatin1Char('0'));
    file.path = QStringLiteral("drive/folder-%1/subdir/").arg(j % 1000);
    file.type = j % 2 == 1 ? QStringLiteral("PNG") : QStringLiteral("PDF");
    file.size = 1024;
    return file;
}

// Spreads the files over 6000 folders. As 6000 is even, a folder holds a single type: i = 1 and i
// = 6001 are both PNGs in folder-1.
RecoveryFileItem selectionFile(int i)
{
    RecoveryFileItem file;
    file.name = QStringLiteral("file-%1.png").arg(i);
    file.path = QStringLiteral("drive/folder-%1/").arg(i % 6000);
    file.type = i % 2 == 1 ? QStringLiteral("PNG") : QStringLiteral("PDF");
    return file;
}

void finishStream(QQuickWindow* window, RecoveryResultModel* results, const QString& folder,
                  const std::shared_ptr<StreamState>& state)
{
    state->streamTimer->stop();
    state->heartbeatTimer->stop();
    // Sorted as a copy for percentile() and for the maximum, which is then the last entry.
    QList<qint64> sorted = state->intervals;
    std::sort(sorted.begin(), sorted.end());
    const QJsonObject figures{
        {QStringLiteral("files"), results->count()},
        {QStringLiteral("visibleFiles"), results->visibleCount()},
        {QStringLiteral("elapsedMs"), state->total.elapsed()},
        {QStringLiteral("maxModelBatchMs"), double(state->longestBatchNs) / 1000000.0},
        {QStringLiteral("heartbeatIntervalMs"), kHeartbeatMs},
        {QStringLiteral("heartbeatP95Ms"), percentile(sorted, 0.95)},
        {QStringLiteral("heartbeatP99Ms"), percentile(sorted, 0.99)},
        {QStringLiteral("heartbeatMaxMs"), sorted.isEmpty() ? 0 : sorted.last()},
        {QStringLiteral("renderedFrames"), state->renderedFrames},
    };
    if (!writeJsonObject(folder + QStringLiteral("/stream-benchmark.json"), figures))
        state->outputFailed = true;

    // Two pictures, 180 ms apart, are taken after the timers have stopped. The figures are already
    // on disk by then, so a failed picture shows only in the exit code.
    QTimer::singleShot(300, window, [window, results, folder, state] {
        if (!savePicture(window, folder + QStringLiteral("/stream-frame-a.png")))
            state->outputFailed = true;
        QTimer::singleShot(180, window, [window, results, folder, state] {
            if (!savePicture(window, folder + QStringLiteral("/stream-frame-b.png")))
                state->outputFailed = true;
            // Half the files are expected to be visible because the PNG filter is still set and
            // every second file is a PNG. Wrong counts take precedence over failed output in the
            // exit code.
            const bool counted = results->count() == kFileCount && results->visibleCount() == kFileCount / 2;
            endRun(!counted ? kExitWrongCounts : state->outputFailed ? kExitOutputFailed : kExitPassed);
        });
    });
}

void streamTick(QQuickWindow* window, RecoveryResultModel* results, const QString& folder,
                const std::shared_ptr<StreamState>& state)
{
    const int h = state->appended;
    const int m = std::min(h + kStreamBatch, kFileCount);
    QList<RecoveryFileItem> batch;
    batch.reserve(std::max(0, m - h));
    for (int k = h + 1; k <= m; ++k)
        batch.append(streamFile(k));

    // Started after the batch is built, so only appendBatch() is measured. The filter and sort
    // changes below fall outside it too; their cost shows in the heartbeat.
    QElapsedTimer batchTime;
    batchTime.start();
    results->appendBatch(batch);
    state->longestBatchNs = std::max(state->longestBatchNs, batchTime.nsecsElapsed());

    // Decided on the count before the batch, never on time: each happens once.
    if (h >= 50000 - kStreamBatch && h <= 49999)
        results->setFilter(QStringLiteral("exacttype"), QStringLiteral("PNG"));
    // Each window is as wide as one batch and so holds exactly one multiple of 1024: 49152 for the
    // filter, 99328 for the sorting. The filter is therefore set once 50176 files are in. Another
    // batch size must keep the windows equally wide.
    if (h >= 100000 - kStreamBatch && h <= 99999)
        results->sortBy(QStringLiteral("name"), true);
    state->appended = m;
    // True for the batch that reaches the full count; finishStream() stops the timer, so no
    // further tick follows.
    if (h >= kFileCount - kStreamBatch)
        finishStream(window, results, folder, state);
}

QObject* findNamed(QQuickWindow* window, const QString& name)
{
    if (QObject* found = window->findChild<QObject*>(name))
        return found;
    return window->contentItem()->findChild<QObject*>(name);
}

// The list's function may be declared with or without parameter types.
bool callSetRowChecked(QObject* list, int row, bool checked)
{
    const QMetaObject* meta = list->metaObject();
    for (int index = 0; index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        if (method.name() != "setRowChecked" || method.parameterCount() != 2)
            continue;
        // A QML function without parameter types takes QVariant arguments, a typed one takes int
        // and bool, and invoke() needs matching types. The direct connection makes the call finish
        // before it returns, which the caller's timing relies on.
        if (method.parameterMetaType(0) == QMetaType::fromType<QVariant>())
            return method.invoke(list, Qt::DirectConnection, Q_ARG(QVariant, row), Q_ARG(QVariant, checked));
        return method.invoke(list, Qt::DirectConnection, Q_ARG(int, row), Q_ARG(bool, checked));
    }
    return false;
}

void finishSelection(QQuickWindow* window, RecoveryResultModel* results, const QString& folder,
                     const std::shared_ptr<SelectionState>& state)
{
    QQuickItem* box = findVisualItem(window->contentItem(), QStringLiteral("category.check.1"));
    // 1 is Qt::PartiallyChecked. The file added last must arrive unchecked: the checked count
    // stays at the full set while the category box turns partial. A box that is not found fails
    // the check as well.
    if (!box || box->property("checkState").toInt() != 1 || results->checkedCount() != kFileCount)
        state->success = false;
    state->stepTimer->stop();
    state->heartbeatTimer->stop();
    const qint64 longest =
        state->intervals.isEmpty() ? 0 : *std::max_element(state->intervals.begin(), state->intervals.end());
    const QJsonObject figures{
        {QStringLiteral("files"), results->count()},
        {QStringLiteral("directoryNodes"), kDirectoryNodes},
        {QStringLiteral("selectionCallMs"), state->callTimes},
        {QStringLiteral("heartbeatMaxMs"), longest},
        {QStringLiteral("checkedCount"), results->checkedCount()},
        {QStringLiteral("newFileMakesParentPartial"), state->success},
    };
    bool written = writeJsonObject(folder + QStringLiteral("/selection-benchmark.json"), figures);
    // The picture comes first in the expression so that it is still taken when the figures could
    // not be written.
    written = savePicture(window, folder + QStringLiteral("/selection.png")) && written;
    endRun(!state->success ? kExitCheckFailed : written ? kExitPassed : kExitOutputFailed);
}

void selectionTick(QQuickWindow* window, RecoveryResultModel* results, QObject* categories, const QString& folder,
                   const std::shared_ptr<SelectionState>& state)
{
    const int step = state->step++;
    if (step < kSelectionCalls) {
        // Even steps check and odd ones uncheck, so the seventh call, step 6, leaves the row
        // checked for the file that follows.
        const bool checked = step % 2 == 0;
        QElapsedTimer callTime;
        callTime.start();
        const bool called = callSetRowChecked(categories, 1, checked);
        state->callTimes.append(double(callTime.nsecsElapsed()) / 1000000.0);
        // Row 1 must cover the whole set: the count has to jump between all files and none on each
        // call.
        if (!called || results->checkedCount() != (checked ? kFileCount : 0))
            state->success = false;
    } else if (step == kSelectionCalls) {
        RecoveryFileItem added;
        added.name = QStringLiteral("new.png");
        added.path = QStringLiteral("drive/folder-0/");
        added.type = QStringLiteral("PNG");
        results->appendBatch({added});
    } else if (step == kSelectionCalls + 3) {
        finishSelection(window, results, folder, state);
    }
}

} // namespace

void runUiStreamBenchmark(QQuickWindow* window, RecoveryResultModel* results, const QString& reviewFolder)
{
    if (refuseEmptyFolder(window, reviewFolder))
        return;
    results->clear();
    auto state = std::make_shared<StreamState>();
    // Both clocks start before their timers, so the first beat has a valid interval to report.
    state->total.start();
    state->heartbeat.start();
    state->heartbeatTimer = makeHeartbeat(window, state);
    // frameSwapped comes from the render thread; the count lives on this one.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [state] { ++state->renderedFrames; }, Qt::QueuedConnection);
    state->heartbeatTimer->start();
    state->streamTimer = new QTimer(window);
    state->streamTimer->setInterval(kHeartbeatMs);
    QObject::connect(state->streamTimer, &QTimer::timeout, window,
                     [window, results, reviewFolder, state] { streamTick(window, results, reviewFolder, state); });
    state->streamTimer->start();
    // Nothing cancels this timer; a run that finishes in time has left the event loop before it
    // fires. It shares the GUI thread, so it has to wait for a blocking call to return.
    QTimer::singleShot(watchdogMs(kStreamTimeoutMs), window, [] { endRun(kExitTimedOut); });
}

void runUiSelectionBenchmark(QQuickWindow* window, RecoveryResultModel* results, const QString& reviewFolder)
{
    if (refuseEmptyFolder(window, reviewFolder))
        return;
    QObject* page = findNamed(window, QStringLiteral("recovery.page"));
    QObject* categories = findNamed(window, QStringLiteral("recovery.categories"));
    // Checked before the model is cleared, so a window without the page keeps its results.
    if (!page || !categories) {
        endBeforeStart(window, kExitPageMissing);
        return;
    }
    results->clear();
    QList<RecoveryFileItem> files;
    files.reserve(kFileCount);
    for (int i = 0; i < kFileCount; ++i)
        files.append(selectionFile(i));
    results->appendBatch(files);
    page->setProperty("categoryMode", 0);
    page->setProperty("viewMode", 0);

    auto state = std::make_shared<SelectionState>();
    state->heartbeatTimer = makeHeartbeat(window, state);
    state->stepTimer = new QTimer(window);
    state->stepTimer->setInterval(kSelectionStepMs);
    // Becomes null if the list is destroyed during the run, for example when its page is unloaded.
    QPointer<QObject> list(categories);
    QObject::connect(state->stepTimer, &QTimer::timeout, window, [window, results, list, reviewFolder, state] {
        if (!list) {
            state->success = false;
            // Jumps to the finishing step, which does not use the list; the figures are still
            // written and the run ends as a failed check.
            state->step = kSelectionCalls + 3;
        }
        selectionTick(window, results, list, reviewFolder, state);
    });
    // The window gets a second to show the loaded list before the clocks run.
    QTimer::singleShot(kSelectionSettleMs, window, [state] {
        state->heartbeat.start();
        state->heartbeatTimer->start();
        state->stepTimer->start();
    });
    QTimer::singleShot(watchdogMs(kSelectionTimeoutMs), window, [] { endRun(kExitTimedOut); });
}

} // namespace ovk
