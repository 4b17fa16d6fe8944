#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/BCRecovery.h"
#include "engine/core/BCSmallFunction.h"
#include "support/ImageTestSupport.h"

using namespace image_test;

namespace {

struct ScanPtrReleaser {
    void operator()(IBScan* scan) const { BCRecovery::DeleteScanObject(scan); }
};

struct Found {
    BFileInfor* node;
    BFileManager* catalogue;
    unsigned clusterSize;
    std::string path;
};

void CollectDevice(IBDevice* device, std::vector<Found>& out)
{
    for (; device; device = device->GetBrother()) {
        BFileManager* catalogue = static_cast<BCDevice*>(device)->GetFileManager();
        for (const FoundFile& file : FilesOf(catalogue))
            out.push_back({file.node, catalogue, device->GetClusterSize(), file.path});
        CollectDevice(device->GetChild(), out);
    }
}

// Every file in the catalogues of the device and of the devices found on it.
std::vector<Found> AllFiles(IBDevice* device)
{
    std::vector<Found> files;
    BFileManager* catalogue = static_cast<BCDevice*>(device)->GetFileManager();
    for (const FoundFile& file : FilesOf(catalogue))
        files.push_back({file.node, catalogue, device->GetClusterSize(), file.path});
    CollectDevice(device->GetChild(), files);
    return files;
}

IBDevice* FirstChildOfType(IBDevice* device, BFileSystemType type)
{
    IBDevice* child = device->GetChild();
    while (child && child->GetFileSystemType() != type)
        child = child->GetBrother();
    return child;
}

bool Scan(BCDevice* device, BScanType kind)
{
    CountingCallback callback;
    std::unique_ptr<IBScan, ScanPtrReleaser> scan(BCRecovery::CreateScanObject(device, &callback, kind, BFsUnknown));
    return scan && scan->Scan();
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper((unsigned char)c));
    return text;
}

// A name FAT keeps as a short entry alone: 8.3, letters and digits, one case.
bool ShortOnly(const std::string& name)
{
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto plain = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return std::isalnum((unsigned char)c); });
    };
    const bool oneCase = name == Upper(name) || std::none_of(name.begin(), name.end(), [](char c) {
                             return std::isupper((unsigned char)c);
                         });
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 && ext.find('.') == std::string::npos &&
           plain(base) && plain(ext) && oneCase;
}

std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '/')) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

// The path the engine shows for a manifest path: a deleted short-only name
// with 'D' for the letter FAT overwrote. A folder is deleted when nothing
// live is left under it.
std::string ShownPath(const std::string& path, const std::vector<ManifestRow>& rows)
{
    std::string shown;
    std::string prefix;
    const std::vector<std::string> parts = Split(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        prefix += "/" + parts[i];
        bool deleted = i + 1 == parts.size();
        if (!deleted) {
            deleted = std::none_of(rows.begin(), rows.end(), [&](const ManifestRow& row) {
                return row.state == "live" && row.path.rfind(prefix + "/", 0) == 0;
            });
        }
        std::string name = parts[i];
        if (ShortOnly(name) && deleted)
            name[0] = 'D';
        shown += "/" + name;
    }
    return shown;
}

const Found* FindShown(const std::vector<Found>& files, const std::string& shown)
{
    for (const Found& file : files) {
        if (file.path == shown)
            return &file;
    }
    return nullptr;
}

std::string ContentOf(const Found& file) { return ReadSha256(file.catalogue, file.node, file.clusterSize); }

// Only files whose clusters another deleted file's run through can be lost.
bool CanComeBack(const std::string& path) { return path != "/frag/lost-fragmented.bin"; }

// A writable copy of a fixture image in the working directory, removed
// again at the end of the test.
struct ScratchImage {
    ScratchImage(const std::string& image, const std::string& name)
        : path((std::filesystem::current_path() / name).string())
    {
        std::filesystem::copy_file(kFixtures + "/" + image, path, std::filesystem::copy_options::overwrite_existing);
    }
    ~ScratchImage() { std::filesystem::remove(path); }
    ScratchImage(const ScratchImage&) = delete;
    ScratchImage& operator=(const ScratchImage&) = delete;

    std::string path;
};

