#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <cstddef>
#include <memory>
#include <vector>

#include "app/cleanup/CleanupRow.h"

namespace ovk {

// The index of one row list, made away from the GUI thread (see
// CleanupResultModel::prepareIndex).
struct CleanupResultIndex;
class CleanupDirectoryListModel;

// The result table of the cleaning modes. It points at the controller's own
// row list (item rows of an analysis, or receipt rows of a clean run, as
// plain rows or, from stand-ins and older callers, as maps) and
// keeps only integer indexes into it, by category and by folder, so a live
// scan can append batches and the page can filter, count and check rows
// without the list ever being copied. GUI thread only.
class CleanupResultModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int totalCount READ totalCount NOTIFY summaryChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY summaryChanged)
    Q_PROPERTY(int selectableCount READ selectableCount NOTIFY summaryChanged)
    Q_PROPERTY(QVariantList directoryItems READ directoryItems NOTIFY directoriesChanged)
    // The same rows as a list model, which follows each change row by row.
    Q_PROPERTY(QAbstractItemModel* directoryModel READ directoryModel CONSTANT)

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
    QAbstractItemModel* directoryModel() const;

    // The controller's calls. `rows` stays owned by the controller and must
    // outlive the model's use of it (until the next resetRows).
    void resetRows(const CleanupRowList* rows, bool resultMode);
    void resetRows(const QList<QVariant>* rows, bool resultMode);
    void resetRows(std::nullptr_t, bool resultMode);
    // Indexes a row list on any thread, so that a large list replaces the
    // shown one without the GUI thread walking it. The index fits only the
    // list it was made from, unchanged: offered to the model, it is used by
    // the next resetRows of that very list and otherwise forgotten.
    static std::shared_ptr<CleanupResultIndex> prepareIndex(const CleanupRowList* rows, bool resultMode);
    void offerIndex(std::shared_ptr<CleanupResultIndex> index);
    // Rows appended to the list since the last call are indexed and shown.
    // `expected` is how many rows the list will hold once the running scan's
    // known items have come: the indexes make room for them at once, as each
    // doubling of a list of a hundred thousand rows faults in new pages on
    // the GUI thread.
    void appendRows(qsizetype expected = 0);
    void selectionChanged(int sourceRow, bool checkedBefore, bool checkedAfter);
    void refreshSelection();

signals:
    void summaryChanged();
    void directoriesChanged();

public:
    Q_INVOKABLE void setCategory(const QString& category);
    Q_INVOKABLE void setDirectory(const QString& directory);

