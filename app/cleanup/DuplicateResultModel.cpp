/*
 * Turns a list of duplicate groups, held as variant maps, into header and file rows and tracks
 * which copies are checked for removal. Two derived states hang on `m_groups`: `recount` renews
 * the eligible and checked totals, `rebuild` renews the sorted and filtered rows. An edit that
 * changes which copies are kept needs both, with `recount` first, since `data` reads the group
 * counters once the view reloads. Checking files adjusts the counters directly and leaves the rows
 * alone. Edited groups are announced through `groupsEdited` so that the owner can take them back.
 */
#include "app/cleanup/DuplicateResultModel.h"

#include <QDateTime>
#include <algorithm>
#include <numeric>
#include <vector>

#include "app/cleanup/CleanupResultModel.h"
#include "app/cleanup/DiskSnapshot.h"
#include "app/common/Translation.h"

namespace ovk {

namespace {

const QString kGroupFiles = QStringLiteral("files");
const QString kFilePath = QStringLiteral("path");
const QString kFileSize = QStringLiteral("size");
const QString kKept = QStringLiteral("kept");
const QString kDeleted = QStringLiteral("deleted");
const QString kModified = QStringLiteral("modified");
const QString kNamedElsewhere = QStringLiteral("namedElsewhere");

// A copy whose file keeps names outside the search frees nothing: it is
// neither offered nor counted.
bool eligible(const QVariantMap& file)
{
    // A missing flag reads as false, so a file without any of these entries is eligible.
    return !file.value(kKept).toBool() && !file.value(kDeleted).toBool() && !file.value(kNamedElsewhere).toBool();
}

// A group's "files" without copying the list when it is one.
const QVariantList& filesIn(const QVariantMap& group, QVariantList& converted)
{
    // The result refers either into `group` or to `converted`, so both must outlive its use. The
    // exact type test is what permits the cast of the raw pointer; any other list type goes
    // through a conversion into `converted`.
    const auto it = group.constFind(kGroupFiles);
    if (it != group.constEnd() && it->metaType() == QMetaType::fromType<QVariantList>())
        return *static_cast<const QVariantList*>(it->constData());
    converted = it != group.constEnd() ? it->toList() : QVariantList();
    return converted;
}

quint64 reclaimableBytes(const QVariantMap& group)
{
    QVariantList converted;
    const QVariantList& files = filesIn(group, converted);
    QVariantMap convertedFile;
    // Counts the copies that stay although they are not the kept one. A kept file that also has
    // names elsewhere is left out, because the "- 1" below already stands for it.
    const qsizetype staying = std::count_if(files.cbegin(), files.cend(), [&](const QVariant& file) {
        const QVariantMap& map = cleanupRowMap(file, convertedFile);
        return !map.value(kKept).toBool() && map.value(kNamedElsewhere).toBool();
    });
    // Four files of 10 bytes, one kept and one other named elsewhere, give 10 * (4 - 1 - 1) = 20.
    // The lower bound of 0 matters for an empty group, where -1 would wrap to a huge unsigned
    // number.
    return cleanupRowBytes(group.value(kFileSize)) * quint64(std::max<qsizetype>(0, files.size() - 1 - staying));
}

} // namespace

DuplicateResultModel::DuplicateResultModel(QObject* parent) : QAbstractListModel(parent) {}

DuplicateResultModel::~DuplicateResultModel() = default;

int DuplicateResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> DuplicateResultModel::roleNames() const
{
    return {{ModelDataRole, "modelData"}};
}

QVariantList DuplicateResultModel::filesOf(int group) const
{
    return m_groups.at(group).toMap().value(kGroupFiles).toList();
}

QVariant DuplicateResultModel::data(const QModelIndex& index, int role) const
{
    if (role != ModelDataRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    // The pair holds positions in `m_groups` and in the group's file list, not positions on
    // screen; a negative file position marks the header.
    const auto [group, file] = m_rows.at(index.row());
    if (file < 0) {
        const QVariantMap map = m_groups.at(group).toMap();
        const int checked = m_groupCheckedCounts.value(group);
        // The values match Qt's check states: 0 unchecked, 1 partial, 2 checked. With three
        // eligible files, one checked gives 1 and three give 2; a group with nothing eligible
        // stays at 0 because zero is tested first.
        const int state = checked == 0 ? 0 : checked == m_groupEligibleCounts.value(group) ? 2 : 1;
        return QVariantMap{
            {QStringLiteral("header"), true},
            {QStringLiteral("group"), group + 1},
            {QStringLiteral("count"), map.value(QStringLiteral("count"))},
            {QStringLiteral("sizeText"), map.value(QStringLiteral("sizeText"))},
            {QStringLiteral("reclaimableText"), map.value(QStringLiteral("reclaimableText"))},
            {QStringLiteral("expanded"), !m_collapsedGroups.contains(group)},
            {QStringLiteral("checkState"), state},
        };
    }
    QVariantMap map = filesOf(group).at(file).toMap();
    map.insert(QStringLiteral("header"), false);
    map.insert(QStringLiteral("checked"), m_checkedPaths.contains(map.value(kFilePath).toString()));
    map.insert(QStringLiteral("modifiedText"),
               QDateTime::fromSecsSinceEpoch(map.value(kModified).toLongLong())
                   .toLocalTime()
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    return map;
}

QString DuplicateResultModel::bytes(quint64 count)
{
    return bytesText(count);
}

QString DuplicateResultModel::selectedSize() const
{
    return bytes(m_selectedBytes);
}

int DuplicateResultModel::checkState() const
{
    // The empty case comes first, so a list without eligible files reads as unchecked rather than
    // as fully checked.
    if (m_checkedPaths.isEmpty())
        return 0;
    return m_checkedPaths.size() == m_eligibleCount ? 2 : 1;
}

QString DuplicateResultModel::summary() const
{
    return trVemtra("%1 组重复 · 多余副本 %2 个 · 共 %3")
        .arg(QString::number(m_groups.size()), QString::number(m_eligibleCount), bytes(m_eligibleBytes));
}

QStringList DuplicateResultModel::selectedPaths() const
{
    // The paths come from a hash set, so their order is unspecified.
    return QStringList(m_checkedPaths.cbegin(), m_checkedPaths.cend());
}

void DuplicateResultModel::setGroups(const QList<QVariant>& groups)
{
    m_groups = groups;
    // Checks and collapsed marks are dropped with the old groups; the collapsed set holds group
    // positions, which would otherwise point at unrelated new groups.
    m_checkedPaths.clear();
    m_collapsedGroups.clear();
    recount();
    rebuild();
}

void DuplicateResultModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    // The sizes are worked out once per group up front, since the comparison below runs many times
    // and reading them from variant maps is costly.
    std::vector<quint64> reclaimable;
    reclaimable.reserve(size_t(m_groups.size()));
    QVariantMap convertedGroup, convertedFile;
    QVariantList convertedFiles;
    for (const QVariant& group : std::as_const(m_groups))
        reclaimable.push_back(reclaimableBytes(cleanupRowMap(group, convertedGroup)));
    std::vector<int> order(size_t(m_groups.size()));
    std::iota(order.begin(), order.end(), 0);
    const bool descending = m_descending;
    // Only the order of positions is sorted, never `m_groups` itself, so the counters and
    // collapsed marks indexed by group stay valid. The stable sort keeps groups of equal size in
    // their list order in both directions.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return descending ? reclaimable[size_t(a)] > reclaimable[size_t(b)] : reclaimable[size_t(a)] < reclaimable[size_t(b)];
    });
    for (const int group : order) {
        const QVariantList& files = filesIn(cleanupRowMap(m_groups.at(group), convertedGroup), convertedFiles);
        if (!m_query.isEmpty()) {
            // One matching path keeps the whole group, including the files that do not match, so a
            // copy is always seen beside its counterparts.
            const bool matches = std::any_of(files.cbegin(), files.cend(), [&](const QVariant& file) {
                const QString path = cleanupRowMap(file, convertedFile).value(kFilePath).toString();
                return path.contains(m_query, Qt::CaseInsensitive);
            });
            if (!matches)
                continue;
        }
        // The header and its files are appended together; `groupRowSpan` relies on the rows of a
        // group being adjacent.
        m_rows.append({group, -1});
        if (m_collapsedGroups.contains(group))
            continue;
        for (int file = 0; file < files.size(); ++file)
            m_rows.append({group, file});
    }
    endResetModel();
    emit modelChanged();
}

