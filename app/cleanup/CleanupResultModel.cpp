#include "app/cleanup/CleanupResultModel.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "app/cleanup/CleanupDirectoryListModel.h"
#include "app/cleanup/CleanupItemRows.h"
#include "app/cleanup/CleanupPathKey.h"
#include "app/common/Translation.h"
#include "app/recovery/DeviceService.h"

namespace ovk {

namespace {

// How many indexes of lists the model does not show it keeps.
constexpr size_t kStashKept = 4;

} // namespace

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

CleanupResultModel::CleanupResultModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_directoryModel(new CleanupDirectoryListModel(this))
{
}

int CleanupResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_visibleRows.size());
}

QVariant CleanupResultModel::data(const QModelIndex& index, int role) const
{
    if (role != ModelDataRole || m_rows.empty() || !index.isValid() || index.row() < 0
        || index.row() >= m_visibleRows.size())
        return {};
    const int sourceRow = m_visibleRows.at(index.row());
    if (sourceRow < 0 || sourceRow >= m_rows.size())
        return {};
    // A plain row's texts are made here, for the rows a view shows.
    QVariantMap row = m_rows.rows ? CleanupItemRows::map(m_rows.rows->at(sourceRow)) : m_rows.maps->at(sourceRow).toMap();
    row.insert(QStringLiteral("sourceRow"), sourceRow);
    return row;
}

QHash<int, QByteArray> CleanupResultModel::roleNames() const
{
    return {{ModelDataRole, "modelData"}};
}

namespace {

const QString kCategory = QStringLiteral("category");
const QString kSkipped = QStringLiteral("skipped");
const QString kOk = QStringLiteral("ok");
const QString kDirectoryPath = QStringLiteral("directoryPath");
const QString kSourceRoot = QStringLiteral("sourceRoot");
const QString kPath = QStringLiteral("path");
const QString kSize = QStringLiteral("size");
const QString kSelectable = QStringLiteral("selectable");
const QString kChecked = QStringLiteral("checked");
const QString kSkippedCategory = QStringLiteral("skipped");
const QString kSuccessCategory = QStringLiteral("success");
const QString kFailedCategory = QStringLiteral("failed");
const QString kPartialCategory = QStringLiteral("partial");
const QString kPartial = QStringLiteral("partial");
// The keys of a directoryItems row, in the map's (sorted) order.
const QString kItemCount = QStringLiteral("count");
const QString kItemDirectory = QStringLiteral("directory");
const QString kItemDetailText = QStringLiteral("detailText");
const QString kItemDisplayText = QStringLiteral("displayText");
const QString kItemSizeText = QStringLiteral("sizeText");
const QString kItemTitle = QStringLiteral("title");

bool flag(const QVariantMap& row, const QString& key)
{
    const auto it = row.constFind(key);
    return it != row.constEnd() && it->toBool();
}

// The value's text, read in place where the value is a text, so that no
// value or text is copied per row; else converted into `converted`.
const QString& textOf(const QVariant& value, QString& converted)
{
    if (value.metaType() == QMetaType::fromType<QString>())
        return *static_cast<const QString*>(value.constData());
    converted = value.toString();
    return converted;
}

const QString& text(const QVariantMap& row, const QString& key, QString& converted)
{
    const auto it = row.constFind(key);
    if (it != row.constEnd())
        return textOf(*it, converted);
    converted.clear();
    return converted;
}

quint64 bytesOf(const QVariantMap& row, const QString& key)
{
    const auto it = row.constFind(key);
    return it == row.constEnd() ? 0 : cleanupRowBytes(*it);
}

} // namespace

