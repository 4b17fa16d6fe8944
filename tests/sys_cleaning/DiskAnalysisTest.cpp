#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <tuple>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/DiskAnalysisFeature.h"
#include "tests/DuFigures.h"

namespace fs = std::filesystem;
namespace pf = vemtra::platform;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;
using cleanup_test::PlaceFile;
using namespace sys_cleaning;
using namespace sys_cleaning::features;

namespace {

constexpr uint64_t kNow = 2000000000; // 2033-05-18

struct Recorded {
    std::string stage;
    uint64_t current = 0;
    uint64_t total = 0;
    uint64_t bytes = 0;
};

// Keeps every record; cancels from the n-th IsCancelled poll on, or once a
// record of cancelStage has been sent.
class RecordingProgress : public IProgress {
public:
    bool OnProgress(const Progress& progress) override
    {
        EXPECT_EQ(progress.task, TaskKind::Disk);
        records.push_back({progress.stage, progress.current, progress.total, progress.bytes});
        if (!cancelStage.empty() && progress.stage == cancelStage)
            cancelled = true;
        return true;
    }
    bool IsCancelled() const override
    {
        ++polls;
        if (cancelAtPoll != 0 && polls >= cancelAtPoll)
            cancelled = true;
        return cancelled;
    }
    std::vector<Recorded> Stage(const std::string& stage) const
    {
        std::vector<Recorded> found;
        for (const Recorded& record : records) {
            if (record.stage == stage)
                found.push_back(record);
        }
        return found;
    }

    std::vector<Recorded> records;
    std::string cancelStage;
    uint64_t cancelAtPoll = 0;
    mutable uint64_t polls = 0;
    mutable bool cancelled = false;
};

DiskAnalysisSystem FixedClocks(uint64_t monotonicStep = 1)
{
    DiskAnalysisSystem system = DefaultDiskAnalysisSystem();
    system.nowUnixSeconds = [] { return kNow; };
    auto ticks = std::make_shared<uint64_t>(0);
    system.monotonicNanoseconds = [ticks, monotonicStep] {
        const uint64_t now = *ticks;
        *ticks += monotonicStep;
        return now;
    };
    return system;
}

DiskAnalyzeOptions Options(const fs::path& path, bool followLinks)
{
    DiskAnalyzeOptions options;
    options.path = path.string();
    options.followLinks = followLinks;
    return options;
}

DiskReport AnalyzeDisk(const DiskAnalyzeOptions& options, IProgress* progress = nullptr,
                       DiskAnalysisSystem system = FixedClocks())
{
    return DiskAnalysisFeature(std::move(system)).Analyze(options, progress);
}

void SetModified(const fs::path& path, int64_t unixSeconds)
{
    const struct timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

uint64_t FirstNumber(const std::string& text)
{
    std::istringstream in(text);
    uint64_t value = 0;
    in >> value;
    return value;
}

// find's view of the tree: files and their bytes, folders and the bytes
// the folders and links themselves take.
struct FindFigures {
    uint64_t files = 0;
    uint64_t fileBytes = 0;
    uint64_t folders = 0;
    uint64_t ownBytesOfFoldersAndLinks = 0;
};

uint64_t SumOfLines(const std::string& text, uint64_t& count)
{
    std::istringstream in(text);
    uint64_t sum = 0;
    uint64_t value = 0;
    while (in >> value) {
        sum += value;
        ++count;
    }
    return sum;
}

FindFigures Find(const fs::path& root)
{
    FindFigures figures;
    const auto files = RunCommand({"find", root.string(), "-type", "f", "-printf", "%s\\n"});
    figures.fileBytes = SumOfLines(files.output, figures.files);
    const auto folders = RunCommand({"find", root.string(), "-type", "d", "-printf", "%s\\n"});
    figures.ownBytesOfFoldersAndLinks = SumOfLines(folders.output, figures.folders);
    uint64_t links = 0;
    const auto linkSizes = RunCommand({"find", root.string(), "-type", "l", "-printf", "%s\\n"});
    figures.ownBytesOfFoldersAndLinks += SumOfLines(linkSizes.output, links);
    return figures;
}

std::set<std::string> TopFilePaths(const DiskReport& report)
{
    std::set<std::string> paths;
    for (const FileStat& file : report.topFiles)
        paths.insert(file.path);
    return paths;
}

std::set<std::string> Sorted(const std::vector<std::string>& list)
{
    return {list.begin(), list.end()};
}

std::set<std::string> ChildNames(const DiskEntry& entry)
{
    std::set<std::string> names;
    for (const DiskEntry& child : entry.children)
        names.insert(child.name);
    return names;
}

const DiskEntry* Child(const DiskEntry& entry, const std::string& name)
{
    for (const DiskEntry& child : entry.children) {
        if (child.name == name)
            return &child;
    }
    return nullptr;
}

// A small tree of every ordinary kind: nested folders, an empty folder, a
// hidden file and folder, a hard link, a name that is not UTF-8, mixed ages.
void MakeMixedTree(const fs::path& root)
{
    PlaceFile(root / "a.TXT", std::string(100, 'a'));
    PlaceFile(root / "sub/b.log", std::string(2000, 'b'));
    PlaceFile(root / "sub/deeper/c.tar.gz", std::string(30, 'c'));
    PlaceFile(root / "sub/deeper/README", std::string(7, 'r'));
    PlaceFile(root / ".hidden/d.txt", std::string(40, 'd'));
    PlaceFile(root / ".dotfile", std::string(5, 'e'));
    PlaceFile(root / std::string("\xff\xfe name.BIN"), std::string(11, 'f'));
    fs::create_directories(root / "empty");
    fs::create_directories(root / "sub/empty too");
    fs::create_hard_link(root / "sub/b.log", root / "b-again.log");
    SetModified(root / "a.TXT", kNow - 3 * 86400);
    SetModified(root / "sub/b.log", kNow - 20 * 86400);
    SetModified(root / "sub/deeper/c.tar.gz", kNow - 100 * 86400);
    SetModified(root / "sub/deeper/README", kNow - 400 * 86400);
    for (const char* name : {".hidden/d.txt", ".dotfile", "\xff\xfe name.BIN"})
        SetModified(root / name, kNow - 86400);
}

class BothEngines : public ::testing::TestWithParam<bool> {
protected:
    bool followLinks() const { return GetParam(); }
};

std::string EngineName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "PortableWalk" : "Inventory";
}

} // namespace

TEST(DiskAnalysisShared, AgeBucketsAtTheirBounds)
{
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "unknown"},           {kNow + 5, "0-7d"},          {kNow, "0-7d"},
        {kNow - 691199, "0-7d"},  {kNow - 691200, "8-30d"},    {kNow - 2678399, "8-30d"},
        {kNow - 2678400, "31-180d"}, {kNow - 15638399, "31-180d"}, {kNow - 15638400, "181-365d"},
        {kNow - 31622399, "181-365d"}, {kNow - 31622400, "365d+"}, {1, "365d+"},
    };
    for (const auto& [time, label] : cases)
        EXPECT_EQ(AgeBucket(time, kNow), label) << time;
}

TEST(DiskAnalysisShared, ExtensionKeys)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/x/Photo.JPG", ".jpg"},    {"archive.tar.gz", ".gz"}, {"/x/README", "<none>"},
        {"/x/.bashrc", "<none>"},    {"/x/ends.", "."},         {"/x/.hidden.TXT", ".txt"},
        {"/dir.d/file", "<none>"},   {"..", "<none>"},          {"/x/\xff\xfe.BIN", ".bin"},
        {"/x/..x", ".x"},
    };
    for (const auto& [path, key] : cases)
        EXPECT_EQ(ExtensionKey(path), key) << path;
}

