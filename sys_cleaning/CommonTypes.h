#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace sys_cleaning {

// What happened, as a report's result names it. The numbers are kept as they
// are: receipts on disk and the command-line drivers carry them.
enum class ResultCode : int32_t {
    // A step failed part way: an item not cleaned, a file not written, no
    // feature to run, a package the system needs.
    Failed = 1,
    // Missing or unusable input: a path or root, an unknown program, paths
    // that changed since planning.
    InvalidInput = 2,
    // A migration could not make its target folder or its link.
    TargetNotMade = 3,
    // A migration or a rollback cancelled; what was made so far stays.
    MigrationCancelled = 4,
    // The caller cancelled; the report still carries what was done so far.
    Cancelled = 5,
    RulesNotLoaded = 6,
    // An analysis that went through but could not read some folders (closed
    // to this user, broken listings, swapped meanwhile): its figures stand,
    // as lower bounds.
    DiskAnalysisIncomplete = 6,
    // A program run for the feature did not end within its time limit.
    TimedOut = 7,
    // The uninstaller ended with a status other than 0; the status is the
    // result's detail.
    UninstallerFailed = 8,
    // The uninstaller could not be started; the system's error number is the
    // result's detail.
    UninstallerNotStarted = 9,
    // The superuser's consent was refused or cannot be given; the status of
    // the program that asked for it is the result's detail.
    NotAuthorized = 10,
    NotAPackageName = 22,
};

struct Result {
    bool ok = true;
    int32_t code = 0;
    std::string message;
    // What the code alone does not tell, as the code's comment says (an exit
    // status, an error number); 0 otherwise.
    int32_t detail = 0;

    static Result Ok() { return {true, 0, {}}; }
    static Result Error(int code, const std::string& message) { return {false, code, message}; }
    static Result Error(ResultCode code, std::string message, int32_t detail = 0)
    {
        return {false, static_cast<int32_t>(code), std::move(message), detail};
    }
    bool Is(ResultCode expected) const { return !ok && code == static_cast<int32_t>(expected); }
};

enum class TaskKind : int32_t { OneClick = 0, Deep = 1, Privacy = 2, Slim = 3, Disk = 4, Duplicates = 5, Apps = 6, Move = 7 };
enum class RiskLevel : int32_t { Safe = 0, Normal = 1, Aggressive = 2, SystemCritical = 3 };
enum class ItemType : int32_t {
    File = 0,
    Directory = 1,
    RegistryKey = 2,
    RegistryValue = 3,
    SqliteRecord = 4,
    PackageCache = 5,
    InstalledApp = 6,
    LinkPlan = 7,
    // One entry of a Trash's files/ folder with its info file.
    TrashEntry = 8
};
enum class ActionKind : int32_t { Delete = 0, Trash = 1, Vacuum = 2, SystemTool = 3, Uninstall = 4, MoveLink = 5, Report = 6 };

struct Progress {
    TaskKind task = TaskKind::OneClick;
    std::string stage;
    uint64_t current = 0;
    uint64_t total = 0;
    uint64_t bytes = 0;
};

class IProgress {
public:
    virtual ~IProgress() = default;
    // Returns whether to go on; callers poll IsCancelled instead of acting on it.
    virtual bool OnProgress(const Progress& progress) = 0;
    virtual bool IsCancelled() const = 0;
};

// What the analysis saw of a file-system target; a clean removes the target
// only while it is still this entry. Plans made before identities were
// recorded carry none, and their targets are cleaned more warily.
struct TargetIdentity {
    bool recorded = false;
    bool directory = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0; // files only: a folder's own size says nothing of its content
    int64_t modifiedSeconds = 0;
    uint32_t modifiedNanoseconds = 0;
};

struct CleanTarget {
    std::string ruleId;
    std::string displayName;
    std::string category;
    std::string path;
    std::string sourceRoot;
    std::string matchedPattern;
    ItemType itemType = ItemType::File;
    ActionKind action = ActionKind::Delete;
    RiskLevel risk = RiskLevel::Safe;
    uint64_t size = 0;
    uint32_t confidence = 100;
    bool requiresElevation = false;
    bool protectedByPolicy = false;
    std::string reason;
    bool sizeKnown = true;
    bool sizePartial = false;
    // Newest of access, change and modification time, in Unix seconds; 0
    // when the rule does not judge by age.
    uint64_t lastUsedSeconds = 0;
    TargetIdentity identity;
};

struct CleanPlan {
    std::vector<CleanTarget> targets;
    uint64_t totalBytes = 0;
    uint64_t createdAt = 0;
    // The folders the analysis walked: a file-system target outside all of
    // them is not cleaned. Empty in plans that did not record them.
    std::vector<std::string> roots;
};

struct CleanOptions {
    bool dryRun = false;
    bool allowAggressive = false;
    bool allowSystemCritical = false;
    bool quarantineTrashActions = false;
    bool quarantineInsteadOfDelete = false;
    std::string receiptPath;
    std::string quarantineDirectory;
};

