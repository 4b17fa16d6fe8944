#pragma once

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include "app/cleanup/DirectorySelectionModel.h"
#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "sys_cleaning/CommonTypes.h"

// The cleanup controller's real list models without the controller: a test's
// stand-in controller publishes them and fills them with made-up analyses.
class CleanupModelHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* diskAnalysisModel READ diskAnalysisModel CONSTANT)
    Q_PROPERTY(QObject* duplicateResultModel READ duplicateResultModel CONSTANT)
    Q_PROPERTY(QObject* duplicateDirectoryModel READ duplicateDirectoryModel CONSTANT)

public:
    explicit CleanupModelHost(QObject* parent = nullptr)
        : QObject(parent)
        , m_disk(new ovk::DiskAnalysisModel(this))
        , m_duplicates(new ovk::DuplicateResultModel(this))
        , m_folders(new ovk::DirectorySelectionModel(this))
    {
    }

    QObject* diskAnalysisModel() const { return m_disk; }
    QObject* duplicateResultModel() const { return m_duplicates; }
    QObject* duplicateDirectoryModel() const { return m_folders; }

    // A tree as {path, size, modified, children}: a node with a children
    // list is a folder, whose size and counts are summed here. An empty map
    // removes the snapshot.
    Q_INVOKABLE void setDiskTree(const QVariantMap& tree)
    {
        if (tree.isEmpty()) {
            m_disk->setSnapshot(nullptr);
            return;
        }
        m_disk->setSnapshot(ovk::DiskAnalysisModel::makeSnapshot(entry(tree)));
    }

    Q_INVOKABLE void setDuplicateGroups(const QVariantList& groups) { m_duplicates->setGroups(groups); }

    // Real folders for the folder tree: made, removed and linked under a
    // test's scratch folder.
    Q_INVOKABLE bool makeFolder(const QString& path) const { return QDir().mkpath(path); }
    Q_INVOKABLE bool removeFolder(const QString& path) const { return QDir(path).removeRecursively(); }
    Q_INVOKABLE bool link(const QString& target, const QString& link) const { return QFile::link(target, link); }

    // Changes one byte of a file in place and puts its modification time
    // back: a copy whose content changed behind an unchanged size and time.
    Q_INVOKABLE bool changeKeepingTime(const QString& path, qint64 offset) const
    {
        QFile file(path);
        const QDateTime modified = QFileInfo(path).lastModified();
        if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
            return false;
        const QByteArray byte = file.read(1);
        if (byte.size() != 1 || !file.seek(offset) || file.write(QByteArray(1, char(~byte.at(0)))) != 1)
            return false;
        file.close();
        if (!file.open(QIODevice::ReadWrite))
            return false;
        return file.setFileTime(modified, QFileDevice::FileModificationTime);
    }

private:
    static sys_cleaning::DiskEntry entry(const QVariantMap& map)
    {
        sys_cleaning::DiskEntry node;
        node.path = map.value(QStringLiteral("path")).toString().toStdString();
        const auto slash = node.path.rfind('/');
        node.name = slash == std::string::npos || slash + 1 == node.path.size() ? node.path : node.path.substr(slash + 1);
        node.modifiedAt = map.value(QStringLiteral("modified"), 1700000000).toULongLong();
        node.isDirectory = map.contains(QStringLiteral("children"));
        if (!node.isDirectory) {
            node.size = map.value(QStringLiteral("size")).toULongLong();
            node.fileCount = 1;
            return node;
        }
        for (const QVariant& child : map.value(QStringLiteral("children")).toList()) {
            sys_cleaning::DiskEntry part = entry(child.toMap());
            node.size += part.size;
            node.fileCount += part.fileCount;
            node.directoryCount += part.directoryCount + (part.isDirectory ? 1 : 0);
            node.children.push_back(std::move(part));
        }
        return node;
    }

    ovk::DiskAnalysisModel* m_disk;
    ovk::DuplicateResultModel* m_duplicates;
    ovk::DirectorySelectionModel* m_folders;
};
