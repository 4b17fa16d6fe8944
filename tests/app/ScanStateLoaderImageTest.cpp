/*
 * Saves the file tree read from a disk image into a state file, loads it through a RecoveryTask
 * and compares what the task delivers with what the tree held. The engine tree and the delivered
 * items are both reduced to sorted text lines, so a plain list comparison shows a lost, extra or
 * changed file. TaskRun records the task's signals and has to be attached before start(), and the
 * results are read only after waitFinished(). Two further tests cover the saved type filter and a
 * file that is no state at all.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "../engine/support/ManifestCatalogue.h"
#include "BCFileManager.h"
#include "DeviceService.h"
#include "RecoveryTask.h"
#include "ScanStateLoader.h"
#include "support/ScanStateSupport.h"

using namespace ovk;
using namespace scanstate_test;

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);

// Collects what a task delivers, acknowledging every batch as the controller does.
struct TaskRun {
    // The lambdas hold this TaskRun's address, while the connections live as long as the task. A
    // copy would not receive events, and the object must stay alive while the task can still emit.
    explicit TaskRun(RecoveryTask& task) : task(task)
    {
        QObject::connect(&task, &RecoveryTask::stateLoaded, &task, [this] { events.append(QStringLiteral("loaded")); });
        QObject::connect(&task, &RecoveryTask::filesFound, &task, [this](const QList<RecoveryFileItem>& batch) {
            // Batches in a row collapse into one entry, so the event list reads loaded, files,
            // finished however many batches the files were split into.
            if (events.isEmpty() || events.last() != QLatin1String("files"))
                events.append(QStringLiteral("files"));
            files.append(batch);
            // The constructor parameter hides the member of the same name and the lambda captures
            // only this, so the member is reached through this->.
            this->task.acknowledgeFiles();
        });
        QObject::connect(&task, &RecoveryTask::progressChanged, &task,
                         [this](int percent, const QString& phase, qulonglong, double) {
                             lastPercent = percent;
                             lastPhase = phase;
                         });
        QObject::connect(&task, &RecoveryTask::finished, &task, [this](bool ok, const QString& message) {
            events.append(QStringLiteral("finished"));
            finished = true;
            this->ok = ok;
            this->message = message;
        });
    }
    // Runs the event loop until finished is set, so queued signals get delivered meanwhile.
    // Returns false when the time runs out first.
    bool waitFinished(int ms = 60000) { return QTest::qWaitFor([this] { return finished; }, ms); }

    RecoveryTask& task;
    QStringList events;
    QList<RecoveryFileItem> files;
    // -1 is no percentage, so a run that reported no progress differs from one that stayed at 0.
    int lastPercent = -1;
    QString lastPhase;
    bool finished = false;
    bool ok = false;
    QString message;
};

// "path/name size" of every file in a device tree's catalogues.
QStringList catalogueListing(BCDevice* top)
{
    QStringList listing;
    QList<BCDevice*> devices{top};
    // The list grows while it is walked, which reaches children of children too. The index stays
    // valid when append() reallocates; an iterator would not.
    for (int i = 0; i < devices.size(); ++i)
        for (IBDevice* c = devices[i]->GetChild(); c; c = c->GetBrother())
            devices.append(static_cast<BCDevice*>(c));
    for (BCDevice* device : devices) {
        BFileManager* catalogue = device->GetFileManager();
        QList<BFileInfor*> stack;
        // A catalogue without a root adds no lines.
        if (catalogue->GetRootNode())
            stack.append(catalogue->GetRootNode());
        while (!stack.isEmpty()) {
            BFileInfor* node = stack.takeLast();
            for (BFileInfor* child = node->child; child; child = child->brother)
                stack.append(child);
            // Folders count only through the files in them, so an empty folder leaves no trace in
            // the listing.
            if (!BFileInfor::IsDirectory(node))
                listing.append(DeviceService::toQString(catalogue->GetShowPath(node, false)) + QLatin1Char('|') +
                               DeviceService::toQString(catalogue->GetShortFileName(node)) + QLatin1Char(' ') +
                               QString::number(node->size));
        }
    }
    // The stack takes the last brother first, so the order of the walk says nothing about the
    // order of delivery; sorting makes the two comparable.
    listing.sort();
    return listing;
}

// Must build the same line layout as catalogueListing. Duplicates are kept, so a file delivered
// twice makes the lists differ.
QStringList deliveredListing(const QList<RecoveryFileItem>& files)
{
    QStringList listing;
    for (const RecoveryFileItem& item : files)
        listing.append(item.path + QLatin1Char('|') + item.name + QLatin1Char(' ') + QString::number(item.size));
    listing.sort();
    return listing;
}

class ScanStateLoaderImageTest : public ::testing::TestWithParam<const char*> {};

} // namespace

// A scan saved from a fixture image lists the same files when its state is
// loaded again, without scanning.
TEST_P(ScanStateLoaderImageTest, LoadedStateListsTheSavedFiles)
{
    ScratchFolder folder;
    const QString imageName = QString::fromLatin1(GetParam());
    const QString image = kFixtures + QLatin1Char('/') + imageName;
    SharedEngineDevice device = openImageDevice(image);
    ASSERT_TRUE(device);
    // With an empty tree the comparison at the end would pass without showing anything.
    ASSERT_GT(vemtra_test::fillFixtureTree(device.get(), VEMTRA_FIXTURE_DIR, imageName.toStdString()), 0u);
    const QStringList expected = catalogueListing(device.get());
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    // save() returns an empty string on success, so a failure prints its text here. The empty
    // parserTypes list must not filter anything out, since the full listing is expected back.
    ASSERT_EQ(ScanStateLoader::save(path, imageItem(image, device.get()),
                                    {{QStringLiteral("mode"), 3}, {QStringLiteral("parserTypes"), QStringList()}}, {}),
              QString());

    RecoveryOptions options;
    options.mode = RecoveryMode::SavedState;
    options.statePath = path;
    RecoveryTask task(options);
    TaskRun run(task);
    task.start();
    ASSERT_TRUE(run.waitFinished());
    EXPECT_TRUE(run.ok) << run.message.toStdString();
    EXPECT_EQ(run.message, QStringLiteral("扫描状态已加载，可预览并恢复文件；未重新扫描磁盘。"));
    EXPECT_EQ(run.events, (QStringList{"loaded", "files", "finished"}));
    EXPECT_EQ(run.lastPercent, 100);
    EXPECT_EQ(run.lastPhase, QStringLiteral("加载完成"));
    EXPECT_EQ(deliveredListing(run.files), expected);
    ASSERT_TRUE(task.loadedState.device);
    EXPECT_EQ(task.loadedState.source.name, image);
    // The 3 comes from the map given to save(), not from the options, which asked for SavedState.
    EXPECT_EQ(task.resumeState.value(QStringLiteral("mode")).toInt(), 3);
}

// Test names may hold only letters, digits and underscores, so each is cut at the first dot or
// hyphen: "fat16.img" gives fat16 and "mbr-disk.img" gives mbr. A new image needs a different
// start, or two names would collide.
INSTANTIATE_TEST_SUITE_P(Fixtures, ScanStateLoaderImageTest,
                         ::testing::Values("fat16.img", "fat32.img", "ntfs.img", "exfat.img", "mbr-disk.img",
                                           "gpt-disk.img"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find_first_of(".-")); });

TEST(ScanStateLoaderImageTest, SavedTypeListFiltersTheLoadedFiles)
{
    ScratchFolder folder;
    const QString image = kFixtures + QStringLiteral("/fat16.img");
    SharedEngineDevice device = openImageDevice(image);
    vemtra_test::fillFixtureTree(device.get(), VEMTRA_FIXTURE_DIR, "fat16.img");
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, imageItem(image, device.get()),
                                    {{QStringLiteral("parserTypes"), QStringList{QStringLiteral("*.jpg")}}}, {}),
              QString());
    RecoveryOptions options;
    options.mode = RecoveryMode::SavedState;
    options.statePath = path;
    options.fileTypes = QStringList{QStringLiteral("*.png")}; // replaced by the saved list
    RecoveryTask task(options);
    TaskRun run(task);
    task.start();
    ASSERT_TRUE(run.waitFinished());
    ASSERT_TRUE(run.ok) << run.message.toStdString();
    // The loop below would pass on an empty list, so at least one file has to arrive.
    ASSERT_FALSE(run.files.isEmpty());
    for (const RecoveryFileItem& item : run.files)
        EXPECT_EQ(item.type, QStringLiteral("JPG")) << item.name.toStdString();
}

TEST(ScanStateLoaderImageTest, FailedLoadFinishesWithTheLoaderText)
{
    ScratchFolder folder;
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    // The file exists and can be read but holds no state, so the load fails on its format and not
    // on a missing file.
    writeAll(path, QByteArray(100, 'x'));
    RecoveryOptions options;
    options.mode = RecoveryMode::SavedState;
    options.statePath = path;
    RecoveryTask task(options);
    TaskRun run(task);
    task.start();
    ASSERT_TRUE(run.waitFinished());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.message, QStringLiteral("不支持此扫描状态格式，请使用 Vemtra Data Recovery 保存的 .vemscan 文件。"));
    EXPECT_TRUE(run.files.isEmpty());
    EXPECT_FALSE(task.isRunning());
}
