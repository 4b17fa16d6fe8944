#pragma once

#include <QString>

class QQuickWindow;

namespace ovk {

class ReviewCleanupRows;

// The cleanup page under a live scan, measured in the running window: 200,000
// rows appended to the review mode's result list in batches of 2,000 every
// 100 ms with the folder view in front and one row checked every second, then
// 50 policy rebuilds over 60 rules with two groups open. Prepares its timers
// and returns; the run ends the event loop with one of the result-list
// benchmark's exit codes and writes cleanup-page-benchmark.json.
void runUiCleanupPageBenchmark(QQuickWindow* window, ReviewCleanupRows* rows, const QString& reviewFolder);

} // namespace ovk
