/*
 * Builds 32-byte FAT32 directory entries and table values by hand in memory and checks how BCFAT32
 * and CRepairHighPart read them. Short makes a plausible entry, Deleted and Long give the deleted
 * and long-name forms, and Join or Bytes lays them out in disk order for the parser. A long-name
 * entry carries the checksum of its short entry, so the short entry is made first although it is
 * stored last. The tests share no state: those that need a device create their own, and nodes
 * handed back by the parser are released through NodeFreer.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/BCBitmap.h"
#include "BFileManagerFakes.h"
#include "engine/core/BCFileManager.h"
#include "engine/fs/bc_fat32.h"

namespace fat_structures_test {
namespace {

namespace {

using vemtra_test::FakeDevice;

// A volume of zeros whose cluster n lies at n x cluster size.
void Zero(FakeDevice& volume) { std::fill(volume.Bytes().begin(), volume.Bytes().end(), 0); }

// Stores the low byte first, as FAT does: 0x0FFFFFF7 becomes F7 FF FF 0F. There is no bounds
// check, so at + 3 must lie inside the volume.
void Put32(FakeDevice& volume, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        volume.Bytes()[at + i] = uint8_t(value >> (8 * i));
}

using Entry = std::array<unsigned char, 32>;

// A FAT date packs years since 1980 into the top 7 bits, then 4 bits of month and 5 of day: 44 is
// 2024, and the whole is 0x5821.
constexpr uint16_t kDate = (44 << 9) | (1 << 5) | 1; // 2024-01-01
// Seconds are stored in steps of two, so the 10 means 12:30:20.
constexpr uint16_t kTime = (12 << 11) | (30 << 5) | 10;

// Low byte first. The entry is not range-checked, so at may be 30 at most.
void Put16(Entry& entry, size_t at, uint16_t value)
{
    entry[at] = uint8_t(value);
    entry[at + 1] = uint8_t(value >> 8);
}

// A short entry; name11 is the padded 8.3 name as stored.
Entry Short(const char* name11, unsigned char attributes, uint32_t cluster = 0, uint32_t size = 0)
{
    // Zeroing matters: the case flags at byte 12 and other bytes not set below must read as
    // absent.
    Entry entry{};
    // Copies exactly 11 bytes with no NUL, so name11 must be padded with spaces to at least that
    // length.
    std::memcpy(entry.data(), name11, 11);
    entry[11] = attributes;
    // Creation, last access and write dates. Last access has no time of its own, which is why two
    // times follow three dates.
    for (size_t at : {0x10, 0x12, 0x18})
        Put16(entry, at, kDate);
    Put16(entry, 0x0E, kTime);
    Put16(entry, 0x16, kTime);
    // The cluster number is split: its high half lies at 0x14 and its low half at 0x1A. Cluster
    // 0x10040 is stored as 0x0001 and 0x0040.
    Put16(entry, 0x14, uint16_t(cluster >> 16));
    Put16(entry, 0x1A, uint16_t(cluster));
    for (int i = 0; i < 4; ++i)
        entry[0x1C + i] = uint8_t(size >> (8 * i));
    return entry;
}

// Works on a copy, so the live entry stays usable. The mark overwrites the first letter of the
// name, which cannot be read back from the short entry afterwards.
Entry Deleted(Entry entry)
{
    entry[0] = 0xE5;
    return entry;
}

// A long-name entry holding up to 13 units of text.
Entry Long(const std::u16string& text, unsigned char checksum)
{
    // Byte offsets of the 13 UTF-16 units. They come in groups of 5, 6 and 2 because the
    // attribute, checksum and cluster fields lie between them.
    static constexpr unsigned kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    Entry entry{};
    // Attribute 0x0F is what tells a long-name entry from a short one. Byte 0, the sequence
    // number, stays zero here; LongEntries fills it in.
    entry[0x0B] = 0x0F;
    entry[0x0D] = checksum;
    for (unsigned i = 0; i < 13; ++i) {
        // A part shorter than 13 units gets one NUL and then 0xFFFF filling. For "ame.txt" units 0
        // to 6 are text, unit 7 is the NUL and 8 to 12 are filling. A full part has no NUL at all.
        const char16_t unit = i < text.size() ? text[i] : (i == text.size() ? u'\0' : u'\xFFFF');
        Put16(entry, kUnits[i], uint16_t(unit));
    }
    return entry;
}

// Pads with zeros up to size, as an unused rest of a sector would look. A size smaller than the
// entries cuts nothing off.
std::vector<unsigned char> Join(std::initializer_list<Entry> entries, size_t size = 0)
{
    std::vector<unsigned char> bytes;
    for (const Entry& entry : entries)
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    if (bytes.size() < size)
        bytes.resize(size, 0);
    return bytes;
}

// The long-name checksum runs over the 11 stored name bytes, so it depends on whether the first
// one has already been replaced by the deletion mark. Callers choose which form of the entry to
// pass.
unsigned char Sum(const Entry& entry)
{
    unsigned char sum = 0;
    return BCFAT32::GetCheckSum(entry.data(), sum);
}

std::string Narrow(const BString& text) { return Utf16ToUtf8(text.Buffer(), text.Length()); }

// Lets unique_ptr own a node, so that a failed ASSERT, which returns from the test at once, does
// not leak it. A null node is never passed to the operator.
struct NodeFreer {
    void operator()(BFileInfor* node) const { BFileInfor::FreeFileInfor(node); }
};

// Starts from one plausible entry and applies a single change per case, so a wrong verdict points
// at one rule.
TEST(FatStructuresTest, ShortEntryPlausibility)
{
    struct Case {
        const char* what;
        std::function<void(Entry&)> change;
        bool plausible;
    };
    // The out-of-range values still fit their bit fields and do not spill into neighbours: minutes
    // 60 fits 6 bits, hours 24 fits 5. Month 13 in the write date is accepted while month 0 is
    // not, so the upper limit on months is looser than the lower one.
    const Case cases[] = {
        {"a plain file", [](Entry&) {}, true},
        {"month 13", [](Entry& e) { Put16(e, 0x18, (44 << 9) | (13 << 5) | 1); }, true},
        {"month 0", [](Entry& e) { Put16(e, 0x12, (44 << 9) | 1); }, false},
        {"day 0", [](Entry& e) { Put16(e, 0x10, (44 << 9) | (1 << 5)); }, false},
        {"creation stamp not recorded", [](Entry& e) {
             // Time and date are cleared together, which FAT uses for a stamp that was not
             // recorded. The write date has no such exemption: zero there makes the entry
             // implausible.
             Put16(e, 0x0E, 0);
             Put16(e, 0x10, 0);
         }, true},
        {"last access not recorded", [](Entry& e) { Put16(e, 0x12, 0); }, true},
        {"write date 0", [](Entry& e) { Put16(e, 0x18, 0); }, false},
        {"minutes 60", [](Entry& e) { Put16(e, 0x16, (12 << 11) | (60 << 5)); }, false},
        {"hours 24", [](Entry& e) { Put16(e, 0x0E, 24 << 11); }, false},
        {"seconds 60", [](Entry& e) { Put16(e, 0x0E, 30); }, false},
        {"attribute 0x40", [](Entry& e) { e[11] = 0x40; }, false},
        {"extension with an underscore", [](Entry& e) { e[9] = '_'; }, false},
        {"folder with an extension", [](Entry& e) { e[11] = 0x10; }, false},
    };
    for (const Case& c : cases) {
        // A fresh entry for each case keeps one change from carrying over into the next.
        Entry entry = Short("REPORT  TXT", 0x20, 5, 100);
        c.change(entry);
        EXPECT_EQ(BCFAT32::CheckShortItem(entry.data()), c.plausible) << c.what;
    }
}

TEST(FatStructuresTest, ShortNames)
{
    // Byte 12 holds case flags: 0x08 shows the base name in lower case and 0x10 the extension, so
    // 0x18 sets both.
    auto lower = [](Entry entry, unsigned char flags) {
        entry[12] = flags;
        return entry;
    };
    // For deleted entries the lost first letter is shown as D, whatever it was: "XATA" comes back
    // as "DATA". The substitute keeps its upper case even under the lower-case flag, hence
    // "Diped.bin".
    const std::pair<Entry, const char*> cases[] = {
        {Short("README     ", 0x20), "README"},
        {Short("REPORT  TXT", 0x20), "REPORT.TXT"},
        {Deleted(Short("XATA    BIN", 0x20)), "DATA.BIN"},
        {lower(Short("NOTES   TXT", 0x20), 0x18), "notes.txt"},
        {lower(Short("NOTES   TXT", 0x20), 0x10), "NOTES.txt"},
        {lower(Deleted(Short("XIPED   BIN", 0x20)), 0x18), "Diped.bin"},
    };
    // The binding copies the pair, which gives the call below a writable entry although the table
    // is const.
    for (auto [entry, expected] : cases) {
        EXPECT_EQ(Narrow(BCFAT32::GetsShortItemFileName(reinterpret_cast<ShortItem*>(entry.data()))), expected);
        // The call writes the substitute letter into the entry itself, so the deletion mark is
        // gone afterwards. A caller that still needs the deleted state must read it beforehand.
        EXPECT_NE(entry[0], 0xE5) << expected;
    }
}

TEST(FatStructuresTest, LongNamesJoinNearestEntryFirst)
{
    FakeDevice volume("memory", 512, 1 << 20);
    Zero(volume);
    // The checksum is taken from the deleted form here, so the long-name entries match the short
    // entry exactly as it stands.
    const Entry file = Deleted(Short("LONGNA~1TXT", 0x20, 7, 1000));
    // Stored last part first: the entry nearest the short entry opens the name.
    std::vector<unsigned char> bytes = Join({Long(u"ame.txt", Sum(file)), Long(u"A long file n", Sum(file)), file});
    unsigned consumed = 0;
    BFileInfor* node = nullptr;
    ASSERT_EQ(BCFAT32::AnalyzeDirItem(&volume, bytes.data(), unsigned(bytes.size()), consumed, &node, false, nullptr),
              0);
    // Takes ownership before the checks, so a failing one does not leak the node.
    std::unique_ptr<BFileInfor, NodeFreer> owned(node);
    EXPECT_EQ(Narrow(node->name), "A long file name.txt");
    // Two long-name entries and one short entry, 3 x 32 bytes: the caller moves on by this amount.
    EXPECT_EQ(consumed, 96u);

    // Twenty full parts make 260 units, more than the 255 a long name may have, so the whole run
    // is refused instead of being cut.
    std::vector<unsigned char> tooLong;
    for (int i = 0; i < 20; ++i) {
        const Entry part = Long(u"abcdefghijklm", Sum(file));
        tooLong.insert(tooLong.end(), part.begin(), part.end());
    }
    tooLong.insert(tooLong.end(), file.begin(), file.end());
    EXPECT_EQ(BCFAT32::AnalyzeDirItem(&volume, tooLong.data(), unsigned(tooLong.size()), consumed, &node, false,
                                      nullptr),
              -1);
}

// The long-name entries of a name, farthest first as stored, each holding
// 13 units (the last one what is left, with its NUL); live ones numbered.
std::vector<Entry> LongEntries(const std::u16string& name, unsigned char checksum, bool deleted)
{
    std::vector<Entry> entries;
    // Rounds up: 60 units need 5 entries, 65 also 5, and 255 need 20. An empty name gives none.
    const size_t count = (name.size() + 12) / 13;
    for (size_t k = count; k > 0; --k) {
        Entry entry = Long(name.substr((k - 1) * 13, 13), checksum);
        // Number 1 is nearest the short entry, and the farthest also carries 0x40. Five live
        // entries are therefore stored as 0x45, 4, 3, 2, 1. Deletion replaces these numbers,
        // leaving only position, checksum and NUL to go by.
        entry[0] = deleted ? 0xE5 : uint8_t(k | (k == count ? 0x40 : 0));
        entries.push_back(entry);
    }
    return entries;
}

std::vector<unsigned char> Bytes(const std::vector<Entry>& entries)
{
    std::vector<unsigned char> bytes;
    for (const Entry& entry : entries)
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    return bytes;
}

// Gives a name of exactly length units. For 60 the text grows to 60, is cut to 56 and gets the
// 4-unit extension. The length must be at least 4, or the unsigned subtraction wraps.
std::u16string NameOf(size_t length)
{
    std::u16string name = u"Long name ";
    while (name.size() < length - 4)
        name += u"abcdefghij";
    name.resize(length - 4);
    return name + u".txt";
}

// A name of up to 255 units may take 20 entries; a stretch may start inside
// it, and the entries before are then asked for: joined where they belong to
// the name, the short name given where they are unknown.
TEST(FatStructuresTest, LongNamesUpTo20EntriesAndAcrossStretches)
{
    FakeDevice volume("memory", 512, 1 << 20);
    Zero(volume);
    struct Case {
        const char* what;
        size_t length;
        bool deleted;
        size_t split;      // entries of the name before the stretch (the short entry counts)
        int before;        // -1: unknown; else how many entries before the split are given
        bool whole;        // else the short name
    };
    // A 60-unit name has 5 long-name entries, the farthest holding 8 units and the NUL that shows
    // where the name ends. Splitting after 4 leaves one of them in the stretch, after 5 none. A
    // 65-unit name fills its 5 entries completely, so even with the whole name in the stretch its
    // start is certain only once the entry before it is known.
    const Case cases[] = {
        {"255 units, all in the stretch", 255, false, 0, -1, true},
        {"255 units deleted, all in the stretch", 255, true, 0, -1, true},
        {"248 units, all in the stretch", 248, false, 0, -1, true},
        {"split after 4 entries, entries known", 60, false, 4, 20, true},
        {"split after 4 entries, deleted, known", 60, true, 4, 20, true},
        {"only the short entry in the stretch, known", 60, false, 5, 20, true},
        {"only the short entry in the stretch, deleted, known", 60, true, 5, 20, true},
        {"split after 1 entry, unknown", 60, false, 1, -1, false},
        {"split after 4 entries, deleted, unknown", 60, true, 4, -1, false},
        {"only the short entry in the stretch, unknown", 60, true, 5, -1, false},
        {"255 units split after 15 entries, known", 255, false, 15, 20, true},
        {"65 units deleted: no NUL tells its end, unknown", 65, true, 0, -1, false},
        {"65 units deleted: no NUL tells its end, known", 65, true, 0, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = NameOf(c.length);
        const Entry live = Short("LONGNA~1TXT", 0x20, 7, 1000);
        const Entry shortEntry = c.deleted ? Deleted(live) : live;
        // The checksum comes from the live entry even for deleted cases, because long-name entries
        // keep the value written before the deletion mark replaced the first letter.
        std::vector<Entry> entries = LongEntries(name, Sum(live), c.deleted);
        entries.push_back(shortEntry);
        // Something else stands before the name, as in a folder.
        entries.insert(entries.begin(), Short("OTHER   TXT", 0x20, 9, 10));
        // The extra 1 skips the unrelated entry at the front, which always ends up in prior.
        const size_t cut = 1 + c.split;
        std::vector<unsigned char> stretch = Bytes({entries.begin() + cut, entries.end()});
        const std::vector<unsigned char> prior = Bytes({entries.begin(), entries.begin() + cut});
        const BFatEntriesBefore before = [&](unsigned count, std::vector<unsigned char>& out) {
            if (c.before < 0)
                return false;
            // Hands over the entries nearest the stretch, or everything when fewer exist: with 5
            // prior entries and a count of 20, min(160, 640) gives all 160 bytes.
            out.assign(prior.end() - std::min<size_t>(prior.size(), count * 32), prior.end());
            return true;
        };
        unsigned consumed = 0;
        BFileInfor* node = nullptr;
        // Listing everything is switched on, because a live file gives no node otherwise.
        ASSERT_EQ(BCFAT32::AnalyzeDirItem(&volume, stretch.data(), unsigned(stretch.size()), consumed, &node, true,
                                          nullptr, &before),
                  0);
        std::unique_ptr<BFileInfor, NodeFreer> owned(node);
        EXPECT_EQ(Narrow(node->name), c.whole ? Narrow(BString(name.data(), int(name.size())))
                                              : std::string(c.deleted ? "DONGNA~1.TXT" : "LONGNA~1.TXT"));
        // Entries obtained through the callback are not counted, only those inside the stretch.
        EXPECT_EQ(consumed, stretch.size());
    }
}

TEST(FatStructuresTest, DirectoryLookingSectors)
{
    const Entry live = Short("NOTES   TXT", 0x20, 9, 10);
    const Entry lower = [&] {
        Entry e = Short("ARCHIVE    ", 0x10, 10);
        e[12] = 0x08;
        return e;
    }();
    const Entry label = Short("VEMFAT32   ", 0x08);
    bool root = false;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool directory;
        bool root;
    };
    // A checksum mismatch rules out a live entry but not a deleted one, whose first letter is
    // gone. A volume label is what marks the sector as a root directory.
    const Case cases[] = {
        {"deleted entry, checksum gone",
         Join({Long(u"x", 0x11), Deleted(live)}, 512), true, false},
        {"live entry, checksum wrong", Join({Long(u"x", 0x11), Long(u"y", 0x11), live}, 512), false, false},
        {"live entry, checksum right", Join({Long(u"x", Sum(live)), Long(u"y", Sum(live)), live}, 512), true,
         false},
        {"names in different cases", Join({Short(".          ", 0x10, 5), Short("..         ", 0x10), lower}, 512),
         true, false},
        {"label written by mkfs.fat", Join({label, live, live}, 512), true, true},
        {"text", std::vector<unsigned char>(512, 'a'), false, false},
        {"a sector opening with 15 long-name entries", [&] {
             // Fifteen long-name entries and one short entry fill the 512 bytes exactly, so the
             // sector is recognised although its short entry comes last.
             std::vector<unsigned char> bytes;
             for (int i = 0; i < 15; ++i) {
                 const Entry part = Long(u"abcdefghijklm", Sum(live));
                 bytes.insert(bytes.end(), part.begin(), part.end());
             }
             bytes.insert(bytes.end(), live.begin(), live.end());
             return bytes;
         }(), true, false},
    };
    for (const Case& c : cases) {
        // Cleared before each call so that a result left by the previous case cannot pass for a
        // new one.
        root = false;
        EXPECT_EQ(BCFAT32::CheckDirItems(c.bytes.data(), unsigned(c.bytes.size()), root), c.directory) << c.what;
        EXPECT_EQ(root, c.root) << c.what;
    }

    // The "." entry gives the folder's own cluster and ".." its parent's. A folder that names
    // itself as its parent is refused, since following it upwards would never end.
    unsigned parent = 0, own = 0;
    const auto start = Join({Short(".          ", 0x10, 5), Short("..         ", 0x10, 2)}, 512);
    EXPECT_TRUE(BCFAT32::CheckDirBegin(start.data(), 512, parent, own));
    EXPECT_EQ(own, 5u);
    EXPECT_EQ(parent, 2u);
    const auto looped = Join({Short(".          ", 0x10, 5), Short("..         ", 0x10, 5)}, 512);
    EXPECT_FALSE(BCFAT32::CheckDirBegin(looped.data(), 512, parent, own));
}

TEST(FatStructuresTest, OnlyTheEndMarkEndsAChain)
{
    FakeDevice volume("memory", 512, 64 * 1024);
    Zero(volume);
    // The table starts at byte 8,192 with 4 bytes per cluster. Entries 3 and 4 lie in its first
    // sector; entry 200, at offset 800, lies in the second.
    const unsigned fat = 16 * 512;
    Put32(volume, fat + 4 * 3, 0x0FFFFFFF);
    Put32(volume, fat + 4 * 4, 0x0FFFFFF7);
    Put32(volume, fat + 4 * 200, 201);
    // A value other than zero, so the check below proves that the end of a chain also clears next.
    unsigned next = 99;
    EXPECT_FALSE(BCFAT32::GetNextCluster(&volume, fat, 3, next));
    EXPECT_EQ(next, 0u);
    // 0x0FFFFFF7 is FAT's bad-cluster mark, not an end mark. It is passed on as a number, so
    // callers must check the range of next themselves.
    EXPECT_TRUE(BCFAT32::GetNextCluster(&volume, fat, 4, next));
    EXPECT_EQ(next, 0x0FFFFFF7u);
    EXPECT_TRUE(BCFAT32::GetNextCluster(&volume, fat, 200, next));
    EXPECT_EQ(next, 201u);
}

TEST(FatStructuresTest, EntriesBecomeNodesByStateAndListing)
{
    FakeDevice volume("memory", 512, 1 << 20);
    Zero(volume);
    struct Case {
        const char* what;
        Entry entry;
        bool listAll;
        int result;
        uint32_t attributes;
    };
    // Result 0 comes with a node, 1 means the entry is skipped. In the attributes 0x10 goes with
    // files, 0x80 with folders, and 0x20 is added for deleted ones. Live files appear only when
    // everything is listed, live folders in both modes. Cluster 5000 is skipped because the volume
    // has 2,048 clusters of 512 bytes.
    const Case cases[] = {
        {"live file", Short("LIVE    TXT", 0x20, 9, 10), false, 1, 0},
        {"live file, all listed", Short("LIVE    TXT", 0x20, 9, 10), true, 0, 0x10},
        {"live empty file, all listed", Short("EMPTY   TXT", 0x20, 0, 0), true, 1, 0},
        {"deleted file", Deleted(Short("GONE    TXT", 0x20, 9, 1025)), false, 0, 0x30},
        {"deleted empty file", Deleted(Short("GONE    TXT", 0x20, 0, 0)), false, 1, 0},
        {"live folder", Short("FOLDER     ", 0x10, 9), false, 0, 0x80},
        {"live folder, all listed", Short("FOLDER     ", 0x10, 9), true, 0, 0x80},
        {"deleted folder", Deleted(Short("FOLDER     ", 0x10, 9)), false, 0, 0xA0},
        {"dot entries", Short(".          ", 0x10, 9), true, 1, 0},
        {"past the volume", Deleted(Short("FAR     BIN", 0x20, 5000, 10)), false, 1, 0},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> bytes = Join({c.entry});
        unsigned consumed = 0;
        BFileInfor* node = nullptr;
        // The parser gets a copy because it may rewrite the deletion mark; bytes keeps the
        // original first byte for the in-use check.
        std::vector<unsigned char> copy = bytes;
        bool inUse = false;
        EXPECT_EQ(BCFAT32::AnalyzeDirItem(&volume, copy.data(), unsigned(copy.size()), consumed, &node, c.listAll,
                                          nullptr, nullptr, &inUse),
                  c.result)
            << c.what;
        std::unique_ptr<BFileInfor, NodeFreer> owned(node);
        if (c.result != 0)
            continue;
        EXPECT_EQ(node->attributes, c.attributes) << c.what;
        // The label and the in-use state both follow the entry itself.
        EXPECT_EQ(inUse, bytes[0] != 0xE5) << c.what;
        EXPECT_EQ(node->id, 9u) << c.what;
        if (BFileInfor::IsFile(node)) {
            ASSERT_NE(node->runList, nullptr) << c.what;
            EXPECT_EQ(node->runList->StartCluster(), 9u);
            // Rounded up to whole clusters: 1,025 bytes take 3, and 10 bytes take 1.
            EXPECT_EQ(node->runList->ClusterCount(), (node->size + 511) / 512) << c.what;
        }
    }
}

TEST(FatStructuresTest, HighPartRepair)
{
    // Tiny clusters keep a volume of 262,144 of them small.
    FakeDevice volume("memory", 16, 4 << 20);
    Zero(volume);
    CRepairHighPart repair(&volume);
    unsigned cluster = 0x1234;
    repair.RepairFile(cluster, 100);
    EXPECT_EQ(cluster, 0x1234u) << "nothing seen yet";

    // The high half of the last cluster seen is joined to the low half of the entry: 0x10020 and
    // 0x1234 give 0x11234.
    repair.UpdateCluster(0x10020);
    cluster = 0x1234;
    repair.RepairFile(cluster, 100);
    EXPECT_EQ(cluster, 0x11234u);

    // The guess would now be 0x51234, but the volume ends at 0x40000 clusters, so the value stays
    // as it was.
    repair.UpdateCluster(0x50000);
    cluster = 0x1234;
    repair.RepairFile(cluster, 100);
    EXPECT_EQ(cluster, 0x1234u) << "a guess past the volume is not taken";

    // A deleted folder whose "." entry sits one step of 0x10000 above the guess.
    FakeDevice disk("memory", 16, 4 << 20);
    Zero(disk);
    CRepairHighPart dirRepair(&disk);
    dirRepair.UpdateCluster(0x00010);
    // Sets just the two halves of the cluster number in the "." entry, low half at 0x1A and high
    // half at 0x14. With 0x10 seen last, the first guess is 0x0040; one step up, 0x10040 holds an
    // entry that names that same cluster.
    Put32(disk, 0x10040ull * 16 + 0x1A, 0x0040);
    Put32(disk, 0x10040ull * 16 + 0x14, 0x0001);
    cluster = 0x0040;
    dirRepair.RepairDir(cluster);
    EXPECT_EQ(cluster, 0x10040u);

    // No guess fits, but the folder lies where the entry says.
    Put32(disk, 0x0050ull * 16 + 0x1A, 0x0050);
    cluster = 0x0050;
    dirRepair.RepairDir(cluster);
    EXPECT_EQ(cluster, 0x0050u);
}

TEST(FatStructuresTest, DeletedFilesTakeTheFreeClusters)
{
    BCBitmap map(BBitmapMemory);
    unsigned char bits[4] = {0x03, 0x30, 0x00, 0x00}; // clusters 0, 1, 12 and 13 in use
    ASSERT_TRUE(map.Add(bits, 4));
    std::unique_ptr<BFileInfor, NodeFreer> node(BFileInfor::MakeFileInfor());
    node->attributes = 0x30;
    node->runList = BCRunList::MakeRunList(BRunListNormal, 16);
    node->runList->SetExtent(10, 5);
    // The file needs 5 clusters from 10 on. It gets 10 and 11, steps over 12 and 13, which are in
    // use, and goes on with 14 to 16, so one run becomes two.
    ASSERT_TRUE(BCFAT32::TakeFreeClusters(map, 32, node.get()));
    BCRunList* first = node->runList;
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->StartCluster(), 10u);
    EXPECT_EQ(first->ClusterCount(), 2u);
    EXPECT_EQ(first->next->StartCluster(), 14u);
    EXPECT_EQ(first->next->ClusterCount(), 3u);

    node->runList->SetExtent(12, 2);
    // Back to a single run for the next case. The pointer is cleared after the free so that the
    // list does not lead into released memory.
    BCRunList::FreeAllNode(node->runList->next);
    node->runList->next = nullptr;
    EXPECT_FALSE(BCFAT32::TakeFreeClusters(map, 32, node.get())) << "its first cluster is in use";
    // Only clusters 30 and 31 are left of the 5 needed. On failure the run list keeps its old
    // start, so a caller can still use it.
    node->runList->SetExtent(30, 5);
    EXPECT_FALSE(BCFAT32::TakeFreeClusters(map, 32, node.get())) << "the volume ends first";
    EXPECT_EQ(node->runList->StartCluster(), 30u);
}

} // namespace

} // namespace
} // namespace fat_structures_test
