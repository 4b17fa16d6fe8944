#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys_cleaning/CleaningRule.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/SafetyPolicy.h"

namespace sys_cleaning::features::common {

// The loaded rules and the safety policy their scan answers to. Load must not
// run while another thread reads the same engine.
class RuleEngine {
public:
    // Replaces the rules by those of every ".json" pack below the folder; an
    // empty folder text loads the two built-in rules. Failures have code 6.
    Result Load(const std::string& rulesDirectory);
    uint64_t RuleCount() const;
    // Rules of this platform that serve one of the tasks (any task when the
    // list is empty), in load order.
    std::vector<CleaningRule> RulesForTasks(const std::vector<TaskKind>& tasks) const;
    // Walks the roots of the rules that pass the options' gates and returns
    // the sorted, merged targets; only cancellation fails it (code 5).
    AnalysisReport Analyze(const AnalyzeOptions& options, IProgress* progress) const;

    std::vector<CleaningRule> rules;
    SafetyPolicy policy;
};

} // namespace sys_cleaning::features::common
