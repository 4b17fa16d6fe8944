#include "app/cleanup/CleanupPolicyRuleModel.h"

#include <QVariantMap>

namespace ovk {

namespace {

// Missing keys read as empty texts, as the panel shows them.
QString text(const QVariantMap& row, const char* key)
{
    const QVariant value = row.value(QLatin1String(key));
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

} // namespace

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
    switch (role) {
    case RuleIdRole:
        return rule.id;
    case TitleRole:
        return rule.title;
    case PathRole:
        return rule.path;
    case PatternsRole:
        return rule.patterns;
    case RiskRole:
        return rule.risk;
    case ActionRole:
        return rule.action;
    case CheckedRole:
        return rule.checked;
    case ScanStateRole:
        return rule.scanState;
    case ScanTextRole:
        return rule.scanText;
    default:
        return {};
    }
}

QHash<int, QByteArray> CleanupPolicyRuleModel::roleNames() const
{
    return {{RuleIdRole, "ruleId"},       {TitleRole, "title"},     {PathRole, "path"},
            {PatternsRole, "patterns"},   {RiskRole, "risk"},       {ActionRole, "action"},
            {CheckedRole, "checked"},     {ScanStateRole, "scanState"}, {ScanTextRole, "scanText"}};
}

CleanupPolicyRuleModel::Rule CleanupPolicyRuleModel::ruleFrom(const QVariant& value)
{
    const QVariantMap row = value.toMap();
    return {text(row, "id"),       text(row, "title"),  text(row, "path"),
            text(row, "patterns"), text(row, "risk"),   text(row, "action"),
            row.value(QStringLiteral("checked")).userType() == QMetaType::Bool
                && row.value(QStringLiteral("checked")).toBool(),
            text(row, "scanState"), text(row, "scanText")};
}

QList<int> CleanupPolicyRuleModel::changedRoles(const Rule& before, const Rule& after)
{
    QList<int> roles;
    if (before.title != after.title)
        roles << TitleRole;
    if (before.path != after.path)
        roles << PathRole;
    if (before.patterns != after.patterns)
        roles << PatternsRole;
    if (before.risk != after.risk)
        roles << RiskRole;
    if (before.action != after.action)
        roles << ActionRole;
    if (before.checked != after.checked)
        roles << CheckedRole;
    if (before.scanState != after.scanState)
        roles << ScanStateRole;
    if (before.scanText != after.scanText)
        roles << ScanTextRole;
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
    for (qsizetype row = 0; row < common; ++row) {
        if (m_rules.at(row).id != next.at(row).id) {
            beginResetModel();
            m_rules = std::move(next);
            endResetModel();
            return;
        }
    }
    for (qsizetype row = 0; row < common; ++row) {
        const QList<int> roles = changedRoles(m_rules.at(row), next.at(row));
        if (roles.isEmpty())
            continue;
        m_rules[row] = next.at(row);
        emit dataChanged(index(int(row)), index(int(row)), roles);
    }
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
