#pragma once

#include <QString>

class QQuickWindow;

namespace ovk {

class ReviewCleanupModels;

// The disk analysis and duplicate panels under large results, measured in the
// running window. Disk: a snapshot of 1,000,000 nodes, 20 search keys typed
// within 180 ms (the filter runs counted), the UI heartbeat while the model
// filters, a folder-tree toggle and the tree's place after it. Duplicates:
// 10,000 groups of three, "keep this file" and a group toggle timed to the
// next frame, the list's place after each. Prepares its timers and returns;
// the run ends the event loop with one of the result-list benchmark's exit
// codes and writes cleanup-panels-benchmark.json.
void runUiCleanupPanelsBenchmark(QQuickWindow* window, ReviewCleanupModels* models, const QString& reviewFolder);

} // namespace ovk