void Patch(const std::string& path, unsigned long long offset, const std::vector<unsigned char>& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Clears the optional creation and last-access stamps of every short entry in
// the live folders of a FAT32 image, as cameras and small embedded writers
// leave them.
void ClearOptionalStamps(const std::string& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<unsigned char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const unsigned char* boot = image.data();
    const unsigned long long sector = ReadLE16(boot + 11);
    const unsigned long long clusterBytes = sector * boot[13];
    const unsigned long long fat = ReadLE16(boot + 14) * sector;
    const unsigned long long data = fat + boot[16] * ReadLE32(boot + 36) * sector;
    std::vector<unsigned> folders{ReadLE32(boot + 44)};
    std::set<unsigned> seen;
    while (!folders.empty()) {
        unsigned cluster = folders.back();
        folders.pop_back();
        for (; cluster >= 2 && cluster < 0x0FFFFFF8 && seen.insert(cluster).second;
             cluster = ReadLE32(&image[fat + 4ull * cluster]) & 0x0FFFFFFF) {
            for (unsigned long long at = data + (cluster - 2) * clusterBytes;
                 at < data + (cluster - 1) * clusterBytes && image[at] != 0; at += 32) {
                unsigned char* entry = &image[at];
                if (entry[11] == 0x0F || (entry[11] & 0x08))
                    continue;
                std::fill(entry + 0x0E, entry + 0x14, 0);
                if ((entry[11] & 0x10) && entry[0] != '.' && entry[0] != 0xE5)
                    folders.push_back(MakeBint32(ReadLE16(entry + 26), ReadLE16(entry + 20)));
            }
        }
    }
    file.seekp(0);
    file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

void ExpectDeletedFiles(const std::vector<Found>& files, const std::vector<ManifestRow>& rows, bool byPath)
{
    std::set<std::string> contents;
    for (const Found& file : files)
        contents.insert(ContentOf(file));
    for (const ManifestRow& row : rows) {
        if (row.state != "deleted")
            continue;
        if (!byPath) {
            if (CanComeBack(row.path)) {
                EXPECT_TRUE(contents.count(row.sha256)) << row.path;
            }
            continue;
        }
        const std::string shown = ShownPath(row.path, rows);
        const Found* file = FindShown(files, shown);
        ASSERT_NE(file, nullptr) << row.path << " shown as " << shown;
        EXPECT_TRUE(BFileInfor::IsDelete(file->node)) << row.path;
        EXPECT_EQ(file->node->size, row.size) << row.path;
        if (CanComeBack(row.path)) {
            EXPECT_EQ(ContentOf(*file), row.sha256) << row.path;
        }
    }
}

struct QuickCase {
    const char* image;
    const char* table;
};

class FatQuickScanTest : public ::testing::TestWithParam<QuickCase> {};

// FAT16 volumes go through the deep scan with the FAT parser alone, FAT32
// volumes through the directory walk; both must list every deleted file with
// its folder and read it back intact.
TEST_P(FatQuickScanTest, ListsEveryDeletedFileInItsFolderAndRestoresIt)
{
    const QuickCase& param = GetParam();
    DevicePtr device = OpenImage(kFixtures + "/" + param.image);
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), BScanQuick));
    ExpectDeletedFiles(AllFiles(device.get()), ReadManifest(param.table, param.image), true);
}

INSTANTIATE_TEST_SUITE_P(Images, FatQuickScanTest,
                         ::testing::Values(QuickCase{"fat16.img", "manifest.tsv"},
                                           QuickCase{"fat32.img", "manifest.tsv"},
                                           QuickCase{"fat-high.img", "manifest-fat-high.tsv"}),
                         [](const auto& info) {
                             std::string name = info.param.image;
                             name.resize(name.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST(FatQuickScanTest, LiveFilesAreNotListedAndFoldersAre)
{
    DevicePtr device = OpenImage(kFixtures + "/fat32.img");
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), BScanQuick));
    const std::vector<Found> files = AllFiles(device.get());
    EXPECT_EQ(FindShown(files, "/README.TXT"), nullptr);
    EXPECT_EQ(FindShown(files, "/docs/report.txt"), nullptr);
    for (const Found& file : files)
        EXPECT_TRUE(BFileInfor::IsDelete(file.node)) << file.path;
    void* root = nullptr;
    ASSERT_TRUE(device->GetFileManager()->GetRoot(root));
    std::set<std::string> folders;
    for (BFileInfor* child = static_cast<BFileInfor*>(root)->child; child; child = child->brother) {
        if (BFileInfor::IsDirectory(child))
            folders.insert(Utf8(child->name));
    }
    EXPECT_EQ(folders, (std::set<std::string>{"docs", "data", "frag", "Drash", "NoParentFolder"}));
}

