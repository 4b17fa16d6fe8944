#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>

namespace ovk {

// One file or folder of an analysed tree. Folder sizes and counts cover
// everything analysed below them; links between nodes are indices.
struct DiskNode {
    // The name is nearly always the path's last part: it is read from the
    // path rather than stored, which spares a text per node.
    QStringView name() const { return nameStart >= 0 ? QStringView(path).sliced(nameStart) : QStringView(ownName); }

    QString path;
    QString extension; // "." + lower-case suffix, or "<none>"
    quint64 size = 0;
    quint64 fileCount = 0;
    quint64 directoryCount = 0;
    quint64 modified = 0; // seconds since 1970, 0 when unknown
    int parent = -1;
    int nameStart = 0; // where the name begins in path, -1 when it is ownName
    bool isDirectory = false;
    bool hasChildDirectories = false;
    QList<int> children;
    QString ownName; // only for a name that is not the path's tail
};

// An analysed folder tree, flattened in pre-order (node 0 is the root) and
// never changed once built, so the list model, the folder tree, running
// filter jobs and saved mode states share it across threads without locks.
struct DiskSnapshot {
    QList<DiskNode> nodes;
    QList<int> files;
    QHash<QString, int> pathIndex;
};

using DiskSnapshotPtr = std::shared_ptr<const DiskSnapshot>;

// The lookup key of a path in a snapshot: the cleanup side's path key.
QString key(const QString& path);
// Base-1024 size text: "0 B", "1023 B", "1.00 KB", … up to TB.
QString bytesText(quint64 bytes);

} // namespace ovk
