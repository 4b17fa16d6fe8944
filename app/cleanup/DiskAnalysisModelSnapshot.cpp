#include "app/cleanup/DiskAnalysisModel.h"

#include <QDir>
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cleanup/CleanupPathKey.h"
#include "platform/Memory.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/DiskAnalysisFeature.h"

namespace ovk {

namespace {

// Nodes share one text per distinct extension, which keeps the snapshot near
// the backend tree's size.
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
        // Files of one folder mostly share their type.
        if (QStringView(m_lastProbe) == suffix)
            return m_lastExtension;
        m_probe.resize(suffix.size());
        std::copy(suffix.begin(), suffix.end(), m_probe.begin());
        auto it = m_extensions.constFind(m_probe);
        if (it == m_extensions.constEnd()) {
            // Any name ending in this suffix, with its dot past the start,
            // has the same key.
            const std::string sample = "x" + m_probe.toStdString();
            it = m_extensions.insert(m_probe, QString::fromStdString(sys_cleaning::features::ExtensionKey(sample)));
        }
        // The two buffers trade places, so neither is allocated again.
        std::swap(m_probe, m_lastProbe);
        m_lastExtension = *it;
        return *it;
    }

private:
    const QString m_none = QStringLiteral("<none>");
    // The suffix as written, dot included, to find its text again without
    // allocating.
    QString m_probe;
    QString m_lastProbe;
    QString m_lastExtension;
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

// True when the path is its parent's clean path, one '/' and a name that is
// neither "." nor "..": then the path is clean as well, and it is its own
// key. Compares bytes where a scan of the whole decoded path would look at
// every character; UTF-8 keeps every '/' and '.' where it was.
bool extendsCleanPath(const std::string& path, const std::string& parentPath)
{
    const size_t slash = path.rfind('/');
    const size_t prefix = parentPath == "/" ? 0 : parentPath.size();
    if (slash == std::string::npos || slash != prefix || path.compare(0, prefix, parentPath) != 0)
        return false;
    const std::string_view name = std::string_view(path).substr(slash + 1);
    return !name.empty() && name != "." && name != "..";
}

// Adds the backend's entries to a snapshot one by one, in pre-order.
class NodeAdder {
public:
    NodeAdder(DiskSnapshot& snapshot, const sys_cleaning::DiskEntry& root) : m_snapshot(snapshot)
    {
        // The backend counts every entry below the root.
        const qsizetype total = qsizetype(std::min<quint64>(root.fileCount + root.directoryCount + 1, 1u << 28));
        m_snapshot.nodes.reserve(total);
        // One block of tens of megabytes on a large tree, filled front to back
        // once: huge pages spare a fault per small page.
        vemtra::platform::adviseHugePages(m_snapshot.nodes.data(), size_t(m_snapshot.nodes.capacity()) * sizeof(DiskNode));
        m_snapshot.files.reserve(qsizetype(std::min<quint64>(root.fileCount, 1u << 28)));
        m_snapshot.pathIndex.reserve(total);
    }

