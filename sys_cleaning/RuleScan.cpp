#include "sys_cleaning/RuleScan.h"

#include <algorithm>
#include <deque>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/DirectoryReader.h"
#include "sys_cleaning/ApiStringConverters.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace fs = std::filesystem;
namespace platform = vemtra::platform;

namespace sys_cleaning::features::common {

using sys_cleaning::common::ExpandVariables;
using sys_cleaning::common::NowUnixSeconds;
using sys_cleaning::common::PathKey;
using sys_cleaning::common::PathSize;
using sys_cleaning::common::WildcardMatch;

namespace {

// An absolute path without empty, "." or ".." components is its own normal form.
bool IsNormalAbsolute(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const size_t length = end - start;
        if (length == 0 && end != path.size())
            return false;
        if ((length == 1 && path[start] == '.') || (length == 2 && path.compare(start, 2, "..") == 0))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::string ScopePath(const std::string& path)
{
    if (IsNormalAbsolute(path))
        return PathKey(path);
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        absolute = path;
    return PathKey(absolute.lexically_normal().generic_string());
}

bool WithinScope(const std::string& path, const std::string& scope)
{
    if (path == scope)
        return true;
    if (scope.size() > path.size() || path.compare(0, scope.size(), scope) != 0)
        return false;
    return scope.back() == '/' || path[scope.size()] == '/';
}

namespace {

constexpr uint32_t kDepthNotGiven = 4294967295u;

std::string Join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string FileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentFolder(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    return parent.string();
}

// Everything one Analyze call keeps while it runs.
class Scan {
public:
    Scan(const SafetyPolicy& policy, IProgress* progress, AnalysisReport& report, std::vector<std::string> scopes)
        : policy_(policy), progress_(progress), report_(report), scopes_(std::move(scopes))
    {
    }

    bool Cancelled() const { return progress_ && progress_->IsCancelled(); }
    std::deque<CleanTarget>& Targets() { return targets_; }
    const std::vector<std::string>& Scopes() const { return scopes_; }

    void AddWarning(const std::string& line) { report_.warnings.push_back(line); }

    void WarnScanError(const std::string& path, int errorNumber)
    {
        if (errorNumber == 0 || errorNumber == ENOENT || errorNumber == ENOTDIR)
            return;
        bool accessDenied = errorNumber == EACCES || errorNumber == EPERM;
        if (errorNumber == EINVAL)
            accessDenied = platform::probeOpenForReading(path) == EACCES;
        const std::error_code error(errorNumber, std::generic_category());
        const std::string line = std::string(accessDenied ? "scan-access-denied: " : "scan-read-error: ") + path + " (" +
                                 error.category().name() + ":" + std::to_string(error.value()) + ")";
        if (warned_.insert(line).second)
            report_.warnings.push_back(line);
    }

    std::vector<std::string> ExpandRoot(const std::string& rootText);
    void ScanRuleRoot(const CleaningRule& rule, const std::string& root);

private:
    bool OverlapsScope(const std::string& path) const;
    bool InScope(const std::string& path) const;
    // folder, when given, is the open folder that holds item.
    void PushTarget(const CleaningRule& rule, const std::string& root, const std::string& item, uint32_t depth,
                    bool typeKnown, bool isDirectory, const platform::OpenDirectory* folder = nullptr);

    const SafetyPolicy& policy_;
    IProgress* progress_;
    AnalysisReport& report_;
    std::vector<std::string> scopes_;
    // The policy form of the folder whose entries are being pushed.
    const std::string& PolicyFolder(const std::string& folder)
    {
        if (folder != cachedFolder_) {
            cachedFolder_ = folder;
            cachedPolicyFolder_ = SafetyPolicy::PolicyPath(folder);
        }
        return cachedPolicyFolder_;
    }

    // A deque never moves what it holds as it grows: the raw list can be large.
    std::deque<CleanTarget> targets_;
    std::unordered_set<std::string> warned_;
    std::string cachedFolder_;
    std::string cachedPolicyFolder_;
};

bool Scan::OverlapsScope(const std::string& path) const
{
    if (scopes_.empty())
        return true;
    const std::string form = ScopePath(path);
    return std::any_of(scopes_.begin(), scopes_.end(), [&](const std::string& scope) {
        return WithinScope(form, scope) || WithinScope(scope, form);
    });
}

bool Scan::InScope(const std::string& path) const
{
    if (scopes_.empty())
        return true;
    const std::string form = ScopePath(path);
    return std::any_of(scopes_.begin(), scopes_.end(),
                       [&](const std::string& scope) { return WithinScope(form, scope); });
}

bool MatchesAnyRulePattern(const std::vector<std::string>& patterns, const std::string& root, const std::string& item,
                           std::string* matchedPattern)
{
    std::string relative;
    bool relativeMade = false;
    for (const std::string& written : patterns) {
        std::string pattern = written;
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
        std::string subject;
        if (pattern.find('/') == std::string::npos) {
            subject = FileName(item);
        } else {
            if (!relativeMade) {
                relative = fs::path(item).lexically_relative(root).generic_string();
                relativeMade = true;
            }
            subject = relative.empty() || relative == "." ? FileName(item) : relative;
        }
        if (WildcardMatch(pattern, subject)) {
            if (matchedPattern)
                *matchedPattern = written;
            return true;
        }
    }
    return false;
}

bool IsFolderRule(const CleaningRule& rule)
{
    return rule.itemType == ItemType::Directory || rule.itemType == ItemType::PackageCache;
}

bool OldEnough(int64_t modifiedSeconds, uint64_t minAgeSeconds)
{
    if (minAgeSeconds == 0)
        return true;
    const uint64_t modified = static_cast<uint64_t>(modifiedSeconds);
    const uint64_t now = NowUnixSeconds();
    if (modified == 0 || modified >= now)
        return false;
    return now - modified >= minAgeSeconds;
}

void Scan::PushTarget(const CleaningRule& rule, const std::string& root, const std::string& item, uint32_t depth,
                      bool typeKnown, bool isDirectory, const platform::OpenDirectory* folder)
{
    if (!typeKnown) {
        const platform::EntryStatus status = platform::entryStatus(item, true);
        isDirectory = status.error == 0 && status.kind == platform::EntryKind::Directory;
    }
    // Folders are items of folder rules only; a directory rule takes no files.
    if (isDirectory ? !IsFolderRule(rule) : rule.itemType == ItemType::Directory)
        return;
    if (Cancelled())
        return;
    // The walk has already left links out; a direct root match has not.
    if (!typeKnown && !rule.followSymlinks && platform::entryStatus(item, false).kind == platform::EntryKind::Symlink)
        return;
    if (depth == kDepthNotGiven) {
        const fs::path relative = fs::path(item).lexically_relative(root);
        const auto count = static_cast<uint32_t>(std::distance(relative.begin(), relative.end()));
        depth = count == 0 ? 0 : count - 1;
    }
    if (rule.maxDepth != 0 && rule.maxDepth < depth)
        return;
    std::string matched;
    if (!MatchesAnyRulePattern(rule.patterns, root, item, &matched))
        return;
    if (!rule.excludePatterns.empty() && MatchesAnyRulePattern(rule.excludePatterns, root, item, nullptr))
        return;

    const platform::EntryStatus status =
        folder ? folder->status(FileName(item), true) : platform::entryStatus(item, true);
    if (status.error != 0) {
        WarnScanError(item, status.error);
        return;
    }
    // Sockets, pipes and device nodes are never cleaned as files.
    if (!isDirectory && status.kind != platform::EntryKind::Regular)
        return;
    if (!OldEnough(status.modifiedSeconds, rule.minAgeSeconds))
        return;
    uint64_t size = status.size;
    if (isDirectory && rule.id == "windows.search.index.rebuild") {
        // The index is judged by the space it holds on disk.
        if (!SearchIndexBytes(item, size, progress_)) {
            if (!Cancelled())
                AddWarning("scan-read-error: " + item + " (cannot measure allocated index bytes)");
            return;
        }
    } else if (isDirectory) {
        size = PathSize(item, progress_);
    }
    if (Cancelled())
        return;
    if ((rule.minSizeBytes != 0 && size < rule.minSizeBytes) || (rule.maxSizeBytes != 0 && size > rule.maxSizeBytes))
        return;

    CleanTarget target;
    target.ruleId = rule.id;
    target.displayName = rule.name;
    target.category = rule.category;
    target.path = item;
    target.sourceRoot = root;
    target.matchedPattern = matched;
    target.itemType = rule.itemType;
    target.action = rule.action;
    target.risk = rule.risk;
    target.size = size;
    target.confidence = rule.confidence;
    target.requiresElevation = rule.requiresElevation;
    const SafetyVerdict verdict = typeKnown && !rule.followSymlinks
                                      ? policy_.EvaluateTargetAt(target, PolicyFolder(ParentFolder(item)))
                                      : policy_.EvaluateTarget(target);
    target.protectedByPolicy = verdict.protectedByPolicy;
    target.reason = verdict.reason;
    if (target.protectedByPolicy && !target.reason.empty())
        AddWarning("protected target candidate: " + target.path + " (" + target.reason + ")");
    targets_.push_back(std::move(target));
}

void Scan::ScanRuleRoot(const CleaningRule& rule, const std::string& root)
{
    if (Cancelled() || !OverlapsScope(root))
        return;
    const platform::EntryStatus own = platform::entryStatus(root, false);
    if (!rule.followSymlinks && own.error == 0 && own.kind == platform::EntryKind::Symlink)
        return;
    const platform::EntryStatus status = platform::entryStatus(root, true);
    if (rule.allowDirectRootMatch && InScope(root) && status.error == 0 &&
        (status.kind == platform::EntryKind::Regular ||
         (status.kind == platform::EntryKind::Directory && IsFolderRule(rule)))) {
        ++report_.scannedItems;
        PushTarget(rule, ParentFolder(root), root, kDepthNotGiven, false, false);
        return;
    }
    if (status.error != 0 || status.kind != platform::EntryKind::Directory)
        return;

    // Folders are told apart by device and inode, so a link loop (when links
    // are followed) or a folder reached twice is listed once.
    std::set<std::pair<uint64_t, uint64_t>> listed;
    std::vector<std::pair<std::string, uint32_t>> stack{{root, 0}};
    while (!stack.empty()) {
        if (Cancelled())
            return;
        const auto [folder, depth] = std::move(stack.back());
        stack.pop_back();
        const platform::OpenDirectory opened(folder);
        const platform::DirectoryListing& listing = opened.listing();
        if (listing.openFailed) {
            WarnScanError(folder, listing.error);
            continue;
        }
        if (!listed.insert({listing.device, listing.inode}).second)
            continue;
        for (const platform::DirectoryEntry& entry : listing.entries) {
            if (Cancelled())
                return;
            const std::string path = Join(folder, entry.name);
            if (!OverlapsScope(path))
                continue;
            platform::EntryKind kind = entry.kind;
            if (kind == platform::EntryKind::Unknown) {
                const platform::EntryStatus linkStatus = opened.status(entry.name, false);
                if (linkStatus.error != 0) {
                    WarnScanError(path, linkStatus.error);
                    continue;
                }
                kind = linkStatus.kind;
            }
            if (!rule.followSymlinks && kind == platform::EntryKind::Symlink)
                continue;
            if (MatchesAnyRulePattern(rule.excludePatterns, root, path, nullptr))
                continue;
            if (kind == platform::EntryKind::Symlink) {
                const platform::EntryStatus target = opened.status(entry.name, true);
                if (target.error != 0) {
                    WarnScanError(path, target.error);
                    continue;
                }
                kind = target.kind;
            }
            const bool isDirectory = kind == platform::EntryKind::Directory;
            ++report_.scannedItems;
            if (InScope(path))
                PushTarget(rule, root, path, depth, true, isDirectory, &opened);
            if (isDirectory && rule.recursive && (rule.maxDepth == 0 || depth < rule.maxDepth))
                stack.emplace_back(path, depth + 1);
        }
        if (listing.error != 0)
            WarnScanError(folder, listing.error);
    }
}

std::vector<std::string> Scan::ExpandRoot(const std::string& rootText)
{
    const std::string expanded = ExpandVariables(rootText);
    if (expanded.empty())
        return {};
    // ".." is resolved here, so the policy judges the folder that is walked.
    std::string normal = PathKey(fs::path(expanded).lexically_normal().generic_string());
    if (normal.find_first_of("*?") == std::string::npos)
        return {normal};

    const fs::path path(normal);
    std::vector<std::string> candidates{path.root_path().string()};
    for (const fs::path& component : path.relative_path()) {
        if (Cancelled())
            return {};
        const std::string name = component.string();
        if (name.empty())
            continue;
        std::vector<std::string> next;
        if (name.find_first_of("*?") == std::string::npos) {
            for (const std::string& candidate : candidates)
                next.push_back(candidate.empty() ? name : Join(candidate, name));
        } else {
            for (const std::string& candidate : candidates) {
                if (Cancelled())
                    return {};
                const std::string folder = candidate.empty() ? "." : candidate;
                const platform::EntryStatus status = platform::entryStatus(folder, true);
                if (status.error != 0) {
                    WarnScanError(folder, status.error);
                    continue;
                }
                if (status.kind != platform::EntryKind::Directory)
                    continue;
                const platform::DirectoryListing listing = platform::listDirectory(folder);
                for (const platform::DirectoryEntry& entry : listing.entries) {
                    if (WildcardMatch(name, entry.name))
                        next.push_back(candidate.empty() ? entry.name : Join(candidate, entry.name));
                }
                if (listing.error != 0)
                    WarnScanError(folder, listing.error);
            }
        }
        candidates = std::move(next);
        if (candidates.empty())
            return {};
    }
    return candidates;
}

bool IsFolderTarget(const CleanTarget& target)
{
    if (target.itemType != ItemType::Directory && target.itemType != ItemType::PackageCache)
        return false;
    const platform::EntryStatus status = platform::entryStatus(target.path, true);
    return status.error == 0 && status.kind == platform::EntryKind::Directory;
}

// Sorts and merges the raw targets into the plan. Returns false when cancelled.
bool AddTargetsToPlan(std::deque<CleanTarget>& targets, AnalysisReport& report, IProgress* progress)
{
    // Targets are large records: sort their places, not the records.
    std::vector<size_t> order(targets.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t left, size_t right) {
        const CleanTarget& a = targets[left];
        const CleanTarget& b = targets[right];
        if (a.risk != b.risk)
            return a.risk < b.risk;
        if (a.ruleId != b.ruleId)
            return a.ruleId < b.ruleId;
        return a.path < b.path;
    });
    std::unordered_set<std::string> taken;
    taken.reserve(targets.size());
    std::vector<std::string> places;
    places.reserve(targets.size());
    report.plan.targets.reserve(targets.size());
    for (size_t index : order) {
        CleanTarget& target = targets[index];
        if (progress && progress->IsCancelled())
            return false;
        std::string place = ScopePath(target.path);
        if (!taken.insert(place + "|" + ToString(target.action)).second)
            continue;
        places.push_back(std::move(place));
        report.plan.targets.push_back(std::move(target));
    }

    // A place inside a folder target of the plan is already in that folder's
    // size: its bytes count once.
    std::unordered_set<std::string> folders;
    for (size_t i = 0; i < places.size(); ++i) {
        if (IsFolderTarget(report.plan.targets[i]))
            folders.insert(places[i]);
    }
    std::unordered_set<std::string> counted;
    for (size_t i = 0; i < places.size(); ++i) {
        bool insideFolder = false;
        for (std::string parent = places[i]; !insideFolder;) {
            const size_t slash = parent.rfind('/');
            if (slash == std::string::npos || parent.size() <= 1)
                break;
            parent = slash == 0 ? "/" : parent.substr(0, slash);
            insideFolder = folders.count(parent) != 0;
            if (parent == "/")
                break;
        }
        // The same place listed for two actions counts once as well.
        if (!insideFolder && counted.insert(places[i]).second)
            report.plan.totalBytes += report.plan.targets[i].size;
    }
    return true;
}

CleaningRule ExtraRootRule(const std::string& root, const std::vector<TaskKind>& tasks)
{
    CleaningRule rule;
    rule.id = "extra.root";
    rule.name = "Extra root";
    rule.category = "manual";
    rule.tasks = tasks.empty() ? std::vector<TaskKind>{TaskKind::OneClick} : tasks;
    rule.risk = RiskLevel::Aggressive;
    rule.action = ActionKind::Report;
    rule.roots = {root};
    rule.patterns = {"*"};
    return rule;
}

bool Excluded(const CleaningRule& rule, const AnalyzeOptions& options)
{
    if (std::find(options.excludedRuleIds.begin(), options.excludedRuleIds.end(), rule.id) != options.excludedRuleIds.end())
        return true;
    if (!PlatformMatches(rule) || !RuleMatchesRequestedTasks(rule, options.tasks))
        return true;
    if (rule.risk == RiskLevel::SystemCritical && !options.includeSystemCritical)
        return true;
    return rule.risk == RiskLevel::Aggressive && !options.includeAggressive;
}

RuleScanUpdate EndUpdate(const std::string& ruleId, size_t targetsBefore, const AnalysisReport& report,
                         size_t warningsBefore, const std::deque<CleanTarget>& targets)
{
    RuleScanUpdate update;
    update.ruleId = ruleId;
    update.completed = true;
    update.targets.assign(targets.begin() + static_cast<long>(targetsBefore), targets.end());
    update.warnings.assign(report.warnings.begin() + static_cast<long>(warningsBefore), report.warnings.end());
    return update;
}

} // namespace

AnalysisReport RuleEngine::Analyze(const AnalyzeOptions& options, IProgress* progress) const
{
    AnalysisReport report;
    report.result = Result::Ok();
    report.plan.createdAt = NowUnixSeconds();
    std::vector<std::string> scopes;
    for (const std::string& scope : options.scopePaths) {
        if (!scope.empty())
            scopes.push_back(ScopePath(scope));
    }
    Scan scan(policy, progress, report, scopes);

    auto cancelledReport = [&]() {
        report.result = Result::Error(5, "analysis cancelled");
        report.plan.targets.clear();
        report.plan.totalBytes = 0;
        report.notes = report.warnings;
        return report;
    };
    auto sendStart = [&](const std::string& id) {
        if (options.onRuleUpdate)
            options.onRuleUpdate(RuleScanUpdate{id, false, {}, {}});
    };

    for (size_t index = 0; index < rules.size(); ++index) {
        const CleaningRule& rule = rules[index];
        if (scan.Cancelled())
            return cancelledReport();
        if (Excluded(rule, options))
            continue;
        const size_t targetsBefore = scan.Targets().size();
        const size_t warningsBefore = report.warnings.size();
        sendStart(rule.id);
        if (progress) {
            Progress step;
            step.task = rule.tasks.empty() ? TaskKind::OneClick : rule.tasks.front();
            step.stage = "scan-rule:" + rule.id;
            step.current = index;
            step.total = rules.size();
            progress->OnProgress(step);
        }
        std::unordered_set<std::string> scannedRoots;
        for (const std::string& rootText : rule.roots) {
            if (scan.Cancelled())
                return cancelledReport();
            for (const std::string& root : scan.ExpandRoot(rootText)) {
                if (scan.Cancelled())
                    return cancelledReport();
                if (!scannedRoots.insert(ScopePath(root)).second)
                    continue;
                const platform::EntryStatus status = platform::entryStatus(root, true);
                if (status.error != 0) {
                    scan.WarnScanError(root, status.error);
                    continue;
                }
                const SafetyVerdict verdict = policy.EvaluateRuleRoot(root);
                if (verdict.allowed) {
                    scan.ScanRuleRoot(rule, root);
                    if (scan.Cancelled())
                        return cancelledReport();
                } else if (verdict.protectedByPolicy) {
                    scan.AddWarning("protected rule root skipped: " + root + " (" + verdict.reason + ")");
                }
            }
        }
        if (options.onRuleUpdate)
            options.onRuleUpdate(EndUpdate(rule.id, targetsBefore, report, warningsBefore, scan.Targets()));
    }

    for (const std::string& extraRoot : options.extraRoots) {
        if (scan.Cancelled())
            return cancelledReport();
        const CleaningRule rule = ExtraRootRule(extraRoot, options.tasks);
        const std::string root = ExpandVariables(extraRoot);
        const SafetyVerdict verdict = policy.EvaluateRuleRoot(root);
        if (!verdict.allowed) {
            scan.AddWarning("extra root skipped: " + extraRoot + " (" + verdict.reason + ")");
            continue;
        }
        const size_t targetsBefore = scan.Targets().size();
        const size_t warningsBefore = report.warnings.size();
        sendStart(rule.id);
        scan.ScanRuleRoot(rule, root);
        if (scan.Cancelled())
            return cancelledReport();
        if (options.onRuleUpdate)
            options.onRuleUpdate(EndUpdate(rule.id, targetsBefore, report, warningsBefore, scan.Targets()));
    }

    if (scan.Cancelled() || !AddTargetsToPlan(scan.Targets(), report, progress))
        return cancelledReport();
    report.notes = report.warnings;
    return report;
}

} // namespace sys_cleaning::features::common
