/*
 * Pins the snapshot format byte for byte and checks how a saved tree is rebuilt, refused and
 * compared with its source. Most tests open a Source in memory, fill a small catalogue or describe
 * the same state as a Snapshot, pass the bytes through saveToBytes, encodeSnapshot and
 * loadFromBytes, and compare dumps or the text of LastError. Loaded trees read file content from
 * the source's stream, so a Source must outlive them. Tests that damage source bytes do it after
 * the state is made, and flip a byte back before a later check that relies on it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/core/BCScanState.h"
#include "engine/core/BICallback.h"
#include "support/MemoryStream.h"
#include "support/SnapshotBuilder.h"
#include "support/SnapshotDump.h"

namespace scan_state_test {
namespace {

using namespace vemtra_test;
namespace fs = std::filesystem;

namespace {

// The general refusal for a failed structure or range check. Load and MatchesSource report it
// alone, while Save puts the name of its stage in front.
const std::string kStructure = "结构或范围校验失败";

// Devices are given up through Release, so the smart pointer calls that in place of delete.
struct DeviceRelease {
    void operator()(BCDevice* device) const
    {
        if (device)
            device->Release();
    }
};
using DevicePtr = std::unique_ptr<BCDevice, DeviceRelease>;

// Fills the source with a repeatable xorshift sequence, so clusters differ from one another while
// two sources of one size are identical. The sequence does not depend on the size: a smaller
// source equals the start of a larger one. The seed must not be zero, or every byte would be zero.
std::string patternBytes(size_t size)
{
    std::string bytes(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x);
    }
    return bytes;
}

// A source device over bytes in memory, opened the way an image is.
struct Source {
    explicit Source(size_t size) : stream(patternBytes(size))
    {
        device.reset(BCDevice::GetInstance(BDeviceImageFile));
        EXPECT_TRUE(device->Open(&stream));
    }
    // Declared before device because members are destroyed in reverse order: the device is
    // released while the stream it reads still exists.
    MemoryStream stream;
    DevicePtr device;
};

// Both times are derived from the ID, so ID 101 gives 1700000101 and 1710000101. describedSnapshot
// repeats the same sums, and the two have to be changed together. The tests hand the node to a
// catalogue and do not free it themselves.
BFileInfor* makeNode(const char16_t* name, uint64_t id, uint64_t parentId, uint32_t attributes, uint64_t size = 0)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    node->name = BString(name);
    node->id = id;
    node->parentId = parentId;
    node->attributes = attributes;
    node->size = size;
    node->createdTime = 1700000000 + id;
    node->modifiedTime = 1710000000 + id;
    return node;
}

// Appends an extent at the end of the node's chain, so the order of calls is the order of the data
// in the file. Walking by the address of the link also covers an empty chain without a special
// case. A start of 0 describes a hole.
void addRun(BFileInfor* node, uint64_t start, uint64_t count)
{
    BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
    run->SetExtent(start, count);
    BCRunList** tail = &node->runList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = run;
}

// Stores a two-byte length followed by the content: "hello" asks for 8 bytes and fills 7. The
// node's chain is replaced, so this suits only a node without extents. The requested size is
// narrowed to 16 bits, which holds up to 65,532 content bytes; the longest used here is 65,521.
void addResident(BFileInfor* node, const std::string& bytes)
{
    BCRunList* run = BCRunList::MakeRunList(BRunListResident, (unsigned short)(bytes.size() + 3));
    const uint16_t length = uint16_t(bytes.size());
    std::memcpy(run->data, &length, 2);
    std::memcpy(run->data + 2, bytes.data(), bytes.size());
    node->runList = run;
}

// Root 5 with a folder of two files (one run each, one fragmented) and a
// resident file, as the quick scans leave a catalogue.
void fillCatalogue(BCDevice* device)
{
    BFileManager* catalogue = device->GetFileManager();
    catalogue->SetRootID(5);
    // The folder goes in before the two files that name 100 as their parent, so the parent is
    // already there when they arrive.
    catalogue->AddFile(makeNode(u"docs", 100, 5, BFileAttrFolder), BCAddNoCheck);
    BFileInfor* a = makeNode(u"a.txt", 101, 100, BFileAttrFile, 4096);
    // Eight clusters of 512 bytes hold the 4096 bytes exactly, with nothing left over.
    addRun(a, 10, 8);
    catalogue->AddFile(a, BCAddNoCheck);
    BFileInfor* b = makeNode(u"Résumé.doc", 102, 100, BFileAttrFile | BFileAttrDeleted, 9000);
    // The three extents cover 20 clusters, or 10,240 bytes, for a file of 9000. The last 1240
    // bytes lie past the file's end, which the content check tests make use of.
    addRun(b, 40, 10);
    addRun(b, 0, 2);
    addRun(b, 90, 8);
    catalogue->AddFile(b, BCAddNoCheck);
    BFileInfor* r = makeNode(u"small.txt", 103, 5, BFileAttrFile, 5);
    addResident(r, "hello");
    catalogue->AddFile(r, BCAddNoCheck);
}

// What a run of clusters of 512 bytes holds, a hole (start 0) as zeros.
std::string runBytes(const std::string& source, uint64_t start, uint64_t count)
{
    // Cluster 0 cannot be read through this helper, because a start of 0 is taken as a hole.
    return start ? source.substr(start * 512, count * 512) : std::string(count * 512, '\0');
}

// The bytes of Résumé.doc of fillCatalogue: three runs, the second a hole.
std::string resumeContent(const std::string& source)
{
    // The parts are 5120, 1024 and 4096 bytes long. Cutting at 9000 leaves 2856 bytes of the last
    // one.
    return (runBytes(source, 40, 10) + runBytes(source, 0, 2) + runBytes(source, 90, 8)).substr(0, 9000);
}

// The snapshot of Source(1 MiB) with fillCatalogue, as the format spells it
// in `version`: from version 3 on, every sample of the source is read and the
// deleted file's ends are checked; from version 4 on, the medium's size is
// recorded and every file's content digested instead.
Snapshot describedSnapshot(const std::string& source, int version = 4)
{
    Snapshot s;
    s.version = version;
    s.sourceSize = source.size();
    s.mediumSize = source.size();
    // Each bit names one sample of the source: bits 0 to 2 are the three that identify it, and
    // from version 3 on all 32 bits are set.
    s.mask = version >= 3 ? 0xFFFFFFFFull : 7;
    // Covers the three identity samples in every version, whatever the mask holds.
    s.checksum = snapshotChecksum(source, 7, 512);
    s.dataChecksum = version >= 3 ? snapshotDataChecksum(source, s.mask, 512) : 0;
    SnapDevice d;
    d.size = source.size();
    d.end = source.size();
    d.showName = u"DiskImg";
    d.label = u"Disk";
    // An index into nodes, not an ID: the third entry below is NoParentFolder.
    d.orphan = 2;
    // parent is the position of the parent in nodes, while id and parentId are the catalogue's own
    // numbers. The root and NoParentFolder are made by the catalogue itself and carry no times.
    auto node = [](uint64_t parent, std::u16string name, uint64_t size, uint64_t id, uint64_t parentId,
                   uint64_t attributes, bool times = true) {
        SnapNode n;
        n.parent = parent;
        n.name = std::move(name);
        n.size = size;
        n.id = id;
        n.parentId = parentId;
        n.attributes = attributes;
        if (times) {
            n.created = 1700000000 + id;
            n.modified = 1710000000 + id;
        }
        return n;
    };
    // Folders go to the front of their parent's children, files to the end.
    d.nodes.push_back(node(kSnapNone, u"DiskImg", 0, 5, kSnapNone, 0x80, false));
    // The nodes are listed level by level: first the children of the root, then those of docs. A
    // parent therefore stands before its children, which the loader insists on.
    d.nodes.push_back(node(0, u"docs", 0, 100, 5, 0x80));
    // Present although fillCatalogue never adds it; an otherwise empty catalogue is saved with
    // this folder too.
    d.nodes.push_back(node(0, u"NoParentFolder", 0, 0xFFFFFFFFFFFFFFFEull, 5, 0x80, false));
    d.nodes.push_back(node(0, u"small.txt", 5, 103, 5, 0x10));
    // An extent of kind 2 carries its bytes inside the snapshot. Kind 1, used below, only points
    // to clusters of the source.
    d.nodes.back().extents.push_back({2, 0, 0, "hello"});
    d.nodes.push_back(node(1, u"a.txt", 4096, 101, 100, 0x10));
    d.nodes.back().extents.push_back({1, 10, 8, ""});
    // From version 4 on a live file has a digest too. small.txt gets none in any version, because
    // its content is in the snapshot itself.
    if (version >= 4)
        d.nodes.back().contentDigest = contentDigestOf(runBytes(source, 10, 8));
    // 0x30 is the file bit 0x10 together with the deleted bit 0x20.
    d.nodes.push_back(node(1, u"Résumé.doc", 9000, 102, 100, 0x30));
    d.nodes.back().extents = {{1, 40, 10, ""}, {1, 0, 2, ""}, {1, 90, 8, ""}};
    if (version == 3)
        d.nodes.back().contentCheck = contentCheckOf(resumeContent(source));
    if (version >= 4)
        d.nodes.back().contentDigest = contentDigestOf(resumeContent(source));
    s.devices.push_back(d);
    return s;
}

// Saves into a new, empty stream, as Save requires. Whatever was written comes back even after a
// failure, so only ok tells whether the bytes are a whole snapshot.
std::string saveToBytes(BCDevice* root, bool* ok = nullptr)
{
    MemoryStream out;
    const bool saved = BCScanState::Save(root, &out);
    if (ok)
        *ok = saved;
    return out.Bytes();
}

// The stream has to be opened before it is read. It is gone when this function returns, so a
// loaded tree cannot lean on the snapshot's bytes later. The source device must stay alive for as
// long as the result is used.
DevicePtr loadFromBytes(const std::string& bytes, BCDevice* source)
{
    MemoryStream in(bytes);
    in.Open(BFileRead, BDeviceImageFile);
    return DevicePtr(BCScanState::Load(&in, source));
}

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would give an index outside the digit table.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace

TEST(ScanStateTest, SavedBytesAreTheDescribedFormat)
{
    Source source(1 << 20);
    fillCatalogue(source.device.get());
    bool ok = false;
    const std::string saved = saveToBytes(source.device.get(), &ok);
    ASSERT_TRUE(ok) << BCScanState::LastError();
    // The expected bytes come from the test's own encoder, so a writer and a reader that share the
    // same mistake would still be noticed. Comparing as hex keeps a failure readable.
    EXPECT_EQ(hex(saved), hex(encodeSnapshot(describedSnapshot(source.stream.Bytes()))));
    // A successful save also leaves the error text empty.
    EXPECT_STREQ(BCScanState::LastError(), "");
}

TEST(ScanStateTest, GoldenBytesOfAnEmptyCatalogueOnASmallSource)
{
    // A 1,000-byte source: all three samples are the whole source.
    MemoryStream stream(std::string(1000, 'v'));
    DevicePtr device(BCDevice::GetInstance(BDeviceImageFile));
    ASSERT_TRUE(device->Open(&stream));
    device->GetFileManager()->SetRootID(7);
    const std::string saved = saveToBytes(device.get());
    const std::string source(1000, 'v');
    // Numbers are varints with the low seven bits first: 1000 is 0x3E8, so 0x68 with the
    // continuation bit gives e8, and the remaining 7 gives 07. Strings are a count of code units
    // followed by two bytes for each unit, low byte first.
    const std::string golden = "56454d534e415034"               // "VEMSNAP4"
                               "e807"                           // source size 1000
                               "e807"                           // medium size 1000
                               "ffffffff0f"                     // all 32 samples
                               + hex([&] {
                                     // The checksums are worked out by the test's own helpers and
                                     // spliced in; the rest of the sequence is written out by
                                     // hand.
                                     std::string c;
                                     putVarint(c, snapshotChecksum(source, 7, 512));
                                     putVarint(c, snapshotDataChecksum(source, 0xFFFFFFFFull, 512));
                                     return c;
                                 }()) +
                               "01"                             // one device
                               "ffffffffffffffffff01"           // no parent
                               "e80700e80700"                   // size, start, end, first cluster
                               "80048004000000"                 // cluster, sector, reserved, fs
                               "074400690073006b0049006d006700" // "DiskImg"
                               "044400690073006b00"             // "Disk"
                               "02"                             // two nodes
                               "01"                             // orphan folder at 1
                               "ffffffffffffffffff01" "07440069007300"
                               "6b0049006d006700" "00" "07" "ffffffffffffffffff01" "800100" "00" "00" "00" "ef01"
                               "00" "0e4e006f0050006100720065006e00740046006f006c00640065007200" "00"
                               "feffffffffffffffff01" "07" "800100" "00" "00" "00" "ef01"
                               "d39c8582d5c893a231"; // "SNAPEND1"
    EXPECT_EQ(hex(saved), golden);
    // The trailer is one number in nine varint bytes. Its lowest byte is 'S', 0x53, which becomes
    // d3 with the continuation bit set.
    EXPECT_EQ(hex(saved.substr(saved.size() - 9)), "d39c8582d5c893a231");
}

TEST(ScanStateTest, SaveThenLoadRebuildsTheWholeTree)
{
    Source source(1 << 20);
    fillCatalogue(source.device.get());
    // The range is 65536 to 327680 within the source, with clusters of 4096 bytes and the first
    // one 8192 bytes in. None of this equals the parent's layout.
    auto* child = static_cast<BCDevice*>(source.device->CreateChild(65536, 65536 + 262144, 4096, 8192, BFsNTFS));
    ASSERT_NE(child, nullptr);
    child->SetReserved(77, 4096, 0);
    child->GetFileManager()->SetRootID(5);
    // The extents below cover 16 clusters of data and a hole of 4. At 4096 bytes each that is
    // 81,920 bytes, enough for the 70,000 of the file.
    BFileInfor* file = makeNode(u"x.bin", 64, 5, BFileAttrFile | BFileAttrCompressed, 70000);
    addRun(file, 3, 16);
    addRun(file, 0, 4);
    child->GetFileManager()->AddFile(file, BCAddNoCheck);
    auto* grandchild = static_cast<BCDevice*>(child->CreateChild(65536, 131072, 512, 0, BFsFAT16));
    ASSERT_NE(grandchild, nullptr);
    // An ID of 0 is a valid root here and has to survive the round trip.
    grandchild->GetFileManager()->SetRootID(0);

    bool ok = false;
    const std::string saved = saveToBytes(source.device.get(), &ok);
    ASSERT_TRUE(ok) << BCScanState::LastError();
    DevicePtr loaded = loadFromBytes(saved, source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    // The dumps cover all three levels of devices; the checks below look at what a dump may not
    // show, such as ownership and readable content.
    EXPECT_EQ(dumpTree(loaded.get()), dumpTree(source.device.get()));

    BFileManager* catalogue = loaded->GetFileManager();
    EXPECT_EQ(catalogue->GetRootID(), 5u);
    // The six are the root, docs, NoParentFolder and the three files.
    EXPECT_EQ(catalogue->GetNodeCounter(), 6u);
    ASSERT_NE(catalogue->FindIndexed(102), nullptr);
    // The rebuilt node must belong to the new catalogue, not to the one it was saved from.
    EXPECT_EQ(catalogue->FindIndexed(102)->owner, catalogue);
    // The rebuilt catalogue reads the file's bytes through its extents from the source.
    BFileInfor* a = catalogue->FindIndexed(101);
    std::string bytes(4096, '\0');
    ASSERT_TRUE(catalogue->ReadFile(a, 0, reinterpret_cast<unsigned char*>(bytes.data()), 4096));
    // a.txt starts at cluster 10, which is byte 5120 of the source.
    EXPECT_EQ(bytes, source.stream.Bytes().substr(10 * 512, 4096));
    // The tree is its own: releasing it leaves the source's catalogue whole.
    loaded.reset();
    EXPECT_NE(source.device->GetFileManager()->FindIndexed(101), nullptr);
}

TEST(ScanStateTest, NodesLeftWaitingAreSavedUnderTheOrphanFolder)
{
    Source source(1 << 20);
    BFileManager* catalogue = source.device->GetFileManager();
    catalogue->SetRootID(5);
    // Parents never found: the catalogue keeps them waiting.
    catalogue->AddFile(makeNode(u"lost", 300, 999, BFileAttrFolder), BCAddCheckSame);
    // One folder and one file are used because the catalogue keeps waiting folders and waiting
    // files in separate lists.
    BFileInfor* waiting = makeNode(u"w.txt", 301, 998, BFileAttrFile, 100);
    addRun(waiting, 4, 1);
    catalogue->AddFile(waiting, BCAddCheckSame);
    ASSERT_EQ(catalogue->WaitingFolders().count + catalogue->WaitingFiles().count, 2u);

    bool ok = false;
    const std::string saved = saveToBytes(source.device.get(), &ok);
    ASSERT_TRUE(ok) << BCScanState::LastError();
    DevicePtr loaded = loadFromBytes(saved, source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    BFileInfor* orphan = loaded->GetFileManager()->GetOrphanFolder();
    ASSERT_NE(orphan, nullptr);
    std::vector<std::string> names;
    // The children form a chain through brother. The folder stands before the file in it.
    for (BFileInfor* c = orphan->child; c; c = c->brother)
        names.push_back(utf8(c->name));
    EXPECT_EQ(names, (std::vector<std::string>{"lost", "w.txt"}));
}

TEST(ScanStateTest, SaveRefusals)
{
    // arrange spoils the source, its catalogue or the output stream before Save runs. The message
    // names the stage at which the save gave up, followed by the reason.
    struct Case {
        const char* name;
        std::function<void(Source&, MemoryStream&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"stream not empty", [](Source&, MemoryStream& out) { out.Bytes() = "x"; }, "初始化：" + kStructure},
        {"stream not at its start",
         [](Source&, MemoryStream& out) {
             // The stream is still empty here; only its position of 3 is at fault.
             out.Open(BFileReadWrite, BDeviceImageFile);
             out.Seek(3);
         },
         "初始化：" + kStructure},
        {"first sample unreadable", [](Source& s, MemoryStream&) { s.stream.FailReadsFrom(0); },
         "原始源校验：无法读取原始源的校验样本（设备离线、访问限制或读取失败）"},
        {"257 devices",
         [](Source& s, MemoryStream&) {
             // With the root this makes 257 devices, one more than TwoHundredFiftySixDevicesSave
             // accepts. The last child ends exactly at 1 MiB, so its range is valid and only the
             // count can be refused.
             for (int i = 0; i < 256; ++i)
                 s.device->CreateChild(4096 * i, 4096 * i + 4096, 512, 0, BFsFAT16);
         },
         "原始源校验：" + kStructure},
        {"name of 32,769 code units",
         [](Source& s, MemoryStream&) {
             s.device->GetFileManager()->SetRootID(5);
             BFileInfor* node = makeNode(u"", 9, 5, BFileAttrFolder);
             node->name = BString(std::u16string(32769, u'n').c_str());
             // Hangs the node directly below the root without going through AddFile, so the
             // catalogue holds exactly what this case built.
             s.device->GetFileManager()->AttachRestoredNode(node, s.device->GetFileManager()->GetRootNode());
         },
         "文件名称和元数据：名称过长"},
        {"resident extent above 65,520 bytes",
         [](Source& s, MemoryStream&) {
             s.device->GetFileManager()->SetRootID(5);
             BFileInfor* node = makeNode(u"big", 9, 5, BFileAttrFile, 65521);
             // One byte above the limit, yet small enough for the 16-bit length, so the stored
             // length is right and the limit itself causes the refusal.
             addResident(node, std::string(65521, 'r'));
             s.device->GetFileManager()->AttachRestoredNode(node, s.device->GetFileManager()->GetRootNode());
         },
         "文件数据区段：" + kStructure},
        {"extent of an unknown kind",
         [](Source& s, MemoryStream&) {
             s.device->GetFileManager()->SetRootID(5);
             BFileInfor* node = makeNode(u"odd", 9, 5, BFileAttrFile, 10);
             addRun(node, 1, 1);
             // The extent is made as a normal run first and changed afterwards, so its type is the
             // only thing wrong with it.
             node->runList->type = BRunListType(3);
             s.device->GetFileManager()->AttachRestoredNode(node, s.device->GetFileManager()->GetRootNode());
         },
         "文件数据区段：未知数据区段类型"},
        {"extent chain that loops back",
         [](Source& s, MemoryStream&) {
             s.device->GetFileManager()->SetRootID(5);
             BFileInfor* node = makeNode(u"loop", 9, 5, BFileAttrFile, 10);
             for (int i = 0; i < 5; ++i)
                 addRun(node, 1 + i, 1);
             // The fifth extent points back to the second, so following the chain goes 1, 2, 3, 4,
             // 5, 2 and never reaches an end.
             node->runList->next->next->next->next->next = node->runList->next;
             s.device->GetFileManager()->AttachRestoredNode(node, s.device->GetFileManager()->GetRootNode());
         },
         "文件数据区段：" + kStructure},
        {"sector size above 64 KiB", [](Source& s, MemoryStream&) { s.device->SetSectorSize(65537); },
         "设备与目录结构：" + kStructure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for every case keeps the damage of one from reaching the next.
        Source source(1 << 20);
        MemoryStream out;
        c.arrange(source, out);
        EXPECT_FALSE(BCScanState::Save(source.device.get(), &out));
        // Compares the whole text, so a refusal at the wrong stage fails as well.
        EXPECT_EQ(BCScanState::LastError(), c.message);
        if (std::string(c.name) == "extent chain that loops back") {
            // Break the loop again so that the catalogue can be freed.
            BFileInfor* node = source.device->GetFileManager()->FindIndexed(9);
            node->runList->next->next->next->next->next = nullptr;
        }
    }
}

TEST(ScanStateTest, TwoHundredFiftySixDevicesSave)
{
    Source source(1 << 20);
    // 255 children and the root make 256 devices. Each child covers 4096 bytes, and the last one
    // ends at 1,044,480, inside the 1 MiB source.
    for (int i = 0; i < 255; ++i)
        ASSERT_NE(source.device->CreateChild(4096 * i, 4096 * i + 4096, 512, 0, BFsFAT16), nullptr);
    bool ok = false;
    const std::string saved = saveToBytes(source.device.get(), &ok);
    ASSERT_TRUE(ok) << BCScanState::LastError();
    DevicePtr loaded = loadFromBytes(saved, source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    EXPECT_EQ(loaded->GetChildCount(), 255u);
}

TEST(ScanStateTest, UnreadableMiddleAndEndSamplesAreLeftOutOfTheChecksum)
{
    Source source(1 << 20);
    source.device->GetFileManager()->SetRootID(5);
    // Only reads below 8192 still work, which leaves the first sample. A source without that one
    // is refused, as SaveRefusals shows.
    source.stream.FailReadsFrom(8192);
    bool ok = false;
    const std::string saved = saveToBytes(source.device.get(), &ok);
    ASSERT_TRUE(ok) << BCScanState::LastError();
    // Skips the eight bytes of magic. 1 MiB is 2^20 and takes the three bytes 80 80 40; it appears
    // once for the source and once for the medium, followed by the mask.
    EXPECT_EQ(saved.substr(8, 7), std::string("\x80\x80\x40\x80\x80\x40\x01", 7)); // sizes 1 MiB, mask 1
    // Loading reads only the first sample: the rest of the source may change.
    source.stream.FailReadsFrom(~0ull);
    source.stream.Bytes()[600000] ^= 1;
    EXPECT_TRUE(loadFromBytes(saved, source.device.get())) << BCScanState::LastError();
    // Byte 100 lies in the first sample, the only one the mask names.
    source.stream.Bytes()[100] ^= 1;
    EXPECT_FALSE(loadFromBytes(saved, source.device.get()));
    EXPECT_STREQ(BCScanState::LastError(), "所选原始源校验不匹配");
}

TEST(ScanStateTest, CorruptSnapshotsAreRefusedWithTheirReason)
{
    Source source(1 << 20);
    const std::string& bytes = source.stream.Bytes();
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> change;
        std::string message;
    };
    // Positions in the first device are 0 root, 1 docs, 2 NoParentFolder, 3 small.txt, 4 a.txt and
    // 5 Résumé.doc.
    auto node = [](Snapshot& s, size_t i) -> SnapNode& { return s.devices[0].nodes[i]; };
    // Adds a second device that is valid by itself, covering bytes 4096 to 8192 and holding one
    // root, so a case can spoil a single field of it. The reference points into the vector and is
    // good only until another device is added.
    auto child = [](Snapshot& s) -> SnapDevice& {
        SnapDevice d;
        d.parent = 0;
        d.size = 4096;
        d.start = 4096;
        d.end = 8192;
        d.nodes.push_back({});
        d.nodes[0].name = u"root";
        s.devices.push_back(d);
        return s.devices.back();
    };
    // Many cases stand one step past a limit: NoParentFolder's index is 6 among nodes 0 to 5, a
    // size is 4097 in a range of 4096, and a cluster size is 16 MiB plus one. Wrapping is tested
    // with clusters of 512 bytes, where a start of 2^55 clusters would be byte 2^64.
    const Case cases[] = {
        {"unknown magic", [](Snapshot& s) { s.magic = "VEMSNAP5"; }, "不支持的核心状态版本"},
        {"other medium size",
         [](Snapshot& s) {
             // Both sizes change together, so they still agree with each other and only the opened
             // source contradicts them. Changing the source size alone, as the next case does,
             // ends in the checksum refusal instead.
             s.sourceSize += 512;
             s.mediumSize += 512;
         },
         "所选原始源大小不匹配"},
        {"other source size on a medium of the same size", [](Snapshot& s) { s.sourceSize -= 512; },
         "所选原始源校验不匹配"},
        {"version 3, source larger than the medium",
         [](Snapshot& s) {
             // Version 3 does not record the medium's size, so the source size itself has to
             // match.
             s.version = 3;
             s.sourceSize += 512;
         },
         "所选原始源大小不匹配"},
        {"version 3, source smaller than a medium sized by itself",
         [](Snapshot& s) {
             s.version = 3;
             s.sourceSize -= 512;
         },
         "所选原始源大小不匹配"},
        {"mask without sample 0", [](Snapshot& s) { s.mask = 6; }, "无效校验样本标记"},
        {"version 2 mask above 7",
         [](Snapshot& s) {
             // 9 sets bits 0 and 3. Sample 0 is named as required, so the refusal is due to bit 3,
             // which version 2 with its three samples does not have.
             s.version = 2;
             s.mask = 9;
         },
         "无效校验样本标记"},
        {"mask beyond the 32 samples", [](Snapshot& s) { s.mask |= 1ull << 32; }, "无效校验样本标记"},
        {"content check above 32 bits", [&](Snapshot& s) { node(s, 5).contentCheck = 1ull << 32; }, kStructure},
        {"other checksum", [](Snapshot& s) { s.checksum ^= 1; }, "所选原始源校验不匹配"},
        {"no device", [](Snapshot& s) { s.deviceCountOverride = 0; }, kStructure},
        {"257 devices", [](Snapshot& s) { s.deviceCountOverride = 257; }, kStructure},
        {"first device with a parent", [](Snapshot& s) { s.devices[0].parent = 0; }, kStructure},
        {"device larger than the source", [](Snapshot& s) { s.devices[0].size += 1; }, kStructure},
        {"device ends past the source", [](Snapshot& s) { s.devices[0].end += 1; }, kStructure},
        {"device ends before it starts", [&](Snapshot& s) { child(s).end = 0; }, kStructure},
        {"size above end minus start", [&](Snapshot& s) { child(s).size = 4097; }, kStructure},
        {"first cluster past the size", [](Snapshot& s) { s.devices[0].firstClusterOffset = (1 << 20) + 1; },
         kStructure},
        {"cluster size 0", [](Snapshot& s) { s.devices[0].clusterSize = 0; }, kStructure},
        {"cluster size above 16 MiB", [](Snapshot& s) { s.devices[0].clusterSize = 16777217; }, kStructure},
        {"sector size 0", [](Snapshot& s) { s.devices[0].sectorSize = 0; }, kStructure},
        {"sector size 65,537", [](Snapshot& s) { s.devices[0].sectorSize = 65537; }, kStructure},
        {"reserved word 1 above 32 bits", [](Snapshot& s) { s.devices[0].reserved1 = 1ull << 32; }, kStructure},
        {"reserved word 2 above 16 MiB", [](Snapshot& s) { s.devices[0].reserved2 = 16777217; }, kStructure},
        {"file-system type 6", [](Snapshot& s) { s.devices[0].fileSystemType = 6; }, kStructure},
        {"device parent not yet built", [&](Snapshot& s) { child(s).parent = 1; }, kStructure},
        {"no nodes", [](Snapshot& s) { s.devices[0].nodeCountOverride = 0; }, kStructure},
        {"more than 3,000,000 nodes", [](Snapshot& s) { s.devices[0].nodeCountOverride = 3000001; }, kStructure},
        {"orphan index past the nodes", [](Snapshot& s) { s.devices[0].orphan = 6; }, kStructure},
        {"root with a parent", [&](Snapshot& s) { node(s, 0).parent = 0; }, kStructure},
        {"node whose parent comes later", [&](Snapshot& s) { node(s, 1).parent = 4; }, kStructure},
        {"node under a file", [&](Snapshot& s) { node(s, 5).parent = 4; }, kStructure},
        {"root that is a file", [&](Snapshot& s) { node(s, 0).attributes = 0x10; }, kStructure},
        {"attribute word above 32 bits", [&](Snapshot& s) { node(s, 4).attributes = 1ull << 32; }, kStructure},
        {"extent of kind 3", [&](Snapshot& s) { node(s, 4).extents[0].kind = 3; }, kStructure},
        {"resident extent after a run", [&](Snapshot& s) { node(s, 4).extents.push_back({2, 0, 0, "x"}); },
         kStructure},
        {"run after a resident extent", [&](Snapshot& s) { node(s, 3).extents.push_back({1, 1, 1, ""}); },
         kStructure},
        {"resident extent above 65,520 bytes",
         [&](Snapshot& s) { node(s, 3).extents[0].data = std::string(65521, 'r'); }, kStructure},
        {"resident extent in a compressed node", [&](Snapshot& s) { node(s, 3).attributes |= 2; }, kStructure},
        {"compressed run above 16 MiB",
         [&](Snapshot& s) {
             // 32,768 clusters of 512 bytes are exactly 16 MiB; this is one cluster more.
             node(s, 4).attributes |= 2;
             node(s, 4).extents[0].clusterCount = 32769;
         },
         kStructure},
        {"run whose position wraps", [&](Snapshot& s) { node(s, 4).extents[0].startCluster = 1ull << 55; },
         kStructure},
        {"run whose end wraps", [&](Snapshot& s) { node(s, 4).extents[0].clusterCount = ~0ull / 256; },
         kStructure},
        {"runs whose total wraps",
         [&](Snapshot& s) {
             // Each hole is 2^54 clusters of 512 bytes, or 2^63 bytes, and fits by itself. Only
             // their sum of 2^64 bytes wraps to zero.
             node(s, 4).extents = {{1, 0, 1ull << 54, ""}, {1, 0, 1ull << 54, ""}};
         },
         kStructure},
        {"resident bytes missing", [&](Snapshot& s) { node(s, 3).extents[0].lengthOverride = 60000; },
         "状态文件读写不完整"},
        {"name of 65,537 code units", [&](Snapshot& s) { node(s, 4).name = std::u16string(65537, u'n'); },
         "名称过长"},
        {"wrong trailer", [](Snapshot& s) { s.trailer ^= 1; }, kStructure},
        {"byte after the trailer", [](Snapshot& s) { s.tail = "x"; }, kStructure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new valid description and changes only that, never the source.
        // The same device can therefore serve all of them.
        Snapshot s = describedSnapshot(bytes);
        c.change(s);
        EXPECT_FALSE(loadFromBytes(encodeSnapshot(s), source.device.get()));
        EXPECT_EQ(BCScanState::LastError(), c.message);
    }
    // The unchanged description loads.
    EXPECT_TRUE(loadFromBytes(encodeSnapshot(describedSnapshot(bytes)), source.device.get()))
        << BCScanState::LastError();
}

// A snapshot may give a device sectors of 64 KiB, the largest it allows; the
// rebuilt devices keep that size whole, and a scan over them runs.
TEST(ScanStateTest, SectorsOf64KiBSurviveToAScan)
{
    // Never asks to stop or pause, so the scans below run to their own end.
    struct Quiet final : BICallback {
        int Callback(IBDevice*, BCallbackType, void*) override { return 0; }
        bool IsStop() override { return false; }
        bool Filter(void*) override { return false; }
        bool IsPause() override { return false; }
    };
    Source source(1 << 20);
    Snapshot s = describedSnapshot(source.stream.Bytes());
    // 65536 does not fit in 16 bits, where it would turn into 0. Keeping the size whole therefore
    // needs a wider field all the way from the snapshot to the scan.
    s.devices[0].sectorSize = 65536;
    SnapDevice child;
    child.parent = 0;
    // The range from 65536 to 524288 holds 458,752 bytes, exactly seven sectors of 64 KiB.
    child.start = 65536;
    child.end = 524288;
    child.size = child.end - child.start;
    child.sectorSize = 65536;
    child.clusterSize = 65536;
    child.nodes.push_back({});
    s.devices.push_back(child);
    DevicePtr loaded = loadFromBytes(encodeSnapshot(s), source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    EXPECT_EQ(loaded->GetSectorSize(), 65536u);
    EXPECT_EQ(loaded->GetChild()->GetSectorSize(), 65536u);
    Quiet callback;
    for (BScanType kind : {BScanStructuresAndCarving, BScanCarving}) {
        IBScan* scan = BCRecovery::CreateScanObject(loaded->GetChild(), &callback, kind, BFsUnknown);
        ASSERT_NE(scan, nullptr);
        // The result is not compared; what counts is that the scan comes to an end with such
        // sectors.
        scan->Scan();
        BCRecovery::DeleteScanObject(scan);
    }
}

TEST(ScanStateTest, MalformedStreamsAreRefused)
{
    Source source(1 << 20);
    const std::string valid = encodeSnapshot(describedSnapshot(source.stream.Bytes()));
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // Nine varint bytes carry 63 bits, which leaves one bit for the tenth, so a tenth byte of 2
    // overflows 64 bits. Version 1 spends eight bytes on each number, so seven zeros end in the
    // middle of one.
    const Case cases[] = {
        {"empty", "", "状态文件读写不完整"},
        {"cut before the trailer ends", valid.substr(0, valid.size() - 1), "状态文件读写不完整"},
        {"varint with a tenth byte above 1", "VEMSNAP2" + std::string(9, '\xFF') + "\x02", "变长整数溢出"},
        {"version 1 cut inside a number", "VEMSNAP1" + std::string(7, '\0'), "状态文件读写不完整"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(loadFromBytes(c.bytes, source.device.get()));
        EXPECT_EQ(BCScanState::LastError(), c.message);
    }
}

TEST(ScanStateTest, DepthLimitsOfFoldersAndDevices)
{
    Source source(1 << 20);
    // Adds a chain of folders below the root of an otherwise valid snapshot.
    auto chainOfFolders = [&](int depth) {
        Snapshot s = describedSnapshot(source.stream.Bytes());
        std::vector<SnapNode>& nodes = s.devices[0].nodes;
        for (int i = 0; i < depth; ++i) {
            SnapNode n;
            // The first folder hangs below the root at index 0. Each later one takes the last node
            // in the list as its parent, which is the folder pushed in the round before.
            n.parent = i == 0 ? 0 : nodes.size() - 1;
            n.name = u"f";
            n.id = 1000 + i;
            nodes.push_back(n);
        }
        return encodeSnapshot(s);
    };
    // 256 folders below the root are accepted and the next one is refused, which fixes the limit
    // from both sides.
    EXPECT_TRUE(loadFromBytes(chainOfFolders(256), source.device.get())) << BCScanState::LastError();
    EXPECT_FALSE(loadFromBytes(chainOfFolders(257), source.device.get()));
    EXPECT_EQ(BCScanState::LastError(), kStructure);

    auto chainOfDevices = [&](int depth) {
        Snapshot s = describedSnapshot(source.stream.Bytes());
        for (int i = 0; i < depth; ++i) {
            SnapDevice d;
            // The described device has index 0 and the one added in round i has index i + 1, so
            // each new device is the child of the one before it.
            d.parent = i;
            d.size = 4096;
            d.end = 4096;
            d.nodes.push_back({});
            s.devices.push_back(d);
        }
        return encodeSnapshot(s);
    };
    // 32 levels below the top device load; one more does not.
    EXPECT_TRUE(loadFromBytes(chainOfDevices(32), source.device.get())) << BCScanState::LastError();
    EXPECT_FALSE(loadFromBytes(chainOfDevices(33), source.device.get()));
    EXPECT_EQ(BCScanState::LastError(), kStructure);
}

TEST(ScanStateTest, TheFirstNodeWithAnIdOwnsItInTheIndex)
{
    Source source(1 << 20);
    Snapshot s = describedSnapshot(source.stream.Bytes());
    // The loader accepts the duplicate and keeps both nodes in the tree, but a lookup by ID finds
    // the earlier one.
    s.devices[0].nodes[5].id = 101; // the same ID as a.txt before it
    DevicePtr loaded = loadFromBytes(encodeSnapshot(s), source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    EXPECT_EQ(utf8(loaded->GetFileManager()->FindIndexed(101)->name), "a.txt");
    EXPECT_EQ(dumpCatalogue(loaded->GetFileManager()).find("Résumé.doc") != std::string::npos, true);
}

TEST(ScanStateTest, OlderVersionsLoadWithoutContentChecks)
{
    Source source(1 << 20);
    Snapshot v2 = describedSnapshot(source.stream.Bytes(), 2);
    // A copy with only the version changed, so both encodings describe the same tree.
    Snapshot v1 = v2;
    v1.version = 1;
    v1.checksum = snapshotChecksum(source.stream.Bytes(), 7, 512);
    DevicePtr fromV1 = loadFromBytes(encodeSnapshot(v1), source.device.get());
    ASSERT_TRUE(fromV1) << BCScanState::LastError();
    DevicePtr fromV2 = loadFromBytes(encodeSnapshot(v2), source.device.get());
    ASSERT_TRUE(fromV2);
    DevicePtr fromV3 = loadFromBytes(encodeSnapshot(describedSnapshot(source.stream.Bytes(), 3)), source.device.get());
    ASSERT_TRUE(fromV3) << BCScanState::LastError();
    DevicePtr fromV4 = loadFromBytes(encodeSnapshot(describedSnapshot(source.stream.Bytes())), source.device.get());
    ASSERT_TRUE(fromV4) << BCScanState::LastError();
    // The later versions add content checks, yet the dumps are equal: a dump does not show those
    // fields. They are compared one by one below.
    EXPECT_EQ(dumpTree(fromV1.get()), dumpTree(fromV2.get()));
    EXPECT_EQ(dumpTree(fromV2.get()), dumpTree(fromV3.get()));
    EXPECT_EQ(dumpTree(fromV3.get()), dumpTree(fromV4.get()));
    EXPECT_EQ(fromV2->GetFileManager()->FindIndexed(102)->contentCheck, 0u);
    EXPECT_EQ(fromV3->GetFileManager()->FindIndexed(102)->contentCheck,
              contentCheckOf(resumeContent(source.stream.Bytes())));
    // A state brings back only the kind of check its version records: version 2 has none, version
    // 3 the check of the ends, version 4 the digest.
    EXPECT_EQ(fromV3->GetFileManager()->FindIndexed(102)->contentDigest, 0u);
    EXPECT_EQ(fromV4->GetFileManager()->FindIndexed(102)->contentDigest,
              contentDigestOf(resumeContent(source.stream.Bytes())));

    // Version 1 strings carry one code unit per number, none above 0xFFFF.
    std::string bytes = encodeSnapshot(v1);
    // Encodes the name alone to find where it lies in the snapshot.
    SnapshotEncoder name(1);
    name.string(u"a.txt");
    const size_t at = bytes.find(name.out());
    ASSERT_NE(at, std::string::npos);
    // Skips the eight-byte length and then four bytes of the first unit, which raises bit 32. A
    // reader that cut the number down to 16 bits would still see 'a' and miss the damage.
    bytes[at + 8 + 4] = 1; // the first unit becomes 0x100000061
    EXPECT_FALSE(loadFromBytes(bytes, source.device.get()));
    EXPECT_EQ(BCScanState::LastError(), kStructure);
}

TEST(ScanStateTest, MatchesSourceReadsOnlyTheHead)
{
    Source source(1 << 20);
    fillCatalogue(source.device.get());
    const std::string saved = saveToBytes(source.device.get());

    // Never opened, so it is refused although its bytes are a valid snapshot.
    MemoryStream closed(saved);
    EXPECT_FALSE(BCScanState::MatchesSource(&closed, source.device.get()));
    EXPECT_EQ(BCScanState::LastError(), kStructure);

    MemoryStream in(saved);
    in.Open(BFileRead, BDeviceImageFile);
    EXPECT_TRUE(BCScanState::MatchesSource(&in, source.device.get())) << BCScanState::LastError();
    std::string checksums;
    putVarint(checksums, snapshotChecksum(source.stream.Bytes(), 7, 512));
    putVarint(checksums, snapshotDataChecksum(source.stream.Bytes(), 0xFFFFFFFFull, 512));
    // The position afterwards shows that nothing past the head was read. The two 1 MiB sizes take
    // three bytes each and the full mask takes five.
    EXPECT_EQ(in.Tell(), 8 + 3 + 3 + 5 + checksums.size()); // magic, sizes, mask, both checksums

    Source other(1 << 20);
    // The first byte lies in the first identity sample.
    other.stream.Bytes()[0] ^= 1;
    MemoryStream again(saved);
    again.Open(BFileRead, BDeviceImageFile);
    EXPECT_FALSE(BCScanState::MatchesSource(&again, other.device.get()));
    EXPECT_STREQ(BCScanState::LastError(), "原始源校验不匹配");
    // Holds the first half of the same byte sequence; the size is what the message names.
    Source smaller(1 << 19);
    MemoryStream third(saved);
    third.Open(BFileRead, BDeviceImageFile);
    EXPECT_FALSE(BCScanState::MatchesSource(&third, smaller.device.get()));
    EXPECT_STREQ(BCScanState::LastError(), "原始源大小不匹配");
}

// A source written over in its data area still matches by its identity, and
// says so; one that did not change says nothing; a version 2 snapshot, which
// sampled no data area, never does.
TEST(ScanStateTest, DataAreaWrittenOverIsToldApart)
{
    Source source(1 << 20);
    fillCatalogue(source.device.get());
    const std::string saved = saveToBytes(source.device.get());
    const std::string v2 = encodeSnapshot(describedSnapshot(source.stream.Bytes(), 2));
    auto matches = [&](const std::string& bytes, bool& changed) {
        MemoryStream in(bytes);
        in.Open(BFileRead, BDeviceImageFile);
        // Starts out true so that a false afterwards must have been written by MatchesSource.
        changed = true;
        return BCScanState::MatchesSource(&in, source.device.get(), &changed);
    };
    bool changed = true;
    EXPECT_TRUE(matches(saved, changed)) << BCScanState::LastError();
    EXPECT_FALSE(changed);

    // The seventh of the 29 data samples: far from the identity's three.
    const uint64_t seventh = samplePosition(3 + 6, 1 << 20) / 512 * 512;
    source.stream.Bytes()[seventh + 100] ^= 0x5A;
    EXPECT_TRUE(matches(saved, changed)) << BCScanState::LastError();
    EXPECT_TRUE(changed);
    // Load compares the identity only, so a changed data area does not keep the state from
    // opening.
    EXPECT_TRUE(loadFromBytes(saved, source.device.get())) << "the state still loads";
    EXPECT_TRUE(matches(v2, changed));
    EXPECT_FALSE(changed);
    source.stream.Bytes()[seventh + 100] ^= 0x5A;

    // The bytes are back to what they were, so only the failing read can cause the answer here.
    // The identity samples lie outside the blocked sector.
    source.stream.FailReadsBetween(seventh, seventh + 512);
    EXPECT_TRUE(matches(saved, changed)) << "the identity samples still read";
    EXPECT_TRUE(changed) << "a data sample that cannot be read is no proof of the same data";
}

// Every file, live or deleted, carries the digest of its content into the
// snapshot; a restored file is told changed once any of its bytes is written
// over, also after the restored tree is saved and loaded again. A version 3
// state keeps its check of the deleted file's two ends.
TEST(ScanStateTest, ContentChecksTellFilesWrittenOverSinceTheScan)
{
    Source source(1 << 20);
    fillCatalogue(source.device.get());
    BFileManager* fresh = source.device->GetFileManager();
    EXPECT_EQ(BCRecovery::CheckFoundFile(fresh, fresh->FindIndexed(102), BString(u"Résumé.doc")),
              BFoundFileCheck::NotChecked)
        << "a file of this session's scan is what the scan read";
    // Saving reads each file's content to work out its digest, and the loaded nodes carry that
    // digest for later comparison.
    DevicePtr loaded = loadFromBytes(saveToBytes(source.device.get()), source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    DevicePtr version3 =
        loadFromBytes(encodeSnapshot(describedSnapshot(source.stream.Bytes(), 3)), source.device.get());
    ASSERT_TRUE(version3) << BCScanState::LastError();
    auto check = [](BCDevice* device, uint64_t id) {
        BFileManager* catalogue = device->GetFileManager();
        BFileInfor* node = catalogue->FindIndexed(id);
        return BCRecovery::CheckFoundFile(catalogue, node, node->name);
    };
    EXPECT_EQ(check(loaded.get(), 102), BFoundFileCheck::Unchanged);
    EXPECT_EQ(check(loaded.get(), 101), BFoundFileCheck::Unchanged);
    EXPECT_EQ(check(loaded.get(), 103), BFoundFileCheck::NotChecked) << "resident data lives in the state";
    EXPECT_EQ(check(version3.get(), 102), BFoundFileCheck::Unchanged);
    EXPECT_EQ(check(version3.get(), 101), BFoundFileCheck::NotChecked) << "version 3 checked no live file";

    std::string& bytes = source.stream.Bytes();
    // Offsets are bytes in the source. now is the answer of the version 4 state, version3 that of
    // the older one after the same damage.
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t id;
        BFoundFileCheck now, version3;
    };
    // Résumé.doc has 5120 bytes from cluster 40, a hole of 1024 and 2856 bytes from cluster 90.
    // Cluster 48 is therefore file offset 4096, which the check of the two ends does not cover but
    // the digest does. Byte 2866 of the last extent is file offset 9010, past the end at 9000, so
    // neither check minds a change there.
    const Case cases[] = {
        {"first block", 40 * 512 + 7, 102, BFoundFileCheck::Changed, BFoundFileCheck::Changed},
        {"last block", 90 * 512 + 2000, 102, BFoundFileCheck::Changed, BFoundFileCheck::Changed},
        {"between the ends", 48 * 512 + 10, 102, BFoundFileCheck::Changed, BFoundFileCheck::Unchanged},
        {"past the file's end", 90 * 512 + 2856 + 10, 102, BFoundFileCheck::Unchanged, BFoundFileCheck::Unchanged},
        {"live file's middle", 14 * 512 + 3, 101, BFoundFileCheck::Changed, BFoundFileCheck::NotChecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes[c.offset] ^= 0x33;
        EXPECT_EQ(check(loaded.get(), c.id), c.now);
        EXPECT_EQ(check(version3.get(), c.id), c.version3);
        // The same XOR a second time restores the byte for the next case.
        bytes[c.offset] ^= 0x33;
    }

    // The byte at file offset 2048 stays damaged while both restored trees are saved. A save that
    // took new digests would accept the damage as the original content.
    bytes[44 * 512] ^= 0x33;
    DevicePtr again = loadFromBytes(saveToBytes(loaded.get()), source.device.get());
    ASSERT_TRUE(again) << BCScanState::LastError();
    EXPECT_EQ(check(again.get(), 102), BFoundFileCheck::Changed)
        << "saving a restored tree keeps what the first scan found";
    DevicePtr again3 = loadFromBytes(saveToBytes(version3.get()), source.device.get());
    ASSERT_TRUE(again3) << BCScanState::LastError();
    bytes[44 * 512] ^= 0x33;
    // Cluster 44 has been put back, so the first byte of cluster 40 is now the only difference
    // from the scanned source.
    bytes[40 * 512] ^= 0x33;
    EXPECT_EQ(check(again3.get(), 102), BFoundFileCheck::Changed) << "an older state's check survives a new save";
    bytes[40 * 512] ^= 0x33;

    // Every read of the deleted file's data now fails, which must be told apart from content that
    // was read and differs.
    source.stream.FailReadsFrom(40 * 512);
    EXPECT_EQ(check(loaded.get(), 102), BFoundFileCheck::Unreadable);
}

// A file larger than 1 MiB is sampled: a block of 4 KiB at the start of every
// 64 KiB and the one that ends the file. A change in a block is told; one
// that lies wholly between two blocks is what the sampling lets pass.
TEST(ScanStateTest, LargeFilesAreSampledAtABoundedSpacing)
{
    Source source(8 << 20);
    BFileManager* catalogue = source.device->GetFileManager();
    catalogue->SetRootID(5);
    // Well above 1 MiB and not a multiple of the block size, so the final block does not fall on
    // the regular spacing.
    const uint64_t size = (3 << 20) + 1000;
    BFileInfor* big = makeNode(u"video.mp4", 200, 5, BFileAttrFile | BFileAttrDeleted, size);
    // Rounds up to whole clusters: 3,146,728 bytes need 6146. The run starts at cluster 2048, byte
    // 1 MiB, and ends inside the 8 MiB source.
    addRun(big, 2048, (size + 511) / 512);
    catalogue->AddFile(big, BCAddNoCheck);
    DevicePtr loaded = loadFromBytes(saveToBytes(source.device.get()), source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    BFileManager* restored = loaded->GetFileManager();
    BFileInfor* node = restored->FindIndexed(200);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->contentDigest, contentDigestOf(source.stream.Bytes().substr(2048 * 512, size)));

    struct Case {
        const char* name;
        uint64_t fileOffset;
        BFoundFileCheck expected;
    };
    // 1 MiB is a multiple of 64 KiB, so a block starts there and its last byte is at +4095. The
    // final case lies 34,096 bytes past that start, beyond the block's 4096 and before the next
    // one at 65,536.
    const Case cases[] = {
        {"first block", 100, BFoundFileCheck::Changed},
        {"block at 1 MiB", (1 << 20) + 4095, BFoundFileCheck::Changed},
        {"last block", size - 1, BFoundFileCheck::Changed},
        {"between two blocks", (1 << 20) + 4096 + 30000, BFoundFileCheck::Unchanged},
    };
    std::string& bytes = source.stream.Bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes[2048 * 512 + c.fileOffset] ^= 0x5A;
        EXPECT_EQ(BCRecovery::CheckFoundFile(restored, node, node->name), c.expected);
        bytes[2048 * 512 + c.fileOffset] ^= 0x5A;
    }
}

// States saved before content checks existed: a carved file is still refused
// once its kind's signature is gone from where it was cut; a file of any
// other catalogue, or of a kind without a signature, is saved as before.
TEST(ScanStateTest, CarvedFilesOfOlderStatesAreCheckedByTheirSignature)
{
    Source source(1 << 20);
    std::string& bytes = source.stream.Bytes();
    bytes.replace(100 * 512, 4, "\xFF\xD8\xFF\xE0");
    // The length is given explicitly because the text holds zero bytes, at which a plain C string
    // would end.
    const std::string pngHead("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    bytes.replace(200 * 512, pngHead.size(), pngHead);
    // Described after the signatures are written in, because its checksum is taken from these
    // bytes.
    Snapshot s = describedSnapshot(bytes, 2);
    // A child over the whole source with the name the factory gives its carving device.
    SnapDevice deep;
    deep.parent = 0;
    deep.size = deep.end = bytes.size();
    deep.showName = u"Deep";
    deep.nodes.push_back({});
    deep.nodes[0].name = u"Deep";
    // The ID is 1000 plus the cluster, so the three files become 1100, 1200 and 1300. Each has
    // four clusters of 512 bytes, exactly its 2048 bytes.
    auto carved = [&](std::u16string name, uint64_t cluster) {
        SnapNode n;
        n.parent = 0;
        n.name = std::move(name);
        n.size = 2048;
        n.id = 1000 + cluster;
        n.attributes = BFileAttrFile;
        n.extents.push_back({1, cluster, 4, ""});
        deep.nodes.push_back(n);
    };
    carved(u"100.jpg", 100);
    carved(u"200.png", 200);
    carved(u"300.kind", 300);
    s.devices.push_back(deep);
    DevicePtr loaded = loadFromBytes(encodeSnapshot(s), source.device.get());
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    BFileManager* catalogue = static_cast<BCDevice*>(loaded->GetChild())->GetFileManager();
    auto check = [&](uint64_t id) {
        BFileInfor* node = catalogue->FindIndexed(id);
        return BCRecovery::CheckFoundFile(catalogue, node, node->name);
    };

    const fs::path previous = fs::current_path();
    // The engine reads its signature file relative to the working directory. The old directory is
    // put back at the end for the tests that follow.
    fs::current_path(VEMTRA_DATA_DIR);
    EXPECT_EQ(check(1100), BFoundFileCheck::Unchanged);
    EXPECT_EQ(check(1200), BFoundFileCheck::Unchanged);
    EXPECT_EQ(check(1300), BFoundFileCheck::NotChecked);
    // Replaces the P of the PNG signature. The other files are untouched.
    bytes[200 * 512 + 1] = 'X';
    EXPECT_EQ(check(1200), BFoundFileCheck::Changed);
    // 200 bytes into the file, behind the signature.
    bytes[100 * 512 + 200] = 'X';
    EXPECT_EQ(check(1100), BFoundFileCheck::Unchanged) << "only the signature is known of an older state";
    BFileManager* volume = loaded->GetFileManager();
    EXPECT_EQ(BCRecovery::CheckFoundFile(volume, volume->FindIndexed(102), BString(u"Résumé.doc")),
              BFoundFileCheck::NotChecked);
    fs::current_path(previous);
}

TEST(ScanStateTest, LastErrorBelongsToTheCallingThread)
{
    Source source(1 << 20);
    // A stream that is not empty makes Save fail, which leaves a known text on this thread.
    MemoryStream busy("x");
    EXPECT_FALSE(BCScanState::Save(source.device.get(), &busy));
    std::string seenByOther = "unset";
    std::thread([&] {
        // Read before this thread makes any call of its own, so a text from the main thread would
        // show up here.
        seenByOther = BCScanState::LastError();
        MemoryStream garbage("VEMSNAP9");
        garbage.Open(BFileRead, BDeviceImageFile);
        // Leaves a different error on the second thread. The main thread's text must still be the
        // one from its own Save.
        BCScanState::Load(&garbage, source.device.get());
    }).join();
    EXPECT_EQ(seenByOther, "");
    EXPECT_EQ(BCScanState::LastError(), "初始化：" + kStructure);
}

TEST(ScanStateTest, DeviceSaveIsTheSnapshot)
{
    Source source(1 << 20);
    fillCatalogue(source.device.get());
    MemoryStream viaDevice;
    ASSERT_TRUE(source.device->Save(&viaDevice));
    // The second save gives the same bytes, so saving through the device also leaves the catalogue
    // as it was.
    EXPECT_EQ(viaDevice.Bytes(), saveToBytes(source.device.get()));
}

} // namespace
} // namespace scan_state_test
