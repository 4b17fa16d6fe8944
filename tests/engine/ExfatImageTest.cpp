#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ImageTestSupport.h"
#include "engine/BCRecovery.h"
#include "engine/carve/bc_beep.h"
#include "engine/fs/bc_exfat.h"
#include "engine/fs/bc_exfat_format.h"
#include "engine/fs/bc_exfatdel.h"

namespace exfat_image_test {
namespace {

using namespace image_test;

namespace {

constexpr unsigned long long kMiB = 1ull << 20;

// Where an exFAT volume of the fixtures lies, and its manifest name.
struct Volume {
    const char* image;
    const char* manifestName;
    unsigned long long offset;
    unsigned long long size;
    unsigned clusterSize;
};

void PrintTo(const Volume& v, std::ostream* os) { *os << v.manifestName; }

const Volume kVolumes[] = {
    {"exfat.img", "exfat.img", 0, 16 * kMiB, 4096},
    {"gpt-disk.img", "gpt-disk.img#1", 1 * kMiB, 12 * kMiB, 8192},
};

// Files whose clusters interleave with another deleted file's: no reader
// that only has the directory entry and the bitmap can put them back.
bool cannotComeBack(const std::string& path)
{
    return path == "/frag/lost-fragmented.bin" || path == "/frag/lost-neighbour.bin";
}

// A partition of a disk image as a device of its own, with the geometry of
// the file system its boot sector names, when it names one.
BCDevice* OpenPartition(BCDevice* image, const Volume& v)
{
    auto* child = static_cast<BCDevice*>(
        image->CreateChild(v.offset, v.offset + v.size, image->GetSectorSize(), 0, BFsUnknown));
    if (!child)
        return nullptr;
    BVolumeBrief brief;
    child->GetVolumeBrief(brief);
    unsigned long long firstClusterOffset = 0;
    unsigned long long size = 0;
    BFileSystemType fs = BFsUnknown;
    if (BCDevice::GetVolumeInfor(child, brief.clusterSize, firstClusterOffset, size, fs)) {
        brief.firstClusterOffset = firstClusterOffset;
        brief.size = size;
        brief.fileSystemType = fs;
        child->SetVolumeBrief(brief);
    }
    return child;
}

// The volume of a fixture as the device the quick scan runs on: the image
// itself, or a partition of a disk image given the volume's geometry.
struct OpenVolume {
    DevicePtr image;
    BCDevice* volume = nullptr;
};

OpenVolume Open(const Volume& v, const std::string& path)
{
    OpenVolume open;
    open.image = OpenImage(path);
    if (!open.image)
        return open;
    if (v.offset == 0) {
        open.volume = open.image.get();
        return open;
    }
    BCDevice* partition = OpenPartition(open.image.get(), v);
    if (partition && partition->GetFileSystemType() == BFsExFAT)
        open.volume = partition;
    return open;
}

struct QuickScanResult {
    OpenVolume open;
    CountingCallback callback;
    bool scanned = false;
    std::map<std::string, BFileInfor*> files;
    std::map<std::string, BFileInfor*> folders;
};

void QuickScan(const Volume& v, const std::string& path, QuickScanResult& result)
{
    result.open = Open(v, path);
    ASSERT_NE(result.open.volume, nullptr) << path;
    ASSERT_EQ(result.open.volume->GetFileSystemType(), BFsExFAT);
    IBScan* scan = BCRecovery::CreateScanObject(result.open.volume, &result.callback, BScanQuick, BFsUnknown);
    ASSERT_NE(scan, nullptr);
    result.scanned = scan->Scan();
    BCRecovery::DeleteScanObject(scan);
    BFileManager* catalogue = result.open.volume->GetFileManager();
    result.files = ByPath(FilesOf(catalogue));
    result.folders = FoldersOf(catalogue);
}

std::string ShaOf(BCDevice* volume, BFileInfor* node)
{
    return ReadSha256(volume->GetFileManager(), node, volume->GetClusterSize());
}

class ExfatQuickScan : public ::testing::TestWithParam<Volume> {};

TEST_P(ExfatQuickScan, RestoresEveryDeletedFileInItsFolder)
{
    const Volume& v = GetParam();
    QuickScanResult scan;
    QuickScan(v, kFixtures + "/" + v.image, scan);
    ASSERT_TRUE(scan.scanned);
    EXPECT_EQ(scan.open.volume->GetClusterSize(), v.clusterSize);

    const auto rows = ReadManifest("manifest.tsv", v.manifestName);
    ASSERT_FALSE(rows.empty());
    unsigned deleted = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        const auto found = scan.files.find(row.path);
        if (row.state == "live") {
            // A live file is not what the quick scan looks for.
            EXPECT_EQ(found, scan.files.end());
            continue;
        }
        if (row.state != "deleted")
            continue;
        ++deleted;
        ASSERT_NE(found, scan.files.end());
        BFileInfor* node = found->second;
        EXPECT_EQ(node->size, row.size);
        EXPECT_TRUE(BFileInfor::IsDelete(node));
        if (!cannotComeBack(row.path)) {
            EXPECT_EQ(ShaOf(scan.open.volume, node), row.sha256);
        }
    }
    EXPECT_GT(deleted, 3u);
    EXPECT_EQ(scan.callback.filesReported, scan.files.size());
    EXPECT_EQ(scan.callback.lastProgress.done, scan.callback.lastProgress.total);
    BFileInfor* orphans = scan.open.volume->GetFileManager()->GetOrphanFolder();
    ASSERT_NE(orphans, nullptr);
    EXPECT_EQ(orphans->child, nullptr) << "everything found its folder";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatQuickScan, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return info.param.offset ? "Partition" : "Volume"; });

TEST(ExfatQuickScanFolders, ListsLiveFoldersAndDeletedOnesAsDeleted)
{
    QuickScanResult scan;
    QuickScan(kVolumes[0], kFixtures + "/exfat.img", scan);
    ASSERT_TRUE(scan.scanned);
    struct Case {
        const char* path;
        bool deleted;
    };
    for (const Case& c : {Case{"/docs", false}, Case{"/docs/archive/2023", false}, Case{"/frag", false},
                          Case{"/trash", true}, Case{"/trash/sub", true}}) {
        SCOPED_TRACE(c.path);
        const auto found = scan.folders.find(c.path);
        ASSERT_NE(found, scan.folders.end());
        EXPECT_EQ(BFileInfor::IsDelete(found->second), c.deleted);
        EXPECT_EQ(found->second->size, 0u);
    }
}

// The two ways exFAT lays out a file's clusters: chained through the FAT
// (whose entries the driver cleared on deletion, so the clusters are taken
// from the bitmap's free ones), or in a row.
TEST(ExfatQuickScanFolders, FragmentedAndContiguousFilesComeBackWhole)
{
    QuickScanResult scan;
    QuickScan(kVolumes[0], kFixtures + "/exfat.img", scan);
    std::map<std::string, std::string> sha;
    for (const ManifestRow& row : ReadManifest("manifest.tsv", "exfat.img"))
        sha[row.path] = row.sha256;
    struct Case {
        const char* path;
        bool chained;
        unsigned minExtents;
    };
    for (const Case& c : {Case{"/frag/gone-fragmented.bin", true, 2}, Case{"/Deleted Photo.jpg", false, 1}}) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(scan.files.count(c.path));
        BFileInfor* node = scan.files[c.path];
        EXPECT_EQ(BFileInfor::IsFragment(node), c.chained);
        unsigned extents = 0;
        for (BCRunList* run = node->runList; run; run = run->next)
            ++extents;
        EXPECT_GE(extents, c.minExtents);
        EXPECT_EQ(ShaOf(scan.open.volume, node), sha[c.path]);
    }
}

