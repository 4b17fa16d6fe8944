#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/Sha256Hasher.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/DuplicateAnalysisFeature.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace duplicate_analysis_test {
namespace {

namespace fs = std::filesystem;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;
using cleanup_test::WriteFile;
using namespace sys_cleaning;
using namespace sys_cleaning::features::duplicates;

namespace {

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string Sha256Text(const std::string& bytes)
{
    return vemtra::platform::Sha256Hasher::hex(vemtra::platform::Sha256Hasher::digestOf(bytes.data(), bytes.size()));
}

void SetModified(const fs::path& path, int64_t seconds)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Records every progress report; a hook may act on the tree at a chosen
// moment, and cancellation can be switched on from it.
class RecordingSink : public IProgress {
public:
    bool OnProgress(const Progress& progress) override
    {
        records.push_back(progress);
        if (hook)
            hook(progress);
        return true;
    }
    bool IsCancelled() const override { return cancelled; }

    std::vector<Progress> records;
    std::function<void(const Progress&)> hook;
    bool cancelled = false;
};

DuplicateReport Search(DuplicateOptions options, IProgress* progress = nullptr)
{
    return features::DuplicateAnalysisFeature().Analyze(options, progress);
}

DuplicateOptions OptionsFor(std::vector<std::string> roots)
{
    DuplicateOptions options;
    options.roots = std::move(roots);
    return options;
}

// Each group as the sorted set of its paths; groups sorted too.
std::set<std::set<std::string>> GroupPaths(const DuplicateReport& report)
{
    std::set<std::set<std::string>> groups;
    for (const DuplicateGroup& group : report.groups) {
        std::set<std::string> paths;
        for (const DuplicateFile& file : group.files)
            paths.insert(file.path);
        groups.insert(paths);
    }
    return groups;
}

std::string ShellHash(const std::string& script, const fs::path& file, uint64_t size)
{
    const auto run = RunCommand({"bash", "-c", script, "hash", file.string(), std::to_string(size)}, {}, true);
    return run.output.substr(0, 64);
}

} // namespace

// The sampled fingerprint is the size text, ":" and the start, middle and end
// segments, exactly what a shell pipeline of dd feeds sha256sum.
TEST(DuplicateFingerprints, PartialAndFullMatchShellPipelinesAtTheSegmentEdges)
{
    TempDir dir;
    const std::string partialScript =
        "f=$1; n=$2; { printf '%s:' $n;"
        " dd if=$f bs=65536 count=1 status=none;"
        " if [ $n -gt 131072 ]; then dd if=$f bs=65536 iflag=skip_bytes skip=$((n/2)) count=1 status=none; fi;"
        " if [ $n -gt 65536 ]; then dd if=$f bs=65536 iflag=skip_bytes skip=$((n-65536)) count=1 status=none; fi; } | sha256sum";
    for (const uint64_t size : {1ull, 65536ull, 65537ull, 131072ull, 131073ull, 262144ull, 300001ull}) {
        SCOPED_TRACE(size);
        const fs::path file = dir / ("f" + std::to_string(size));
        WriteFile(file, RandomBytes(size, static_cast<unsigned>(size)));
        std::string partial;
        ASSERT_TRUE(PartialHashFile(file.string(), size, &partial));
        EXPECT_EQ(partial, ShellHash(partialScript, file, size));
        DuplicateFile record;
        record.path = file.string();
        record.sizeBytes = size;
        std::string full;
        ASSERT_TRUE(FullHashFile(record, &full, nullptr, 0, 0));
        EXPECT_EQ(full, ShellHash("sha256sum < $1", file, size));
    }
}

TEST(DuplicateFingerprints, EmptyFileAndReportsPerRead)
{
    TempDir dir;
    WriteFile(dir / "empty", "");
    std::string partial;
    ASSERT_TRUE(PartialHashFile((dir / "empty").string(), 0, &partial));
    EXPECT_EQ(partial, Sha256Text("0:"));

    struct Case {
        uint64_t size;
        size_t reports;
    };
    // One report per 256 KiB read, the last short or empty read included.
    for (const Case& c : {Case{0, 1}, Case{1000, 1}, Case{262144, 2}, Case{262145, 2}, Case{524288, 3}}) {
        SCOPED_TRACE(c.size);
        const std::string bytes = RandomBytes(c.size, 7);
        const fs::path file = dir / "sized";
        WriteFile(file, bytes);
        DuplicateFile record;
        record.path = file.string();
        record.sizeBytes = c.size;
        RecordingSink sink;
        std::string full;
        ASSERT_TRUE(FullHashFile(record, &full, &sink, 3, 10));
        EXPECT_EQ(full, Sha256Text(bytes));
        ASSERT_EQ(sink.records.size(), c.reports);
        EXPECT_EQ(sink.records.back().current, 3u * 1024 + 1024);
        EXPECT_EQ(sink.records.back().total, 10u * 1024);
        EXPECT_EQ(sink.records.back().stage, "duplicate-hash");
    }
}

TEST(DuplicateFingerprints, FailuresLeaveTheTextUntouched)
{
    TempDir dir;
    const fs::path file = dir / "f";
    WriteFile(file, RandomBytes(200000, 1));
    std::string text = "untouched";
    // Shorter than recorded: the last segment comes back short.
    EXPECT_FALSE(PartialHashFile(file.string(), 200001, &text));
    // Longer than recorded: the sample works, the full read does not.
    EXPECT_TRUE(PartialHashFile(file.string(), 199999, &text));
    DuplicateFile record;
    record.path = file.string();
    record.sizeBytes = 199999;
    text = "untouched";
    EXPECT_FALSE(FullHashFile(record, &text, nullptr, 0, 0));
    record.sizeBytes = 200000;
    RecordingSink cancelled;
    cancelled.cancelled = true;
    EXPECT_FALSE(FullHashFile(record, &text, &cancelled, 0, 0));
    EXPECT_TRUE(cancelled.records.empty());
    // Rewritten while read: the change time moves.
    RecordingSink rewriting;
    rewriting.hook = [&](const Progress&) { SetModified(file, 100); };
    EXPECT_FALSE(FullHashFile(record, &text, &rewriting, 0, 0));
    // A FIFO under the name is refused rather than waited on.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(PartialHashFile((dir / "fifo").string(), 10, &text));
    EXPECT_FALSE(PartialHashFile((dir / "missing").string(), 10, &text));
    EXPECT_EQ(text, "untouched");
}

TEST(DuplicateKeeper, PoliciesAndTies)
{
    DuplicateGroup group;
    for (uint64_t time : {5u, 9u, 0u, 9u}) {
        DuplicateFile file;
        file.modifiedUnixSeconds = time;
        group.files.push_back(file);
    }
    EXPECT_EQ(KeeperIndex(group, "newest"), 1);
    EXPECT_EQ(KeeperIndex(group, "oldest"), 2);
    EXPECT_EQ(KeeperIndex(group, "first"), 0);
    EXPECT_EQ(KeeperIndex(group, "Newest"), 0);
    EXPECT_EQ(KeeperIndex(group, ""), 0);
    EXPECT_EQ(KeeperIndex(DuplicateGroup{}, "newest"), -1);
}

class DuplicateSearchTest : public ::testing::Test {
protected:
    fs::path Put(const std::string& relative, const std::string& bytes)
    {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return path;
    }
    std::string Root() const { return dir_.path().string(); }