TEST(FatQuickScanTest, StopClearsWaitingNodesAndStillReportsTheEnd)
{
    DevicePtr device = OpenImage(kFixtures + "/fat32.img");
    ASSERT_TRUE(device);
    CountingCallback callback;
    callback.stop = true;
    std::unique_ptr<IBScan, ScanPtrReleaser> scan(
        BCRecovery::CreateScanObject(device.get(), &callback, BScanQuick, BFsUnknown));
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->Scan());
    EXPECT_EQ(callback.filesReported, 0u);
    EXPECT_EQ(callback.lastProgress.type, BProgressScanning);
    EXPECT_EQ(callback.lastProgress.done, callback.lastProgress.total);
    EXPECT_TRUE(AllFiles(device.get()).empty());
}

// A FAT chain that loops or leaves the volume ends that folder's walk only.
TEST(FatQuickScanTest, BrokenChainsEndTheirFolderOnly)
{
    const ScratchImage scratch("fat32.img", "fat32-broken-chains.img");
    const std::string& copy = scratch.path;
    DevicePtr probe = OpenImage(copy);
    ASSERT_TRUE(probe);
    std::vector<unsigned char> boot(512);
    ASSERT_TRUE(probe->Read(0, boot.data(), 512, true));
    const unsigned long long fat = ReadLE16(&boot[0x0E]) * 512ull;
    const unsigned rootCluster = ReadLE32(&boot[0x2C]);
    std::vector<unsigned char> rootBytes(probe->GetClusterSize());
    ASSERT_TRUE(probe->ReadEx(rootCluster * (unsigned long long)probe->GetClusterSize(), rootBytes.data(),
                              unsigned(rootBytes.size())));
    probe.reset();
    std::map<std::string, unsigned> folders;
    for (size_t at = 0; at + 32 <= rootBytes.size(); at += 32) {
        if (rootBytes[at + 11] == 0x10)
            folders[std::string(reinterpret_cast<char*>(&rootBytes[at]), 11)] =
                MakeBint32(ReadLE16(&rootBytes[at + 26]), ReadLE16(&rootBytes[at + 20]));
    }
    const unsigned docs = folders.at("DOCS       ");
    const unsigned data = folders.at("DATA       ");
    auto entry = [](unsigned value) {
        return std::vector<unsigned char>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                          uint8_t(value >> 24)};
    };
    Patch(copy, fat + 4ull * docs, entry(docs));
    Patch(copy, fat + 4ull * data, entry(0x0FFFFF00));

    DevicePtr device = OpenImage(copy);
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), BScanQuick));
    const std::vector<Found> files = AllFiles(device.get());
    EXPECT_NE(FindShown(files, "/Drash/Dub/D.png"), nullptr);
    EXPECT_NE(FindShown(files, "/Deleted Photo.jpg"), nullptr);
    EXPECT_NE(FindShown(files, "/data/Diped.bin"), nullptr);
    EXPECT_NE(FindShown(files, "/frag/gone-fragmented.bin"), nullptr);
}

// Entries without creation or last-access stamps are still directory entries:
// both scans list the deleted files among them in their folders.
TEST(FatScanTest, EntriesWithoutOptionalStampsAreRead)
{
    const ScratchImage scratch("fat32.img", "fat32-no-optional-stamps.img");
    ClearOptionalStamps(scratch.path);
    const std::vector<ManifestRow> rows = ReadManifest("manifest.tsv", "fat32.img");
    for (BScanType kind : {BScanQuick, BScanStructures}) {
        DevicePtr device = OpenImage(scratch.path);
        ASSERT_TRUE(device);
        ASSERT_TRUE(Scan(device.get(), kind));
        SCOPED_TRACE(kind == BScanQuick ? "quick scan" : "deep scan");
        ExpectDeletedFiles(AllFiles(device.get()), rows, true);
    }
}

// The deep scan of an intact FAT32 volume stands for the volume itself and
// keeps every file in its folder.
TEST(FatDeepScanTest, KeepsTheFoldersOfTheVolumeItScans)
{
    DevicePtr device = OpenImage(kFixtures + "/fat32.img");
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), BScanStructures));
    IBDevice* volume = FirstChildOfType(device.get(), BFsFAT32);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetBrother(), nullptr);
    EXPECT_EQ(Utf8(volume->GetShowName()), Utf8(device->GetShowName()));
    ExpectDeletedFiles(AllFiles(volume), ReadManifest("manifest.tsv", "fat32.img"), true);
}

struct ListedCase {
    const char* name;
    const char* image;
    BScanType kind;
};

class FatListedContentTest : public ::testing::TestWithParam<ListedCase> {};

