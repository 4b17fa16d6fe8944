/*
 * Drives BFileManager through its two ways of adding nodes, its waiting lists, and saving and
 * loading, with an in-memory device and a recording callback. AddFile attaches a node whose parent
 * is known and otherwise parks it until ProcessNoParentFolder places it or ClearNoParentList frees
 * it, whereas AddFileFast attaches at once in the cases here. The fixture sets the callback and
 * root ID before a test body adds anything. Further tests cover paths, check states, generations
 * that tell stale nodes from live ones, and the record form that MemorySerialize keeps in a byte
 * vector.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BCSelectFile.h"
#include "engine/core/BCSerialize.h"
#include "engine/core/BCTime.h"
#include "BFileManagerFakes.h"

using namespace vemtra_test;

namespace {

// A node that names this ID as its parent goes straight under the root, so it does not wait.
constexpr uint64_t kRoot = 5;

// The device and callback are declared before the catalogue, so they are built first and destroyed
// last. The manager is given pointers to both, and changing the member order would leave it with
// dangling ones during its destructor.
class CatalogueTest : public ::testing::Test {
protected:
    CatalogueTest() : device("C:", 512), catalogue(std::make_unique<BFileManager>(&device))
    {
        catalogue->SetCallback(&callback);
        catalogue->SetRootID(kRoot);
    }
    // The selection is reached through a static call, not through the catalogue, so it is cleared
    // here to keep one test from affecting the next.
    ~CatalogueTest() override { BCSelectFile::ClearSelectFileID(); }

    BFileInfor* root() { return catalogue->GetRootNode(); }
    BFileInfor* orphans() { return catalogue->GetOrphanFolder(); }
    // The search starts at the root, so a node that is still waiting for its parent is not
    // expected to turn up.
    BFileInfor* find(uint64_t id) { return catalogue->Find(root(), id); }

    FakeDevice device;
    RecordingCallback callback;
    std::unique_ptr<BFileManager> catalogue;
};

// ------------------------------------------------------------ acceptance

struct FilterCase {
    const char* what;
    std::u16string name;
    uint64_t size;
    bool withExtents;
    uint64_t id;
    bool accepted;
    // Null skips the name comparison, as for the 1024-character name; rejected cases never get as
    // far as using it.
    const char* storedName;
};

TEST_F(CatalogueTest, AddFileFiltersNamesSizesAndIds)
{
    const std::u16string longest(1024, u'n');
    const FilterCase cases[] = {
        {"plain", u"a.txt", 10, true, 20, true, "a.txt"},
        {"only NULs", std::u16string(3, u'\0'), 10, true, 21, false, ""},
        {"NUL ends the name", std::u16string(u"ab\0cd", 5), 10, true, 22, true, "ab"},
        {"leading full stop dropped", u".profile", 10, true, 23, true, "profile"},
        {"leading full stop, 4096 bytes", u"._a.jpg", 4096, true, 24, false, ""},
        {"single full stop", u".", 10, true, 25, false, ""},
        {"1024 characters", longest, 10, true, 26, true, nullptr},
        {"1025 characters", longest + u"n", 10, true, 27, false, ""},
        {"exactly 16 GiB", u"big.bin", kMaxFoundFileSize, true, 28, true, "big.bin"},
        {"one byte over 16 GiB", u"huge.bin", kMaxFoundFileSize + 1, true, 29, false, ""},
        {"empty file", u"zero.bin", 0, true, 30, false, ""},
        {"no extents", u"lost.bin", 10, false, 31, false, ""},
        {"own parent", u"self.bin", 10, true, kRoot, false, ""},
        {"refused by the owner", u"skip.me", 10, true, 33, false, ""},
    };
    callback.rejectName = "skip.me";
    // The cases share one catalogue and use different IDs, so nodes accepted earlier stay in the
    // tree and are counted together at the end.
    for (const FilterCase& c : cases) {
        BFileInfor* node = makeFile(c.id, kRoot, "", c.size, {{100, 1}});
        // The name is set with an explicit length because some cases contain NUL characters, and a
        // plain C string would end at the first one before the manager saw it.
        node->name = BString(c.name.data(), int(c.name.size()));
        // The run list is freed before the pointer is cleared, since the node is its only holder
        // at this point.
        if (!c.withExtents) {
            BCRunList::FreeAllNode(node->runList);
            node->runList = nullptr;
        }
        catalogue->AddFile(node, BCAddNoCheck);
        // The case that is its own parent uses the root's ID, so a lookup would find the root and
        // look like an acceptance. It is treated as not stored, and the child count after the loop
        // confirms that nothing was added.
        BFileInfor* stored = c.id == kRoot ? nullptr : find(c.id);
        EXPECT_EQ(stored != nullptr, c.accepted) << c.what;
        if (stored && c.storedName) {
            EXPECT_EQ(text(stored->name), c.storedName) << c.what;
        }
    }
    // The accepted IDs are 20, 22, 23, 26 and 28.
    EXPECT_EQ(children(root()).size(), 1u + 5u) << "orphan folder and five files";
}

TEST_F(CatalogueTest, AddFileFastAppliesItsOwnChecks)
{
    struct Case {
        const char* what;
        uint64_t size;
        bool withExtents;
        uint32_t attributes;
        bool accepted;
    };
    const Case cases[] = {
        {"file", 10, true, BFileAttrFile, true},
        {"16 GiB", kMaxFoundFileSize, true, BFileAttrLive, true},
        {"over 16 GiB", kMaxFoundFileSize + 1, true, BFileAttrFile, false},
        {"empty", 0, true, BFileAttrFile, false},
        {"no extents", 10, false, BFileAttrFile, false},
        {"neither file nor folder", 10, true, BFileAttrDeleted, false},
        {"folder with a size", 10, false, BFileAttrFolder, false},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        // The ID is raised before use, so the cases get 101 to 107 and each can be recognised
        // although they share the name n.
        BFileInfor* node = makeFile(++id, kRoot, "n", c.size, {{100, 1}}, c.attributes);
        if (!c.withExtents) {
            BCRunList::FreeAllNode(node->runList);
            node->runList = nullptr;
        }
        catalogue->AddFileFast(node);
        // The children are scanned directly, so the result shows where the node sits in the tree
        // and does not depend on the lookup by ID.
        bool present = false;
        for (BFileInfor* child : children(root()))
            present = present || child->id == id;
        EXPECT_EQ(present, c.accepted) << c.what;
    }
    // A duplicate folder ID and a node that is its own parent are refused too.
    catalogue->AddFileFast(makeFolder(200, kRoot, "d"));
    // Folder 200 is already present, so this one is refused and the name again is missing from the
    // list below. The next node names itself as parent and is missing too.
    catalogue->AddFileFast(makeFolder(200, kRoot, "again"));
    catalogue->AddFileFast(makeFile(201, 201, "self", 1));
    EXPECT_EQ(childNames(root()), (std::vector<std::string>{"NoParentFolder", "n", "n", "d"}));
}

TEST_F(CatalogueTest, SecondFolderWithAKnownIdIsRefused)
{
    // Both folders carry ID 10 under the same parent, and the first one keeps its name and place.
    catalogue->AddFile(makeFolder(10, kRoot, "first"), BCAddNoCheck);
    catalogue->AddFile(makeFolder(10, kRoot, "second"), BCAddNoCheck);
    EXPECT_EQ(text(find(10)->name), "first");

    // Waiting folders and bulk-added files also hold IDs a folder may not reuse.
    catalogue->AddFile(makeFolder(11, 999, "waiting"), BCAddNoCheck);
    // Folder 11 is not in the tree yet, only in the waiting list, and that is enough to refuse
    // this one even though its own parent is known.
    catalogue->AddFile(makeFolder(11, kRoot, "clash"), BCAddNoCheck);
    catalogue->AddFileFast(makeFile(12, kRoot, "bulk.dat", 5));
    catalogue->AddFile(makeFolder(12, kRoot, "clash"), BCAddNoCheck);
    EXPECT_EQ(childNames(root()), (std::vector<std::string>{"first", "NoParentFolder", "bulk.dat"}));
    // The refused folder must not have replaced the waiting one or joined it in the list.
    EXPECT_EQ(catalogue->WaitingFolders().count, 1u);
    EXPECT_EQ(text(find(12)->name), "bulk.dat") << "found through the bulk ID set";
}

// ---------------------------------------------------------------- placement

TEST_F(CatalogueTest, FoldersComeFirstNewestFolderAhead)
{
    // Files and folders are added alternately to show that AddFile sorts them: a folder goes to
    // the front of the children and a file to the back. The orphan folder was there first, so
    // later folders end up ahead of it.
    catalogue->AddFile(makeFile(20, kRoot, "one", 1), BCAddNoCheck);
    catalogue->AddFile(makeFolder(10, kRoot, "older"), BCAddNoCheck);
    catalogue->AddFile(makeFile(21, kRoot, "two", 1), BCAddNoCheck);
    catalogue->AddFile(makeFolder(11, kRoot, "newer"), BCAddNoCheck);
    EXPECT_EQ(childNames(root()), (std::vector<std::string>{"newer", "older", "NoParentFolder", "one", "two"}));

    // AddFileFast only appends, so a folder that arrives after a file stays behind it. Code that
    // expects folders first cannot rely on that for nodes added this way.
    catalogue->AddFileFast(makeFolder(30, 10, "fast-folder"));
    catalogue->AddFileFast(makeFile(31, 10, "fast-file", 1));
    catalogue->AddFileFast(makeFolder(32, 10, "fast-folder-2"));
    EXPECT_EQ(childNames(find(10)), (std::vector<std::string>{"fast-folder", "fast-file", "fast-folder-2"}));
    EXPECT_EQ(catalogue->GetNodeCounter(), 3u + 4u + 3u);
    // These are one, two and fast-file, so both ways of adding report files to the callback and
    // neither reports folders.
    EXPECT_EQ(callback.found.size(), 3u) << "files only";
}

// A file cannot have children, so the parent ID is rewritten to the orphan folder's. AddFile does
// this while the node waits, and ProcessNoParentFolder attaches it later; AddFileFast rewrites and
// attaches in one step.
TEST_F(CatalogueTest, FileUnderAFileGoesToTheOrphanFolder)
{
    catalogue->AddFile(makeFile(20, kRoot, "host.bin", 1), BCAddNoCheck);
    catalogue->AddFile(makeFile(21, 20, "inner.bin", 1), BCAddNoCheck);
    ASSERT_EQ(catalogue->WaitingFiles().count, 1u);
    BFileInfor* inner = catalogue->WaitingFiles().GetAt(0);
    EXPECT_EQ(inner->parentId, kNoParentFolderID);
    catalogue->ProcessNoParentFolder();
    EXPECT_EQ(inner->parent, orphans());

    catalogue->AddFileFast(makeFile(22, 20, "fast-inner.bin", 1));
    EXPECT_EQ(childNames(orphans()), (std::vector<std::string>{"inner.bin", "fast-inner.bin"}));
    EXPECT_EQ(children(orphans())[1]->parentId, kNoParentFolderID);
}

TEST_F(CatalogueTest, WaitingNodesAttachAtTheEndOrAreDropped)
{
    catalogue->AddFile(makeFile(30, 10, "early.txt", 1), BCAddNoCheck);
    catalogue->AddFile(makeFolder(11, 12, "child-of-later"), BCAddNoCheck);
    catalogue->AddFile(makeFolder(12, 777, "lost"), BCAddNoCheck);
    // A waiting file is not reported yet; that happens when it gets a place in the tree.
    EXPECT_TRUE(callback.found.empty());
    // The arrival of folder 10 does not pull in early.txt, which named it as parent before. The
    // three nodes keep waiting until ProcessNoParentFolder runs.
    catalogue->AddFile(makeFolder(10, kRoot, "late"), BCAddNoCheck);
    ASSERT_EQ(catalogue->WaitingFiles().count, 1u);
    ASSERT_EQ(catalogue->WaitingFolders().count, 2u);

    catalogue->ProcessNoParentFolder();
    EXPECT_EQ(catalogue->WaitingFiles().count + catalogue->WaitingFolders().count, 0u);
    EXPECT_EQ(childNames(find(10)), (std::vector<std::string>{"early.txt"}));
    // A waiting folder whose parent waits later in the list ends with the orphans.
    EXPECT_EQ(childNames(orphans()), (std::vector<std::string>{"lost", "child-of-later"}));
    // Only early.txt is a file, so placing the two folders adds no entry.
    ASSERT_EQ(callback.found.size(), 1u);
    // The total of 3 is one waiting file plus two waiting folders. Zero is expected twice and the
    // full count once at the end.
    EXPECT_EQ(callback.progress, (std::vector<ProgressEvent>{{0, 3, BProgressBuildingResults},
                                                             {0, 3, BProgressBuildingResults},
                                                             {3, 3, BProgressBuildingResults}}));

    // Earlier reports are removed so that the comparison below sees only those from releasing
    // nodes.
    callback.progress.clear();
    catalogue->AddFile(makeFile(40, 888, "gone.txt", 1), BCAddNoCheck);
    catalogue->AddFile(makeFolder(41, 888, "gone"), BCAddNoCheck);
    catalogue->ClearNoParentList();
    EXPECT_EQ(catalogue->WaitingFiles().count + catalogue->WaitingFolders().count, 0u);
    EXPECT_EQ(find(40), nullptr);
    EXPECT_EQ(callback.progress, (std::vector<ProgressEvent>{{0, 2, BProgressReleasingNodes},
                                                             {2, 2, BProgressReleasingNodes}}));
}

TEST_F(CatalogueTest, ProgressOfAttachingIsReportedEvery256Nodes)
{
    // Parent 50 is never added, so the 300 files wait together and later go to the orphan folder.
    for (uint64_t i = 0; i < 300; ++i)
        catalogue->AddFile(makeFile(1000 + i, 50, "w", 1), BCAddNoCheck);
    catalogue->ProcessNoParentFolder();
    std::vector<uint64_t> done;
    for (const ProgressEvent& event : callback.progress)
        done.push_back(event.done);
    // With 300 nodes, one report falls at 256 and the last gives the full count; the leading zeros
    // are the same two as for a short list.
    EXPECT_EQ(done, (std::vector<uint64_t>{0, 0, 256, 300}));
    EXPECT_EQ(children(orphans()).size(), 300u);
    EXPECT_EQ(callback.found.size(), 300u);
}

// With no callback set, a waiting file whose parent is unknown does not reach the orphan folder,
// unlike in the tests that have one. The missing callback therefore changes the resulting tree and
// not just the reports.
TEST_F(CatalogueTest, WithoutCallbackUnplacedWaitingFilesAreFreed)
{
    catalogue->SetCallback(nullptr);
    catalogue->AddFile(makeFile(30, 10, "nowhere.txt", 1), BCAddNoCheck);
    catalogue->ProcessNoParentFolder();
    EXPECT_TRUE(children(orphans()).empty());
}

// Node 21 matches node 20 in parent, size and first cluster, and its name differs only in case, so
// the two become one. Node 22 starts at cluster 301 and stays separate. Node 23 would match, but
// it is added with BCAddNoCheck and is kept, which leaves three files.
TEST_F(CatalogueTest, SameFileCheckMergesCaseVariants)
{
    catalogue->AddFile(makeFile(20, kRoot, "Photo.JPG", 50, {{300, 1}}), BCAddCheckSame);
    catalogue->AddFile(makeFile(21, kRoot, "photo.jpg", 50, {{300, 1}}), BCAddCheckSame);
    catalogue->AddFile(makeFile(22, kRoot, "photo.jpg", 50, {{301, 1}}), BCAddCheckSame);
    catalogue->AddFile(makeFile(23, kRoot, "photo.jpg", 50, {{300, 1}}), BCAddNoCheck);
    EXPECT_EQ(childNames(root()),
              (std::vector<std::string>{"NoParentFolder", "photo.jpg", "photo.jpg", "photo.jpg"}));
    EXPECT_EQ(children(root())[1]->id, 20u) << "the first node stays and takes the new name";
    // Four files were added and three reported: the merged one is not announced a second time.
    EXPECT_EQ(callback.found.size(), 3u);
}

// BCAddReplace updates the node that has the ID in place, so pointers already held to it stay
// valid while its name, size and extents change. BCAddDropKnown discards the new node if the ID is
// known and adds it otherwise.
TEST_F(CatalogueTest, ReplaceAndDropModesUseTheKnownId)
{
    catalogue->AddFile(makeFile(20, kRoot, "old.txt", 10, {{100, 1}}), BCAddNoCheck);
    BFileInfor* known = find(20);
    catalogue->AddFile(makeFile(20, kRoot, "new.txt", 999, {{200, 2}}), BCAddReplace);
    EXPECT_EQ(find(20), known);
    EXPECT_EQ(text(known->name), "new.txt");
    EXPECT_EQ(known->size, 999u);
    EXPECT_EQ(known->runList->StartCluster(), 200u);

    catalogue->AddFile(makeFile(20, kRoot, "ignored.txt", 5), BCAddDropKnown);
    catalogue->AddFile(makeFile(21, kRoot, "fresh.txt", 5), BCAddDropKnown);
    EXPECT_EQ(text(known->name), "new.txt");
    EXPECT_NE(find(21), nullptr);
    // Files 20 and 21 are each reported once, when first added; the replacement and the dropped
    // node add nothing.
    EXPECT_EQ(callback.found.size(), 2u);
}

TEST_F(CatalogueTest, SetRootIdKeepsEarlierNodesFindable)
{
    catalogue->AddFile(makeFolder(10, kRoot, "docs"), BCAddNoCheck);
    // Setting the same root ID again keeps the tree but empties the index used to find parents.
    // Lookups through the tree still work, which is why the next check passes.
    catalogue->SetRootID(kRoot);
    EXPECT_NE(find(10), nullptr);
    // The folder is no longer indexed, so a child waits, as before.
    catalogue->AddFile(makeFile(20, 10, "a.txt", 1), BCAddNoCheck);
    EXPECT_EQ(catalogue->WaitingFiles().count, 1u);
    // The duplicate is still refused, so that check does not depend on the index that was emptied.
    catalogue->AddFile(makeFolder(10, kRoot, "dup"), BCAddNoCheck);
    EXPECT_EQ(childNames(root()), (std::vector<std::string>{"docs", "NoParentFolder"}));
}

// ----------------------------------------------------------- paths, times

TEST_F(CatalogueTest, PathsAndNames)
{
    catalogue->AddFile(makeFolder(10, kRoot, "Users"), BCAddNoCheck);
    catalogue->AddFile(makeFile(20, 10, "a.txt", 1), BCAddNoCheck);
    BFileInfor* file = find(20);
    // The flag selects the separator, forward slash for true and backslash for false. The show
    // path ends with a separator and leaves out the file's own name.
    EXPECT_EQ(text(catalogue->GetShowPath(file, true)), "C:/Users/");
    EXPECT_EQ(text(catalogue->GetShowPath(file, false)), "C:\\Users\\");
    // The recovery path loses the colon of C:, so the device name can serve as a folder name.
    EXPECT_EQ(text(catalogue->GetRecoveryPath(file, false)), "C\\Users\\");
    EXPECT_EQ(text(catalogue->GetFullFileName(file)), "C:/Users/a.txt");
    EXPECT_EQ(text(catalogue->GetShortFileName(file)), "a.txt");
    // The root has no path above it and gives an empty string, while its full name is the device
    // name without a separator.
    EXPECT_EQ(text(catalogue->GetShowPath(root(), true)), "");
    EXPECT_EQ(text(catalogue->GetFullFileName(root())), "C:");
    EXPECT_EQ(text(catalogue->GetFullFileName(nullptr)), "");

    // This name starts with a colon as well as ending with one, and here the recovery path keeps
    // both, where C: lost its own. The device is declared before its manager so that it is
    // destroyed after it.
    FakeDevice colon(":odd:", 512);
    BFileManager other(&colon);
    other.SetRootID(kRoot);
    other.AddFile(makeFile(20, kRoot, "b", 1), BCAddNoCheck);
    EXPECT_EQ(text(other.GetRecoveryPath(other.Find(other.GetRootNode(), 20), true)), ":odd:/");
}

TEST_F(CatalogueTest, FileTimesNeedAtLeastOneTime)
{
    catalogue->AddFile(makeFile(20, kRoot, "a", 1), BCAddNoCheck);
    BFileInfor* node = find(20);
    BString created, modified;
    // Both times are still unset, so there is nothing to show and the call returns false.
    EXPECT_FALSE(catalogue->GetFileTime(node, created, modified));
    // One time is enough for success, and the unset one comes back as an empty string.
    node->modifiedTime = 1700000000;
    ASSERT_TRUE(catalogue->GetFileTime(node, created, modified));
    EXPECT_EQ(text(created), "");
    // The expected text comes from the same formatting function, so the check does not depend on
    // the time zone or date format of the machine.
    EXPECT_EQ(text(modified), text(BCTime::GetTimeString(1700000000)));
    EXPECT_FALSE(catalogue->GetFileTime(nullptr, created, modified));
}

TEST_F(CatalogueTest, NullIdsAreRefused)
{
    // The variable starts with a known value, so the check after the three refused calls can prove
    // that they left it untouched.
    void* out = root();
    // A null node counts as filtered, so the answer is true here while the calls around it return
    // false.
    EXPECT_TRUE(catalogue->GetFilter(nullptr));
    EXPECT_FALSE(catalogue->GetParentID(nullptr, out));
    EXPECT_FALSE(catalogue->GetChildID(nullptr, out));
    EXPECT_FALSE(catalogue->GetBrotherID(nullptr, out));
    EXPECT_EQ(out, root());
    EXPECT_FALSE(catalogue->SetUITreeNodePointer(nullptr, out));
    EXPECT_FALSE(catalogue->SetUITreeNodeState(nullptr, BUITreeChecked));
    unsigned attributes = 0;
    EXPECT_FALSE(catalogue->syGetFileAttributes(nullptr, attributes));
    EXPECT_EQ(catalogue->GetFileSize(nullptr), 0u);
    unsigned char buffer[512];
    EXPECT_FALSE(catalogue->ReadFile(nullptr, 0, buffer, 512));
    EXPECT_FALSE(catalogue->CreateReadSnapshot(nullptr));

    EXPECT_TRUE(catalogue->GetChildID(root(), out));
    EXPECT_EQ(out, orphans());
    // The orphan folder is the last child. The call returns false but sets the output to null,
    // unlike a call with a null node, which leaves the output alone.
    EXPECT_FALSE(catalogue->GetBrotherID(orphans(), out));
    EXPECT_EQ(out, nullptr);
}

TEST_F(CatalogueTest, ParentStatesFollowTheirChildren)
{
    catalogue->AddFile(makeFolder(10, kRoot, "d"), BCAddNoCheck);
    // Each file starts at the cluster given by its own ID, so the two differ in their extents
    // although they share a name and size.
    for (uint64_t id : {20, 21})
        catalogue->AddFile(makeFile(id, 10, "f", 1, {{id, 1}}), BCAddNoCheck);
    BFileInfor* folder = find(10);
    BFileInfor* a = find(20);
    BFileInfor* b = find(21);

    // Each row changes one file and gives the states expected for its folder and for the root. The
    // rows build on each other, so their order matters: in the fourth, the folder is partly
    // checked only because b is still checked from the second.
    struct Step {
        BFileInfor* node;
        BUITreeState state;
        BUITreeState folderAfter;
        BUITreeState rootAfter;
    };
    const Step steps[] = {
        {a, BUITreeChecked, BUITreePartly, BUITreePartly},
        {b, BUITreeChecked, BUITreeChecked, BUITreePartly}, // the orphan folder stays unchecked
        {a, BUITreePartly, BUITreePartly, BUITreePartly},
        {a, BUITreeUnchecked, BUITreePartly, BUITreePartly},
        {b, BUITreeUnchecked, BUITreeUnchecked, BUITreeUnchecked},
    };
    for (const Step& step : steps) {
        catalogue->SetUITreeNodeState(step.node, step.state);
        // The state is set on the file first, then the folders above are worked out from their
        // children. Reversing the two calls would compute them from the old state.
        catalogue->SetPareNodeState(step.node);
        EXPECT_EQ(folder->checkState, step.folderAfter);
        EXPECT_EQ(root()->checkState, step.rootAfter);
    }
}

// ------------------------------------------------------------ lifetimes

TEST_F(CatalogueTest, ClearFileStartsAFreshTreeAndGeneration)
{
    catalogue->AddFile(makeFolder(10, kRoot, "d"), BCAddNoCheck);
    catalogue->AddFile(makeFile(20, 10, "f", 1), BCAddNoCheck);
    catalogue->AddFile(makeFile(30, 99, "waits", 1), BCAddNoCheck);
    // The pointer is kept on purpose: after ClearFile it dangles and may only be passed together
    // with the old generation.
    BFileInfor* file = find(20);
    const uint64_t before = catalogue->GetGeneration();
    EXPECT_TRUE(BFileManager::IsLive(catalogue.get(), before));

    catalogue->ClearFile();
    EXPECT_NE(catalogue->GetGeneration(), before);
    EXPECT_FALSE(BFileManager::IsLive(catalogue.get(), before));
    // The stale ID is refused by its generation before it is touched.
    EXPECT_FALSE(catalogue->CreateReadSnapshot(file, before));
    EXPECT_FALSE(BFileManager::CreateLiveReadSnapshot(catalogue.get(), file, before));
    // This lookup starts from the new root and does not use the old pointer.
    EXPECT_EQ(find(20), nullptr);
    EXPECT_EQ(childNames(root()), (std::vector<std::string>{"NoParentFolder"}));
    EXPECT_EQ(catalogue->WaitingFiles().count, 1u) << "waiting nodes stay";

    const uint64_t current = catalogue->GetGeneration();
    // Only the address is kept. Once the catalogue is destroyed it serves as a key for IsLive,
    // which has to answer without reading the object behind it.
    BFileManager* gone = catalogue.get();
    catalogue.reset();
    EXPECT_FALSE(BFileManager::IsLive(gone, current));
}

TEST_F(CatalogueTest, ResumedWaitingNodesLeaveNoDanglingEntries)
{
    catalogue->AddFile(makeFolder(10, 50, "waiting-dir"), BCAddNoCheck);
    catalogue->AddFile(makeFile(20, 60, "waiting.txt", 1), BCAddNoCheck);
    // From here on the waiting nodes can be found by ID, so a child may be attached to a folder
    // that has no place in the tree itself.
    catalogue->EnableResumeMerge();
    // The waiting folder is indexed now and takes a child of its own.
    catalogue->AddFile(makeFile(21, 10, "inside.txt", 1), BCAddNoCheck);
    EXPECT_EQ(childNames(catalogue->WaitingFolders().GetAt(0)), (std::vector<std::string>{"inside.txt"}));
    // This frees folder 10 together with inside.txt, which hangs below it and is not in a waiting
    // list of its own.
    catalogue->ClearNoParentList();

    // Nothing may lead to the freed nodes any more.
    catalogue->AddFile(makeFile(22, 10, "later.txt", 1), BCAddNoCheck);
    // The ID and name repeat those of a freed file, and the node must wait as a new one and not be
    // matched to the old. Together with later.txt that makes two.
    catalogue->AddFile(makeFile(20, 60, "waiting.txt", 7), BCAddNoCheck);
    EXPECT_EQ(catalogue->WaitingFiles().count, 2u);
    EXPECT_EQ(find(21), nullptr);
    catalogue->ClearNoParentList();
}

TEST_F(CatalogueTest, ResumedWaitingFoldersCannotFormALoop)
{
    // Each folder names the other as its parent. If both were attached that way, neither could be
    // reached from the root, and building a path by walking up the parents would not end.
    catalogue->AddFile(makeFolder(10, 11, "a"), BCAddNoCheck);
    catalogue->AddFile(makeFolder(11, 10, "b"), BCAddNoCheck);
    catalogue->EnableResumeMerge();
    catalogue->ProcessNoParentFolder();
    for (uint64_t id : {10, 11}) {
        BFileInfor* node = find(id);
        ASSERT_NE(node, nullptr);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: both paths must run through the orphan folder.
        EXPECT_EQ(text(catalogue->GetFullFileName(node)).rfind("C:/NoParentFolder/", 0), 0u);
    }
}

TEST_F(CatalogueTest, RestoredTreeKeepsStoredOrderAndFirstIdWins)
{
    FakeDevice other("D:", 4096);
    BFileManager restored(&other);
    restored.ResetTree();
    BFileInfor* top = makeFolder(7, kUnknownParentID, "D:");
    // The first node has no parent, so it becomes the root, and the manager takes 7 as its root ID
    // from it.
    ASSERT_TRUE(restored.AttachRestoredNode(top, nullptr));
    BFileInfor* orphan = makeFolder(kNoParentFolderID, 7, "NoParentFolder");
    restored.AttachRestoredNode(orphan, top);
    // The manager has to be told which restored node is the orphan folder; attaching it only
    // places it in the tree.
    restored.SetOrphanFolder(orphan);
    restored.AttachRestoredNode(makeFile(9, 7, "first", 1), top);
    restored.AttachRestoredNode(makeFolder(8, 7, "dir"), top);
    // ID 9 is used again. The node is still attached, since a restored tree keeps its stored
    // shape, but lookups go on giving the first one.
    restored.AttachRestoredNode(makeFile(9, 7, "second", 1), top);
    restored.SetRestoredCounts(7, 5);

    EXPECT_EQ(childNames(top), (std::vector<std::string>{"NoParentFolder", "first", "dir", "second"}));
    EXPECT_EQ(text(restored.FindIndexed(9)->name), "first");
    EXPECT_EQ(restored.GetLastChild(top), children(top)[3]);
    EXPECT_EQ(restored.GetRootID(), 7u);
    // Folder 8 was indexed when it was restored, so a file added afterwards in the normal way is
    // attached to it at once and does not wait.
    restored.AddFile(makeFile(30, 8, "new", 1), BCAddNoCheck);
    EXPECT_EQ(childNames(restored.FindIndexed(8)), (std::vector<std::string>{"new"}));
    EXPECT_EQ(children(top)[1]->owner, &restored);
}

// -------------------------------------------------------------- record form

// A serializer that really keeps the records, to check the record form.
class MemorySerialize final : public BCSerialize {
public:
    // The base class gets no target, because the overrides below do the storing and loading in
    // memory.
    MemorySerialize() : BCSerialize(nullptr) {}
    bool BeginSave(unsigned int kind) override
    {
        // The kind goes into the stream as a marker byte and also into a separate list, so a test
        // can check the record order without parsing the bytes.
        bytes.push_back((unsigned char)kind);
        kinds.push_back(kind);
        return true;
    }
    bool Append(void* data, unsigned int length) override
    {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + length);
        return true;
    }
    bool AppendString(BString& value) override
    {
        // The length counts UTF-16 units, not bytes, and takes 4 bytes before the text. The name d
        // therefore needs 4 plus 2 bytes, and GetString doubles the count again when it reads.
        uint32_t length = value.Length();
        Append(&length, 4);
        return Append(const_cast<char16_t*>(value.Buffer()), value.Bytes());
    }
    bool BeginLoad(unsigned int kind) override
    {
        // A different kind leaves the position where it is, so a caller can test for one kind of
        // record and then try another.
        if (at >= bytes.size() || bytes[at] != kind)
            return false;
        ++at;
        return true;
    }
    bool Get(void* data, unsigned int length) override
    {
        // The position never passes the end, so the subtraction cannot wrap, and a request that is
        // too long fails without consuming anything.
        if (bytes.size() - at < length)
            return false;
        std::memcpy(data, bytes.data() + at, length);
        at += length;
        return true;
    }
    bool GetString(BString& value) override
    {
        uint32_t length = 0;
        if (!Get(&length, 4) || bytes.size() - at < length * 2u)
            return false;
        std::u16string units(length, u'\0');
        Get(units.data(), length * 2);
        value = BString(units.data(), int(length));
        return true;
    }
    long long pos() override { return (long long)at; }

    std::vector<unsigned char> bytes;
    std::vector<unsigned> kinds;
    // Only loading moves this position and saving appends at the end, so a stream that was just
    // written can be loaded without rewinding.
    size_t at = 0;
};

TEST_F(CatalogueTest, RecordFormRoundTrips)
{
    catalogue->AddFile(makeFolder(10, kRoot, "d"), BCAddNoCheck);
    catalogue->AddFile(makeFile(20, 10, "a.txt", 3000, {{100, 4}, {300, 2}}), BCAddNoCheck);
    // The empty list leaves the run list null, so the resident one can be put in its place without
    // losing an allocation.
    BFileInfor* small = makeFile(21, kRoot, "small.txt", 5, {});
    small->runList = makeResident("hello");
    catalogue->AddFile(small, BCAddNoCheck);

    MemorySerialize stream;
    ASSERT_TRUE(catalogue->Save(&stream));
    // Header, root, its subtree's sibling chain (d, NoParentFolder, small.txt),
    // d's subtree (a.txt), end.
    EXPECT_EQ(stream.kinds, (std::vector<unsigned>{4, 3, 3, 3, 3, 3, 5}));

    // Loading goes into a separate manager with its own device, so what is found below must come
    // from the stream and not from the first catalogue.
    FakeDevice other("C:", 512);
    BFileManager loaded(&other);
    loaded.Load(&stream);
    EXPECT_EQ(loaded.GetRootID(), kRoot);
    BFileInfor* file = loaded.Find(loaded.GetRootNode(), 20);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text(loaded.GetFullFileName(file)), "C:/d/a.txt");
    // The second extent is checked because it shows that the whole chain was stored, not just its
    // first run.
    EXPECT_EQ(file->runList->next->StartCluster(), 300u);
    BFileInfor* resident = loaded.Find(loaded.GetRootNode(), 21);
    ASSERT_NE(resident, nullptr);
    EXPECT_EQ(resident->runList->ResidentLength(), 5u);
    // The length is passed explicitly, so the comparison does not need a terminator after the
    // content.
    EXPECT_EQ(std::string((const char*)resident->runList->ResidentData(), 5), "hello");
}

TEST_F(CatalogueTest, LegacySerializerStoresAndRestoresNothing)
{
    catalogue->AddFile(makeFile(20, kRoot, "a.txt", 1), BCAddNoCheck);
    BCSerialize legacy(nullptr);
    // Initialising the base class fails, yet saving through it still reports success, so a caller
    // cannot tell from the result of Save that nothing was kept.
    EXPECT_FALSE(legacy.Init(true));
    EXPECT_TRUE(catalogue->Save(&legacy));
    catalogue->Load(&legacy); // must return: the stream never moves
    // Loading from a stream without records leaves the current tree and root ID as they were.
    EXPECT_EQ(catalogue->GetRootID(), kRoot);
    EXPECT_NE(find(20), nullptr);
}

} // namespace
