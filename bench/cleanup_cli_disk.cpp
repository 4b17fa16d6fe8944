/*
 * Turns the arguments of a disk scan into DiskAnalyzeOptions, runs the analysis and prints its
 * report as TAB-separated lines. Arguments are checked in full before the scan starts, so a bad
 * one ends the run with usage text on standard error and status 2. Once the scan has run, its
 * findings come first, then an error line if it failed, then the summary; the status is 0 or 1
 * after the report's result.
 */
#include "cleanup_cli_disk.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "cleanup_cli_output.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace cleanup_cli {

// The extern declaration in the header gives this constant external linkage; a const pointer at
// namespace scope would otherwise be local to this file.
const char* const kDiskUsageUsage =
    "       cleanup-cli disk-usage DIR [--follow-links] [--max-depth N] [--min-size N] [--top N] [--no-dot]\n"
    "                              [--exclude PAT]... [--no-tree]\n";

namespace {

// The limits the cleanup controller asks for.
constexpr uint64_t kDefaultTop = 80;

int BadDiskArguments(const std::string& message)
{
    std::fprintf(stderr, "cleanup-cli: %s\nusage:\n%s", message.c_str(), kDiskUsageUsage);
    return 2;
}

std::optional<uint64_t> ParseCount(const std::string& text)
{
    // The digit test also keeps out signs and blanks, which stoull accepts: "-1" would wrap to a
    // huge number. Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so stoull cannot throw here.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}

// Keeps the order the report has, with no sorting or cutting here. Paths, extension keys and
// warnings are escaped because they may hold TABs or line breaks, which would split a line.
void PrintReport(const sys_cleaning::DiskReport& report)
{
    for (const sys_cleaning::FileStat& file : report.topFiles)
        PrintLine({"top-file", std::to_string(file.size), EscapeField(file.path)});
    for (const sys_cleaning::DirectoryStat& folder : report.topDirectories)
        PrintLine({"top-dir", std::to_string(folder.size), std::to_string(folder.fileCount),
                   std::to_string(folder.directoryCount), EscapeField(folder.path)});
    // Bytes and counts sit in separate maps under the same key; an extension without a count entry
    // is printed with 0.
    for (const auto& [key, bytes] : report.extensionBytes) {
        const auto count = report.extensionCounts.find(key);
        PrintLine({"ext", EscapeField(key), std::to_string(bytes),
                   std::to_string(count == report.extensionCounts.end() ? 0 : count->second)});
    }
    for (const auto& [label, bytes] : report.ageBuckets)
        PrintLine({"age", label, std::to_string(bytes)});
    for (const std::string& path : report.emptyDirectories)
        PrintLine({"empty", EscapeField(path)});
    for (const std::string& warning : report.warnings)
        PrintLine({"warning", EscapeField(warning)});
}

} // namespace

int RunDiskUsage(const std::vector<std::string>& args)
{
    sys_cleaning::DiskAnalyzeOptions options;
    options.topFileCount = kDefaultTop;
    options.topDirectoryCount = kDefaultTop;
    bool havePath = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--follow-links") {
            options.followLinks = true;
        } else if (arg == "--no-dot") {
            options.includeDotEntries = false;
        } else if (arg == "--no-tree") {
            options.buildTree = false;
        } else if (arg == "--max-depth" || arg == "--min-size" || arg == "--top" || arg == "--exclude") {
            if (i + 1 >= args.size())
                return BadDiskArguments(arg + " needs a value");
            // The next argument is taken as the value whatever it looks like, so "--top --no-dot"
            // fails as a bad count instead of setting two options.
            const std::string& value = args[++i];
            if (arg == "--exclude") {
                std::string pattern;
                if (!UnescapeField(value, pattern))
                    return BadDiskArguments("malformed escape in " + value);
                options.excludePatterns.push_back(pattern);
                // A pattern is text, so it must skip the number parsing below.
                continue;
            }
            const std::optional<uint64_t> number = ParseCount(value);
            // The range is tested before the cast to 32 bits, which would turn 4294967296 into a
            // depth of 0.
            if (!number || (arg == "--max-depth" && *number > UINT32_MAX))
                return BadDiskArguments("not a count: " + value);
            if (arg == "--max-depth")
                options.maxDepth = static_cast<uint32_t>(*number);
            else if (arg == "--min-size")
                options.minFileSize = *number;
            else
                options.topFileCount = options.topDirectoryCount = *number;
        } else if (arg.rfind("--", 0) == 0 || havePath) {
            // A second folder also ends here. The prefix is tested on the raw argument, so a
            // folder named "--x" can be given as "./--x".
            return BadDiskArguments("unknown argument: " + arg);
        } else {
            if (!UnescapeField(arg, options.path))
                return BadDiskArguments("malformed escape in " + arg);
            havePath = true;
        }
    }
    if (!havePath)
        return BadDiskArguments("disk-usage needs a folder");

    const auto start = std::chrono::steady_clock::now();
    const auto analysis = sys_cleaning::CreateSysCleaningFactory()->CreateDiskAnalysis();
    const sys_cleaning::DiskReport report = analysis->Analyze(options, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Printed even when the analysis failed, so whatever it did collect is still shown ahead of
    // the error line.
    PrintReport(report);
    if (!report.result.ok)
        PrintError(report.result.code, report.result.message);
    PrintSummary(report.result.code,
                 {{"files", std::to_string(report.fileCount)},
                  {"dirs", std::to_string(report.directoryCount)},
                  {"bytes", std::to_string(report.totalBytes)},
                  {"skipped", std::to_string(report.skippedCount)},
                  {"warnings", std::to_string(report.warnings.size())}},
                 seconds);
    return report.result.ok ? 0 : 1;
}

} // namespace cleanup_cli
