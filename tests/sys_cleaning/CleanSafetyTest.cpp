// What a clean leaves on disk when the plan is stale, tampered with or raced:
// every case is judged by the files themselves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/CleanupTestSupport.h"
#include "tests/FreedFigures.h"
#include "sys_cleaning/CleanupEngine.h"

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features::common;
using cleanup_test::RunCommand;
using cleanup_test::PlaceFile;
using cleanup_test::TempDir;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// also shows that the file is still there.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at the entry itself and does not follow it, so a link counts as existing even when its
// target is gone.
bool Exists(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The target as an analysis records it now.
CleanTarget Planned(const fs::path& path, ItemType type = ItemType::File)
{
    CleanTarget target;
    target.ruleId = "test.rule";
    target.path = path.string();
    target.itemType = type;
    struct stat info {};
    // A path that cannot be examined gives a target without a recorded identity instead of failing
    // here.
    if (::lstat(path.c_str(), &info) == 0) {
        target.identity.recorded = true;
        target.identity.directory = S_ISDIR(info.st_mode);
        target.identity.device = info.st_dev;
        target.identity.inode = info.st_ino;
        // A folder's size is recorded as 0, so its identity does not depend on how large the file
        // system makes the folder itself.
        target.identity.size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
        target.identity.modifiedSeconds = info.st_mtim.tv_sec;
        target.identity.modifiedNanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec);
    }
    return target;
}

// The same target with its identity wiped: the clean is left with the path and the item type to
// judge by.
CleanTarget Unrecorded(const fs::path& path, ItemType type = ItemType::File)
{
    CleanTarget target = Planned(path, type);
    target.identity = {};
    return target;
}

// Runs the engine in this process on a plan made of the given targets and roots. The receipt goes
// into the temporary folder itself, beside the work folder that the tests clean.
CleanReceipt Clean(const TempDir& dir, std::vector<CleanTarget> targets, std::vector<std::string> roots,
                   const CleanSystem& system = {})
{
    CleanPlan plan;
    plan.targets = std::move(targets);
    plan.roots = std::move(roots);
    CleanOptions options;
    options.receiptPath = (dir / "receipt.json").string();
    CleanupEngine engine;
    engine.system = system;
    // Set after the copy above, which would otherwise put the caller's sleep back. Waits inside
    // the engine then take no time.
    engine.system.sleep = [](std::chrono::milliseconds) {};
    return engine.Clean(plan, options, nullptr);
}

bool Root()
{
    return ::geteuid() == 0;
}

} // namespace

