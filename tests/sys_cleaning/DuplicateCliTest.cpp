#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/CleanupTestSupport.h"
#include "tests/FreedFigures.h"
#include "tests/ReachableCopy.h"
#include "sys_cleaning/DuplicateAnalysisFeature.h"

namespace duplicate_cli_test {
namespace {

namespace fs = std::filesystem;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;

namespace {

using Fields = std::vector<std::string>;
using InodeSets = std::set<std::set<std::pair<uint64_t, uint64_t>>>;

std::vector<Fields> Lines(const std::string& output)
{
    std::vector<Fields> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        Fields fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t'))
            fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

cleanup_test::CommandResult Cli(std::vector<std::string> args)
{
    args.insert(args.begin(), {VEMTRA_CLEANUP_CLI, "duplicates"});
    return RunCommand(args, {}, true);
}

std::pair<uint64_t, uint64_t> InodeOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {0, 0};
    return {info.st_dev, info.st_ino};
}

// Groups as sets of inodes: two tools that pick different paths to one file
// still agree.
InodeSets CliGroups(const std::string& output)
{
    std::map<std::string, std::set<std::pair<uint64_t, uint64_t>>> groups;
    for (const Fields& line : Lines(output)) {
        if (line.size() >= 6 && line[0] == "dup")
            groups[line[1]].insert(InodeOf(line[5]));
    }
    InodeSets sets;
    for (const auto& [id, inodes] : groups)
        sets.insert(inodes);
    return sets;
}

// jdupes prints each group as paths, one a line, groups split by a blank line.
InodeSets JdupesGroups(const std::string& output)
{
    InodeSets sets;
    std::set<std::pair<uint64_t, uint64_t>> current;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!current.empty())
                sets.insert(current);
            current.clear();
        } else {
            current.insert(InodeOf(line));
        }
    }
    if (!current.empty())
        sets.insert(current);
    return sets;
}

void Shell(const std::string& script, const fs::path& dir)
{
    const auto run = RunCommand({"bash", "-ec", script, "tree", dir.string()});
    ASSERT_EQ(run.exitCode, 0) << script;
}

} // namespace