// A folder row's translated heading, its count already in its plural form,
// cut once into its texts and placeholders (%1 the folder, %2 the size), so
// that each of thousands of folder rows is one concatenation rather than a
// parse of the pattern. A translation with any other use of '%' is filled by
// QString::arg as before.
class CleanupResultModel::DirectoryTextPattern {
public:
    explicit DirectoryTextPattern(const QString& pattern) : m_pattern(pattern)
    {
        qsizetype start = 0;
        int seen = 0;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != u'%')
                continue;
            const int number = i + 1 < pattern.size() ? pattern[i + 1].digitValue() : -1;
            if (number < 1 || number > 2 || (seen & (1 << number))
                || (i + 2 < pattern.size() && pattern[i + 2].isDigit()))
                return;
            seen |= 1 << number;
            m_pieces.push_back({pattern.mid(start, i - start), number - 1});
            start = i + 2;
            ++i;
        }
        if (seen != 0b110)
            return;
        m_tail = pattern.mid(start);
        m_split = true;
    }

    QString fill(const QString& first, const QString& second) const
    {
        if (!m_split)
            return m_pattern.arg(first, second);
        const QString* const arguments[] = {&first, &second};
        QString text;
        text.reserve(m_pattern.size() + first.size() + second.size());
        for (const Piece& piece : m_pieces)
            text.append(piece.text).append(*arguments[piece.argument]);
        return text.append(m_tail);
    }

private:
    struct Piece {
        QString text;
        int argument;
    };
    QString m_pattern;
    std::vector<Piece> m_pieces;
    QString m_tail;
    bool m_split = false;
};

// The folder rows' texts for each count met in one rebuild: a count's plural
// form is looked up once, not once per folder.
class CleanupResultModel::DirectoryTexts {
public:
    struct Forms {
        DirectoryTextPattern heading;
        QString detail;
    };

    const Forms& of(qint64 count)
    {
        auto found = m_forms.find(count);
        if (found == m_forms.end())
            found = m_forms
                        .emplace(count, Forms{DirectoryTextPattern(trVemtra("%1 · %n 项 · %2", count)),
                                              trVemtra("%n 项 · %1", count)})
                        .first;
        return found->second;
    }

    // Tells the language the rows are made in apart from another's.
    static QString signature()
    {
        return QStringList{trVemtra("%1 · %n 项 · %2", 1), trVemtra("%1 · %n 项 · %2", 2), trVemtra("%n 项 · %1", 2),
                           trVemtra("注册表与系统项目")}
            .join(QChar());
    }

private:
    std::unordered_map<qint64, Forms> m_forms;
};

const QVariantMap& cleanupRowMap(const QVariant& value, QVariantMap& converted)
{
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return *static_cast<const QVariantMap*>(value.constData());
    converted = value.toMap();
    return converted;
}

// What the index reads of one row. The texts point into the row, or into
// the storage beside them where a map's value had to be converted.
struct CleanupResultModel::RowFacts {
    const QString* category = nullptr;
    // The folder it names (a map's directoryPath, else its sourceRoot).
    const QString* folder = nullptr;
    QString path;
    quint64 size = 0;
    bool selectable = false;
    bool checked = false;
    bool ok = false;
    bool skipped = false;
    bool partial = false;
    QVariantMap converted;
    QString categoryStorage;
    QString folderStorage;
};

void CleanupResultModel::readRow(qsizetype index, RowFacts& facts) const
{
    if (m_rows.rows) {
        const CleanupRow& row = m_rows.rows->at(index);
        facts.category = &row.texts->category;
        facts.folder = &row.directory();
        // The path is read only for a row that names no folder.
        facts.path = facts.folder->isEmpty() ? row.path : QString();
        facts.size = row.size;
        facts.selectable = row.selectable;
        facts.checked = row.checked;
        facts.ok = row.ok;
        facts.skipped = row.skipped;
        facts.partial = row.partial;
        return;
    }
    const QVariantMap& row = cleanupRowMap(m_rows.maps->at(index), facts.converted);
    facts.category = &text(row, kCategory, facts.categoryStorage);
    const auto directoryPath = row.constFind(kDirectoryPath);
    facts.folder = directoryPath != row.constEnd() ? &textOf(*directoryPath, facts.folderStorage)
                                                   : &text(row, kSourceRoot, facts.folderStorage);
    facts.path = facts.folder->isEmpty() ? row.value(kPath).toString() : QString();
    facts.size = bytesOf(row, kSize);
    facts.selectable = flag(row, kSelectable);
    facts.checked = flag(row, kChecked);
    facts.ok = flag(row, kOk);
    facts.skipped = flag(row, kSkipped);
    facts.partial = flag(row, kPartial);
}

