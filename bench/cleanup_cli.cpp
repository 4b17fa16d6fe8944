// cleanup-cli: drives the cleanup backend from a shell, the same library calls
// the cleanup controller makes. Output format: cleanup_cli_output.h.
// Exit status: 0 ok, 1 the operation failed, 2 bad arguments.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include "cleanup_cli_duplicates.h"
#include "cleanup_cli_disk.h"
#include "cleanup_cli_output.h"
#include "platform/DirectoryReader.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/RegistryHive.h"
#include "sys_cleaning/ApiStringConverters.h"
#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SafetyPolicy.h"
#include "sys_cleaning/SoftwareUninstallFeature.h"
#include "sys_cleaning/SystemPackages.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace fs = std::filesystem;
using namespace cleanup_cli;
using sys_cleaning::common::AbsolutePath;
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
    "                           [--aggressive] [--system-critical] [--plan-out FILE]\n"
    "       cleanup-cli clean --plan FILE [--receipt FILE] [--dry-run] [--aggressive] [--system-critical]\n"
    "                         [--quarantine-trash] [--quarantine-all] [--quarantine-dir DIR]\n"
    "       cleanup-cli reg [--hive-dir DIR] set KEY NAME sz|expand-sz|dword|multi-sz|binary DATA\n"
    "       cleanup-cli reg [--hive-dir DIR] get KEY NAME | list KEY | delete KEY [NAME]\n"
    "       cleanup-cli apps [--system]\n"
    "       cleanup-cli uninstall ID [--run] [--mode high|normal|all] [--no-leftovers] [--timeout S]\n"
    "       cleanup-cli duplicates [OPTIONS] ROOT...   (cleanup-cli duplicates --help)\n"
    "       cleanup-cli migrate SRC DESTDIR [--size-only] --receipt FILE\n"
    "       cleanup-cli rollback RECEIPT\n";

