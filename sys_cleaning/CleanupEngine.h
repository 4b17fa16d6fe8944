#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features::common {

// What a clean talks to besides the targets themselves; tests put a recording
// sleep, a failing unlink or a private hive folder in.
struct CleanSystem {
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
    };
    // unlinkat(2): called for every entry a removal takes away.
    std::function<int(int folder, const char* name, int flags)> unlinkAt;
    // Empty: the registry's usual folder.
    std::string registryFolder;
    // Called just before a target that passed every gate is executed: a
    // test holds the clean here while another process changes the target.
    std::function<void(const CleanTarget&)> beforeExecute;
};

// Carries out a plan target by target. A file-system target is reached from
// the analysed root that holds it, one folder at a time, never through a link
// or onto another mount, and is removed relative to its open folder only while
// it is still the entry the analysis recorded; a link in a plan is removed as
// the link.
class CleanupEngine {
public:
    // Replaces the rules by those of the folder (the built-in ones for "").
    Result LoadRules(const std::string& rulesDirectory);
    // Loads the options' rules folder first when no rule is loaded yet.
    AnalysisReport Analyze(const AnalyzeOptions& options, IProgress* progress);
    // The folder of the last successful LoadRules, else empty.
    std::string RulesDirectory() const;
    // Never throws: every visited target gets its item and the receipt file
    // is written in every case.
    CleanReceipt Clean(const CleanPlan& plan, const CleanOptions& options, IProgress* progress) const;
    // The receipt's items take the plan's targets over: a plan of many
    // targets is not copied string by string. The plan's targets are left
    // empty.
    CleanReceipt Clean(CleanPlan&& plan, const CleanOptions& options, IProgress* progress) const;

    CleanSystem system;

private:
    struct Impl;
    // Copies of an engine share their rules.
    std::shared_ptr<Impl> impl_;
    Impl& EnsureImpl();
};

CleanResult ExecuteDelete(const CleanTarget& target, const CleanOptions& options, const CleanSystem& system);
CleanResult ExecuteMoveToQuarantine(const CleanTarget& target, const CleanOptions& options);
CleanResult ExecuteRegistryDelete(const CleanTarget& target, const std::string& registryFolder = {});
std::string CleanupErrorMessage(const std::error_code& error);

} // namespace sys_cleaning::features::common
