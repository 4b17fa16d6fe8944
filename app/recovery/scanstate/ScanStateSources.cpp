/*
 * Lists the partitions of the numbered whole disks, gives each a textual key, and later tells
 * whether a listed or saved partition is still the same one. Enumeration joins two views of a disk
 * by partition number: the system's partition list supplies position and size, the partition table
 * supplies identity and type. Saved sources are matched against such a list, while isCurrent reads
 * the disk afresh. The remaining functions turn source names and file paths into disk numbers, or
 * normalise names for comparison. Nothing is cached between calls apart from the compiled
 * patterns.
 */
#include "app/recovery/scanstate/ScanStateSources.h"

#include "app/common/Translation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "platform/DiskIdentity.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTable.h"
#include "platform/Volumes.h"

namespace pf = vemtra::platform;

namespace ovk::scanstate {

namespace {

const QStringList kSystemGptTypes = {
    QStringLiteral("c12a7328-f81f-11d2-ba4b-00a0c93ec93b"),
    QStringLiteral("e3c9e316-0b5c-4db8-817d-f92df00215ae"),
    QStringLiteral("de94bba4-06d1-4d40-a16a-bfd50179d6ac"),
};
const QString kLinuxDataType = QStringLiteral("0fc63daf-8483-4772-8e79-3d69d8477de4");

// Lower-case hex without padding: 0x00AB12CD becomes "ab12cd". Saved identities are compared as
// text, so changing this format would stop earlier ones from matching.
QString mbrIdentity(quint32 signature) { return QString::number(signature, 16); }

// The result points into table.entries, so the table must outlive it; null means the number is not
// listed.
const pf::PartitionTableEntry* tableEntry(const pf::PartitionTable& table, unsigned number)
{
    for (const pf::PartitionTableEntry& entry : table.entries)
        if (entry.number == number)
            return &entry;
    return nullptr;
}

// Fills identity, name, type and system flag from the disk's table; false
// when the table does not list the partition or it is not listable.
bool describe(const pf::PartitionTable& table, const pf::PartitionTableEntry& entry, PartitionSource& partition)
{
    if (table.style == pf::PartitionTable::Style::Gpt) {
        const QString type = QString::fromStdString(entry.typeGuid);
        partition.identity = QString::fromStdString(entry.uniqueGuid);
        partition.partitionName = QString::fromStdU16String(entry.name);
        // This comparison is case-sensitive, so the GUID constants must stay in the same
        // lower-case form as typeGuid.
        partition.systemFlag = kSystemGptTypes.contains(type);
        partition.typeName = type == kLinuxDataType ? trVemtra("Linux 数据分区") : trVemtra("GPT 分区");
        return true;
    }
    if (table.style == pf::PartitionTable::Style::Mbr) {
        const unsigned type = entry.mbrType;
        if (type == 0x00 || type == 0x05 || type == 0x0F || type == 0x85)
            return false;
        // The signature belongs to the disk, so all its MBR partitions share one identity; number,
        // offset and length tell them apart.
        partition.identity = mbrIdentity(table.mbrSignature);
        partition.systemFlag = type == 0xEF || type == 0x27;
        partition.typeName = trVemtra("MBR 分区");
        return true;
    }
    return false;
}

// Resolves symbolic links so that two names of one device compare equal. canonicalFilePath is
// empty when the path does not exist, and then the given path is kept.
QString realDevicePath(const std::string& path)
{
    const QString canonical = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    return canonical.isEmpty() ? QString::fromStdString(path) : canonical;
}

} // namespace

// Partition 2 of disk 0 at 1048576 with length 524288000 and identity "ab12cd" gives
// "partition:0:2:1048576:524288000:ab12cd". sourceDisk parses this layout, so the two must change
// together.
QString PartitionSource::key() const
{
    return QStringLiteral("partition:%1:%2:%3:%4:%5")
        .arg(diskNumber)
        .arg(partitionNumber)
        .arg(offset)
        .arg(length)
        .arg(identity);
}

QString PartitionSource::devicePath() const
{
    return QStringLiteral("\\\\?\\GLOBALROOT\\Device\\Harddisk%1\\Partition%2").arg(diskNumber).arg(partitionNumber);
}

QList<PartitionSource> PartitionCatalog::enumerate() { return enumerate(pf::systemRoots()); }

bool PartitionCatalog::isCurrent(const PartitionSource& partition)
{
    return isCurrent(partition, pf::systemRoots());
}

// Disks without a recognised table are skipped, as are partitions that are empty, numbered 0 or
// absent from the table.
QList<PartitionSource> PartitionCatalog::enumerate(const pf::SysRoots& roots)
{
    QList<PartitionSource> result;
    // Runs parallel to result: both are appended together after the last skip, so index i means
    // the same partition in each.
    QList<QString> partitionDevices;
    for (const pf::DiskEntry& disk : pf::listWholeDisks(roots)) {
        const pf::PartitionTable table = pf::readPartitionTable(disk.devicePath);
        if (table.style == pf::PartitionTable::Style::None)
            continue;
        for (const pf::PartitionEntry& part : pf::listPartitions(disk, roots)) {
            const pf::PartitionTableEntry* entry = tableEntry(table, part.number);
            if (part.number == 0 || part.sectorCount == 0 || !entry)
                continue;
            PartitionSource partition;
            partition.diskNumber = int(disk.number);
            partition.partitionNumber = int(part.number);
            // Sectors are counted in units of 512 bytes here and in isCurrent: start sector 2048
            // gives offset 1048576.
            partition.offset = part.startSector * 512;
            partition.length = part.sectorCount * 512;
            if (!describe(table, *entry, partition))
                continue;
            result.append(partition);
            partitionDevices.append(realDevicePath(part.devicePath));
        }
    }
    // A partition can collect several letters, or none; letters whose device is not in the list
    // are dropped.
    for (const pf::DriveLetter& drive : pf::driveLetters()) {
        const QString device = realDevicePath(drive.devicePath);
        for (int i = 0; i < result.size(); ++i)
            if (partitionDevices[i] == device)
                result[i].volumeNames.append(QStringLiteral("%1:").arg(QChar(drive.letter)));
    }
    return result;
}

bool PartitionCatalog::isCurrent(const PartitionSource& partition, const pf::SysRoots& roots)
{
    // A negative disk number is turned away before the cast, which would otherwise make it a large
    // valid-looking one.
    const std::optional<pf::DiskEntry> found =
        partition.diskNumber < 0 ? std::nullopt : pf::wholeDiskByNumber(unsigned(partition.diskNumber), roots);
    if (!found)
        return false;
    const pf::DiskEntry& disk = *found;
    bool present = false;
    // Number, start and length must all still agree, so a partition that was moved or resized
    // under the same number is no longer current.
    for (const pf::PartitionEntry& part : pf::listPartitions(disk, roots))
        present = present || (int(part.number) == partition.partitionNumber &&
                              part.startSector * 512 == partition.offset &&
                              part.sectorCount * 512 == partition.length && part.sectorCount != 0);
    if (!present)
        return false;
    const pf::PartitionTable table = pf::readPartitionTable(disk.devicePath);
    const pf::PartitionTableEntry* entry = tableEntry(table, unsigned(partition.partitionNumber));
    if (table.style == pf::PartitionTable::Style::Gpt)
        return entry && QString::fromStdString(entry->uniqueGuid).compare(partition.identity, Qt::CaseInsensitive) == 0;
    // The identity is disk-wide here, so the signature alone is compared; the position was already
    // checked above.
    if (table.style == pf::PartitionTable::Style::Mbr)
        return mbrIdentity(table.mbrSignature).compare(partition.identity, Qt::CaseInsensitive) == 0;
    return false;
}

// Disk and partition numbers are not compared, so a disk that moved from number 0 to 1 still
// matches and yields its present key. Several keys can come back, for instance when two disks
// carry the same identity and layout. A saved map without an identity matches nothing.
QStringList PartitionCatalog::matchingSnapshotSources(const QList<PartitionSource>& partitions,
                                                      const QVariantMap& saved)
{
    QStringList keys;
    const QString identity = saved.value(QStringLiteral("identity")).toString();
    if (identity.isEmpty())
        return keys;
    const QString offset = saved.value(QStringLiteral("offset")).toString();
    const QString length = saved.value(QStringLiteral("length")).toString();
    for (const PartitionSource& partition : partitions) {
        // Offset and length are saved as decimal text and compared as such, without conversion.
        if (partition.identity == identity && offset == QString::number(partition.offset) &&
            length == QString::number(partition.length) && !keys.contains(partition.key()))
            keys.append(partition.key());
    }
    return keys;
}

bool PartitionCatalog::containsFileSystem(const PartitionSource& partition, unsigned long long size)
{
    // A size of 0 is refused; one that fills the partition exactly is accepted.
    return size != 0 && size <= partition.length;
}

// Takes the disk number from a partition key or a physical drive name:
// "partition:3:1:1048576:512:ab" gives 3, and "physicaldrive2", with or without its device prefix,
// gives 2. Other names, and numbers too large for int, give -1.
int PartitionCatalog::sourceDisk(const QString& name)
{
    static const QRegularExpression kPartitionKey(
        QStringLiteral("^partition:([0-9]+):[1-9][0-9]*:[0-9]+:[1-9][0-9]*:[a-zA-Z0-9-]+$"));
    static const QRegularExpression kPhysicalDrive(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?PhysicalDrive([0-9]+)$"),
                                                   QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch match = kPartitionKey.match(name);
    if (!match.hasMatch())
        match = kPhysicalDrive.match(name);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const int disk = match.captured(1).toInt(&ok);
    return ok ? disk : -1;
}

// known separates two empty results: false means the disks under the path could not be determined,
// true means none of them has a number here.
QList<int> PartitionCatalog::disksForPath(const QString& path, bool* known)
{
    if (known)
        *known = false;
    QList<int> result;
    const pf::SysRoots roots = pf::systemRoots();
    const pf::PathDisks found = pf::disksUnderPath(path.toStdString(), roots.mountInfo, roots.sys);
    if (!found.known)
        return result;
    const std::vector<pf::DiskEntry> disks = pf::listWholeDisks(roots);
    for (const std::string& name : found.disks) {
        const auto it = std::find_if(disks.begin(), disks.end(), [&](const pf::DiskEntry& d) { return d.name == name; });
        // A disk the engine does not number cannot be a scanned one.
        if (it == disks.end())
            continue;
        const int number = int(it->number);
        if (!result.contains(number))
            result.append(number);
    }
    if (known)
        *known = true;
    return result;
}

// Device names and bare drive letters are folded, so "C:" and "c:" share a key. Other names, such
// as "/data/Disk.img", keep their case because they may name distinct files.
QString sourceNameKey(const QString& name)
{
    static const QRegularExpression kDeviceName(QStringLiteral("^(\\\\\\\\[.?]\\\\|[A-Za-z]:$)"));
    return kDeviceName.match(name).hasMatch() ? name.toCaseFolded() : name;
}

} // namespace ovk::scanstate