struct CleanResult {
    CleanTarget target;
    bool ok = false;
    bool skipped = false;
    // A folder of which some went and some stayed: not ok, and what went
    // is counted in bytesFreed and filesRemoved.
    bool partial = false;
    uint64_t bytesFreed = 0;
    // What the file system gets back only once other processes close files
    // removed while they held them open; not in bytesFreed.
    uint64_t bytesFreedLater = 0;
    uint64_t filesRemoved = 0; // regular files removed
    std::string backupPath;
    std::string message;
};

struct CleanReceipt {
    Result result;
    std::vector<CleanResult> items;
    uint64_t bytesFreed = 0;
    uint64_t bytesFreedLater = 0;
    // The receipt file written; empty when none could be.
    std::string receiptPath;
    // Why the receipt file could not be written, also when an item's failure
    // took the result; empty once it is written.
    std::string receiptFailure;
};

using TargetVisitor = std::function<void(const CleanTarget&)>;

// What one rule found, passed while the scan goes on. A rule may find
// hundreds of thousands of items: the scan hands them over one at a time,
// each built into the same record, and only during the call that passes the
// update (visitTargets must not be kept past it; Targets() copies them).
struct RuleScanUpdate {
    std::string ruleId;
    bool completed = false;
    size_t targetCount = 0;
    std::function<void(const TargetVisitor&)> visitTargets;
    std::vector<std::string> warnings;

    void ForEachTarget(const TargetVisitor& visit) const
    {
        if (visitTargets)
            visitTargets(visit);
    }
    std::vector<CleanTarget> Targets() const
    {
        std::vector<CleanTarget> targets;
        targets.reserve(targetCount);
        ForEachTarget([&targets](const CleanTarget& target) { targets.push_back(target); });
        return targets;
    }
    // An update over a list it owns.
    static RuleScanUpdate WithTargets(std::string ruleId, bool completed, std::vector<CleanTarget> targets,
                                      std::vector<std::string> warnings = {})
    {
        RuleScanUpdate update;
        update.ruleId = std::move(ruleId);
        update.completed = completed;
        update.targetCount = targets.size();
        update.visitTargets = [owned = std::make_shared<const std::vector<CleanTarget>>(std::move(targets))](
                                  const TargetVisitor& visit) {
            for (const CleanTarget& target : *owned)
                visit(target);
        };
        update.warnings = std::move(warnings);
        return update;
    }
};

struct AnalyzeOptions {
    std::vector<TaskKind> tasks;
    std::string rulesDirectory;
    std::vector<std::string> extraRoots;
    std::vector<std::string> scopePaths;
    std::vector<std::string> excludedRuleIds;
    bool includeAggressive = false;
    bool includeSystemCritical = false;
    std::function<void(const RuleScanUpdate&)> onRuleUpdate;
};

struct AnalysisReport {
    Result result;
    CleanPlan plan;
    std::vector<std::string> notes;
    uint64_t scannedItems = 0;
    std::vector<std::string> warnings;
};

// Records of the disk, duplicate, software and migration features.

struct DiskAnalyzeOptions {
    std::string path;
    uint64_t topFileCount = 100;
    uint64_t topDirectoryCount = 100;
    uint32_t maxDepth = 0;
    uint64_t minFileSize = 0;
    bool buildTree = true;
    bool includeDotEntries = true;
    bool followLinks = false;
    std::vector<std::string> excludePatterns;
};

struct DiskEntry {
    std::string path;
    std::string name;
    bool isDirectory = false;
    uint64_t size = 0;
    uint64_t fileCount = 0;
    uint64_t directoryCount = 0;
    std::vector<DiskEntry> children;
    uint64_t modifiedAt = 0;
    bool included = false;
    // Another name of a file the walk counted under a name it met first: it
    // is listed, but its size is 0 so that the file's space counts once.
    bool furtherName = false;

    DiskEntry() = default;
    DiskEntry(const DiskEntry&) = default;
    DiskEntry(DiskEntry&&) noexcept = default;
    DiskEntry& operator=(const DiskEntry&) = default;
    DiskEntry& operator=(DiskEntry&&) noexcept = default;
    ~DiskEntry();
};

// A tree as deep as the file system allows is taken apart one level at a
// time: destroying it costs no call-stack depth.
inline DiskEntry::~DiskEntry()
{
    if (children.empty())
        return;
    std::vector<std::vector<DiskEntry>> pending;
    pending.push_back(std::move(children));
    while (!pending.empty()) {
        std::vector<DiskEntry> level = std::move(pending.back());
        pending.pop_back();
        for (DiskEntry& entry : level) {
            if (!entry.children.empty())
                pending.push_back(std::move(entry.children));
        }
    }
}

struct FileStat {
    std::string path;
    uint64_t size = 0;
    uint64_t modifiedAt = 0;
};

