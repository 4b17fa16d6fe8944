// A volume keeps one name, PartitionN(FS) with N its slot in the partition
// table: in the quick, deep, format and partition scans, and before and after
// a stop and a continuation, whatever the cluster size of an NTFS volume,
// the order of the slots and the order the volumes lie on the disk in.

#include <gtest/gtest.h>

#include <QMultiMap>
#include <memory>

#include "app/recovery/scanstate/ScanStateLoader.h"
#include "support/StopPointSupport.h"

namespace scan_state_volume_names_image_test {
namespace {

using namespace ovk;
using namespace scanstate_test;

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kChunk = 64 * kMiB;
const QString kGptDataType = QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");

// Volumes are written as F (FAT32), E (exFAT) and N (NTFS).
struct Layout {
    const char* label;    // sfdisk's label type
    const char* bySlot;   // the kinds in table slots 1, 2 and 3
    const char* byOffset; // the kinds in the order they lie on the disk
    int ntfsClusterKiB;
    // All volumes in the first chunk, where one chunk's parsers meet them in
    // their own order; else each straddles a chunk boundary.
    bool compact;
    BDeviceType opened; // as the window opens images, or as engine-scan does
    bool nested = false; // the FAT32 volume holds an exFAT volume image as a file
};

const std::vector<Layout> kLayouts = {
    {"gpt", "FEN", "NEF", 64, false, BDeviceImageVolume},
    {"dos", "FEN", "FEN", 8, true, BDeviceImageFile},
    {"gpt", "FNE", "EFN", 16, true, BDeviceImageVolume},
    {"dos", "FNE", "NFE", 4, false, BDeviceImageFile},
    {"gpt", "EFN", "FNE", 8, false, BDeviceImageVolume},
    {"dos", "EFN", "ENF", 64, true, BDeviceImageFile},
    {"gpt", "ENF", "NEF", 4, true, BDeviceImageVolume},
    {"dos", "ENF", "FEN", 16, false, BDeviceImageFile},
    {"gpt", "NFE", "NFE", 16, false, BDeviceImageFile},
    {"dos", "NFE", "EFN", 64, true, BDeviceImageVolume},
    {"gpt", "NEF", "FNE", 4, true, BDeviceImageFile},
    {"dos", "NEF", "NEF", 8, false, BDeviceImageVolume},
    {"dos", "FEN", "FEN", 16, false, BDeviceImageVolume, true},
    {"gpt", "NFE", "NFE", 64, false, BDeviceImageFile, true},
};

std::string layoutName(const Layout& layout)
{
    return std::string(layout.label == std::string("gpt") ? "gpt" : "mbr") + "_slots" + layout.bySlot + "_disk" +
           layout.byOffset + "_ntfs" + std::to_string(layout.ntfsClusterKiB) + "k" +
           (layout.compact ? "_first64MiB" : "") + (layout.opened == BDeviceImageFile ? "_asdisk" : "") +
           (layout.nested ? "_nested" : "");
}

QString fileSystemName(char kind)
{
    return kind == 'F' ? QStringLiteral("FAT32") : kind == 'E' ? QStringLiteral("ExFAT") : QStringLiteral("NTFS");
}

// Runs a program of the file-system tools; its error output when it fails.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return program + QStringLiteral(" is missing");
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
}

// The files written into the made volumes, by name: their SHA-256.
using Originals = QHash<QString, QByteArray>;

// A volume of one kind made with the file-system tools, none of which needs
// a mount: FAT32 filled by mtools, NTFS by ntfsprogs; the exFAT fixture
// volume carries files of its own.
QString makeVolume(char kind, const Layout& layout, qint64 start, const ScratchFolder& folder, Originals& originals,
                   QString& why)
{
    if (kind == 'E')
        return QStringLiteral(VEMTRA_FIXTURE_DIR "/exfat.img");
    const QString path = folder.path(QStringLiteral("%1.img").arg(QLatin1Char(kind)));
    QFile volume(path);
    if (!volume.open(QIODevice::WriteOnly | QIODevice::Truncate) || !volume.resize(kind == 'F' ? 34 * kMiB : 12 * kMiB))
        return why = QStringLiteral("cannot make ") + path, QString();
    volume.close();
    why = kind == 'F' ? run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                                                           QStringLiteral("1"), QStringLiteral("-n"), QStringLiteral("NAMESFAT"), path})
                      : run(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-Q"),
                                                        QStringLiteral("-c"), QString::number(layout.ntfsClusterKiB * 1024),
                                                        QStringLiteral("-p"), QString::number(start / 512),
                                                        QStringLiteral("-L"), QStringLiteral("NAMESNTFS"), path});
    if (!why.isEmpty())
        return {};
    QStringList sources;
    for (const int size : {3000, 150000, 700001}) {
        const QString name = QStringLiteral("%1-%2.dat").arg(QLatin1Char(kind)).arg(size);
        const QByteArray bytes = patternBytes(size, quint32(size) * 7 + quint32(kind));
        if (!writeAll(folder.path(name), bytes))
            return why = QStringLiteral("cannot write ") + name, QString();
        originals.insert(name, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        sources.append(folder.path(name));
    }
    // A volume image stored as a file: its boot sector lies inside the
    // partition, where no slot starts.
    if (layout.nested && kind == 'F')
        sources.append(QStringLiteral(VEMTRA_FIXTURE_DIR "/exfat.img"));
    qputenv("MTOOLS_SKIP_CHECK", "1");
    for (const QString& source : sources) {
        why = kind == 'F' ? run(QStringLiteral("mcopy"), {QStringLiteral("-i"), path, source, QStringLiteral("::/")})
                          : run(QStringLiteral("ntfscp"), {QStringLiteral("-f"), path, source, QFileInfo(source).fileName()});
        if (!why.isEmpty())
            return {};
    }
    return path;
}