    TempDir dir_;
};

TEST_F(DuplicateSearchTest, RootsAndCounters)
{
    EXPECT_EQ(Search(DuplicateOptions{}).result.code, 2);
    EXPECT_EQ(Search(DuplicateOptions{}).result.message, "duplicate analysis requires at least one root");

    const std::string content = RandomBytes(1000, 3);
    const fs::path a = Put("a.bin", content);
    const fs::path b = Put("sub/b.bin", content);
    const fs::path c = Put("sub/deeper/c.bin", content);
    Put("unique.bin", RandomBytes(1000, 4));
    Put("other-size.bin", RandomBytes(999, 4));

    // The same folder twice and a folder inside it: every file once.
    DuplicateOptions options = OptionsFor({Root(), Root(), (dir_ / "sub").string(), (dir_ / "nowhere").string()});
    const DuplicateReport report = Search(options);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(report.filesScanned, 5u);
    EXPECT_EQ(report.candidateCount, 5u);
    EXPECT_EQ(report.partialHashedCount, 4u);
    EXPECT_EQ(report.fullHashedCount, 3u);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].sizeBytes, 1000u);
    EXPECT_EQ(report.groups[0].hash, Sha256Text(content));
    EXPECT_EQ(report.reclaimableBytes, 2000u);
    EXPECT_EQ(GroupPaths(report), (std::set<std::set<std::string>>{{a.string(), b.string(), c.string()}}));
    EXPECT_EQ(std::count_if(report.groups[0].files.begin(), report.groups[0].files.end(),
                            [](const DuplicateFile& f) { return f.kept; }),
              1);
    EXPECT_EQ(report.warnings, std::vector<std::string>{"duplicate root does not exist: " + (dir_ / "nowhere").string()});

    // Two file roots of equal content make a group of their own.
    EXPECT_EQ(Search(OptionsFor({a.string(), c.string()})).groups.size(), 1u);
    // Without recursion only the root's own files count.
    options = OptionsFor({Root()});
    options.recursive = false;
    EXPECT_EQ(Search(options).filesScanned, 3u);
}

