/*
 * Checks BList, a linked list with an array of nodes beside it that serves GetAt. The tests look
 * straight at head, tail, index, capacity and count, because each insertion or removal has to keep
 * the chain and the array in step.
 */
#include <gtest/gtest.h>

#include "engine/core/BCList.h"
#include "engine/core/BCString.h"

namespace {

// Growing makes room for the needed count plus 1000: the first element gives 1 + 1000 = 1001, the
// 1002nd gives 1002 + 1000 = 2002.
TEST(BList, IndexGrowsWithHeadroomAndReusesAnExactFit)
{
    BList<int> list;
    list.Append(0);
    EXPECT_EQ(list.capacity, 1001u);
    for (int i = 1; i < 1000; ++i)
        list.Append(i);
    auto* const firstIndex = list.index;
    list.Append(1000); // the 1001st element fits the capacity exactly
    EXPECT_EQ(list.capacity, 1001u);
    // An unchanged pointer shows that the exact fit caused no reallocation.
    EXPECT_EQ(list.index, firstIndex);
    list.Append(1001);
    EXPECT_EQ(list.capacity, 2002u);
    ASSERT_EQ(list.count, 1002u);
    for (unsigned i = 0; i < list.count; ++i)
        ASSERT_EQ(list.GetAt(i), int(i));
    EXPECT_EQ(list.tail->value, 1001);
}

TEST(BList, HeadInsertAndRemovalKeepTheIndexRight)
{
    BList<BString> list;
    list.Append(BString("b"));
    list.Append(BString("c"));
    list.AddHead(BString("a"));
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.GetAt(0).Cmp(BString("a")), 0);
    EXPECT_EQ(list.GetAt(2).Cmp(BString("c")), 0);
    list.RemoveAt(1);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.GetAt(1).Cmp(BString("c")), 0);
    EXPECT_EQ(list.tail->value.Cmp(BString("c")), 0);
    // Removing the last of two elements must move tail back to head; otherwise the next Append
    // would link behind a removed node.
    list.RemoveAt(1);
    EXPECT_EQ(list.tail, list.head);
    list.Append(BString("d"));
    EXPECT_EQ(list.GetAt(1).Cmp(BString("d")), 0);
}

// An emptied list drops its index and capacity too, so the following Append has to build both anew
// from null.
TEST(BList, RemovingTheLastElementResetsTheList)
{
    BList<int> list;
    list.Append(7);
    list.RemoveAt(0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.index, nullptr);
    EXPECT_EQ(list.capacity, 0u);
    list.Append(8);
    EXPECT_EQ(list.GetAt(0), 8);
}

TEST(BList, ClearReturnsToTheConstructedState)
{
    BList<int> list;
    for (int i = 0; i < 5; ++i)
        list.Append(i);
    list.Clear();
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.index, nullptr);
    // Clear must leave indexing switched on, as after construction.
    EXPECT_TRUE(list.indexed);
    list.Append(3);
    EXPECT_EQ(list.GetAt(0), 3);
}

} // namespace
