/*
 * Hands analysis and cleaning calls to one held task object and returns its report or receipt
 * unchanged.
 */
#pragma once

#include "sys_cleaning/CleanupTaskFeature.h"

namespace sys_cleaning::features {

// Deep cleaning: the common shape bound to the deep task, nothing added.
class DeepCleanupFeature {
public:
    AnalysisReport Analyze(common::CleanupEngine& engine, const AnalyzeOptions& options, IProgress* progress) const
    {
        return task_.Analyze(engine, options, progress);
    }
    CleanReceipt Clean(common::CleanupEngine& engine, const CleanPlan& plan, const CleanOptions& options,
                       IProgress* progress) const
    {
        return task_.Clean(engine, plan, options, progress);
    }
    // Chosen for a temporary or moved plan; callers must not rely on the plan's contents
    // afterwards.
    CleanReceipt Clean(common::CleanupEngine& engine, CleanPlan&& plan, const CleanOptions& options,
                       IProgress* progress) const
    {
        // Inside the body the named parameter is an lvalue, so std::move is needed to pass it on
        // as an rvalue.
        return task_.Clean(engine, std::move(plan), options, progress);
    }

private:
    common::CleanupTaskFeature task_{TaskKind::Deep};
};

} // namespace sys_cleaning::features