TEST_F(DuplicateSearchTest, FiltersTable)
{
    const std::string content = RandomBytes(4000, 5);
    Put("x/report.doc", content);
    Put("y/report.doc", content);
    Put("y/Report.doc", content);
    Put("y/copy.txt", content);
    Put(".hidden/h.doc", content);
    Put("y/.dot.doc", content);
    const fs::path readOnly = Put("y/ro.doc", content);
    fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    Put("e1", "");
    Put("e2", "");

    struct Case {
        const char* name;
        std::function<void(DuplicateOptions&)> set;
        size_t files; // copies in the one group, 0 for none
        uint64_t skipped;
    };
    const std::vector<Case> cases = {
        {"defaults", [](DuplicateOptions&) {}, 4, 4},
        {"hidden", [](DuplicateOptions& o) { o.includeHidden = true; }, 6, 3},
        {"read-only", [](DuplicateOptions& o) { o.includeReadOnly = true; }, 5, 3},
        {"same name", [](DuplicateOptions& o) { o.sameNameOnly = true; }, 2, 4},
        {"include", [](DuplicateOptions& o) { o.includePatterns = {"*.DOC"}; }, 3, 5},
        {"exclude", [](DuplicateOptions& o) { o.excludePatterns = {"report.*"}; }, 0, 7},
        {"min equal", [](DuplicateOptions& o) { o.minSizeBytes = 4000; }, 4, 4},
        {"min above", [](DuplicateOptions& o) { o.minSizeBytes = 4001; }, 0, 8},
        {"max equal", [](DuplicateOptions& o) { o.maxSizeBytes = 4000; }, 4, 4},
        {"max below", [](DuplicateOptions& o) { o.maxSizeBytes = 3999; }, 0, 8},
        {"zero byte but min 1", [](DuplicateOptions& o) { o.includeZeroByte = true; }, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DuplicateOptions options = OptionsFor({Root()});
        c.set(options);
        const DuplicateReport report = Search(options);
        ASSERT_EQ(report.groups.size(), c.files == 0 ? 0u : 1u);
        if (c.files) {
            EXPECT_EQ(report.groups[0].files.size(), c.files);
        }
        EXPECT_EQ(report.skippedCount, c.skipped);
    }
    // Empty files group only with the flag and a lower bound of 0.
    DuplicateOptions options = OptionsFor({Root()});
    options.includeZeroByte = true;
    options.minSizeBytes = 0;
    const DuplicateReport report = Search(options);
    ASSERT_EQ(report.groups.size(), 2u);
    EXPECT_EQ(report.groups.back().sizeBytes, 0u);
    EXPECT_EQ(report.reclaimableBytes, 3u * 4000);
}

// Links, hard links, a link loop, a FIFO and a socket: nothing is counted
// twice and no second path to one file becomes a removable copy.
TEST_F(DuplicateSearchTest, LinksAndSpecialFiles)
{
    const std::string content = RandomBytes(70000, 6);
    const fs::path a = Put("a", content);
    fs::create_hard_link(a, dir_ / "a-hard");
    fs::create_symlink(a, dir_ / "a-link");
    fs::create_directories(dir_ / "d");
    fs::create_directory_symlink(dir_ / "d", dir_ / "d-link");
    Put("d/b", content);
    fs::create_symlink("loop2", dir_ / "loop1");
    fs::create_symlink("loop1", dir_ / "loop2");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir_ / "sock").string();
    if (socketPath.size() < sizeof address.sun_path) {
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    DuplicateOptions options = OptionsFor({Root()});
    DuplicateReport report = Search(options);
    EXPECT_EQ(report.filesScanned, 3u);
    EXPECT_EQ(report.hardLinksSkipped, 1u);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].files.size(), 2u);

    // Followed, the file link is the file it names: still one consideration.
    options.followSymlinks = true;
    report = Search(options);
    EXPECT_EQ(report.filesScanned, 3u);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].files.size(), 2u);

    // One copy goes; the second path to the kept file is never taken for one.
    options.removeDuplicates = true;
    report = Search(options);
    EXPECT_EQ(report.removedBytes, 70000u);
    EXPECT_TRUE(fs::exists(dir_ / "d/b") || (fs::exists(a) && fs::exists(dir_ / "a-hard")));
    ::close(sock);
}

