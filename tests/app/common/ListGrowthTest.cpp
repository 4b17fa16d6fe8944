#include <QCoreApplication>
#include <QString>
#include <gtest/gtest.h>

#include <memory>

#include "app/common/ListGrowth.h"

using ovk::ListGrowth;

namespace {

QList<QString> Batch(int first, int count)
{
    QList<QString> batch;
    for (int i = first; i < first + count; ++i)
        batch.append(QString::number(i));
    return batch;
}

bool HoldsInOrder(const QList<QString>& list, int from, int count)
{
    for (int i = 0; i < count; ++i) {
        if (list.at(i) != QString::number(from + i))
            return false;
    }
    return true;
}

} // namespace

// A live scan's batches: the list keeps every item in order through growths
// into blocks made ahead, and grows geometrically, not batch by batch.
TEST(ListGrowth, BatchesKeepTheirItemsAndTheListGrowsByDoubling)
{
    ListGrowth<QString> growth;
    QList<QString> list;
    int growths = 0;
    for (int first = 0; first < 300000; first += 2000) {
        const qsizetype capacityBefore = list.capacity();
        growth.reserve(list, 2000);
        ASSERT_GE(list.capacity(), list.size() + 2000);
        if (list.capacity() != capacityBefore) {
            ++growths;
            EXPECT_GE(list.capacity(), capacityBefore * 2);
        }
        list.append(Batch(first, 2000));
    }
    EXPECT_EQ(list.size(), 300000);
    EXPECT_TRUE(HoldsInOrder(list, 0, 300000));
    EXPECT_LE(growths, 10);
}

// The list is replaced between batches, as a new scan replaces the rows:
// a block made ahead for the old list is used only where it fits.
TEST(ListGrowth, AReplacedListStillGrowsRight)
{
    ListGrowth<QString> growth;
    QList<QString> list;
    for (int first = 0; first < 40000; first += 2000) {
        growth.reserve(list, 2000);
        list.append(Batch(first, 2000));
    }
    // Larger than any block made ahead so far.
    list = Batch(0, 200000);
    growth.reserve(list, 5000);
    list.append(Batch(200000, 5000));
    EXPECT_TRUE(HoldsInOrder(list, 0, 205000));
    // Smaller again.
    list = Batch(7, 10);
    growth.reserve(list, 100000);
    ASSERT_GE(list.capacity(), 100010);
    list.append(Batch(17, 100000));
    EXPECT_TRUE(HoldsInOrder(list, 7, 100010));
}

// As in the window, the thread returns to its event loop between batches, and
// the blocks are made then. Starts queued across a burst of batches that grows
// the list make one block, for the grown list; a start whose owner is gone
// does nothing.
TEST(ListGrowth, QueuedStartsFollowTheListAndLapseWithTheirOwner)
{
    QList<QString> list;
    auto growth = std::make_unique<ListGrowth<QString>>();
    int first = 0;
    for (; first < 60000; first += 2000) {
        growth->reserve(list, 2000);
        list.append(Batch(first, 2000));
        QCoreApplication::processEvents();
    }
    // A burst without a turn of the loop, across a growth.
    for (; first < 140000; first += 2000) {
        growth->reserve(list, 2000);
        list.append(Batch(first, 2000));
    }
    QCoreApplication::processEvents();
    growth->reserve(list, 2000);
    list.append(Batch(first, 2000));
    first += 2000;
    // A growth queues the next block's start; its owner goes before the loop turns.
    const qsizetype capacity = list.capacity();
    while (list.capacity() == capacity) {
        growth->reserve(list, 2000);
        list.append(Batch(first, 2000));
        first += 2000;
    }
    growth.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.size(), first);
    EXPECT_TRUE(HoldsInOrder(list, 0, first));
}
