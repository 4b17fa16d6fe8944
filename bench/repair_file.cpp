// repair-file: runs the repair backend over files and folders from the command
// line, as the repair controller would, for tests, benchmarks and scripts.
//
//   repair-file [--analyze-only | --mode quick|advanced|extract-only]
//               [--kind auto|photo|audio|video|document] [--sample FILE]
//               [--preview] [--overwrite] [--out DIR] FILE_OR_FOLDER...
//   repair-file --enhance PROFILE --provider NAME [--dry-run] [--overwrite]
//               [--out DIR] FILE_OR_FOLDER...
//
// --enhance runs the enhancement feature instead of a repair and prints each
// external command text it composes on standard error, one per line.
// Folders are walked recursively (regular files, in path order). With --kind
// auto each file goes to the feature of its detected category (an archive to
// the document feature). One line per input:
//   <status> TAB <kind> TAB <input> TAB <output or -> TAB <findings>
// status: repaired (output written), unchanged (nothing written) or failed;
// findings: the damage kinds in report order joined by ",", "-" for none, and
// ",error=<code>" for a failed item (its message goes to standard error).
// Last line: repaired=N unchanged=M failed=K seconds=S.
// Exit status: 0 nothing failed, 1 an input failed or could not be read,
// 2 bad arguments.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AiEnhancementFeature.h"
#include "AudioRepairFeature.h"
#include "CommonTypes.h"
#include "CoreUtil.h"
#include "DocumentRepairFeature.h"
#include "FormatDetection.h"
#include "PhotoRepairFeature.h"
#include "RepairReport.h"

namespace fs = std::filesystem;
using namespace data_repair;

namespace {

enum Exit { kAllWell = 0, kSomeFailed = 1, kUsage = 2 };

// Detection looks at the leading bytes; only the loose transport-stream test
// reads further, and only when nothing else decided.
constexpr std::uint64_t kDetectionHead = 64 * 1024;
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
    std::optional<std::string> enhanceProfile;
    std::string provider;
    bool dryRun = false;
    std::vector<std::string> inputs;
};

struct Outcome {
    std::string line;
    std::string error;
    std::vector<std::string> commands;
    enum { Repaired, Unchanged, Failed } status = Failed;
};

int Usage(const std::string& message)
{
    std::fprintf(stderr,
                 "repair-file: %s\nusage: repair-file [--analyze-only | --mode quick|advanced|extract-only] "
                 "[--kind auto|photo|audio|video|document] [--sample FILE] [--preview] [--overwrite] [--out DIR] "
                 "FILE_OR_FOLDER...\n       repair-file --enhance PROFILE --provider NAME [--dry-run] [--overwrite] [--out DIR] "
                 "FILE_OR_FOLDER...\n",
                 message.c_str());
    return kUsage;
}

std::optional<std::string> ParseArguments(int argc, char** argv, Arguments* args)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            (void)name;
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
            const auto mode = value("--mode");
            if (!mode || (*mode != "quick" && *mode != "advanced" && *mode != "extract-only"))
                return "--mode takes quick, advanced or extract-only";
            args->mode = RepairModeFromString(*mode);
        } else if (arg == "--kind") {
            const auto kind = value("--kind");
            if (!kind || (*kind != "auto" && *kind != "photo" && *kind != "audio" && *kind != "video" &&
                          *kind != "document"))
                return "--kind takes auto, photo, audio, video or document";
            args->kind = *kind;
        } else if (arg == "--sample" || arg == "--out") {
            const auto text = value(arg.c_str());
            if (!text || text->empty())
                return arg + " needs a path";
            (arg == "--sample" ? args->sample : args->outputDirectory) = *text;
        } else if (arg == "--enhance" || arg == "--provider") {
            const auto text = value(arg.c_str());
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
    if (args->enhanceProfile && (args->modeGiven || args->kind != "auto" || !args->sample.empty() || args->preview))
        return "--enhance takes no repair options";
    return std::nullopt;
}

// Files in path order; a folder that cannot be walked is an input that failed.
std::vector<std::string> CollectInputs(const std::vector<std::string>& roots, std::vector<std::string>* unreadable)
{
    std::vector<std::string> files;
    for (const std::string& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            files.push_back(root);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError))
                found.push_back(it->path().string());
        }
        if (ec)
            unreadable->push_back(root + ": " + ec.message());
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

