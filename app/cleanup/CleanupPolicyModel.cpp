/*
 * Keeps one Group per policy category, each with a rule model of its own that is a child of this
 * model. setGroups() decides whether the incoming categories match the present ones in number and
 * order: if so, groups are updated in place and their rule models reused, otherwise the model is
 * reset with new rule models. Group values are read through valueOf() both for views and for
 * finding changed roles, so the two cannot disagree. The overall check state is worked out last,
 * before groupsChanged announces it.
 */
#include "app/cleanup/CleanupPolicyModel.h"

#include <QVariantMap>

#include "app/cleanup/CleanupPolicyRuleModel.h"

namespace ovk {

namespace {

// A number the row may give as text, or not at all: 0 then.
int rowNumber(const QVariantMap& row, const char* key)
{
    bool ok = false;
    const int value = row.value(QLatin1String(key)).toInt(&ok);
    return ok ? value : 0;
}

} // namespace

CleanupPolicyModel::CleanupPolicyModel(QObject* parent) : QAbstractListModel(parent) {}

int CleanupPolicyModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_groups.size());
}

QVariant CleanupPolicyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_groups.size())
        return {};
    return valueOf(m_groups.at(index.row()), role);
}

// A role added to the enum needs a case here; without one, data() returns nothing for it and
// changedRoles() sees no difference.
QVariant CleanupPolicyModel::valueOf(const Group& group, int role)
{
    switch (role) {
    case CategoryRole:
        return group.category;
    case TitleRole:
        return group.title;
    case CheckStateRole:
        return group.checkState;
    case SelectedCountRole:
        return group.selectedCount;
    case RuleCountRole:
        return group.ruleCount;
    case ScanningRole:
        return group.scanning;
    case ScanTextRole:
        return group.scanText;
    case RulesRole:
        return QVariant::fromValue<QObject*>(group.rules);
    default:
        return {};
    }
}

QHash<int, QByteArray> CleanupPolicyModel::roleNames() const
{
    return {{CategoryRole, "category"},       {TitleRole, "title"},         {CheckStateRole, "checkState"},
            {SelectedCountRole, "selectedCount"}, {RuleCountRole, "ruleCount"}, {ScanningRole, "scanning"},
            {ScanTextRole, "scanText"},       {RulesRole, "rules"}};
}

// Does more than build a value: it also loads the row's rules into the given rule model, which
// sends its own change signals. The caller chooses whether that model is a reused or a new one.
CleanupPolicyModel::Group CleanupPolicyModel::groupFrom(const QVariantMap& row, CleanupPolicyRuleModel* rules) const
{
    Group group;
    group.category = CleanupPolicyRuleModel::textOf(row, "category");
    group.title = CleanupPolicyRuleModel::textOf(row, "title");
    const int state = rowNumber(row, "checkState");
    // A number outside 0 to 2, such as 3, counts as unchecked.
    group.checkState = state == 1 || state == 2 ? state : 0;
    group.selectedCount = rowNumber(row, "selectedCount");
    const QVariantList ruleRows = row.value(QStringLiteral("rules")).toList();
    // Counted from the rules themselves, whereas selectedCount is taken from the row as sent.
    group.ruleCount = int(ruleRows.size());
    group.scanning = CleanupPolicyRuleModel::isTrue(row.value(QStringLiteral("scanning")));
    group.scanText = CleanupPolicyRuleModel::textOf(row, "scanText");
    group.rules = rules;
    rules->setRules(ruleRows);
    return group;
}

QList<int> CleanupPolicyModel::changedRoles(const Group& before, const Group& after)
{
    // A group keeps its category and its rule list.
    QList<int> roles;
    // Relies on the enum order: the loop covers TitleRole to ScanTextRole, so a role that can
    // change must be placed between CategoryRole and RulesRole.
    for (int role = TitleRole; role < RulesRole; ++role) {
        if (valueOf(before, role) != valueOf(after, role))
            roles << role;
    }
    return roles;
}

void CleanupPolicyModel::clearGroups()
{
    // The rule models are deleted from the event loop, not at once, so an object still using one
    // during the reset does not lose it in the middle of a call.
    for (const Group& group : std::as_const(m_groups))
        group.rules->deleteLater();
    m_groups.clear();
}

void CleanupPolicyModel::setGroups(const QVariantList& groups)
{
    QList<QVariantMap> rows;
    rows.reserve(groups.size());
    for (const QVariant& value : groups)
        rows.append(value.toMap());

    // Compared position by position, so the same categories in another order lead to a reset too.
    bool sameCategories = rows.size() == m_groups.size();
    for (qsizetype i = 0; sameCategories && i < rows.size(); ++i)
        sameCategories = CleanupPolicyRuleModel::textOf(rows.at(i), "category") == m_groups.at(i).category;

    if (sameCategories) {
        // The same categories: each keeps its row and rule list.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // The rule model is already updated when this returns, before the group's own
            // dataChanged. The new group carries the same pointer, so replacing the old group
            // loses nothing.
            Group next = groupFrom(rows.at(i), m_groups.at(i).rules);
            const QList<int> roles = changedRoles(m_groups.at(i), next);
            m_groups[i] = std::move(next);
            if (!roles.isEmpty())
                emit dataChanged(index(int(i)), index(int(i)), roles);
        }
    } else {
        // The old groups are dropped and the new ones built between begin and end, so views ask
        // for rows again only once the list is complete.
        beginResetModel();
        clearGroups();
        for (const QVariantMap& row : std::as_const(rows))
            m_groups.append(groupFrom(row, new CleanupPolicyRuleModel(this)));
        endResetModel();
    }

    int selected = 0;
    int total = 0;
    for (const Group& group : std::as_const(m_groups)) {
        selected += group.selectedCount;
        total += group.ruleCount;
    }
    // With 2 of 3 rules selected in one group and 0 of 4 in another, 2 of 7 gives
    // PartiallyChecked. Testing for zero first makes a list without rules Unchecked, although 0
    // also equals the total.
    m_allState = selected == 0 ? Qt::Unchecked : selected == total ? Qt::Checked : Qt::PartiallyChecked;
    emit groupsChanged();
}

// Returns category keys, not titles, in row order; the list is empty when no group is being
// scanned.
QStringList CleanupPolicyModel::scanningCategories() const
{
    QStringList categories;
    for (const Group& group : m_groups) {
        if (group.scanning)
            categories.append(group.category);
    }
    return categories;
}

} // namespace ovk

#include "moc_CleanupPolicyModel.cpp"
