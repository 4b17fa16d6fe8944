#pragma once

#include <cstdint>
#include <memory>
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

// Whether the clipboard holds text or a file list. The window answers from a
// snapshot taken on its own thread; without one the answer is "nothing".
class IClipboardProbe {
public:
    virtual ~IClipboardProbe() = default;
    virtual bool HoldsTextOrFileList() const = 0;
};

// Privacy-trace cleaning: the rule scan of the privacy task, then, when the
// Windows rule pack is present, the registry probes and the clipboard.
class PrivacyTraceCleanupFeature {
public:
    explicit PrivacyTraceCleanupFeature(std::shared_ptr<const IClipboardProbe> clipboard = nullptr)
        : clipboard_(std::move(clipboard))
    {
    }

    // The probes as rules, then the clipboard rule: what the cleanup page
    // lists among its policies.
    static std::vector<common::CleaningRule> NativeRules();

    // The probes read the hive folder of the engine's CleanSystem.
    AnalysisReport Analyze(common::CleanupEngine& engine, const AnalyzeOptions& options, IProgress* progress) const;
    CleanReceipt Clean(common::CleanupEngine& engine, const CleanPlan& plan, const CleanOptions& options,
                       IProgress* progress) const
    {
        return task_.Clean(engine, plan, options, progress);
    }
    CleanReceipt Clean(common::CleanupEngine& engine, CleanPlan&& plan, const CleanOptions& options,
                       IProgress* progress) const
    {
        return task_.Clean(engine, std::move(plan), options, progress);
    }

    void SetClipboardProbe(std::shared_ptr<const IClipboardProbe> clipboard) { clipboard_ = std::move(clipboard); }

private:
    common::CleanupTaskFeature task_{TaskKind::Privacy};
    std::shared_ptr<const IClipboardProbe> clipboard_;
};

} // namespace sys_cleaning::features
