#include "sys_cleaning/DuplicateAnalysisFeature.h"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ConfinedRemoval.h"
#include "platform/CopyRemoval.h"
#include "platform/DirectoryReader.h"
#include "platform/Files.h"
#include "platform/RemovalWitness.h"
#include "platform/Sha256Hasher.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/FailureReason.h"
#include "sys_cleaning/SafetyPolicy.h"

namespace fs = std::filesystem;
namespace platform = vemtra::platform;

namespace sys_cleaning::features {

namespace duplicates {

namespace {

constexpr uint64_t kSegmentBytes = 65536;
constexpr uint64_t kFullReadBytes = 262144;
constexpr uint64_t kUnitScale = 1024;

// Closes the descriptor on every return path.
class FileHandle {
public:
    explicit FileHandle(const std::string& path, platform::EntryStatus* status = nullptr, bool sequential = false)
        : fd_(platform::openRegularForReading(path, status, sequential))
    {
    }
    ~FileHandle()
    {
        if (fd_ >= 0)
            platform::closeFile(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::vector<std::pair<uint64_t, uint64_t>> PartialSegments(uint64_t size)
{
    std::vector<uint64_t> starts{0};
    if (size > 2 * kSegmentBytes)
        starts.push_back(size / 2);
    if (size > kSegmentBytes)
        starts.push_back(size - kSegmentBytes);
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    for (uint64_t start : starts)
        segments.emplace_back(start, start < size ? std::min(kSegmentBytes, size - start) : 0);
    return segments;
}

// Each thread's one hasher and read buffers, reused for every file so that
// a search allocates nothing per file.
platform::Sha256Hasher& ThreadHasher()
{
    thread_local platform::Sha256Hasher hasher;
    return hasher;
}

std::vector<unsigned char>& ThreadBuffer(uint64_t size)
{
    thread_local std::vector<unsigned char> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer;
}

HashedIdentity IdentityOf(const platform::EntryStatus& status)
{
    return {status.device,         status.inode,          status.modifiedSeconds, status.modifiedNanoseconds,
            status.changedSeconds, status.changedNanoseconds};
}

// The in-file fraction of a full read in 1/1024 of the file.
uint64_t FileFraction(uint64_t bytesRead, uint64_t sizeBytes)
{
    if (sizeBytes == 0)
        return kUnitScale;
    const long double fraction = static_cast<long double>(bytesRead) * kUnitScale / sizeBytes;
    return std::min<uint64_t>(kUnitScale, static_cast<uint64_t>(fraction));
}

// The quarantine, held open: the caller's folder, made when missing, or by
// default a time-stamped folder inside the user's private temporary folder,
// so no other user can plant or read anything in it.
bool OpenQuarantine(const DuplicateOptions& options, platform::ConfinedFolder& quarantine, std::string& folder,
                    std::error_code& error)
{
    folder = options.quarantineDirectory;
    if (!folder.empty()) {
        error.assign(quarantine.open(folder, true), std::generic_category());
        return !error;
    }
    std::string privateFolder;
    platform::ConfinedFolder base;
    if (!sys_cleaning::common::OpenPrivateTempFolder(base, privateFolder, error))
        return false;
    const std::string name =
        "syscleaning_duplicate_quarantine_" + std::to_string(sys_cleaning::common::NowUnixSeconds());
    folder = (fs::path(privateFolder) / name).string();
    error.assign(quarantine.open(base, name, true), std::generic_category());
    return !error;
}

} // namespace

int KeeperIndex(const DuplicateGroup& group, const std::string& policy)
{
    if (group.files.empty())
        return -1;
    const bool newest = policy == "newest";
    const bool oldest = policy == "oldest";
    int keeper = 0;
    for (size_t i = 1; i < group.files.size(); ++i) {
        const uint64_t time = group.files[i].modifiedUnixSeconds;
        const uint64_t best = group.files[static_cast<size_t>(keeper)].modifiedUnixSeconds;
        if ((newest && time > best) || (oldest && time < best))
            keeper = static_cast<int>(i);
    }
    return keeper;
}

bool PartialHashFile(const std::string& path, uint64_t sizeBytes, std::string* fingerprint)
{
    const FileHandle file(path);
    if (file.get() < 0)
        return false;
    platform::Sha256Hasher& hasher = ThreadHasher();
    if (hasher.messageBytes() != 0)
        hasher.finish(); // a message left over from an interrupted call
    const std::string prefix = std::to_string(sizeBytes) + ":";
    hasher.update(prefix.data(), prefix.size());
    std::vector<unsigned char>& buffer = ThreadBuffer(kFullReadBytes);
    for (const auto& [start, length] : PartialSegments(sizeBytes)) {
        const long long read = platform::readAt(file.get(), buffer.data(), length, start);
        if (read < 0 || static_cast<uint64_t>(read) != length)
            return false;
        hasher.update(buffer.data(), length);
    }
    *fingerprint = platform::Sha256Hasher::hex(hasher.finish());
    return true;
}

bool FullHashFile(const DuplicateFile& file, std::string* fingerprint, IProgress* progress, uint64_t doneUnits,
                  uint64_t totalUnits, HashedIdentity* identity)
{
    return FullHash(file.path, file.sizeBytes, fingerprint, progress, doneUnits, totalUnits, identity);
}

bool FullHash(const std::string& path, uint64_t sizeBytes, std::string* fingerprint, IProgress* progress,
              uint64_t doneUnits, uint64_t totalUnits, HashedIdentity* identity)
{
    // The opened file's own status is the time before reading, taken once a
    // change from then on would move its change time.
    platform::EntryStatus before;
    const FileHandle handle(path, &before, true);
    if (handle.get() < 0)
        return false;
    platform::waitPastChangeTime(before.changedSeconds, before.changedNanoseconds);
    before = platform::descriptorStatus(handle.get());
    if (before.error != 0)
        return false;
    platform::Sha256Hasher& hasher = ThreadHasher();
    if (hasher.messageBytes() != 0)
        hasher.finish();
    std::vector<unsigned char>& buffer = ThreadBuffer(kFullReadBytes);
    uint64_t bytesRead = 0;
    if (progress && progress->IsCancelled())
        return false;
    for (;;) {
        const long long read = platform::readAt(handle.get(), buffer.data(), kFullReadBytes, bytesRead);
        if (read < 0)
            return false;
        hasher.update(buffer.data(), static_cast<uint64_t>(read));
        bytesRead += static_cast<uint64_t>(read);
        if (progress) {
            Progress record;
            record.task = TaskKind::Duplicates;
            record.stage = "duplicate-hash";
            record.current = doneUnits * kUnitScale + FileFraction(bytesRead, sizeBytes);
            record.total = totalUnits * kUnitScale;
            progress->OnProgress(record);
        }
        if (static_cast<uint64_t>(read) < kFullReadBytes)
            break;
        if (progress && progress->IsCancelled())
            return false;
    }
    if (bytesRead != sizeBytes)
        return false;
    const platform::EntryStatus after = platform::entryStatus(path, true);
    if (after.error != 0 || IdentityOf(after) != IdentityOf(before))
        return false;
    *fingerprint = platform::Sha256Hasher::hex(hasher.finish());
    if (identity)
        *identity = IdentityOf(before);
    return true;
}

bool RemoveCheckedName(int folder, const std::string& name, const std::string& path, DuplicateFile* file,
                       const DuplicateOptions& options, std::string* message)
{
    if (!options.moveToQuarantine) {
        const int error = platform::ConfinedRemoval().unlinkEntry(folder, name, 0);
        *message = error == ENOENT ? "file not removed" : error != 0 ? FailureTextForPath(error, path) : "deleted";
        return error == 0;
    }
    std::error_code error;
    std::string quarantineFolder;
    platform::ConfinedFolder quarantine;
    if (!OpenQuarantine(options, quarantine, quarantineFolder, error)) {
        *message = "failed to create duplicate quarantine: " + FailureText(FailureReasonOf(error.value()), error.value());
        return false;
    }
    std::string chosen;
    const int moved =
        quarantine.moveInto(folder, name, name + "." + sys_cleaning::common::StablePathId(path), chosen);
    if (moved != 0) {
        *message = "failed to move duplicate to quarantine: " + FailureTextForPath(moved, path);
        return false;
    }
    file->quarantinePath = (fs::path(quarantineFolder) / chosen).string();
    *message = "moved to duplicate quarantine";
    return true;
}

bool DeleteDuplicateFile(DuplicateFile* file, const DuplicateOptions& options, std::string* message)
{
    // Without a root the copy's own folder is where it is confined to: the
    // way there still passes no link another user owns.
    const std::string path = sys_cleaning::common::AbsolutePath(file->path);
    const std::string root = file->root.empty() ? fs::path(path).parent_path().string() : file->root;
    std::string normalRoot;
    std::string normalPath;
    platform::ConfinedRemoval way;
    way.crossMountPoints();
    int folder = -1;
    std::string name;
    int reached = platform::CopyRemoval::confinedForm(root, path, normalRoot, normalPath)
                      ? way.openParent(normalRoot, normalPath, folder, name)
                      : EINVAL;
    if (reached == 0 && way.status(folder, name).error == ENOENT)
        reached = ENOENT;
    if (reached != 0) {
        if (options.moveToQuarantine)
            *message = "failed to move duplicate to quarantine: " + FailureTextForPath(reached, file->path);
        else
            *message = reached == ENOENT ? "file not removed" : FailureTextForPath(reached, file->path);
        return false;
    }
    return RemoveCheckedName(folder, name, file->path, file, options, message);
}

} // namespace duplicates

namespace {

using duplicates::HashedIdentity;
using duplicates::IdentityOf;
using sys_cleaning::common::JoinFolderEntry;

std::string FileNameOf(const std::string& path)
{
    return fs::path(path).filename().string();
}

constexpr size_t kWarningLimit = 64;
constexpr uint32_t kOwnerWrite = 0200;

const char* const kCopyChanged = "duplicate changed since it was hashed";
const char* const kKeptChanged = "kept file changed since it was hashed";
const char* const kNamedElsewhere =
    "this file has further names outside the search: removing these would free nothing";

// What the walk keeps of an admitted file: light, since most files never
// share their size with another.
struct Candidate {
    std::string path;
    uint64_t sizeBytes = 0;
    uint64_t modifiedUnixSeconds = 0;
    HashedIdentity identity; // from the walk, then from the full read
    uint64_t linkCount = 1;
    // Further names of the same file met later in the walk.
    std::vector<std::string> otherNames;
    // Reached through a symbolic link: such a path may lead out of the roots,
    // so it is kept only when no copy lies in them as a file of its own.
    bool throughLink = false;
    // The folder its removal is confined to: an index into the search's.
    size_t root = 0;

