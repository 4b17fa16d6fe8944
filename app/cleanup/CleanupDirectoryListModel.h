#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace ovk {

// The folder groups of a result list as list rows with one role per key, for
// the page's folder column. A live scan renews the groups with every batch:
// this model follows each renewal with inserted or removed rows at the end
// and changes of the rows that differ, never a reset, so the column keeps its
// rows and place, and a row shows its group without it being copied into the
// script engine whole.
class CleanupDirectoryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { DirectoryRole = Qt::UserRole + 1, TitleRole, CountRole, SizeTextRole, DisplayTextRole, DetailTextRole };

    explicit CleanupDirectoryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows `items` (rows as the result model's directoryItems).
    void update(const QVariantList& items);

private:
    QVariantList m_items;
};

} // namespace ovk
