// cleanup-cli: drives the cleanup backend from a shell, the same library calls
// the cleanup controller makes. Output format: cleanup_cli_output.h.
// Exit status: 0 ok, 1 the operation failed, 2 bad arguments.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cleanup_cli_output.h"
#include "sys_cleaning/ApiStringConverters.h"
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SafetyPolicy.h"

namespace fs = std::filesystem;
using namespace cleanup_cli;
using sys_cleaning::features::common::CleaningRule;
using sys_cleaning::features::common::RuleEngine;
using sys_cleaning::features::common::SafetyPolicy;
using sys_cleaning::features::common::SafetyVerdict;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

const char* const kUsage =
    "usage: cleanup-cli rules [--rules DIR] [--mode TASK]\n"
    "       cleanup-cli policy [--action A] [--item-type T] [--root] PATH...\n"
    "       cleanup-cli analyze --mode TASK [--rules DIR] [--root DIR]... [--scope DIR]... [--exclude-rule ID]...\n"
    "                           [--aggressive] [--system-critical] [--plan-out FILE]\n";

int BadArguments(const std::string& message)
{
    std::fprintf(stderr, "cleanup-cli: %s\n%s", message.c_str(), kUsage);
    return kExitBadArguments;
}

class Stopwatch {
public:
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The shipped packs: beside the program, else the build tree's copy.
std::string DefaultRulesDirectory()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    std::vector<fs::path> candidates;
    if (!error)
        candidates.push_back(program.parent_path() / "SysCleaning" / "rules");
#ifdef VEMTRA_DATA_DIR
    candidates.push_back(fs::path(VEMTRA_DATA_DIR) / "SysCleaning" / "rules");
#endif
    for (const fs::path& candidate : candidates) {
        if (fs::is_directory(candidate, error))
            return candidate.string();
    }
    return candidates.empty() ? std::string("SysCleaning/rules") : candidates.back().string();
}

std::optional<sys_cleaning::TaskKind> ParseTask(const std::string& text)
{
    using sys_cleaning::TaskKind;
    const TaskKind first = sys_cleaning::TaskKindFromString(text, TaskKind::OneClick);
    const TaskKind second = sys_cleaning::TaskKindFromString(text, TaskKind::Deep);
    if (first != second)
        return std::nullopt;
    return first;
}

std::optional<sys_cleaning::ActionKind> ParseAction(const std::string& text)
{
    using sys_cleaning::ActionKind;
    const ActionKind first = sys_cleaning::ActionKindFromString(text, ActionKind::Delete);
    const ActionKind second = sys_cleaning::ActionKindFromString(text, ActionKind::Trash);
    if (first != second)
        return std::nullopt;
    return first;
}

std::optional<sys_cleaning::ItemType> ParseItemType(std::string text)
{
    for (char& c : text) {
        if (c == '_')
            c = '-';
    }
    for (int value = 0; value <= static_cast<int>(sys_cleaning::ItemType::LinkPlan); ++value) {
        const auto type = static_cast<sys_cleaning::ItemType>(value);
        if (sys_cleaning::ToString(type) == text)
            return type;
    }
    return std::nullopt;
}

std::string Joined(const std::vector<std::string>& parts, char separator)
{
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += separator;
        text += parts[i];
    }
    return text;
}

// Takes the value of an option that needs one; false when it is missing.
bool OptionValue(const std::vector<std::string>& args, size_t& i, std::string& value)
{
    if (i + 1 >= args.size())
        return false;
    value = args[++i];
    return true;
}

int RunRules(const std::vector<std::string>& args)
{
    std::string rulesDirectory = DefaultRulesDirectory();
    std::vector<sys_cleaning::TaskKind> tasks;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--rules") {
            if (!OptionValue(args, i, value) || !UnescapeField(value, rulesDirectory))
                return BadArguments("--rules needs a folder");
        } else if (args[i] == "--mode") {
            if (!OptionValue(args, i, value))
                return BadArguments("--mode needs a task");
            const auto task = ParseTask(value);
            if (!task)
                return BadArguments("unknown task: " + value);
            tasks = {*task};
        } else {
            return BadArguments("unknown argument: " + args[i]);
        }
    }

    const Stopwatch clock;
    RuleEngine engine;
    const sys_cleaning::Result loaded = engine.Load(rulesDirectory);
    if (!loaded.ok) {
        PrintError(loaded.code, loaded.message);
        PrintSummary(loaded.code, {{"rules", "0"}}, clock.Seconds());
        return kExitFailed;
    }
    const std::vector<CleaningRule> rules = engine.RulesForTasks(tasks);
    const double seconds = clock.Seconds();
    for (const CleaningRule& rule : rules) {
        std::vector<std::string> taskTexts;
        for (sys_cleaning::TaskKind task : rule.tasks)
            taskTexts.push_back(sys_cleaning::ToString(task));
        std::vector<std::string> roots;
        for (const std::string& root : rule.roots)
            roots.push_back(EscapeField(root));
        PrintLine({"rule", EscapeField(rule.id), sys_cleaning::ToString(rule.risk), sys_cleaning::ToString(rule.action),
                   sys_cleaning::ToString(rule.itemType), Joined(taskTexts, ','), Joined(roots, ';')});
    }
    PrintSummary(0, {{"rules", std::to_string(rules.size())}}, seconds);
    return kExitOk;
}

const char* VerdictWord(const SafetyVerdict& verdict)
{
    if (verdict.allowed)
        return "allowed";
    return verdict.protectedByPolicy ? "protected" : "refused";
}

