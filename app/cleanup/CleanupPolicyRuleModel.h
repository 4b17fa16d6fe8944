#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

namespace ovk {

// The rules of one policy category as list rows, one role per key of the
// controller's rule rows ("id" is read as `ruleId`). A live rule scan sends
// the whole list again with every update: a list of the same rules in the
// same order changes only the rows and roles that differ, so a shown rule
// row stays in place and reads again only what changed.
class CleanupPolicyRuleModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        RuleIdRole = Qt::UserRole + 1,
        TitleRole,
        PathRole,
        PatternsRole,
        RiskRole,
        ActionRole,
        CheckedRole,
        ScanStateRole,
        ScanTextRole,
    };

    explicit CleanupPolicyRuleModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRules(const QVariantList& rules);

    // How the policy rows are read: a missing or null key is an empty
    // text, and only a real true counts as true.
    static QString textOf(const QVariantMap& row, const char* key);
    static bool isTrue(const QVariant& value);

    struct Rule {
        QString id;
        QString title;
        QString path;
        QString patterns;
        QString risk;
        QString action;
        bool checked = false;
        QString scanState;
        QString scanText;
    };

private:
    static Rule ruleFrom(const QVariant& value);
    static QList<int> changedRoles(const Rule& before, const Rule& after);

    QList<Rule> m_rules;
};

} // namespace ovk