TEST(DuplicateCli, LinesSummaryAndRemoval)
{
    TempDir dir;
    Shell("cd $1; mkdir -p a b; dd if=/dev/urandom of=a/one bs=1000 count=3 status=none;"
          " cp a/one b/one; cp a/one b/two; dd if=/dev/urandom of=a/solo bs=1000 count=3 status=none;"
          " ln a/one a/one-hard; touch -d '2 days ago' b/two",
          dir.path());
    auto run = Cli({"--keep", "oldest", dir.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 5u) << run.output;
    size_t dups = 0;
    for (const Fields& line : lines) {
        if (line[0] == "name") {
            // The hard link is a further name of its copy, not a copy.
            EXPECT_EQ(line, (Fields{"name", "1", (dir / "a/one").string(), (dir / "a/one-hard").string()}));
            continue;
        }
        if (line[0] != "dup")
            continue;
        ++dups;
        ASSERT_EQ(line.size(), 6u);
        EXPECT_EQ(line[1], "1");
        EXPECT_EQ(line[3], "3000");
        EXPECT_EQ(line[4], line[5] == (dir / "b/two").string() ? "kept" : "copy");
    }
    EXPECT_EQ(dups, 3u);
    EXPECT_TRUE(std::regex_match(lines[4][1], std::regex("result=0 groups=1 files=3 scanned=5 reclaimable=6000 "
                                                         "removed=0 hardlinks=1 failed=0 freed=0 seconds=[0-9.]+")))
        << lines[4][1];

    run = Cli({"--keep", "oldest", "--remove", "quarantine", "--quarantine-dir", (dir / "q").string(),
               dir.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[4][1].find(" removed=2 "), std::string::npos) << lines[4][1];
    // Moved into the quarantine, the copies still take their space.
    EXPECT_NE(lines[4][1].find(" freed=0 "), std::string::npos) << lines[4][1];
    EXPECT_TRUE(fs::exists(dir / "b/two"));
    // Both copies went, the hard-linked one with both its names.
    EXPECT_FALSE(fs::exists(dir / "a/one-hard"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "q"), fs::directory_iterator()), 3);

    EXPECT_EQ(Cli({}).exitCode, 2);
    EXPECT_EQ(Cli({"--keep", "largest", dir.path().string()}).exitCode, 2);
    EXPECT_EQ(Cli({"--remove", "shred", dir.path().string()}).exitCode, 2);
}

TEST(DuplicateCli, SameSetsAsJdupes)
{
    if (!cleanup_test::HaveProgram("jdupes"))
        GTEST_FAIL() << "jdupes is not installed (scripts/install-deps.sh installs it)";
    TempDir dir;
    Shell("cd $1; mkdir -p x/y z .h;"
          " for i in 1 2 3 4 5 6; do dd if=/dev/urandom of=x/r$i bs=4096 count=$i status=none; done;"
          " dd if=/dev/urandom of=x/big bs=65536 count=5 status=none;"
          " cp x/r1 x/y/r1; cp x/r1 z/r1c; cp x/r3 z/r3c; cp x/big x/y/big; cp x/big .h/big;"
          // One byte changed, to one the random data does not already hold there.
          " other() { [ \"$(dd if=x/big bs=1 skip=$1 count=1 status=none)\" = X ] && echo Y || echo X; };"
          " cp x/big z/mid; other 163840 | dd of=z/mid bs=1 count=1 seek=163840 conv=notrunc status=none;"
          " cp x/big z/gap; other 100000 | dd of=z/gap bs=1 count=1 seek=100000 conv=notrunc status=none;"
          " cp x/big z/gap2; other 100000 | dd of=z/gap2 bs=1 count=1 seek=100000 conv=notrunc status=none;"
          " ln x/r2 z/r2-hard; ln -s ../x/r4 z/r4-link; printf same > z/s1; printf same > z/s2",
          dir.path());
    const auto ours = Cli({"--hidden", "--readonly", dir.path().string()});
    ASSERT_EQ(ours.exitCode, 0) << ours.output;
    const auto reference = RunCommand({"jdupes", "-r", "-q", dir.path().string()}, {}, true);
    ASSERT_EQ(reference.exitCode, 0);
    const InodeSets expected = JdupesGroups(reference.output);
    EXPECT_EQ(expected.size(), 5u) << reference.output;
    EXPECT_EQ(CliGroups(ours.output), expected) << ours.output << "\n---\n" << reference.output;
}

// A folder bound a second time inside the root shows every file twice; no
// copy may be taken away, since both paths are one file.
TEST(DuplicateCli, BindMountShowsOneFileTwice)
{
    if (const char* root = std::getenv("VEMTRA_TEST_BIND_ROOT"); root && cleanup_test::InChildRun()) {
        const fs::path base(root);
        if (RunCommand({"mount", "--bind", (base / "data").string(), (base / "again").string()}).exitCode != 0)
            GTEST_SKIP() << "bind mount refused";
        sys_cleaning::DuplicateOptions options;
        options.roots = {base.string()};
        options.removeDuplicates = true;
        const auto report = sys_cleaning::features::DuplicateAnalysisFeature().Analyze(options, nullptr);
        EXPECT_EQ(report.filesScanned, 2u);
        EXPECT_EQ(report.hardLinksSkipped, 1u);
        EXPECT_TRUE(report.groups.empty());
        EXPECT_EQ(report.removedBytes, 0u);
        EXPECT_TRUE(fs::exists(base / "data/file"));
        return;
    }
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "again");
    cleanup_test::WriteFile(dir / "data/file", std::string(5000, 'b'));
    const auto child = cleanup_test::RunSelf({"unshare", "-m", "--propagation", "private", "--"},
                                             "DuplicateCli.BindMountShowsOneFileTwice",
                                             {"VEMTRA_TEST_BIND_ROOT=" + dir.path().string()});
    if (child.output.find("[  FAILED  ]") != std::string::npos) {
        ADD_FAILURE() << child.output;
    } else if (child.exitCode != 0 || child.output.find("[  SKIPPED ]") != std::string::npos ||
               child.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        std::printf("a private mount namespace is not available here (exit %d): bind mount case skipped\n",
                    child.exitCode);
        GTEST_SKIP() << "unshare -m or mount not permitted";
    }
    EXPECT_TRUE(fs::exists(dir / "data/file"));
}

