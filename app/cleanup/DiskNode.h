#pragma once

#include <QList>
#include <QString>
#include <QStringView>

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
    bool furtherName = false; // a file's other name: its size counts under the first one
    QList<int> children;
    QString ownName; // only for a name that is not the path's tail
};

} // namespace ovk
