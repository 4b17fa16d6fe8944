/*
 * Builds NTFS records byte by byte and checks what the BCCNTFS parser makes of them. Resident and
 * NonResident each lay out one attribute, FileName wraps a file name in the resident form, and
 * Record strings attributes together behind a FILE header. The tests hand such bytes to the
 * parser, directly or through Parse, and compare the resulting node, run list or flags with values
 * worked out from the bytes. Parse gives its node to a smart pointer, while the run list test
 * frees its chain by hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/BCFileManager.h"
#include "engine/fs/bc_ntfs.h"

namespace ntfs_structures_test {
namespace {

namespace {

using Bytes = std::vector<unsigned char>;

// Stores the low byte first, as NTFS does. The index is not checked, so at + 1 must lie inside the
// buffer.
void Put16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
// Rounds up to a multiple of 8: 26 becomes 32 and 24 stays 24. Both attribute builders size their
// result this way, so the next attribute starts aligned.
size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

Bytes Resident(uint32_t type, const Bytes& content, const std::u16string& name = u"")
{
    // The name follows the 0x18-byte header and the content starts at the next multiple of 8. A
    // name of six characters ends at 24 + 12 = 36, so its content starts at 40.
    const size_t contentAt = Align8(0x18 + 2 * name.size());
    Bytes a(Align8(contentAt + content.size()), 0);
    Put32(a, 0, type);
    Put32(a, 4, uint32_t(a.size()));
    a[9] = uint8_t(name.size());
    Put16(a, 0x0A, 0x18);
    for (size_t i = 0; i < name.size(); ++i)
        Put16(a, 0x18 + 2 * i, name[i]);
    Put32(a, 0x10, uint32_t(content.size()));
    Put16(a, 0x14, uint16_t(contentAt));
    std::copy(content.begin(), content.end(), a.begin() + long(contentAt));
    return a;
}

// The allocated and real sizes are in bytes and are stored as given. Nothing derives them from the
// runs, so a caller must keep them in step with the cluster counts where a test depends on it.
Bytes NonResident(uint32_t type, const Bytes& runs, uint64_t allocated, uint64_t size, uint16_t flags = 0,
                  const std::u16string& name = u"")
{
    const size_t runsAt = Align8(0x40 + 2 * name.size());
    // The extra byte keeps room for the zero that ends a run list, so callers can leave the
    // terminator out. Eight run bytes give 64 + 8 + 1 = 73, rounded up to 80.
    Bytes a(Align8(runsAt + runs.size() + 1), 0);
    Put32(a, 0, type);
    Put32(a, 4, uint32_t(a.size()));
    a[8] = 1;
    a[9] = uint8_t(name.size());
    Put16(a, 0x0A, 0x40);
    Put16(a, 0x0C, flags);
    for (size_t i = 0; i < name.size(); ++i)
        Put16(a, 0x40 + 2 * i, name[i]);
    Put16(a, 0x20, uint16_t(runsAt));
    Put64(a, 0x28, allocated);
    Put64(a, 0x30, size);
    std::copy(runs.begin(), runs.end(), a.begin() + long(runsAt));
    return a;
}

Bytes FileNameContent(const std::u16string& name, uint64_t parent = 5, uint64_t size = 0, uint32_t flags = 0)
{
    Bytes c(0x42 + 2 * name.size(), 0);
    // An NTFS file reference holds the record number in the low 48 bits and a sequence number
    // above them. Setting sequence 1 makes a parser that forgets to mask it report a wrong parent.
    Put64(c, 0, parent | (1ull << 48));
    Put64(c, 8, 132000000000000000ull);
    Put64(c, 0x10, 132000000000000000ull);
    Put64(c, 0x30, size);
    Put32(c, 0x38, flags);
    c[0x40] = uint8_t(name.size());
    for (size_t i = 0; i < name.size(); ++i)
        Put16(c, 0x42 + 2 * i, name[i]);
    return c;
}

Bytes FileName(const std::u16string& name, uint64_t parent = 5, uint64_t size = 0, uint32_t flags = 0)
{
    return Resident(0x30, FileNameContent(name, parent, size, flags));
}

// An MFT record: header, standard information, then the given attributes.
struct Record {
    // The update sequence fields at offsets 4 to 7 stay zero. Standard information is added at
    // once, because CheckMFT expects the file name to be the second attribute.
    explicit Record(uint16_t flags = 1, uint32_t number = 64, uint16_t firstAttribute = 0x38)
        : bytes(BCMFTHead::kBytes, 0), next(firstAttribute)
    {
        std::memcpy(bytes.data(), "FILE", 4);
        Put16(bytes, 0x14, firstAttribute);
        Put16(bytes, 0x16, flags);
        Put32(bytes, 0x2C, number);
        Add(Resident(0x10, Bytes(48, 0)));
    }
    // Nothing checks the space left, so the attribute and the four-byte end mark after it must fit
    // into the record.
    Record& Add(const Bytes& attribute)
    {
        std::copy(attribute.begin(), attribute.end(), bytes.begin() + long(next));
        next += attribute.size();
        // The end mark is written without moving next, so a further Add overwrites it and the
        // record is properly ended after each step.
        Put32(bytes, next, 0xFFFFFFFFu);
        return *this;
    }
    // The pointer aims into bytes, so it is valid only while this Record lives and its vector is
    // not reallocated.
    BCMFTHead* Head() { return reinterpret_cast<BCMFTHead*>(bytes.data()); }

    Bytes bytes;
    size_t next;
};

// Nodes must go back through FreeFileInfor, not plain delete, so the smart pointer needs its own
// deleter.
struct NodeDeleter {
    void operator()(BFileInfor* node) const { BFileInfor::FreeFileInfor(node); }
};
using Node = std::unique_ptr<BFileInfor, NodeDeleter>;

struct Extent {
    uint64_t start;
    uint64_t count;
    bool operator==(const Extent&) const = default;
};

// Flattens a chain into comparable pairs. It does not take ownership, and the chain must end in
// null or the loop would not stop.
std::vector<Extent> Runs(const BCRunList* chain)
{
    std::vector<Extent> runs;
    for (; chain; chain = chain->next)
        runs.push_back({chain->StartCluster(), chain->ClusterCount()});
    return runs;
}

std::string Text(const BString& s) { return Utf16ToUtf8(s.Buffer(), s.Length()); }

TEST(NtfsRunList, DecodesRunsHolesAndRejectsRunsPastTheEnd)
{
    struct Case {
        const char* what;
        Bytes bytes;
        unsigned bound;
        std::vector<Extent> runs;
    };
    // The first byte of a run holds the size of its count field in the low half and of its offset
    // field in the high half. Offsets are signed and relative to the last real start: 0x64 gives
    // 100, then 0xF6 is -10 and gives 90. A list that stops exactly at the bound keeps its runs,
    // but a field cut off by the bound discards the earlier runs too.
    const Case cases[] = {
        {"two runs, negative offset", {0x11, 0x01, 0x64, 0x11, 0x03, 0xF6, 0x00}, 7, {{100, 1}, {90, 3}}},
        {"a run without offset is a hole", {0x01, 0x05, 0x00}, 3, {{0, 5}}},
        {"a hole does not move the start", {0x11, 0x02, 0x10, 0x01, 0x0E, 0x11, 0x01, 0x04, 0x00}, 9,
         {{16, 2}, {0, 14}, {20, 1}}},
        {"ends at the bound without a terminator", {0x11, 0x01, 0x64, 0x11, 0x03}, 3, {{100, 1}}},
        {"empty list", {0x00}, 1, {}},
        {"bound 0", {0x11, 0x01, 0x64, 0x00}, 0, {}},
        {"count field runs past the bound", {0x11, 0x01, 0x64, 0x0F, 0x01}, 5, {}},
        {"offset field runs past the bound", {0x31, 0x01, 0x00, 0x64, 0x00}, 4, {}},
        {"eight-byte count and offset", {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 18, {{2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BCRunList* chain = BCCNTFS::AnalyzeRnListData(c.bytes.data(), c.bound);
        EXPECT_EQ(Runs(chain), c.runs);
        // AnalyzeRnListData hands over the chain, which also may be null here when the expected
        // list is empty.
        BCRunList::FreeAllNode(chain);
    }
}

TEST(NtfsRunList, NumbersAreLittleEndianWithTheSignOfTheLastByte)
{
    const unsigned char bytes[] = {0xF6, 0xFF, 0x7F, 0x80};
    int64_t value = 0;
    // One byte 0xF6 has its top bit set and becomes -10. With three bytes the last one is 0x7F, so
    // the value stays positive although the first byte is the same.
    CopyNumber(value, bytes, 1);
    EXPECT_EQ(value, -10);
    CopyNumber(value, bytes, 3);
    EXPECT_EQ(value, 0x7FFFF6);
    // A field of length zero must still overwrite the result, because value holds 0x7FFFF6 from
    // the call before.
    CopyNumber(value, bytes, 0);
    EXPECT_EQ(value, 0);
    uint64_t unsignedValue = 0;
    // The last byte is 0x80, which would turn a signed result negative. An unsigned target must
    // keep the plain value.
    CopyNumber(unsignedValue, bytes, 4);
    EXPECT_EQ(unsignedValue, 0x807FFFF6u);
}

TEST(NtfsRecord, RecordStartTest)
{
    // 512 is the highest accepted start of the first attribute. The next record has the same bytes
    // with only the header offset raised to 513, so the refusal comes from that limit.
    Record atLimit(1, 64, 512);
    atLimit.Add(FileName(u"a"));
    EXPECT_TRUE(BCCNTFS::CheckMFT(atLimit.Head()));

    Record beyond(1, 64, 512);
    beyond.Add(FileName(u"a"));
    Put16(beyond.bytes, 0x14, 513);
    EXPECT_FALSE(BCCNTFS::CheckMFT(beyond.Head()));

    Record noName;
    noName.Add(Resident(0x80, Bytes(10, 1)));
    EXPECT_FALSE(BCCNTFS::CheckMFT(noName.Head())) << "the second attribute must be a file name";

    Record badSignature;
    badSignature.Add(FileName(u"a"));
    badSignature.bytes[0] = 'B';
    EXPECT_FALSE(BCCNTFS::CheckMFT(badSignature.Head()));
}

TEST(NtfsRecord, UpdateSequenceFixUpIsItsOwnInverse)
{
    Record record;
    record.Add(FileName(u"a"));
    // 0x30 holds the check value and 0x32 the word it displaced from the end of the first sector,
    // at 510. The call must bring 0xBEEF back there.
    Put16(record.bytes, 0x30, 0x0007);
    Put16(record.bytes, 0x32, 0xBEEF);
    Put16(record.bytes, 510, 0x0007);
    const Bytes before = record.bytes;
    BCCNTFS::ChangeUpdateArray(record.Head(), 512);
    EXPECT_EQ(record.bytes[510], 0xEF);
    EXPECT_EQ(record.bytes[511], 0xBE);
    BCCNTFS::ChangeUpdateArray(record.Head(), 512);
    // Comparing the whole record shows that the second call restores the array as well as the
    // sector end.
    EXPECT_EQ(record.bytes, before);
}

TEST(NtfsRecord, SelectsTheLongName)
{
    struct Case {
        std::u16string first, second, chosen;
    };
    // A short name with a tilde loses in either position, an empty name loses to the other, and
    // when both are ordinary names the first is kept.
    const Case cases[] = {
        {u"PROGRA~1", u"Program Files", u"Program Files"},
        {u"Program Files", u"PROGRA~1", u"Program Files"},
        {u"report1234", u"", u"report1234"},
        {u"", u"second", u"second"},
        {u"README.TXT", u"readme.txt", u"README.TXT"},
    };
    for (const Case& c : cases) {
        const BString chosen = BCCNTFS::SelectLongName(BString(c.first.c_str()), BString(c.second.c_str()));
        EXPECT_EQ(Text(chosen), Text(BString(c.chosen.c_str())));
    }
}

TEST(NtfsRecord, StateAndAttributeBits)
{
    // Record flag 1 means in use and flag 2 means folder. A clear in-use flag adds 0x20, so a free
    // file gives 0x30 and a free folder 0xA0, against 0x80 for a live folder.
    EXPECT_EQ(BCCNTFS::GetFileState(0), 0x30u);
    EXPECT_EQ(BCCNTFS::GetFileState(1), 0x01u);
    EXPECT_EQ(BCCNTFS::GetFileState(2), 0xA0u);
    EXPECT_EQ(BCCNTFS::GetFileState(3), 0x80u);
    EXPECT_EQ(BCCNTFS::GetFileState(9), 0x10u);
    // The compressed, encrypted and sparse flags of Windows come out as the three low bits 0x0E;
    // the archive flag 0x20 leaves no bit of its own.
    EXPECT_EQ(BCCNTFS::GetFileAttribute(0x0800 | 0x4000 | 0x0200 | 0x20), 0x0Eu);
}

// What AnalyzeMFT makes of one record.
struct Parsed {
    bool ok;
    Node node;
};

// Success and the node are reported separately, since a record can parse well and still yield no
// node. The node starts as null so that a failed parse leaves nothing to free.
Parsed Parse(Record& record)
{
    BFileInfor* node = nullptr;
    const bool ok = BCCNTFS::AnalyzeMFT(record.Head(), &node);
    return {ok, Node(node)};
}

TEST(NtfsRecord, BuildsFileAndFolderNodes)
{
    // Flags 0 make this a free record, which is why the attributes are 0x30. The short name comes
    // first, so the parser has to prefer the later long one.
    Record file(0, 77);
    file.Add(FileName(u"PHOTO~1.JPG", 40, 999))
        .Add(FileName(u"Holiday photo.jpg", 40, 999))
        .Add(NonResident(0x80, {0x21, 0x03, 0x00, 0x01}, 3 * 4096, 9000));
    Parsed parsed = Parse(file);
    ASSERT_TRUE(parsed.ok);
    ASSERT_TRUE(parsed.node);
    EXPECT_EQ(Text(parsed.node->name), "Holiday photo.jpg");
    EXPECT_EQ(parsed.node->id, 77u);
    EXPECT_EQ(parsed.node->parentId, 40u);
    EXPECT_EQ(parsed.node->attributes, 0x30u);
    EXPECT_EQ(parsed.node->size, 9000u) << "the data size replaces the name's size";
    EXPECT_NE(parsed.node->createdTime, 0u);
    // The run 0x21 has a one-byte count of 3 and a two-byte offset 0x0100, which is cluster 256.
    EXPECT_EQ(Runs(parsed.node->runList), (std::vector<Extent>{{256, 3}}));

    Record folder(3, 40);
    folder.Add(FileName(u"docs"));
    // Assigning the new result frees the file node from before, so nothing may still point to it.
    parsed = Parse(folder);
    ASSERT_TRUE(parsed.ok);
    ASSERT_TRUE(parsed.node);
    EXPECT_EQ(parsed.node->attributes, 0x80u);
    EXPECT_EQ(parsed.node->runList, nullptr);
    EXPECT_EQ(parsed.node->size, 0u);

    Record compressed(0, 78);
    // Two stored clusters and a hole of 14 make one 16-cluster compression unit. Compression adds
    // 0x02 to the 0x30 of a free file.
    compressed.Add(FileName(u"log.txt", 5, 0, 0x0800))
        .Add(NonResident(0x80, {0x11, 0x02, 0x10, 0x01, 0x0E}, 16 * 4096, 60000, 0x0001));
    parsed = Parse(compressed);
    ASSERT_TRUE(parsed.node);
    EXPECT_EQ(parsed.node->attributes, 0x32u);
}

// A folder made inside a compressed or encrypted folder carries the flag in
// its own file name; it stays a folder, live or free.
TEST(NtfsRecord, FolderFlagsNeverMakeAFile)
{
    struct Case {
        uint16_t recordFlags;
        uint32_t nameFlags;
        uint32_t attributes;
    };
    const Case cases[] = {
        {3, 0x0800, 0x80}, {3, 0x4000, 0x80}, {3, 0x0200, 0x80}, {3, 0x4A00, 0x80},
        {2, 0x0800, 0xA0}, {2, 0x4000, 0xA0}, {2, 0x0200, 0xA0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "record flags " << c.recordFlags << ", name flags " << c.nameFlags);
        Record folder(c.recordFlags, 41);
        folder.Add(FileName(u"sub", 40, 0, c.nameFlags));
        Parsed parsed = Parse(folder);
        ASSERT_TRUE(parsed.ok);
        ASSERT_TRUE(parsed.node);
        EXPECT_EQ(parsed.node->attributes, c.attributes);
        EXPECT_FALSE(BFileInfor::IsFile(parsed.node.get()));
        EXPECT_EQ(parsed.node->parentId, 40u);
    }
}

TEST(NtfsRecord, ResidentData)
{
    struct Case {
        const char* what;
        size_t length;
        bool node;
    };
    // An attribute of 0x18 + 600 bytes is longer than 512: a resident file of
    // that size is still read.
    const Case cases[] = {
        {"empty", 0, false}, {"one byte", 1, true}, {"600 bytes", 600, true}, {"700 bytes", 700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record record(0, 90);
        Bytes content(c.length);
        for (size_t i = 0; i < c.length; ++i)
            content[i] = uint8_t(i * 7);
        // With 700 bytes the data attribute is 728 bytes long and starts at 240, after 128 bytes
        // of header and standard information and 112 of file name.
        record.Add(FileName(u"tiny.bin")).Add(Resident(0x80, content));
        Parsed parsed = Parse(record);
        EXPECT_EQ(parsed.ok, c.node);
        // This must be an assertion, because the lines below dereference the node. An empty
        // resident stream gives neither success nor a node.
        ASSERT_EQ(bool(parsed.node), c.node);
        if (!c.node)
            continue;
        EXPECT_EQ(parsed.node->size, c.length);
        ASSERT_EQ(parsed.node->runList->type, BRunListResident);
        EXPECT_EQ(parsed.node->runList->ResidentLength(), c.length);
        EXPECT_EQ(0, std::memcmp(parsed.node->runList->ResidentData(), content.data(), c.length));
    }
}

TEST(NtfsRecord, KeepsTheUnnamedStreamOfAFileWithANamedOne)
{
    Record record(0, 91);
    record.Add(FileName(u"with-stream.txt"))
        .Add(NonResident(0x80, {0x11, 0x02, 0x20}, 2 * 4096, 5000))
        .Add(Resident(0x80, Bytes(34, 'z'), u"origin"));
    Parsed parsed = Parse(record);
    ASSERT_TRUE(parsed.node);
    EXPECT_EQ(parsed.node->size, 5000u);
    EXPECT_EQ(Runs(parsed.node->runList), (std::vector<Extent>{{32, 2}}));

    BCRunList* chain = nullptr;
    uint8_t count = 0;
    bool lastNamed = false;
    // Index 1 asks for the second 0x80 attribute, counting from zero. The count of 2 and the named
    // flag are filled in although the call fails.
    ASSERT_FALSE(BCCNTFS::GetRunList(record.Head(), 0x80, 1, &chain, count, lastNamed))
        << "a named resident stream has no run list";
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(lastNamed);
}

TEST(NtfsRecord, NoNamedFileNameGivesNoNode)
{
    Record record(1, 92);
    // The file name attribute is present but its name has length zero. That is not damage, so
    // parsing succeeds and the record is merely passed over.
    record.Add(FileName(u"")).Add(Resident(0x80, Bytes(10, 1)));
    Parsed parsed = Parse(record);
    EXPECT_TRUE(parsed.ok);
    EXPECT_FALSE(parsed.node);
}

// Damaged records are dropped as a whole; nothing outside the record or the
// attribute is read (AddressSanitizer watches the fuzz target for that).
TEST(NtfsRecord, DropsRecordsWhoseFieldsLeaveTheirAttribute)
{
    struct Case {
        const char* what;
        bool residentData;
        // The offsets are passed in because attribute positions depend on what was added before.
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*damage)(Record&, size_t nameAt, size_t dataAt);
    };
    // Each entry breaks one field. A name of 200 characters needs 0x42 + 400 bytes where the
    // content has 82, and the run byte 0x4F asks for 20 bytes, itself included, where 8 are left
    // from the start of the list.
    const Case cases[] = {
        {"name longer than its content", true, [](Record& r, size_t at, size_t) { r.bytes[at + 0x18 + 0x40] = 200; }},
        {"content length beyond the attribute", true,
         [](Record& r, size_t at, size_t) { Put32(r.bytes, at + 0x10, 0x400); }},
        {"content offset beyond the attribute", true,
         [](Record& r, size_t, size_t data) { Put16(r.bytes, data + 0x14, 0x3F0); }},
        {"attribute running past the record", true,
         [](Record& r, size_t, size_t data) { Put32(r.bytes, data + 4, 0x3F8); }},
        {"attribute shorter than its header", true, [](Record& r, size_t, size_t data) { Put32(r.bytes, data + 4, 8); }},
        {"run list offset beyond the attribute", false,
         [](Record& r, size_t, size_t data) { Put16(r.bytes, data + 0x20, 0x200); }},
        {"run list running off the attribute", false,
         [](Record& r, size_t, size_t data) { r.bytes[data + 0x40] = 0x4F; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record record(0, 93);
        const size_t nameAt = record.next;
        record.Add(FileName(u"name.txt"));
        const size_t dataAt = record.next;
        record.Add(c.residentData ? Resident(0x80, Bytes(40, 2)) : NonResident(0x80, {0x11, 0x01, 0x05}, 4096, 100));
        Parsed parsed = Parse(record);
        // Parsing the untouched record first proves that the later refusal comes from the damage
        // and not from a badly built record.
        ASSERT_TRUE(parsed.ok && parsed.node) << "the record is sound before the damage";
        c.damage(record, nameAt, dataAt);
        parsed = Parse(record);
        EXPECT_FALSE(parsed.ok);
        EXPECT_FALSE(parsed.node);
    }
}

TEST(NtfsRecord, ClusterSizeFromTheDataAttribute)
{
    Record record(1, 0);
    // The cluster size is the allocated size divided by the clusters in the run list: 64 * 4096
    // bytes over 0x40 = 64 clusters gives 4096. Resident data has no clusters, so the second
    // record cannot answer.
    record.Add(FileName(u"$MFT")).Add(NonResident(0x80, {0x21, 0x40, 0x00, 0x01}, 64 * 4096, 64 * 4096));
    unsigned clusterSize = 0;
    ASSERT_TRUE(BCCNTFS::GetClusterSize(record.Head(), clusterSize));
    EXPECT_EQ(clusterSize, 4096u);

    Record resident(1, 0);
    resident.Add(FileName(u"x")).Add(Resident(0x80, Bytes(8, 0)));
    EXPECT_FALSE(BCCNTFS::GetClusterSize(resident.Head(), clusterSize));
}

TEST(NtfsRecord, AttributeDataPointStaysInsideTheAttribute)
{
    Bytes resident = Resident(0x80, Bytes(20, 3));
    unsigned length = 0;
    auto* head = reinterpret_cast<BCCommonAttribHead*>(resident.data());
    ASSERT_EQ(BCCNTFS::GetAttributeDataPoint(head, length), resident.data() + 0x18);
    EXPECT_EQ(length, 20u);
    // The attribute is 48 bytes long in all, so a claimed content length of 500 leaves it and the
    // call must return null.
    Put32(resident, 0x10, 500);
    EXPECT_EQ(BCCNTFS::GetAttributeDataPoint(head, length), nullptr);

    Bytes nonResident = NonResident(0x80, {0x11, 0x01, 0x05}, 4096, 10);
    head = reinterpret_cast<BCCommonAttribHead*>(nonResident.data());
    ASSERT_EQ(BCCNTFS::GetAttributeDataPoint(head, length), nonResident.data() + 0x40);
    // For a non-resident attribute the data is the run list, and its length is the rest of the
    // attribute, here 72 - 64 = 8, with terminator and padding included.
    EXPECT_EQ(length, nonResident.size() - 0x40);
    EXPECT_EQ(BCCNTFS::GetAttributeDataPoint(nullptr, length), nullptr);
}

} // namespace

} // namespace
} // namespace ntfs_structures_test
