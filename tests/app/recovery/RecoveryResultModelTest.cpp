/*
 * Pins down the behaviour of RecoveryResultModel case by case, with small hand-written lists whose
 * expected rows, sums and signals can be worked out on paper. Most tests append files, change the
 * sort, search, filter or checks, and then read the view back through source rows, sizes or names.
 * Signal spies tell an insert from a layout change, a reset or silence, so they are created or
 * cleared right before the call they judge. Steps within a test build on each other: checks,
 * filters and sorts stay in force until changed. The language tests also alter application-wide
 * state and put it back.
 */
#include <gtest/gtest.h>

#include <QBrush>
#include <QLocale>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTranslator>

#include "app/recovery/RecoveryResultModel.h"
#include "support/ResultModelSupport.h"

using namespace ovk;
using resultmodel::file;
using resultmodel::viewRows;
using resultmodel::viewSizes;

namespace {

// One file per size, named after it: 20 becomes "f20.bin" in "D:/data". Tests can therefore search
// by size through the name.
QList<RecoveryFileItem> sized(std::initializer_list<quint64> sizes)
{
    QList<RecoveryFileItem> files;
    for (quint64 size : sizes)
        files.append(file(QStringLiteral("f%1.bin").arg(size), QStringLiteral("D:/data"), size));
    return files;
}

// Reads names in view order, after filter and sort, not in source order.
QStringList viewNames(const RecoveryResultModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.itemAt(row).name);
    return names;
}

// Returns the first row with this key. Without a match the map is empty, so reading a number from
// it gives 0 and reading a text gives an empty string.
QVariantMap rowWithKey(const QVariantList& rows, const QString& key)
{
    for (const QVariant& row : rows)
        if (row.toMap().value(QStringLiteral("key")).toString() == key)
            return row.toMap();
    return {};
}

} // namespace

// Fixes the interface that is reached by name or number rather than by the compiler: property
// names, invokable signatures, role numbers and columns. The lists are compared in order, so
// moving a declaration fails the test as well as renaming one.
TEST(RecoveryResultModelInterface, MetaObjectRolesColumnsAndHeaders)
{
    RecoveryResultModel model;
    const QMetaObject* meta = model.metaObject();
    QStringList properties;
    // Starting at propertyOffset leaves out the properties inherited from the base classes.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        properties.append(QString::fromLatin1(meta->property(i).name()));
    EXPECT_EQ(properties, QStringList({"count", "visibleCount", "checkedCount", "checkedSize", "checkedSizeText",
                                       "totalSizeText", "totalSize", "selectionRevision"}));
    QStringList methods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        methods.append(QString::fromLatin1(meta->method(i).methodSignature()));
    // categoryCheckState appears with three and with two arguments because Qt's meta-object lists
    // a further signature for a call that omits a default argument.
    EXPECT_EQ(methods, QStringList({"countChanged()", "visibleCountChanged()", "totalSizeChanged()", "selectionChanged()",
                                    "setChecked(int,bool)", "get(int)", "visibleRowForSource(int)",
                                    "setSearchText(QString)", "setVisibleChecked(bool)", "sortBy(QString,bool)",
                                    "setFilter(QString,QString)", "directoryCategories()", "fileTypeCategories()",
                                    "categoryCheckState(QString,QString,QString)", "categoryCheckState(QString,QString)",
                                    "setAllChecked(bool)", "setCheckedByDirectory(QString,bool)",
                                    "setCheckedByTypeCategory(QString,bool)", "setCheckedByExactType(QString,bool)"}));

    const QHash<int, QByteArray> roles = model.roleNames();
    const QList<QByteArray> names = {"checked", "name", "path", "type", "size", "sizeText", "modifiedTime",
                                     "previewSource", "previewState", "partial", "sourceIndex"};
    EXPECT_EQ(roles.size(), 11);
    // Role numbers run without gaps from Qt::UserRole + 1, which is 257, in the order of the names
    // above.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(roles.value(257 + i), names[i]);

    EXPECT_EQ(model.columnCount(), 6);
    const QStringList headers = {QString(), "文件名", "大小", "类型", "修改时间", "路径"};
    for (int section = 0; section < 6; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), headers[section]);
    EXPECT_FALSE(model.headerData(6, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());

    model.appendBatch({file("a.jpg", "C:/x", 2048, "JPG", "1-2-2020", true)});
    // The model is a flat table: a valid parent index has neither rows nor columns, as Qt expects
    // of a table without children.
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    const QStringList display = {QString(), "a.jpg", "2.00 KB", "JPG", "1-2-2020", "C:/x"};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(model.data(model.index(0, column)).toString(), display[column]);
    // The first column shows no text. Its state is available only through the check state role,
    // where 2 is Qt::Checked.
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), 2);
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::CheckStateRole).isValid());
    EXPECT_EQ(model.data(model.index(0, 3), Qt::ForegroundRole).value<QBrush>().color(), QColor("#63E6BE"));
    EXPECT_FALSE(model.data(model.index(0, 2), Qt::ForegroundRole).isValid());
    // The model's own roles ignore the column: the size text is read here from the date column.
    EXPECT_EQ(model.data(model.index(0, 4), RecoveryResultModel::SizeTextRole).toString(), "2.00 KB");
    EXPECT_EQ(model.data(model.index(0, 4), RecoveryResultModel::SourceIndexRole).toInt(), 0);
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.data(model.index(0, 1), RecoveryResultModel::PartialRole).toBool());
    RecoveryFileItem cut = file("b.mp4", "C:/x", 4096, "MP4");
    cut.partial = true;
    // Appended files follow the existing ones, so this one is row 1 and the row checked above
    // keeps its place.
    model.appendBatch({cut});
    EXPECT_TRUE(model.data(model.index(1, 1), RecoveryResultModel::PartialRole).toBool());
    EXPECT_TRUE(model.get(1).value("partial").toBool());
    const QVariantMap map = model.get(0);
    // One entry for each of the 11 roles, so get offers the same data as the role names do.
    EXPECT_EQ(map.size(), 11);
    EXPECT_FALSE(map.value("partial").toBool());
    EXPECT_EQ(map.value("sizeText").toString(), "2.00 KB");
    EXPECT_EQ(map.value("size").toULongLong(), 2048u);
}