// Stops as soon as the first file is reported.
class StopAtFirstFile final : public BICallback {
public:
    int Callback(IBDevice*, BCallbackType type, void* data) override
    {
        if (type == BCallbackFileFound)
            ++files;
        if (type == BCallbackScanProgress)
            last = *static_cast<BScanProgress*>(data);
        return 0;
    }
    bool IsStop() override { return files > 0; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    unsigned files = 0;
    BScanProgress last{};
};

TEST(ExfatQuickScanFolders, AStopEndsTheWalkAndDropsWhatWaitsForAFolder)
{
    OpenVolume open = Open(kVolumes[0], kFixtures + "/exfat.img");
    ASSERT_NE(open.volume, nullptr);
    StopAtFirstFile callback;
    IBScan* scan = BCRecovery::CreateScanObject(open.volume, &callback, BScanQuick, BFsUnknown);
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->Scan());
    BCRecovery::DeleteScanObject(scan);
    BFileManager* catalogue = open.volume->GetFileManager();
    EXPECT_EQ(callback.files, 1u);
    EXPECT_EQ(FilesOf(catalogue).size(), 1u);
    EXPECT_EQ(catalogue->WaitingFiles().count + catalogue->WaitingFolders().count, 0u);
    EXPECT_EQ(callback.last.done, callback.last.total) << "the end is still reported";
}

