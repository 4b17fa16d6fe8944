#pragma once

#include <QList>
#include <QString>

class QQuickItem;
class QQuickWindow;

namespace ovk {

class RecoveryResultModel;

// The review mode's two result-list measurements. Each prepares its state and
// timers and returns; the work runs in the event loop the caller starts next
// and ends it with QCoreApplication::exit and one of these codes.
namespace resultListBenchmark {
constexpr int kExitPassed = 0;
constexpr int kExitTimedOut = 5;
constexpr int kExitWrongCounts = 7;
constexpr int kExitPageMissing = 8;
constexpr int kExitCheckFailed = 9;
// No review folder, or a result file or picture that could not be written.
constexpr int kExitOutputFailed = 10;

constexpr int kFileCount = 250000;
// The heartbeat timer's interval: one frame at 60 Hz.
constexpr int kHeartbeatMs = 16;

// The interval at position min(floor(n * fraction), n - 1) of the ascending
// list; 0 for an empty list.
qint64 percentile(const QList<qint64>& sortedIntervals, double fraction);

// How long a review run may take before its watchdog ends it: `usualMs`, or
// the positive count of VEMTRA_UI_WATCHDOG_MS, for runs on a machine whose
// load would outlast the usual limits (the test runs).
int watchdogMs(int usualMs);

// The first item named `name` at or below `item`, depth first, each item
// before its children; null when there is none.
QQuickItem* findVisualItem(QQuickItem* item, const QString& name);
} // namespace resultListBenchmark

// Streams 250,000 generated files into the model in batches of 1,024 every
// 16 ms, with one type filter and one name sort on the way.
void runUiStreamBenchmark(QQuickWindow* window, RecoveryResultModel* results, const QString& reviewFolder);

// Loads 250,000 generated files at once, checks and unchecks their common
// folder seven times through the recovery page's category list, then adds one
// unchecked file and expects that folder to turn partially checked.
void runUiSelectionBenchmark(QQuickWindow* window, RecoveryResultModel* results, const QString& reviewFolder);

} // namespace ovk