TEST(RecoveryResultModelKeys, NormalizedPathAndDirectoryKeys)
{
    // Each row gives a path, its normalized form and its keys at depth 1 and 2. Normalizing trims
    // outer white space, turns backslashes into slashes, drops leading and repeated slashes and
    // ends with a single one: "  /docs//archive///2023/ " becomes "docs/archive/2023/". A path
    // with nothing left gets the uncategorized key, and a path with one level has the same key at
    // both depths.
    const struct {
        const char* path;
        const char* normalized;
        const char* depth1;
        const char* depth2;
    } cases[] = {
        {"C:\\Users\\Ann", "C:/Users/Ann/", "C:/", "C:/Users/"},
        {"  /docs//archive///2023/ ", "docs/archive/2023/", "docs/", "docs/archive/"},
        {"C:/", "C:/", "C:/", "C:/"},
        {"trash", "trash/", "trash/", "trash/"},
        {"", "", "未分类目录/", "未分类目录/"},
        {"////", "", "未分类目录/", "未分类目录/"},
        {"\\\\server\\share\\x", "server/share/x/", "server/", "server/share/"},
        {" \t ", "", "未分类目录/", "未分类目录/"},
    };
    for (const auto& c : cases) {
        const RecoveryFileItem item = file("x", QString::fromUtf8(c.path), 1);
        EXPECT_EQ(RecoveryResultModel::normalizedPath(item.path), QString::fromUtf8(c.normalized)) << c.path;
        EXPECT_EQ(RecoveryResultModel::directoryKey(item, 1), QString::fromUtf8(c.depth1)) << c.path;
        EXPECT_EQ(RecoveryResultModel::directoryKey(item, 2), QString::fromUtf8(c.depth2)) << c.path;
        // Depth 0 is treated like depth 1.
        EXPECT_EQ(RecoveryResultModel::directoryKey(item, 0), QString::fromUtf8(c.depth1)) << c.path;
    }
}

TEST(RecoveryResultModelKeys, ExactTypesCategoriesTitlesAndIcons)
{
    RecoveryResultModel model;
    // A given type is trimmed and put in upper case, and it wins over the name. If it is empty or
    // 未知, the text after the last dot decides: "a.tar.gz" gives GZ and ".bashrc" gives BASHRC.
    // "name." has nothing after its dot and stays 未知. A type that belongs to no group, such as
    // EXE, falls under "other".
    const struct {
        const char* type;
        const char* name;
        const char* exact;
        const char* category;
    } cases[] = {
        {"jpg", "a", "JPG", "image"},      {"", "photo.Jpg", "JPG", "image"},  {"未知", "noext", "未知", "other"},
        {" ts ", "a", "TS", "video"},      {"ASF", "a", "ASF", "video"},       {"css", "a", "CSS", "document"},
        {"EXE", "a", "EXE", "other"},      {"", "a.tar.gz", "GZ", "archive"},  {"ogv", "a", "OGV", "video"},
        {"AMR", "a", "AMR", "music"},      {"avif", "a", "AVIF", "image"},     {"docm", "a", "DOCM", "document"},
        {"pages", "a", "PAGES", "document"}, {"log", "a", "LOG", "document"},  {"srt", "a", "SRT", "document"},
        {"MID", "a", "MID", "music"},      {"PSD", "a", "PSD", "image"},       {"", ".bashrc", "BASHRC", "other"},
        {"", "name.", "未知", "other"},     {"未知", "x.png", "PNG", "image"},   {"rtf", "a", "RTF", "document"},
    };
    for (const auto& c : cases) {
        const RecoveryFileItem item = file(QString::fromUtf8(c.name), "C:/", 1, QString::fromUtf8(c.type));
        EXPECT_EQ(model.normalizedType(item), QString::fromUtf8(c.exact)) << c.type << " " << c.name;
        EXPECT_EQ(model.typeCategory(item), QString::fromUtf8(c.category)) << c.type << " " << c.name;
    }
    // Tokens are matched exactly, so "Image" is unknown here and gets the title and icon of
    // "other".
    const QStringList tokens = {"image", "video", "document", "music", "archive", "other", "Image"};
    const QStringList titles = {"图片", "视频", "文档", "音乐", "压缩包", "其他", "其他"};
    const QStringList icons = {"filetype_image", "filetype_video", "filetype_document", "filetype_music",
                               "filetype_archive", "filetype_other", "filetype_other"};
    for (int i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(model.typeCategoryTitle(tokens[i]), titles[i]);
        EXPECT_EQ(model.typeCategoryIcon(tokens[i]), icons[i]);
    }
}

TEST(RecoveryResultModelRows, RowsThatDoNotMapGiveEmptyValues)
{
    RecoveryResultModel model;
    model.appendBatch(sized({10, 20, 30}));
    // The second pass keeps only "f20.bin", so the view has one row while the list still has
    // three. Row numbers must be checked against the view, not against the list.
    for (bool filtered : {false, true}) {
        if (filtered)
            model.setSearchText("f2");
        // Covers a negative row, the first row past the end, the number of files and a value far
        // outside. In the filtered pass rowCount is 1.
        for (int row : {-1, model.rowCount(), 3, 1000}) {
            EXPECT_EQ(model.sourceRow(row), -1);
            EXPECT_TRUE(model.itemAt(row).isEmpty());
            const QVariantMap map = model.get(row);
            // get still returns a filled map for a missing row. Callers recognize it by the source
            // index -1, not by an empty map.
            EXPECT_EQ(map.value("sourceIndex").toInt(), -1);
            EXPECT_EQ(map.value("sizeText").toString(), "0 B");
            EXPECT_EQ(map.value("name").toString(), QString());
            EXPECT_FALSE(model.data(model.index(row, 1)).isValid());
            EXPECT_FALSE(model.setData(model.index(row, 0), 2, Qt::CheckStateRole));
            // Must do nothing; the count after the loop proves it.
            model.setChecked(row, true);
        }
        EXPECT_EQ(model.checkedCount(), 0);
    }
    EXPECT_EQ(model.visibleRowForSource(-1), -1);
    EXPECT_EQ(model.visibleRowForSource(3), -1);
    // The search from the last pass is still active. Source row 0 exists but is hidden, so it has
    // no visible row, while source row 1 is the only one shown.
    EXPECT_EQ(model.visibleRowForSource(0), -1);
    EXPECT_EQ(model.visibleRowForSource(1), 0);
    // Only the first column accepts a check state.
    EXPECT_FALSE(model.setData(model.index(0, 1), 2, Qt::CheckStateRole));
}

