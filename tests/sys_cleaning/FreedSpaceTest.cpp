#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/DuplicateAnalysisFeature.h"
#include "sys_cleaning/RuleEngine.h"
#include "tests/FreedFigures.h"

// "Freed" is what the file system got back: a file counts when its last name
// goes, by the blocks allocated to it. A table of plain, sparse and linked
// files (a second name inside the removed set, and one left outside it) is
// removed by a clean, by emptying the Trash, by the duplicate removal and by
// the quarantine, and each figure is held to what the test reads itself of
// the names before the removal (lstat), to du -B1 of the whole tree before and
// after, and, on a tmpfs of the test's own where no one else writes, to df.

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features::common;
using cleanup_test::AgeBy;
using cleanup_test::PatternBytes;
using cleanup_test::PlaceFile;
using cleanup_test::TrashRule;
using cleanup_test::TempDir;

namespace {

constexpr uint64_t kSparseLength = 10u << 20;

// 10 MiB of which only the first 4 KiB are written: the rest is a hole.
void PlaceSparse(const fs::path& path, const std::string& head)
{
    cleanup_test::PlaceSparseFile(path, head, kSparseLength);
}

// The same content written out in full.
void PlaceDense(const fs::path& path, const std::string& head)
{
    std::string bytes = head;
    bytes.resize(kSparseLength, '\0');
    PlaceFile(path, bytes);
}

// What removing these names gives back, read by the test itself: every
// folder's own blocks, and the blocks of each file all of whose names are
// among them, once.
uint64_t OwnReading(const std::vector<fs::path>& names)
{
    struct Seen {
        uint64_t names = 0;
        uint64_t links = 0;
        uint64_t blocks = 0;
    };
    std::map<std::pair<dev_t, ino_t>, Seen> files;
    uint64_t folders = 0;
    std::function<void(const fs::path&)> visit = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode)) {
            folders += static_cast<uint64_t>(info.st_blocks) * 512u;
            for (const fs::directory_entry& entry : fs::directory_iterator(path))
                visit(entry.path());
            return;
        }
        Seen& seen = files[{info.st_dev, info.st_ino}];
        seen.names += 1;
        seen.links = info.st_nlink;
        seen.blocks = static_cast<uint64_t>(info.st_blocks) * 512u;
    };
    for (const fs::path& name : names)
        visit(name);
    uint64_t total = folders;
    for (const auto& [identity, seen] : files)
        total += seen.names == seen.links ? seen.blocks : 0;
    return total;
}

uint64_t FreeBytes(const fs::path& path)
{
    struct statvfs info {};
    return ::statvfs(path.c_str(), &info) == 0 ? uint64_t(info.f_bfree) * info.f_frsize : 0;
}

// One shape of what is removed: the names made in `in` (with any further
// name in `outside`), and which of them are to go.
struct Shape {
    const char* name;
    // Makes the entries; returns the names that go.
    std::function<std::vector<fs::path>(const fs::path& in, const fs::path& outside)> make;
    bool freesSomething;
};

std::vector<Shape> Shapes()
{
    return {
        {"plain",
         [](const fs::path& in, const fs::path&) {
             PlaceFile(in / "plain.bin", PatternBytes(100000, 'a'));
             return std::vector<fs::path>{in / "plain.bin"};
         },
         true},
        {"sparse",
         [](const fs::path& in, const fs::path&) {
             PlaceSparse(in / "sparse.bin", PatternBytes(4096, 'b'));
             return std::vector<fs::path>{in / "sparse.bin"};
         },
         true},
        {"linked outside",
         [](const fs::path& in, const fs::path& outside) {
             PlaceFile(in / "linked.bin", PatternBytes(200000, 'c'));
             fs::create_directories(outside);
             fs::create_hard_link(in / "linked.bin", outside / "linked.bin");
             return std::vector<fs::path>{in / "linked.bin"};
         },
         false},
        {"linked inside",
         [](const fs::path& in, const fs::path&) {
             PlaceFile(in / "first.bin", PatternBytes(300000, 'd'));
             fs::create_hard_link(in / "first.bin", in / "second.bin");
             return std::vector<fs::path>{in / "first.bin", in / "second.bin"};
         },
         true},
        // A folder of a file named elsewhere too and a plain one: only the
        // plain one's blocks (and the folder's) come back.
        {"folder with a linked file",
         [](const fs::path& in, const fs::path& outside) {
             PlaceFile(in / "box/big.bin", PatternBytes(2000000, 'e'));
             PlaceFile(in / "box/small.bin", PatternBytes(870043, 'f'));
             fs::create_directories(outside);
             fs::create_hard_link(in / "box/big.bin", outside / "big.bin");
             return std::vector<fs::path>{in / "box"};
         },
         true},
    };
}