TEST(CleanSafety, IdentityAndTypeChanges)
{
    TempDir dir;
    const fs::path work = dir / "work";
    struct Case {
        const char* name;
        ItemType type;
        // When false, the target goes into the plan without its identity, so a change of size or
        // time has nothing to be compared with.
        bool recorded;
        // Changes the entry after the analysis; empty: left as it was.
        std::function<void(const fs::path&)> change;
        const char* message;
        bool removed;
    };
    // Adds 4 bytes, so size and modification time both move while the inode stays.
    const auto grow = [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; };
    // Moves the modification time alone: content, size and inode stay as recorded. UTIME_OMIT
    // leaves the access time as it is.
    const auto touch = [](const fs::path& p) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    // Puts a folder with two files where the planned file was. Both files must survive, since the
    // plan spoke of a single file.
    const auto toFolder = [](const fs::path& p) {
        fs::remove(p);
        PlaceFile(p / "inner/keep.txt", "inner");
        PlaceFile(p / "keep2.txt", "second");
    };
    // Swaps in another file with the same content, size and modification time, so the inode is
    // what gives it away. The new file is made while the old one still exists, hence the two
    // cannot share an inode.
    const auto replaced = [](const fs::path& p) {
        struct stat before {};
        ::lstat(p.c_str(), &before);
        PlaceFile(p.string() + ".new", Read(p));
        fs::rename(p.string() + ".new", p);
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    };
    // Moves the planned folder aside and leaves a link to the outside folder under its name, so a
    // clean that followed it would delete files elsewhere.
    const auto toLink = [&](const fs::path& p) {
        fs::rename(p, p.string() + ".moved");
        fs::create_directory_symlink(dir / "outside", p);
    };
    // Without a recorded identity the grown file is still a file and goes, but the one that became
    // a folder no longer fits its type and stays. The plain folder counts 3 entries: a.tmp, sub
    // and the folder itself.
    const Case cases[] = {
        {"same.tmp", ItemType::File, true, nullptr, "deleted", true},
        {"grown.tmp", ItemType::File, true, grow, "changed since analysis", false},
        {"touched.tmp", ItemType::File, true, touch, "changed since analysis", false},
        {"replaced.tmp", ItemType::File, true, replaced, "changed since analysis", false},
        {"became-folder.tmp", ItemType::File, true, toFolder, "changed since analysis", false},
        {"old-plan-folder.tmp", ItemType::File, false, toFolder, "changed since analysis", false},
        {"old-plan-file.tmp", ItemType::File, false, grow, "deleted", true},
        {"folder", ItemType::Directory, true, nullptr, "removed entries: 3", true},
        {"folder-to-link", ItemType::Directory, true, toLink, "changed since analysis", false},
        {"line\nbreak\xFF.tmp", ItemType::File, true, nullptr, "deleted", true},
    };
    PlaceFile(dir / "outside/secret.txt", "secret");
    std::vector<CleanTarget> targets;
    for (const Case& c : cases) {
        if (c.type == ItemType::Directory)
            PlaceFile(work / c.name / "sub/a.tmp", "a");
        else
            PlaceFile(work / c.name, std::string("content of ") + c.name);
        // Identities are taken here, before the loop below makes any change, as an analysis that
        // ran earlier would have them.
        targets.push_back(c.recorded ? Planned(work / c.name, c.type) : Unrecorded(work / c.name, c.type));
    }
    // A name that differs from a planned one only in its last bytes stays.
    PlaceFile(work / "line\nbreak\xFE.tmp", "neighbour");
    for (const Case& c : cases) {
        if (c.change)
            c.change(work / c.name);
    }
    const CleanReceipt receipt = Clean(dir, targets, {work.string()});
    ASSERT_EQ(receipt.items.size(), std::size(cases));
    // Receipt items come in the order of the plan's targets, so an index pairs an item with its
    // case.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(receipt.items[i].message, c.message) << c.name;
        EXPECT_EQ(Exists(work / c.name), !c.removed) << c.name;
    }
    EXPECT_EQ(Read(work / "became-folder.tmp/inner/keep.txt"), "inner");
    EXPECT_EQ(Read(work / "became-folder.tmp/keep2.txt"), "second");
    EXPECT_EQ(Read(work / "old-plan-folder.tmp/inner/keep.txt"), "inner");
    // The appended bytes are there too: a refused file is left exactly as the change made it.
    EXPECT_EQ(Read(work / "grown.tmp"), "content of grown.tmpmore");
    EXPECT_EQ(Read(work / "folder-to-link.moved/sub/a.tmp"), "a");
    EXPECT_EQ(Read(dir / "outside/secret.txt"), "secret");
    EXPECT_EQ(Read(work / "line\nbreak\xFE.tmp"), "neighbour");
    // Refusals are the clean doing its job: the run itself succeeded.
    EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
}

// Here the entries themselves have not changed; it is their place that must be refused, whether
// the path is protected, leads through a link or lies outside the roots.
TEST(CleanSafety, PlacesAPlanMayNotName)
{
    TempDir dir;
    const fs::path work = dir / "work";
    PlaceFile(work / "a.tmp", "a");
    PlaceFile(dir / "outside/a.tmp", "outside");
    PlaceFile(dir / "outside/sub/b.tmp", "deep outside");
    fs::create_directory_symlink(dir / "outside", work / "link");
    PlaceFile(dir / "beside/c.tmp", "beside the root");
    // Names a file that exists and lies inside the root, so the refusal is due to the relative
    // form and not to a missing file.
    const std::string relative = fs::relative(work / "a.tmp", fs::current_path()).string();
    struct Case {
        std::string path;
        const char* message;
    };
    // The path with ".." begins with the root's own text, so comparing prefixes alone would let it
    // through. The link rows begin inside the root as well but end up in the outside folder. The
    // last row is the root's parent, whose removal would take the root with it.
    const Case cases[] = {
        {"/", "target is protected"},
        {(work / "../outside/a.tmp").string(), "target is protected"},
        {relative, "target is protected"},
        {(work / "link/a.tmp").string(), "path passes through a link"},
        {(work / "link/sub").string(), "path passes through a link"},
        {(dir / "beside/c.tmp").string(), "target lies outside the analysed roots"},
        {dir.path().string(), "target lies outside the analysed roots"},
    };
    std::vector<CleanTarget> targets;
    for (const Case& c : cases) {
        // No identity is recorded, so none of these can be refused as changed. Files are listed as
        // folders too, and the message about the place still has to win over the wrong type.
        CleanTarget target = Unrecorded(c.path, ItemType::Directory);
        targets.push_back(target);
    }
    const CleanReceipt receipt = Clean(dir, targets, {work.string()});
    ASSERT_EQ(receipt.items.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(receipt.items[i].message, cases[i].message) << cases[i].path;
        EXPECT_FALSE(receipt.items[i].ok) << cases[i].path;
    }
    EXPECT_EQ(Read(work / "a.tmp"), "a");
    EXPECT_EQ(Read(dir / "outside/a.tmp"), "outside");
    EXPECT_EQ(Read(dir / "outside/sub/b.tmp"), "deep outside");
    EXPECT_EQ(Read(dir / "beside/c.tmp"), "beside the root");

    // A plan that records no root has no place it may clean.
    const CleanReceipt unrooted = Clean(dir, {Unrecorded(work / "link/a.tmp"), Unrecorded(work / "a.tmp")}, {});
    // The second target is an ordinary file directly in the work folder, and it is refused just
    // like the one behind the link.
    EXPECT_EQ(unrooted.items[0].message, "plan names no analysed roots");
    EXPECT_EQ(unrooted.items[1].message, "plan names no analysed roots");
    EXPECT_EQ(Read(dir / "outside/a.tmp"), "outside");
    EXPECT_EQ(Read(work / "a.tmp"), "a");
}