int BadArguments(const std::string& message)
{
    std::fprintf(stderr, "cleanup-cli: %s\n%s%s", message.c_str(), kUsage, kDiskUsageUsage);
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
    for (int value = 0; value <= static_cast<int>(sys_cleaning::ItemType::TrashEntry); ++value) {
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
        const bool registry = target.itemType == sys_cleaning::ItemType::RegistryKey ||
                              target.itemType == sys_cleaning::ItemType::RegistryValue;
        if (!registry)
            path = AbsolutePath(path);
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

// Built in one buffer: a plan can hold hundreds of thousands of lines.
std::string TargetLine(const sys_cleaning::CleanTarget& target)
{
    std::string line;
    line.reserve(64 + target.ruleId.size() + target.path.size());
    for (const std::string& field :
         {std::string("target"), EscapeField(target.ruleId), sys_cleaning::ToString(target.itemType),
          sys_cleaning::ToString(target.action), sys_cleaning::ToString(target.risk), std::to_string(target.size),
          std::string(target.protectedByPolicy ? "protected" : "-")}) {
        line += field;
        line += '\t';
    }
    line += EscapeField(target.path);
    return line;
}

// What the analysis saw of the entry, on the line after its target in a plan
// file: "identity", "file" or "folder", device, inode, size, seconds and
// nanoseconds of the last change.
std::string IdentityLine(const sys_cleaning::TargetIdentity& identity)
{
    return "identity\t" + std::string(identity.directory ? "folder" : "file") + "\t" +
           std::to_string(identity.device) + "\t" + std::to_string(identity.inode) + "\t" +
           std::to_string(identity.size) + "\t" + std::to_string(identity.modifiedSeconds) + "\t" +
           std::to_string(identity.modifiedNanoseconds);
}

// The factory's object for the mode: one-click filters by the risk choice,
// the other modes scan their own task's rules.
std::unique_ptr<sys_cleaning::ICleaningMode> CreateMode(sys_cleaning::TaskKind task)
{
    const auto factory = sys_cleaning::CreateSysCleaningFactory();
    switch (task) {
    case sys_cleaning::TaskKind::Deep: return factory->CreateDeepCleanup();
    case sys_cleaning::TaskKind::Privacy: return factory->CreatePrivacyTraceCleanup();
    case sys_cleaning::TaskKind::Slim: return factory->CreateSystemSlimming();
    default: return factory->CreateOneClickCleanup();
    }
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
            options.extraRoots.push_back(AbsolutePath(text));
        } else if (arg == "--scope") {
            options.scopePaths.push_back(AbsolutePath(text));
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

    options.rulesDirectory = rulesDirectory;
    const Stopwatch clock;
    const auto mode = CreateMode(options.tasks.front());
    const sys_cleaning::Result loaded = mode->LoadRules(rulesDirectory);
    sys_cleaning::AnalysisReport report;
    if (loaded.ok)
        report = mode->Analyze(options, nullptr);
    else
        report.result = loaded;
    const double seconds = clock.Seconds();

    // The plan file holds what is printed and, for clean, the roots walked
    // and each target's identity.
    std::ofstream plan;
    if (planOut) {
        plan.open(*planOut, std::ios::binary | std::ios::trunc);
        if (!plan)
            report.result =
                sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "cannot write plan file: " + *planOut);
    }
    if (plan.is_open()) {
        for (const std::string& root : report.plan.roots)
            plan << "root\t" << EscapeField(root) << '\n';
    }
    for (const sys_cleaning::CleanTarget& target : report.plan.targets) {
        const std::string line = TargetLine(target);
        std::printf("%s\n", line.c_str());
        if (plan.is_open()) {
            plan << line << '\n';
            if (target.identity.recorded)
                plan << IdentityLine(target.identity) << '\n';
        }
    }
    for (const std::string& warning : report.warnings)
        PrintLine({"warning", EscapeField(warning)});
    if (plan.is_open() && !plan.flush())
        report.result =
            sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "cannot write plan file: " + *planOut);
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

std::optional<sys_cleaning::RiskLevel> ParseRisk(const std::string& text)
{
    for (int value = 0; value <= static_cast<int>(sys_cleaning::RiskLevel::SystemCritical); ++value) {
        const auto risk = static_cast<sys_cleaning::RiskLevel>(value);
        if (sys_cleaning::ToString(risk) == text)
            return risk;
    }
    return std::nullopt;
}

// The TAB-separated fields of a line, as views into it.
std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    fields.reserve(8);
    while (true) {
        const size_t end = line.find('\t');
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            return fields;
        line.remove_prefix(end + 1);
    }
}

