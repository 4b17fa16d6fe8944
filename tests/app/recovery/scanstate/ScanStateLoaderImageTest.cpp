/*
 * Scans fixture disk images through the recovery task, saves the result as a .vemscan file and
 * checks that loading it gives back the same files. The scan leaves its catalogue on the device
 * and its resume state in a map; both go into ScanStateLoader::save, and a second task in
 * SavedState mode starts from the file path. The scanned and the loaded side become sorted text
 * lines, so one list comparison covers path, name, size and content. A listing reads through its
 * catalogue, so its device must still be alive.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "engine/core/BCFileManager.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "support/ScanStateSupport.h"

namespace scan_state_loader_image_test {
namespace {

using namespace ovk;
using namespace scanstate_test;

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);

// The bytes a found file reads as through its extents (the first MiB).
QString contentDigest(BFileManager* catalogue, BFileInfor* node)
{
    // The read asks for whole clusters, so the buffer is rounded up: 5000 bytes on 4096-byte
    // clusters give (5000 + 4095) / 4096 * 4096 = 8192. The floor of 1 keeps the division valid if
    // the device reports a cluster size of 0.
    const quint64 cluster = std::max<quint64>(1, catalogue->GetDevice()->GetClusterSize());
    const quint64 length = std::min<quint64>(node->size, 1 << 20);
    QByteArray bytes(qsizetype((length + cluster - 1) / cluster * cluster), '\0');
    const bool whole = catalogue->ReadFile(node, 0, reinterpret_cast<unsigned char*>(bytes.data()), uint(bytes.size()));
    // Hashing stops at length, so slack behind the end of the file cannot change the digest.
    return (whole ? QStringLiteral("read:") : QStringLiteral("partly:")) +
           QCryptographicHash::hash(bytes.left(qsizetype(length)), QCryptographicHash::Sha256).toHex().left(16);
}

// "path|name size content" of every file in a device tree's catalogues.
QStringList catalogueListing(BCDevice* top)
{
    QStringList listing;
    QList<BCDevice*> devices{top};
    // The list grows while it is walked, so the loop goes by index and asks for the size again
    // each round; deeper devices are reached later.
    for (int i = 0; i < devices.size(); ++i)
        for (IBDevice* c = devices[i]->GetChild(); c; c = c->GetBrother())
            devices.append(static_cast<BCDevice*>(c));
    for (BCDevice* device : devices) {
        BFileManager* catalogue = device->GetFileManager();
        QList<BFileInfor*> stack;
        if (catalogue->GetRootNode())
            stack.append(catalogue->GetRootNode());
        while (!stack.isEmpty()) {
            BFileInfor* node = stack.takeLast();
            for (BFileInfor* child = node->child; child; child = child->brother)
                stack.append(child);
            if (!BFileInfor::IsDirectory(node))
                listing.append(DeviceService::toQString(catalogue->GetShowPath(node, true)) + QLatin1Char('|') +
                               DeviceService::toQString(catalogue->GetShortFileName(node)) + QLatin1Char(' ') +
                               QString::number(node->size) + QLatin1Char(' ') + contentDigest(catalogue, node));
        }
    }
    listing.sort();
    return listing;
}

// Uses the exact line format of catalogueListing, separators included, since the two lists are
// compared as text. The content is read again through the item's own catalogue and node.
QStringList deliveredListing(const QList<RecoveryFileItem>& files)
{
    QStringList listing;
    for (const RecoveryFileItem& item : files)
        listing.append(item.path + QLatin1Char('|') + item.name + QLatin1Char(' ') + QString::number(item.size) +
                       QLatin1Char(' ') +
                       contentDigest(static_cast<BFileManager*>(item.catalogue), static_cast<BFileInfor*>(item.fileId)));
    listing.sort();
    return listing;
}

// The engine reads its signature files from the working directory.
class SavedScans : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process, so the old one is kept for TearDown
        // to put back.
        previous = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(VEMTRA_DATA_DIR));
    }
    void TearDown() override { QDir::setCurrent(previous); }

    // A finished scan of a fixture image through the recovery task.
    SharedEngineDevice scan(const QString& image, RecoveryMode mode, const QStringList& types, QVariantMap& state)
    {
        SharedEngineDevice device = openImageDevice(image);
        RecoveryOptions options;
        options.mode = mode;
        options.source = imageItem(image, device.get());
        options.fileTypes = types;
        TaskRun run(options);
        EXPECT_TRUE(run.ok) << run.message.toStdString();
        state = run.task.resumeState;
        return device;
    }

    ScratchFolder folder;
    QString previous;
};

} // namespace

// A real scan of each fixture image, saved, lists the same files with the
// same content when its state is loaded again, without scanning.
TEST_P(SavedScans, LoadedStateListsTheScannedFiles)
{
    const QString image = kFixtures + QLatin1Char('/') + QString::fromLatin1(GetParam());
    QVariantMap state;
    SharedEngineDevice device = scan(image, RecoveryMode::Deep, {}, state);
    // Taken before the reset below, because it reads through the scanned device. The check for
    // "partly:" matters too: two reads that failed alike would otherwise compare as equal.
    const QStringList expected = catalogueListing(device.get());
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_FALSE(expected.join('\n').contains(QStringLiteral("partly:")));
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, imageItem(image, device.get()), state, {}), QString());
    // Drops the test's hold on the scanned device; the second run gets no device, just the path of
    // the state file.
    device.reset();

    RecoveryOptions options;
    options.mode = RecoveryMode::SavedState;
    options.statePath = path;
    TaskRun run(options);
    EXPECT_TRUE(run.ok) << run.message.toStdString();
    EXPECT_EQ(run.message, QStringLiteral("扫描状态已加载，可预览并恢复文件；未重新扫描磁盘。"));
    EXPECT_EQ(run.events, (QStringList{"loaded", "files", "finished"}));
    EXPECT_EQ(run.lastPercent, 100);
    EXPECT_EQ(run.lastPhase, QStringLiteral("加载完成"));
    EXPECT_EQ(deliveredListing(run.delivered), expected);
    ASSERT_TRUE(run.task.loadedState.device);
    EXPECT_EQ(run.task.loadedState.source.name, image);
    // The second run itself used SavedState, but the resume state keeps the mode of the scan that
    // was saved.
    EXPECT_EQ(run.task.resumeState.value(QStringLiteral("mode")).toInt(), resumeCode(RecoveryMode::Deep));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SavedScans,
                         ::testing::Values("fat16.img", "fat32.img", "ntfs.img", "exfat.img", "mbr-disk.img",
                                           "gpt-disk.img"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is cut at the first dot or hyphen: "mbr-disk.img" becomes
                             // "mbr". The part before the cut has to be unique among the fixtures.
                             const std::string name = info.param;
                             return name.substr(0, name.find_first_of(".-"));
                         });

// TEST_F shares the fixture but has no parameter, so GetParam must not be called here.
TEST_F(SavedScans, SavedTypeListFiltersTheLoadedFiles)
{
    const QString image = kFixtures + QStringLiteral("/fat16.img");
    QVariantMap state;
    SharedEngineDevice device = scan(image, RecoveryMode::Deep, {QStringLiteral("*.jpg")}, state);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, imageItem(image, device.get()), state, {}), QString());
    RecoveryOptions options;
    options.mode = RecoveryMode::SavedState;
    options.statePath = path;
    options.fileTypes = QStringList{QStringLiteral("*.png")}; // replaced by the saved list
    TaskRun run(options);
    ASSERT_TRUE(run.ok) << run.message.toStdString();
    // Without this the loop below would pass on an empty delivery.
    ASSERT_FALSE(run.delivered.isEmpty());
    for (const RecoveryFileItem& item : run.delivered)
        EXPECT_EQ(item.type, QStringLiteral("JPG")) << item.name.toStdString();
}

TEST(SavedScanFailures, FailedLoadFinishesWithTheLoaderText)
{
    ScratchFolder folder;
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    // 100 bytes are enough to get past the size check, so the refusal comes from the magic.
    writeAll(path, QByteArray(100, 'x'));
    RecoveryOptions options;
    options.mode = RecoveryMode::SavedState;
    options.statePath = path;
    TaskRun run(options);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.message, QStringLiteral("不支持此扫描状态格式，请使用 Vemtra Data Recovery 保存的 .vemscan 文件。"));
    EXPECT_TRUE(run.delivered.isEmpty());
    EXPECT_FALSE(run.task.isRunning());
}

} // namespace
} // namespace scan_state_loader_image_test
