/*
 * Runs the boot sector checks of five file systems on disk images, first on untouched fixtures and
 * then on copies with single fields altered. Every check has the same signature, so tables can
 * pair any image with any check. A check returns a verdict and, only when it accepts, fills in
 * cluster size, offset of cluster 0 and volume size; the tests preload those outputs with marker
 * values to see that a rejection leaves them alone. Altered images go through a scratch file that
 * is rewritten for each table row.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/BCDevice.h"
#include "engine/fs/bc_exfat.h"
#include "engine/fs/bc_fat16.h"
#include "engine/fs/bc_fat32.h"
#include "engine/fs/bc_hfsp.h"
#include "engine/fs/bc_ntfs.h"
#include "support/ImageTestSupport.h"

namespace {

using image_test::DevicePtr;
using image_test::Fixture;
using image_test::OpenImage;

namespace fs = std::filesystem;

using Check = bool (*)(IBDevice*, unsigned int&, unsigned long long&, unsigned long long&);

// The name is more than a label: it is compared with RealVolume::check to find the one check that
// should accept an image.
struct NamedCheck {
    const char* name;
    Check check;
};

const NamedCheck kChecks[] = {
    {"NTFS", &BCCNTFS::AnalyzeDbr}, {"FAT32", &BCFAT32::AnalyzeDbr}, {"exFAT", &BCExFat::AnalyzeDbr},
    {"HFS+", &BCHFSP::AnalyzeDbr},  {"FAT16", &BCFAT16::AnalyzeDbr},
};

// Holds the three outputs of a check, in the order in which they are passed.
struct Geometry {
    unsigned clusterSize = 0;
    unsigned long long firstClusterOffset = 0;
    unsigned long long size = 0;
};

// A null check means that no check may accept the image, as for whole disks, whose first sector is
// not a volume's. The offset is where cluster 0 would lie, and FAT and exFAT number their data
// clusters from 2, so it is two clusters before the data: in exfat.img the data begins at 2097152,
// and 2097152 - 2 * 4096 = 2088960. NTFS counts from the start of the volume, hence 0; its size
// leaves out the last sector, which holds the backup boot sector.
struct RealVolume {
    const char* file;
    const char* check;
    Geometry geometry;
};

// First-cluster offsets as the volumes' own layouts give them: the byte where
// cluster 0 would lie.
const RealVolume kRealVolumes[] = {
    {"ntfs.img", "NTFS", {4096, 0, 16777216 - 512}},
    {"fat32.img", "FAT32", {512, 660480, 41943040}},
    {"fat16.img", "FAT16", {2048, 47104, 16777216}},
    {"exfat.img", "exFAT", {4096, 2088960, 16777216}},
    {"mbr-disk.img", nullptr, {}},
    {"gpt-disk.img", nullptr, {}},
};

TEST(BootSectorImageTest, EachRealBootSectorIsRecognisedByItsOwnCheckOnly)
{
    for (const RealVolume& volume : kRealVolumes) {
        DevicePtr device = OpenImage(Fixture(volume.file), BDeviceImageVolume);
        ASSERT_TRUE(device) << "fixture image missing: " << Fixture(volume.file);
        for (const NamedCheck& check : kChecks) {
            SCOPED_TRACE(std::string(volume.file) + " / " + check.name);
            // The markers differ from each other and from the real geometries, so a rejecting
            // check that writes any output, or an accepting one that forgets one, is noticed.
            Geometry found{1, 2, 3};
            // A null check must be ruled out first, since std::string cannot be built from it. The
            // comparison goes through std::string because == on two char pointers would compare
            // addresses.
            const bool mine = volume.check && std::string(volume.check) == check.name;
            ASSERT_EQ(check.check(device.get(), found.clusterSize, found.firstClusterOffset, found.size), mine);
            const Geometry expected = mine ? volume.geometry : Geometry{1, 2, 3};
            EXPECT_EQ(found.clusterSize, expected.clusterSize);
            EXPECT_EQ(found.firstClusterOffset, expected.firstClusterOffset);
            EXPECT_EQ(found.size, expected.size);
        }
    }
}

using Mutation = std::function<void(unsigned char*)>;

// memcpy permits any alignment, which boot sector fields such as the one at 0x13 need. The bytes
// are written in host order, so they match the little-endian disk fields on little-endian machines
// only.
void put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

// One altered field and the expected outcome. mutate gets the start of the volume, so its indexes
// are offsets in the boot sector. Two rows shift the cluster count across a FAT width limit: 32768
// sectors at 64 per cluster make at most 512 clusters, below the 4085 where FAT16 begins, and
// 81920 sectors at 4 make at most 20480, below the 65525 where FAT32 begins.
struct Variant {
    const char* what;
    const char* file;
    Check check;
    Mutation mutate;
    unsigned acceptedClusterSize; // 0: rejected
};

const unsigned long long kMiB = 1 << 20;

// NTFS cluster bytes such as 0xF4 are negative exponents: -12 means 2^12 sectors, times 512 bytes
// 2 MiB, while 0xF0 means 2^16 sectors, 32 MiB, and is refused. exFAT stores a plain shift: 16
// gives 32 MiB, still accepted, and 17 gives 64 MiB. Shift 31 would be 2^40 bytes, whose low 32
// bits are 0. A volume of 2^56 sectors has 2^65 bytes and overflows 64 bits, whereas 2^40 sectors
// only exceed the image, which is allowed.
const Variant kVariants[] = {
    {"NTFS OEM text in lower case", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { std::memcpy(s + 3, "ntfs", 4); }, 4096},
    {"NTFS without 55 AA", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { s[511] = 0; }, 0},
    {"NTFS 0 sectors per cluster", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 0; }, 0},
    {"NTFS 3 sectors per cluster", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 3; }, 0},
    {"NTFS 2 MiB clusters (negative shift)", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 0xF4; }, 2 * 1024 * 1024},
    {"NTFS 32 MiB clusters", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 0xF0; }, 0},
    {"NTFS 0 total sectors", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { put64(s + 0x28, 0); }, 0},
    {"NTFS larger than the device (a truncated image)", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { put64(s + 0x28, 1ull << 40); }, 4096},
    {"NTFS size that wraps", "ntfs.img", &BCCNTFS::AnalyzeDbr, [](unsigned char* s) { put64(s + 0x28, 1ull << 56); }, 0},
    {"FAT32 text in lower case", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { std::memcpy(s + 0x52, "fat32", 5); }, 512},
    {"FAT32 without 55 AA", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { s[510] = 0; }, 0},
    {"FAT32 0 sectors per cluster", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 0; }, 0},
    {"FAT32 6 sectors per cluster", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 6; }, 0},
    {"FAT32 no FAT", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { s[0x10] = 0; }, 0},
    {"FAT32 no reserved sectors", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { put16(s + 0x0E, 0); }, 0},
    {"FAT32 FAT of 0 sectors", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { put32(s + 0x24, 0); }, 0},
    {"FAT32 FATs past the volume", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { put32(s + 0x24, 0x7FFFFFFF); }, 0},
    {"FAT32 larger than the device (a truncated image)", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { put32(s + 0x20, 0xFFFFFFFF); }, 512},
    {"FAT16 size in the 32-bit count", "fat16.img", &BCFAT16::AnalyzeDbr, [](unsigned char* s) { put16(s + 0x13, 0); put32(s + 0x20, 32768); }, 2048},
    {"FAT16 no sector count", "fat16.img", &BCFAT16::AnalyzeDbr, [](unsigned char* s) { put16(s + 0x13, 0); }, 0},
    {"FAT16 0 sectors per cluster", "fat16.img", &BCFAT16::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 0; }, 0},
    // The count of clusters decides the FAT's width, not the label.
    {"FAT16 labelled FAT12", "fat16.img", &BCFAT16::AnalyzeDbr, [](unsigned char* s) { std::memcpy(s + 0x36, "FAT12", 5); }, 2048},
    {"FAT16 label on a FAT12 count", "fat16.img", &BCFAT16::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 64; }, 0},
    {"FAT32 label on a FAT16 count", "fat32.img", &BCFAT32::AnalyzeDbr, [](unsigned char* s) { s[0x0D] = 4; }, 0},
    {"exFAT name in lower case", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { std::memcpy(s + 3, "exfat", 5); }, 4096},
    {"exFAT without 55 AA", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { s[511] = 0x55; }, 0},
    {"exFAT 32 MiB clusters", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { s[109] = 16; }, 32 * 1024 * 1024},
    {"exFAT 64 MiB clusters", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { s[109] = 17; }, 0},
    {"exFAT shift that wraps 32 bits", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { s[109] = 31; }, 0},
    {"exFAT volume of 0 sectors", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { put64(s + 72, 0); }, 0},
    {"exFAT larger than the device (a truncated image)", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { put64(s + 72, 1ull << 40); }, 4096},
    {"exFAT heap at sector 0", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { put32(s + 88, 0); }, 0},
    {"exFAT heap past the volume", "exfat.img", &BCExFat::AnalyzeDbr, [](unsigned char* s) { put32(s + 88, 32768); }, 0},
};

// Each call of variantOf replaces the scratch file, so only one variant exists at a time and its
// device has to be finished with before the next call.
class BootSectorVariantTest : public ::testing::Test {
protected:
    // The image's first 64 KiB, mutated, in a sparse file of the image's size.
    std::string variantOf(const Variant& variant)
    {
        const std::string source = Fixture(variant.file);
        std::ifstream in(source, std::ios::binary);
        // Only this much is copied, so the whole image need not be written again for every row.
        std::string head(64 * 1024, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        variant.mutate(reinterpret_cast<unsigned char*>(head.data()));
        std::remove(path.c_str());
        // The temporary stream closes at the end of the statement; the file must be complete
        // before it is resized.
        std::ofstream(path, std::ios::binary) << head;
        // Extends the file with zeros to the length of the original. Without this the device would
        // be only 64 KiB long and would no longer match the size of the fixture.
        fs::resize_file(path, fs::file_size(source));
        return path;
    }
    void TearDown() override { std::remove(path.c_str()); }

    // ctest runs each test of this fixture in its own process, side by side:
    // each needs a scratch file of its own.
    const std::string path =
        std::string("bootsector-variant-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img";
};

TEST_F(BootSectorVariantTest, DamagedFieldsAreRejectedAndHarmlessVariationsAccepted)
{
    for (const Variant& variant : kVariants) {
        SCOPED_TRACE(variant.what);
        // Has to come before variantOf, where fs::file_size would throw for a missing fixture
        // instead of giving this message.
        ASSERT_TRUE(fs::exists(Fixture(variant.file))) << "fixture image missing: " << Fixture(variant.file);
        // The device lives for one pass of the loop, so it is gone when the next pass removes and
        // rewrites the file it was opened on.
        DevicePtr device = OpenImage(variantOf(variant), BDeviceImageVolume);
        ASSERT_TRUE(device);
        Geometry found{7, 7, 7};
        const bool accepted = variant.check(device.get(), found.clusterSize, found.firstClusterOffset, found.size);
        // One number carries two expectations: 0 stands for rejection, anything else is the
        // cluster size an accepted volume must report.
        EXPECT_EQ(accepted, variant.acceptedClusterSize != 0);
        if (accepted) {
            EXPECT_EQ(found.clusterSize, variant.acceptedClusterSize);
            // Opening has already worked out a size for the device; calling the check again from
            // outside must arrive at the same one.
            EXPECT_EQ(found.size, device->GetSize()) << "the size Open recorded";
        } else {
            EXPECT_EQ(found.clusterSize, 7u) << "outputs stay untouched";
            EXPECT_EQ(found.size, 7u);
        }
    }
}

// 300 bytes end before the 55 AA mark at offset 510 and do not fill a sector. The device still
// opens, with its true size and an unknown file system, and no check may accept the partial sector
// although the NTFS name at its start is intact.
TEST_F(BootSectorVariantTest, ABootSectorCutShortIsNotRecognised)
{
    std::ifstream in(Fixture("ntfs.img"), std::ios::binary);
    ASSERT_TRUE(in) << "fixture image missing: " << Fixture("ntfs.img");
    std::string head(300, '\0');
    in.read(head.data(), 300);
    std::ofstream(path, std::ios::binary) << head;
    DevicePtr device = OpenImage(path, BDeviceImageVolume);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetFileSystemType(), BFsUnknown);
    EXPECT_EQ(device->GetSize(), 300u);
    for (const NamedCheck& check : kChecks) {
        Geometry found;
        EXPECT_FALSE(check.check(device.get(), found.clusterSize, found.firstClusterOffset, found.size)) << check.name;
    }
}

} // namespace
