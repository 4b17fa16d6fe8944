#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/DuplicateAnalysisFeature.h"
#include "sys_cleaning/RuleEngine.h"
#include "tests/FreedFigures.h"

// "Freed" is what the file system got back, judged by its own free-block
// count (df, statfs) on small file systems made for the test in image files
// on loop devices: ext4, and xfs and btrfs where their tools are installed,
// whose copies may share their blocks. A copy that shares its blocks with
// another file frees none of them; a file another process still holds open
// frees its blocks only once that process closes it, and the removal says so
// apart, as space that returns later; hard links and sparse files count as
// what leaves the disk. Each case runs through a clean, the emptying of a
// Trash and the duplicate removal, and the reported figures are held to the
// free space the file system gained, right after the run and again once the
// holder let go.

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features::common;
using cleanup_test::AgeBy;
using cleanup_test::PatternBytes;
using cleanup_test::PlaceFile;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;
using cleanup_test::TrashRule;

namespace {

constexpr size_t kFileSize = 256 * 1024;
constexpr uint64_t kSparseLength = 8 << 20;

// A small file system of its own, in a sparse image file attached to a loop
// device of the test's own and mounted in the test's private namespace;
// noatime, so that reading files moves no block.
class DiskImage {
public:
    DiskImage(const std::string& type, const fs::path& folder) : mountPoint_(folder / type)
    {
        const fs::path image = folder / (type + ".img");
        // mkfs.xfs refuses less than 300 MiB.
        const off_t size = type == "xfs" ? off_t(300) << 20 : off_t(128) << 20;
        {
            const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::ftruncate(fd, size) != 0) {
                error = "cannot make " + image.string();
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ::close(fd);
        }
        const auto made = RunCommand({"mkfs." + type, type == "ext4" ? "-qF" : "-qf", image.string()}, {}, true);
        if (made.exitCode != 0) {
            error = "mkfs." + type + " failed: " + made.output;
            return;
        }
        const auto attached = RunCommand({"losetup", "--find", "--show", image.string()}, {}, true);
        device_ = attached.output.substr(0, attached.output.find('\n'));
        if (attached.exitCode != 0 || device_.rfind("/dev/loop", 0) != 0) {
            error = "no loop device for " + image.string();
            device_.clear();
            return;
        }
        fs::create_directories(mountPoint_);
        if (::mount(device_.c_str(), mountPoint_.c_str(), type.c_str(), MS_NOATIME, nullptr) != 0)
            error = "cannot mount " + device_ + " as " + type;
        else
            mounted_ = true;
    }
    ~DiskImage()
    {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), 0);
        if (!device_.empty())
            RunCommand({"losetup", "-d", device_}, {}, true);
    }
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    const fs::path& path() const { return mountPoint_; }

    // Free bytes once everything removed so far has reached the disk: a
    // freeze waits for every deferred freeing (xfs frees a closed file's
    // blocks on a worker of its own) and writes it out.
    uint64_t FreeBytes() const
    {
        const int fd = ::open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(::ioctl(fd, FIFREEZE, 0), 0) << mountPoint_;
        EXPECT_EQ(::ioctl(fd, FITHAW, 0), 0) << mountPoint_;
        struct statvfs info {};
        const bool read = ::fstatvfs(fd, &info) == 0;
        ::close(fd);
        return read ? uint64_t(info.f_bfree) * info.f_frsize : 0;
    }

    std::string error;

private:
    fs::path mountPoint_;
    std::string device_;
    bool mounted_ = false;
};

// Whether this kernel mounts the file system type (a module loads on the
// first mount, so a listed or loadable one counts).
bool KernelMounts(const std::string& type)
{
    const std::string listed = cleanup_test::ReadFile("/proc/filesystems");
    return listed.find("\t" + type + "\n") != std::string::npos ||
           RunCommand({"modprobe", "-n", type}, {}, true).exitCode == 0;
}

bool Reflink(const fs::path& from, const fs::path& to)
{
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool cloned = source >= 0 && target >= 0 && ::ioctl(target, FICLONE, source) == 0;
    if (source >= 0)
        ::close(source);
    if (target >= 0)
        ::close(target);
    return cloned;
}

// What one case leaves for a removal: the names that go, and the holders of
// files among them.
struct Made {
    std::vector<fs::path> going;
    std::vector<std::unique_ptr<vemtra_test::FileHolder>> holders;
    bool usable = true; // false where the file system cannot make the case (no reflinks on ext4)
};

struct Shape {
    const char* name;
    // Makes the entries in `in` (further names in `outside`).
    std::function<void(const fs::path& in, const fs::path& outside, Made&)> make;
    bool folder = false; // a folder goes: no case of the duplicate removal
    bool sharesItsBlocks = false;
};

