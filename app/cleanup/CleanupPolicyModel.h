#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>

namespace ovk {

class CleanupPolicyRuleModel;

// The analysis scope of a cleaning mode as list rows: one row per policy
// category, its rules as a list model of their own (`rules`). It takes the
// controller's policy list (`cleanupPolicies`), which a live rule scan sends
// again with every update; a list of the same categories changes only the
// rows, roles and rules that differ, so the policy panel keeps its rows and
// no update is turned into script objects.
class CleanupPolicyModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY groupsChanged)
    // Qt::Unchecked, Qt::PartiallyChecked or Qt::Checked over every rule.
    Q_PROPERTY(int allState READ allState NOTIFY groupsChanged)

public:
    enum Role {
        CategoryRole = Qt::UserRole + 1,
        TitleRole,
        CheckStateRole,
        SelectedCountRole,
        RuleCountRole,
        ScanningRole,
        ScanTextRole,
        RulesRole,
    };

    explicit CleanupPolicyModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setGroups(const QVariantList& groups);
    int count() const { return int(m_groups.size()); }
    int allState() const { return m_allState; }

    // The categories whose rules are being scanned now.
    Q_INVOKABLE QStringList scanningCategories() const;

signals:
    void groupsChanged();

private:
    struct Group {
        QString category;
        QString title;
        // 0 unchecked, 1 partly, 2 checked, as the controller counts.
        int checkState = 0;
        int selectedCount = 0;
        int ruleCount = 0;
        bool scanning = false;
        QString scanText;
        CleanupPolicyRuleModel* rules = nullptr;
    };
    Group groupFrom(const QVariantMap& row, CleanupPolicyRuleModel* rules) const;
    static QVariant valueOf(const Group& group, int role);
    static QList<int> changedRoles(const Group& before, const Group& after);
    void clearGroups();

    QList<Group> m_groups;
    int m_allState = 0;
};

} // namespace ovk
