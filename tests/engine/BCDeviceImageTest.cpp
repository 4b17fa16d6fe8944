/*
 * Opens prepared volume and disk images through BCDevice and checks what is recognised in them.
 * Volume images are compared with a table of geometry and a few bytes at a known cluster address,
 * and partitioned disks are opened whole before each partition is made a child and examined. The
 * last test images a volume, reopens the copy and compares it with its source. The tests need the
 * fixture images and stop with a message when one cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/BCDevice.h"
#include "support/ImageTestSupport.h"

namespace {

using image_test::DevicePtr;
using image_test::Fixture;
using image_test::OpenImage;

namespace fs = std::filesystem;

std::string text(BString s) { return s.ToStr(); }

// Gives an empty string when the read fails, which cannot equal a non-empty probe, so a failed
// read shows up in the caller's comparison. ReadEx takes a cluster address; Read takes a plain
// offset and is asked here to clip at the device's end.
std::string readBytes(IBDevice* device, unsigned long long offset, unsigned length, bool clusterAddressed)
{
    std::string bytes(length, '\0');
    const bool read = clusterAddressed ? device->ReadEx(offset, bytes.data(), length)
                                       : device->Read(offset, bytes.data(), length, true);
    return read ? bytes : std::string();
}

// Compares only the first length bytes, so a trailer after them is ignored. A file that ends
// earlier makes the read fail and the result false.
bool sameFileContent(const std::string& a, const std::string& b, unsigned long long length)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
    for (unsigned long long done = 0; done < length;) {
        // The last block may be smaller than the 1 MiB buffers; the 41943040 bytes of fat32.img
        // take exactly 40 full blocks.
        const auto n = std::streamsize(std::min<unsigned long long>(bx.size(), length - done));
        if (!x.read(bx.data(), n) || !y.read(by.data(), n) || bx.compare(0, size_t(n), by, 0, size_t(n)) != 0)
            return false;
        done += (unsigned long long)n;
    }
    return true;
}

// Each volume image with a known structure at a cluster address: it proves the
// first-cluster offset as well as the geometry.
struct VolumeImage {
    const char* file;
    BFileSystemType type;
    unsigned long long size;
    unsigned clusterSize;
    const char* showName;
    unsigned long long probeOffset; // cluster-addressed
    std::string probe;
};

// The probe offsets are a cluster number times the cluster size: 4 * 4096 is cluster 4 of the NTFS
// image, 2 * 512 is cluster 2 of the FAT32 one, where FAT numbering of data clusters begins. The
// exFAT probe gives its length of 8 explicitly because a plain literal would end at its first NUL.
// The NTFS size is one 512-byte sector short of 16 MiB.
const VolumeImage kVolumes[] = {
    {"ntfs.img", BFsNTFS, 16777216 - 512, 4096, "PartitionImg(NTFS)", 4 * 4096, "FILE0"},
    {"fat32.img", BFsFAT32, 41943040, 512, "PartitionImg(FAT32)", 2 * 512, "VEMFAT32   \x08"},
    {"fat16.img", BFsFAT16, 16777216, 2048, "PartitionImg(FAT16)", 2 * 2048, "fat16.img:/README.TXT"},
    {"exfat.img", BFsExFAT, 16777216, 4096, "PartitionImg(ExFAT)", 5 * 4096, std::string("\x83\x08V\0E\0M\0", 8)},
};

TEST(BCDeviceImageTest, VolumeImagesOpenAsPartitionImagesWithTheirGeometry)
{
    for (const VolumeImage& volume : kVolumes) {
        // With a known boot sector the requested type makes no difference: both openings must end
        // as BDeviceImageVolume.
        for (BDeviceType asType : {BDeviceImageFile, BDeviceImageVolume}) {
            SCOPED_TRACE(std::string(volume.file) + " as type " + std::to_string(asType));
            DevicePtr device = OpenImage(Fixture(volume.file), asType);
            ASSERT_TRUE(device) << "fixture image missing: " << Fixture(volume.file);
            EXPECT_EQ(device->GetType(), BDeviceImageVolume);
            EXPECT_EQ(device->GetFileSystemType(), volume.type);
            EXPECT_EQ(device->GetSize(), volume.size);
            EXPECT_EQ(device->GetEndOffset(), volume.size);
            EXPECT_EQ(device->GetSectorSize(), 512u);
            EXPECT_EQ(device->GetClusterSize(), volume.clusterSize);
            EXPECT_EQ(text(device->GetShowName()), volume.showName);
            EXPECT_EQ(text(device->GetVolumeLabel()), "Partition");
            EXPECT_EQ(text(device->GetName()), "NoName");
            EXPECT_EQ(text(device->GetImgName()), volume.file);
            EXPECT_EQ(readBytes(device.get(), volume.probeOffset, unsigned(volume.probe.size()), true), volume.probe);
        }
    }
}

// length is the room the partition takes on the disk, volumeSize what its file system reports. The
// two differ for NTFS, which reports 512 bytes less.
struct Partition {
    const char* disk;
    unsigned long long start, length;
    BFileSystemType type;
    unsigned clusterSize;
    unsigned long long volumeSize;
};

// On each disk the second partition starts where the first ends: 1048576 + 37748736 = 38797312,
// and 1048576 + 12582912 = 13631488.
const Partition kPartitions[] = {
    {"mbr-disk.img", 1048576, 37748736, BFsFAT32, 512, 37748736},
    {"mbr-disk.img", 38797312, 16777216, BFsNTFS, 1024, 16777216 - 512},
    {"gpt-disk.img", 1048576, 12582912, BFsExFAT, 8192, 12582912},
    {"gpt-disk.img", 13631488, 12582912, BFsFAT16, 1024, 12582912},
};

TEST(BCDeviceImageTest, PartitionedDisksOpenAsDiskImagesAndTheirPartitionsAreRecognised)
{
    for (const char* file : {"mbr-disk.img", "gpt-disk.img"}) {
        SCOPED_TRACE(file);
        DevicePtr disk = OpenImage(Fixture(file), BDeviceImageFile);
        ASSERT_TRUE(disk) << "fixture image missing: " << Fixture(file);
        EXPECT_EQ(disk->GetType(), BDeviceImageDisk);
        EXPECT_EQ(text(disk->GetShowName()), "DiskImg");
        EXPECT_EQ(text(disk->GetVolumeLabel()), "Disk");
        EXPECT_EQ(disk->GetFileSystemType(), BFsUnknown);
        EXPECT_EQ(disk->GetSize(), fs::file_size(Fixture(file)));
        EXPECT_EQ(disk->GetClusterSize(), 512u);

        // The same file opened as a volume is taken at its word: it becomes a partition image with
        // an unknown file system.
        DevicePtr asVolume = OpenImage(Fixture(file), BDeviceImageVolume);
        ASSERT_TRUE(asVolume);
        EXPECT_EQ(text(asVolume->GetShowName()), "PartitionImg(Unknown)");

        for (const Partition& part : kPartitions) {
            if (std::string(part.disk) != file)
                continue;
            SCOPED_TRACE(part.start);
            // The child is given a placeholder cluster size of 512 and no file system, so the
            // values checked below have to come from GetVolumeInfor reading the partition itself.
            // The second argument is an end offset, not a length.
            IBDevice* child = disk->CreateChild(part.start, part.start + part.length, 512, 0, BFsUnknown);
            ASSERT_TRUE(child);
            EXPECT_EQ(child->GetType(), BDeviceImageVolume);
            unsigned clusterSize = 0;
            unsigned long long firstClusterOffset = 0, size = 0;
            BFileSystemType type = BFsUnknown;
            ASSERT_TRUE(BCDevice::GetVolumeInfor(child, clusterSize, firstClusterOffset, size, type));
            EXPECT_EQ(type, part.type);
            EXPECT_EQ(clusterSize, part.clusterSize);
            EXPECT_EQ(size, part.volumeSize);
        }
        // The name was formed when the child was created with BFsUnknown, and recognising the file
        // system afterwards does not change it.
        EXPECT_EQ(text(disk->GetChild()->GetShowName()), "Partition1(Unknown)");
    }
}

TEST(BCDeviceImageTest, AVolumeImagedAndReopenedKeepsItsBytesAndGeometry)
{
    // Opened as a local volume because CreateImg refuses a device that is itself an image.
    DevicePtr volume = OpenImage(Fixture("fat32.img"), BDeviceLocalVolume);
    ASSERT_TRUE(volume) << "fixture image missing: " << Fixture("fat32.img");
    ASSERT_EQ(volume->GetFileSystemType(), BFsFAT32);

    const std::string copy = "bcdevice-image-fat32-copy.img";
    std::remove(copy.c_str());
    BFile target(BString(copy.c_str()), false);
    ASSERT_TRUE(volume->CreateImg(&target, nullptr));
    // The copy is the volume's bytes followed by a 4096-byte trailer, so the comparison on the
    // next line stops at the volume's size.
    EXPECT_EQ(fs::file_size(copy), volume->GetSize() + 4096);
    EXPECT_TRUE(sameFileContent(Fixture("fat32.img"), copy, volume->GetSize()));

    DevicePtr image = OpenImage(copy, BDeviceImageFile);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetType(), BDeviceImageVolume);
    EXPECT_EQ(image->GetFileSystemType(), BFsFAT32);
    EXPECT_EQ(image->GetSize(), volume->GetSize());
    EXPECT_EQ(image->GetClusterSize(), volume->GetClusterSize());
    EXPECT_EQ(image->GetFirstClusterOffset(), volume->GetFirstClusterOffset());
    EXPECT_EQ(image->GetSectorSize(), 512u);
    // The name comes out of the trailer and is that of the source, not of the copy; images without
    // a trailer are called "NoName".
    EXPECT_EQ(text(image->GetName()), "fat32.img");
    EXPECT_EQ(text(image->GetShowName()), text(volume->GetShowName()));
    EXPECT_EQ(readBytes(image.get(), 2 * 512, 8, true), "VEMFAT32");
    image.reset();
    std::remove(copy.c_str());
}

} // namespace
