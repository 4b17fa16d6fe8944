#pragma once

#include <utility>

#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features::common {

// A cleaning mode: the rule scan narrowed to one task, and the engine's clean.
class CleanupTaskFeature {
public:
    explicit CleanupTaskFeature(TaskKind kind) : kind_(kind) {}

    // The caller's task list is replaced by this feature's own task.
    AnalysisReport Analyze(CleanupEngine& engine, const AnalyzeOptions& options, IProgress* progress) const;
    CleanReceipt Clean(CleanupEngine& engine, const CleanPlan& plan, const CleanOptions& options,
                       IProgress* progress) const;
    // The receipt's items take the plan's targets over.
    CleanReceipt Clean(CleanupEngine& engine, CleanPlan&& plan, const CleanOptions& options,
                       IProgress* progress) const;

private:
    TaskKind kind_;
};

} // namespace sys_cleaning::features::common
