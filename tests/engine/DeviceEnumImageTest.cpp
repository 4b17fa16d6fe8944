#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/BCDeviceEnum.h"
#include "platform/DiskTable.h"
#include "support/ImageTestSupport.h"
#include "tests/Patience.h"

namespace device_enum_image_test {
namespace {

namespace fs = std::filesystem;
namespace pf = vemtra::platform;

namespace {

using image_test::RunLine;

const fs::path kFixtures = VEMTRA_FIXTURE_DIR;

std::string utf8(BString text) { return text.ToStr(); }

// Whether the loop device still reads `image`. Once it is detached another
// test may attach its own image to the same number at once.
bool loopAttached(const std::string& devicePath, const fs::path& image)
{
    std::string backing;
    std::getline(std::ifstream("/sys/block/" + fs::path(devicePath).filename().string() + "/loop/backing_file"),
                 backing);
    return !backing.empty() && backing == fs::weakly_canonical(image).string();
}

bool waitForDetach(const std::string& devicePath, const fs::path& image)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vemtra_test::kPatienceMs);
    while (loopAttached(devicePath, image)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Descriptors of this process open on the device node.
int descriptorsOn(const std::string& devicePath)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == devicePath)
            ++count;
    }
    return count;
}

std::string firstBytes(const fs::path& file, std::size_t count)
{
    std::string bytes(count, '\0');
    std::ifstream(file, std::ios::binary).read(bytes.data(), std::streamsize(count));
    return bytes;
}

IBDevice* listedDiskOn(BCDeviceEnum* enumerator, const std::string& devicePath)
{
    BList<IBDevice*>* list = nullptr;
    enumerator->GetDeivceList(&list);
    for (unsigned i = 0; i < list->count; ++i) {
        const std::string name = utf8(list->GetAt(i)->GetName());
        if (name.rfind("PhysicalDrive", 0) != 0)
            continue;
        const auto disk = pf::wholeDiskByNumber(unsigned(std::stoul(name.substr(13))));
        if (disk && disk->devicePath == devicePath)
            return list->GetAt(i);
    }
    return nullptr;
}

bool listed(BCDeviceEnum* enumerator, IBDevice* device)
{
    BList<IBDevice*>* list = nullptr;
    enumerator->GetDeivceList(&list);
    for (unsigned i = 0; i < list->count; ++i)
        if (list->GetAt(i) == device)
            return true;
    return false;
}

class DeviceEnumImages : public ::testing::Test {
protected:
    void SetUp() override { BCDeviceEnum::GetInstance()->Clear(); }
    void TearDown() override
    {
        BCDeviceEnum::GetInstance()->Clear();
        pf::setSystemRoots({});
    }
};

TEST_F(DeviceEnumImages, ImageFilesBecomeVolumeOrDiskImagesByTheirBootSector)
{
    struct Case {
        const char* image;
        BDeviceType type;
        BFileSystemType fs;
        unsigned long long size;
    };
    // NTFS gives its volume size without the backup boot sector at the end.
    const Case cases[] = {
        {"fat16.img", BDeviceImageVolume, BFsFAT16, 16777216}, {"fat32.img", BDeviceImageVolume, BFsFAT32, 41943040},
        {"ntfs.img", BDeviceImageVolume, BFsNTFS, 16776704},  {"exfat.img", BDeviceImageVolume, BFsExFAT, 16777216},
        {"mbr-disk.img", BDeviceImageDisk, BFsUnknown, fs::file_size(kFixtures / "mbr-disk.img")},
    };
    for (const Case& c : cases) {
        BFile file(BString((kFixtures / c.image).c_str()), false);
        IBDevice* device = BCDeviceEnum::GetInstance()->AddDevice(&file, BDeviceImageFile, true);
        ASSERT_NE(device, nullptr) << c.image;
        EXPECT_EQ(device->GetType(), c.type) << c.image;
        EXPECT_EQ(device->GetFileSystemType(), c.fs) << c.image;
        EXPECT_EQ(device->GetSize(), c.size) << c.image;
        EXPECT_EQ(utf8(device->GetImgName()), c.image);
        EXPECT_EQ(utf8(device->GetShowName()), fs::path(c.image).stem().string());
        EXPECT_TRUE(file.IsOpen()); // the caller's file stays open and stays the caller's
    }
    BList<IBDevice*>* list = nullptr;
    ASSERT_TRUE(BCDeviceEnum::GetInstance()->GetDeivceList(&list));
    EXPECT_EQ(list->count, std::size(cases));
}

TEST_F(DeviceEnumImages, MountedVolumeShowsItsLabelAndFileSystem)
{
    const fs::path root = fs::current_path() / "fake-mounted-volume";
    fs::remove_all(root);
    fs::create_directories(root / "sys/block");
    fs::create_directories(root / "dev");
    fs::create_symlink(kFixtures / "fat16.img", root / "dev/sdb1");
    std::ofstream(root / "mountinfo") << "30 1 8:17 / " << (root / "media/usb").string() << " rw - vfat "
                                      << (root / "dev/sdb1").string() << " rw\n";
    pf::setSystemRoots({(root / "sys").string(), (root / "dev").string(), (root / "mountinfo").string()});

    ASSERT_TRUE(BCDeviceEnum::GetInstance()->EnumLocalDevice());
    BList<IBDevice*>* list = nullptr;
    BCDeviceEnum::GetInstance()->GetDeivceList(&list);
    ASSERT_EQ(list->count, 1u);
    IBDevice* volume = list->GetAt(0);
    EXPECT_EQ(utf8(volume->GetName()), "C:");
    EXPECT_EQ(utf8(volume->GetShowName()), "VEMFAT16");
    EXPECT_EQ(volume->GetFileSystemType(), BFsFAT16);
    EXPECT_EQ(volume->GetClusterSize(), 2048u);
    EXPECT_EQ(volume->GetSize(), 16777216u);
    BCDeviceEnum::GetInstance()->Clear();
    fs::remove_all(root);
}