// Derives the totals and the per-group counters from scratch from `m_groups` and the checked
// paths. Needed whenever groups are replaced or a keeper changes; it does not touch the rows.
void DuplicateResultModel::recount()
{
    m_eligibleCount = 0;
    m_selectedBytes = 0;
    m_eligibleBytes = 0;
    m_groupCheckedCounts = QList<int>(m_groups.size(), 0);
    m_groupEligibleCounts = QList<int>(m_groups.size(), 0);
    // Only checked paths that still belong to an eligible file are carried over, so a file that
    // has just become the kept one loses its check.
    QSet<QString> stillChecked;
    if (!m_checkedPaths.isEmpty())
        stillChecked.reserve(m_checkedPaths.size());
    QVariantMap convertedGroup, convertedFile;
    QVariantList convertedFiles;
    for (int group = 0; group < m_groups.size(); ++group) {
        for (const QVariant& element : filesIn(cleanupRowMap(m_groups.at(group), convertedGroup), convertedFiles)) {
            const QVariantMap& file = cleanupRowMap(element, convertedFile);
            if (!eligible(file))
                continue;
            const QString path = file.value(kFilePath).toString();
            const quint64 size = cleanupRowBytes(file.value(kFileSize));
            ++m_eligibleCount;
            ++m_groupEligibleCounts[group];
            m_eligibleBytes += size;
            if (!m_checkedPaths.isEmpty() && m_checkedPaths.contains(path)) {
                stillChecked.insert(path);
                ++m_groupCheckedCounts[group];
                m_selectedBytes += size;
            }
        }
    }
    m_checkedPaths = std::move(stillChecked);
    emit selectionChanged();
    emit modelChanged();
}