void CleanupResultModel::clearIndexes()
{
    m_allRows.clear();
    m_visibleRows.clear();
    m_categoryIndex.clear();
    m_directoryItems.clear();
    m_summaries.clear();
    m_summaryIndex.clear();
    m_itemTexts.clear();
    m_directoryOrder.clear();
    m_touchedDirectories.clear();
    m_selectedCount = 0;
    m_selectableCount = 0;
    m_selectableRows.clear();
}

void CleanupResultModel::indexRows(qsizetype from, bool resultMode)
{
    // Reserving on every batch would copy the index each time.
    const qsizetype count = m_rows.size();
    if (from == 0) {
        m_allRows.reserve(count);
        m_selectableRows.reserve(count);
    }
    std::vector<int> folderOfRow;
    if (!resultMode)
        folderOfRow.reserve(size_t(count - from));
    RowFacts row;
    // Rows of one category come together: its list is looked up once per run.
    const QString* lastCategory = nullptr;
    QList<int>* categoryRows = nullptr;
    const QChar* lastFolder = nullptr;
    for (qsizetype i = from; i < count; ++i) {
        const int sourceRow = int(i);
        readRow(i, row);
        m_allRows.append(sourceRow);
        if (resultMode) {
            const QString& category = row.skipped ? kSkippedCategory
                                      : row.ok    ? kSuccessCategory
                                      : row.partial ? kPartialCategory
                                                    : kFailedCategory;
            m_categoryIndex[category].append(sourceRow);
        } else {
            if (!categoryRows || !lastCategory || *lastCategory != *row.category) {
                categoryRows = &m_categoryIndex[*row.category];
                lastCategory = m_rows.rows ? row.category : nullptr;
            }
            categoryRows->append(sourceRow);
            // Plain rows of one root share its text: the folder found for the
            // row before is this one's when the text is the very same.
            const bool sameFolder = m_rows.rows && !row.folder->isEmpty() && !folderOfRow.empty()
                && row.folder->constData() == lastFolder;
            folderOfRow.push_back(indexDirectory(row, sameFolder ? folderOfRow.back() : -1));
            lastFolder = row.folder->constData();
        }
        if (row.selectable) {
            ++m_selectableCount;
            m_selectableRows.append(sourceRow);
            if (row.checked)
                ++m_selectedCount;
        }
    }
    if (folderOfRow.empty())
        return;
    if (from == 0 && fillFolderRows(folderOfRow))
        return;
    for (size_t i = 0; i < folderOfRow.size(); ++i)
        m_summaries[size_t(folderOfRow[i])].rows.append(int(from + qsizetype(i)));
}

// A full index knows each folder's row count before its rows are placed:
// they are sorted folder by folder into one list (a counting sort, which
// keeps them in order), and each folder's list is then copied in one piece,
// rather than every row visiting its folder's list somewhere in memory.
// False, with nothing changed, when the folders hold rows from before.
bool CleanupResultModel::fillFolderRows(const std::vector<int>& folderOfRow)
{
    std::vector<int> next(m_summaries.size());
    size_t total = 0;
    for (size_t position = 0; position < m_summaries.size(); ++position) {
        next[position] = int(total);
        total += size_t(m_summaries[position].count);
    }
    if (total != folderOfRow.size())
        return false;
    std::vector<int> grouped(total);
    for (size_t row = 0; row < folderOfRow.size(); ++row)
        grouped[size_t(next[size_t(folderOfRow[row])]++)] = int(row);
    const int* start = grouped.data();
    for (DirectorySummary& summary : m_summaries) {
        summary.rows = QList<int>(start, start + summary.count);
        start += summary.count;
    }
    return true;
}

