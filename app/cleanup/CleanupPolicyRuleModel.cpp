/*
 * Holds the rules of a policy category as typed values converted from variant maps, and lets views
 * read them by role. A single table ties each text role to a member of Rule; data() and
 * changedRoles() both walk it, while the checked flag is handled beside it. setRules() treats the
 * rule id as the identity of a row: it first makes sure that the ids at shared positions agree,
 * then updates changed rows, and then adds or removes rows at the end.
 */
#include "app/cleanup/CleanupPolicyRuleModel.h"

#include <QVariantMap>
#include <utility>

namespace ovk {

// The rule's texts by role; `checked` is its one other value.
constexpr std::pair<int, QString CleanupPolicyRuleModel::Rule::*> kTextRoles[] = {
    {CleanupPolicyRuleModel::RuleIdRole, &CleanupPolicyRuleModel::Rule::id},
    {CleanupPolicyRuleModel::TitleRole, &CleanupPolicyRuleModel::Rule::title},
    {CleanupPolicyRuleModel::PathRole, &CleanupPolicyRuleModel::Rule::path},
    {CleanupPolicyRuleModel::PatternsRole, &CleanupPolicyRuleModel::Rule::patterns},
    {CleanupPolicyRuleModel::RiskRole, &CleanupPolicyRuleModel::Rule::risk},
    {CleanupPolicyRuleModel::ActionRole, &CleanupPolicyRuleModel::Rule::action},
    {CleanupPolicyRuleModel::ScanStateRole, &CleanupPolicyRuleModel::Rule::scanState},
    {CleanupPolicyRuleModel::ScanTextRole, &CleanupPolicyRuleModel::Rule::scanText},
};

// A missing key and a null value both give an empty text, so callers need no test of their own.
QString CleanupPolicyRuleModel::textOf(const QVariantMap& row, const char* key)
{
    const QVariant value = row.value(QLatin1String(key));
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// Strict about the type: the text "true" or the number 1 counts as false, where toBool() alone
// would accept them.
bool CleanupPolicyRuleModel::isTrue(const QVariant& value)
{
    return value.userType() == QMetaType::Bool && value.toBool();
}

CleanupPolicyRuleModel::CleanupPolicyRuleModel(QObject* parent) : QAbstractListModel(parent) {}

int CleanupPolicyRuleModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rules.size());
}

QVariant CleanupPolicyRuleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rules.size())
        return {};
    const Rule& rule = m_rules.at(index.row());
    // Answered apart from the table, which can only point to QString members.
    if (role == CheckedRole)
        return rule.checked;
    for (const auto& [textRole, member] : kTextRoles) {
        if (textRole == role)
            return rule.*member;
    }
    return {};
}

QHash<int, QByteArray> CleanupPolicyRuleModel::roleNames() const
{
    return {{RuleIdRole, "ruleId"},       {TitleRole, "title"},     {PathRole, "path"},
            {PatternsRole, "patterns"},   {RiskRole, "risk"},       {ActionRole, "action"},
            {CheckedRole, "checked"},     {ScanStateRole, "scanState"}, {ScanTextRole, "scanText"}};
}

// The values fill Rule by position, so their order must follow its members. Most texts would still
// compile if swapped and would show up under the wrong role. Note that the rule id is read from
// the key "id", while views know it as ruleId.
CleanupPolicyRuleModel::Rule CleanupPolicyRuleModel::ruleFrom(const QVariant& value)
{
    const QVariantMap row = value.toMap();
    return {textOf(row, "id"),       textOf(row, "title"),  textOf(row, "path"),
            textOf(row, "patterns"), textOf(row, "risk"),   textOf(row, "action"),
            isTrue(row.value(QStringLiteral("checked"))), textOf(row, "scanState"), textOf(row, "scanText")};
}

// Returns an empty list for equal rules, which setRules() takes as a sign to leave the row alone.
QList<int> CleanupPolicyRuleModel::changedRoles(const Rule& before, const Rule& after)
{
    QList<int> roles;
    for (const auto& [role, member] : kTextRoles) {
        if (before.*member != after.*member)
            roles << role;
    }
    if (before.checked != after.checked)
        roles << CheckedRole;
    return roles;
}

void CleanupPolicyRuleModel::setRules(const QVariantList& rules)
{
    QList<Rule> next;
    next.reserve(rules.size());
    for (const QVariant& value : rules)
        next.append(ruleFrom(value));

    // Rows keep their place while the rules before them are the same ones:
    // rules added or dropped at the end are inserted or removed; any other
    // change of which rules are listed shows the list anew.
    const qsizetype common = std::min(m_rules.size(), next.size());
    // The ids are compared in a pass of their own, before any row is touched, so a reset never
    // follows a partial update. Going from a, b, c to a, b, d stops at row 2 and resets; going
    // from a, b, c to a, b passes and later removes row 2.
    for (qsizetype row = 0; row < common; ++row) {
        if (m_rules.at(row).id != next.at(row).id) {
            beginResetModel();
            m_rules = std::move(next);
            endResetModel();
            // next has been moved from and must not be read again, so the steps below have to be
            // skipped.
            return;
        }
    }
    for (qsizetype row = 0; row < common; ++row) {
        const QList<int> roles = changedRoles(m_rules.at(row), next.at(row));
        if (roles.isEmpty())
            continue;
        // Stored before the signal, because views read the new values while handling it.
        m_rules[row] = next.at(row);
        emit dataChanged(index(int(row)), index(int(row)), roles);
    }
    // The shared rows are up to date by now, so only the tail is left. Growing from 2 rules to 5
    // announces rows 2 to 4 and appends what follows the first 2 of next; equal lengths take
    // neither branch.
    if (next.size() > m_rules.size()) {
        beginInsertRows({}, int(m_rules.size()), int(next.size() - 1));
        m_rules.append(next.mid(m_rules.size()));
        endInsertRows();
    } else if (next.size() < m_rules.size()) {
        beginRemoveRows({}, int(next.size()), int(m_rules.size() - 1));
        m_rules.resize(next.size());
        endRemoveRows();
    }
}

} // namespace ovk

#include "moc_CleanupPolicyRuleModel.cpp"
