#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace ovk {

// The folder tree in which the duplicate search's locations are chosen:
// fixed locations and chosen folders as top-level rows, each folder listed
// one level at a time on the global thread pool when first opened, and the
// listing kept for the model's life. The model holds no selection: the page
// ticks the rows whose path is a chosen root. GUI thread only.
class DirectorySelectionModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int ModelDataRole = Qt::UserRole;

    struct Listing {
        QVariantList entries; // {"name", "path"} per subfolder
        QString error;
    };

    explicit DirectorySelectionModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void setLocations(const QVariantList& locations);
    Q_INVOKABLE void ensurePaths(const QStringList& paths);
    Q_INVOKABLE void toggle(int row);

    // The one-level listing a folder opening runs; safe on any thread.
    static Listing listFolder(const QString& path);

private:
    struct Node {
        QString name;
        QString path;
        QString error;
        QStringList children;
        bool expanded = false;
        bool loaded = false;
        bool loading = false;
    };

    struct Row {
        QString nodeKey;
        int depth = 0;
        bool placeholder = false;
    };

    static QString key(const QString& path);
    void load(const QString& nodeKey);
    void finishLoad(const QString& nodeKey, const Listing& listing);
    void rebuild();

    QHash<QString, Node> m_nodes;
    QStringList m_roots;
    QStringList m_extraRoots;
    QList<Row> m_rows;
};

} // namespace ovk