// Digits only, within 64 bits.
bool ParseNumber(std::string_view text, unsigned long long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The inverse of TargetLine; members the line does not hold keep their
// defaults.
bool ParseTargetLine(std::string_view line, sys_cleaning::CleanTarget& target)
{
    const std::vector<std::string_view> f = SplitFields(line);
    if (f.size() != 8 || f[0] != "target")
        return false;
    const auto type = ParseItemType(std::string(f[2]));
    const auto action = ParseAction(std::string(f[3]));
    const auto risk = ParseRisk(std::string(f[4]));
    unsigned long long size = 0;
    if (!type || !action || !risk || !ParseNumber(f[5], size) || (f[6] != "protected" && f[6] != "-"))
        return false;
    if (!UnescapeField(f[1], target.ruleId) || !UnescapeField(f[7], target.path) || target.path.empty())
        return false;
    if (*type != sys_cleaning::ItemType::RegistryKey && *type != sys_cleaning::ItemType::RegistryValue)
        target.path = AbsolutePath(target.path);
    target.itemType = *type;
    target.action = *action;
    target.risk = *risk;
    target.size = size;
    target.protectedByPolicy = f[6] == "protected";
    return true;
}

bool ParseIdentityLine(std::string_view line, sys_cleaning::TargetIdentity& identity)
{
    const std::vector<std::string_view> f = SplitFields(line);
    unsigned long long device = 0, inode = 0, size = 0, seconds = 0, nanoseconds = 0;
    if (f.size() != 7 || (f[1] != "file" && f[1] != "folder") || !ParseNumber(f[2], device) ||
        !ParseNumber(f[3], inode) || !ParseNumber(f[4], size) || !ParseNumber(f[5], seconds) ||
        !ParseNumber(f[6], nanoseconds) || seconds > INT64_MAX || nanoseconds >= 1000000000ull)
        return false;
    identity.recorded = true;
    identity.directory = f[1] == "folder";
    identity.device = device;
    identity.inode = inode;
    identity.size = size;
    identity.modifiedSeconds = static_cast<int64_t>(seconds);
    identity.modifiedNanoseconds = static_cast<uint32_t>(nanoseconds);
    return true;
}

// Reads a plan from a regular file in blocks, handing each line (without its
// line feed) to take: a plan of a million targets is never held whole. A
// FIFO or a device in its place is refused at once rather than waited on.
// False with error set when the file cannot be read or take returned false
// (having set it).
bool ReadPlanLines(const std::string& path, uint64_t& size, std::string& error,
                   const std::function<bool(std::string_view)>& take)
{
    vemtra::platform::EntryStatus status;
    const int fd = vemtra::platform::openRegularForReading(path, &status);
    if (fd < 0) {
        error = errno == EINVAL ? "plan is not a regular file: " + path : "cannot read plan file: " + path;
        return false;
    }
    size = status.size;
    std::vector<char> block(1 << 16);
    std::string carry; // a line the block ended inside
    bool going = true;
    for (uint64_t offset = 0; going;) {
        const long long got = vemtra::platform::readAt(fd, block.data(), block.size(), offset);
        if (got < 0) {
            vemtra::platform::closeFile(fd);
            error = "cannot read plan file: " + path;
            return false;
        }
        if (got == 0)
            break;
        offset += static_cast<uint64_t>(got);
        std::string_view chunk(block.data(), static_cast<size_t>(got));
        while (going) {
            const size_t end = chunk.find('\n');
            if (end == std::string_view::npos) {
                carry.append(chunk);
                break;
            }
            if (carry.empty()) {
                going = take(chunk.substr(0, end));
            } else {
                carry.append(chunk.substr(0, end));
                going = take(carry);
                carry.clear();
            }
            chunk.remove_prefix(end + 1);
        }
    }
    vemtra::platform::closeFile(fd);
    return going && (carry.empty() || take(carry));
}

// Reads every target line with the identity line that may follow it, and
// the roots; the other kinds of line analyze prints are passed over. A plan
// written with CR LF line ends reads as with LF. Fails naming the first
// malformed line.
bool ReadPlan(const std::string& path, sys_cleaning::CleanPlan& plan, std::string& error)
{
    uint64_t number = 0;
    bool reserved = false;
    uint64_t size = 0;
    const auto take = [&](std::string_view line) {
        if (!reserved) {
            // One block, filled once: a target line takes at least this many bytes.
            constexpr uint64_t kShortestTargetLine = 32;
            plan.targets.reserve(static_cast<size_t>(size / kShortestTargetLine) + 1);
            vemtra::platform::adviseHugePages(plan.targets.data(),
                                              plan.targets.capacity() * sizeof(sys_cleaning::CleanTarget));
            reserved = true;
        }
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.starts_with("warning\t") || line.starts_with("summary\t") ||
            line.starts_with("error\t"))
            return true;
        const auto malformed = [&]() {
            error = "malformed plan line " + std::to_string(number);
            return false;
        };
        if (line.starts_with("root\t")) {
            std::string root;
            if (!UnescapeField(line.substr(5), root) || root.empty())
                return malformed();
            plan.roots.push_back(AbsolutePath(root));
            return true;
        }
        if (line.starts_with("identity\t")) {
            if (plan.targets.empty() || plan.targets.back().identity.recorded ||
                !ParseIdentityLine(line, plan.targets.back().identity))
                return malformed();
            return true;
        }
        sys_cleaning::CleanTarget& target = plan.targets.emplace_back();
        if (!ParseTargetLine(line, target))
            return malformed();
        plan.totalBytes += target.size;
        return true;
    };
    return ReadPlanLines(path, size, error, take);
}

