#include <gtest/gtest.h>

#include "BinaryUtil.h"

using namespace data_repair;
using namespace data_repair::binary;

namespace {
const ByteBuffer kFive = {0x01, 0x02, 0x03, 0x04, 0x05};
}

TEST(ByteHelpers, ReadsGiveZeroWhenTheValueDoesNotFit)
{
    EXPECT_EQ(ReadLe32(ByteBuffer{1, 2, 3}, 0), 0u);
    EXPECT_EQ(ReadLe32(kFive, 1), 0x05040302u);
    EXPECT_EQ(ReadBe32(kFive, 1), 0x02030405u);
    EXPECT_EQ(ReadBe32(kFive, 2), 0u);
    EXPECT_EQ(ReadLe16(kFive, 3), 0x0504u);
    EXPECT_EQ(ReadLe16(kFive, 4), 0u);
    EXPECT_EQ(ReadLe16(kFive, 5), 0u);
    EXPECT_EQ(ReadBe64(kFive, std::uint64_t(1) << 63), 0u);
    EXPECT_EQ(ReadLe64(kFive, ~std::uint64_t(0)), 0u);
    const ByteBuffer eight = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ReadBe64(eight, 0), 0x0102030405060708ull);
    EXPECT_EQ(ReadLe64(eight, 0), 0x0807060504030201ull);
    EXPECT_EQ(ReadBe64(eight, 1), 0u);
}

TEST(ByteHelpers, WritersAppendAndOverwritersStayInside)
{
    ByteBuffer big, little;
    WriteBe32(&big, 0x11223344);
    WriteLe32(&little, 0x11223344);
    EXPECT_EQ(big, (ByteBuffer{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(little, (ByteBuffer{0x44, 0x33, 0x22, 0x11}));
    WriteLe16(&little, 0xAABB);
    WriteBe64(&big, 1);
    WriteLe64(&little, 1);
    EXPECT_EQ(big.size(), 12u);
    EXPECT_EQ(little.size(), 14u);

    ByteBuffer buffer = kFive;
    OverwriteBe32(&buffer, buffer.size() - 3, 0xFFFFFFFF);
    EXPECT_EQ(buffer, kFive);
    OverwriteBe32(&buffer, buffer.size() - 4, 0xA0B0C0D0);
    EXPECT_EQ(buffer, (ByteBuffer{0x01, 0xA0, 0xB0, 0xC0, 0xD0}));
    OverwriteBe64(&buffer, 0, 1);
    EXPECT_EQ(buffer.size(), 5u);
    OverwriteBe32(&buffer, ~std::uint64_t(0) - 1, 0);
    EXPECT_EQ(buffer.size(), 5u);
}

TEST(ByteHelpers, TextsAndSlices)
{
    EXPECT_EQ(ReadAscii(kFive, kFive.size(), 0), "");
    EXPECT_EQ(ReadAscii(kFive, 4, 2), "");
    const ByteBuffer withZero = {'a', 0, 'b'};
    EXPECT_EQ(ReadAscii(withZero, 0, 3), std::string("a\0b", 3));
    ByteBuffer appended;
    AppendAscii(&appended, "");
    AppendBytes(&appended, {});
    EXPECT_TRUE(appended.empty());
    AppendAscii(&appended, "ab");
    AppendBytes(&appended, ByteBuffer{1});
    EXPECT_EQ(appended, (ByteBuffer{'a', 'b', 1}));

    EXPECT_EQ(Slice(kFive, kFive.size() - 3, 100), (ByteBuffer{3, 4, 5}));
    EXPECT_TRUE(Slice(kFive, kFive.size(), 1).empty());
    EXPECT_TRUE(Slice(kFive, ~std::uint64_t(0), 1).empty());
}

TEST(ByteHelpers, Searches)
{
    const ByteBuffer hay = {1, 2, 3, 1, 2, 3, 1};
    EXPECT_EQ(FindBytes(hay, {}, 0), npos);
    EXPECT_EQ(FindBytes(hay, {1}, hay.size()), npos);
    EXPECT_EQ(FindBytes(hay, {1, 2}, 0), 0u);
    EXPECT_EQ(FindBytes(hay, {1, 2}, 1), 3u);
    EXPECT_EQ(FindBytes(hay, {1, 2}, 4), npos); // the last 1 runs into the end
    EXPECT_EQ(FindBytes(hay, {3, 1}, 0), 2u);
    EXPECT_EQ(FindLastBytes(hay, {1, 2}), 3u);
    EXPECT_EQ(FindLastBytes(hay, hay), 0u);
    ByteBuffer longer = hay;
    longer.push_back(0);
    EXPECT_EQ(FindLastBytes(hay, longer), npos);
    EXPECT_EQ(FindLastBytes(hay, {}), npos);
    EXPECT_EQ(FindLastBytes(hay, {9}), npos);
}