TEST(DiskAnalysisShared, ExclusionByDotNameThenPatterns)
{
    DiskAnalyzeOptions options;
    EXPECT_FALSE(ExcludedByOptions("/t/.cache", options));
    options.includeDotEntries = false;
    EXPECT_TRUE(ExcludedByOptions("/t/.cache", options));
    EXPECT_FALSE(ExcludedByOptions("/t/cache", options));
    EXPECT_FALSE(ExcludedByOptions(".", options));
    EXPECT_FALSE(ExcludedByOptions("../x/..", options));
    options.excludePatterns = {"*.TMP", "node_modules"};
    EXPECT_TRUE(ExcludedByOptions("/t/a.tmp", options));
    EXPECT_TRUE(ExcludedByOptions("/t/Node_Modules", options));
    EXPECT_FALSE(ExcludedByOptions("/t/tmp.a", options));
}

TEST(DiskAnalysisShared, TrimsAndKeepsTheLargest)
{
    std::vector<FileStat> files = {{"1", 1, 0}, {"3", 3, 0}, {"5", 5, 0}, {"2", 2, 0}, {"4", 4, 0}};
    TrimTopFiles(files, 2);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "5");
    EXPECT_EQ(files[1].path, "4");
    TrimTopFiles(files, 0);
    EXPECT_TRUE(files.empty());

    // On equal sizes the item kept first stays.
    std::vector<FileStat> heap;
    for (const FileStat& file : std::vector<FileStat>{{"a", 5, 0}, {"b", 3, 0}, {"c", 3, 0}, {"d", 4, 0},
                                                       {"e", 4, 0}, {"f", 1, 0}})
        KeepLargest(heap, file, 2);
    TrimTopFiles(heap, 2);
    ASSERT_EQ(heap.size(), 2u);
    EXPECT_EQ(heap[0].path, "a");
    EXPECT_EQ(heap[1].path, "d");

    std::vector<DirectoryStat> none;
    KeepLargest(none, DirectoryStat{"x", 9, 0, 0}, 0);
    EXPECT_TRUE(none.empty());
}

TEST(DiskAnalysisShared, NativePathsAndTimes)
{
    EXPECT_EQ(pf::NativeSearchPath("rel/../x/"), "rel/../x/");
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"C:/Users/me/../you//docs", u"\\\\?\\C:\\Users\\you\\docs"},
        {u"docs\\.\\a", u"\\\\?\\D:\\work\\docs\\a"},
        {u"\\top", u"\\\\?\\D:\\top"},
        {u"\\\\server\\share\\x\\..\\y", u"\\\\?\\UNC\\server\\share\\y"},
        {u"\\\\server\\share", u"\\\\?\\UNC\\server\\share"},
        {u"\\\\?\\C:/keep/../as is", u"\\\\?\\C:\\keep\\..\\as is"},
        {u"C:\\..\\..", u"\\\\?\\C:\\"},
    };
    for (const auto& [path, form] : cases)
        EXPECT_EQ(pf::WindowsLongPath(path, u"D:\\work"), form);
    EXPECT_EQ(pf::WindowsLongPath(u"rel/x", u""), u"rel\\x");

    EXPECT_EQ(pf::NativeTicksFromUnix(-1, 0), 0u);
    EXPECT_EQ(pf::NativeTicksFromUnix(0, 0), pf::kNativeUnixEpochTicks);
    EXPECT_EQ(pf::NativeTicksFromUnix(1, 999999999), pf::kNativeUnixEpochTicks + 19999999);
}

