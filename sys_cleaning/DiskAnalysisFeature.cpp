#include "sys_cleaning/DiskAnalysisFeature.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <unistd.h>

#include "platform/Cores.h"
#include "platform/DirectoryReader.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/FirstNames.h"

namespace sys_cleaning::features {

namespace pf = vemtra::platform;

namespace {

constexpr size_t kMaxWarnings = 64;
constexpr uint64_t kEnumerationSpacingNanoseconds = 80'000'000;
constexpr uint64_t kTicksPerSecond = 10'000'000;

using sys_cleaning::common::Cancelled;

void Send(IProgress* progress, const char* stage, uint64_t current, uint64_t total, uint64_t bytes)
{
    sys_cleaning::common::SendProgress(progress, TaskKind::Disk, stage, current, total, bytes);
}

void ReportScanned(IProgress* progress, uint64_t current, uint64_t bytes, uint64_t total)
{
    Send(progress, "disk-analysis", current, total, bytes);
}

void AddWarning(DiskReport& report, std::string text)
{
    if (report.warnings.size() < kMaxWarnings)
        report.warnings.push_back(std::move(text));
}

Result CancelledResult()
{
    return Result::Error(ResultCode::Cancelled, "disk analysis cancelled");
}

// The walk went through, but some folders were not measured whole: the
// figures are lower bounds, not the size of the tree.
Result IncompleteResult(uint64_t folders)
{
    return Result::Error(ResultCode::DiskAnalysisIncomplete,
                         "disk analysis incomplete: " + std::to_string(folders) + " folders not read in full");
}

// The system's own words for a failure code of the listing (errno values,
// save the two the native listing renames).
std::string Reason(uint32_t code)
{
    if (code == pf::kNativeErrorFileNotFound)
        return std::generic_category().message(ENOENT);
    if (code == pf::kNativeErrorInvalidParameter)
        return std::generic_category().message(EINVAL);
    return std::generic_category().message(static_cast<int>(code));
}

Result RootNotReadable(const std::string& path, const std::string& reason)
{
    return Result::Error(ResultCode::InvalidInput, "disk analysis path not readable: " + path + ": " + reason);
}

std::string Join(const std::string& folder, const std::string& name)
{
    return sys_cleaning::common::JoinFolderEntry(folder, name);
}

// The last component; empty when the path ends in a separator.
std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A drive root or a path ending in a separator is named by its whole text.
std::string EntryName(const std::string& path)
{
    std::string name = FileNamePart(path);
    return name.empty() ? path : name;
}

bool IsDotName(const std::string& name)
{
    return name == "." || name == "..";
}

uint64_t UnixSecondsFromTicks(uint64_t ticks)
{
    if (ticks < pf::kNativeUnixEpochTicks)
        return 0;
    return (ticks - pf::kNativeUnixEpochTicks) / kTicksPerSecond;
}

uint64_t UnixSecondsOf(const pf::EntryStatus& status)
{
    return status.modifiedSeconds < 0 ? 0 : static_cast<uint64_t>(status.modifiedSeconds);
}

template <class Item>
void KeepLargestItem(std::vector<Item>& list, Item&& item, uint64_t limit)
{
    if (limit == 0)
        return;
    const auto smallerFirst = [](const Item& a, const Item& b) { return a.size > b.size; };
    if (list.size() < limit) {
        list.push_back(std::move(item));
        std::push_heap(list.begin(), list.end(), smallerFirst);
        return;
    }
    if (list.front().size >= item.size)
        return;
    std::pop_heap(list.begin(), list.end(), smallerFirst);
    list.back() = std::move(item);
    std::push_heap(list.begin(), list.end(), smallerFirst);
}

// Whether KeepLargest would keep an item of this size: spares building the
// item for the many that it drops.
template <class Item>
bool Admits(const std::vector<Item>& list, uint64_t size, uint64_t limit)
{
    return limit != 0 && (list.size() < limit || list.front().size < size);
}

template <class Item>
void TrimLargestFirst(std::vector<Item>& list, uint64_t limit)
{
    if (list.empty())
        return;
    std::sort(list.begin(), list.end(), [](const Item& a, const Item& b) { return a.size > b.size; });
    if (limit < list.size())
        list.resize(limit);
}

const char* const kAgeBuckets[] = {"unknown", "0-7d", "8-30d", "31-180d", "181-365d", "365d+"};

size_t AgeBucketIndex(uint64_t modifiedUnixSeconds, uint64_t nowUnixSeconds)
{
    if (modifiedUnixSeconds == 0)
        return 0;
    if (modifiedUnixSeconds >= nowUnixSeconds)
        return 1;
    const uint64_t age = nowUnixSeconds - modifiedUnixSeconds;
    if (age <= 691199)
        return 1;
    if (age <= 2678399)
        return 2;
    if (age <= 15638399)
        return 3;
    if (age <= 31622399)
        return 4;
    return 5;
}

// The extension as the path spells it, from its last "." on; "<none>" when
// the last name has none (or only a leading one).
std::string_view SpelledExtension(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const bool dotDot = path.size() - start == 2 && path.compare(start, 2, "..") == 0;
    if (dot == std::string_view::npos || dot <= start || dotDot)
        return "<none>";
    return path.substr(dot);
}

// The bytes and files of each extension and age bucket a walk counts. Each
// spelling of an extension is looked up in a hash table and made into its
// key once, when the sums go into the report, instead of once per file.
class FileTally {
public:
    void Add(std::string_view path, uint64_t size, uint64_t modifiedAt, uint64_t now)
    {
        const std::string_view extension = SpelledExtension(path);
        auto found = extensions_.find(extension);
        if (found == extensions_.end())
            found = extensions_.emplace(std::string(extension), Sums()).first;
        found->second.Add(size);
        ages_[AgeBucketIndex(modifiedAt, now)].Add(size);
    }

