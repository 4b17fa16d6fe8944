#include "sys_cleaning/OneClickCleanupFeature.h"

#include <algorithm>

namespace sys_cleaning::features {

bool RiskChoiceAdmits(const AnalyzeOptions& options, const CleanTarget& target)
{
    if (target.action == ActionKind::Report || target.action == ActionKind::SystemTool)
        return true;
    switch (target.risk) {
    case RiskLevel::Aggressive: return options.includeAggressive;
    case RiskLevel::SystemCritical: return options.includeSystemCritical;
    default: return true;
    }
}

AnalysisReport OneClickCleanupFeature::Analyze(common::CleanupEngine& engine, const AnalyzeOptions& options,
                                               IProgress* progress) const
{
    AnalyzeOptions copy = options;
    if (options.onRuleUpdate) {
        copy.onRuleUpdate = [&options](const RuleScanUpdate& update) {
            // Mostly every target is admitted: the update is passed on as it
            // is rather than copied, as it may hold hundreds of thousands.
            bool allAdmitted = true;
            update.ForEachTarget(
                [&](const CleanTarget& target) { allAdmitted = allAdmitted && RiskChoiceAdmits(options, target); });
            if (allAdmitted) {
                options.onRuleUpdate(update);
                return;
            }
            std::vector<CleanTarget> kept;
            update.ForEachTarget([&](const CleanTarget& target) {
                if (RiskChoiceAdmits(options, target))
                    kept.push_back(target);
            });
            options.onRuleUpdate(RuleScanUpdate::WithTargets(update.ruleId, update.completed, std::move(kept), update.warnings));
        };
    }
    copy.includeAggressive = true;
    copy.includeSystemCritical = true;
    AnalysisReport report = task_.Analyze(engine, copy, progress);
    // A failed or cancelled scan is filtered too: a partial plan must not
    // carry what the caller left out.
    // Filtered in place: the plan can hold hundreds of thousands of records.
    std::vector<CleanTarget>& targets = report.plan.targets;
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](const CleanTarget& target) { return !RiskChoiceAdmits(options, target); }),
                  targets.end());
    uint64_t totalBytes = 0;
    for (const CleanTarget& target : targets)
        totalBytes += target.size;
    report.plan.totalBytes = totalBytes;
    return report;
}

CleanReceipt OneClickCleanupFeature::Clean(common::CleanupEngine& engine, const CleanPlan& plan,
                                           const CleanOptions& options, IProgress* progress) const
{
    return task_.Clean(engine, plan, options, progress);
}

CleanReceipt OneClickCleanupFeature::Clean(common::CleanupEngine& engine, CleanPlan&& plan,
                                           const CleanOptions& options, IProgress* progress) const
{
    return task_.Clean(engine, std::move(plan), options, progress);
}

} // namespace sys_cleaning::features