namespace {

// The names one listing gives, sorted, or its failure code as the only item.
std::vector<std::string> Listed(pf::NativeListing& listing, const std::string& folder)
{
    pf::NativeFindData data;
    uint32_t code = listing.FindFirst(folder, true, data);
    std::vector<std::string> names;
    while (code == 0) {
        names.push_back(data.name);
        code = listing.FindNext(data);
    }
    listing.FindClose();
    if (code != pf::kNativeErrorNoMoreFiles)
        return {"code " + std::to_string(code)};
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The lister keeps the folders it listed open and reaches the next folder
// relative to the innermost one that holds it: names that share a prefix,
// a root given with a separator at its end, a chain deeper than it keeps,
// and a folder above swapped for a link once it has been listed.
TEST(DiskAnalysisShared, ListerOpensFoldersBelowTheOnesItListed)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    PlaceFile(root / "a/f1", "1");
    PlaceFile(root / "ab/f2", "2");
    PlaceFile(root / "ab/c/f3", "3");
    PlaceFile(root / "s/x/inside", "4");
    PlaceFile(root / "elsewhere/x/outside", "5");
    fs::path deep = root / "d";
    constexpr int kLevels = 70;
    for (int i = 1; i < kLevels; ++i)
        deep /= "d";
    PlaceFile(deep / "end", "6");

    using Names = std::vector<std::string>;
    pf::NativeListing listing;
    const std::string top = root.string();
    EXPECT_EQ(Listed(listing, top + "/"), (Names{"a", "ab", "d", "elsewhere", "s"}));
    EXPECT_EQ(Listed(listing, top + "/a"), (Names{"f1"}));
    EXPECT_EQ(Listed(listing, top + "/ab"), (Names{"c", "f2"}));
    EXPECT_EQ(Listed(listing, top + "/ab/c"), (Names{"f3"}));
    EXPECT_EQ(Listed(listing, top + "/a"), (Names{"f1"}));
    EXPECT_EQ(Listed(listing, top + "/a/missing"), (Names{"code 2"}));
    std::string chain = top;
    for (int i = 1; i <= kLevels; ++i) {
        chain += "/d";
        EXPECT_EQ(Listed(listing, chain), (Names{i == kLevels ? "end" : "d"})) << "level " << i;
    }

    // A link put in the place of a folder already listed does not lead
    // outside: the folder below is the one that was there.
    EXPECT_EQ(Listed(listing, top + "/s"), (Names{"x"}));
    fs::rename(root / "s", root / "s-was");
    fs::create_directory_symlink(root / "elsewhere", root / "s");
    EXPECT_EQ(Listed(listing, top + "/s/x"), (Names{"inside"}));
    // A fresh lister resolves the whole path, where the last step is the
    // link and is refused.
    pf::NativeListing fresh;
    EXPECT_EQ(Listed(fresh, top + "/s"), (Names{"code " + std::to_string(ENOTDIR)}));

    // A folder opened by one lister and taken over by another, which lists
    // it (twice, each time from its start) and the folders below it without
    // resolving anything above it again: the folder above is swapped for a
    // link meanwhile.
    const int handed = listing.OpenForHandOver(top + "/ab");
    ASSERT_GE(handed, 0);
    fs::rename(root / "ab", root / "ab-was");
    fs::create_directory_symlink(root / "elsewhere", root / "ab");
    pf::NativeListing taker;
    ASSERT_TRUE(taker.TakeOver(handed, top + "/ab"));
    EXPECT_EQ(Listed(taker, top + "/ab"), (Names{"c", "f2"}));
    EXPECT_EQ(Listed(taker, top + "/ab"), (Names{"c", "f2"}));
    EXPECT_EQ(Listed(taker, top + "/ab/c"), (Names{"f3"}));
    EXPECT_EQ(listing.OpenForHandOver(top + "/a/missing"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(DiskAnalysis, EmptyAndMissingPaths)
{
    const DiskReport empty = AnalyzeDisk(DiskAnalyzeOptions());
    EXPECT_EQ(empty.result.code, 2);
    EXPECT_EQ(empty.result.message, "disk analysis path is empty");

    TempDir dir;
    const fs::path missing = dir / "nowhere";
    RecordingProgress progress;
    const DiskReport fast = AnalyzeDisk(Options(missing, false), &progress);
    EXPECT_EQ(fast.result.code, 2);
    EXPECT_EQ(fast.result.message, "disk analysis path not readable: " + missing.string() + ": No such file or directory");
    const DiskReport portable = AnalyzeDisk(Options(missing, true), &progress);
    EXPECT_EQ(portable.result.code, 2);
    EXPECT_EQ(portable.result.message, "disk analysis path does not exist: " + missing.string());
    EXPECT_TRUE(progress.records.empty());
}

// A root the inventory would measure nothing of is an error, not an empty success.
TEST(DiskAnalysis, InventoryRefusedRootIsNotReadable)
{
    TempDir dir;
    PlaceFile(dir / "real/file", "12345");
    PlaceFile(dir / ".hidden/file", "1");
    fs::create_directory_symlink("real", dir / "link");
    struct Case {
        fs::path path;
        DiskAnalyzeOptions options;
    };
    std::vector<Case> cases(4);
    cases[0].path = dir / "link";
    cases[1].path = dir / "real";
    cases[1].options.excludePatterns = {"re*"};
    cases[2].path = dir / ".hidden";
    cases[2].options.includeDotEntries = false;
    cases[3].path = dir / "real/file";
    cases[3].options.minFileSize = 6;
    for (Case& item : cases) {
        item.options.path = item.path.string();
        const DiskReport report = AnalyzeDisk(item.options);
        EXPECT_EQ(report.result.code, 2) << item.path;
        EXPECT_EQ(report.result.message, "disk analysis path not readable: " + item.path.string());
        EXPECT_EQ(report.fileCount + report.directoryCount, 0u);
    }
    // A root file that passes is measured on its own.
    cases[3].options.minFileSize = 5;
    const DiskReport file = AnalyzeDisk(cases[3].options);
    EXPECT_TRUE(file.result.ok);
    EXPECT_EQ(file.fileCount, 1u);
    EXPECT_EQ(file.root.fileCount, 1u);
    EXPECT_EQ(file.root.name, "file");
    ASSERT_EQ(file.topFiles.size(), 1u);
    EXPECT_TRUE(file.topDirectories.empty());
}

TEST_P(BothEngines, TotalsAgreeWithFindAndDu)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeMixedTree(root);
    const DiskReport report = AnalyzeDisk(Options(root, followLinks()));
    ASSERT_TRUE(report.result.ok) << report.result.message;
    const FindFigures find = Find(root);
    // b.log's second name is listed and counted as a file, but its bytes
    // count once, as du counts them.
    EXPECT_EQ(report.totalBytes, find.fileBytes - 2000);
    EXPECT_EQ(report.fileCount, find.files);
    EXPECT_EQ(report.directoryCount, find.folders);
    EXPECT_EQ(report.skippedCount, 0u);
    const auto du = RunCommand({"du", "-sb", root.string()});
    EXPECT_EQ(report.totalBytes + find.ownBytesOfFoldersAndLinks, FirstNumber(du.output));
    EXPECT_EQ(report.totalBytes, vemtra_test::DuFileBytes(RunCommand({"du", "-ab", root.string()}).output));

    EXPECT_EQ(report.root.size, report.totalBytes);
    EXPECT_EQ(report.root.fileCount, report.fileCount);
    EXPECT_EQ(report.root.directoryCount, report.directoryCount - 1);
    EXPECT_EQ(report.root.name, "tree");
    EXPECT_EQ(ChildNames(report.root), (std::set<std::string>{"a.TXT", "sub", ".hidden", ".dotfile", "empty",
                                                               "\xff\xfe name.BIN", "b-again.log"}));
    const DiskEntry* sub = Child(report.root, "sub");
    ASSERT_NE(sub, nullptr);
    // b.log counts in sub unless the walk met its second name first.
    const DiskEntry* again = Child(report.root, "b-again.log");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sub->size, again->furtherName ? 2037u : 37u);
    EXPECT_EQ(again->size, again->furtherName ? 0u : 2000u);
    EXPECT_EQ(sub->fileCount, 3u);
    EXPECT_EQ(sub->directoryCount, 2u);
    EXPECT_EQ(sub->path, (root / "sub").string());

    EXPECT_EQ(report.extensionBytes, (std::map<std::string, uint64_t>{
                                         {".txt", 140}, {".log", 2000}, {".gz", 30}, {"<none>", 12}, {".bin", 11}}));
    EXPECT_EQ(report.extensionCounts,
              (std::map<std::string, uint64_t>{{".txt", 2}, {".log", 2}, {".gz", 1}, {"<none>", 2}, {".bin", 1}}));
    // The hard link shares b.log's time; the rest are new.
    EXPECT_EQ(report.ageBuckets, (std::map<std::string, uint64_t>{
                                     {"0-7d", 100 + 56}, {"8-30d", 2000}, {"31-180d", 30}, {"365d+", 7}}));
    EXPECT_EQ(Sorted(report.emptyDirectories),
              (std::set<std::string>{(root / "empty").string(), (root / "sub/empty too").string()}));
    // b.log is among the largest files once, by whichever name counted it.
    ASSERT_EQ(report.topFiles.size(), 7u);
    EXPECT_EQ(report.topFiles[0].size, 2000u);
    EXPECT_EQ(report.topFiles[0].modifiedAt, kNow - 20 * 86400);
    EXPECT_EQ(report.topFiles.back().size, 5u);
    ASSERT_EQ(report.topDirectories.size(), 6u);
    EXPECT_EQ(report.topDirectories[0].path, root.string());
    EXPECT_EQ(report.topDirectories[0].size, report.totalBytes);
    // sub (2037 bytes) when b.log counts there, else .hidden (40) before it (37).
    EXPECT_EQ(report.topDirectories[1].path, (root / (again->furtherName ? "sub" : ".hidden")).string());
}

TEST_P(BothEngines, GduAgreesOnATreeWithoutHardLinks)
{
    if (!cleanup_test::HaveProgram("gdu"))
        GTEST_SKIP() << "gdu is not installed";
    TempDir dir;
    const fs::path root = dir / "tree";
    for (int i = 0; i < 40; ++i)
        PlaceFile(root / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), std::string(i * 37, 'x'));
    const DiskReport report = AnalyzeDisk(Options(root, followLinks()));
    const auto gdu = RunCommand({"gdu", "-n", "-s", "-a", "-p", "--no-prefix", root.string()});
    ASSERT_EQ(gdu.exitCode, 0);
    // gdu counts 4096 bytes for every folder, whatever the file system says
    // of it (tmpfs says less, ext4 more for a long listing).
    EXPECT_EQ(report.totalBytes + 4096 * Find(root).folders, FirstNumber(gdu.output)) << gdu.output;
}

TEST_P(BothEngines, TreeOrNotTheAggregatesAreTheSame)
{
    TempDir dir;
    MakeMixedTree(dir / "tree");
    DiskAnalyzeOptions options = Options(dir / "tree", followLinks());
    const DiskReport withTree = AnalyzeDisk(options);
    options.buildTree = false;
    const DiskReport without = AnalyzeDisk(options);
    EXPECT_TRUE(without.root.children.empty());
    EXPECT_EQ(without.root.size, withTree.root.size);
    EXPECT_EQ(without.root.fileCount, withTree.root.fileCount);
    EXPECT_EQ(without.root.directoryCount, withTree.root.directoryCount);
    EXPECT_EQ(without.totalBytes, withTree.totalBytes);
    EXPECT_EQ(without.fileCount, withTree.fileCount);
    EXPECT_EQ(without.directoryCount, withTree.directoryCount);
    EXPECT_EQ(without.extensionBytes, withTree.extensionBytes);
    EXPECT_EQ(without.ageBuckets, withTree.ageBuckets);
    EXPECT_EQ(Sorted(without.emptyDirectories), Sorted(withTree.emptyDirectories));
    EXPECT_EQ(TopFilePaths(without), TopFilePaths(withTree));
    ASSERT_EQ(without.topDirectories.size(), withTree.topDirectories.size());
    for (size_t i = 0; i < without.topDirectories.size(); ++i)
        EXPECT_EQ(without.topDirectories[i].size, withTree.topDirectories[i].size);
}

TEST(DiskAnalysis, BothEnginesAgreeWithoutLinks)
{
    TempDir dir;
    MakeMixedTree(dir / "tree");
    const DiskReport fast = AnalyzeDisk(Options(dir / "tree", false));
    const DiskReport portable = AnalyzeDisk(Options(dir / "tree", true));
    EXPECT_EQ(fast.totalBytes, portable.totalBytes);
    EXPECT_EQ(fast.fileCount, portable.fileCount);
    EXPECT_EQ(fast.directoryCount, portable.directoryCount);
    EXPECT_EQ(fast.skippedCount, portable.skippedCount);
    EXPECT_EQ(fast.extensionBytes, portable.extensionBytes);
    EXPECT_EQ(fast.extensionCounts, portable.extensionCounts);
    EXPECT_EQ(fast.ageBuckets, portable.ageBuckets);
    EXPECT_EQ(Sorted(fast.emptyDirectories), Sorted(portable.emptyDirectories));
    EXPECT_EQ(TopFilePaths(fast), TopFilePaths(portable));
    ASSERT_EQ(fast.topDirectories.size(), portable.topDirectories.size());
    std::set<std::string> fastFolders;
    std::set<std::string> portableFolders;
    for (size_t i = 0; i < fast.topDirectories.size(); ++i) {
        EXPECT_EQ(fast.topDirectories[i].size, portable.topDirectories[i].size);
        fastFolders.insert(fast.topDirectories[i].path);
        portableFolders.insert(portable.topDirectories[i].path);
    }
    EXPECT_EQ(fastFolders, portableFolders);
    // The portable walk orders children largest first; the inventory keeps its own order.
    const auto& children = portable.root.children;
    EXPECT_TRUE(std::is_sorted(children.begin(), children.end(),
                               [](const DiskEntry& a, const DiskEntry& b) { return a.size > b.size; }));
    EXPECT_EQ(ChildNames(fast.root), ChildNames(portable.root));
}

TEST_P(BothEngines, DotEntriesExclusionsAndSmallFiles)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeMixedTree(root);
    DiskAnalyzeOptions options = Options(root, followLinks());
    options.includeDotEntries = false;
    options.excludePatterns = {"DEEPER"};
    options.minFileSize = 11;
    const DiskReport report = AnalyzeDisk(options);
    // Left out: .hidden (with its file unseen), .dotfile, sub/deeper (with
    // its two files unseen); a.TXT, b.log, its link and the odd name stay,
    // b.log's bytes counted once.
    EXPECT_EQ(report.fileCount, 4u);
    EXPECT_EQ(report.totalBytes, 100u + 2000 + 11);
    EXPECT_EQ(report.skippedCount, 3u);
    EXPECT_EQ(report.directoryCount, 4u);
    options.minFileSize = 12;
    EXPECT_EQ(AnalyzeDisk(options).skippedCount, 4u);
}