    // Adds what was counted to the report's maps and starts again.
    void MoveInto(DiskReport& report)
    {
        for (const auto& [spelling, sums] : extensions_) {
            const std::string key = sys_cleaning::common::ToLowerAscii(spelling);
            report.extensionBytes[key] += sums.bytes;
            report.extensionCounts[key] += sums.files;
        }
        for (size_t i = 0; i < std::size(kAgeBuckets); ++i) {
            if (ages_[i].files != 0)
                report.ageBuckets[kAgeBuckets[i]] += ages_[i].bytes;
        }
        extensions_.clear();
        ages_ = {};
    }

private:
    struct Sums {
        uint64_t bytes = 0;
        uint64_t files = 0;
        void Add(uint64_t size)
        {
            bytes += size;
            ++files;
        }
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    std::unordered_map<std::string, Sums, Hash, std::equal_to<>> extensions_;
    std::array<Sums, std::size(kAgeBuckets)> ages_{};
};

using Identity = sys_cleaning::common::FileIdentity;
using sys_cleaning::common::FirstNames;

} // namespace

std::string AgeBucket(uint64_t modifiedUnixSeconds, uint64_t nowUnixSeconds)
{
    return kAgeBuckets[AgeBucketIndex(modifiedUnixSeconds, nowUnixSeconds)];
}

std::string ExtensionKey(const std::string& path)
{
    return sys_cleaning::common::ToLowerAscii(std::string(SpelledExtension(path)));
}

bool ExcludedByOptions(const std::string& path, const DiskAnalyzeOptions& options)
{
    if (options.includeDotEntries && options.excludePatterns.empty())
        return false;
    const std::string name = FileNamePart(path);
    // "." and ".." as a root name the folder, they do not hide it.
    if (!options.includeDotEntries && !name.empty() && name[0] == '.' && !IsDotName(name))
        return true;
    return std::any_of(options.excludePatterns.begin(), options.excludePatterns.end(),
                       [&](const std::string& pattern) { return sys_cleaning::common::WildcardMatch(pattern, name); });
}

uint64_t ModifiedUnixSecondsNoThrow(const std::string& path)
{
    const pf::EntryStatus status = pf::entryStatus(path, true);
    return status.error != 0 ? 0 : UnixSecondsOf(status);
}

void TrimTopFiles(std::vector<FileStat>& list, uint64_t limit)
{
    TrimLargestFirst(list, limit);
}

void TrimTopDirectories(std::vector<DirectoryStat>& list, uint64_t limit)
{
    TrimLargestFirst(list, limit);
}

void KeepLargest(std::vector<FileStat>& list, FileStat item, uint64_t limit)
{
    KeepLargestItem(list, std::move(item), limit);
}

void KeepLargest(std::vector<DirectoryStat>& list, DirectoryStat item, uint64_t limit)
{
    KeepLargestItem(list, std::move(item), limit);
}

DiskAnalysisSystem DefaultDiskAnalysisSystem()
{
    DiskAnalysisSystem system;
    system.nowUnixSeconds = sys_cleaning::common::NowUnixSeconds;
    system.monotonicNanoseconds = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    system.openListing = [] { return std::make_unique<pf::NativeListing>(); };
    system.walkers = pf::usableCores();
    return system;
}

namespace {

// The fast walk: every folder listed once into a flat list of records with
// parent indices, then one pass for the totals and one reverse fold for the
// folders and the largest folders.
//
// Each entry is built once, in the place it keeps in the tree: a listing is
// gathered in a reused buffer and then moved into its folder's children (in
// the reverse of the listing order), and the flat record points at it. So the
// tree costs no second copy of every entry, and the fold adds up in place.
//
// A large tree is walked by several threads: a walk that sees another one
// idle hands it the shallowest folder it has still to list, opened below its
// parent as the walk would open it, and the pieces are put together in the
// order a single walk meets them. So the report, down to the order of equal
// sizes, of warnings and of empty folders, does not depend on how the work was
// shared.
struct InventoryRecord {
    DiskEntry* entry = nullptr;
    uint64_t parentIndex = 0;
    // The entries this folder's listing recorded, as many as its children,
    // from firstChild onwards.
    uint64_t firstChild = 0;
    uint32_t depth = 0;
    bool readable = true;
    // Its listing named something, counted or not: a folder holding only
    // links, pipes or left-out entries is not empty.
    bool holdsEntries = false;
};

// A folder and everything below it that its walk did not hand on. Its records
// are in the order a single walk lists them, the first being the folder.
struct Subtree {
    DiskEntry ownEntry;
    DiskEntry* entry = &ownEntry; // where the folder's listing goes
    int fd = -1;                  // the folder, opened by the walk that handed it over
    int openError = 0;            // why it could not be opened
    uint32_t depth = 0;
    uint64_t indexInParent = 0; // its record in the walk that handed it over
    std::deque<InventoryRecord> records;
    std::vector<std::string> warnings;
    uint64_t skipped = 0;
    uint64_t unread = 0;   // folders not measured whole
    uint32_t rootCode = 0; // why the folder itself could not be listed
    // The records of files of several names, in record order.
    std::vector<std::pair<uint64_t, Identity>> linked;
    // In the order they were handed over; a single walk would have listed the
    // last one first, after everything else of this subtree.
    std::vector<std::unique_ptr<Subtree>> handedOver;

    ~Subtree()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// What the walks of one inventory share.
struct WalkShare {
    WalkShare(const DiskAnalyzeOptions& options, IProgress* progress, const DiskAnalysisSystem& system)
        : options(options), progress(progress), system(system)
    {
    }

    const DiskAnalyzeOptions& options;
    IProgress* progress;
    const DiskAnalysisSystem& system;
    std::atomic<bool> stop{false};
    // What the walks have listed so far, for progress.
    std::atomic<uint64_t> entries{0};
    std::atomic<uint64_t> bytes{0};
    // Walks waiting for work, beyond the folders already handed over.
    std::atomic<size_t> wanted{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Subtree*> queue;
    size_t idle = 0;
    size_t unfinished = 0; // handed over and not walked to the end
    bool closed = false;

    // With mutex held.
    void UpdateWanted() { wanted.store(idle > queue.size() ? idle - queue.size() : 0, std::memory_order_relaxed); }
    void HandOver(Subtree* subtree)
    {
        {
            const std::lock_guard lock(mutex);
            queue.push_back(subtree);
            ++unfinished;
            UpdateWanted();
        }
        wake.notify_one();
    }
    // With mutex held; nullptr when nothing is queued.
    Subtree* TakeQueued()
    {
        if (queue.empty())
            return nullptr;
        Subtree* subtree = queue.back();
        queue.pop_back();
        UpdateWanted();
        return subtree;
    }
};

// One walk over one subtree, on one thread, with that thread's listing.
class SubtreeWalk {
public:
    SubtreeWalk(WalkShare& share, pf::NativeListing& listing, Subtree& subtree, bool onMainThread)
        : share_(share), options_(share.options), listing_(listing), subtree_(subtree), onMainThread_(onMainThread)
    {
    }

