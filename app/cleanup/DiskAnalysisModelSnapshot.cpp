#include "app/cleanup/DiskAnalysisModel.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/cleanup/CleanupPathKey.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/DiskAnalysisFeature.h"

namespace ovk {

namespace {

// Folders share one text per distinct extension, and a key equal to its path
// shares the path's text, which keeps the snapshot near the backend tree's size.
class SnapshotBuilder {
public:
    // The analysis's own extension rule, so that a type row's count and the
    // files its click lists are the same files. Names share their suffix's
    // text, looked up without allocating for the suffixes seen before.
    QString extensionOf(QStringView name)
    {
        const QStringView fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            return m_none;
        // A leading dot and ".." are decided by the whole name; the rule
        // gives them no extension, and they are too rare to cache.
        if (dot == 0 || fileName == u"..")
            return QString::fromStdString(sys_cleaning::features::ExtensionKey(fileName.toString().toStdString()));
        const QStringView suffix = fileName.mid(dot);
        m_probe.resize(suffix.size());
        std::copy(suffix.begin(), suffix.end(), m_probe.begin());
        auto it = m_extensions.constFind(m_probe);
        if (it == m_extensions.constEnd()) {
            // Any name ending in this suffix, with its dot past the start,
            // has the same key.
            const std::string sample = "x" + m_probe.toStdString();
            it = m_extensions.insert(m_probe, QString::fromStdString(sys_cleaning::features::ExtensionKey(sample)));
        }
        return *it;
    }

private:
    const QString m_none = QStringLiteral("<none>");
    // The suffix as written, dot included, to find its text again without
    // allocating.
    QString m_probe;
    QHash<QString, QString> m_extensions;
};

// Points the node's name into its path when the entry's name is the path's
// last part or the whole path, as the backend names every entry; compared
// as bytes, so no name is decoded for it.
void setName(DiskNode& node, const sys_cleaning::DiskEntry& entry)
{
    const std::string& path = entry.path;
    const std::string& name = entry.name;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size() && path.compare(slash + 1, std::string::npos, name) == 0) {
        // A '/' byte only ever decodes to '/', so the last one marks the same place.
        node.nameStart = int(node.path.lastIndexOf(QLatin1Char('/')) + 1);
    } else if (path == name) {
        node.nameStart = 0;
    } else {
        node.nameStart = -1;
        node.ownName = QString::fromStdString(name);
    }
}

} // namespace

DiskSnapshotPtr DiskAnalysisModel::makeSnapshot(const sys_cleaning::DiskEntry& root)
{
    auto snapshot = std::make_shared<DiskSnapshot>();
    if (root.path.empty())
        return snapshot;
    SnapshotBuilder builder;
    QString keyStorage;
    // The backend counts every entry below the root.
    const qsizetype total = qsizetype(std::min<quint64>(root.fileCount + root.directoryCount + 1, 1u << 28));
    snapshot->nodes.reserve(total);
    snapshot->files.reserve(qsizetype(std::min<quint64>(root.fileCount, 1u << 28)));
    snapshot->pathIndex.reserve(total);
    std::vector<std::pair<const sys_cleaning::DiskEntry*, int>> stack{{&root, -1}};
    while (!stack.empty()) {
        const auto [entry, parent] = stack.back();
        stack.pop_back();
        const int index = int(snapshot->nodes.size());
        // Built where it stays: the node list is reserved, so neither the
        // node nor its texts are moved once made.
        DiskNode& node = snapshot->nodes.emplaceBack();
        node.path = QDir::toNativeSeparators(QString::fromStdString(entry->path));
        setName(node, *entry);
        node.extension = builder.extensionOf(node.name());
        node.size = entry->size;
        node.fileCount = entry->fileCount;
        node.directoryCount = entry->directoryCount;
        node.modified = entry->modifiedAt;
        node.isDirectory = entry->isDirectory;
        node.parent = parent;
        if (!entry->children.empty())
            node.children.reserve(qsizetype(entry->children.size()));
        if (parent >= 0) {
            DiskNode& parentNode = snapshot->nodes[parent];
            parentNode.children.append(index);
            if (node.isDirectory)
                parentNode.hasChildDirectories = true;
        }
        if (!node.isDirectory)
            snapshot->files.append(index);
        // The key is the path's own text whenever the path is clean already.
        const QStringView nodeKey = cleanupPathKeyView(node.path, keyStorage);
        const bool keyIsPath = nodeKey.size() == node.path.size()
                               && (nodeKey.constData() == node.path.constData() || nodeKey == QStringView(node.path));
        snapshot->pathIndex.insert(keyIsPath ? node.path : nodeKey.toString(), index);
        for (auto child = entry->children.rbegin(); child != entry->children.rend(); ++child)
            stack.emplace_back(&*child, index);
    }
    return snapshot;
}

} // namespace ovk
