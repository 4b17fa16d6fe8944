// repair-file: runs the repair backend over files and folders from the command
// line through the factory, as the repair controller would, for tests,
// benchmarks and scripts.
//
//   repair-file [--analyze-only | --mode quick|advanced|extract-only]
//               [--kind auto|photo|audio|video|document] [--sample FILE]
//               [--preview] [--overwrite] [--out DIR] [--consensus]
//               [--include PATTERN]... [--exclude PATTERN]... [--no-recursive]
//               [--check-time] FILE_OR_FOLDER...
//   repair-file --enhance PROFILE --provider NAME [--dry-run] [--overwrite]
//               [--out DIR] FILE_OR_FOLDER...
//
// A file goes to the interface of its category (detected with --kind auto, an
// archive to the document interface). A folder is one batch run: every file
// under it that passes --include/--exclude (file-name wildcards; exclusion
// wins) goes to its category's feature, in the order the folder lists them,
// sub-folders too unless --no-recursive; without --include, only files a
// single file's repair takes (by content, else by name) are repaired and the
// rest are named on standard error as skipped, which is no failure;
// --consensus restores groups of redundant copies ("name__tag.ext") from
// their majority content; --sample is
// given to photos of the same format; --kind does not apply. The batch's
// warnings go to standard error. --check-time prints, for a file whose written
// output was checked, "check-seconds=S check-cpu-seconds=C" on standard error: the wall and
// processor time the check of the output took within the repair (for
// benchmarks).
// --enhance runs the enhancement feature instead of a repair and prints each
// external command text it composes on standard error, one per line.
// One line per file:
//   <status> TAB <kind> TAB <input> TAB <output or -> TAB <findings>
// status: repaired (an output the format's own check accepts), partial (an
// output kept with damage left in it, named on standard error), unchanged
// (nothing to repair: the output, when one is written, is the input's bytes)
// or failed; with --analyze-only, damaged (the analysis found damage a repair
// would have to act on), unchanged (it found none, or a repair would change
// nothing) or failed;
// findings: the damage kinds in report order joined by ",", "-" for none, and
// ",error=<code>" for a failed item (its message goes to standard error); for
// a damaged file, ",repair=<outcome>": repaired, partial or failed, what a
// repair of it comes to, found by a trial repair into a private temporary
// folder removed afterwards (unknown when that folder could not be made).
// Last line: repaired=N partial=P unchanged=M failed=K seconds=S; with
// --analyze-only, damaged=D repairable=R before seconds (R: damaged files a
// repair would fully repair).
// Exit status: 0 nothing failed, 1 an input failed, was only partly repaired
// or could not be read (a batch warning included), 2 bad arguments; with
// --analyze-only, what the repair would exit with: 1 as well for a damaged
// file a repair would fail or only partly repair.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BatchRepairFeature.h"
#include "CommonTypes.h"
#include "CoreUtil.h"
#include "FileRepairFactory.h"
#include "RepairForecast.h"
#include "RepairReport.h"
#include "RunInputs.h"

namespace fs = std::filesystem;
using namespace data_repair;

