#pragma once

#include <QCoreApplication>
#include <QList>
#include <QThread>

#include <algorithm>
#include <future>
#include <memory>

#include "platform/Memory.h"

namespace ovk {

// Grows one list that a live scan keeps appending to on the GUI thread.
// Doubling a list of a hundred thousand rows moves every row into a new
// block, and touching that block's pages for the first time is most of the
// cost: a virtual machine spends microseconds on each page. Once the list
// is half full, a worker makes the next block and touches its pages, so the
// growth itself only moves the rows. One object per list, on one thread.
// The worker starts once that thread is back in its event loop: making the
// block beside the batch that filled the list half slows the batch's own
// work by milliseconds, as both fault pages into one address space.
template <typename T>
class ListGrowth {
public:
    ListGrowth() = default;
    ListGrowth(const ListGrowth&) = delete;
    ListGrowth& operator=(const ListGrowth&) = delete;

    // Makes room for `more` items at the end of `list`. The list grows to
    // twice its size at least. A block made here, on the list's thread, is
    // faulted in by the appends that follow, a small page at a time: a huge
    // page costs a virtual machine tens of milliseconds at its first touch.
    void reserve(QList<T>& list, qsizetype more)
    {
        const qsizetype needed = list.size() + more;
        if (needed > list.capacity()) {
            m_queuedSize = 0;
            QList<T> grown = takePrepared();
            if (grown.capacity() < needed)
                grown = newBlock(std::max(needed, list.capacity() * 2), false);
            grown.append(std::move(list));
            list = std::move(grown);
        }
        prepareNext(list);
    }

private:
    // Lists smaller than this grow in well under a millisecond.
    static constexpr qsizetype kPreparedFrom = 16384;

    // A block made ahead is faulted in whole on a worker: huge pages make
    // that faster and the list's later reads cheaper.
    static QList<T> newBlock(qsizetype size, bool hugePages)
    {
        QList<T> block;
        block.reserve(size);
        if (hugePages)
            vemtra::platform::adviseHugePages(block.data(), size_t(block.capacity()) * sizeof(T));
        return block;
    }

    QList<T> takePrepared()
    {
        // A block still being made is waited for: it is the work the
        // growth would otherwise do itself.
        return m_next.valid() ? m_next.get() : QList<T>();
    }

    void prepareNext(const QList<T>& list)
    {
        const qsizetype capacity = list.capacity();
        if (m_next.valid() || m_queuedSize > 0 || capacity < kPreparedFrom || list.size() < capacity / 2)
            return;
        m_queuedSize = capacity * 2;
        QCoreApplication* application = QCoreApplication::instance();
        if (!application || application->thread() != QThread::currentThread()) {
            startPreparing();
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [this, alive = std::weak_ptr<const bool>(m_alive)] {
                // Of the starts queued across a growth, the first makes the
                // block the newest list needs; the others find nothing to do.
                if (!alive.expired() && m_queuedSize > 0)
                    startPreparing();
            },
            Qt::QueuedConnection);
    }

    void startPreparing()
    {
        const qsizetype size = m_queuedSize;
        m_queuedSize = 0;
        m_next = std::async(std::launch::async, [size] {
            QList<T> block = newBlock(size, true);
            // The storage past the list's end is raw memory.
            vemtra::platform::prefaultAtLowPriority(block.data(), size_t(block.capacity()) * sizeof(T));
            return block;
        });
    }

    std::future<QList<T>> m_next;
    // The size of the block to make once the event loop turns; 0: none.
    qsizetype m_queuedSize = 0;
    // Tells a queued start whether this object still exists.
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace ovk
