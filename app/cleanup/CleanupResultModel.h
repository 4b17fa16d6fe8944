#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace ovk {

// The result table of the cleaning modes. It points at the controller's own
// row list (item rows of an analysis, or receipt rows of a clean run) and
// keeps only integer indexes into it, by category and by folder, so a live
// scan can append batches and the page can filter, count and check rows
// without the list ever being copied. GUI thread only.
class CleanupResultModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int totalCount READ totalCount NOTIFY summaryChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY summaryChanged)
    Q_PROPERTY(int selectableCount READ selectableCount NOTIFY summaryChanged)
    Q_PROPERTY(QVariantList directoryItems READ directoryItems NOTIFY directoriesChanged)

public:
    static constexpr int ModelDataRole = Qt::UserRole;
    // The folder group of rows that name no folder (registry and system items).
    static const QString SystemDirectoryKey;

    explicit CleanupResultModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int totalCount() const { return int(m_allRows.size()); }
    int selectedCount() const { return m_selectedCount; }
    int selectableCount() const { return m_selectableCount; }
    QVariantList directoryItems() const { return m_directoryItems; }

    // The controller's calls. `rows` stays owned by the controller and must
    // outlive the model's use of it (until the next resetRows).
    void resetRows(const QList<QVariant>* rows, bool resultMode);
    void appendRows();
    void selectionChanged(int sourceRow, bool checkedBefore, bool checkedAfter);
    void refreshSelection();

signals:
    void summaryChanged();
    void directoriesChanged();

public:
    Q_INVOKABLE void setCategory(const QString& category);
    Q_INVOKABLE void setDirectory(const QString& directory);

private:
    struct DirectorySummary {
        QString displayPath;
        quint64 size = 0;
        int count = 0;
    };

    void clearIndexes();
    void indexRows(qsizetype from, bool resultMode);
    void indexDirectory(int sourceRow, const QVariantMap& row);
    void rebuildDirectoryItems();
    QVariantMap directoryItem(const QString& key, const DirectorySummary& summary) const;
    QList<int> activeFilterRows() const;
    void showRows(const QList<int>& rows);

    QHash<QString, DirectorySummary> m_summaries;
    const QList<QVariant>* m_rows = nullptr;
    QList<int> m_allRows;
    QList<int> m_visibleRows;
    QHash<QString, QList<int>> m_categoryIndex;
    QHash<QString, QList<int>> m_directoryIndex;
    QVariantList m_directoryItems;
    QString m_categoryFilter;
    QString m_directoryFilter;
    int m_selectedCount = 0;
    int m_selectableCount = 0;
    // Folder rows already built for directoryItems; a batch rebuilds only
    // the groups it touched.
    QHash<QString, QVariantMap> m_directoryItemCache;
    QSet<QString> m_touchedDirectories;
};

// Reads a row's byte count: text digits are accepted, negative or unreadable
// values count as 0.
quint64 cleanupRowBytes(const QVariant& value);

} // namespace ovk
