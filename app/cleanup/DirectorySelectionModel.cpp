/*
 * Keeps a folder tree as nodes keyed by path and flattens its open part into the rows a view
 * shows. setLocations and ensurePaths put top-level folders in place, toggle opens or closes one,
 * and rebuild then remakes the rows from the nodes. A first opening sends listFolder to the thread
 * pool, and finishLoad stores its answer in the nodes back on the model's thread. Nodes are not
 * removed when their root goes, so a folder that returns still has its listing and its open state.
 */
#include "app/cleanup/DirectorySelectionModel.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "app/cleanup/CleanupPathKey.h"
#include "app/common/Translation.h"

namespace ovk {

namespace {

// Ascending order of these two keys matters to listFolder, which puts each new entry at the end of
// a sorted map.
const QString kName = QStringLiteral("name");
const QString kEntryPath = QStringLiteral("path");

} // namespace

DirectorySelectionModel::DirectorySelectionModel(QObject* parent) : QAbstractListModel(parent) {}

// Nodes are stored and looked up by this key alone, so two spellings that give the same key share
// one node, with its listing and open state.
QString DirectorySelectionModel::key(const QString& path)
{
    return cleanupPathKey(path, true);
}

int DirectorySelectionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> DirectorySelectionModel::roleNames() const
{
    return {{ModelDataRole, "modelData"}};
}

// A placeholder row carries the key of the open folder above it, so its path, error and loading
// state are that folder's; only the name is replaced.
QVariant DirectorySelectionModel::data(const QModelIndex& index, int role) const
{
    if (role != ModelDataRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    // Stands in for a key without a node, so that the reference below has a living object to bind
    // to and the row reads as empty.
    static const Node missing;
    const auto found = m_nodes.constFind(row.nodeKey);
    const Node& node = found == m_nodes.cend() ? missing : *found;
    QString name = node.name;
    if (row.placeholder) {
        // Loading is asked first, and an error before the plain "no subfolders" text, so a failed
        // listing is not shown as an empty folder.
        if (node.loading)
            name = trVemtra("正在加载…");
        else if (!node.error.isEmpty())
            name = node.error;
        else
            name = trVemtra("没有可访问的子目录");
    }
    return QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("path"), node.path},
        {QStringLiteral("depth"), row.depth},
        {QStringLiteral("placeholder"), row.placeholder},
        {QStringLiteral("expanded"), node.expanded},
        {QStringLiteral("loading"), node.loading},
    };
}

// Replaces the fixed locations, in the order given, and keeps the folders added by ensurePaths
// behind them. Locations without a path are passed over.
void DirectorySelectionModel::setLocations(const QVariantList& locations)
{
    QStringList roots;
    bool changed = false;
    for (const QVariant& element : locations) {
        const QVariantMap location = element.toMap();
        const QString path = location.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        const QString nodeKey = key(path);
        // Of two locations with the same key the first one counts.
        if (roots.contains(nodeKey))
            continue;
        roots.append(nodeKey);
        // Makes the node when it is new; an existing one keeps its children and open state, as
        // only name and path are written.
        Node& node = m_nodes[nodeKey];
        const QString name = location.contains(QStringLiteral("name")) ? location.value(QStringLiteral("name")).toString()
                                                                       : location.value(QStringLiteral("displayName")).toString();
        // Must be tested before the node is overwritten. A renamed location leaves the list of
        // roots as it was, so without this flag the new name would not be shown; an empty path
        // marks a node just made.
        if (name != node.name || node.path.isEmpty())
            changed = true;
        const QString nativePath = QDir::toNativeSeparators(path);
        node.name = name.isEmpty() ? nativePath : name;
        node.path = nativePath;
    }
    for (const QString& extra : std::as_const(m_extraRoots)) {
        if (!roots.contains(extra))
            roots.append(extra);
    }
    // Views lose their state on a model reset, so an unchanged set of locations causes none.
    if (roots != m_roots || changed) {
        m_roots = roots;
        rebuild();
    }
}

// Adds as top-level rows the folders not yet anywhere in the tree. With "/home" listed and
// "/home/a" among its children, "/home/a" adds nothing, even while "/home" is closed.
void DirectorySelectionModel::ensurePaths(const QStringList& paths)
{
    QSet<QString> known;
    std::vector<QString> stack(m_roots.crbegin(), m_roots.crend());
    while (!stack.empty()) {
        const QString nodeKey = stack.back();
        stack.pop_back();
        // A folder can be both a root and another folder's child; its subtree is walked once.
        if (known.contains(nodeKey))
            continue;
        known.insert(nodeKey);
        const QStringList& children = m_nodes[nodeKey].children;
        for (auto child = children.crbegin(); child != children.crend(); ++child)
            stack.push_back(*child);
    }
    bool changed = false;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString nodeKey = key(path);
        if (known.contains(nodeKey))
            continue;
        // Starts from the node an earlier listing may have left, so its children and open state
        // survive the insert below.
        Node node = m_nodes.value(nodeKey);
        node.path = QDir::toNativeSeparators(path);
        // Named by the last component of the cleaned path, so "dir/" is "dir";
        // only "/" has none and is named by its path.
        const QString fileName = QFileInfo(QDir::cleanPath(QDir::fromNativeSeparators(path))).fileName();
        node.name = fileName.isEmpty() ? node.path : fileName;
        m_nodes.insert(nodeKey, node);
        // Remembered apart from m_roots, which setLocations builds anew.
        if (!m_extraRoots.contains(nodeKey))
            m_extraRoots.append(nodeKey);
        m_roots.append(nodeKey);
        // A path repeated in the same call is then found and added once.
        known.insert(nodeKey);
        changed = true;
    }
    if (changed)
        rebuild();
}

