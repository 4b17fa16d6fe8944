// cleanup-cli duplicates: one line per copy of every group found,
//   dup<TAB>group<TAB>hash<TAB>size<TAB>kept|copy|removed|refused<TAB>path[<TAB>message]
// each followed by one line per further name (hard link) of that same copy,
// which goes or stays with it,
//   name<TAB>group<TAB>path of the copy<TAB>further name
// then the summary line; freed= counts the bytes the removal gave back to the
// file system (none when copies were moved into the quarantine, nor the
// blocks a copy shares with another file), and freed-later=, only when
// there are any, those it gets back once other processes close copies they
// held open. Warnings go to standard error.

#include "cleanup_cli_duplicates.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cleanup_cli_output.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace cleanup_cli {

namespace {

const char* const kDuplicatesUsage =
    "usage: cleanup-cli duplicates [--min-size N] [--max-size N] [--include PAT]... [--exclude PAT]...\n"
    "                              [--same-name] [--empty] [--hidden] [--readonly] [--follow-links]\n"
    "                              [--no-recurse] [--keep first|newest|oldest] [--remove delete|quarantine]\n"
    "                              [--quarantine-dir DIR] ROOT...\n";

int DuplicatesUsage(const std::string& message)
{
    std::fprintf(stderr, "cleanup-cli: %s\n%s", message.c_str(), kDuplicatesUsage);
    return 2;
}

bool ParseCount(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return false;
    value = std::stoull(text);
    return true;
}

const char* CopyWord(const sys_cleaning::DuplicateFile& file, bool removalAsked)
{
    if (file.kept)
        return "kept";
    if (file.deleted)
        return "removed";
    return removalAsked ? "refused" : "copy";
}

// Parses the options; an empty text on success, else what was wrong.
std::string ParseDuplicateArguments(const std::vector<std::string>& args, sys_cleaning::DuplicateOptions& options)
{
    bool minGiven = false;
    bool empty = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--min-size" || arg == "--max-size" || arg == "--include" ||
                                arg == "--exclude" || arg == "--keep" || arg == "--remove" ||
                                arg == "--quarantine-dir";
        std::string value;
        if (takesValue) {
            if (i + 1 >= args.size() || !UnescapeField(args[++i], value))
                return arg + " needs a value";
        }
        if (arg == "--min-size") {
            if (!ParseCount(value, options.minSizeBytes))
                return "bad size: " + value;
            minGiven = true;
        } else if (arg == "--max-size") {
            if (!ParseCount(value, options.maxSizeBytes))
                return "bad size: " + value;
        } else if (arg == "--include") {
            options.includePatterns.push_back(value);
        } else if (arg == "--exclude") {
            options.excludePatterns.push_back(value);
        } else if (arg == "--keep") {
            if (value != "first" && value != "newest" && value != "oldest")
                return "bad keep policy: " + value;
            options.keepPolicy = value;
        } else if (arg == "--remove") {
            if (value != "delete" && value != "quarantine")
                return "bad removal: " + value;
            options.removeDuplicates = true;
            options.moveToQuarantine = value == "quarantine";
        } else if (arg == "--quarantine-dir") {
            options.quarantineDirectory = value;
        } else if (arg == "--same-name") {
            options.sameNameOnly = true;
        } else if (arg == "--empty") {
            empty = true;
        } else if (arg == "--hidden") {
            options.includeHidden = true;
        } else if (arg == "--readonly") {
            options.includeReadOnly = true;
        } else if (arg == "--follow-links") {
            options.followSymlinks = true;
        } else if (arg == "--no-recurse") {
            options.recursive = false;
        } else if (arg.rfind("--", 0) == 0) {
            return "unknown argument: " + arg;
        } else {
            std::string root;
            if (!UnescapeField(arg, root))
                return "malformed escape in " + arg;
            options.roots.push_back(sys_cleaning::common::AbsolutePath(root));
        }
    }
    // Empty files take part only with both the flag and a lower bound of 0;
    // --empty gives both unless a lower bound was named.
    options.includeZeroByte = empty;
    if (empty && !minGiven)
        options.minSizeBytes = 0;
    if (options.roots.empty())
        return "duplicates needs at least one root";
    return {};
}

} // namespace

int RunDuplicates(const std::vector<std::string>& args)
{
    sys_cleaning::DuplicateOptions options;
    const std::string problem = ParseDuplicateArguments(args, options);
    if (!problem.empty())
        return DuplicatesUsage(problem);
    const auto start = std::chrono::steady_clock::now();
    const sys_cleaning::DuplicateReport report =
        sys_cleaning::CreateSysCleaningFactory()->CreateDuplicateFileAnalysis()->Analyze(options, nullptr);
    uint64_t files = 0;
    uint64_t removed = 0;
    for (size_t g = 0; g < report.groups.size(); ++g) {
        const sys_cleaning::DuplicateGroup& group = report.groups[g];
        for (const sys_cleaning::DuplicateFile& file : group.files) {
            files += 1;
            removed += file.deleted ? 1 : 0;
            std::vector<std::string> fields{"dup", std::to_string(g + 1), group.hash, std::to_string(group.sizeBytes),
                                            CopyWord(file, options.removeDuplicates), EscapeField(file.path)};
            if (!file.message.empty())
                fields.push_back(EscapeField(file.message));
            PrintLine(fields);
            for (const std::string& name : file.otherNames)
                PrintLine({"name", std::to_string(g + 1), EscapeField(file.path), EscapeField(name)});
        }
    }
    for (const std::string& warning : report.warnings)
        std::fprintf(stderr, "warning: %s\n", EscapeField(warning).c_str());
    if (!report.result.ok)
        PrintError(report.result.code, report.result.message);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::pair<std::string, std::string>> counts{
        {"groups", std::to_string(report.groups.size())},
        {"files", std::to_string(files)},
        {"scanned", std::to_string(report.filesScanned)},
        {"reclaimable", std::to_string(report.reclaimableBytes)},
        {"removed", std::to_string(removed)},
        {"hardlinks", std::to_string(report.hardLinksSkipped)},
        {"failed", std::to_string(report.failedCount)},
        {"freed", std::to_string(report.freedBytes)}};
    AddFreedLater(counts, report.freedLaterBytes);
    PrintSummary(report.result.code, counts, seconds);
    return report.result.ok ? 0 : 1;
}

} // namespace cleanup_cli