int CleanupResultModel::indexDirectory(const RowFacts& row, int known)
{
    if (known >= 0)
        return addToDirectory(known, row.size);
    const QString& given = *row.folder;
    QString fromPath;
    if (given.isEmpty()) {
        const QString& path = row.path;
        if (!path.isEmpty() && !QFileInfo(path).isRelative())
            fromPath = QFileInfo(path).path();
    }
    const QString& folder = given.isEmpty() ? fromPath : given;
    QString cleaned;
    QStringView key = cleanupPathKeyView(folder, cleaned);
    const bool system = key.isEmpty();
    if (system)
        key = SystemDirectoryKey;
    const size_t hash = qHash(key);
    int position = findSummary(m_summaries, m_summaryIndex, key, hash);
    if (position < 0) {
        position = int(m_summaries.size());
        DirectorySummary& created = m_summaries.emplace_back();
        created.key = system ? SystemDirectoryKey
            : key.data() == cleaned.constData() ? cleaned
            : key.size() == folder.size()       ? folder
                                                : key.toString();
        if (!system)
            created.displayPath = created.key;
        created.hash = hash;
        const auto head = m_summaryIndex.find(hash);
        if (head == m_summaryIndex.end()) {
            m_summaryIndex.insert(hash, position);
        } else {
            created.sameHash = *head;
            *head = position;
        }
    }
    return addToDirectory(position, row.size);
}

int CleanupResultModel::addToDirectory(int position, quint64 size)
{
    DirectorySummary& summary = m_summaries[size_t(position)];
    summary.size += size;
    ++summary.count;
    if (!summary.touched) {
        summary.touched = true;
        m_touchedDirectories.push_back(position);
    }
    return position;
}

int CleanupResultModel::findSummary(const std::vector<DirectorySummary>& summaries, const SummaryIndex& index,
                                    QStringView key, size_t hash)
{
    const auto found = index.constFind(hash);
    for (int position = found == index.cend() ? -1 : *found; position >= 0;
         position = summaries[size_t(position)].sameHash) {
        if (summaries[size_t(position)].key == key)
            return position;
    }
    return -1;
}

const CleanupResultModel::DirectorySummary* CleanupResultModel::summaryOf(const QString& key) const
{
    const int position = findSummary(m_summaries, m_summaryIndex, key, qHash(key));
    return position < 0 ? nullptr : &m_summaries[size_t(position)];
}

QVariantMap CleanupResultModel::directoryItem(const QString& key, const DirectorySummary& summary,
                                              DirectoryTexts& texts) const
{
    const DirectoryTexts::Forms& forms = texts.of(summary.count);
    const QString title = summary.displayPath.isEmpty() ? trVemtra("注册表与系统项目")
                                                        : QDir::toNativeSeparators(summary.displayPath);
    const QString sizeText = DeviceService::formatBytes(summary.size);
    // Filled in key order at the end of the tree, so each entry is placed
    // without a search and every value is moved in rather than copied.
    std::map<QString, QVariant> entries;
    const auto add = [&entries](const QString& name, QVariant&& value) {
        entries.emplace_hint(entries.end(), name, std::move(value));
    };
    add(kItemCount, summary.count);
    // The folder column's second line, ready to show: a row then reads one
    // text per batch instead of making it from the count and size.
    add(kItemDetailText, forms.detail.arg(sizeText));
    add(kItemDirectory, key);
    add(kItemDisplayText, forms.heading.fill(title, sizeText));
    add(kSize, summary.size);
    add(kItemSizeText, sizeText);
    add(kItemTitle, title);
    return QVariantMap(std::move(entries));
}

