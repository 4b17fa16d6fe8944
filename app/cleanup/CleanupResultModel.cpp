#include "app/cleanup/CleanupResultModel.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "app/cleanup/CleanupPathKey.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/Translation.h"

namespace ovk {

const QString CleanupResultModel::SystemDirectoryKey = QStringLiteral("::system");

quint64 cleanupRowBytes(const QVariant& value)
{
    bool ok = false;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        return number > 0 && number < 18446744073709551616.0 ? quint64(number) : 0;
    }
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toULongLong();
    case QMetaType::QString: {
        const quint64 number = value.toString().trimmed().toULongLong(&ok);
        return ok ? number : 0;
    }
    default: {
        const qlonglong number = value.toLongLong(&ok);
        return ok && number > 0 ? quint64(number) : 0;
    }
    }
}

CleanupResultModel::CleanupResultModel(QObject* parent) : QAbstractListModel(parent) {}

int CleanupResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_visibleRows.size());
}

QVariant CleanupResultModel::data(const QModelIndex& index, int role) const
{
    if (role != ModelDataRole || !m_rows || !index.isValid() || index.row() < 0 || index.row() >= m_visibleRows.size())
        return {};
    const int sourceRow = m_visibleRows.at(index.row());
    if (sourceRow < 0 || sourceRow >= m_rows->size())
        return {};
    QVariantMap row = m_rows->at(sourceRow).toMap();
    row.insert(QStringLiteral("sourceRow"), sourceRow);
    return row;
}

QHash<int, QByteArray> CleanupResultModel::roleNames() const
{
    return {{ModelDataRole, "modelData"}};
}

void CleanupResultModel::clearIndexes()
{
    m_allRows.clear();
    m_visibleRows.clear();
    m_categoryIndex.clear();
    m_directoryIndex.clear();
    m_directoryItems.clear();
    m_summaries.clear();
    m_directoryItemCache.clear();
    m_touchedDirectories.clear();
    m_selectedCount = 0;
    m_selectableCount = 0;
}

void CleanupResultModel::indexRows(qsizetype from, bool resultMode)
{
    m_allRows.reserve(m_rows->size());
    for (qsizetype i = from; i < m_rows->size(); ++i) {
        const int sourceRow = int(i);
        const QVariantMap row = m_rows->at(i).toMap();
        m_allRows.append(sourceRow);
        QString category;
        if (resultMode) {
            if (row.value(QStringLiteral("skipped")).toBool())
                category = QStringLiteral("skipped");
            else if (row.value(QStringLiteral("ok")).toBool())
                category = QStringLiteral("success");
            else
                category = QStringLiteral("failed");
        } else {
            category = row.value(QStringLiteral("category")).toString();
        }
        m_categoryIndex[category].append(sourceRow);
        if (!resultMode)
            indexDirectory(sourceRow, row);
        if (row.value(QStringLiteral("selectable")).toBool()) {
            ++m_selectableCount;
            if (row.value(QStringLiteral("checked")).toBool())
                ++m_selectedCount;
        }
    }
}

void CleanupResultModel::indexDirectory(int sourceRow, const QVariantMap& row)
{
    const auto directoryPath = row.constFind(QStringLiteral("directoryPath"));
    QString folder = directoryPath != row.constEnd() ? directoryPath->toString()
                                                     : row.value(QStringLiteral("sourceRoot")).toString();
    if (folder.isEmpty()) {
        const QString path = row.value(QStringLiteral("path")).toString();
        if (!path.isEmpty() && !QFileInfo(path).isRelative())
            folder = QFileInfo(path).path();
    }
    folder = cleanupPathKey(folder);
    const QString key = folder.isEmpty() ? SystemDirectoryKey : folder;
    m_directoryIndex[key].append(sourceRow);
    DirectorySummary& summary = m_summaries[key];
    summary.displayPath = folder;
    summary.size += cleanupRowBytes(row.value(QStringLiteral("size")));
    ++summary.count;
    m_touchedDirectories.insert(key);
}

QVariantMap CleanupResultModel::directoryItem(const QString& key, const DirectorySummary& summary) const
{
    const QString title = summary.displayPath.isEmpty() ? trVemtra("注册表与系统项目")
                                                        : QDir::toNativeSeparators(summary.displayPath);
    const QString sizeText = DeviceService::formatBytes(summary.size);
    return {
        {QStringLiteral("directory"), key},
        {QStringLiteral("title"), title},
        {QStringLiteral("count"), summary.count},
        {QStringLiteral("size"), summary.size},
        {QStringLiteral("sizeText"), sizeText},
        {QStringLiteral("displayText"),
         trVemtra("%1 · %2 项 · %3").arg(title, QString::number(summary.count), sizeText)},
    };
}