RepairCategory RouteByContent(const std::string& input, std::string* error)
{
    const fs::path path(input);
    ByteBuffer head = common::ReadBinaryHead(path, kDetectionHead, error);
    if (head.empty() && !error->empty())
        return RepairCategory::Unknown;
    RepairCategory category = common::DetectCategory(path, head);
    if (category == RepairCategory::Unknown && head.size() == kDetectionHead) {
        head = common::ReadBinaryFile(path, error);
        if (head.empty() && !error->empty())
            return RepairCategory::Unknown;
        category = common::DetectCategory(path, head);
    }
    return category == RepairCategory::Archive ? RepairCategory::Document : category;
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

// Every repair feature answers both calls the same way.
template <class Feature>
RepairItemReport AnalyzeOrRepair(const Feature& feature, const RepairOptions& options)
{
    return options.mode == RepairMode::AnalyzeOnly ? feature.Analyze(options, nullptr)
                                                   : feature.Repair(options, nullptr);
}

RepairItemReport RunOne(const Arguments& args, const std::string& input)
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
        category = RouteByContent(input, &error);
        if (!error.empty())
            return common::FailedReport(RepairCategory::Unknown, options.mode, options.input, Result::Error(2, error));
    } else {
        category = CategoryOfKind(args.kind);
    }
    switch (category) {
    case RepairCategory::Photo:
        return AnalyzeOrRepair(features::PhotoRepairFeature(), options);
    case RepairCategory::Audio:
        return AnalyzeOrRepair(features::AudioRepairFeature(), options);
    case RepairCategory::Document:
        return AnalyzeOrRepair(features::DocumentRepairFeature(), options);
    default:
        break;
    }
    if (category == RepairCategory::Unknown)
        return NoFeature(options, category, "no repair feature recognises this file");
    return NoFeature(options, category, ToString(category) + " repair is not available in this build");
}

Outcome Describe(const std::string& input, const RepairItemReport& report)
{
    Outcome outcome;
    std::string findings;
    for (const RepairFinding& finding : report.findings)
        findings += (findings.empty() ? "" : ",") + ToString(finding.kind);
    const char* status = "failed";
    if (!report.result.ok) {
        findings += (findings.empty() ? "" : ",") + std::string("error=") + std::to_string(report.result.code);
        outcome.error = input + ": " + report.result.message;
    } else if (report.outputWritten) {
        outcome.status = Outcome::Repaired;
        status = "repaired";
    } else {
        outcome.status = Outcome::Unchanged;
        status = "unchanged";
    }
    const std::string output = report.outputWritten ? report.primaryArtifact.path : "-";
    outcome.line = std::string(status) + "\t" + ToString(report.category) + "\t" + input + "\t" + output + "\t" +
                   (findings.empty() ? "-" : findings);
    return outcome;
}

RepairItemReport EnhanceOne(const Arguments& args, const std::string& input)
{
    AiEnhancementOptions options;
    options.input = common::MakeFileRef(input);
    options.profile = *args.enhanceProfile;
    options.outputDirectory = args.outputDirectory;
    options.overwrite = args.overwrite;
    options.provider.name = args.provider;
    options.dryRun = args.dryRun;
    return features::AiEnhancementFeature().Enhance(options, nullptr);
}

Outcome Process(const Arguments& args, const std::string& input)
{
    if (!args.enhanceProfile)
        return Describe(input, RunOne(args, input));
    const RepairItemReport report = EnhanceOne(args, input);
    Outcome outcome = Describe(input, report);
    outcome.commands = report.externalCommands;
    return outcome;
}

// Analysis writes nothing, so files can be analysed side by side; lines still
// come out in input order and each worker holds one file at a time.
template <typename Emit>
void AnalyzeInParallel(const Arguments& args, const std::vector<std::string>& files, Emit emit)
{
    const unsigned workers = std::max(1u, std::min({4u, std::thread::hardware_concurrency(), unsigned(files.size())}));
    std::vector<std::optional<Outcome>> done(files.size());
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
                Outcome outcome = Process(args, files[i]);
                std::lock_guard<std::mutex> lock(mutex);
                done[i] = std::move(outcome);
                ready.notify_all();
            }
        });
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return done[i].has_value(); });
        Outcome outcome = std::move(*done[i]);
        done[i].reset();
        lock.unlock();
        emit(outcome);
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (const auto problem = ParseArguments(argc, argv, &args))
        return Usage(*problem);

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> unreadable;
    const std::vector<std::string> files = CollectInputs(args.inputs, &unreadable);

    std::uint64_t repaired = 0, unchanged = 0, failed = unreadable.size();
    for (const std::string& problem : unreadable)
        std::fprintf(stderr, "repair-file: cannot walk folder %s\n", problem.c_str());
    auto emit = [&](const Outcome& outcome) {
        std::printf("%s\n", outcome.line.c_str());
        for (const std::string& command : outcome.commands)
            std::fprintf(stderr, "%s\n", command.c_str());
        if (!outcome.error.empty())
            std::fprintf(stderr, "repair-file: %s\n", outcome.error.c_str());
        repaired += outcome.status == Outcome::Repaired;
        unchanged += outcome.status == Outcome::Unchanged;
        failed += outcome.status == Outcome::Failed;
    };
    if (args.mode == RepairMode::AnalyzeOnly && files.size() > 1) {
        AnalyzeInParallel(args, files, emit);
    } else {
        for (const std::string& file : files)
            emit(Process(args, file));
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("repaired=%llu unchanged=%llu failed=%llu seconds=%.3f\n", (unsigned long long)repaired,
                (unsigned long long)unchanged, (unsigned long long)failed, seconds);
    return failed > 0 ? kSomeFailed : kAllWell;
}