TEST_P(BothEngines, DepthLimitOne)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeMixedTree(root);
    DiskAnalyzeOptions options = Options(root, followLinks());
    options.maxDepth = 1;
    const DiskReport report = AnalyzeDisk(options);
    EXPECT_EQ(report.fileCount, 4u);
    EXPECT_EQ(report.totalBytes, 100u + 5 + 11 + 2000);
    EXPECT_EQ(report.directoryCount, 4u);
    const DiskEntry* sub = Child(report.root, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->size, 0u);
    EXPECT_TRUE(sub->children.empty());
    // Folders that were not listed are never called empty.
    EXPECT_TRUE(report.emptyDirectories.empty());
    EXPECT_EQ(report.topDirectories.size(), 4u);
}

TEST_P(BothEngines, EmptyRootFolder)
{
    TempDir dir;
    fs::create_directories(dir / "void");
    const DiskReport report = AnalyzeDisk(Options(dir / "void", followLinks()));
    ASSERT_TRUE(report.result.ok);
    EXPECT_EQ(report.directoryCount, 1u);
    EXPECT_EQ(report.totalBytes, 0u);
    EXPECT_EQ(report.emptyDirectories, (std::vector<std::string>{(dir / "void").string()}));
    ASSERT_EQ(report.topDirectories.size(), 1u);
    EXPECT_EQ(report.topDirectories[0].path, (dir / "void").string());
    EXPECT_TRUE(report.root.isDirectory);
    EXPECT_TRUE(report.root.included);
}

TEST_P(BothEngines, SparseFourGigabytesAndTimesBefore1970)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    fs::create_directories(root);
    const auto made = RunCommand({"truncate", "-s", "4G", (root / "sparse.img").string()});
    ASSERT_EQ(made.exitCode, 0);
    PlaceFile(root / "old.txt", "sixties");
    ASSERT_EQ(RunCommand({"touch", "-d", "1960-01-01", (root / "old.txt").string()}).exitCode, 0);
    SetModified(root / "sparse.img", kNow - 10);
    const DiskReport report = AnalyzeDisk(Options(root, followLinks()));
    EXPECT_EQ(report.totalBytes, 4294967296ull + 7);
    EXPECT_EQ(report.ageBuckets, (std::map<std::string, uint64_t>{{"0-7d", 4294967296ull}, {"unknown", 7}}));
    ASSERT_EQ(report.topFiles.size(), 2u);
    EXPECT_EQ(report.topFiles[0].size, 4294967296ull);
    EXPECT_EQ(report.topFiles[1].modifiedAt, 0u);
}

