#include "sys_cleaning/OneClickCleanupFeature.h"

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
            RuleScanUpdate kept;
            kept.ruleId = update.ruleId;
            kept.completed = update.completed;
            kept.warnings = update.warnings;
            for (const CleanTarget& target : update.targets) {
                if (RiskChoiceAdmits(options, target))
                    kept.targets.push_back(target);
            }
            options.onRuleUpdate(kept);
        };
    }
    copy.includeAggressive = true;
    copy.includeSystemCritical = true;
    AnalysisReport report = task_.Analyze(engine, copy, progress);
    // A failed or cancelled scan is filtered too: a partial plan must not
    // carry what the caller left out.
    std::vector<CleanTarget> kept;
    uint64_t totalBytes = 0;
    for (CleanTarget& target : report.plan.targets) {
        if (RiskChoiceAdmits(options, target)) {
            totalBytes += target.size;
            kept.push_back(std::move(target));
        }
    }
    report.plan.targets = std::move(kept);
    report.plan.totalBytes = totalBytes;
    return report;
}

CleanReceipt OneClickCleanupFeature::Clean(common::CleanupEngine& engine, const CleanPlan& plan,
                                           const CleanOptions& options, IProgress* progress) const
{
    return task_.Clean(engine, plan, options, progress);
}

} // namespace sys_cleaning::features
