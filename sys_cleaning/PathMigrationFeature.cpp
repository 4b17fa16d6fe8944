#include "sys_cleaning/PathMigrationFeature.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/DirectoryReader.h"
#include "platform/FileCopy.h"
#include "platform/Files.h"
#include "platform/Sha256Hasher.h"
#include "platform/Volumes.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/FirstNames.h"

namespace fs = std::filesystem;
namespace platform = vemtra::platform;

namespace sys_cleaning::features {

namespace migration {

namespace {

constexpr uint64_t kChunkBytes = 65536;

std::error_code ErrnoCode(int error)
{
    return {error, std::generic_category()};
}

void SendProgress(IProgress* progress, const char* stage, uint64_t current, uint64_t total, uint64_t bytes)
{
    sys_cleaning::common::SendProgress(progress, TaskKind::Move, stage, current, total, bytes);
}

using sys_cleaning::common::Cancelled;

class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { platform::closeFile(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int& out() { return fd_; }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The per-file step and the tree walk of a copy, sharing the byte counter.
class TreeCopier {
public:
    using FolderTimes = std::vector<std::pair<fs::path, platform::CopyTimes>>;

    TreeCopier(IProgress* progress, uint64_t total, std::error_code& error, FolderTimes* folderTimes)
        : progress_(progress), total_(total), error_(error), folderTimes_(folderTimes)
    {
    }

    bool CopyFile(const fs::path& source, const fs::path& destination);
    bool CopyFolder(const fs::path& source, const fs::path& destination);

private:
    bool Fail(std::error_code error)
    {
        error_ = error;
        return false;
    }
    bool CopyEntry(const fs::directory_entry& entry, const fs::path& destination);
    bool CopyData(int from, int to, uint64_t size);
    bool LinkAgain(const fs::path& first, const fs::path& destination);

    IProgress* progress_;
    uint64_t total_;
    std::error_code& error_;
    FolderTimes* folderTimes_;
    uint64_t copied_ = 0;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kChunkBytes);
    // Files with more than one name: (device, inode) to the copy of the
    // first name met, so the other names inside the tree become links to it.
    std::map<std::pair<uint64_t, uint64_t>, fs::path> linked_;
};

bool TreeCopier::CopyFile(const fs::path& source, const fs::path& destination)
{
    if (Cancelled(progress_))
        return Fail(std::make_error_code(std::errc::operation_canceled));
    Descriptor from;
    Descriptor to;
    platform::EntryStatus identity;
    if (const int error = platform::openCopySource(source.string(), from.out(), &identity))
        return Fail(ErrnoCode(error));
    const std::pair<uint64_t, uint64_t> key{identity.device, identity.inode};
    if (identity.linkCount > 1) {
        const auto first = linked_.find(key);
        if (first != linked_.end())
            return LinkAgain(first->second, destination);
    }
    platform::CopyTimes times;
    if (const int error = platform::readTimes(from.get(), times))
        return Fail(ErrnoCode(error));
    if (const int error = platform::createCopyFile(destination.string(), to.out()))
        return Fail(ErrnoCode(error));
    if (!CopyData(from.get(), to.get(), identity.size))
        return false;
    if (const int error = platform::copyMetadata(from.get(), to.get(), times))
        return Fail(ErrnoCode(error));
    if (identity.linkCount > 1)
        linked_.emplace(key, destination);
    return true;
}

// Only the stretches that hold data are read and written; the holes between
// them stay holes in the copy, and the size is set at the end, so a sparse
// file takes no more room than it did.
bool TreeCopier::CopyData(int from, int to, uint64_t size)
{
    for (uint64_t offset = 0; offset < size;) {
        uint64_t start = 0;
        uint64_t end = 0;
        if (const int error = platform::nextDataSegment(from, offset, size, start, end))
            return Fail(ErrnoCode(error));
        copied_ += start - offset;
        if (end <= start)
            break;
        for (offset = start; offset < end;) {
            if (Cancelled(progress_))
                return Fail(std::make_error_code(std::errc::operation_canceled));
            const uint64_t wanted = std::min(kChunkBytes, end - offset);
            const long long read = platform::readAt(from, buffer_.data(), wanted, offset);
            if (read < 0)
                return Fail(std::make_error_code(std::errc::io_error));
            if (read > 0 && platform::writeAt(to, buffer_.data(), static_cast<size_t>(read), offset) != read)
                return Fail(std::make_error_code(std::errc::io_error));
            offset += static_cast<uint64_t>(read);
            copied_ += static_cast<uint64_t>(read);
            SendProgress(progress_, "copy", copied_, total_, 0);
            // Shorter than it was when opened: verification tells.
            if (static_cast<uint64_t>(read) < wanted)
                return platform::resizeFile(to, size) || Fail(std::make_error_code(std::errc::io_error));
        }
    }
    if (!platform::resizeFile(to, size))
        return Fail(std::make_error_code(std::errc::io_error));
    SendProgress(progress_, "copy", copied_, total_, 0);
    return true;
}

bool TreeCopier::LinkAgain(const fs::path& first, const fs::path& destination)
{
    if (const int error = platform::createHardLink(first.string(), destination.string()))
        return Fail(ErrnoCode(error));
    // The file's bytes counted once, under the name copied first.
    SendProgress(progress_, "copy", copied_, total_, 0);
    return true;
}

// A folder is made before its contents and gets its own owner, mode,
// attributes and times after them, so that writing inside it does not move
// its times again.
bool TreeCopier::CopyFolder(const fs::path& source, const fs::path& destination)
{
    Descriptor from;
    platform::CopyTimes times;
    if (const int failed = platform::openFolderNoFollow(source.string(), from.out()))
        return Fail(ErrnoCode(failed));
    if (const int failed = platform::readTimes(from.get(), times))
        return Fail(ErrnoCode(failed));
    if (const int error = platform::createCopyFolder(destination.string()))
        return Fail(ErrnoCode(error));
    std::error_code error;
    fs::directory_iterator it(source, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (!CopyEntry(*it, destination / it->path().filename()))
            return false;
    }
    if (error)
        return Fail(error);
    Descriptor to;
    if (const int failed = platform::openFolderNoFollow(destination.string(), to.out()))
        return Fail(ErrnoCode(failed));
    if (const int failed = platform::copyMetadata(from.get(), to.get(), times))
        return Fail(ErrnoCode(failed));
    if (folderTimes_)
        folderTimes_->emplace_back(destination, times);
    return true;
}

bool TreeCopier::CopyEntry(const fs::directory_entry& entry, const fs::path& destination)
{
    std::error_code error;
    const fs::file_status own = entry.symlink_status(error);
    if (error)
        return Fail(error);
    if (fs::is_symlink(own))
        return Fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    if (fs::is_directory(own)) {
        // Another file system, or a bind mount, is no part of the source.
        if (platform::isMountPoint(entry.path().string()))
            return Fail(std::make_error_code(std::errc::cross_device_link));
        return CopyFolder(entry.path(), destination);
    }
    if (fs::is_regular_file(own))
        return CopyFile(entry.path(), destination);
    return Fail(std::make_error_code(std::errc::invalid_argument));
}

// Every regular file below the folder as its path relative to the root;
// folders that cannot be opened and other walk errors are passed over.
void CollectFiles(const fs::path& folder, const std::string& relative, std::vector<std::string>& files,
                  IProgress* progress, bool& cancelled)
{
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (Cancelled(progress)) {
            cancelled = true;
            return;
        }
        const std::string name = it->path().filename().string();
        const std::string path = relative.empty() ? name : relative + "/" + name;
        std::error_code statusError;
        if (it->is_symlink(statusError)) {
            if (it->is_regular_file(statusError))
                files.push_back(path);
            continue;
        }
        if (it->is_directory(statusError)) {
            CollectFiles(it->path(), path, files, progress, cancelled);
            if (cancelled)
                return;
        } else if (it->is_regular_file(statusError)) {
            files.push_back(path);
        }
    }
}

} // namespace

uint64_t PathSize(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_regular_file(status)) {
        const uintmax_t size = fs::file_size(path, error);
        return error ? 0 : static_cast<uint64_t>(size);
    }
    if (!fs::is_directory(status))
        return 0;
    uint64_t total = 0;
    sys_cleaning::common::FirstNames firstNames;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        const platform::EntryStatus file = platform::entryStatus(it->path().string(), true);
        if (file.error == 0 && (file.linkCount < 2 || !firstNames.MetBefore({file.device, file.inode})))
            total += file.size;
    }
    return total;
}

