#pragma once

#include <QList>

#include <algorithm>

#include "platform/Memory.h"

namespace ovk {

// Makes room for `more` items at the end of a list that may grow to hundreds
// of thousands of items during a scan. The list grows to twice its size at
// least, into a block advised as huge pages before the items move in:
// faulting in such a block a small page at a time stalls the window.
template <typename T>
void reserveForGrowth(QList<T>& list, qsizetype more)
{
    const qsizetype needed = list.size() + more;
    if (needed <= list.capacity())
        return;
    QList<T> grown;
    grown.reserve(std::max(needed, list.capacity() * 2));
    vemtra::platform::adviseHugePages(grown.data(), size_t(grown.capacity()) * sizeof(T));
    grown.append(std::move(list));
    list = std::move(grown);
}

} // namespace ovk