void Hold(Made& made, const fs::path& file)
{
    made.holders.push_back(std::make_unique<vemtra_test::FileHolder>(file.string()));
    EXPECT_TRUE(made.holders.back()->holding) << file;
}

std::vector<Shape> Shapes()
{
    return {
        {"reflinked copy",
         [](const fs::path& in, const fs::path& outside, Made& made) {
             PlaceFile(outside / "source.bin", PatternBytes(kFileSize, 'a'));
             fs::create_directories(in);
             made.usable = Reflink(outside / "source.bin", in / "copy.bin");
             made.going = {in / "copy.bin"};
         },
         false, true},
        {"reflinked pair, both going",
         [](const fs::path& in, const fs::path&, Made& made) {
             PlaceFile(in / "first.bin", PatternBytes(kFileSize, 'b'));
             made.usable = Reflink(in / "first.bin", in / "second.bin");
             made.going = {in / "first.bin", in / "second.bin"};
         }},
        {"held open",
         [](const fs::path& in, const fs::path&, Made& made) {
             PlaceFile(in / "held.bin", PatternBytes(kFileSize, 'c'));
             Hold(made, in / "held.bin");
             made.going = {in / "held.bin"};
         }},
        {"held open in a folder",
         [](const fs::path& in, const fs::path&, Made& made) {
             PlaceFile(in / "box/held.bin", PatternBytes(kFileSize, 'd'));
             PlaceFile(in / "box/free.bin", PatternBytes(kFileSize / 2, 'e'));
             Hold(made, in / "box/held.bin");
             made.going = {in / "box"};
         },
         true},
        {"hard link kept elsewhere",
         [](const fs::path& in, const fs::path& outside, Made& made) {
             PlaceFile(in / "linked.bin", PatternBytes(kFileSize, 'f'));
             fs::create_directories(outside);
             fs::create_hard_link(in / "linked.bin", outside / "linked.bin");
             made.going = {in / "linked.bin"};
         }},
        {"hard links, all going",
         [](const fs::path& in, const fs::path&, Made& made) {
             PlaceFile(in / "first.bin", PatternBytes(kFileSize, 'g'));
             fs::create_hard_link(in / "first.bin", in / "second.bin");
             made.going = {in / "first.bin", in / "second.bin"};
         }},
        {"sparse",
         [](const fs::path& in, const fs::path&, Made& made) {
             cleanup_test::PlaceSparseFile(in / "sparse.bin", PatternBytes(64 * 1024, 'h'), kSparseLength);
             made.going = {in / "sparse.bin"};
         }},
    };
}

CleanTarget Target(const fs::path& path)
{
    CleanTarget target;
    target.ruleId = "test.freed";
    target.path = path.string();
    target.itemType = fs::is_directory(fs::symlink_status(path)) ? ItemType::Directory : ItemType::File;
    target.action = ActionKind::Delete;
    target.risk = RiskLevel::Safe;
    return target;
}

struct Reported {
    uint64_t now = 0;
    uint64_t later = 0;
};

Reported Clean(const CleanPlan& plan, const fs::path& receipt)
{
    CleanOptions options;
    options.receiptPath = receipt.string();
    const CleanReceipt done = CleanupEngine().Clean(plan, options, nullptr);
    EXPECT_TRUE(done.result.ok) << done.result.message;
    for (const CleanResult& item : done.items)
        EXPECT_TRUE(item.ok && !item.skipped) << item.target.path << ": " << item.message;
    // The receipt file says apart what comes back later, beside the rest.
    const std::string text = cleanup_test::ReadFile(receipt);
    EXPECT_NE(text.find("\n  \"bytesFreed\":" + std::to_string(done.bytesFreed) + ",\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n  \"bytesFreedLater\":" + std::to_string(done.bytesFreedLater) + ",\n") != std::string::npos,
              done.bytesFreedLater > 0)
        << text;
    return {done.bytesFreed, done.bytesFreedLater};
}

// One way of removing: what it makes of a shape in its folder, and the run
// that removes the shape's names.
struct Mode {
    const char* name;
    std::function<void(const Shape&, const fs::path& in, const fs::path& outside, Made&)> prepare;
    std::function<Reported(const fs::path& in, const Made&, const fs::path& receipts)> run;
    bool takesFolders = true;
};