private:
    // One folder group: its rows (the directory index) and their totals.
    // What every indexed row reads and writes comes first, in one cache line.
    struct DirectorySummary {
        QString key;
        quint64 size = 0;
        int count = 0;
        // The next group whose key has the same hash.
        int sameHash = -1;
        // Whether a batch changed the group since its directoryItems row was made.
        bool touched = false;
        bool listed = false;
        size_t hash = 0;
        QString displayPath;
        QList<int> rows;
        // The size its directoryItems row is sorted by.
        quint64 listedSize = 0;
        // Its directoryItems row as last made, shared with the list.
        QVariant item;
    };
    // Group positions by key hash: a lookup compares hashes, and texts only
    // on a hash match, where long folder paths that differ late would
    // otherwise be compared in full on every probe.
    using SummaryIndex = QHash<size_t, int>;

    class DirectoryTextPattern;
    class DirectoryTexts;
    struct RowFacts;

    // The shown list: plain rows or maps, at most one of them.
    struct RowSource {
        const CleanupRowList* rows = nullptr;
        const QList<QVariant>* maps = nullptr;
        qsizetype size() const { return rows ? rows->size() : maps ? maps->size() : 0; }
        const void* data() const
        {
            return rows ? static_cast<const void*>(rows->constData())
                 : maps ? static_cast<const void*>(maps->constData())
                        : nullptr;
        }
        bool empty() const { return !rows && !maps; }
    };

    // directoryItems order: larger groups first, equal sizes by key.
    struct DirectoryOrder {
        quint64 size;
        QString key;
        bool operator<(const DirectoryOrder& other) const
        {
            return size != other.size ? size > other.size : key < other.key;
        }
    };

    // Everything the model derives from one row list. A list the model leaves
    // is kept (a few of them) so that showing it again, unchanged, costs no
    // reindexing: switching tabs back to a large result is instant.
    friend struct CleanupResultIndex;
    struct IndexState {
        const void* data = nullptr;
        qsizetype size = 0;
        // Copies that share the first and last rows' data: a list whose rows
        // were rebuilt shares neither.
        QVariantMap first;
        QVariantMap last;
        QString firstPath;
        QString lastPath;
        bool resultMode = false;
        std::vector<DirectorySummary> summaries;
        SummaryIndex summaryIndex;
        // The translated texts its folder rows were made with.
        QString itemTexts;
        QList<int> allRows;
        QList<int> visibleRows;
        QHash<QString, QList<int>> categoryIndex;
        QVariantList directoryItems;
        int selectedCount = 0;
        int selectableCount = 0;
        QList<int> selectableRows;
        std::vector<DirectoryOrder> directoryOrder;
        std::vector<int> touchedDirectories;
    };
    static void identify(const RowSource& rows, bool resultMode, IndexState& state);
    // Whether two states stand for the same list, unchanged as far as can be told.
    static bool sameList(const IndexState& a, const IndexState& b);
    // False when the current index is not one to keep.
    bool stashIndexes();
    bool restoreStashedIndexes(const RowSource& rows, bool resultMode);

    void reset(const RowSource& rows, bool resultMode);
    static std::shared_ptr<CleanupResultIndex> prepare(const RowSource& rows, bool resultMode);
    void clearIndexes();
    void indexRows(qsizetype from, bool resultMode);
    void readRow(qsizetype row, RowFacts& facts) const;
    bool fillFolderRows(const std::vector<int>& folderOfRow);
    // Adds the row to its folder's totals and returns the folder's position
    // in m_summaries; the row itself is added to the folder's rows later.
    // `known`, when not negative, is the folder's position, already found.
    int indexDirectory(const RowFacts& row, int known = -1);
    int addToDirectory(int position, quint64 size);
    static int findSummary(const std::vector<DirectorySummary>& summaries, const SummaryIndex& index,
                           QStringView key, size_t hash);
    const DirectorySummary* summaryOf(const QString& key) const;
    // `previous`, when given, is an index this one replaces: its folder rows
    // are taken over where a group came out the same.
    void rebuildDirectoryItems(const IndexState* previous = nullptr);
    // `texts` holds the translated row texts of one rebuild.
    QVariantMap directoryItem(const QString& key, const DirectorySummary& summary, DirectoryTexts& texts) const;
    QList<int> activeFilterRows() const;
    // Shows the rebuilt directoryItems in the directory list model, then
    // tells of the change.
    void publishDirectories();
    void showRows(const QList<int>& rows);

    // The folder groups in the order they were first seen, and their
    // positions by key: small index nodes keep the per-row lookup cheap.
    std::vector<DirectorySummary> m_summaries;
    SummaryIndex m_summaryIndex;
    QString m_itemTexts;
    RowSource m_rows;
    CleanupDirectoryListModel* m_directoryModel;
    QList<int> m_allRows;
    QList<int> m_visibleRows;
    QHash<QString, QList<int>> m_categoryIndex;
    QVariantList m_directoryItems;
    QString m_categoryFilter;
    QString m_directoryFilter;
    int m_selectedCount = 0;
    int m_selectableCount = 0;
    // Rows indexed as selectable; "selectable" is read when a row is indexed,
    // so a recount of the checks reads only these.
    QList<int> m_selectableRows;
    // The sort key of each directoryItems row, in the same order.
    std::vector<DirectoryOrder> m_directoryOrder;
    std::vector<int> m_touchedDirectories;
    // Which list, as it was when it was last indexed: the controller may have
    // put another list in its place by the time the model is reset.
    IndexState m_indexed;
    std::vector<IndexState> m_stash;
};

// The map a row element holds, without copying it when it is one; other
// elements are converted into `converted`.
const QVariantMap& cleanupRowMap(const QVariant& value, QVariantMap& converted);

// Reads a row's byte count: text digits are accepted, negative or unreadable
// values count as 0.
quint64 cleanupRowBytes(const QVariant& value);

} // namespace ovk