// A link in the roots to a copy outside them is never kept in place of the
// copy that lies in the roots, whatever the policy and the listing order say:
// the roots keep their content, the link goes.
TEST_F(DuplicateSearchTest, LinkOutOfTheRootsIsNeverTheKeeper)
{
    const std::string content = RandomBytes(40000, 12);
    for (const std::string policy : {"first", "newest", "oldest"}) {
        SCOPED_TRACE(policy);
        const fs::path root = dir_ / ("roots-" + policy);
        const fs::path outside = Put("outside-" + policy + "/copy", content);
        // Links named to come first and last in any order of listing.
        const fs::path inside = Put("roots-" + policy + "/m-real", content);
        fs::create_symlink(outside, root / "a-link");
        fs::create_symlink(outside, root / "z-link");
        // The outside copy is both the newest and, through its links' own
        // view, the first; the real copy is the oldest only for "oldest".
        SetModified(inside, policy == "oldest" ? 100 : 5000);
        SetModified(outside, policy == "oldest" ? 5000 : 100);
        DuplicateOptions options = OptionsFor({root.string()});
        options.followSymlinks = true;
        options.keepPolicy = policy;
        options.removeDuplicates = true;
        const DuplicateReport report = Search(options);
        ASSERT_EQ(report.groups.size(), 1u);
        ASSERT_EQ(report.groups[0].files.size(), 2u);
        for (const DuplicateFile& file : report.groups[0].files)
            EXPECT_EQ(file.kept, file.path == inside.string()) << file.path;
        // What is on disk: the real copy in the roots and the outside copy.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(inside)));
        EXPECT_EQ(cleanup_test::ReadFile(inside), content);
        EXPECT_EQ(cleanup_test::ReadFile(outside), content);
    }
}

