#include "app/cleanup/DiskAnalysisModel.h"

#include <QDir>
#include <QFileInfo>
#include <utility>
#include <vector>

#include "sys_cleaning/CommonTypes.h"

namespace ovk {

namespace {

// Folders share one text per distinct extension, and a key equal to its path
// shares the path's text, which keeps the snapshot near the backend tree's size.
class SnapshotBuilder {
public:
    QString extensionOf(const QString& name)
    {
        const QString suffix = QFileInfo(name).suffix().toLower();
        const QString extension = suffix.isEmpty() ? QStringLiteral("<none>") : QLatin1Char('.') + suffix;
        auto it = m_extensions.constFind(extension);
        if (it == m_extensions.constEnd())
            it = m_extensions.insert(extension, extension);
        return *it;
    }

private:
    QHash<QString, QString> m_extensions;
};

} // namespace

DiskSnapshotPtr DiskAnalysisModel::makeSnapshot(const sys_cleaning::DiskEntry& root)
{
    auto snapshot = std::make_shared<DiskSnapshot>();
    if (root.path.empty())
        return snapshot;
    SnapshotBuilder builder;
    std::vector<std::pair<const sys_cleaning::DiskEntry*, int>> stack{{&root, -1}};
    while (!stack.empty()) {
        const auto [entry, parent] = stack.back();
        stack.pop_back();
        DiskNode node;
        node.name = QString::fromStdString(entry->name);
        node.path = QDir::toNativeSeparators(QString::fromStdString(entry->path));
        node.extension = builder.extensionOf(node.name);
        node.size = entry->size;
        node.fileCount = entry->fileCount;
        node.directoryCount = entry->directoryCount;
        node.modified = entry->modifiedAt;
        node.isDirectory = entry->isDirectory;
        node.parent = parent;
        node.children.reserve(qsizetype(entry->children.size()));
        const int index = int(snapshot->nodes.size());
        if (parent >= 0) {
            DiskNode& parentNode = snapshot->nodes[parent];
            parentNode.children.append(index);
            if (node.isDirectory)
                parentNode.hasChildDirectories = true;
        }
        if (!node.isDirectory)
            snapshot->files.append(index);
        const QString nodeKey = key(node.path);
        snapshot->pathIndex.insert(nodeKey == node.path ? node.path : nodeKey, index);
        snapshot->nodes.append(std::move(node));
        for (auto child = entry->children.rbegin(); child != entry->children.rend(); ++child)
            stack.emplace_back(&*child, index);
    }
    return snapshot;
}

} // namespace ovk