const char* OutcomeWord(const sys_cleaning::CleanResult& item)
{
    if (item.ok)
        return item.skipped ? "skipped" : "done";
    if (item.partial)
        return "partial";
    return item.skipped ? "refused" : "failed";
}

int RunClean(const std::vector<std::string>& args)
{
    std::optional<std::string> planPath;
    sys_cleaning::CleanOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--aggressive") {
            options.allowAggressive = true;
        } else if (arg == "--system-critical") {
            options.allowSystemCritical = true;
        } else if (arg == "--quarantine-trash") {
            options.quarantineTrashActions = true;
        } else if (arg == "--quarantine-all") {
            options.quarantineInsteadOfDelete = true;
        } else if (arg == "--plan" || arg == "--receipt" || arg == "--quarantine-dir") {
            std::string text;
            if (!OptionValue(args, i, value))
                return BadArguments(arg + " needs a value");
            if (!UnescapeField(value, text))
                return BadArguments("malformed escape in " + value);
            if (arg == "--plan")
                planPath = text;
            else if (arg == "--receipt")
                options.receiptPath = text;
            else
                options.quarantineDirectory = text;
        } else {
            return BadArguments("unknown argument: " + arg);
        }
    }
    if (!planPath)
        return BadArguments("clean needs --plan");

    const Stopwatch clock;
    sys_cleaning::CleanPlan plan;
    std::string error;
    if (!ReadPlan(*planPath, plan, error)) {
        PrintError(1, error);
        PrintSummary(1, {{"items", "0"}, {"freed", "0"}, {"receipt", "-"}}, clock.Seconds());
        return kExitFailed;
    }
    sys_cleaning::CleanReceipt receipt;
    if (const char* pauseFolder = std::getenv("VEMTRA_CLEAN_PAUSE_DIR")) {
        // A test's seam: the clean stops before its first executed target
        // until a helper that was told the path (through the FIFO "started")
        // has changed the file system and written to the FIFO "resume".
        sys_cleaning::features::common::CleanupEngine engine;
        bool paused = false;
        const std::string folder = pauseFolder;
        engine.system.beforeExecute = [&](const sys_cleaning::CleanTarget& target) {
            if (paused)
                return;
            paused = true;
            if (std::FILE* started = std::fopen((folder + "/started").c_str(), "w")) {
                std::fprintf(started, "%s\n", target.path.c_str());
                std::fclose(started);
            }
            if (std::FILE* resume = std::fopen((folder + "/resume").c_str(), "r")) {
                while (std::fgetc(resume) != EOF) {
                }
                std::fclose(resume);
            }
        };
        receipt = engine.Clean(plan, options, nullptr);
    } else {
        receipt = sys_cleaning::CreateSysCleaningFactory()->CreateOneClickCleanup()->Clean(plan, options, nullptr);
    }
    // One buffer for every item line: a plan can name a million targets.
    std::string line;
    for (const sys_cleaning::CleanResult& item : receipt.items) {
        line.assign("item\t");
        line += OutcomeWord(item);
        line += '\t';
        line += std::to_string(item.bytesFreed);
        for (const std::string* text : {&item.message, &item.backupPath, &item.target.path}) {
            line += '\t';
            AppendEscapedField(line, *text);
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (!receipt.result.ok)
        PrintError(receipt.result.code, receipt.result.message);
    std::vector<std::pair<std::string, std::string>> counts{
        {"items", std::to_string(receipt.items.size())},
        {"freed", std::to_string(receipt.bytesFreed)},
        {"receipt", receipt.receiptPath.empty() ? std::string("-") : EscapeField(receipt.receiptPath)}};
    AddFreedLater(counts, receipt.bytesFreedLater);
    PrintSummary(receipt.result.code, counts, clock.Seconds());
    return receipt.result.ok ? kExitOk : kExitFailed;
}

namespace reg = vemtra::platform;

const std::vector<std::pair<std::string, uint32_t>> kRegistryTypes = {
    {"sz", reg::RegSz}, {"expand-sz", reg::RegExpandSz}, {"dword", reg::RegDword},
    {"multi-sz", reg::RegMultiSz}, {"binary", reg::RegBinary}};

std::string TypeName(uint32_t type)
{
    for (const auto& [name, value] : kRegistryTypes) {
        if (value == type)
            return name;
    }
    return std::to_string(type);
}

// Value data as printed: text escaped, a dword in decimal, the strings of a
// multi-string one a line, binary data in hexadecimal.
std::string DataText(const reg::RegistryValue& value)
{
    if (value.type == reg::RegDword && value.data.size() == 4) {
        uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = number << 8 | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
        return std::to_string(number);
    }
    if (value.type == reg::RegMultiSz) {
        std::string lines = value.data;
        for (char& c : lines) {
            if (c == '\0')
                c = '\n';
        }
        return EscapeField(lines);
    }
    if (value.type == reg::RegBinary) {
        std::string hex;
        char pair[3];
        for (unsigned char c : value.data) {
            std::snprintf(pair, sizeof pair, "%02x", c);
            hex += pair;
        }
        return hex;
    }
    return EscapeField(value.data);
}

bool ParseData(uint32_t type, const std::string& text, std::string& data)
{
    data.clear();
    if (type == reg::RegDword) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end || errno || number > 0xFFFFFFFFull || text[0] == '-')
            return false;
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((number >> (8 * i)) & 0xFF);
        return true;
    }
    if (type == reg::RegMultiSz) {
        data = text;
        for (char& c : data) {
            if (c == '\n')
                c = '\0';
        }
        return true;
    }
    if (type == reg::RegBinary) {
        if (text.size() % 2)
            return false;
        for (size_t i = 0; i < text.size(); i += 2) {
            unsigned value = 0;
            if (std::sscanf(text.c_str() + i, "%2x", &value) != 1 || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
                return false;
            data += static_cast<char>(value);
        }
        return true;
    }
    data = text;
    return true;
}

