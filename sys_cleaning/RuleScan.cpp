#include "sys_cleaning/RuleScan.h"

#include <algorithm>
#include <deque>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "platform/DirectoryReader.h"
#include "platform/Memory.h"
#include "platform/Trash.h"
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
    return sys_cleaning::common::JoinFolderEntry(folder, name);
}

std::string_view FileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ParentFolder(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    return parent.string();
}

// A target as the walk finds it: what the rule says is looked up through
// ruleIndex when the full record is built.
struct RawTarget {
    std::string path;
    uint64_t size = 0;
    uint32_t ruleIndex = 0;
    int32_t patternIndex = -1;
    bool protectedByPolicy = false;
    uint64_t lastUsedSeconds = 0;
    std::string reason;
    TargetIdentity identity;
};

// Everything one Analyze call keeps while it runs.
class Scan {
public:
    Scan(const SafetyPolicy& policy, IProgress* progress, AnalysisReport& report, std::vector<std::string> scopes)
        : policy_(policy), progress_(progress), report_(report), scopes_(std::move(scopes))
    {
    }

    bool Cancelled() const { return progress_ && progress_->IsCancelled(); }
    std::deque<RawTarget>& Targets() { return targets_; }
    size_t TargetCount() const { return targets_.size(); }
    // The full record of a raw target, built where a caller needs one.
    CleanTarget Build(RawTarget&& raw) const;
    // Into a record kept across calls: its texts keep their storage.
    void BuildInto(const RawTarget& raw, CleanTarget& target) const;
    const CleaningRule& RuleOf(const RawTarget& raw) const { return *rules_[raw.ruleIndex]; }
    // The place the rule named: the root walked, or the item itself for a
    // direct root match.
    const std::string& NamedRootOf(const RawTarget& raw) const { return namedRoots_[raw.ruleIndex]; }
    // Per rule slot, its place in (risk, rule id) order; equal rules rank equal.
    std::vector<uint32_t> RuleRanks() const
    {
        std::vector<uint32_t> slots(rules_.size());
        for (uint32_t i = 0; i < slots.size(); ++i)
            slots[i] = i;
        const auto before = [&](uint32_t a, uint32_t b) {
            return std::tie(rules_[a]->risk, rules_[a]->id) < std::tie(rules_[b]->risk, rules_[b]->id);
        };
        std::sort(slots.begin(), slots.end(), before);
        std::vector<uint32_t> rank(slots.size());
        uint32_t current = 0;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (i > 0 && before(slots[i - 1], slots[i]))
                ++current;
            rank[slots[i]] = current;
        }
        return rank;
    }
    // Extra-root rules live only as long as their loop turn: the scan keeps its own copy.
    const CleaningRule& KeepRule(CleaningRule rule) { return ownRules_.emplace_back(std::move(rule)); }
    const std::vector<std::string>& Scopes() const { return scopes_; }

    void AddWarning(const std::string& line) { report_.warnings.push_back(line); }
    // A root the scan walks opens what it names to the policy (a dot-entry
    // of a home, a cache in /var).
    void NamePlace(const std::string& root) { policy_.NamePlaces({root}); }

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
    void FillFromRule(const RawTarget& raw, CleanTarget& target) const;
    bool OverlapsScope(const std::string& path) const;
    bool InScope(const std::string& path) const;
    // folder, when given, is the open folder that holds item, and
    // policyFolder its form for the safety policy.
    void PushTarget(const CleaningRule& rule, const std::string& root, std::string item, uint32_t depth,
                    bool typeKnown, bool isDirectory, const platform::OpenDirectory* folder = nullptr,
                    const std::string* policyFolder = nullptr);
    // A Trash entry something is mounted on: listed, never offered, nothing
    // on the mount measured.
    void PushMountedEntry(const CleaningRule& rule, const std::string& root, std::string item,
                          const platform::OpenDirectory& folder);
    uint32_t RuleSlot(const CleaningRule& rule, const std::string& root, const std::string& named);

    SafetyPolicy policy_;
    IProgress* progress_;
    AnalysisReport& report_;
    std::vector<std::string> scopes_;
    // A deque never moves what it holds as it grows: the raw list can be large.
    std::deque<RawTarget> targets_;
    std::unordered_set<std::string> warned_;
    // What raw targets refer to: the rules and roots they were found by.
    std::vector<const CleaningRule*> rules_;
    std::vector<std::string> roots_;
    std::vector<std::string> namedRoots_;
    std::deque<CleaningRule> ownRules_;
    // Reused for every policy question, so asking costs no allocation.
    CleanTarget probe_;
};

