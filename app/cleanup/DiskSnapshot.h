#pragma once

#include <QList>
#include <QString>
#include <cstddef>
#include <memory>

#include "app/cleanup/DiskNode.h"
#include "app/cleanup/DiskPathIndex.h"

namespace ovk {

// An analysed folder tree, flattened in pre-order (node 0 is the root) and
// never changed once built, so the list model, the folder tree, running
// filter jobs and saved mode states share it across threads without locks.
struct DiskSnapshot {
    QList<DiskNode> nodes;
    QList<int> files;
    DiskPathIndex pathIndex; // key(path) of every node to its index
};

using DiskSnapshotPtr = std::shared_ptr<const DiskSnapshot>;

// How many threads build a snapshot, and about how many nodes each takes at
// a time; fewer than two threads build it in one pass.
struct DiskSnapshotSplit {
    unsigned threads = 1;
    size_t pieceNodes = 4096;
};

// The lookup key of a path in a snapshot: the cleanup side's path key.
QString key(const QString& path);
// Base-1024 size text: "0 B", "1023 B", "1.00 KB", … up to TB.
QString bytesText(quint64 bytes);

} // namespace ovk