const char* RegistryMessage(int32_t status)
{
    switch (status) {
    case reg::RegistryNotFound: return "not found";
    case reg::RegistryAccessDenied: return "access denied";
    case reg::RegistryInvalidParameter: return "invalid key or value name";
    default: return "registry operation failed";
    }
}

int RunReg(std::vector<std::string> args)
{
    std::string folder = reg::defaultRegistryFolder();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--hive-dir")
            continue;
        std::string value;
        if (!OptionValue(args, i, value) || !UnescapeField(value, folder))
            return BadArguments("--hive-dir needs a folder");
        args.erase(args.begin() + static_cast<long>(i) - 1, args.begin() + static_cast<long>(i) + 1);
        break;
    }
    for (std::string& arg : args) {
        std::string text;
        if (!UnescapeField(arg, text))
            return BadArguments("malformed escape in " + arg);
        arg = text;
    }
    if (args.size() < 2)
        return BadArguments("reg needs an operation and a key");
    const std::string operation = args[0];
    const std::string& keyText = args[1];
    const size_t separator = keyText.find('\\');
    reg::RegistryRoot root;
    if (!reg::parseRegistryRoot(keyText.substr(0, separator), root))
        return BadArguments("key must begin with HKCU or HKLM: " + keyText);
    const std::string keyPath = separator == std::string::npos ? std::string() : keyText.substr(separator + 1);
    reg::RegistryHive hive(root, folder);

    const Stopwatch clock;
    int32_t status = reg::RegistryOk;
    std::vector<std::pair<std::string, std::string>> counts;
    if (operation == "set" && args.size() == 5) {
        reg::RegistryValue value;
        value.name = args[2];
        bool known = false;
        for (const auto& [name, type] : kRegistryTypes) {
            if (name == args[3]) {
                value.type = type;
                known = true;
            }
        }
        if (!known || !ParseData(value.type, args[4], value.data))
            return BadArguments("bad type or data: " + args[3] + " " + args[4]);
        status = hive.setValue(keyPath, value);
    } else if (operation == "get" && args.size() == 3) {
        reg::RegistryValue value;
        status = hive.getValue(keyPath, args[2], value);
        if (status == reg::RegistryOk)
            PrintLine({"value", EscapeField(value.name), TypeName(value.type), DataText(value)});
    } else if (operation == "list" && args.size() == 2) {
        std::vector<std::string> subkeys;
        std::vector<reg::RegistryValue> values;
        status = hive.enumerate(keyPath, subkeys, values);
        for (const std::string& name : subkeys)
            PrintLine({"key", EscapeField(name)});
        for (const reg::RegistryValue& value : values)
            PrintLine({"value", EscapeField(value.name), TypeName(value.type), DataText(value)});
        counts = {{"keys", std::to_string(subkeys.size())}, {"values", std::to_string(values.size())}};
    } else if (operation == "delete" && (args.size() == 2 || args.size() == 3)) {
        status = args.size() == 3 ? hive.deleteValue(keyPath, args[2]) : hive.deleteTree(keyPath);
    } else {
        return BadArguments("unknown reg operation or wrong number of arguments: " + operation);
    }
    if (status != reg::RegistryOk)
        PrintError(status, RegistryMessage(status));
    PrintSummary(status, counts, clock.Seconds());
    return status == reg::RegistryOk ? kExitOk : kExitFailed;
}