// FIFOs, sockets and device nodes hold no data of their own: skipped.
TEST_P(BothEngines, SpecialFilesAreSkipped)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    PlaceFile(root / "plain", "12345");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (root / "sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    uint64_t specials = 2;
    if (::mknod((root / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        ++specials;
    const DiskReport report = AnalyzeDisk(Options(root, followLinks()));
    ::close(listener);
    EXPECT_EQ(report.fileCount, 1u);
    EXPECT_EQ(report.totalBytes, 5u);
    EXPECT_EQ(report.skippedCount, specials);
    EXPECT_EQ(ChildNames(report.root), (std::set<std::string>{"plain"}));
}

// Links of every kind: the inventory never enters one; the portable walk
// follows them but never re-enters a folder on its own path.
TEST(DiskAnalysis, LinksInBothEngines)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    PlaceFile(root / "in/file", std::string(10, 'x'));
    PlaceFile(dir / "outside/far", std::string(300, 'o'));
    fs::create_symlink("in/file", root / "to-file");
    fs::create_directory_symlink("in", root / "to-folder");
    fs::create_directory_symlink(dir / "outside", root / "to-outside");
    fs::create_directory_symlink("..", root / "in/loop");
    fs::create_symlink("nowhere", root / "dangling");

    const DiskReport fast = AnalyzeDisk(Options(root, false));
    ASSERT_TRUE(fast.result.ok);
    EXPECT_EQ(fast.fileCount, 1u);
    EXPECT_EQ(fast.totalBytes, 10u);
    EXPECT_EQ(fast.directoryCount, 2u);
    EXPECT_EQ(fast.skippedCount, 5u);
    const FindFigures find = Find(root);
    EXPECT_EQ(fast.totalBytes, find.fileBytes);
    const auto du = RunCommand({"du", "-sbl", root.string()});
    EXPECT_EQ(fast.totalBytes + find.ownBytesOfFoldersAndLinks, FirstNumber(du.output));

    RecordingProgress progress;
    const DiskReport portable = AnalyzeDisk(Options(root, true), &progress);
    ASSERT_TRUE(portable.result.ok);
    // in/file, to-file, to-folder/file and to-outside/far; in/loop and
    // to-folder/loop lead back onto their own path, "dangling" leads nowhere.
    // in/file counts once by whichever path met it first, as du -L counts it.
    EXPECT_EQ(portable.fileCount, 4u);
    EXPECT_EQ(portable.totalBytes, 310u);
    EXPECT_EQ(portable.totalBytes, vemtra_test::DuFileBytes(RunCommand({"du", "-abL", root.string()}).output, nullptr, true));
    EXPECT_EQ(portable.directoryCount, 4u);
    EXPECT_EQ(portable.skippedCount, 3u);
    const DiskEntry* viaLink = Child(portable.root, "to-folder");
    ASSERT_NE(viaLink, nullptr);
    EXPECT_EQ(viaLink->fileCount, 1u);
    // The counting pass met the same entries: the root, its five, then in's
    // two, the linked folder's two and the outside's one.
    const auto counted = progress.Stage("disk-analysis");
    ASSERT_FALSE(counted.empty());
    EXPECT_EQ(counted.front().total, 1u + 5 + 2 + 2 + 1);
}

namespace {

// A chain of folders deeper than any path the system takes, made relative to
// open folders: 300 levels of 30-character names (over 9,000 bytes of path at
// the bottom), a file and a side folder with a file every 25 levels, so that
// the walk turns back up past the folders it keeps open.
struct DeepChain {
    static constexpr int kLevels = 300;
    static constexpr int kSwapLevel = 100;
    const std::string name = std::string(30, 'n');
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t bytesAboveSwap = 0;  // in the levels above the folder kSwapLevel
    uint64_t filesAboveSwap = 0;
    int swapParent = -1;          // the folder that holds level kSwapLevel, kept open
    std::string swapPath;         // the path of level kSwapLevel

    explicit DeepChain(const fs::path& root)
    {
        fs::create_directories(root);
        std::string path = root.string();
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level <= kLevels && fd >= 0; ++level) {
            if (level % 25 == 0 || level == kLevels) {
                const std::string content(static_cast<size_t>(level) + 1, 'x');
                PutAt(fd, "file", content);
                ::mkdirat(fd, "side", 0700);
                const int side = ::openat(fd, "side", O_RDONLY | O_DIRECTORY);
                PutAt(side, "in-side", content);
                ::close(side);
                files += 2;
                bytes += 2 * content.size();
                if (level < kSwapLevel) {
                    filesAboveSwap += 2;
                    bytesAboveSwap += 2 * content.size();
                }
            }
            if (level == kLevels)
                break;
            ::mkdirat(fd, name.c_str(), 0700);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            path += "/" + name;
            if (level + 1 == kSwapLevel) {
                swapParent = fd;
                swapPath = path;
            } else {
                ::close(fd);
            }
            fd = next;
        }
        EXPECT_GE(fd, 0);
        ::close(fd);
    }
    ~DeepChain()
    {
        if (swapParent >= 0)
            ::close(swapParent);
    }
    // Folders: the root, the chain and one side folder every 25 levels.
    uint64_t folders() const { return 1 + kLevels + files / 2; }

    static void PutAt(int folder, const char* file, const std::string& content)
    {
        const int fd = ::openat(folder, file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
};

} // namespace

// The inventory the window uses measures a tree deeper than the path limit
// whole, as du does; the walk that follows links resolves whole paths and
// says that it could not finish. Both keep their own stacks, so depth costs
// no call-stack frames.
TEST_P(BothEngines, TreeDeeperThanThePathLimit)
{
    TempDir dir;
    const fs::path root = dir / "deep";
    const DeepChain chain(root);
    const DiskReport report = AnalyzeDisk(Options(root, followLinks()));
    const FindFigures find = Find(root);
    const uint64_t du = FirstNumber(RunCommand({"du", "-sb", root.string()}).output);
    ASSERT_EQ(find.files, chain.files);
    ASSERT_EQ(find.folders, chain.folders());
    ASSERT_EQ(du - find.ownBytesOfFoldersAndLinks, chain.bytes);
    if (!followLinks()) {
        EXPECT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(report.totalBytes, chain.bytes);
        EXPECT_EQ(report.fileCount, chain.files);
        EXPECT_EQ(report.directoryCount, chain.folders());
        EXPECT_EQ(report.skippedCount, 0u);
        EXPECT_TRUE(report.warnings.empty());
    } else {
        EXPECT_TRUE(report.result.Is(ResultCode::DiskAnalysisIncomplete));
        EXPECT_EQ(report.result.message, "disk analysis incomplete: 1 folders not read in full");
        EXPECT_LT(report.totalBytes, chain.bytes);
        ASSERT_EQ(report.warnings.size(), 1u);
        EXPECT_EQ(report.warnings[0].rfind("directory not readable: ", 0), 0u);
    }
    uint64_t depth = 0;
    for (const DiskEntry* entry = &report.root; entry; ++depth)
        entry = Child(*entry, chain.name);
    EXPECT_EQ(depth, followLinks() ? (4096 - root.string().size()) / 31 + 2 : DeepChain::kLevels + 1u);
    RunCommand({"rm", "-rf", root.string()});
}

TEST(DiskAnalysis, InventoryProgressIsThrottled)
{
    TempDir dir;
    const fs::path root = dir / "flat";
    for (int i = 0; i < 300; ++i)
        PlaceFile(root / ("f" + std::to_string(i)), std::string(i % 3, 'x'));
    RecordingProgress progress;
    // Every clock reading is 50 ms after the last.
    const DiskReport report = AnalyzeDisk(Options(root, false), &progress, FixedClocks(50'000'000));
    ASSERT_TRUE(report.result.ok);
    const auto enumerate = progress.Stage("disk-enumerate");
    std::vector<uint64_t> seen;
    for (const Recorded& record : enumerate)
        seen.push_back(record.current);
    // Forced after the root; at 128 entries only 50 ms passed, at 256 100 ms;
    // after the listing 50 ms again; forced at the end.
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 256, 301}));
    EXPECT_EQ(enumerate.back().bytes, 300u);
    std::vector<uint64_t> analysed;
    for (const Recorded& record : progress.Stage("disk-analysis")) {
        analysed.push_back(record.current);
        EXPECT_EQ(record.total, 301u);
    }
    EXPECT_EQ(analysed, (std::vector<uint64_t>{0, 1, 128, 256, 301}));
    const auto complete = progress.Stage("disk-analysis-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].current, 301u);
    EXPECT_EQ(complete[0].bytes, 300u);
    EXPECT_TRUE(progress.Stage("disk-count").empty());
}

TEST(DiskAnalysis, PortableProgressCountsFirst)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeMixedTree(root);
    RecordingProgress progress;
    const DiskReport report = AnalyzeDisk(Options(root, true), &progress);
    ASSERT_TRUE(report.result.ok);
    ASSERT_FALSE(progress.records.empty());
    EXPECT_EQ(progress.records.front().stage, "disk-count");
    EXPECT_EQ(progress.records.front().current, 1u);
    const auto analysis = progress.Stage("disk-analysis");
    // One record before the walk, one per file, one per listed folder.
    EXPECT_EQ(analysis.size(), 1 + report.fileCount + report.directoryCount);
    EXPECT_EQ(analysis.front().current, 0u);
    EXPECT_EQ(analysis.back().current, report.fileCount + report.directoryCount);
    EXPECT_EQ(analysis.back().total, report.fileCount + report.directoryCount);
    const auto complete = progress.Stage("disk-analysis-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].bytes, report.totalBytes);
}

TEST(DiskAnalysis, InventoryCancellation)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeMixedTree(root);
    // Polls: after the root, before the root's listing, before its first
    // entry, before its second: the listing stops with one entry recorded.
    RecordingProgress listing;
    listing.cancelAtPoll = 4;
    const DiskReport stopped = AnalyzeDisk(Options(root, false), &listing);
    EXPECT_EQ(stopped.result.code, 5);
    EXPECT_EQ(stopped.result.message, "disk analysis cancelled");
    EXPECT_EQ(stopped.fileCount + stopped.directoryCount, 0u);
    EXPECT_EQ(listing.Stage("disk-enumerate").back().current, 2u);
    EXPECT_TRUE(listing.Stage("disk-analysis").empty());
    EXPECT_TRUE(listing.Stage("disk-analysis-complete").empty());

    // Cancelled after the first record was aggregated: only the root is
    // folded, it is not called empty, and the trims still run.
    struct AfterFirst : RecordingProgress {
        bool OnProgress(const Progress& progress) override
        {
            RecordingProgress::OnProgress(progress);
            if (progress.stage == "disk-analysis" && progress.current >= 1)
                cancelled = true;
            return true;
        }
    } afterFirst;
    const DiskReport partial = AnalyzeDisk(Options(root, false), &afterFirst);
    EXPECT_EQ(partial.result.code, 5);
    EXPECT_EQ(partial.directoryCount, 1u);
    EXPECT_EQ(partial.fileCount, 0u);
    EXPECT_EQ(partial.root.path, root.string());
    EXPECT_TRUE(partial.emptyDirectories.empty());
    ASSERT_EQ(partial.topDirectories.size(), 1u);
    EXPECT_TRUE(afterFirst.Stage("disk-analysis-complete").empty());

    // Cancelled with three of the root's seven entries aggregated: the other
    // four leave the tree, and the root adds up what stays.
    struct AfterFourRecords : RecordingProgress {
        bool OnProgress(const Progress& progress) override
        {
            RecordingProgress::OnProgress(progress);
            if (progress.stage == "disk-analysis" && progress.current == 0)
                pollsLeft = 5;
            return true;
        }
        bool IsCancelled() const override
        {
            if (pollsLeft > 0 && --pollsLeft == 0)
                cancelled = true;
            return cancelled;
        }
        mutable int pollsLeft = 0;
    } afterFour;
    const DiskReport middle = AnalyzeDisk(Options(root, false), &afterFour);
    EXPECT_EQ(middle.result.code, 5);
    ASSERT_EQ(middle.root.children.size(), 3u);
    EXPECT_EQ(middle.root.fileCount, middle.fileCount);
    EXPECT_EQ(middle.root.directoryCount, middle.directoryCount - 1);
    EXPECT_EQ(middle.root.size, middle.totalBytes);
    for (const DiskEntry& child : middle.root.children)
        EXPECT_EQ(child.path, (root / child.name).string());
}

