#pragma once

#include <QHash>
#include <QHashSeed>
#include <QList>
#include <QString>
#include <QStringView>
#include <vector>

#include "app/cleanup/DiskNode.h"

namespace ovk {

// The lookup from the key of a path to its node in a snapshot. Nearly every
// key is the node's path itself, so the index holds a hash and a node number
// per node, sorted by hash, and compares the key asked for with the node's
// path; only a key that differs from its path is kept as a text of its own.
// Compared with a hash table of texts this spares a text reference and a
// scattered table write per node, which dominated building a snapshot.
// Built once in node order, then read-only; where several nodes share a key
// the last of them is found, as inserting them one by one into a hash would.
class DiskPathIndex {
public:
    // The node of the key, or `missing`.
    int value(const QString& key, int missing = 0) const;
    bool contains(const QString& key) const { return find(key) >= 0; }
    qsizetype size() const { return qsizetype(m_entries.size()); }

    // Building, node by node in ascending order, then `finish` with the
    // complete node list (shared, not copied).
    void reserve(qsizetype count) { m_entries.reserve(size_t(count)); }
    void addPath(int node, QStringView path);
    void addKey(int node, const QString& key);
    void finish(const QList<DiskNode>& nodes);
    // Or by several threads at once: `resize` to the node count, then each
    // node's key `place`d once, from any thread, and the keys that are not
    // paths kept with `keepKey` on one thread, before `finish`.
    void resize(qsizetype count) { m_entries.resize(size_t(count)); }
    void place(int node, QStringView key);
    void keepKey(int node, const QString& key) { m_ownKeys.insert(node, key); }

private:
    int find(QStringView key) const;
    quint32 hashOf(QStringView key) const;
    QStringView keyOf(int node) const;
    void add(int node, QStringView key);

    std::vector<quint64> m_entries; // hash in the upper half, node in the lower
    QHash<int, QString> m_ownKeys;
    QList<DiskNode> m_nodes;
    size_t m_seed = QHashSeed::globalSeed();
};

} // namespace ovk