// Scans that list in-use files too (the FAT16 quick scan is the deep scan's
// FAT parser; the deep scans) must read them along their FAT chains: a
// fragmented in-use file comes back whole, not as its first piece followed
// by whatever lies after it.
TEST_P(FatListedContentTest, EveryListedFileReadsAsWritten)
{
    const ListedCase& param = GetParam();
    DevicePtr device = OpenImage(kFixtures + "/" + param.image);
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), param.kind));
    const std::vector<Found> files = AllFiles(device.get());
    const std::vector<ManifestRow> rows = ReadManifest("manifest.tsv", param.image);
    unsigned live = 0;
    for (const ManifestRow& row : rows) {
        if ((row.state != "live" && row.state != "deleted") || row.size == 0 || !CanComeBack(row.path))
            continue;
        std::string shown = ShownPath(row.path, rows);
        if (row.state == "live")
            shown = shown.substr(0, shown.rfind('/') + 1) + row.path.substr(row.path.rfind('/') + 1);
        const Found* file = FindShown(files, shown);
        ASSERT_NE(file, nullptr) << row.path << " shown as " << shown;
        EXPECT_EQ(file->node->size, row.size) << row.path;
        EXPECT_EQ(ContentOf(*file), row.sha256) << row.path;
        live += row.state == "live";
    }
    EXPECT_GT(live, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, FatListedContentTest,
                         ::testing::Values(ListedCase{"Fat16Quick", "fat16.img", BScanQuick},
                                           ListedCase{"Fat16Deep", "fat16.img", BScanStructures},
                                           ListedCase{"Fat32Deep", "fat32.img", BScanStructures}),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain cut short is not the file's: the run is guessed as before, from
// the first cluster on, rather than ending the file early.
TEST(FatListedContentTest, AChainEndingBeforeTheSizeIsNotFollowed)
{
    const ScratchImage scratch("fat16.img", "fat16-cut-chain.img");
    unsigned first = 0;
    unsigned long long fat = 0;
    unsigned long long fatBytes = 0;
    {
        DevicePtr probe = OpenImage(scratch.path);
        ASSERT_TRUE(probe);
        ASSERT_TRUE(Scan(probe.get(), BScanQuick));
        const auto listed = AllFiles(probe.get());
        const Found* file = FindShown(listed, "/frag/fragmented.bin");
        ASSERT_NE(file, nullptr);
        ASSERT_NE(file->node->runList, nullptr);
        ASSERT_NE(file->node->runList->next, nullptr) << "the chain is followed";
        first = unsigned(file->node->runList->StartCluster());
        std::vector<unsigned char> boot(512);
        ASSERT_TRUE(probe->Read(0, boot.data(), 512, true));
        fat = ReadLE16(&boot[0x0E]) * 512ull;
        fatBytes = ReadLE16(&boot[0x16]) * 512ull;
    }
    // Both copies: the boot check wants them alike.
    for (unsigned long long copy : {fat, fat + fatBytes})
        Patch(scratch.path, copy + 2ull * first, {0xFF, 0xFF});

    DevicePtr device = OpenImage(scratch.path);
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), BScanQuick));
    const auto listed = AllFiles(device.get());
    const Found* file = FindShown(listed, "/frag/fragmented.bin");
    ASSERT_NE(file, nullptr);
    const BCRunList* run = file->node->runList;
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->next, nullptr);
    EXPECT_EQ(run->StartCluster(), first);
    EXPECT_EQ(run->ClusterCount() * file->clusterSize, 98304u);
}

struct FragmentedCase {
    const char* name;
    std::vector<unsigned> wipedSectors;
    BDeviceType openAs;
    // With the FAT at hand a folder's pieces are known; without it only a
    // contiguous piece is.
    bool fatKnown;
};

class FatFragmentedFolderTest : public ::testing::TestWithParam<FragmentedCase> {};

