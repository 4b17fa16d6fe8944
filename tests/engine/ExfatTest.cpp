/*
 * Builds exFAT directory entry sets in memory and checks what BCExFat::AnalyzeDirItem makes of
 * them, with no device or image involved. SetFields describes one file or folder, entrySet turns
 * it into 32-byte entries, and parse hands the bytes to the parser and keeps its result code, the
 * bytes consumed and the node. The tests expect 0 when an item is found, 1 when the data runs out
 * first and -1 when the bytes end the walk. The last two tests cover the entry checks and the
 * first 512 bytes of the up-case table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BCFileManager.h"
#include "engine/fs/bc_exfat.h"
#include "engine/fs/bc_exfat_format.h"

namespace exfat_test {
namespace {

namespace {

using Bytes = std::vector<unsigned char>;

// exFAT stores numbers low byte first, so the bytes are written one at a time whatever the host's
// order: 0x0178 becomes 78 01.
void put16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

void put64(unsigned char* p, uint64_t v)
{
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

struct SetFields {
    unsigned char type = 0x85; // 0x85 in use, 0x05 deleted
    bool directory = false;
    unsigned char flags = 0x03; // stream flags: allocation possible, no FAT chain
    std::u16string name = u"a.txt";
    uint64_t size = 1000;
    uint32_t cluster = 10;
};

// One entry set as a driver writes it: file, stream extension, name entries.
Bytes entrySet(const SetFields& s)
{
    // A name entry holds 15 UTF-16 units, so the division rounds up: 15 units need one entry, 16
    // need two.
    const unsigned nameEntries = unsigned((s.name.size() + 14) / 15);
    Bytes set(32 * (2 + nameEntries), 0);
    // The in-use bit is carried into every entry of the set: type 0x85 goes with 0xC0 and 0xC1,
    // type 0x05 with 0x40 and 0x41.
    const unsigned char inUse = s.type & 0x80;
    set[0] = s.type;
    // The count leaves out the file entry itself: a 20-unit name gives 3, one stream extension and
    // two name entries.
    set[1] = (unsigned char)(1 + nameEntries);
    put16(&set[4], s.directory ? 0x10 : 0x20);
    // Years count from 1980 in the top seven bits, so 44 is 2024; the time bits stay zero, which
    // is midnight.
    put32(&set[8], (44u << 25 | 3u << 21 | 5u << 16)); // 5 March 2024
    set[32] = 0x40 | inUse;
    set[33] = s.flags;
    set[35] = (unsigned char)s.name.size();
    put64(&set[40], s.size);
    put32(&set[52], s.cluster);
    put64(&set[56], s.size);
    for (unsigned e = 0; e < nameEntries; ++e) {
        unsigned char* entry = &set[64 + 32 * e];
        entry[0] = 0x41 | inUse;
        for (unsigned u = 0; u < 15 && 15 * e + u < s.name.size(); ++u)
            put16(entry + 2 + 2 * u, s.name[15 * e + u]);
    }
    return set;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Nodes go back through FreeFileInfor, so a test that returns early on a failed ASSERT still
// releases its node.
struct NodeDeleter {
    void operator()(BFileInfor* node) const { BFileInfor::FreeFileInfor(node); }
};
using NodePtr = std::unique_ptr<BFileInfor, NodeDeleter>;

struct Parsed {
    int result;
    unsigned consumed = 0;
    NodePtr node;
};

// The parser sees exactly `length` bytes: a copy of that size, so that a
// read past them is a read past the buffer.
Parsed parse(const Bytes& data, bool deleted, unsigned length = ~0u)
{
    // The default length is larger than the data, so the minimum keeps all of it.
    Bytes view(data.begin(), data.begin() + std::min<size_t>(length, data.size()));
    Parsed parsed;
    BFileInfor* node = nullptr;
    // With deleted false the parser passes over live files but still returns live folders; with
    // true it returns live files as well.
    parsed.result =
        BCExFat::AnalyzeDirItem(nullptr, view.data(), unsigned(view.size()), parsed.consumed, &node, deleted);
    parsed.node.reset(node);
    return parsed;
}

std::u16string text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

TEST(ExfatEntrySet, NameUnitsFillFifteenPerNameEntry)
{
    // 15 units fill one entry exactly and 16 spill a single unit into a second, so consumed is 64
    // and then 96 bytes.
    for (const std::u16string& name :
         {std::u16string(15, u'x'), std::u16string(16, u'y'), std::u16string(u"R\u00e9sum\u00e9.txt")}) {
        SetFields fields;
        fields.type = 0x05;
        fields.name = name;
        const Parsed parsed = parse(entrySet(fields), false);
        ASSERT_EQ(parsed.result, 0);
        EXPECT_EQ(text(parsed.node->name), name);
        // The set ends on its last name entry, which the next call passes over.
        EXPECT_EQ(parsed.consumed, 32u * (1 + (name.size() + 14) / 15));
        EXPECT_EQ(parsed.node->id, 10u);
        EXPECT_EQ(parsed.node->size, 1000u);
    }
}

TEST(ExfatEntrySet, AttributesOfWhatIsFound)
{
    struct Case {
        const char* what;
        SetFields fields;
        bool deletedScan;
        unsigned attributes;
    };
    SetFields liveFolder;
    liveFolder.directory = true;
    SetFields deletedChained;
    deletedChained.type = 0x05;
    deletedChained.flags = 0x01;
    SetFields deletedContiguous;
    deletedContiguous.type = 0x05;
    // The two deleted files differ only in the stream's no-FAT-chain flag, 0x02; without it the
    // expected attributes gain 0x40, from 0x30 to 0x70.
    const Case cases[] = {
        {"a live folder in a live directory", liveFolder, false, 0x80},
        {"a live folder found by the raw scan", liveFolder, true, 0x80},
        {"a deleted file chained through the FAT", deletedChained, false, 0x70},
        {"a deleted file in a row", deletedContiguous, false, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed parsed = parse(entrySet(c.fields), c.deletedScan);
        ASSERT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.node->attributes, c.attributes);
        if (c.fields.directory) {
            EXPECT_EQ(parsed.node->size, 0u) << "folders have no size in the catalogue";
        }
    }
}

TEST(ExfatEntrySet, LiveFilesArePassedOverUnlessEverythingIsWanted)
{
    SetFields live;
    live.name = u"live.bin";
    SetFields gone;
    gone.type = 0x05;
    gone.name = u"gone.bin";
    const Bytes data = join({entrySet(live), entrySet(gone)});

    const Parsed quick = parse(data, false);
    ASSERT_EQ(quick.result, 0);
    EXPECT_EQ(text(quick.node->name), u"gone.bin");
    EXPECT_EQ(quick.consumed, 32u * 5) << "the live set's three entries, then gone.bin up to its name entry";

    // One call returns one item: the live set comes first, so the raw parse stops there and does
    // not reach gone.bin.
    const Parsed raw = parse(data, true);
    ASSERT_EQ(raw.result, 0);
    EXPECT_EQ(text(raw.node->name), u"live.bin");
    EXPECT_FALSE(BFileInfor::IsDelete(raw.node.get())) << "listed, and labelled by its own entry";
}

TEST(ExfatEntrySet, DataEndingInsideASetAsksForMore)
{
    SetFields fields;
    fields.name = std::u16string(20, u'n'); // two name entries
    fields.type = 0x05;
    const Bytes set = entrySet(fields);
    // The set is 128 bytes long. The cuts leave the file entry alone, then the stream extension
    // with it, then the first of two name entries.
    for (unsigned cut : {32u, 64u, 96u}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(parse(set, true, cut).result, 1);
    }
    EXPECT_EQ(parse(set, true, 128).result, 0);
    EXPECT_EQ(parse(set, true, 31).result, -1) << "not one whole entry";
}

TEST(ExfatEntrySet, WhatIsNotADirectoryEndsTheWalk)
{
    const Bytes endMark(64, 0);
    EXPECT_EQ(parse(endMark, true).result, -1);
    Bytes noStream = entrySet(SetFields{});
    // A name entry stands where the stream extension must follow the file entry.
    noStream[32] = 0xC1;
    EXPECT_EQ(parse(noStream, true).result, -1);
    // Label, bitmap and stray name entries are passed over without ending the walk, so running out
    // of data here gives 1, not -1.
    Bytes skippedOnly(96, 0);
    skippedOnly[0] = 0x83;
    skippedOnly[32] = 0x81;
    skippedOnly[64] = 0xC1;
    EXPECT_EQ(parse(skippedOnly, true).result, 1);
}

TEST(ExfatEntrySet, EntryTests)
{
    for (unsigned type = 0; type < 256; ++type) {
        BC_UserItem item{};
        item.type = (unsigned char)type;
        // Label, file, stream and name entries are known with or without the in-use bit, but
        // bitmap and up-case entries only with it: 0x01 and 0x02 are refused.
        const bool known = type == 0x03 || type == 0x05 || type == 0x40 || type == 0x41 || type == 0x81 ||
                           type == 0x82 || type == 0x83 || type == 0x85 || type == 0xC0 || type == 0xC1;
        EXPECT_EQ(BCExFat::CheckItem(&item), known) << type;
    }
    // A volume root is recognised by its first three entries in order: label, bitmap, up-case
    // table.
    Bytes root(96, 0);
    root[0] = 0x83;
    root[32] = 0x81;
    root[64] = 0x82;
    EXPECT_TRUE(BCExFat::IsVolumeRoot(root.data()));
    root[0] = 0x03; // a volume without a label
    EXPECT_TRUE(BCExFat::IsVolumeRoot(root.data()));
    root[64] = 0x85;
    EXPECT_FALSE(BCExFat::IsVolumeRoot(root.data()));
    EXPECT_FALSE(BCExFat::IsVolumeRoot(nullptr));
}

TEST(ExfatEntrySet, Upcase512IsTheStandardTableStart)
{
    // Unit c lies at bytes 2c and 2c + 1, low byte first, so 0xFF reads bytes 510 and 511, the
    // last two of the 512.
    auto unit = [](unsigned c) { return unsigned(g_ExFat512[2 * c] | g_ExFat512[2 * c + 1] << 8); };
    EXPECT_EQ(unit('a'), unsigned('A'));
    EXPECT_EQ(unit('Z'), unsigned('Z'));
    EXPECT_EQ(unit(0xE9), 0xC9u);
    EXPECT_EQ(unit(0xF7), 0xF7u);
    EXPECT_EQ(unit(0xFF), 0x178u);
    EXPECT_EQ(std::memcmp(g_ExFat512.data(), "\0\0\1\0\2\0\3\0", 8), 0);
}

} // namespace

} // namespace
} // namespace exfat_test