    // The root of the whole walk, recorded as any entry is; false when it is
    // refused.
    bool RecordRoot(const std::string& path, const pf::NativeFindData& root);
    // The folder another walk handed over, and all below it.
    void RunHandedOver();
    // Lists what is pending; stops at a root that cannot be listed.
    void Run();
    // Set on the main thread: progress with what this walk has not yet
    // shared, and each folder listed.
    std::function<void(uint64_t unsharedEntries, uint64_t unsharedBytes)> onProgress;
    std::function<void()> onListed;

private:
    bool Stopped();
    bool RecordEntry(std::string path, pf::NativeFindData& data, uint64_t parentIndex, uint32_t depth);
    void NoteUnreadableDirectory(uint64_t index, uint32_t code);
    void MarkUnread(uint64_t index);
    void AddSubtreeWarning(std::string text);
    uint32_t ListDirectory(uint64_t index);
    void PlaceListing(uint64_t index);
    void HandOverShallowest();
    void Flush();

    WalkShare& share_;
    const DiskAnalyzeOptions& options_;
    pf::NativeListing& listing_;
    Subtree& subtree_;
    bool onMainThread_;
    std::vector<DiskEntry> listed_;
    // Folders still to list, the shallowest first: the walk takes from the
    // back, a hand-over from the front.
    std::deque<uint64_t> pending_;
    uint64_t entriesSeen_ = 0;   // by this walk
    uint64_t unflushedEntries_ = 0;
    uint64_t unflushedBytes_ = 0;
};

bool SubtreeWalk::Stopped()
{
    if (!onMainThread_)
        return share_.stop.load(std::memory_order_relaxed);
    if (!Cancelled(share_.progress))
        return false;
    share_.stop.store(true, std::memory_order_relaxed);
    return true;
}

void SubtreeWalk::Flush()
{
    share_.entries.fetch_add(unflushedEntries_, std::memory_order_relaxed);
    share_.bytes.fetch_add(unflushedBytes_, std::memory_order_relaxed);
    unflushedEntries_ = 0;
    unflushedBytes_ = 0;
}

bool SubtreeWalk::RecordRoot(const std::string& path, const pf::NativeFindData& root)
{
    pf::NativeFindData data = root;
    data.name = EntryName(path);
    // The root query yields no reparse tag: a root that is a link is refused as one.
    data.reparseTag = pf::kNativeReparseTagSymlink;
    const bool recorded = RecordEntry(path, data, 0, 0);
    Flush();
    return recorded;
}

void SubtreeWalk::RunHandedOver()
{
    InventoryRecord& record = subtree_.records.emplace_back();
    record.entry = subtree_.entry;
    record.depth = subtree_.depth;
    const int fd = std::exchange(subtree_.fd, -1);
    if (fd < 0 || !listing_.TakeOver(fd, subtree_.entry->path)) {
        // As a walk that lists the folder itself would see it.
        const uint32_t code = pf::NativeErrorCode(fd < 0 ? subtree_.openError : errno);
        if (code != pf::kNativeErrorFileNotFound && code != pf::kNativeErrorNoMoreFiles)
            NoteUnreadableDirectory(0, code);
        return;
    }
    pending_.push_back(0);
    Run();
}

void SubtreeWalk::Run()
{
    while (!pending_.empty() && !Stopped()) {
        if (pending_.size() > 1 && share_.wanted.load(std::memory_order_relaxed) > 0)
            HandOverShallowest();
        const uint64_t index = pending_.back();
        pending_.pop_back();
        // A root that cannot be listed measures nothing: that is a failure,
        // not an empty folder.
        if (const uint32_t code = ListDirectory(index); code != 0 && index == 0 && subtree_.depth == 0) {
            subtree_.rootCode = code;
            break;
        }
    }
    Flush();
}

void SubtreeWalk::HandOverShallowest()
{
    const uint64_t index = pending_.front();
    pending_.pop_front();
    auto handed = std::make_unique<Subtree>();
    handed->ownEntry.path = subtree_.records[index].entry->path;
    handed->depth = subtree_.records[index].depth;
    handed->indexInParent = index;
    handed->fd = listing_.OpenForHandOver(handed->ownEntry.path);
    if (handed->fd < 0)
        handed->openError = errno;
    Subtree* subtree = handed.get();
    subtree_.handedOver.push_back(std::move(handed));
    share_.HandOver(subtree);
}

bool SubtreeWalk::RecordEntry(std::string path, pf::NativeFindData& data, uint64_t parentIndex, uint32_t depth)
{
    const uint32_t attributes = data.attributes;
    const uint64_t size = data.size;
    ++entriesSeen_;
    ++unflushedEntries_;
    const bool directory = (attributes & pf::kNativeAttributeDirectory) != 0;
    const bool reparse = (attributes & pf::kNativeAttributeReparsePoint) != 0;
    // FIFOs, sockets and device nodes hold no file data to measure.
    const bool refused = (attributes & pf::kNativeAttributeDevice) != 0 ||
                         (reparse && (data.reparseTag == pf::kNativeReparseTagSymlink || directory)) ||
                         ExcludedByOptions(path, options_) ||
                         (!options_.includeDotEntries && (attributes & pf::kNativeAttributeHidden) != 0) ||
                         (!directory && size < options_.minFileSize);
    if (refused) {
        ++subtree_.skipped;
        return false;
    }
    std::deque<InventoryRecord>& records = subtree_.records;
    DiskEntry& entry = records.empty() ? *subtree_.entry : listed_.emplace_back();
    entry.name = std::move(data.name);
    entry.path = std::move(path);
    entry.isDirectory = directory;
    entry.size = directory ? 0 : size;
    entry.modifiedAt = UnixSecondsFromTicks(data.lastWriteTime);
    entry.included = true;
    InventoryRecord& record = records.emplace_back();
    record.entry = records.size() == 1 ? &entry : nullptr;
    record.parentIndex = parentIndex;
    record.depth = depth;
    if (!directory && data.linkCount > 1)
        subtree_.linked.emplace_back(records.size() - 1, Identity{data.volume, data.fileIndex});
    if (!directory)
        unflushedBytes_ += size;
    else if (options_.maxDepth == 0 || depth < options_.maxDepth)
        pending_.push_back(records.size() - 1);
    return true;
}

void SubtreeWalk::AddSubtreeWarning(std::string text)
{
    if (subtree_.warnings.size() < kMaxWarnings)
        subtree_.warnings.push_back(std::move(text));
}

void SubtreeWalk::MarkUnread(uint64_t index)
{
    if (subtree_.records[index].readable)
        ++subtree_.unread;
    subtree_.records[index].readable = false;
}

void SubtreeWalk::NoteUnreadableDirectory(uint64_t index, uint32_t code)
{
    MarkUnread(index);
    ++subtree_.skipped;
    AddSubtreeWarning("directory not readable (" + std::to_string(code) + "): " + subtree_.records[index].entry->path);
}

// Moves what one listing recorded into its folder, last listed first.
void SubtreeWalk::PlaceListing(uint64_t index)
{
    std::deque<InventoryRecord>& records = subtree_.records;
    InventoryRecord& folder = records[index];
    const uint64_t count = listed_.size();
    if (count == 0)
        return;
    folder.firstChild = records.size() - count;
    std::vector<DiskEntry>& children = folder.entry->children;
    children.reserve(count);
    for (auto it = listed_.rbegin(); it != listed_.rend(); ++it)
        children.push_back(std::move(*it));
    for (uint64_t i = 0; i < count; ++i)
        records[folder.firstChild + i].entry = &children[count - 1 - i];
    listed_.clear();
}

// Returns the code of a listing that could not be opened, else 0.
uint32_t SubtreeWalk::ListDirectory(uint64_t index)
{
    const std::string& directory = subtree_.records[index].entry->path;
    const uint32_t depth = subtree_.records[index].depth + 1;
    pf::NativeFindData data;
    uint32_t code = listing_.FindFirst(pf::NativeSearchPath(directory), true, data);
    if (code == pf::kNativeErrorInvalidParameter)
        code = listing_.FindFirst(pf::NativeSearchPath(directory), false, data);
    if (code != 0) {
        if (code == pf::kNativeErrorFileNotFound || code == pf::kNativeErrorNoMoreFiles)
            return 0;
        NoteUnreadableDirectory(index, code);
        return code;
    }
    bool unmeasured = false;
    while (!Stopped()) {
        // Names it may read but entries it may not look at: the folder is
        // not empty, only closed to this user.
        if (data.statusError != 0 && !unmeasured) {
            unmeasured = true;
            MarkUnread(index);
            AddSubtreeWarning("directory not readable (" + std::to_string(data.statusError) + "): " + directory);
        }
        if (!IsDotName(data.name)) {
            subtree_.records[index].holdsEntries = true;
            std::string path = Join(directory, data.name);
            RecordEntry(std::move(path), data, index, depth);
            if (onProgress && entriesSeen_ % 128 == 0)
                onProgress(unflushedEntries_, unflushedBytes_);
        }
        code = listing_.FindNext(data);
        if (code == pf::kNativeErrorNoMoreFiles)
            break;
        if (code != 0) {
            NoteUnreadableDirectory(index, code);
            break;
        }
    }
    Flush();
    if (onListed)
        onListed();
    listing_.FindClose();
    PlaceListing(index);
    return 0;
}

class Inventory {
public:
    Inventory(const DiskAnalyzeOptions& options, IProgress* progress, const DiskAnalysisSystem& system)
        : options_(options), progress_(progress), system_(system), listing_(system.openListing()),
          share_(options, progress, system)
    {
        root_.entry = &report_.root;
    }
    ~Inventory() { StopWalkers(); }