TEST(RecoveryResultModelSignals, EmptyBatchAndBatchOutsideTheSearch)
{
    RecoveryResultModel model;
    QSignalSpy count(&model, &RecoveryResultModel::countChanged);
    QSignalSpy visible(&model, &RecoveryResultModel::visibleCountChanged);
    QSignalSpy total(&model, &RecoveryResultModel::totalSizeChanged);
    QSignalSpy selection(&model, &RecoveryResultModel::selectionChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // An empty batch has to stay silent. The five spies are added up, so one stray signal is
    // enough to fail.
    model.appendBatch({});
    EXPECT_EQ(count.size() + visible.size() + total.size() + selection.size() + inserted.size(), 0);

    model.setSearchText("  needle ");
    // Forgets what the search change itself may have signalled, so that only the batch is counted.
    visible.clear();
    // Neither the names nor the path contain "needle". The files are counted and their sizes
    // added, 1 + 2 = 3, but no row is inserted and the visible count does not signal.
    model.appendBatch(sized({1, 2}));
    EXPECT_EQ(count.size(), 1);
    EXPECT_EQ(total.size(), 1);
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(model.totalSize(), 3u);
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(visible.size(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(selection.size(), 0);

    // Matches the search in spite of its case and arrives already checked. That makes the batch a
    // selection change too, which raises the revision to 1.
    model.appendBatch({file("NEEDLE.txt", "x", 5, "TXT", "-", true)});
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(visible.size(), 1);
    EXPECT_EQ(selection.size(), 1);
    EXPECT_EQ(model.selectionRevision(), 1);
    EXPECT_EQ(model.checkedSize(), 5u);
}

TEST(RecoveryResultModelStreaming, SizeSortInsertsOneBlockOrMergesOnce)
{
    RecoveryResultModel model;
    model.sortBy("size", true);
    model.appendBatch(sized({20, 10, 30}));
    EXPECT_EQ(viewSizes(model), QList<quint64>({10, 20, 30}));

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Both sizes fall between 20 and 30, so the sorted batch fits into the view as one block at
    // rows 2 to 3. No existing row has to change its order, hence no layout change.
    model.appendBatch(sized({26, 25}));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0].at(1).toInt(), 2);
    EXPECT_EQ(inserted[0].at(2).toInt(), 3);
    EXPECT_EQ(layout.size(), 0);
    EXPECT_EQ(viewSizes(model), QList<quint64>({10, 20, 25, 26, 30}));

    // Here the new sizes 35 and 5 belong at opposite ends of the view. They are first inserted
    // together at the end, as rows 3 to 4, and a single layout change then moves the rows into
    // order.
    RecoveryResultModel merged;
    merged.sortBy("size", true);
    merged.appendBatch(sized({10, 20, 30}));
    QSignalSpy mergedInserted(&merged, &QAbstractItemModel::rowsInserted);
    QSignalSpy mergedLayout(&merged, &QAbstractItemModel::layoutChanged);
    // Set on the rows of sizes 20 and 30 before the merge. The new size 5 goes in front, so they
    // must move from rows 1 and 2 to rows 2 and 3 and keep their columns.
    QPersistentModelIndex twenty(merged.index(1, 2));
    QPersistentModelIndex thirty(merged.index(2, 0));
    merged.appendBatch(sized({35, 5}));
    ASSERT_EQ(mergedInserted.size(), 1);
    EXPECT_EQ(mergedInserted[0].at(1).toInt(), 3);
    EXPECT_EQ(mergedInserted[0].at(2).toInt(), 4);
    EXPECT_EQ(mergedLayout.size(), 1);
    EXPECT_EQ(viewSizes(merged), QList<quint64>({5, 10, 20, 30, 35}));
    EXPECT_EQ(twenty.row(), 2);
    EXPECT_EQ(twenty.column(), 2);
    EXPECT_EQ(thirty.row(), 3);
    EXPECT_EQ(merged.itemAt(twenty.row()).size, 20u);
    // This spy watches the first model: its sorted insert must not fall back to a reset, which
    // would make views lose their state.
    EXPECT_EQ(reset.size(), 0);
}

TEST(RecoveryResultModelStreaming, PersistentIndexesOnNewRowsFollowTheMerge)
{
    RecoveryResultModel model;
    model.sortBy("name", false);
    model.appendBatch({file("b", "p", 1), file("d", "p", 1)});
    // A persistent index on every row, old and new, made as the rows appear.
    QList<QPair<QPersistentModelIndex, QString>> kept;
    // Pairs the index with the name that its row shows at this moment, so the name can be looked
    // up again once the rows have moved.
    const auto keep = [&](int row) {
        kept.append({QPersistentModelIndex(model.index(row, 1)), model.itemAt(row).name});
    };
    // The handler runs inside appendBatch, when the new rows are announced but the merge has not
    // happened yet. Its indexes therefore point at the places before the merge and must be carried
    // along like the old ones.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [&](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
            keep(row);
    });
    // Adds the two rows that existed before the handler was connected. With the four new ones this
    // makes the six expected below.
    keep(0);
    keep(1);
    model.appendBatch({file("a", "p", 1), file("e", "p", 1), file("c", "p", 1), file("B", "p", 1)});
    // "b" comes before "B" although the order is descending: the two are equal without case, and
    // "b" arrived first.
    EXPECT_EQ(viewNames(model), QStringList({"e", "d", "c", "b", "B", "a"}));
    ASSERT_EQ(kept.size(), 6);
    for (const auto& [index, name] : kept) {
        EXPECT_EQ(model.itemAt(index.row()).name, name);
        EXPECT_EQ(index.column(), 1);
    }
}

