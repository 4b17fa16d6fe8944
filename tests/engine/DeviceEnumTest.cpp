/*
 * Runs the device enumerator against a made-up machine, so that the expected names, order and
 * sizes don't depend on the real disks. The fixture builds a small tree of files, points the
 * platform layer at it, and offers helpers that add disks and mounts or turn the enumerator's list
 * into text. A test changes the tree, enumerates again and compares the list, which shows how
 * numbers, letters and device objects last from one enumeration to the next. The enumerator is one
 * shared instance, so it is cleared before and after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/BCDeviceEnum.h"
#include "platform/DiskTable.h"

namespace fs = std::filesystem;
namespace pf = vemtra::platform;

namespace {

std::string utf8(BString text) { return text.ToStr(); }

// A fake /sys, /dev and mount table: disks are zero-filled files of distinct
// sizes so a device shows which file it reads.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder carries the test's name, so tests run side by side from one directory don't
        // share a tree. Leftovers of an aborted run are removed first.
        root = fs::current_path() / ("fake-machine-" + std::string(testName()));
        fs::remove_all(root);
        fs::create_directories(root / "sys/block");
        fs::create_directories(root / "dev");
        // An empty mount table: until mount() adds a line there is no volume to list.
        std::ofstream(root / "mountinfo");
        pf::setSystemRoots({(root / "sys").string(), (root / "dev").string(), (root / "mountinfo").string()});
        enumerator()->Clear();
    }
    // The list is cleared while the tree still stands, so no listed device outlasts the file it
    // reads.
    void TearDown() override
    {
        enumerator()->Clear();
        pf::setSystemRoots({});
        fs::remove_all(root);
    }
    static const char* testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    static BCDeviceEnum* enumerator() { return BCDeviceEnum::GetInstance(); }

    // Writes one byte at the last position, which gives the file its exact length without writing
    // the rest. The size must be at least 1, because size - 1 wraps around for an unsigned zero.
    void file(const std::string& name, unsigned long long size)
    {
        std::ofstream out(root / "dev" / name, std::ios::binary);
        out.seekp(std::streamoff(size - 1));
        out.put('\0');
    }
    void disk(const std::string& name, unsigned long long size)
    {
        fs::create_directories(root / "sys/block" / name);
        std::ofstream(root / "sys/block" / name / "removable") << "0\n";
        file(name, size);
    }
    // Adds only a device file and a mount line, with no sys/block entry, so the device shows up as
    // a volume and not as a disk as well.
    void mount(const std::string& device, const std::string& mountPoint, unsigned long long size)
    {
        file(device, size);
        static int id = 100;
        // Since C++17 the operands of << are evaluated left to right, so ++id takes effect before
        // id is read again: the first line starts "101 1 8:101 /". The counter is static, so no
        // two mounts in a process share an id.
        std::ofstream(root / "mountinfo", std::ios::app)
            << ++id << " 1 8:" << id << " / " << (root / mountPoint).string() << " rw - vfat "
            << (root / "dev" / device).string() << " rw\n";
    }
    // Gives each device as name=show name/size in list order, such as "PhysicalDrive0=Disk
    // 0/1048576", so one comparison checks order, naming and which file is read. An empty list
    // gives no names.
    std::vector<std::string> listed()
    {
        BList<IBDevice*>* list = nullptr;
        EXPECT_TRUE(enumerator()->GetDeivceList(&list));
        std::vector<std::string> names;
        for (unsigned i = 0; list && list->head && i < list->count; ++i) {
            IBDevice* device = list->GetAt(i);
            names.push_back(utf8(device->GetName()) + "=" + utf8(device->GetShowName()) + "/" +
                            std::to_string(device->GetSize()));
        }
        return names;
    }
    // The pointer is borrowed: a listed device belongs to the enumerator. An index past the end
    // gives null.
    IBDevice* at(unsigned index)
    {
        BList<IBDevice*>* list = nullptr;
        enumerator()->GetDeivceList(&list);
        return index < list->count ? list->GetAt(index) : nullptr;
    }

    fs::path root;
};

using Names = std::vector<std::string>;

TEST_F(FakeMachine, ListsDisksByNumberThenVolumesByLetterThenImages)
{
    // Made out of order on purpose: sda must still become number 0 and sdb number 1. Likewise
    // mnt/a gets C: although mnt/b is mounted first.
    disk("sdb", 2 << 20);
    disk("sda", 1 << 20);
    disk("loop0", 3 << 20);
    fs::create_directories(root / "sys/block/loop0/loop");
    std::ofstream(root / "sys/block/loop0/loop/backing_file") << "/images/a.img\n";
    disk("loop1", 4 << 20); // no backing file: not a disk
    mount("sdb1", "mnt/b", 5 << 20);
    mount("sda1", "mnt/a", 6 << 20);

    EXPECT_TRUE(enumerator()->EnumLocalDevice());
    const Names expected{"PhysicalDrive0=Disk 0/1048576", "PhysicalDrive1=Disk 1/2097152",
                         "PhysicalDrive2=Disk 2/3145728", "C:=UnKnow/6291456", "D:=UnKnow/5242880"};
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(at(0)->GetType(), BDeviceLocalDisk);
    EXPECT_EQ(at(3)->GetType(), BDeviceLocalVolume);

    // A second enumeration with nothing changed adds nothing.
    EXPECT_TRUE(enumerator()->EnumLocalDevice());
    EXPECT_EQ(listed(), expected);
    EXPECT_TRUE(enumerator()->IsDeviceExist(BString("physicaldrive2")));
    EXPECT_FALSE(enumerator()->IsDeviceExist(BString("PhysicalDrive3")));

    file("image.img", 7 << 20);
    BFile image(BString((root / "dev/image.img").c_str()), false);
    // The file is 7 << 20 = 7340032 bytes long, and the show name is its file name without the
    // extension.
    IBDevice* added = enumerator()->AddDevice(&image, BDeviceImageFile, false);
    ASSERT_NE(added, nullptr);
    Names withImage = expected;
    withImage.push_back("NoName=image/7340032");
    EXPECT_EQ(listed(), withImage);
}

TEST_F(FakeMachine, DisksThatWentAwayAreDroppedAndNeverStandInForAnother)
{
    // The third letter sets the size: sda has 1 MiB, sdd 4 MiB (4194304 bytes).
    for (const char* name : {"sda", "sdb", "sdc", "sdd"})
        disk(name, (name[2] - 'a' + 1) << 20);
    ASSERT_TRUE(enumerator()->EnumLocalDevice());
    ASSERT_EQ(listed().size(), 4u);
    // Taken now, because at() can't reach these two once they are dropped from the list.
    IBDevice* second = at(1);
    IBDevice* third = at(2);

    // Two neighbours are unplugged; the kernel names of the others stay.
    fs::remove_all(root / "sys/block/sdb");
    // Both go before the next enumeration, so a removal loop that steps over the entry after an
    // erased one would leave sdc listed.
    fs::remove_all(root / "sys/block/sdc");
    fs::remove(root / "dev/sdb");
    fs::remove(root / "dev/sdc");
    ASSERT_TRUE(enumerator()->EnumLocalDevice());
    EXPECT_EQ(listed(), (Names{"PhysicalDrive0=Disk 0/1048576", "PhysicalDrive3=Disk 3/4194304"}));

    // A disk plugged in later gets a fresh number, not a freed one.
    disk("sde", 5 << 20);
    ASSERT_TRUE(enumerator()->EnumLocalDevice());
    EXPECT_EQ(listed().back(), "PhysicalDrive4=Disk 4/5242880");

    // Dropped devices are no longer the enumerator's: handles stay valid.
    EXPECT_EQ(second->GetSize(), 2u << 20);
    // Dropping a device hands its reference to whoever still holds it, so the test releases both.
    second->Release();
    third->Release();
}

TEST_F(FakeMachine, ADiskNumberedPastTheProbedRangeIsStillListed)
{
    // Every attach of a stick is a new disk to the kernel; sixty of them use
    // up sixty numbers.
    disk("sdb", 1 << 20);
    for (int attach = 1; attach <= 60; ++attach) {
        std::ofstream(root / "sys/block/sdb/diskseq") << attach << "\n";
        // The disks must be listed after every change, or that sequence number is never seen and
        // uses up no disk number. Attach 1 takes number 0, attach 60 takes 59.
        pf::listWholeDisks();
    }
    ASSERT_TRUE(enumerator()->EnumLocalDevice());
    // The show name keeps only the last digit of the number.
    EXPECT_EQ(listed(), (Names{"PhysicalDrive59=Disk 9/1048576"}));
}

TEST_F(FakeMachine, ListedVolumeKeepsItsLetterWhenAnotherIsMountedBeforeIt)
{
    mount("sda1", "mnt/data", 1 << 20);
    ASSERT_TRUE(enumerator()->EnumLocalDevice());
    IBDevice* data = at(0);

    // The stick's mount point sorts first; the listed C: must still read mnt/data.
    mount("sdb1", "media/stick", 2 << 20);
    ASSERT_TRUE(enumerator()->EnumLocalDevice());
    EXPECT_EQ(listed(), (Names{"C:=UnKnow/1048576", "D:=UnKnow/2097152"}));
    // The same object stays listed; it is not replaced by a new one with the same letter.
    EXPECT_EQ(at(0), data);
}

TEST_F(FakeMachine, EnumerationIsRefusedWhileAScanUsesTheDevices)
{
    disk("sda", 1 << 20);
    {
        BCDeviceUseGuard scanRunning;
        EXPECT_FALSE(enumerator()->EnumLocalDevice());
        // The refused call leaves the list as it was, without sda.
        EXPECT_TRUE(listed().empty());
    }
    EXPECT_TRUE(enumerator()->EnumLocalDevice());
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(FakeMachine, ADeviceUseThatBeginsDuringAnEnumerationWaitsForIt)
{
    std::atomic<bool> inUse{false};
    std::thread scan;
    {
        BCDeviceEnumerationGuard listing;
        // A failed ASSERT returns from the test, so it stands before the thread starts: destroying
        // a std::thread that was not joined ends the program.
        ASSERT_TRUE(listing.Claimed());
        scan = std::thread([&] {
            BCDeviceUseGuard scanning;
            inUse = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(inUse.load()) << "the scan waits until the listing ends";
    }
    // Joined only after the block has ended the listing; inside it, the join would wait for a
    // thread that is itself waiting for the guard.
    scan.join();
    EXPECT_TRUE(inUse.load());

    BCDeviceUseGuard scanning;
    // The other direction doesn't wait: while a use is active, an enumeration guard is simply not
    // claimed.
    EXPECT_FALSE(BCDeviceEnumerationGuard().Claimed());
}

TEST_F(FakeMachine, ImageDevicesByFileName)
{
    fs::create_directories(root / "one");
    fs::create_directories(root / "two");
    for (const char* dir : {"one", "two"}) {
        std::ofstream out(root / dir / "disk.img", std::ios::binary);
        // Same file name, different sizes (8192 and 16384), so the list shows which image an entry
        // reads.
        out << std::string(size_t(dir[0] == 'o' ? 8192 : 16384), '\0');
    }
    BFile first(BString((root / "one/disk.img").c_str()), false);
    BFile second(BString((root / "two/disk.img").c_str()), false);

    // A file can't be added as a local volume; the call gives null and leaves the file closed.
    EXPECT_EQ(enumerator()->AddDevice(&first, BDeviceLocalVolume, false), nullptr);
    EXPECT_FALSE(first.IsOpen());

    ASSERT_NE(enumerator()->AddDevice(&first, BDeviceImageFile, true), nullptr);
    ASSERT_NE(enumerator()->AddDevice(&second, BDeviceImageFile, true), nullptr);
    EXPECT_EQ(listed(), (Names{"NoName=disk/8192", "NoName=disk/16384"}));

    // Without keep, an image of the same file name replaces the listed ones one at a time.
    IBDevice* replacement = enumerator()->AddDevice(&second, BDeviceImageFile, false);
    ASSERT_NE(replacement, nullptr);
    // Zero-filled content has no boot sector to recognise, so the image file is taken as a disk
    // image.
    EXPECT_EQ(replacement->GetType(), BDeviceImageDisk);
    // The 8192-byte entry at the front went and the new one was appended, so the replacement is at
    // index 1.
    EXPECT_EQ(listed(), (Names{"NoName=disk/16384", "NoName=disk/16384"}));
    EXPECT_EQ(at(1), replacement);

    BList<IBDevice*> empty;
    EXPECT_FALSE(enumerator()->IsImgDeviceExist(&empty, BString("disk.img")));
    BList<IBDevice*>* list = nullptr;
    enumerator()->GetDeivceList(&list);
    EXPECT_TRUE(enumerator()->IsImgDeviceExist(list, BString("DISK.IMG")));

    // Two entries bear this name and one call removes just one of them.
    enumerator()->DeleteImgDevice(BString("disk.img"));
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(FakeMachine, ListLookupsAndMoves)
{
    disk("sda", 1 << 20);
    ASSERT_TRUE(enumerator()->EnumLocalDevice());
    BList<IBDevice*>* list = nullptr;
    ASSERT_TRUE(enumerator()->GetDeivceList(&list));
    BList<IBDevice*>* before = list;
    EXPECT_FALSE(enumerator()->GetDeivceList(nullptr));
    EXPECT_EQ(before->count, 1u);

    IBDevice* disk0 = at(0);
    EXPECT_EQ(enumerator()->FindDevice(BString("PHYSICALDRIVE0"), 0, 1 << 20, 512, 0), disk0);
    IBDevice* child = disk0->CreateChild(4096, 8192, 512, 0, BFsUnknown);
    ASSERT_NE(child, nullptr);
    // Asked for with the numbers the child was created with, yet not found: a child is not entered
    // in the list.
    EXPECT_EQ(enumerator()->FindDevice(BString("PhysicalDrive0"), 4096, 8192, 512, 0), nullptr);

    BCDevice* stranger = BCDevice::GetInstance(BDeviceImageDisk);
    // Moving a device that isn't listed changes nothing, and the test still has to release it.
    enumerator()->MoveDevice(stranger);
    EXPECT_EQ(listed().size(), 1u);
    stranger->Release();

    // Takes the disk out of the list without releasing it, so that falls to the caller.
    enumerator()->MoveDevice(disk0);
    EXPECT_TRUE(listed().empty());
    disk0->Release();
}

} // namespace
