/*
 * Checks the disk-usage command from outside: each test builds a small tree in a temporary folder,
 * runs the built program on it and compares the tab-separated rows it prints, its exit code, or
 * both. Put makes the files, DiskUsage runs the program, and Lines picks out the rows of one kind,
 * whose first field is the kind itself, so values start at index 1. Two of the tests also take
 * their expected figures from find and du rather than from constants alone. The last test builds
 * its own command line, because it may have to run another copy of the program under another user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "support/CleanupTestSupport.h"
#include "tests/DuFigures.h"

namespace fs = std::filesystem;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;

namespace {

// Takes the arguments by value so that the program and its subcommand can be put in front of them.
// An empty list therefore still runs the subcommand, just without a path.
cleanup_test::CommandResult DiskUsage(std::vector<std::string> args)
{
    args.insert(args.begin(), {VEMTRA_CLEANUP_CLI, "disk-usage"});
    return RunCommand(args, {}, true);
}

// Returns the matching rows in the order they were printed, kind included. A kind that was not
// printed gives an empty result, so callers check the size before indexing where a missing row
// should be a readable failure.
std::vector<std::vector<std::string>> Lines(const std::string& output, const std::string& kind)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t'))
            fields.push_back(field);
        // A blank line yields no fields at all, so the emptiness test must come before fields[0].
        if (!fields.empty() && fields[0] == kind)
            lines.push_back(fields);
    }
    return lines;
}

// Creates missing parent folders first, so a test can name a nested file directly. Zero bytes
// gives an empty file, which still counts as a file.
void Put(const fs::path& path, size_t bytes)
{
    fs::create_directories(path.parent_path());
    cleanup_test::WriteFile(path, std::string(bytes, 'x'));
}

} // namespace

TEST(DiskUsageCli, PrintsEveryTableAndTheSummary)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    Put(root / "big.iso", 5000);
    Put(root / "docs/a.txt", 300);
    Put(root / "docs/b.TXT", 200);
    Put(root / "docs/tab\there", 7);
    fs::create_directories(root / "empty");
    fs::create_directory_symlink("docs", root / "link");

    const auto run = DiskUsage({root.string(), "--top", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto files = Lines(run.output, "top-file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (std::vector<std::string>{"top-file", "5000", (root / "big.iso").string()}));
    EXPECT_EQ(files[1], (std::vector<std::string>{"top-file", "300", (root / "docs/a.txt").string()}));
    const auto folders = Lines(run.output, "top-dir");
    ASSERT_EQ(folders.size(), 2u);
    // The fields after the kind are bytes, files, folders below, and path. For the root that is
    // 5000 + 300 + 200 + 7 = 5507 bytes in 4 files, with docs and empty as the 2 folders; the root
    // does not count itself here.
    EXPECT_EQ(folders[0], (std::vector<std::string>{"top-dir", "5507", "4", "2", root.string()}));
    EXPECT_EQ(folders[1], (std::vector<std::string>{"top-dir", "507", "3", "0", (root / "docs").string()}));
    // Extensions are folded to lower case, so a.txt and b.TXT share one row of 300 + 200 = 500
    // bytes. Three rows appear although --top is 2: that limit does not cut this table.
    EXPECT_EQ(Lines(run.output, "ext"), (std::vector<std::vector<std::string>>{{"ext", ".iso", "5000", "1"},
                                                                                {"ext", ".txt", "500", "2"},
                                                                                {"ext", "<none>", "7", "1"}}));
    const auto ages = Lines(run.output, "age");
    ASSERT_EQ(ages.size(), 1u);
    EXPECT_EQ(ages[0], (std::vector<std::string>{"age", "0-7d", "5507"}));
    EXPECT_EQ(Lines(run.output, "empty"),
              (std::vector<std::vector<std::string>>{{"empty", (root / "empty").string()}}));
    const auto summary = Lines(run.output, "summary");
    ASSERT_EQ(summary.size(), 1u);
    // The whole summary is one field with spaces inside. Its dirs=3 includes the root, unlike the
    // top-dir row, and skipped=1 is the link to docs. The time varies from run to run, so just its
    // shape with three decimals is matched.
    EXPECT_TRUE(std::regex_match(summary[0][1], std::regex("result=0 files=4 dirs=3 bytes=5507 skipped=1 "
                                                           "warnings=0 seconds=[0-9]+\\.[0-9]{3}")))
        << summary[0][1];

    // Following links lists the linked folder a second time; its files'
    // bytes count once, as du -L counts them.
    const auto followed = DiskUsage({root.string(), "--follow-links", "--no-tree"});
    ASSERT_EQ(followed.exitCode, 0);
    // Through the link the three files of docs are met again, 4 + 3 = 7, and the linked folder
    // makes the fourth directory. Nothing is skipped any more, because the link itself is
    // followed.
    EXPECT_NE(Lines(followed.output, "summary")[0][1].find("files=7 dirs=4 bytes=5507 skipped=0"), std::string::npos);
}

// "empty" is a word about the disk: a folder that holds only links (one
// leading nowhere), a named pipe, or entries the options leave out holds
// something, whichever walk measures it and whatever the options.
TEST(DiskUsageCli, OnlyAFolderHoldingNothingIsEmpty)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    Put(root / "file", 10);
    fs::create_directories(root / "empty");
    fs::create_directories(root / "nested/empty inside");
    fs::create_directories(root / "links");
    fs::create_symlink("../file", root / "links/to-file");
    fs::create_symlink("../nowhere", root / "links/dangling");
    fs::create_directories(root / "dangling");
    fs::create_symlink("../nowhere", root / "dangling/link");
    fs::create_directories(root / "pipe");
    ASSERT_EQ(::mkfifo((root / "pipe/fifo").c_str(), 0600), 0);
    Put(root / "hidden/.x", 5);
    Put(root / "small/s", 1);
    // With --no-dot and --min-size 2, the sole entries of hidden and small are both left out of
    // the measurement. Those folders must still not be reported as empty.
    const std::vector<std::vector<std::string>> options = {
        {}, {"--follow-links"}, {"--no-dot", "--min-size", "2"}, {"--follow-links", "--no-dot", "--min-size", "2"}};
    for (const std::vector<std::string>& extra : options) {
        std::vector<std::string> args{root.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(::testing::PrintToString(extra));
        const auto run = DiskUsage(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::set<std::string> empty;
        for (const auto& line : Lines(run.output, "empty"))
            empty.insert(line.at(1));
        // What find calls empty.
        const auto find = RunCommand({"find", root.string(), "-type", "d", "-empty"});
        std::set<std::string> found;
        std::istringstream lines(find.output);
        for (std::string line; std::getline(lines, line);)
            found.insert(line);
        EXPECT_EQ(empty, found);
        // The fixed set backs up the comparison with find: if both commands printed nothing, the
        // two sets would agree and the check above alone would pass.
        EXPECT_EQ(empty, (std::set<std::string>{(root / "empty").string(), (root / "nested/empty inside").string()}));
    }
}

TEST(DiskUsageCli, OptionsNarrowWhatIsMeasured)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    Put(root / "keep.bin", 100);
    Put(root / "tiny.bin", 3);
    Put(root / ".hidden", 50);
    Put(root / "cache/x.tmp", 70);
    Put(root / "deep/er/y.bin", 90);
    // The exclude pattern is upper case on purpose: it has to match the folder cache all the same.
    const auto run = DiskUsage({root.string(), "--no-dot", "--exclude", "CACHE", "--min-size", "4", "--max-depth",
                                "2"});
    ASSERT_EQ(run.exitCode, 0);
    // The three skipped entries are tiny.bin (3 bytes, below 4), .hidden and the cache folder,
    // which counts once without its contents. The root, deep and deep/er make dirs=3; y.bin lies
    // below the depth limit and is neither counted nor skipped.
    const auto summary = Lines(run.output, "summary")[0][1];
    // keep.bin; deep and deep/er counted but er not listed.
    EXPECT_NE(summary.find("files=1 dirs=3 bytes=100 skipped=3"), std::string::npos) << summary;
}

// One file of ten names in five folders, walked alone and by threads (the
// tree is large enough for them to share it): the driver counts its bytes
// once, as du does, in the total, in every folder and among the largest
// files; every name is still a file it met.
TEST(DiskUsageCli, AFileOfTenNamesCountsOnce)
{
    TempDir dir;
    const fs::path root = dir / "tree";
    Put(root / "first/big.bin", 10'000'000);
    Put(root / "second/small.txt", 321);
    for (int i = 1; i < 10; ++i) {
        // Names 1 to 3 go to first, 4 and 5 to second, 6 and 7 to second/third, 8 and 9 to fourth.
        // A folder and its own subfolder thus both hold names of the same file, which tests that
        // sums passed upwards do not add it twice.
        const fs::path name = root / (i < 4 ? "first" : i < 6 ? "second" : i < 8 ? "second/third" : "fourth") /
                              ("name" + std::to_string(i) + ".bin");
        fs::create_directories(name.parent_path());
        fs::create_hard_link(root / "first/big.bin", name);
    }
    // Empty files enlarge the tree without changing its byte total: 100 in each of 50 folders.
    for (int i = 0; i < 5000; ++i)
        Put(root / "many" / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i)), 0);
    const uint64_t du = vemtra_test::DuFileBytes(RunCommand({"du", "-ab", root.string()}).output);
    // The figure from du is pinned to 10,000,000 + 321 first, so a mistake in reading its output
    // cannot pass as agreement with the driver.
    ASSERT_EQ(du, 10'000'321u);

    for (const std::vector<std::string>& prefix : {std::vector<std::string>{}, {"taskset", "-c", "0"}}) {
        // Without taskset just the round pinned to one CPU is left out; the round with the empty
        // prefix still runs.
        if (!prefix.empty() && !cleanup_test::HaveProgram("taskset"))
            continue;
        std::vector<std::string> args = prefix;
        args.insert(args.end(), {VEMTRA_CLEANUP_CLI, "disk-usage", root.string()});
        const auto run = RunCommand(args, {}, true);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto summary = Lines(run.output, "summary");
        ASSERT_EQ(summary.size(), 1u);
        // 10 names, small.txt and 5000 empty files give 5011; the root, first, second, third,
        // fourth, many and its 50 subfolders give 56. The space after the byte count keeps a
        // longer number from matching.
        EXPECT_NE(summary[0][1].find("files=5011 dirs=56 bytes=" + std::to_string(du) + " "), std::string::npos)
            << summary[0][1];
        std::set<std::string> counted;
        int bigRows = 0;
        for (const auto& file : Lines(run.output, "top-file")) {
            counted.insert(file[2]);
            bigRows += file[1] == "10000000";
        }
        EXPECT_EQ(bigRows, 1);
        const auto folders = Lines(run.output, "top-dir");
        ASSERT_EQ(folders.size(), 56u);
        for (const auto& folder : folders) {
            // du runs afresh for each folder, so a file with several names counts once within that
            // folder, even if another folder counts it too. The folder totals therefore need not
            // add up to the total of the root.
            const auto duOfFolder = RunCommand({"du", "-ab", folder[4]});
            EXPECT_EQ(std::stoull(folder[1]), vemtra_test::DuFileBytes(duOfFolder.output, folder[4], counted))
                << folder[4];
        }
        // Bytes count once but names count each time: 10,000,000 bytes beside 10 files.
        EXPECT_EQ(Lines(run.output, "ext")[0], (std::vector<std::string>{"ext", ".bin", "10000000", "10"}));
    }
}

TEST(DiskUsageCli, FailuresAndBadArguments)
{
    TempDir dir;
    // A path that cannot be analysed exits with 1 and carries the code 2 in its error and summary
    // rows. An exit code of 2 is kept for bad arguments, as the loop below checks.
    const auto missing = DiskUsage({(dir / "nowhere").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(Lines(missing.output, "error"),
              (std::vector<std::vector<std::string>>{
                  {"error", "2",
                   "disk analysis path not readable: " + (dir / "nowhere").string() + ": No such file or directory"}}));
    EXPECT_NE(Lines(missing.output, "summary")[0][1].find("result=2 files=0"), std::string::npos);

    // In order: no path, two paths, an option without its value, a negative limit, a depth of
    // 2^32, which is one more than 32 unsigned bits can hold, and an unknown option.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"a", "b"}, {dir.path().string(), "--top"}, {dir.path().string(), "--top", "-1"},
             {dir.path().string(), "--max-depth", "4294967296"}, {dir.path().string(), "--frobnicate"}})
        EXPECT_EQ(DiskUsage(args).exitCode, 2);
}

// As an ordinary user: a folder it may list but not enter, and one it may
// not even list, are warnings and never empty folders; a root it cannot
// list is a failure with the system's reason. Root runs the driver as
// nobody; the modes deny the owner as well, so an ordinary user runs it
// as itself.
TEST(DiskUsageCli, OrdinaryUserMeetsClosedFolders)
{
    std::vector<std::string> prefix;
    std::string program = VEMTRA_CLEANUP_CLI;
    // Declared outside the branch for root so that it lives as long as the runs that use the
    // program copied into it.
    const vemtra_test::ReachableCopy reachable;
    // Root passes the permission checks on files and folders, so the modes set below would close
    // nothing to it.
    if (::geteuid() == 0) {
        if (!cleanup_test::HaveProgram("setpriv"))
            GTEST_SKIP() << "running as root without setpriv: cannot run the driver as an ordinary user";
        prefix = reachable.asOrdinaryUser();
        program = cleanup_test::PutCleanupCli(reachable);
    }
    TempDir dir;
    const fs::path root = dir / "tree";
    Put(root / "open/a", 10);
    Put(root / "listonly/b", 20);
    Put(root / "listonly/inner/c", 30);
    Put(root / "closed/d", 40);
    Put(dir / "shut/e", 50);
    // A link into a closed folder does not make its own folder a closed one.
    fs::create_symlink(root / "closed/d", root / "open/into-closed");
    ::chmod((root / "listonly").c_str(), 0644);
    ::chmod((root / "closed").c_str(), 0);
    ::chmod((dir / "shut").c_str(), 0);
    const auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {program, "disk-usage"});
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, {}, true);
    };
    // One way of walking, chosen by its flag, with the warnings expected from it. The texts
    // differ: with --no-tree they carry the error number 13, with --follow-links they do not.
    struct Engine {
        std::string flag;
        std::string listOnly;
        std::string closed;
    };
    const std::vector<Engine> engines = {
        {"--no-tree", "directory not readable (13): " + (root / "listonly").string(),
         "directory not readable (13): " + (root / "closed").string()},
        {"--follow-links", "directory not readable: " + (root / "listonly").string(),
         "directory not readable: " + (root / "closed").string()},
    };
    for (const Engine& engine : engines) {
        SCOPED_TRACE(engine.flag);
        const auto measured = run({root.string(), engine.flag});
        // What was measured is printed, and the walk says it could not finish.
        ASSERT_EQ(measured.exitCode, 1) << measured.output;
        // The count is two, listonly and closed. The folder listonly/inner is not a third, since
        // it cannot be reached without entering its parent.
        EXPECT_EQ(Lines(measured.output, "error"),
                  (std::vector<std::vector<std::string>>{
                      {"error", "6", "disk analysis incomplete: 2 folders not read in full"}}))
            << measured.output;
        std::vector<std::string> warnings;
        for (const auto& line : Lines(measured.output, "warning"))
            warnings.push_back(line[1]);
        // Sorted because the order in which the walk meets the folders is not fixed here; closed
        // sorts before listonly, as in the expected list.
        std::sort(warnings.begin(), warnings.end());
        EXPECT_EQ(warnings, (std::vector<std::string>{engine.closed, engine.listOnly})) << measured.output;
        EXPECT_TRUE(Lines(measured.output, "empty").empty()) << measured.output;
        // Just open/a is measured. The link beside it leads to a file that cannot be reached and
        // adds neither a file nor a warning.
        EXPECT_NE(Lines(measured.output, "summary")[0][1].find("result=6 files=1 "), std::string::npos)
            << measured.output;

        // The same closed mode means something else at the root of the analysis: not a warning
        // with partial figures (6) but a failure with none (2). The second path is a file that
        // cannot be reached because its parent folder is closed.
        for (const fs::path& unreadable : {dir / "shut", dir / "shut/e"}) {
            const auto failed = run({unreadable.string(), engine.flag});
            EXPECT_EQ(failed.exitCode, 1) << failed.output;
            EXPECT_EQ(Lines(failed.output, "error"),
                      (std::vector<std::vector<std::string>>{
                          {"error", "2",
                           "disk analysis path not readable: " + unreadable.string() + ": Permission denied"}}))
                << failed.output;
            EXPECT_NE(Lines(failed.output, "summary")[0][1].find("result=2 files=0 dirs=0 bytes=0"),
                      std::string::npos);
        }
    }
}
