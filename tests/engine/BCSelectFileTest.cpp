/*
 * Tests the static selection lists of BCSelectFile, one for files and one for folders, along with
 * the file count and total size. AndFileID adds or removes a node according to the check state
 * passed in, and ClearSelectFileID empties both lists. The lists refer to nodes owned elsewhere
 * and outlive a single test, so they have to be emptied while the nodes still exist. The last test
 * also goes through BFileManager, which feeds the same lists.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/BCSelectFile.h"
#include "BFileManagerFakes.h"

using namespace vemtra_test;

namespace {

class BCSelectFileTest : public ::testing::Test {
protected:
    void SetUp() override { BCSelectFile::ClearSelectFileID(); }
    // Runs before the fixture's members are destroyed. Clearing writes to the listed nodes, so
    // they must still be alive at this point.
    void TearDown() override { BCSelectFile::ClearSelectFileID(); }

    BFileInfor* file(uint64_t size)
    {
        // IDs start at 10 and grow with the vector, so files and folders of one test do not share
        // an ID.
        nodes.emplace_back(makeFile(nodes.size() + 10, 5, "f", size));
        return nodes.back().get();
    }
    BFileInfor* folder()
    {
        nodes.emplace_back(makeFolder(nodes.size() + 10, 5, "d"));
        return nodes.back().get();
    }

    std::vector<BReadSnapshot> nodes;
};

TEST_F(BCSelectFileTest, CheckedFilesAndFoldersGoToTheirOwnLists)
{
    BFileInfor* a = file(100);
    BFileInfor* d = folder();
    BCSelectFile::AndFileID(a, BUITreeChecked);
    // For a folder, partly checked is enough to be listed.
    BCSelectFile::AndFileID(d, BUITreePartly);
    EXPECT_EQ(BCSelectFile::GetSelectFileCount(), 1u);
    EXPECT_EQ(BCSelectFile::m_FolderIDList.Count(), 1u);

    BCSelectFile::AndFileID(a, BUITreeUnchecked);
    EXPECT_EQ(BCSelectFile::GetSelectFileCount(), 0u);
    EXPECT_EQ(BCSelectFile::GetAllSelectFileSize(), 0u);

    BCSelectFile::AndFileID(a, BUITreePartly);
    EXPECT_EQ(BCSelectFile::GetSelectFileCount(), 0u) << "a partly checked file is not listed";
    BCSelectFile::AndFileID(d, BUITreeUnchecked);
    // Removing a folder that is no longer listed does nothing.
    BCSelectFile::AndFileID(d, BUITreeUnchecked);
    EXPECT_EQ(BCSelectFile::m_FolderIDList.Count(), 0u);
}

TEST_F(BCSelectFileTest, NewestFirstWithDuplicatesCounted)
{
    BFileInfor* a = file(100);
    BFileInfor* b = file(7);
    BCSelectFile::AndFileID(a, BUITreeChecked);
    BCSelectFile::AndFileID(b, BUITreeChecked);
    BCSelectFile::AndFileID(a, BUITreeChecked);
    ASSERT_EQ(BCSelectFile::GetSelectFileCount(), 3u);
    EXPECT_EQ(BCSelectFile::GetSelectFileID(0), a);
    EXPECT_EQ(BCSelectFile::GetSelectFileID(1), b);
    EXPECT_EQ(BCSelectFile::GetSelectFileID(2), a);
    // The repeated entry counts twice: 100 + 7 + 100.
    EXPECT_EQ(BCSelectFile::GetAllSelectFileSize(), 207u);

    // Unchecking removes the newest entry of that ID.
    BCSelectFile::AndFileID(a, BUITreeUnchecked);
    ASSERT_EQ(BCSelectFile::GetSelectFileCount(), 2u);
    EXPECT_EQ(BCSelectFile::GetSelectFileID(0), b);
    EXPECT_EQ(BCSelectFile::GetSelectFileID(1), a);
}

TEST_F(BCSelectFileTest, ClearResetsEveryListedNode)
{
    BFileInfor* a = file(1);
    BFileInfor* d = folder();
    // Set by hand so that the reset has something to change.
    a->checkState = BUITreeChecked;
    d->checkState = BUITreePartly;
    BCSelectFile::AndFileID(a, BUITreeChecked);
    BCSelectFile::AndFileID(d, BUITreePartly);
    BCSelectFile::ClearSelectFileID();
    EXPECT_EQ(BCSelectFile::GetSelectFileCount(), 0u);
    EXPECT_EQ(BCSelectFile::m_FolderIDList.Count(), 0u);
    EXPECT_EQ(a->checkState, BUITreeUnchecked);
    EXPECT_EQ(d->checkState, BUITreeUnchecked);
}

TEST_F(BCSelectFileTest, CheckingAndUncheckingManyFilesKeepsOrder)
{
    // Large enough that a list rebuilt on every change would not finish.
    constexpr unsigned kCount = 100000;
    std::vector<BFileInfor*> all;
    for (unsigned i = 0; i < kCount; ++i)
        all.push_back(file(1));
    for (BFileInfor* node : all)
        BCSelectFile::AndFileID(node, BUITreeChecked);
    // Starts with the oldest entry, at the far end of a list that runs newest first.
    for (unsigned i = 0; i < kCount; i += 2)
        BCSelectFile::AndFileID(all[i], BUITreeUnchecked);
    ASSERT_EQ(BCSelectFile::GetSelectFileCount(), kCount / 2);
    EXPECT_EQ(BCSelectFile::GetAllSelectFileSize(), kCount / 2);
    // The odd indices remain, newest first: position 0 holds all[99999] and position 49999 holds
    // all[1]. This needs an even kCount; with an odd one the formula would name the unchecked
    // files.
    for (unsigned i = 0; i < kCount / 2; ++i)
        ASSERT_EQ(BCSelectFile::GetSelectFileID(i), all[kCount - 1 - 2 * i]);
}

TEST_F(BCSelectFileTest, ClearingACatalogueDropsItsEntries)
{
    FakeDevice device("C:", 512);
    auto catalogue = std::make_unique<BFileManager>(&device);
    catalogue->SetRootID(5);
    BFileInfor* node = makeFile(20, 5, "kept.txt", 10);
    catalogue->AddFile(node, BCAddNoCheck);
    // Puts the node on the selection list through the catalogue, which is why the count below is 2
    // after a single direct AndFileID call.
    catalogue->SetUITreeNodeState(node, BUITreeChecked);
    BFileInfor* other = file(3);
    BCSelectFile::AndFileID(other, BUITreeChecked);
    ASSERT_EQ(BCSelectFile::GetSelectFileCount(), 2u);

    // Takes the catalogue's own node off the list, while the 3-byte file from the fixture stays.
    // The node pointer is not used after this.
    catalogue->ClearFile();
    ASSERT_EQ(BCSelectFile::GetSelectFileCount(), 1u);
    EXPECT_EQ(BCSelectFile::GetSelectFileID(0), other);
    EXPECT_EQ(BCSelectFile::GetAllSelectFileSize(), 3u);
    BCSelectFile::ClearSelectFileID();
}

} // namespace
