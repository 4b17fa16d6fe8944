// An enhanced copy of a file through a named provider. "mock" copies the input
// unchanged; "external" only composes the command an enhancer program would
// be given and runs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::features {

// One argument of the enhancer's command; paths are shown in double quotes
// when quoting changes nothing.
struct CommandArgument {
    std::string text;
    bool isPath = false;
};

class AiEnhancementFeature {
public:
    RepairItemReport Analyze(const AiEnhancementOptions& options, IProgress* progress) const;
    RepairItemReport Enhance(const AiEnhancementOptions& options, IProgress* progress) const;

    // The enhancer's argument vector, command name first.
    static std::vector<CommandArgument> ExternalCommand(const AiEnhancementOptions& options, const std::string& output);
    // The vector as one POSIX shell command line in which every argument
    // stays exactly one word. Paths are double-quoted and other arguments
    // left bare when they hold no character the shell treats specially;
    // anything else is single-quoted.
    static std::string CommandText(const std::vector<CommandArgument>& arguments);

private:
    RepairItemReport CopyWay(RepairItemReport report, const AiEnhancementOptions& options,
                             const std::string& output, const std::string& extension, IProgress* progress) const;
    RepairItemReport ExternalWay(RepairItemReport report, const AiEnhancementOptions& options,
                                 const std::string& output, const std::string& extension) const;
    static void AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity, std::string message,
                           bool repairable, double confidence);
    static void AddAction(RepairItemReport& report, std::string id, std::string description, std::uint64_t value);
};

} // namespace data_repair::features
