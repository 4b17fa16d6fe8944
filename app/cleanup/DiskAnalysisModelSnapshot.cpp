#include "app/cleanup/DiskAnalysisModel.h"

#include <QDir>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/cleanup/CleanupPathKey.h"
#include "platform/Cores.h"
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

// Fills a node's own fields from its entry; what links it to other nodes is
// the caller's. One per thread: it keeps the extension texts seen so far.
class NodeMaker {
public:
    // `parentPath` is the parent entry's path and `parentClean` whether that
    // is its own key. Returns whether the entry's path is its own key; when
    // it is not, `key` is its key.
    bool make(DiskNode& node, const sys_cleaning::DiskEntry& entry, int parent, const std::string* parentPath,
              bool parentClean, QString& key)
    {
        // Where '/' is the native separator, the backend's paths are the nodes'.
        static const bool slashSeparated = QDir::separator() == QLatin1Char('/');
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
        node.furtherName = entry.furtherName;
        node.parent = parent;
        if (!entry.children.empty())
            node.children.reserve(qsizetype(entry.children.size()));
        if (slashSeparated && parentClean && extendsCleanPath(entry.path, *parentPath))
            return true;
        const QStringView nodeKey = cleanupPathKeyView(node.path, m_keyStorage);
        if (nodeKey.size() == node.path.size()
            && (nodeKey.constData() == node.path.constData() || nodeKey == QStringView(node.path)))
            return true;
        key = nodeKey.toString();
        return false;
    }

private:
    SnapshotBuilder m_builder;
    QString m_keyStorage;
};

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
        const int index = int(m_snapshot.nodes.size());
        // Built where it stays: the node list is reserved, so neither the
        // node nor its texts are moved once made.
        DiskNode& node = m_snapshot.nodes.emplaceBack();
        const bool clean = m_maker.make(node, entry, parent, parentPath, parentClean, m_key);
        if (parent >= 0) {
            DiskNode& parentNode = m_snapshot.nodes[parent];
            parentNode.children.append(index);
            if (node.isDirectory)
                parentNode.hasChildDirectories = true;
        }
        if (!node.isDirectory)
            m_snapshot.files.append(index);
        if (clean)
            m_snapshot.pathIndex.addPath(index, node.path);
        else
            m_snapshot.pathIndex.addKey(index, m_key);
        return clean;
    }

    int lastIndex() const { return int(m_snapshot.nodes.size()) - 1; }
    void finish() { m_snapshot.pathIndex.finish(m_snapshot.nodes); }

private:
    DiskSnapshot& m_snapshot;
    NodeMaker m_maker;
    QString m_key;
};

// Makes the nodes of `top` and of everything below it in pre-order, taking
// the tree apart as it goes: an entry's texts are freed once its node is made,
// a folder's list of entries once its last entry is done, so the snapshot
// takes its memory from the tree it replaces rather than from the system.
// `add(entry, parent, parentPath, parentClean)` makes one node and returns
// its number and whether its path is its own key.
template <typename Add>
void takeApart(sys_cleaning::DiskEntry& top, int parent, const std::string* parentPath, bool parentClean, Add add)
{
    struct Level {
        std::vector<sys_cleaning::DiskEntry> entries;
        size_t next = 0;
        int parent;
        std::string parentPath;
        bool parentClean;
    };
    std::vector<Level> levels;
    const auto descend = [&](sys_cleaning::DiskEntry& entry, std::pair<int, bool> made) {
        std::string().swap(entry.name);
        if (entry.children.empty()) {
            std::string().swap(entry.path);
            return;
        }
        levels.push_back({std::move(entry.children), 0, made.first, std::move(entry.path), made.second});
        entry.children = {};
    };
    descend(top, add(top, parent, parentPath, parentClean));
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        sys_cleaning::DiskEntry& entry = level.entries[level.next++];
        descend(entry, add(entry, level.parent, &level.parentPath, level.parentClean));
    }
}

// A large tree's snapshot built by several threads. The pre-order of the tree
// is cut into pieces: the folders with large trees below them (the spine),
// built here one by one, and runs of siblings under a spine folder, each
// built by one worker into the node numbers its place in the order gives it.
// The result is the one a single pass gives, node for node.
class ParallelSnapshot {
public:
    ParallelSnapshot(DiskSnapshot& snapshot, sys_cleaning::DiskEntry& root, DiskSnapshotSplit split)
        : m_snapshot(snapshot), m_threads(split.threads), m_pieceNodes(std::max<size_t>(split.pieceNodes, 1))
    {
        cut(root);
    }

    // Whether the tree cut into enough runs to share among threads.
    bool worthwhile() const { return m_threads >= 2 && m_runs >= 2; }

