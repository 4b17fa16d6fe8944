/*
 * Both tests build a small copy of the kernel's disk listing in a scratch folder, with fixture
 * images as the disks, and point PartitionCatalog at it through its roots argument, so the results
 * don't depend on the disks of the machine. The first test enumerates the partitions, then changes
 * one field at a time in copies of the found records to see which changes stop a record from being
 * current. The second asks about a disk, a partition and a folder that don't exist.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/recovery/scanstate/ScanStateSources.h"
#include "support/ScanStateSupport.h"

using ovk::scanstate::PartitionCatalog;
using ovk::scanstate::PartitionSource;

namespace {

// A /sys and /dev where sdb and sdc are the fixture disk images, with the
// partitions the kernel would list for them.
struct FakeDisks {
    explicit FakeDisks(const scanstate_test::ScratchFolder& folder)
    {
        roots.sys = folder.path(QStringLiteral("sys")).toStdString();
        roots.dev = folder.path(QStringLiteral("dev")).toStdString();
        QDir().mkpath(folder.path(QStringLiteral("dev")));
        // Start and size are in sectors of 512 bytes, while the catalog's keys hold bytes: start
        // 2048 becomes offset 1048576, and size 24576 becomes length 12582912. The numbers have to
        // agree with the images' own partition tables, which supply the identities.
        disk(folder, "sdb", "gpt-disk.img", {{2048, 24576}, {26624, 24576}});
        disk(folder, "sdc", "mbr-disk.img", {{2048, 73728}, {75776, 32768}});
    }
    void disk(const scanstate_test::ScratchFolder& folder, const QString& name, const QString& image,
              const QList<QPair<int, int>>& partitions)
    {
        const QString dir = folder.path(QStringLiteral("sys/block/") + name);
        QDir().mkpath(dir);
        scanstate_test::writeAll(dir + "/removable", "0\n");
        // The device node is a link to the fixture itself, not a copy, so anything written through
        // it would change the image for other tests.
        QFile::link(QStringLiteral(VEMTRA_FIXTURE_DIR "/") + image, folder.path(QStringLiteral("dev/") + name));
        for (int i = 0; i < partitions.size(); ++i) {
            const QString part = dir + QLatin1Char('/') + name + QString::number(i + 1);
            QDir().mkpath(part);
            scanstate_test::writeAll(part + "/partition", QByteArray::number(i + 1) + "\n");
            scanstate_test::writeAll(part + "/start", QByteArray::number(partitions[i].first) + "\n");
            scanstate_test::writeAll(part + "/size", QByteArray::number(partitions[i].second) + "\n");
        }
    }
    vemtra::platform::SysRoots roots;
};

} // namespace

TEST(PartitionCatalogImageTest, PartitionsOfEachDiskWithTheirTableIdentity)
{
    scanstate_test::ScratchFolder folder;
    FakeDisks disks(folder);
    const QList<PartitionSource> partitions = PartitionCatalog::enumerate(disks.roots);
    ASSERT_EQ(partitions.size(), 4);
    // The key joins disk number, partition number, byte offset, byte length and identity. On the
    // GPT disk each partition has its own GUID; both partitions of the MBR disk carry 5645d701, so
    // there only number, offset and length tell them apart.
    EXPECT_EQ(partitions[0].key(), QStringLiteral("partition:0:1:1048576:12582912:56454d54-5241-4750-5400-000000000001"));
    EXPECT_EQ(partitions[0].partitionName, QStringLiteral("exfat"));
    EXPECT_EQ(partitions[0].typeName, QStringLiteral("GPT 分区"));
    EXPECT_FALSE(partitions[0].systemFlag);
    EXPECT_EQ(partitions[1].identity, QStringLiteral("56454d54-5241-4750-5400-000000000002"));
    EXPECT_EQ(partitions[2].key(), QStringLiteral("partition:1:1:1048576:37748736:5645d701"));
    EXPECT_EQ(partitions[3].key(), QStringLiteral("partition:1:2:38797312:16777216:5645d701"));
    EXPECT_EQ(partitions[3].typeName, QStringLiteral("MBR 分区"));
    EXPECT_EQ(partitions[3].devicePath(), QStringLiteral("\\\\?\\GLOBALROOT\\Device\\Harddisk1\\Partition2"));
    for (const PartitionSource& p : partitions)
        EXPECT_TRUE(PartitionCatalog::isCurrent(p, disks.roots)) << p.key().toStdString();

    // One sector further on, with all else equal, is already another partition.
    PartitionSource moved = partitions[1];
    moved.offset += 512;
    EXPECT_FALSE(PartitionCatalog::isCurrent(moved, disks.roots));
    PartitionSource otherGuid = partitions[0];
    otherGuid.identity = QStringLiteral("56454d54-5241-4750-5400-000000000009");
    EXPECT_FALSE(PartitionCatalog::isCurrent(otherGuid, disks.roots));
    PartitionSource upperCase = partitions[0];
    upperCase.identity = upperCase.identity.toUpper();
    EXPECT_TRUE(PartitionCatalog::isCurrent(upperCase, disks.roots)) << "the table's GUID in any letter case";
    // The saved values name no disk or partition number; identity, offset and length are enough to
    // find the first partition, again with the GUID in capitals.
    EXPECT_TRUE(PartitionCatalog::matchingSnapshotSources(partitions, {{"identity", upperCase.identity},
                                                                        {"offset", "1048576"},
                                                                        {"length", "12582912"}})
                    .isEmpty());
}

TEST(PartitionCatalogImageTest, UnknownDisksPartitionsAndFoldersAreNotCurrent)
{
    scanstate_test::ScratchFolder folder;
    FakeDisks disks(folder);
    PartitionSource absent;
    absent.diskNumber = 9999;
    absent.partitionNumber = 1;
    absent.length = 1;
    absent.identity = QStringLiteral("abc");
    EXPECT_FALSE(PartitionCatalog::isCurrent(absent, disks.roots));
    // Disk 0 exists and offset, length and identity are still those of its first partition, so the
    // number alone makes this record fail.
    PartitionSource noNumber = PartitionCatalog::enumerate(disks.roots).value(0);
    noNumber.partitionNumber = 7;
    EXPECT_FALSE(PartitionCatalog::isCurrent(noNumber, disks.roots));
    // Starts as true so that the false below can only come from the call. An empty list alone
    // would not tell a folder on no disk from one that could not be resolved.
    bool known = true;
    EXPECT_TRUE(PartitionCatalog::disksForPath(QStringLiteral("/no/such/folder"), &known).isEmpty());
    EXPECT_FALSE(known);
}
