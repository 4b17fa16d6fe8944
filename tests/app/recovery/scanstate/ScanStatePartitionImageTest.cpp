/*
 * Tests which device a saved scan state is tied to when it is loaded again. The fixture builds a
 * small sysfs tree, device files and a mount table in a scratch folder and points the platform's
 * system roots at them, so partition lookup reads these instead of the host's. Each test then
 * fills a catalogue, saves it through ScanStateLoader, checks the descriptor and loads the state
 * with different device lists. The roots outlive a test, so they are put back after each one.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "app/recovery/scanstate/ScanStateLoader.h"
#include "app/recovery/scanstate/ScanStateSources.h"
#include "platform/DiskTable.h"
#include "support/ScanStateSupport.h"

namespace scan_state_partition_image_test {
namespace {

using namespace ovk;
using namespace scanstate_test;

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);
// In bytes: partition 2 starts at 13 MiB and is 12 MiB long. The same two numbers cut the volume
// out of the image, fill the sysfs files and are expected back in the saved descriptor.
constexpr qint64 kFat16Offset = 13631488;
constexpr qint64 kFat16Length = 12582912;

// A machine whose only disk, sdb, is the GPT fixture disk, with its FAT16
// partition sdb2 mounted as the first drive (C:). The scratch folder itself
// lies on a memory file system, on no disk.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = vemtra::platform::systemRoots();
        const QString sys = folder.path(QStringLiteral("sys/block/sdb"));
        QDir().mkpath(sys);
        QDir().mkpath(folder.path(QStringLiteral("dev")));
        writeAll(sys + "/removable", "0\n");
        // Sysfs gives start and size in 512-byte sectors, hence the divisions below. Partition 1
        // covers sectors 2048 to 26623 (24576 sectors) and partition 2 starts right after it, at
        // 26624.
        const QList<QPair<qint64, qint64>> parts{{1048576, 12582912}, {kFat16Offset, kFat16Length}};
        for (int i = 0; i < parts.size(); ++i) {
            const QString dir = sys + QStringLiteral("/sdb%1").arg(i + 1);
            QDir().mkpath(dir);
            writeAll(dir + "/partition", QByteArray::number(i + 1));
            writeAll(dir + "/start", QByteArray::number(parts[i].first / 512));
            writeAll(dir + "/size", QByteArray::number(parts[i].second / 512));
        }
        QFile::link(kFixtures + QStringLiteral("/gpt-disk.img"), folder.path(QStringLiteral("dev/sdb")));
        partition = folder.path(QStringLiteral("dev/sdb2"));
        // The whole disk is a link to the fixture image, but the partition is a file of its own
        // with the bytes copied out, so both device paths can be opened as plain files.
        writeAll(partition, readAll(kFixtures + QStringLiteral("/gpt-disk.img")).mid(kFat16Offset, kFat16Length));

        struct stat st{};
        ::stat(folder.dir().toLocal8Bit().constData(), &st);
        const QString mountInfo = folder.path(QStringLiteral("mountinfo"));
        // The third field is the device number. The second line carries the scratch folder's own
        // major and minor, so a lookup by that number ends at tmpfs and not at the fake disk.
        writeAll(mountInfo, QStringLiteral("36 1 250:2 / / rw - vfat %1 rw\n37 1 %2:%3 / /work rw - tmpfs tmpfs rw\n")
                                .arg(partition)
                                .arg(major(st.st_dev))
                                .arg(minor(st.st_dev))
                                .toLocal8Bit());
        vemtra::platform::SysRoots roots;
        roots.sys = folder.path(QStringLiteral("sys")).toStdString();
        roots.dev = folder.path(QStringLiteral("dev")).toStdString();
        roots.mountInfo = mountInfo.toStdString();
        vemtra::platform::setSystemRoots(roots);
    }
    void TearDown() override { vemtra::platform::setSystemRoots(saved); }

    ScratchFolder folder;
    vemtra::platform::SysRoots saved;
    QString partition;
};

// Gives an empty handle when the device does not open. Until makeSharedEngineDevice takes it over,
// the device has to be released by hand, which is why the failure path calls Release itself.
SharedEngineDevice openVolume(const QString& enginePath)
{
    BCDevice* device = BCDevice::GetInstance(BDeviceLocalVolume);
    BFile file(BString(enginePath.toUtf8().constData()), false);
    if (!device->Open(&file)) {
        device->Release();
        return {};
    }
    return makeSharedEngineDevice(device);
}

} // namespace

// A volume's scan is tied to its partition by the partition's identity, so it
// is found again by the partition table even when no volume is listed.
TEST_F(FakeMachine, VolumeStateIsLoadedFromItsPartition)
{
    const QList<scanstate::PartitionSource> partitions = scanstate::PartitionCatalog::enumerate();
    ASSERT_EQ(partitions.size(), 2);
    EXPECT_EQ(partitions[1].volumeNames, QStringList{QStringLiteral("C:")});

    SharedEngineDevice volume = openVolume(QStringLiteral("\\\\.\\sdb2"));
    ASSERT_TRUE(volume);
    fillSmallCatalogue(volume.get());
    // The item is named by its drive, C:, although the device was opened as sdb2. Both names lead
    // to the same partition through the mount table above.
    const DeviceItem source = volumeItem(QStringLiteral("\\\\.\\C:"), volume.get());
    const QString path = folder.path(QStringLiteral("volume.vemscan"));
    // An empty string from save means success; otherwise it is the error text.
    ASSERT_EQ(ScanStateLoader::save(path, source, {}, {}), QString());
    const QJsonObject json = QJsonDocument::fromJson(ContainerParts::of(readAll(path)).descriptor).object();
    EXPECT_EQ(json.value(QStringLiteral("sourceKind")).toString(), QStringLiteral("volume"));
    // Offset and length are kept as decimal text, so these 64-bit values do not pass through
    // JSON's floating-point numbers.
    EXPECT_EQ(json.value(QStringLiteral("sourcePartition")).toObject().toVariantMap(),
              (QVariantMap{{"identity", "56454d54-5241-4750-5400-000000000002"},
                           {"offset", QString::number(kFat16Offset)},
                           {"length", QString::number(kFat16Length)}}));

    // No volume listed: the partition's own device is opened.
    const LoadedScanState byPartition = ScanStateLoader::load(path, {}, {}, {});
    ASSERT_TRUE(byPartition.device) << byPartition.error.toStdString();
    // The source is now described by the catalogue entry of the partition: its key as id, its
    // drive as name and the "disk partition" text as kind, none of which came from a device list.
    EXPECT_EQ(byPartition.source.id, partitions[1].key());
    EXPECT_EQ(byPartition.source.name, QStringLiteral("C:"));
    EXPECT_EQ(byPartition.source.kind, QStringLiteral("磁盘分区"));

    // Listed devices that are not on that partition are not considered, even
    // an identical copy of it.
    const QString copy = folder.path(QStringLiteral("copy.img"));
    QFile::copy(partition, copy);
    SharedEngineDevice copyDevice = openImageDevice(copy);
    DeviceItem other = volumeItem(QStringLiteral("\\\\.\\D:"), copyDevice.get());
    const LoadedScanState withList = ScanStateLoader::load(path, {source, other}, {}, {});
    ASSERT_TRUE(withList.device) << withList.error.toStdString();

    // A partition moved on its disk is no longer the scanned one.
    writeAll(folder.path(QStringLiteral("sys/block/sdb/sdb2/start")), QByteArray::number(kFat16Offset / 512 + 8));
    // The start went from sector 26624 to 26632, a shift of 4096 bytes, while the bytes in sdb2
    // stayed the same. The refusal therefore rests on the position and not on the content.
    const LoadedScanState moved = ScanStateLoader::load(path, {}, {}, {});
    EXPECT_FALSE(moved.device);
    EXPECT_TRUE(moved.error.startsWith(QStringLiteral("未找到可访问且校验一致的原始磁盘或镜像。"))) << moved.error.toStdString();
}

// A disk's scan considers only the disks of the device list.
TEST_F(FakeMachine, DiskStateConsidersOnlyDisks)
{
    SharedEngineDevice disk = openImageDevice(partition);
    fillSmallCatalogue(disk.get());
    DeviceItem source = volumeItem(QStringLiteral("\\\\.\\DiskImageA"), disk.get());
    // This flag decides the kind written to the descriptor: the same bytes are saved as "physical"
    // here and would count as a volume with it set.
    source.isVolume = false;
    const QString path = folder.path(QStringLiteral("disk.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, source, {}, {}), QString());
    EXPECT_EQ(QJsonDocument::fromJson(ContainerParts::of(readAll(path)).descriptor)
                  .object()
                  .value(QStringLiteral("sourceKind"))
                  .toString(),
              QStringLiteral("physical"));

    const QString copy = folder.path(QStringLiteral("copy.img"));
    QFile::copy(partition, copy);
    SharedEngineDevice copyDevice = openImageDevice(copy);
    const DeviceItem volumeCopy = volumeItem(QStringLiteral("\\\\.\\E:"), copyDevice.get());
    const LoadedScanState loaded = ScanStateLoader::load(path, {source, volumeCopy}, {}, {});
    ASSERT_TRUE(loaded.device) << loaded.error.toStdString();
    // The volume copy has the same bytes as the disk, so a successful load alone would not show
    // which of the two was taken; the name does.
    EXPECT_EQ(loaded.source.name, QStringLiteral("\\\\.\\DiskImageA"));
}

} // namespace
} // namespace scan_state_partition_image_test