TEST(DiskAnalysis, PortableCancellation)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeMixedTree(root);
    // During the counting pass: nothing is measured and no walk records follow.
    RecordingProgress counting;
    counting.cancelAtPoll = 3;
    const DiskReport early = AnalyzeDisk(Options(root, true), &counting);
    EXPECT_EQ(early.result.code, 5);
    EXPECT_EQ(early.fileCount + early.directoryCount, 0u);
    EXPECT_TRUE(counting.Stage("disk-analysis").empty());
    EXPECT_TRUE(counting.Stage("disk-analysis-complete").empty());

    // During the walk: what was measured stays and the walk still completes.
    struct AfterThree : RecordingProgress {
        bool OnProgress(const Progress& progress) override
        {
            RecordingProgress::OnProgress(progress);
            if (progress.stage == "disk-analysis" && progress.current >= 3)
                cancelled = true;
            return true;
        }
    } afterThree;
    const DiskReport partial = AnalyzeDisk(Options(root, true), &afterThree);
    EXPECT_EQ(partial.result.code, 5);
    EXPECT_GT(partial.fileCount + partial.directoryCount, 0u);
    EXPECT_LT(partial.fileCount, 8u);
    const auto complete = afterThree.Stage("disk-analysis-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].current, partial.fileCount + partial.directoryCount);
}

namespace {

// The real listing with faults put in: a first request rejected as invalid,
// or a listing that breaks off after some entries.
class FaultyListing : public pf::NativeListing {
public:
    uint32_t FindFirst(const std::string& directory, bool largeFetch, pf::NativeFindData& data) override
    {
        requests->push_back(largeFetch);
        if (rejectLargeFetch && largeFetch)
            return pf::kNativeErrorInvalidParameter;
        current = directory;
        if (beforeOpen)
            beforeOpen(directory);
        return NativeListing::FindFirst(directory, largeFetch, data);
    }
    // The folder named breakIn fails with code 5 after its first entry.
    uint32_t FindNext(pf::NativeFindData& data) override
    {
        if (!breakIn.empty() && current.find(breakIn) != std::string::npos)
            return 5;
        return NativeListing::FindNext(data);
    }

    bool rejectLargeFetch = false;
    std::string breakIn;
    // Runs before the folder is opened, to change the tree under the walk.
    std::function<void(const std::string& directory)> beforeOpen;
    std::shared_ptr<std::vector<bool>> requests = std::make_shared<std::vector<bool>>();
    std::string current;
};

DiskAnalysisSystem WithListing(std::function<std::unique_ptr<pf::NativeListing>()> open)
{
    DiskAnalysisSystem system = FixedClocks();
    system.openListing = std::move(open);
    return system;
}

} // namespace

TEST(DiskAnalysis, InventoryRetriesWithoutLargeFetchAndNotesBrokenListings)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeMixedTree(root);
    const DiskReport plain = AnalyzeDisk(Options(root, false));

    auto requests = std::make_shared<std::vector<bool>>();
    const DiskReport retried = AnalyzeDisk(Options(root, false), nullptr, WithListing([requests] {
                                               auto listing = std::make_unique<FaultyListing>();
                                               listing->rejectLargeFetch = true;
                                               listing->requests = requests;
                                               return listing;
                                           }));
    // Six folders, each asked for with the large fetch and then without.
    ASSERT_EQ(requests->size(), 12u);
    EXPECT_EQ(std::count(requests->begin(), requests->end(), true), 6);
    EXPECT_EQ(retried.totalBytes, plain.totalBytes);
    EXPECT_EQ(retried.fileCount, plain.fileCount);
    EXPECT_EQ(retried.directoryCount, plain.directoryCount);
    EXPECT_EQ(Sorted(retried.emptyDirectories), Sorted(plain.emptyDirectories));

    // "deeper" breaks off after its first entry with code 5.
    const DiskReport broken = AnalyzeDisk(Options(root, false), nullptr, WithListing([] {
                                              auto listing = std::make_unique<FaultyListing>();
                                              listing->breakIn = "deeper";
                                              return listing;
                                          }));
    EXPECT_EQ(broken.warnings,
              (std::vector<std::string>{"directory not readable (5): " + (root / "sub/deeper").string()}));
    EXPECT_EQ(broken.fileCount, plain.fileCount - 1);
    EXPECT_EQ(broken.skippedCount, 1u);
    EXPECT_TRUE(broken.result.Is(ResultCode::DiskAnalysisIncomplete));
}

// A folder deep in the chain is swapped for a link to a folder outside the
// tree once its parent has been listed: the walk does not follow it, keeps
// what it measured and says that it could not finish.
namespace {

// Listings of folders named "broken…" break off after their first entry;
// nothing is shared between listings, so that walks on several threads may
// each have their own.
class BreakingListing : public pf::NativeListing {
public:
    uint32_t FindFirst(const std::string& directory, bool largeFetch, pf::NativeFindData& data) override
    {
        breaking_ = directory.find("/broken") != std::string::npos &&
                    directory.find('/', directory.rfind("/broken") + 1) == std::string::npos;
        return NativeListing::FindFirst(directory, largeFetch, data);
    }
    uint32_t FindNext(pf::NativeFindData& data) override
    {
        return breaking_ ? 5 : NativeListing::FindNext(data);
    }

private:
    bool breaking_ = false;
};

void ExpectSameTree(const DiskEntry& a, const DiskEntry& b)
{
    std::vector<std::pair<const DiskEntry*, const DiskEntry*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        ASSERT_EQ(std::tie(x->path, x->name, x->isDirectory, x->size, x->fileCount, x->directoryCount, x->modifiedAt,
                           x->included, x->furtherName),
                  std::tie(y->path, y->name, y->isDirectory, y->size, y->fileCount, y->directoryCount, y->modifiedAt,
                           y->included, y->furtherName));
        ASSERT_EQ(x->children.size(), y->children.size()) << x->path;
        for (size_t i = 0; i < x->children.size(); ++i)
            pending.emplace_back(&x->children[i], &y->children[i]);
    }
}