// The volumes' places: one after another from 1 MiB, or each starting 8 MiB
// before a chunk boundary.
qint64 placeOf(const Layout& layout, int index, qint64 previousEnd)
{
    return layout.compact ? (previousEnd + kMiB - 1) / kMiB * kMiB : (index + 1) * kChunk - 8 * kMiB;
}

struct Disk {
    QString image;
    QMultiMap<qint64, QString> expected; // the name each table volume is listed under, by its start
    Originals originals;
};

Disk makeLayoutDisk(const Layout& layout, const ScratchFolder& folder, QString& why)
{
    Disk disk;
    QList<DiskPartition> partitions;
    qint64 end = kMiB;
    for (int i = 0; i < 3; ++i) {
        const char kind = layout.byOffset[i];
        const qint64 start = placeOf(layout, i, end);
        const QString volume = makeVolume(kind, layout, start, folder, disk.originals, why);
        if (volume.isEmpty())
            return {};
        const int slot = int(std::string(layout.bySlot).find(kind)) + 1;
        const bool gpt = QLatin1String(layout.label) == QLatin1String("gpt");
        partitions.append({volume, start, slot, gpt ? kGptDataType : kind == 'F' ? QStringLiteral("c") : QStringLiteral("7")});
        disk.expected.insert(start, QStringLiteral("Partition%1(%2)").arg(slot).arg(fileSystemName(kind)));
        end = start + QFileInfo(volume).size();
    }
    disk.image = makeDiskImage(folder.path(QStringLiteral("disk.img")), QLatin1String(layout.label),
                               layout.compact ? 96 * kMiB : 4 * kChunk, partitions, why);
    return disk;
}

// The volumes a scan found on the disk: each one's name by its start.
QMultiMap<qint64, QString> volumeNames(BCDevice* top)
{
    QMultiMap<qint64, QString> names;
    for (IBDevice* child = top->GetChild(); child; child = child->GetBrother()) {
        auto* device = static_cast<BCDevice*>(child);
        if (device->GetShowName().ICmp(BString("Deep")) != 0)
            names.insert(qint64(device->GetStartOffset()), utf8(device->GetShowName()));
    }
    return names;
}

// Only the volumes the table lists.
QMultiMap<qint64, QString> inTable(QMultiMap<qint64, QString> names, const Disk& disk)
{
    for (auto it = names.begin(); it != names.end();)
        it = disk.expected.contains(it.key()) ? std::next(it) : names.erase(it);
    return names;
}

std::string describe(const QMultiMap<qint64, QString>& names)
{
    QStringList lines;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        lines.append(QStringLiteral("%1 MiB %2").arg(double(it.key()) / kMiB).arg(it.value()));
    return lines.join(QStringLiteral(", ")).toStdString();
}

class VolumeNames : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        previous = enterWithOwnSignatures(folder);
        QString why;
        disk = makeLayoutDisk(GetParam(), folder, why);
        if (disk.image.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    void TearDown() override { QDir::setCurrent(previous); }

    RecoveryOptions scanOptions(RecoveryMode mode, BCDevice* device) const
    {
        RecoveryOptions options;
        options.mode = mode;
        options.source = imageItem(disk.image, device);
        // Partition recovery is offered for disks only: an image the window
        // opens is a volume to it.
        options.source.isVolume = device->IsVolume();
        return options;
    }

    // The names a scan of the mode gives the volumes, on a device of its own.
    QMultiMap<qint64, QString> namesAfter(RecoveryMode mode)
    {
        SharedEngineDevice device = openImageDevice(disk.image, GetParam().opened);
        TaskRun scan(scanOptions(mode, device.get()));
        EXPECT_TRUE(scan.ok) << scan.message.toStdString();
        return volumeNames(device.get());
    }

    // The volume image stored as a file is listed after the table's slots.
    void expectNestedAfterSlots(const QMultiMap<qint64, QString>& names, const char* mode) const
    {
        QStringList outside;
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            if (!disk.expected.contains(it.key()))
                outside.append(it.value());
        EXPECT_EQ(outside, GetParam().nested ? QStringList{QStringLiteral("Partition4(ExFAT)")} : QStringList{})
            << mode << ": " << describe(names);
    }

    ScratchFolder folder;
    QString previous;
    Disk disk;
};