    void build()
    {
        inParallel([](Piece& piece, NodeMaker&) { piece.nodes = countNodes(piece); });
        int next = 0;
        for (Piece& piece : m_pieces) {
            piece.firstIndex = next;
            next += int(piece.nodes);
        }
        m_snapshot.nodes.reserve(next);
        vemtra::platform::adviseHugePages(m_snapshot.nodes.data(), size_t(m_snapshot.nodes.capacity()) * sizeof(DiskNode));
        touchInParallel(m_snapshot.nodes.data(), size_t(next) * sizeof(DiskNode));
        m_snapshot.nodes.resize(next);
        // Taken once here: the workers must not each ask the list for it.
        m_nodes = m_snapshot.nodes.data();
        m_snapshot.pathIndex.resize(next);
        NodeMaker maker;
        for (Piece& piece : m_pieces)
            if (piece.folder)
                makeSpineNode(piece, maker);
        inParallel([this](Piece& piece, NodeMaker& maker) { buildRun(piece, maker); });
        link();
        for (Piece& piece : m_pieces)
            for (auto& [index, key] : piece.ownKeys)
                m_snapshot.pathIndex.keepKey(index, key);
        m_snapshot.pathIndex.finish(m_snapshot.nodes);
    }

private:
    struct Piece {
        // A spine folder, or a run of `count` siblings from `first`.
        sys_cleaning::DiskEntry* folder = nullptr;
        sys_cleaning::DiskEntry* first = nullptr;
        size_t count = 0;
        int parentPiece = -1; // the spine folder it lies in
        size_t nodes = 1;
        int firstIndex = 0;
        // A spine folder's: its path and whether that is its own key, until
        // the runs below it are built.
        std::string path;
        bool clean = false;
        // A run's: the nodes of its own entries, its files in order, whether
        // any of its own entries is a folder, and keys that are not paths.
        std::vector<int> tops;
        std::vector<int> files;
        bool topFolder = false;
        std::vector<std::pair<int, QString>> ownKeys;
    };

    static size_t estimate(const sys_cleaning::DiskEntry& entry)
    {
        return entry.isDirectory ? size_t(entry.fileCount + entry.directoryCount + 1) : 1;
    }

    // Only the split follows the backend's counts; the node numbers follow
    // what the tree holds.
    void cut(sys_cleaning::DiskEntry& root)
    {
        const size_t target = std::max(m_pieceNodes, estimate(root) / (size_t(std::max(m_threads, 1u)) * 4));
        struct Open {
            sys_cleaning::DiskEntry* folder;
            size_t next;
            int piece;
        };
        // A folder with more below it than a run takes is cut further.
        const auto spine = [target](const sys_cleaning::DiskEntry& entry) {
            return estimate(entry) > target && !entry.children.empty();
        };
        std::vector<Open> open;
        const auto openFolder = [&](sys_cleaning::DiskEntry& folder, int parentPiece) {
            m_pieces.push_back({});
            m_pieces.back().folder = &folder;
            m_pieces.back().parentPiece = parentPiece;
            open.push_back({&folder, 0, int(m_pieces.size()) - 1});
        };
        openFolder(root, -1);
        while (!open.empty()) {
            Open& top = open.back();
            std::vector<sys_cleaning::DiskEntry>& children = top.folder->children;
            if (top.next == children.size()) {
                open.pop_back();
                continue;
            }
            const int parentPiece = top.piece;
            sys_cleaning::DiskEntry& child = children[top.next];
            if (spine(child)) {
                ++top.next;
                openFolder(child, parentPiece); // `top` is not used past this
                continue;
            }
            // A run of small siblings up to the next large folder.
            size_t end = top.next;
            size_t size = 0;
            while (end < children.size() && size < target && !spine(children[end]))
                size += estimate(children[end++]);
            Piece run;
            run.first = &children[top.next];
            run.count = end - top.next;
            run.parentPiece = parentPiece;
            top.next = end;
            m_pieces.push_back(std::move(run));
            ++m_runs;
        }
    }

    static size_t countNodes(const Piece& piece)
    {
        std::vector<const sys_cleaning::DiskEntry*> pending;
        for (size_t i = 0; i < piece.count; ++i)
            pending.push_back(piece.first + i);
        size_t nodes = 0;
        while (!pending.empty()) {
            const sys_cleaning::DiskEntry* entry = pending.back();
            pending.pop_back();
            ++nodes;
            for (const sys_cleaning::DiskEntry& child : entry->children)
                pending.push_back(&child);
        }
        return nodes;
    }

    // Runs `work` on every run, on up to m_threads threads, each with a node
    // maker of its own, so that the nodes a thread makes share their
    // extension texts.
    template <typename Work>
    void inParallel(Work work)
    {
        std::vector<Piece*> runs;
        for (Piece& piece : m_pieces)
            if (!piece.folder)
                runs.push_back(&piece);
        std::atomic<size_t> next{0};
        const auto take = [&] {
            NodeMaker maker;
            for (size_t i; (i = next.fetch_add(1)) < runs.size();)
                work(*runs[i], maker);
        };
        std::vector<std::thread> workers;
        for (unsigned i = 1; i < std::min<size_t>(m_threads, runs.size()); ++i)
            workers.emplace_back(take);
        take();
        for (std::thread& worker : workers)
            worker.join();
    }

