#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegistryHive.h"
#include "sys_cleaning/CleaningRule.h"
#include "sys_cleaning/CleanupTaskFeature.h"

namespace sys_cleaning::features {

// A registry place where usage history is kept. Without either flag only the
// key's own values are items.
struct RegistryProbe {
    std::string id;
    std::string title;
    std::string category;
    vemtra::platform::RegistryRoot hive = vemtra::platform::RegistryRoot::CurrentUser;
    std::string hiveName;
    std::string keyPath;
    bool recurseSubkeys = false;
    bool subkeysAsItems = false;
    ActionKind action = ActionKind::Delete;
    RiskLevel risk = RiskLevel::Normal;
    uint32_t confidence = 0;
    bool requiresElevation = false;
    std::string note;
};

// The fixed catalogue, in the order of analysis.
std::vector<RegistryProbe> PrivacyProbes();

// Privacy-trace cleaning. Its analysis is still the plain rule scan of the
// privacy task; walking the probes comes with the privacy analysis.
class PrivacyTraceCleanupFeature {
public:
    // The probes as rules, then the clipboard rule: what the cleanup page
    // lists among its policies.
    static std::vector<common::CleaningRule> NativeRules();

    AnalysisReport Analyze(common::CleanupEngine& engine, const AnalyzeOptions& options, IProgress* progress) const
    {
        return task_.Analyze(engine, options, progress);
    }
    CleanReceipt Clean(common::CleanupEngine& engine, const CleanPlan& plan, const CleanOptions& options,
                       IProgress* progress) const
    {
        return task_.Clean(engine, plan, options, progress);
    }

private:
    common::CleanupTaskFeature task_{TaskKind::Privacy};
};

} // namespace sys_cleaning::features