    DiskReport Run(const std::string& path);

private:
    void ReportEnumeration(uint64_t unsharedEntries, uint64_t unsharedBytes, bool force);
    void StartWalkersOnceLarge();
    void Walker();
    void WalkHandedOver();
    void StopWalkers();
    void Join();
    uint64_t SpliceOwn(Subtree& subtree, uint64_t globalIndex);
    uint64_t Aggregate();
    void Fold(uint64_t aggregated);
    void DropUnaggregated(uint64_t aggregated);
    SubtreeWalk MainWalk(Subtree& subtree);

    const DiskAnalyzeOptions& options_;
    IProgress* progress_;
    const DiskAnalysisSystem& system_;
    std::unique_ptr<pf::NativeListing> listing_;
    DiskReport report_;
    WalkShare share_;
    Subtree root_;
    std::vector<std::thread> walkers_;
    // A deque never moves what it holds as it grows: the list is as long as
    // the tree is large.
    std::deque<InventoryRecord> records_;
    // The records of files of several names, in record order.
    std::vector<std::pair<uint64_t, Identity>> linked_;
    uint64_t unread_ = 0; // folders not measured whole
    uint64_t lastReportTime_ = 0;
};

void Inventory::ReportEnumeration(uint64_t unsharedEntries, uint64_t unsharedBytes, bool force)
{
    if (!progress_)
        return;
    const uint64_t now = system_.monotonicNanoseconds();
    if (!force && now - lastReportTime_ < kEnumerationSpacingNanoseconds)
        return;
    Send(progress_, "disk-enumerate", share_.entries.load(std::memory_order_relaxed) + unsharedEntries, 0,
         share_.bytes.load(std::memory_order_relaxed) + unsharedBytes);
    lastReportTime_ = now;
}

SubtreeWalk Inventory::MainWalk(Subtree& subtree)
{
    SubtreeWalk walk(share_, *listing_, subtree, true);
    walk.onProgress = [this](uint64_t unsharedEntries, uint64_t unsharedBytes) {
        ReportEnumeration(unsharedEntries, unsharedBytes, false);
    };
    walk.onListed = [this] {
        ReportEnumeration(0, 0, false);
        StartWalkersOnceLarge();
    };
    return walk;
}

void Inventory::StartWalkersOnceLarge()
{
    if (!walkers_.empty() || system_.walkers < 2 ||
        share_.entries.load(std::memory_order_relaxed) < system_.handOverAfterEntries)
        return;
    for (unsigned i = 1; i < system_.walkers; ++i)
        walkers_.emplace_back([this] { Walker(); });
}

void Inventory::Walker()
{
    const std::unique_ptr<pf::NativeListing> listing = system_.openListing();
    std::unique_lock lock(share_.mutex);
    while (true) {
        if (Subtree* subtree = share_.TakeQueued()) {
            lock.unlock();
            SubtreeWalk(share_, *listing, *subtree, false).RunHandedOver();
            lock.lock();
            if (--share_.unfinished == 0)
                share_.wake.notify_all();
            continue;
        }
        if (share_.closed)
            return;
        ++share_.idle;
        share_.UpdateWanted();
        share_.wake.wait(lock);
        --share_.idle;
        share_.UpdateWanted();
    }
}

// The main thread walks what was handed over too, and meanwhile reports
// progress and passes a cancellation on.
void Inventory::WalkHandedOver()
{
    std::unique_lock lock(share_.mutex);
    while (true) {
        if (Subtree* subtree = share_.TakeQueued()) {
            lock.unlock();
            MainWalk(*subtree).RunHandedOver();
            lock.lock();
            --share_.unfinished;
            continue;
        }
        if (share_.unfinished == 0)
            return;
        ++share_.idle;
        share_.UpdateWanted();
        share_.wake.wait_for(lock, std::chrono::nanoseconds(kEnumerationSpacingNanoseconds));
        --share_.idle;
        share_.UpdateWanted();
        lock.unlock();
        ReportEnumeration(0, 0, false);
        if (Cancelled(progress_))
            share_.stop.store(true, std::memory_order_relaxed);
        lock.lock();
    }
}

void Inventory::StopWalkers()
{
    {
        const std::lock_guard lock(share_.mutex);
        share_.closed = true;
    }
    share_.wake.notify_all();
    for (std::thread& walker : walkers_)
        walker.join();
    walkers_.clear();
}

// Appends a subtree's own records after the ones joined so far, its first
// record being the one at globalIndex; returns where the rest went.
uint64_t Inventory::SpliceOwn(Subtree& subtree, uint64_t globalIndex)
{
    const uint64_t base = records_.size();
    const auto global = [&](uint64_t local) { return local == 0 ? globalIndex : base + local - 1; };
    InventoryRecord& folder = records_[globalIndex];
    const InventoryRecord& own = subtree.records.front();
    folder.readable = folder.readable && own.readable;
    folder.holdsEntries = folder.holdsEntries || own.holdsEntries;
    if (!subtree.entry->children.empty()) {
        folder.firstChild = global(own.firstChild);
        if (folder.entry != subtree.entry)
            folder.entry->children = std::move(subtree.entry->children);
    }
    for (size_t i = 1; i < subtree.records.size(); ++i) {
        InventoryRecord record = subtree.records[i];
        record.parentIndex = global(record.parentIndex);
        record.firstChild = global(record.firstChild);
        records_.push_back(record);
    }
    subtree.records.clear();
    for (const auto& [local, identity] : subtree.linked)
        linked_.emplace_back(global(local), identity);
    subtree.linked.clear();
    report_.skippedCount += subtree.skipped;
    unread_ += subtree.unread;
    for (std::string& warning : subtree.warnings)
        AddWarning(report_, std::move(warning));
    return base;
}

// Puts the subtrees together in the order a single walk lists them: each
// subtree's own records, then what it handed over, the last handed first.
void Inventory::Join()
{
    records_.push_back(root_.records.front());
    std::vector<std::pair<Subtree*, uint64_t>> stack{{&root_, 0}};
    while (!stack.empty()) {
        const auto [subtree, globalIndex] = stack.back();
        stack.pop_back();
        const uint64_t base = SpliceOwn(*subtree, globalIndex);
        for (const std::unique_ptr<Subtree>& handed : subtree->handedOver) {
            const uint64_t local = handed->indexInParent;
            stack.emplace_back(handed.get(), local == 0 ? globalIndex : base + local - 1);
        }
    }
}

// Returns how many records were aggregated before a cancellation.
uint64_t Inventory::Aggregate()
{
    const uint64_t count = records_.size();
    // One instant for every file, so that ages do not shift during the pass.
    const uint64_t now = system_.nowUnixSeconds();
    FileTally tally;
    // In the order of the records, which is a single walk's whatever the
    // threads: the same name of a file counts in every run. Only files of
    // several names are asked about, so the set stays as small as they are
    // few.
    FirstNames firstNames;
    std::sort(linked_.begin(), linked_.end());
    size_t nextLinked = 0;
    ReportScanned(progress_, 0, 0, count);
    for (uint64_t i = 0; i < count; ++i) {
        if (Cancelled(progress_)) {
            tally.MoveInto(report_);
            return i;
        }
        DiskEntry& entry = *records_[i].entry;
        if (entry.isDirectory) {
            ++report_.directoryCount;
        } else {
            if (nextLinked < linked_.size() && linked_[nextLinked].first == i &&
                firstNames.MetBefore(linked_[nextLinked++].second)) {
                entry.size = 0;
                entry.furtherName = true;
            }
            entry.fileCount = 1;
            ++report_.fileCount;
            report_.totalBytes += entry.size;
            if (!entry.furtherName && Admits(report_.topFiles, entry.size, options_.topFileCount))
                KeepLargest(report_.topFiles, FileStat{entry.path, entry.size, entry.modifiedAt}, options_.topFileCount);
            tally.Add(entry.path, entry.size, entry.modifiedAt, now);
        }
        if (i == 0 || (i + 1) % 128 == 0 || i + 1 == count)
            ReportScanned(progress_, i + 1, report_.totalBytes, count);
    }
    tally.MoveInto(report_);
    return count;
}

// Entries a cancelled aggregation never reached take no part in the tree.
void Inventory::DropUnaggregated(uint64_t aggregated)
{
    for (uint64_t i = 0; i < aggregated; ++i) {
        const InventoryRecord& record = records_[i];
        std::vector<DiskEntry>& children = record.entry->children;
        const uint64_t end = record.firstChild + children.size();
        if (children.empty() || end <= aggregated)
            continue;
        const uint64_t dropped = end - std::max(aggregated, record.firstChild);
        children.erase(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(dropped));
        // The kept entries moved up by as many places.
        for (uint64_t k = record.firstChild; k < aggregated; ++k)
            records_[k].entry = &children[end - 1 - k - dropped];
    }
}

void Inventory::Fold(uint64_t aggregated)
{
    if (aggregated == 0) {
        report_.root = DiskEntry();
        return;
    }
    if (aggregated < records_.size())
        DropUnaggregated(aggregated);
    for (uint64_t i = aggregated; i-- > 0;) {
        const InventoryRecord& record = records_[i];
        const DiskEntry& entry = *record.entry;
        if (entry.isDirectory) {
            if (record.readable && !record.holdsEntries && entry.fileCount == 0 && entry.directoryCount == 0 &&
                (options_.maxDepth == 0 || record.depth < options_.maxDepth) && !Cancelled(progress_))
                report_.emptyDirectories.push_back(entry.path);
            if (Admits(report_.topDirectories, entry.size, options_.topDirectoryCount))
                KeepLargest(report_.topDirectories,
                            DirectoryStat{entry.path, entry.size, entry.fileCount, entry.directoryCount},
                            options_.topDirectoryCount);
        }
        if (i == 0)
            break;
        DiskEntry& parent = *records_[record.parentIndex].entry;
        parent.size += entry.size;
        parent.fileCount += entry.fileCount;
        parent.directoryCount += entry.directoryCount + (entry.isDirectory ? 1 : 0);
    }
    if (!options_.buildTree)
        report_.root.children.clear();
}

DiskReport Inventory::Run(const std::string& path)
{
    report_.result = Result::Ok();
    lastReportTime_ = system_.monotonicNanoseconds();
    pf::NativeFindData root;
    if (const uint32_t code = listing_->QueryAttributes(pf::NativeSearchPath(path), root)) {
        report_.result = RootNotReadable(path, Reason(code));
        return std::move(report_);
    }
    if (Cancelled(progress_)) {
        report_.result = CancelledResult();
        return std::move(report_);
    }
    SubtreeWalk walk = MainWalk(root_);
    if (!walk.RecordRoot(path, root)) {
        // Nothing would be measured: say so rather than report an empty success.
        report_.skippedCount += root_.skipped;
        report_.result = Result::Error(ResultCode::InvalidInput, "disk analysis path not readable: " + path);
        return std::move(report_);
    }
    ReportEnumeration(0, 0, true);
    walk.Run();
    if (root_.rootCode != 0) {
        StopWalkers();
        DiskReport failed;
        failed.result = RootNotReadable(path, Reason(root_.rootCode));
        return failed;
    }
    WalkHandedOver();
    StopWalkers();
    Join();
    ReportEnumeration(0, 0, true);
    if (Cancelled(progress_)) {
        report_.root = DiskEntry();
        report_.result = CancelledResult();
        return std::move(report_);
    }

    const uint64_t count = records_.size();
    const uint64_t aggregated = Aggregate();
    Fold(aggregated);
    records_.clear();
    TrimTopFiles(report_.topFiles, options_.topFileCount);
    TrimTopDirectories(report_.topDirectories, options_.topDirectoryCount);
    if (Cancelled(progress_)) {
        report_.result = CancelledResult();
        return std::move(report_);
    }
    if (unread_ != 0)
        report_.result = IncompleteResult(unread_);
    Send(progress_, "disk-analysis-complete", count, count, report_.totalBytes);
    return std::move(report_);
}

DiskReport AnalyzeWindowsInventory(const std::string& path, const DiskAnalyzeOptions& options, IProgress* progress,
                                   const DiskAnalysisSystem& system)
{
    Inventory inventory(options, progress, system);
    return inventory.Run(path);
}

// How many entries the walk will meet, for the progress total. Links are
// followed; a link back to a folder on its own path is not entered again.
class EntryCount {
public:
    EntryCount(const DiskAnalyzeOptions& options, IProgress* progress) : options_(options), progress_(progress) {}

