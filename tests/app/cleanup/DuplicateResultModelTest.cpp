/*
 * Checks the model behind a list of duplicate files, from setGroups through checking, filtering,
 * collapsing and choosing the kept copy. Rows mix a header per group with the group's files, so a
 * row number can mean something else after a filter or toggle, and the main test follows those
 * shifts step by step. SignalLog records what the model emits, and Rows turns the visible state
 * into short text. groups() and the G numbers follow the order given to setGroups, not the order
 * shown.
 */
#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include "host/support/QtPrinters.h"

#include "app/cleanup/DuplicateResultModel.h"

namespace duplicate_result_model_test {
namespace {

using ovk::DuplicateResultModel;

namespace {

// Each map claims to be checked, which gives setGroups something to ignore: the selection has to
// start empty whatever the input says.
QVariantMap FileMap(const QString& path, quint64 size, qint64 modified, bool kept = false, bool deleted = false)
{
    return {{"path", path}, {"size", size}, {"modified", modified}, {"kept", kept}, {"deleted", deleted}, {"checked", true}};
}

QVariantMap Group(quint64 size, QVariantList files)
{
    return {{"size", size}, {"count", files.size()}, {"sizeText", "s"}, {"reclaimableText", "r"}, {"files", files}};
}

// Group 0: 3 × 10 bytes (reclaims 20), group 1: 2 × 100 (reclaims 100), group 2: no files.
QList<QVariant> Groups()
{
    return {Group(10, {FileMap("/a/one", 10, 300, true), FileMap("/a/Two", 10, 100), FileMap("/a/three", 10, 200)}),
            Group(100, {FileMap("/b/x", 100, 5, true), FileMap("/b/y", 100, 5)}), QVariantMap{{"size", 7}}};
}

// Every signal the page sees, in the order it sees them.
struct SignalLog {
    // The connections capture this, so the log must stay where it was built, and the model must
    // emit none of these signals once the log is gone.
    explicit SignalLog(DuplicateResultModel& model)
    {
        QObject::connect(&model, &DuplicateResultModel::selectionChanged, [this] { entries << "selection"; });
        QObject::connect(&model, &DuplicateResultModel::modelChanged, [this] { entries << "model"; });
        QObject::connect(&model, &DuplicateResultModel::groupsEdited, [this] { entries << "edited"; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { entries << "reset"; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             entries << QStringLiteral("data %1-%2").arg(a.row()).arg(b.row());
                         });
    }
    // Leaves the list empty, so each comparison covers only the signals since the previous take().
    QStringList take() { return std::exchange(entries, {}); }
    QStringList entries;
};

// A header becomes G, its number counted from 1, and its check state: 0 for none, 1 for some and 2
// for all extra copies. A file becomes its path, with * if checked and K if kept.
QStringList Rows(const DuplicateResultModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariantMap map = model.data(model.index(row, 0), Qt::UserRole).toMap();
        rows << (map.value("header").toBool()
                     ? QStringLiteral("G%1:%2").arg(map.value("group").toInt()).arg(map.value("checkState").toInt())
                     : map.value("path").toString() + (map.value("checked").toBool() ? "*" : "")
                           + (map.value("kept").toBool() ? "K" : ""));
    }
    return rows;
}

} // namespace

TEST(DuplicateResultModel, BytesText)
{
    const std::pair<quint64, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.00 KB"}, {1536, "1.50 KB"}, {1048575, "1024.00 KB"},
        {1ull << 50, "1024.00 TB"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(DuplicateResultModel::bytes(count), QString(text)) << count;
}

TEST(DuplicateResultModel, OperationsEmitInOrderAndKeepCountersRight)
{
    DuplicateResultModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.summary(), "0 组重复 · 多余副本 0 个 · 共 0 B");
    SignalLog log(model);

    model.setGroups(Groups());
    EXPECT_EQ(log.take(), (QStringList{"selection", "model", "reset", "model"}));
    EXPECT_EQ(Rows(model), (QStringList{"G2:0", "/b/xK", "/b/y", "G1:0", "/a/oneK", "/a/Two", "/a/three", "G3:0"}))
        << "largest reclaimable first; stored checks are ignored";
    // Reclaimable bytes are the size times the extra copies: 2 × 10 for G1 and 1 × 100 for G2. G3
    // has a size but no files, so it counts as a group and adds nothing else.
    EXPECT_EQ(model.summary(), "3 组重复 · 多余副本 3 个 · 共 120 B");

    model.setChecked(0, true); // a header checks its group's extra copies
    EXPECT_EQ(log.take(), (QStringList{"data 0-2", "selection"}));
    EXPECT_EQ(Rows(model).mid(0, 3), (QStringList{"G2:2", "/b/xK", "/b/y*"}));
    // Row 5 is /a/Two, yet rows 3 to 6 are repainted, because checking one file can change the
    // state of its header too.
    model.setChecked(5, true);
    EXPECT_EQ(log.take(), (QStringList{"data 3-6", "selection"}));
    // /b/y and /a/Two are two of the three extra copies, hence 100 + 10 bytes and the partial
    // state 1.
    EXPECT_EQ(model.selectedCount(), 2);
    EXPECT_EQ(model.selectedSize(), "110 B");
    EXPECT_EQ(model.checkState(), 1);
    model.setChecked(4, true); // the kept file is never checked
    EXPECT_EQ(model.selectedCount(), 2);
    log.take();

    // One matching path brings in its whole group, keeper included. The second argument, false,
    // asks for ascending order.
    model.filter("  TWO ", false);
    EXPECT_EQ(log.take(), (QStringList{"reset", "model"}));
    EXPECT_EQ(Rows(model), (QStringList{"G1:1", "/a/oneK", "/a/Two*", "/a/three"}));
    EXPECT_EQ(model.selectedCount(), 2) << "a hidden group keeps its checks";
    model.filter("", false);
    EXPECT_EQ(Rows(model).first(), "G3:0") << "ascending: the empty group first";

    // Row 1 is now the header G1. Its three files leave the view and G2 moves up to row 2.
    model.toggleGroup(1);
    EXPECT_EQ(Rows(model), (QStringList{"G3:0", "G1:1", "G2:2", "/b/xK", "/b/y*"}));
    log.take();
    model.setChecked(1, false); // a collapsed header repaints itself only
    EXPECT_EQ(log.take(), (QStringList{"data 1-1", "selection"}));
    model.toggleGroup(1);
    log.take();

    model.keepFile(3); // /a/Two becomes the keeper and loses its check
    EXPECT_EQ(log.take(), (QStringList{"selection", "model", "reset", "model", "edited"}));
    EXPECT_TRUE(model.groups().at(0).toMap().value("files").toList().at(1).toMap().value("kept").toBool());
    EXPECT_EQ(model.selectedCount(), 1);

    model.setAllChecked(true);
    EXPECT_EQ(log.take(), (QStringList{"selection", "model", QStringLiteral("data 0-%1").arg(model.rowCount() - 1)}));
    EXPECT_EQ(model.checkState(), 2);
    // With /a/Two as keeper the extra copies are /a/one, /a/three and /b/y; keepers stay out even
    // when everything is checked.
    EXPECT_EQ(model.selectedPaths().size(), 3);

    // Policy names are case-sensitive, and an unknown one changes nothing.
    model.applyPolicy("Newest");
    EXPECT_TRUE(log.take().isEmpty());
    // The second argument also checks all extra copies. Those signals follow the ones for the new
    // keepers, and edited comes once, after both steps.
    model.applyPolicy("oldest", true);
    EXPECT_EQ(log.take(), (QStringList{"selection", "model", "reset", "model", "selection", "model",
                                       QStringLiteral("data 0-%1").arg(model.rowCount() - 1), "edited"}));
    const QVariantList first = model.groups().at(0).toMap().value("files").toList();
    EXPECT_TRUE(first.at(1).toMap().value("kept").toBool()) << "oldest of group 1 is /a/Two";
    const QVariantList second = model.groups().at(1).toMap().value("files").toList();
    EXPECT_TRUE(second.at(0).toMap().value("kept").toBool()) << "equal times keep the earlier file";
    QStringList selected = model.selectedPaths();
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"/a/one", "/a/three", "/b/y"}));

    // These are the rows just outside on either side; all three methods must ignore them without a
    // signal.
    for (int bad : {-1, model.rowCount()}) {
        model.setChecked(bad, true);
        model.toggleGroup(bad);
        model.keepFile(bad);
    }
    model.keepFile(0); // a header row is not a file
    EXPECT_TRUE(log.take().isEmpty());

    model.setGroups(model.groups());
    EXPECT_EQ(model.selectedCount(), 0) << "a new list starts unchecked";
}

TEST(DuplicateResultModel, MalformedGroupsAreEmptyNotFatal)
{
    DuplicateResultModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A group that is no map, files without fields or of the wrong type, and a group with two
    // keepers. They still give 1 + 3 + 3 = 7 rows.
    model.setGroups({QVariant(3), QVariantMap{{"files", QVariantList{QVariantMap{}, QVariant("x")}}},
                     Group(5, {FileMap("/k1", 5, 1, true), FileMap("/k2", 5, 2, true)})});
    EXPECT_EQ(model.rowCount(), 7);
    model.setAllChecked(true);
    // /k1 and /k2 are both marked as kept, so neither can be checked and the one selected path
    // comes from the second group.
    EXPECT_EQ(model.selectedCount(), 1) << "two pathless files share the empty path";
    // Keeping the first file of each group also settles the double keeper: /k2 loses its mark.
    model.applyPolicy("first");
    EXPECT_EQ(model.groups().at(2).toMap().value("files").toList().at(1).toMap().value("kept").toBool(), false);
}

} // namespace
} // namespace duplicate_result_model_test
