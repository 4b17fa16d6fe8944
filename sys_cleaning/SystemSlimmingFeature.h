#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys_cleaning/CleaningRule.h"
#include "sys_cleaning/CleanupTaskFeature.h"

namespace sys_cleaning::features {

// A large place the system itself manages: shown with advice, never deleted.
struct WindowsSlimProbe {
    std::string id;
    std::string title;
    std::string category;
    std::string path; // empty when its base variable is unset
    ItemType itemType = ItemType::Directory;
    ActionKind action = ActionKind::Report;
    RiskLevel risk = RiskLevel::SystemCritical;
    uint32_t confidence = 0;
    bool requiresElevation = true;
    bool skipSizeMeasurement = false;
    // Where links are the package manager's ordinary entries (one package's
    // documentation pointing at another's), meeting one leaves the size whole.
    bool linksAreEntries = false;
    std::string note;
};

struct SlimGuidance {
    std::string label;
    std::string advice;
    std::string handlingKey; // "disk-cleanup", "storage", "language" or empty
};

// The child under the base folder, with one separator between them unless
// the base already ends with one; an empty base gives an empty path. Bytes
// are joined as they are.
std::string JoinPath(const std::string& base, const std::string& child, char separator = '/');

// The catalogue from "SystemRoot", "SystemDrive" and "ProgramData", read
// afresh on every call, in the order of analysis.
std::vector<WindowsSlimProbe> SlimProbes(char separator = '/');

// Places that every Linux system has and that its own tools look after (the
// journal, package documentation): measured read-only, never removed here.
std::vector<WindowsSlimProbe> LinuxSlimProbes();

// The probes an analysis measures: the Windows catalogue when the rules
// folder holds the Windows pack, then the Linux places when it holds the
// Linux pack.
std::vector<WindowsSlimProbe> ActiveSlimProbes(bool windowsPack, bool linuxPack);

struct SlimMeasurement {
    uint64_t bytes = 0;
    bool incomplete = false; // something could not be read, or a link was met
    bool cancelled = false;
};

// The sizes of the regular files at or below the path, each file identity
// (device, inode) counted once; links are never followed.
SlimMeasurement MeasureSlimLocation(const std::string& path, IProgress* progress, bool linksAreEntries = false);

class SystemSlimmingFeature {
public:
    static SlimGuidance GuidanceForRule(const std::string& ruleId);
    static std::vector<common::CleaningRule> NativeRules(bool windowsPack = true, bool linuxPack = false);

    // The slim rule scan with every risk admitted, then each probe of the
    // packs in the engine's rules folder measured with hard links counted once.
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

private:
    common::CleanupTaskFeature task_{TaskKind::Slim};
};

} // namespace sys_cleaning::features