// Changes only which rows are shown and in which order. Checks in groups that the search hides
// remain and still count in the selection.
void DuplicateResultModel::filter(const QString& query, bool descending)
{
    m_query = query.trimmed();
    m_descending = descending;
    rebuild();
}

void DuplicateResultModel::toggleGroup(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const int group = m_rows.at(row).first;
    if (!m_collapsedGroups.remove(group))
        m_collapsedGroups.insert(group);
    rebuild();
}

// Finds the first and last row of the group that `row` belongs to by walking both ways while the
// group position stays the same. `row` must be a valid row.
std::pair<int, int> DuplicateResultModel::groupRowSpan(int row) const
{
    const int group = m_rows.at(row).first;
    int first = row;
    while (first > 0 && m_rows.at(first - 1).first == group)
        --first;
    int last = row;
    while (last + 1 < m_rows.size() && m_rows.at(last + 1).first == group)
        ++last;
    return {first, last};
}

// A header row stands for all files of its group, a file row for itself alone. The files are taken
// from the group, not from the rows, so a collapsed group can be checked through its header too.
void DuplicateResultModel::setChecked(int row, bool checked)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const auto [group, fileRow] = m_rows.at(row);
    const QVariantList files = filesOf(group);
    const int firstFile = fileRow < 0 ? 0 : fileRow;
    const int endFile = fileRow < 0 ? int(files.size()) : fileRow + 1;
    for (int file = firstFile; file < endFile; ++file) {
        const QVariantMap map = files.at(file).toMap();
        if (!eligible(map))
            continue;
        const QString path = map.value(kFilePath).toString();
        // Skipping files already in the wanted state keeps the counters right: checking a header
        // with two of three files already checked adds only the third.
        if (m_checkedPaths.contains(path) == checked)
            continue;
        const quint64 size = cleanupRowBytes(map.value(kFileSize));
        if (checked) {
            m_checkedPaths.insert(path);
            ++m_groupCheckedCounts[group];
            m_selectedBytes += size;
        } else {
            m_checkedPaths.remove(path);
            --m_groupCheckedCounts[group];
            m_selectedBytes -= size;
        }
    }
    // The whole group is refreshed even for one file, because the header's check state depends on
    // every file in it.
    const auto [first, last] = groupRowSpan(row);
    emit dataChanged(index(first, 0), index(last, 0), {ModelDataRole});
    emit selectionChanged();
}