// Removal as a user would ask for it: following links, keeping the newest.
// The newest copy lies outside the root behind a link; the copy inside the
// root is what stays there, and only the link goes.
TEST(DuplicateCli, FollowedLinkOutOfTheRootIsNotKept)
{
    TempDir dir;
    const fs::path real = dir / "root/real.bin";
    const fs::path outside = dir / "outside/copy.bin";
    fs::create_directories(real.parent_path());
    fs::create_directories(outside.parent_path());
    const std::string content(30000, 'q');
    cleanup_test::WriteFile(real, content);
    cleanup_test::WriteFile(outside, content);
    fs::last_write_time(real, fs::last_write_time(outside) - std::chrono::hours(24));
    fs::create_symlink(outside, dir / "root/link.bin");
    const auto run = Cli({(dir / "root").string(), "--follow-links", "--keep", "newest", "--remove", "delete"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(cleanup_test::ReadFile(real), content);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
    EXPECT_EQ(cleanup_test::ReadFile(outside), content);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root/link.bin")));
    // The link went, the file it named stayed: nothing was freed.
    EXPECT_NE(run.output.find(" reclaimable=0 removed=1 "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" freed=0 "), std::string::npos) << run.output;
}

// Bytes the tree takes, each file once however many names it has, as du
// counts them.
uint64_t DiskBytes(const fs::path& dir)
{
    const auto run = RunCommand({"du", "-sb", dir.string()});
    return run.exitCode == 0 ? std::stoull(run.output) : 0;
}

std::set<std::string> JdupesPaths(const fs::path& dir)
{
    std::set<std::string> paths;
    std::istringstream in(RunCommand({"jdupes", "-r", "-q", dir.string()}, {}, true).output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            paths.insert(line);
    }
    return paths;
}

// Removing a name whose file keeps another name frees nothing: a copy goes
// with every name it has, a copy with a name outside the search stays, and
// what the run says it freed is what du sees go. jdupes then finds no pair
// the run resolved, and every content is still there.
TEST(DuplicateCli, HardLinkedCopyGoesWithAllItsNames)
{
    if (!cleanup_test::HaveProgram("jdupes"))
        GTEST_FAIL() << "jdupes is not installed (scripts/install-deps.sh installs it)";
    TempDir dir;
    Shell("cd $1; mkdir -p tree elsewhere; cd tree;"
          " head -c 1000000 /dev/urandom > a.bin; cp a.bin b.bin; ln b.bin z-link.bin;"
          " cp a.bin c.bin; ln c.bin ../elsewhere/c-outside.bin;"
          " head -c 300000 /dev/urandom > solo.bin; ln solo.bin solo-again.bin;"
          " touch -d '3 days ago' a.bin; touch -d '2 days ago' b.bin c.bin",
          dir.path());
    const fs::path tree = dir / "tree";
    const std::string digest = RunCommand({"sha256sum", (tree / "a.bin").string()}).output.substr(0, 64);

    const auto listed = Cli({"--keep", "oldest", tree.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // Only b.bin frees its bytes: c.bin keeps a name outside the tree, and
    // solo.bin's two names are one file, no pair at all.
    EXPECT_NE(listed.output.find(" reclaimable=1000000 "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("name\t1\t" + (tree / "b.bin").string() + "\t" + (tree / "z-link.bin").string()),
              std::string::npos)
        << listed.output;
    EXPECT_EQ(listed.output.find("solo"), std::string::npos) << listed.output;

    const uint64_t before = DiskBytes(tree);
    const uint64_t allocatedBefore = vemtra_test::DuAllocatedBytes(tree.string());
    const auto run = Cli({"--keep", "oldest", "--remove", "delete", tree.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const uint64_t after = DiskBytes(tree);
    EXPECT_EQ(before - after, 1000000u);
    const uint64_t freed = allocatedBefore - vemtra_test::DuAllocatedBytes(tree.string());
    EXPECT_GE(freed, 1000000u);
    EXPECT_NE(run.output.find(" freed=" + std::to_string(freed) + " "), std::string::npos) << run.output;

    std::set<std::string> resolved;
    for (const Fields& line : Lines(run.output)) {
        if (line.size() >= 6 && line[0] == "dup" && line[4] == "removed")
            resolved.insert(line[5]);
        if (line.size() >= 4 && line[0] == "name" && resolved.count(line[2]))
            resolved.insert(line[3]);
        if (line.size() >= 7 && line[5] == (tree / "c.bin").string()) {
            EXPECT_EQ(line[4], "refused");
            EXPECT_NE(line[6].find("further names outside the search"), std::string::npos) << line[6];
        }
    }
    EXPECT_EQ(resolved, (std::set<std::string>{(tree / "b.bin").string(), (tree / "z-link.bin").string()}));
    for (const std::string& path : JdupesPaths(tree))
        EXPECT_EQ(resolved.count(path), 0u) << path << " is still found by jdupes";
    for (const char* name : {"a.bin", "c.bin"})
        EXPECT_EQ(RunCommand({"sha256sum", (tree / name).string()}).output.substr(0, 64), digest) << name;
    EXPECT_TRUE(fs::exists(dir / "elsewhere/c-outside.bin"));
    EXPECT_TRUE(fs::exists(tree / "solo.bin") && fs::exists(tree / "solo-again.bin"));
}

// A copy another process still holds open gives its blocks back only once
// that process closes it: the removal counts it apart, as freed-later=, both
// for root and for an ordinary user who owns the copy (a process of root's
// holding it): the kernel answers the owner whether anyone else has it open.
TEST(DuplicateCli, ACopyHeldOpenIsFreedLater)
{
    for (const bool asUser : {false, true}) {
        SCOPED_TRACE(asUser ? "as the ordinary user" : "as root");
        if (asUser && ::geteuid() != 0)
            continue;
        const vemtra_test::ReachableCopy place;
        const fs::path tree = place.path() / "tree";
        Shell("mkdir -p $1; cd $1; head -c 300000 /dev/urandom > kept-a.bin; cp kept-a.bin held.bin;"
              " head -c 200000 /dev/urandom > kept-b.bin; cp kept-b.bin free.bin;"
              " touch -d '3 days ago' kept-a.bin kept-b.bin; chown -R " +
                  std::string(asUser ? "65534:65534" : "0:0") + " $1",
              tree);
        const uint64_t held = vemtra_test::StatAllocatedBytes((tree / "held.bin").string());
        const uint64_t free = vemtra_test::StatAllocatedBytes((tree / "free.bin").string());
        vemtra_test::FileHolder holder((tree / "held.bin").string());
        ASSERT_TRUE(holder.holding);
        std::vector<std::string> argv;
        if (asUser)
            argv = place.asOrdinaryUser();
        argv.insert(argv.end(), {asUser ? cleanup_test::PutCleanupCli(place) : std::string(VEMTRA_CLEANUP_CLI),
                                 "duplicates", "--keep", "oldest", "--remove", "delete", tree.string()});
        const auto run = RunCommand(argv, {}, true);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(" removed=2 hardlinks=0 failed=0 freed=" + std::to_string(free) +
                                  " freed-later=" + std::to_string(held) + " seconds="),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(fs::exists(tree / "held.bin"));
    }
}

// A relative folder names the folder it is from the working folder, and is
// judged as that absolute path: the duplicates in it are removed, the same
// file gets one verdict by either name, and a run whose every copy the
// policy refuses (here a dot-folder of the home) fails.
TEST(DuplicateCli, RelativeRootIsJudgedAsItsAbsolutePath)
{
    TempDir dir;
    Shell("cd $1; mkdir -p work/rdr.x home/.stash;"
          " head -c 5000 /dev/urandom > work/rdr.x/a; cp work/rdr.x/a work/rdr.x/b; touch -d '1 day ago' work/rdr.x/a;"
          " head -c 5000 /dev/urandom > home/.stash/a; cp home/.stash/a home/.stash/b",
          dir.path());
    const std::vector<std::string> env = {"HOME=" + (dir / "home").string()};
    const auto in = [&](const fs::path& folder, std::vector<std::string> args) {
        args.insert(args.begin(), {"bash", "-c", "cd \"$0\" && exec \"$@\"", folder.string(), VEMTRA_CLEANUP_CLI});
        return RunCommand(args, env, true);
    };

    const auto policy = in(dir / "work", {"policy", "rdr.x/a", (dir / "work/rdr.x/a").string()});
    EXPECT_NE(policy.output.find("allowed=2 protected=0"), std::string::npos) << policy.output;

    const auto removed = in(dir / "work", {"duplicates", "--keep", "oldest", "--remove", "delete", "rdr.x"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_NE(removed.output.find("removed\t" + (dir / "work/rdr.x/b").string() + "\tdeleted"), std::string::npos)
        << removed.output;
    EXPECT_TRUE(fs::exists(dir / "work/rdr.x/a"));
    EXPECT_FALSE(fs::exists(dir / "work/rdr.x/b"));

    const auto refused = in(dir / "home", {"duplicates", "--remove", "delete", ".stash", "--hidden"});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("error\t2\tno copy was removed: every one was refused"), std::string::npos)
        << refused.output;
    EXPECT_TRUE(fs::exists(dir / "home/.stash/a") && fs::exists(dir / "home/.stash/b"));
}

} // namespace
} // namespace duplicate_cli_test
