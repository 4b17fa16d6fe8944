#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <atomic>

#include "engine/core/BCFileManager.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "support/ScanStateSupport.h"

namespace scan_state_continue_image_test {
namespace {

using namespace ovk;
using namespace scanstate_test;

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);
constexpr qint64 kChunk = qint64(64) << 20;

// A file as the medium holds it: the volume it lies on, its first run and size.
QString extentKey(BFileManager* catalogue, BFileInfor* node)
{
    auto* device = static_cast<BCDevice*>(catalogue->GetDevice());
    const quint64 start = node->runList && node->runList->type == BRunListNormal ? node->runList->StartCluster() : 0;
    return QStringLiteral("%1+%2:%3 %4").arg(device->GetStartOffset()).arg(start).arg(node->size).arg(
        device->GetShowName().ICmp(BString("Deep")) == 0 ? QStringLiteral("carved") : QStringLiteral("volume"));
}

// The volumes a scan found, by where they lie and how they are read: a volume
// found again on continuing must be the one the state holds, not a second one.
QStringList volumeKeys(BCDevice* top)
{
    QStringList keys;
    for (BCDevice* device : deviceTree(top))
        keys.append(QStringLiteral("%1-%2 cluster %3 at %4 type %5")
                        .arg(device->GetStartOffset())
                        .arg(device->GetEndOffset())
                        .arg(device->GetClusterSize())
                        .arg(device->GetFirstClusterOffset())
                        .arg(int(device->GetFileSystemType())));
    keys.sort();
    return keys;
}

QStringList extentKeys(BCDevice* top)
{
    QStringList keys;
    for (BCDevice* device : deviceTree(top)) {
        QList<BFileInfor*> stack;
        if (device->GetFileManager()->GetRootNode())
            stack.append(device->GetFileManager()->GetRootNode());
        while (!stack.isEmpty()) {
            BFileInfor* node = stack.takeLast();
            for (BFileInfor* child = node->child; child; child = child->brother)
                stack.append(child);
            if (!BFileInfor::IsDirectory(node))
                keys.append(extentKey(device->GetFileManager(), node));
        }
    }
    keys.sort();
    return keys;
}

QStringList duplicatesIn(const QStringList& sorted)
{
    QStringList twice;
    for (int i = 1; i < sorted.size(); ++i)
        if (sorted[i] == sorted[i - 1])
            twice.append(sorted[i]);
    return twice;
}

// A working folder with its own copy of the signature data, so that a test
// may change the configuration without touching other tests.
class ContinueScans : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = enterWithOwnSignatures(folder);
        image = folder.path(QStringLiteral("three-volumes.img"));
        // Three fixture volumes four chunks apart in twelve, none at the start
        // (the image would open as that volume): the scan reports progress
        // with every chunk, so it can be stopped part-way, with files before
        // and after its checkpoint.
        QFile out(image);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        qint64 at = kChunk;
        for (const char* name : {"fat16.img", "fat32.img", "exfat.img"}) {
            out.seek(at);
            out.write(readAll(kFixtures + QLatin1Char('/') + QLatin1String(name)));
            at += 4 * kChunk;
        }
        out.resize(12 * kChunk);
    }
    void TearDown() override { QDir::setCurrent(previous); }

    RecoveryOptions scanOptions(RecoveryMode mode, BCDevice* device) const
    {
        RecoveryOptions options;
        options.mode = mode;
        options.source = imageItem(image, device);
        return options;
    }

    // Stops a scan part-way, saves and loads its state, and continues it.
    void stopSaveLoadContinue(RecoveryMode mode, const QString& kind)
    {
        SharedEngineDevice whole = openImageDevice(image);
        TaskRun full(scanOptions(mode, whole.get()));
        ASSERT_TRUE(full.ok) << full.message.toStdString();
        const QStringList expected = extentKeys(whole.get());
        const QStringList expectedVolumes = volumeKeys(whole.get());
        ASSERT_FALSE(expected.isEmpty());

        SharedEngineDevice device = openImageDevice(image);
        TaskRun stopped(scanOptions(mode, device.get()), 30);
        const QVariantMap checkpoint = stopped.task.resumeState.value(QStringLiteral("resume")).toMap();
        if (checkpoint.isEmpty())
            GTEST_SKIP() << "the scan ended before it could be stopped";
        ASSERT_EQ(checkpoint.value(QStringLiteral("kind")).toString(), kind);
        if (kind == QLatin1String("raw")) {
            const quint64 offset = checkpoint.value(QStringLiteral("offset")).toString().toULongLong();
            EXPECT_GT(offset, 0u) << "a checkpoint past the start";
            EXPECT_EQ(offset % quint64(kChunk), 0u);
            EXPECT_LT(offset, quint64(device->GetSize()));
        }
        const QString state = folder.path(QStringLiteral("stopped.vemscan"));
        ASSERT_EQ(ScanStateLoader::save(state, imageItem(image, device.get()), stopped.task.resumeState, {}),
                  QString());
        device.reset();

        TaskRun loaded(loadStateOptions(state));
        ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();

        const RecoveryOptions continueOptions = continueOptionsFrom(loaded.task);
        TaskRun continued(continueOptions);
        ASSERT_TRUE(continued.ok) << continued.message.toStdString();
        EXPECT_FALSE(continued.task.resumeState.contains(QStringLiteral("resume")));

        const QStringList after = extentKeys(continueOptions.resumeDevice.get());
        EXPECT_EQ(volumeKeys(continueOptions.resumeDevice.get()), expectedVolumes);
        EXPECT_EQ(duplicatesIn(after), QStringList{});
        EXPECT_EQ(after, expected);
        EXPECT_EQ(continued.refreshed.size(), after.size());
        // The continued scan takes back loaded files it meets under their
        // file system's names, as the window then drops their rows.
        QSet<void*> listed;
        for (const RecoveryFileItem& item : loaded.delivered)
            if (!continued.withdrawn.contains(item.fileId))
                listed.insert(item.fileId);
        for (const RecoveryFileItem& item : continued.delivered)
            EXPECT_FALSE(listed.contains(item.fileId)) << "delivered again: " << item.name.toStdString();
        EXPECT_EQ(listed.size() + continued.delivered.size(), after.size());
    }

    ScratchFolder folder;
    QString previous;
    QString image;
};

} // namespace