TEST(RecoveryResultModelSorting, TiesKeepArrivalOrderAndKeysAreExact)
{
    RecoveryResultModel model;
    model.appendBatch({file("same", "a", 3), file("Other", "b", 1), file("SAME", "c", 2), file("same", "d", 1)});
    for (bool ascending : {true, false}) {
        model.sortBy("name", ascending);
        const QList<int> rows = viewRows(model);
        // "Other" sorts before the three equal names when ascending and after them when
        // descending, so the slice starts at 1 or at 0. The equal names must read 0, 2, 3 both
        // times.
        EXPECT_EQ(rows.mid(ascending ? 1 : 0, 3), QList<int>({0, 2, 3}));
    }
    // Only the exact text "size" sorts by size; "Size" sorts by name.
    model.sortBy("Size", true);
    EXPECT_EQ(viewRows(model), QList<int>({1, 0, 2, 3}));
    model.sortBy("size", true);
    // The sizes by source row are 3, 1, 2, 1. Rows 1 and 3 tie and keep that order here, and they
    // also keep it in the descending view below, where they come last.
    EXPECT_EQ(viewRows(model), QList<int>({1, 3, 2, 0}));
    model.sortBy("size", false);
    EXPECT_EQ(viewRows(model), QList<int>({0, 2, 1, 3}));
    model.sortBy("path", false);
    EXPECT_EQ(viewRows(model), QList<int>({3, 2, 1, 0}));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Sorting again with the same field and direction still resets the model once.
    model.sortBy("path", false);
    EXPECT_EQ(reset.size(), 1);
    // Blank texts trim to nothing, which is what is already set, so neither call may reset the
    // view again.
    model.setFilter("", "  ");
    model.setSearchText("   ");
    EXPECT_EQ(reset.size(), 1);
}

TEST(RecoveryResultModelSorting, TimeSortsByTheDateTheTextStandsFor)
{
    RecoveryResultModel model;
    // Texts are month-day-year. A month of 13 and a day of 32 make a text undated, but 1-1-20200
    // is accepted as the year 20200 and sorts after all the others.
    const QStringList times = {"10-1-2020", "2-1-2019", "-", "12-31-2019", "1-1-2020", "garbage", "2-1-2019",
                               "13-1-2020", "1-32-2020", "1-1-20200", ""};
    QList<RecoveryFileItem> files;
    for (const QString& time : times)
        files.append(file("f", "p", 1, "BIN", time));
    model.appendBatch(files);
    model.sortBy("time", true);
    // No-date texts first in source order; dates by year, month, day; ties in
    // source order.
    EXPECT_EQ(viewRows(model), QList<int>({2, 5, 7, 8, 10, 1, 6, 3, 4, 0, 9}));
    model.sortBy("time", false);
    EXPECT_EQ(viewRows(model), QList<int>({9, 0, 4, 3, 1, 6, 2, 5, 7, 8, 10}));
    // Leading zeros do not matter. The next check shows that the year outweighs the month and day,
    // which a comparison of the texts would get wrong.
    EXPECT_EQ(RecoveryResultModel::dateKey("02-03-2021"), RecoveryResultModel::dateKey("2-3-2021"));
    EXPECT_LT(RecoveryResultModel::dateKey("12-31-2020"), RecoveryResultModel::dateKey("1-1-2021"));
    // Each of these texts must give -1: a wrong number of parts, a zero month or day, an empty
    // part, a letter, a sign, a leading space, or a year that is too large.
    for (const char* text : {"-", "", "1-1", "1-1-1-1", "0-1-2020", "1-0-2020", "a-1-2020", "1--2020", " 1-1-2020",
                             "+1-1-2020", "1-1-9999999999"})
        EXPECT_EQ(RecoveryResultModel::dateKey(QString::fromLatin1(text)), -1) << text;
}

TEST(RecoveryResultModelSorting, NameOrderMatchesQtCaseInsensitiveComparison)
{
    // Letters with unusual case rules: ß beside SS, dotted and dotless i, three forms of dž,
    // ligatures and characters outside the 16-bit range. Any shortcut the model takes for sort
    // keys has to rank them as QString::compare does.
    const QStringList names = {"ß", "SS", "ss", "Ω", "ω", "É", "é", "e", "Z", "a", "İ", "i", "ı", "ǅ", "ǆ", "Ǆ",
                               "\U0001D400", "\U00010400", "\U00010428", "Å", "å", "ﬀ", "FF", "ΐ", "K", "K"};
    QList<RecoveryFileItem> files;
    for (const QString& name : names)
        files.append(file(name, "p", 1));
    RecoveryResultModel model;
    model.sortBy("name", true);
    // Split into two batches so that the second has to be merged into an already sorted view. Both
    // ways of placing a row must agree on the order.
    model.appendBatch(files.mid(0, 9));
    model.appendBatch(files.mid(9));
    QList<int> expected(names.size());
    std::iota(expected.begin(), expected.end(), 0);
    // The expected order comes straight from Qt's comparison on source rows, with a stable sort
    // because several of these names compare as equal.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return QString::compare(names[a], names[b], Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(viewRows(model), expected);
}

TEST(RecoveryResultModelFilters, ModesValuesAndSearch)
{
    RecoveryResultModel model;
    model.appendBatch({
        file("a.jpg", "C:\\Users\\Ann", 1, "JPG"),
        file("b.png", "c:/users/bob", 2, "PNG"),
        file("photo.Jpg", "C:/Users", 3, ""),
        file("c.txt", "", 4, "TXT"),
        file("d.zip", "D:/", 5, "zip"),
        file("e", "D:/x", 6, "未知"),
    });
    // Each row gives a mode, a value and the source rows that pass. "Directory " shows that the
    // mode is trimmed and its case ignored. The folder "C:\Users" becomes "C:/Users/" and leaves
    // out "c:/users/bob", because folder case counts. An empty folder lets every file through,
    // even the one without a path. "photo.Jpg" has no type, so it is matched as JPG through its
    // name.
    const struct {
        const char* mode;
        const char* value;
        QList<int> rows;
    } cases[] = {
        {"Directory ", "C:\\Users", {0, 2}},
        {"directory", "C:/Users/Ann//", {0}},
        {"directory", "", {0, 1, 2, 3, 4, 5}},
        {"directory", "未分类目录/", {3}},
        {"directory", "D:", {4, 5}},
        {"typecategory", "all", {0, 1, 2, 3, 4, 5}},
        {"typecategory", "image", {0, 1, 2}},
        {"typecategory", "Image", {}},
        {"typecategory", "other", {5}},
        {"exacttype", "jpg", {0, 2}},
        {"exacttype", " 未知 ", {5}},
        {"something", "x", {0, 1, 2, 3, 4, 5}},
    };
    // Each setFilter replaces the one before it, so the cases need no reset in between.
    for (const auto& c : cases) {
        model.setFilter(QString::fromUtf8(c.mode), QString::fromUtf8(c.value));
        EXPECT_EQ(viewRows(model), c.rows) << c.mode << " " << c.value;
        EXPECT_EQ(model.visibleCount(), c.rows.size());
    }
    model.setFilter("", "");
    // The search ignores case and looks in paths as well, so it finds "c:/users/bob". The folder
    // filter added next is combined with it and removes that row again.
    model.setSearchText("USERS");
    EXPECT_EQ(viewRows(model), QList<int>({0, 1, 2}));
    model.setFilter("directory", "C:/Users");
    EXPECT_EQ(viewRows(model), QList<int>({0, 2}));
    model.setSearchText("");
    model.setFilter("", "");
    // Back to the identity view.
    EXPECT_EQ(model.visibleRowForSource(5), 5);
}