struct DirectoryStat {
    std::string path;
    uint64_t size = 0;
    uint64_t fileCount = 0;
    uint64_t directoryCount = 0;
};

struct DiskReport {
    Result result;
    DiskEntry root;
    std::vector<FileStat> topFiles;
    std::vector<DirectoryStat> topDirectories;
    std::vector<std::string> emptyDirectories;
    std::map<std::string, uint64_t> extensionBytes;
    std::map<std::string, uint64_t> extensionCounts;
    std::map<std::string, uint64_t> ageBuckets;
    uint64_t totalBytes = 0;
    uint64_t fileCount = 0;
    uint64_t directoryCount = 0;
    uint64_t skippedCount = 0;
    std::vector<std::string> warnings;
};

struct DuplicateOptions {
    std::vector<std::string> roots;
    uint64_t minSizeBytes = 1;
    uint64_t maxSizeBytes = 0; // 0: no upper limit
    std::vector<std::string> includePatterns;
    std::vector<std::string> excludePatterns;
    bool removeDuplicates = false;
    bool moveToQuarantine = false;
    bool sameNameOnly = false;
    bool includeZeroByte = false;
    bool followSymlinks = false;
    bool recursive = true;
    bool includeHidden = false;
    bool includeReadOnly = false;
    std::string keepPolicy = "first";
    std::string quarantineDirectory;
};

struct DuplicateFile {
    std::string path;
    // The folder the search reached it from (the root, or a root file's
    // folder): a removal opens the folders of its names from there down.
    std::string root;
    uint64_t sizeBytes = 0;
    uint64_t modifiedUnixSeconds = 0;
    bool deleted = false;
    bool kept = false;
    std::string quarantinePath;
    std::string message;
    // Further names of this same file (hard links) the search found: one
    // copy, removed or kept with all its names.
    std::vector<std::string> otherNames;
    // The file has names the search did not find (or more paths than names):
    // removing the ones found would free nothing, so it is never removed and
    // never counted as reclaimable.
    bool namedElsewhere = false;
};

struct DuplicateGroup {
    std::string hash;
    uint64_t sizeBytes = 0;
    std::vector<DuplicateFile> files;
};

struct DuplicateReport {
    Result result;
    std::vector<DuplicateGroup> groups;
    uint64_t filesScanned = 0;
    uint64_t bytesScanned = 0;
    uint64_t candidateCount = 0;
    uint64_t skippedCount = 0;
    uint64_t failedCount = 0;
    uint64_t partialHashedCount = 0;
    uint64_t fullHashedCount = 0;
    uint64_t reclaimableBytes = 0;
    uint64_t removedBytes = 0;
    // What the file system got back from the copies deleted: a copy moved
    // into the quarantine still takes its space there, and blocks a copy
    // shares with another file stay with that file.
    uint64_t freedBytes = 0;
    // What it gets back only once other processes close copies deleted
    // while they held them open; not in freedBytes.
    uint64_t freedLaterBytes = 0;
    uint64_t hardLinksSkipped = 0;
    std::vector<std::string> warnings;
};

struct AppQueryOptions {
    bool includeSystemComponents = false;
};

struct InstalledApp {
    std::string id;
    std::string name;
    std::string version;
    std::string publisher;
    std::string installLocation;
    std::string iconPath;
    std::string uninstallCommand;
    std::string quietUninstallCommand;
    std::string source;
    uint64_t estimatedSize = 0;
    int32_t iconIndex = 0;
    bool systemComponent = false;
    // Packages of the system's package manager: their one-line summary, and
    // whether the system needs them (priority required or important, or
    // marked essential), which keeps them from being removed here.
    std::string description;
    bool essential = false;
};

struct UninstallOptions {
    std::string appId;
    bool runUninstaller = false;
    bool scanLeftovers = true;
    std::string leftoverMode = "high";
    // For a system package: the packages the user agreed to see removed.
    // The removal runs only while the package manager would remove exactly these.
    std::vector<std::string> confirmedRemovals;
};

struct UninstallReport {
    Result result;
    InstalledApp app;
    std::vector<CleanTarget> leftovers;
    std::string command;
    uint64_t leftoverBytes = 0;
    bool uninstallerInvoked = false;
    // For a system package: every package its removal would take with it,
    // the package itself included, as the package manager's dry run names them.
    std::vector<std::string> removals;
};

struct MigrationOptions {
    std::string tag;
    std::string sourcePath;
    std::string targetDirectory;
    bool reserved = false;
    bool verifyContents = true;
};

struct MigrationPlan {
    Result result;
    std::string tag;
    std::string source;
    std::string target;
    std::string backup;
    uint64_t size = 0;
    std::string verification;
    std::vector<std::string> notes;
};

struct MigrationReceipt {
    Result result;
    MigrationPlan plan;
    bool copied = false;
    bool verified = false;
    bool linked = false;
    bool reserved = false;
    std::string summary;
};

} // namespace sys_cleaning