CleanTarget Target(const fs::path& path, ItemType type)
{
    CleanTarget target;
    target.ruleId = "test.freed";
    target.path = path.string();
    target.itemType = type;
    target.action = ActionKind::Delete;
    target.risk = RiskLevel::Safe;
    return target;
}

// What one removal reported, against what the file system shows.
struct Figures {
    uint64_t reported = 0;
    uint64_t own = 0;      // OwnReading of what was to go, before
    uint64_t duBefore = 0; // du -B1 of the whole tree
    uint64_t freeBefore = 0;
};

class Table {
public:
    Table(const fs::path& base, bool dfExact) : base_(base), dfExact_(dfExact) {}

    Figures Before(const std::vector<fs::path>& going) const
    {
        Figures figures;
        figures.own = OwnReading(going);
        figures.duBefore = vemtra_test::DuAllocatedBytes(base_.string());
        figures.freeBefore = FreeBytes(base_);
        return figures;
    }

    void After(const Figures& figures, bool freesSomething) const
    {
        EXPECT_EQ(figures.reported, figures.own);
        EXPECT_EQ(freesSomething, figures.reported > 0) << figures.reported;
        EXPECT_EQ(figures.duBefore - vemtra_test::DuAllocatedBytes(base_.string()), figures.reported);
        if (dfExact_)
            EXPECT_EQ(FreeBytes(base_) - figures.freeBefore, figures.reported);
    }

    fs::path Folder(const std::string& mode, const Shape& shape) const
    {
        std::string name = mode + "-" + shape.name;
        for (char& c : name)
            c = c == ' ' ? '-' : c;
        return base_ / name;
    }

private:
    fs::path base_;
    bool dfExact_;
};