    // The node list's memory is faulted in by every thread rather than by the
    // one that then makes its empty nodes there: tens of megabytes on a large
    // tree. Nothing lives in it yet.
    void touchInParallel(void* data, size_t bytes)
    {
        // A share below a few megabytes is not worth a thread.
        const size_t threads = std::clamp<size_t>(bytes >> 22, 1, std::max(1u, m_threads));
        const size_t share = (bytes + threads - 1) / threads;
        std::vector<std::thread> workers;
        for (size_t i = 1; i < threads && i * share < bytes; ++i)
            workers.emplace_back([=] { std::memset(static_cast<char*>(data) + i * share, 0, std::min(share, bytes - i * share)); });
        std::memset(data, 0, std::min(share, bytes));
        for (std::thread& worker : workers)
            worker.join();
    }

    void makeSpineNode(Piece& piece, NodeMaker& maker)
    {
        const Piece* parent = piece.parentPiece >= 0 ? &m_pieces[size_t(piece.parentPiece)] : nullptr;
        sys_cleaning::DiskEntry& entry = *piece.folder;
        DiskNode& node = m_nodes[piece.firstIndex];
        QString key;
        piece.clean = maker.make(node, entry, parent ? parent->firstIndex : -1, parent ? &parent->path : nullptr,
                                 parent && parent->clean, key);
        place(piece.firstIndex, node, piece.clean, key, piece.ownKeys);
        piece.path = std::move(entry.path);
        std::string().swap(entry.name);
    }

    void place(int index, const DiskNode& node, bool clean, const QString& key,
               std::vector<std::pair<int, QString>>& ownKeys)
    {
        if (clean) {
            m_snapshot.pathIndex.place(index, node.path);
        } else {
            m_snapshot.pathIndex.place(index, key);
            ownKeys.emplace_back(index, key);
        }
    }

    // Builds a run's nodes in pre-order from its first node number, taking
    // its entries apart as the single pass does.
    void buildRun(Piece& piece, NodeMaker& maker)
    {
        const Piece& parent = m_pieces[size_t(piece.parentPiece)];
        int index = piece.firstIndex;
        QString key;
        const auto add = [&](const sys_cleaning::DiskEntry& entry, int parentIndex, const std::string* parentPath,
                             bool parentClean) {
            DiskNode& node = m_nodes[index];
            const bool clean = maker.make(node, entry, parentIndex, parentPath, parentClean, key);
            place(index, node, clean, key, piece.ownKeys);
            // The spine folder's own list is filled in order once every run is built.
            if (parentIndex >= piece.firstIndex) {
                DiskNode& parentNode = m_nodes[parentIndex];
                parentNode.children.append(index);
                if (node.isDirectory)
                    parentNode.hasChildDirectories = true;
            }
            if (!node.isDirectory)
                piece.files.push_back(index);
            return std::pair{index++, clean};
        };
        for (size_t i = 0; i < piece.count; ++i) {
            sys_cleaning::DiskEntry& entry = piece.first[i];
            piece.topFolder = piece.topFolder || entry.isDirectory;
            piece.tops.push_back(index);
            takeApart(entry, parent.firstIndex, &parent.path, parent.clean, add);
        }
    }

    // Hangs the spine folders and the runs' own nodes under their spine
    // folders, and lists the files, all in pre-order.
    void link()
    {
        size_t files = 0;
        for (const Piece& piece : m_pieces)
            files += piece.files.size();
        m_snapshot.files.reserve(qsizetype(files));
        for (Piece& piece : m_pieces) {
            if (piece.parentPiece < 0)
                continue;
            DiskNode& parent = m_nodes[m_pieces[size_t(piece.parentPiece)].firstIndex];
            if (piece.folder) {
                parent.children.append(piece.firstIndex);
                parent.hasChildDirectories = true;
                continue;
            }
            for (const int top : piece.tops)
                parent.children.append(top);
            parent.hasChildDirectories = parent.hasChildDirectories || piece.topFolder;
            for (const int file : piece.files)
                m_snapshot.files.append(file);
        }
    }

    DiskSnapshot& m_snapshot;
    const unsigned m_threads;
    const size_t m_pieceNodes;
    std::vector<Piece> m_pieces;
    size_t m_runs = 0;
    DiskNode* m_nodes = nullptr;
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
    return makeSnapshot(std::move(root), DiskSnapshotSplit{vemtra::platform::usableCores(), 4096});
}

DiskSnapshotPtr DiskAnalysisModel::makeSnapshot(sys_cleaning::DiskEntry&& root, DiskSnapshotSplit split)
{
    auto snapshot = std::make_shared<DiskSnapshot>();
    if (root.path.empty())
        return snapshot;
    if (split.threads >= 2) {
        ParallelSnapshot parallel(*snapshot, root, split);
        if (parallel.worthwhile()) {
            parallel.build();
            return snapshot;
        }
    }
    NodeAdder adder(*snapshot, root);
    takeApart(root, -1, nullptr, false,
              [&](const sys_cleaning::DiskEntry& entry, int parent, const std::string* parentPath, bool parentClean) {
                  const bool clean = adder.add(entry, parent, parentPath, parentClean);
                  return std::pair{adder.lastIndex(), clean};
              });
    adder.finish();
    return snapshot;
}

} // namespace ovk
