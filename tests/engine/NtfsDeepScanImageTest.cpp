#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/BCSmallFunction.h"
#include "support/ImageTestSupport.h"
#include "support/ScratchDir.h"
#include "engine/carve/bc_beep.h"
#include "engine/fs/bc_ntfs.h"
#include "engine/fs/bc_ntfs_format.h"

using namespace image_test;

namespace {

struct DeepScan {
    DevicePtr device;
    CountingCallback callback;
    bool result = false;
};

std::unique_ptr<DeepScan> RunNtfsDeepScan(const std::string& path)
{
    auto scan = std::make_unique<DeepScan>();
    scan->device = OpenImage(path);
    if (!scan->device)
        return scan;
    BCDeep* deep = new BCDeep(scan->device.get(), &scan->callback);
    BList<BCParserType> types;
    types.Append(BCParserNTFS);
    deep->InitParser(types);
    scan->result = deep->Scan();
    deep->Release();
    return scan;
}

std::vector<BCDevice*> NtfsChildren(BCDevice* device)
{
    std::vector<BCDevice*> children;
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother()) {
        if (child->GetFileSystemType() == BFsNTFS)
            children.push_back(static_cast<BCDevice*>(child));
    }
    return children;
}

// Every file of the manifest that has content is in the volume's catalogue,
// live or deleted, with its size and its SHA-256.
void ExpectManifestFiles(BCDevice* volume, const std::string& manifest, const std::string& image)
{
    BFileManager* catalogue = volume->GetFileManager();
    EXPECT_EQ(catalogue->GetRootID(), 5u);
    const auto found = ByPath(FilesOf(catalogue));
    unsigned checked = 0;
    for (const ManifestRow& row : ReadManifest(manifest, image)) {
        if (row.size == 0)
            continue; // an empty file has nothing to restore
        SCOPED_TRACE(row.path);
        const auto it = found.find(row.path);
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->second->size, row.size);
        EXPECT_EQ(BFileInfor::IsDelete(it->second), row.state != "live");
        EXPECT_EQ(ReadSha256(catalogue, it->second, volume->GetClusterSize()), row.sha256);
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

TEST(NtfsDeepScan, KnownVolumeReadsTheWholeMft)
{
    auto scan = RunNtfsDeepScan(kFixtures + "/ntfs.img");
    ASSERT_TRUE(scan->device);
    ASSERT_TRUE(scan->result);
    const auto volumes = NtfsChildren(scan->device.get());
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(Utf8(volumes[0]->GetShowName()), Utf8(scan->device->GetShowName()));
    ExpectManifestFiles(volumes[0], "manifest.tsv", "ntfs.img");
    EXPECT_TRUE(FilesOf(scan->device->GetFileManager()).empty()) << "nodes go to the volume's child";
}

TEST(NtfsDeepScan, KnownVolumeWithTenThousandFiles)
{
    auto scan = RunNtfsDeepScan(kFixtures + "/ntfs-many.img");
    ASSERT_TRUE(scan->result);
    const auto volumes = NtfsChildren(scan->device.get());
    ASSERT_EQ(volumes.size(), 1u);
    ExpectManifestFiles(volumes[0], "manifest-ntfs-many.tsv", "ntfs-many.img");
    EXPECT_GT(FilesOf(volumes[0]->GetFileManager()).size(), 10000u);
}

// Folders that carry the compressed or encrypted attribute in their own file
// name keep their place in the tree, and so do the files in them.
TEST(NtfsDeepScan, KnownVolumeWithCompressedAndEncryptedFolders)
{
    auto scan = RunNtfsDeepScan(kFixtures + "/ntfs-folders.img");
    ASSERT_TRUE(scan->result);
    const auto volumes = NtfsChildren(scan->device.get());
    ASSERT_EQ(volumes.size(), 1u);
    ExpectManifestFiles(volumes[0], "manifest-ntfs-folders.tsv", "ntfs-folders.img");
    const auto folders = FoldersOf(volumes[0]->GetFileManager());
    for (const std::string& path : ManifestFolders("manifest-ntfs-folders.tsv", "ntfs-folders.img")) {
        SCOPED_TRACE(path);
        const auto found = folders.find(path);
        ASSERT_NE(found, folders.end());
        EXPECT_FALSE(BFileInfor::IsFile(found->second));
    }
    ASSERT_TRUE(folders.count("/NoParentFolder"));
    EXPECT_EQ(folders.at("/NoParentFolder")->child, nullptr) << "nothing is orphaned";
}

// The partition table is gone; the volume is found by its boot sector.
TEST(NtfsDeepScan, FindsTheVolumeOfAWipedPartitionTable)
{
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("vemtra-ntfs-wiped-" + std::to_string(getpid()) + ".img");
    std::filesystem::copy_file(kFixtures + "/mbr-disk.img", copy, std::filesystem::copy_options::overwrite_existing);
    {
        std::fstream disk(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        disk.write(zeros.data(), zeros.size());
    }
    auto scan = RunNtfsDeepScan(copy.string());
    std::filesystem::remove(copy);
    ASSERT_TRUE(scan->device);
    EXPECT_FALSE(scan->device->IsVolume());
    ASSERT_TRUE(scan->result);
    const auto volumes = NtfsChildren(scan->device.get());
    ASSERT_EQ(volumes.size(), 1u) << "primary and backup boot sector make one volume";
    EXPECT_EQ(volumes[0]->GetStartOffset(), 38797312u);
    EXPECT_EQ(volumes[0]->GetClusterSize(), 1024u);
    ExpectManifestFiles(volumes[0], "manifest.tsv", "mbr-disk.img#2");
}

// A volume whose MFT has outgrown its first record (its file name sits in an
// extension record) is still recognised by its boot sector.
TEST(NtfsDeepScan, FindsALostVolumeWithALargeMft)
{
    const std::filesystem::path disk =
        std::filesystem::temp_directory_path() / ("vemtra-ntfs-lost-" + std::to_string(getpid()) + ".img");
    const unsigned long long partition = 1 << 20;
    {
        std::ifstream volume(kFixtures + "/ntfs-many.img", std::ios::binary);
        std::ofstream out(disk, std::ios::binary | std::ios::trunc);
        out << std::string(partition, '\0') << volume.rdbuf();
    }
    auto scan = RunNtfsDeepScan(disk.string());
    std::filesystem::remove(disk);
    ASSERT_TRUE(scan->result);
    const auto volumes = NtfsChildren(scan->device.get());
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0]->GetStartOffset(), partition);
    ExpectManifestFiles(volumes[0], "manifest-ntfs-many.tsv", "ntfs-many.img");
}