// ---------------------------------------------------------------- The Sleuth Kit

struct TskFile {
    std::string inode;
    std::string path;
};

std::vector<TskFile> DeletedFilesByTsk(const std::string& image, unsigned long long sectorOffset)
{
    std::vector<TskFile> files;
    std::istringstream lines(
        image_test::Run("fls -r -d -p -o " + std::to_string(sectorOffset) + " '" + image + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // "r/r * 2960:<TAB>docs/old draft.txt"
        const size_t tab = line.find('\t');
        if (line.rfind("r/r", 0) != 0 || tab == std::string::npos)
            continue;
        std::istringstream head(line.substr(3, tab - 3));
        std::string star, inode;
        head >> star >> inode;
        if (!inode.empty() && inode.back() == ':')
            inode.pop_back();
        const std::string path = "/" + line.substr(tab + 1);
        if (path.rfind("/$OrphanFiles", 0) != 0)
            files.push_back({inode, path});
    }
    return files;
}

TEST_P(ExfatQuickScan, MissesNothingTheSleuthKitRestores)
{
    if (!HasTool("fls") || !HasTool("icat"))
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    const Volume& v = GetParam();
    const std::string image = kFixtures + "/" + v.image;
    QuickScanResult scan;
    QuickScan(v, image, scan);

    std::map<std::string, std::string> manifest;
    for (const ManifestRow& row : ReadManifest("manifest.tsv", v.manifestName))
        manifest[row.path] = row.sha256;
    const auto tskFiles = DeletedFilesByTsk(image, v.offset / 512);
    ASSERT_FALSE(tskFiles.empty());
    unsigned intact = 0;
    for (const TskFile& file : tskFiles) {
        SCOPED_TRACE(file.path);
        const std::string tskSha = image_test::Run("icat -o " + std::to_string(v.offset / 512) + " '" + image +
                                                  "' " + file.inode + " | sha256sum")
                                       .substr(0, 64);
        if (!manifest.count(file.path) || manifest[file.path] != tskSha)
            continue; // not restored intact by The Sleuth Kit
        ++intact;
        ASSERT_TRUE(scan.files.count(file.path));
        EXPECT_EQ(ShaOf(scan.open.volume, scan.files[file.path]), tskSha);
    }
    EXPECT_GT(intact, 3u);
}

// ---------------------------------------------------------------- deep scan

struct DeepScanResult {
    DevicePtr image;
    CountingCallback callback;
    std::vector<BCDevice*> volumes;
};

// Runs the exFAT parser over a device and lists the volumes it made there.
std::vector<BCDevice*> ScanForVolumes(BCDevice* device, CountingCallback& callback)
{
    BList<BCParserType> parsers;
    parsers.Append(BCParserExFAT);
    BCDeep* deep = new BCDeep(device, &callback);
    deep->InitParser(parsers);
    EXPECT_TRUE(deep->Scan());
    deep->Release();
    std::vector<BCDevice*> volumes;
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother()) {
        if (child->GetFileSystemType() == BFsExFAT)
            volumes.push_back(static_cast<BCDevice*>(child));
    }
    return volumes;
}