TEST(RecoveryResultModelChecks, CategoryStatesAndFolderChecks)
{
    RecoveryResultModel model;
    model.appendBatch({
        file("a.jpg", "C:/Users/Ann", 10, "JPG"),
        file("b.jpg", "C:/Users/Bob", 20, "JPG"),
        file("c.txt", "C:/Temp", 30, "TXT"),
        file("d.png", "C:/", 40, "PNG"),
    });
    // A one-level folder: counted once, no depth-2 index.
    EXPECT_EQ(model.categoryIndexesOf(3)[1], -1);
    EXPECT_EQ(model.directoryStatistics().value("C:/").fileCount, 4);
    // Check states follow Qt::CheckState: 0 for none, 1 for some and 2 for all files of the
    // category.
    EXPECT_EQ(model.categoryCheckState("directory", ""), 0);

    // A single check reaches the top-level folder as well as its own.
    model.setChecked(0, true);
    EXPECT_EQ(model.directoryStatistics().value("C:/").checkedFiles, 1);
    EXPECT_EQ(model.directoryStatistics().value("C:/Users/").checkedFiles, 1);
    EXPECT_EQ(model.categoryCheckState("directory", "C:/"), 1);
    // The group key "all" covers the whole list, so one checked file out of four makes it partly
    // checked.
    EXPECT_EQ(model.categoryCheckState("typeGroup", "all"), 1);
    model.setChecked(0, false);
    EXPECT_EQ(model.directoryStatistics().value("C:/").checkedFiles, 0);

    // The folder text is normalized first, so backslashes and a missing end slash are accepted.
    // The files of Ann and Bob match: 10 + 20 = 30.
    model.setCheckedByDirectory("C:\\Users", true);
    EXPECT_EQ(model.checkedCount(), 2);
    EXPECT_EQ(model.checkedSize(), 30u);
    EXPECT_EQ(model.categoryCheckState("directory", "C:/Users/"), 2);
    EXPECT_EQ(model.categoryCheckState("directory", "C:/"), 1);
    // An exact type is looked up together with its category, hence the third argument. Both JPG
    // files are checked, but the PNG is not, so the image group below is only partly checked.
    EXPECT_EQ(model.categoryCheckState("exactType", "JPG", "image"), 2);
    EXPECT_EQ(model.categoryCheckState("typeGroup", "image"), 1);
    EXPECT_EQ(model.categoryCheckState("directory", "nowhere/"), 0);

    // "C:" becomes "C:/", which is the top folder of all four files.
    model.setCheckedByDirectory("C:", true);
    EXPECT_EQ(model.checkedCount(), 4);
    for (const QString& key : QStringList{"C:/", "C:/Users/", "C:/Temp/"})
        EXPECT_EQ(model.categoryCheckState("directory", key), 2);
    // Empty kind and key ask about the whole list.
    EXPECT_EQ(model.categoryCheckState("", ""), 2);

    QSignalSpy selection(&model, &RecoveryResultModel::selectionChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The five calls that follow hit only files already in the wanted state, rows out of range, or
    // keys without files. None of them may signal or raise the revision.
    const int revision = model.selectionRevision();
    model.setAllChecked(true);
    model.setCheckedByRows({0, 1, 2, -5, 99}, true);
    model.setCheckedByDirectory("nowhere", false);
    model.setCheckedByExactType("GIF", false);
    model.setChecked(1, true);
    EXPECT_EQ(selection.size(), 0);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(model.selectionRevision(), revision);

    // An empty folder text means every file, as in the folder filter, and not the files without a
    // folder.
    model.setCheckedByDirectory("", false);
    EXPECT_EQ(model.checkedCount(), 0);
    model.setCheckedByTypeCategory("  All ", true);
    EXPECT_EQ(model.checkedCount(), 4);
    // The case of the token is ignored here, although the category filter would match nothing with
    // "Image". Three image files are cleared and only the text file stays checked.
    model.setCheckedByTypeCategory("Image", false);
    EXPECT_EQ(model.checkedCount(), 1);
    EXPECT_EQ(model.checkedItems().value(0).name, "c.txt");
    model.setCheckedByExactType(" jpg ", true);
    EXPECT_EQ(model.checkedCount(), 3);
    EXPECT_EQ(model.categoryCheckState("exactType", "JPG", "image"), 2);
    // Row 3 is named twice but must be added once. The sum is then 10 + 20 + 30 + 40 = 100;
    // counting it twice would give 140.
    model.setCheckedByRows({3, 3}, true);
    EXPECT_EQ(model.checkedCount(), 4);
    EXPECT_EQ(model.checkedSize(), 100u);

    // Only "c.txt" is visible now, so clearing the visible rows lowers the count by one and leaves
    // the hidden files checked.
    model.setFilter("typecategory", "document");
    model.setVisibleChecked(false);
    EXPECT_EQ(model.checkedCount(), 3);
    // Works on the whole list, not on the view: the filter still shows one file, yet "b.jpg" and
    // "d.png" are cleared. Only "a.jpg" with size 10 is left.
    model.setCheckedByPredicate([](const RecoveryFileItem& item) { return item.size >= 20; }, false);
    EXPECT_EQ(model.checkedCount(), 1);
    EXPECT_EQ(model.categoryCheckState("directory", "C:/Users/"), 1);
    EXPECT_EQ(model.typeStatistics().value("image").checkedFiles, 1);
}

TEST(RecoveryResultModelChecks, CategoryRowsAndTheirCache)
{
    RecoveryResultModel model;
    model.appendBatch({
        file("z.exe", "C:/Program/App", 1, "EXE"),
        file("b.jpeg", "C:/Users/Ann", 2, "jpeg"),
        file("a.Jpg", "C:/", 3, ""),
        file("c.bmp", "D:/Pics", 4, "bmp"),
        file("n", "", 5, "未知"),
    });
    const QVariantList dirs = model.directoryCategories();
    QStringList keys;
    for (const QVariant& row : dirs)
        keys.append(row.toMap().value("key").toString());
    // The row for the whole list has an empty key and comes first. Each top folder stands directly
    // before its subfolders, and the uncategorized folder comes last.
    EXPECT_EQ(keys, QStringList({"", "C:/", "C:/Program/", "C:/Users/", "D:/", "D:/Pics/", "未分类目录/"}));
    const QVariantMap users = rowWithKey(dirs, "C:/Users/");
    // The title is only the last part of the key, and depth counts from 0 at the top folder, so a
    // two-level key has depth 1.
    EXPECT_EQ(users.value("title").toString(), "Users");
    EXPECT_EQ(users.value("depth").toInt(), 1);
    EXPECT_EQ(users.value("icon").toString(), "location_drive");
    EXPECT_EQ(users.value("kind").toString(), "directory");
    EXPECT_EQ(users.size(), 10);
    EXPECT_EQ(rowWithKey(dirs, "C:/").value("title").toString(), "C:");
    // Three files lie at or below "C:/", including the one directly in it.
    EXPECT_EQ(rowWithKey(dirs, "C:/").value("count").toInt(), 3);
    EXPECT_EQ(rowWithKey(dirs, "未分类目录/").value("depth").toInt(), 0);
    EXPECT_EQ(dirs[0].toMap().value("title").toString(), "所有目录");
    EXPECT_EQ(dirs[0].toMap().value("count").toInt(), 5);

    const QVariantList types = model.fileTypeCategories();
    QStringList typeRows;
    for (const QVariant& row : types)
        typeRows.append(row.toMap().value("kind").toString() + ":" + row.toMap().value("key").toString());
    // Each group row is followed by its exact types in sorted order. Groups without files are left
    // out, so "other" follows "image" directly.
    EXPECT_EQ(typeRows, QStringList({"typeGroup:", "typeGroup:image", "exactType:BMP", "exactType:JPEG",
                                     "exactType:JPG", "typeGroup:other", "exactType:EXE", "exactType:未知"}));
    EXPECT_EQ(types[0].toMap().value("category").toString(), "all");
    EXPECT_EQ(types[2].toMap().value("category").toString(), "image");
    EXPECT_EQ(types[2].toMap().value("exactType").toString(), "BMP");
    EXPECT_EQ(types[1].toMap().value("title").toString(), "图片");
    EXPECT_EQ(types[1].toMap().value("icon").toString(), "filetype_image");

    // Cached until the next change.
    EXPECT_EQ(model.directoryCategories(), dirs);
    // "b.jpeg" is the only file under "C:/Users/", so that folder is fully checked while "C:/" is
    // only partly checked. Both rows were cached before, so stale rows would still show the old
    // state.
    model.setChecked(1, true);
    EXPECT_EQ(rowWithKey(model.directoryCategories(), "C:/Users/").value("state").toInt(), 2);
    EXPECT_EQ(rowWithKey(model.directoryCategories(), "C:/").value("state").toInt(), 1);
    // Appending must also drop the cached rows. JPG now counts two files: this one and "a.Jpg",
    // whose type came from its name.
    model.appendBatch({file("y.jpg", "C:/Users/Ann", 1, "JPG")});
    EXPECT_EQ(rowWithKey(model.directoryCategories(), "C:/Users/").value("count").toInt(), 2);
    EXPECT_EQ(rowWithKey(model.fileTypeCategories(), "JPG").value("count").toInt(), 2);

    // After a clear only the row for the whole list is left.
    model.clear();
    EXPECT_EQ(model.directoryCategories().size(), 1);
    model.appendBatch({file("q.jpg", "E:/one/two", 1, "JPG")});
    // The file opens four new categories, and they are numbered from 0 again because clear also
    // restarts the numbering.
    EXPECT_EQ(model.categoryIndexesOf(0), (std::array<int, 4>{0, 1, 2, 3}));
    EXPECT_EQ(model.nextCategoryIndex(), 4);
}

// Files a scan takes back leave the list with their counts; the rest keep
// their checks and the view keeps its sort and search.
TEST(RecoveryResultModelUpdates, RemovedFilesLeaveTheListAndTheOthersKeepTheirChecks)
{
    // Sizes 1, 2, 4 and 8 give each set of files a different sum, so a wrong total shows which
    // file was counted.
    RecoveryResultModel model;
    const QList<RecoveryFileItem> files = {file("a.jpg", "C:/x", 1, "JPG"), file("b.jpg", "C:/y", 2, "JPG"),
                                           file("c.jpg", "C:/z", 4, "JPG"), file("d.txt", "C:/z", 8, "TXT")};
    model.appendBatch(files);
    model.setChecked(0, true);
    model.setChecked(1, true);
    model.sortBy("size", false);
    model.setSearchText(".jpg");

    // Takes out one file that is visible and checked and one that the search hides; the null id
    // must be ignored. What remains is 1 + 4 = 5 in total, with only size 1 checked.
    model.removeFiles({files[1].fileId, files[3].fileId, nullptr});
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(model.totalSize(), 5u);
    EXPECT_EQ(model.checkedCount(), 1);
    EXPECT_EQ(model.checkedSize(), 1u);
    // "c.jpg" has moved up from source row 2 to 1. It is the larger file, so it comes first in the
    // descending view.
    EXPECT_EQ(viewRows(model), QList<int>({1, 0}));
    EXPECT_EQ(model.itemAt(1).name, "a.jpg");
    EXPECT_TRUE(model.itemAt(1).checked);
    EXPECT_FALSE(model.itemAt(0).checked);
    EXPECT_EQ(model.directoryStatistics().value("C:/").fileCount, 2);

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The id belongs to a file that is already gone, so the view must not be rebuilt.
    model.removeFiles({files[1].fileId});
    EXPECT_EQ(reset.size(), 0) << "nothing to take away";
}

TEST(RecoveryResultModelUpdates, RefreshPreviewSourceAndClear)
{
    RecoveryResultModel model;
    QList<RecoveryFileItem> files = {file("a.jpg", "C:/x", 1, "JPG"), file("b.jpg", "C:/y", 2, "JPG"),
                                     file("c.txt", "C:/z", 3, "TXT")};
    model.appendBatch(files);
    model.setChecked(1, true);
    model.setPreviewSource(files[1].fileId, "image://thumb/1", "ready", -1);
    model.sortBy("size", false);
    model.setSearchText(".jpg");

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy count(&model, &RecoveryResultModel::countChanged);
    // These copies still have no check and no preview, although the model has both for the second
    // file. Neither difference may count as a change, and the unknown and the empty entry must be
    // skipped rather than added.
    QList<RecoveryFileItem> same = files;
    same.append(file("unknown", "", 9));
    same.append(RecoveryFileItem());
    model.refreshMetadata(same);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(count.size(), 0);

    RecoveryFileItem renamed = files[1];
    renamed.name = "renamed.jpg";
    renamed.size = 200;
    // Only its address is used, as a distinct pointer value that must arrive unchanged in the
    // stored item.
    int catalogue = 0;
    renamed.catalogue = &catalogue;
    renamed.generation = 7;
    // The refresh must not take over the check or the empty preview: both belong to the model's
    // own state. The name, size, partial flag, catalogue and generation are taken over.
    renamed.checked = false;
    renamed.partial = true;
    renamed.previewSource.clear();
    model.refreshMetadata({renamed});
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(viewRows(model), QList<int>({1, 0}));
    const RecoveryFileItem stored = model.itemAt(0);
    EXPECT_EQ(stored.name, "renamed.jpg");
    EXPECT_TRUE(stored.partial);
    EXPECT_TRUE(stored.checked);
    EXPECT_EQ(stored.previewSource, "image://thumb/1");
    EXPECT_EQ(stored.previewState, "ready");
    EXPECT_EQ(stored.catalogue, &catalogue);
    EXPECT_EQ(stored.generation, 7u);
    // The file was and stays checked, so its new size must replace the old one in both sums: 200
    // checked, and 1 + 200 + 3 = 204 in total.
    EXPECT_EQ(model.checkedSize(), 200u);
    EXPECT_EQ(model.totalSize(), 204u);
    EXPECT_EQ(model.directoryStatistics().value("C:/").fileCount, 3);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Of the next four calls only this one changes something. The second repeats the same values,
    // the third has no id, and the fourth has an id that no file carries.
    model.setPreviewSource(files[0].fileId, "image://thumb/0", "cover", 1);
    model.setPreviewSource(files[0].fileId, "image://thumb/0", "cover", 0);
    model.setPreviewSource(nullptr, "x", "ready", 0);
    model.setPreviewSource(reinterpret_cast<void*>(quintptr(8)), "x", "ready", 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].at(0).toModelIndex().row(), 1);
    EXPECT_EQ(model.itemAt(1).previewState, "cover");
    // A file outside the view takes the value but signals nothing.
    model.setPreviewSource(files[2].fileId, "s", "ready", 0);
    EXPECT_EQ(changed.size(), 1);

    model.sortBy("name", false);
    QSignalSpy selection(&model, &RecoveryResultModel::selectionChanged);
    model.clear();
    // One file was still checked, so emptying the list is also a selection change and is signalled
    // once.
    EXPECT_EQ(selection.size(), 1);
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.checkedCount(), 0);
    EXPECT_EQ(model.totalSizeText(), "0 B");
    model.appendBatch(sized({3, 1, 2}));
    // Descending survives, but without a sort field the view is unsorted.
    EXPECT_EQ(viewSizes(model), QList<quint64>({3, 1, 2}));
    model.sortBy("size", false);
    EXPECT_EQ(viewSizes(model), QList<quint64>({3, 2, 1}));
}