uint32_t Scan::RuleSlot(const CleaningRule& rule, const std::string& root, const std::string& named)
{
    if (rules_.empty() || rules_.back() != &rule || roots_.back() != root || namedRoots_.back() != named) {
        rules_.push_back(&rule);
        roots_.push_back(root);
        namedRoots_.push_back(named);
    }
    return static_cast<uint32_t>(rules_.size() - 1);
}

CleanTarget Scan::Build(RawTarget&& raw) const
{
    CleanTarget target;
    target.path = std::move(raw.path);
    target.reason = std::move(raw.reason);
    FillFromRule(raw, target);
    return target;
}

void Scan::BuildInto(const RawTarget& raw, CleanTarget& target) const
{
    target.path = raw.path;
    target.reason = raw.reason;
    FillFromRule(raw, target);
}

// The target's path is in place already.
void Scan::FillFromRule(const RawTarget& raw, CleanTarget& target) const
{
    const CleaningRule& rule = *rules_[raw.ruleIndex];
    target.ruleId = rule.id;
    target.category = rule.category;
    if (rule.itemType == ItemType::TrashEntry) {
        // Every entry of the Trash comes from one rule: each is named by
        // where it came from, or by its own name in files/.
        target.displayName = platform::trashEntryOriginalPath(target.path);
        if (target.displayName.empty())
            target.displayName = FileName(target.path);
    } else {
        target.displayName = rule.name;
    }
    target.sourceRoot = roots_[raw.ruleIndex];
    if (raw.patternIndex >= 0)
        target.matchedPattern = rule.patterns[static_cast<size_t>(raw.patternIndex)];
    else
        target.matchedPattern.clear();
    target.itemType = rule.itemType;
    target.action = rule.action;
    target.risk = rule.risk;
    target.size = raw.size;
    target.confidence = rule.confidence;
    target.requiresElevation = rule.requiresElevation;
    target.protectedByPolicy = raw.protectedByPolicy;
    target.identity = raw.identity;
    target.lastUsedSeconds = raw.lastUsedSeconds;
}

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

// The index of the first pattern that matches, or -1.
int MatchingRulePattern(const std::vector<std::string>& patterns, const std::string& root, const std::string& item)
{
    std::string relative;
    bool relativeMade = false;
    for (size_t index = 0; index < patterns.size(); ++index) {
        const std::string& written = patterns[index];
        bool matched = false;
        if (written.find_first_of("/\\") == std::string::npos) {
            matched = WildcardMatch(written, FileName(item));
        } else {
            std::string pattern = written;
            std::replace(pattern.begin(), pattern.end(), '\\', '/');
            if (!relativeMade) {
                relative = fs::path(item).lexically_relative(root).generic_string();
                relativeMade = true;
            }
            matched = WildcardMatch(pattern, relative.empty() || relative == "." ? FileName(item)
                                                                                 : std::string_view(relative));
        }
        if (matched)
            return static_cast<int>(index);
    }
    return -1;
}

bool MatchesAnyRulePattern(const std::vector<std::string>& patterns, const std::string& root, const std::string& item)
{
    return MatchingRulePattern(patterns, root, item) >= 0;
}

bool IsFolderRule(const CleaningRule& rule)
{
    return rule.itemType == ItemType::Directory || rule.itemType == ItemType::PackageCache ||
           rule.itemType == ItemType::TrashEntry;
}

// A file is as young as its newest time: unpacking or copying with times
// kept leaves an old modification time, but the change time is the moment
// the file arrived, and a read shows it is still in use.
uint64_t LastUsedSeconds(const platform::EntryStatus& status)
{
    const int64_t newest = std::max({status.modifiedSeconds, status.accessedSeconds, status.changedSeconds});
    return newest > 0 ? static_cast<uint64_t>(newest) : 0;
}

bool OldEnough(uint64_t lastUsed, uint64_t minAgeSeconds)
{
    if (minAgeSeconds == 0)
        return true;
    const uint64_t now = NowUnixSeconds();
    if (lastUsed == 0 || lastUsed >= now)
        return false;
    return now - lastUsed >= minAgeSeconds;
}

