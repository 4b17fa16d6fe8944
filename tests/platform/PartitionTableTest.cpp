/*
 * Builds small partition tables by hand in a 1 MiB memory disk and checks what parsePartitionTable
 * makes of them: MBR chains of logical partitions, damaged MBR and GPT structures, and a GPT name
 * of full length. Each test writes raw fields through Disk, then calls parse(), which hands the
 * parser a bounds-checked read callback and the sector size 512. Expected offsets are sector
 * numbers times 512. Writes must come before parse(), since the returned table is what the checks
 * look at.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/PartitionTable.h"

namespace pf = vemtra::platform;

namespace {

// A disk of 512-byte sectors in memory, empty but for what a test writes.
struct Disk {
    // 1 << 20 bytes make 2048 sectors, numbered 0 to 2047; the helpers check no bounds, so a test
    // must stay below that.
    std::string bytes = std::string(1 << 20, '\0');

    // Copies the value in host byte order. On-disk MBR and GPT numbers are little-endian, so the
    // tests rely on a little-endian host.
    void put32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void put64(size_t at, uint64_t v) { std::memcpy(&bytes[at], &v, 8); }
    void signature(size_t sector) { bytes[sector * 512 + 510] = '\x55', bytes[sector * 512 + 511] = '\xAA'; }
    // Fills one 16-byte slot of the four that start at byte 446. Slot 1 of sector 200 lies at 200
    // * 512 + 446 + 16 = 102862, its type 4 bytes further on. The boot signature is left to
    // signature(), so a table can be written without one.
    void slot(size_t sector, int index, unsigned type, uint32_t start, uint32_t count)
    {
        const size_t at = sector * 512 + 446 + 16 * index;
        bytes[at + 4] = char(type);
        put32(at + 8, start);
        put32(at + 12, count);
    }
    pf::PartitionTable parse() const
    {
        return pf::parsePartitionTable(
            [this](uint64_t offset, void* buffer, size_t length) {
                // Comparing with what is left after offset avoids the sum offset + length, which
                // could wrap: offset 2^64 - 512 plus 1024 would come out as 512 and pass.
                if (offset > bytes.size() || length > bytes.size() - offset)
                    return false;
                std::memcpy(buffer, bytes.data() + offset, length);
                return true;
            },
            512);
    }
};

} // namespace

TEST(PartitionTableTest, LogicalPartitionsFollowTheExtendedChain)
{
    Disk disk;
    disk.signature(0);
    disk.slot(0, 0, 0x83, 64, 64);
    disk.slot(0, 1, 0x05, 200, 600);
    // EBR at 200: logical at 200+2, next EBR at 200+300; EBR at 500: last logical.
    disk.signature(200);
    // A data slot counts from its own EBR, so start 2 here means sector 202.
    disk.slot(200, 0, 0x07, 2, 100);
    // A link counts from the start of the extended partition, 200 + 300 = 500, and not from the
    // EBR that holds it. In the first EBR the two bases coincide.
    disk.slot(200, 1, 0x05, 300, 200);
    disk.signature(500);
    disk.slot(500, 0, 0xEF, 2, 50);
    const pf::PartitionTable table = disk.parse();
    ASSERT_EQ(table.style, pf::PartitionTable::Style::Mbr);
    // The primary, the extended partition itself and two logicals. The count must hold before the
    // entries are indexed below.
    ASSERT_EQ(table.entries.size(), 4u);
    // Logical numbers start at 5 even though only two of the four primary slots are in use.
    EXPECT_EQ(table.entries[2].number, 5u);
    EXPECT_EQ(table.entries[2].offset, 202u * 512);
    EXPECT_EQ(table.entries[3].number, 6u);
    EXPECT_EQ(table.entries[3].offset, 502u * 512);
    EXPECT_EQ(table.entries[3].mbrType, 0xEFu);
}

TEST(PartitionTableTest, LogicalPartitionsAreNumberedAsTheKernelNumbersThem)
{
    Disk disk;
    disk.signature(0);
    disk.slot(0, 0, 0x05, 100, 900);
    // EBR at 100 holds no data slot: it takes no number.
    disk.signature(100);
    disk.slot(100, 2, 0x05, 200, 300);
    // EBR at 300: data in the second slot, garbage past the extended
    // partition in the fourth, the link in the first.
    disk.signature(300);
    // Links stay relative to the extended partition at 100, so 600 leads to sector 700; counted
    // from this EBR it would be 900.
    disk.slot(300, 0, 0x05, 600, 100);
    disk.slot(300, 1, 0x83, 2, 50);
    // Sector 300 + 5000 lies beyond the extended partition's end at 1000, so this slot must yield
    // no entry and use up no number.
    disk.slot(300, 3, 0x07, 5000, 50);
    disk.signature(700);
    disk.slot(700, 0, 0x07, 2, 20);
    // A second extended partition goes on counting where the first stopped.
    disk.slot(0, 1, 0x0F, 1000, 100);
    disk.signature(1000);
    disk.slot(1000, 0, 0x83, 2, 20);
    const pf::PartitionTable table = disk.parse();
    // In table order: extended 1, logicals 5 and 6, extended 2, logical 7. Logicals follow the
    // extended partition they belong to, so numbers do not rise along the list.
    ASSERT_EQ(table.entries.size(), 5u);
    EXPECT_EQ(table.entries[1].number, 5u);
    EXPECT_EQ(table.entries[1].offset, 302u * 512);
    EXPECT_EQ(table.entries[2].number, 6u);
    EXPECT_EQ(table.entries[2].offset, 702u * 512);
    EXPECT_EQ(table.entries[3].number, 2u);
    EXPECT_EQ(table.entries[4].number, 7u);
    EXPECT_EQ(table.entries[4].offset, 1002u * 512);
}

TEST(PartitionTableTest, DamagedTablesStayBounded)
{
    // One damaged disk with the style and entry count it must still give. Entries found before the
    // damage count, the extended partition among them.
    struct Case {
        const char* name;
        std::function<void(Disk&)> damage;
        pf::PartitionTable::Style style;
        size_t entries;
    };
    // The first case has a well-formed slot, so only the absent signature can make the result
    // None.
    const Case cases[] = {
        {"no boot signature", [](Disk& d) { d.slot(0, 0, 0x83, 64, 64); }, pf::PartitionTable::Style::None, 0},
        {"EBR chain that loops",
         [](Disk& d) {
             d.signature(0);
             d.slot(0, 0, 0x05, 100, 100);
             d.signature(100);
             d.slot(100, 0, 0x83, 2, 10);
             d.slot(100, 1, 0x05, 0, 0); // next EBR 0: ends the chain
             d.signature(100);
         },
         pf::PartitionTable::Style::Mbr, 2},
        {"EBR pointing back at itself",
         [](Disk& d) {
             d.signature(0);
             d.slot(0, 0, 0x05, 100, 100);
             d.signature(100);
             d.slot(100, 0, 0x83, 2, 10);
             d.slot(100, 1, 0x05, 0, 10);
             // Overwrites the slot written just above, so the link that counts is 50, leading to
             // sector 100 + 50 = 150.
             d.slot(100, 1, 0x0F, 50, 10);
             d.signature(150);
             d.slot(150, 0, 0x83, 2, 10);
             d.slot(150, 1, 0x0F, 50, 10); // 100 + 50 again
         },
         pf::PartitionTable::Style::Mbr, 3},
        {"GPT with an absurd entry count",
         [](Disk& d) {
             d.signature(0);
             d.slot(0, 0, 0xEE, 1, 2047);
             std::memcpy(&d.bytes[512], "EFI PART", 8);
             d.put64(512 + 72, 2);
             // 0x40000000 entries of 128 bytes are 2^37 bytes, a product that becomes 0 in 32
             // bits.
             d.put32(512 + 80, 0x40000000);
             d.put32(512 + 84, 128);
         },
         pf::PartitionTable::Style::None, 0},
        {"GPT whose entries lie past the disk",
         [](Disk& d) {
             d.signature(0);
             d.slot(0, 0, 0xEE, 1, 2047);
             std::memcpy(&d.bytes[512], "EFI PART", 8);
             // Sector 2^56 - 1 times 512 exceeds 64 bits and wraps to 2^64 - 512, so the
             // multiplication needs care as well as the read.
             d.put64(512 + 72, ~0ull / 256);
             d.put32(512 + 80, 128);
             d.put32(512 + 84, 128);
         },
         pf::PartitionTable::Style::None, 0},
        {"GPT entry ending before it starts",
         [](Disk& d) {
             d.signature(0);
             d.slot(0, 0, 0xEE, 1, 2047);
             std::memcpy(&d.bytes[512], "EFI PART", 8);
             d.put64(512 + 72, 2);
             d.put32(512 + 80, 4);
             d.put32(512 + 84, 128);
             d.bytes[1024] = 1;                  // a type GUID
             d.put64(1024 + 32, 100);
             // The last sector is inclusive: 99 - 100 + 1 gives length 0. The table itself is
             // sound, so the style stays Gpt and only the entry is dropped.
             d.put64(1024 + 40, 99);
         },
         pf::PartitionTable::Style::Gpt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk;
        c.damage(disk);
        const pf::PartitionTable table = disk.parse();
        EXPECT_EQ(table.style, c.style);
        EXPECT_EQ(table.entries.size(), c.entries);
    }
}

TEST(PartitionTableTest, GptNamesKeepAll36CodeUnits)
{
    Disk disk;
    disk.signature(0);
    disk.slot(0, 0, 0xEE, 1, 2047);
    std::memcpy(&disk.bytes[512], "EFI PART", 8);
    disk.put64(512 + 72, 2);
    disk.put32(512 + 80, 4);
    disk.put32(512 + 84, 128);
    disk.bytes[1024] = 1;
    disk.put64(1024 + 32, 34);
    disk.put64(1024 + 40, 2047);
    // 36 units of 2 bytes fill bytes 56 to 127 of the 128-byte entry, leaving no room for a
    // terminator. The high bytes stay zero, which makes each unit a plain ASCII letter.
    for (int i = 0; i < 36; ++i)
        disk.bytes[1024 + 56 + 2 * i] = char('a' + i % 26);
    const pf::PartitionTable table = disk.parse();
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].name.size(), 36u);
    EXPECT_EQ(table.entries[0].length, (2047u - 34 + 1) * 512);
}