// The allocated-range index that lets the carver skip live data: live files'
// clusters are in it, deleted files' clusters are not.
TEST(NtfsDeepScan, AllocatedRangesCoverLiveFilesOnly)
{
    DevicePtr device = OpenImage(kFixtures + "/ntfs.img");
    ASSERT_TRUE(device);
    CountingCallback callback;
    BCNTFSFormat* format = new BCNTFSFormat(device.get(), &callback);
    BCAnalyzeBuffer buffer(512, 8);
    ASSERT_TRUE(format->Analyze(0, &buffer));
    EXPECT_TRUE(format->Analyze(0, &buffer)) << "the second call returns at once";
    ASSERT_TRUE(format->AnalyzeFinish(false));

    const auto volumes = NtfsChildren(device.get());
    ASSERT_EQ(volumes.size(), 1u);
    const auto files = ByPath(FilesOf(volumes[0]->GetFileManager()));
    const unsigned long long cluster = device->GetClusterSize();
    unsigned live = 0, deleted = 0;
    for (const ManifestRow& row : ReadManifest("manifest.tsv", "ntfs.img")) {
        const auto it = files.find(row.path);
        if (it == files.end() || !it->second->runList || it->second->runList->type != BRunListNormal)
            continue;
        SCOPED_TRACE(row.path);
        for (const BCRunList* run = it->second->runList; run; run = run->next) {
            if (run->StartCluster() == 0)
                continue; // a hole of a compressed file
            const bool allocated =
                format->IsRangeFullyAllocated(run->StartCluster() * cluster, run->ClusterCount() * cluster);
            EXPECT_EQ(allocated, row.state == "live");
            ++(row.state == "live" ? live : deleted);
        }
    }
    EXPECT_GT(live, 0u);
    EXPECT_GT(deleted, 0u);
    // Holes of compressed files occupy no clusters: the first gap starts at 0.
    unsigned long long cursor = 0, start = 1, end = 0;
    ASSERT_TRUE(format->GetNextUnallocatedRange(cursor, device->GetSize(), start, end));
    EXPECT_EQ(start, 0u);
    format->Release();
}