void Scan::PushTarget(const CleaningRule& rule, const std::string& root, std::string item, uint32_t depth,
                      bool typeKnown, bool isDirectory, const platform::OpenDirectory* folder,
                      const std::string* policyFolder)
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
    const int matched = MatchingRulePattern(rule.patterns, root, item);
    if (matched < 0)
        return;
    if (!rule.excludePatterns.empty() && MatchesAnyRulePattern(rule.excludePatterns, root, item))
        return;

    // A Trash entry is measured and judged as itself, a link included.
    const bool entryAsItIs = rule.itemType == ItemType::TrashEntry;
    const platform::EntryStatus status = folder ? folder->status(std::string(FileName(item)), !entryAsItIs)
                                                : platform::entryStatus(item, !entryAsItIs);
    if (status.error != 0) {
        WarnScanError(item, status.error);
        return;
    }
    // Sockets, pipes and device nodes are never cleaned as files; in the
    // Trash they are entries like any other, and go as entries.
    if (!isDirectory && status.kind != platform::EntryKind::Regular && !entryAsItIs)
        return;
    const uint64_t lastUsed = LastUsedSeconds(status);
    if (!OldEnough(lastUsed, rule.minAgeSeconds))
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

    // The policy sees the full record; the list keeps only what the rule
    // does not already say, and the full record is built once, for the plan.
    probe_.ruleId = rule.id;
    probe_.category = rule.category;
    probe_.path = item;
    probe_.itemType = rule.itemType;
    probe_.action = rule.action;
    probe_.risk = rule.risk;
    probe_.size = size;
    const SafetyVerdict verdict = policyFolder && !policyFolder->empty() && !rule.followSymlinks
                                      ? policy_.EvaluateTargetAt(probe_, *policyFolder)
                                      : policy_.EvaluateTarget(probe_);
    // The entry itself, as a clean will find it again: a link followed for
    // its size is recorded as the link.
    platform::EntryStatus own = status;
    if (rule.followSymlinks)
        own = folder ? folder->status(std::string(FileName(item)), false) : platform::entryStatus(item, false);
    RawTarget& target = targets_.emplace_back();
    if (own.error == 0) {
        target.identity.recorded = true;
        target.identity.directory = own.kind == platform::EntryKind::Directory;
        target.identity.device = own.device;
        target.identity.inode = own.inode;
        target.identity.size = target.identity.directory ? 0 : own.size;
        target.identity.modifiedSeconds = own.modifiedSeconds;
        target.identity.modifiedNanoseconds = own.modifiedNanoseconds;
    }
    target.path = std::move(item);
    target.size = size;
    target.ruleIndex = RuleSlot(rule, root, typeKnown ? root : target.path);
    target.patternIndex = matched;
    if (rule.minAgeSeconds != 0)
        target.lastUsedSeconds = lastUsed;
    target.protectedByPolicy = verdict.protectedByPolicy;
    target.reason = verdict.reason;
    if (target.protectedByPolicy && !target.reason.empty())
        AddWarning("protected target candidate: " + target.path + " (" + target.reason + ")");
}

