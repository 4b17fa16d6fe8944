/*
 * Tests HFS+ recognition on volume headers built in memory, and the decoding of the NTFS cluster
 * size byte. For every header row a sparse image is written, opened as a device and handed to
 * BCHFSP::AnalyzeDbr, whose verdict must agree with the name and type the device took on when it
 * was opened. The NTFS part needs no image, since it calls a function of a single byte.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/BCDevice.h"
#include "engine/fs/bc_hfsp.h"
#include "engine/fs/bc_ntfs.h"

namespace {

namespace fs = std::filesystem;

// HFS+ stores its numbers with the high byte first. Shifting gives that order on any host, where
// memcpy would depend on the machine.
void putBE16(unsigned char* p, uint16_t v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

// Writes the high half first: 4096, or 0x00001000, becomes 00 00 10 00.
void putBE32(unsigned char* p, uint32_t v)
{
    putBE16(p, uint16_t(v >> 16));
    putBE16(p + 2, uint16_t(v));
}

struct HfsHeader {
    const char* what;
    const char* signature;
    const char* lastMounted;
    uint32_t blockSize;
    uint32_t totalBlocks;
    bool accepted;
};

// No HFS+ maker is at hand, so the volume header is written field by field:
// the check reads nothing else.
const HfsHeader kHeaders[] = {
    {"H+ last mounted by 10.0", "H+", "10.0", 4096, 2048, true},
    {"HX journaled", "HX", "HFSJ", 512, 16384, true},
    {"plain HFS wrapper", "BD", "FSK!", 8192, 1024, true},
    {"unknown last-mounted version", "H+", "ABCD", 4096, 2048, false},
    {"unknown signature", "H-", "10.0", 4096, 2048, false},
    {"block size 0", "H+", "10.0", 0, 2048, false},
    {"block size not a power of two", "H+", "10.0", 1000, 2048, false},
    {"block size below a sector", "H+", "10.0", 256, 2048, false},
    {"no blocks", "H+", "10.0", 4096, 0, false},
    {"larger than the device (a truncated image)", "H+", "10.0", 4096, 2049, true},
};

class BootSectorTest : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }

    const std::string path = "bootsector-hfsp.img";
};

TEST_F(BootSectorTest, HfsPlusVolumeHeaderIsCheckedFieldByField)
{
    // 8 MiB is exactly filled by the accepted rows 4096 * 2048, 512 * 16384 and 8192 * 1024. The
    // last row, with 2049 blocks, is one block too long and must still be accepted.
    const unsigned long long deviceSize = 8ull << 20;
    for (const HfsHeader& row : kHeaders) {
        SCOPED_TRACE(row.what);
        unsigned char header[512] = {};
        std::memcpy(header, row.signature, 2);
        putBE16(header + 2, 4);
        std::memcpy(header + 8, row.lastMounted, 4);
        putBE32(header + 40, row.blockSize);
        putBE32(header + 44, row.totalBlocks);
        std::remove(path.c_str());
        {
            std::ofstream out(path, std::ios::binary);
            // The volume header lies 1024 bytes into the volume. Seeking there in the new file
            // leaves a gap that reads as zeros.
            out.seekp(1024);
            out.write(reinterpret_cast<const char*>(header), sizeof header);
        }
        // The stream was closed by the end of its block; resizing earlier could miss bytes still
        // in its buffer.
        fs::resize_file(path, deviceSize);

        BCDevice* device = BCDevice::GetInstance(BDeviceImageFile);
        BFile file(BString(path.c_str()), false);
        ASSERT_TRUE(device->Open(&file));
        // Marker values again: a rejected header must leave the block size at 1 and the size at 3.
        unsigned blockSize = 1;
        unsigned long long firstClusterOffset = 2, size = 3;
        EXPECT_EQ(BCHFSP::AnalyzeDbr(device, blockSize, firstClusterOffset, size), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(blockSize, row.blockSize);
            EXPECT_EQ(firstClusterOffset, 0u);
            // Widened before multiplying so that the product is formed in 64 bits. For the row
            // with 2049 blocks the size is 8392704, the volume's own claim and not the 8388608
            // bytes of the image.
            EXPECT_EQ(size, (unsigned long long)row.blockSize * row.totalBlocks);
            EXPECT_EQ(std::string(device->GetShowName().ToStr()), "PartitionImg(HFSP)");
            EXPECT_EQ(device->GetFileSystemType(), BFsHFSP);
        } else {
            EXPECT_EQ(blockSize, 1u);
            EXPECT_EQ(size, 3u);
            // A header that is not recognised leaves the device typed as a whole disk image.
            EXPECT_EQ(device->GetType(), BDeviceImageDisk);
        }
        // Reached on every row, as the EXPECT checks above do not leave the loop; the instance is
        // given back before the image is removed and rewritten.
        device->Release();
    }
    unsigned blockSize = 0;
    unsigned long long firstClusterOffset = 0, size = 0;
    EXPECT_FALSE(BCHFSP::AnalyzeDbr(nullptr, blockSize, firstClusterOffset, size));
}

// Values up to 0x80 are the sector count itself and must be powers of two, so 3 gives 0, the mark
// for an invalid field. Higher bytes are negative exponents in two's complement: 0xF8 is -8, so
// 2^8 = 256 sectors, and 0xFF is -1, so 2. 0x81 would mean 2^127 and is invalid.
TEST(NtfsBootSectorTest, NtfsClusterFieldDecodesPowersOfTwoOnly)
{
    struct Row {
        unsigned char value;
        unsigned sectors;
    };
    const Row rows[] = {{0, 0}, {1, 1}, {8, 8}, {0x80, 128}, {3, 0}, {0x81, 0}, {0xF4, 4096}, {0xF8, 256}, {0xFF, 2}};
    for (const Row& row : rows)
        EXPECT_EQ(BCCNTFS::SectorsPerCluster(row.value), row.sectors) << int(row.value);
}

} // namespace