int RunApps(const std::vector<std::string>& args)
{
    sys_cleaning::AppQueryOptions options;
    for (const std::string& arg : args) {
        if (arg != "--system")
            return BadArguments("unknown argument: " + arg);
        options.includeSystemComponents = true;
    }
    const Stopwatch clock;
    const std::vector<sys_cleaning::InstalledApp> apps =
        sys_cleaning::CreateSysCleaningFactory()->CreateSoftwareUninstall()->Enumerate(options);
    const double seconds = clock.Seconds();
    for (const sys_cleaning::InstalledApp& app : apps)
        PrintLine({"app", EscapeField(app.id), EscapeField(app.name), EscapeField(app.version),
                   EscapeField(app.publisher), std::to_string(app.estimatedSize), EscapeField(app.installLocation),
                   EscapeField(app.iconPath), EscapeField(app.uninstallCommand)});
    PrintSummary(0, {{"apps", std::to_string(apps.size())}}, seconds);
    return kExitOk;
}

// Whether a package's dry run names the package and nothing else; the
// driver asks no one, so packages taken along are for the window, where the
// user sees and confirms them. Empty when the removal may go ahead.
std::string UnconfirmedRemovals(const sys_cleaning::UninstallReport& preview)
{
    if (preview.app.source != sys_cleaning::features::kDebianPackageSource)
        return {};
    const sys_cleaning::InstalledApp& app = preview.app;
    std::vector<std::string> along;
    for (const std::string& removal : preview.removals) {
        if (removal != app.id && removal != app.name && removal.rfind(app.name + ":", 0) != 0)
            along.push_back(removal);
    }
    if (along.empty())
        return preview.removals.empty() ? "the package manager names nothing to remove" : std::string();
    return "removal would take other packages along: " + Joined(along, ' ');
}