namespace {

enum Exit { kAllWell = 0, kSomeFailed = 1, kUsage = 2 };

// Code of an item whose kind has no repair feature in this build.
constexpr int kNoFeatureCode = 1;

struct Arguments {
    RepairMode mode = RepairMode::Quick;
    bool modeGiven = false;
    std::string kind = "auto";
    std::string sample;
    std::string outputDirectory;
    bool preview = false;
    bool overwrite = false;
    bool consensus = false;
    bool recursive = true;
    bool checkTime = false;
    std::vector<std::string> includePatterns;
    std::vector<std::string> excludePatterns;
    std::optional<std::string> enhanceProfile;
    std::string provider;
    bool dryRun = false;
    std::vector<std::string> inputs;
};

struct Outcome {
    std::string line;
    std::string error;
    std::vector<std::string> commands;
    enum { Repaired, Partial, Unchanged, Damaged, Failed } status = Failed;
    // For a damaged file: what a repair of it comes to.
    RepairOutcome foreseen = RepairOutcome::Unsettled;
};

struct Tally {
    std::uint64_t repaired = 0, partial = 0, unchanged = 0, damaged = 0, failed = 0;
    // Damaged files a repair would fully repair, and those it would not.
    std::uint64_t repairable = 0, notRepairable = 0;
    bool warned = false;
};

int Usage(const std::string& message)
{
    std::fprintf(stderr,
                 "repair-file: %s\nusage: repair-file [--analyze-only | --mode quick|advanced|extract-only] "
                 "[--kind auto|photo|audio|video|document] [--sample FILE] [--preview] [--overwrite] [--out DIR] "
                 "[--consensus] [--include PATTERN]... [--exclude PATTERN]... [--no-recursive] "
                 "[--check-time] FILE_OR_FOLDER...\n       repair-file --enhance PROFILE --provider NAME [--dry-run] [--overwrite] [--out DIR] "
                 "FILE_OR_FOLDER...\n",
                 message.c_str());
    return kUsage;
}

bool IsFolder(const std::string& input)
{
    std::error_code ec;
    return fs::is_directory(input, ec);
}

std::optional<std::string> ParseArguments(int argc, char** argv, Arguments* args)
{
    bool optionsEnded = false;
    bool batchOptionGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            args->inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--analyze-only" || arg == "--mode") {
            if (args->modeGiven)
                return "give one of --analyze-only and --mode, once";
            args->modeGiven = true;
            if (arg == "--analyze-only") {
                args->mode = RepairMode::AnalyzeOnly;
                continue;
            }
            const auto mode = value();
            if (!mode || (*mode != "quick" && *mode != "advanced" && *mode != "extract-only"))
                return "--mode takes quick, advanced or extract-only";
            args->mode = RepairModeFromString(*mode);
        } else if (arg == "--kind") {
            const auto kind = value();
            if (!kind || (*kind != "auto" && *kind != "photo" && *kind != "audio" && *kind != "video" &&
                          *kind != "document"))
                return "--kind takes auto, photo, audio, video or document";
            args->kind = *kind;
        } else if (arg == "--sample" || arg == "--out") {
            const auto text = value();
            if (!text || text->empty())
                return arg + " needs a path";
            (arg == "--sample" ? args->sample : args->outputDirectory) = *text;
        } else if (arg == "--include" || arg == "--exclude") {
            const auto pattern = value();
            if (!pattern || pattern->empty())
                return arg + " needs a pattern";
            (arg == "--include" ? args->includePatterns : args->excludePatterns).push_back(*pattern);
            batchOptionGiven = true;
        } else if (arg == "--consensus") {
            args->consensus = true;
            batchOptionGiven = true;
        } else if (arg == "--no-recursive") {
            args->recursive = false;
            batchOptionGiven = true;
        } else if (arg == "--enhance" || arg == "--provider") {
            const auto text = value();
            if (!text)
                return arg + " needs a value";
            if (arg == "--enhance")
                args->enhanceProfile = *text;
            else
                args->provider = *text;
        } else if (arg == "--dry-run") {
            args->dryRun = true;
        } else if (arg == "--preview") {
            args->preview = true;
        } else if (arg == "--overwrite") {
            args->overwrite = true;
        } else if (arg == "--check-time") {
            args->checkTime = true;
        } else {
            return "unknown option " + arg;
        }
    }
    if (args->inputs.empty())
        return "no file or folder given";
    if (args->enhanceProfile && args->provider.empty())
        return "--enhance needs --provider";
    if (!args->enhanceProfile && (!args->provider.empty() || args->dryRun))
        return "--provider and --dry-run go with --enhance";
    if (args->enhanceProfile && (args->modeGiven || args->kind != "auto" || !args->sample.empty() || args->preview ||
                                 batchOptionGiven))
        return "--enhance takes no repair options";
    if (args->kind != "auto" && std::any_of(args->inputs.begin(), args->inputs.end(), IsFolder))
        return "--kind applies to files; a folder's files are routed by what they are";
    return std::nullopt;
}