    uint64_t Run(const std::string& path);

private:
    struct Pending {
        std::string path;
        uint32_t depth = 0;
        size_t parentNode = kNoNode;
    };
    struct Node {
        Identity identity;
        size_t parent = kNoNode;
    };
    static constexpr size_t kNoNode = static_cast<size_t>(-1);

    bool OnPath(size_t node, const Identity& identity) const
    {
        for (; node != kNoNode; node = nodes_[node].parent) {
            if (nodes_[node].identity == identity)
                return true;
        }
        return false;
    }
    void ListOne(const Pending& folder, std::vector<Pending>& stack);

    const DiskAnalyzeOptions& options_;
    IProgress* progress_;
    std::vector<Node> nodes_;
    uint64_t count_ = 1;
};

void EntryCount::ListOne(const Pending& folder, std::vector<Pending>& stack)
{
    if (ExcludedByOptions(folder.path, options_) || (options_.maxDepth != 0 && folder.depth >= options_.maxDepth))
        return;
    const pf::OpenDirectory opened(folder.path);
    const pf::DirectoryListing& listing = opened.listing();
    // A folder that may not be opened counts as empty here.
    if (listing.openFailed)
        return;
    nodes_.push_back({{listing.device, listing.inode}, folder.parentNode});
    const size_t node = nodes_.size() - 1;
    for (const pf::DirectoryEntry& entry : listing.entries) {
        if (Cancelled(progress_))
            return;
        if (++count_ % 128 == 0)
            Send(progress_, "disk-count", count_, 0, 0);
        bool directory = entry.kind == pf::EntryKind::Directory && !opened.isMountPoint(entry.name);
        if (entry.kind == pf::EntryKind::Unknown || entry.kind == pf::EntryKind::Symlink) {
            const pf::EntryStatus status = opened.status(entry.name, true);
            directory = status.error == 0 && status.kind == pf::EntryKind::Directory &&
                        !OnPath(node, {status.device, status.inode});
        }
        if (directory)
            stack.push_back({Join(folder.path, entry.name), folder.depth + 1, node});
    }
}

uint64_t EntryCount::Run(const std::string& path)
{
    std::vector<Pending> stack{{path, 0, kNoNode}};
    while (!stack.empty()) {
        if (Cancelled(progress_))
            return count_;
        const Pending folder = std::move(stack.back());
        stack.pop_back();
        if (count_ % 128 == 1)
            Send(progress_, "disk-count", count_, 0, 0);
        if (folder.parentNode == kNoNode) {
            const pf::EntryStatus status = pf::entryStatus(folder.path, true);
            if (status.error != 0 || status.kind != pf::EntryKind::Directory)
                continue;
        }
        ListOne(folder, stack);
    }
    return count_;
}

// The walk that follows links. It keeps its own stack of open folders, each
// with its listing read and measured at once and then closed, so neither the
// call stack nor the open descriptors grow with the depth of the tree.
class PortableWalk {
public:
    PortableWalk(const DiskAnalyzeOptions& options, IProgress* progress, const DiskAnalysisSystem& system,
                 DiskReport& report, uint64_t expectedTotal)
        : options_(options), progress_(progress), system_(system), report_(report), expectedTotal_(expectedTotal)
    {
    }

