/*
 * Tests BCMakeFeature from reading one signature byte to deriving whole signatures from sample
 * files. Text or sample files are written through ScratchDir, loaded or analysed, and the
 * resulting list is copied by records into plain values that compare and print. The same mixed
 * text file serves the loading, saving and binary tests, so its expected records are stated once.
 * Within a test the order of loads and of SetFileType matters, because records keep their load
 * order and the filter decides what the list shows.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/carve/bc_make_feature.h"
#include "support/ScratchDir.h"

namespace make_feature_test {
namespace {

namespace {

// A plain copy of a BFeatureItem. In the expected values below, kind 1 is a HEAD item and kind 2 a
// TAIL item.
struct Item {
    uint32_t kind;
    uint32_t offset;
    uint8_t value;
    bool operator==(const Item&) const = default;
};

struct Record {
    std::string ext;
    uint32_t min;
    uint32_t max;
    std::vector<Item> items;
    bool operator==(const Record&) const = default;
};

// Lets gtest print a record when a comparison fails; it is found because it shares Record's
// namespace. The value is cast to int, as a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& os, const Record& r)
{
    os << r.ext << " min " << r.min << " max " << r.max << " items";
    for (const Item& i : r.items)
        os << " " << i.kind << ":" << i.offset << "=" << int(i.value);
    return os;
}

std::string utf8(const BString& s) { return Utf16ToUtf8(s.Buffer(), s.Length()); }

// Copies what GetFeatureList returns at this moment, so a type filter set earlier applies. A null
// list, as after a failed first load or with an empty filter, gives an empty vector.
std::vector<Record> records(BCMakeFeature& features)
{
    std::vector<Record> out;
    BList<BFileFeature*>* list = features.GetFeatureList();
    for (unsigned i = 0; list && i < list->count; ++i) {
        BFileFeature* f = list->GetAt(i);
        Record r{utf8(f->exName), f->minSize, f->maxSize, {}};
        for (unsigned k = 0; k < f->items.count; ++k)
            r.items.push_back({f->items.GetAt(k)->kind, f->items.GetAt(k)->offset, f->items.GetAt(k)->value});
        out.push_back(r);
    }
    return out;
}

// Little-endian UTF-16 with its byte order mark. Adding a zero after each char is right for ASCII
// input alone. A caller that looks for text inside a file drops the first two bytes of the result.
std::string utf16WithMark(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

// ---- signature bytes

struct ByteCase {
    const char* text;
    bool ok;
    unsigned offset;
    unsigned value;
};

TEST(MakeFeatureTest, ReadsSignatureBytesAndRefusesMalformedOnes)
{
    // Two kinds of excess are treated differently. An offset too large for 32 bits stops at
    // 0xFFFFFFFF and does not wrap, while a value keeps its low eight bits, so 1FF reads as FF.
    // Anything outside the braces, a sign, a tab or a third field makes the text malformed.
    const ByteCase cases[] = {
        {"{0,FF}", true, 0, 0xFF},
        {"{0,0xFF}", true, 0, 0xFF},
        {"{7,0Xd8}", true, 7, 0xD8},
        {"{511,a}", true, 511, 0x0A},
        {"{3,1FF}", true, 3, 0xFF},
        {"{99999999999,1}", true, 0xFFFFFFFFu, 1},
        {"0,FF", false, 0, 0},
        {"{0,FF", false, 0, 0},
        {"0,FF}", false, 0, 0},
        {"{,FF}", false, 0, 0},
        {"{0,}", false, 0, 0},
        {"{0,0x}", false, 0, 0},
        {"{0,GG}", false, 0, 0},
        {"{0,F F}", false, 0, 0},
        {"{0,FF}x", false, 0, 0},
        {"x{0,FF}", false, 0, 0},
        {"{-1,FF}", false, 0, 0},
        {"{0;FF}", false, 0, 0},
        {"{0,1,2}", false, 0, 0},
        {"{0,\tFF}", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const ByteCase& c : cases) {
        // Both start at 77, which no row expects, so the zeros in the refused rows prove that a
        // failed call clears its outputs.
        unsigned offset = 77;
        unsigned char value = 77;
        EXPECT_EQ(BCMakeFeature::GetOffsetAndFeature(BString(c.text), offset, value), c.ok) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// ---- text files

const char* const kMixedFile =
    "; outside any record\n"
    "HEAD={0,FF}\n"
    "  [node]  \n"
    "EXNAME = jpg\n"
    "MIN=12abc\n"
    "MAX=99999999999\n"
    "HEAD={0, FF}\n"
    "head={1,0xd8}\r\n"
    "TAIL={0,d9}\n"
    "[NODE]\n"
    "some other line\n"
    "abc\n"
    "[NODE_END]\n"
    "\n\n"
    "[NODE]\n"
    "EXNAME=off\n"
    "HEAD={0,11}\n"
    "scan=no\n"
    "[NODE_END]\n"
    "[NODE]\n"
    "EXNAME=bad\n"
    "HEAD={0,11}\n"
    "HEAD=0,22\n"
    "[NODE_END]\n"
    "[NODE]\n"
    "EXNAME=empty\n"
    "HEAD=\n"
    "[NODE_END]\n"
    "[NODE]\n"
    "EXNAME=plain\n"
    "MIN=abc\n"
    "EXNAME=kept\n"
    "HEAD={3,1FF}\n"
    "HEAD={600,1}\n"
    "[NODE_END]\n"
    "[NODE]\n"
    "EXNAME=cut\n"
    "HEAD={0,33}\n";

// The jpg record survives a second [NODE] line before its end; its MIN stops at the first letter
// and its MAX is capped. "off" is dropped by scan=no, "bad" by one malformed HEAD, "empty" by a
// HEAD without a value and "cut" because it is never closed. In "kept" the later EXNAME wins, the
// unreadable MIN and the absent MAX are 0, and offset 600 is accepted.
const std::vector<Record> kMixedRecords = {
    {"jpg", 12, 0xFFFFFFFFu, {{1, 0, 0xFF}, {1, 1, 0xD8}, {2, 0, 0xD9}}},
    {"kept", 0, 0, {{1, 3, 0xFF}, {1, 600, 0x01}}},
};

// encode is a plain function pointer, so the lambdas in the table may not capture anything.
struct EncodingCase {
    const char* name;
    std::string (*encode)(const std::string&);
};

class MakeFeatureTextTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(MakeFeatureTextTest, LoadsWellFormedRecordsOnly)
{
    ScratchDir dir;
    ScratchDir::write("Data/Feature.txt", GetParam().encode(kMixedFile));
    BCMakeFeature features;
    // The path has a backslash while the file was written with a forward slash; both must lead to
    // the same file.
    EXPECT_TRUE(features.LoadText(BString(u"Data\\Feature.txt")));
    EXPECT_EQ(records(features), kMixedRecords);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, MakeFeatureTextTest,
    ::testing::Values(EncodingCase{"Utf8", [](const std::string& s) { return s; }},
                      EncodingCase{"Utf8WithMark", [](const std::string& s) { return "\xEF\xBB\xBF" + s; }},
                      EncodingCase{"Utf16WithMark", utf16WithMark}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeFeatureTest, MissingOrEmptyFilesLeaveTheRecordsAlone)
{
    ScratchDir dir;
    ScratchDir::write("Data/One.txt", "[NODE]\nEXNAME=one\nHEAD={0,1}\n[NODE_END]\n");
    ScratchDir::write("Data/Empty.txt", "");
    ScratchDir::write("Data/Blank.txt", "\r\n\r\n");
    ScratchDir::write("Data/NoRecords.txt", "nothing here\n");
    // The result of LoadText is not simply whether this file added something. A missing, empty or
    // blank file gives false even when records are held. A file with other text gives true if the
    // object holds any record, so NoRecords.txt fails before One.txt is loaded and succeeds after
    // it.
    BCMakeFeature features;
    EXPECT_FALSE(features.LoadText(BString(u"Data\\Missing.txt")));
    EXPECT_EQ(features.GetFeatureList(), nullptr);
    EXPECT_FALSE(features.LoadText(BString(u"Data\\NoRecords.txt")));
    ASSERT_TRUE(features.LoadText(BString(u"Data\\One.txt")));
    EXPECT_FALSE(features.LoadText(BString(u"Data\\Empty.txt")));
    EXPECT_FALSE(features.LoadText(BString(u"Data\\Blank.txt")));
    EXPECT_TRUE(features.LoadText(BString(u"Data\\NoRecords.txt"))) << "records from before still count";
    EXPECT_EQ(records(features).size(), 1u);
}

TEST(MakeFeatureTest, UserRecordsComeFirstAndTypesFilterThem)
{
    ScratchDir dir;
    ScratchDir::write("Data/UserFeature.txt",
                      "[NODE]\nEXNAME=JPG\nMIN=1\nMAX=2\nHEAD={0,1}\n[NODE_END]\n"
                      "[NODE]\nEXNAME=abc\nMIN=3\nMAX=4\nHEAD={0,2}\n[NODE_END]\n");
    ScratchDir::write("Data/Feature.txt",
                      "[NODE]\nEXNAME=jpg\nMIN=512\nMAX=4096\nHEAD={0,FF}\n[NODE_END]\n"
                      "[NODE]\nEXNAME=png\nMIN=5\nMAX=6\nHEAD={0,89}\n[NODE_END]\n");
    BCMakeFeature features;
    // Loaded first so that its records stand first: the lookup for "jpg" then finds the user's JPG
    // with 1 and 2, not the later jpg with 512 and 4096.
    ASSERT_TRUE(features.LoadText(BString(kUserFeatureFilePath)));
    ASSERT_TRUE(features.LoadText(BString(kFeatureFilePath)));

    unsigned min = 0, max = 0;
    EXPECT_TRUE(features.GetFileTypeSize(BString("jpg"), min, max));
    EXPECT_EQ(min, 1u);
    EXPECT_EQ(max, 2u);
    // An unknown type must leave both limits as they were, unlike GetOffsetAndFeature, which
    // clears its outputs on failure.
    unsigned untouchedMin = 9, untouchedMax = 9;
    EXPECT_FALSE(features.GetFileTypeSize(BString("gif"), untouchedMin, untouchedMax));
    EXPECT_EQ(untouchedMin + untouchedMax, 18u);

    // Null means no filter and shows the four records; the empty list at the end means no type is
    // chosen and gives a null list.
    features.SetFileType(nullptr);
    EXPECT_EQ(records(features).size(), 4u);
    BList<BString> types;
    types.Append(BString("PNG"));
    types.Append(BString("Jpg"));
    features.SetFileType(&types);
    std::vector<std::string> kept;
    for (const Record& r : records(features))
        kept.push_back(r.ext);
    // The order is that of loading, not that of the chosen types, where PNG came first. Both
    // spellings of jpg match "Jpg", and abc is gone.
    EXPECT_EQ(kept, (std::vector<std::string>{"JPG", "jpg", "png"}));
    BList<BString> none;
    features.SetFileType(&none);
    EXPECT_EQ(features.GetFeatureList(), nullptr);
}

TEST(MakeFeatureTest, SavedTextReadsBackTheSame)
{
    ScratchDir dir;
    ScratchDir::write("Data/Feature.txt", kMixedFile);
    BCMakeFeature features;
    ASSERT_TRUE(features.LoadText(BString(kFeatureFilePath)));
    ASSERT_TRUE(features.SaveText(BString(u"Data\\Saved.txt")));

    const std::string saved = ScratchDir::read("Data/Saved.txt");
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");
    // Shows the written form: lower-case hex without 0x, CRLF line ends and a blank line after the
    // record. The mark is cut from the searched text because it stands just once, at the start of
    // the file.
    EXPECT_NE(saved.find(utf16WithMark("HEAD={1,d8}\r\nTAIL={0,d9}\r\n[NODE_END]\r\n\r\n").substr(2)),
              std::string::npos);

    BCMakeFeature again;
    ASSERT_TRUE(again.LoadText(BString(u"Data\\Saved.txt")));
    EXPECT_EQ(records(again), kMixedRecords);
}

TEST(MakeFeatureTest, SavingReportsEveryFailure)
{
    ScratchDir dir;
    BCMakeFeature empty;
    // With no records there is nothing to save, and the attempt must not leave an empty file
    // behind.
    EXPECT_FALSE(empty.SaveText(BString(u"Data\\None.txt")));
    EXPECT_FALSE(empty.Save(BString(u"Data\\None.bin")));
    EXPECT_FALSE(std::filesystem::exists("Data/None.txt"));

    ScratchDir::write("Data/Feature.txt", kMixedFile);
    BCMakeFeature features;
    ASSERT_TRUE(features.LoadText(BString(kFeatureFilePath)));
    EXPECT_FALSE(features.SaveText(BString(u"NoFolder\\Saved.txt")));
    // A device opens but takes no write.
    EXPECT_FALSE(features.SaveText(BString("/dev/full")));
    EXPECT_FALSE(features.Save(BString("/dev/full")));
}

TEST(MakeFeatureTest, BinaryFormRoundTripsAndStopsAtACutRecord)
{
    ScratchDir dir;
    // The mixed text ends inside the open "cut" record, and a [NODE] line there does not start
    // another. The added lines therefore go on with that record: the long name replaces "cut", and
    // it ends up with two HEAD items.
    ScratchDir::write("Data/Feature.txt", std::string(kMixedFile) +
                                              "[NODE]\nEXNAME=averylongextension\nMIN=1\nMAX=2\nHEAD={0,5}\n"
                                              "[NODE_END]\n");
    BCMakeFeature features;
    ASSERT_TRUE(features.LoadText(BString(kFeatureFilePath)));
    ASSERT_TRUE(features.Save(BString(u"Data\\Feature.bin")));

    BCMakeFeature loaded;
    ASSERT_NE(loaded.Load(BString(u"Data\\Feature.bin")), nullptr);
    EXPECT_EQ(records(loaded), records(features));

    std::string bytes = ScratchDir::read("Data/Feature.bin");
    // Six bytes less cut into the last record, the one with the long name. Load must drop it and
    // still return the two complete ones before it, which are the mixed records.
    ScratchDir::write("Data/Cut.bin", bytes.substr(0, bytes.size() - 6));
    BCMakeFeature cut;
    ASSERT_NE(cut.Load(BString(u"Data\\Cut.bin")), nullptr);
    EXPECT_EQ(records(cut), kMixedRecords);

    ScratchDir::write("Data/Junk.bin", std::string(64, 'x'));
    BCMakeFeature junk;
    // Bytes that are not in the saved form must give null and no records, the same as a missing
    // file.
    EXPECT_EQ(junk.Load(BString(u"Data\\Junk.bin")), nullptr);
    EXPECT_EQ(junk.Load(BString(u"Data\\Missing.bin")), nullptr);
}

// ---- making signatures from sample files

class MakeFeatureSampleTest : public ::testing::Test {
protected:
    // A sample that shares the bytes of `common` (offset -> value) and
    // differs from every other sample elsewhere.
    void sample(const std::string& name, size_t size, unsigned char filler, const std::map<unsigned, unsigned char>& common)
    {
        // Each sample has its own filler, so two samples agree just at the common offsets. An
        // offset past the end is skipped and does not make the file longer: a 500-byte sample
        // lacks 511 and 550.
        std::string bytes(size, char(filler));
        for (const auto& [offset, value] : common)
            if (offset < size)
                bytes[offset] = char(value);
        ScratchDir::write(name, bytes);
        // files owns the objects and list holds bare pointers to them, so a test that starts over
        // must clear both before it adds new samples.
        files.push_back(std::make_unique<BFile>(BString(name.c_str()), false));
        list.Append(files.back().get());
    }

    std::vector<Record> make()
    {
        features.SetFileList(&list);
        features.Make();
        return records(features);
    }

    // Declared first and so destroyed last, after the open sample files that live in it.
    ScratchDir dir;
    std::vector<std::unique_ptr<BFile>> files;
    BList<IBFile*> list;
    BCMakeFeature features;
};

// Ten offsets lie below 512. The eleventh, 550, is shared too but must not appear in a signature.
const std::map<unsigned, unsigned char> kTenCommon = {{0, 0x4D},   {1, 0x5A},   {2, 0x90},   {3, 0x01},
                                                      {50, 0x02},  {100, 0x03}, {200, 0x04}, {300, 0x05},
                                                      {400, 0x06}, {511, 0x07}, {550, 0x08}};

// The expected HEAD items in rising offset order, which the map's ordering supplies.
std::vector<Item> headItems(const std::map<unsigned, unsigned char>& bytes, unsigned below)
{
    std::vector<Item> items;
    for (const auto& [offset, value] : bytes)
        if (offset < below)
            items.push_back({1, offset, value});
    return items;
}

TEST_F(MakeFeatureSampleTest, TwoSamplesGiveTheBytesTheyShare)
{
    sample("a.dat", 600, 0x11, kTenCommon);
    sample("b.DAT", 500, 0x22, kTenCommon);
    sample("c.dat", 600, 0x33, kTenCommon);
    // a.dat and c.dat agree with each other, yet the one short sample spoils the whole dat group.
    // b.DAT belongs to it because case is ignored.
    EXPECT_TRUE(make().empty()) << "a 500-byte sample fails its group";

    files.clear();
    list.Clear();
    sample("a.dat", 600, 0x11, kTenCommon);
    sample("b.DAT", 600, 0x22, kTenCommon);
    sample("lonely.png", 600, 0x22, kTenCommon);
    const std::vector<Record> made = make();
    ASSERT_EQ(made.size(), 1u);
    // The upper limit is twice the largest sample, 2 * 600 = 1200, and the lower one is 1024. The
    // lone png has nothing to be compared with and yields no record.
    EXPECT_EQ(made[0], (Record{"dat", 1024, 1200, headItems(kTenCommon, 512)}));
}

TEST_F(MakeFeatureSampleTest, FurtherSamplesNarrowTheSignature)
{
    // The third sample differs at 50 and 511, so eight of the ten shared bytes remain. The largest
    // sample has 700 bytes, which gives 1400.
    std::map<unsigned, unsigned char> third = kTenCommon;
    third[50] = 0x99;
    third[511] = 0x98;
    sample("a.bin", 600, 0x11, kTenCommon);
    sample("b.bin", 700, 0x22, kTenCommon);
    sample("c.bin", 600, 0x33, third);
    std::map<unsigned, unsigned char> expected = kTenCommon;
    expected.erase(50);
    expected.erase(511);
    const std::vector<Record> made = make();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], (Record{"bin", 1024, 1400, headItems(expected, 512)}));
}

TEST_F(MakeFeatureSampleTest, FourSharedBytesAreNotASignature)
{
    // Four shared bytes are too few, while the eight left in the previous test are enough.
    const std::map<unsigned, unsigned char> four = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    sample("a.bin", 600, 0x11, four);
    sample("b.bin", 600, 0x22, four);
    EXPECT_TRUE(make().empty());
}

TEST_F(MakeFeatureSampleTest, LongSignaturesDropZeroBytesFirstThenKeepTwenty)
{
    std::map<unsigned, unsigned char> bytes;
    for (unsigned i = 0; i < 512; ++i)
        bytes[i] = i % 3 == 0 ? 0 : (unsigned char)i;
    sample("a.bin", 512, 0x11, bytes);
    sample("b.bin", 512, 0x22, bytes);
    // With 512 shared bytes the zeros go first, among them those at the multiples of three. Of
    // what is left, the 20 lowest offsets stay: 1, 2, 4, 5 and so on up to 29.
    std::vector<Item> expected;
    for (unsigned i = 1; expected.size() < 20; ++i)
        if (i % 3 != 0)
            expected.push_back({1, i, (unsigned char)i});
    const std::vector<Record> made = make();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].items, expected);

    // Few zero bytes: they go until 19 items are left, and no further.
    files.clear();
    list.Clear();
    // A new object, so the record made in the first half cannot mix with this result.
    BCMakeFeature fresh;
    std::map<unsigned, unsigned char> mostlySet;
    // 21 shared bytes, of which offsets 0, 1 and 2 are zero. Dropping 0 and 1 brings the count to
    // 19, where it stops, so the signature begins with the zero at offset 2.
    for (unsigned i = 0; i < 21; ++i)
        mostlySet[i] = i < 3 ? 0 : (unsigned char)(0x40 + i);
    sample("c.bin", 512, 0x11, mostlySet);
    sample("d.bin", 512, 0x22, mostlySet);
    fresh.SetFileList(&list);
    fresh.Make();
    const std::vector<Record> trimmed = records(fresh);
    ASSERT_EQ(trimmed.size(), 1u);
    ASSERT_EQ(trimmed[0].items.size(), 19u);
    EXPECT_EQ(trimmed[0].items[0], (Item{1, 2, 0})) << "the third zero byte stays";
}

} // namespace

} // namespace
} // namespace make_feature_test
