#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <utility>

#include "app/cleanup/DiskSnapshot.h"

namespace ovk {

// The folders of an analysed snapshot as an expandable tree flattened into
// rows (node, depth). Files never appear. GUI thread only.
class DiskDirectoryModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int ModelDataRole = Qt::UserRole;

    explicit DiskDirectoryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setSnapshot(DiskSnapshotPtr snapshot);
    Q_INVOKABLE void toggle(int row);

private:
    void rebuild();

    DiskSnapshotPtr m_snapshot;
    QList<std::pair<int, int>> m_rows; // node index, depth
    QSet<int> m_expanded;
};

} // namespace ovk