    // The walk of path and everything below it, as one tree.
    DiskEntry AnalyzePath(const std::string& path, const pf::EntryStatus& status);
    // Why the root could not be listed; empty when it was.
    const std::string& RootFailure() const { return rootFailure_; }
    // Folders below the root that were not measured whole.
    uint64_t Unread() const { return unread_; }

private:
    struct Child {
        std::string name;
        pf::EntryStatus status;
        bool mountPoint = false; // reached by name, not through a link
    };
    struct Frame {
        DiskEntry entry;
        uint32_t depth = 0;
        Identity identity;
        std::vector<Child> children;
        size_t next = 0;
        bool unmeasured = false; // listed, but some entries could not be looked at
    };

    DiskEntry Walk(const std::string& path, const pf::EntryStatus& status);
    // Measures one path. True when it is a folder whose listing was pushed as
    // a new frame; otherwise done holds the finished entry.
    bool Visit(const std::string& path, uint32_t depth, const pf::EntryStatus& status, bool mountPoint,
               DiskEntry& done);
    void CountFileEntry(DiskEntry& entry, const pf::EntryStatus& status);
    bool OpenFolder(DiskEntry& entry, uint32_t depth, const Identity& identity);
    void FinishFolder(Frame& frame);
    void Adopt(DiskEntry& parent, DiskEntry&& child);
    void SendReport() const
    {
        ReportScanned(progress_, report_.fileCount + report_.directoryCount + report_.skippedCount, report_.totalBytes,
               expectedTotal_);
    }