// Swaps an entry for a link at three levels: the target itself, a folder inside the target and a
// folder above it. The hook runs when the clean turns to a target, so checks made before that
// moment are out of date. The first and the last are refused, while the middle one is cleaned
// without following the link.
TEST(CleanSafety, SwapAtThePauseSeam)
{
    TempDir dir;
    const fs::path work = dir / "work";
    PlaceFile(dir / "outside/secret.txt", "secret");
    PlaceFile(work / "planned/a.tmp", "a");
    PlaceFile(work / "tree/sub/b.tmp", "b");
    PlaceFile(work / "tree/c.tmp", "c");
    PlaceFile(work / "files/sub/d.tmp", "d");
    PlaceFile(dir / "outside/d.tmp", "outside d");
    const std::vector<CleanTarget> targets = {Planned(work / "planned", ItemType::Directory),
                                              Planned(work / "tree", ItemType::Directory),
                                              Planned(work / "files/sub/d.tmp")};
    CleanSystem system;
    // Each target is changed the moment the clean turns to it.
    system.beforeExecute = [&](const CleanTarget& target) {
        if (target.path == (work / "planned").string()) {
            fs::rename(work / "planned", work / "planned.moved");
            fs::create_directory_symlink(dir / "outside", work / "planned");
        } else if (target.path == (work / "tree").string()) {
            // Renaming inside tree also changes the modification time of tree itself, yet the
            // folder is still cleaned: new content in a planned folder does not make it a
            // different folder.
            fs::rename(work / "tree/sub", work / "tree/sub.moved");
            fs::create_directory_symlink(dir / "outside", work / "tree/sub");
        } else {
            fs::rename(work / "files/sub", work / "files/sub.moved");
            fs::create_directory_symlink(dir / "outside", work / "files/sub");
        }
    };
    const CleanReceipt receipt = Clean(dir, targets, {work.string()}, system);
    ASSERT_EQ(receipt.items.size(), 3u);
    EXPECT_EQ(receipt.items[0].message, "changed since analysis");
    // The link as a link, sub.moved with b.tmp, c.tmp and the folder itself.
    EXPECT_EQ(receipt.items[1].message, "removed entries: 5");
    EXPECT_EQ(receipt.items[2].message, "path passes through a link");
    EXPECT_EQ(Read(dir / "outside/secret.txt"), "secret");
    // Has the same name as the planned d.tmp, so a clean that went through the swapped parent
    // would have found a file to delete here.
    EXPECT_EQ(Read(dir / "outside/d.tmp"), "outside d");
    EXPECT_EQ(Read(work / "planned.moved/a.tmp"), "a");
    EXPECT_TRUE(fs::is_symlink(work / "planned"));
    EXPECT_FALSE(Exists(work / "tree"));
    // The planned file survives under its new place; the clean does not go looking for it.
    EXPECT_EQ(Read(work / "files/sub.moved/d.tmp"), "d");
}