// A volume of a disk located from either copy of its boot sector, and from
// either its MFT or the MFT's mirror.
TEST(NtfsDeepScan, VolumeEstimates)
{
    DevicePtr disk = OpenImage(kFixtures + "/mbr-disk.img");
    ASSERT_TRUE(disk);
    ASSERT_FALSE(disk->IsVolume());
    const unsigned long long partition = 38797312;
    unsigned char boot[512];
    ASSERT_TRUE(disk->Read(partition, boot, sizeof boot, true));
    const unsigned long long volumeSize = ReadLE64(boot + 0x28) * 512;
    const unsigned long long cluster = 1024;

    BVolumeBrief brief;
    ASSERT_TRUE(BCCNTFS::StrictAnalyzeDbr(disk.get(), partition, boot, 512, brief));
    EXPECT_EQ(brief.start, partition);
    EXPECT_EQ(brief.end, partition + volumeSize);
    EXPECT_EQ(brief.size, volumeSize);
    EXPECT_EQ(brief.clusterSize, cluster);
    EXPECT_EQ(brief.fileSystemType, BFsNTFS);

    unsigned char backup[512];
    ASSERT_TRUE(disk->Read(partition + volumeSize, backup, sizeof backup, true));
    ASSERT_TRUE(BCCNTFS::StrictAnalyzeDbr(disk.get(), partition + volumeSize, backup, 512, brief));
    EXPECT_EQ(brief.start, partition);
    EXPECT_EQ(brief.end, partition + volumeSize) << "the backup copy ends the volume";

    unsigned size = 0;
    unsigned long long start = 1;
    bool mirror = true;
    const unsigned long long mft = partition + ReadLE64(boot + 0x30) * cluster;
    ASSERT_TRUE(BCCNTFS::GetClusterInfor(disk.get(), mft, size, start, mirror));
    EXPECT_EQ(size, cluster);
    EXPECT_EQ(start, partition);
    EXPECT_FALSE(mirror);
    const unsigned long long mirrorAt = partition + ReadLE64(boot + 0x38) * cluster;
    ASSERT_TRUE(BCCNTFS::GetClusterInfor(disk.get(), mirrorAt, size, start, mirror));
    EXPECT_EQ(start, partition);
    EXPECT_TRUE(mirror);
    EXPECT_FALSE(BCCNTFS::GetClusterInfor(disk.get(), partition, size, start, mirror));
}

// Where a cluster holds more than four records, the mirror fills a whole
// cluster, so five records in a row are found there as in the MFT: the
// mirror is still the mirror, and a deep scan finds one volume, not a second
// one starting inside it.
TEST(NtfsDeepScan, MirrorOfLargeClustersIsNoSecondVolume)
{
    if (!HasTool("mkntfs"))
        GTEST_SKIP() << "needs mkntfs (ntfs-3g)";
    ScratchDir scratch;
    for (const unsigned cluster : {4096u, 8192u, 16384u, 65536u}) {
        SCOPED_TRACE(cluster);
        // A disk of 2 MiB of zeros and a 12 MiB volume, as a lost partition.
        const std::string volume = "volume-" + std::to_string(cluster) + ".img";
        const std::string disk = "disk-" + std::to_string(cluster) + ".img";
        image_test::Run("truncate -s 12M " + volume + " && mkntfs -F -q -Q -c " + std::to_string(cluster) + " " + volume +
            " >/dev/null 2>&1 && truncate -s 16M " + disk + " && dd if=" + volume + " of=" + disk +
            " bs=1M seek=2 conv=notrunc status=none");
        DevicePtr device = OpenImage(disk);
        ASSERT_TRUE(device);
        const unsigned long long partition = 2ull << 20;
        unsigned char boot[512];
        ASSERT_TRUE(device->Read(partition, boot, sizeof boot, true));
        ASSERT_EQ(ReadLE16(boot + 11) * boot[13], cluster);

        unsigned size = 0;
        unsigned long long start = 1;
        bool mirror = true;
        ASSERT_TRUE(BCCNTFS::GetClusterInfor(device.get(), partition + ReadLE64(boot + 0x30) * cluster, size, start,
                                             mirror));
        EXPECT_EQ(start, partition);
        EXPECT_FALSE(mirror);
        ASSERT_TRUE(BCCNTFS::GetClusterInfor(device.get(), partition + ReadLE64(boot + 0x38) * cluster, size, start,
                                             mirror));
        EXPECT_EQ(size, cluster);
        EXPECT_EQ(start, partition);
        EXPECT_TRUE(mirror);

        const auto scan = RunNtfsDeepScan(disk);
        std::vector<unsigned long long> starts;
        for (BCDevice* found : NtfsChildren(scan->device.get()))
            starts.push_back(found->GetStartOffset());
        EXPECT_EQ(starts, std::vector<unsigned long long>{partition});
    }
}

} // namespace
