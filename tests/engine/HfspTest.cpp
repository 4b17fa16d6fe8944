/*
 * Builds a small HFS+ volume byte by byte, writes it into an image file and checks that the engine
 * finds it and reads its files back. Big-endian writers feed the record and node builders,
 * makeVolume joins these into a volume, and writeImage places it at a chosen offset. The image is
 * then opened directly as a device or passed to deepScan, and expectCatalogRecords walks the
 * resulting tree and compares contents. Volumes returned by a scan are raw pointers below the
 * opened disk, so the Found holding that disk must outlive their use. Image names are reused, each
 * write replacing the earlier file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/carve/bc_beep.h"
#include "engine/fs/bc_hfsp.h"
#include "support/ImageTestSupport.h"

namespace hfsp_test {
namespace {

namespace {

using image_test::DevicePtr;
using image_test::OpenImage;
using image_test::Utf8;

// A small HFS+ volume laid out as TN1150 describes it: volume header at
// byte 1,024 and its copy 1,024 bytes before the end; allocation, extents
// overflow, catalog and attributes files; catalog records in one leaf node.
constexpr unsigned kBlock = 4096;
// 256 blocks of 4,096 bytes make a volume of 1 MiB.
constexpr unsigned kBlocks = 256;
// Equal to the block size, so B-tree node n lies in block n of its file. makeVolume relies on this
// when it puts the catalog leaf one block after the header node.
constexpr unsigned kNodeSize = 4096;
constexpr unsigned kVolumeBytes = kBlock * kBlocks;

// The ranges must not overlap. Block 0 holds the main volume header and block 255 the copy.
// Leaving block 13 out of notes.txt is what forces that file into two extents.
enum Blocks : unsigned {
    kAllocationBlock = 1,
    kExtentsBlock = 2,
    kCatalogBlock = 3, // header node, then the leaf node
    kAttributesBlock = 7,
    kHelloBlock = 10, // hello.txt: blocks 10-11
    kNotesFirst = 12, // notes.txt: block 12, then block 14
    kNotesSecond = 14,
};

using Bytes = std::vector<unsigned char>;

// HFS+ stores numbers high byte first. Bits above the lowest 16 are dropped.
void be16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

void be32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (24 - 8 * i));
}

void be64(unsigned char* p, uint64_t v)
{
    be32(p, uint32_t(v >> 32));
    be32(p + 4, uint32_t(v));
}

// Values in host order; fork converts them when it stores them.
struct Extent {
    uint32_t start;
    uint32_t count;
};

// Fills an 80-byte fork record: size, total blocks at 12, then extents of 8 bytes from 16 on. The
// record has room for eight extents, and the target must be zeroed beforehand because unused slots
// are left untouched.
void fork(unsigned char* p, uint64_t size, std::initializer_list<Extent> extents)
{
    be64(p, size);
    uint32_t blocks = 0;
    unsigned i = 0;
    for (const Extent& e : extents) {
        be32(p + 16 + 8 * i, e.start);
        be32(p + 20 + 8 * i, e.count);
        blocks += e.count;
        ++i;
    }
    // The total is the sum over the extents: for notes.txt 1 + 1 = 2 blocks.
    be32(p + 12, blocks);
}

// Records from byte 14 on, their offsets stored backwards from the node's end.
void node(unsigned char* n, int8_t kind, uint8_t height, const std::vector<Bytes>& records)
{
    // -1 marks a leaf node and 1 a header node. The links to neighbouring nodes in bytes 0 to 7
    // stay zero, as there is a single leaf.
    n[8] = (unsigned char)kind;
    n[9] = height;
    be16(n + 10, unsigned(records.size()));
    // The node descriptor takes the first 14 bytes, so the first record starts at 14 in any node.
    unsigned at = 14;
    for (size_t i = 0; i < records.size(); ++i) {
        // Record 0 has its offset at byte 4,094, record 1 at 4,092 and so on. Records grow up and
        // offsets grow down with no check between them, so callers must keep them from meeting.
        be16(n + kNodeSize - 2 * (i + 1), at);
        std::copy(records[i].begin(), records[i].end(), n + at);
        at += unsigned(records[i].size());
    }
    // One offset more than there are records: it marks the end of the last one, from which its
    // length follows.
    be16(n + kNodeSize - 2 * (records.size() + 1), at); // free space
}

// Header record, user data record and map record.
void headerNode(unsigned char* n, uint32_t totalNodes, uint32_t leafRecords, unsigned maxKey, unsigned records = 3)
{
    Bytes header(106, 0);
    // A tree without leaf records has depth 0 and no root. Otherwise node 1 is root, first leaf
    // and last leaf at once, which holds as long as one leaf is enough.
    be16(&header[0], leafRecords ? 1 : 0); // depth
    be32(&header[2], leafRecords ? 1 : 0); // root node
    be32(&header[6], leafRecords);
    be32(&header[10], leafRecords ? 1 : 0); // first leaf
    be32(&header[14], leafRecords ? 1 : 0); // last leaf
    be16(&header[18], kNodeSize);
    be16(&header[20], maxKey);
    be32(&header[22], totalNodes);
    // Nodes neither used by the header nor by the leaf: 2 - 1 - 1 = 0 for the catalog.
    be32(&header[26], totalNodes - 1 - (leafRecords ? 1 : 0));
    be32(&header[32], kNodeSize);
    header[37] = 0xCF;
    be32(&header[38], 6);
    // The map record ends at byte 4,080 (14 + 106 + 128 + 3,832), below the four offsets that
    // start at 4,088.
    std::vector<Bytes> parts = {header, Bytes(128, 0), Bytes(kNodeSize - 256 - 8, 0)};
    // With 2 the map record is dropped, which makes the header node malformed for the broken-tree
    // test.
    parts.resize(records);
    node(n, 1, 0, parts);
}

// The stored key length leaves out its own two bytes. For "docs" it is 6 + 8 = 14 in a key of 16
// bytes; an empty name gives 6.
Bytes key(uint32_t parent, const std::u16string& name)
{
    Bytes k(8 + 2 * name.size(), 0);
    be16(&k[0], unsigned(6 + 2 * name.size()));
    be32(&k[2], parent);
    be16(&k[6], unsigned(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        be16(&k[8 + 2 * i], name[i]);
    return k;
}

constexpr uint32_t kDate = 3786912000u; // 2024-01-01 in seconds since 1904

// Type 1 is a folder record. The name and the parent are held in the key, while the data part
// holds the folder's own ID.
Bytes folderRecord(uint32_t parent, const std::u16string& name, uint32_t id)
{
    Bytes r = key(parent, name);
    Bytes data(88, 0);
    be16(&data[0], 1);
    be32(&data[8], id);
    be32(&data[12], kDate);
    be32(&data[16], kDate + 60);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// Leads from an ID back to its parent and name. The key is the item's own ID with an empty name,
// so it sorts before the children of that folder. Type 3 is for folders, 4 for files.
Bytes threadRecord(uint32_t id, uint32_t parent, const std::u16string& name, bool folder = true)
{
    Bytes r = key(id, u"");
    Bytes data(10 + 2 * name.size(), 0);
    be16(&data[0], folder ? 3 : 4);
    be32(&data[4], parent);
    be16(&data[8], unsigned(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        be16(&data[10 + 2 * i], name[i]);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// Type 2 is a file record of 248 bytes. The data fork starts at 88; the resource fork after it
// stays zero, meaning empty.
Bytes fileRecord(uint32_t parent, const std::u16string& name, uint32_t id, uint64_t size,
                 std::initializer_list<Extent> extents)
{
    Bytes r = key(parent, name);
    Bytes data(248, 0);
    be16(&data[0], 2);
    be32(&data[8], id);
    be32(&data[12], kDate);
    // One minute after the creation date, so taking the wrong one of the two fields shows up in
    // the modifiedTime check.
    be32(&data[16], kDate + 60);
    fork(&data[88], size, extents);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// Each line carries its own offset ("hello 0", "hello 8"), so swapped or misplaced blocks change
// the text and are noticed. The last line is cut to reach the exact size.
std::string content(const std::string& seed, size_t size)
{
    std::string text;
    while (text.size() < size)
        text += seed + " " + std::to_string(text.size()) + "\n";
    text.resize(size);
    return text;
}

// 5,000 bytes fill one block and 904 bytes of a second. The 8,000 bytes of the notes below
// likewise need two, one in each extent.
const std::string kHello = content("hello", 5000);
const std::string kNotes = content("notes", 8000);

// Expects 512 zeroed bytes, since reserved fields are not written. lastMounted must have at least
// four characters; exactly four are copied, without a NUL.
void volumeHeader(unsigned char* h, const char* lastMounted)
{
    be16(h, 0x482B);
    // Signature "H+" and the version number that belongs to it.
    be16(h + 2, 4);
    be32(h + 4, 0x100); // unmounted cleanly
    std::memcpy(h + 8, lastMounted, 4);
    be32(h + 16, kDate);
    be32(h + 20, kDate);
    be32(h + 32, 2); // files
    be32(h + 36, 1); // folders
    be32(h + 40, kBlock);
    be32(h + 44, kBlocks);
    be32(h + 48, kBlocks - 16);
    be32(h + 64, 19); // next catalog ID
    // Four fork records, 80 bytes apart: allocation, extents overflow, catalog and attributes.
    // They must agree with the blocks that makeVolume fills.
    fork(h + 112, kBlock, {{kAllocationBlock, 1}});
    fork(h + 192, kBlock, {{kExtentsBlock, 1}});
    fork(h + 272, 2 * kBlock, {{kCatalogBlock, 2}});
    fork(h + 352, kBlock, {{kAttributesBlock, 1}});
}

// The defaults describe a sound volume, and a test changes the one field it is about.
struct VolumeOptions {
    bool mainHeader = true;
    unsigned catalogHeaderRecords = 3;
    const char* lastMounted = "10.0";
};

Bytes makeVolume(const VolumeOptions& options = {})
{
    Bytes v(kVolumeBytes, 0);
    unsigned char header[512] = {};
    volumeHeader(header, options.lastMounted);
    if (options.mainHeader)
        std::copy(header, header + 512, &v[1024]);
    // Written in both cases: with mainHeader off, this copy alone leads to the volume.
    std::copy(header, header + 512, &v[kVolumeBytes - 1024]);
    v[kAllocationBlock * kBlock] = 0xFF;
    headerNode(&v[kExtentsBlock * kBlock], 1, 0, 10);
    // The 8 must match the number of records put into the leaf below. The largest key, 516, is 6 +
    // 2 x 255 for the longest name.
    headerNode(&v[kCatalogBlock * kBlock], 2, 8, 516, options.catalogHeaderRecords);
    // Leaf records must be in ascending key order, by parent ID and then by name: (1, VEMHFSP),
    // (2, empty), (2, docs), (2, notes.txt), (16, empty), (16, hello.txt), then 17 and 18. A new
    // record has to go in at its sorted place.
    node(&v[(kCatalogBlock + 1) * kBlock], -1, 1,
         {folderRecord(1, u"VEMHFSP", 2), threadRecord(2, 1, u"VEMHFSP"), folderRecord(2, u"docs", 16),
          fileRecord(2, u"notes.txt", 18, kNotes.size(), {{kNotesFirst, 1}, {kNotesSecond, 1}}),
          threadRecord(16, 2, u"docs"), fileRecord(16, u"hello.txt", 17, kHello.size(), {{kHelloBlock, 2}}),
          threadRecord(17, 16, u"hello.txt", false), threadRecord(18, 2, u"notes.txt", false)});
    headerNode(&v[kAttributesBlock * kBlock], 1, 0, 264);
    std::copy(kHello.begin(), kHello.end(), &v[kHelloBlock * kBlock]);
    // The first 4,096 bytes go to block 12 and the other 3,904 to block 14. Reading straight on
    // from block 12 would return zeros from block 13.
    std::copy(kNotes.begin(), kNotes.begin() + kBlock, &v[kNotesFirst * kBlock]);
    std::copy(kNotes.begin() + kBlock, kNotes.end(), &v[kNotesSecond * kBlock]);
    return v;
}

std::string writeImage(const std::string& name, const Bytes& volume, unsigned long long at, unsigned long long size)
{
    const std::string path = (std::filesystem::current_path() / name).string();
    // The image around the volume is zero. The volume must fit, at + volume.size() <= size, as the
    // copy below does not check it.
    Bytes image(size, 0);
    std::copy(volume.begin(), volume.end(), image.begin() + long(at));
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before anyone opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return path;
}

// Walks the children depth first and records paths such as "/docs/hello.txt"; the starting folder
// itself is not listed. Of two equal paths the later one wins. The nodes still belong to the
// catalogue.
void collect(BFileInfor* folder, const std::string& path, std::map<std::string, BFileInfor*>& out)
{
    for (BFileInfor* child = folder->child; child; child = child->brother) {
        const std::string childPath = path + "/" + Utf8(child->name);
        out[childPath] = child;
        if (BFileInfor::IsDirectory(child))
            collect(child, childPath, out);
    }
}

std::string readAll(BFileManager* catalogue, BFileInfor* node)
{
    // Reads whole blocks, so the buffer is rounded up: 5,000 bytes need 8,192. The surplus is cut
    // off again after the read.
    std::string data((node->size + kBlock - 1) / kBlock * kBlock, '\0');
    // A failed read comes back as text that differs from the expected contents, so the caller's
    // comparison fails and shows the reason.
    if (!catalogue->ReadFile(node, 0, reinterpret_cast<unsigned char*>(data.data()), unsigned(data.size())))
        return "read failed";
    data.resize(node->size);
    return data;
}

// The volumes are children of a device below disk, so disk has to stay open while they are used.
struct Found {
    DevicePtr disk;
    std::vector<BCDevice*> volumes;
};

// A byte range of the image as a device of its own, with the geometry of the
// volume it holds when the device layer identifies one.
BCDevice* partitionOf(BCDevice* disk, unsigned long long start, unsigned long long end)
{
    auto* partition = static_cast<BCDevice*>(disk->CreateChild(start, end, disk->GetSectorSize(), 0, BFsUnknown));
    if (!partition)
        return nullptr;
    BVolumeBrief brief;
    partition->GetVolumeBrief(brief);
    unsigned long long firstClusterOffset = 0;
    unsigned long long size = 0;
    BFileSystemType fs = BFsUnknown;
    // When a file system is recognised, its cluster size goes straight into the brief, followed by
    // offset and type. Otherwise the partition keeps the brief it was created with.
    if (BCDevice::GetVolumeInfor(partition, brief.clusterSize, firstClusterOffset, size, fs)) {
        brief.firstClusterOffset = firstClusterOffset;
        brief.fileSystemType = fs;
        partition->SetVolumeBrief(brief);
    }
    return partition;
}

// Scans the image, or the range [start, end) of it as a device of its own.
Found deepScan(const std::string& path, unsigned long long start = 0, unsigned long long end = 0)
{
    // Failures are reported with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
    // function that returns a value. The caller then sees an empty list of volumes.
    Found found;
    found.disk = OpenImage(path);
    if (!found.disk) {
        ADD_FAILURE() << "cannot open " << path;
        return found;
    }
    // An end of 0 stands for the whole image, in which case start is ignored.
    BCDevice* scanned = end ? partitionOf(found.disk.get(), start, end) : found.disk.get();
    if (!scanned) {
        ADD_FAILURE() << "no device at " << start;
        return found;
    }
    image_test::CountingCallback callback;
    BList<BCParserType> parsers;
    parsers.Append(BCParserHFSP);
    // The parser list has to be set before Scan. The object is given up through Release, not
    // delete, and callback must live until then.
    BCDeep* deep = new BCDeep(scanned, &callback);
    deep->InitParser(parsers);
    deep->Scan();
    deep->Release();
    // Results appear as children of the scanned device, not necessarily of the disk. Children of
    // another type are passed over.
    for (IBDevice* child = scanned->GetChild(); child; child = child->GetBrother()) {
        if (child->GetFileSystemType() == BFsHFSP)
            found.volumes.push_back(static_cast<BCDevice*>(child));
    }
    return found;
}

std::string run(const std::string& command)
{
    std::string out;
    // Closes the pipe on return. If it cannot be opened, the loop is skipped and the result is
    // empty, the same as for a command without output.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char chunk[4096];
    size_t n;
    while (pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
        out.append(chunk, n);
    return out;
}

// The folder and the two files of the built volume, with their contents.
void expectCatalogRecords(BCDevice* volume)
{
    BFileManager* catalogue = volume->GetFileManager();
    void* root = nullptr;
    // A failed ASSERT leaves just this helper; the calling test carries on.
    ASSERT_TRUE(catalogue->GetRoot(root));
    std::map<std::string, BFileInfor*> nodes;
    collect(static_cast<BFileInfor*>(root), "", nodes);
    // Presence is checked before indexing, because operator[] would insert a null node for an
    // unknown path.
    ASSERT_TRUE(nodes.count("/docs"));
    EXPECT_TRUE(BFileInfor::IsDirectory(nodes["/docs"]));
    ASSERT_TRUE(nodes.count("/docs/hello.txt"));
    ASSERT_TRUE(nodes.count("/notes.txt"));
    EXPECT_EQ(readAll(catalogue, nodes["/docs/hello.txt"]), kHello);
    EXPECT_EQ(readAll(catalogue, nodes["/notes.txt"]), kNotes) << "two extents";
    EXPECT_EQ(nodes["/notes.txt"]->modifiedTime, kDate + 60 - 2082844828ull);
    // A folder whose parent is known must not be listed among the orphans as well.
    EXPECT_FALSE(nodes.count("/NoParentFolder/docs"));
}

// An independent reader agrees that the hand-built volume is HFS+.
TEST(Hfsp, TheBuiltVolumeReadsWithTheSleuthKit)
{
    // Empty output means that neither tool was found, so the test is skipped and not failed.
    if (run("command -v fls icat 2>/dev/null").empty())
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    const std::string image = writeImage("hfsp-tsk.img", makeVolume(), 0, kVolumeBytes);
    const std::string listing = run("fls -r -p -f hfs '" + image + "'");
    // The tab before and the newline after make sure that the full path is matched, not the tail
    // of a longer one.
    EXPECT_NE(listing.find("\tdocs/hello.txt\n"), std::string::npos) << listing;
    // For HFS+ the tool takes catalog IDs as file numbers: 17 is hello.txt and 18 notes.txt.
    EXPECT_EQ(run("icat -f hfs '" + image + "' 17"), kHello);
    EXPECT_EQ(run("icat -f hfs '" + image + "' 18"), kNotes);
}

TEST(Hfsp, AVolumeImageIsIdentifiedWithItsSize)
{
    struct Case {
        const char* lastMounted;
        bool identified;
    };
    // The last-mounted field decides here: an unfamiliar value such as "ABCD" leaves an otherwise
    // sound volume unidentified.
    for (const Case& c : {Case{"10.0", true}, Case{"HFSJ", true}, Case{"ABCD", false}}) {
        SCOPED_TRACE(c.lastMounted);
        VolumeOptions options;
        options.lastMounted = c.lastMounted;
        const DevicePtr device = OpenImage(writeImage("hfsp-volume.img", makeVolume(options), 0, kVolumeBytes));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetFileSystemType() == BFsHFSP, c.identified);
        if (c.identified) {
            EXPECT_EQ(device->GetType(), BDeviceImageVolume);
            EXPECT_EQ(device->GetSize(), kVolumeBytes);
            EXPECT_EQ(device->GetClusterSize(), kBlock);
            EXPECT_EQ(Utf8(device->GetShowName()), "PartitionImg(HFSP)");
        }
    }
}

// Inside a larger disk image: found by its main header, or by the alternate
// one alone; seen twice, it is one volume.
TEST(Hfsp, DeepScanFindsTheVolumeAndItsCatalogRecords)
{
    constexpr unsigned long long kAt = 192 * 1024;
    // Without the main header the start has to be worked out from the copy. That lies at 196,608 +
    // 1,048,576 - 1,024 = 1,244,160; adding 1,024 and taking off the volume size gives 196,608
    // again. With both headers present the two results coincide and must be merged into one
    // volume.
    for (bool mainHeader : {true, false}) {
        SCOPED_TRACE(mainHeader ? "main header" : "alternate header only");
        VolumeOptions options;
        options.mainHeader = mainHeader;
        const Found found = deepScan(writeImage("hfsp-disk.img", makeVolume(options), kAt, 4 * kVolumeBytes));
        ASSERT_EQ(found.volumes.size(), 1u);
        BCDevice* volume = found.volumes[0];
        EXPECT_EQ(volume->GetStartOffset(), kAt);
        EXPECT_EQ(volume->GetSize(), kVolumeBytes);
        EXPECT_EQ(volume->GetClusterSize(), kBlock);
        EXPECT_EQ(Utf8(volume->GetVolumeLabel()), "VEMHFSP");
        expectCatalogRecords(volume);
    }
}

// A partition device that starts inside the image: one that begins 128 KiB
// before the volume, in which the volume is found, and one that is the
// volume, known as such before the scan. Either way the volume lies at its
// place in the image and its files read back intact.
TEST(Hfsp, DeepScanOfAPartitionPlacesTheVolumeInTheImage)
{
    constexpr unsigned long long kAt = 192 * 1024;
    struct Case {
        const char* name;
        unsigned long long start;
        unsigned long long end;
        bool known;
    };
    // In the first case the volume starts 131,072 bytes into the partition, yet its start offset
    // must be 196,608, counted from the beginning of the image. Adding the partition's start
    // twice, or not at all, would fail here.
    for (const Case& c : {Case{"volume inside the partition", 64 * 1024, 4 * kVolumeBytes, false},
                          Case{"partition is the volume", kAt, kAt + kVolumeBytes, true}}) {
        SCOPED_TRACE(c.name);
        const Found found = deepScan(writeImage("hfsp-partition.img", makeVolume(), kAt, 4 * kVolumeBytes), c.start,
                                     c.end);
        ASSERT_EQ(found.volumes.size(), 1u);
        BCDevice* volume = found.volumes[0];
        EXPECT_EQ(volume->GetStartOffset(), kAt);
        // Size and label are checked only where the scan itself discovered the volume.
        if (!c.known) {
            EXPECT_EQ(volume->GetSize(), kVolumeBytes);
            EXPECT_EQ(Utf8(volume->GetVolumeLabel()), "VEMHFSP");
        }
        expectCatalogRecords(volume);
    }
}

TEST(Hfsp, ABrokenBTreeHeaderNodeLeavesNoVolume)
{
    VolumeOptions options;
    // Both volume headers are intact and point to the same catalog, whose header node has two
    // records instead of three. Headers alone must not be enough to report a volume.
    options.catalogHeaderRecords = 2;
    const Found found = deepScan(writeImage("hfsp-broken.img", makeVolume(options), 64 * 1024, 2 * kVolumeBytes));
    EXPECT_TRUE(found.volumes.empty());
}

TEST(Hfsp, StructureHelpers)
{
    BCForkData data{};
    // Slot 1 stays empty between two used ones. The expected list of two runs shows that an empty
    // slot is skipped and does not end the list.
    data.extents[0] = {12, 1};
    data.extents[2] = {14, 3};
    BCRunList* runs = BCHFSP::MakeRunList(&data);
    ASSERT_NE(runs, nullptr);
    ASSERT_NE(runs->next, nullptr);
    EXPECT_EQ(runs->next->next, nullptr);
    EXPECT_EQ(runs->StartCluster(), 12u);
    EXPECT_EQ(runs->next->StartCluster(), 14u);
    EXPECT_EQ(runs->next->ClusterCount(), 3u);
    // The list belongs to the caller, who has to free it.
    BCRunList::FreeAllNode(runs);
    EXPECT_EQ(BCHFSP::MakeRunList(nullptr), nullptr);

    unsigned char tail[4096] = {};
    // The last two bytes of a node hold the offset of its first record, which is 14 (0x000E),
    // right after the descriptor. Taken as a 2,048-byte node, the same buffer has zero there and
    // is refused.
    tail[4095] = 0x0E;
    EXPECT_TRUE(BCHFSP::IsValidNodeTail(tail, 4096));
    EXPECT_FALSE(BCHFSP::IsValidNodeTail(tail, 2048));

    unsigned char word[4] = {1, 2, 3, 4};
    // Reverses the bytes in place, turning 1, 2, 3, 4 into 4, 3, 2, 1, as needed to read a
    // big-endian number on a little-endian machine.
    BCHFSP::Change(word, 4);
    EXPECT_EQ(word[0], 4);
    EXPECT_EQ(word[3], 1);
}

} // namespace

} // namespace
} // namespace hfsp_test