void ExpectSameReport(const DiskReport& a, const DiskReport& b)
{
    EXPECT_EQ(a.result.code, b.result.code);
    EXPECT_EQ(a.result.message, b.result.message);
    ExpectSameTree(a.root, b.root);
    const auto files = [](const DiskReport& r) {
        std::vector<std::tuple<std::string, uint64_t, uint64_t>> list;
        for (const FileStat& f : r.topFiles)
            list.emplace_back(f.path, f.size, f.modifiedAt);
        return list;
    };
    const auto folders = [](const DiskReport& r) {
        std::vector<std::tuple<std::string, uint64_t, uint64_t, uint64_t>> list;
        for (const DirectoryStat& d : r.topDirectories)
            list.emplace_back(d.path, d.size, d.fileCount, d.directoryCount);
        return list;
    };
    EXPECT_EQ(files(a), files(b));
    EXPECT_EQ(folders(a), folders(b));
    EXPECT_EQ(a.emptyDirectories, b.emptyDirectories);
    EXPECT_EQ(a.extensionBytes, b.extensionBytes);
    EXPECT_EQ(a.extensionCounts, b.extensionCounts);
    EXPECT_EQ(a.ageBuckets, b.ageBuckets);
    EXPECT_EQ(std::tie(a.totalBytes, a.fileCount, a.directoryCount, a.skippedCount),
              std::tie(b.totalBytes, b.fileCount, b.directoryCount, b.skippedCount));
    EXPECT_EQ(a.warnings, b.warnings);
}

} // namespace

// Several threads walk the tree, handing folders to each other from the
// first listing on: the report is the one a single walk gives, down to the
// order of equal sizes, of warnings and of empty folders.
TEST(DiskAnalysis, SeveralWalkersReportWhatOneWalkReports)
{
    TempDir dir;
    const fs::path root = dir / "wide";
    for (int top = 0; top < 12; ++top) {
        const fs::path branch = root / ("branch" + std::to_string(top));
        for (int mid = 0; mid < 6; ++mid) {
            const fs::path folder = branch / ("mid" + std::to_string(mid));
            for (int leaf = 0; leaf < 4; ++leaf) {
                const fs::path inner = folder / ("leaf" + std::to_string(leaf));
                // Equal sizes across the tree, so that which of them stay
                // among the largest depends on the order they are met in.
                for (int file = 0; file < 5; ++file)
                    PlaceFile(inner / ("f" + std::to_string(file) + (file % 2 ? ".log" : ".bin")),
                              std::string(static_cast<size_t>(100 + file * (leaf % 2)), 'x'));
                if (leaf == 3)
                    fs::create_directories(inner / "empty");
            }
            if (mid == 2) {
                PlaceFile(folder / "broken/first", "1");
                PlaceFile(folder / "broken/second", "2");
            }
            // A second name, in another branch, of a file of the first one:
            // which name counts must not depend on which thread met it.
            if (top > 0)
                fs::create_hard_link(root / "branch0/mid0/leaf0/f0.bin",
                                     folder / ("other-name" + std::to_string(mid) + ".bin"));
            fs::create_directory_symlink(root, folder / "loop");
            ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
            PlaceFile(folder / ".hidden", "h");
        }
    }
    DiskAnalyzeOptions options = Options(root, false);
    options.topFileCount = 7;
    options.topDirectoryCount = 9;
    const auto withWalkers = [](unsigned walkers) {
        DiskAnalysisSystem system = WithListing([] { return std::make_unique<BreakingListing>(); });
        system.walkers = walkers;
        system.handOverAfterEntries = 0;
        return system;
    };
    const DiskReport single = AnalyzeDisk(options, nullptr, withWalkers(1));
    ASSERT_TRUE(single.result.Is(ResultCode::DiskAnalysisIncomplete)) << single.result.message;
    ASSERT_EQ(single.warnings.size(), 12u);
    ASSERT_EQ(single.topFiles.size(), 7u);
    ASSERT_FALSE(single.emptyDirectories.empty());
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        RecordingProgress progress;
        const DiskReport shared = AnalyzeDisk(options, &progress, withWalkers(4));
        ExpectSameReport(shared, single);
        const auto enumerate = progress.Stage("disk-enumerate");
        ASSERT_FALSE(enumerate.empty());
        EXPECT_EQ(enumerate.back().current, single.fileCount + single.directoryCount + single.skippedCount -
                                                single.warnings.size());
    }
    // Cancelled while the walks share the tree (or, later on, while the
    // figures are added up): every walk stops and the report says so; while
    // walking, nothing is reported as measured.
    for (const uint64_t poll : {20u, 200u, 800u}) {
        RecordingProgress progress;
        progress.cancelAtPoll = poll;
        const DiskReport stopped = AnalyzeDisk(options, &progress, withWalkers(4));
        EXPECT_EQ(stopped.result.message, "disk analysis cancelled") << poll;
        if (progress.Stage("disk-analysis").empty()) {
            EXPECT_EQ(stopped.fileCount + stopped.directoryCount, 0u) << poll;
            EXPECT_TRUE(stopped.root.children.empty()) << poll;
        }
    }
}

namespace {

// One file of ten names in folders of every depth, beside files of one name;
// "only" holds nothing but one of the names.
constexpr uint64_t kTenNamesBytes = 1'000'000;
constexpr uint64_t kSingleNamesBytes = 100 + 2000 + 30 + 4000;

void MakeTenNames(const fs::path& root)
{
    PlaceFile(root / "a/big.bin", std::string(kTenNamesBytes, 'x'));
    for (const char* name : {"a/again.bin", "a/deeper/third.bin", "b/fourth.bin", "b/fifth.bin", "b/c/sixth.bin",
                             "seventh.bin", "d/eighth.bin", "only/ninth.bin", "b/c/d/tenth.bin"}) {
        fs::create_directories((root / name).parent_path());
        fs::create_hard_link(root / "a/big.bin", root / name);
    }
    PlaceFile(root / "a/one.txt", std::string(100, 'o'));
    PlaceFile(root / "b/two.txt", std::string(2000, 't'));
    PlaceFile(root / "b/c/three", std::string(30, 't'));
    PlaceFile(root / "d/four.log", std::string(4000, 'f'));
}

struct Names {
    std::set<std::string> counted;
    std::set<std::string> further;
    std::map<std::string, uint64_t> folderSizes;
};

Names NamesOf(const DiskEntry& root)
{
    Names names;
    std::vector<const DiskEntry*> pending{&root};
    while (!pending.empty()) {
        const DiskEntry* entry = pending.back();
        pending.pop_back();
        if (entry->isDirectory)
            names.folderSizes[entry->path] = entry->size;
        else
            (entry->furtherName ? names.further : names.counted).insert(entry->path);
        for (const DiskEntry& child : entry->children)
            pending.push_back(&child);
    }
    return names;
}

uint64_t Sum(const std::map<std::string, uint64_t>& map)
{
    uint64_t sum = 0;
    for (const auto& [key, value] : map)
        sum += value;
    return sum;
}

} // namespace

// du and the walk count a file of several names once, under the first name
// they meet: the total, every folder, the largest files and the sums by type
// and age all agree with du, and the other nine names stay listed at no size.
TEST_P(BothEngines, AFileOfTenNamesCountsOnceAsDuCountsIt)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeTenNames(root);
    const DiskReport report = AnalyzeDisk(Options(root, followLinks()));
    ASSERT_TRUE(report.result.ok) << report.result.message;

    const Names names = NamesOf(report.root);
    EXPECT_EQ(names.further.size(), 9u);
    EXPECT_EQ(names.counted.size(), 5u);
    const uint64_t du = vemtra_test::DuFileBytes(RunCommand({"du", "-ab", root.string()}).output);
    EXPECT_EQ(du, kTenNamesBytes + kSingleNamesBytes);
    EXPECT_EQ(report.totalBytes, du);
    EXPECT_EQ(report.root.size, du);
    // Every name is a file listed.
    EXPECT_EQ(report.fileCount, Find(root).files);
    ASSERT_EQ(names.folderSizes.size(), 8u);
    for (const auto& [folder, size] : names.folderSizes) {
        const auto duOfFolder = RunCommand({"du", "-ab", folder});
        EXPECT_EQ(size, vemtra_test::DuFileBytes(duOfFolder.output, folder, names.counted)) << folder;
    }
    EXPECT_EQ(std::count_if(report.topFiles.begin(), report.topFiles.end(),
                            [](const FileStat& file) { return file.size == kTenNamesBytes; }),
              1);
    for (const FileStat& file : report.topFiles)
        EXPECT_EQ(names.further.count(file.path), 0u) << file.path;
    EXPECT_EQ(Sum(report.extensionBytes), du);
    EXPECT_EQ(report.extensionCounts.at(".bin"), 10u);
    EXPECT_EQ(Sum(report.ageBuckets), du);
    // A folder that holds a further name is not empty.
    EXPECT_TRUE(report.emptyDirectories.empty());
}