RepairCategory CategoryOfKind(const std::string& kind)
{
    if (kind == "photo")
        return RepairCategory::Photo;
    if (kind == "audio")
        return RepairCategory::Audio;
    if (kind == "video")
        return RepairCategory::Video;
    return RepairCategory::Document;
}

RepairItemReport NoFeature(const RepairOptions& options, RepairCategory category, const std::string& why)
{
    RepairItemReport report = common::FailedReport(category, options.mode, options.input,
                                                   Result::Error(kNoFeatureCode, why));
    common::AddFinding(report, DamageKind::UnsupportedFormat, FindingSeverity::Error, why, 0, 0, false, 1.0);
    return report;
}

// Times the "check" phase of a repair: the feature's analysis of its output.
class CheckTimer : public IProgress {
public:
    bool OnProgress(const Progress& progress) override
    {
        if (progress.phase != "check")
            return true;
        const auto now = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        if (progress.current == 0) {
            m_start = now;
            m_cpuStart = cpu;
        } else if (m_start) {
            m_seconds += std::chrono::duration<double>(now - *m_start).count();
            m_cpuSeconds += cpu - m_cpuStart;
        }
        m_checked = true;
        return true;
    }
    bool IsCancelled() const override { return false; }
    void Print() const
    {
        if (m_checked)
            std::fprintf(stderr, "check-seconds=%.3f check-cpu-seconds=%.3f\n", m_seconds, m_cpuSeconds);
    }

private:
    static double CpuSeconds()
    {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    std::optional<std::chrono::steady_clock::time_point> m_start;
    double m_seconds = 0;
    double m_cpuStart = 0;
    double m_cpuSeconds = 0;
    bool m_checked = false;
};

// Every repair interface answers both calls the same way.
template <class Interface>
RepairItemReport AnalyzeOrRepair(std::unique_ptr<Interface> repair, const RepairOptions& options, bool checkTime)
{
    if (options.mode == RepairMode::AnalyzeOnly)
        return repair->Analyze(options, nullptr);
    if (!checkTime)
        return repair->Repair(options, nullptr);
    CheckTimer timer;
    RepairItemReport report = repair->Repair(options, &timer);
    timer.Print();
    return report;
}

// The arguments of the run a forecast tries: a repair as a run without
// --mode makes, its outputs in folder.
Arguments TrialRun(const Arguments& args, const std::string& folder)
{
    Arguments trial = args;
    trial.mode = RepairMode::Quick;
    trial.outputDirectory = folder;
    trial.checkTime = false;
    return trial;
}

RepairItemReport RepairOne(const IFileRepairFactory& factory, const Arguments& args, const std::string& input)
{
    RepairOptions options;
    options.input = common::MakeFileRef(input);
    if (!args.sample.empty())
        options.sample = common::MakeFileRef(args.sample);
    options.mode = args.mode;
    options.outputDirectory = args.outputDirectory;
    options.overwrite = args.overwrite;
    options.extractPreview = args.preview;

    RepairCategory category = RepairCategory::Unknown;
    if (args.kind == "auto") {
        std::string error;
        category = features::DetectFileCategory(fs::path(input), &error);
        if (!error.empty())
            return common::FailedReport(RepairCategory::Unknown, options.mode, options.input,
                                        Result::Error(ResultCode::InputUnreadable, error));
    } else {
        category = CategoryOfKind(args.kind);
    }
    switch (category) {
    case RepairCategory::Photo:
        return AnalyzeOrRepair(factory.CreatePhotoRepair(), options, args.checkTime);
    case RepairCategory::Audio:
        return AnalyzeOrRepair(factory.CreateAudioRepair(), options, args.checkTime);
    case RepairCategory::Video:
        return AnalyzeOrRepair(factory.CreateVideoRepair(), options, args.checkTime);
    case RepairCategory::Document:
    case RepairCategory::Archive:
        return AnalyzeOrRepair(factory.CreateDocumentRepair(), options, args.checkTime);
    case RepairCategory::Unknown:
        return NoFeature(options, category, "no repair feature recognises this file");
    default:
        return NoFeature(options, category, ToString(category) + " repair is not available in this build");
    }
}

BatchRepairOptions BatchOptions(const Arguments& args, const std::string& folder)
{
    BatchRepairOptions options;
    options.roots = {folder};
    options.includePatterns = args.includePatterns;
    options.excludePatterns = args.excludePatterns;
    if (!args.sample.empty())
        options.sample = common::MakeFileRef(args.sample);
    options.outputDirectory = args.outputDirectory;
    options.mode = args.mode;
    options.recursive = args.recursive;
    options.extractPreview = args.preview;
    options.overwrite = args.overwrite;
    options.redundantCopyConsensus = args.consensus;
    return options;
}

// A name as one field of one line: a tab or a newline in it would split the
// field or the line, so control characters (and the backslash that starts an
// escape) are written as C escapes.
std::string Printable(const std::string& name)
{
    std::string text;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\')
            text += "\\\\";
        else if (c == '\t')
            text += "\\t";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else
            text += c;
    }
    return text;
}

