/*
 * Drives RecoveryResultModel through seeded random operations and compares it after each step with
 * Mirror, a plain list that works out the expected view from scratch. randomStep applies one
 * change to both sides, and expectMatches then compares the view, totals, statistics and category
 * rows. Both sides must change in the same step, because a change made to one alone shows up as a
 * mismatch. Mirror asks the model for type categories, normalized types, path keys and date keys,
 * so those rules are taken as given here. A second test streams batches under fixed view settings
 * while Qt's model tester watches the notifications.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <algorithm>
#include <map>
#include <numeric>

#include "app/recovery/RecoveryResultModel.h"
#include "support/ResultModelSupport.h"

using namespace ovk;
using resultmodel::file;
using resultmodel::viewRows;

namespace {

// The pool is small, so batches repeat names often. Names that differ only in case tie in a
// case-insensitive sort, and a file without a usable type takes it from the text after the last
// dot, as with "x.tar.gz", which gives GZ.
const QStringList kNames = {"a.jpg", "A.JPG", "b.png", "Zeta.txt", "zeta.TXT", "ß.mp4", "SS.mp4", "noext",
                            "x.tar.gz", "résumé.docx", "Résumé.docx", "clip.ts", "y.exe", "font.css"};
// Letter case is kept in folder keys, so "C:/Users/Ann" and "c:/users/ann" are different folders.
// The empty path and "///" both normalize to nothing and are counted under 未分类目录/, the same key
// that the literal path at the end of the list produces.
const QStringList kPaths = {"C:/Users/Ann", "C:\\Users\\Bob", "c:/users/ann", "C:/", "", "///", "D:/Pics/2020",
                            "D:/Pics", "trash/sub", "未分类目录"};
const QStringList kTypes = {"", "JPG", "jpg", "未知", "PNG", "TXT", " mp4 ", "EXE", "GZ"};
// Texts are month-day-year. "-" and "bad" hold no date and get the key -1. 2-1-2019 stands in the
// list twice, so it is drawn twice as often and produces ties.
const QStringList kTimes = {"-", "1-2-2020", "10-1-2020", "2-1-2019", "12-31-2019", "bad", "2-1-2019"};
const QStringList kSearches = {"", "a", "USERS", "pics", "é", ".t"};
// "other" is a mode without a rule: it makes the filter active, yet lets the files through as far
// as the mode is concerned.
const QStringList kModes = {"", "directory", "typecategory", "exacttype", "other"};
const QStringList kValues = {"", "C:/Users", "C:\\", "D:/Pics/", "未分类目录/", "all", "image", "document", "Image",
                             "jpg", "MP4", "未知", "other"};
const QStringList kSortFields = {"", "size", "name", "type", "path", "time", "Size"};

// What the model should hold, worked out the slow, obvious way.
struct Mirror {
    // Kept in arrival order, so an index into this list is the model's source row.
    QList<RecoveryFileItem> items;
    // Held in the form the model should reduce its input to: search without outer spaces, mode in
    // lower case. randomStep hands the model a padded search and an upper-case mode.
    QString search, mode, value, sortField;
    bool ascending = true;

    bool active() const { return !search.isEmpty() || !mode.isEmpty() || !sortField.isEmpty(); }

    // Search and filter must both accept the item. The search looks in the name and the path,
    // ignoring case, and one hit is enough.
    bool passes(const RecoveryResultModel& model, const RecoveryFileItem& item) const
    {
        if (!search.isEmpty() && !item.name.contains(search, Qt::CaseInsensitive)
            && !item.path.contains(search, Qt::CaseInsensitive))
            return false;
        if (mode == "directory") {
            // The normalized value ends in a slash, so the prefix test stops at folder borders:
            // "D:/Pics" becomes "D:/Pics/", which matches "D:/Pics/2020/" but would not match a
            // folder called "D:/Pictures/".
            const QString prefix = RecoveryResultModel::normalizedPath(value);
            const QString path = RecoveryResultModel::normalizedPath(item.path);
            if (prefix.isEmpty())
                return true;
            // A file without a folder has no text to compare, so it passes only for the key of the
            // uncategorized folder.
            return path.isEmpty() ? prefix == "未分类目录/" : path.startsWith(prefix);
        }
        // This comparison is exact, so the value "Image" matches no file while "image" does. Only
        // the exact type filter below folds case.
        if (mode == "typecategory")
            return value == "all" || model.typeCategory(item) == value;
        if (mode == "exacttype")
            return model.normalizedType(item) == value.toUpper();
        return true;
    }

    // Three-way comparison of two source rows. It returns 0 for equal keys and leaves ties to the
    // stable sort in view.
    int order(int a, int b) const
    {
        const RecoveryFileItem& x = items[a];
        const RecoveryFileItem& y = items[b];
        if (sortField == "size")
            return x.size < y.size ? -1 : (x.size > y.size ? 1 : 0);
        if (sortField == "time") {
            const qint64 p = RecoveryResultModel::dateKey(x.modifiedTime), q = RecoveryResultModel::dateKey(y.modifiedTime);
            return p < q ? -1 : (p > q ? 1 : 0);
        }
        // A field that is none of the named ones falls through to the name.
        const auto key = [&](const RecoveryFileItem& item) {
            return sortField == "type" ? item.type : (sortField == "path" ? item.path : item.name);
        };
        return QString::compare(key(x), key(y), Qt::CaseInsensitive);
    }

    // Returns source rows in view order: files are filtered in arrival order first and sorted
    // afterwards, so equal keys start out, and stay, in arrival order.
    QList<int> view(const RecoveryResultModel& model) const
    {
        QList<int> rows;
        for (int i = 0; i < items.size(); ++i)
            if (!active() || passes(model, items[i]))
                rows.append(i);
        if (!sortField.isEmpty())
            std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
                // Descending swaps the test instead of reversing the result. Sizes 3, 1, 3 sorted
                // descending give rows 0, 2, 1; reversing the ascending order 1, 0, 2 would give
                // 2, 0, 1 and turn the tie around.
                const int o = order(a, b);
                return ascending ? o < 0 : o > 0;
            });
        return rows;
    }

    // Takes source rows. Rows out of range are skipped, and a repeated row is harmless because the
    // same value is written again.
    void check(const QList<int>& rows, bool checked)
    {
        for (int row : rows)
            if (row >= 0 && row < items.size())
                items[row].checked = checked;
    }
};

QList<RecoveryFileItem> randomBatch(QRandomGenerator& random)
{
    QList<RecoveryFileItem> batch;
    // One time in four the bound is 40, giving 0 to 39 files; otherwise a batch has 0 to 5. Empty
    // batches therefore occur as well.
    const int n = int(random.bounded(random.bounded(4) == 0 ? 40 : 6));
    for (int i = 0; i < n; ++i)
        batch.append(file(kNames[random.bounded(int(kNames.size()))], kPaths[random.bounded(int(kPaths.size()))],
                          random.bounded(5) * 100, kTypes[random.bounded(int(kTypes.size()))],
                          kTimes[random.bounded(int(kTimes.size()))], random.bounded(5) == 0));
    return batch;
}

// Recounts everything from the mirror's items and compares it with the figures the model keeps up
// to date. The ASSERT macros leave only this function, so the caller has to look at HasFailure
// itself.
void expectMatches(RecoveryResultModel& model, const Mirror& mirror, const std::string& step)
{
    SCOPED_TRACE(step);
    ASSERT_EQ(model.count(), mirror.items.size());
    EXPECT_EQ(viewRows(model), mirror.view(model));
    EXPECT_EQ(model.rowCount(), model.visibleCount());

    int checkedCount = 0;
    quint64 checkedSize = 0, totalSize = 0;
    // Each key maps to a pair: the number of files first, the number of checked files second.
    std::map<QString, std::pair<int, int>> dirs, types, exact;
    for (const RecoveryFileItem& item : mirror.items) {
        totalSize += item.size;
        checkedCount += item.checked;
        checkedSize += item.checked ? item.size : 0;
        const QString d1 = RecoveryResultModel::directoryKey(item, 1), d2 = RecoveryResultModel::directoryKey(item, 2);
        const QString tc = model.typeCategory(item);
        // A file counts once under its top folder and once under its two-level folder. When both
        // keys are equal, as for "C:/", the second is replaced by an empty key and skipped below,
        // so the file is not counted twice. Exact types are keyed with their category, for example
        // "image|JPG".
        for (auto [map, key] : {std::pair{&dirs, d1}, std::pair{&dirs, d2 == d1 ? QString() : d2}, std::pair{&types, tc},
                                std::pair{&exact, tc + "|" + model.normalizedType(item)}}) {
            if (key.isEmpty())
                continue;
            (*map)[key].first += 1;
            (*map)[key].second += item.checked;
        }
    }
    EXPECT_EQ(model.checkedCount(), checkedCount);
    EXPECT_EQ(model.checkedSize(), checkedSize);
    EXPECT_EQ(model.totalSize(), totalSize);
    // Collects statIndex from the three statistics maps together, because the numbers must be
    // unique across folders, categories and exact types, not just within one map.
    QList<int> indexes;
    for (auto [expected, actual] : {std::pair{&dirs, &model.directoryStatistics()},
                                    std::pair{&types, &model.typeStatistics()},
                                    std::pair{&exact, &model.exactTypeStatistics()}}) {
        // Equal sizes, together with each actual key being found below, prove that both maps hold
        // the same keys.
        EXPECT_EQ(size_t(actual->size()), expected->size());
        for (auto it = actual->cbegin(); it != actual->cend(); ++it) {
            const auto found = expected->find(it.key());
            // Has to be an ASSERT: the next lines dereference the iterator.
            ASSERT_NE(found, expected->end()) << it.key().toStdString();
            EXPECT_EQ(it->fileCount, found->second.first) << it.key().toStdString();
            EXPECT_EQ(it->checkedFiles, found->second.second) << it.key().toStdString();
            EXPECT_GE(it->statIndex, 0);
            EXPECT_LT(it->statIndex, model.nextCategoryIndex());
            indexes.append(it->statIndex);
        }
    }
    // Sorting puts equal numbers side by side, so adjacent_find reaches the end only if no index
    // was given out twice.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end());

    // The cached category rows equal what a fresh model builds.
    RecoveryResultModel fresh;
    // The mirror's items carry their current checked flags, so the fresh model must arrive at the
    // same check states in one batch that the tested model reached step by step.
    fresh.appendBatch(mirror.items);
    EXPECT_EQ(model.directoryCategories(), fresh.directoryCategories());
    EXPECT_EQ(model.fileTypeCategories(), fresh.fileTypeCategories());
    const QList<RecoveryFileItem> checkedItems = model.checkedItems();
    EXPECT_EQ(checkedItems.size(), checkedCount);
}

// Picks one of 14 cases, three of which append, so the list tends to grow between clears. name
// describes the step for the failure trace and stays empty if nothing was done.
void randomStep(QRandomGenerator& random, RecoveryResultModel& model, Mirror& mirror, std::string& name)
{
    const auto pick = [&](const QStringList& list) { return list[random.bounded(int(list.size()))]; };
    const bool checked = random.bounded(2);
    switch (random.bounded(14)) {
    case 0:
    case 1:
    case 2: {
        const QList<RecoveryFileItem> batch = randomBatch(random);
        name = "append " + std::to_string(batch.size());
        model.appendBatch(batch);
        mirror.items.append(batch);
        break;
    }
    case 3:
        mirror.search = pick(kSearches);
        name = "search " + mirror.search.toStdString();
        // The extra space must be trimmed away. With an empty search the model receives a lone
        // space, which has to mean no search.
        model.setSearchText(" " + mirror.search);
        break;
    case 4:
        mirror.mode = pick(kModes);
        mirror.value = pick(kValues);
        name = "filter " + mirror.mode.toStdString() + " " + mirror.value.toStdString();
        // The mode must be recognized in upper case. The value goes in unchanged, because its case
        // matters to some modes.
        model.setFilter(mirror.mode.toUpper(), mirror.value);
        break;
    case 5:
        mirror.sortField = pick(kSortFields);
        mirror.ascending = random.bounded(2);
        model.sortBy(mirror.sortField, mirror.ascending);
        // Only the exact text "size" sorts by size.
        if (mirror.sortField == "Size")
            mirror.sortField = "name";
        name = "sort " + mirror.sortField.toStdString();
        break;
    case 6: {
        // Yields -1 up to rowCount, so both ends lie just outside the view. With an empty view the
        // result is -1 or 0, and neither is a row.
        const int row = int(random.bounded(model.rowCount() + 2)) - 1;
        name = "setChecked " + std::to_string(row);
        const int source = model.sourceRow(row);
        model.setChecked(row, checked);
        if (source >= 0)
            mirror.items[source].checked = checked;
        break;
    }
    case 7: {
        QList<int> rows;
        // Six source rows from -2 to one past the item count, possibly repeated. With 10 items the
        // draw runs from 0 to 13 and the rows from -2 to 11.
        for (int i = 0; i < 6; ++i)
            rows.append(int(random.bounded(int(mirror.items.size()) + 4)) - 2);
        name = "byRows";
        model.setCheckedByRows(rows, checked);
        mirror.check(rows, checked);
        break;
    }
    case 8:
        name = random.bounded(2) ? "all" : "visible";
        if (name == "all") {
            model.setAllChecked(checked);
            for (RecoveryFileItem& item : mirror.items)
                item.checked = checked;
        } else {
            model.setVisibleChecked(checked);
            mirror.check(mirror.view(model), checked);
        }
        break;
    case 9: {
        const RecoveryFileItem sample = file("", pick(kPaths), 0);
        // The upper bound is excluded, so the depth is 1 or 2. The key comes from the path pool
        // rather than from the list and may match no file.
        const QString key = RecoveryResultModel::directoryKey(sample, int(random.bounded(1, 3)));
        name = "byDirectory " + key.toStdString();
        model.setCheckedByDirectory(key, checked);
        for (RecoveryFileItem& item : mirror.items)
            if (RecoveryResultModel::directoryKey(item, 1) == key || RecoveryResultModel::directoryKey(item, 2) == key)
                item.checked = checked;
        break;
    }
    case 10: {
        // Unlike the category filter, this call trims its token and ignores case, so "Video " and
        // " all" must work.
        const QString token = pick({"image", "Video ", "document", "other", "archive", "music", " all"});
        name = "byCategory " + token.toStdString();
        model.setCheckedByTypeCategory(token, checked);
        for (RecoveryFileItem& item : mirror.items)
            if (token.trimmed().toLower() == "all" || model.typeCategory(item) == token.trimmed().toLower())
                item.checked = checked;
        break;
    }
    case 11: {
        const QString type = pick({"jpg", "PNG", "未知", "txt", "mp4", "css", "gz"});
        name = "byExactType " + type.toStdString();
        model.setCheckedByExactType(type, checked);
        for (RecoveryFileItem& item : mirror.items)
            if (model.normalizedType(item) == type.toUpper())
                item.checked = checked;
        break;
    }
    case 12: {
        const quint64 size = random.bounded(5) * 100;
        name = "byPredicate";
        const auto predicate = [size](const RecoveryFileItem& item) { return item.size == size; };
        model.setCheckedByPredicate(predicate, checked);
        for (RecoveryFileItem& item : mirror.items)
            if (predicate(item))
                item.checked = checked;
        break;
    }
    case 13:
        // A clear happens in one of eight draws of this case, about once in 112 steps. The mirror
        // leaves ascending alone, which has no effect while sortField is empty.
        if (random.bounded(8) == 0) {
            name = "clear";
            model.clear();
            mirror.items.clear();
            mirror.search.clear();
            mirror.mode.clear();
            mirror.value.clear();
            mirror.sortField.clear();
        } else if (!mirror.items.isEmpty()) {
            name = "refresh";
            QList<RecoveryFileItem> fresh;
            for (int i = 0; i < 3; ++i) {
                const int row = int(random.bounded(int(mirror.items.size())));
                // The copy keeps the file's identity, which is how the model finds it again. If a
                // row is drawn twice, the second copy starts from the first result, so the last
                // entry has to win in the model too.
                RecoveryFileItem changed = mirror.items[row];
                changed.name = pick(kNames);
                changed.size = random.bounded(5) * 100;
                // The model is given the flipped check, while the mirror gets the old one back
                // below: a refresh must not change what is checked.
                changed.checked = !changed.checked;
                fresh.append(changed);
                changed.checked = mirror.items[row].checked;
                mirror.items[row] = changed;
            }
            model.refreshMetadata(fresh);
        }
        break;
    }
    // The result is dropped. The call builds the category rows right after the change, before
    // expectMatches reads them.
    if (random.bounded(3) == 0)
        model.directoryCategories();
}

} // namespace

// Six fixed seeds with 250 steps each, so a failing run can be repeated. The Fatal mode makes the
// model tester abort at the first broken rule of the item model contract.
TEST(RecoveryResultModelProperty, RandomStepsMatchABruteForceRecount)
{
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        QRandomGenerator random(seed);
        RecoveryResultModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Mirror mirror;
        for (int step = 0; step < 250; ++step) {
            std::string name;
            randomStep(random, model, mirror, name);
            expectMatches(model, mirror, std::to_string(step) + ": " + name);
            // Stops at the first bad step; later steps would only repeat the difference it left
            // behind.
            if (testing::Test::HasFailure())
                return;
        }
    }
}

// The model tester checks every notification while batches stream under each
// view setting, and across refreshMetadata and clear.
TEST(RecoveryResultModelTester, StreamingUnderEveryViewSetting)
{
    struct Setting {
        QString search, mode, value, sort;
        bool ascending;
    };
    // The first entry leaves every field empty and covers the plain, unfiltered view. With four
    // modes and six sort fields in two directions this makes 18 settings.
    QList<Setting> settings = {{}, {"a", "", "", "", true}};
    for (const QString& mode : QStringList{"directory", "typecategory", "exacttype", "other"})
        settings.append({"", mode, mode == "directory" ? "C:/Users" : (mode == "exacttype" ? "jpg" : "image"), "", true});
    for (const QString& sort : QStringList{"size", "name", "type", "path", "time", "Size"})
        for (bool ascending : {true, false})
            settings.append({"", "", "", sort, ascending});
    for (const Setting& setting : settings) {
        SCOPED_TRACE((setting.search + "/" + setting.mode + "/" + setting.sort).toStdString());
        QRandomGenerator random(42);
        RecoveryResultModel model;
        // Attached before the view is set up, so it also sees the changes caused by the search,
        // filter and sort calls.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setSearchText(setting.search);
        model.setFilter(setting.mode, setting.value);
        if (!setting.sort.isEmpty())
            model.sortBy(setting.sort, setting.ascending);
        // Never read back. The indexes are held so that the model has live persistent indexes to
        // carry through merges, the refresh and the clear.
        QList<QPersistentModelIndex> kept;
        QList<RecoveryFileItem> all;
        for (int batch = 0; batch < 30; ++batch) {
            const QList<RecoveryFileItem> files = randomBatch(random);
            all.append(files);
            model.appendBatch(files);
            // bounded needs a range above zero, and a filtered view may still be empty.
            if (model.rowCount() > 0)
                kept.append(QPersistentModelIndex(model.index(int(random.bounded(model.rowCount())), 1)));
            // Halfway through, the first files grow by one byte. Under a size sort that can move
            // them, and the batches after it must insert into the updated order.
            if (batch == 15) {
                QList<RecoveryFileItem> changed = all.mid(0, 5);
                for (RecoveryFileItem& item : changed)
                    item.size += 1;
                model.refreshMetadata(changed);
            }
        }
        model.setVisibleChecked(true);
        model.clear();
        model.appendBatch(randomBatch(random));
    }
}