std::string ComparisonPath(const fs::path& path)
{
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    if (error)
        return {};
    std::string key = canonical.generic_string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool ContainsPath(const fs::path& parent, const fs::path& child)
{
    const std::string parentKey = ComparisonPath(parent);
    const std::string childKey = ComparisonPath(child);
    if (parentKey == childKey)
        return true;
    const std::string prefix = parentKey == "/" ? parentKey : parentKey + "/";
    return childKey.size() > prefix.size() && childKey.compare(0, prefix.size(), prefix) == 0;
}

bool FileHash(const fs::path& path, std::string& digest, IProgress* progress, uint64_t& processed, uint64_t total)
{
    Descriptor file;
    file.out() = platform::openRegularForReading(path.string(), nullptr, true, true);
    if (file.get() < 0)
        return false;
    platform::Sha256Hasher hasher;
    std::vector<unsigned char> buffer(kChunkBytes);
    for (uint64_t offset = 0;;) {
        if (Cancelled(progress))
            return false;
        const long long read = platform::readAt(file.get(), buffer.data(), kChunkBytes, offset);
        if (read < 0)
            return false;
        if (read > 0) {
            hasher.update(buffer.data(), static_cast<uint64_t>(read));
            offset += static_cast<uint64_t>(read);
            processed += static_cast<uint64_t>(read);
            SendProgress(progress, "verify", processed, total, 0);
        }
        if (static_cast<uint64_t>(read) < kChunkBytes)
            break;
    }
    digest = platform::Sha256Hasher::hex(hasher.finish());
    return true;
}

bool PathFingerprint(const fs::path& root, std::string& fingerprint, IProgress* progress, uint64_t& processed,
                     uint64_t total)
{
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    if (fs::is_regular_file(status))
        return FileHash(root, fingerprint, progress, processed, total);
    if (!fs::is_directory(status))
        return false;
    std::vector<std::string> files;
    bool cancelled = false;
    const fs::path canonicalRoot = sys_cleaning::common::WeakCanonical(root);
    CollectFiles(canonicalRoot, {}, files, progress, cancelled);
    if (cancelled)
        return false;
    // Plain byte order: std::string compares its bytes as unsigned.
    std::sort(files.begin(), files.end());
    platform::Sha256Hasher tree;
    for (const std::string& relative : files) {
        std::string digest;
        if (!FileHash(canonicalRoot / relative, digest, progress, processed, total))
            return false;
        tree.update(relative.data(), relative.size());
        tree.update(digest.data(), digest.size());
    }
    fingerprint = platform::Sha256Hasher::hex(tree.finish());
    return true;
}

bool CopyVerifiedInput(const fs::path& source, const fs::path& target, IProgress* progress, uint64_t total,
                       std::error_code& error, std::vector<std::pair<fs::path, platform::CopyTimes>>* folderTimes)
{
    error.clear();
    TreeCopier copier(progress, total, error, folderTimes);
    const fs::file_status own = fs::symlink_status(source, error);
    if (error)
        return false;
    if (fs::is_symlink(own)) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    if (fs::is_regular_file(own))
        return copier.CopyFile(source, target);
    if (!fs::is_directory(own)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    return copier.CopyFolder(source, target);
}

} // namespace migration

namespace {

using migration::ComparisonPath;
using migration::ContainsPath;
using migration::PathFingerprint;
using migration::PathSize;

const char* const kDistinctPaths = "source and destination must be distinct, non-nested real paths";
const char* const kRollbackNeedsLinkAndBackup = "rollback requires the original migration link and backup";
const char* const kLinkChanged = "migration link was changed; rollback refused";
const std::string kSpecialFile = "source contains a special file: ";

void ReportStage(IProgress* progress, const char* stage, uint64_t value)
{
    sys_cleaning::common::SendProgress(progress, TaskKind::Move, stage, value, value, value);
}

using sys_cleaning::common::Cancelled;

bool ExistsFollowingLinks(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

bool IsLink(const fs::path& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

std::string ErrorText(int error)
{
    return std::generic_category().message(error);
}

// What the copy could not carry over faithfully refuses the migration
// before anything is made: a link, a FIFO, socket or device node (the copy
// would stop half way), a mount inside the source, a folder that cannot be
// read.
Result InspectSource(const fs::path& source)
{
    std::error_code error;
    const fs::file_status own = fs::symlink_status(source, error);
    if (error)
        return Result::Error(ResultCode::InvalidInput, "unable to inspect entire source");
    if (fs::is_regular_file(own))
        return Result::Ok();
    if (!fs::is_directory(own))
        return Result::Error(ResultCode::InvalidInput, kSpecialFile + source.string());
    fs::recursive_directory_iterator it(source, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError)
            return Result::Error(ResultCode::InvalidInput, "unable to inspect entire source");
        if (fs::is_symlink(status))
            return Result::Error(ResultCode::InvalidInput, "source contains a symbolic link: " + it->path().string());
        if (fs::is_directory(status) && platform::isMountPoint(it->path().string()))
            return Result::Error(ResultCode::InvalidInput, "source contains a mount point: " + it->path().string());
        if (!fs::is_directory(status) && !fs::is_regular_file(status))
            return Result::Error(ResultCode::InvalidInput, kSpecialFile + it->path().string());
    }
    if (error)
        return Result::Error(ResultCode::InvalidInput, "unable to inspect entire source");
    return Result::Ok();
}

// The migrated copy's fingerprint travels in the receipt as one of the
// plan's notes, so that receipts written before it still load.
const std::string kCopyFingerprintNote = "migrated-copy-sha256-tree:";

std::string RecordedCopyFingerprint(const std::vector<std::string>& notes)
{
    for (const std::string& note : notes) {
        if (note.rfind(kCopyFingerprintNote, 0) == 0)
            return note.substr(kCopyFingerprintNote.size());
    }
    return {};
}

// What the source set aside under the backup name was (device and inode of
// the entry itself), kept in the receipt like the copy's fingerprint: a
// rollback moves back only that, never another folder put in its place.
const std::string kBackupIdentityNote = "migration-backup-identity:";
const char* const kBackupReplaced = "migration backup was replaced; rollback refused";

std::string BackupIdentity(const fs::path& backup)
{
    const platform::EntryStatus status = platform::entryStatus(backup.string(), false);
    if (status.error != 0)
        return {};
    return std::to_string(status.device) + ":" + std::to_string(status.inode);
}

std::string RecordedBackupIdentity(const std::vector<std::string>& notes)
{
    for (const std::string& note : notes) {
        if (note.rfind(kBackupIdentityNote, 0) == 0)
            return note.substr(kBackupIdentityNote.size());
    }
    return {};
}

// Passes cancellation on and keeps the hashing of a rollback check out of
// the caller's progress.
class CancellationOnly : public IProgress {
public:
    explicit CancellationOnly(IProgress* progress) : progress_(progress) {}
    bool OnProgress(const Progress&) override { return true; }
    bool IsCancelled() const override { return Cancelled(progress_); }

private:
    IProgress* progress_;
};

// A receipt that does not say which folder the migration set aside and what
// the copy held (one written before both were kept, or edited) cannot tell
// the backup from a copy put under its name, nor newer data from old:
// nothing is moved, and the user is told how to put the folder back by hand
// once they have looked at it.
Result IncompleteReceipt(const MigrationPlan& plan)
{
    return Result::Error(ResultCode::InvalidInput,
                         "migration receipt lacks the backup's identity or the copy's fingerprint; rollback refused; "
                         "to undo by hand, check that " +
                             plan.backup + " holds the original data, then replace the link " + plan.source +
                             " with it");
}

// The folder under the backup name must be the one the migration set aside,
// by identity: a copy of it, however exact, or a folder of another file
// system that happens to have its inode number, is not.
Result CheckBackupIsOwn(const MigrationPlan& plan, const fs::path& backup)
{
    const std::string identity = RecordedBackupIdentity(plan.notes);
    if (identity.empty() || RecordedCopyFingerprint(plan.notes).empty())
        return IncompleteReceipt(plan);
    return BackupIdentity(backup) == identity ? Result::Ok() : Result::Error(ResultCode::InvalidInput, kBackupReplaced);
}

// Putting the backup back while the copy was written to since the
// migration would leave the newer data behind without a word: the copy
// must still be what the migration made, by content. With no copy left at
// all nothing newer exists; a copy that cannot be read is not called newer.
Result CheckCopyUnchanged(const MigrationPlan& plan, IProgress* progress)
{
    const fs::path target(plan.target);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (status.type() == fs::file_type::not_found)
        return Result::Ok();
    CancellationOnly sink(progress);
    uint64_t hashed = 0;
    std::string now;
    const bool read = !error && PathFingerprint(target, now, &sink, hashed, 0);
    if (Cancelled(progress))
        return Result::Error(ResultCode::MigrationCancelled, "rollback cancelled");
    if (!read)
        return Result::Error(ResultCode::InvalidInput,
                             "migrated copy could not be read to check it; rollback refused: " + plan.target);
    if (now != RecordedCopyFingerprint(plan.notes))
        return Result::Error(ResultCode::InvalidInput,
                             "migrated copy changed since the migration; rollback refused; the newer data is at: " +
                                 plan.target);
    return Result::Ok();
}

bool EnoughSpace(const fs::path& targetDirectory, uint64_t size)
{
    fs::path probe = targetDirectory;
    while (!ExistsFollowingLinks(probe) && probe.has_parent_path() && probe != probe.parent_path())
        probe = probe.parent_path();
    uint64_t total = 0;
    uint64_t available = 0;
    return platform::volumeSpace(probe.string(), total, available) && available >= size;
}

MigrationReceipt Fail(MigrationReceipt receipt, Result result)
{
    receipt.result = std::move(result);
    return receipt;
}

MigrationReceipt Fail(MigrationReceipt receipt, ResultCode code, const std::string& message)
{
    return Fail(std::move(receipt), Result::Error(code, message));
}

// The receipt came from a file: its paths must still describe a migration
// this feature made, whatever the file says.
bool ReceiptPathsAreOwn(const fs::path& source, const fs::path& backup)
{
    if (!source.is_absolute() || source.lexically_normal() != source || !source.has_filename() ||
        source == source.root_path())
        return false;
    const std::string prefix = source.filename().string() + ".ovk_backup_";
    const std::string name = backup.filename().string();
    return backup.is_absolute() && backup.lexically_normal() == backup && backup.parent_path() == source.parent_path() &&
           name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

} // namespace

MigrationPlan PathMigrationFeature::BuildPlan(const MigrationOptions& options) const
{
    MigrationPlan plan;
    plan.tag = options.tag;
    if (options.sourcePath.empty() || options.targetDirectory.empty()) {
        plan.result = Result::Error(ResultCode::InvalidInput, "sourcePath and targetDirectory are required");
        return plan;
    }
    std::error_code error;
    const fs::path source = fs::weakly_canonical(options.sourcePath, error);
    if (error || !ExistsFollowingLinks(source)) {
        plan.result = Result::Error(ResultCode::InvalidInput, "source path does not exist: " + options.sourcePath);
        return plan;
    }
    const fs::path targetDirectory = fs::weakly_canonical(options.targetDirectory, error);
    std::error_code statusError;
    const fs::file_status targetStatus = fs::status(targetDirectory, statusError);
    if (error || source == source.root_path() || (fs::exists(targetStatus) && !fs::is_directory(targetStatus)) ||
        IsLink(options.sourcePath) || ContainsPath(source, targetDirectory)) {
        plan.result = Result::Error(ResultCode::InvalidInput, kDistinctPaths);
        return plan;
    }
    const fs::path target = targetDirectory / source.filename();
    if (ExistsFollowingLinks(target) || IsLink(target)) {
        plan.result = Result::Error(ResultCode::InvalidInput, "target path already exists: " + target.string());
        return plan;
    }
    plan.source = source.string();
    plan.target = target.string();
    plan.backup = (source.parent_path() /
                   (source.filename().string() + ".ovk_backup_" +
                    std::to_string(sys_cleaning::common::NowUnixSeconds())))
                      .string();
    plan.size = PathSize(source);
    if (const Result inspected = InspectSource(source); !inspected.ok) {
        plan.result = inspected;
        return plan;
    }
    if (!EnoughSpace(targetDirectory, plan.size)) {
        plan.result = Result::Error(ResultCode::InvalidInput, "insufficient target space");
        return plan;
    }
    plan.verification = options.verifyContents ? "sha256-tree" : "size";
    plan.result = Result::Ok();
    return plan;
}

MigrationReceipt PathMigrationFeature::Execute(const MigrationPlan& plan, IProgress* progress) const
{
    MigrationReceipt receipt;
    receipt.plan = plan;
    if (!plan.result.ok)
        return Fail(std::move(receipt), plan.result);
    const fs::path source(plan.source);
    const fs::path target(plan.target);
    const fs::path backup(plan.backup);
    // A dangling link under the backup name counts as taken: moving the
    // source there must never replace anything.
    if (ExistsFollowingLinks(target) || IsLink(target) || ExistsFollowingLinks(backup) || IsLink(backup) ||
        IsLink(source) || ContainsPath(source, target))
        return Fail(std::move(receipt), ResultCode::InvalidInput, "migration paths changed; rebuild the plan");
    // The source may have changed since planning: what the copy cannot carry
    // is refused again before anything is made at the target.
    if (const Result inspected = InspectSource(source); !inspected.ok)
        return Fail(std::move(receipt), inspected);
    if (Cancelled(progress))
        return Fail(std::move(receipt), ResultCode::MigrationCancelled, "migration cancelled before copying");
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        return Fail(std::move(receipt), ResultCode::TargetNotMade,
                    "failed to create target directory: " + error.message());
    ReportStage(progress, "copy", 0);
    std::vector<std::pair<fs::path, platform::CopyTimes>> folderTimes;
    if (!migration::CopyVerifiedInput(source, target, progress, plan.size, error, &folderTimes)) {
        const ResultCode code =
            error == std::errc::operation_canceled ? ResultCode::MigrationCancelled : ResultCode::Failed;
        return Fail(std::move(receipt), code, "copy failed: " + error.message());
    }
    receipt.copied = true;
    if (system.beforeVerify)
        system.beforeVerify(target);
    if (progress) {
        Progress record;
        record.task = TaskKind::Move;
        record.stage = "verify";
        record.total = 2 * plan.size;
        progress->OnProgress(record);
    }
    // The copy's fingerprint is kept in the receipt for a rollback to check;
    // verifying by size alone still reads the copy once for it.
    bool verified = false;
    uint64_t hashed = 0;
    std::string targetFingerprint;
    if (plan.verification == "sha256-tree") {
        std::string sourceFingerprint;
        verified = migration::PathFingerprint(source, sourceFingerprint, progress, hashed, 2 * plan.size) &&
                   migration::PathFingerprint(target, targetFingerprint, progress, hashed, 2 * plan.size) &&
                   sourceFingerprint == targetFingerprint;
    } else {
        verified = PathSize(source) == PathSize(target) &&
                   migration::PathFingerprint(target, targetFingerprint, progress, hashed, 2 * plan.size);
    }
    if (!verified)
        return Fail(std::move(receipt), Cancelled(progress) ? ResultCode::MigrationCancelled : ResultCode::Failed,
                    "copy verification failed: " + plan.verification);
    receipt.verified = true;
    receipt.plan.notes.push_back(kCopyFingerprintNote + targetFingerprint);
    // Verification listed the copy's folders; their times are the source's again.
    for (const auto& [folder, times] : folderTimes)
        platform::setTimesNoFollow(folder.string(), times);
    if (Cancelled(progress))
        return Fail(std::move(receipt), ResultCode::MigrationCancelled,
                    "migration cancelled; original remains unchanged and target copy is retained");
    ReportStage(progress, "rename-source", plan.size);
    if (const int moved = platform::renameNoReplace(source.string(), backup.string()))
        return Fail(std::move(receipt), ResultCode::Failed, "failed to move source to backup: " + ErrorText(moved));
    receipt.plan.notes.push_back(kBackupIdentityNote + BackupIdentity(backup));
    ReportStage(progress, "create-link", plan.size);
    std::error_code linkError;
    if (system.createLink) {
        linkError = system.createLink(target, source);
    } else if (fs::is_directory(fs::status(target, error))) {
        fs::create_directory_symlink(target, source, linkError);
    } else {
        fs::create_symlink(target, source, linkError);
    }
    if (linkError) {
        const int restored = platform::renameNoReplace(backup.string(), source.string());
        const std::string outcome = restored == 0 ? "; source restored" : "; restore failed: " + ErrorText(restored);
        return Fail(std::move(receipt), ResultCode::TargetNotMade,
                    "failed to create link: " + linkError.message() + outcome);
    }
    receipt.linked = true;
    receipt.result = Result::Ok();
    receipt.summary = "migration completed";
    return receipt;
}

Result PathMigrationFeature::Rollback(const MigrationReceipt& receipt, IProgress* progress) const
{
    const MigrationPlan& plan = receipt.plan;
    if (!plan.result.ok)
        return plan.result;
    ReportStage(progress, "rollback", plan.size);
    const fs::path source(plan.source);
    const fs::path backup(plan.backup);
    if (!receipt.linked || !ReceiptPathsAreOwn(source, backup) || !IsLink(source) || !ExistsFollowingLinks(backup) ||
        IsLink(backup))
        return Result::Error(ResultCode::InvalidInput, kRollbackNeedsLinkAndBackup);
    std::error_code error;
    const fs::path stored = fs::read_symlink(source, error);
    if (error)
        return Result::Error(ResultCode::InvalidInput, kLinkChanged);
    const fs::path resolved = stored.is_absolute() ? stored : source.parent_path() / stored;
    if (ComparisonPath(resolved) != ComparisonPath(plan.target))
        return Result::Error(ResultCode::InvalidInput, kLinkChanged);
    if (const Result own = CheckBackupIsOwn(plan, backup); !own.ok)
        return own;
    if (const Result unchanged = CheckCopyUnchanged(plan, progress); !unchanged.ok)
        return unchanged;
    if (Cancelled(progress))
        return Result::Error(ResultCode::MigrationCancelled, "rollback cancelled");
    if (!fs::remove(source, error) || error)
        return Result::Error(ResultCode::Failed,
                             "failed to remove migration link: " + (error ? error.message() : ErrorText(ENOENT)));
    if (system.afterLinkRemoved)
        system.afterLinkRemoved();
    // The backup may have gone or been swapped since it was checked: then the
    // link goes back, so the old path still leads to the data.
    int restored = ENOENT;
    if (ExistsFollowingLinks(backup) && !IsLink(backup) && BackupIdentity(backup) == RecordedBackupIdentity(plan.notes))
        restored = platform::renameNoReplace(backup.string(), source.string());
    if (restored != 0) {
        std::error_code relinkError;
        fs::create_symlink(stored, source, relinkError);
        return Result::Error(ResultCode::Failed, "failed to restore backup: " + ErrorText(restored));
    }
    return Result::Ok();
}

} // namespace sys_cleaning::features