TEST_F(DeviceEnumImages, LoopDeviceIsListedAsADiskUntilDetached)
{
    if (RunLine("command -v losetup").empty())
        GTEST_SKIP() << "losetup is not installed";
    const std::string loop =
        RunLine("losetup --find --show --read-only '" + (kFixtures / "fat32.img").string() + "' 2>/dev/null");
    if (loop.empty())
        GTEST_SKIP() << "no loop device could be attached here (needs root and /dev/loop-control)";

    BCDeviceEnum* enumerator = BCDeviceEnum::GetInstance();
    ASSERT_TRUE(enumerator->EnumLocalDevice());
    IBDevice* found = listedDiskOn(enumerator, loop);
    if (!found)
        RunLine("losetup -d " + loop);
    ASSERT_NE(found, nullptr) << loop << " is not among the listed disks";
    EXPECT_EQ(found->GetType(), BDeviceLocalDisk);
    EXPECT_EQ(found->GetSize(), 41943040u);
    const std::string name = utf8(found->GetName());
    EXPECT_EQ(utf8(found->GetShowName()), "Disk " + name.substr(name.size() - 1));

    // The kernel puts a detach off until the disk's last holder closes it:
    // any process probing disks just then is one. Only once the detach is
    // done is the disk gone. Every device listed here is closed (listed
    // volumes keep their files): a test beside this one that waits for its
    // own loop device to go would otherwise wait on this enumerator, while
    // this one waits on that one's.
    BList<IBDevice*>* list = nullptr;
    enumerator->GetDeivceList(&list);
    for (unsigned i = 0; i < list->count; ++i)
        list->GetAt(i)->Close();
    RunLine("losetup -d " + loop);
    ASSERT_TRUE(waitForDetach(loop, kFixtures / "fat32.img")) << loop << " is still attached";

    ASSERT_TRUE(enumerator->EnumLocalDevice());
    const bool stillListed = listed(enumerator, found);
    EXPECT_FALSE(stillListed);
    // A dropped device is no longer the enumerator's to release; one still
    // listed is.
    if (!stillListed)
        found->Release();
}

// A window lists disks for as long as it is open: the list must not keep them
// open, or a detached loop device stays attached until the window closes. A
// listed disk still reads when asked, and never reads an image that took its
// loop device's number after it was detached.
TEST_F(DeviceEnumImages, ListedDiskIsOpenOnlyWhileReadAndNeverReadsItsSuccessor)
{
    if (RunLine("command -v losetup").empty())
        GTEST_SKIP() << "losetup is not installed";
    const fs::path image = kFixtures / "fat32.img";
    const std::string loop = RunLine("losetup --find --show --read-only '" + image.string() + "' 2>/dev/null");
    if (loop.empty())
        GTEST_SKIP() << "no loop device could be attached here (needs root and /dev/loop-control)";

    BCDeviceEnum* enumerator = BCDeviceEnum::GetInstance();
    ASSERT_TRUE(enumerator->EnumLocalDevice());
    IBDevice* found = listedDiskOn(enumerator, loop);
    if (!found)
        RunLine("losetup -d " + loop);
    ASSERT_NE(found, nullptr) << loop << " is not among the listed disks";
    EXPECT_EQ(descriptorsOn(loop), 0) << "the listed disk is held open";

    std::string sector(512, '\0');
    EXPECT_TRUE(found->Read(0, sector.data(), unsigned(sector.size()), true));
    EXPECT_EQ(sector, firstBytes(image, sector.size()));
    ASSERT_TRUE(enumerator->EnumLocalDevice());
    EXPECT_EQ(listedDiskOn(enumerator, loop), found);
    EXPECT_EQ(descriptorsOn(loop), 0) << "a listing after a read holds the disk open";

    RunLine("losetup -d " + loop);
    ASSERT_TRUE(waitForDetach(loop, image)) << loop << " is still attached";
    const fs::path successor = kFixtures / "fat16.img";
    if (RunLine("losetup --read-only " + loop + " '" + successor.string() + "' >/dev/null 2>&1 && echo attached") !=
        "attached")
        GTEST_SKIP() << "another test took " << loop << " before its successor could";
    std::string read(512, 'x');
    EXPECT_FALSE(found->Read(0, read.data(), unsigned(read.size()), true));
    EXPECT_NE(read, firstBytes(successor, read.size())) << "the listed disk read the image that took its number";
    EXPECT_EQ(descriptorsOn(loop), 0);
    RunLine("losetup -d " + loop);
}

} // namespace

} // namespace
} // namespace device_enum_image_test
