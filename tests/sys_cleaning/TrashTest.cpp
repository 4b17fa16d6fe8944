/*
 * Tests two halves of trash handling against real files: moveToTrash, which puts a path into a
 * Trash folder with an info file, and the engines, which list and empty what lies there. An
 * emptying test runs RuleEngine with the rule from TrashRule, checks the targets it lists, and
 * hands that plan to CleanupEngine, whose receipt is compared with the disk. Expected block counts
 * have to be taken before cleaning, since the files are gone afterwards. The tests that mount a
 * tmpfs first rerun themselves in private mounts and do their work only in that child run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Trash.h"
#include "support/CleanupTestSupport.h"
#include "tests/FreedFigures.h"
#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/RuleEngine.h"

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features::common;
using cleanup_test::ReadFile;
using cleanup_test::TempDir;
using cleanup_test::PlaceFile;
using vemtra::platform::moveToTrash;
using vemtra::platform::TrashOutcome;
using vemtra::platform::TrashRefusal;

namespace {

// lstat describes the path itself, not what a link names. The mask keeps the permission bits
// together with set-user-ID, set-group-ID and sticky, and a failed call gives 0.
unsigned ModeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The Trash rule the program ships, over one Trash.
CleaningRule TrashRule(const fs::path& trash)
{
    CleaningRule rule;
    rule.id = "linux.trash";
    rule.name = "Trash";
    rule.category = "trash";
    rule.tasks = {TaskKind::OneClick};
    rule.roots = {(trash / "files").string()};
    rule.patterns = {"*"};
    rule.itemType = ItemType::TrashEntry;
    // Together with the "*" pattern this makes each direct child of files/ one target; a folder is
    // listed and emptied as a whole, not file by file.
    rule.recursive = false;
    return rule;
}

} // namespace

TEST(Trash, HomeTrashKeepsInfoAndEmptiesEachEntryWhole)
{
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path trash = data / "Trash";
    // Both files share one name, which forces a second entry name in the Trash. Its space, percent
    // sign and non-ASCII letter each need escaping in the info file.
    PlaceFile(dir / "docs/a b%ü.txt", "one");
    PlaceFile(dir / "other/a b%ü.txt", "two");
    PlaceFile(dir / "ro/sub/deep.txt", "deep");
    PlaceFile(dir / "ro/top.txt", "top");
    // Without write permission on these folders a normal user cannot unlink what they hold, yet
    // the entry "ro" has to be gone after cleaning.
    fs::permissions(dir / "ro/sub", fs::perms(0555));
    fs::permissions(dir / "ro", fs::perms(0555));

    const TrashOutcome first = moveToTrash((dir / "docs/a b%ü.txt").string(), data.string());
    ASSERT_EQ(first.refusal, TrashRefusal::None) << first.error;
    const TrashOutcome second = moveToTrash((dir / "other/a b%ü.txt").string(), data.string());
    ASSERT_EQ(second.refusal, TrashRefusal::None) << second.error;
    const TrashOutcome folder = moveToTrash((dir / "ro").string(), data.string());
    ASSERT_EQ(folder.refusal, TrashRefusal::None) << folder.error;

    EXPECT_EQ(first.trashFolder, trash.string());
    // The number goes behind the extension, and the info file is named after the numbered entry.
    EXPECT_EQ(second.entryName, "a b%ü.txt.2");
    EXPECT_FALSE(fs::exists(dir / "docs/a b%ü.txt"));
    EXPECT_EQ(ReadFile(trash / "files/a b%ü.txt"), "one");
    EXPECT_EQ(ReadFile(trash / "files/a b%ü.txt.2"), "two");
    EXPECT_EQ(ModeOf(trash), 0700u);
    // Path keeps the slashes and escapes byte by byte: space becomes %20, % becomes %25 and ü, two
    // bytes in UTF-8, becomes %C3%BC. Only the beginning is compared, since the deletion date
    // changes from run to run.
    const std::string info = ReadFile(trash / "info/a b%ü.txt.2.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (dir / "other").string() + "/a%20b%25%C3%BC.txt\nDeletionDate=", 0), 0u)
        << info;
    // Moving the same path again finds nothing there and refuses.
    EXPECT_EQ(moveToTrash((dir / "ro").string(), data.string()).refusal, TrashRefusal::SourceChanged);

    // One line belongs to "ro", which gets emptied, and one to the folder that stays; at the end
    // only the second may be left. Names are escaped here as well.
    PlaceFile(trash / "directorysizes", "7 1700000000 ro\n9 1700000000 kept%20folder\n");
    PlaceFile(trash / "files/kept folder/x", "x");
    // An info file that is a pipe is never waited on.
    ASSERT_EQ(::mkfifo((trash / "info/kept folder.trashinfo").c_str(), 0600), 0);
    RuleEngine engine;
    engine.rules = {TrashRule(trash)};
    AnalysisReport report = engine.Analyze({}, nullptr);
    ASSERT_TRUE(report.result.ok);
    ASSERT_EQ(report.plan.targets.size(), 4u);
    // Each entry is named by where it came from, as its info file says, or
    // by its own name when that tells nothing.
    std::map<std::string, std::string> named;
    for (const CleanTarget& target : report.plan.targets)
        named[fs::path(target.path).filename().string()] = target.displayName;
    EXPECT_EQ(named, (std::map<std::string, std::string>{{"a b%ü.txt", (dir / "docs/a b%ü.txt").string()},
                                                        {"a b%ü.txt.2", (dir / "other/a b%ü.txt").string()},
                                                        {"kept folder", "kept folder"},
                                                        {"ro", (dir / "ro").string()}}));
    // One entry stays: the others are emptied, each with its info and size line.
    std::vector<CleanTarget> chosen;
    for (const CleanTarget& target : report.plan.targets) {
        if (fs::path(target.path).filename() != "kept folder")
            chosen.push_back(target);
    }
    // Cleaning works from the plan it is given, so dropping a target here is how an entry is kept.
    report.plan.targets = chosen;
    CleanOptions options;
    options.receiptPath = (dir / "receipt.json").string();
    CleanupEngine cleaner;
    const CleanReceipt receipt = cleaner.Clean(report.plan, options, nullptr);
    EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(trash / "files"))
        files.push_back(entry.path().filename().string());
    std::vector<std::string> infos;
    for (const auto& entry : fs::directory_iterator(trash / "info"))
        infos.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"kept folder"});
    EXPECT_EQ(infos, std::vector<std::string>{"kept folder.trashinfo"});
    for (const CleanResult& item : receipt.items)
        EXPECT_EQ(item.target.displayName, named[fs::path(item.target.path).filename().string()]);
    EXPECT_EQ(ReadFile(trash / "directorysizes"), "9 1700000000 kept%20folder\n");
}

// Whatever files/ holds is one entry: a link to a folder or a file, a pipe,
// a folder. Each is listed as itself with its own size, leaves with its info
// file and is counted freed at the size it was listed with; what a link names
// is never touched, however big.
TEST(Trash, EveryEntryGoesAsItselfWithItsInfoAndLinksAreNotFollowed)
{
    TempDir dir;
    const fs::path trash = dir / "data/Trash";
    PlaceFile(dir / "elsewhere/folder/kept.txt", "kept");
    PlaceFile(dir / "elsewhere/file.txt", "file");
    // A mebibyte is far more than a link's own size, so following biglink by mistake would stand
    // out in both the listed and the freed figures.
    PlaceFile(dir / "elsewhere/big.bin", std::string(1 << 20, 'b'));
    PlaceFile(trash / "files/folder/inner.txt", "inner");
    fs::create_directory_symlink(dir / "elsewhere/folder", trash / "files/dirlink");
    fs::create_symlink(dir / "elsewhere/file.txt", trash / "files/filelink");
    fs::create_symlink(dir / "elsewhere/big.bin", trash / "files/biglink");
    ASSERT_EQ(::mkfifo((trash / "files/pipe").c_str(), 0600), 0);
    const std::vector<std::string> names = {"biglink", "dirlink", "filelink", "folder", "pipe"};
    for (const std::string& name : names)
        PlaceFile(trash / "info" / (name + ".trashinfo"), "[Trash Info]\nPath=/x/" + name + "\n");

    RuleEngine engine;
    engine.rules = {TrashRule(trash)};
    const AnalysisReport report = engine.Analyze({}, nullptr);
    ASSERT_TRUE(report.result.ok);
    std::map<std::string, uint64_t> listed;
    for (const CleanTarget& target : report.plan.targets)
        listed[fs::path(target.path).filename().string()] = target.size;
    struct stat link {};
    ASSERT_EQ(::lstat((trash / "files/dirlink").c_str(), &link), 0);
    // The size of a link is the length of the path it stores, so the two file links are expected
    // at the length of their targets; folder counts the 5 bytes of "inner" and the pipe 0.
    EXPECT_EQ(listed, (std::map<std::string, uint64_t>{{"biglink", uint64_t((dir / "elsewhere/big.bin").string().size())},
                                                       {"dirlink", uint64_t(link.st_size)},
                                                       {"filelink", uint64_t((dir / "elsewhere/file.txt").string().size())},
                                                       {"folder", 5},
                                                       {"pipe", 0}}));

    // Each entry frees its own blocks and its info file's: a link its own,
    // never what it names.
    std::map<std::string, uint64_t> allocated;
    // These are allocated blocks, not the byte lengths compared above, and they have to be read
    // before Clean removes the files. Each figure adds up the entry and its info file.
    for (const std::string& name : names)
        allocated[name] = vemtra_test::DuAllocatedBytes(
            {(trash / "files" / name).string(), (trash / "info" / (name + ".trashinfo")).string()});
    CleanOptions options;
    options.receiptPath = (dir / "receipt.json").string();
    const CleanReceipt receipt = CleanupEngine().Clean(report.plan, options, nullptr);
    EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
    for (const CleanResult& item : receipt.items) {
        EXPECT_TRUE(item.ok && !item.skipped) << item.target.path << ": " << item.message;
        EXPECT_EQ(item.bytesFreed, allocated[fs::path(item.target.path).filename().string()]) << item.target.path;
    }
    uint64_t expectedTotal = 0;
    for (const auto& [name, bytes] : allocated)
        expectedTotal += bytes;
    EXPECT_EQ(receipt.bytesFreed, expectedTotal);
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
    EXPECT_EQ(ReadFile(dir / "elsewhere/folder/kept.txt"), "kept");
    EXPECT_EQ(ReadFile(dir / "elsewhere/file.txt"), "file");
    EXPECT_EQ(fs::file_size(dir / "elsewhere/big.bin"), uint64_t(1) << 20);
}

// A Trash on another file system: a tmpfs mounted in a private mount
// namespace, with its Trash folders as a hostile user may have left them.
TEST(Trash, OtherFileSystemTrashIsUsedOnlyWhenItIsTheUsers)
{
    // The first run only starts the same test again in a child with private mounts and then
    // returns; the name passed has to stay equal to the name of this test. A non-empty answer is
    // the reason why that was not possible, and skips the test.
    if (!cleanup_test::InChildRun()) {
        if (const std::string why = cleanup_test::RunSelfInPrivateMounts("Trash.OtherFileSystemTrashIsUsedOnlyWhenItIsTheUsers"); !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& top);
        bool moved;
        const char* trash; // relative to the mount, where the file must go
    };
    // The rows walk through the order of choice: a real, sticky .Trash gives .Trash/0, and
    // otherwise .Trash-0 is used or made. If .Trash-0 exists but is a link, a file, owned by
    // somebody else or open to others, the move is refused. The 0 in the names is the user id of
    // the child run.
    const Case cases[] = {
        {"none yet: .Trash-0 made 0700", [](const fs::path&) {}, true, ".Trash-0"},
        {"sticky .Trash", [](const fs::path& top) {
             // create_directories sets no sticky bit and is cut down by the umask, so the exact
             // mode has to be set with chmod afterwards.
             fs::create_directories(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 01777);
         }, true, ".Trash/0"},
        {".Trash without the sticky bit", [](const fs::path& top) {
             fs::create_directories(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 0777);
         }, true, ".Trash-0"},
        {".Trash a link to a sticky folder", [](const fs::path& top) {
             // The target is sticky itself; what disqualifies .Trash is being a link, so the
             // choice falls to .Trash-0.
             fs::create_directories(top / "theirs");
             ::chmod((top / "theirs").c_str(), 01777);
             fs::create_symlink("theirs", top / ".Trash");
         }, true, ".Trash-0"},
        {".Trash-0 a link to another user's folder", [](const fs::path& top) {
             fs::create_directories(top / "theirs");
             ::chown((top / "theirs").c_str(), kOther, kOther);
             ::chmod((top / "theirs").c_str(), 0700);
             fs::create_symlink("theirs", top / ".Trash-0");
         }, false, nullptr},
        {".Trash-0 another user's folder", [](const fs::path& top) {
             fs::create_directories(top / ".Trash-0");
             ::chown((top / ".Trash-0").c_str(), kOther, kOther);
             ::chmod((top / ".Trash-0").c_str(), 0700);
         }, false, nullptr},
        {".Trash-0 open to others", [](const fs::path& top) {
             fs::create_directories(top / ".Trash-0");
             ::chmod((top / ".Trash-0").c_str(), 0777);
         }, false, nullptr},
        {".Trash-0 a file", [](const fs::path& top) { PlaceFile(top / ".Trash-0", "x"); }, false, nullptr},
    };
    TempDir dir;
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own mount point and an empty tmpfs, so nothing prepared for one case
        // can influence the next.
        const fs::path top = dir / ("mount" + std::to_string(index++));
        fs::create_directories(top);
        ASSERT_EQ(::mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755"), 0) << c.name;
        c.prepare(top);
        PlaceFile(top / "sub/copy 1.bin", "copy");
        // The home data folder passed here lies outside the mount, so a move there would have to
        // cross file systems.
        const TrashOutcome outcome = moveToTrash((top / "sub/copy 1.bin").string(), (dir / "data").string());
        if (c.moved) {
            EXPECT_EQ(outcome.refusal, TrashRefusal::None) << c.name << " " << outcome.error;
            EXPECT_EQ(outcome.trashFolder, (top / c.trash).string()) << c.name;
            EXPECT_EQ(ReadFile(top / c.trash / "files/copy 1.bin"), "copy") << c.name;
            // In a Trash at the top of a mount, Path is relative to that top, unlike the absolute
            // path in the home Trash.
            EXPECT_NE(ReadFile(top / c.trash / "info/copy 1.bin.trashinfo").find("\nPath=sub/copy%201.bin\n"),
                      std::string::npos)
                << c.name;
            EXPECT_FALSE(fs::exists(top / "sub/copy 1.bin")) << c.name;
            // In the rows that expect .Trash-0 it does not exist beforehand, so its mode shows how
            // moveToTrash creates it.
            if (std::string(c.trash) == ".Trash-0")
                EXPECT_EQ(ModeOf(top / c.trash), 0700u) << c.name;
        } else {
            EXPECT_EQ(outcome.refusal, TrashRefusal::NoTrashOnFileSystem) << c.name;
            EXPECT_EQ(ReadFile(top / "sub/copy 1.bin"), "copy") << c.name;
            // Says something only in the row where .Trash-0 links to "theirs": the link must not
            // be followed to create files/ there.
            EXPECT_FALSE(fs::exists(top / "theirs/files")) << c.name;
        }
        // Never the home Trash: it lies on another file system.
        EXPECT_FALSE(fs::exists(dir / "data/Trash/files/copy 1.bin")) << c.name;
        ::umount2(top.c_str(), MNT_DETACH);
    }
}

// Something mounted inside the Trash: on an entry itself, and on a folder
// deep in an entry. Nothing on a mounted file system is measured, entered or
// removed; the entry it is mounted on is listed kept, with why, and the entry
// holding a mount deeper down is emptied around it, its info kept.
TEST(Trash, MountsInsideTheTrashAreNeverEnteredAndSayWhyTheyStay)
{
    if (!cleanup_test::InChildRun()) {
        if (const std::string why =
                cleanup_test::RunSelfInPrivateMounts("Trash.MountsInsideTheTrashAreNeverEnteredAndSayWhyTheyStay");
            !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    TempDir dir;
    const fs::path trash = dir / "data/Trash";
    const std::string other(4096, 'o');
    fs::create_directories(trash / "files/mounted");
    fs::create_directories(trash / "files/folder/deep");
    PlaceFile(trash / "files/folder/own.txt", "own");
    for (const char* name : {"mounted", "folder"})
        PlaceFile(trash / "info" / (std::string(name) + ".trashinfo"), std::string("[Trash Info]\nPath=/x/") + name + "\n");
    // The mount has to come before other.bin is written, or the file would land on the Trash's own
    // file system and be hidden beneath the mount.
    for (const char* at : {"files/mounted", "files/folder/deep"}) {
        ASSERT_EQ(::mount("tmpfs", (trash / at).c_str(), "tmpfs", 0, "mode=0755"), 0) << at;
        PlaceFile(trash / at / "other.bin", other);
    }

    RuleEngine engine;
    engine.rules = {TrashRule(trash)};
    AnalysisReport report = engine.Analyze({}, nullptr);
    ASSERT_TRUE(report.result.ok);
    std::map<std::string, CleanTarget> listed;
    for (const CleanTarget& target : report.plan.targets)
        listed[fs::path(target.path).filename().string()] = target;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed["mounted"].protectedByPolicy);
    EXPECT_EQ(listed["mounted"].reason, "target is a mount point");
    // other.bin holds 4096 bytes, so 0 here shows that the mounted file system was not measured.
    EXPECT_EQ(listed["mounted"].size, 0u);
    EXPECT_FALSE(listed["folder"].protectedByPolicy);
    EXPECT_EQ(listed["folder"].size, 3u) << "only what the folder's own file system holds";

    // Both chosen, as a careless plan may: the mount point stays, the folder
    // is emptied around the mount inside it and says so.
    for (CleanTarget& target : report.plan.targets)
        target.protectedByPolicy = false;
    CleanOptions options;
    options.receiptPath = (dir / "receipt.json").string();
    // Only own.txt counts: its folder stays because of the mount inside it, and the info file is
    // kept, so neither frees blocks. The figure has to be read before the file is gone.
    const uint64_t ownBlocks = vemtra_test::StatAllocatedBytes((trash / "files/folder/own.txt").string());
    const CleanReceipt receipt = CleanupEngine().Clean(report.plan, options, nullptr);
    std::map<std::string, CleanResult> results;
    for (const CleanResult& item : receipt.items)
        results[fs::path(item.target.path).filename().string()] = item;
    EXPECT_FALSE(results["mounted"].ok);
    EXPECT_EQ(results["mounted"].message, "target is a mount point");
    EXPECT_EQ(results["mounted"].bytesFreed, 0u);
    // An entry emptied in part is reported as not ok even though it freed space, and the message
    // names the mount relative to the entry.
    EXPECT_FALSE(results["folder"].ok);
    EXPECT_EQ(results["folder"].message, "removed entries: 1; mount points left in place: deep");
    EXPECT_EQ(results["folder"].bytesFreed, ownBlocks);
    // The total takes in the bytes of a failed item, so freed space is not lost from the receipt.
    EXPECT_EQ(receipt.bytesFreed, ownBlocks);

    EXPECT_EQ(ReadFile(trash / "files/mounted/other.bin"), other);
    EXPECT_EQ(ReadFile(trash / "files/folder/deep/other.bin"), other);
    EXPECT_FALSE(fs::exists(trash / "files/folder/own.txt"));
    EXPECT_TRUE(fs::exists(trash / "info/mounted.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/folder.trashinfo")) << "an entry left in part stays restorable";
    // The mounts are taken away at the end so that none is left inside dir when it goes out of
    // scope.
    for (const char* at : {"files/folder/deep", "files/mounted"})
        ::umount2((trash / at).c_str(), MNT_DETACH);
}
