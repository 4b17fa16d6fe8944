#include "sys_cleaning/CleanupEngine.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RegistryHive.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/ReceiptWriter.h"
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SafetyPolicy.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace fs = std::filesystem;

namespace sys_cleaning::features::common {

namespace {

constexpr int kAttempts = 3;
const std::chrono::milliseconds kRetrySleeps[] = {std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

std::error_code ErrnoCode(int value)
{
    return {value, std::generic_category()};
}

// Closes a descriptor when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The folder a target lies in and its last name, split without resolving
// anything: the parent is opened once and the name never leaves it.
struct SplitPath {
    std::string folder;
    std::string name;
};

bool SplitTargetPath(const std::string& text, SplitPath& split)
{
    std::string path = text;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    split.folder = slash == 0 ? "/" : path.substr(0, slash);
    split.name = path.substr(slash + 1);
    return !split.name.empty() && split.name != "." && split.name != "..";
}

int OpenFolder(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int UnlinkAt(const CleanSystem& system, int folder, const char* name, int flags)
{
    return system.unlinkAt ? system.unlinkAt(folder, name, flags) : ::unlinkat(folder, name, flags);
}

struct RemovalTally {
    uint64_t entries = 0;
    uint64_t bytes = 0;
};

// Removes the folder `name` of `parent` with everything below it, stopping at
// the first error. Links below are removed as links, never entered.
int RemoveTreeAt(int parent, const std::string& name, RemovalTally& tally, const CleanSystem& system)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return 0;
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? (UnlinkAt(system, parent, name.c_str(), 0) == 0
                                                         ? (++tally.entries, 0)
                                                         : errno)
                                                  : errno;
    PrepareForRemoval(fd);
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    while (error == 0) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        struct stat info {};
        if (::fstatat(fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                error = errno;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            error = RemoveTreeAt(fd, child, tally, system);
        } else if (UnlinkAt(system, fd, child.c_str(), 0) == 0) {
            ++tally.entries;
            if (S_ISREG(info.st_mode))
                tally.bytes += static_cast<uint64_t>(info.st_size);
        } else if (errno != ENOENT) {
            error = errno;
        }
    }
    ::closedir(listing);
    if (error != 0)
        return error;
    if (UnlinkAt(system, parent, name.c_str(), AT_REMOVEDIR) != 0)
        return errno == ENOENT ? 0 : errno;
    ++tally.entries;
    return 0;
}

// The entry's own status: ENOENT when it is gone, 0 otherwise.
int StatusAt(int folder, const std::string& name, struct stat& info)
{
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void RetrySleep(const CleanSystem& system, int attempt)
{
    if (attempt < kAttempts - 1)
        system.sleep(kRetrySleeps[attempt]);
}

CleanResult DeleteFolder(CleanResult result, int parent, const std::string& name, const CleanSystem& system)
{
    RemovalTally tally;
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        error = RemoveTreeAt(parent, name, tally, system);
        struct stat info {};
        if (error == 0 && StatusAt(parent, name, info) == ENOENT) {
            result.ok = true;
            result.bytesFreed = tally.entries == 0 ? 0 : tally.bytes;
            result.message = "removed entries: " + std::to_string(tally.entries);
            return result;
        }
        RetrySleep(system, attempt);
    }
    result.message = CleanupErrorMessage(ErrnoCode(error));
    return result;
}

CleanResult DeleteEntry(CleanResult result, int parent, const std::string& name, uint64_t size,
                        const CleanSystem& system)
{
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        error = UnlinkAt(system, parent, name.c_str(), 0) == 0 ? 0 : errno;
        struct stat info {};
        if (error == 0 || (error == ENOENT && StatusAt(parent, name, info) == ENOENT)) {
            result.ok = true;
            result.bytesFreed = error == 0 ? size : 0;
            result.message = "deleted";
            return result;
        }
        RetrySleep(system, attempt);
    }
    result.message = CleanupErrorMessage(ErrnoCode(error));
    return result;
}

CleanResult FreshResult(const CleanTarget& target)
{
    CleanResult result;
    result.target = target;
    return result;
}

bool IsRegistryItem(const CleanTarget& target)
{
    return target.itemType == ItemType::RegistryKey || target.itemType == ItemType::RegistryValue;
}

// The folder items go into: the caller's, created when missing, or a
// time-stamped one inside the user's private temporary folder.
int OpenQuarantineFolder(const CleanOptions& options, std::string& folderPath, std::error_code& error)
{
    folderPath = options.quarantineDirectory;
    if (!options.quarantineDirectory.empty()) {
        fs::create_directories(options.quarantineDirectory, error);
        if (error)
            return -1;
        const int fd = OpenFolder(options.quarantineDirectory);
        if (fd < 0)
            error = ErrnoCode(errno);
        return fd;
    }
    std::string privatePath;
    const Descriptor base(sys_cleaning::common::OpenPrivateTempFolder(privatePath, error));
    if (base.get() < 0)
        return -1;
    const std::string name = "syscleaning_quarantine_" + std::to_string(sys_cleaning::common::NowUnixSeconds());
    folderPath = (fs::path(privatePath) / name).string();
    if (::mkdirat(base.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = ErrnoCode(errno);
        return -1;
    }
    const int fd = ::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        error = ErrnoCode(errno);
    return fd;
}

// Moves without ever replacing: the first free name of "<base>",
// "<base>.1", ... wins.
int MoveWithoutReplacing(int fromFolder, const std::string& fromName, int toFolder, const std::string& base,
                         std::string& chosen)
{
    for (int suffix = 0;; ++suffix) {
        chosen = suffix == 0 ? base : base + "." + std::to_string(suffix);
        if (::renameat2(fromFolder, fromName.c_str(), toFolder, chosen.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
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

void Report(IProgress* progress, const std::string& stage, uint64_t current, uint64_t total, uint64_t bytes)
{
    Progress record;
    record.task = TaskKind::OneClick;
    record.stage = stage;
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

CleanResult Execute(const CleanTarget& target, const CleanOptions& options, IProgress* progress,
                    const CleanSystem& system)
{
    if (IsSearchIndexMaintenance(target))
        return RebuildSearchIndex(target, progress);
    if (target.action == ActionKind::Trash && options.quarantineTrashActions)
        return ExecuteMoveToQuarantine(target, options);
    return ExecuteDelete(target, options, system);
}

// Decides one target; true when it was executed (not stopped by a gate).
bool DecideTarget(CleanResult& item, const SafetyPolicy& policy, const CleanOptions& options, IProgress* progress,
                  const CleanSystem& system)
{
    const CleanTarget& target = item.target;
    const SafetyVerdict verdict = policy.EvaluateTarget(target);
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
    if (options.dryRun) {
        item.ok = true;
        item.message = "dry-run";
        return false;
    }
    try {
        item = Execute(target, options, progress, system);
    } catch (const std::exception& error) {
        item = FreshResult(target);
        item.message = std::string("cleanup failed: ") + error.what();
    }
    return true;
}

} // namespace

void PrepareForRemoval(int folder)
{
    struct stat info {};
    if (::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        ::fchmod(folder, (info.st_mode & 07777) | S_IWUSR);
}

std::string CleanupErrorMessage(const std::error_code& error)
{
    if (error.value() == 0)
        return "file is locked or could not be removed";
    if (error == std::errc::permission_denied)
        return "permission denied";
    if (error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy)
        return "file is being used by another process";
    return "cleanup failed (error " + std::to_string(error.value()) + ")";
}

CleanResult ExecuteDelete(const CleanTarget& target, const CleanOptions& options, const CleanSystem& system)
{
    CleanResult result = FreshResult(target);
    if (IsRegistryItem(target))
        return ExecuteRegistryDelete(target, system.registryFolder);

    SplitPath split;
    if (!SplitTargetPath(target.path, split)) {
        result.message = CleanupErrorMessage(ErrnoCode(EINVAL));
        return result;
    }
    const Descriptor parent(OpenFolder(split.folder));
    struct stat info {};
    const int status = parent.get() < 0 ? errno : StatusAt(parent.get(), split.name, info);
    if (status == ENOENT || status == ENOTDIR) {
        result.ok = true;
        result.skipped = true;
        result.message = "already gone";
        return result;
    }
    if (status != 0) {
        result.message = CleanupErrorMessage(ErrnoCode(status));
        return result;
    }
    if (options.quarantineInsteadOfDelete) {
        result = ExecuteMoveToQuarantine(target, options);
        if (result.ok && !result.skipped) {
            result.bytesFreed = 0;
            result.message = "moved to quarantine; space has not been released";
        }
        return result;
    }
    if (S_ISDIR(info.st_mode))
        return DeleteFolder(std::move(result), parent.get(), split.name, system);
    return DeleteEntry(std::move(result), parent.get(), split.name, static_cast<uint64_t>(info.st_size), system);
}

CleanResult ExecuteMoveToQuarantine(const CleanTarget& target, const CleanOptions& options)
{
    CleanResult result = FreshResult(target);
    if (IsRegistryItem(target)) {
        result.message = "registry item cannot be quarantined";
        return result;
    }
    SplitPath split;
    const bool named = SplitTargetPath(target.path, split);
    const Descriptor parent(named ? OpenFolder(split.folder) : -1);
    struct stat info {};
    if (parent.get() < 0 || StatusAt(parent.get(), split.name, info) != 0) {
        result.ok = true;
        result.skipped = true;
        result.message = "already gone";
        return result;
    }
    std::error_code error;
    std::string folderPath;
    const Descriptor quarantine(OpenQuarantineFolder(options, folderPath, error));
    if (quarantine.get() < 0) {
        result.message = "failed to create quarantine: " + CleanupErrorMessage(error);
        return result;
    }
    const std::string base = split.name + "." + sys_cleaning::common::StablePathId(target.path);
    std::string chosen;
    const int moved = MoveWithoutReplacing(parent.get(), split.name, quarantine.get(), base, chosen);
    if (moved != 0) {
        result.message = "failed to move to quarantine: " + CleanupErrorMessage(ErrnoCode(moved));
        return result;
    }
    result.ok = true;
    result.backupPath = (fs::path(folderPath) / chosen).string();
    result.message = "moved to quarantine";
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
    CleanReceipt receipt;
    receipt.result = Result::Ok();
    const bool defaultReceipt = options.receiptPath.empty();
    receipt.receiptPath = defaultReceipt ? sys_cleaning::common::DefaultReceiptPath() : options.receiptPath;
    const SafetyPolicy policy;
    const uint64_t total = plan.targets.size();
    for (uint64_t i = 0; i < total; ++i) {
        CleanResult item = FreshResult(plan.targets[i]);
        if (progress) {
            Report(progress, "clean:" + item.target.path, i, total, receipt.bytesFreed);
            if (progress->IsCancelled()) {
                item.skipped = true;
                item.message = "cancelled";
                receipt.items.push_back(std::move(item));
                receipt.result = Result::Error(5, "clean cancelled");
                break;
            }
        }
        const bool executed = DecideTarget(item, policy, options, progress, system);
        if (executed) {
            receipt.bytesFreed += item.bytesFreed;
            if (!item.ok)
                receipt.result = Result::Error(1, "one or more items failed to clean");
        }
        receipt.items.push_back(std::move(item));
        if (executed && progress && progress->IsCancelled()) {
            receipt.result = Result::Error(5, "clean cancelled");
            break;
        }
    }
    if (progress)
        Report(progress, "clean-complete", receipt.items.size(), total, receipt.bytesFreed);
    const Result written = defaultReceipt ? WriteNewCleanReceipt(receipt) : WriteCleanReceipt(receipt);
    if (!written.ok && receipt.result.ok)
        receipt.result = written;
    return receipt;
}

} // namespace sys_cleaning::features::common
