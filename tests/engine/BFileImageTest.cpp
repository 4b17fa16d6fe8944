/*
 * Runs BFile against disk image fixtures opened as ordinary files, and against a Linux loop device
 * made from one of them. The image tests check size, sector size and the bytes at chosen offsets.
 * The loop fixture attaches the device in SetUp, keeps its path in device and detaches it in
 * TearDown, so the raw-device test is skipped where no loop device can be made.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/core/BCFile.h"
#include "support/ImageTestSupport.h"

namespace bfile_image_test {
namespace {

namespace {

using image_test::RunLine;

const std::string kFixtures = VEMTRA_FIXTURE_DIR;

// Copies by length, not up to a terminator, so a comparison covers the full string.
std::u16string text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

TEST(BFileOverImages, GeometryAndReadsAtOffsets)
{
    struct Case {
        const char* image;
        unsigned long long size;
        const char* oemAt3; // boot-sector OEM text at byte 3
    };
    const Case cases[] = {
        {"fat16.img", 16777216, "mkfs.fat"},
        {"fat32.img", 41943040, "mkfs.fat"},
        {"ntfs.img", 16777216, "NTFS    "},
        {"exfat.img", 16777216, "EXFAT   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        BFile file(BString((kFixtures + "/" + c.image).c_str()), false);
        EXPECT_FALSE(file.IsFilterDevice());
        EXPECT_EQ(file.GetDeviceSize(), c.size);
        EXPECT_EQ(file.Size(), c.size);
        EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
        // Unsigned bytes matter here: with a signed char the 0xAA comparison below would see a
        // negative value.
        unsigned char sector[512] = {};
        ASSERT_EQ(file.Read(reinterpret_cast<char*>(sector), 512, 0), 512u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(sector) + 3, 8), c.oemAt3);
        EXPECT_EQ(sector[510], 0x55);
        EXPECT_EQ(sector[511], 0xAA);
        char tail[1024];
        // Only 100 bytes remain from this offset, so a 1024-byte request returns 100, Tell stops
        // at the image size, and the next read there returns 0.
        EXPECT_EQ(file.Read(tail, 1024, c.size - 100), 100u) << "short read at the end";
        EXPECT_EQ(file.Tell(), c.size);
        EXPECT_EQ(file.Read(tail, 1024, c.size), 0u);
    }
}

TEST(BFileOverImages, PartitionBootSectorAtItsOffset)
{
    BFile disk(BString((kFixtures + "/mbr-disk.img").c_str()), false);
    unsigned char sector[512];
    ASSERT_EQ(disk.Read(reinterpret_cast<char*>(sector), 512, 0), 512u);
    // The partition table starts at byte 446 and the type is byte 4 of an entry, which gives byte
    // 450.
    EXPECT_EQ(sector[446 + 4], 0x0c) << "first partition is FAT32 (LBA)";
    ASSERT_EQ(disk.Read(reinterpret_cast<char*>(sector), 512, 75776ull * 512), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector) + 3, 4), "NTFS");
}

// A loop device over a fixture image is a real Linux block device: raw-device
// geometry comes from the block layer and the device is never written.
class LoopDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (RunLine("command -v losetup").empty())
            GTEST_SKIP() << "losetup is not installed";
        device = RunLine("losetup --find --show --read-only '" + kFixtures + "/fat16.img' 2>/dev/null");
        if (device.rfind("/dev/loop", 0) != 0)
            GTEST_SKIP() << "loop devices are not available here (needs root and /dev/loop-control)";
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp has skipped, and device is still empty when losetup was
        // not found.
        if (!device.empty())
            RunLine("losetup -d " + device);
    }
    std::string device;
};

TEST_F(LoopDevice, BlockDeviceGeometryLabelAndReadOnly)
{
    // Dropping the five characters of /dev/ turns /dev/loop3 into loop3, which then goes behind
    // the Windows-style prefix.
    const std::string name = device.substr(5); // "loopN"
    BFile file(BString(("\\\\.\\" + name).c_str()), false);
    ASSERT_TRUE(file.Open(BFileReadWrite, BDeviceLocalDisk));
    // Order matters: IsFilterDevice has to run between the two Size calls, since the size becomes
    // known through it.
    EXPECT_EQ(file.Size(), 0u) << "a raw device has no file size until the filter test";
    EXPECT_FALSE(file.IsFilterDevice());
    EXPECT_EQ(file.Size(), 16777216u);
    EXPECT_EQ(file.GetDeviceSize(), 16777216u);
    EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
    char sector[512];
    EXPECT_EQ(file.Read(sector, 512, 512 * 4), 512u);
    EXPECT_EQ(file.Write(sector, 512, 0), 0u) << "raw devices are opened read-only";
    EXPECT_FALSE(file.Resize(0));
    EXPECT_FALSE(file.Delete());
    EXPECT_EQ(text(BFile::GetVolumeShowName(BString(("\\\\.\\" + name).c_str()), BDeviceLocalVolume)),
              u"VEMFAT16");
    EXPECT_EQ(file.GetVolumeSize(), 16777216u) << "not mounted: the device size";
    EXPECT_FALSE(file.IsMobileDevice());

    // The plain /dev path has to give the same size with no Open call first.
    BFile direct(BString(device.c_str()), false);
    EXPECT_EQ(direct.GetDeviceSize(), 16777216u);
    char data[] = "x";
    EXPECT_EQ(direct.Write(data, 1, 0), 0u);
}

} // namespace

} // namespace
} // namespace bfile_image_test
