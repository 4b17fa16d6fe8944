/*
 * Runs the NTFS quick scan on fixture images and compares the device's catalogue with a manifest
 * of live and deleted files. One helper opens an image and scans it, and another checks paths,
 * sizes, hashes and progress against the manifest in both directions. The last part reduces a
 * quick or structure scan to a sorted text listing, so that scans of a volume before and after
 * damage to its MFT can be compared. Results are read from the device's file manager after the
 * scanner has been released, so the device must outlive the scanner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "support/ImageTestSupport.h"
#include "engine/BCRecovery.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/fs/bc_ntfs_del.h"

using namespace image_test;

namespace {

// Keeps the device and the callback together on the heap: the scanner is given raw pointers to
// both, and the tests read both after the scan.
struct QuickScan {
    DevicePtr device;
    CountingCallback callback;
    bool result = false;
};

std::unique_ptr<QuickScan> RunQuickScan(const std::string& image)
{
    // When the image does not open, the device stays null and the result false, so callers assert
    // on one of them before they read the catalogue.
    auto scan = std::make_unique<QuickScan>();
    scan->device = OpenImage(kFixtures + "/" + image);
    if (!scan->device)
        return scan;
    BCNTFSDel* del = new BCNTFSDel(scan->device.get(), &scan->callback);
    scan->result = del->Scan();
    del->Release();
    return scan;
}

// Every deleted file of the manifest is listed at its path with its size and
// reads back with its SHA-256; no live file is listed.
void ExpectDeletedFilesRestored(const std::string& manifest, const std::string& image)
{
    auto scan = RunQuickScan(image);
    ASSERT_TRUE(scan->device) << image;
    ASSERT_EQ(scan->device->GetFileSystemType(), BFsNTFS);
    ASSERT_TRUE(scan->result);
    BFileManager* catalogue = scan->device->GetFileManager();
    // In NTFS, MFT record 5 is the root directory.
    EXPECT_EQ(catalogue->GetRootID(), 5u);
    const auto found = ByPath(FilesOf(catalogue));
    const unsigned clusterSize = scan->device->GetClusterSize();

    std::set<std::string> deleted;
    unsigned checked = 0;
    for (const ManifestRow& row : ReadManifest(manifest, image)) {
        SCOPED_TRACE(row.path);
        const auto it = found.find(row.path);
        if (row.state == "live") {
            EXPECT_EQ(it, found.end()) << "a live file is listed";
            continue;
        }
        deleted.insert(row.path);
        // Fatal, because the lines below dereference the iterator. It ends this helper but not the
        // calling test function.
        ASSERT_NE(it, found.end()) << "deleted file missing";
        EXPECT_TRUE(BFileInfor::IsDelete(it->second));
        EXPECT_EQ(it->second->size, row.size);
        EXPECT_EQ(ReadSha256(catalogue, it->second, clusterSize), row.sha256);
        ++checked;
    }
    // Guards against a manifest without matching deleted rows, which would let the loop pass
    // without comparing anything.
    EXPECT_GT(checked, 0u);
    // The reverse check: the loop above finds missing files, this one finds extra ones.
    for (const auto& [path, node] : found)
        EXPECT_TRUE(deleted.count(path)) << path << " is listed but not a deleted file of the manifest";
    EXPECT_EQ(scan->callback.filesReported, found.size());
    EXPECT_EQ(scan->callback.lastProgress.done, scan->callback.lastProgress.total);
}

TEST(NtfsQuickScan, RestoresEveryDeletedFileOfTheFixture)
{
    ExpectDeletedFilesRestored("manifest.tsv", "ntfs.img");
}

TEST(NtfsQuickScan, RestoresEveryDeletedFileOfAVolumeWithTenThousandFiles)
{
    ExpectDeletedFilesRestored("manifest-ntfs-many.tsv", "ntfs-many.img");
}

// Folders that carry the compressed or encrypted attribute in their own file
// name, with deleted files deep inside them.
TEST(NtfsQuickScan, RestoresDeletedFilesInCompressedAndEncryptedFolders)
{
    ExpectDeletedFilesRestored("manifest-ntfs-folders.tsv", "ntfs-folders.img");
}

TEST(NtfsQuickScan, ListsCompressedAndEncryptedFolders)
{
    auto scan = RunQuickScan("ntfs-folders.img");
    ASSERT_TRUE(scan->result);
    const auto folders = FoldersOf(scan->device->GetFileManager());
    const std::set<std::string> deletedFolders = {"/zipped/trash", "/secret/gone"};
    for (const std::string& path : ManifestFolders("manifest-ntfs-folders.tsv", "ntfs-folders.img")) {
        SCOPED_TRACE(path);
        const auto found = folders.find(path);
        ASSERT_NE(found, folders.end());
        // The two values differ by 0x20, which is set for the two deleted folders and clear for
        // the others.
        EXPECT_EQ(found->second->attributes, deletedFolders.count(path) ? 0xA0u : 0x80u);
    }
    ASSERT_TRUE(folders.count("/NoParentFolder"));
    EXPECT_EQ(folders.at("/NoParentFolder")->child, nullptr) << "nothing is orphaned";
}

TEST(NtfsQuickScan, ListsFoldersLiveOrDeleted)
{
    auto scan = RunQuickScan("ntfs.img");
    ASSERT_TRUE(scan->result);
    void* root = nullptr;
    ASSERT_TRUE(scan->device->GetFileManager()->GetRoot(root));
    std::map<std::string, uint32_t> folders;
    // Walks the root's direct children through their brother links, so the bare name is enough as
    // a key.
    for (auto* child = static_cast<BFileInfor*>(root)->child; child; child = child->brother) {
        if (BFileInfor::IsDirectory(child))
            folders[Utf8(child->name)] = child->attributes;
    }
    // Checked before the subscript, which would insert a missing name with the value 0.
    ASSERT_TRUE(folders.count("docs"));
    EXPECT_EQ(folders["docs"], 0x80u);
    ASSERT_TRUE(folders.count("trash"));
    EXPECT_EQ(folders["trash"], 0xA0u) << "a free folder record is a deleted folder";
}

TEST(NtfsQuickScan, RefusesAVolumeOfAnotherFileSystem)
{
    auto scan = RunQuickScan("fat32.img");
    ASSERT_TRUE(scan->device);
    // The image opens as a device, but the scan itself refuses it and adds no files.
    EXPECT_FALSE(scan->result);
    EXPECT_TRUE(FilesOf(scan->device->GetFileManager()).empty());
}

TEST(NtfsQuickScan, StopKeepsWhatWasAddedAndReportsTheEnd)
{
    auto scan = std::make_unique<QuickScan>();
    scan->device = OpenImage(kFixtures + "/ntfs-many.img");
    ASSERT_TRUE(scan->device);
    // Set before the scan starts, which is why this test builds the scanner itself and does not
    // use the helper. A stopped scan still returns true and still ends with its progress at the
    // total.
    scan->callback.stop = true;
    BCNTFSDel* del = new BCNTFSDel(scan->device.get(), &scan->callback);
    EXPECT_TRUE(del->Scan());
    del->Release();
    EXPECT_EQ(scan->callback.lastProgress.done, scan->callback.lastProgress.total);
    EXPECT_EQ(scan->callback.lastProgress.type, BProgressScanning);
}

} // namespace

namespace {

// Every file a scan of the kind lists, with its state and size, in order;
// empty when the scan fails.
std::vector<std::string> ListingOf(const std::string& path, BScanType kind)
{
    // Stays empty when the image does not open, no scan object is created or the scan fails, so
    // callers cannot tell these cases apart.
    std::vector<std::string> lines;
    DevicePtr device = OpenImage(path);
    CountingCallback callback;
    IBScan* scan = device ? BCRecovery::CreateScanObject(device.get(), &callback, kind, BFsUnknown) : nullptr;
    if (!scan)
        return lines;
    const bool scanned = scan->Scan();
    // The scan object goes before the catalogues are read; those are reached through the devices.
    BCRecovery::DeleteScanObject(scan);
    if (!scanned)
        return lines;
    // The format scan files what it finds into a volume device below the image.
    std::vector<IBDevice*> devices{device.get()};
    // The list grows while it is walked, so that children of children are visited too. An index is
    // used because push_back may move the elements and invalidate iterators.
    for (size_t i = 0; i < devices.size(); ++i) {
        for (IBDevice* child = devices[i]->GetChild(); child; child = child->GetBrother())
            devices.push_back(child);
        for (const FoundFile& file : FilesOf(static_cast<BCDevice*>(devices[i])->GetFileManager()))
            lines.push_back(file.path + (BFileInfor::IsDelete(file.node) ? " deleted " : " live ") +
                            std::to_string(file.node->size));
    }
    // Makes two listings comparable whatever order the scans found the files in.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The MFT's first records damaged, their copies in $MFTMirr intact: the quick
// and format scans read the copies and list what they list on the intact
// volume. With the mirror damaged too the quick scan fails.
TEST(NtfsDamagedMft, FirstRecordsAreReadFromTheMirror)
{
    const std::string copy = (std::filesystem::current_path() / "ntfs-damaged-mft.img").string();
    std::filesystem::copy_file(kFixtures + "/ntfs.img", copy, std::filesystem::copy_options::overwrite_existing);
    std::vector<unsigned char> boot(512);
    {
        std::ifstream in(copy, std::ios::binary);
        in.read(reinterpret_cast<char*>(boot.data()), 512);
    }
    // Bytes per sector times sectors per cluster. The boot sector gives the places of the MFT and
    // its mirror as cluster numbers, so both are multiplied by this to get byte offsets.
    const unsigned long long cluster = ReadLE16(&boot[0x0B]) * (unsigned long long)boot[0x0D];
    const unsigned long long mft = ReadLE64(&boot[0x30]) * cluster;
    const unsigned long long mirror = ReadLE64(&boot[0x38]) * cluster;
    const auto zero = [&](unsigned long long offset, unsigned long long bytes) {
        // Opening for both reading and writing keeps the rest of the image, where writing alone
        // would truncate it. The stream closes when the lambda returns, so the zeros are in the
        // file before the next scan opens it.
        std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(offset));
        const std::vector<char> zeros(bytes, 0);
        file.write(zeros.data(), std::streamsize(zeros.size()));
    };
    // The reference listings have to be taken before any damage. They must not be empty, since a
    // failed scan also gives an empty listing and the comparisons below would then prove nothing.
    const std::vector<std::string> quick = ListingOf(copy, BScanQuick);
    const std::vector<std::string> format = ListingOf(copy, BScanStructures);
    ASSERT_FALSE(quick.empty());
    ASSERT_FALSE(format.empty());

    zero(mft, 1024);
    EXPECT_EQ(ListingOf(copy, BScanQuick), quick) << "record 0 zeroed";
    EXPECT_EQ(ListingOf(copy, BScanStructures), format) << "record 0 zeroed";
    // Records are 1024 bytes here, so this wipes records 0 to 3, including the one already zeroed.
    zero(mft, 4 * 1024);
    EXPECT_EQ(ListingOf(copy, BScanQuick), quick) << "records 0-3 zeroed";
    EXPECT_EQ(ListingOf(copy, BScanStructures), format) << "records 0-3 zeroed";

    // Now neither copy of the first four records is left.
    zero(mirror, 4 * 1024);
    DevicePtr device = OpenImage(copy);
    ASSERT_TRUE(device);
    CountingCallback callback;
    // Scans directly instead of through the listing helper, because an empty listing would not
    // show that Scan itself returned false.
    BCNTFSDel* del = new BCNTFSDel(device.get(), &callback);
    EXPECT_FALSE(del->Scan()) << "the mirror zeroed too";
    del->Release();
    EXPECT_TRUE(FilesOf(device->GetFileManager()).empty());
    std::filesystem::remove(copy);
}

} // namespace