std::string ForeseenText(const RepairForecast& forecast)
{
    return forecast.foreseenOutcome == RepairOutcome::Unsettled ? "unknown" : ToString(forecast.foreseenOutcome);
}

Outcome Describe(const std::string& rawInput, const RepairItemReport& report,
                 const RepairForecast& forecast = RepairForecast())
{
    const std::string input = Printable(rawInput);
    Outcome outcome;
    std::string findings;
    for (const RepairFinding& finding : report.findings)
        findings += (findings.empty() ? "" : ",") + ToString(finding.kind);
    const char* status = "failed";
    switch (common::OutcomeOf(report)) {
    case RepairOutcome::Repaired:
        outcome.status = Outcome::Repaired;
        status = "repaired";
        break;
    case RepairOutcome::Partial:
        outcome.status = Outcome::Partial;
        status = "partial";
        outcome.error = input + ": partly repaired";
        for (const std::string& limitation : report.limitations)
            outcome.error += "; " + limitation;
        break;
    case RepairOutcome::Unchanged:
    case RepairOutcome::Unsettled:
        // An analysis leaves every file as it was; one with damage is no
        // file that needs nothing, unless a repair would change nothing.
        if (AnalysisFoundDamage(report) && forecast.foreseenOutcome != RepairOutcome::Unchanged) {
            outcome.status = Outcome::Damaged;
            outcome.foreseen = forecast.foreseenOutcome;
            status = "damaged";
            findings += ",repair=" + ForeseenText(forecast);
            if (!forecast.problem.empty())
                outcome.error = input + ": what a repair comes to is unknown: " + forecast.problem;
            break;
        }
        outcome.status = Outcome::Unchanged;
        status = "unchanged";
        break;
    case RepairOutcome::Failed:
        findings += (findings.empty() ? "" : ",") + std::string("error=") + std::to_string(report.result.code);
        outcome.error = input + ": " + report.result.message;
        break;
    }
    const std::string output = report.outputWritten ? Printable(report.primaryArtifact.path) : "-";
    outcome.line = std::string(status) + "\t" + ToString(report.category) + "\t" + input + "\t" + output + "\t" +
                   (findings.empty() ? "-" : findings);
    return outcome;
}

Outcome DescribeOne(const IFileRepairFactory& factory, const Arguments& args, const std::string& input)
{
    const RepairItemReport report = RepairOne(factory, args, input);
    const RepairForecast forecast = ForeseeRepair(report, [&](const std::string& trialFolder) {
        return RepairOne(factory, TrialRun(args, trialFolder), input);
    });
    return Describe(input, report, forecast);
}

Outcome EnhanceOne(const IFileRepairFactory& factory, const Arguments& args, const std::string& input)
{
    AiEnhancementOptions options;
    options.input = common::MakeFileRef(input);
    options.profile = *args.enhanceProfile;
    options.outputDirectory = args.outputDirectory;
    options.overwrite = args.overwrite;
    options.provider.name = args.provider;
    options.dryRun = args.dryRun;
    const RepairItemReport report = factory.CreateAiEnhancement()->Enhance(options, nullptr);
    Outcome outcome = Describe(input, report);
    outcome.commands = report.externalCommands;
    return outcome;
}