    DuplicateFile ToFile(const std::vector<std::string>& roots) const
    {
        DuplicateFile file;
        file.path = path;
        file.root = roots[root];
        file.sizeBytes = sizeBytes;
        file.modifiedUnixSeconds = modifiedUnixSeconds;
        file.otherNames = otherNames;
        file.namedElsewhere = linkCount != 1 + otherNames.size();
        return file;
    }
};

struct FullGroup {
    std::string hash;
    uint64_t sizeBytes = 0;
    std::vector<Candidate> members;
};

// A path from the working folder, joined to it as it is: no link on the way
// is resolved, so the removal still opens each folder itself.
std::string Absolute(const std::string& path)
{
    return path.empty() || path[0] == '/' ? path : fs::absolute(path).string();
}

// Whether removing the copy gives its bytes back: only when every name of its
// file is in the group, and never for a link to it, which leaves the file.
bool FreesSpace(const DuplicateFile& file, const Candidate& member)
{
    return !file.namedElsewhere && !member.throughLink;
}

bool IsHiddenName(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

// One call's working state.
class DuplicateSearch {
public:
    DuplicateSearch(const DuplicateOptions& options, IProgress* progress,
                    const std::function<void(const std::string&)>& beforeRemoval,
                    const std::function<void(const std::string&)>& afterLastLook)
        : options_(options), progress_(progress), beforeRemoval_(beforeRemoval), afterLastLook_(afterLastLook)
    {
    }

    DuplicateReport Run();

private:
    struct FolderFrame {
        std::unique_ptr<platform::OpenDirectory> folder;
        std::string path;
        std::string canonical;
        size_t next = 0;
    };

    bool Cancelled() const { return progress_ && progress_->IsCancelled(); }
    void Cancel() { report_.result = Result::Error(ResultCode::Cancelled, "duplicate analysis cancelled"); }
    void Warn(const std::string& text)
    {
        if (report_.warnings.size() < kWarningLimit)
            report_.warnings.push_back(text);
    }
    void SendHashProgress();

    bool WalkRoot(const std::string& root);
    bool WalkFolders(const std::string& root, const std::string& rootPath);
    bool ExamineEntry(std::vector<FolderFrame>& stack, const platform::DirectoryEntry& entry);
    void ConsiderFile(std::string path, const std::string& name, std::string canonical,
                      const platform::EntryStatus& status, bool throughLink);

    bool HashSizeGroup(uint64_t size, std::vector<Candidate>& files);
    bool HashPartialGroup(uint64_t size, std::vector<Candidate>& files);
    void AddToFullGroup(FullGroup& group, Candidate candidate);
    void FinishGroup(FullGroup& group);
    int Keeper(const DuplicateGroup& group, const std::vector<Candidate>& members) const;
    void RemoveCopies(DuplicateGroup& group, const std::vector<Candidate>& members);
    platform::FileReading ReadingOf(const Candidate& member, const HashedIdentity& identity) const;
    bool StillAsHashed(const std::string& path, uint64_t size, const HashedIdentity& hashed, HashedIdentity* now,
                       uint64_t* linkCount = nullptr) const;
    std::string RemovalRefusal(const DuplicateFile& file, const Candidate& copy, const Candidate& kept,
                               const common::SafetyPolicy& policy) const;
    bool RemoveCopy(DuplicateFile& file, const Candidate& copy, const Candidate& kept, const std::string& hash);
    HashedIdentity AfterNameRemoved(const std::string& path, const HashedIdentity& expected) const;

    const DuplicateOptions& options_;
    IProgress* progress_;
    const std::function<void(const std::string&)>& beforeRemoval_;
    const std::function<void(const std::string&)>& afterLastLook_;
    DuplicateReport report_;
    // The folders removals are confined to, one for each root walked.
    std::vector<std::string> confiningRoots_;
    // One root walked without entering links lists each path once, so the
    // set of seen paths is kept only when roots or links can repeat one.
    bool pathsMayRepeat_ = false;
    std::unordered_set<std::string> visited_;
    // Admitted files in walk order; an index sorted by size once the walk is
    // done gives the size groups without a container per size. A deque, so
    // that growing never moves the files already admitted.
    std::deque<Candidate> candidates_;
    uint64_t totalUnits_ = 0;
    uint64_t doneUnits_ = 0;
    uint64_t copiesRemoved_ = 0;
    uint64_t copiesRefused_ = 0;
    uint64_t copiesFailed_ = 0;
};

DuplicateReport DuplicateSearch::Run()
{
    report_.result = Result::Ok();
    if (options_.roots.empty()) {
        report_.result = Result::Error(ResultCode::InvalidInput, "duplicate analysis requires at least one root");
        return report_;
    }
    pathsMayRepeat_ = options_.roots.size() > 1 || options_.followSymlinks;
    for (const std::string& root : options_.roots) {
        if (!WalkRoot(root))
            return report_;
    }
    // Sorting (size, walk position) pairs keeps walk order inside a size
    // and never moves the candidates themselves.
    std::vector<std::pair<uint64_t, size_t>> order;
    order.reserve(candidates_.size());
    for (size_t i = 0; i < candidates_.size(); ++i)
        order.emplace_back(candidates_[i].sizeBytes, i);
    std::sort(order.begin(), order.end());
    std::vector<std::pair<size_t, size_t>> sizeGroups; // [first, last) in order of each size held by two or more
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && order[last].first == order[first].first)
            ++last;
        if (last - first >= 2) {
            sizeGroups.emplace_back(first, last);
            totalUnits_ += 2 * (last - first);
        }
        first = last;
    }
    SendHashProgress();
    std::vector<Candidate> files;
    for (const auto& [first, last] : sizeGroups) {
        files.clear();
        for (size_t i = first; i < last; ++i)
            files.push_back(std::move(candidates_[order[i].second]));
        if (!HashSizeGroup(files.front().sizeBytes, files))
            return report_;
    }
    std::sort(report_.groups.begin(), report_.groups.end(),
              [](const DuplicateGroup& a, const DuplicateGroup& b) { return a.sizeBytes > b.sizeBytes; });
    // A removal that did nothing it was asked to is not a success.
    if (copiesFailed_ > 0)
        report_.result = Result::Error(ResultCode::Failed, "one or more copies could not be removed");
    else if (copiesRefused_ > 0 && copiesRemoved_ == 0)
        report_.result = Result::Error(ResultCode::InvalidInput, "no copy was removed: every one was refused");
    if (Cancelled())
        Cancel();
    return report_;
}

void DuplicateSearch::SendHashProgress()
{
    if (!progress_)
        return;
    Progress record;
    record.task = TaskKind::Duplicates;
    record.stage = "duplicate-hash";
    record.current = doneUnits_ * 1024;
    record.total = totalUnits_ * 1024;
    record.bytes = report_.reclaimableBytes;
    progress_->OnProgress(record);
}

// False when the run was cancelled.
bool DuplicateSearch::WalkRoot(const std::string& root)
{
    const platform::EntryStatus status = platform::entryStatus(root, true);
    if (status.error != 0) {
        Warn("duplicate root does not exist: " + root);
        return true;
    }
    const bool rootIsFile = status.kind == platform::EntryKind::Regular;
    confiningRoots_.push_back(rootIsFile ? fs::path(root).parent_path().string() : root);
    if (rootIsFile) {
        const platform::EntryStatus own = platform::entryStatus(root, false);
        if (own.kind == platform::EntryKind::Symlink && !options_.followSymlinks)
            return true;
        const fs::path canonical = sys_cleaning::common::WeakCanonical(root);
        if (!canonical.empty())
            ConsiderFile(root, FileNameOf(root), canonical.string(), status,
                         own.kind == platform::EntryKind::Symlink);
        return true;
    }
    return WalkFolders(root, root);
}

bool DuplicateSearch::WalkFolders(const std::string& root, const std::string& rootPath)
{
    auto top = std::make_unique<platform::OpenDirectory>(rootPath);
    if (top->listing().openFailed) {
        Warn("duplicate scan skipped path under: " + root);
        return true;
    }
    std::vector<FolderFrame> stack;
    stack.push_back({std::move(top), rootPath, sys_cleaning::common::WeakCanonical(rootPath).string(), 0});
    while (!stack.empty()) {
        FolderFrame& frame = stack.back();
        const platform::DirectoryListing& listing = frame.folder->listing();
        if (frame.next >= listing.entries.size()) {
            const bool readFailed = listing.error != 0;
            stack.pop_back();
            if (readFailed) {
                Warn("duplicate scan skipped path under: " + root);
                return true;
            }
            continue;
        }
        if (Cancelled()) {
            Cancel();
            return false;
        }
        const platform::DirectoryEntry& entry = listing.entries[frame.next++];
        if (!ExamineEntry(stack, entry)) {
            Warn("duplicate scan skipped path under: " + root);
            return true;
        }
    }
    return true;
}

// Folders are entered straight from the listing's kind; a link is never
// entered, and needs no status at all unless links are followed. False when a
// folder cannot be opened for a reason other than permission or its removal,
// which ends the walk of the root.
bool DuplicateSearch::ExamineEntry(std::vector<FolderFrame>& stack, const platform::DirectoryEntry& entry)
{
    FolderFrame& frame = stack.back();
    std::string path = JoinFolderEntry(frame.path, entry.name);
    platform::EntryKind kind = entry.kind;
    platform::EntryStatus status;
    bool haveStatus = false;
    if (kind == platform::EntryKind::Unknown) {
        status = frame.folder->status(entry.name, false);
        if (status.error != 0)
            return true;
        kind = status.kind;
        haveStatus = true;
    }
    if (kind == platform::EntryKind::Directory) {
        if (!options_.recursive || (IsHiddenName(entry.name) && !options_.includeHidden))
            return true;
        auto folder = std::make_unique<platform::OpenDirectory>(path);
        if (folder->listing().openFailed) {
            // A folder the user may not open is passed over, but the search
            // says so: its copies are missing from the groups.
            const int error = folder->listing().error;
            if (error == EACCES)
                Warn("duplicate scan skipped path under: " + path);
            return error == EACCES || error == ENOENT;
        }
        const std::string canonical = JoinFolderEntry(frame.canonical, entry.name);
        stack.push_back({std::move(folder), path, canonical, 0});
        return true;
    }
    if (kind == platform::EntryKind::Symlink) {
        if (!options_.followSymlinks)
            return true;
        const platform::EntryStatus target = frame.folder->status(entry.name, true);
        if (target.error != 0 || target.kind != platform::EntryKind::Regular)
            return true;
        const fs::path canonical = sys_cleaning::common::WeakCanonical(path);
        if (!canonical.empty())
            ConsiderFile(path, entry.name, canonical.string(), target, true);
        return true;
    }
    if (kind != platform::EntryKind::Regular)
        return true;
    if (!haveStatus)
        status = frame.folder->status(entry.name, false);
    if (status.error != 0) {
        // Listed but gone or unreadable: its size cannot be read.
        if (status.error != ENOENT)
            report_.failedCount += 1;
        return true;
    }
    if (status.kind == platform::EntryKind::Regular)
        ConsiderFile(std::move(path), entry.name,
                     pathsMayRepeat_ ? JoinFolderEntry(frame.canonical, entry.name) : std::string(), status, false);
    return true;
}

void DuplicateSearch::ConsiderFile(std::string path, const std::string& name, std::string canonical,
                                   const platform::EntryStatus& status, bool throughLink)
{
    if (pathsMayRepeat_ && !visited_.insert(std::move(canonical)).second)
        return;
    const bool hidden = IsHiddenName(name);
    const bool readOnly = (status.permissions & kOwnerWrite) == 0;
    if ((hidden && !options_.includeHidden) || (readOnly && !options_.includeReadOnly)) {
        report_.skippedCount += 1;
        return;
    }
    const uint64_t size = status.size;
    report_.filesScanned += 1;
    report_.bytesScanned += size;
    const bool skipped = (size == 0 && !options_.includeZeroByte) || size < options_.minSizeBytes ||
                         (options_.maxSizeBytes != 0 && size > options_.maxSizeBytes) ||
                         (!options_.includePatterns.empty() &&
                          !sys_cleaning::common::MatchesAnyPattern(options_.includePatterns, name)) ||
                         (!options_.excludePatterns.empty() &&
                          sys_cleaning::common::MatchesAnyPattern(options_.excludePatterns, name));
    if (skipped) {
        report_.skippedCount += 1;
        return;
    }
    Candidate candidate;
    candidate.path = std::move(path);
    candidate.sizeBytes = size;
    candidate.modifiedUnixSeconds = status.modifiedSeconds > 0 ? static_cast<uint64_t>(status.modifiedSeconds) : 0;
    candidate.identity = IdentityOf(status);
    candidate.linkCount = status.linkCount;
    candidate.throughLink = throughLink;
    candidate.root = confiningRoots_.size() - 1;
    candidates_.push_back(std::move(candidate));
    report_.candidateCount += 1;
    if (progress_) {
        Progress record;
        record.task = TaskKind::Duplicates;
        record.stage = "duplicate-analysis";
        record.current = report_.filesScanned;
        record.bytes = report_.reclaimableBytes;
        progress_->OnProgress(record);
    }
}

// False when the run was cancelled.
bool DuplicateSearch::HashSizeGroup(uint64_t size, std::vector<Candidate>& files)
{
    const uint64_t start = doneUnits_;
    std::map<std::string, std::vector<Candidate>> partialGroups;
    for (Candidate& candidate : files) {
        if (Cancelled()) {
            Cancel();
            return false;
        }
        std::string key;
        // A small file is read again for its full hash rather than hashed
        // whole here as well: most sampled fingerprints meet no other.
        const bool hashed = duplicates::PartialHashFile(candidate.path, size, &key);
        doneUnits_ += 1;
        SendHashProgress();
        if (!hashed) {
            report_.failedCount += 1;
            Warn("failed to partial-hash: " + candidate.path);
            continue;
        }
        report_.partialHashedCount += 1;
        if (options_.sameNameOnly)
            key += ":" + FileNameOf(candidate.path);
        partialGroups[key].push_back(std::move(candidate));
    }
    for (auto& [key, members] : partialGroups) {
        if (members.size() >= 2 && !HashPartialGroup(size, members))
            return false;
    }
    doneUnits_ = start + 2 * files.size();
    SendHashProgress();
    return true;
}

bool DuplicateSearch::HashPartialGroup(uint64_t size, std::vector<Candidate>& files)
{
    std::map<std::string, FullGroup> fullGroups;
    for (Candidate& candidate : files) {
        if (Cancelled()) {
            Cancel();
            return false;
        }
        std::string fingerprint;
        HashedIdentity identity;
        const bool hashed = duplicates::FullHash(candidate.path, candidate.sizeBytes, &fingerprint, progress_,
                                                 doneUnits_, totalUnits_, &identity);
        doneUnits_ += 1;
        SendHashProgress();
        if (!hashed) {
            report_.failedCount += 1;
            Warn("failed to full-hash: " + candidate.path);
            continue;
        }
        report_.fullHashedCount += 1;
        candidate.identity = identity;
        FullGroup& group = fullGroups[fingerprint];
        group.hash = fingerprint;
        group.sizeBytes = size;
        AddToFullGroup(group, std::move(candidate));
    }
    for (auto& [fingerprint, group] : fullGroups)
        FinishGroup(group);
    return true;
}

// A second path to a file already in the group (a hard link, a bind mount)
// is never a copy: removing either would remove the only content. It is a
// further name of that copy, which goes or stays with all its names.
void DuplicateSearch::AddToFullGroup(FullGroup& group, Candidate candidate)
{
    for (Candidate& member : group.members) {
        if (member.identity.device == candidate.identity.device && member.identity.inode == candidate.identity.inode) {
            report_.hardLinksSkipped += 1;
            member.otherNames.push_back(std::move(candidate.path));
            return;
        }
    }
    group.members.push_back(std::move(candidate));
}

void DuplicateSearch::FinishGroup(FullGroup& full)
{
    if (full.members.size() < 2)
        return;
    if (options_.sameNameOnly) {
        const std::string first = FileNameOf(full.members.front().path);
        for (const Candidate& member : full.members) {
            if (FileNameOf(member.path) != first)
                return;
        }
    }
    DuplicateGroup group;
    group.hash = full.hash;
    group.sizeBytes = full.sizeBytes;
    for (const Candidate& member : full.members)
        group.files.push_back(member.ToFile(confiningRoots_));
    const int keeper = Keeper(group, full.members);
    group.files[static_cast<size_t>(keeper)].kept = true;
    for (size_t i = 0; i < group.files.size(); ++i) {
        if (!group.files[i].kept && FreesSpace(group.files[i], full.members[i]))
            report_.reclaimableBytes += group.sizeBytes;
    }
    if (options_.removeDuplicates)
        RemoveCopies(group, full.members);
    report_.groups.push_back(std::move(group));
}


// Whether the path (a file's own or one of its further names) still names
// the regular file that was hashed, unchanged.
bool DuplicateSearch::StillAsHashed(const std::string& path, uint64_t size, const HashedIdentity& hashed,
                                    HashedIdentity* now, uint64_t* linkCount) const
{
    const platform::EntryStatus status = platform::entryStatus(path, options_.followSymlinks);
    if (status.error != 0 || status.kind != platform::EntryKind::Regular || status.size != size)
        return false;
    *now = IdentityOf(status);
    if (linkCount)
        *linkCount = status.linkCount;
    return *now == hashed;
}

// The policy chooses among the copies that are files of their own in the
// roots whenever there is one: keeping a link to a file elsewhere and
// removing the real copy would leave the roots with nothing but the link.
int DuplicateSearch::Keeper(const DuplicateGroup& group, const std::vector<Candidate>& members) const
{
    DuplicateGroup own;
    std::vector<size_t> places;
    for (size_t i = 0; i < members.size(); ++i) {
        if (!members[i].throughLink) {
            own.files.push_back(group.files[i]);
            places.push_back(i);
        }
    }
    if (own.files.empty() || own.files.size() == group.files.size())
        return duplicates::KeeperIndex(group, options_.keepPolicy);
    return static_cast<int>(places[static_cast<size_t>(duplicates::KeeperIndex(own, options_.keepPolicy))]);
}

void DuplicateSearch::RemoveCopies(DuplicateGroup& group, const std::vector<Candidate>& members)
{
    const int keeper = Keeper(group, members);
    const common::SafetyPolicy policy;
    for (size_t i = 0; i < group.files.size(); ++i) {
        DuplicateFile& file = group.files[i];
        if (static_cast<int>(i) == keeper) {
            file.kept = true;
            continue;
        }
        const std::string refusal = RemovalRefusal(file, members[i], members[static_cast<size_t>(keeper)], policy);
        if (!refusal.empty()) {
            file.deleted = false;
            file.message = refusal;
            copiesRefused_ += 1;
            continue;
        }
        if (!RemoveCopy(file, members[i], members[static_cast<size_t>(keeper)], group.hash)) {
            copiesRefused_ += 1;
        } else if (file.deleted) {
            if (FreesSpace(file, members[i]))
                report_.removedBytes += file.sizeBytes;
            copiesRemoved_ += 1;
        } else {
            copiesFailed_ += 1;
        }
    }
}

// Why a copy is left alone; empty when all its names may go. A name whose
// file keeps another name frees nothing, so a copy goes with every name it
// has or not at all.
std::string DuplicateSearch::RemovalRefusal(const DuplicateFile& file, const Candidate& copy, const Candidate& kept,
                                            const common::SafetyPolicy& policy) const
{
    std::vector<std::string> names{file.path};
    names.insert(names.end(), file.otherNames.begin(), file.otherNames.end());
    for (const std::string& name : names) {
        CleanTarget target;
        target.path = name;
        target.itemType = ItemType::File;
        target.action = ActionKind::Delete;
        target.risk = RiskLevel::Normal;
        const common::SafetyVerdict verdict = policy.EvaluateTarget(target);
        if (!verdict.allowed)
            return verdict.reason;
    }
    if (file.namedElsewhere)
        return kNamedElsewhere;
    HashedIdentity keptNow;
    const bool keptAsHashed = StillAsHashed(kept.path, kept.sizeBytes, kept.identity, &keptNow);
    for (const std::string& name : names) {
        HashedIdentity copyNow;
        uint64_t links = 0;
        if (!StillAsHashed(name, copy.sizeBytes, copy.identity, &copyNow, &links) ||
            (copyNow.device == keptNow.device && copyNow.inode == keptNow.inode))
            return kCopyChanged;
        if (links != names.size())
            return kNamedElsewhere;
    }
    return keptAsHashed ? std::string() : kKeptChanged;
}

// Further names go first, the copy's own path last: a name that cannot go
// stops the removal while the copy's path still holds the content. A writer
// may change the kept file or the copy at any moment, set the modification
// time back or write through a shared mapping that moves no time, and
// another user may swap a folder on the way for a link: each name goes only
// through its folder opened from the root down and checked there, and only
// while the kept file holds the copy's bytes. False when a check refused it.
bool DuplicateSearch::RemoveCopy(DuplicateFile& file, const Candidate& copy, const Candidate& kept,
                                 const std::string& hash)
{
    std::vector<std::string> names = file.otherNames;
    names.push_back(file.path);
    platform::CopyRemoval removal(options_.followSymlinks);
    removal.setKept(Absolute(confiningRoots_[kept.root]), Absolute(kept.path), ReadingOf(kept, kept.identity), hash);
    HashedIdentity expected = copy.identity;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const bool last = i + 1 == names.size();
        if (beforeRemoval_)
            beforeRemoval_(name);
        DuplicateFile further;
        further.path = name;
        std::string message;
        bool removed = false;
        const auto act = [&](const platform::CheckedEntry& checked) {
            // The name as it is right before it goes, its link not followed.
            struct stat before {};
            const bool known = ::fstatat(checked.folder, checked.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
            const platform::RemovalWitness witness(before, checked.file);
            removed = duplicates::RemoveCheckedName(checked.folder, checked.name, name, last ? &file : &further,
                                                    options_, &message);
            if (removed && known && !options_.moveToQuarantine) {
                const platform::FreedBytes freed = witness.freed();
                report_.freedBytes += freed.now;
                report_.freedLaterBytes += freed.later;
            }
            return 0;
        };
        const platform::CopyRemoval::Outcome outcome =
            removal.remove(Absolute(confiningRoots_[copy.root]), Absolute(name), ReadingOf(copy, expected), act,
                           afterLastLook_ ? std::function<void()>([&] { afterLastLook_(name); })
                                          : std::function<void()>());
        if (outcome.check != platform::CopyCheck::Ready) {
            file.message = outcome.check == platform::CopyCheck::KeptChanged ? kKeptChanged : kCopyChanged;
            return false;
        }
        file.deleted = removed && last;
        file.message = removed || last ? message
                                       : "a further name of this file was not removed: " + name + ": " + message;
        if (!removed)
            return true;
        expected = AfterNameRemoved(file.path, expected);
    }
    return true;
}

platform::FileReading DuplicateSearch::ReadingOf(const Candidate& member, const HashedIdentity& identity) const
{
    return {identity.device,          identity.inode,          member.sizeBytes,
            identity.modifiedSeconds, identity.modifiedNanoseconds, identity.changedSeconds,
            identity.changedNanoseconds};
}

// Removing a name moves its file's change time and nothing else: the copy
// is held to that once nothing else about it moved.
HashedIdentity DuplicateSearch::AfterNameRemoved(const std::string& path, const HashedIdentity& expected) const
{
    const platform::EntryStatus status = platform::entryStatus(path, options_.followSymlinks);
    HashedIdentity now = IdentityOf(status);
    now.changedSeconds = expected.changedSeconds;
    now.changedNanoseconds = expected.changedNanoseconds;
    return status.error == 0 && now == expected ? IdentityOf(status) : expected;
}

} // namespace

DuplicateReport DuplicateAnalysisFeature::Analyze(const DuplicateOptions& options, IProgress* progress) const
{
    DuplicateSearch search(options, progress, beforeRemoval, afterLastLook);
    return search.Run();
}

} // namespace sys_cleaning::features
