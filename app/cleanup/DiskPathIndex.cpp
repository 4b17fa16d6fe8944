#include "app/cleanup/DiskPathIndex.h"

#include <algorithm>

namespace ovk {

namespace {

// Orders the entries by their upper half, a byte at a time from the lowest;
// each pass keeps the order of equal bytes, so entries of equal hash stay in
// node order. Linear passes over the list, where a comparison sort or a hash
// table would jump about in memory.
void sortByHash(std::vector<quint64>& entries)
{
    std::vector<quint64> scratch(entries.size());
    for (int shift = 32; shift < 64; shift += 8) {
        size_t starts[257] = {};
        for (const quint64 entry : entries)
            ++starts[((entry >> shift) & 0xff) + 1];
        for (int digit = 0; digit < 256; ++digit)
            starts[digit + 1] += starts[digit];
        for (const quint64 entry : entries)
            scratch[starts[(entry >> shift) & 0xff]++] = entry;
        entries.swap(scratch);
    }
}

} // namespace

quint32 DiskPathIndex::hashOf(QStringView key) const
{
    return quint32(qHash(key, m_seed));
}

void DiskPathIndex::add(int node, QStringView key)
{
    m_entries.push_back(quint64(hashOf(key)) << 32 | quint32(node));
}

void DiskPathIndex::place(int node, QStringView key)
{
    m_entries[size_t(node)] = quint64(hashOf(key)) << 32 | quint32(node);
}

void DiskPathIndex::addPath(int node, QStringView path)
{
    add(node, path);
}

void DiskPathIndex::addKey(int node, const QString& key)
{
    m_ownKeys.insert(node, key);
    add(node, key);
}

void DiskPathIndex::finish(const QList<DiskNode>& nodes)
{
    m_nodes = nodes;
    sortByHash(m_entries);
}

QStringView DiskPathIndex::keyOf(int node) const
{
    const auto own = m_ownKeys.constFind(node);
    return own != m_ownKeys.constEnd() ? QStringView(*own) : QStringView(m_nodes.at(node).path);
}

int DiskPathIndex::find(QStringView key) const
{
    const quint64 hash = quint64(hashOf(key)) << 32;
    int found = -1;
    for (auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash);
         it != m_entries.end() && (*it & ~quint64(0xffffffff)) == hash; ++it) {
        const int node = int(quint32(*it));
        if (node < m_nodes.size() && keyOf(node) == key)
            found = node;
    }
    return found;
}

int DiskPathIndex::value(const QString& key, int missing) const
{
    const int node = find(key);
    return node >= 0 ? node : missing;
}

} // namespace ovk
