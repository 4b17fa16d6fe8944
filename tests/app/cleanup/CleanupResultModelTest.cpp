/*
 * Checks how paths become folder keys and how CleanupResultModel filters, counts and groups the
 * rows of a scan. The rows stay in a list that the test owns: resetRows() takes a pointer to it,
 * later rows are appended to the list itself, and appendRows() then picks up the new tail. The
 * list therefore has to stay alive while the model uses it. Several tests feed one model step by
 * step and compare its folder list with that of a second model that is reset once over the same
 * rows.
 */
#include <QDir>
#include <algorithm>
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "host/support/QtPrinters.h"

#include "app/cleanup/CleanupPathKey.h"
#include "app/cleanup/CleanupResultModel.h"
#include "app/host/LanguageController.h"

using ovk::CleanupResultModel;

namespace {

QVariantMap Item(const QString& category, const QString& directory, quint64 size, bool selectable = true,
                 bool checked = false)
{
    return {{"category", category}, {"directoryPath", directory}, {"size", size},
            {"selectable", selectable}, {"checked", checked}, {"path", directory + "/f"}};
}

QStringList Directories(const CleanupResultModel& model)
{
    QStringList keys;
    for (const QVariant& item : model.directoryItems())
        keys << item.toMap().value("directory").toString();
    return keys;
}

// Gives the index in the source list of each visible row, so a filter's effect can be checked
// exactly. A missing sourceRow would read as 0.
QList<int> SourceRows(const CleanupResultModel& model)
{
    QList<int> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.data(model.index(row, 0), CleanupResultModel::ModelDataRole).toMap().value("sourceRow").toInt();
    return rows;
}

} // namespace

