#pragma once

#include "sys_cleaning/CleanupTaskFeature.h"

namespace sys_cleaning::features {

// One-click cleaning scans every risk level and keeps, in the plan and in
// every live update, what the caller's risk choice admits plus the items
// the engine only reports.
class OneClickCleanupFeature {
public:
    AnalysisReport Analyze(common::CleanupEngine& engine, const AnalyzeOptions& options, IProgress* progress) const;
    CleanReceipt Clean(common::CleanupEngine& engine, const CleanPlan& plan, const CleanOptions& options,
                       IProgress* progress) const;
    CleanReceipt Clean(common::CleanupEngine& engine, CleanPlan&& plan, const CleanOptions& options,
                       IProgress* progress) const;

private:
    common::CleanupTaskFeature task_{TaskKind::OneClick};
};

// Whether the caller's risk choice in options admits the target.
bool RiskChoiceAdmits(const AnalyzeOptions& options, const CleanTarget& target);

} // namespace sys_cleaning::features