void DeepScan(const std::string& path, BDeviceType type, DeepScanResult& result)
{
    result.image = OpenImage(path, type);
    ASSERT_NE(result.image, nullptr) << path;
    result.volumes = ScanForVolumes(result.image.get(), result.callback);
}

std::string CopyToWorkDir(const std::string& image, const std::string& name)
{
    const std::string copy = (std::filesystem::current_path() / name).string();
    std::filesystem::copy_file(kFixtures + "/" + image, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

void ZeroSectors(const std::string& path, unsigned long long offset, unsigned count)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512ull * count, '\0');
    file.seekp(std::streamoff(offset));
    file.write(zeros.data(), std::streamsize(zeros.size()));
}

// Compares what a deep scan found in a volume with the manifest: every file
// of the manifest that still has its data, live or deleted (the raw scan
// reports both), read back intact.
void ExpectManifestFiles(BCDevice* volume, const std::string& manifestName)
{
    const auto files = ByPath(FilesOf(volume->GetFileManager()));
    unsigned checked = 0;
    for (const ManifestRow& row : ReadManifest("manifest.tsv", manifestName)) {
        if (row.state == "overwritten" || row.size == 0)
            continue;
        SCOPED_TRACE(row.path);
        const auto found = files.find(row.path);
        ASSERT_NE(found, files.end());
        EXPECT_EQ(found->second->size, row.size);
        if (!cannotComeBack(row.path)) {
            EXPECT_EQ(ShaOf(volume, found->second), row.sha256);
        }
        ++checked;
    }
    EXPECT_GT(checked, 5u);
}

TEST(ExfatDeepScan, FindsEveryFileOfAnExfatVolumeItScans)
{
    DeepScanResult scan;
    DeepScan(kFixtures + "/exfat.img", BDeviceImageFile, scan);
    ASSERT_EQ(scan.volumes.size(), 1u);
    BCDevice* volume = scan.volumes[0];
    EXPECT_EQ(volume->GetShowName().Cmp(scan.image->GetShowName()), 0);
    EXPECT_EQ(volume->GetSize(), 16 * kMiB);
    ExpectManifestFiles(volume, "exfat.img");
}

// The partition table is gone (protective MBR and both GPT headers zeroed):
// the exFAT volume is found by its boot sector, or by its backup 12 sectors
// further on when the main one is gone too; seen twice, it is one volume.
TEST(ExfatDeepScan, FindsALostVolumeOfADiskWithoutPartitionTable)
{
    for (bool mainBootSector : {true, false}) {
        SCOPED_TRACE(mainBootSector ? "boot sector" : "backup boot sector only");
        const std::string disk = CopyToWorkDir("gpt-disk.img", "exfat-wiped-table.img");
        const unsigned long long diskSize = std::filesystem::file_size(disk);
        ZeroSectors(disk, 0, 2);
        ZeroSectors(disk, diskSize - 512, 1);
        if (!mainBootSector)
            ZeroSectors(disk, kVolumes[1].offset, 1);

        DeepScanResult scan;
        DeepScan(disk, BDeviceImageFile, scan);
        ASSERT_EQ(scan.image->GetType(), BDeviceImageDisk);
        ASSERT_EQ(scan.volumes.size(), 1u);
        BCDevice* volume = scan.volumes[0];
        EXPECT_EQ(volume->GetStartOffset(), kVolumes[1].offset);
        EXPECT_EQ(volume->GetSize(), kVolumes[1].size);
        EXPECT_EQ(volume->GetClusterSize(), kVolumes[1].clusterSize);
        ExpectManifestFiles(volume, "gpt-disk.img#1");
    }
}