// The rows stay sorted between batches: the groups a batch touched leave
// their old places and are merged in at their new ones, and the untouched
// rows move across, so a batch costs one pass over the list, not a sort.
void CleanupResultModel::rebuildDirectoryItems(const IndexState* previous)
{
    if (m_touchedDirectories.empty())
        return;
    DirectoryTexts directoryTexts;
    const QString texts = DirectoryTexts::signature();
    // The texts the listed rows were made with. After a change of language
    // during a scan, rows of both remain, and no later reset takes them over.
    if (m_directoryItems.isEmpty())
        m_itemTexts = texts;
    else if (m_itemTexts != texts)
        m_itemTexts = QStringLiteral("mixed");
    if (previous && previous->itemTexts != texts)
        previous = nullptr;
    // A row made before for a group that came out the same, in the same
    // language, is shared instead of made again.
    const auto madeBefore = [previous](const DirectorySummary& summary) -> const QVariant* {
        if (!previous || summary.listed)
            return nullptr;
        const int position = findSummary(previous->summaries, previous->summaryIndex, summary.key, summary.hash);
        if (position < 0)
            return nullptr;
        const DirectorySummary& before = previous->summaries[size_t(position)];
        const bool same = before.listed && !before.touched && before.listedSize == summary.size
            && before.count == summary.count && before.displayPath == summary.displayPath;
        return same ? &before.item : nullptr;
    };
    std::vector<DirectoryOrder> removed;
    std::vector<std::pair<DirectoryOrder, QVariant>> added;
    added.reserve(m_touchedDirectories.size());
    for (const int position : m_touchedDirectories) {
        DirectorySummary& summary = m_summaries[size_t(position)];
        const QString& key = summary.key;
        if (summary.listed)
            removed.push_back({summary.listedSize, key});
        const QVariant* before = madeBefore(summary);
        summary.item = before ? *before : QVariant(directoryItem(key, summary, directoryTexts));
        added.emplace_back(DirectoryOrder{summary.size, key}, summary.item);
        summary.listedSize = summary.size;
        summary.listed = true;
        summary.touched = false;
    }
    m_touchedDirectories.clear();
    std::sort(removed.begin(), removed.end());
    std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const qsizetype kept = m_directoryItems.size() - qsizetype(removed.size());
    std::vector<DirectoryOrder> orders;
    orders.reserve(size_t(kept) + added.size());
    QVariantList items;
    items.reserve(kept + qsizetype(added.size()));
    QVariant* oldItems = m_directoryItems.data();
    auto nextRemoved = removed.cbegin();
    auto nextAdded = added.begin();
    for (size_t i = 0; i < m_directoryOrder.size(); ++i) {
        DirectoryOrder& order = m_directoryOrder[i];
        if (nextRemoved != removed.cend() && nextRemoved->size == order.size && nextRemoved->key == order.key) {
            ++nextRemoved;
            continue;
        }
        for (; nextAdded != added.end() && nextAdded->first < order; ++nextAdded) {
            orders.push_back(std::move(nextAdded->first));
            items.append(std::move(nextAdded->second));
        }
        orders.push_back(std::move(order));
        items.append(std::move(oldItems[i]));
    }
    for (; nextAdded != added.end(); ++nextAdded) {
        orders.push_back(std::move(nextAdded->first));
        items.append(std::move(nextAdded->second));
    }
    m_directoryOrder = std::move(orders);
    m_directoryItems = std::move(items);
}

