/*
 * Checks BCBitmap in its two kinds, one fed with chunks of bytes in memory and one with regions
 * given as two numbers and no bytes. The first test reads and writes bits across several chunks,
 * the second makes each kind refuse the other's calls, and the last covers the static helpers for
 * a single byte. Bits count from the lowest bit of each byte.
 */
#include <gtest/gtest.h>

#include "engine/core/BCBitmap.h"

namespace {

TEST(BCBitmap, BitsRunAcrossChunksAsOneArray)
{
    BCBitmap bitmap(BBitmapMemory);
    unsigned char first[3] = {0x00, 0x00, 0x00};
    // The length is passed as 0, so this byte must not count: otherwise bit 29 would fall into
    // 0xFF and read true.
    unsigned char empty[1] = {0xFF};
    unsigned char second[5] = {0x40, 0x00, 0x00, 0x00, 0x80};
    ASSERT_TRUE(bitmap.Add(first, 3));
    ASSERT_TRUE(bitmap.Add(empty, 0));
    ASSERT_TRUE(bitmap.Add(second, 5));

    struct Case {
        unsigned n;
        bool expected;
    };
    // Bit 30 is bit 6 of the first byte of the second chunk; bit 63 the top bit of its last byte.
    for (const Case c : {Case{30, true}, Case{29, false}, Case{63, true}, Case{0, false}}) {
        // Starting from the opposite value makes a GetPos that writes nothing fail the comparison.
        bool bit = !c.expected;
        EXPECT_TRUE(bitmap.GetPos(c.n, bit));
        EXPECT_EQ(bit, c.expected) << c.n;
    }

    // Trying both true and false shows that a read past bit 63 leaves the value alone instead of
    // storing a fixed one.
    bool untouched = true;
    EXPECT_TRUE(bitmap.GetPos(64, untouched));
    EXPECT_TRUE(untouched);
    untouched = false;
    EXPECT_TRUE(bitmap.GetPos(0xFFFFFFFFu, untouched));
    EXPECT_FALSE(untouched);

    EXPECT_TRUE(bitmap.SetPos(5, true));
    EXPECT_TRUE(bitmap.SetPos(30, false));
    EXPECT_TRUE(bitmap.SetPos(64, true)); // beyond the chunks: nothing happens
    bool bit = false;
    bitmap.GetPos(5, bit);
    EXPECT_TRUE(bit);
    bitmap.GetPos(30, bit);
    EXPECT_FALSE(bit);
    EXPECT_EQ(second[0], 0x40) << "chunks hold copies";
}

TEST(BCBitmap, EachKindRefusesTheOtherKindsOperations)
{
    unsigned char bytes[2] = {0xFF, 0xFF};
    BCBitmap onDevice(BBitmapDevice);
    bool bit = false;
    EXPECT_FALSE(onDevice.GetPos(0, bit));
    EXPECT_FALSE(onDevice.SetPos(0, true));
    EXPECT_FALSE(onDevice.Add(bytes, 2));
    EXPECT_TRUE(onDevice.Add(nullptr, 4096, 512));
    EXPECT_TRUE(onDevice.GetBufferPosEx(0, bit));

    BCBitmap inMemory(BBitmapMemory);
    EXPECT_FALSE(inMemory.Add(nullptr, 4096, 512));
    bit = true;
    EXPECT_TRUE(inMemory.GetBufferPos(0, bit)) << "no chunk: true, value untouched";
    EXPECT_TRUE(bit);
}

TEST(BCBitmap, SingleByteHelpersCheckTheBitIndex)
{
    EXPECT_EQ(BCBitmap::GetBit(0x80, 7), 1);
    EXPECT_EQ(BCBitmap::GetBit(0x80, 6), 0);
    EXPECT_EQ(BCBitmap::GetBit(0xFF, 8), 0);
    EXPECT_EQ(BCBitmap::GetBit(0xFF, -1), 0);
    unsigned char byte = 0x00;
    EXPECT_TRUE(BCBitmap::SetBit(byte, 0, true));
    EXPECT_TRUE(BCBitmap::SetBit(byte, 7, true));
    // 0x01 and 0x80 together; clearing bit 0 then leaves 0x80, which the refused index 8 must not
    // change.
    EXPECT_EQ(byte, 0x81);
    EXPECT_TRUE(BCBitmap::SetBit(byte, 0, false));
    EXPECT_FALSE(BCBitmap::SetBit(byte, 8, true));
    EXPECT_EQ(byte, 0x80);
}

} // namespace
