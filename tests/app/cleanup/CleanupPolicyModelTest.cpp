#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "host/support/QtPrinters.h"

#include "app/cleanup/CleanupPolicyModel.h"
#include "app/cleanup/CleanupPolicyRuleModel.h"

using ovk::CleanupPolicyModel;
using ovk::CleanupPolicyRuleModel;

namespace {

QVariantMap Rule(const QString& id, bool checked, const QString& scanText = QString())
{
    return {{"id", id}, {"title", "Rule " + id}, {"path", "/var/tmp/" + id}, {"patterns", "*.tmp"},
            {"risk", "安全"}, {"action", "删除"}, {"checked", checked}, {"scanState", ""}, {"scanText", scanText}};
}

QVariantMap Group(const QString& category, const QVariantList& rules, bool scanning = false)
{
    int selected = 0;
    for (const QVariant& rule : rules)
        selected += rule.toMap().value("checked").toBool() ? 1 : 0;
    return {{"category", category}, {"title", "Group " + category}, {"rules", rules},
            {"checkState", selected == 0 ? 0 : selected == rules.size() ? 2 : 1},
            {"selectedCount", selected}, {"scanning", scanning}, {"scanText", ""}};
}

QVariant Role(const QAbstractItemModel& model, int row, const char* name)
{
    return model.data(model.index(row, 0), model.roleNames().key(name));
}

CleanupPolicyRuleModel* RulesOf(const CleanupPolicyModel& model, int row)
{
    return qobject_cast<CleanupPolicyRuleModel*>(Role(model, row, "rules").value<QObject*>());
}

QList<int> SortedRoles(const QList<QVariant>& change)
{
    QList<int> roles = change.at(2).value<QList<int>>();
    std::sort(roles.begin(), roles.end());
    return roles;
}

} // namespace

// A live rule scan sends the same categories and rules again and again:
// only what differs changes, the rows and the rule lists stay, and a rule
// added at the end is inserted. Another set of categories shows anew.
TEST(CleanupPolicyModel, AnUpdateChangesOnlyWhatDiffers)
{
    CleanupPolicyModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setGroups({Group("a", {Rule("a1", true), Rule("a2", false)}), Group("b", {Rule("b1", true)})});
    ASSERT_EQ(model.rowCount(), 2);
    CleanupPolicyRuleModel* rulesOfA = RulesOf(model, 0);
    ASSERT_NE(rulesOfA, nullptr);
    QAbstractItemModelTester ruleTester(rulesOfA, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(Role(*rulesOfA, 1, "ruleId").toString(), "a2");
    EXPECT_EQ(model.allState(), Qt::PartiallyChecked);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy groupChanges(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy ruleResets(rulesOfA, &QAbstractItemModel::modelReset);
    QSignalSpy ruleChanges(rulesOfA, &QAbstractItemModel::dataChanged);
    QSignalSpy ruleInserts(rulesOfA, &QAbstractItemModel::rowsInserted);

    // a2 checked and scanned: the rule row and its group's counts change.
    const QVariantList scanned{Group("a", {Rule("a1", true), Rule("a2", true, "3 项 · 1.00 KB")}),
                               Group("b", {Rule("b1", true)})};
    model.setGroups(scanned);
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(groupChanges.size(), 1);
    EXPECT_EQ(groupChanges[0][0].toModelIndex().row(), 0);
    const auto& roles = model.roleNames();
    EXPECT_EQ(SortedRoles(groupChanges[0]), (QList<int>{roles.key("checkState"), roles.key("selectedCount")}));
    ASSERT_EQ(ruleChanges.size(), 1);
    EXPECT_EQ(ruleChanges[0][0].toModelIndex().row(), 1);
    const auto& ruleRoles = rulesOfA->roleNames();
    EXPECT_EQ(SortedRoles(ruleChanges[0]), (QList<int>{ruleRoles.key("checked"), ruleRoles.key("scanText")}));
    EXPECT_EQ(RulesOf(model, 0), rulesOfA);
    EXPECT_EQ(model.allState(), Qt::Checked);

    // The same list again changes nothing.
    groupChanges.clear();
    ruleChanges.clear();
    model.setGroups(scanned);
    EXPECT_TRUE(groupChanges.isEmpty());
    EXPECT_TRUE(ruleChanges.isEmpty());

    // A rule added at the end is inserted; its group's count changes.
    model.setGroups({Group("a", {Rule("a1", true), Rule("a2", true), Rule("a3", false)}),
                     Group("b", {Rule("b1", true)})});
    EXPECT_EQ(ruleInserts.size(), 1);
    EXPECT_EQ(rulesOfA->rowCount(), 3);
    EXPECT_EQ(ruleResets.size(), 0);
    EXPECT_EQ(Role(model, 0, "ruleCount").toInt(), 3);

    // Other rules in the group: its list shows anew, the groups stay.
    model.setGroups({Group("a", {Rule("x", true)}), Group("b", {Rule("b1", true)})});
    EXPECT_EQ(ruleResets.size(), 1);
    EXPECT_EQ(Role(*rulesOfA, 0, "ruleId").toString(), "x");
    EXPECT_EQ(resets.size(), 0);

    // Another mode's categories: the groups show anew.
    model.setGroups({Group("c", {Rule("c1", false)})});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(Role(model, 0, "category").toString(), "c");
    EXPECT_EQ(model.allState(), Qt::Unchecked);
    model.setGroups({});
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.allState(), Qt::Unchecked);
}

// Rows as a stand-in or a broken source may send them: missing keys read
// empty, numbers may come as text, and only a real true counts as true.
TEST(CleanupPolicyModel, RowsMissingKeysOrOddValues)
{
    CleanupPolicyModel model;
    model.setGroups({QVariantMap{{"category", "a"}, {"selectedCount", "2"}, {"checkState", 7},
                                 {"scanning", "true"},
                                 {"rules", QVariantList{QVariantMap{{"id", "r"}, {"checked", "true"}},
                                                        QVariantMap{}, QString("not a rule")}}},
                     QString("not a group")});
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(Role(model, 0, "title").toString(), "");
    EXPECT_EQ(Role(model, 0, "selectedCount").toInt(), 2);
    EXPECT_EQ(Role(model, 0, "checkState").toInt(), 0);
    EXPECT_FALSE(Role(model, 0, "scanning").toBool());
    EXPECT_EQ(Role(model, 0, "ruleCount").toInt(), 3);
    EXPECT_TRUE(model.scanningCategories().isEmpty());
    CleanupPolicyRuleModel* rules = RulesOf(model, 0);
    ASSERT_EQ(rules->rowCount(), 3);
    EXPECT_FALSE(Role(*rules, 0, "checked").toBool());
    EXPECT_EQ(Role(*rules, 1, "ruleId").toString(), "");
    EXPECT_EQ(Role(model, 1, "category").toString(), "");
    EXPECT_EQ(RulesOf(model, 1)->rowCount(), 0);
    // Two of three rules counted as selected: partly.
    EXPECT_EQ(model.allState(), Qt::PartiallyChecked);

    model.setGroups({Group("a", {Rule("r", true)}, true), Group("b", {Rule("s", true)}, false)});
    EXPECT_EQ(model.scanningCategories(), QStringList{"a"});
}