std::vector<Mode> Modes()
{
    return {
        {"clean",
         [](const Shape& shape, const fs::path& in, const fs::path& outside, Made& made) {
             shape.make(in, outside, made);
         },
         [](const fs::path& in, const Made& made, const fs::path& receipts) {
             CleanPlan plan;
             plan.roots = {in.string()};
             for (const fs::path& name : made.going)
                 plan.targets.push_back(Target(name));
             return Clean(plan, receipts / "clean.json");
         }},
        {"Trash emptied",
         [](const Shape& shape, const fs::path& in, const fs::path& outside, Made& made) {
             shape.make(in / "Trash/files", outside, made);
             for (const fs::path& entry : made.going)
                 PlaceFile(in / "Trash/info" / (entry.filename().string() + ".trashinfo"),
                           "[Trash Info]\nPath=/home/u/" + entry.filename().string() +
                               "\nDeletionDate=2020-01-02T03:04:05\n");
         },
         [](const fs::path& in, const Made& made, const fs::path& receipts) {
             RuleEngine engine;
             engine.rules = {TrashRule(in / "Trash")};
             const AnalysisReport report = engine.Analyze({}, nullptr);
             EXPECT_TRUE(report.result.ok) << report.result.message;
             EXPECT_EQ(report.plan.targets.size(), made.going.size());
             const Reported reported = Clean(report.plan, receipts / "trash.json");
             EXPECT_TRUE(fs::is_empty(in / "Trash/info"));
             return reported;
         }},
        {"duplicates deleted",
         [](const Shape& shape, const fs::path& in, const fs::path& outside, Made& made) {
             shape.make(in, outside, made);
             if (!made.usable)
                 return;
             // The kept file holds the same bytes, written out in full.
             PlaceFile(in / "kept.bin", cleanup_test::ReadFile(made.going.front()));
             AgeBy(in / "kept.bin", 3);
         },
         [](const fs::path& in, const Made&, const fs::path&) {
             DuplicateOptions options;
             options.roots = {in.string()};
             options.keepPolicy = "oldest";
             options.removeDuplicates = true;
             // A copy named outside the search stays, and the run says so.
             const DuplicateReport report = features::DuplicateAnalysisFeature().Analyze(options, nullptr);
             EXPECT_EQ(report.groups.size(), 1u) << report.result.message;
             return Reported{report.freedBytes, report.freedLaterBytes};
         },
         false},
    };
}

// Every shape through every mode on one file system; the number of cases run.
int RunTable(const DiskImage& disk)
{
    TempDir receipts; // off the measured file system
    int place = 0;
    int cases = 0;
    for (const Mode& mode : Modes()) {
        for (const Shape& shape : Shapes()) {
            if (shape.folder && !mode.takesFolders)
                continue;
            SCOPED_TRACE(std::string(mode.name) + ", " + shape.name);
            const fs::path in = disk.path() / ("in" + std::to_string(++place));
            const fs::path outside = disk.path() / ("outside" + std::to_string(place));
            Made made;
            mode.prepare(shape, in, outside, made);
            if (!made.usable)
                continue; // no reflinks here
            ++cases;
            const uint64_t freeBefore = disk.FreeBytes();
            const Reported reported = mode.run(in, made, receipts.path());
            const uint64_t freeAfter = disk.FreeBytes();
            EXPECT_EQ(freeAfter - freeBefore, reported.now) << "freed " << reported.now << ", later " << reported.later;
            EXPECT_EQ(reported.later > 0, !made.holders.empty()) << reported.later;
            for (const auto& holder : made.holders)
                holder->LetGo();
            EXPECT_EQ(disk.FreeBytes() - freeBefore, reported.now + reported.later)
                << "freed " << reported.now << ", later " << reported.later;
            if (shape.sharesItsBlocks) {
                EXPECT_LT(reported.now, kFileSize);
            }
        }
    }
    return cases;
}

} // namespace

TEST(FreedOnDisk, FreedIsWhatTheFileSystemGotBackAndHeldFilesReturnLater)
{
    if (!cleanup_test::InChildRun()) {
        if (!fs::exists("/dev/loop-control"))
            GTEST_SKIP() << "no loop devices here (/dev/loop-control is missing)";
        if (const std::string why =
                cleanup_test::RunSelfInPrivateMounts("FreedOnDisk.FreedIsWhatTheFileSystemGotBackAndHeldFilesReturnLater");
            !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    TempDir dir;
    for (const std::string type : {"ext4", "xfs", "btrfs"}) {
        SCOPED_TRACE(type);
        if (type != "ext4" && (!cleanup_test::HaveProgram("mkfs." + type) || !KernelMounts(type))) {
            std::printf("no mkfs.%s or no %s in this kernel: no %s cases\n", type.c_str(), type.c_str(), type.c_str());
            continue;
        }
        const DiskImage disk(type, dir.path());
        ASSERT_TRUE(disk.error.empty()) << disk.error;
        const int cases = RunTable(disk);
        // Only the reflink cases need a file system that shares blocks.
        EXPECT_GE(cases, type == "ext4" ? 14 : 18);
        std::printf("%s: %d cases\n", type.c_str(), cases);
    }
}
