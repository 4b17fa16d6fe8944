/*
 * Limits an engine's analysis to the single task kind in kind_ and passes cleaning through with
 * plan and options unchanged.
 */
#include "sys_cleaning/CleanupTaskFeature.h"

namespace sys_cleaning::features::common {

AnalysisReport CleanupTaskFeature::Analyze(CleanupEngine& engine, const AnalyzeOptions& options,
                                           IProgress* progress) const
{
    AnalyzeOptions copy = options;
    // Overwrites any tasks the caller listed; the copy keeps the caller's options intact.
    copy.tasks = {kind_};
    return engine.Analyze(copy, progress);
}

CleanReceipt CleanupTaskFeature::Clean(CleanupEngine& engine, const CleanPlan& plan, const CleanOptions& options,
                                       IProgress* progress) const
{
    return engine.Clean(plan, options, progress);
}

CleanReceipt CleanupTaskFeature::Clean(CleanupEngine& engine, CleanPlan&& plan, const CleanOptions& options,
                                       IProgress* progress) const
{
    // A named rvalue reference is an lvalue, so without std::move this would pick the const
    // overload, which leaves the plan's targets in place.
    return engine.Clean(std::move(plan), options, progress);
}

} // namespace sys_cleaning::features::common