TEST_F(DuplicateSearchTest, SampledSegmentsDecideWhatIsReadInFull)
{
    const std::string content = RandomBytes(300000, 8);
    std::string middle = content;
    middle[150000 + 10] ^= 1; // inside the middle segment
    std::string outside = content;
    outside[100000] ^= 1; // between the start and middle segments
    Put("m/a", content);
    Put("m/b", middle);
    DuplicateReport report = Search(OptionsFor({(dir_ / "m").string()}));
    EXPECT_EQ(report.partialHashedCount, 2u);
    EXPECT_EQ(report.fullHashedCount, 0u);
    EXPECT_TRUE(report.groups.empty());
    Put("o/a", content);
    Put("o/b", outside);
    report = Search(OptionsFor({(dir_ / "o").string()}));
    EXPECT_EQ(report.fullHashedCount, 2u);
    EXPECT_TRUE(report.groups.empty());
}

TEST_F(DuplicateSearchTest, KeepPolicies)
{
    const std::string content = RandomBytes(5000, 9);
    const fs::path old = Put("k/old", content);
    const fs::path mid = Put("k/mid", content);
    const fs::path young = Put("k/young", content);
    SetModified(old, 3000);
    SetModified(mid, 2000);
    SetModified(young, 1000);
    for (const auto& [policy, expected] :
         std::vector<std::pair<std::string, fs::path>>{{"newest", young}, {"oldest", old}}) {
        DuplicateOptions options = OptionsFor({(dir_ / "k").string()});
        options.keepPolicy = policy;
        const DuplicateReport report = Search(options);
        ASSERT_EQ(report.groups.size(), 1u);
        for (const DuplicateFile& file : report.groups[0].files)
            EXPECT_EQ(file.kept, file.path == expected.string()) << policy << " " << file.path;
    }
}

// Files that change, grow or vanish between the walk and their fingerprints
// fail and form no group; nothing is removed.
TEST_F(DuplicateSearchTest, FilesChangingDuringTheSearch)
{
    const std::string content = RandomBytes(600000, 10);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> act;
    };
    const std::vector<Case> cases = {
        {"vanishes", [](const fs::path& p) { fs::remove(p); }},
        {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"rewritten", [&](const fs::path& p) { SetModified(p, 500); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "a", content);
        WriteFile(dir / "b", content);
        RecordingSink sink;
        bool done = false;
        // Part way through the first full read.
        sink.hook = [&](const Progress& p) {
            if (!done && p.stage == "duplicate-hash" && p.current % 1024 != 0) {
                done = true;
                c.act(dir / "b");
                c.act(dir / "a");
            }
        };
        DuplicateOptions options = OptionsFor({dir.path().string()});
        options.removeDuplicates = true;
        const DuplicateReport report = Search(options, &sink);
        EXPECT_TRUE(report.groups.empty());
        EXPECT_GE(report.failedCount, 1u);
        EXPECT_EQ(report.removedBytes, 0u);
    }
}

// A small file is read whole by its sample; rewritten before the full stage,
// its new content decides.
TEST_F(DuplicateSearchTest, SmallFileRewrittenBetweenTheStages)
{
    const std::string content = RandomBytes(3000, 16);
    Put("a", content);
    const fs::path b = Put("b", content);
    RecordingSink sink;
    sink.hook = [&](const Progress& p) {
        if (p.stage == "duplicate-hash" && p.current == 2 * 1024 && p.total == 4 * 1024) {
            WriteFile(b, RandomBytes(3000, 17));
            SetModified(b, 50);
        }
    };
    const DuplicateReport report = Search(OptionsFor({Root()}), &sink);
    EXPECT_EQ(report.partialHashedCount, 2u);
    EXPECT_EQ(report.fullHashedCount, 2u);
    EXPECT_TRUE(report.groups.empty());
}