// Folders filled in turn lie in pieces between one another. The deep scan
// lists no file in a folder it was not written to, and, with the FAT, keeps
// the deleted files of a live folder in it. (A long name split over two
// pieces is joined along the chain where the FAT is known; else the short
// name stands in.)
TEST_P(FatFragmentedFolderTest, NoFileIsListedInAnotherFolder)
{
    const FragmentedCase& param = GetParam();
    const ScratchImage scratch("fat-frag.img", std::string("fat-frag-") + param.name + ".img");
    for (unsigned sector : param.wipedSectors)
        Patch(scratch.path, sector * 512ull, std::vector<unsigned char>(512, 0));
    DevicePtr device = OpenImage(scratch.path, param.openAs);
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), BScanStructures));
    ASSERT_NE(FirstChildOfType(device.get(), BFsFAT32), nullptr);
    const std::vector<ManifestRow> rows = ReadManifest("manifest-fat-frag.tsv", "fat-frag.img");
    std::map<std::string, const ManifestRow*> bySha;
    for (const ManifestRow& row : rows)
        bySha[row.sha256] = &row;
    auto folderOf = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
    std::set<std::string> found;
    for (const Found& file : AllFiles(device.get())) {
        const auto row = bySha.find(ContentOf(file));
        if (row == bySha.end())
            continue;
        found.insert(row->second->path);
        const std::string folder = folderOf(file.path);
        const std::string written = folderOf(ShownPath(row->second->path, rows));
        EXPECT_TRUE(folder.empty() || folder == "/NoParentFolder" || folder == written)
            << row->second->path << " listed as " << file.path;
        if (param.fatKnown && row->second->state == "deleted" && row->second->path.rfind("/DCIM/", 0) != 0) {
            EXPECT_EQ(folder, written) << row->second->path;
        }
    }
    for (const ManifestRow& row : rows) {
        if (row.state == "deleted") {
            EXPECT_TRUE(found.count(row.path)) << row.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FatFragmentedFolderTest,
                         ::testing::Values(FragmentedCase{"Intact", {}, BDeviceImageFile, true},
                                           // Geometry from where the folders lie.
                                           FragmentedCase{"NoBootSector", {0, 6}, BDeviceImageVolume, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LostVolumeCase {
    const char* name;
    const char* image;
    std::vector<unsigned> wipedSectors;
    BDeviceType openAs;
    unsigned long long start;
    const char* manifestImage;
    bool fatKnown;
};

class FatLostVolumeTest : public ::testing::TestWithParam<LostVolumeCase> {};

// A FAT32 volume the device no longer shows: the structures-only deep scan
// finds it again and lists its deleted files in their folders.
TEST_P(FatLostVolumeTest, IsFoundWithItsDeletedFiles)
{
    const LostVolumeCase& param = GetParam();
    const ScratchImage scratch(param.image, std::string(param.name) + ".img");
    const std::string& copy = scratch.path;
    for (unsigned sector : param.wipedSectors)
        Patch(copy, sector * 512ull, std::vector<unsigned char>(512, 0));
    DevicePtr device = OpenImage(copy, param.openAs);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetFileSystemType(), BFsUnknown);
    ASSERT_TRUE(Scan(device.get(), BScanStructures));
    IBDevice* volume = FirstChildOfType(device.get(), BFsFAT32);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(static_cast<BCDevice*>(volume)->GetStartOffset(), param.start);
    EXPECT_EQ(volume->GetClusterSize(), 512u);
    std::vector<ManifestRow> rows = ReadManifest("manifest.tsv", param.manifestImage);
    // Without the FAT a file is read as one run of clusters.
    if (!param.fatKnown)
        std::erase_if(rows, [](const ManifestRow& row) { return row.path.rfind("/frag/", 0) == 0; });
    ExpectDeletedFiles(AllFiles(volume), rows, true);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FatLostVolumeTest,
    ::testing::Values(
        // The boot sector wiped: the backup at sector 6 stands in.
        LostVolumeCase{"WipedBootSector", "fat32.img", {0}, BDeviceImageFile, 0, "fat32.img", true},
        // A disk image without its partition table.
        LostVolumeCase{"NoPartitionTable", "mbr-disk.img", {0}, BDeviceImageFile, 2048 * 512, "mbr-disk.img#1", true},
        // Both boot sectors gone: where the folders lie gives cluster 0 (the
        // data area at sector 1292 holds cluster 2) and the cluster size.
        LostVolumeCase{"NoBootSector", "fat32.img", {0, 6}, BDeviceImageVolume, 1290 * 512, "fat32.img", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- long names

struct LongNameCase {
    const char* name;
    const char* image;
    BScanType kind;
    bool listsLive;
};

class FatLongNameTest : public ::testing::TestWithParam<LongNameCase> {};

// Names of 255 characters (20 long-name entries) keep the walk going in their
// folder and in the folders after it, and a long name whose entries lie in
// two clusters of a folder grown in pieces comes out whole.
TEST_P(FatLongNameTest, EveryFileIsListedUnderItsWholeName)
{
    const LongNameCase& param = GetParam();
    DevicePtr device = OpenImage(kFixtures + "/" + param.image);
    ASSERT_TRUE(device) << param.image << " (made by make-fat-lfn.sh)";
    ASSERT_TRUE(Scan(device.get(), param.kind));
    const std::vector<ManifestRow> rows = ReadManifest("manifest-fat-lfn.tsv", param.image);
    ASSERT_GT(rows.size(), 30u);
    const std::vector<Found> files = AllFiles(device.get());
    ExpectDeletedFiles(files, rows, true);
    if (!param.listsLive)
        return;
    for (const ManifestRow& row : rows) {
        if (row.state == "live") {
            EXPECT_NE(FindShown(files, row.path), nullptr) << row.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FatLongNameTest,
                         ::testing::Values(LongNameCase{"Fat32Quick", "fat-lfn.img", BScanQuick, false},
                                           LongNameCase{"Fat32Deep", "fat-lfn.img", BScanStructures, true},
                                           LongNameCase{"Fat16Quick", "fat16-lfn.img", BScanQuick, true},
                                           LongNameCase{"Fat16Deep", "fat16-lfn.img", BScanStructures, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a readable FAT the cluster before a folder's cluster is unknown: a
// name begun there is given as its short name, never cut.
TEST(FatLongNameTest, WithoutTheFatNoNameComesOutCut)
{
    for (const char* image : {"fat-lfn.img", "fat16-lfn.img"}) {
        SCOPED_TRACE(image);
        const ScratchImage scratch(image, std::string("no-fat-") + image);
        {
            std::ifstream in(scratch.path, std::ios::binary);
            std::vector<unsigned char> boot(512);
            in.read(reinterpret_cast<char*>(boot.data()), 512);
            const bool fat32 = ReadLE16(&boot[0x16]) == 0;
            const unsigned long long perFat = fat32 ? ReadLE32(&boot[0x24]) : ReadLE16(&boot[0x16]);
            const unsigned long long first = ReadLE16(&boot[0x0E]) * 512ull;
            // Entries 0 and 1 (media and end marks) stay: the volume is still FAT.
            for (unsigned copy = 0; copy < boot[0x10]; ++copy)
                Patch(scratch.path, first + copy * perFat * 512 + 8,
                      std::vector<unsigned char>(perFat * 512 - 8, 0));
        }
        DevicePtr device = OpenImage(scratch.path);
        ASSERT_TRUE(device);
        ASSERT_TRUE(Scan(device.get(), BScanStructures));
        std::map<std::string, std::string> nameBySha;
        for (const ManifestRow& row : ReadManifest("manifest-fat-lfn.tsv", image))
            nameBySha[row.sha256] = row.path.substr(row.path.rfind('/') + 1);
        auto shortName = [](const std::string& name) {
            return name.size() <= 12 && std::none_of(name.begin(), name.end(), [](char c) {
                       return std::islower((unsigned char)c) || c == ' ';
                   });
        };
        unsigned named = 0;
        for (const Found& file : AllFiles(device.get())) {
            const auto written = nameBySha.find(ContentOf(file));
            if (written == nameBySha.end())
                continue;
            const std::string name = file.path.substr(file.path.rfind('/') + 1);
            EXPECT_TRUE(name == written->second || shortName(name)) << file.path << " written as " << written->second;
            named += name == written->second;
        }
        EXPECT_GT(named, 0u);
    }
}

// ---------------------------------------------------------------- The Sleuth Kit

struct TskCase {
    const char* image;
    const char* table;
    const char* volume;
    unsigned long long offsetSectors;
    BScanType kind;
};

class FatTskComparisonTest : public ::testing::TestWithParam<TskCase> {};

// Every deleted file TSK lists and restores as it was written must be among
// ours with the same contents.
TEST_P(FatTskComparisonTest, NothingTskRestoresIsMissing)
{
    if (!HasTool("fls") || !HasTool("icat"))
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    const TskCase& param = GetParam();
    const std::string image = kFixtures + "/" + param.image;
    std::set<std::string> written;
    for (const ManifestRow& row : ReadManifest(param.table, param.volume))
        written.insert(row.sha256);

    DevicePtr device = OpenImage(image);
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), param.kind));
    std::set<std::string> ours;
    for (const Found& file : AllFiles(device.get()))
        ours.insert(ContentOf(file));

    const std::string offset = " -o " + std::to_string(param.offsetSectors) + " ";
    std::istringstream listing(image_test::Run("fls -r -d -p" + offset + "'" + image + "'"));
    std::string line;
    unsigned restored = 0;
    while (std::getline(listing, line)) {
        if (line.rfind("r/r * ", 0) != 0)
            continue;
        const std::string inode = line.substr(6, line.find(':') - 6);
        const std::string bytes = image_test::Run("icat" + offset + "'" + image + "' " + inode);
        const std::string sha = Sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (!written.count(sha))
            continue;
        ++restored;
        EXPECT_TRUE(ours.count(sha)) << line;
    }
    if (std::string(param.volume) != "fat-high.img") {
        EXPECT_GT(restored, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FatTskComparisonTest,
    ::testing::Values(TskCase{"fat16.img", "manifest.tsv", "fat16.img", 0, BScanQuick},
                      TskCase{"fat32.img", "manifest.tsv", "fat32.img", 0, BScanQuick},
                      TskCase{"fat-high.img", "manifest-fat-high.tsv", "fat-high.img", 0, BScanQuick},
                      TskCase{"fat-lfn.img", "manifest-fat-lfn.tsv", "fat-lfn.img", 0, BScanQuick},
                      TskCase{"fat16-lfn.img", "manifest-fat-lfn.tsv", "fat16-lfn.img", 0, BScanQuick},
                      TskCase{"mbr-disk.img", "manifest.tsv", "mbr-disk.img#1", 2048, BScanStructures}),
    [](const auto& info) {
        std::string name = info.param.volume;
        name.resize(name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

} // namespace

// ---------------------------------------------------------------- live or deleted

namespace {

struct StateCase {
    const char* image;
    BScanType kind;
    bool listsLive; // the FAT32 and exFAT quick scans list deleted files only
};

class FoundStateTest : public ::testing::TestWithParam<StateCase> {};

// Every file a scan lists under a manifest path is labelled as the manifest
// says: live files live, deleted ones deleted, whatever the mode.
TEST_P(FoundStateTest, LiveAndDeletedAsTheManifestSays)
{
    const StateCase& param = GetParam();
    DevicePtr device = OpenImage(kFixtures + "/" + param.image);
    ASSERT_TRUE(device);
    ASSERT_TRUE(Scan(device.get(), param.kind));
    const std::vector<ManifestRow> rows = ReadManifest("manifest.tsv", param.image);
    const bool fat = std::string(param.image) != "exfat.img";
    const std::vector<Found> files = AllFiles(device.get());
    unsigned live = 0;
    unsigned deleted = 0;
    bool readme = false;
    for (const ManifestRow& row : rows) {
        if (row.state != "live" && row.state != "deleted")
            continue;
        const std::string shown = fat && row.state == "deleted" ? ShownPath(row.path, rows) : row.path;
        for (const Found& file : files) {
            if (file.path != shown || file.node->size != row.size)
                continue;
            EXPECT_EQ(BFileInfor::IsDelete(file.node), row.state == "deleted") << row.path;
            ++(row.state == "live" ? live : deleted);
            readme = readme || (row.path == "/README.TXT" && !BFileInfor::IsDelete(file.node));
        }
    }
    EXPECT_GT(deleted, 3u);
    if (param.listsLive) {
        EXPECT_GT(live, 8u);
        EXPECT_TRUE(readme);
    } else {
        EXPECT_EQ(live, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FoundStateTest,
    ::testing::Values(StateCase{"fat16.img", BScanQuick, true}, StateCase{"fat16.img", BScanStructures, true},
                      StateCase{"fat16.img", BScanStructuresAndCarving, true},
                      StateCase{"fat32.img", BScanQuick, false}, StateCase{"fat32.img", BScanStructures, true},
                      StateCase{"fat32.img", BScanStructuresAndCarving, true},
                      StateCase{"exfat.img", BScanQuick, false}, StateCase{"exfat.img", BScanStructures, true},
                      StateCase{"exfat.img", BScanStructuresAndCarving, true}),
    [](const auto& info) {
        std::string name = info.param.image;
        name.resize(name.find('.'));
        const BScanType kind = info.param.kind;
        return name + (kind == BScanQuick ? "Quick" : kind == BScanStructures ? "Format" : "Deep");
    });

// ---------------------------------------------------------------- a damaged second FAT

// What a quick scan lists: every file's path, state and size, in order.
std::vector<std::string> Listing(const std::string& image)
{
    std::vector<std::string> lines;
    DevicePtr device = OpenImage(image);
    if (!device || !Scan(device.get(), BScanQuick))
        return lines;
    for (const Found& file : AllFiles(device.get()))
        lines.push_back(file.path + (BFileInfor::IsDelete(file.node) ? " deleted " : " live ") +
                        std::to_string(file.node->size));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The files fls lists with their state and size, named as ours are: a
// deleted short name's lost first letter ('_' in fls) matches any letter.
struct TskFile {
    std::string path;
    bool deleted;
    unsigned long long size;
};

std::vector<TskFile> TskFiles(const std::string& image)
{
    std::vector<TskFile> files;
    std::istringstream listing(Run("fls -r -p -l '" + image + "'"));
    std::string line;
    while (std::getline(listing, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 8 || fields[0].rfind("r/r ", 0) != 0 || fields[1].find("$") != std::string::npos ||
            fields[1].find("(Volume Label Entry)") != std::string::npos)
            continue;
        files.push_back({"/" + fields[1], fields[0].find('*') != std::string::npos, std::stoull(fields[6])});
    }
    return files;
}

bool SameName(const std::string& ours, const std::string& tsk)
{
    if (ours.size() != tsk.size())
        return false;
    for (size_t i = 0; i < ours.size(); ++i) {
        const bool lostLetter = tsk[i] == '_' && i > 0 && tsk[i - 1] == '/';
        if (ours[i] != tsk[i] && !lostLetter)
            return false;
    }
    return true;
}

class FatSecondCopyTest : public ::testing::TestWithParam<const char*> {};

// One flipped bit in the second FAT, at 50 places in turn: the scan lists
// exactly what it lists on the intact image, with every folder in place, and
// on a few of them everything fls shows that the quick scan lists is there.
TEST_P(FatSecondCopyTest, AFlippedBitChangesNothing)
{
    const std::string name = GetParam();
    ScratchImage scratch(name, "second-fat-" + name);
    std::vector<unsigned char> boot(512);
    {
        std::ifstream in(scratch.path, std::ios::binary);
        in.read(reinterpret_cast<char*>(boot.data()), 512);
    }
    const bool fat32 = ReadLE16(&boot[0x16]) == 0;
    const unsigned long long perFat = fat32 ? ReadLE32(&boot[0x24]) : ReadLE16(&boot[0x16]);
    const unsigned long long second = (ReadLE16(&boot[0x0E]) + perFat) * 512ull;
    const std::vector<std::string> intact = Listing(scratch.path);
    ASSERT_FALSE(intact.empty());
    const bool tsk = HasTool("fls");

    std::fstream file(scratch.path, std::ios::in | std::ios::out | std::ios::binary);
    // The first sector (the one a boot-sector check reads), then places spread
    // over the part of the table in use.
    unsigned long long state = 49;
    for (unsigned i = 0; i < 50; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned long long at = second + (i < 10 ? i : (state >> 33) % std::min(perFat * 512, 16384ull));
        const unsigned char bit = (unsigned char)(1u << ((state >> 20) % 8));
        SCOPED_TRACE("byte " + std::to_string(at - second) + " of the second FAT, bit mask " + std::to_string(bit));
        char byte = 0;
        file.seekg(std::streamoff(at));
        file.read(&byte, 1);
        file.seekp(std::streamoff(at));
        file.put(char(byte ^ bit));
        file.flush();
        EXPECT_EQ(Listing(scratch.path), intact);
        if (tsk && i % 17 == 0) {
            const std::vector<std::string> ours = Listing(scratch.path);
            for (const TskFile& theirs : TskFiles(scratch.path)) {
                if (theirs.size == 0 || (fat32 && !theirs.deleted) || theirs.path.find("/frag/") == 0)
                    continue;
                const bool listed = std::any_of(ours.begin(), ours.end(), [&](const std::string& line) {
                    const std::string tail = (theirs.deleted ? " deleted " : " live ") + std::to_string(theirs.size);
                    return line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                           SameName(line.substr(0, line.size() - tail.size()), theirs.path);
                });
                EXPECT_TRUE(listed) << theirs.path;
            }
        }
        file.seekp(std::streamoff(at));
        file.put(byte);
        file.flush();
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FatSecondCopyTest, ::testing::Values("fat16.img", "fat32.img"),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

// A boot sector whose cluster count says FAT12 is not read as FAT16 or FAT32,
// whatever its label says: the quick scan has nothing for it.
TEST(FatTypeTest, FollowsTheClusterCount)
{
    ScratchImage scratch("fat16.img", "fat12-count.img");
    std::vector<unsigned char> boot(512);
    {
        std::ifstream in(scratch.path, std::ios::binary);
        in.read(reinterpret_cast<char*>(boot.data()), 512);
    }
    {
        DevicePtr device = OpenImage(scratch.path);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetFileSystemType(), BFsFAT16);
    }
    // 64 sectors per cluster leave fewer than 4,085 clusters.
    Patch(scratch.path, 0x0D, {64});
    DevicePtr device = OpenImage(scratch.path);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetFileSystemType(), BFsUnknown);
    CountingCallback callback;
    EXPECT_EQ(BCRecovery::CreateScanObject(device.get(), &callback, BScanQuick, device->GetFileSystemType()), nullptr);
}

} // namespace
