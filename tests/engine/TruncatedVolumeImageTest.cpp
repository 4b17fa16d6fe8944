/*
 * Compares what a quick scan recovers from whole volume images and from copies cut short. Both
 * images are scanned, Collect() lists their files by path, and DataEnd() works out where a file's
 * clusters end in the image, which decides on which side of the cut it falls. Files before the cut
 * must read back with the manifest's hash, and files past it must fail to read. A second test
 * repeats the size checks on a loop device and skips where none can be set up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/BCRecovery.h"
#include "support/ImageTestSupport.h"

namespace truncated_volume_image_test {
namespace {

using namespace image_test;

namespace {

namespace fs = std::filesystem;

// Lets unique_ptr hand the scan back through the engine's own DeleteScanObject instead of delete.
struct ScanPtrReleaser {
    void operator()(IBScan* scan) const { BCRecovery::DeleteScanObject(scan); }
};

bool QuickScan(BCDevice* device)
{
    // Declared before the scan so that it is destroyed after it; the scan is given its address.
    CountingCallback callback;
    std::unique_ptr<IBScan, ScanPtrReleaser> scan(
        BCRecovery::CreateScanObject(device, &callback, BScanQuick, BFsUnknown));
    return scan && scan->Scan();
}

// A file as one device lists it. The pointers are borrowed from the device's catalogue and nothing
// here frees them, so the device must stay open while entries are in use.
struct Listed {
    BFileInfor* node;
    BFileManager* catalogue;
    unsigned clusterSize;
    unsigned long long dataEnd; // image byte just past the clusters holding the file's size; 0 for none
};

// Finds the highest image byte that the file's content needs, walking its runs until enough
// clusters for its size are covered. Clusters allocated beyond the size don't count.
unsigned long long DataEnd(IBDevice* device, const BFileInfor* node)
{
    BVolumeBrief brief;
    static_cast<BCDevice*>(device)->GetVolumeBrief(brief);
    const unsigned long long clusterSize = device->GetClusterSize();
    // Rounded up to whole clusters: 5000 bytes in 4096-byte clusters need 2, and an empty file
    // needs 0.
    unsigned long long left = (node->size + clusterSize - 1) / clusterSize;
    unsigned long long end = 0;
    for (const BCRunList* run = node->runList; run && left; run = run->next) {
        if (run->type != BRunListNormal)
            continue;
        const unsigned long long used = std::min<unsigned long long>(left, run->ClusterCount());
        // A run may lie before its predecessor on disk, hence the maximum. With 4096-byte
        // clusters, 2 used clusters from cluster 100 end at 102 * 4096 = 417792 past the first
        // cluster's offset. A run that starts at cluster 0 sets no end but still uses up part of
        // the size.
        if (run->StartCluster() != 0)
            end = std::max(end, brief.start + brief.firstClusterOffset + (run->StartCluster() + used) * clusterSize);
        left -= used;
    }
    return end;
}

// Lists the files of a device, then those of the devices below it. emplace keeps the first entry
// when a path turns up twice, so a parent's file wins over a child's.
void Collect(IBDevice* device, std::map<std::string, Listed>& out)
{
    BFileManager* catalogue = static_cast<BCDevice*>(device)->GetFileManager();
    for (const FoundFile& file : FilesOf(catalogue))
        out.emplace(file.path, Listed{file.node, catalogue, device->GetClusterSize(), DataEnd(device, file.node)});
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother())
        Collect(child, out);
}

struct Cut {
    const char* image;
    BFileSystemType type;
    unsigned long long bytes;
};

// Each cut leaves some files of the image wholly before it and some past it.
const Cut kCuts[] = {
    {"ntfs.img", BFsNTFS, 21876 * 512},
    {"fat16.img", BFsFAT16, 1953 * 512},
    {"fat32.img", BFsFAT32, 3222 * 512},
    {"exfat.img", BFsExFAT, 3ull << 20},
};

class TruncatedVolumeImageTest : public ::testing::Test {
protected:
    // Cuts a copy, so the fixture stays whole. The test's name is part of the file name, which
    // keeps the two tests from writing to the same copy.
    std::string cutCopy(const Cut& cut)
    {
        path = std::string("truncated-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               cut.image;
        fs::copy_file(Fixture(cut.image), path, fs::copy_options::overwrite_existing);
        fs::resize_file(path, cut.bytes);
        return path;
    }
    // The loop device is detached before the file behind it is removed.
    void TearDown() override
    {
        if (!loop.empty())
            RunLine("losetup -d " + loop);
        if (!path.empty())
            fs::remove(path);
    }

    std::string path;
    std::string loop;
};

// A dd that stopped early, or a partition cut off by the end of a disk image:
// the volume is still what its boot sector says, files before the cut come
// back whole and those past it are never read back as if intact.
TEST_F(TruncatedVolumeImageTest, FilesBeforeTheCutAreRecoveredAndFilesPastItFailToRead)
{
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(cut.image);
        DevicePtr whole = OpenImage(Fixture(cut.image));
        ASSERT_TRUE(whole) << "fixture image missing: " << Fixture(cut.image);
        ASSERT_TRUE(QuickScan(whole.get()));
        std::map<std::string, Listed> wholeFiles;
        Collect(whole.get(), wholeFiles);

        DevicePtr truncated = OpenImage(cutCopy(cut));
        ASSERT_TRUE(truncated);
        EXPECT_EQ(truncated->GetFileSystemType(), cut.type);
        // GetSize() follows the boot sector and so matches the whole image; GetStoredSize() is
        // what is really there, the length of the cut copy.
        EXPECT_EQ(truncated->GetSize(), whole->GetSize()) << "the volume keeps the size its boot sector gives";
        EXPECT_EQ(truncated->GetStoredSize(), cut.bytes);
        ASSERT_TRUE(QuickScan(truncated.get()));
        std::map<std::string, Listed> truncatedFiles;
        Collect(truncated.get(), truncatedFiles);

        std::map<std::string, std::string> expected;
        for (const ManifestRow& row : ReadManifest("manifest.tsv", cut.image))
            expected[row.path] = row.sha256;

        unsigned before = 0, intact = 0, past = 0;
        for (const auto& [name, file] : wholeFiles) {
            SCOPED_TRACE(name);
            const auto found = truncatedFiles.find(name);
            // A dataEnd of 0, a file with no clusters to read, also lands on this side and must
            // still be listed.
            if (file.dataEnd <= cut.bytes) {
                ++before;
                ASSERT_NE(found, truncatedFiles.end()) << "listed for the whole image";
                // Compared where the whole image gives the file back intact.
                if (expected.count(name) && ReadSha256(file.catalogue, file.node, file.clusterSize) == expected[name]) {
                    ++intact;
                    EXPECT_EQ(ReadSha256(found->second.catalogue, found->second.node, found->second.clusterSize),
                              expected[name]);
                }
                continue;
            }
            ++past;
            // A file past the cut may be missing from the list, since its record can be lost with
            // the cut; if it is listed, reading it must fail.
            if (found != truncatedFiles.end()) {
                EXPECT_EQ(ReadSha256(found->second.catalogue, found->second.node, found->second.clusterSize),
                          "read failed");
            }
        }
        // These keep the loop from passing without having compared anything.
        EXPECT_GT(before, 0u);
        EXPECT_GT(intact, 0u);
        EXPECT_GT(past, 0u) << "the cut must leave files past it";
    }
}

// The same on a block device, whose length only the block layer knows: the
// volume and the devices made inside it end where the device's data ends.
TEST_F(TruncatedVolumeImageTest, VolumeOnABlockDeviceEndsWithTheDevice)
{
    if (RunLine("command -v losetup").empty())
        GTEST_SKIP() << "losetup is not installed";
    // The FAT32 case: 3222 sectors, 1649664 bytes.
    const Cut& cut = kCuts[2];
    const std::string copy = fs::absolute(cutCopy(cut)).string();
    loop = RunLine("losetup --find --show --read-only '" + copy + "' 2>/dev/null");
    if (loop.rfind("/dev/loop", 0) != 0) {
        // Whatever was printed is not a loop device, so it is cleared to keep TearDown from trying
        // to detach it.
        loop.clear();
        GTEST_SKIP() << "loop devices are not available here (needs root and /dev/loop-control)";
    }
    // Drops "/dev/", so "/dev/loop7" is opened as "\\.\loop7".
    DevicePtr volume = OpenImage("\\\\.\\" + loop.substr(5), BDeviceLocalVolume);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->GetFileSystemType(), cut.type);
    EXPECT_GT(volume->GetSize(), cut.bytes);
    EXPECT_EQ(volume->GetStoredSize(), cut.bytes);
    // The child starts 4096 bytes in but asks for the volume's full size, so it reaches past the
    // stored data. Its stored size must shrink to what remains: 1649664 - 4096 = 1645568.
    IBDevice* inside = volume->CreateChild(4096, volume->GetSize(), volume->GetClusterSize(), 0, cut.type);
    ASSERT_TRUE(inside);
    EXPECT_EQ(BCDevice::StoredSize(inside), cut.bytes - 4096);
}

} // namespace

} // namespace
} // namespace truncated_volume_image_test
