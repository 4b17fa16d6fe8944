/*
 * Checks which whole disks lie behind a device number, a path or a device node. The tests build a
 * small imitation of /sys and, for paths, a mountinfo file, and pass both locations to the
 * functions. Device numbers lead through links to a disk's folder, from a partition to its parent
 * and from a mapped volume to its slaves. For paths the tests also tell "known to lie on no disk"
 * from "not known".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/DiskIdentity.h"

namespace fs = std::filesystem;
namespace pf = vemtra::platform;

namespace {

// A fake /sys with a disk sda (partitions sda1, sda2), a disk sdb, and a
// device-mapper volume dm-0 spread over sda2 and sdb.
class FakeBlockTree : public ::testing::Test {
protected:
    // The slaves of dm-0 are links to a partition and to a whole disk, so its disks are reached in
    // two ways: sda through its partition sda2, and sdb directly.
    void SetUp() override
    {
        // ctest runs every test in its own process at once: each needs its own tree.
        root = fs::current_path() /
               ("fake-sys-identity-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Remains of an interrupted run have to go first, since creating a link that already
        // exists fails.
        fs::remove_all(root);
        const fs::path devices = root / "devices/virtual/block";
        disk(devices / "sda", "8:0");
        partition(devices / "sda/sda1", "8:1");
        partition(devices / "sda/sda2", "8:2");
        disk(devices / "sdb", "8:16");
        disk(devices / "dm-0", "253:0");
        fs::create_directories(devices / "dm-0/slaves");
        fs::create_directory_symlink(devices / "sda/sda2", devices / "dm-0/slaves/sda2");
        fs::create_directory_symlink(devices / "sdb", devices / "dm-0/slaves/sdb");
    }
    void TearDown() override { fs::remove_all(root); }

    // Makes the same folder reachable by number, as in dev/block/8:1, and by name, as in
    // class/block/sda1.
    void link(const fs::path& dir, const std::string& numbers)
    {
        fs::create_directories(root / "dev/block");
        fs::create_directories(root / "class/block");
        fs::create_directory_symlink(dir, root / "dev/block" / numbers);
        fs::create_directory_symlink(dir, root / "class/block" / dir.filename());
    }
    void disk(const fs::path& dir, const std::string& numbers)
    {
        fs::create_directories(dir);
        link(dir, numbers);
    }
    void partition(const fs::path& dir, const std::string& numbers)
    {
        fs::create_directories(dir);
        // The presence of this file marks a partition as opposed to a whole disk. Its content is 1
        // for sda2 as well, so the tests do not rest on the number.
        std::ofstream(dir / "partition") << "1\n";
        link(dir, numbers);
    }

    fs::path root;
};

TEST_F(FakeBlockTree, PartitionsAndMappedVolumesLeadToTheirDisks)
{
    const std::string sys = root.string();
    EXPECT_EQ(pf::wholeDisksOfNumbers(8, 1, sys), (std::set<std::string>{"sda"}));
    EXPECT_EQ(pf::wholeDisksOfNumbers(8, 0, sys), (std::set<std::string>{"sda"}));
    EXPECT_EQ(pf::wholeDisksOfNumbers(8, 16, sys), (std::set<std::string>{"sdb"}));
    // One number can give several disks: 253:0 is dm-0, whose slaves lead to sda and sdb.
    EXPECT_EQ(pf::wholeDisksOfNumbers(253, 0, sys), (std::set<std::string>{"sda", "sdb"}));
    EXPECT_TRUE(pf::wholeDisksOfNumbers(0, 45, sys).empty()) << "no block device behind it";
    EXPECT_TRUE(pf::wholeDisksOfNumbers(9, 9, sys).empty());
}

// The folder's own file system, as mountinfo describes it, decides which
// disks it lies on and whether that is known at all.
TEST_F(FakeBlockTree, DisksUnderAPathFollowItsMount)
{
    struct stat st{};
    // The numbers are those of the real file system that holds the fake tree. They go into the
    // mountinfo line and into a dev/block link to sda1, so a real path ends at a fake disk.
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    const std::string numbers = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    fs::create_directory_symlink(root / "devices/virtual/block/sda/sda1", root / "dev/block" / numbers);
    const std::string mountInfo = (root / "mountinfo").string();
    // Opening the stream truncates the file, so each call leaves exactly one mount in it.
    auto mountedAs = [&](const std::string& type, const std::string& source) {
        std::ofstream(mountInfo) << "36 1 " << numbers << " / /work rw - " << type << " " << source << " rw\n";
        return pf::disksUnderPath(root.string(), mountInfo, root.string());
    };
    // Memory and network file systems have no local disk. That is a definite answer, so known is
    // true with an empty set.
    for (const char* type : {"tmpfs", "nfs4", "cifs"}) {
        SCOPED_TRACE(type);
        const pf::PathDisks memory = mountedAs(type, "server:/x");
        EXPECT_TRUE(memory.known);
        EXPECT_TRUE(memory.disks.empty());
    }
    // The source names no device, so sda can only be found through the mount's numbers.
    const pf::PathDisks local = mountedAs("ext4", "/nonexistent");
    EXPECT_TRUE(local.known);
    EXPECT_EQ(local.disks, (std::set<std::string>{"sda"}));
    // A path that does not exist gives "not known", which a caller must not read as "on no disk".
    EXPECT_FALSE(pf::disksUnderPath("/no/such/path", mountInfo, root.string()).known);
}

// Btrfs subvolumes carry device numbers that mountinfo does not list: the
// mount is then the one whose mount point holds the path.
TEST_F(FakeBlockTree, PathsWhoseNumbersMountinfoDoesNotListFollowTheMountAboveThem)
{
    const std::string mountInfo = (root / "mountinfo").string();
    // mountinfo lists mount points with links resolved, so the line written here uses the resolved
    // path too.
    const std::string point = fs::canonical(root).string();
    auto mountedAs = [&](const std::string& type, const std::string& source) {
        // Both mount points, / and the tree's root, hold the queried path. The deeper one has to
        // win, or the type passed in would not decide the result.
        std::ofstream(mountInfo) << "20 1 259:999 / / rw - ext4 /nonexistent rw\n"
                                 << "36 20 0:4242 / " << point << " rw - " << type << " " << source << " rw\n";
        return pf::disksUnderPath((root / "devices").string(), mountInfo, root.string());
    };
    const pf::PathDisks memory = mountedAs("tmpfs", "tmpfs");
    EXPECT_TRUE(memory.known);
    EXPECT_TRUE(memory.disks.empty());

    const pf::PathDisks overlay = mountedAs("overlay", "overlay");
    // An overlay's files lie in other folders that its source does not name, so its disks count as
    // unknown and not as none.
    EXPECT_FALSE(overlay.known);

    // A real block device node stands for the btrfs volume's source.
    std::string device;
    for (const char* candidate : {"/dev/loop0", "/dev/loop1", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
        struct stat st{};
        if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
            device = candidate;
            // The link ties the node's real numbers to the fake sdb. They come from st_rdev, the
            // device the node stands for; st_dev would be the file system the node lies on.
            fs::create_directory_symlink(root / "devices/virtual/block/sdb",
                                         root / "dev/block" /
                                             (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))));
            break;
        }
    }
    if (device.empty())
        GTEST_SKIP() << "no block device node to stand for the volume's source";
    const pf::PathDisks btrfs = mountedAs("btrfs", device);
    EXPECT_TRUE(btrfs.known);
    EXPECT_EQ(btrfs.disks, (std::set<std::string>{"sdb"}));
}

TEST(DiskIdentity, DevicesThatAreNoBlockDevice)
{
    // A character device has numbers too, and a block device may have the same pair, so the kind
    // of node must be checked before its numbers are looked up.
    EXPECT_TRUE(pf::wholeDisksOfDevice("/dev/null").empty());
}

} // namespace
