/*
 * Shows the folders of a snapshot as a flat list that a view can indent by depth. `setSnapshot`
 * and `toggle` change only the snapshot or the set of open nodes, then `rebuild` walks the tree
 * again and fills `m_rows`, which `rowCount` and `data` read. Rows hold node indices, so they mean
 * something only together with the snapshot they were built from.
 */
#include "app/cleanup/DiskDirectoryModel.h"

#include <vector>

namespace ovk {

DiskDirectoryModel::DiskDirectoryModel(QObject* parent) : QAbstractListModel(parent) {}

int DiskDirectoryModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has children only under the invalid root index; a valid parent must report none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DiskDirectoryModel::data(const QModelIndex& index, int role) const
{
    if (role != ModelDataRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    // The snapshot needs no null check here: `rebuild` adds rows only when one is set.
    const auto [nodeIndex, depth] = m_rows.at(index.row());
    const DiskNode& node = m_snapshot->nodes.at(nodeIndex);
    return QVariantMap{
        {QStringLiteral("name"), node.name().toString()},
        {QStringLiteral("path"), node.path},
        {QStringLiteral("depth"), depth},
        {QStringLiteral("expanded"), m_expanded.contains(nodeIndex)},
        {QStringLiteral("hasChildren"), node.hasChildDirectories},
        {QStringLiteral("sizeText"), bytesText(node.size)},
    };
}

QHash<int, QByteArray> DiskDirectoryModel::roleNames() const
{
    return {{ModelDataRole, "modelData"}};
}

void DiskDirectoryModel::setSnapshot(DiskSnapshotPtr snapshot)
{
    m_snapshot = std::move(snapshot);
    // Node 0, the root, starts open, so the first view shows the root and its direct subfolders.
    m_expanded = {0};
    rebuild();
}

void DiskDirectoryModel::toggle(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const int nodeIndex = m_rows.at(row).first;
    // `remove` returns false when the node was closed, which makes this a toggle. Open folders
    // below a closed one stay in the set and reappear open with it.
    if (!m_expanded.remove(nodeIndex))
        m_expanded.insert(nodeIndex);
    rebuild();
}

void DiskDirectoryModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    if (m_snapshot && !m_snapshot->nodes.isEmpty()) {
        const QList<DiskNode>& nodes = m_snapshot->nodes;
        std::vector<std::pair<int, int>> stack{{0, 0}};
        while (!stack.empty()) {
            const auto [nodeIndex, depth] = stack.back();
            stack.pop_back();
            const DiskNode& node = nodes.at(nodeIndex);
            if (!node.isDirectory)
                continue;
            m_rows.append({nodeIndex, depth});
            if (!m_expanded.contains(nodeIndex))
                continue;
            // Children are pushed last to first because the stack pops the newest entry: for
            // children A, B the push order B, A yields rows A, everything open below A, then B.
            for (auto child = node.children.crbegin(); child != node.children.crend(); ++child) {
                if (nodes.at(*child).isDirectory)
                    stack.emplace_back(*child, depth + 1);
            }
        }
    }
    endResetModel();
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_DiskDirectoryModel.cpp"
