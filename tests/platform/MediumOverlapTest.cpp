/*
 * Checks whether writing into a folder would land on the medium being scanned, through partitions,
 * loop devices, mapped devices, FUSE and overlay mounts. The fixture writes a small sysfs tree and
 * mount table to disk, and the real reader parses them, while a derived class answers from a map
 * what stat would say about each path. Both halves describe the same machine, so a device number
 * has to match in the sysfs tree, the mount table and the path facts. One table of medium and
 * folder pairs then runs against that layout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/MediumOverlap.h"
#include "platform/SystemStorageReadings.h"

namespace fs = std::filesystem;
namespace pf = vemtra::platform;

namespace {

using Kind = pf::PathFacts::Kind;

// Layouts a test cannot build on a machine: partitions of a loop device, a
// mapped device over one, FUSE and overlay mounts, a second loop device on
// the same image under another name. The mount table and sysfs are a
// stand-in tree read by the real reader; only what stat says of the paths is
// made up.
class StandInStorage : public pf::SystemStorageReadings {
public:
    // The base reader gets these three places instead of the machine's own sysfs, device folder
    // and mount table.
    explicit StandInStorage(const fs::path& root)
        : pf::SystemStorageReadings({(root / "sys").string(), (root / "dev").string(), (root / "mountinfo").string()})
    {
    }

    // A path that was not registered does not exist, which is how folders not made yet, such as
    // /media/card/rec, and the medium /no/such/image appear to the code under test.
    std::optional<pf::PathFacts> facts(const std::string& path) const override
    {
        const auto found = paths.find(path);
        return found == paths.end() ? std::nullopt : std::optional<pf::PathFacts>(found->second);
    }
    // Returned as given: resolving links on the real machine would look for paths that exist only
    // in the map.
    std::string canonicalPath(const std::string& path) const override { return path; }
    std::vector<std::string> filesHeldByFuseServers() const override { return heldByFuse; }

    // Identity is the pair of file system key and inode. The default inode 2 suits the root folder
    // of a mount; two folders of one file system may share it here.
    void folder(const std::string& path, pf::DeviceNumber fileSystem, uint64_t inode = 2)
    {
        paths[path] = {Kind::Folder, {key(fileSystem), inode}, fileSystem, {}};
    }
    // Two names registered with the same file system and inode count as one file, which is how a
    // hard link is expressed.
    void file(const std::string& path, pf::DeviceNumber fileSystem, uint64_t inode)
    {
        paths[path] = {Kind::File, {key(fileSystem), inode}, fileSystem, {}};
    }
    // A device node has two numbers: 0:6 for the file system the node lies in, and its own device
    // number. The inode is derived from the latter so that different devices get different
    // identities.
    void node(const std::string& path, pf::DeviceNumber device)
    {
        paths[path] = {Kind::BlockDevice, {key({0, 6}), uint64_t(device.major) << 20 | device.minor}, {0, 6}, device};
    }

    std::vector<std::string> heldByFuse;

private:
    // Packs major and minor into one number, with the minor in the low 20 bits: 8:17 becomes 8 *
    // 1048576 + 17 = 8388625.
    static uint64_t key(pf::DeviceNumber number) { return uint64_t(number.major) << 20 | number.minor; }

    std::map<std::string, pf::PathFacts> paths;
};

class MediumOverlapTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ctest runs every test in its own process at once: each needs its own tree.
        root = fs::current_path() /
               ("stand-in-storage-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        const fs::path block = root / "sys/devices/virtual/block";
        device(block / "sda", "8:0");
        // As in sysfs, a partition's folder lies inside its disk's folder, so the parent folder
        // tells which disk it belongs to.
        device(block / "sda/sda1", "8:1", true);
        device(block / "sdb", "8:16");
        device(block / "sdb/sdb1", "8:17", true);
        device(block / "loop0", "7:0");
        device(block / "loop0/loop0p1", "259:0", true);
        backing(block / "loop0", "/images/card.img");
        device(block / "loop1", "7:1");
        backing(block / "loop1", "/images/other.img");
        device(block / "loop2", "7:2");
        backing(block / "loop2", "/images/card-link.img");
        device(block / "loop3", "7:3");
        backing(block / "loop3", "/media/disk-b/stored.img");
        device(block / "dm-0", "253:0");
        fs::create_directories(block / "dm-0/slaves");
        // The slaves folder links a mapped device to what it is made of. From dm-0 the path leads
        // to loop0p1, its parent loop0 and so to /images/card.img.
        fs::create_directory_symlink(block / "loop0/loop0p1", block / "dm-0/slaves/loop0p1");
        std::ofstream(root / "mountinfo")
            << "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "21 20 259:0 / /media/card rw - fuseblk /dev/loop0p1 rw\n"
               "22 20 253:0 / /media/mapped rw - ext4 /dev/mapper/card rw\n"
               "23 20 0:50 / /media/fuse-file rw - fuse /images/card.img rw\n"
               "24 20 7:1 / /media/other rw - ext4 /dev/loop1 rw\n"
               "25 20 7:2 / /media/link rw - ext4 /dev/loop2 rw\n"
               "26 20 8:17 / /media/disk-b rw - ext4 /dev/sdb1 rw\n"
               "27 20 7:3 / /media/stored rw - ext4 /dev/loop3 rw\n"
               "28 20 0:51 / /media/overlay rw - overlay overlay "
               "rw,lowerdir=/images,upperdir=/media/card/upper,workdir=/media/card/work\n"
               "29 20 0:52 / /media/memory rw - tmpfs tmpfs rw\n"
               "31 20 0:54 / /media/fusefat rw - fuse.fusefat fusefat rw\n";

        // Created after the tree is complete, so the reader finds the whole layout whenever it
        // looks.
        storage = std::make_unique<StandInStorage>(root);
        storage->folder("/", {8, 1});
        storage->folder("/images", {8, 1});
        storage->folder("/home/user", {8, 1});
        storage->file("/images/card.img", {8, 1}, 100);
        storage->file("/images/card-link.img", {8, 1}, 100); // a hard link: the same file
        storage->file("/images/other.img", {8, 1}, 101);
        storage->file("/media/disk-b/stored.img", {8, 17}, 5);
        storage->folder("/media/card", {259, 0});
        // Registered on its own because the overlay has the anonymous number 0:51; only the upper
        // layer's file system, 259:0, leads back to the image.
        storage->folder("/media/card/upper", {259, 0}, 7);
        storage->folder("/media/mapped", {253, 0});
        storage->folder("/media/fuse-file", {0, 50});
        storage->folder("/media/other", {7, 1});
        storage->folder("/media/link", {7, 2});
        storage->folder("/media/disk-b", {8, 17});
        storage->folder("/media/stored", {7, 3});
        storage->folder("/media/overlay", {0, 51});
        storage->folder("/media/memory", {0, 52});
        storage->folder("/media/fusefat", {0, 54});
        // The server of a FUSE mount that names no source holds the partition open.
        storage->heldByFuse = {"/dev/loop0p1", "/var/log/fusefat.log"};
        // These numbers must equal the ones in the dev files above, since they connect a medium
        // given as a device path to its sysfs folder.
        storage->node("/dev/sda1", {8, 1});
        storage->node("/dev/sdb", {8, 16});
        storage->node("/dev/sdb1", {8, 17});
        storage->node("/dev/loop0", {7, 0});
        storage->node("/dev/loop0p1", {259, 0});
        storage->node("/dev/loop1", {7, 1});
        storage->node("/dev/loop2", {7, 2});
        storage->node("/dev/loop3", {7, 3});
        storage->node("/dev/dm-0", {253, 0});
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates one block device as sysfs shows it: a folder with a dev file, reachable by number
    // and by name through two links. Each number and each name can be used once per tree, because
    // creating a link that already exists throws.
    void device(const fs::path& dir, const std::string& numbers, bool partition = false)
    {
        fs::create_directories(dir);
        std::ofstream(dir / "dev") << numbers << "\n";
        // The presence of this file is what marks a partition; whole disks have none.
        if (partition)
            std::ofstream(dir / "partition") << "1\n";
        fs::create_directories(root / "sys/dev/block");
        fs::create_directories(root / "sys/class/block");
        fs::create_directory_symlink(dir, root / "sys/dev/block" / numbers);
        fs::create_directory_symlink(dir, root / "sys/class/block" / dir.filename());
    }
    // Names the image a loop device reads. The path is text only and is matched against the
    // registered files, not against the disk.
    void backing(const fs::path& dir, const std::string& file)
    {
        fs::create_directories(dir / "loop");
        std::ofstream(dir / "loop/backing_file") << file << "\n";
    }

    fs::path root;
    std::unique_ptr<StandInStorage> storage;
};

TEST_F(MediumOverlapTree, FoldersStoredOnTheScannedMedium)
{
    struct Case {
        const char* medium;
        const char* folder;
        pf::MediumOverlap expected;
        const char* why;
    };
    using O = pf::MediumOverlap;
    // The question has a direction. A folder on the image is on the medium, but /home/user, on the
    // file system that stores the image, is separate from it. For /dev/sdb and /media/stored the
    // chain is 7:3, loop3, stored.img on 8:17, which is sdb1, a partition of sdb. Unknown is
    // expected where the evidence gives no answer: the FUSE server's open loop0p1 ties it to
    // card.img but does not settle the matter for other.img.
    const Case cases[] = {
        {"/images/card.img", "/media/card/rec", O::OnMedium, "a partition of a loop device reading the image"},
        {"/images/card.img", "/media/card", O::OnMedium, "the mount point itself"},
        {"/images/card.img", "/media/mapped", O::OnMedium, "a mapped device made of that partition"},
        {"/images/card.img", "/media/fuse-file/rec", O::OnMedium, "a FUSE mount of the image file"},
        {"/images/card.img", "/media/link", O::OnMedium, "a loop device reading the image under another name"},
        {"/images/card.img", "/media/overlay/rec", O::OnMedium, "an overlay whose upper layer is on the image"},
        {"/images/card-link.img", "/media/card", O::OnMedium, "the image named through its other link"},
        {"/images/card.img", "/media/other", O::Separate, "a loop device reading another image"},
        {"/images/card.img", "/home/user", O::Separate, "the file system the image lies on"},
        {"/images/card.img", "/media/memory", O::Separate, "memory"},
        {"/images/card.img", "/media/fusefat/rec", O::OnMedium, "a FUSE server holding a partition of the image"},
        {"/images/other.img", "/media/fusefat", O::Unknown, "a FUSE mount with no path as its source"},
        {"/dev/sdb", "/media/stored/rec", O::OnMedium, "a loop device whose file lies on the scanned disk"},
        {"/dev/sdb1", "/media/disk-b", O::OnMedium, "the scanned partition"},
        {"/dev/sdb", "/media/disk-b/a/b", O::OnMedium, "a partition of the scanned disk, folders not made yet"},
        {"/dev/loop0p1", "/media/link", O::OnMedium, "another loop device reading the same image"},
        {"/dev/loop0", "/media/card", O::OnMedium, "a partition of the scanned loop device"},
        {"/dev/dm-0", "/media/card", O::OnMedium, "the partition the scanned mapped device is made of"},
        {"/dev/loop0", "/images", O::Separate, "the file system holding the loop device's image"},
        {"/dev/sdb", "/home/user", O::Separate, "another disk"},
        {"/dev/loop1", "/media/card", O::Separate, "a loop device reading another image"},
        {"/no/such/image", "/home/user", O::Unknown, "a medium that is not there"},
    };
    // The pair and its reason are printed on a mismatch, and the loop goes on, so one run shows
    // every wrong case.
    for (const Case& c : cases)
        EXPECT_EQ(pf::folderMediumOverlap(c.medium, c.folder, *storage), c.expected)
            << c.medium << " -> " << c.folder << ": " << c.why;
}

} // namespace