void DirectorySelectionModel::toggle(int row)
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).placeholder)
        return;
    const QString nodeKey = m_rows.at(row).nodeKey;
    Node& node = m_nodes[nodeKey];
    node.expanded = !node.expanded;
    // Lists a folder on its first opening and again after a failed listing, so closing and
    // reopening is the retry. One still being listed starts no second run.
    if (node.expanded && (!node.loaded || !node.error.isEmpty()) && !node.loading) {
        // Set before the rebuild below, so that the placeholder row already tells of the loading.
        node.loading = true;
        node.error.clear();
        load(nodeKey);
    }
    rebuild();
}

void DirectorySelectionModel::load(const QString& nodeKey)
{
    const QString path = m_nodes.value(nodeKey).path;
    auto* watcher = new QFutureWatcher<Listing>(this);
    // Connected before the future is set, so that a listing that ends at once is not missed. With
    // the model as context, nothing is called once the model is gone.
    connect(watcher, &QFutureWatcher<Listing>::finished, this, [this, watcher, nodeKey] {
        const Listing listing = watcher->result();
        // Deleted later because this runs inside the watcher's own signal.
        watcher->deleteLater();
        finishLoad(nodeKey, listing);
    });
    watcher->setFuture(QtConcurrent::run(&DirectorySelectionModel::listFolder, path));
}

DirectorySelectionModel::Listing DirectorySelectionModel::listFolder(const QString& path)
{
    Listing listing;
    const QFileInfo folder(path);
    // A missing folder gets its own message, apart from one that exists but cannot be opened.
    if (!folder.exists() || !folder.isDir()) {
        listing.error = trVemtra("目录不存在或已断开");
        return listing;
    }
    // Opening the folder is the only reliable test: permission bits say
    // nothing of a root without its read capabilities, or of an ACL.
    std::error_code failure;
    std::filesystem::directory_iterator probe(std::filesystem::path(path.toStdString()), failure);
    if (failure) {
        listing.error = trVemtra("无法读取此目录");
        return listing;
    }
    // On Linux there are no junctions: a link to a folder is the only kind of
    // folder link, and QDir::NoSymLinks already leaves every link out (it
    // could lead out of the tree or back into it).
    const QDir dir(path);
    // An unreadable folder would give an empty list here too, which is why it had to be opened
    // first.
    const QStringList names = dir.entryList(
        QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // A listed name is one component (no separator, never "." or ".."), so
    // the folder's clean absolute path and the name make the entry's clean
    // absolute path without asking QFileInfo for each entry.
    QString prefix = QDir::toNativeSeparators(dir.absolutePath());
    // The root already ends in a separator: "/" and "usr" make "/usr", while "/home" and "a" need
    // one to make "/home/a".
    if (!prefix.endsWith(QDir::separator()))
        prefix += QDir::separator();
    listing.entries.reserve(names.size());
    for (const QString& name : names) {
        // Filled in key order with the end as hint, each insert takes constant time, and the
        // finished map is moved into the QVariantMap.
        std::map<QString, QVariant> entry;
        entry.emplace_hint(entry.end(), kName, name);
        entry.emplace_hint(entry.end(), kEntryPath, prefix + name);
        listing.entries.append(QVariantMap(std::move(entry)));
    }
    return listing;
}

// The listing replaces the folder's children. After an error it has no entries, so the children
// become empty and the placeholder shows the error.
void DirectorySelectionModel::finishLoad(const QString& nodeKey, const Listing& listing)
{
    QStringList children;
    children.reserve(listing.entries.size());
    QSet<QString> seen;
    seen.reserve(listing.entries.size());
    m_nodes.reserve(m_nodes.size() + listing.entries.size());
    for (const QVariant& element : listing.entries) {
        const QVariantMap entry = element.toMap();
        const QString path = entry.value(kEntryPath).toString();
        const QString childKey = key(path);
        // A folder listed as its own child would make rebuild run without end once open; a
        // repeated key would show the same node twice.
        if (childKey == nodeKey || seen.contains(childKey))
            continue;
        seen.insert(childKey);
        Node& child = m_nodes[childKey];
        child.path = path;
        child.name = entry.value(kName).toString();
        children.append(childKey);
    }
    // Taken only after the loop: inserting children can move the hash's nodes and would leave an
    // earlier reference dangling.
    Node& node = m_nodes[nodeKey];
    node.children = children;
    // Set after a failure as well; toggle looks at the error to decide on a retry.
    node.loaded = true;
    node.loading = false;
    node.error = listing.error;
    rebuild();
}

// Walks the open folders depth first with its own stack. A folder that stands in two places shares
// one node, so it is open in both.
void DirectorySelectionModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    std::vector<Row> stack;
    // Pushed last to first so that the first is popped first. With roots A and B, and A open over
    // a1 and a2, the rows come out as A, a1, a2, B.
    for (auto root = m_roots.crbegin(); root != m_roots.crend(); ++root)
        stack.push_back({*root, 0, false});
    while (!stack.empty()) {
        const Row row = stack.back();
        stack.pop_back();
        m_rows.append(row);
        if (row.placeholder)
            continue;
        const auto found = m_nodes.constFind(row.nodeKey);
        if (found == m_nodes.cend() || !found->expanded)
            continue;
        const Node& node = *found;
        // An open folder without children gets one placeholder row, one level deeper and under the
        // folder's own key.
        if (node.children.isEmpty()) {
            m_rows.append({row.nodeKey, row.depth + 1, true});
            continue;
        }
        for (auto child = node.children.crbegin(); child != node.children.crend(); ++child)
            stack.push_back({*child, row.depth + 1, false});
    }
    endResetModel();
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_DirectorySelectionModel.cpp"