TEST_F(DuplicateSearchTest, ChangedAfterHashingIsNotRemoved)
{
    const std::string content = RandomBytes(3000, 11);
    const fs::path a = Put("a", content);
    const fs::path b = Put("b", content);
    RecordingSink sink;
    // After the last fingerprint, before the removal: the second report at
    // the end (the first comes from inside the last read).
    int atEnd = 0;
    sink.hook = [&](const Progress& p) {
        if (p.stage == "duplicate-hash" && p.total > 0 && p.current == p.total && ++atEnd == 2) {
            SetModified(a, 700);
            SetModified(b, 700);
        }
    };
    DuplicateOptions options = OptionsFor({Root()});
    options.removeDuplicates = true;
    const DuplicateReport report = Search(options, &sink);
    ASSERT_EQ(report.groups.size(), 1u);
    for (const DuplicateFile& file : report.groups[0].files) {
        EXPECT_FALSE(file.deleted);
        if (!file.kept) {
            EXPECT_EQ(file.message, "duplicate changed since it was hashed");
        }
    }
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
}

TEST_F(DuplicateSearchTest, DeleteAndQuarantineNeverReplace)
{
    const std::string content = RandomBytes(2000, 12);
    const fs::path q = dir_ / "q";
    DuplicateOptions options = OptionsFor({(dir_ / "t").string()});
    options.removeDuplicates = true;
    options.moveToQuarantine = true;
    options.quarantineDirectory = q.string();
    std::vector<std::string> quarantined;
    for (int round = 0; round < 2; ++round) {
        fs::create_directories(dir_ / "t/x");
        WriteFile(dir_ / "t/keep", content);
        WriteFile(dir_ / "t/x/copy", content);
        // The listing decides "first"; the times decide "newest".
        SetModified(dir_ / "t/x/copy", 100);
        options.keepPolicy = "newest";
        const DuplicateReport report = Search(options);
        ASSERT_EQ(report.groups.size(), 1u);
        const auto& files = report.groups[0].files;
        const auto removed = std::find_if(files.begin(), files.end(), [](const DuplicateFile& f) { return f.deleted; });
        ASSERT_NE(removed, files.end());
        EXPECT_EQ(removed->path, (dir_ / "t/x/copy").string());
        EXPECT_EQ(removed->message, "moved to duplicate quarantine");
        EXPECT_EQ(report.removedBytes, 2000u);
        quarantined.push_back(removed->quarantinePath);
    }
    const std::string base = (q / ("copy." + sys_cleaning::common::StablePathId((dir_ / "t/x/copy").string()))).string();
    EXPECT_EQ(quarantined, (std::vector<std::string>{base, base + ".1"}));
    EXPECT_TRUE(fs::exists(base) && fs::exists(base + ".1"));

    // Delete mode, and a copy already gone.
    DuplicateFile gone;
    gone.path = (dir_ / "gone").string();
    std::string message;
    DuplicateOptions deleting;
    EXPECT_FALSE(DeleteDuplicateFile(&gone, deleting, &message));
    EXPECT_EQ(message, "file not removed");
    deleting.moveToQuarantine = true;
    deleting.quarantineDirectory = q.string();
    EXPECT_FALSE(DeleteDuplicateFile(&gone, deleting, &message));
    EXPECT_EQ(message.rfind("failed to move duplicate to quarantine: ", 0), 0u);
}

