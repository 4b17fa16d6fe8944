#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/DiskTable.h"

namespace ovk::scanstate {

// One partition of a physical disk present now, with the identity its table
// gives it: the GPT partition GUID, or the MBR disk signature.
struct PartitionSource {
    int diskNumber = -1;
    int partitionNumber = 0;
    quint64 offset = 0;
    quint64 length = 0;
    QString identity;
    QString partitionName;
    QString typeName;
    bool systemFlag = false;
    QStringList volumeNames;

    // "partition:<disk>:<number>:<offset>:<length>:<identity>"
    QString key() const;
    // The engine's name of the partition device.
    QString devicePath() const;
};

// The partitions of the disks present now and the disks under a folder, so
// that a scan state is applied only to the partition it was made from and
// never written onto the disk being scanned.
class PartitionCatalog {
public:
    static QList<PartitionSource> enumerate();
    static bool isCurrent(const PartitionSource& partition);
    // The same over a given /sys and /dev tree; the calls above use the
    // platform's system roots.
    static QList<PartitionSource> enumerate(const vemtra::platform::SysRoots& roots);
    static bool isCurrent(const PartitionSource& partition, const vemtra::platform::SysRoots& roots);
    static QStringList matchingSnapshotSources(const QList<PartitionSource>& partitions, const QVariantMap& saved);
    static bool containsFileSystem(const PartitionSource& partition, unsigned long long size);
    static int sourceDisk(const QString& name);
    static QList<int> disksForPath(const QString& path, bool* known);
};

// How two source names compare. Engine device names ("\\.\PhysicalDrive0",
// "\\.\C:", "C:") name the same device in any letter case; file-system paths
// are case-sensitive here, so that Photos and photos stay apart.
QString sourceNameKey(const QString& name);

} // namespace ovk::scanstate