TEST_F(ContinueScans, StoppedCarvingScanContinuesFromItsCheckpoint)
{
    stopSaveLoadContinue(RecoveryMode::Raw, QStringLiteral("raw"));
}

TEST_F(ContinueScans, StoppedDeepScanRebuildsAndMerges)
{
    stopSaveLoadContinue(RecoveryMode::Deep, QStringLiteral("rebuild"));
}

TEST_F(ContinueScans, CarvingCheckpointIsRefusedAfterTheSignaturesChanged)
{
    SharedEngineDevice device = openImageDevice(image);
    TaskRun stopped(scanOptions(RecoveryMode::Raw, device.get()), 30);
    if (!stopped.task.resumeState.contains(QStringLiteral("resume")))
        GTEST_SKIP() << "the scan ended before it could be stopped";
    const QVariantMap state = stopped.task.resumeState;
    writeAll(QStringLiteral("Data/UserFeature.txt"), "jpg,FFD8FF\n");

    RecoveryOptions options;
    options.resumeDevice = device;
    options.resumeSource = imageItem(image, device.get());
    options.resumeMap = state;
    TaskRun refused(options);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, QStringLiteral("扫描特征配置已变化，无法安全跳过之前的扫描区域。请恢复原配置后续扫，已有结果保留。"));
    EXPECT_EQ(refused.task.resumeState, state) << "the resume map stays as it was";
    EXPECT_EQ(refused.found.load(), 0);
}

} // namespace
} // namespace scan_state_continue_image_test