TEST_F(DuplicateSearchTest, DefaultQuarantineIsInThePrivateTemporaryFolder)
{
    cleanup_test::ScopedEnv tmp("TMPDIR", (dir_ / "tmp").string());
    fs::create_directories(dir_ / "tmp");
    DuplicateFile file;
    file.path = Put("c/copy", "abc").string();
    std::string message;
    DuplicateOptions options;
    options.moveToQuarantine = true;
    ASSERT_TRUE(DeleteDuplicateFile(&file, options, &message)) << message;
    const fs::path folder = fs::path(file.quarantinePath).parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(sys_cleaning::common::PrivateTempFolderPath()));
    EXPECT_EQ(folder.filename().string().rfind("syscleaning_duplicate_quarantine_", 0), 0u);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DuplicateSearchTest, ProgressAndCancellation)
{
    const std::string content = RandomBytes(1000, 13);
    Put("a", content);
    Put("b", content);
    Put("c", RandomBytes(1000, 14));
    RecordingSink sink;
    const DuplicateReport report = Search(OptionsFor({Root()}), &sink);
    ASSERT_TRUE(report.result.ok);
    ASSERT_FALSE(sink.records.empty());
    EXPECT_EQ(sink.records.front().stage, "duplicate-analysis");
    EXPECT_EQ(sink.records.back().current, 6u * 1024);
    EXPECT_EQ(sink.records.back().total, 6u * 1024);
    for (const Progress& p : sink.records)
        EXPECT_EQ(p.task, TaskKind::Duplicates);

    RecordingSink cancelled;
    cancelled.cancelled = true;
    const DuplicateReport stopped = Search(OptionsFor({Root()}), &cancelled);
    EXPECT_EQ(stopped.result.code, 5);
    EXPECT_EQ(stopped.result.message, "duplicate analysis cancelled");
    EXPECT_TRUE(stopped.groups.empty());
}

TEST_F(DuplicateSearchTest, ThroughTheFactory)
{
    const std::string content = RandomBytes(100, 15);
    Put("a", content);
    Put("b", content);
    const DuplicateReport report =
        CreateSysCleaningFactory()->CreateDuplicateFileAnalysis()->Analyze(OptionsFor({Root()}), nullptr);
    EXPECT_EQ(report.groups.size(), 1u);
}


