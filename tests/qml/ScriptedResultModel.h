#pragma once

#include <QVariantMap>

#include "ResultModelStandIn.h"

// A result list whose visible rows are a list of source indices that the test
// rearranges, with every structural change announced and completed the way
// the real result model does, and steps to interleave notifications.
class ScriptedResultModel : public ResultModelStandIn {
    Q_OBJECT
    Q_PROPERTY(QString searchText MEMBER m_searchText NOTIFY searchTextChanged)
    Q_PROPERTY(int searchCalls MEMBER m_searchCalls NOTIFY searchTextChanged)
    Q_PROPERTY(int categoryCalls MEMBER m_categoryCalls NOTIFY categoryCallsChanged)

public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int) const override { return m_rows.value(index.row()); }

    int count() const override { return int(m_rows.size()); }
    int visibleCount() const override { return int(m_rows.size()); }

    QVariantMap get(int row) const override
    {
        if (row < 0 || row >= m_rows.size())
            return {};
        const int source = m_rows.at(row);
        return {{QStringLiteral("sourceIndex"), source}, {QStringLiteral("name"), QStringLiteral("file%1").arg(source)}};
    }
    int visibleRowForSource(int source) const override { return source < 0 ? -1 : int(m_rows.indexOf(source)); }
    void setSearchText(const QString& text) override
    {
        m_searchText = text;
        ++m_searchCalls;
        emit searchTextChanged();
    }
    QVariantList directoryCategories() override { return countCategoryCall(QStringLiteral("dir")); }
    QVariantList fileTypeCategories() override { return countCategoryCall(QStringLiteral("type")); }

    // Replaces the visible rows by a reset (search, filter, clear).
    Q_INVOKABLE void reset(const QList<int>& rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        countsChanged();
    }
    Q_INVOKABLE void insert(int row, const QList<int>& sources)
    {
        beginInsertRows({}, row, row + int(sources.size()) - 1);
        for (int i = 0; i < sources.size(); ++i)
            m_rows.insert(row + i, sources.at(i));
        endInsertRows();
        countsChanged();
    }
    Q_INVOKABLE void announceLayout() { emit layoutAboutToBeChanged(); }
    Q_INVOKABLE void completeLayout(const QList<int>& rows)
    {
        m_rows = rows;
        emit layoutChanged();
    }
    // Moves the rows in the middle of a layout change without announcing.
    Q_INVOKABLE void setRowsSilently(const QList<int>& rows) { m_rows = rows; }
    Q_INVOKABLE void touch(int row) { emit dataChanged(index(row), index(row)); }

signals:
    void searchTextChanged();
    void categoryCallsChanged();

private:
    QVariantList countCategoryCall(const QString& kind)
    {
        ++m_categoryCalls;
        emit categoryCallsChanged();
        return {kind};
    }

    QList<int> m_rows;
    QString m_searchText;
    int m_searchCalls = 0;
    int m_categoryCalls = 0;
};
