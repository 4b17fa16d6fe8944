/*
 * Takes each fixture image through a scan, a save to disk, a reopening and a load, and compares
 * the trees as text dumps. The same snapshot is then offered to the other fixtures, which have to
 * refuse it. The working directory matters: ScratchDir comes first, because deepScan copies the
 * signatures into Data below it and the snapshot is written beside them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFile.h"
#include "engine/BCRecovery.h"
#include "engine/core/BCScanState.h"
#include "engine/core/BICallback.h"
#include "support/ImageTestSupport.h"
#include "support/ScratchDir.h"
#include "support/SnapshotDump.h"

using namespace vemtra_test;

namespace {

using image_test::DevicePtr;
using image_test::Fixture;

DevicePtr openImage(const std::string& path) { return image_test::OpenImage(path, BDeviceImageVolume); }

// A deep scan (structures and carving) with the shipped signatures, which the
// engine reads from the working directory.
bool deepScan(BCDevice* device)
{
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VEMTRA_DATA_DIR) + "/Data"))
        std::filesystem::copy_file(entry.path(), std::filesystem::path("Data") / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    BList<BString> noTypes;
    // Clears any extension selection left by an earlier test. The signature file has to be in
    // place by now, since an empty selection is filled from it.
    BCRecovery::SetScanFileType(&noTypes);
    image_test::CountingCallback callback;
    IBScan* scan = BCRecovery::CreateScanObject(device, &callback, BScanStructuresAndCarving, BFsUnknown);
    if (!scan)
        return false;
    const bool scanned = scan->Scan();
    BCRecovery::DeleteScanObject(scan);
    return scanned;
}

// Counts dump entries whose folder bit is clear. stoul reads the number after "attr=" and stops at
// the first character that is not a digit.
size_t fileCount(BCDevice* top)
{
    const std::string dump = dumpTree(top);
    size_t files = 0;
    for (size_t at = dump.find("attr="); at != std::string::npos; at = dump.find("attr=", at + 1))
        files += (std::stoul(dump.substr(at + 5)) & BFileAttrFolder) == 0;
    return files;
}

class ScanStateImageTest : public ::testing::TestWithParam<std::string> {};

} // namespace

// The snapshot of a real deep scan through a real file: written, then rebuilt
// on the same image opened afresh, and refused on every other image.
TEST_P(ScanStateImageTest, SavedCatalogueLoadsOnItsImageOnly)
{
    ScratchDir scratch;
    const std::string image = GetParam();
    DevicePtr source = openImage(Fixture(image));
    ASSERT_TRUE(source);
    ASSERT_TRUE(deepScan(source.get()));
    // Without found files the comparison of the two dumps would prove very little.
    ASSERT_GT(fileCount(source.get()), 0u);

    BFile out(BString("state.snap"), false);
    ASSERT_TRUE(BCScanState::Save(source.get(), &out)) << BCScanState::LastError();
    out.Close();

    // A freshly opened device has no scan results, so what the loaded tree shows must come from
    // the snapshot.
    DevicePtr reopened = openImage(Fixture(image));
    BFile in(BString("state.snap"), false);
    DevicePtr loaded(BCScanState::Load(&in, reopened.get()));
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    EXPECT_EQ(dumpTree(loaded.get()), dumpTree(source.get()));
    in.Close();

    for (const char* other : {"fat16.img", "fat32.img", "ntfs.img", "exfat.img", "mbr-disk.img", "gpt-disk.img"}) {
        if (image == other)
            continue;
        SCOPED_TRACE(other);
        DevicePtr wrong = openImage(Fixture(other));
        BFile again(BString("state.snap"), false);
        // The temporary owner releases the tree if a load succeeds against expectation.
        EXPECT_FALSE(DevicePtr(BCScanState::Load(&again, wrong.get())));
        // Looks only for the words shared by the size and checksum refusals, since either may
        // apply depending on the image.
        EXPECT_NE(std::string(BCScanState::LastError()).find("所选原始源"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanStateImageTest,
                         ::testing::Values("fat16.img", "fat32.img", "ntfs.img", "exfat.img", "mbr-disk.img",
                                           "gpt-disk.img"),
                         [](const auto& info) {
                             // googletest allows only letters, digits and underscores in these
                             // names, so "mbr-disk.img" becomes "mbr" and "fat16.img" becomes
                             // "fat16".
                             std::string name = info.param;
                             return name.substr(0, name.find('.')) == "mbr-disk" ? std::string("mbr")
                                    : name.substr(0, name.find('.')) == "gpt-disk" ? std::string("gpt")
                                                                                   : name.substr(0, name.find('.'));
                         });
