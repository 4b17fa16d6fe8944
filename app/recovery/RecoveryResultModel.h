#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <deque>
#include <functional>
#include <vector>

#include "app/recovery/RecoveryRecords.h"

namespace ovk {

// The table of found files: every file in arrival order (its source row),
// a filtered, searched and sorted view of them (view rows), the user's check
// marks with counts and sizes, and folder and type statistics for the
// category trees. GUI thread only.
class RecoveryResultModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY visibleCountChanged)
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY selectionChanged)
    Q_PROPERTY(qulonglong checkedSize READ checkedSize NOTIFY selectionChanged)
    Q_PROPERTY(QString checkedSizeText READ checkedSizeText NOTIFY selectionChanged)
    Q_PROPERTY(QString totalSizeText READ totalSizeText NOTIFY totalSizeChanged)
    Q_PROPERTY(qulonglong totalSize READ totalSize NOTIFY totalSizeChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)

public:
    enum Role {
        CheckedRole = 257,
        NameRole,
        PathRole,
        TypeRole,
        SizeRole,
        SizeTextRole,
        ModifiedTimeRole,
        PreviewSourceRole,
        PreviewStateRole,
        PartialRole,
        SourceIndexRole,
    };

    struct CategoryStat {
        int fileCount = 0;
        int checkedFiles = 0;
        int statIndex = -1;
    };

    explicit RecoveryResultModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void setChecked(int row, bool checked);
    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE int visibleRowForSource(int row) const;
    Q_INVOKABLE void setSearchText(const QString& text);
    Q_INVOKABLE void setVisibleChecked(bool checked);
    Q_INVOKABLE void sortBy(const QString& field, bool ascending);
    Q_INVOKABLE void setFilter(const QString& mode, const QString& value);
    Q_INVOKABLE QVariantList directoryCategories();
    Q_INVOKABLE QVariantList fileTypeCategories();
    Q_INVOKABLE int categoryCheckState(const QString& kind, const QString& key, const QString& category) const;
    Q_INVOKABLE int categoryCheckState(const QString& kind, const QString& key) const;
    Q_INVOKABLE void setAllChecked(bool checked);
    Q_INVOKABLE void setCheckedByDirectory(const QString& pathPrefix, bool checked);
    Q_INVOKABLE void setCheckedByTypeCategory(const QString& category, bool checked);
    Q_INVOKABLE void setCheckedByExactType(const QString& type, bool checked);

    void appendBatch(const QList<RecoveryFileItem>& files);
    void refreshMetadata(const QList<RecoveryFileItem>& files);
    void removeFiles(const QList<void*>& fileIds);
    void clear();
    QList<RecoveryFileItem> checkedItems() const;
    RecoveryFileItem itemAt(int row) const;
    void setPreviewSource(void* fileId, const QString& source, const QString& state, int row);
    int sourceRow(int row) const;

    void setCheckedByRows(const QList<int>& rows, bool checked);
    void setCheckedByPredicate(const std::function<bool(const RecoveryFileItem&)>& predicate, bool checked);

    int count() const { return int(m_items.size()); }
    int visibleCount() const;
    int checkedCount() const { return m_checkedCount; }
    qulonglong checkedSize() const { return m_checkedSize; }
    QString checkedSizeText() const;
    QString totalSizeText() const;
    qulonglong totalSize() const { return m_totalSize; }
    int selectionRevision() const { return m_selectionRevision; }

    QString normalizedType(const RecoveryFileItem& item) const;
    QString typeCategory(const RecoveryFileItem& item) const;
    QString typeCategoryTitle(const QString& token) const;
    QString typeCategoryIcon(const QString& token) const;

    static QString normalizedPath(const QString& text);
    static QString directoryKey(const RecoveryFileItem& item, int depth);
    // The engine's date text in the date format of the language in effect;
    // a text that is no date is kept as it is.
    static QString dateText(const QString& text);
    // Sort position of an engine time text ("month-day-year"); -1 when the
    // text is no such date.
    static qint64 dateKey(const QString& text);

    // Read-only views for checks and tools.
    const QMap<QString, CategoryStat>& directoryStatistics() const { return m_directoryStats; }
    const QMap<QString, CategoryStat>& typeStatistics() const { return m_typeStats; }
    const QMap<QString, CategoryStat>& exactTypeStatistics() const { return m_exactTypeStats; }
    // The four statistics indexes of a source row; all -1 outside the items.
    std::array<int, 4> categoryIndexesOf(int sourceRow) const
    {
        if (sourceRow < 0 || size_t(sourceRow) >= m_itemCategoryIndexes.size())
            return {-1, -1, -1, -1};
        return m_itemCategoryIndexes[sourceRow];
    }
    int nextCategoryIndex() const { return m_nextCategoryIndex; }

