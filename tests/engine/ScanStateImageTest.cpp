#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "BCDevice.h"
#include "BCFile.h"
#include "BCScanState.h"
#include "support/ManifestCatalogue.h"
#include "support/ScratchDir.h"
#include "support/SnapshotDump.h"

using namespace vemtra_test;

namespace {

struct DeviceRelease {
    void operator()(BCDevice* device) const
    {
        if (device)
            device->Release();
    }
};
using DevicePtr = std::unique_ptr<BCDevice, DeviceRelease>;

std::string fixture(const std::string& name) { return std::string(VEMTRA_FIXTURE_DIR) + "/" + name; }

DevicePtr openImage(const std::string& path)
{
    BCDevice* device = BCDevice::GetInstance(BDeviceImageVolume);
    BFile file(BString(path.c_str()), false);
    if (!device->Open(&file)) {
        device->Release();
        return nullptr;
    }
    return DevicePtr(device);
}

class ScanStateImageTest : public ::testing::TestWithParam<std::string> {};

} // namespace

// A snapshot through a real file: written, then rebuilt on the same image
// opened afresh, and refused on every other image.
TEST_P(ScanStateImageTest, SavedCatalogueLoadsOnItsImageOnly)
{
    ScratchDir scratch;
    const std::string image = GetParam();
    DevicePtr source = openImage(fixture(image));
    ASSERT_TRUE(source);
    ASSERT_GT(fillFixtureTree(source.get(), VEMTRA_FIXTURE_DIR, image), 0u);

    BFile out(BString("state.snap"), false);
    ASSERT_TRUE(BCScanState::Save(source.get(), &out)) << BCScanState::LastError();
    out.Close();

    DevicePtr reopened = openImage(fixture(image));
    BFile in(BString("state.snap"), false);
    DevicePtr loaded(BCScanState::Load(&in, reopened.get()));
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    EXPECT_EQ(dumpTree(loaded.get()), dumpTree(source.get()));
    in.Close();

    for (const char* other : {"fat16.img", "fat32.img", "ntfs.img", "exfat.img", "mbr-disk.img", "gpt-disk.img"}) {
        if (image == other)
            continue;
        SCOPED_TRACE(other);
        DevicePtr wrong = openImage(fixture(other));
        BFile again(BString("state.snap"), false);
        EXPECT_FALSE(DevicePtr(BCScanState::Load(&again, wrong.get())));
        EXPECT_NE(std::string(BCScanState::LastError()).find("所选原始源"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanStateImageTest,
                         ::testing::Values("fat16.img", "fat32.img", "ntfs.img", "exfat.img", "mbr-disk.img",
                                           "gpt-disk.img"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.')) == "mbr-disk" ? std::string("mbr")
                                    : name.substr(0, name.find('.')) == "gpt-disk" ? std::string("gpt")
                                                                                   : name.substr(0, name.find('.'));
                         });
