/*
 * Checks the listing of disks and partitions, the numbers and drive letters given to them, and the
 * mapping of engine paths to device nodes. Most tests write a small imitation of /sys, call the
 * listing and compare the result. Numbers and letters are remembered from one call to the next, so
 * tests with a table of steps rebuild the tree between calls, and each step depends on those
 * before it. The later tests cover the helpers that read attributes, order names and parse the
 * mount table.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "platform/DiskTable.h"
#include "platform/Volumes.h"

namespace fs = std::filesystem;
namespace pf = vemtra::platform;

namespace {

// A fake /sys tree with the files the disk table reads.
class FakeSys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the test, so tests running at once in the same directory do
        // not delete each other's trees.
        root = fs::current_path() / ("fake-sys-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root / "block");
    }
    void TearDown() override { fs::remove_all(root); }

    // Adds a newline as sysfs attributes have, so the code under test has to strip it before it
    // compares or converts a value.
    void write(const fs::path& file, const std::string& content)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content << "\n";
    }
    // Writing this one attribute also makes the disk's folder under block, which is enough for the
    // listing to find it.
    void disk(const std::string& name, bool removable = false)
    {
        write(root / "block" / name / "removable", removable ? "1" : "0");
    }
    void partition(const std::string& disk, const std::string& name, int number, int start, int size)
    {
        const fs::path dir = root / "block" / disk / name;
        write(dir / "partition", std::to_string(number));
        write(dir / "start", std::to_string(start));
        write(dir / "size", std::to_string(size));
    }
    // Only the /sys side is fake. The tests compare device paths as text, such as /dev/loop1, so
    // those nodes need not exist.
    pf::SysRoots roots() const { return {root.string(), "/dev"}; }

    fs::path root;
};

TEST_F(FakeSys, WholeDisksInStableOrder)
{
    for (const char* name : {"sdb", "nvme0n1", "sda", "sdaa", "loop0", "loop1", "ram0", "dm-0", "vda", "mmcblk0", "sr0"})
        disk(name, std::string(name) == "sdb");
    // A loop device counts as a disk only with a backing file: loop1 is listed, while loop0, whose
    // attribute is empty, is left out just as ram0, dm-0 and sr0 are.
    write(root / "block/loop1/loop/backing_file", "/images/disk.img");
    write(root / "block/loop0/loop/backing_file", "");

    // In the expected order sdaa follows sdb, as the kernel gives out longer names after the short
    // ones. loop1 comes last although its name sorts before mmcblk0.
    const auto disks = pf::listWholeDisks(roots());
    std::vector<std::string> names;
    for (const auto& d : disks)
        names.push_back(d.name);
    // Real disks first: only the low numbers are probed.
    EXPECT_EQ(names, (std::vector<std::string>{"mmcblk0", "nvme0n1", "sda", "sdb", "sdaa", "vda", "loop1"}));
    EXPECT_EQ(disks[6].devicePath, "/dev/loop1");
    EXPECT_TRUE(disks[6].loopDevice);
    EXPECT_EQ(disks[6].number, 6u);
    EXPECT_TRUE(disks[3].removable);
    EXPECT_FALSE(disks[2].removable);
}

using Attributes = std::map<std::string, std::string>;
// Each key is a file path below the disk's folder, so "device/wwid" also makes a device folder.
struct FakeDisk {
    std::string name;
    Attributes attributes;
};

TEST_F(FakeSys, DiskNumbersFollowTheDiskNotItsKernelName)
{
    // The disks are told apart by different attributes: serial, wwid, attach sequence or backing
    // file. The two sticks agree in name, device numbers and size and differ only in wwid; the two
    // cards differ only in diskseq.
    const FakeDisk nvme{"nvme0n1", {{"dev", "259:0"}, {"size", "1000"}, {"device/serial", "N1"}}};
    const FakeDisk sda{"sda", {{"dev", "8:0"}, {"size", "2000"}, {"device/wwid", "naa.1"}}};
    const FakeDisk stickA{"sdb", {{"dev", "8:16"}, {"size", "64"}, {"device/wwid", "t10.STICK A"}}};
    const FakeDisk stickB{"sdb", {{"dev", "8:16"}, {"size", "64"}, {"device/wwid", "t10.STICK B"}}};
    const FakeDisk cardOne{"sdc", {{"dev", "8:32"}, {"size", "64"}, {"diskseq", "7"}}};
    const FakeDisk cardTwo{"sdc", {{"dev", "8:32"}, {"size", "64"}, {"diskseq", "9"}}};
    const FakeDisk snap{"loop0", {{"dev", "7:0"}, {"size", "8"}, {"loop/backing_file", "/snap/a.snap"}}};
    const FakeDisk imageB{"loop1", {{"dev", "7:1"}, {"size", "8"}, {"loop/backing_file", "/images/b.img"}}};
    const FakeDisk imageC{"loop1", {{"dev", "7:1"}, {"size", "8"}, {"loop/backing_file", "/images/c.img"}}};
    // The numbers are those expected after the step, by kernel name. The gone list holds numbers
    // given earlier whose disk is absent now.
    struct Step {
        const char* what;
        std::vector<FakeDisk> disks;
        std::map<std::string, unsigned> numbers;
        std::vector<unsigned> gone;
    };
    // The first listing gives 0 to 5. The second stick then gets 6 and not the vacant 2, the new
    // image gets 7 and the new card 8. When the first stick returns it has 2 again, and 6 becomes
    // the absent one.
    const Step steps[] = {
        {"first listing: real disks, then loop devices",
         {snap, imageB, sda, stickA, nvme, cardOne},
         {{"nvme0n1", 0}, {"sda", 1}, {"sdb", 2}, {"sdc", 3}, {"loop0", 4}, {"loop1", 5}},
         {}},
        {"another stick takes the name sdb",
         {snap, imageB, sda, stickB, nvme, cardOne},
         {{"nvme0n1", 0}, {"sda", 1}, {"sdb", 6}, {"sdc", 3}, {"loop0", 4}, {"loop1", 5}},
         {2}},
        {"loop1 is attached to another file",
         {snap, imageC, sda, stickB, nvme, cardOne},
         {{"nvme0n1", 0}, {"sda", 1}, {"sdb", 6}, {"sdc", 3}, {"loop0", 4}, {"loop1", 7}},
         {2, 5}},
        {"a card without serial is swapped: the attach sequence tells",
         {snap, imageC, sda, stickB, nvme, cardTwo},
         {{"nvme0n1", 0}, {"sda", 1}, {"sdb", 6}, {"sdc", 8}, {"loop0", 4}, {"loop1", 7}},
         {2, 3, 5}},
        {"the first stick comes back as sdb",
         {snap, imageC, sda, stickA, nvme, cardTwo},
         {{"nvme0n1", 0}, {"sda", 1}, {"sdb", 2}, {"sdc", 8}, {"loop0", 4}, {"loop1", 7}},
         {3, 5, 6}},
    };
    for (const Step& step : steps) {
        // Only the tree is rebuilt; the numbers given so far live on in the program, so the steps
        // hold only in this order.
        fs::remove_all(root / "block");
        for (const FakeDisk& d : step.disks)
            for (const auto& [name, value] : d.attributes)
                write(root / "block" / d.name / name, value);
        std::map<std::string, unsigned> numbers;
        for (const pf::DiskEntry& d : pf::listWholeDisks(roots()))
            numbers[d.name] = d.number;
        EXPECT_EQ(numbers, step.numbers) << step.what;
        // A number whose disk is absent must find nothing. In the second step, 2 would otherwise
        // open the other stick, which now has the name sdb.
        for (unsigned number : step.gone)
            EXPECT_FALSE(pf::wholeDiskByNumber(number, roots())) << step.what << ": PhysicalDrive" << number;
    }
}

// What became of a disk that had a number: still there, gone, or gone with
// its kernel name on another disk; a number never given names no node.
TEST_F(FakeSys, ANumberedDiskIsPresentGoneOrReplaced)
{
    const FakeDisk sda{"sda", {{"dev", "8:0"}, {"size", "2000"}, {"device/wwid", "naa.1"}}};
    const FakeDisk imageB{"loop1", {{"dev", "7:1"}, {"size", "8"}, {"loop/backing_file", "/images/b.img"}}};
    const FakeDisk imageC{"loop1", {{"dev", "7:1"}, {"size", "8"}, {"loop/backing_file", "/images/c.img"}}};
    using Kind = pf::DiskFate::Kind;
    // The node is the path last known for the number. It is expected even when the disk is gone,
    // and is empty for a number never given.
    struct Step {
        const char* what;
        std::vector<FakeDisk> disks;
        unsigned number;
        Kind kind;
        std::string node;
    };
    // sda has number 0 and the first image 1. The second image on loop1 gets 2, so 1 is reported
    // as replaced while 2 is present, both with the node /dev/loop1.
    const Step steps[] = {
        {"listed", {sda, imageB}, 1, Kind::Present, "/dev/loop1"},
        {"the loop device detached", {sda}, 1, Kind::Gone, "/dev/loop1"},
        {"attached again to another image", {sda, imageC}, 1, Kind::Replaced, "/dev/loop1"},
        {"that image has a number of its own", {sda, imageC}, 2, Kind::Present, "/dev/loop1"},
        {"a number never given", {sda, imageC}, 9, Kind::Gone, ""},
    };
    for (const Step& step : steps) {
        fs::remove_all(root / "block");
        for (const FakeDisk& d : step.disks)
            for (const auto& [name, value] : d.attributes)
                write(root / "block" / d.name / name, value);
        // No listing comes before this call, so diskFate must itself take in the current disks: in
        // the first step, number 1 exists only because of that.
        const pf::DiskFate fate = pf::diskFate(step.number, roots());
        EXPECT_EQ(fate.kind, step.kind) << step.what;
        EXPECT_EQ(fate.devicePath, step.node) << step.what;
    }
}

// Where the kernel gives an attach sequence, it alone tells disks apart.
TEST_F(FakeSys, TheAttachSequenceTellsDisksApart)
{
    // The grown disk differs from the first in size alone and the clone in attach sequence alone.
    // The first must therefore keep number 0, and the clone must get a new one despite its equal
    // wwid.
    const FakeDisk stick{"sdb", {{"dev", "8:16"}, {"size", "64"}, {"device/wwid", "t10.CLONE"}, {"diskseq", "11"}}};
    const FakeDisk grown{"sdb", {{"dev", "8:16"}, {"size", "128"}, {"device/wwid", "t10.CLONE"}, {"diskseq", "11"}}};
    const FakeDisk clone{"sdb", {{"dev", "8:16"}, {"size", "64"}, {"device/wwid", "t10.CLONE"}, {"diskseq", "12"}}};
    const struct {
        const char* what;
        FakeDisk disk;
        unsigned number;
    } steps[] = {
        {"first listing", stick, 0},
        {"the disk grows while attached", grown, 0},
        {"another stick with the same serial", clone, 1},
    };
    for (const auto& step : steps) {
        fs::remove_all(root / "block");
        for (const auto& [name, value] : step.disk.attributes)
            write(root / "block" / step.disk.name / name, value);
        const auto disks = pf::listWholeDisks(roots());
        ASSERT_EQ(disks.size(), 1u) << step.what;
        EXPECT_EQ(disks[0].number, step.number) << step.what;
    }
    // Number 0 belongs to attach sequence 11, so it must not open the clone, which has 12.
    EXPECT_FALSE(pf::wholeDiskByNumber(0, roots()));
}

TEST_F(FakeSys, PartitionsOfADiskByNumber)
{
    disk("sda");
    // Written in reverse order, so the expected order has to come from sorting.
    partition("sda", "sda2", 2, 206848, 1000);
    partition("sda", "sda1", 1, 2048, 204800);
    // A folder without a partition file, like the queue folder of a real disk, must not be listed
    // as a partition.
    fs::create_directories(root / "block/sda/queue");
    const auto disks = pf::listWholeDisks(roots());
    ASSERT_EQ(disks.size(), 1u);
    const auto parts = pf::listPartitions(disks[0], roots());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "sda1");
    // Start and size are passed on in sectors, just as they stand in the files.
    EXPECT_EQ(parts[0].startSector, 2048u);
    EXPECT_EQ(parts[0].sectorCount, 204800u);
    EXPECT_EQ(parts[1].devicePath, "/dev/sda2");
    EXPECT_EQ(parts[1].number, 2u);
}

// A loop device detached while its attributes are read leaves files that
// open but fail to read (ENODEV, here EISDIR): the attribute reads as absent
// and the program that lists disks goes on.
TEST(SysText, AnAttributeThatFailsToReadIsAbsent)
{
    EXPECT_EQ(pf::readSysText(::testing::TempDir()), "");
    // A missing file and one that fails to read give the same empty result, so callers need only
    // one check.
    EXPECT_EQ(pf::readSysText("/no/such/attribute"), "");
}

TEST(NaturalOrder, DigitsCompareByValue)
{
    // A run of digits is compared as a number: 2 is less than 10, although the character 2 sorts
    // after 1.
    EXPECT_TRUE(pf::naturalLess("loop2", "loop10"));
    EXPECT_FALSE(pf::naturalLess("loop10", "loop2"));
    EXPECT_TRUE(pf::naturalLess("nvme0n1", "nvme1n1"));
    EXPECT_TRUE(pf::naturalLess("sda", "sda1"));
    // A name is not less than itself; std::sort requires this of a comparison.
    EXPECT_FALSE(pf::naturalLess("sda", "sda"));
}

TEST(MountTable, DriveLettersStartAtTheRootFileSystem)
{
    const fs::path info = fs::current_path() / "fake-mountinfo";
    // mountinfo writes a space in a path as \040, which the parser has to turn back into a space.
    std::ofstream(info) << "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                           "23 22 0:5 / /proc rw - proc proc rw\n"
                           "24 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                           "25 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
                           "26 22 8:1 / /mnt/again rw - vfat /dev/sda1 rw\n";
    const auto mounts = pf::readMountTable(info.string());
    // The table is already in memory, so the file can go before the assertions, which may leave
    // the test early.
    fs::remove(info);
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[2].mountPoint, "/media/usb stick");
    EXPECT_EQ(mounts[2].major, 8u);
    EXPECT_EQ(mounts[2].minor, 17u);
    EXPECT_EQ(mounts[2].fsType, "vfat");

    const auto letters = pf::driveLetters(mounts);
    // Five mounts give three letters: proc has no device behind it, and sda1, mounted twice, gets
    // one letter, at its first mount point. The root comes first as C, the others follow by mount
    // point.
    ASSERT_EQ(letters.size(), 3u);
    EXPECT_EQ(letters[0].letter, 'C');
    EXPECT_EQ(letters[0].devicePath, "/dev/sda2");
    EXPECT_EQ(letters[1].letter, 'D');
    EXPECT_EQ(letters[1].mountPoint, "/boot/efi");
    EXPECT_EQ(letters[2].mountPoint, "/media/usb stick");
}

TEST_F(FakeSys, DriveLettersStayWithTheirVolume)
{
    // Disks sda (root and /boot) and sdb; a stick sdc; another disk that later
    // takes the name sdb and the device numbers of its partition.
    const auto partition = [&](const std::string& disk, const std::string& wwid, int number, const std::string& dev) {
        const std::string name = disk + std::to_string(number);
        // The wwid belongs to the disk and not to the partition. All partitions here have the same
        // start, so when another disk takes the name sdb, the wwid is the only thing that changes.
        write(root / "block" / disk / "device/wwid", wwid);
        write(root / "block" / disk / name / "partition", std::to_string(number));
        write(root / "block" / disk / name / "start", "2048");
        write(root / "block" / disk / name / "dev", dev);
        fs::create_directories(root / "dev/block");
        // Removed first because creating a link fails if one with that name exists.
        fs::remove(root / "dev/block" / dev);
        fs::create_directory_symlink(root / "block" / disk / name, root / "dev/block" / dev);
    };
    partition("sda", "naa.system", 1, "8:1");
    partition("sda", "naa.system", 2, "8:2");
    partition("sdb", "naa.data", 1, "8:17");
    partition("sdc", "t10.STICK", 1, "8:33");
    const std::string nodes = (root / "nodes").string();
    const std::string mountInfo = (root / "mountinfo").string();
    // driveLetters and resolveEnginePath are called below without roots, so the fake ones are set
    // for the whole process and must be reset at the end of the test.
    pf::setSystemRoots({root.string(), nodes, mountInfo});

    struct Mount {
        const char* device;
        const char* numbers;
        const char* mountPoint;
    };
    // The last entry is the same volume as data, with equal device and numbers, at another mount
    // point.
    const Mount system{"sda2", "8:2", "/"}, boot{"sda1", "8:1", "/boot"}, data{"sdb1", "8:17", "/mnt/data"},
        stick{"sdc1", "8:33", "/media/u/STICK"}, dataElsewhere{"sdb1", "8:17", "/mnt/again"};
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<Mount> mounts;
        std::string letters; // listed in letter order, each as letter=mount point
        std::string gone;    // letters that must open nothing
    };
    // sdb1 gets E. The stick then takes F although /media sorts before /mnt, since letters already
    // given do not move. E stays reserved while its volume is unmounted and returns with it at
    // /mnt/again. The other disk at /mnt/data is a different volume, so it gets G, and E then
    // opens nothing.
    const Step steps[] = {
        {"first listing: root, then mount-point order", [] {}, {data, boot, system}, "C=/ D=/boot E=/mnt/data ", ""},
        {"a stick mounted at a mount point that sorts before /mnt/data",
         [] {},
         {data, boot, system, stick},
         "C=/ D=/boot E=/mnt/data F=/media/u/STICK ",
         ""},
        {"/mnt/data unmounted", [] {}, {boot, system, stick}, "C=/ D=/boot F=/media/u/STICK ", "E"},
        {"the same volume mounted elsewhere",
         [] {},
         {boot, system, stick, dataElsewhere},
         "C=/ D=/boot E=/mnt/again F=/media/u/STICK ",
         ""},
        {"another disk takes the name sdb and its numbers",
         [&] { write(root / "block/sdb/device/wwid", "naa.other"); },
         {boot, system, stick, data},
         "C=/ D=/boot F=/media/u/STICK G=/mnt/data ",
         "E"},
    };
    for (const Step& step : steps) {
        // The change to the tree comes before the mount table is written and read, so the listing
        // sees both in their new state.
        step.change();
        std::ofstream table(mountInfo);
        int id = 20;
        for (const Mount& m : step.mounts)
            table << ++id << " 1 " << m.numbers << " / " << m.mountPoint << " rw - ext4 " << nodes << "/" << m.device
                  << " rw\n";
        // Closing writes out the buffered lines; without it driveLetters could read an empty or
        // partial table.
        table.close();
        std::string letters;
        for (const pf::DriveLetter& d : pf::driveLetters()) {
            letters += std::string(1, d.letter) + "=" + d.mountPoint + " ";
            // The engine's name for the letter, such as \\.\C:, must lead to the same node that
            // the listing reports.
            EXPECT_EQ(pf::resolveEnginePath(std::string("\\\\.\\") + d.letter + ":"), d.devicePath) << step.what;
        }
        EXPECT_EQ(letters, step.letters) << step.what;
        // The loop takes the string letter by letter, so an empty string checks nothing.
        for (char letter : step.gone)
            EXPECT_EQ(pf::resolveEnginePath(std::string("\\\\.\\") + letter + ":"), "") << step.what << ": " << letter;
    }
    // Expectations do not end the test early, so this reset is reached even when one of them
    // fails.
    pf::setSystemRoots({});
}

TEST(EnginePaths, DeviceNamesMapToDev)
{
    EXPECT_EQ(pf::resolveEnginePath("\\\\.\\sdb1"), "/dev/sdb1");
    EXPECT_EQ(pf::resolveEnginePath("\\\\.\\mapper\\root"), "/dev/mapper/root");
    EXPECT_EQ(pf::resolveEnginePath("\\\\.\\..\\etc\\passwd"), "");
    EXPECT_EQ(pf::resolveEnginePath("\\\\.\\PhysicalDrive999"), "");
    EXPECT_EQ(pf::resolveEnginePath("/home/u/disk.img"), "/home/u/disk.img");
    EXPECT_EQ(pf::resolveEnginePath("relative\\name.img"), "relative\\name.img");
    EXPECT_TRUE(pf::isEngineDevicePath("\\\\.\\C:"));
    EXPECT_FALSE(pf::isEngineDevicePath("C:\\"));
}

} // namespace