TEST(RecoveryResultModelBadInput, HostileTextsAndManyEqualFiles)
{
    RecoveryResultModel model;
    // A null character inside the name must not end it early: the suffix after it still has to be
    // found and gives JPG.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b.jpg");
    const QString control = QStringLiteral("\x01\x1b[31m\t.txt");
    // Begins with a right-to-left override, which can make the name display as if it ended in
    // another suffix. The type follows the stored characters, so the file is an EXE and falls
    // under "other".
    const QString rtl = QString::fromUtf8("\u202Egpj.exe");
    const QString longPath = QStringLiteral("C:/") + QString(32767 - 3, QLatin1Char('x'));
    model.appendBatch({file(nul, nul, 1, ""), file(control, control, 2, ""), file(rtl, rtl, 3, ""),
                       file("long", longPath, 4, ""), file("slashes", QString(32767, QLatin1Char('/')), 5, ""),
                       file("empty", "", 6, "")});
    EXPECT_EQ(model.normalizedType(model.itemAt(0)), "JPG");
    EXPECT_EQ(model.typeCategory(model.itemAt(2)), "other");
    // The path made only of slashes normalizes to nothing and joins the empty path in the
    // uncategorized folder.
    EXPECT_EQ(model.directoryStatistics().value("未分类目录/").fileCount, 2);
    EXPECT_EQ(model.directoryStatistics().value("C:/").fileCount, 1);
    EXPECT_EQ(RecoveryResultModel::directoryKey(model.itemAt(3), 2), "C:/" + QString(32764, 'x') + "/");
    // A single null character is a real search text, not a blank one, and it finds only the first
    // file.
    model.setSearchText(QString(QChar(0)));
    EXPECT_EQ(viewRows(model), QList<int>({0}));
    model.setSearchText("");
    model.setCheckedByDirectory(rtl, true);
    EXPECT_EQ(model.checkedCount(), 1);

    // 200,000 files of one name and one size in one batch: stable ties.
    RecoveryResultModel many;
    many.sortBy("name", true);
    QList<RecoveryFileItem> files;
    files.reserve(200000);
    for (int i = 0; i < 200000; ++i)
        files.append(file("Same.JPG", "C:/dir", 4096, "JPG", "1-1-2020"));
    many.appendBatch(files);
    // Repeats files that are already in the list. appendBatch does not merge them with the earlier
    // ones, so the count rises to 201,000.
    many.appendBatch(files.mid(0, 1000));
    EXPECT_EQ(many.count(), 201000);
    EXPECT_EQ(many.visibleCount(), 201000);
    // Every file has the same keys, so even a descending sort must leave the source rows
    // ascending. A sort that reversed ties would show at once.
    for (const QString& field : QStringList{"name", "size", "time", "type", "path"}) {
        many.sortBy(field, false);
        const QList<int> rows = viewRows(many);
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << field.toStdString();
    }
    EXPECT_EQ(many.exactTypeStatistics().value("image|JPG").fileCount, 201000);
    many.setCheckedByExactType("jpg", true);
    EXPECT_EQ(many.checkedSize(), 201000ull * 4096);
    EXPECT_EQ(many.categoryCheckState("directory", "C:/dir/"), 2);
}

