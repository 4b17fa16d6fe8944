/*
 * Exercises BCDevice on files that each test makes for itself: type mappings, opening, reading,
 * the tree of children, and writing and reopening images. The fixture hands out file names and
 * deletes those files afterwards, while patternBytes supplies repeatable content, so that a read
 * at any offset can be compared with a substring. Offsets given to CreateChild count from the
 * start of the file, even below another child, while Read counts from the start of the device it
 * is called on. The imaging tests follow data through CreateImg into a file with a 4096-byte
 * trailer and back through GetImgInfor and OpenImage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/core/BICallback.h"
#include "support/ImageTestSupport.h"

namespace bcdevice_test {
namespace {

namespace {

using image_test::DevicePtr;
using image_test::OpenImage;

namespace fs = std::filesystem;

std::string text(BString s) { return s.ToStr(); }

// A linear congruential generator: the same seed gives the same bytes on every run. The byte is
// taken from bits 16 to 23 because the lowest bits of such a generator repeat after a few steps.
std::string patternBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned x = seed;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return bytes;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records progress reports and can ask for a stop. Each report is copied out of the void pointer,
// so the list does not depend on the sender's object. Setting stop before CreateImg makes the
// first IsStop call answer true.
class ImageCallback : public BICallback {
public:
    int Callback(IBDevice*, BCallbackType type, void* data) override
    {
        if (type == BCallbackImageProgress)
            progress.push_back(*static_cast<BImageProgress*>(data));
        return 0;
    }
    bool IsStop() override { return stop; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    bool stop = false;
    std::vector<BImageProgress> progress;
};

// Files live in the test's working directory (the build tree) and go at the end.
class BCDeviceTest : public ::testing::Test {
protected:
    // Only the first call for a name deletes a leftover file and notes the name for TearDown.
    // Later calls just return the same path, which lets a test write path("round.img") and then
    // ask for the path again without losing the image.
    std::string path(const std::string& name)
    {
        const std::string p = "bcdevice-" + name;
        if (std::find(created.begin(), created.end(), p) == created.end()) {
            created.push_back(p);
            std::remove(p.c_str());
        }
        return p;
    }
    std::string writeFile(const std::string& name, const std::string& bytes)
    {
        const std::string p = path(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a device opens it.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Growing the empty file makes it read as zeros without writing them, which keeps the 70 MiB
    // case cheap where the file system supports holes.
    std::string sparseFile(const std::string& name, unsigned long long size)
    {
        const std::string p = writeFile(name, "");
        fs::resize_file(p, size);
        return p;
    }
    // Runs after the test body has ended, even through a failed ASSERT, so the devices local to
    // the body are already destroyed. Removing a name whose file was never made does no harm.
    void TearDown() override
    {
        for (const std::string& p : created)
            std::remove(p.c_str());
    }

    std::vector<std::string> created;
};

TEST_F(BCDeviceTest, TypeSetsAndMappingsFollowTheDeviceKinds)
{
    struct Row {
        unsigned type;
        bool volume, disk, image;
        unsigned volumeKind, imageKind; // 0: no mapping
    };
    // A 0 in the last two columns means that the call must return false and leave its argument as
    // it was. Type 1, a disk, maps to volume kind 2 and image kind 8; type 5 has no volume kind,
    // so volumeKind stays 5. Type 7 belongs to none of the three sets and still maps to volume
    // kind 9.
    const Row rows[] = {
        {0, false, false, false, 0, 0},  {1, false, true, false, 2, 8},   {2, true, false, false, 2, 9},
        {3, false, true, false, 4, 8},   {4, true, false, false, 4, 9},   {5, false, true, false, 0, 8},
        {6, true, false, false, 0, 9},   {7, false, false, false, 9, 0},  {8, false, true, true, 9, 0},
        {9, true, false, true, 9, 0},    {10, false, true, false, 11, 8}, {11, true, false, false, 11, 9},
        {12, false, false, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        DevicePtr device(BCDevice::GetInstance(BDeviceType(row.type)));
        EXPECT_EQ(device->IsVolume(), row.volume);
        EXPECT_EQ(device->IsDisk(), row.disk);
        EXPECT_EQ(device->IsImgDevice(), row.image);
        // Both mapping functions change their argument in place, so each gets its own copy of the
        // row's type.
        BDeviceType volumeKind = BDeviceType(row.type);
        EXPECT_EQ(BCDevice::GetVolumeType(volumeKind), row.volumeKind != 0);
        EXPECT_EQ(unsigned(volumeKind), row.volumeKind ? row.volumeKind : row.type);
        BDeviceType imageKind = BDeviceType(row.type);
        EXPECT_EQ(BCDevice::TransformType(imageKind), row.imageKind != 0);
        EXPECT_EQ(unsigned(imageKind), row.imageKind ? row.imageKind : row.type);
    }
}

TEST_F(BCDeviceTest, FileSystemNamesFallBackToTheDevicesOwnType)
{
    DevicePtr device(BCDevice::GetInstance(BDeviceLocalDisk));
    EXPECT_EQ(text(device->GetFileSystemName(BFsUnknown)), "Unknown");
    EXPECT_EQ(text(device->GetFileSystemName(BFsExFAT)), "ExFAT");
    EXPECT_EQ(text(device->GetFileSystemName(BFsHFSP)), "HFSP");
    // A value without a name gives an empty string; only BFsUnknown falls back to the device's own
    // type. That is why the same BFsUnknown call gives "Unknown" at first and "FAT32" once the
    // brief is set.
    EXPECT_EQ(text(device->GetFileSystemName(BFileSystemType(6))), "");
    BVolumeBrief brief;
    brief.fileSystemType = BFsFAT32;
    device->SetVolumeBrief(brief);
    EXPECT_EQ(text(device->GetFileSystemName(BFsUnknown)), "FAT32");
}

TEST_F(BCDeviceTest, DiskOpensWithGeometryAndShowNameFromTheLastCharacter)
{
    // 3000 is no multiple of 512, which shows that size and end offset are not rounded to sectors.
    // The number 12 shows that only the last character of the name reaches the show name, as "Disk
    // 2".
    const std::string twelve = writeFile("PhysicalDrive12", patternBytes(3000, 1));
    const std::string one = writeFile("PhysicalDrive1", patternBytes(100, 2));
    DevicePtr disk = OpenImage(twelve, BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    EXPECT_EQ(text(disk->GetShowName()), "Disk 2");
    EXPECT_EQ(text(disk->GetName()), "bcdevice-PhysicalDrive12");
    EXPECT_EQ(disk->GetType(), BDeviceLocalDisk);
    EXPECT_EQ(disk->GetSize(), 3000u);
    EXPECT_EQ(disk->GetSectorSize(), 512u);
    EXPECT_EQ(disk->GetClusterSize(), 512u);
    EXPECT_EQ(disk->GetStartOffset(), 0u);
    EXPECT_EQ(disk->GetEndOffset(), 3000u);
    EXPECT_EQ(disk->GetFileSystemType(), BFsUnknown);
    EXPECT_EQ(text(OpenImage(one, BDeviceLocalDisk)->GetShowName()), "Disk 1");

    EXPECT_FALSE(OpenImage(writeFile("empty", ""), BDeviceLocalDisk)) << "a device of length 0 is filtered out";
    // path also deletes any leftover of that name, so the file is certain not to exist.
    EXPECT_FALSE(OpenImage(path("missing"), BDeviceLocalDisk));
    EXPECT_TRUE(disk->IsDevcieExist());
    EXPECT_FALSE(DevicePtr(BCDevice::GetInstance(BDeviceLocalDisk))->IsDevcieExist()) << "never opened";
    EXPECT_TRUE(disk->Close());
    EXPECT_FALSE(disk->Close());
    char byte;
    EXPECT_FALSE(disk->Read(0, &byte, 1, false)) << "closed";
    EXPECT_FALSE(disk->Write(0, &byte, 1, false));
}

TEST_F(BCDeviceTest, ClippedReadsNeverLeaveTheDeviceAndShortReadsLeaveNoStaleBytes)
{
    const std::string bytes = patternBytes(4096, 3);
    DevicePtr disk = OpenImage(writeFile("clip", bytes), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    // The child covers file bytes 1000 to 2999, so its own offsets run from 0 to 1999.
    IBDevice* child = disk->CreateChild(1000, 3000, 512, 0, BFsFAT32);
    ASSERT_TRUE(child);

    // The filler 0x5A tells three outcomes apart: bytes read from the file, bytes set to zero and
    // bytes left untouched.
    std::vector<char> buffer(32, '\x5A');
    ASSERT_TRUE(child->Read(0, buffer.data(), 16, true));
    EXPECT_EQ(std::string(buffer.data(), 16), bytes.substr(1000, 16));

    buffer.assign(32, '\x5A');
    // 1990 + 20 passes the child's length of 2000 by 10. File bytes 2990 to 2999 are delivered,
    // the other 10 requested bytes become zero, and the call still succeeds.
    ASSERT_TRUE(child->Read(1990, buffer.data(), 20, true)) << "crossing the end reads what lies before it";
    EXPECT_EQ(std::string(buffer.data(), 10), bytes.substr(2990, 10));
    EXPECT_EQ(std::string(buffer.data() + 10, 10), std::string(10, '\0'));
    EXPECT_EQ(buffer[20], '\x5A') << "nothing beyond the requested length is touched";

    EXPECT_FALSE(child->Read(2000, buffer.data(), 1, true)) << "starting at the end";
    // Added to the child's start of 1000, these offsets wrap to file positions 999 and 0. Both
    // exist in the file but lie before the child, so checking only the sum against the file's size
    // would let them through.
    EXPECT_FALSE(child->Read(~0ull, buffer.data(), 16, true)) << "an offset that would wrap";
    EXPECT_FALSE(child->Read(~0ull - 999, buffer.data(), 16, true)) << "wrapping back before the start";

    buffer.assign(32, '\x5A');
    ASSERT_TRUE(child->Read(2000, buffer.data(), 16, false)) << "without clip the parent's file is read on";
    EXPECT_EQ(std::string(buffer.data(), 16), bytes.substr(3000, 16));

    buffer.assign(32, '\x5A');
    // Only 6 bytes remain between 4090 and the file's end at 4096. A short read counts as success;
    // the read at 5000 further down gets nothing and fails, yet it zeroes the buffer as well.
    ASSERT_TRUE(disk->Read(4090, buffer.data(), 16, false));
    EXPECT_EQ(std::string(buffer.data(), 6), bytes.substr(4090, 6));
    EXPECT_EQ(std::string(buffer.data() + 6, 10), std::string(10, '\0')) << "the unread tail is zeroed";
    buffer.assign(32, '\x5A');
    EXPECT_FALSE(disk->Read(5000, buffer.data(), 16, false));
    EXPECT_EQ(std::string(buffer.data(), 16), std::string(16, '\0'));
}

TEST_F(BCDeviceTest, ClusterAddressedReadsCountFromTheFirstClusterOffsetEvenBelowZero)
{
    const std::string bytes = patternBytes(8192, 4);
    DevicePtr disk = OpenImage(writeFile("readex", bytes), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    // Cluster 0 lies 1,024 bytes before the child, as on a volume whose
    // clusters are larger than its reserved area.
    IBDevice* child = disk->CreateChild(2048, 6144, 1024, 0ull - 1024, BFsFAT16);
    ASSERT_TRUE(child);
    char buffer[16];
    // The first-cluster offset is minus 1024 in unsigned arithmetic, so address 1024 wraps to
    // child offset 0, file byte 2048. Address 4096 becomes child offset 3072, file byte 5120.
    ASSERT_TRUE(child->ReadEx(1024, buffer, 16)) << "cluster 1 starts the child";
    EXPECT_EQ(std::string(buffer, 16), bytes.substr(2048, 16));
    ASSERT_TRUE(child->ReadEx(4096, buffer, 16));
    EXPECT_EQ(std::string(buffer, 16), bytes.substr(2048 + 3072, 16));
    EXPECT_FALSE(child->ReadEx(0, buffer, 16)) << "cluster 0 lies before the child";
    // 5120 - 1024 = 4096 is exactly the child's length, the first offset outside. CheckOffset
    // takes the same cluster addresses, so 5119 is the last one it accepts.
    EXPECT_FALSE(child->ReadEx(5120, buffer, 16)) << "past the child's end";

    auto* device = static_cast<BCDevice*>(child);
    EXPECT_TRUE(device->CheckOffset(1024));
    EXPECT_TRUE(device->CheckOffset(5119));
    EXPECT_FALSE(device->CheckOffset(5120));
    EXPECT_FALSE(device->CheckOffset(0));
}

TEST_F(BCDeviceTest, ChildrenAreClippedNumberedAndRenumberedAfterClearing)
{
    DevicePtr disk = OpenImage(sparseFile("children", 2000000), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    // The requested end of 3000000 lies beyond the 2000000-byte disk and is cut back to it,
    // leaving 1000000 bytes.
    auto* first = static_cast<BCDevice*>(disk->CreateChild(1000000, 3000000, 4096, 8192, BFsNTFS));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetEndOffset(), 2000000u);
    EXPECT_EQ(first->GetSize(), 1000000u);
    EXPECT_EQ(first->GetStartOffset(), 1000000u);
    EXPECT_EQ(first->GetType(), BDeviceLocalVolume);
    EXPECT_EQ(first->GetClusterSize(), 4096u);
    EXPECT_EQ(first->GetFirstClusterOffset(), 8192u);
    EXPECT_EQ(first->GetSectorSize(), 512u);
    EXPECT_EQ(first->GetParent(), disk.get());
    EXPECT_EQ(text(first->GetImgName()), text(disk->GetImgName()));
    EXPECT_EQ(text(first->GetShowName()), "Partition1(NTFS)");
    // The image name is compared without regard to case. The end must be the clipped one, so the
    // 3000000 that was originally asked for does not match.
    EXPECT_TRUE(first->Compare(BString("BCDEVICE-CHILDREN"), 1000000, 2000000, 4096, 8192));
    EXPECT_FALSE(first->Compare(BString("bcdevice-children"), 1000000, 3000000, 4096, 8192));

    // This child lies before the first one on the disk, yet it becomes number 2: numbers and the
    // brother chain follow the order of creation, not the offsets.
    IBDevice* second = disk->CreateChild(0, 500000, 512, 0, BFsFAT32);
    IBDevice* third = disk->CreateChild(500000, 600000, 512, 0, BFsUnknown);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(text(second->GetShowName()), "Partition2(FAT32)");
    EXPECT_EQ(text(third->GetShowName()), "Partition3(Unknown)") << "the parent's own file system names it";
    EXPECT_EQ(disk->GetChildCount(), 3u);
    EXPECT_EQ(disk->GetChild(), first);
    EXPECT_EQ(first->GetBrother(), second);
    EXPECT_EQ(second->GetBrother(), third);

    // A refused request gives a null pointer and adds nothing to the list, so the count stays at
    // 3.
    EXPECT_EQ(disk->CreateChild(2000000, 3000000, 512, 0, BFsNTFS), nullptr) << "nothing left inside the parent";
    EXPECT_EQ(disk->CreateChild(7000, 7000, 512, 0, BFsNTFS), nullptr) << "an empty range";
    EXPECT_EQ(disk->GetChildCount(), 3u);

    disk->ClearFile();
    EXPECT_EQ(disk->GetChildCount(), 0u);
    EXPECT_EQ(disk->GetChild(), nullptr);
    // Numbering starts again at 1 because the children that held the earlier numbers are gone.
    IBDevice* again = disk->CreateChild(0, 1000, 512, 0, BFsExFAT);
    ASSERT_TRUE(again);
    EXPECT_EQ(text(again->GetShowName()), "Partition1(ExFAT)");

    // The carver's view is no partition, and a volume filed under its own
    // partition at the same place is that partition.
    disk->ClearFile();
    IBDevice* carver = disk->Clone();
    ASSERT_TRUE(carver);
    carver->SetShowName(BString("Deep"));
    // The renamed clone now is a child of the disk, yet the partition created next still has to
    // get number 1.
    disk->SetChild(carver);
    IBDevice* partition = disk->CreateChild(4096, 900000, 512, 0, BFsFAT32);
    ASSERT_TRUE(partition);
    EXPECT_EQ(text(partition->GetShowName()), "Partition1(FAT32)");
    // Same start and end as its parent, so it shares the parent's number. The inner volume below
    // starts at 8192 instead and takes the next number, 2, although it is the second child of the
    // partition and not of the disk.
    IBDevice* itself = partition->CreateChild(4096, 900000, 512, 0, BFsFAT32);
    ASSERT_TRUE(itself);
    EXPECT_EQ(text(itself->GetShowName()), "Partition1(FAT32)");
    IBDevice* inner = partition->CreateChild(8192, 900000, 512, 0, BFsFAT32);
    ASSERT_TRUE(inner);
    EXPECT_EQ(text(inner->GetShowName()), "Partition2(FAT32)");
}

TEST_F(BCDeviceTest, ResumedDeviceReusesAMatchingChildExceptTheCarversOwn)
{
    DevicePtr disk = OpenImage(sparseFile("resume", 1 << 20), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    IBDevice* deep = disk->CreateChild(0, 4096, 512, 0, BFsNTFS);
    ASSERT_TRUE(deep);
    // This child has the same range, cluster size and file system as the request made after the
    // merge is switched on, so a match on geometry alone would hand it back.
    deep->SetShowName(BString("deep"));
    IBDevice* grandchild = deep->CreateChild(0, 1024, 512, 0, BFsNTFS);
    ASSERT_TRUE(grandchild);

    // Called once the tree stands, because it has to reach the child and the grandchild as well as
    // the disk.
    disk->EnableResumeMerge();
    EXPECT_TRUE(disk->IsResumed());
    EXPECT_TRUE(static_cast<BCDevice*>(deep)->IsResumed());
    EXPECT_TRUE(static_cast<BCDevice*>(grandchild)->IsResumed());

    IBDevice* fresh = disk->CreateChild(0, 4096, 512, 0, BFsNTFS);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, deep) << "the carver's child is never reused";
    EXPECT_EQ(disk->GetChildCount(), 2u);
    // Now that an ordinary child matches, the same request returns it and the count stays at 2. A
    // request that differs only in its file system makes a third child.
    EXPECT_EQ(disk->CreateChild(0, 4096, 512, 0, BFsNTFS), fresh);
    EXPECT_EQ(disk->GetChildCount(), 2u);
    EXPECT_NE(disk->CreateChild(0, 4096, 512, 0, BFsFAT32), fresh) << "a different file system is another child";
    EXPECT_EQ(disk->GetChildCount(), 3u);

    // Clearing also ends the resumed state, so requests made after it no longer look for a match.
    disk->ClearFile();
    EXPECT_FALSE(disk->IsResumed());
}

TEST_F(BCDeviceTest, SetChildAppendsOnceAndReleaseTakesTheWholeTree)
{
    DevicePtr disk = OpenImage(sparseFile("tree", 1 << 20), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    IBDevice* child = disk->CreateChild(0, 1 << 19, 512, 0, BFsFAT32);
    ASSERT_TRUE(child);
    // CreateChild has already put the child into the list, so setting it again must not add a
    // second entry.
    disk->SetChild(child);
    EXPECT_EQ(disk->GetChildCount(), 1u);

    // The raw pointer is handed over to the disk, which releases it with the rest of its tree;
    // deleting it here as well would free it twice.
    BCDevice* adopted = BCDevice::GetInstance(BDeviceLocalVolume);
    disk->SetChild(adopted);
    disk->SetChild(adopted);
    EXPECT_EQ(disk->GetChildCount(), 2u);
    EXPECT_EQ(adopted->GetParent(), disk.get());
    EXPECT_EQ(child->GetBrother(), adopted);

    // A few levels with brothers at each; ASan reports anything left behind.
    for (int i = 0; i < 3; ++i) {
        // The ranges are file offsets at each level: for i = 1 the inner child covers 4096 to 8192
        // and its own child 4096 to 4608. Counted from the parent's start, the second level would
        // lie outside its parent and be refused.
        IBDevice* inner = child->CreateChild(unsigned(i) * 4096, unsigned(i + 1) * 4096, 512, 0, BFsFAT16);
        ASSERT_TRUE(inner);
        ASSERT_TRUE(inner->CreateChild(unsigned(i) * 4096, unsigned(i) * 4096 + 512, 512, 0, BFsFAT16));
    }
    EXPECT_EQ(static_cast<BCDevice*>(child)->GetChildCount(), 3u);
}

TEST_F(BCDeviceTest, CloneSharesTheGeometryButNotTheFileSystem)
{
    const std::string bytes = patternBytes(8192, 5);
    DevicePtr disk = OpenImage(writeFile("clone", bytes), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    IBDevice* child = disk->CreateChild(4096, 8192, 1024, 2048, BFsExFAT);
    ASSERT_TRUE(child);
    // The clone has no parent that would release it, so the test takes ownership through
    // DevicePtr.
    DevicePtr copy(static_cast<BCDevice*>(child->Clone()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetStartOffset(), 4096u);
    EXPECT_EQ(copy->GetEndOffset(), 8192u);
    EXPECT_EQ(copy->GetSize(), 4096u);
    // The show name is copied as text and still says ExFAT, although the clone's file system is
    // unknown and its cluster size 0.
    EXPECT_EQ(text(copy->GetShowName()), "Partition1(ExFAT)");
    EXPECT_EQ(copy->GetClusterSize(), 0u);
    EXPECT_EQ(copy->GetFileSystemType(), BFsUnknown);
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(static_cast<BCDevice*>(child)->GetChildCount(), 0u);
    char buffer[8];
    // The clone can read the file by itself and keeps the child's start, so its offset 0 is file
    // byte 4096.
    ASSERT_TRUE(copy->Read(0, buffer, 8, true));
    EXPECT_EQ(std::string(buffer, 8), bytes.substr(4096, 8));
}

TEST_F(BCDeviceTest, ImageRoundTripKeepsEveryByteAndTheTrailer)
{
    // 5000 bytes are less than one 32 MiB chunk, so the whole device is copied as the remainder
    // and no progress is reported.
    const std::string bytes = patternBytes(5000, 6);
    DevicePtr disk = OpenImage(writeFile("PhysicalDrive3", bytes), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    BFile target(BString(path("round.img").c_str()), false);
    ImageCallback callback;
    ASSERT_TRUE(disk->CreateImg(&target, &callback));
    EXPECT_FALSE(target.IsOpen());
    EXPECT_TRUE(callback.progress.empty()) << "no whole chunk, no report";

    const std::string image = readAll(path("round.img"));
    ASSERT_EQ(image.size(), 5000u + 4096u);
    EXPECT_EQ(image.substr(0, 5000), bytes);
    const auto* trailer = reinterpret_cast<const unsigned char*>(image.data() + 5000);
    // The numbers fill the first 36 bytes, little-endian. Two fixed fields of UTF-16 text follow:
    // the name in 1024 bytes from 36 and the show name in 512 bytes from 1060. They end at 1572,
    // and the rest up to 4096 must be zero. The type is stored as the image kind, 8 for a disk.
    EXPECT_EQ(ReadLE32(trailer), 0xFFE0FFEEu);
    EXPECT_EQ(ReadLE32(trailer + 4), 8u);
    EXPECT_EQ(ReadLE64(trailer + 8), 5000u);
    EXPECT_EQ(ReadLE32(trailer + 16), 512u);
    EXPECT_EQ(ReadLE32(trailer + 20), 512u);
    EXPECT_EQ(ReadLE64(trailer + 24), 0u);
    EXPECT_EQ(ReadLE32(trailer + 32), 0u);
    EXPECT_EQ(BString(reinterpret_cast<const char16_t*>(trailer + 36)).ICmp(BString("bcdevice-PhysicalDrive3")), 0);
    EXPECT_EQ(BString(reinterpret_cast<const char16_t*>(trailer + 1060)).ICmp(BString("Disk 3")), 0);
    EXPECT_EQ(std::string(image.data() + 5000 + 1572, 4096 - 1572), std::string(4096 - 1572, '\0'));

    BFile written(BString(path("round.img").c_str()), false);
    BImgFileFlag flag;
    ASSERT_TRUE(BCDevice::GetImgInfor(&written, flag));
    EXPECT_EQ(flag.type, 8u);
    EXPECT_EQ(flag.size, 5000u);

    DevicePtr reopened = OpenImage(path("round.img"), BDeviceImageFile);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->GetType(), BDeviceImageDisk);
    // The size comes from the trailer; the file itself has 9096 bytes.
    EXPECT_EQ(reopened->GetSize(), 5000u);
    EXPECT_EQ(text(reopened->GetName()), "bcdevice-PhysicalDrive3");
    EXPECT_EQ(text(reopened->GetImgName()), "bcdevice-round.img");
    EXPECT_EQ(text(reopened->GetShowName()), "Disk 3");
    char tail[20];
    // The read passes the device's end at 5000 by 10 bytes. In the file the trailer's non-zero
    // mark starts right there, so a missing clip would show up as something other than zeros.
    ASSERT_TRUE(reopened->Read(4990, tail, 20, true));
    EXPECT_EQ(std::string(tail, 10), bytes.substr(4990));
    EXPECT_EQ(std::string(tail + 10, 10), std::string(10, '\0')) << "the trailer is not device data";

    EXPECT_FALSE(reopened->CreateImg(&target, nullptr)) << "an image device is not imaged again";
}

TEST_F(BCDeviceTest, ImagingMovesWholeChunksThenTheRemainderWithProgressPerChunk)
{
    const unsigned long long mib = 1 << 20;
    const std::string source = sparseFile("big", 70 * mib);
    {
        // Opening for both input and output keeps the 70 MiB file, which output alone would
        // truncate. The enclosing block closes the stream before the device is opened.
        std::fstream out(source, std::ios::binary | std::ios::in | std::ios::out);
        // The marks sit where a copying mistake would show: the first bytes, the last 4 bytes of
        // the first 32 MiB chunk, the first bytes of the remainder at 64 MiB, and the last 4 bytes
        // of the device.
        for (unsigned long long at : {0ull, 32 * mib - 4, 64 * mib, 70 * mib - 4}) {
            out.seekp(std::streamoff(at));
            out << "mark";
        }
    }
    DevicePtr disk = OpenImage(source, BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    BFile target(BString(path("big.img").c_str()), false);
    ImageCallback callback;
    ASSERT_TRUE(disk->CreateImg(&target, &callback));
    // 70 MiB are two chunks of 32 MiB and a remainder of 6 MiB, which sends no report. done counts
    // the bytes before the chunk in question, hence 0 and then 32 MiB.
    ASSERT_EQ(callback.progress.size(), 2u);
    EXPECT_EQ(callback.progress[0].done, 0u);
    EXPECT_EQ(callback.progress[1].done, 32 * mib);
    EXPECT_EQ(callback.progress[1].total, 70 * mib);
    EXPECT_EQ(fs::file_size(path("big.img")), 70 * mib + 4096);
    std::ifstream image(path("big.img"), std::ios::binary);
    auto bytesAt = [&image](unsigned long long at) {
        std::string bytes(4, '\0');
        image.seekg(std::streamoff(at));
        image.read(bytes.data(), 4);
        return bytes;
    };
    for (unsigned long long at : {0ull, 32 * mib - 4, 64 * mib, 70 * mib - 4})
        EXPECT_EQ(bytesAt(at), "mark") << at;
    // The string returned by bytesAt is a temporary that lives until the end of this statement,
    // long enough for its data pointer to be read.
    EXPECT_EQ(ReadLE32(bytesAt(70 * mib).data()), 0xFFE0FFEEu);
}

TEST_F(BCDeviceTest, AStoppedOrShortImageIsDeletedAndReportedAsFailed)
{
    const unsigned long long mib = 1 << 20;
    // 33 MiB make one whole chunk and a remainder, so the copy is not over in a single remainder
    // step.
    DevicePtr disk = OpenImage(sparseFile("stop", 33 * mib), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    BFile stopped(BString(path("stopped.img").c_str()), false);
    ImageCallback callback;
    callback.stop = true;
    EXPECT_FALSE(disk->CreateImg(&stopped, &callback));
    EXPECT_FALSE(fs::exists(path("stopped.img")));

    // The source shrinks after it was opened: the remainder comes back short.
    const std::string shrinking = writeFile("shrinking", patternBytes(5000, 7));
    DevicePtr shrunk = OpenImage(shrinking, BDeviceLocalDisk);
    ASSERT_TRUE(shrunk);
    // The device still has the size of 5000 it took when opened. An ordinary Read would succeed
    // here with a zeroed tail, so CreateImg has to notice the short count or it would pass zeros
    // off as data.
    fs::resize_file(shrinking, 100);
    BFile shortTarget(BString(path("short.img").c_str()), false);
    EXPECT_FALSE(shrunk->CreateImg(&shortTarget, nullptr));
    EXPECT_FALSE(fs::exists(path("short.img")));

    // Nothing there to read at all.
    fs::resize_file(shrinking, 0);
    EXPECT_FALSE(shrunk->CreateImg(&shortTarget, nullptr));
    EXPECT_FALSE(fs::exists(path("short.img")));

    // Type 0 has no image kind in the mapping table, so there is no type to store in a trailer and
    // CreateImg gives up before it touches the target.
    DevicePtr unknown(BCDevice::GetInstance(BDeviceType(0)));
    BFile untouched(BString(path("untouched.img").c_str()), false);
    EXPECT_FALSE(unknown->CreateImg(&untouched, nullptr));
    EXPECT_FALSE(fs::exists(path("untouched.img"))) << "the target is not even opened";
}

TEST_F(BCDeviceTest, NamesTooLongForTheTrailerAreStoredEmpty)
{
    DevicePtr disk = OpenImage(writeFile("longname", patternBytes(600, 8)), BDeviceLocalDisk);
    ASSERT_TRUE(disk);
    // The show name field holds 256 UTF-16 units, so 255 characters and the terminator just fit.
    // With 256 there is no room for the terminator, and the name is stored empty, not cut short;
    // the other name is unaffected.
    disk->SetShowName(BString(std::string(255, 'x').c_str()));
    BFile fits(BString(path("fits.img").c_str()), false);
    ASSERT_TRUE(disk->CreateImg(&fits, nullptr));
    EXPECT_EQ(text(OpenImage(path("fits.img"), BDeviceImageFile)->GetShowName()), std::string(255, 'x'));

    disk->SetShowName(BString(std::string(256, 'x').c_str()));
    BFile overflows(BString(path("overflows.img").c_str()), false);
    ASSERT_TRUE(disk->CreateImg(&overflows, nullptr));
    DevicePtr image = OpenImage(path("overflows.img"), BDeviceImageFile);
    EXPECT_EQ(text(image->GetShowName()), "");
    EXPECT_EQ(text(image->GetName()), "bcdevice-longname");
}

TEST_F(BCDeviceTest, RawImagesWithoutAKnownBootSectorBecomeDisksOrUnknownPartitions)
{
    // The file has neither a trailer nor a known boot sector, so the requested type decides:
    // BDeviceImageFile gives a disk, BDeviceImageVolume a partition with an unknown file system.
    // All 8192 bytes count as data.
    const std::string raw = writeFile("raw.img", patternBytes(8192, 9));
    DevicePtr asFile = OpenImage(raw, BDeviceImageFile);
    ASSERT_TRUE(asFile);
    EXPECT_EQ(asFile->GetType(), BDeviceImageDisk);
    EXPECT_EQ(text(asFile->GetShowName()), "DiskImg");
    EXPECT_EQ(text(asFile->GetVolumeLabel()), "Disk");
    EXPECT_EQ(text(asFile->GetName()), "NoName");
    EXPECT_EQ(asFile->GetSize(), 8192u);
    EXPECT_EQ(asFile->GetClusterSize(), 512u);

    DevicePtr asVolume = OpenImage(raw, BDeviceImageVolume);
    ASSERT_TRUE(asVolume);
    EXPECT_EQ(asVolume->GetType(), BDeviceImageVolume);
    EXPECT_EQ(text(asVolume->GetShowName()), "PartitionImg(Unknown)");
    EXPECT_EQ(text(asVolume->GetVolumeLabel()), "Partition");
    EXPECT_EQ(asVolume->GetFileSystemType(), BFsUnknown);
}

TEST_F(BCDeviceTest, OnlyAPlausibleTrailerAfterDataMakesAnImage)
{
    std::string trailer(4096, '\0');
    // memcpy stores the value in the host's byte order, which matches the little-endian trailer on
    // a little-endian machine.
    auto put32 = [&trailer](size_t at, uint32_t v) { std::memcpy(&trailer[at], &v, 4); };
    put32(0, 0xFFE0FFEEu);
    put32(4, 9);
    put32(16, 512);
    put32(20, 4096);
    put32(32, 1);

    BImgFileFlag flag;
    BFile exact(BString(writeFile("exact.img", trailer).c_str()), false);
    EXPECT_FALSE(BCDevice::GetImgInfor(&exact, flag)) << "4,096 bytes hold no data before a trailer";
    // 512 bytes of data before the trailer are enough for it to be accepted.
    BFile good(BString(writeFile("good.img", std::string(512, 'd') + trailer).c_str()), false);
    EXPECT_TRUE(BCDevice::GetImgInfor(&good, flag));

    std::string noSector = trailer;
    std::memset(&noSector[16], 0, 4);
    BFile bad(BString(writeFile("nosector.img", std::string(512, 'd') + noSector).c_str()), false);
    EXPECT_FALSE(BCDevice::GetImgInfor(&bad, flag)) << "a sector size of 0 would divide by zero later";
    DevicePtr raw = OpenImage(path("nosector.img"), BDeviceImageFile);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->GetSectorSize(), 512u) << "taken as a raw image instead";
    // The trailer names type 9, a volume, so getting a disk here shows that its fields were
    // ignored along with the bad sector size.
    EXPECT_EQ(raw->GetType(), BDeviceImageDisk);

    std::string noName = trailer;
    // Fills both name fields, bytes 36 to 1571, leaving no terminator in either. The lengths must
    // stop at the field ends, 512 and 256 units; otherwise the name would run on into the show
    // name.
    std::memset(&noName[36], 'A', 1024 + 512); // names without terminators
    DevicePtr unterminated = OpenImage(writeFile("noname.img", std::string(512, 'd') + noName), BDeviceImageFile);
    ASSERT_TRUE(unterminated);
    EXPECT_EQ(unterminated->GetName().Length(), 512u);
    EXPECT_EQ(unterminated->GetShowName().Length(), 256u);
}

} // namespace

} // namespace
} // namespace bcdevice_test
