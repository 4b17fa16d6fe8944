#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <limits>

#include "app/cleanup/DiskSnapshot.h"
#include "app/common/Generation.h"

namespace sys_cleaning {
struct DiskEntry;
}

namespace ovk {

class DiskDirectoryModel;

// The disk analysis as a list: the largest files of the whole tree (view 0)
// or the content of one folder (view 1), filtered by size, type and search
// text and sorted on the global thread pool. Only the newest filter run's
// result is shown. GUI thread only, apart from makeSnapshot.
class DiskAnalysisModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QObject* directoryModel READ directoryModel CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(bool updating READ updating NOTIFY stateChanged)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY stateChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)

public:
    static constexpr int ModelDataRole = Qt::UserRole;

    struct FilterResult {
        QList<int> rows;
        quint64 total = 0;
    };

    explicit DiskAnalysisModel(QObject* parent = nullptr);

    // Runs on a worker thread; touches no model. The second form takes the
    // tree apart while it builds, so the two are not held in full at once.
    // A large tree is taken apart by as many threads as the process may use
    // cores, in pieces of about 4096 nodes; the snapshot is the same.
    static DiskSnapshotPtr makeSnapshot(const sys_cleaning::DiskEntry& root);
    static DiskSnapshotPtr makeSnapshot(sys_cleaning::DiskEntry&& root);
    static DiskSnapshotPtr makeSnapshot(sys_cleaning::DiskEntry&& root, DiskSnapshotSplit split);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setSnapshot(DiskSnapshotPtr snapshot);
    DiskSnapshotPtr snapshot() const { return m_snapshot; }

    QObject* directoryModel() const;
    bool ready() const { return m_snapshot && !m_snapshot->nodes.isEmpty(); }
    bool updating() const { return m_updating; }
    QString currentPath() const;
    bool canGoUp() const { return ready() && m_currentIndex > 0; }
    int count() const { return int(m_rows.size()); }
    QString error() const { return m_error; }
    QString summary() const;

signals:
    void stateChanged();

public:
    Q_INVOKABLE void configure(int view, const QString& minimum, const QString& maximum, int unit,
                               const QString& extension, const QString& search, const QString& sort, bool ascending);
    Q_INVOKABLE void navigate(const QString& path);
    Q_INVOKABLE void goUp();
    Q_INVOKABLE void goRoot();

private:
    struct FilterSettings {
        DiskSnapshotPtr snapshot;
        int currentIndex = 0;
        bool folderView = false;
        quint64 minimumBytes = 0;
        quint64 maximumBytes = std::numeric_limits<quint64>::max();
        QString extensionFilter;
        QString searchText;
        QString sortKey;
        bool ascending = false;
    };

    static FilterResult runFilter(const FilterSettings& settings);
    void refresh();
    void showResult(FilterResult result);
    bool readBound(const QString& text, double factor, quint64 emptyValue, quint64* bytes);

    DiskSnapshotPtr m_snapshot;
    DiskDirectoryModel* m_directoryModel = nullptr;
    QList<int> m_rows;
    int m_currentIndex = 0;
    bool m_folderView = false;
    Generation m_generation;
    quint64 m_minimumBytes = 0;
    quint64 m_maximumBytes = std::numeric_limits<quint64>::max();
    quint64 m_totalBytes = 0;
    QString m_extensionFilter;
    QString m_searchText;
    QString m_sortKey = QStringLiteral("size");
    bool m_ascending = false;
    QString m_error;
    bool m_updating = false;
};

} // namespace ovk
