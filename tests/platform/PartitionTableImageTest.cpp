/*
 * Reads small disk images with known layouts and compares the parsed partition table field by
 * field, for MBR, for GPT and for an image that does not exist. Sizes are checked before entries
 * are indexed.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/PartitionTable.h"

namespace pf = vemtra::platform;

namespace {

// The folder comes from a macro that the build has to define as a string.
std::string fixture(const std::string& name) { return std::string(VEMTRA_FIXTURE_DIR) + "/" + name; }

} // namespace

TEST(PartitionTableImageTest, MbrDiskGivesItsSignatureAndPrimaryPartitions)
{
    const pf::PartitionTable table = pf::readPartitionTable(fixture("mbr-disk.img"));
    ASSERT_EQ(table.style, pf::PartitionTable::Style::Mbr);
    EXPECT_EQ(table.mbrSignature, 0x5645d701u);
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[0].number, 1u);
    EXPECT_EQ(table.entries[0].mbrType, 0x0Cu);
    // Offsets and lengths are in bytes, not sectors. The partitions touch: 1048576 + 37748736 =
    // 38797312, the offset of the second.
    EXPECT_EQ(table.entries[0].offset, 1048576u);
    EXPECT_EQ(table.entries[0].length, 37748736u);
    EXPECT_EQ(table.entries[1].number, 2u);
    EXPECT_EQ(table.entries[1].mbrType, 0x07u);
    EXPECT_EQ(table.entries[1].offset, 38797312u);
    EXPECT_EQ(table.entries[1].length, 16777216u);
}

TEST(PartitionTableImageTest, GptDiskGivesEachPartitionItsGuidAndName)
{
    const pf::PartitionTable table = pf::readPartitionTable(fixture("gpt-disk.img"));
    ASSERT_EQ(table.style, pf::PartitionTable::Style::Gpt);
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[0].uniqueGuid, "56454d54-5241-4750-5400-000000000001");
    EXPECT_EQ(table.entries[1].uniqueGuid, "56454d54-5241-4750-5400-000000000002");
    // GPT stores the first three GUID groups in little-endian order, so their bytes must be
    // swapped to give this text.
    EXPECT_EQ(table.entries[0].typeGuid, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    EXPECT_EQ(table.entries[0].name, u"exfat");
    EXPECT_EQ(table.entries[1].name, u"fat16");
    EXPECT_EQ(table.entries[0].offset, 1048576u);
    EXPECT_EQ(table.entries[1].offset, 13631488u);
    EXPECT_EQ(table.entries[1].length, 12582912u);
    EXPECT_EQ(table.entries[1].number, 2u);
}

TEST(PartitionTableImageTest, MissingDiskHasNoTable)
{
    // An unreadable path is reported through the style.
    EXPECT_EQ(pf::readPartitionTable(fixture("missing.img")).style, pf::PartitionTable::Style::None);
}