TEST(CleanupPathKey, KeepsCaseAndCollapsesSegments)
{
    const struct {
        QString path;
        QString key;
    } cases[] = {
        {"/d/Photos", "/d/Photos"},     {"/d/photos", "/d/photos"},   {"/d/./Photos//", "/d/Photos"},
        {"/d/a/../Photos/", "/d/Photos"}, {"/", "/"},                 {"", ""},
        {"/d/back\\slash", "/d/back\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovk::cleanupPathKey(c.path), c.key) << c.path.toStdString();
    EXPECT_TRUE(ovk::cleanupPathKey("rel/x", true).startsWith('/'));
    // Whatever shortcut the key takes, it is the cleaned path.
    for (const QString path : {"//", "///a", "a//", "a/.", "./a", "../a", "a/..", ".", "..", "a/./b", "/a/b/", ".a/b.",
                               "/a/..b/..c.", "a/...", "/.hidden", "/a/b/.", "x", "/a/b//", "./", "a/./", "/", "/..",
                               "/.", "/a/../", "/a/b..", "/a/.b/", "..a/b"}) {
        EXPECT_EQ(ovk::cleanupPathKey(path), QDir::cleanPath(path)) << path.toStdString();
        QString storage;
        EXPECT_EQ(ovk::cleanupPathKeyView(path, storage), QDir::cleanPath(path)) << path.toStdString();
    }
}

TEST(CleanupResultModel, GroupsFoldersByKeyWithCaseKept)
{
    QList<QVariant> rows;
    rows << Item("cache", "/d/Photos", 10 << 20) << Item("cache", "/d/photos", 2 << 20)
         << Item("logs", "/d/./Photos//", 5)
         << QVariantMap{{"category", "reg"}, {"directoryPath", ""}, {"path", "relative/x"}, {"size", 7}}
         << QVariantMap{{"category", "reg"}, {"directoryPath", ""}, {"path", "/abs/dir/file"}, {"size", "12"}}
         << QVariantMap{{"category", "reg"}, {"sourceRoot", "/root//src/"}, {"size", -4}}
         << QVariant(QStringLiteral("not a map"));
    CleanupResultModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.resetRows(&rows, false);

    EXPECT_EQ(model.totalCount(), 7);
    // The order is by falling total: /d/Photos has 10 MB + 5 bytes from rows 0 and 2, /d/photos 2
    // MB, /abs/dir 12 from a size given as text, ::system 7 and /root/src 0. An empty
    // directoryPath falls back to the parent of an absolute path, a relative path ends up in
    // ::system, and sourceRoot serves the row that has neither.
    EXPECT_EQ(Directories(model), (QStringList{"/d/Photos", "/d/photos", "/abs/dir", "::system", "/root/src"}));
    const QVariantMap photos = model.directoryItems().at(0).toMap();
    EXPECT_EQ(photos.value("count").toInt(), 2);
    EXPECT_EQ(photos.value("size").toULongLong(), (10u << 20) + 5);
    EXPECT_EQ(photos.value("sizeText").toString(), "10.00 MB");
    EXPECT_EQ(photos.value("displayText").toString(), "/d/Photos · 2 项 · 10.00 MB");
    EXPECT_EQ(photos.value("detailText").toString(), "2 项 · 10.00 MB");
    const QVariantMap system = model.directoryItems().at(3).toMap();
    EXPECT_EQ(system.value("title").toString(), "注册表与系统项目");
    // A negative size counts as nothing; the non-map element is an empty row.
    EXPECT_EQ(model.directoryItems().at(4).toMap().value("size").toULongLong(), 0u);
    // The element that is no map has no folder: it joins the system group.
    EXPECT_EQ(system.value("count").toInt(), 2);

    model.setDirectory("/d/photos");
    EXPECT_EQ(SourceRows(model), QList<int>{1});
    // Choosing a category drops the folder filter: with /d/photos still in force only row 1 would
    // show.
    model.setCategory("cache");
    EXPECT_EQ(SourceRows(model), (QList<int>{0, 1}));
    model.setCategory("");
    EXPECT_EQ(model.rowCount(), 7);
    model.setCategory("nothing");
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(CleanupResultModel, LiveAppendsGrowFilteredViewsAndCounters)
{
    QList<QVariant> rows;
    CleanupResultModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.resetRows(&rows, false);
    QStringList log;
    QObject::connect(&model, &CleanupResultModel::summaryChanged, [&] { log << "summary"; });
    QObject::connect(&model, &CleanupResultModel::directoriesChanged, [&] { log << "directories"; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { log << "inserted"; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { log << "reset"; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { log << "data"; });

    model.appendRows();
    EXPECT_TRUE(log.isEmpty());

    model.setCategory("a");
    rows << Item("a", "/x", 1, true, true) << Item("b", "/y", 2);
    log.clear();
    model.appendRows();
    // Row 1 is in category b and stays hidden, yet both counters below cover the whole list: one
    // row checked, two selectable.
    EXPECT_EQ(log, (QStringList{"inserted", "summary", "directories"}));
    EXPECT_EQ(SourceRows(model), QList<int>{0});
    EXPECT_EQ(model.selectedCount(), 1);
    EXPECT_EQ(model.selectableCount(), 2);

    rows << Item("b", "/y", 3);
    log.clear();
    model.appendRows();
    // The new row is hidden by the filter, so nothing is inserted; only the totals and the folder
    // list change.
    EXPECT_EQ(log, (QStringList{"summary", "directories"}));

    log.clear();
    // The arguments are the source row, its old state and its new one; equal states send nothing.
    model.selectionChanged(2, false, false);
    EXPECT_TRUE(log.isEmpty());
    model.selectionChanged(2, false, true); // not visible: count only
    EXPECT_EQ(log, QStringList{"summary"});
    EXPECT_EQ(model.selectedCount(), 2);
    log.clear();
    model.selectionChanged(0, true, false);
    EXPECT_EQ(log, (QStringList{"data", "summary"}));

    rows[1] = Item("b", "/y", 2, true, true);
    log.clear();
    // selectionChanged() only moved the counter, from 1 to 2 and back to 1, while the list was
    // left alone. refreshSelection() counts the list itself: row 0 is still checked there, row 1
    // now is and row 2 is not, which gives 2.
    model.refreshSelection();
    EXPECT_EQ(model.selectedCount(), 2);
    EXPECT_EQ(log, (QStringList{"data", "summary"}));

    // The category still exists after a reset and stays; a directory filter
    // never survives a reset into result mode.
    model.setDirectory("/y");
    QList<QVariant> receipt{QVariantMap{{"ok", true}, {"skipped", true}}, QVariantMap{{"ok", true}},
                            QVariantMap{{"ok", false}}};
    model.resetRows(&receipt, true);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.directoryItems().isEmpty());
    EXPECT_EQ(model.selectableCount(), 0);
    // In this mode the category comes from the row's flags: row 0 is both ok and skipped and
    // counts as skipped, so success finds only row 1.
    model.setCategory("skipped");
    EXPECT_EQ(SourceRows(model), QList<int>{0});
    model.setCategory("success");
    EXPECT_EQ(SourceRows(model), QList<int>{1});

    model.resetRows(nullptr, false);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.totalCount(), 0);
}

TEST(CleanupResultModel, EqualSizesOrderByKeyAndManyBatchesStayLinear)
{
    QList<QVariant> rows;
    CleanupResultModel model;
    model.resetRows(&rows, false);
    for (int batch = 0; batch < 30; ++batch) {
        // Folder numbers run through 0 to 2999 every three batches, so each folder ends with ten
        // rows of size 1 and all totals tie at 10.
        for (int i = 0; i < 1000; ++i)
            rows << Item(QString::number(i % 27), QStringLiteral("/f/%1").arg((batch * 1000 + i) % 3000), 1);
        model.appendRows();
    }
    EXPECT_EQ(model.totalCount(), 30000);
    const QVariantList items = model.directoryItems();
    ASSERT_EQ(items.size(), 3000);
    // Ties fall back to the key compared as text, so /f/10 comes before /f/2. Strictly less also
    // rules out a folder listed twice.
    for (qsizetype i = 1; i < items.size(); ++i)
        EXPECT_LT(items.at(i - 1).toMap().value("directory").toString(), items.at(i).toMap().value("directory").toString());
}

TEST(CleanupResultModel, BatchesLeaveTheFolderListAsAFreshIndexWould)
{
    // Groups grow unevenly from batch to batch, so their places change, some
    // sizes tie and some folders differ only in case or a trailing separator.
    QList<QVariant> rows;
    CleanupResultModel streamed;
    streamed.resetRows(&rows, false);
    quint32 seed = 52;
    // The fixed seed repeats the same numbers on every run. Unsigned overflow wraps by definition,
    // and the shift drops the low bits, whose pattern repeats soonest.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int batch = 0; batch < 40; ++batch) {
        for (int i = 0; i < 50; ++i) {
            // Each even number and the next odd one give names that differ only in case: 4 makes
            // /d/dir2 and 5 makes /d/Dir2.
            const quint32 folder = next() % 60;
            const QString path = (folder % 2 ? QStringLiteral("/d/Dir%1") : QStringLiteral("/d/dir%1")).arg(folder / 2);
            rows << Item(QStringLiteral("c"), next() % 4 ? path : path + QLatin1Char('/'), next() % 3 * 1024);
        }
        if (batch % 7 == 3)
            rows << QVariantMap{{"category", "c"}, {"directoryPath", ""}, {"size", 5}};
        streamed.appendRows();
        // The reference indexes the whole list in one reset. Comparing after each batch shows the
        // first one where the appended totals or order drift.
        CleanupResultModel fresh;
        fresh.resetRows(&rows, false);
        ASSERT_EQ(streamed.directoryItems(), fresh.directoryItems()) << "after batch " << batch;
    }
}

// The folder list model shows directoryItems row for row through every
// batch and reset, without ever resetting itself, and a batch that changes
// one folder's totals changes that row's count and size only.
TEST(CleanupResultModel, TheFolderListModelFollowsEachChangeRowByRow)
{
    QList<QVariant> rows;
    CleanupResultModel model;
    QAbstractItemModel* folders = model.directoryModel();
    QAbstractItemModelTester tester(folders, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(folders, &QAbstractItemModel::modelReset);
    QSignalSpy changes(folders, &QAbstractItemModel::dataChanged);
    const QHash<int, QByteArray> roles = folders->roleNames();
    // Turns each folder row into a map from role name to value, the form directoryItems() uses, so
    // that the two can be compared as a whole.
    const auto shown = [&] {
        QVariantList items;
        for (int row = 0; row < folders->rowCount(); ++row) {
            QVariantMap item;
            for (auto role = roles.cbegin(); role != roles.cend(); ++role)
                item.insert(QString::fromLatin1(role.value()), folders->data(folders->index(row, 0), role.key()));
            items << item;
        }
        return items;
    };
    // The raw size is left out because the folder model has no role of that name; a name found on
    // one side only fails the comparison.
    const auto published = [&] {
        QVariantList items;
        for (const QVariant& value : model.directoryItems()) {
            QVariantMap item = value.toMap();
            item.remove("size");
            items << item;
        }
        return items;
    };
    model.resetRows(&rows, false);
    quint32 seed = 57;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int batch = 0; batch < 30; ++batch) {
        for (int i = 0; i < 40; ++i)
            rows << Item(QStringLiteral("c"), QStringLiteral("/d/F%1").arg(next() % (10 + batch)), next() % 5 * 512);
        model.appendRows();
        ASSERT_EQ(shown(), published()) << "after batch " << batch;
    }

    // One more row in the largest folder: its place stays, its totals change.
    const QString largest = model.directoryItems().constFirst().toMap().value("directory").toString();
    rows << Item(QStringLiteral("c"), largest, 4096);
    changes.clear();
    model.appendRows();
    EXPECT_EQ(shown(), published());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changes[0][1].toModelIndex().row(), 0);
    QList<int> changedRoles = changes[0][2].value<QList<int>>();
    std::sort(changedRoles.begin(), changedRoles.end());
    // The reported roles are sorted before this check, so the expected list has to name them in
    // rising order of their numbers. The title and directory roles are absent because their values
    // did not change.
    EXPECT_EQ(changedRoles, (QList<int>{roles.key("count"), roles.key("sizeText"), roles.key("displayText"), roles.key("detailText")}));

    // A list of fewer folders takes the place of the scan's; then none.
    QList<QVariant> fewer{Item(QStringLiteral("c"), QStringLiteral("/d/F1"), 10),
                          Item(QStringLiteral("c"), QStringLiteral("/d/G"), 20)};
    model.resetRows(&fewer, false);
    EXPECT_EQ(shown(), published());
    EXPECT_EQ(folders->rowCount(), 2);
    model.resetRows(&fewer, true);
    EXPECT_EQ(folders->rowCount(), 0);
    EXPECT_EQ(resets.size(), 0);
}

TEST(CleanupResultModel, AResetShowsTheFolderListAFreshIndexWould)
{
    // Each list replaces the one before in the same model, as a scan's final
    // rows replace its live ones: folders keep, change or lose their totals.
    const auto list = [](int variant) {
        QList<QVariant> rows;
        // 300 rows over 40 folders give folders 0 to 19 eight rows each and the rest seven.
        // Variant 1 raises folder 3 from 824 to 832 bytes. Variant 2 drops the row i = 5, taking
        // folder 5 from 840 to 735, and takes folder 6 from 848 to 0.
        for (int i = 0; i < 300; ++i) {
            const int folder = i % 40;
            quint64 size = 100 + folder;
            if (variant == 1 && folder == 3)
                size += 1; // same count, other size
            if (variant == 2 && folder == 5 && i < 40)
                continue; // other count, same size per row
            if (variant == 2 && folder == 6)
                size = 0;
            rows << Item(QStringLiteral("c"), QStringLiteral("/d/F%1").arg(folder), size);
        }
        // /d/f0 and /d/f2 differ from /d/F0 and /d/F2 only in case. Variants 1 and 2 both come to
        // 300 rows, so the row count alone cannot tell them apart.
        if (variant != 1)
            rows << Item(QStringLiteral("c"), QStringLiteral("/d/f%1").arg(variant), 7);
        return rows;
    };
    QList<QList<QVariant>> lists{list(0), list(1), list(2), list(0)};
    CleanupResultModel model;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        model.resetRows(&lists[i], false);
        CleanupResultModel fresh;
        fresh.resetRows(&lists[i], false);
        EXPECT_EQ(model.directoryItems(), fresh.directoryItems()) << "list " << i;
        EXPECT_EQ(model.totalCount(), fresh.totalCount());
    }
    // Back to a list seen before, then rows edited in place and reset again.
    model.resetRows(&lists[1], false);
    // The list keeps its address and its 300 rows; one size goes from 107 to 999, so folder 7 goes
    // from 856 to 1748. An unchanged pointer or count must not be taken for unchanged rows.
    lists[1][7] = Item(QStringLiteral("c"), QStringLiteral("/d/F7"), 999);
    model.resetRows(&lists[1], false);
    CleanupResultModel fresh;
    fresh.resetRows(&lists[1], false);
    EXPECT_EQ(model.directoryItems(), fresh.directoryItems());
}

TEST(CleanupResultModel, AResetAfterALanguageChangeMidScanShowsOneLanguage)
{
    QList<QVariant> rows{Item("c", "/d/A", 10), Item("c", "/d/B", 20),
                         QVariantMap{{"category", "c"}, {"directoryPath", ""}, {"size", 5}}};
    CleanupResultModel model;
    model.resetRows(&rows, false);
    ovk::CatalogTranslator english;
    ASSERT_TRUE(english.loadCatalog("en_US"));
    QCoreApplication::installTranslator(&english);
    // Only /d/B gets new totals, 20 + 1, after the switch, so the texts of the other two folders
    // are the ones that could stay in the old language.
    rows << Item("c", "/d/B", 1);
    model.appendRows();
    // The same rows in a list of their own, as a scan's final rows come.
    QList<QVariant> final = rows;
    final.detach();
    model.resetRows(&final, false);
    CleanupResultModel fresh;
    fresh.resetRows(&final, false);
    const QVariantList items = model.directoryItems();
    // The translator goes before the checks because other tests compare the Chinese source texts.
    // The reference is read only after this, so its texts have to be made by then, not when
    // directoryItems() is called.
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(items, fresh.directoryItems());
    ASSERT_EQ(items.size(), 3);
    // The folders are sorted 21, 10, 5, so item 2 is the system group, which the append did not
    // touch.
    EXPECT_FALSE(items.at(2).toMap().value("displayText").toString().contains(QStringLiteral("项")));
}

TEST(CleanupResultModel, FolderRowTextNamesTitleCountAndSize)
{
    QList<QVariant> rows{Item("c", "/d/Photos", 1536), Item("c", "/d/Photos", 0),
                         QVariantMap{{"category", "c"}, {"directoryPath", ""}, {"size", 5}}};
    CleanupResultModel model;
    model.resetRows(&rows, false);
    const QVariantList items = model.directoryItems();
    ASSERT_EQ(items.size(), 2);
    // The row of size 0 still counts as an item, and 1536 bytes make 1.50 KB; sizes in plain bytes
    // carry no decimals.
    EXPECT_EQ(items.at(0).toMap().value("displayText").toString(), QStringLiteral("/d/Photos · 2 项 · 1.50 KB"));
    EXPECT_EQ(items.at(1).toMap().value("displayText").toString(), QStringLiteral("注册表与系统项目 · 1 项 · 5 B"));
}