int RunUninstall(const std::vector<std::string>& args)
{
    sys_cleaning::UninstallOptions options;
    sys_cleaning::features::SoftwareUninstallSystem system;
    bool haveId = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--run") {
            options.runUninstaller = true;
        } else if (arg == "--no-leftovers") {
            options.scanLeftovers = false;
        } else if (arg == "--mode") {
            if (!OptionValue(args, i, value) || (value != "high" && value != "normal" && value != "all"))
                return BadArguments("--mode needs high, normal or all");
            options.leftoverMode = value;
        } else if (arg == "--timeout") {
            char* end = nullptr;
            errno = 0;
            const double secondsLimit = OptionValue(args, i, value) ? std::strtod(value.c_str(), &end) : -1;
            if (value.empty() || !end || *end || errno || !(secondsLimit > 0) || secondsLimit > 1e7)
                return BadArguments("--timeout needs a number of seconds above 0");
            system.uninstallTimeLimit = std::chrono::milliseconds(static_cast<int64_t>(secondsLimit * 1000));
        } else if (arg.rfind("--", 0) == 0 || haveId) {
            return BadArguments("unknown argument: " + arg);
        } else if (!UnescapeField(arg, options.appId)) {
            return BadArguments("malformed escape in " + arg);
        } else {
            haveId = true;
        }
    }
    if (!haveId)
        return BadArguments("uninstall needs a program id or name");

    const Stopwatch clock;
    const sys_cleaning::features::SoftwareUninstallFeature feature(system);
    sys_cleaning::UninstallReport report;
    if (options.runUninstaller) {
        // As the window does: the package manager's dry run first, and the
        // removal confirmed for what it named.
        sys_cleaning::UninstallOptions look = options;
        look.runUninstaller = false;
        look.scanLeftovers = false;
        report = feature.Uninstall(look, nullptr);
        if (report.result.ok) {
            const std::string refusal = UnconfirmedRemovals(report);
            if (refusal.empty()) {
                options.confirmedRemovals = report.removals;
                report = feature.Uninstall(options, nullptr);
            } else {
                report.result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, refusal);
            }
        }
    } else {
        report = feature.Uninstall(options, nullptr);
    }
    const double seconds = clock.Seconds();
    for (const std::string& removal : report.removals)
        PrintLine({"removes", EscapeField(removal)});
    for (const sys_cleaning::CleanTarget& leftover : report.leftovers)
        PrintLine({"leftover", sys_cleaning::ToString(leftover.risk), std::to_string(leftover.size),
                   EscapeField(leftover.path)});
    if (!report.result.ok)
        PrintError(report.result.code, report.result.message);
    std::vector<std::pair<std::string, std::string>> counts = {{"invoked", report.uninstallerInvoked ? "1" : "0"},
                                                               {"leftovers", std::to_string(report.leftovers.size())},
                                                               {"bytes", std::to_string(report.leftoverBytes)}};
    // How the uninstaller ended, which the result's code does not say.
    if (report.result.detail != 0)
        counts.emplace_back("status", std::to_string(report.result.detail));
    PrintSummary(report.result.code, counts, seconds);
    return report.result.ok ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return BadArguments("no command");
    vemtra::platform::keepSuperuserInItsOwnFolders();
    // Commands print a line per item, hundreds of thousands of them: into a
    // pipe or file in large blocks, to a terminal line by line as usual.
    static char block[1 << 20];
    if (!::isatty(::fileno(stdout)))
        std::setvbuf(stdout, block, _IOFBF, sizeof block);
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "rules")
        return RunRules(args);
    if (command == "policy")
        return RunPolicy(args);
    if (command == "analyze")
        return RunAnalyze(args);
    if (command == "clean")
        return RunClean(args);
    if (command == "reg")
        return RunReg(args);
    if (command == "apps")
        return RunApps(args);
    if (command == "uninstall")
        return RunUninstall(args);
    if (command == "duplicates")
        return RunDuplicates(args);
    if (command == "migrate")
        return RunMigrate(args);
    if (command == "rollback")
        return RunRollback(args);
    if (command == "disk-usage")
        return RunDiskUsage(args);
    return BadArguments("unknown command: " + command);
}
