#include "sys_cleaning/CleanupEngine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/ConfinedFolder.h"
#include "platform/ConfinedRemoval.h"
#include "platform/Cores.h"
#include "platform/FileAttributes.h"
#include "platform/Memory.h"
#include "platform/RegistryHive.h"
#include "platform/RemovalWitness.h"
#include "platform/Trash.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/FailureReason.h"
#include "sys_cleaning/ReceiptWriter.h"
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SafetyPolicy.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace fs = std::filesystem;
namespace platform = vemtra::platform;

namespace sys_cleaning::features::common {

namespace {

constexpr int kAttempts = 3;
const std::chrono::milliseconds kRetrySleeps[] = {std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

std::error_code ErrnoCode(int value)
{
    return {value, std::generic_category()};
}

void RetrySleep(const CleanSystem& system, int attempt)
{
    if (attempt < kAttempts - 1)
        system.sleep(kRetrySleeps[attempt]);
}

CleanResult FreshResult(const CleanTarget& target)
{
    CleanResult result;
    result.target = target;
    return result;
}

void Refuse(CleanResult& result, const char* message)
{
    result.skipped = true;
    result.message = message;
}

void MarkGone(CleanResult& result)
{
    result.ok = true;
    result.skipped = true;
    result.message = "already gone";
}

const char kChanged[] = "changed since analysis";

// The analysed roots in the form paths are compared in.
std::vector<std::string> NormalRoots(const std::vector<std::string>& roots)
{
    std::vector<std::string> normal;
    for (const std::string& written : roots) {
        const std::string form = sys_cleaning::common::PathKey(fs::path(written).lexically_normal().string());
        if (!form.empty() && form[0] == '/')
            normal.push_back(form);
    }
    return normal;
}

// The deepest analysed root that holds the path strictly inside it, or the
// folder of a path that is itself a root; "/" when the plan records none, so
// that only the links on the way confine it.
bool ConfiningRoot(const std::string& path, const std::vector<std::string>& roots, bool recorded, std::string& root)
{
    if (!recorded) {
        root = "/";
        return true;
    }
    const std::string* best = nullptr;
    for (const std::string& candidate : roots) {
        const bool inside = candidate == "/" ? path.size() > 1
                                             : path.size() > candidate.size() + 1 &&
                                                   path.compare(0, candidate.size(), candidate) == 0 &&
                                                   path[candidate.size()] == '/';
        if (inside && (!best || candidate.size() > best->size()))
            best = &candidate;
    }
    if (best) {
        root = *best;
        return true;
    }
    // A root the rule named as the item itself (a file such as a history):
    // it is reached from the folder that holds it.
    const bool named = std::find(roots.begin(), roots.end(), path) != roots.end();
    const size_t slash = path.rfind('/');
    if (!named || path.size() <= 1 || slash == std::string::npos)
        return false;
    root = slash == 0 ? std::string("/") : path.substr(0, slash);
    return true;
}

bool IsFolderItem(const CleanTarget& target)
{
    return target.itemType == ItemType::Directory || target.itemType == ItemType::PackageCache ||
           target.itemType == ItemType::TrashEntry;
}

// Whether the entry found is still the one the analysis planned.
bool StillPlanned(const CleanTarget& target, const platform::ConfinedStatus& now)
{
    const bool directory = now.kind == platform::EntryKind::Directory;
    const TargetIdentity& was = target.identity;
    if (!was.recorded) {
        // An older plan: a folder only where it names one, and never a
        // device node, pipe or socket.
        if (directory)
            return IsFolderItem(target);
        return now.kind == platform::EntryKind::Regular || now.kind == platform::EntryKind::Symlink;
    }
    if (directory != was.directory || now.device != was.device || now.inode != was.inode)
        return false;
    return directory || (now.size == was.size && now.modifiedSeconds == was.modifiedSeconds &&
                         now.modifiedNanoseconds == was.modifiedNanoseconds);
}

// What one clean keeps from target to target: the analysed roots and the
// folders last opened below them.
struct CleanWalk {
    explicit CleanWalk(const CleanSystem& system, const std::vector<std::string>& planRoots, bool needsRoots = false)
        : system(system), recorded(!planRoots.empty()), needsRoots(needsRoots), roots(NormalRoots(planRoots)),
          removal(system.unlinkAt)
    {
    }
    const CleanSystem& system;
    const bool recorded;
    // A plan cleans only inside the folders it was analysed from: one that
    // names none cleans nothing on disk.
    const bool needsRoots;
    const std::vector<std::string> roots;
    std::string root; // the last target's
    platform::ConfinedRemoval removal;
    // The last target's folder as the safety policy judged it.
    PlannedFolder planned;
};

// The open folder and name of a planned entry that is still what was
// planned. False with the result filled when it is not to be touched.
struct Located {
    int folder = -1;
    std::string name;
    platform::ConfinedStatus status;
};

// Why the located entry could not be removed or moved; an EPERM is told
// apart by the flags of the entry and of the folder holding it.
std::string LocatedFailureText(int error, const Located& located)
{
    platform::ChangeLocks entry;
    platform::ChangeLocks folder;
    if (error == EPERM) {
        platform::readChangeLocks(located.folder, located.name, entry);
        platform::readChangeLocks(located.folder, ".", folder);
    }
    return FailureText(FailureReasonOf(error, entry, folder), error);
}

bool Locate(const CleanTarget& target, CleanWalk& walk, Located& located, CleanResult& result)
{
    std::string& root = walk.root;
    if (!walk.recorded && walk.needsRoots) {
        Refuse(result, "plan names no analysed roots");
        return false;
    }
    if (!ConfiningRoot(target.path, walk.roots, walk.recorded, root)) {
        Refuse(result, "target lies outside the analysed roots");
        return false;
    }
    const int opened = walk.removal.openParent(root, target.path, located.folder, located.name);
    if (opened == ENOENT || opened == ENOTDIR) {
        MarkGone(result);
        return false;
    }
    if (opened == ELOOP || opened == EXDEV || opened == EINVAL) {
        Refuse(result, opened == ELOOP   ? "path passes through a link"
                       : opened == EXDEV ? "path crosses a mount point"
                                         : "target is protected");
        return false;
    }
    if (opened != 0) {
        result.message = CleanupErrorMessage(ErrnoCode(opened));
        return false;
    }
    located.status = walk.removal.status(located.folder, located.name);
    if (located.status.error == ENOENT) {
        MarkGone(result);
        return false;
    }
    if (located.status.error != 0) {
        result.message = CleanupErrorMessage(ErrnoCode(located.status.error));
        return false;
    }
    if (!StillPlanned(target, located.status)) {
        Refuse(result, kChanged);
        return false;
    }
    if (located.status.kind == platform::EntryKind::Directory) {
        const platform::ConfinedStatus parent = walk.removal.folderStatus(located.folder);
        if (parent.error != 0 || parent.device != located.status.device ||
            (parent.mountId != 0 && located.status.mountId != 0 && parent.mountId != located.status.mountId)) {
            Refuse(result, "target is a mount point");
            return false;
        }
    }
    return true;
}

std::string JoinedList(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Why the entry of a folder item that stayed would not go, named in full:
// one below it, or the folder itself when nothing below stayed.
StayedReport StayedIn(const platform::TreeRemoval& tally, int error, const Located& located, const CleanResult& result)
{
    StayedReport report;
    report.partial = result.partial;
    report.filesRemoved = result.filesRemoved;
    report.stayed = std::max<uint64_t>(tally.stayed, 1);
    const platform::StayedEntry& first = tally.firstStayed;
    if (first.path.empty()) {
        report.path = result.target.path;
        report.reason = LocatedFailureText(error, located);
    } else {
        report.path = result.target.path + "/" + first.path;
        report.reason = FailureText(FailureReasonOf(first.error, first.locks, first.folderLocks), first.error);
    }
    return report;
}

void DeleteFolder(CleanResult& result, const Located& located, CleanWalk& walk)
{
    uint64_t entries = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t bytesLater = 0;
    platform::TreeRemoval tally;
    // What went is freed and counted whatever stays: a folder emptied in
    // part says so rather than that nothing happened.
    const auto counted = [&] {
        result.bytesFreed = entries == 0 ? 0 : bytes;
        result.bytesFreedLater = entries == 0 ? 0 : bytesLater;
        result.filesRemoved = files;
        result.partial = entries != 0;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tally = walk.removal.removeTree(located.folder, located.name, located.status.device, located.status.inode);
        entries += tally.entries;
        files += tally.files;
        bytes += tally.bytes;
        bytesLater += tally.bytesLater;
        if (!tally.mountPointsLeft.empty()) {
            // The folder stays, holding the mount points.
            counted();
            result.message = "removed entries: " + std::to_string(entries) +
                             "; mount points left in place: " + JoinedList(tally.mountPointsLeft);
            return;
        }
        if (tally.error == ESTALE) {
            counted();
            result.message = "changed while it was being removed";
            return;
        }
        if (tally.error == 0 && walk.removal.status(located.folder, located.name).error == ENOENT) {
            counted();
            result.ok = true;
            result.partial = false;
            result.message = "removed entries: " + std::to_string(entries);
            return;
        }
        RetrySleep(walk.system, attempt);
    }
    counted();
    // A refusal of the folder alone, with nothing else gone, is told as it
    // always was.
    if (!result.partial && tally.firstStayed.path.empty())
        result.message = LocatedFailureText(tally.error, located);
    else
        result.message = StayedMessage(StayedIn(tally, tally.error, located, result));
}

void DeleteEntry(CleanResult& result, const Located& located, CleanWalk& walk)
{
    // A link frees its own blocks; what it names stays where it is.
    const platform::EntryKind kind = located.status.kind;
    const platform::RemovalWitness witness(located.folder, located.name, located.status);
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        error = walk.removal.unlinkEntry(located.folder, located.name, 0);
        if (error == 0 || (error == ENOENT && walk.removal.status(located.folder, located.name).error == ENOENT)) {
            const platform::FreedBytes freed = error == 0 ? witness.freed() : platform::FreedBytes{};
            result.ok = true;
            result.bytesFreed = freed.now;
            result.bytesFreedLater = freed.later;
            result.filesRemoved = error == 0 && kind == platform::EntryKind::Regular ? 1 : 0;
            result.message = "deleted";
            return;
        }
        RetrySleep(walk.system, attempt);
    }
    result.message = LocatedFailureText(error, located);
}

bool IsRegistryItem(const CleanTarget& target)
{
    return target.itemType == ItemType::RegistryKey || target.itemType == ItemType::RegistryValue;
}

// The folder items go into: the caller's, created when missing, or a
// time-stamped one inside the user's private temporary folder. Either is
// reached without passing another user's link, and held open.
bool OpenQuarantineFolder(const CleanOptions& options, platform::ConfinedFolder& folder, std::string& folderPath,
                          std::error_code& error)
{
    folderPath = options.quarantineDirectory;
    if (!options.quarantineDirectory.empty()) {
        error = ErrnoCode(folder.open(options.quarantineDirectory, true));
        return !error;
    }
    std::string privatePath;
    platform::ConfinedFolder base;
    if (!sys_cleaning::common::OpenPrivateTempFolder(base, privatePath, error))
        return false;
    const std::string name = "syscleaning_quarantine_" + std::to_string(sys_cleaning::common::NowUnixSeconds());
    folderPath = (fs::path(privatePath) / name).string();
    error = ErrnoCode(folder.open(base, name, true));
    return !error;
}

struct RegistryPath {
    vemtra::platform::RegistryRoot root = vemtra::platform::RegistryRoot::CurrentUser;
    std::string rest;
};

// The root is matched with its letter case; "/" reads as "\".
bool ParseRegistryTarget(std::string text, RegistryPath& parsed)
{
    for (char& c : text) {
        if (c == '/')
            c = '\\';
    }
    const size_t slash = text.find('\\');
    const std::string root = text.substr(0, slash);
    if (root == "HKCU" || root == "HKEY_CURRENT_USER")
        parsed.root = vemtra::platform::RegistryRoot::CurrentUser;
    else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE")
        parsed.root = vemtra::platform::RegistryRoot::LocalMachine;
    else
        return false;
    if (slash == std::string::npos)
        return false;
    parsed.rest = text.substr(slash + 1);
    return !parsed.rest.empty();
}

CleanResult RegistryOutcome(CleanResult result, int32_t status, const std::string& done, const std::string& failed)
{
    if (status == vemtra::platform::RegistryNotFound) {
        result.ok = true;
        result.skipped = true;
        result.message = "already gone";
    } else if (status == vemtra::platform::RegistryOk) {
        result.ok = true;
        result.message = done;
    } else {
        result.message = failed + std::to_string(status);
    }
    return result;
}

CleanResult DeleteRegistryValue(CleanResult result, vemtra::platform::RegistryHive& hive, const std::string& rest)
{
    const size_t slash = rest.rfind('\\');
    if (slash == std::string::npos || slash + 1 == rest.size()) {
        result.message = "invalid registry value path";
        return result;
    }
    const std::string key = rest.substr(0, slash);
    const int32_t opened = hive.openKey(key);
    if (opened != vemtra::platform::RegistryOk)
        return RegistryOutcome(std::move(result), opened, {}, "failed to open registry key: ");
    return RegistryOutcome(std::move(result), hive.deleteValue(key, rest.substr(slash + 1)), "registry value deleted",
                           "failed to delete registry value: ");
}

CleanResult DeleteRegistryKey(CleanResult result, vemtra::platform::RegistryHive& hive, const std::string& rest)
{
    const size_t slash = rest.rfind('\\');
    const std::string parent = slash == std::string::npos ? std::string() : rest.substr(0, slash);
    const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (name.empty()) {
        result.message = "invalid registry path";
        return result;
    }
    const int32_t opened = hive.openKey(parent);
    if (opened != vemtra::platform::RegistryOk)
        return RegistryOutcome(std::move(result), opened, {}, "failed to open registry parent key: ");
    return RegistryOutcome(std::move(result), hive.deleteTree(parent.empty() ? name : parent + "\\" + name),
                           "registry key deleted", "failed to delete registry key: ");
}

// Sends one record of a clean's progress. The record is the caller's and
// serves every target: its stage text is written over in place.
void Report(IProgress* progress, Progress& record, std::string_view stage, std::string_view path, uint64_t current,
            uint64_t total, uint64_t bytes)
{
    record.task = TaskKind::OneClick;
    record.stage.assign(stage).append(path);
    record.current = current;
    record.total = total;
    record.bytes = bytes;
    progress->OnProgress(record);
}

bool ActionExecutable(const CleanTarget& target)
{
    switch (target.action) {
    case ActionKind::Delete:
    case ActionKind::Trash: return true;
    case ActionKind::SystemTool: return IsSearchIndexMaintenance(target);
    default: return false;
    }
}

bool RiskEnabled(const CleanTarget& target, const CleanOptions& options)
{
    if (target.risk == RiskLevel::SystemCritical)
        return options.allowSystemCritical;
    if (target.risk == RiskLevel::Aggressive)
        return options.allowAggressive;
    return true;
}

void MoveToQuarantine(CleanResult& result, const CleanOptions& options, CleanWalk& walk)
{
    const CleanTarget& target = result.target;
    if (IsRegistryItem(target)) {
        result.message = "registry item cannot be quarantined";
        return;
    }
    Located located;
    if (!Locate(target, walk, located, result))
        return;
    std::error_code error;
    std::string folderPath;
    platform::ConfinedFolder quarantine;
    if (!OpenQuarantineFolder(options, quarantine, folderPath, error)) {
        result.message = "failed to create quarantine: " + CleanupErrorMessage(error);
        return;
    }
    const std::string base = located.name + "." + sys_cleaning::common::StablePathId(target.path);
    std::string chosen;
    const int moved = quarantine.moveInto(located.folder, located.name, base, chosen);
    if (moved != 0) {
        result.message = "failed to move to quarantine: " + LocatedFailureText(moved, located);
        return;
    }
    result.ok = true;
    result.backupPath = (fs::path(folderPath) / chosen).string();
    result.message = "moved to quarantine";
}

// Fills the result, whose target is the one to clean and whose outcome is
// still unset: a plan of many targets is not copied target by target.
void Delete(CleanResult& result, const CleanOptions& options, CleanWalk& walk)
{
    const CleanTarget& target = result.target;
    if (IsRegistryItem(target)) {
        result = ExecuteRegistryDelete(target, walk.system.registryFolder);
        return;
    }
    if (options.quarantineInsteadOfDelete) {
        MoveToQuarantine(result, options, walk);
        if (result.ok && !result.skipped) {
            result.bytesFreed = 0;
            result.message = "moved to quarantine; space has not been released";
        }
        return;
    }
    // A plan read back from a file names no Trash entry: the receipt names
    // it from its info file while that is still there.
    if (target.itemType == ItemType::TrashEntry && target.displayName.empty())
        result.target.displayName = platform::trashEntryOriginalPath(target.path);
    Located located;
    if (!Locate(target, walk, located, result))
        return;
    if (located.status.kind == platform::EntryKind::Directory)
        DeleteFolder(result, located, walk);
    else
        DeleteEntry(result, located, walk);
    // A Trash entry's info goes only once its files are gone: an entry left
    // in part stays listed and can still be restored or emptied again.
    if (result.ok && target.itemType == ItemType::TrashEntry) {
        const int forgotten = platform::forgetTrashEntry(located.folder, located.name, &result.bytesFreed);
        if (forgotten != 0) {
            result.ok = false;
            result.message = "removed, but its Trash info stayed: " + CleanupErrorMessage(ErrnoCode(forgotten));
        }
    }
}

void Execute(CleanResult& result, const CleanOptions& options, IProgress* progress, CleanWalk& walk)
{
    const CleanTarget& target = result.target;
    if (IsSearchIndexMaintenance(target))
        result = RebuildSearchIndex(target, progress);
    else if (target.action == ActionKind::Trash && options.quarantineTrashActions)
        MoveToQuarantine(result, options, walk);
    else
        Delete(result, options, walk);
}

void ClearOutcome(CleanResult& item)
{
    item.ok = false;
    item.skipped = false;
    item.partial = false;
    item.bytesFreed = 0;
    item.bytesFreedLater = 0;
    item.filesRemoved = 0;
    item.backupPath.clear();
    item.message.clear();
}

// Decides one target; true when it was executed (not stopped by a gate).
bool DecideTarget(CleanResult& item, const SafetyPolicy& policy, const CleanOptions& options, IProgress* progress,
                  CleanWalk& walk)
{
    const CleanTarget& target = item.target;
    const SafetyVerdict verdict = policy.EvaluatePlannedTarget(target, walk.planned);
    item.skipped = true;
    if (!verdict.allowed) {
        item.message = verdict.reason;
        return false;
    }
    if (!RiskEnabled(target, options)) {
        item.message = "risk level not enabled";
        return false;
    }
    if (!ActionExecutable(target)) {
        item.message = "action is reported but not executed by CleanupEngine";
        return false;
    }
    // A dry run names the places a clean would refuse as a clean does. The
    // walk's root is written over, as Locate writes it again: a string of its
    // own would be allocated for every target.
    if (!IsRegistryItem(target) && !IsSearchIndexMaintenance(target)) {
        if (!walk.recorded && walk.needsRoots) {
            item.message = "plan names no analysed roots";
            return false;
        }
        if (!ConfiningRoot(target.path, walk.roots, walk.recorded, walk.root)) {
            item.message = "target lies outside the analysed roots";
            return false;
        }
    }
    if (options.dryRun) {
        item.ok = true;
        item.message = "dry-run";
        return false;
    }
    if (walk.system.beforeExecute)
        walk.system.beforeExecute(target);
    ClearOutcome(item);
    try {
        Execute(item, options, progress, walk);
    } catch (const std::exception& error) {
        ClearOutcome(item);
        item.message = std::string("cleanup failed: ") + error.what();
    }
    return true;
}

// A plan of which nothing could be cleaned, nor was gone already, nor
// tried in a dry run: the run did nothing of what it was asked.
bool EveryTargetRefused(const std::vector<CleanResult>& items)
{
    return !items.empty() &&
           std::all_of(items.begin(), items.end(), [](const CleanResult& item) { return item.skipped && !item.ok; });
}

// An executed item that is not ok fails the run. A target left alone because
// it is no longer what was planned is the clean doing its job, not a failure;
// a folder emptied in part is named as such while no item failed outright.
class Unfinished {
public:
    void Note(Result& result, const CleanResult& item)
    {
        if (item.ok || item.skipped)
            return;
        failed_ = failed_ || !item.partial;
        result = Result::Error(ResultCode::Failed, failed_ ? "one or more items failed to clean"
                                                           : "one or more items were cleaned only in part");
    }

private:
    bool failed_ = false;
};

// Beyond this many targets a plan of plain files is cleaned by several
// threads; a smaller one is not worth starting them.
constexpr uint64_t kSlicedCleanAfterTargets = 4096;
constexpr uint64_t kTargetsPerTake = 128;
constexpr std::chrono::milliseconds kSlicedProgressSpacing(50);

// A plan of plain files to delete and nothing else: no target is a folder
// that holds another, nothing is moved aside and no hook waits inside the
// run, so each target's fate depends on it alone and several may be cleaned
// at once.
bool CleanableInSlices(const std::vector<CleanTarget>& targets, const CleanOptions& options,
                       const CleanSystem& system)
{
    if (targets.size() < kSlicedCleanAfterTargets || options.dryRun || options.quarantineInsteadOfDelete ||
        system.beforeExecute || platform::usableCores() < 2)
        return false;
    return std::all_of(targets.begin(), targets.end(), [](const CleanTarget& target) {
        return target.itemType == ItemType::File && target.action == ActionKind::Delete && !target.identity.directory &&
               !IsSearchIndexMaintenance(target);
    });
}

// The threads of a sliced clean: each takes the next run of targets in turn,
// with a walk of its own; they share the safety policy, which only reads.
class CleanSlices {
public:
    CleanSlices(const CleanSystem& system, const std::vector<std::string>& roots, const SafetyPolicy& policy,
                const CleanOptions& options, std::vector<CleanResult>& items)
        : system_(system), roots_(roots), policy_(policy), options_(options), items_(items),
          cleaned_(items.size(), 0)
    {
    }

    // Runs until every target is cleaned or the progress cancels; this thread
    // reports meanwhile. True when some targets were left.
    template <class TargetAt>
    bool Run(IProgress* progress, TargetAt& targetAt);
    bool Cleaned(uint64_t index) const { return cleaned_[index] != 0; }

private:
    template <class TargetAt>
    void Work(TargetAt& targetAt);

    const CleanSystem& system_;
    const std::vector<std::string>& roots_;
    const SafetyPolicy& policy_;
    const CleanOptions& options_;
    std::vector<CleanResult>& items_;
    std::vector<char> cleaned_; // each written only by the thread that cleaned its target
    std::atomic<uint64_t> next_{0};
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> freed_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    unsigned running_ = 0;
    std::exception_ptr failure_;
};

template <class TargetAt>
void CleanSlices::Work(TargetAt& targetAt)
{
    try {
        CleanWalk walk(system_, roots_, true);
        const uint64_t total = items_.size();
        while (!stop_.load(std::memory_order_relaxed)) {
            const uint64_t first = next_.fetch_add(kTargetsPerTake, std::memory_order_relaxed);
            if (first >= total)
                break;
            const uint64_t end = std::min(total, first + kTargetsPerTake);
            for (uint64_t i = first; i < end && !stop_.load(std::memory_order_relaxed); ++i) {
                CleanResult& item = items_[i];
                item.target = targetAt(i);
                DecideTarget(item, policy_, options_, nullptr, walk);
                cleaned_[i] = 1;
                freed_.fetch_add(item.bytesFreed, std::memory_order_relaxed);
                done_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        stop_.store(true);
    }
    const std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();
}

template <class TargetAt>
bool CleanSlices::Run(IProgress* progress, TargetAt& targetAt)
{
    const unsigned threads = platform::usableCores();
    std::vector<std::thread> workers;
    running_ = threads;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([this, &targetAt] { Work(targetAt); });
    Progress record;
    std::unique_lock lock(mutex_);
    while (running_ != 0) {
        ended_.wait_for(lock, kSlicedProgressSpacing);
        if (!progress)
            continue;
        lock.unlock();
        Report(progress, record, "clean:", {}, done_.load(), items_.size(), freed_.load());
        if (progress->IsCancelled())
            stop_.store(true);
        lock.lock();
    }
    lock.unlock();
    for (std::thread& worker : workers)
        worker.join();
    if (failure_)
        std::rethrow_exception(failure_);
    return stop_.load() || done_.load() != items_.size();
}

// What a sliced clean leaves in the receipt: the targets it cleaned, in the
// plan's order, and where it stopped, the first it did not clean, marked
// cancelled.
template <class TargetAt>
void CleanInSlices(CleanReceipt& receipt, const CleanSystem& system, uint64_t total,
                   const std::vector<std::string>& roots, const SafetyPolicy& policy, const CleanOptions& options,
                   IProgress* progress, TargetAt& targetAt)
{
    receipt.items.resize(total);
    CleanSlices slices(system, roots, policy, options, receipt.items);
    const bool stopped = slices.Run(progress, targetAt);
    uint64_t kept = 0;
    bool cancelMarked = false;
    for (uint64_t i = 0; i < total; ++i) {
        if (!slices.Cleaned(i)) {
            if (cancelMarked)
                continue;
            cancelMarked = true;
            CleanResult& item = receipt.items[i];
            item.target = targetAt(i);
            item.skipped = true;
            item.message = "cancelled";
        }
        if (kept != i)
            receipt.items[kept] = std::move(receipt.items[i]);
        ++kept;
    }
    receipt.items.resize(kept);
    Unfinished unfinished;
    for (const CleanResult& item : receipt.items) {
        receipt.bytesFreed += item.bytesFreed;
        receipt.bytesFreedLater += item.bytesFreedLater;
        unfinished.Note(receipt.result, item);
    }
    if (stopped)
        receipt.result = Result::Error(ResultCode::Cancelled, "clean cancelled");
}

// Cleans the targets one by one, stopping where the progress cancels.
template <class TargetAt>
void CleanInTurn(CleanReceipt& receipt, const CleanSystem& system, uint64_t total,
                 const std::vector<std::string>& roots, const SafetyPolicy& policy, const CleanOptions& options,
                 IProgress* progress, TargetAt& targetAt)
{
    CleanWalk walk(system, roots, true);
    Progress record;
    Unfinished unfinished;
    for (uint64_t i = 0; i < total; ++i) {
        // Filled where it lies in the receipt: a result is a large record.
        CleanResult& item = receipt.items.emplace_back();
        item.target = targetAt(i);
        if (progress) {
            Report(progress, record, "clean:", item.target.path, i, total, receipt.bytesFreed);
            if (progress->IsCancelled()) {
                item.skipped = true;
                item.message = "cancelled";
                receipt.result = Result::Error(ResultCode::Cancelled, "clean cancelled");
                return;
            }
        }
        const bool executed = DecideTarget(item, policy, options, progress, walk);
        if (executed) {
            receipt.bytesFreed += item.bytesFreed;
            receipt.bytesFreedLater += item.bytesFreedLater;
            unfinished.Note(receipt.result, item);
        }
        if (executed && progress && progress->IsCancelled()) {
            receipt.result = Result::Error(ResultCode::Cancelled, "clean cancelled");
            return;
        }
    }
}

// Cleans the plan; each receipt item gets its target from targetAt, as a
// copy or taken over.
template <class TargetAt>
CleanReceipt CleanTargets(const CleanSystem& system, const std::vector<CleanTarget>& targets,
                          const std::vector<std::string>& roots, const CleanOptions& options, IProgress* progress,
                          TargetAt targetAt)
{
    const uint64_t total = targets.size();
    CleanReceipt receipt;
    receipt.result = Result::Ok();
    const bool defaultReceipt = options.receiptPath.empty();
    receipt.receiptPath = defaultReceipt ? sys_cleaning::common::DefaultReceiptPath() : options.receiptPath;
    SafetyPolicy policy;
    policy.NamePlaces(roots);
    // Items are large records: a plan of many targets is not moved as it grows.
    receipt.items.reserve(total);
    platform::adviseHugePages(receipt.items.data(), receipt.items.capacity() * sizeof(CleanResult));
    if (CleanableInSlices(targets, options, system))
        CleanInSlices(receipt, system, total, roots, policy, options, progress, targetAt);
    else
        CleanInTurn(receipt, system, total, roots, policy, options, progress, targetAt);
    if (receipt.result.ok && EveryTargetRefused(receipt.items))
        receipt.result = Result::Error(ResultCode::InvalidInput, "no target was cleaned: every one was refused");
    if (progress) {
        Progress record;
        Report(progress, record, "clean-complete", {}, receipt.items.size(), total, receipt.bytesFreed);
    }
    const Result written = defaultReceipt ? WriteNewCleanReceipt(receipt) : WriteCleanReceipt(receipt);
    if (!written.ok) {
        receipt.receiptFailure = written.message;
        // No receipt is there to be read: no path is named as if one were.
        receipt.receiptPath.clear();
        if (receipt.result.ok)
            receipt.result = written;
    }
    return receipt;
}

} // namespace

std::string CleanupErrorMessage(const std::error_code& error)
{
    const bool errnoValue = error.category() == std::generic_category() || error.category() == std::system_category();
    if (error.value() != 0 && !errnoValue)
        return kOtherFailurePrefix + error.message();
    return FailureText(FailureReasonOf(error.value()), error.value());
}

CleanResult ExecuteDelete(const CleanTarget& target, const CleanOptions& options, const CleanSystem& system)
{
    const std::vector<std::string> noRoots;
    CleanWalk walk(system, noRoots);
    CleanResult result = FreshResult(target);
    Delete(result, options, walk);
    return result;
}

CleanResult ExecuteMoveToQuarantine(const CleanTarget& target, const CleanOptions& options)
{
    const CleanSystem system;
    const std::vector<std::string> noRoots;
    CleanWalk walk(system, noRoots);
    CleanResult result = FreshResult(target);
    MoveToQuarantine(result, options, walk);
    return result;
}

CleanResult ExecuteRegistryDelete(const CleanTarget& target, const std::string& registryFolder)
{
    CleanResult result = FreshResult(target);
    RegistryPath parsed;
    if (!ParseRegistryTarget(target.path, parsed)) {
        result.message = "invalid registry path";
        return result;
    }
    vemtra::platform::RegistryHive hive(parsed.root, registryFolder.empty()
                                                         ? vemtra::platform::defaultRegistryFolder()
                                                         : registryFolder);
    if (target.itemType == ItemType::RegistryValue)
        return DeleteRegistryValue(std::move(result), hive, parsed.rest);
    if (target.itemType == ItemType::RegistryKey)
        return DeleteRegistryKey(std::move(result), hive, parsed.rest);
    result.message = "target is not a registry resource";
    return result;
}

struct CleanupEngine::Impl {
    RuleEngine rules;
    std::string rulesDirectory;
};

CleanupEngine::Impl& CleanupEngine::EnsureImpl()
{
    if (!impl_)
        impl_ = std::make_shared<Impl>();
    return *impl_;
}

Result CleanupEngine::LoadRules(const std::string& rulesDirectory)
{
    Impl& impl = EnsureImpl();
    const Result result = impl.rules.Load(rulesDirectory);
    impl.rulesDirectory = result.ok ? rulesDirectory : std::string();
    return result;
}

AnalysisReport CleanupEngine::Analyze(const AnalyzeOptions& options, IProgress* progress)
{
    Impl& impl = EnsureImpl();
    if (impl.rules.RuleCount() == 0) {
        const Result loaded = LoadRules(options.rulesDirectory);
        if (!loaded.ok) {
            AnalysisReport report;
            report.result = loaded;
            return report;
        }
    }
    return impl.rules.Analyze(options, progress);
}

std::string CleanupEngine::RulesDirectory() const
{
    return impl_ ? impl_->rulesDirectory : std::string();
}

CleanReceipt CleanupEngine::Clean(const CleanPlan& plan, const CleanOptions& options, IProgress* progress) const
{
    return CleanTargets(system, plan.targets, plan.roots, options, progress,
                        [&plan](uint64_t i) -> const CleanTarget& { return plan.targets[i]; });
}

CleanReceipt CleanupEngine::Clean(CleanPlan&& plan, const CleanOptions& options, IProgress* progress) const
{
    CleanReceipt receipt = CleanTargets(system, plan.targets, plan.roots, options, progress,
                                        [&plan](uint64_t i) -> CleanTarget&& { return std::move(plan.targets[i]); });
    plan.targets = {};
    return receipt;
}

} // namespace sys_cleaning::features::common