void CleanupResultModel::rebuildDirectoryItems()
{
    for (const QString& key : std::as_const(m_touchedDirectories))
        m_directoryItemCache.insert(key, directoryItem(key, m_summaries.value(key)));
    m_touchedDirectories.clear();

    struct Entry {
        quint64 size;
        const QString* key;
        const QVariantMap* item;
    };
    std::vector<Entry> entries;
    entries.reserve(m_summaries.size());
    for (auto it = m_summaries.cbegin(); it != m_summaries.cend(); ++it)
        entries.push_back({it->size, &it.key(), &*m_directoryItemCache.constFind(it.key())});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.size != b.size)
            return a.size > b.size;
        return *a.key < *b.key;
    });
    m_directoryItems.clear();
    m_directoryItems.reserve(qsizetype(entries.size()));
    for (const Entry& entry : entries)
        m_directoryItems.append(*entry.item);
}

QList<int> CleanupResultModel::activeFilterRows() const
{
    if (!m_directoryFilter.isEmpty())
        return m_directoryIndex.value(m_directoryFilter);
    if (!m_categoryFilter.isEmpty())
        return m_categoryIndex.value(m_categoryFilter);
    return m_allRows;
}

void CleanupResultModel::showRows(const QList<int>& rows)
{
    beginResetModel();
    m_visibleRows = rows;
    endResetModel();
}

void CleanupResultModel::resetRows(const QList<QVariant>* rows, bool resultMode)
{
    beginResetModel();
    m_rows = rows;
    clearIndexes();
    if (m_rows) {
        indexRows(0, resultMode);
        rebuildDirectoryItems();
    }
    if (resultMode || !m_directoryIndex.contains(m_directoryFilter))
        m_directoryFilter.clear();
    if (!m_categoryIndex.contains(m_categoryFilter))
        m_categoryFilter.clear();
    m_visibleRows = activeFilterRows();
    endResetModel();
    emit summaryChanged();
    emit directoriesChanged();
}

void CleanupResultModel::appendRows()
{
    if (!m_rows || m_allRows.size() >= m_rows->size())
        return;
    indexRows(m_allRows.size(), false);
    const QList<int> filtered = activeFilterRows();
    if (filtered.size() > m_visibleRows.size()) {
        const qsizetype first = m_visibleRows.size();
        beginInsertRows({}, int(first), int(filtered.size() - 1));
        m_visibleRows.append(filtered.mid(first));
        endInsertRows();
    }
    rebuildDirectoryItems();
    emit summaryChanged();
    emit directoriesChanged();
}

void CleanupResultModel::setCategory(const QString& category)
{
    if (category == m_categoryFilter && m_directoryFilter.isEmpty())
        return;
    m_categoryFilter = category;
    m_directoryFilter.clear();
    showRows(category.isEmpty() ? m_allRows : m_categoryIndex.value(category));
}

void CleanupResultModel::setDirectory(const QString& directory)
{
    if (directory == m_directoryFilter && m_categoryFilter.isEmpty())
        return;
    m_directoryFilter = directory;
    m_categoryFilter.clear();
    showRows(directory.isEmpty() ? m_allRows : m_directoryIndex.value(directory));
}

void CleanupResultModel::selectionChanged(int sourceRow, bool checkedBefore, bool checkedAfter)
{
    if (checkedBefore == checkedAfter)
        return;
    m_selectedCount += checkedAfter ? 1 : -1;
    const auto it = std::lower_bound(m_visibleRows.cbegin(), m_visibleRows.cend(), sourceRow);
    if (it != m_visibleRows.cend() && *it == sourceRow) {
        const QModelIndex changed = index(int(it - m_visibleRows.cbegin()), 0);
        emit dataChanged(changed, changed, {ModelDataRole});
    }
    emit summaryChanged();
}

void CleanupResultModel::refreshSelection()
{
    m_selectedCount = 0;
    if (m_rows) {
        for (const QVariant& element : *m_rows) {
            const QVariantMap row = element.toMap();
            if (row.value(QStringLiteral("selectable")).toBool() && row.value(QStringLiteral("checked")).toBool())
                ++m_selectedCount;
        }
    }
    if (!m_visibleRows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_visibleRows.size() - 1), 0), {ModelDataRole});
    emit summaryChanged();
}

} // namespace ovk