// With threads the first name is the one a single walk meets, every run.
TEST(DiskAnalysis, SeveralWalkersCountTheNameOneWalkCounts)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    MakeTenNames(root);
    for (int i = 0; i < 40; ++i) {
        const fs::path folder = root / ("spread" + std::to_string(i % 8));
        fs::create_directories(folder);
        fs::create_hard_link(root / "a/big.bin", folder / ("name" + std::to_string(i)));
    }
    const auto withWalkers = [](unsigned walkers) {
        DiskAnalysisSystem system = FixedClocks();
        system.walkers = walkers;
        system.handOverAfterEntries = 0;
        return system;
    };
    const DiskReport single = AnalyzeDisk(Options(root, false), nullptr, withWalkers(1));
    ASSERT_TRUE(single.result.ok) << single.result.message;
    EXPECT_EQ(single.totalBytes, kTenNamesBytes + kSingleNamesBytes);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        ExpectSameReport(AnalyzeDisk(Options(root, false), nullptr, withWalkers(4)), single);
    }
}

TEST(DiskAnalysis, InventoryDoesNotFollowAFolderSwappedForALink)
{
    TempDir dir;
    const fs::path root = dir / "deep";
    PlaceFile(dir / "elsewhere/big", std::string(100000, 'e'));
    DeepChain chain(root);
    ASSERT_GE(chain.swapParent, 0);
    const DiskReport report = AnalyzeDisk(Options(root, false), nullptr, WithListing([&] {
        auto listing = std::make_unique<FaultyListing>();
        listing->beforeOpen = [&](const std::string& directory) {
            if (directory != chain.swapPath)
                return;
            ASSERT_EQ(::renameat(chain.swapParent, chain.name.c_str(), chain.swapParent, "moved"), 0);
            ASSERT_EQ(::symlinkat((dir / "elsewhere").c_str(), chain.swapParent, chain.name.c_str()), 0);
        };
        return listing;
    }));
    EXPECT_TRUE(report.result.Is(ResultCode::DiskAnalysisIncomplete));
    EXPECT_EQ(report.result.message, "disk analysis incomplete: 1 folders not read in full");
    EXPECT_EQ(report.warnings,
              (std::vector<std::string>{"directory not readable (" + std::to_string(ELOOP) + "): " + chain.swapPath}));
    EXPECT_EQ(report.totalBytes, chain.bytesAboveSwap);
    EXPECT_EQ(report.fileCount, chain.filesAboveSwap);
    EXPECT_EQ(TopFilePaths(report).count((dir / "elsewhere/big").string()), 0u);
    ::unlinkat(chain.swapParent, chain.name.c_str(), 0);
    RunCommand({"rm", "-rf", root.string()});
}

// Folders this process may not read: run without the capabilities that let
// root read everything (CI runs as root).
TEST(DiskAnalysis, SeventyUnreadableFolders)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    PlaceFile(root / "open/file", "abc");
    for (int i = 0; i < 70; ++i) {
        const fs::path closed = root / ("closed" + std::to_string(i));
        PlaceFile(closed / "secret", "1234");
        ::chmod(closed.c_str(), 0);
    }
    if (::access((root / "closed0").c_str(), R_OK) == 0) {
        if (cleanup_test::InChildRun())
            GTEST_SKIP() << "still able to read a closed folder";
        const auto child = cleanup_test::RunSelf({"setpriv", "--bounding-set=-dac_override,-dac_read_search"},
                                                 "DiskAnalysis.SeventyUnreadableFolders");
        if (child.output.find("[  FAILED  ]") != std::string::npos)
            ADD_FAILURE() << child.output;
        else if (child.exitCode != 0 || child.output.find("[  PASSED  ] 1 test") == std::string::npos ||
                 child.output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << "cannot drop the read capabilities here";
        return;
    }
    for (const bool followLinks : {false, true}) {
        const DiskReport report = AnalyzeDisk(Options(root, followLinks));
        EXPECT_TRUE(report.result.Is(ResultCode::DiskAnalysisIncomplete));
        EXPECT_EQ(report.result.message, "disk analysis incomplete: 70 folders not read in full");
        EXPECT_EQ(report.warnings.size(), 64u);
        EXPECT_EQ(report.skippedCount, 70u);
        EXPECT_EQ(report.directoryCount, 72u);
        EXPECT_EQ(report.fileCount, 1u);
        const std::string prefix = followLinks ? "directory not readable: " : "directory not readable (13): ";
        for (const std::string& warning : report.warnings)
            EXPECT_EQ(warning.rfind(prefix + (root / "closed").string(), 0), 0u) << warning;
        // An unreadable folder is neither empty nor, in the inventory, a candidate.
        EXPECT_TRUE(report.emptyDirectories.empty());
        const DiskEntry* closed = Child(report.root, "closed5");
        ASSERT_NE(closed, nullptr);
        EXPECT_EQ(closed->size, 0u);
    }
}

// A mount inside the tree, here a bind mount of a folder on the same file
// system, is not entered by either engine: the walk stays where it began.
TEST(DiskAnalysis, BindMountIsNotEntered)
{
    const char* point = std::getenv("VEMTRA_TEST_MOUNT_POINT");
    if (point && cleanup_test::InChildRun()) {
        const fs::path root = fs::path(point).parent_path();
        const auto bound = RunCommand({"mount", "--bind", (root.parent_path() / "elsewhere").string(), point});
        if (bound.exitCode != 0)
            GTEST_SKIP() << "bind mount refused";
        ASSERT_TRUE(fs::exists(fs::path(point) / "mounted"));
        for (const bool followLinks : {false, true}) {
            SCOPED_TRACE(followLinks ? "portable walk" : "inventory");
            const DiskReport report = AnalyzeDisk(Options(root, followLinks));
            ASSERT_TRUE(report.result.ok) << report.result.message;
            EXPECT_EQ(report.fileCount, 1u);
            EXPECT_EQ(report.totalBytes, 2u);
            EXPECT_EQ(report.directoryCount, 1u);
            EXPECT_EQ(report.skippedCount, 1u);
            EXPECT_EQ(Child(report.root, "mnt"), nullptr);
            EXPECT_TRUE(report.emptyDirectories.empty());
        }
        return;
    }
    TempDir dir;
    PlaceFile(dir / "tree/own", "12");
    PlaceFile(dir / "elsewhere/mounted", "12345");
    fs::create_directories(dir / "tree/mnt");
    const auto child = cleanup_test::RunSelf({"unshare", "-m", "--propagation", "private", "--"},
                                             "DiskAnalysis.BindMountIsNotEntered",
                                             {"VEMTRA_TEST_MOUNT_POINT=" + (dir / "tree/mnt").string()});
    if (child.output.find("[  FAILED  ]") != std::string::npos) {
        ADD_FAILURE() << child.output;
    } else if (child.exitCode != 0 || child.output.find("[  SKIPPED ]") != std::string::npos ||
               child.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        std::printf("a private mount namespace is not available here (exit %d): bind-mount case skipped\n",
                    child.exitCode);
        GTEST_SKIP() << "unshare -m or mount not permitted";
    }
}

INSTANTIATE_TEST_SUITE_P(DiskAnalysis, BothEngines, ::testing::Values(false, true), EngineName);