TEST_P(VolumeNames, EveryScanModeNamesAVolumeByItsSlot)
{
    const QMultiMap<qint64, QString> quick = namesAfter(RecoveryMode::Quick);
    EXPECT_EQ(quick, disk.expected) << "quick: " << describe(quick);
    for (const auto& [mode, text] : {std::pair{RecoveryMode::Deep, "deep"}, {RecoveryMode::Format, "format"},
                                     {RecoveryMode::Partition, "partition"}}) {
        if (mode == RecoveryMode::Partition && GetParam().opened == BDeviceImageVolume)
            continue;
        const QMultiMap<qint64, QString> names = namesAfter(mode);
        expectNestedAfterSlots(names, text);
        EXPECT_EQ(inTable(names, disk), disk.expected) << text << ": " << describe(names);
    }
}

struct StopPoint {
    int layout; // index in kLayouts
    int chunks; // chunks read before the stop
};

class VolumeNamesAcrossAStop : public ::testing::TestWithParam<StopPoint> {
protected:
    void SetUp() override
    {
        previous = enterWithOwnSignatures(folder);
        QString why;
        disk = makeLayoutDisk(layout(), folder, why);
        if (disk.image.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    void TearDown() override { QDir::setCurrent(previous); }

    const Layout& layout() const { return kLayouts[size_t(GetParam().layout)]; }

    RecoveryOptions deepOptions(BCDevice* device) const
    {
        RecoveryOptions options;
        options.mode = RecoveryMode::Deep;
        options.source = imageItem(disk.image, device);
        return options;
    }

    // A deep scan stopped once it has read the chunks, its state saved.
    QString stopAndSave()
    {
        const QString state = folder.path(QStringLiteral("stopped.vemscan"));
        SharedEngineDevice device = openImageDevice(disk.image, layout().opened);
        StopAfterBytes stopped(deepOptions(device.get()), quint64(GetParam().chunks * kChunk));
        stopped.run();
        EXPECT_TRUE(stopped.resumeState.contains(QStringLiteral("resume"))) << "the scan ran to its end";
        EXPECT_EQ(ScanStateLoader::save(state, imageItem(disk.image, device.get()), stopped.resumeState, {}),
                  QString());
        return state;
    }

    // The made files that were not saved with their own bytes.
    QStringList notSavedWhole(const QList<SavedFile>& saved) const
    {
        QStringList missing = disk.originals.keys();
        for (const SavedFile& file : saved)
            if (disk.originals.value(file.name) == QByteArray::fromHex(file.sha256))
                missing.removeAll(file.name);
        missing.sort();
        return missing;
    }

    ScratchFolder folder;
    QString previous;
    Disk disk;
};

TEST_P(VolumeNamesAcrossAStop, ContinuedScanListsTheNamesAndBytesOfOneScan)
{
    QList<SavedFile> saved;
    int recovered = 0, failed = 0;
    SharedEngineDevice whole = openImageDevice(disk.image, layout().opened);
    TaskRun full(deepOptions(whole.get()));
    ASSERT_TRUE(full.ok) << full.message.toStdString();
    const QMultiMap<qint64, QString> wholeNames = volumeNames(whole.get());
    EXPECT_EQ(inTable(wholeNames, disk), disk.expected) << describe(wholeNames);
    const QStringList expected = saveAndList(whole.get(), folder.path(QStringLiteral("whole")), recovered, failed, &saved);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(notSavedWhole(saved), QStringList{});

    const QString state = stopAndSave();
    if (HasFailure())
        return;
    TaskRun loaded(loadStateOptions(state));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    const RecoveryOptions continueOptions = continueOptionsFrom(loaded.task);
    TaskRun continued(continueOptions);
    ASSERT_TRUE(continued.ok) << continued.message.toStdString();

    BCDevice* top = continueOptions.resumeDevice.get();
    EXPECT_EQ(volumeNames(top), wholeNames) << describe(volumeNames(top));
    const QStringList after = saveAndList(top, folder.path(QStringLiteral("continued")), recovered, failed);
    EXPECT_EQ(after, expected) << difference(after, expected);
    EXPECT_EQ(failed, 0);
}

// A state saved by an earlier version holds the names that version gave its
// volumes (numbered as its deep scan met them): it loads and continues with
// them, and a volume the continuation finds takes no number already shown.
TEST(VolumeNamesOfAnEarlierState, LoadAndContinueWithTheNamesTheStateHolds)
{
    ScratchFolder folder;
    // The working folder is given back however the test ends.
    const std::unique_ptr<const QString, void (*)(const QString*)> previous(
        new QString(enterWithOwnSignatures(folder)), [](const QString* path) {
            QDir::setCurrent(*path);
            delete path;
        });
    const Layout& layout = kLayouts[4]; // slots E F N; on the disk F N E
    QString why;
    const Disk disk = makeLayoutDisk(layout, folder, why);
    if (disk.image.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString state = folder.path(QStringLiteral("earlier.vemscan"));
    QMultiMap<qint64, QString> held;
    {
        SharedEngineDevice device = openImageDevice(disk.image, layout.opened);
        RecoveryOptions options;
        options.mode = RecoveryMode::Deep;
        options.source = imageItem(disk.image, device.get());
        StopAfterBytes stopped(options, quint64(2 * kChunk));
        stopped.run();
        int met = 0;
        for (IBDevice* child = device->GetChild(); child; child = child->GetBrother()) {
            auto* volume = static_cast<BCDevice*>(child);
            if (volume->GetShowName().ICmp(BString("Deep")) == 0)
                continue;
            const BString name = BString(QStringLiteral("Partition%1(%2)")
                                             .arg(++met)
                                             .arg(utf8(volume->GetFileSystemName(volume->GetFileSystemType())))
                                             .toUtf8()
                                             .constData());
            volume->SetShowName(name);
            volume->GetFileManager()->GetRootNode()->name = name;
            held.insert(qint64(volume->GetStartOffset()), utf8(name));
        }
        ASSERT_EQ(held.size(), 2) << "the FAT32 and NTFS volumes lie before the stop";
        ASSERT_EQ(ScanStateLoader::save(state, imageItem(disk.image, device.get()), stopped.resumeState, {}),
                  QString());
    }
    TaskRun loaded(loadStateOptions(state));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    EXPECT_EQ(volumeNames(loaded.task.loadedState.device.get()), held);
    for (const RecoveryFileItem& item : loaded.refreshed)
        EXPECT_TRUE(held.values().contains(item.path.section(QLatin1Char('/'), 0, 0)) ||
                    item.path.startsWith(QStringLiteral("Deep")))
            << item.path.toStdString();

    const RecoveryOptions continueOptions = continueOptionsFrom(loaded.task);
    TaskRun continued(continueOptions);
    ASSERT_TRUE(continued.ok) << continued.message.toStdString();
    const QMultiMap<qint64, QString> names = volumeNames(continueOptions.resumeDevice.get());
    QStringList numbers;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (held.contains(it.key()))
            EXPECT_EQ(it.value(), held.value(it.key())) << describe(names);
        numbers.append(it.value().section(QLatin1Char('('), 0, 0));
    }
    EXPECT_EQ(names.size(), 3) << describe(names);
    numbers.removeDuplicates();
    EXPECT_EQ(numbers.size(), names.size()) << "a number shown twice: " << describe(names);
}

std::string stopPointName(const ::testing::TestParamInfo<StopPoint>& info)
{
    return layoutName(kLayouts[size_t(info.param.layout)]) + "_stop" + std::to_string(info.param.chunks * 64) + "MiB";
}

INSTANTIATE_TEST_SUITE_P(Layouts, VolumeNames, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return layoutName(info.param); });

// Volumes in the first chunk are all met before the first stop; the others
// are stopped before, inside and after each of them in turn.
INSTANTIATE_TEST_SUITE_P(
    Layouts, VolumeNamesAcrossAStop,
    ::testing::Values(StopPoint{0, 1}, StopPoint{0, 2}, StopPoint{0, 3}, StopPoint{1, 1}, StopPoint{2, 1},
                      StopPoint{3, 1}, StopPoint{3, 3}, StopPoint{4, 2}, StopPoint{4, 3}, StopPoint{5, 1},
                      StopPoint{6, 1}, StopPoint{7, 1}, StopPoint{7, 2}, StopPoint{8, 1}, StopPoint{8, 2},
                      StopPoint{8, 3}, StopPoint{9, 1}, StopPoint{10, 1}, StopPoint{11, 1}, StopPoint{11, 3},
                      StopPoint{12, 2}, StopPoint{13, 1}, StopPoint{13, 3}),
    stopPointName);

} // namespace
} // namespace scan_state_volume_names_image_test