void Emit(const Outcome& outcome, Tally* tally)
{
    std::printf("%s\n", outcome.line.c_str());
    for (const std::string& command : outcome.commands)
        std::fprintf(stderr, "%s\n", command.c_str());
    if (!outcome.error.empty())
        std::fprintf(stderr, "repair-file: %s\n", outcome.error.c_str());
    tally->repaired += outcome.status == Outcome::Repaired;
    tally->partial += outcome.status == Outcome::Partial;
    tally->unchanged += outcome.status == Outcome::Unchanged;
    tally->damaged += outcome.status == Outcome::Damaged;
    tally->failed += outcome.status == Outcome::Failed;
    if (outcome.status == Outcome::Damaged) {
        const bool repairable = outcome.foreseen == RepairOutcome::Repaired;
        tally->repairable += repairable;
        tally->notRepairable += !repairable;
    }
}

void Warn(const std::vector<std::string>& warnings, Tally* tally)
{
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "repair-file: %s\n", Printable(warning).c_str());
    tally->warned = tally->warned || !warnings.empty();
}

void RunFolder(const IFileRepairFactory& factory, const Arguments& args, const std::string& folder, Tally* tally)
{
    const BatchRepairOptions options = BatchOptions(args, folder);
    if (args.enhanceProfile) {
        std::vector<std::string> warnings;
        const std::vector<fs::path> files = features::BatchRepairFeature::CollectFiles(options, &warnings);
        Warn(warnings, tally);
        for (const fs::path& file : files)
            Emit(EnhanceOne(factory, args, file.string()), tally);
        return;
    }
    const std::unique_ptr<IBatchRepair> batch = factory.CreateBatchRepair();
    const RepairBatchReport report =
        args.mode == RepairMode::AnalyzeOnly ? batch->Analyze(options, nullptr) : batch->Repair(options, nullptr);
    Warn(report.warnings, tally);
    for (const RepairItemReport& item : report.items) {
        const RepairForecast forecast = ForeseeRepair(item, [&](const std::string& trialFolder) {
            const BatchRepairOptions trial = BatchOptions(TrialRun(args, trialFolder), folder);
            return features::BatchRepairFeature::RunOne(item.input.path, trial, trial.mode, nullptr);
        });
        Emit(Describe(item.input.path, item, forecast), tally);
    }
    for (const std::string& file : report.unrecognised)
        std::fprintf(stderr, "repair-file: %s: skipped: no repair takes this kind of file\n", Printable(file).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (const auto problem = ParseArguments(argc, argv, &args))
        return Usage(*problem);

    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<IFileRepairFactory> factory = CreateFileRepairFactory();
    // No output of this run replaces a file it was given, named or in a folder.
    std::vector<fs::path> given;
    for (const std::string& input : args.inputs) {
        if (!IsFolder(input)) {
            given.emplace_back(input);
            continue;
        }
        std::vector<std::string> ignored;
        for (fs::path& file : features::BatchRepairFeature::CollectFiles(BatchOptions(args, input), &ignored))
            given.push_back(std::move(file));
    }
    const common::RunInputsScope inputs(given);
    Tally tally;
    for (const std::string& input : args.inputs) {
        if (IsFolder(input))
            RunFolder(*factory, args, input, &tally);
        else if (args.enhanceProfile)
            Emit(EnhanceOne(*factory, args, input), &tally);
        else
            Emit(DescribeOne(*factory, args, input), &tally);
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string analysisCounts = args.mode == RepairMode::AnalyzeOnly
                                           ? " damaged=" + std::to_string(tally.damaged) +
                                                 " repairable=" + std::to_string(tally.repairable)
                                           : std::string();
    std::printf("repaired=%llu partial=%llu unchanged=%llu failed=%llu%s seconds=%.3f\n",
                (unsigned long long)tally.repaired, (unsigned long long)tally.partial,
                (unsigned long long)tally.unchanged, (unsigned long long)tally.failed, analysisCounts.c_str(),
                seconds);
    return tally.failed > 0 || tally.partial > 0 || tally.notRepairable > 0 || tally.warned ? kSomeFailed : kAllWell;
}