// Removes a chain of 3000 nested folders, which a clean that kept one descriptor open per level,
// or built full paths, could fail on.
TEST(CleanSafety, DeepTreeIsRemovedWithFewDescriptors)
{
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work / "deep");
    int fd = ::open((work / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    constexpr int kDepth = 3000;
    // Goes down by descriptor because the full path would be over 6000 bytes, more than Linux
    // accepts in one call. The parent is closed as soon as the child is open, so no more than two
    // levels are held at a time.
    for (int level = 0; level < kDepth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int file = ::openat(fd, "bottom.tmp", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "bottom", 6), 6);
    ::close(file);
    ::close(fd);
    // Measured before the clean, while there is still something to measure.
    const uint64_t allocated = vemtra_test::DuAllocatedBytes((work / "deep").string());
    const CleanReceipt receipt = Clean(dir, {Planned(work / "deep", ItemType::Directory)}, {work.string()});
    ASSERT_EQ(receipt.items.size(), 1u);
    // 3000 nested folders, bottom.tmp and the deep folder itself make 3002.
    EXPECT_EQ(receipt.items[0].message, "removed entries: " + std::to_string(kDepth + 2));
    EXPECT_EQ(receipt.items[0].bytesFreed, allocated);
    EXPECT_FALSE(Exists(work / "deep"));
    EXPECT_TRUE(Exists(work));
}

// The tables above again, as an ordinary user where this runs as root.
TEST(CleanSafety, TablesAsAnOrdinaryUser)
{
    // Also ends the matter in the child run started below, which is no longer root.
    if (!Root())
        GTEST_SKIP() << "already an ordinary user: the tables ran as one";
    if (!cleanup_test::HaveProgram("setpriv"))
        GTEST_SKIP() << "setpriv is not installed";
    // The names are a Google Test filter joined by colons. Adding a test to it means raising the
    // count expected below.
    const auto child = cleanup_test::RunSelfAsOrdinaryUser(
        "CleanSafety.IdentityAndTypeChanges:CleanSafety.PlacesAPlanMayNotName:CleanSafety.SwapAtThePauseSeam:"
        "CleanSafety.DeepTreeIsRemovedWithFewDescriptors",
        {"HOME=/nonexistent", "TMPDIR=/tmp"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Skipped tests leave the exit code at 0 as well, so the count is what shows that all four ran
    // and passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 4 tests"), std::string::npos) << child.output;
}

TEST(CleanSafety, MountsInsideTargetsAreLeftAlone)
{
    // The first pass starts this same test again in a process with private mounts, so the mounts
    // made below do not reach the rest of the system. A non-empty answer is the reason why that
    // was not possible, and the test is then skipped. The child run goes on past this block.
    if (!cleanup_test::InChildRun()) {
        if (const std::string why = cleanup_test::RunSelfInPrivateMounts("CleanSafety.MountsInsideTargetsAreLeftAlone");
            !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    TempDir dir;
    const fs::path work = dir / "work";
    PlaceFile(dir / "elsewhere/keep.txt", "bound");
    PlaceFile(work / "target/plain.txt", "plain");
    PlaceFile(work / "target/sub/x.tmp", "x");
    fs::create_directories(work / "target/bound");
    fs::create_directories(work / "target/sub/tmpfs");
    PlaceFile(work / "mounted/y.tmp", "y");
    // A bind mount from the same temporary folder has the same device number as its surroundings,
    // so comparing device numbers would not reveal it. The tmpfs below has a number of its own,
    // which covers the other kind.
    ASSERT_EQ(::mount((dir / "elsewhere").c_str(), (work / "target/bound").c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", (work / "target/sub/tmpfs").c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    // Written after the mount, so the file lies on the tmpfs and not in the folder beneath it.
    PlaceFile(work / "target/sub/tmpfs/z.tmp", "on tmpfs");
    fs::create_directories(work / "mountpoint");
    ASSERT_EQ(::mount((dir / "elsewhere").c_str(), (work / "mountpoint").c_str(), nullptr, MS_BIND, nullptr), 0);

    // Recorded with the mounts already in place, so nothing here counts as changed. The three
    // targets are a file inside a mount, a mount point itself and a folder with two mounts in it.
    const CleanReceipt receipt = Clean(dir,
                                       {Planned(work / "mountpoint/keep.txt"),
                                        Planned(work / "mountpoint", ItemType::Directory),
                                        Planned(work / "target", ItemType::Directory)},
                                       {work.string()});
    ASSERT_EQ(receipt.items.size(), 3u);
    EXPECT_EQ(receipt.items[0].message, "path crosses a mount point");
    EXPECT_FALSE(receipt.items[1].ok);
    EXPECT_FALSE(receipt.items[2].ok);
    // Named in the order the folders list them, which is the file system's.
    const std::string left = "removed entries: 2; mount points left in place: ";
    // The 2 removed entries are plain.txt and x.tmp. The folders target and sub have to stay
    // because each still holds a mount point, and the item therefore counts as not ok.
    EXPECT_THAT(receipt.items[2].message, ::testing::AnyOf(left + "sub/tmpfs, bound", left + "bound, sub/tmpfs"));
    EXPECT_EQ(Read(dir / "elsewhere/keep.txt"), "bound");
    // Read through the mount: the clean must neither empty the mounted folder nor detach it.
    EXPECT_EQ(Read(work / "target/bound/keep.txt"), "bound");
    EXPECT_EQ(Read(work / "target/sub/tmpfs/z.tmp"), "on tmpfs");
    EXPECT_FALSE(Exists(work / "target/plain.txt"));
    EXPECT_FALSE(Exists(work / "target/sub/x.tmp"));
    ::umount2((work / "target/bound").c_str(), MNT_DETACH);
    ::umount2((work / "target/sub/tmpfs").c_str(), MNT_DETACH);
    ::umount2((work / "mountpoint").c_str(), MNT_DETACH);
}

namespace {

// The parts go in at the front, last part first: Cli({"clean"}, {"HOME=/x"}) runs env HOME=/x
// timeout 300, then the program and clean.
cleanup_test::CommandResult Cli(std::vector<std::string> args, std::vector<std::string> env = {})
{
    // A ceiling of minutes: a clean that waits on a FIFO fails instead of hanging.
    args.insert(args.begin(), {"timeout", "300", VEMTRA_CLEANUP_CLI});
    // Through env(1), so that a variable set here replaces the inherited one.
    args.insert(args.begin(), env.begin(), env.end());
    args.insert(args.begin(), "env");
    return RunCommand(args, {}, true);
}

// The plan's line for a recorded identity, with tabs between the fields in the order kind, device,
// inode, size, seconds, nanoseconds. It describes the path as it is at the call, so the path must
// exist and have its final content by then.
std::string IdentityLine(const fs::path& path)
{
    const CleanTarget target = Planned(path);
    const TargetIdentity& id = target.identity;
    return "identity\t" + std::string(id.directory ? "folder" : "file") + "\t" + std::to_string(id.device) + "\t" +
           std::to_string(id.inode) + "\t" + std::to_string(id.size) + "\t" + std::to_string(id.modifiedSeconds) +
           "\t" + std::to_string(id.modifiedNanoseconds);
}

// Asks for the type without opening the entry, since opening a FIFO can block until another
// process takes the other end.
bool IsFifo(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

struct SeamRun {
    // Output and exit code of cleanup-cli.
    cleanup_test::CommandResult clean;
    // The same for the shell that did the swap as the other user.
    cleanup_test::CommandResult other;
};

// Runs cleanup-cli held at its pause seam while a second user (uid 65534)
// runs the shell commands swap in folder, with "$1" standing for linkTarget.
SeamRun CleanWhileAnotherUserSwaps(const TempDir& dir, const std::vector<std::string>& args,
                                   const std::string& swap, const fs::path& linkTarget, const fs::path& folder)
{
    const fs::path pause = dir / "pause";
    fs::create_directories(pause);
    // The umask may narrow the mode given to mkfifo, so it is set again: the other user must be
    // able to open both FIFOs.
    for (const char* fifo : {"started", "resume"}) {
        EXPECT_EQ(::mkfifo((pause / fifo).c_str(), 0666), 0);
        ::chmod((pause / fifo).c_str(), 0666);
    }
    // The read blocks until the clean reports that it has started, and the clean waits until
    // something arrives in resume. The semicolon before the last command matters: resume is
    // written even when the swap fails, so the clean is not left waiting. $2 is the folder and $3
    // the pause folder; the extra "sh" in the command fills $0.
    const std::string script =
        std::string("cd \"$2\" && read line < \"$3/started\" && ") + swap + "; echo go > \"$3/resume\"";
    SeamRun run;
    // Runs in a thread because both programs have to be alive at once, each waiting for the other.
    // The two write to different members of run, and the join makes both results complete before
    // it is returned.
    std::thread other([&] {
        run.other = RunCommand({"timeout", "300", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh",
                                "-c", script, "sh", linkTarget.string(), folder.string(), pause.string()});
    });
    run.clean = Cli(args, {"VEMTRA_CLEAN_PAUSE_DIR=" + pause.string()});
    other.join();
    return run;
}

} // namespace

// Aims the plan or the receipt at something that is not a regular file. The run has to fail with a
// message instead of blocking on a FIFO, and the thing it was aimed at must still be there as it
// was.
TEST(CleanSafetyCli, ReceiptsAndPlansOnlyAsRegularFiles)
{
    TempDir dir;
    PlaceFile(dir / "work/a.tmp", "a");
    // A valid plan: a root line, then a target line with its path in the last field, followed by
    // the identity line of that target. The rows that use it can therefore fail on the receipt
    // alone.
    PlaceFile(dir / "plan.txt", "root\t" + (dir / "work").string() + "\ntarget\tr\tfile\tdelete\tsafe\t1\t-\t" +
                                    (dir / "work/a.tmp").string() + "\n" + IdentityLine(dir / "work/a.tmp") + "\n");
    ASSERT_EQ(::mkfifo((dir / "receipt-fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "plan-fifo").c_str(), 0600), 0);
    struct Case {
        std::string plan;
        std::string receipt;
        const char* error;
    };
    // The first row has a bad plan and a good receipt path; the others have it the other way
    // round.
    std::vector<Case> cases = {
        {(dir / "plan-fifo").string(), (dir / "r.json").string(), "plan is not a regular file: "},
        {(dir / "plan.txt").string(), (dir / "receipt-fifo").string(), "failed to write receipt: "},
        {(dir / "plan.txt").string(), (dir / "work").string(), "failed to write receipt: "},
    };
    // A private copy of the null device: the real one is never aimed at.
    const fs::path device = dir / "null-copy";
    if (Root()) {
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        cases.push_back({(dir / "plan.txt").string(), device.string(), "failed to write receipt: "});
    }
    for (const Case& c : cases) {
        // Even a dry run has a receipt to write, so a bad receipt path fails here too, while a.tmp
        // stays in every case.
        const auto run = Cli({"clean", "--plan", c.plan, "--receipt", c.receipt, "--dry-run"});
        EXPECT_EQ(run.exitCode, 1) << c.plan << " " << c.receipt << "\n" << run.output;
        EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
    }
    // Writing a receipt by putting a new file over the old name would have turned the FIFO into a
    // regular file.
    EXPECT_TRUE(IsFifo(dir / "receipt-fifo"));
    EXPECT_TRUE(IsFifo(dir / "plan-fifo"));
    EXPECT_TRUE(fs::is_directory(dir / "work"));
    if (Root()) {
        struct stat info {};
        ASSERT_EQ(::lstat(device.c_str(), &info), 0);
        // Both type and device number are compared, so a regular file or another device under that
        // name would be noticed.
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(info.st_rdev, makedev(1, 3));
    }
    EXPECT_EQ(Read(dir / "work/a.tmp"), "a");
}

// Lines that end in a carriage return and a newline must be read like others, without losing a
// carriage return that belongs to a file name.
TEST(CleanSafetyCli, PlanWithCarriageReturnLineEnds)
{
    TempDir dir;
    const fs::path work = dir / "work";
    PlaceFile(work / "a.tmp", "a");
    PlaceFile(work / "cr\r", "named with a carriage return");
    PlaceFile(work / "cr", "its neighbour");
    std::string plan = "root\t" + work.string() + "\r\n";
    plan += "target\tr\tfile\tdelete\tsafe\t1\t-\t" + (work / "a.tmp").string() + "\r\n" +
            IdentityLine(work / "a.tmp") + "\r\n";
    // In the plan the name's own carriage return is written as a backslash and an r, and the raw
    // one after it is the line end. Were the escaped one dropped as well, the target would be the
    // neighbour cr.
    plan += "target\tr\tfile\tdelete\tsafe\t28\t-\t" + work.string() + "/cr\\r\r\n" + IdentityLine(work / "cr\r") +
            "\r\n";
    PlaceFile(dir / "plan.txt", plan);
    const uint64_t allocated = vemtra_test::DuAllocatedBytes({(work / "a.tmp").string(), (work / "cr\r").string()});
    const auto run = Cli({"clean", "--plan", (dir / "plan.txt").string(), "--receipt", (dir / "r.json").string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The space after the number is part of the search, so a freed size of 4096 does not match
    // 40960.
    EXPECT_NE(run.output.find("freed=" + std::to_string(allocated) + " "), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(work / "a.tmp"));
    EXPECT_FALSE(Exists(work / "cr\r"));
    EXPECT_EQ(Read(work / "cr"), "its neighbour");
}

// Root cleans a shared sticky folder while its owner, another user, swaps a
// planned entry for a link into a folder only root may enter.
TEST(CleanSafetyCli, SecondUserSwapsAtThePauseSeam)
{
    // Acting as uid 65534 and changing ownership both take root; elsewhere the test is skipped.
    if (!Root() || !cleanup_test::HaveProgram("setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as a second user";
    struct Case {
        const char* name;
        // The fields that follow the rule in a plan's target line. The last one is a path that the
        // loop turns into an absolute one.
        std::string targetLine; // relative to the shared folder
        const char* swap;       // shell commands run as the other user in the shared folder
        const char* outcome;
        const char* message;
    };
    // The first row swaps the target, the second a folder inside it and the third the target's
    // parent. The second removes 3 entries, namely a.tmp, the link sub as a link, and planned;
    // what was moved lies outside planned by then.
    const Case cases[] = {
        {"folder-for-link", "directory\tdelete\tsafe\t0\t-\tplanned",
         "mv planned moved && ln -s \"$1\" planned", "refused", "changed since analysis"},
        {"subfolder-for-link", "directory\tdelete\tsafe\t0\t-\tplanned",
         "mv planned/sub moved && ln -s \"$1\" planned/sub", "done", "removed entries: 3"},
        {"parent-for-link", "file\tdelete\tsafe\t1\t-\tplanned/sub/f.tmp",
         "mv planned/sub moved && ln -s \"$1\" planned/sub", "refused", "path passes through a link"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path shared = dir / "shared";
        const fs::path rootOnly = dir / "root-only";
        // The folder gets mode 01777: anyone may create entries in it, but the sticky bit lets
        // users rename only their own. That is why planned is handed to the second user further
        // down.
        fs::create_directories(shared);
        ::chmod(shared.c_str(), 01777);
        PlaceFile(rootOnly / "secret.txt", "secret");
        // Named like the planned f.tmp, so a clean that followed the link with root's rights would
        // find a file to delete.
        PlaceFile(rootOnly / "f.tmp", "root's f");
        ::chmod(rootOnly.c_str(), 0700);
        PlaceFile(shared / "planned/a.tmp", "a");
        PlaceFile(shared / "planned/sub/f.tmp", "f");
        RunCommand({"chown", "-R", "65534:65534", (shared / "planned").string()});
        // The text after the last tab is the relative path. For the first row the target becomes
        // shared/planned, and the plan line is written with that full path in its place.
        const std::string line = "target\tr\t" + c.targetLine;
        const fs::path target = shared / line.substr(line.rfind('\t') + 1);
        PlaceFile(dir / "plan.txt", "root\t" + shared.string() + "\n" + line.substr(0, line.rfind('\t') + 1) +
                                        target.string() + "\n" + IdentityLine(target) + "\n");
        const SeamRun seam = CleanWhileAnotherUserSwaps(
            dir, {"clean", "--plan", (dir / "plan.txt").string(), "--receipt", (dir / "r.json").string()}, c.swap,
            rootOnly, shared);
        const cleanup_test::CommandResult& helper = seam.other;
        const cleanup_test::CommandResult& run = seam.clean;
        EXPECT_EQ(helper.exitCode, 0) << c.name;
        // With position 0, rfind looks at the start of the output only, so the item's line has to
        // come first.
        EXPECT_EQ(run.output.rfind(std::string("item\t") + c.outcome + "\t", 0), 0u) << c.name << "\n" << run.output;
        // The tabs around the message make it match a whole field and not a part of a longer one.
        EXPECT_NE(run.output.find(std::string("\t") + c.message + "\t"), std::string::npos) << c.name << "\n"
                                                                                           << run.output;
        EXPECT_EQ(Read(rootOnly / "secret.txt"), "secret") << c.name;
        EXPECT_EQ(Read(rootOnly / "f.tmp"), "root's f") << c.name;
        // What the other user moved aside is theirs and stays.
        const bool folderMoved = c.name == std::string("folder-for-link");
        // The first row moved all of planned, so f.tmp lies one folder deeper there than in the
        // other two, which moved sub alone.
        EXPECT_EQ(Read(shared / (folderMoved ? "moved/sub/f.tmp" : "moved/f.tmp")), "f") << c.name;
        // A refused target leaves the other user's link in place, whereas the cleaned folder is
        // gone together with the link inside it.
        if (folderMoved)
            EXPECT_TRUE(fs::is_symlink(shared / "planned"));
        else if (c.name == std::string("subfolder-for-link"))
            EXPECT_FALSE(Exists(shared / "planned"));
        else
            EXPECT_TRUE(fs::is_symlink(shared / "planned/sub"));
    }
}

// Root cleans with its quarantine or receipt in a folder another user owns,
// who swaps that folder for a link into a root-only folder, or puts a FIFO
// where the receipt goes, the moment the clean starts.
TEST(CleanSafetyCli, QuarantineAndReceiptPlacesSwappedAtThePauseSeam)
{
    // Needs root twice over: for the clean itself and to start the swap under another uid.
    if (!Root() || !cleanup_test::HaveProgram("setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as a second user";
    struct Case {
        const char* name;
        std::vector<std::string> options; // "@" stands for the other user's folder
        const char* swap;                 // run as the other user in that folder's parent
        const char* message;
        // Whether the planned file is still there after the run.
        bool targetStays;
    };
    // Without a quarantine the file must not be deleted instead, so the first target stays. The
    // other two rows fail on the receipt, and by then the target is already gone. The first row
    // keeps its receipt outside the swapped folder, so the quarantine is what fails there.
    const Case cases[] = {
        {"quarantine folder for link", {"--quarantine-all", "--quarantine-dir", "@/q", "--receipt", "@/../r.json"},
         "mv theirs/q theirs/q-moved && ln -s \"$1\" theirs/q", "failed to create quarantine", true},
        {"receipt folder for link", {"--receipt", "@/receipts/r.json"},
         "mv theirs/receipts theirs/receipts-moved && ln -s \"$1\" theirs/receipts", "failed to write receipt: ",
         false},
        {"FIFO at the receipt", {"--receipt", "@/receipts/r.json"}, "mkfifo theirs/receipts/r.json",
         "failed to write receipt: ", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path rootOnly = dir / "root-only";
        const fs::path theirs = dir / "theirs";
        PlaceFile(rootOnly / "secret.txt", "secret");
        ::chmod(rootOnly.c_str(), 0700);
        fs::create_directories(theirs / "q");
        fs::create_directories(theirs / "receipts");
        // The second user must own these folders to rename or fill them, while their parent stays
        // root's.
        RunCommand({"chown", "-R", "65534:65534", theirs.string()});
        const fs::path target = dir / "work/a.tmp";
        PlaceFile(target, "a");
        PlaceFile(dir / "plan.txt", "root\t" + (dir / "work").string() + "\ntarget\tr\tfile\tdelete\tsafe\t1\t-\t" +
                                        target.string() + "\n" + IdentityLine(target) + "\n");
        std::vector<std::string> args = {"clean", "--plan", (dir / "plan.txt").string()};
        // Works on a copy, so the table keeps its "@": "@/q" becomes the path of theirs followed
        // by /q.
        for (std::string option : c.options) {
            if (option[0] == '@')
                option = theirs.string() + option.substr(1);
            args.push_back(option);
        }
        // The swap commands run in the temporary folder and name their paths from there, as in
        // theirs/q.
        const SeamRun seam = CleanWhileAnotherUserSwaps(dir, args, c.swap, rootOnly, dir.path());
        const cleanup_test::CommandResult& helper = seam.other;
        const cleanup_test::CommandResult& run = seam.clean;
        EXPECT_EQ(helper.exitCode, 0) << c.name;
        // Finished, not stopped by the ceiling while waiting on a FIFO.
        EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(fs::exists(target), c.targetStays) << c.name;
        if (c.targetStays)
            EXPECT_EQ(Read(target), "a") << c.name;
        // Lists the whole root-only folder: a receipt or a quarantine written through the link
        // would show up as an extra name.
        std::vector<std::string> inRootOnly;
        for (const auto& entry : fs::directory_iterator(rootOnly))
            inRootOnly.push_back(entry.path().filename().string());
        EXPECT_EQ(inRootOnly, std::vector<std::string>{"secret.txt"}) << c.name;
        EXPECT_EQ(Read(rootOnly / "secret.txt"), "secret") << c.name;
        // The obstacle itself must still be there: the clean may not replace the FIFO with a
        // receipt or remove the link.
        if (c.name == std::string("FIFO at the receipt"))
            EXPECT_TRUE(IsFifo(theirs / "receipts/r.json"));
        else
            EXPECT_TRUE(fs::is_symlink(theirs / (c.options[0] == "--receipt" ? "receipts" : "q"))) << c.name;
    }
}

// A rule that names a dot-entry of a home exactly (a history file) cleans it
// through analyse and clean; the home's other dot-entries stay protected.
TEST(CleanSafetyCli, NamedDotEntryFromAnalyseToClean)
{
    // Runs analyse and clean one after the other on a made-up home, with the plan file as the link
    // between them.
    TempDir dir;
    const fs::path home = dir / "home";
    PlaceFile(home / ".test_history", "typed commands");
    PlaceFile(home / ".ssh/id_ed25519", "key");
    PlaceFile(home / ".cache/x.tmp", "cached");
    // The first rule has the history file itself as its root. The second sweeps the home with "*",
    // which reaches .ssh and .cache as well, so their survival below is due to the protection and
    // not to a rule that missed them.
    PlaceFile(dir / "rules/p.json",
              "[{\"id\":\"history\",\"roots\":[\"${HOME}/.test_history\"],\"allow_direct_root_match\":true,"
              "\"tasks\":\"privacy\"},"
              "{\"id\":\"home\",\"roots\":[\"${HOME}\"],\"patterns\":[\"*\"],\"tasks\":\"privacy\"}]");
    // Both runs get the same environment: ${HOME} in the rules then means the test's home, and the
    // clean judges the paths against that same home.
    const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (dir / "config").string()};
    const auto analyse = Cli({"analyze", "--mode", "privacy", "--rules", (dir / "rules").string(), "--plan-out",
                              (dir / "plan.txt").string()},
                             env);
    // Stops the test here if analysis failed, since the clean has no plan to work from without it.
    ASSERT_EQ(analyse.exitCode, 0) << analyse.output;
    const auto clean =
        Cli({"clean", "--plan", (dir / "plan.txt").string(), "--receipt", (dir / "r.json").string()}, env);
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_FALSE(Exists(home / ".test_history")) << clean.output;
    // Neither entry was named exactly by a rule, so both have to keep their content.
    EXPECT_EQ(Read(home / ".ssh/id_ed25519"), "key");
    EXPECT_EQ(Read(home / ".cache/x.tmp"), "cached");
}