void DuplicateResultModel::setAllChecked(bool checked)
{
    // The counters need no recount: the group list is unchanged since the
    // last one, so every eligible file is now checked, or none is. The
    // signals are the recount's.
    m_checkedPaths.clear();
    if (checked) {
        m_checkedPaths.reserve(m_eligibleCount);
        QVariantMap convertedGroup, convertedFile;
        QVariantList convertedFiles;
        // Walks the groups rather than the rows, so collapsed groups and those hidden by the
        // search are included.
        for (const QVariant& group : std::as_const(m_groups)) {
            for (const QVariant& element : filesIn(cleanupRowMap(group, convertedGroup), convertedFiles)) {
                const QVariantMap& file = cleanupRowMap(element, convertedFile);
                if (eligible(file))
                    m_checkedPaths.insert(file.value(kFilePath).toString());
            }
        }
        m_groupCheckedCounts = m_groupEligibleCounts;
        m_selectedBytes = m_eligibleBytes;
    } else {
        m_groupCheckedCounts.fill(0);
        m_selectedBytes = 0;
    }
    emit selectionChanged();
    emit modelChanged();
    // Without rows the last index would be -1 and no valid range exists to announce.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size() - 1), 0), {ModelDataRole});
}

// Marks exactly the file at `keeper` as kept and clears the mark on the others. The maps are
// copies taken out of variants, so each level must be written back. Counters, rows and signals are
// left to the caller, which lets `applyPolicy` change many groups and refresh once.
void DuplicateResultModel::setKeeper(int group, int keeper)
{
    QVariantMap map = m_groups.at(group).toMap();
    QVariantList files = map.value(kGroupFiles).toList();
    for (int file = 0; file < files.size(); ++file) {
        QVariantMap fileMap = files.at(file).toMap();
        fileMap.insert(kKept, file == keeper);
        files[file] = fileMap;
    }
    map.insert(kGroupFiles, files);
    m_groups[group] = map;
}

void DuplicateResultModel::keepFile(int row)
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).second < 0)
        return;
    const auto [group, file] = m_rows.at(row);
    setKeeper(group, file);
    // The former keeper becomes eligible but unchecked, and the new one drops out of the
    // selection; the rows are built afterwards so that they show these counts.
    recount();
    rebuild();
    emit groupsEdited();
}

void DuplicateResultModel::applyPolicy(const QString& policy, bool selectExtras)
{
    const bool newest = policy == QLatin1String("newest");
    const bool oldest = policy == QLatin1String("oldest");
    // An unknown policy name leaves groups and selection untouched and emits nothing.
    if (!newest && !oldest && policy != QLatin1String("first"))
        return;
    for (int group = 0; group < m_groups.size(); ++group) {
        const QVariantList files = filesOf(group);
        if (files.isEmpty())
            continue;
        int keeper = 0;
        qint64 keeperTime = files.at(0).toMap().value(kModified).toLongLong();
        for (int file = 1; file < files.size(); ++file) {
            const qint64 time = files.at(file).toMap().value(kModified).toLongLong();
            // The strict comparison lets the earlier file win a tie: times 5, 9, 9 under "newest"
            // keep the file at position 1. For "first" neither part can hold, so position 0 stays.
            if ((newest && time > keeperTime) || (oldest && time < keeperTime)) {
                keeper = file;
                keeperTime = time;
            }
        }
        setKeeper(group, keeper);
    }
    m_checkedPaths.clear();
    recount();
    rebuild();
    // Must follow `recount`, because `setAllChecked` copies the eligible counters and bytes
    // instead of adding them up.
    if (selectExtras)
        setAllChecked(true);
    emit groupsEdited();
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_DuplicateResultModel.cpp"