// What cp -p over a file or rsync --inplace -t leave: 4 KiB rewritten in
// place and the modification time set back to what it was. Only the change
// time tells.
void RewriteKeepingTime(const fs::path& path, unsigned seed)
{
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string bytes = RandomBytes(4096, seed);
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Another process rewrites the kept file (or a copy) and sets its time back
// at each moment of a removing search: while the kept file is hashed, while a
// copy is hashed, right before the first copy goes, between the first copy
// and the second. No copy goes once the file kept for it changed, and the
// content all three held stays on disk, by sha256sum of what is left.
TEST_F(DuplicateSearchTest, RewrittenWithItsTimeSetBackNoCopyOutlivesItsContent)
{
    enum class When { Never, KeptHashed, CopyHashed, FirstRemoval, SecondRemoval };
    enum class How { Rewrite, LinkToCopy, Fifo };
    struct Case {
        const char* name;
        When when;
        const char* changed; // the root whose file is rewritten
        bool quarantine;
        How how;
        // Copies (roots B and C) that go; the rest stay with this message.
        std::set<std::string> removed;
        const char* refusal;
    };
    const char* const kept = "kept file changed since it was hashed";
    const char* const copy = "duplicate changed since it was hashed";
    const std::vector<Case> cases = {
        {"nobody writes", When::Never, "A", false, How::Rewrite, {"B", "C"}, ""},
        // The kept file's digest is refused; the two copies still match and
        // the newer of them is kept.
        {"kept, while it is hashed", When::KeptHashed, "A", false, How::Rewrite, {"B"}, ""},
        {"kept, while a copy is hashed", When::CopyHashed, "A", false, How::Rewrite, {}, kept},
        {"kept, right before the first removal", When::FirstRemoval, "A", false, How::Rewrite, {}, kept},
        {"kept, right before the first move to quarantine", When::FirstRemoval, "A", true, How::Rewrite, {}, kept},
        {"kept, between the first removal and the second", When::SecondRemoval, "A", false, How::Rewrite, {"B"},
         kept},
        {"kept, between the first move and the second", When::SecondRemoval, "A", true, How::Rewrite, {"B"}, kept},
        {"kept swapped for a link to a copy, right before the first removal", When::FirstRemoval, "A", false,
         How::LinkToCopy, {}, kept},
        {"kept turned into a FIFO, right before the first removal", When::FirstRemoval, "A", false, How::Fifo, {},
         kept},
        {"a copy, while it is hashed", When::CopyHashed, "B", false, How::Rewrite, {"C"}, ""},
        {"a copy, right before it goes", When::FirstRemoval, "B", false, How::Rewrite, {"C"}, copy},
    };
    constexpr uint64_t kSize = 1 << 20; // four reads of a full hash
    const std::string content = RandomBytes(kSize, 21);
    const std::string original = Sha256Text(content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::map<std::string, fs::path> files;
        for (const std::string root : {"A", "B", "C"}) {
            files[root] = dir / root / "data.bin";
            cleanup_test::PlaceFile(files[root], content);
        }
        // A is the newest, then C, then B: "newest" keeps A, and keeps C of B and C.
        SetModified(files["B"], 2000);
        SetModified(files["C"], 1000);

        // Hash progress runs over two units a file: three samples, then the
        // full reads of A, B and C in the order of the roots.
        const auto readingFile = [](const Progress& p, uint64_t index) {
            return p.stage == "duplicate-hash" && p.total == 6 * 1024 && p.current > (3 + index) * 1024 &&
                   p.current < (4 + index) * 1024;
        };
        bool written = false;
        const auto write = [&] {
            const fs::path& target = files[c.changed];
            if (!written && c.how == How::Rewrite)
                RewriteKeepingTime(target, 99);
            if (!written && c.how != How::Rewrite) {
                fs::remove(target);
                if (c.how == How::LinkToCopy)
                    fs::create_symlink(files["C"], target);
                else
                    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            }
            written = true;
        };
        RecordingSink sink;
        sink.hook = [&](const Progress& p) {
            if ((c.when == When::KeptHashed && readingFile(p, 0)) || (c.when == When::CopyHashed && readingFile(p, 1)))
                write();
        };
        features::DuplicateAnalysisFeature feature;
        int removals = 0;
        feature.beforeRemoval = [&](const std::string&) {
            ++removals;
            if ((c.when == When::FirstRemoval && removals == 1) || (c.when == When::SecondRemoval && removals == 2))
                write();
        };
        DuplicateOptions options =
            OptionsFor({(dir / "A").string(), (dir / "B").string(), (dir / "C").string()});
        options.keepPolicy = "newest";
        options.removeDuplicates = true;
        options.moveToQuarantine = c.quarantine;
        options.quarantineDirectory = (dir / "quarantine").string();
        const DuplicateReport report = feature.Analyze(options, &sink);
        // A removal that removed nothing is no success.
        EXPECT_EQ(report.result.ok, !c.removed.empty()) << report.result.message;
        EXPECT_EQ(written, c.when != When::Never);

        // What the user's tools see: the copies that went are gone, the rest
        // are where they were, and the content is still on disk.
        std::set<std::string> gone;
        for (const std::string root : {"B", "C"}) {
            if (!fs::exists(files[root]))
                gone.insert(root);
        }
        EXPECT_EQ(gone, c.removed);
        EXPECT_TRUE(fs::exists(fs::symlink_status(files["A"])));
        const auto sums = RunCommand({"bash", "-c", "find \"$1\" -path \"$1/quarantine\" -prune -o -type f -print0 "
                                                    "| xargs -0 sha256sum", "sums", dir.path().string()});
        EXPECT_NE(sums.output.find(original), std::string::npos) << sums.output;

        uint64_t removedBytes = 0;
        for (const DuplicateGroup& group : report.groups) {
            for (const DuplicateFile& file : group.files) {
                const std::string root = fs::path(file.path).parent_path().filename().string();
                EXPECT_EQ(file.deleted, gone.count(root) == 1) << file.path;
                removedBytes += file.deleted ? file.sizeBytes : 0;
                if (!file.kept && !file.deleted)
                    EXPECT_EQ(file.message, c.refusal) << file.path;
            }
        }
        EXPECT_EQ(report.removedBytes, removedBytes);
        EXPECT_EQ(removedBytes, gone.size() * kSize);
    }
}

} // namespace
} // namespace duplicate_analysis_test