namespace {

// Another language, in which the unknown type has lower-case letters.
class EnglishWords : public QTranslator {
public:
    // Returning a null string tells Qt that there is no translation, and the source text is used.
    // Only the two texts the tests need are translated, and only in the one context.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "Vemtra") != 0)
            return {};
        const QString text = QString::fromUtf8(source);
        if (text == "未知")
            return "unknown";
        if (text == "未分类目录/")
            return "Unsorted/";
        return {};
    }
    // A QTranslator without a loaded file reports itself as empty. This one produces its texts in
    // code, so it has to say otherwise to be installed as a real language change.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST(RecoveryResultModelLanguages, UnknownTypeAndFolderWorkInEveryLanguage)
{
    RecoveryResultModel model;
    model.appendBatch({file("before", "", 1, "")});
    EnglishWords english;
    QCoreApplication::installTranslator(&english);
    // The three files arrive while the other language is active. "unknown" is now the placeholder
    // for a missing type, so "x.png" falls back to its name, while "other" has no suffix and stays
    // unknown.
    model.appendBatch({file("noext", "", 2, ""), file("other", "", 3, "unknown"), file("x.png", "C:/", 4, "unknown")});
    EXPECT_EQ(model.normalizedType(model.itemAt(1)), "UNKNOWN");
    EXPECT_EQ(model.normalizedType(model.itemAt(3)), "PNG");
    EXPECT_EQ(model.exactTypeStatistics().value("other|UNKNOWN").fileCount, 2);
    EXPECT_EQ(model.directoryStatistics().value("Unsorted/").fileCount, 2);
    // Filters judge every file in the language now in effect; statistics keep
    // the keys a file arrived with.
    model.setFilter("exacttype", "Unknown");
    // Row 0 arrived before the language change and still matches, because the filter works out its
    // type again.
    EXPECT_EQ(viewRows(model), QList<int>({0, 1, 2}));
    model.setFilter("directory", "Unsorted");
    EXPECT_EQ(viewRows(model), QList<int>({0, 1, 2}));
    // Checks go by the keys stored on arrival, so "before" is left out and only two files are
    // checked, although the filter showed three.
    model.setCheckedByExactType("unknown", true);
    EXPECT_EQ(model.checkedCount(), 2);
    EXPECT_EQ(model.categoryCheckState("exactType", "UNKNOWN", "other"), 2);
    QCoreApplication::removeTranslator(&english);
    model.appendBatch({file("after", "", 5, "")});
    // With the first language back, the new file joins "before" under the original keys. The keys
    // stored in between are not renamed.
    EXPECT_EQ(model.exactTypeStatistics().value("other|未知").fileCount, 2);
    EXPECT_EQ(model.directoryStatistics().value("未分类目录/").fileCount, 2);
}

// Sizes and dates in the list are written as the chosen language writes them:
// its decimal sign, its date order and separators, the year whole.
TEST(RecoveryResultModelLanguages, SizesAndDatesFollowTheChosenLanguage)
{
    // The default locale is shared by the whole process. It is kept here and restored at the end,
    // and the checks in between are EXPECTs, so a failed one does not skip that.
    const QLocale previous;
    RecoveryResultModel model;
    // 4383047 bytes divided by 1048576 is just under 4.18 MB, and 1048064 divided by 1024 is
    // exactly 1023.5 KB. The third file stays below 1 KB and has a month of 13, so its text is not
    // a date.
    model.appendBatch({file("photo.jpg", "D:/", 4383047, "JPG", "12-17-2026"), file("x.bin", "D:/", 1048064, "BIN", "-"),
                       file("y.bin", "D:/", 800, "BIN", "13-1-2026")});
    struct Case {
        const char* locale;
        const char* size;
        const char* date;
        const char* groupedSize;
    };
    // The last column has four digits before the decimal sign, the length at which a locale would
    // insert a group separator. The expected text has none.
    const Case cases[] = {
        {"de_DE", "4,18 MB", "17.12.2026", "1023,50 KB"},
        {"ja_JP", "4.18 MB", "2026/12/17", "1023.50 KB"},
        {"en_US", "4.18 MB", "12/17/2026", "1023.50 KB"},
        {"fr_FR", "4,18 MB", "17/12/2026", "1023,50 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The files are not appended again: the texts must be made when they are read, using the
        // locale in force at that moment.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        const QVariantMap row = model.get(0);
        EXPECT_EQ(row.value("sizeText").toString(), QString::fromUtf8(c.size));
        EXPECT_EQ(row.value("modifiedTime").toString(), QString::fromUtf8(c.date));
        EXPECT_EQ(model.data(model.index(0, 4), Qt::DisplayRole).toString(), QString::fromUtf8(c.date));
        EXPECT_EQ(model.get(1).value("sizeText").toString(), QString::fromUtf8(c.groupedSize)) << "no grouping";
        EXPECT_EQ(model.get(1).value("modifiedTime").toString(), "-");
        EXPECT_EQ(model.get(2).value("modifiedTime").toString(), "13-1-2026") << "no date stays as it is";
        EXPECT_EQ(model.get(2).value("sizeText").toString(), "800 B");
    }
    QLocale::setDefault(previous);
}
