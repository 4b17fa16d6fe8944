/*
 * Checks two guards for work that can outlive its owner: a hop that carries a callback to an
 * object's thread, and a counter whose tickets go stale. The hop tests queue callbacks and then
 * turn the event loop by hand, since a queued callback runs from there. The ticket test moves the
 * counter on and then destroys it, asking the same old ticket at each stage.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

#include "app/common/Generation.h"
#include "app/common/GuiHop.h"
#include "tests/Patience.h"

using namespace ovk;

TEST(GuiHop, AnOwnerDestroyedBeforeTheEventLoopRunsIsNeverCalled)
{
    auto* gone = new QObject;
    QObject kept;
    int goneCalls = 0;
    int keptCalls = 0;
    hopTo(QPointer<QObject>(gone), [&goneCalls](QObject*) { ++goneCalls; });
    hopTo(QPointer<QObject>(&kept), [&keptCalls](QObject*) { ++keptCalls; });
    delete gone;
    // The hop for the living object was queued second, so its arrival shows that the loop has
    // already passed the dead owner's turn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keptCalls == 1; }, vemtra_test::kPatienceMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(goneCalls, 0);
}

TEST(GuiHop, AHopFromAPoolThreadRunsOnTheGuiThreadWithItsOwner)
{
    QObject owner;
    const QPointer<QObject> guard(&owner);
    std::atomic<QThread*> ranOn{nullptr};
    QObject* calledWith = nullptr;
    QThread* workerThread = nullptr;
    // Not waitForFinished() right away: a pool with an idle thread queues the
    // task, and a waiting caller may take it from the queue and run it itself.
    QFuture<void> work = QtConcurrent::run([guard, &ranOn, &calledWith, &workerThread] {
        workerThread = QThread::currentThread();
        hopTo(guard, [&ranOn, &calledWith](QObject* live) {
            calledWith = live;
            ranOn = QThread::currentThread();
        });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ranOn.load() != nullptr; }, vemtra_test::kPatienceMs));
    // The callback can run before the pool task has returned. Waiting here makes workerThread
    // readable and keeps the captured locals alive until the task ends.
    work.waitForFinished();
    EXPECT_EQ(ranOn.load(), QCoreApplication::instance()->thread());
    EXPECT_NE(workerThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(calledWith, &owner);
}

TEST(Generation, ATicketOfAnEarlierRunIsNotCurrent)
{
    auto generation = std::make_unique<Generation>();
    EXPECT_FALSE(Generation::Ticket().isCurrent()) << "a ticket given by no run";
    const Generation::Ticket first = generation->nextTicket();
    EXPECT_TRUE(first.isCurrent());
    EXPECT_TRUE(generation->isCurrent(first.token()));
    // Starting a new run is what makes the first ticket stale; nothing is done to the ticket
    // itself.
    const Generation::Token second = generation->next();
    EXPECT_NE(second, first.token());
    EXPECT_FALSE(first.isCurrent());
    EXPECT_FALSE(generation->isCurrent(first.token()));
    EXPECT_EQ(generation->ticket().token(), second);
    // A worker may outlive its owner: its ticket still answers, without the owner.
    generation.reset();
    EXPECT_FALSE(first.isCurrent());
}
