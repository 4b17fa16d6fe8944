// A scan stopped at any chunk, saved, loaded and continued must list and save
// what one uninterrupted scan does: every volume once, under the same name,
// with the same files holding the same bytes.

#include <gtest/gtest.h>

#include "app/recovery/scanstate/ScanStateLoader.h"
#include "support/StopPointSupport.h"

namespace scan_state_stop_points_image_test {
namespace {

using namespace ovk;
using namespace scanstate_test;

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);
constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kChunk = 64 * kMiB;
constexpr qint64 kImageSize = 4 * kChunk;

struct Partition {
    const char* volume; // a fixture volume image, with live and deleted files
    qint64 start;       // bytes from the start of the disk
};

// Each volume straddles a chunk boundary, so every stop point falls inside
// one volume, before another and after the third.
struct Layout {
    const char* name;
    const char* label; // sfdisk's label type
    std::vector<Partition> partitions;
};

const std::vector<Layout> kLayouts = {
    {"gpt", "gpt", {{"exfat.img", 56 * kMiB}, {"fat32.img", 100 * kMiB}, {"ntfs.img", 184 * kMiB}}},
    {"mbr", "dos", {{"ntfs.img", 56 * kMiB}, {"fat32.img", 100 * kMiB}, {"exfat.img", 184 * kMiB}}},
};

// A sparse disk image with a real partition table written by sfdisk and the
// fixture volumes copied into its partitions.
QString makeDisk(const Layout& layout, const QString& path, QString& why)
{
    const bool gpt = QLatin1String(layout.label) == QLatin1String("gpt");
    QList<DiskPartition> partitions;
    for (const Partition& p : layout.partitions) {
        const bool fat32 = QLatin1String(p.volume) == QLatin1String("fat32.img");
        partitions.append({kFixtures + QLatin1Char('/') + QLatin1String(p.volume), p.start, 0,
                           gpt ? QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")
                               : fat32 ? QStringLiteral("c") : QStringLiteral("7")});
    }
    return makeDiskImage(path, QLatin1String(layout.label), kImageSize, partitions, why);
}

// The live files of each fixture volume, whose bytes a scan must give back
// exactly, by file system (each disk holds one volume of each).
QMultiHash<QString, QPair<quint64, QByteArray>> liveOriginals(const Layout& layout, BFileSystemType fileSystem)
{
    const char* wanted = fileSystem == BFsExFAT ? "exfat.img" : fileSystem == BFsNTFS ? "ntfs.img" : "fat32.img";
    QMultiHash<QString, QPair<quint64, QByteArray>> originals;
    QFile manifest(kFixtures + QStringLiteral("/manifest.tsv"));
    if (!manifest.open(QIODevice::ReadOnly))
        return originals;
    for (const Partition& p : layout.partitions) {
        if (QLatin1String(p.volume) != QLatin1String(wanted))
            continue;
        while (!manifest.atEnd()) {
            const QList<QByteArray> f = manifest.readLine().trimmed().split('\t');
            if (f.size() >= 5 && f[0] == wanted && f[4] == "live")
                originals.insert(QFileInfo(QString::fromUtf8(f[1])).fileName(), {f[2].toULongLong(), f[3]});
        }
    }
    return originals;
}

// Every live file listed under a volume was saved with its original bytes.
std::string wrongBytes(const Layout& layout, const QList<SavedFile>& saved)
{
    QStringList wrong;
    for (const SavedFile& file : saved) {
        const auto originals = liveOriginals(layout, file.fileSystem);
        const auto range = originals.equal_range(file.name);
        bool known = false, exact = false;
        for (auto it = range.first; it != range.second; ++it) {
            if (it->first != file.size)
                continue;
            known = true;
            exact = exact || it->second == file.sha256;
        }
        if (known && !exact)
            wrong.append(QStringLiteral("%1 (file system %2)").arg(file.name).arg(int(file.fileSystem)));
    }
    return wrong.join(QStringLiteral(", ")).toStdString();
}

// Writes over the first bytes of every found file that lies on the medium
// and gives the files that were still saved as found: none may be, whether
// the first part of the scan or its continuation found it.
QStringList savedDespiteChange(BCDevice* top, const QString& image, const QString& outputRoot)
{
    QFile disk(image);
    if (!disk.open(QIODevice::ReadWrite))
        return {QStringLiteral("cannot write ") + image};
    QList<QPair<BFileManager*, BFileInfor*>> placed;
    for (BCDevice* device : deviceTree(top)) {
        BFileManager* catalogue = device->GetFileManager();
        QList<BFileInfor*> stack;
        if (catalogue && catalogue->GetRootNode())
            stack.append(catalogue->GetRootNode());
        while (!stack.isEmpty()) {
            BFileInfor* node = stack.takeLast();
            for (BFileInfor* child = node->child; child; child = child->brother)
                stack.append(child);
            if (BFileInfor::IsDirectory(node) || node->size == 0 || !node->runList ||
                node->runList->type != BRunListNormal)
                continue;
            const qint64 at = qint64(device->GetStartOffset() + device->GetFirstClusterOffset() +
                                     node->runList->StartCluster() * device->GetClusterSize());
            if (!disk.seek(at) || disk.write(QByteArray(16, char(0xA5))) != 16)
                return {QStringLiteral("cannot write over ") + utf8(node->name)};
            placed.append({catalogue, node});
        }
    }
    disk.close();
    QStringList saved;
    int folder = 0;
    for (const auto& [catalogue, node] : placed) {
        RecoveryFileItem item;
        item.fileId = node;
        item.name = utf8(catalogue->GetShortFileName(node));
        item.size = catalogue->GetFileSize(node);
        item.catalogue = catalogue;
        item.generation = catalogue->GetGeneration();
        const QString out = QStringLiteral("%1/%2").arg(outputRoot).arg(++folder);
        QDir().mkpath(out);
        if (RecoveryService().recoverFiles({item}, out, {}, [] { return false; }).success != 0)
            saved.append(item.name);
    }
    return saved;
}

struct StopPoint {
    const char* layout;
    RecoveryMode mode;
    int chunks; // chunks read before the stop
    // How the image was opened for the scan: as the window opens images, or
    // as a disk image, as engine-scan does; a loaded state is opened the one
    // way whichever it was.
    BDeviceType opened = BDeviceImageVolume;
};

std::string stopPointName(const ::testing::TestParamInfo<StopPoint>& info)
{
    return std::string(info.param.layout) + (info.param.opened == BDeviceImageFile ? "_disk" : "") +
           (info.param.mode == RecoveryMode::Raw ? "_raw_" : "_deep_") + std::to_string(info.param.chunks * 64) + "MiB";
}

class StopPoints : public ::testing::TestWithParam<StopPoint> {
protected:
    void SetUp() override
    {
        previous = enterWithOwnSignatures(folder);
        layout = &*std::find_if(kLayouts.begin(), kLayouts.end(), [](const Layout& l) {
            return QLatin1String(l.name) == QLatin1String(GetParam().layout);
        });
        QString why;
        image = makeDisk(*layout, folder.path(QStringLiteral("disk.img")), why);
        if (image.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    void TearDown() override { QDir::setCurrent(previous); }

    RecoveryOptions scanOptions(BCDevice* device) const
    {
        RecoveryOptions options;
        options.mode = GetParam().mode;
        options.source = imageItem(image, device);
        return options;
    }

    // The listing and bytes of one uninterrupted scan.
    QStringList scanWhole(QList<SavedFile>* saved = nullptr)
    {
        SharedEngineDevice whole = openImageDevice(image, GetParam().opened);
        TaskRun full(scanOptions(whole.get()));
        EXPECT_TRUE(full.ok) << full.message.toStdString();
        int recovered = 0, failed = 0;
        const QStringList listed = saveAndList(whole.get(), folder.path(QStringLiteral("whole")), recovered, failed, saved);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(recovered, listed.size());
        return listed;
    }

    // A scan stopped once it has read the bytes, its state saved.
    void stopAndSave(quint64 bytes, const QString& state)
    {
        SharedEngineDevice device = openImageDevice(image, GetParam().opened);
        StopAfterBytes stopped(scanOptions(device.get()), bytes);
        stopped.run();
        ASSERT_TRUE(stopped.resumeState.contains(QStringLiteral("resume"))) << "the scan ran to its end";
        EXPECT_EQ(stopped.coverage().read, bytes) << "stopped where asked";
        ASSERT_EQ(ScanStateLoader::save(state, imageItem(image, device.get()), stopped.resumeState, {}), QString());
    }

    ScratchFolder folder;
    QString previous;
    const Layout* layout = nullptr;
    QString image;
};

TEST_P(StopPoints, ContinuedScanListsAndSavesWhatOneScanDoes)
{
    const StopPoint point = GetParam();
    QList<SavedFile> saved;
    const QStringList expected = scanWhole(&saved);
    EXPECT_EQ(wrongBytes(*layout, saved), "") << "saved with other bytes than the originals'";
    // Carving alone finds the photos of all three volumes; the file systems'
    // scans also find the other files by name.
    ASSERT_GE(expected.size(), point.mode == RecoveryMode::Raw ? 15 : 60)
        << expected.join(QLatin1Char('\n')).toStdString();

    const QString state = folder.path(QStringLiteral("stopped.vemscan"));
    stopAndSave(quint64(point.chunks * kChunk), state);
    if (HasFatalFailure())
        return;
    TaskRun loaded(loadStateOptions(state));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    const RecoveryOptions continueOptions = continueOptionsFrom(loaded.task);
    TaskRun continued(continueOptions);
    ASSERT_TRUE(continued.ok) << continued.message.toStdString();

    int recovered = 0, failed = 0;
    saved.clear();
    const QStringList after = saveAndList(continueOptions.resumeDevice.get(), folder.path(QStringLiteral("continued")),
                                          recovered, failed, &saved);
    EXPECT_EQ(wrongBytes(*layout, saved), "") << "saved with other bytes than the originals'";
    EXPECT_EQ(after, expected) << difference(after, expected);
    EXPECT_EQ(recovered + failed, after.size());
    EXPECT_EQ(continued.refreshed.size(), after.size()) << "the window lists each file once";

    // Saved again and loaded, the continued scan still saves the same bytes.
    const QString again = folder.path(QStringLiteral("continued.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(again, continued.task.loadedState.source, continued.task.resumeState, {}),
              QString());
    TaskRun reloaded(loadStateOptions(again));
    ASSERT_TRUE(reloaded.ok) << reloaded.message.toStdString();
    const QStringList reloadedList =
        saveAndList(reloaded.task.loadedState.device.get(), folder.path(QStringLiteral("reloaded")), recovered, failed);
    EXPECT_EQ(reloadedList, expected) << difference(reloadedList, expected);

    // Every file of the saved state carries its record: one written over
    // since is refused, however the scan that found it was split.
    EXPECT_EQ(savedDespiteChange(reloaded.task.loadedState.device.get(), image, folder.path(QStringLiteral("changed"))),
              QStringList{});
}

// A continuation stopped in turn, saved, loaded and continued again: what
// each part found stays once, and the end is what one scan finds.
class StopPointsWithALaterOne : public StopPoints {};

TEST_P(StopPointsWithALaterOne, ContinuationStoppedAgainEndsWhereOneScanDoes)
{
    const StopPoint point = GetParam();
    const QStringList expected = scanWhole();
    QString state = folder.path(QStringLiteral("first.vemscan"));
    stopAndSave(quint64(point.chunks * kChunk), state);
    if (HasFatalFailure())
        return;
    // The second stop lies a chunk past where the continuation starts
    // reading: its checkpoint, or the start for a rebuilt scan.
    const quint64 restart = point.mode == RecoveryMode::Raw ? quint64(point.chunks * kChunk) : 0;
    for (const quint64 stopAt : {restart + quint64(kChunk), quint64(0)}) {
        TaskRun loaded(loadStateOptions(state));
        ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
        const RecoveryOptions continueOptions = continueOptionsFrom(loaded.task);
        StopAfterBytes continued(continueOptions, stopAt ? stopAt : ~0ull);
        continued.run();
        if (stopAt) {
            ASSERT_TRUE(continued.resumeState.contains(QStringLiteral("resume"))) << "the continuation ran to its end";
            state = folder.path(QStringLiteral("second.vemscan"));
            ASSERT_EQ(ScanStateLoader::save(state, continued.loadedState.source, continued.resumeState, {}), QString());
            continue;
        }
        ASSERT_FALSE(continued.resumeState.contains(QStringLiteral("resume")));
        int recovered = 0, failed = 0;
        const QStringList after = saveAndList(continueOptions.resumeDevice.get(),
                                              folder.path(QStringLiteral("continued")), recovered, failed);
        EXPECT_EQ(after, expected) << difference(after, expected);
        EXPECT_EQ(recovered + failed, after.size());
    }
}

INSTANTIATE_TEST_SUITE_P(ChunkByChunk, StopPoints,
                         ::testing::Values(StopPoint{"gpt", RecoveryMode::Deep, 1}, StopPoint{"gpt", RecoveryMode::Deep, 2},
                                           StopPoint{"gpt", RecoveryMode::Deep, 3}, StopPoint{"gpt", RecoveryMode::Raw, 1},
                                           StopPoint{"gpt", RecoveryMode::Raw, 2}, StopPoint{"gpt", RecoveryMode::Raw, 3},
                                           StopPoint{"mbr", RecoveryMode::Deep, 1}, StopPoint{"mbr", RecoveryMode::Deep, 2},
                                           StopPoint{"mbr", RecoveryMode::Deep, 3},
                                           StopPoint{"gpt", RecoveryMode::Deep, 1, BDeviceImageFile},
                                           StopPoint{"gpt", RecoveryMode::Deep, 2, BDeviceImageFile},
                                           StopPoint{"mbr", RecoveryMode::Deep, 1, BDeviceImageFile},
                                           StopPoint{"mbr", RecoveryMode::Deep, 3, BDeviceImageFile}),
                         stopPointName);

INSTANTIATE_TEST_SUITE_P(ChunkByChunk, StopPointsWithALaterOne,
                         ::testing::Values(StopPoint{"gpt", RecoveryMode::Deep, 1}, StopPoint{"gpt", RecoveryMode::Deep, 2},
                                           StopPoint{"gpt", RecoveryMode::Raw, 1}, StopPoint{"gpt", RecoveryMode::Raw, 2},
                                           StopPoint{"mbr", RecoveryMode::Deep, 1},
                                           StopPoint{"mbr", RecoveryMode::Deep, 2, BDeviceImageFile}),
                         stopPointName);

} // namespace
} // namespace scan_state_stop_points_image_test