void Scan::PushMountedEntry(const CleaningRule& rule, const std::string& root, std::string item,
                            const platform::OpenDirectory& folder)
{
    const int matched = MatchingRulePattern(rule.patterns, root, item);
    if (matched < 0)
        return;
    const platform::EntryStatus own = folder.status(std::string(FileName(item)), false);
    if (own.error != 0) {
        WarnScanError(item, own.error);
        return;
    }
    RawTarget& target = targets_.emplace_back();
    target.identity.recorded = true;
    target.identity.directory = true;
    target.identity.device = own.device;
    target.identity.inode = own.inode;
    target.identity.modifiedSeconds = own.modifiedSeconds;
    target.identity.modifiedNanoseconds = own.modifiedNanoseconds;
    target.path = std::move(item);
    target.ruleIndex = RuleSlot(rule, root, root);
    target.patternIndex = matched;
    target.protectedByPolicy = true;
    target.reason = "target is a mount point";
    AddWarning("protected target candidate: " + target.path + " (" + target.reason + ")");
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
    struct Pending {
        std::string folder;
        uint32_t depth = 0;
        // The folder's form for the safety policy: without links followed
        // it is its parent's form and its name, so no folder is resolved.
        std::string policyFolder;
    };
    std::set<std::pair<uint64_t, uint64_t>> listed;
    std::vector<Pending> stack{{root, 0, rule.followSymlinks ? std::string() : SafetyPolicy::PolicyPath(root)}};
    while (!stack.empty()) {
        if (Cancelled())
            return;
        const Pending pending = std::move(stack.back());
        const std::string& folder = pending.folder;
        const uint32_t depth = pending.depth;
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
            std::string path = Join(folder, entry.name);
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
            // A Trash entry is whatever files/ holds: a link goes as the link.
            const bool entryAsItIs = rule.itemType == ItemType::TrashEntry;
            if (!rule.followSymlinks && kind == platform::EntryKind::Symlink && !entryAsItIs)
                continue;
            if (MatchesAnyRulePattern(rule.excludePatterns, root, path))
                continue;
            if (kind == platform::EntryKind::Symlink && !entryAsItIs) {
                const platform::EntryStatus target = opened.status(entry.name, true);
                if (target.error != 0) {
                    WarnScanError(path, target.error);
                    continue;
                }
                kind = target.kind;
            }
            const bool isDirectory = kind == platform::EntryKind::Directory;
            // A clean never crosses into another mount below its root, so a
            // scan offers nothing there. A Trash entry something is mounted on
            // is shown, kept, with why.
            if (isDirectory && opened.isMountPoint(entry.name)) {
                if (entryAsItIs && InScope(path)) {
                    ++report_.scannedItems;
                    PushMountedEntry(rule, root, std::move(path), opened);
                }
                continue;
            }
            ++report_.scannedItems;
            const bool descend = isDirectory && rule.recursive && (rule.maxDepth == 0 || depth < rule.maxDepth);
            // The path goes to the target list, copied only when the walk needs it too.
            if (InScope(path))
                PushTarget(rule, root, descend ? path : std::move(path), depth, true, isDirectory, &opened,
                           &pending.policyFolder);
            if (descend) {
                std::string policyFolder;
                if (!pending.policyFolder.empty())
                    policyFolder = Join(pending.policyFolder, entry.name);
                stack.push_back({std::move(path), depth + 1, std::move(policyFolder)});
            }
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
    if (WildcardNearTop(expanded)) {
        AddWarning("protected rule root skipped: " + expanded + " (rule root is protected)");
        return {};
    }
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

bool IsFolderTarget(const CleaningRule& rule, const RawTarget& target)
{
    if (!IsFolderRule(rule))
        return false;
    const platform::EntryStatus status = platform::entryStatus(target.path, true);
    return status.error == 0 && status.kind == platform::EntryKind::Directory;
}

// The place a target is merged by: its path itself when that is already in
// the comparable form (every path the walk makes), else that form, kept in
// spare.
std::string_view PlaceOf(const std::string& path, std::deque<std::string>& spare)
{
    if (IsNormalAbsolute(path) && (path.size() == 1 || path.back() != '/'))
        return path;
    return spare.emplace_back(ScopePath(path));
}

// Sorts and merges the raw targets into the plan; only the targets that stay
// become full records. Returns false when cancelled.
bool AddTargetsToPlan(Scan& scan, AnalysisReport& report, IProgress* progress)
{
    std::deque<RawTarget>& targets = scan.Targets();
    const auto count = static_cast<uint32_t>(targets.size());

    // Plan order is risk, rule id, path: the first two are ranked once per
    // rule rather than compared for every pair of targets. The small raw
    // records are sorted in place, so the plan can be built from the front
    // while the list gives its memory back.
    const std::vector<uint32_t> ruleRank = scan.RuleRanks();
    std::sort(targets.begin(), targets.end(), [&](const RawTarget& a, const RawTarget& b) {
        const uint32_t left = ruleRank[a.ruleIndex];
        const uint32_t right = ruleRank[b.ruleIndex];
        if (left != right)
            return left < right;
        return a.path < b.path;
    });
    std::deque<std::string> spare;
    std::vector<std::string_view> places(count);
    for (uint32_t i = 0; i < count; ++i)
        places[i] = PlaceOf(targets[i].path, spare);

    // One place is one item per action: the first in plan order stays. A
    // stable sort by place keeps plan order inside each place.
    std::vector<uint32_t> byPlace(count);
    for (uint32_t i = 0; i < count; ++i)
        byPlace[i] = i;
    std::stable_sort(byPlace.begin(), byPlace.end(),
                     [&](uint32_t left, uint32_t right) { return places[left] < places[right]; });
    std::vector<bool> kept(count, false);
    std::vector<bool> countsBytes(count, false);
    for (size_t start = 0; start < byPlace.size();) {
        size_t end = start + 1;
        while (end < byPlace.size() && places[byPlace[end]] == places[byPlace[start]])
            ++end;
        // The same place listed for two actions counts once as well.
        countsBytes[byPlace[start]] = true;
        for (size_t i = start; i < end; ++i) {
            const ActionKind action = scan.RuleOf(targets[byPlace[i]]).action;
            bool first = true;
            for (size_t j = start; j < i && first; ++j)
                first = scan.RuleOf(targets[byPlace[j]]).action != action;
            kept[byPlace[i]] = first;
        }
        start = end;
    }

    // A place inside a folder target of the plan is already in that folder's
    // size: its bytes count once.
    std::unordered_set<std::string_view> folders;
    for (uint32_t i = 0; i < count; ++i) {
        if (kept[i] && IsFolderTarget(scan.RuleOf(targets[i]), targets[i]))
            folders.insert(places[i]);
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!kept[i] || !countsBytes[i])
            continue;
        bool insideFolder = false;
        for (std::string_view parent = places[i]; !folders.empty() && !insideFolder;) {
            const size_t slash = parent.rfind('/');
            if (slash == std::string_view::npos || parent.size() <= 1)
                break;
            parent = slash == 0 ? std::string_view("/") : parent.substr(0, slash);
            insideFolder = folders.count(parent) != 0;
            if (parent == "/")
                break;
        }
        if (!insideFolder)
            report.plan.totalBytes += targets[i].size;
    }

    size_t keptCount = 0;
    for (uint32_t i = 0; i < count; ++i)
        keptCount += kept[i] ? 1 : 0;
    // The roots walked, each once, in plan order: a clean stays inside them.
    std::unordered_set<std::string_view> rootsTaken;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string& root = scan.NamedRootOf(targets[i]);
        if (kept[i] && rootsTaken.insert(root).second)
            report.plan.roots.push_back(root);
    }
    report.plan.targets.reserve(keptCount);
    // A plan of many targets is one large block filled once: fewer, larger
    // pages fault it in faster.
    platform::adviseHugePages(report.plan.targets.data(), keptCount * sizeof(CleanTarget));
    for (uint32_t index = 0; index < count; ++index) {
        if (progress && progress->IsCancelled())
            return false;
        if (kept[index])
            report.plan.targets.push_back(scan.Build(std::move(targets.front())));
        targets.pop_front();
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

// The rule's items are built for the receiver as it visits them: making
// them all first doubled the memory and the time of a large scan.
void SendEndUpdate(const AnalyzeOptions& options, const std::string& ruleId, size_t targetsBefore,
                   const AnalysisReport& report, size_t warningsBefore, Scan& scan)
{
    if (!options.onRuleUpdate)
        return;
    RuleScanUpdate update;
    update.ruleId = ruleId;
    update.completed = true;
    const std::deque<RawTarget>& targets = scan.Targets();
    update.targetCount = targets.size() - targetsBefore;
    update.visitTargets = [&targets, &scan, targetsBefore](const TargetVisitor& visit) {
        CleanTarget target;
        for (size_t i = targetsBefore; i < targets.size(); ++i) {
            scan.BuildInto(targets[i], target);
            visit(target);
        }
    };
    update.warnings.assign(report.warnings.begin() + static_cast<long>(warningsBefore), report.warnings.end());
    options.onRuleUpdate(update);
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
        report.result = Result::Error(ResultCode::Cancelled, "analysis cancelled");
        report.plan.targets.clear();
        report.plan.totalBytes = 0;
        report.notes = report.warnings;
        return report;
    };
    auto sendStart = [&](const std::string& id) {
        if (options.onRuleUpdate) {
            RuleScanUpdate start;
            start.ruleId = id;
            options.onRuleUpdate(start);
        }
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
                    scan.NamePlace(root);
                    scan.ScanRuleRoot(rule, root);
                    if (scan.Cancelled())
                        return cancelledReport();
                } else if (verdict.protectedByPolicy) {
                    scan.AddWarning("protected rule root skipped: " + root + " (" + verdict.reason + ")");
                }
            }
        }
        SendEndUpdate(options, rule.id, targetsBefore, report, warningsBefore, scan);
    }

    for (const std::string& extraRoot : options.extraRoots) {
        if (scan.Cancelled())
            return cancelledReport();
        const CleaningRule& rule = scan.KeepRule(ExtraRootRule(extraRoot, options.tasks));
        const std::string root = ExpandVariables(extraRoot);
        const SafetyVerdict verdict = policy.EvaluateRuleRoot(root);
        if (!verdict.allowed) {
            scan.AddWarning("extra root skipped: " + extraRoot + " (" + verdict.reason + ")");
            continue;
        }
        const size_t targetsBefore = scan.Targets().size();
        const size_t warningsBefore = report.warnings.size();
        sendStart(rule.id);
        scan.NamePlace(root);
        scan.ScanRuleRoot(rule, root);
        if (scan.Cancelled())
            return cancelledReport();
        SendEndUpdate(options, rule.id, targetsBefore, report, warningsBefore, scan);
    }

    if (scan.Cancelled() || !AddTargetsToPlan(scan, report, progress))
        return cancelledReport();
    report.notes = report.warnings;
    return report;
}

} // namespace sys_cleaning::features::common