// A partition scanned as a device of its own, which starts 1 MiB into the
// disk image: the volume, known from the partition's boot sector or found
// through the backup one when the main one is gone, lies at the partition's
// place in the image, and its files read back intact.
TEST(ExfatDeepScan, FindsTheVolumeOfAPartitionDeviceAtItsPlaceInTheImage)
{
    for (bool mainBootSector : {true, false}) {
        SCOPED_TRACE(mainBootSector ? "boot sector" : "backup boot sector only");
        const std::string disk = CopyToWorkDir("gpt-disk.img", "exfat-partition-device.img");
        if (!mainBootSector)
            ZeroSectors(disk, kVolumes[1].offset, 1);
        const DevicePtr image = OpenImage(disk);
        ASSERT_TRUE(image);
        BCDevice* partition = OpenPartition(image.get(), kVolumes[1]);
        ASSERT_NE(partition, nullptr);
        ASSERT_EQ(partition->GetFileSystemType() == BFsExFAT, mainBootSector);

        CountingCallback callback;
        const std::vector<BCDevice*> volumes = ScanForVolumes(partition, callback);
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes[0]->GetStartOffset(), kVolumes[1].offset);
        EXPECT_EQ(volumes[0]->GetSize(), kVolumes[1].size);
        ExpectManifestFiles(volumes[0], "gpt-disk.img#1");
    }
}

// A volume image whose boot regions (main and backup, 24 sectors) are wiped:
// the up-case table, which lies right before the root directory, gives the
// volume back; with clusters of 8 KiB the table fills exactly one.
TEST(ExfatDeepScan, FindsAVolumeWithoutBootRegionByItsUpcaseTable)
{
    const std::string disk = CopyToWorkDir("gpt-disk.img", "exfat-no-boot.img");
    {
        // The partition alone, as a volume image.
        std::ifstream in(disk, std::ios::binary);
        in.seekg(std::streamoff(kVolumes[1].offset));
        std::string bytes(kVolumes[1].size, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        in.close();
        std::ofstream(disk, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ZeroSectors(disk, 0, 24);

    DeepScanResult scan;
    DeepScan(disk, BDeviceImageVolume, scan);
    ASSERT_EQ(scan.image->GetFileSystemType(), BFsUnknown);
    ASSERT_EQ(scan.volumes.size(), 1u);
    BCDevice* volume = scan.volumes[0];
    EXPECT_EQ(volume->GetClusterSize(), kVolumes[1].clusterSize);
    ExpectManifestFiles(volume, "gpt-disk.img#1");
}

// An up-case table too near the start of the device for the cluster number
// its root directory gives it: cluster 0 would lie before the device.
TEST(ExfatDeepScan, RefusesAnUpcaseTableThatPutsTheVolumeBeforeTheDevice)
{
    const std::string disk = CopyToWorkDir("gpt-disk.img", "exfat-cut.img");
    {
        std::ifstream in(disk, std::ios::binary);
        std::string bytes(std::filesystem::file_size(disk), '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        in.close();
        const size_t upcase = bytes.find(std::string(reinterpret_cast<const char*>(g_ExFat512.data()), 512));
        ASSERT_NE(upcase, std::string::npos);
        ASSERT_GT(upcase, 8192u);
        // Keep 8 KiB before the table: less than the three clusters in front of it.
        const std::string cut = bytes.substr(upcase - 8192, 4 * kMiB);
        std::ofstream(disk, std::ios::binary | std::ios::trunc).write(cut.data(), std::streamsize(cut.size()));
    }
    DeepScanResult scan;
    DeepScan(disk, BDeviceImageVolume, scan);
    EXPECT_TRUE(scan.volumes.empty());
}

} // namespace

} // namespace
} // namespace exfat_image_test
