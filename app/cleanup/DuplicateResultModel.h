#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>

namespace ovk {

// The duplicate groups as one flat list (a header row per group, then its
// files), ordered by the bytes their extra copies take, narrowed by a search
// text, with the user's choice of copies to remove (`checkedPaths`, the only
// check state) and of the copy each group keeps. GUI thread only.
class DuplicateResultModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedSize READ selectedSize NOTIFY selectionChanged)
    Q_PROPERTY(int checkState READ checkState NOTIFY selectionChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY modelChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY modelChanged)

public:
    static constexpr int ModelDataRole = Qt::UserRole;

    explicit DuplicateResultModel(QObject* parent = nullptr);
    ~DuplicateResultModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int selectedCount() const { return int(m_checkedPaths.size()); }
    QString selectedSize() const;
    int checkState() const;
    int groupCount() const { return int(m_groups.size()); }
    QString summary() const;

    void setGroups(const QList<QVariant>& groups);
    const QList<QVariant>& groups() const { return m_groups; }

    // Base-1024 size text with two decimals from KB on: "0 B", "1.50 KB".
    static QString bytes(quint64 count);

    Q_INVOKABLE QStringList selectedPaths() const;
    Q_INVOKABLE void setChecked(int row, bool checked);
    Q_INVOKABLE void setAllChecked(bool checked);
    Q_INVOKABLE void toggleGroup(int row);
    Q_INVOKABLE void keepFile(int row);
    Q_INVOKABLE void applyPolicy(const QString& policy, bool selectExtras = false);
    Q_INVOKABLE void filter(const QString& query, bool descending = true);

signals:
    void selectionChanged();
    void modelChanged();
    void groupsEdited();

private:
    QVariantList filesOf(int group) const;
    void setKeeper(int group, int keeper);
    std::pair<int, int> groupRowSpan(int row) const;
    void rebuild();
    void recount();

    QList<QVariant> m_groups;
    QList<std::pair<int, int>> m_rows; // group position, file position or -1 for the header
    QSet<QString> m_checkedPaths;
    QSet<int> m_collapsedGroups;
    QList<int> m_groupCheckedCounts;
    QList<int> m_groupEligibleCounts;
    QString m_query;
    bool m_descending = true;
    int m_eligibleCount = 0;
    quint64 m_selectedBytes = 0;
    quint64 m_eligibleBytes = 0;
};

} // namespace ovk
