/*
 * A real quick scan of the FAT32 fixture fills a RecoveryResultModel batch by batch, and the
 * finished model is compared with the deleted files named in the fixture manifest. The task's
 * signals carry the data: each batch is appended to the model and then acknowledged, and the
 * finished signal ends the wait. Only then are the folder counts, the time order and checking by
 * folder examined, each relying on the rows left by the scan.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextStream>
#include <map>

#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryResultModel.h"
#include "app/recovery/RecoveryTask.h"
#include "tests/Patience.h"

namespace recovery_result_model_image_test {
namespace {

using namespace ovk;

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);

// Folders of the deleted files of one image in the fixture manifest.
QStringList deletedFolders(const QString& image)
{
    // One entry per deleted file, so a folder repeats as often as it has such files and the list's
    // size is the file count. A manifest that can't be opened gives an empty list.
    QStringList folders;
    QFile file(kFixtures + QStringLiteral("/manifest.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return folders;
    QTextStream in(&file);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(QLatin1Char('\t'));
        // The cut keeps the closing slash: "/Trash/a.txt" gives "/Trash/", and a file in the root
        // gives "/".
        if (f.size() == 5 && f[0] == image && f[4] == QLatin1String("deleted"))
            folders.append(f[1].left(f[1].lastIndexOf(QLatin1Char('/')) + 1));
    }
    return folders;
}

class RecoveryResultModelImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current folder belongs to the whole process, so it is put back after each test.
        previous = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(VEMTRA_DATA_DIR));
    }
    void TearDown() override { QDir::setCurrent(previous); }
    QString previous;
};

} // namespace

TEST_F(RecoveryResultModelImages, QuickScanRowsOfFat32)
{
    const DeviceItem source = DeviceService().addImageFile(kFixtures + QStringLiteral("/fat32.img"));
    ASSERT_NE(source.device, nullptr);
    RecoveryOptions options;
    options.source = source;
    options.mode = RecoveryMode::Quick;
    RecoveryTask task(options);
    RecoveryResultModel model;
    // Sorted by time while the batches stream in, as the page may be.
    model.sortBy(QStringLiteral("time"), true);
    int batches = 0;
    bool finished = false;
    // Connected before start() so that no batch can be missed. With the task as context, the
    // handlers run in the task object's thread.
    QObject::connect(&task, &RecoveryTask::filesFound, &task, [&](const QList<RecoveryFileItem>& files) {
        model.appendBatch(files);
        ++batches;
        task.acknowledgeFiles();
    });
    QObject::connect(&task, &RecoveryTask::finished, &task, [&](bool, const QString&) { finished = true; });
    task.start();
    // Waiting this way keeps the event loop running, so queued signals still arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, vemtra_test::kPatienceMs));
    ASSERT_GT(batches, 0);

    // Folder rows count the deleted files of each folder. Rows show the
    // volume as their first folder; FAT keeps no first letter of a deleted
    // entry, so folder names are compared from their second letter on.
    const QStringList folders = deletedFolders(QStringLiteral("fat32.img"));
    EXPECT_EQ(model.count(), folders.size());
    std::map<QString, int> expected;
    int atRoot = 0;
    for (const QString& folder : folders) {
        // Field 0 is the empty text before the leading slash, so field 1 is the top folder, and
        // files in nested folders count towards it. Counts are added here but assigned in the
        // actual map, so the fixture's top folders have to differ beyond their first letter.
        const QString top = folder.section(QLatin1Char('/'), 1, 1);
        if (top.isEmpty())
            ++atRoot;
        else
            ++expected[top.mid(1)];
    }
    const QVariantList rows = model.directoryCategories().mid(1);
    ASSERT_FALSE(rows.isEmpty());
    const QString volume = rows.first().toMap().value(QStringLiteral("key")).toString();
    EXPECT_EQ(rows.first().toMap().value(QStringLiteral("count")).toInt(), folders.size());
    std::map<QString, int> actual;
    QString trashKey;
    int inFolders = 0;
    for (const QVariant& row : rows.mid(1)) {
        const QVariantMap map = row.toMap();
        const QString key = map.value(QStringLiteral("key")).toString();
        ASSERT_TRUE(key.startsWith(volume)) << key.toStdString();
        EXPECT_EQ(map.value(QStringLiteral("depth")).toInt(), 1);
        // The volume key ends in a slash, and so does each folder key: taking off the volume and
        // the last character leaves "?rash", whose tail "rash" matches the manifest's "Trash".
        const QString top = key.mid(volume.size()).chopped(1);
        actual[top.mid(1)] = map.value(QStringLiteral("count")).toInt();
        inFolders += map.value(QStringLiteral("count")).toInt();
        if (top.mid(1) == QLatin1String("rash"))
            trashKey = key;
    }
    EXPECT_EQ(actual, expected);
    // Files in the root have no folder row; they show only as the difference between the total and
    // the folder counts.
    EXPECT_EQ(folders.size() - inFolders, atRoot);

    // The time sort puts the rows in date order, ties in arrival order.
    for (int row = 1; row < model.rowCount(); ++row) {
        const qint64 before = RecoveryResultModel::dateKey(model.itemAt(row - 1).modifiedTime);
        const qint64 after = RecoveryResultModel::dateKey(model.itemAt(row).modifiedTime);
        EXPECT_LE(before, after);
        if (before == after) {
            EXPECT_LT(model.sourceRow(row - 1), model.sourceRow(row));
        }
    }

    // Checking a folder checks exactly its files.
    ASSERT_FALSE(trashKey.isEmpty());
    // The key is passed with backslashes on purpose: the model has to treat both separators alike,
    // and the checks below use the slash form.
    model.setCheckedByDirectory(QString(trashKey).replace(QLatin1Char('/'), QLatin1Char('\\')), true);
    EXPECT_EQ(model.checkedCount(), expected[QStringLiteral("rash")]);
    // 2 stands for a folder whose files are all checked, 1 for one with only some checked, as the
    // volume also holds files outside this folder.
    EXPECT_EQ(model.categoryCheckState(QStringLiteral("directory"), trashKey), 2);
    EXPECT_EQ(model.categoryCheckState(QStringLiteral("directory"), volume), 1);
    // Together with the count above, this shows that the checked files are those of the folder and
    // no others.
    for (const RecoveryFileItem& item : model.checkedItems())
        EXPECT_TRUE(RecoveryResultModel::normalizedPath(item.path).startsWith(trashKey));
}

} // namespace
} // namespace recovery_result_model_image_test