int RunPolicy(const std::vector<std::string>& args)
{
    sys_cleaning::CleanTarget target;
    bool asRuleRoot = false;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--action") {
            if (!OptionValue(args, i, value))
                return BadArguments("--action needs an action");
            const auto action = ParseAction(value);
            if (!action)
                return BadArguments("unknown action: " + value);
            target.action = *action;
        } else if (args[i] == "--item-type") {
            if (!OptionValue(args, i, value))
                return BadArguments("--item-type needs a type");
            const auto type = ParseItemType(value);
            if (!type)
                return BadArguments("unknown item type: " + value);
            target.itemType = *type;
        } else if (args[i] == "--root") {
            asRuleRoot = true;
        } else if (args[i] == "--") {
            paths.insert(paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (args[i].rfind("--", 0) == 0) {
            return BadArguments("unknown argument: " + args[i]);
        } else {
            paths.push_back(args[i]);
        }
    }
    if (paths.empty())
        return BadArguments("policy needs at least one path");

    const Stopwatch clock;
    const SafetyPolicy policy;
    std::map<std::string, uint64_t> counts{{"allowed", 0}, {"protected", 0}, {"refused", 0}};
    for (const std::string& written : paths) {
        std::string path;
        if (!UnescapeField(written, path))
            return BadArguments("malformed escape in path: " + written);
        target.path = path;
        const SafetyVerdict verdict = asRuleRoot ? policy.EvaluateRuleRoot(path) : policy.EvaluateTarget(target);
        const char* word = VerdictWord(verdict);
        ++counts[word];
        PrintLine({"verdict", word, EscapeField(verdict.reason), EscapeField(path)});
    }
    PrintSummary(0,
                 {{"paths", std::to_string(paths.size())},
                  {"allowed", std::to_string(counts["allowed"])},
                  {"protected", std::to_string(counts["protected"])},
                  {"refused", std::to_string(counts["refused"])}},
                 clock.Seconds());
    return kExitOk;
}

std::string TargetLine(const sys_cleaning::CleanTarget& target)
{
    return "target\t" + EscapeField(target.ruleId) + "\t" + sys_cleaning::ToString(target.itemType) + "\t" +
           sys_cleaning::ToString(target.action) + "\t" + sys_cleaning::ToString(target.risk) + "\t" +
           std::to_string(target.size) + "\t" + (target.protectedByPolicy ? "protected" : "-") + "\t" +
           EscapeField(target.path);
}

int RunAnalyze(const std::vector<std::string>& args)
{
    std::string rulesDirectory = DefaultRulesDirectory();
    std::optional<std::string> planOut;
    sys_cleaning::AnalyzeOptions options;
    bool haveMode = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--aggressive") {
            options.includeAggressive = true;
            continue;
        }
        if (arg == "--system-critical") {
            options.includeSystemCritical = true;
            continue;
        }
        if (!OptionValue(args, i, value))
            return BadArguments(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument: " + arg);
        std::string text;
        if (!UnescapeField(value, text))
            return BadArguments("malformed escape in " + value);
        if (arg == "--mode") {
            const auto task = ParseTask(text);
            if (!task)
                return BadArguments("unknown task: " + value);
            options.tasks = {*task};
            haveMode = true;
        } else if (arg == "--rules") {
            rulesDirectory = text;
        } else if (arg == "--root") {
            options.extraRoots.push_back(text);
        } else if (arg == "--scope") {
            options.scopePaths.push_back(text);
        } else if (arg == "--exclude-rule") {
            options.excludedRuleIds.push_back(text);
        } else if (arg == "--plan-out") {
            planOut = text;
        } else {
            return BadArguments("unknown argument: " + arg);
        }
    }
    if (!haveMode)
        return BadArguments("analyze needs --mode");

    const Stopwatch clock;
    RuleEngine engine;
    const sys_cleaning::Result loaded = engine.Load(rulesDirectory);
    sys_cleaning::AnalysisReport report;
    if (loaded.ok)
        report = engine.Analyze(options, nullptr);
    else
        report.result = loaded;
    const double seconds = clock.Seconds();

    std::ofstream plan;
    if (planOut) {
        plan.open(*planOut, std::ios::binary | std::ios::trunc);
        if (!plan)
            report.result = sys_cleaning::Result::Error(1, "cannot write plan file: " + *planOut);
    }
    for (const sys_cleaning::CleanTarget& target : report.plan.targets) {
        const std::string line = TargetLine(target);
        std::printf("%s\n", line.c_str());
        if (plan.is_open())
            plan << line << '\n';
    }
    for (const std::string& warning : report.warnings)
        PrintLine({"warning", EscapeField(warning)});
    if (plan.is_open() && !plan.flush())
        report.result = sys_cleaning::Result::Error(1, "cannot write plan file: " + *planOut);
    if (!report.result.ok)
        PrintError(report.result.code, report.result.message);
    PrintSummary(report.result.code,
                 {{"targets", std::to_string(report.plan.targets.size())},
                  {"bytes", std::to_string(report.plan.totalBytes)},
                  {"scanned", std::to_string(report.scannedItems)},
                  {"warnings", std::to_string(report.warnings.size())}},
                 seconds);
    return report.result.ok ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return BadArguments("no command");
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "rules")
        return RunRules(args);
    if (command == "policy")
        return RunPolicy(args);
    if (command == "analyze")
        return RunAnalyze(args);
    return BadArguments("unknown command: " + command);
}