void RunTable(const fs::path& base, bool dfExact)
{
    const Table table(base, dfExact);
    TempDir receipts; // off the measured file system
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        {
            SCOPED_TRACE("clean");
            const fs::path in = table.Folder("clean", shape);
            const std::vector<fs::path> going = shape.make(in, table.Folder("clean-outside", shape));
            CleanPlan plan;
            plan.roots = {in.string()};
            for (const fs::path& name : going)
                plan.targets.push_back(Target(name, fs::is_directory(fs::symlink_status(name)) ? ItemType::Directory
                                                                                                  : ItemType::File));
            Figures figures = table.Before(going);
            CleanOptions options;
            options.receiptPath = (receipts / "clean.json").string();
            const CleanReceipt receipt = CleanupEngine().Clean(plan, options, nullptr);
            EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
            figures.reported = receipt.bytesFreed;
            table.After(figures, shape.freesSomething);
            for (const fs::path& name : going)
                EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
        }
        {
            SCOPED_TRACE("Trash");
            const fs::path trash = table.Folder("trash", shape) / "Trash";
            const std::vector<fs::path> entries = shape.make(trash / "files", table.Folder("trash-outside", shape));
            std::vector<fs::path> going = entries;
            for (const fs::path& entry : entries) {
                const fs::path info = trash / "info" / (entry.filename().string() + ".trashinfo");
                PlaceFile(info, "[Trash Info]\nPath=/home/u/" + entry.filename().string() +
                                    "\nDeletionDate=2020-01-02T03:04:05\n");
                going.push_back(info);
            }
            RuleEngine engine;
            engine.rules = {TrashRule(trash)};
            const AnalysisReport report = engine.Analyze({}, nullptr);
            ASSERT_TRUE(report.result.ok) << report.result.message;
            ASSERT_EQ(report.plan.targets.size(), entries.size());
            Figures figures = table.Before(going);
            CleanOptions options;
            options.receiptPath = (receipts / "trash.json").string();
            const CleanReceipt receipt = CleanupEngine().Clean(report.plan, options, nullptr);
            EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
            figures.reported = receipt.bytesFreed;
            table.After(figures, true);
            EXPECT_TRUE(fs::is_empty(trash / "files"));
            EXPECT_TRUE(fs::is_empty(trash / "info"));
        }
        if (std::string(shape.name).rfind("folder", 0) == 0)
            continue; // duplicates are files
        for (const bool quarantine : {false, true}) {
            SCOPED_TRACE(quarantine ? "duplicates into the quarantine" : "duplicates deleted");
            const fs::path root = table.Folder(quarantine ? "quarantined" : "duplicates", shape);
            const std::vector<fs::path> copies =
                shape.make(root, table.Folder(quarantine ? "quarantined-outside" : "duplicates-outside", shape));
            // The kept file holds the same content, written out in full.
            const fs::path kept = root / "kept.bin";
            if (std::string(shape.name) == "sparse")
                PlaceDense(kept, PatternBytes(4096, 'b'));
            else
                PlaceFile(kept, cleanup_test::ReadFile(copies.front()));
            AgeBy(kept, 3);
            const fs::path quarantineFolder = table.Folder("quarantine", shape);
            fs::create_directories(quarantineFolder);
            DuplicateOptions options;
            options.roots = {root.string()};
            options.keepPolicy = "oldest";
            options.removeDuplicates = true;
            options.moveToQuarantine = quarantine;
            options.quarantineDirectory = quarantineFolder.string();
            // A copy named outside the search stays: nothing of it goes.
            const bool goes = shape.freesSomething;
            Figures figures = table.Before(quarantine || !goes ? std::vector<fs::path>{} : copies);
            const DuplicateReport report = features::DuplicateAnalysisFeature().Analyze(options, nullptr);
            ASSERT_EQ(report.groups.size(), 1u) << report.result.message;
            figures.reported = report.freedBytes;
            table.After(figures, goes && !quarantine);
            for (const fs::path& copy : copies)
                EXPECT_EQ(fs::exists(fs::symlink_status(copy)), !goes) << copy;
            EXPECT_EQ(cleanup_test::ReadFile(kept).size(), fs::file_size(kept));
        }
    }
    {
        SCOPED_TRACE("clean into the quarantine");
        const fs::path in = base / "clean-quarantined";
        PlaceFile(in / "moved.bin", PatternBytes(50000, 'g'));
        fs::create_directories(base / "clean-quarantine");
        CleanPlan plan;
        plan.roots = {in.string()};
        plan.targets = {Target(in / "moved.bin", ItemType::File)};
        Figures figures = table.Before({});
        CleanOptions options;
        options.receiptPath = (receipts / "quarantine.json").string();
        options.quarantineInsteadOfDelete = true;
        options.quarantineDirectory = (base / "clean-quarantine").string();
        const CleanReceipt receipt = CleanupEngine().Clean(plan, options, nullptr);
        ASSERT_EQ(receipt.items.size(), 1u);
        EXPECT_TRUE(receipt.items[0].ok) << receipt.items[0].message;
        figures.reported = receipt.bytesFreed;
        table.After(figures, false);
    }
}

} // namespace

TEST(FreedSpace, EachRemovalCountsTheBlocksOfFilesWhoseLastNameWent)
{
    TempDir dir;
    RunTable(dir.path(), false);
}

// The same table on a tmpfs the test mounts as root in a mount namespace of
// its own: nothing else writes there, so df's free space moves by exactly
// what was freed.
TEST(FreedSpace, DfOfAFileSystemOfItsOwnSeesWhatWasFreed)
{
    if (!cleanup_test::InChildRun()) {
        if (const std::string why = cleanup_test::RunSelfInPrivateMounts("FreedSpace.DfOfAFileSystemOfItsOwnSeesWhatWasFreed");
            !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    TempDir dir;
    const fs::path mounted = dir / "fs";
    fs::create_directories(mounted);
    ASSERT_EQ(::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=128m,mode=0755"), 0);
    RunTable(mounted, true);
    ::umount2(mounted.c_str(), MNT_DETACH);
}
