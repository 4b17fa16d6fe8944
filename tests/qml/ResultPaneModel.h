#pragma once

#include <QVariantList>
#include <QVariantMap>

#include "ResultModelStandIn.h"

// A found-file list for the results pane: files with the roles and keys the
// list and the grid read, visible rows as a list of source indices the test
// rearranges, and a log of the sorts and select-all calls the pane makes.
class ResultPaneModel : public ResultModelStandIn {
    Q_OBJECT
    Q_PROPERTY(QVariantList sortCalls MEMBER m_sortCalls NOTIFY callsChanged)
    Q_PROPERTY(QVariantList visibleCheckCalls MEMBER m_visibleCheckCalls NOTIFY callsChanged)
    Q_PROPERTY(QVariantList checkCalls MEMBER m_checkCalls NOTIFY callsChanged)

public:
    enum Role { CheckedRole = Qt::UserRole + 1, NameRole, TypeRole, SizeTextRole, ModifiedTimeRole,
                PreviewSourceRole, PreviewStateRole, PartialRole, SourceIndexRole };

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const QByteArray key = roleNames().value(role);
        return key.isEmpty() ? QVariant() : get(index.row()).value(QString::fromLatin1(key));
    }

    QHash<int, QByteArray> roleNames() const override
    {
        return {{CheckedRole, "checked"},           {NameRole, "name"},
                {TypeRole, "type"},                 {SizeTextRole, "sizeText"},
                {ModifiedTimeRole, "modifiedTime"}, {PreviewSourceRole, "previewSource"},
                {PreviewStateRole, "previewState"}, {PartialRole, "partial"},
                {SourceIndexRole, "sourceIndex"}};
    }

    int count() const override { return int(m_files.size()); }
    int visibleCount() const override { return int(m_rows.size()); }

    QVariantMap get(int row) const override
    {
        if (row < 0 || row >= m_rows.size())
            return {};
        const int source = m_rows.at(row);
        QVariantMap file = m_files.at(source).toMap();
        file.insert(QStringLiteral("sourceIndex"), source);
        return file;
    }
    int visibleRowForSource(int source) const override { return source < 0 ? -1 : int(m_rows.indexOf(source)); }

    void setChecked(int row, bool checked) override
    {
        m_checkCalls.append(QVariant(QVariantList{row, checked}));
        emit callsChanged();
        if (row >= 0 && row < m_rows.size())
            setField(row, QStringLiteral("checked"), checked);
    }
    void setVisibleChecked(bool checked) override
    {
        m_visibleCheckCalls.append(checked);
        emit callsChanged();
        for (int row = 0; row < m_rows.size(); ++row)
            setField(row, QStringLiteral("checked"), checked);
    }
    void sortBy(const QString& field, bool ascending) override
    {
        m_sortCalls.append(QVariant(QVariantList{field, ascending}));
        emit callsChanged();
        beginResetModel();
        endResetModel();
    }

    // Every file gets its position as source index; all become visible rows.
    Q_INVOKABLE void setFiles(const QVariantList& files)
    {
        beginResetModel();
        m_files = files;
        m_rows.clear();
        for (int source = 0; source < files.size(); ++source)
            m_rows.append(source);
        endResetModel();
        countsChanged();
    }
    // Rearranges the visible rows as a layout change, as a sort or a
    // streamed merge does.
    Q_INVOKABLE void rearrange(const QList<int>& rows)
    {
        emit layoutAboutToBeChanged();
        m_rows = rows;
        emit layoutChanged();
        countsChanged();
    }
    Q_INVOKABLE void announceLayout() { emit layoutAboutToBeChanged(); }
    Q_INVOKABLE void setRowsSilently(const QList<int>& rows) { m_rows = rows; }
    Q_INVOKABLE void completeLayout() { emit layoutChanged(); countsChanged(); }
    // Changes one field of the file at a visible row and reports the row.
    Q_INVOKABLE void setField(int row, const QString& key, const QVariant& value)
    {
        const int source = m_rows.at(row);
        QVariantMap file = m_files.at(source).toMap();
        file.insert(key, value);
        m_files[source] = file;
        emit dataChanged(index(row), index(row));
    }

signals:
    void callsChanged();

private:
    QVariantList m_files;
    QList<int> m_rows;
    QVariantList m_sortCalls;
    QVariantList m_visibleCheckCalls;
    QVariantList m_checkCalls;
};