    // The entry's node under `parent` (-1 for the root); `parentPath` is the
    // parent entry's path and `parentClean` whether that is its own key.
    // Returns whether the entry's path is its own key.
    bool add(const sys_cleaning::DiskEntry& entry, int parent, const std::string* parentPath, bool parentClean)
    {
        // Where '/' is the native separator, the backend's paths are the nodes'.
        static const bool slashSeparated = QDir::separator() == QLatin1Char('/');
        const int index = int(m_snapshot.nodes.size());
        // Built where it stays: the node list is reserved, so neither the
        // node nor its texts are moved once made.
        DiskNode& node = m_snapshot.nodes.emplaceBack();
        node.path = QString::fromStdString(entry.path);
        if (!slashSeparated)
            node.path = QDir::toNativeSeparators(node.path);
        setName(node, entry);
        node.extension = m_builder.extensionOf(node.name());
        node.size = entry.size;
        node.fileCount = entry.fileCount;
        node.directoryCount = entry.directoryCount;
        node.modified = entry.modifiedAt;
        node.isDirectory = entry.isDirectory;
        node.parent = parent;
        if (!entry.children.empty())
            node.children.reserve(qsizetype(entry.children.size()));
        if (parent >= 0) {
            DiskNode& parentNode = m_snapshot.nodes[parent];
            parentNode.children.append(index);
            if (node.isDirectory)
                parentNode.hasChildDirectories = true;
        }
        if (!node.isDirectory)
            m_snapshot.files.append(index);
        bool clean = slashSeparated && parentClean && extendsCleanPath(entry.path, *parentPath);
        if (!clean) {
            const QStringView nodeKey = cleanupPathKeyView(node.path, m_keyStorage);
            clean = nodeKey.size() == node.path.size()
                    && (nodeKey.constData() == node.path.constData() || nodeKey == QStringView(node.path));
            if (!clean)
                m_snapshot.pathIndex.addKey(index, nodeKey.toString());
        }
        if (clean)
            m_snapshot.pathIndex.addPath(index, node.path);
        return clean;
    }

    int lastIndex() const { return int(m_snapshot.nodes.size()) - 1; }
    void finish() { m_snapshot.pathIndex.finish(m_snapshot.nodes); }

private:
    DiskSnapshot& m_snapshot;
    SnapshotBuilder m_builder;
    QString m_keyStorage;
};

} // namespace

DiskSnapshotPtr DiskAnalysisModel::makeSnapshot(const sys_cleaning::DiskEntry& root)
{
    auto snapshot = std::make_shared<DiskSnapshot>();
    if (root.path.empty())
        return snapshot;
    NodeAdder adder(*snapshot, root);
    struct Pending {
        const sys_cleaning::DiskEntry* entry;
        const sys_cleaning::DiskEntry* parentEntry;
        int parent;
        bool parentClean;
    };
    std::vector<Pending> stack{{&root, nullptr, -1, false}};
    while (!stack.empty()) {
        const auto [entry, parentEntry, parent, parentClean] = stack.back();
        stack.pop_back();
        const bool clean = adder.add(*entry, parent, parentEntry ? &parentEntry->path : nullptr, parentClean);
        const int index = adder.lastIndex();
        for (auto child = entry->children.rbegin(); child != entry->children.rend(); ++child)
            stack.push_back({&*child, entry, index, clean});
    }
    adder.finish();
    return snapshot;
}

DiskSnapshotPtr DiskAnalysisModel::makeSnapshot(sys_cleaning::DiskEntry&& root)
{
    auto snapshot = std::make_shared<DiskSnapshot>();
    if (root.path.empty())
        return snapshot;
    NodeAdder adder(*snapshot, root);
    // The entries of one folder, taken out of the tree, with the path of the
    // folder they belong to. A folder's texts are freed once its node is
    // made, its list of entries once its last entry is done, so the snapshot
    // takes its memory from the tree it replaces rather than from the system.
    struct Level {
        std::vector<sys_cleaning::DiskEntry> entries;
        size_t next = 0;
        int parent;
        std::string parentPath;
        bool parentClean;
    };
    const auto release = [](std::string& text) { std::string().swap(text); };
    std::vector<Level> levels;
    const auto descend = [&](sys_cleaning::DiskEntry& entry, bool clean) {
        release(entry.name);
        if (entry.children.empty()) {
            release(entry.path);
            return;
        }
        levels.push_back({std::move(entry.children), 0, adder.lastIndex(), std::move(entry.path), clean});
        entry.children = {};
    };
    descend(root, adder.add(root, -1, nullptr, false));
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        sys_cleaning::DiskEntry& entry = level.entries[level.next++];
        const bool clean = adder.add(entry, level.parent, &level.parentPath, level.parentClean);
        descend(entry, clean);
    }
    adder.finish();
    return snapshot;
}

} // namespace ovk
