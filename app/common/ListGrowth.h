#pragma once

#include <QList>

#include <algorithm>
#include <future>

#include "platform/Memory.h"

namespace ovk {

// Grows one list that a live scan keeps appending to on the GUI thread.
// Doubling a list of a hundred thousand rows moves every row into a new
// block, and touching that block's pages for the first time is most of the
// cost: a virtual machine spends microseconds on each page. Once the list
// is half full, a worker makes the next block and touches its pages, so the
// growth itself only moves the rows. One object per list, on one thread.
template <typename T>
class ListGrowth {
public:
    ListGrowth() = default;
    ListGrowth(const ListGrowth&) = delete;
    ListGrowth& operator=(const ListGrowth&) = delete;

    // Makes room for `more` items at the end of `list`. The list grows to
    // twice its size at least, into a block advised as huge pages: faulting
    // in such a block a small page at a time stalls the window.
    void reserve(QList<T>& list, qsizetype more)
    {
        const qsizetype needed = list.size() + more;
        if (needed > list.capacity()) {
            QList<T> grown = takePrepared();
            if (grown.capacity() < needed)
                grown = newBlock(std::max(needed, list.capacity() * 2));
            grown.append(std::move(list));
            list = std::move(grown);
        }
        prepareNext(list);
    }

private:
    // Lists smaller than this grow in well under a millisecond.
    static constexpr qsizetype kPreparedFrom = 16384;

    static QList<T> newBlock(qsizetype size)
    {
        QList<T> block;
        block.reserve(size);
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
        if (m_next.valid() || capacity < kPreparedFrom || list.size() < capacity / 2)
            return;
        m_next = std::async(std::launch::async, [size = capacity * 2] {
            QList<T> block = newBlock(size);
            // The storage past the list's end is raw memory.
            vemtra::platform::prefaultAtLowPriority(block.data(), size_t(block.capacity()) * sizeof(T));
            return block;
        });
    }

    std::future<QList<T>> m_next;
};

} // namespace ovk