signals:
    void countChanged();
    void visibleCountChanged();
    void totalSizeChanged();
    void selectionChanged();

private:
    enum class SortKey { None, Size, Name, Type, Path, Time };

    // What sorting needs of a row, worked out once when it arrives so that no
    // comparison folds text or parses a date again.
    struct RowKeys {
        QString foldedName;
        qint64 date = -1;
    };
    struct FolderKeys {
        QString depth1;
        QString depth2;
    };
    struct TypeKeys {
        QString exactType;
        QString category;
        QString exactKey;
    };

    bool isFilterActive() const;
    bool matchesFilter(const RecoveryFileItem& item) const;
    bool lessThan(int a, int b) const;
    int compareKeys(int a, int b) const;
    void rebuildVisibleRows();
    void prepareSortKeys();
    void sortRows(QList<int>& rows) const;
    int upperBound(int sourceRow, int from, int to) const;
    void mergeNewRows(int oldVisible, int firstMoved);
    QVariant roleData(const RecoveryFileItem& item, bool checked, int role) const;
    RecoveryFileItem storedItem(int source) const;
    int mappedRow(int row) const;
    int viewRowOfSource(int source) const;
    void registerItem(const RecoveryFileItem& item, int row);
    void checkKeyCaches();
    FolderKeys folderKeys(const RecoveryFileItem& item);
    TypeKeys typeKeys(const RecoveryFileItem& item);
    void countInto(QMap<QString, CategoryStat>& stats, const QString& key, bool checked, int& index);
    void updateCategoryStats(const RecoveryFileItem& item, int countDelta, int checkedDelta);
    void updateCheckedStats(const RecoveryFileItem& item, int checkedDelta);
    template <typename Rows>
    void checkRows(const Rows& rows, bool checked);
    void checkRowsOf(const QHash<QString, std::deque<int>>& rowsByKey, const QString& key, bool checked);
    QVariantMap makeCategoryRow(const QString& title, const QString& key, const QString& icon, int depth, int count,
                                int checkedCount, const QString& kind, const QString& category,
                                const QString& exactType) const;
    int selectionState(int checked, int total) const;
    void emitVisibleDataChanged();
    void notifySelectionChanged();
    void clearCategoryCache();
    void markCategoryCacheDirty();
    void clearStore();
    void rebuildFrom(QList<RecoveryFileItem> items);

    // Every found file, in arrival order. A deque, like the per-row columns
    // below, so that growing never moves the rows already held.
    std::deque<RecoveryFileItem> m_items;
    QList<int> m_visibleRows;
    QMap<QString, CategoryStat> m_directoryStats;
    QMap<QString, CategoryStat> m_typeStats;
    QMap<QString, CategoryStat> m_exactTypeStats;
    // The rows of each folder and type; deques for the same reason as m_items.
    QHash<QString, std::deque<int>> m_directoryRows;
    QHash<QString, std::deque<int>> m_typeRows;
    QHash<QString, std::deque<int>> m_exactTypeRows;
    std::deque<std::array<int, 4>> m_itemCategoryIndexes;
    int m_nextCategoryIndex = 0;
    QVariantList m_directoryCategoryCache;
    QVariantList m_typeCategoryCache;
    bool m_directoryCacheStale = true;
    bool m_typeCacheStale = true;
    quint64 m_totalSize = 0;
    QString m_searchText;
    QString m_sortField;
    bool m_sortAscending = true;
    QString m_filterMode;
    QString m_filterValue;
    int m_checkedCount = 0;
    quint64 m_checkedSize = 0;
    int m_selectionRevision = 0;

    // The per-row columns below are deques too: they grow by the batch, and
    // a vector or list, when full, moves every row into fresh memory at
    // once; with 100,000 rows that one batch stalled the GUI thread for tens
    // of milliseconds in page faults.
    //
    // The check mark of every row. The items' own `checked` field is not
    // kept up to date: checking a million rows then writes a million bytes,
    // not a byte in each of a million records.
    std::deque<char> m_checked;
    // Sizes again, compactly: check operations and the size sort read only these.
    std::deque<quint64> m_sizes;
    std::deque<RowKeys> m_rowKeys;
    // Folded type or path of every row while the view sorts by one of them.
    std::deque<QString> m_foldedSortKeys;
    SortKey m_foldedSortKeysFor = SortKey::None;
    SortKey m_sortKey = SortKey::None;
    // Folder and type keys by the texts they come from: files arrive by the
    // thousand from few folders and types. Built under the translations noted
    // beside them and dropped when those change.
    QHash<QString, FolderKeys> m_folderKeyCache;
    QHash<QString, TypeKeys> m_typeKeyCache;
    QString m_cachedUnknownText;
    QString m_cachedUncategorisedText;
};

} // namespace ovk
