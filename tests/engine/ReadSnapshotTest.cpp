/*
 * Tests how BFileManager reads file content, copies nodes into read snapshots and merges files
 * found again on a resumed scan. A fake device fills its clusters with a pattern computed from the
 * byte address, so expected data follows from cluster numbers alone. ReadTest joins that device to
 * a catalogue, and MergeTest adds a recording callback on top. The last two tests let a reader
 * thread take snapshots while the main thread merges or clears files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/BCSelectFile.h"
#include "BFileManagerFakes.h"

namespace read_snapshot_test {
namespace {

using namespace vemtra_test;

namespace {

constexpr uint64_t kRoot = 5;
constexpr unsigned kCluster = 512;

using Bytes = std::vector<unsigned char>;

// The pattern depends on the absolute address, so data taken from a wrong cluster can be told from
// the right data.
Bytes clusterBytes(uint64_t cluster, unsigned count = 1)
{
    Bytes out(size_t(count) * kCluster);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = patternByte(cluster * kCluster + i);
    return out;
}

class ReadTest : public ::testing::Test {
protected:
    // The catalogue keeps a pointer to the device, so device is declared first: it is built before
    // the catalogue and destroyed after it.
    ReadTest() : device("C:", kCluster), catalogue(&device) { catalogue.SetRootID(kRoot); }
    // The selected IDs are static and would otherwise carry over into the next test.
    ~ReadTest() override { BCSelectFile::ClearSelectFileID(); }

    BFileInfor* add(BFileInfor* node)
    {
        catalogue.AddFileFast(node);
        // Looks the node up again by ID, so callers should go on with the returned pointer. This
        // needs an ID used only once in the test.
        return catalogue.Find(catalogue.GetRootNode(), node->id);
    }
    // Reads into a buffer prefilled with a marker so that untouched bytes show.
    bool read(BFileInfor* node, uint64_t offset, unsigned length, Bytes& out)
    {
        out.assign(length, 0xEE);
        return catalogue.ReadFile(node, offset, out.data(), length);
    }

    FakeDevice device;
    BFileManager catalogue;
};

// ------------------------------------------------------------ plain extents

TEST_F(ReadTest, ExtentsHolesAndTheEndOfTheFile)
{
    // clusters 10-11, 20, a hole, 30-31; the last cluster is partly used.
    BFileInfor* file = makeFile(20, kRoot, "a.bin", 6 * kCluster - 100, {{10, 2}, {20, 1}, {0, 1}, {30, 2}});
    // Start 0 marks a hole. The file's clusters 0 to 5 therefore map to 10, 11, 20, zeros, 30 and
    // 31.
    file = add(file);
    const Bytes zeros(kCluster, 0);
    // The size ends 100 bytes before the end of cluster 31, yet the whole cluster is expected.
    // Zero filling begins at the next cluster, not at the exact size.
    const Bytes whole = concat({clusterBytes(10, 2), clusterBytes(20), zeros, clusterBytes(30, 2)});

    struct Case {
        const char* what;
        uint64_t offset;
        unsigned length;
        bool ok;
        Bytes expected;
    };
    // Offset and length must be whole clusters for a file with extents. A refused read still has
    // to clear the buffer, while reading past the end succeeds and gives zeros.
    const Case cases[] = {
        {"whole file", 0, 6 * kCluster, true, whole},
        {"across two extents", kCluster, 2 * kCluster, true, concat({clusterBytes(11), clusterBytes(20)})},
        {"hole reads as zeros", 3 * kCluster, kCluster, true, zeros},
        {"past the size is zero-filled", 5 * kCluster, 2 * kCluster, true, concat({clusterBytes(31), zeros})},
        {"wholly past the end", 8 * kCluster, kCluster, true, zeros},
        {"half-cluster offset", kCluster / 2, kCluster, false, zeros},
        {"length not whole clusters", 0, 100, false, Bytes(100, 0)},
    };
    Bytes out;
    for (const Case& c : cases) {
        EXPECT_EQ(read(file, c.offset, c.length, out), c.ok) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST_F(ReadTest, MissingOrUnreadableDataFailsAndIsZeroed)
{
    // Three clusters of size but only two in the extents: the read fails, keeps the part that
    // exists and zeroes the rest.
    BFileInfor* shortExtents = add(makeFile(20, kRoot, "short.bin", 3 * kCluster, {{10, 2}}));
    Bytes out;
    EXPECT_FALSE(read(shortExtents, 0, 3 * kCluster, out));
    EXPECT_EQ(out, concat({clusterBytes(10, 2), Bytes(kCluster, 0)}));

    BFileInfor* file = add(makeFile(21, kRoot, "bad.bin", 3 * kCluster, {{10, 1}, {20, 2}}));
    // The bad byte lies in cluster 21, the second of the extent that starts at 20. A read of
    // cluster 10 alone does not touch it.
    device.FailReadsAt(21 * kCluster + 7);
    EXPECT_FALSE(read(file, 0, 3 * kCluster, out));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 0) << "no stale bytes";
    EXPECT_TRUE(read(file, 0, kCluster, out)) << "the readable part still reads";

    // A cluster size of 0 has to be refused before it is used as a divisor.
    FakeDevice noClusters("C:", 0);
    BFileManager other(&noClusters);
    EXPECT_FALSE(other.ReadFile(file, 0, out.data(), kCluster));
}

TEST_F(ReadTest, LoopingOrAbsurdExtentsEndTheRead)
{
    // With counts of zero the walk never gets forward in the file, and the link back to the first
    // extent means it never meets a null either.
    BFileInfor* looped = add(makeFile(20, kRoot, "loop.bin", 4 * kCluster, {{10, 0}, {11, 0}}));
    looped->runList->next->next = looped->runList;
    Bytes out;
    EXPECT_FALSE(read(looped, 0, kCluster, out));
    // With cluster counts the walk moves on, and stops at its bound.
    looped->runList->SetExtent(10, 1);
    looped->runList->next->SetExtent(20, 1);
    EXPECT_TRUE(read(looped, 0, 2 * kCluster, out));
    // This offset is 2^31 clusters into a ring that advances one cluster per step, so only the
    // limit on steps ends it. The result is a failure, unlike a plain read past the end.
    EXPECT_FALSE(read(looped, uint64_t(1) << 40, kCluster, out));
    // The ring must be opened again, or freeing the chain would not come to a proper end.
    looped->runList->next->next = nullptr;

    // 2^62 clusters of 512 bytes are 2^71 bytes, more than 64 bits hold. The length of the extent
    // must be limited to what is wanted before it is multiplied.
    BFileInfor* huge = add(makeFile(21, kRoot, "huge.bin", 2 * kCluster, {{5, uint64_t(1) << 62}}));
    EXPECT_TRUE(read(huge, 0, 2 * kCluster, out));
    EXPECT_EQ(out, clusterBytes(5, 2));
    // Here the start overflows. 2^62 * 512 wraps to 0, so an unchecked product would read the
    // beginning of the device and report success.
    BFileInfor* far = add(makeFile(22, kRoot, "far.bin", kCluster, {{uint64_t(1) << 62, 1}}));
    EXPECT_FALSE(read(far, 0, kCluster, out));
}

TEST_F(ReadTest, ResidentContentIsReadFromTheOffset)
{
    BFileInfor* node = makeFile(20, kRoot, "small.txt", 11, {});
    // Resident content is stored in the node itself, so offsets and lengths need not be whole
    // clusters, as the reads at 6 and of 5 bytes show.
    node->runList = makeResident("hello world");
    node = add(node);
    Bytes out;
    ASSERT_TRUE(read(node, 0, 16, out));
    // The explicit length 16 is needed because the expected text contains zero bytes: 11
    // characters and 5 zeros.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string("hello world\0\0\0\0\0", 16));
    ASSERT_TRUE(read(node, 6, 8, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string("world\0\0\0", 8));
    ASSERT_TRUE(read(node, 0, 5, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello");

    // The node now claims 20 bytes but holds 11. The missing nine must make the read fail and not
    // pass as zeros.
    node->size = 20; // content shorter than the file
    EXPECT_FALSE(read(node, 0, 32, out));
}

// -------------------------------------------------------- compressed files

// Lays a file out as compressed NTFS data does: 16-cluster units, each stored
// compressed and followed by a hole, stored whole when compression does not
// pay, or left as a hole when all zero. Adjacent runs merge, so runs may span
// units. `splitUnit` has its stored clusters split over two places.
std::vector<Extent> layOutCompressed(FakeDevice& device, const Bytes& content, uint64_t& nextCluster,
                                     size_t splitUnit)
{
    const size_t unitBytes = 16 * kCluster;
    std::vector<Extent> runs;
    // Extends the last run when the new one continues it on the device or when both are holes.
    // Start 0 means a hole, so both starts are tested before they are compared as addresses.
    auto addRun = [&](uint64_t start, uint64_t count) {
        if (!runs.empty()) {
            Extent& last = runs.back();
            const bool bothHoles = !last.start && !start;
            const bool contiguous = last.start && start && last.start + last.count == start;
            if (bothHoles || contiguous) {
                last.count += count;
                return;
            }
        }
        runs.push_back({start, count});
    };
    // Copies the bytes to the next free clusters and returns where they start. Bytes must fit into
    // the given clusters, and the copy is not checked against the size of the device.
    auto store = [&](const Bytes& bytes, uint64_t clusters) {
        const uint64_t start = nextCluster;
        std::memcpy(device.Bytes().data() + start * kCluster, bytes.data(), bytes.size());
        nextCluster += clusters;
        return start;
    };
    for (size_t unit = 0; unit * unitBytes < content.size(); ++unit) {
        Bytes data(unitBytes, 0);
        // The last unit may be partial. Its remainder stays zero, so the compressor sees a full
        // unit each time.
        const size_t take = std::min(unitBytes, content.size() - unit * unitBytes);
        std::copy_n(content.begin() + unit * unitBytes, take, data.begin());
        if (std::all_of(data.begin(), data.end(), [](unsigned char b) { return b == 0; })) {
            addRun(0, 16);
            continue;
        }
        Bytes packed = lzntCompress(data);
        // Rounds up to whole clusters: 1000 packed bytes take 2 clusters, which leaves a hole of
        // 14.
        const uint64_t clusters = (packed.size() + kCluster - 1) / kCluster;
        // A unit that fills all 16 clusters has no hole after it, and that is how a reader knows
        // that it is stored as is. The original data must be written then, not the packed form.
        if (clusters >= 16) {
            addRun(store(data, 16), 16);
            continue;
        }
        // The zeros after the packed data fill the last cluster. A zero chunk header also marks
        // the end of LZNT1 data.
        packed.resize(clusters * kCluster, 0);
        if (unit == splitUnit && clusters >= 2) {
            // The first cluster goes to one place and the rest to another. Without the skipped
            // cluster between them addRun would join both into one run again.
            addRun(store(Bytes(packed.begin(), packed.begin() + kCluster), 1), 1);
            ++nextCluster; // a gap, so the rest lands elsewhere
            addRun(store(Bytes(packed.begin() + kCluster, packed.end()), clusters - 1), clusters - 1);
        } else {
            addRun(store(packed, clusters), clusters);
        }
        // The hole completes the unit to 16 clusters, so that the next unit starts at a multiple
        // of 16 within the file.
        addRun(0, 16 - clusters);
    }
    return runs;
}

Bytes compressibleText(size_t size, unsigned seed)
{
    // The C++ standard fixes the output of mt19937 for a given seed, so the text is the same in
    // each run.
    std::mt19937 random(seed);
    const char* words[] = {"sector ", "cluster ", "record ", "the ", "volume "};
    Bytes out;
    while (out.size() < size) {
        const char* word = words[random() % 5];
        out.insert(out.end(), word, word + strlen(word));
    }
    out.resize(size);
    return out;
}

Bytes noise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(size);
    // Random bytes hardly compress, which leads the layout into the branch for units stored whole.
    for (unsigned char& b : out)
        b = (unsigned char)random();
    return out;
}

TEST_F(ReadTest, CompressedUnitsOfEveryKindRead)
{
    const size_t unit = 16 * kCluster;
    // Six units: text, zeros, two of noise, text again as unit 4, which is to be split, and a last
    // one with only 3000 bytes.
    const Bytes content = concat({compressibleText(unit, 1), Bytes(unit, 0), noise(2 * unit, 2),
                                  compressibleText(unit, 3), compressibleText(3000, 4)});
    uint64_t nextCluster = 2000;
    const std::vector<Extent> runs = layOutCompressed(device, content, nextCluster, 4);
    // Whole-stored units merge with each other and with the start of the
    // next unit's stored clusters; a hole spans a sparse unit.
    ASSERT_TRUE(std::any_of(runs.begin(), runs.end(), [](const Extent& e) { return e.start && e.count > 32; }));
    // Unit 0 leaves a hole after its stored clusters, and the all-zero unit 1 adds 16 more to it.
    // The reader therefore has to cut runs at unit borders itself.
    ASSERT_TRUE(std::any_of(runs.begin(), runs.end(), [](const Extent& e) { return !e.start && e.count > 16; }));

    BFileInfor* node = makeFile(20, kRoot, "packed.txt", content.size(), {}, BFileAttrFile | BFileAttrCompressed);
    node->runList = makeRunList(runs);
    node = add(node);

    // The content has 5 * 8192 + 3000 = 43960 bytes, which rounds up to 86 clusters or 44032
    // bytes. The last 72 bytes must come back as zeros.
    const unsigned wholeLength = unsigned((content.size() + kCluster - 1) / kCluster * kCluster);
    Bytes out;
    ASSERT_TRUE(read(node, 0, wholeLength, out));
    EXPECT_TRUE(std::equal(content.begin(), content.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + content.size(), out.end(), [](unsigned char b) { return b == 0; }));

    struct Window {
        uint64_t offset;
        unsigned length;
    };
    // The windows lie inside the split unit, across the border from text into the zero unit,
    // across both noise units, and at the start of the partial last unit.
    for (const Window w : {Window{4 * unit + 3 * kCluster, 2 * kCluster}, Window{unit - kCluster, 3 * kCluster},
                           Window{2 * unit + 5 * kCluster, unit}, Window{5 * unit, kCluster}}) {
        ASSERT_TRUE(read(node, w.offset, w.length, out)) << w.offset;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + w.offset)) << w.offset;
    }

    // A damaged unit makes its read fail; the rest of the buffer is zeroed.
    device.Bytes()[runs[0].start * kCluster + 1] ^= 0x80;
    // The flipped bit is the top bit of the first LZNT1 chunk header, which says whether the chunk
    // is compressed. Without it the chunk is taken as plain data and the unit no longer decodes.
    EXPECT_FALSE(read(node, 0, 2 * kCluster, out));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 0);
}

// --------------------------------------------------------------- snapshots

TEST_F(ReadTest, SnapshotIsAPrivateCopy)
{
    BFileInfor* node = add(makeFile(20, kRoot, "a.bin", 2 * kCluster, {{10, 1}, {40, 1}}));
    node->createdTime = 99;
    BReadSnapshot snapshot = catalogue.CreateReadSnapshot(node);
    ASSERT_TRUE(snapshot);
    // The snapshot carries what a read needs: owner, size, ID, attributes and its own extents.
    // Name, parent and times are left out, so code that holds a snapshot must not rely on them.
    EXPECT_EQ(snapshot->owner, &catalogue);
    EXPECT_EQ(snapshot->size, node->size);
    EXPECT_EQ(snapshot->id, 20u);
    EXPECT_EQ(snapshot->attributes, node->attributes);
    EXPECT_TRUE(snapshot->name.IsEmpty());
    EXPECT_EQ(snapshot->parentId, kUnknownParentID);
    EXPECT_EQ(snapshot->createdTime, 0u);
    EXPECT_EQ(snapshot->parent, nullptr);
    EXPECT_NE(snapshot->runList, node->runList);

    // Changing the original after the copy must not show. The snapshot still reads clusters 10 and
    // 40, not 77.
    node->runList->SetExtent(77, 1);
    Bytes out(2 * kCluster);
    ASSERT_TRUE(catalogue.ReadFile(snapshot.get(), 0, out.data(), 2 * kCluster));
    EXPECT_EQ(out, concat({clusterBytes(10), clusterBytes(40)}));

    FakeDevice otherDevice("D:", kCluster);
    BFileManager other(&otherDevice);
    EXPECT_FALSE(other.CreateReadSnapshot(node)) << "a node of another catalogue";
}

TEST_F(ReadTest, SnapshotRefusesBrokenExtentChains)
{
    BFileInfor* node = add(makeFile(20, kRoot, "a.bin", kCluster, {{10, 1}, {11, 1}, {12, 1}}));
    BCRunList* third = node->runList->next->next;
    // The ring joins the third extent to the second and leaves out the first, so a check that only
    // looks for the head would miss it.
    third->next = node->runList->next;
    EXPECT_FALSE(catalogue.CreateReadSnapshot(node)) << "a loop";
    third->next = third;
    EXPECT_FALSE(catalogue.CreateReadSnapshot(node)) << "a node pointing at itself";
    // The chain is ended again so that the catalogue can free it.
    third->next = nullptr;

    BFileInfor* resident = makeFile(21, kRoot, "r.bin", 10, {});
    resident->runList = BCRunList::MakeRunList(BRunListResident, 4);
    resident = add(resident);
    const uint16_t tooLong = 65518;
    // The first two bytes of resident data hold its length. The claim of 65518 is far more than
    // the node was made for, and copying by it would read beyond the allocation.
    std::memcpy(resident->runList->data, &tooLong, 2);
    EXPECT_FALSE(catalogue.CreateReadSnapshot(resident));

    std::vector<Extent> many(1000000, Extent{10, 1});
    BFileInfor* longest = makeFile(22, kRoot, "long.bin", kCluster, {});
    longest->runList = makeRunList(many);
    longest = add(longest);
    EXPECT_TRUE(catalogue.CreateReadSnapshot(longest)) << "exactly 1,000,000 extents";
    // One more extent in front makes 1,000,001, just over the limit. It is linked into the node,
    // so it is freed with the rest of the chain.
    BCRunList* extra = BCRunList::MakeRunList(BRunListNormal, 16);
    extra->next = longest->runList;
    longest->runList = extra;
    EXPECT_FALSE(catalogue.CreateReadSnapshot(longest));
}

// ------------------------------------------------------------ resume merge

TEST(ResumeKey, CarvedFilesAreKeyedByPlaceAndType)
{
    FakeDevice deep("deep", kCluster);
    FakeDevice volume("C:", kCluster);
    BFileManager carved(&deep);
    BFileManager structured(&volume);

    struct Case {
        BFileManager* catalogue;
        const char* name;
        const char16_t* key;
    };
    // On the carving device the key is the start cluster and the extension in lower case, taken
    // from the last dot, or the whole name if there is none. The volume uses ID, parent and name
    // instead, although its file starts at cluster 800 too.
    const Case cases[] = {
        {&carved, "123.JPG", u"800:.jpg"},
        {&carved, "a.b.TxT", u"800:.txt"},
        {&carved, "NoDot", u"800:nodot"},
        {&structured, "a.txt", u"7:5:a.txt"},
    };
    for (const Case& c : cases) {
        BReadSnapshot node(makeFile(7, 5, c.name, 10, {{800, 2}}));
        EXPECT_EQ(c.catalogue->ResumeKey(node.get()), c.key) << c.name;
    }
    // Resident data has no start cluster to serve as a place, so even the carving device falls
    // back to ID, parent and name.
    BReadSnapshot resident(makeFile(7, 5, "r.jpg", 10, {}));
    resident->runList = makeResident("x");
    EXPECT_EQ(carved.ResumeKey(resident.get()), u"7:5:r.jpg");
}

class MergeTest : public ReadTest {
protected:
    MergeTest() { catalogue.SetCallback(&callback); }
    RecordingCallback callback;
};

TEST_F(MergeTest, RefoundFileMovesOntoTheKnownNode)
{
    catalogue.AddFile(makeFile(20, kRoot, "a.txt", 100, {{10, 1}}), BCAddNoCheck);
    catalogue.AddFile(makeFile(21, kRoot, "b.txt", 100, {{11, 1}}), BCAddNoCheck);
    catalogue.AddFile(makeFile(21, kRoot, "b.txt", 100, {{11, 1}}), BCAddNoCheck);
    // The four names are a.txt, b.txt twice and the NoParentFolder entry that the root also lists.
    EXPECT_EQ(childNames(catalogue.GetRootNode()).size(), 4u) << "merge off: two nodes";

    catalogue.EnableResumeMerge();
    BFileInfor* known = catalogue.Find(catalogue.GetRootNode(), 20);
    catalogue.SetUITreeNodeState(known, BUITreeChecked);
    // ID, parent and name match the known file, while size, extents, attributes and time differ.
    // After AddFile the catalogue owns this node, so only known is used from there on.
    BFileInfor* again = makeFile(20, kRoot, "a.txt", 700, {{60, 2}}, BFileAttrFile | BFileAttrDeleted);
    again->modifiedTime = 1234;
    callback.found.clear();
    catalogue.AddFile(again, BCAddNoCheck);

    EXPECT_EQ(childNames(catalogue.GetRootNode()).size(), 4u);
    // The pointer taken before the merge stays valid: the new data is moved into the old node, the
    // user's check mark is kept, and the callback reports the old node and not the new one.
    EXPECT_EQ(known->size, 700u);
    EXPECT_EQ(known->attributes, BFileAttrFile | BFileAttrDeleted);
    EXPECT_EQ(known->modifiedTime, 1234u);
    EXPECT_EQ(known->runList->StartCluster(), 60u);
    EXPECT_EQ(known->checkState, BUITreeChecked);
    EXPECT_EQ(callback.found, std::vector<BFileInfor*>{known});

    // Folders are never merged; a file of this run merges into its own twin.
    catalogue.AddFile(makeFolder(30, kRoot, "d"), BCAddNoCheck);
    catalogue.AddFile(makeFolder(30, kRoot, "d"), BCAddNoCheck);
    catalogue.AddFileFast(makeFile(40, kRoot, "new.txt", 5));
    catalogue.AddFileFast(makeFile(40, kRoot, "new.txt", 6));
    EXPECT_EQ(childNames(catalogue.GetRootNode()),
              (std::vector<std::string>{"d", "NoParentFolder", "a.txt", "b.txt", "b.txt", "new.txt"}));
    // AddFileFast merges as well, so the second new.txt replaces the size 5 with 6 and adds no
    // second entry.
    EXPECT_EQ(catalogue.Find(catalogue.GetRootNode(), 40)->size, 6u);
}

TEST_F(MergeTest, KeepsTheNameOfTheKnownCarvedFile)
{
    FakeDevice deep("Deep", kCluster);
    BFileManager carved(&deep);
    carved.SetRootID(0);
    carved.AddFile(makeFile(1, 0, "in-tree.jpg", 10, {{800, 1}}), BCAddNoCheck);
    // Parent 99 does not exist, so this file waits outside the tree. Its extension is folded to
    // lower case, which gives it the same key, 800:.jpg, as the file in the tree.
    carved.AddFile(makeFile(2, 99, "waiting.JPG", 10, {{800, 1}}), BCAddNoCheck);
    carved.EnableResumeMerge();
    // Waiting files come off the stack first, so the waiting one keeps the key.
    carved.AddFile(makeFile(3, 0, "file0003.jpg", 77, {{800, 3}}), BCAddNoCheck);
    BFileInfor* waiting = carved.WaitingFiles().GetAt(0);
    EXPECT_EQ(text(waiting->name), "waiting.JPG");
    // The new data went to the waiting file, which kept its name, and the file in the tree still
    // has its old size. The count of 3 clusters does not matter, since the key uses only the
    // start.
    EXPECT_EQ(waiting->size, 77u);
    EXPECT_EQ(carved.Find(carved.GetRootNode(), 1)->size, 10u);
    carved.ClearNoParentList();
}

TEST_F(MergeTest, SetRootIdRebuildsTheIndexWhileMerging)
{
    catalogue.AddFile(makeFolder(10, kRoot, "docs"), BCAddNoCheck);
    catalogue.EnableResumeMerge();
    // Setting the root again must not lose the folders already present. If docs dropped out of the
    // index, the file with parent 10 would wait in the list and not go under docs.
    catalogue.SetRootID(kRoot);
    catalogue.AddFile(makeFile(20, 10, "a.txt", 1), BCAddNoCheck);
    EXPECT_EQ(catalogue.WaitingFiles().count, 0u);
    EXPECT_EQ(childNames(catalogue.Find(catalogue.GetRootNode(), 10)), std::vector<std::string>{"a.txt"});
}

// ----------------------------------------------------------------- threads

// A reader thread snapshots and reads a node while the scan thread keeps
// moving re-found data onto it. Every read must see one whole version.
TEST_F(MergeTest, SnapshotsRaceMerges)
{
    catalogue.SetCallback(nullptr);
    constexpr unsigned kVersions = 8;
    // The size tells the versions apart: version 3 has 2048 - 3 = 2045 bytes and starts at cluster
    // 1024. Starts are 8 apart and extents 4 long, so no two versions share a cluster.
    auto version = [](unsigned i) { return makeFile(20, kRoot, "race.bin", 4 * kCluster - i, {{1000 + 8 * i, 4}}); };
    catalogue.AddFile(version(0), BCAddNoCheck);
    catalogue.EnableResumeMerge();
    BFileInfor* node = catalogue.Find(catalogue.GetRootNode(), 20);
    // Taken once before the merges begin. The reader goes on using it, so merging must leave the
    // generation as it is.
    const uint64_t generation = catalogue.GetGeneration();

    std::atomic<bool> done{false};
    std::atomic<unsigned> bad{0};
    std::atomic<unsigned> reads{0};
    std::thread reader([&] {
        Bytes out(4 * kCluster);
        // The reader runs on until it has 100 good reads, so the test cannot pass without reading
        // if the writer finishes first.
        while (!done.load() || reads.load() < 100) {
            BReadSnapshot snapshot = catalogue.CreateReadSnapshot(node, generation);
            if (!snapshot || !catalogue.ReadFile(snapshot.get(), 0, out.data(), 4 * kCluster)) {
                ++bad;
                continue;
            }
            // Recovers the version from the size and then checks the content against it. A
            // snapshot with the size of one version and the extents of another would fail here,
            // and a size above 2048 wraps to a large number and is caught as well.
            const unsigned i = unsigned(4 * kCluster - snapshot->size);
            if (i >= kVersions || out != clusterBytes(1000 + 8 * i, 4))
                ++bad;
            ++reads;
        }
    });
    for (unsigned round = 0; round < 3000; ++round)
        catalogue.AddFile(version(round % kVersions), BCAddNoCheck);
    done = true;
    // The thread uses these local variables by reference, so it must end before the counters are
    // judged and go out of scope.
    reader.join();
    EXPECT_EQ(bad.load(), 0u);
}

// A reader holding an ID and its generation races ClearFile: it gets either a
// snapshot of a live node or nothing, never a freed node.
TEST_F(MergeTest, SnapshotsRaceClearFile)
{
    catalogue.SetCallback(nullptr);
    std::mutex published;
    BFileInfor* latest = nullptr;
    uint64_t latestGeneration = 0;
    auto publish = [&] {
        catalogue.AddFile(makeFile(20, kRoot, "x.bin", kCluster, {{10, 1}}), BCAddNoCheck);
        // The pointer and the generation change together under the lock, so the reader never pairs
        // a new node with an old generation.
        std::lock_guard lock(published);
        latest = catalogue.Find(catalogue.GetRootNode(), 20);
        latestGeneration = catalogue.GetGeneration();
    };
    publish();

    std::atomic<bool> done{false};
    std::atomic<unsigned> wrong{0};
    std::thread reader([&] {
        Bytes out(kCluster);
        while (!done.load()) {
            BFileInfor* id;
            uint64_t generation;
            {
                std::lock_guard lock(published);
                id = latest;
                generation = latestGeneration;
            }
            // The node may have been freed since the lock was released, so the pointer serves as
            // an ID and must not be followed before the generation is found to be current. The
            // generation also tells apart a new node that happens to get the same address.
            BReadSnapshot snapshot = BFileManager::CreateLiveReadSnapshot(&catalogue, id, generation);
            // An empty snapshot is a valid answer here, because the catalogue may just have been
            // cleared. Only a snapshot with a failed read or wrong bytes counts as an error.
            if (snapshot && (!catalogue.ReadFile(snapshot.get(), 0, out.data(), kCluster) || out != clusterBytes(10)))
                ++wrong;
        }
    });
    for (unsigned round = 0; round < 2000; ++round) {
        // Between this call and publish the reader still holds the address of a freed node, which
        // is the moment the test is after.
        catalogue.ClearFile();
        publish();
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
}

} // namespace

} // namespace
} // namespace read_snapshot_test