    const DiskAnalyzeOptions& options_;
    IProgress* progress_;
    const DiskAnalysisSystem& system_;
    DiskReport& report_;
    uint64_t expectedTotal_;
    std::vector<Frame> frames_;
    std::set<Identity> onPath_;
    std::string rootFailure_;
    uint64_t unread_ = 0;
    FileTally tally_;
    FirstNames firstNames_;
};

// Errors of following a link that leads nowhere; any other error of an entry
// that was listed means the folder may be listed but not entered.
bool ClosedToUs(int error)
{
    return error != 0 && error != ENOENT && error != ELOOP && error != ENOTDIR;
}

void PortableWalk::CountFileEntry(DiskEntry& entry, const pf::EntryStatus& status)
{
    // Through links a file of one name is reached by many paths (a linked
    // folder, a link beside it), so every file is asked about here, as du -L
    // does; the inventory never follows a link and asks only about files of
    // several names.
    entry.furtherName = firstNames_.MetBefore({status.device, status.inode});
    entry.size = entry.furtherName ? 0 : status.size;
    entry.fileCount = 1;
    entry.included = true;
    entry.modifiedAt = UnixSecondsOf(status);
    ++report_.fileCount;
    report_.totalBytes += entry.size;
    if (options_.topFileCount != 0 && !entry.furtherName) {
        report_.topFiles.push_back(FileStat{entry.path, entry.size, entry.modifiedAt});
        if (report_.topFiles.size() > 2 * options_.topFileCount)
            TrimTopFiles(report_.topFiles, options_.topFileCount);
    }
    tally_.Add(entry.path, entry.size, entry.modifiedAt, system_.nowUnixSeconds());
    SendReport();
}

bool PortableWalk::OpenFolder(DiskEntry& entry, uint32_t depth, const Identity& identity)
{
    const pf::OpenDirectory opened(entry.path);
    const pf::DirectoryListing& listing = opened.listing();
    if (listing.openFailed) {
        if (frames_.empty()) {
            rootFailure_ = std::generic_category().message(listing.error);
            return false;
        }
        ++unread_;
        ++report_.skippedCount;
        AddWarning(report_, "directory not readable: " + entry.path);
        return false;
    }
    Frame frame;
    frame.depth = depth;
    frame.identity = identity;
    frame.children.reserve(listing.entries.size());
    for (const pf::DirectoryEntry& child : listing.entries) {
        Child& added = frame.children.emplace_back(Child{child.name, opened.status(child.name, true)});
        if (child.kind != pf::EntryKind::Symlink && ClosedToUs(added.status.error))
            frame.unmeasured = true;
        // A link is followed where it leads; a folder reached by its name
        // that something is mounted on is not entered.
        added.mountPoint = added.status.error == 0 && added.status.kind == pf::EntryKind::Directory &&
                           child.kind != pf::EntryKind::Symlink && opened.isMountPoint(child.name);
    }
    if (frame.unmeasured || listing.error != 0)
        ++unread_;
    if (frame.unmeasured)
        AddWarning(report_, "directory not readable: " + entry.path);
    if (listing.error != 0) {
        // The listing broke off: what it gave is walked, the rest is one skip.
        ++report_.skippedCount;
        AddWarning(report_, "directory entry skipped under: " + entry.path);
    }
    frame.entry = std::move(entry);
    frames_.push_back(std::move(frame));
    onPath_.insert(identity);
    return true;
}

bool PortableWalk::Visit(const std::string& path, uint32_t depth, const pf::EntryStatus& status, bool mountPoint,
                         DiskEntry& done)
{
    DiskEntry entry;
    entry.path = path;
    entry.name = EntryName(path);
    const bool regular = status.error == 0 && status.kind == pf::EntryKind::Regular;
    const bool directory = status.error == 0 && status.kind == pf::EntryKind::Directory;
    const Identity identity{status.device, status.inode};
    // A folder already on the current path is reached again through a link:
    // entering it would never end.
    if (Cancelled(progress_) || ExcludedByOptions(path, options_) || !(regular || directory) ||
        (regular && status.size < options_.minFileSize) || (directory && onPath_.count(identity) != 0) ||
        mountPoint) {
        ++report_.skippedCount;
        done = std::move(entry);
        return false;
    }
    if (regular) {
        CountFileEntry(entry, status);
        done = std::move(entry);
        return false;
    }
    entry.isDirectory = true;
    entry.included = true;
    entry.modifiedAt = UnixSecondsOf(status);
    ++report_.directoryCount;
    if (options_.maxDepth != 0 && depth >= options_.maxDepth) {
        if (options_.topDirectoryCount != 0)
            report_.topDirectories.push_back(DirectoryStat{entry.path, 0, 0, 0});
        done = std::move(entry);
        return false;
    }
    if (OpenFolder(entry, depth, identity))
        return true;
    done = std::move(entry);
    return false;
}

void PortableWalk::FinishFolder(Frame& frame)
{
    DiskEntry& entry = frame.entry;
    std::sort(entry.children.begin(), entry.children.end(),
              [](const DiskEntry& a, const DiskEntry& b) { return a.size > b.size; });
    // A link, a pipe or a left-out entry is not counted, but the folder
    // holding it is not empty.
    if (frame.children.empty() && entry.fileCount == 0 && entry.directoryCount == 0 && !frame.unmeasured &&
        !Cancelled(progress_))
        report_.emptyDirectories.push_back(entry.path);
    if (options_.topDirectoryCount != 0) {
        report_.topDirectories.push_back(DirectoryStat{entry.path, entry.size, entry.fileCount, entry.directoryCount});
        if (report_.topDirectories.size() > 2 * options_.topDirectoryCount)
            TrimTopDirectories(report_.topDirectories, options_.topDirectoryCount);
    }
    SendReport();
}

void PortableWalk::Adopt(DiskEntry& parent, DiskEntry&& child)
{
    if (!child.included)
        return;
    parent.directoryCount += child.directoryCount + (child.isDirectory ? 1 : 0);
    parent.size += child.size;
    parent.fileCount += child.fileCount;
    if (options_.buildTree)
        parent.children.push_back(std::move(child));
}

DiskEntry PortableWalk::AnalyzePath(const std::string& path, const pf::EntryStatus& status)
{
    DiskEntry root = Walk(path, status);
    tally_.MoveInto(report_);
    return root;
}

DiskEntry PortableWalk::Walk(const std::string& path, const pf::EntryStatus& status)
{
    DiskEntry finished;
    if (!Visit(path, 0, status, false, finished))
        return finished;
    while (true) {
        Frame& top = frames_.back();
        if (top.next < top.children.size()) {
            if (Cancelled(progress_)) {
                report_.result = CancelledResult();
                top.next = top.children.size();
                continue;
            }
            const Child& child = top.children[top.next++];
            DiskEntry entry;
            // Visit may push a frame, which moves top: nothing of it is used after.
            if (!Visit(Join(top.entry.path, child.name), top.depth + 1, child.status, child.mountPoint, entry))
                Adopt(frames_.back().entry, std::move(entry));
            continue;
        }
        FinishFolder(top);
        onPath_.erase(top.identity);
        finished = std::move(top.entry);
        frames_.pop_back();
        if (frames_.empty())
            return finished;
        Adopt(frames_.back().entry, std::move(finished));
    }
}

DiskReport AnalyzeFollowingLinks(const std::string& path, const DiskAnalyzeOptions& options, IProgress* progress,
                                 const DiskAnalysisSystem& system)
{
    DiskReport report;
    report.result = Result::Ok();
    const pf::EntryStatus status = pf::entryStatus(path, true);
    if (status.error == ENOENT) {
        report.result = Result::Error(ResultCode::InvalidInput, "disk analysis path does not exist: " + path);
        return report;
    }
    if (status.error != 0) {
        report.result = RootNotReadable(path, std::generic_category().message(status.error));
        return report;
    }
    EntryCount counting(options, progress);
    const uint64_t expectedTotal = counting.Run(path);
    if (Cancelled(progress)) {
        report.result = CancelledResult();
        return report;
    }
    ReportScanned(progress, 0, 0, expectedTotal);
    PortableWalk walk(options, progress, system, report, expectedTotal);
    report.root = walk.AnalyzePath(path, status);
    if (!walk.RootFailure().empty()) {
        DiskReport failed;
        failed.result = RootNotReadable(path, walk.RootFailure());
        return failed;
    }
    if (Cancelled(progress))
        report.result = CancelledResult();
    else if (walk.Unread() != 0)
        report.result = IncompleteResult(walk.Unread());
    TrimTopFiles(report.topFiles, options.topFileCount);
    TrimTopDirectories(report.topDirectories, options.topDirectoryCount);
    const uint64_t counted = report.fileCount + report.directoryCount;
    Send(progress, "disk-analysis-complete", counted, counted, report.totalBytes);
    return report;
}

} // namespace

DiskAnalysisFeature::DiskAnalysisFeature() : system_(DefaultDiskAnalysisSystem()) {}

DiskAnalysisFeature::DiskAnalysisFeature(DiskAnalysisSystem system) : system_(std::move(system)) {}

DiskReport DiskAnalysisFeature::Analyze(const DiskAnalyzeOptions& options, IProgress* progress) const
{
    if (options.path.empty()) {
        DiskReport report;
        report.result = Result::Error(ResultCode::InvalidInput, "disk analysis path is empty");
        return report;
    }
    if (!options.followLinks)
        return AnalyzeWindowsInventory(options.path, options, progress, system_);
    return AnalyzeFollowingLinks(options.path, options, progress, system_);
}

} // namespace sys_cleaning::features