QList<int> CleanupResultModel::activeFilterRows() const
{
    if (!m_directoryFilter.isEmpty()) {
        const DirectorySummary* summary = summaryOf(m_directoryFilter);
        return summary ? summary->rows : QList<int>();
    }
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

void CleanupResultModel::identify(const RowSource& rows, bool resultMode, IndexState& state)
{
    state.data = rows.data();
    state.size = rows.size();
    state.first = state.size && rows.maps ? rows.maps->first().toMap() : QVariantMap();
    state.last = state.size && rows.maps ? rows.maps->last().toMap() : QVariantMap();
    state.firstPath = state.size && rows.rows ? rows.rows->first().path : QString();
    state.lastPath = state.size && rows.rows ? rows.rows->last().path : QString();
    state.resultMode = resultMode;
}

bool CleanupResultModel::stashIndexes()
{
    if (!m_indexed.data || m_allRows.size() != m_indexed.size)
        return false;
    IndexState state;
    state.data = m_indexed.data;
    state.size = m_indexed.size;
    state.first = m_indexed.first;
    state.last = m_indexed.last;
    state.firstPath = m_indexed.firstPath;
    state.lastPath = m_indexed.lastPath;
    state.resultMode = m_indexed.resultMode;
    state.summaries = std::move(m_summaries);
    state.summaryIndex = std::move(m_summaryIndex);
    state.itemTexts = std::move(m_itemTexts);
    state.allRows = std::move(m_allRows);
    state.visibleRows = std::move(m_visibleRows);
    state.categoryIndex = std::move(m_categoryIndex);
    state.directoryItems = std::move(m_directoryItems);
    state.selectedCount = m_selectedCount;
    state.selectableCount = m_selectableCount;
    state.selectableRows = std::move(m_selectableRows);
    state.directoryOrder = std::move(m_directoryOrder);
    state.touchedDirectories = std::move(m_touchedDirectories);
    if (m_stash.size() >= kStashKept)
        m_stash.erase(m_stash.begin());
    m_stash.push_back(std::move(state));
    return true;
}

bool CleanupResultModel::sameList(const IndexState& a, const IndexState& b)
{
    return a.data == b.data && a.size == b.size && a.resultMode == b.resultMode
        && (!a.size
            || (a.first.isSharedWith(b.first) && a.last.isSharedWith(b.last)
                && a.firstPath.constData() == b.firstPath.constData()
                && a.lastPath.constData() == b.lastPath.constData()));
}

bool CleanupResultModel::restoreStashedIndexes(const RowSource& rows, bool resultMode)
{
    IndexState wanted;
    identify(rows, resultMode, wanted);
    for (auto it = m_stash.begin(); it != m_stash.end(); ++it) {
        if (!sameList(*it, wanted))
            continue;
        m_summaries = std::move(it->summaries);
        m_summaryIndex = std::move(it->summaryIndex);
        m_itemTexts = std::move(it->itemTexts);
        m_allRows = std::move(it->allRows);
        m_visibleRows = std::move(it->visibleRows);
        m_categoryIndex = std::move(it->categoryIndex);
        m_directoryItems = std::move(it->directoryItems);
        m_selectedCount = it->selectedCount;
        m_selectableCount = it->selectableCount;
        m_selectableRows = std::move(it->selectableRows);
        m_directoryOrder = std::move(it->directoryOrder);
        m_touchedDirectories = std::move(it->touchedDirectories);
        m_stash.erase(it);
        return true;
    }
    return false;
}

struct CleanupResultIndex {
    CleanupResultModel::IndexState state;
};

std::shared_ptr<CleanupResultIndex> CleanupResultModel::prepareIndex(const CleanupRowList* rows, bool resultMode)
{
    RowSource source;
    source.rows = rows;
    return prepare(source, resultMode);
}

std::shared_ptr<CleanupResultIndex> CleanupResultModel::prepare(const RowSource& rows, bool resultMode)
{
    // A model of this thread's own indexes the list with the same code as
    // resetRows, then hands its index over as a stashed one.
    CleanupResultModel scratch;
    scratch.m_rows = rows;
    if (!rows.empty()) {
        scratch.indexRows(0, resultMode);
        scratch.rebuildDirectoryItems();
    }
    identify(rows, resultMode, scratch.m_indexed);
    scratch.stashIndexes();
    auto prepared = std::make_shared<CleanupResultIndex>();
    if (!scratch.m_stash.empty())
        prepared->state = std::move(scratch.m_stash.back());
    return prepared;
}

void CleanupResultModel::offerIndex(std::shared_ptr<CleanupResultIndex> index)
{
    if (!index || !index->state.data)
        return;
    if (m_stash.size() >= kStashKept)
        m_stash.erase(m_stash.begin());
    m_stash.push_back(std::move(index->state));
}

void CleanupResultModel::resetRows(const CleanupRowList* rows, bool resultMode)
{
    RowSource source;
    source.rows = rows;
    reset(source, resultMode);
}

void CleanupResultModel::resetRows(const QList<QVariant>* rows, bool resultMode)
{
    RowSource source;
    source.maps = rows;
    reset(source, resultMode);
}

void CleanupResultModel::resetRows(std::nullptr_t, bool resultMode)
{
    reset(RowSource(), resultMode);
}

void CleanupResultModel::reset(const RowSource& rows, bool resultMode)
{
    beginResetModel();
    // The index being left: kept in the stash, or here until the new one
    // has taken over what it can.
    IndexState left;
    const IndexState* previous = &left;
    // The list shown now may have been edited in place: a reset of it reads
    // every row again rather than take its index back.
    IndexState wanted;
    identify(rows, resultMode, wanted);
    if (!sameList(m_indexed, wanted) && stashIndexes()) {
        previous = &m_stash.back();
    } else {
        left.summaries = std::move(m_summaries);
        left.summaryIndex = std::move(m_summaryIndex);
        left.itemTexts = std::move(m_itemTexts);
    }
    m_rows = rows;
    clearIndexes();
    if (!m_rows.empty() && !restoreStashedIndexes(m_rows, resultMode)) {
        // A list is mostly replaced by one of the same results (a scan's
        // final rows after its live ones): its groups are a good guess of
        // how many there will be, and growing past one moves them all.
        if (!resultMode) {
            m_summaries.reserve(previous->summaries.size());
            m_summaryIndex.reserve(qsizetype(previous->summaries.size()));
        }
        indexRows(0, resultMode);
        rebuildDirectoryItems(previous);
    }
    identify(m_rows, resultMode, m_indexed);
    if (resultMode || !summaryOf(m_directoryFilter))
        m_directoryFilter.clear();
    if (!m_categoryIndex.contains(m_categoryFilter))
        m_categoryFilter.clear();
    m_visibleRows = activeFilterRows();
    endResetModel();
    emit summaryChanged();
    publishDirectories();
}

void CleanupResultModel::appendRows(qsizetype expected)
{
    if (m_rows.empty() || m_allRows.size() >= m_rows.size())
        return;
    if (expected > m_allRows.capacity()) {
        m_allRows.reserve(expected);
        m_visibleRows.reserve(expected);
        m_selectableRows.reserve(expected);
    }
    indexRows(m_allRows.size(), false);
    identify(m_rows, false, m_indexed);
    const QList<int> filtered = activeFilterRows();
    if (filtered.size() > m_visibleRows.size()) {
        const qsizetype first = m_visibleRows.size();
        beginInsertRows({}, int(first), int(filtered.size() - 1));
        m_visibleRows.append(filtered.mid(first));
        endInsertRows();
    }
    rebuildDirectoryItems();
    emit summaryChanged();
    publishDirectories();
}

QAbstractItemModel* CleanupResultModel::directoryModel() const
{
    return m_directoryModel;
}

void CleanupResultModel::publishDirectories()
{
    m_directoryModel->update(m_directoryItems);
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
    const DirectorySummary* summary = directory.isEmpty() ? nullptr : summaryOf(directory);
    showRows(directory.isEmpty() ? m_allRows : summary ? summary->rows : QList<int>());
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
    if (m_rows.rows) {
        for (const int sourceRow : std::as_const(m_selectableRows)) {
            if (sourceRow < m_rows.rows->size() && m_rows.rows->at(sourceRow).checked)
                ++m_selectedCount;
        }
    } else if (m_rows.maps) {
        QVariantMap converted;
        for (const int sourceRow : std::as_const(m_selectableRows)) {
            if (sourceRow < m_rows.maps->size() && flag(cleanupRowMap(m_rows.maps->at(sourceRow), converted), kChecked))
                ++m_selectedCount;
        }
    }
    if (!m_visibleRows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_visibleRows.size() - 1), 0), {ModelDataRole});
    emit summaryChanged();
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_CleanupResultModel.cpp"
