/*
 * Presents the found files as a six-column table with search, filter, sort, check marks and folder
 * and type statistics. Source rows index m_items and the arrays kept parallel to it; view rows
 * pass through m_visibleRows whenever a filter, a search or a sort is set. Files enter through
 * appendBatch, which updates the statistics and merges the new rows into the current view, while a
 * metadata refresh or a removal rebuilds the store through it. m_checked holds the valid check
 * marks, since the flag inside a stored item can lag behind. Changes of marks adjust the counters
 * and mark the category rows stale, to be built again when next asked for.
 */
#include "app/recovery/RecoveryResultModel.h"

#include <QBrush>
#include <QColor>
#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <numeric>

#include "app/common/Translation.h"
#include "app/recovery/DeviceService.h"
#include "recovery/PreviewKinds.h"

namespace ovk {

namespace {

const char* const kUnknownType = "未知";
// Ends with a slash like a normalised path, so it can serve as a folder key itself.
const char* const kUncategorisedFolder = "未分类目录/";
// This order is the order of the type groups in fileTypeCategories; a group not listed here gets
// no row.
const char* const kCategoryTokens[] = {"image", "video", "document", "music", "archive", "other"};

// The text after the last dot of a file name, as a file-info suffix.
QString nameSuffix(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: "a.b/c" has no suffix, "x.tar.gz" gives
    // "gz".
    if (dot < 0 || dot < slash)
        return QString();
    return name.mid(dot + 1);
}

bool parseNumber(QStringView text, qint64 limit, qint64& value)
{
    // Nine digits at most keep the sum far below overflow. Empty text is refused, and so are signs
    // and blanks, as the loop accepts digits alone. `value` may be changed even when the result is
    // false.
    if (text.isEmpty() || text.size() > 9)
        return false;
    value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= limit;
}

// Both folder keys of a file: depth 1 and depth 2 (equal for a one-part path).
std::pair<QString, QString> directoryKeys(const RecoveryFileItem& item)
{
    const QString path = RecoveryResultModel::normalizedPath(item.path);
    // A file without a folder gets the translated uncategorised key at both depths.
    if (path.isEmpty())
        return {RecoveryResultModel::directoryKey(item, 1), RecoveryResultModel::directoryKey(item, 2)};
    // A normalised path has no empty part and ends with "/".
    const qsizetype first = path.indexOf(QLatin1Char('/'));
    const qsizetype second = path.indexOf(QLatin1Char('/'), first + 1);
    // "a/b/c/" gives "a/" and "a/b/"; "a/" has no second slash, so both keys are "a/" and
    // registerItem counts the file once.
    const QString depth1 = path.left(first + 1);
    return {depth1, second < 0 ? depth1 : path.left(second + 1)};
}

} // namespace

RecoveryResultModel::RecoveryResultModel(QObject* parent) : QAbstractTableModel(parent) {}

// ---------------------------------------------------------------- table model

int RecoveryResultModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent has no children, as Qt expects of a table model.
    return parent.isValid() ? 0 : visibleCount();
}

int RecoveryResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 6;
}

// The model's own roles answer alike in each column, while Qt's standard roles depend on the
// column. An index that no longer maps to a source row gives an empty variant.
QVariant RecoveryResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int source = mappedRow(index.row());
    if (source < 0)
        return QVariant();
    const RecoveryFileItem& item = m_items.at(source);
    if (role == SourceIndexRole)
        return source;
    // Relies on the roles from CheckedRole to PartialRole being numbered without a gap; get()
    // loops over the same range.
    if (role >= CheckedRole && role <= PartialRole)
        return roleData(item, m_checked[source], role);
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        switch (column) {
        case 1:
            return item.name;
        case 2:
            return DeviceService::formatBytes(item.size);
        case 3:
            return item.type;
        case 4:
            return dateText(item.modifiedTime);
        case 5:
            return item.path;
        default:
            return QVariant();
        }
    }
    // 2 and 0 are the values of Qt::Checked and Qt::Unchecked.
    if (role == Qt::CheckStateRole && column == 0)
        return m_checked[source] ? 2 : 0;
    if (role == Qt::ForegroundRole && column == 3)
        return QBrush(QColor(QStringLiteral("#63E6BE")));
    return QVariant();
}

// Accepts a check state in column 0 or CheckedRole in any column, and refuses everything else. The
// counters are updated before the signals go out, so listeners read the new totals.
bool RecoveryResultModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    const int source = mappedRow(index.row());
    if (source < 0)
        return false;
    bool checked = false;
    // Only the full check state counts as checked; a partial state of 1 unchecks the file.
    if (index.column() == 0 && role == Qt::CheckStateRole)
        checked = value.toInt() == 2;
    else if (role == CheckedRole)
        checked = value.toBool();
    else
        return false;
    // Asking for the mark a file already has succeeds without signals, and keeps the counters from
    // being changed twice.
    if (bool(m_checked[source]) == checked)
        return true;
    m_checked[source] = checked;
    RecoveryFileItem& item = m_items[source];
    item.checked = checked;
    updateCheckedStats(item, checked ? 1 : -1);
    // The whole row is announced, since CheckedRole can be read from any of its cells. The row
    // stays where it is, because neither filter nor sort looks at check marks.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 5), {Qt::CheckStateRole, CheckedRole});
    notifySelectionChanged();
    return true;
}

QVariant RecoveryResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QString();
    case 1:
        return trVemtra("文件名");
    case 2:
        return trVemtra("大小");
    case 3:
        return trVemtra("类型");
    case 4:
        return trVemtra("修改时间");
    case 5:
        return trVemtra("路径");
    default:
        return QVariant();
    }
}

Qt::ItemFlags RecoveryResultModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        result |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    return result;
}

// get() uses these names as its map keys too, so renaming one changes both interfaces.
QHash<int, QByteArray> RecoveryResultModel::roleNames() const
{
    return {
        {CheckedRole, "checked"},
        {NameRole, "name"},
        {PathRole, "path"},
        {TypeRole, "type"},
        {SizeRole, "size"},
        {SizeTextRole, "sizeText"},
        {ModifiedTimeRole, "modifiedTime"},
        {PreviewSourceRole, "previewSource"},
        {PreviewStateRole, "previewState"},
        {PartialRole, "partial"},
        {SourceIndexRole, "sourceIndex"},
    };
}

// The check mark is passed in separately because the flag in a stored item may be out of date.
QVariant RecoveryResultModel::roleData(const RecoveryFileItem& item, bool checked, int role) const
{
    switch (role) {
    case CheckedRole:
        return checked;
    case NameRole:
        return item.name;
    case PathRole:
        return item.path;
    case TypeRole:
        return item.type;
    case SizeRole:
        return qulonglong(item.size);
    case SizeTextRole:
        return DeviceService::formatBytes(item.size);
    case ModifiedTimeRole:
        return dateText(item.modifiedTime);
    case PreviewSourceRole:
        return item.previewSource;
    case PreviewStateRole:
        return item.previewState;
    case PartialRole:
        return item.partial;
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------- row mapping

int RecoveryResultModel::visibleCount() const
{
    // A sort alone also makes the view differ from the store, so isFilterActive() covers it.
    return isFilterActive() ? int(m_visibleRows.size()) : count();
}

// Turns a view row into a source row, or -1 when it lies outside the view. Callers test for -1
// before they index m_items.
int RecoveryResultModel::mappedRow(int row) const
{
    if (row < 0)
        return -1;
    if (!isFilterActive())
        return row < count() ? row : -1;
    return row < m_visibleRows.size() ? m_visibleRows.at(row) : -1;
}

int RecoveryResultModel::sourceRow(int row) const
{
    return mappedRow(row);
}

// The inverse of mappedRow. With a filter it searches the view from the start, so its cost grows
// with the view, and it gives -1 for a file that is filtered out.
int RecoveryResultModel::viewRowOfSource(int source) const
{
    if (!isFilterActive())
        return source;
    return int(m_visibleRows.indexOf(source));
}

int RecoveryResultModel::visibleRowForSource(int row) const
{
    // viewRowOfSource returns its argument unchecked when no filter is set, so the range is tested
    // here first.
    if (row < 0 || row >= count())
        return -1;
    return viewRowOfSource(row);
}

// Hands out a copy with the valid mark filled in from m_checked. `source` must be an existing
// source row.
RecoveryFileItem RecoveryResultModel::storedItem(int source) const
{
    RecoveryFileItem item = m_items.at(source);
    item.checked = m_checked[source];
    return item;
}

RecoveryFileItem RecoveryResultModel::itemAt(int row) const
{
    const int source = mappedRow(row);
    return source < 0 ? RecoveryFileItem() : storedItem(source);
}

// A row outside the view still gives a complete map: sourceIndex is -1 and the other keys hold the
// values of an empty record.
QVariantMap RecoveryResultModel::get(int row) const
{
    const int source = mappedRow(row);
    const RecoveryFileItem item = source < 0 ? RecoveryFileItem() : storedItem(source);
    QVariantMap map;
    map.insert(QStringLiteral("sourceIndex"), source);
    const QHash<int, QByteArray> names = roleNames();
    for (int role = CheckedRole; role <= PartialRole; ++role)
        map.insert(QString::fromLatin1(names.value(role)), roleData(item, item.checked, role));
    return map;
}

QString RecoveryResultModel::checkedSizeText() const
{
    return DeviceService::formatBytes(m_checkedSize);
}

QString RecoveryResultModel::totalSizeText() const
{
    return DeviceService::formatBytes(m_totalSize);
}

// ---------------------------------------------------------------- keys and types

QString RecoveryResultModel::normalizedPath(const QString& text)
{
    // Brings paths to one form: no leading slash, single forward slashes, one slash at the end.
    // "\\srv\docs//old" becomes "srv/docs/old/", while blanks or bare slashes become an empty
    // string, which means no folder.
    QString path = text.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype leading = 0;
    while (leading < path.size() && path.at(leading) == QLatin1Char('/'))
        ++leading;
    path.remove(0, leading);
    // Runs of slashes become one (what repeated "//" → "/" replacement gives).
    if (path.contains(QLatin1String("//"))) {
        QString collapsed;
        collapsed.reserve(path.size());
        for (QChar c : std::as_const(path))
            if (c != QLatin1Char('/') || !collapsed.endsWith(QLatin1Char('/')))
                collapsed.append(c);
        path = collapsed;
    }
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    return path;
}

QString RecoveryResultModel::directoryKey(const RecoveryFileItem& item, int depth)
{
    QString path = normalizedPath(item.path);
    if (path.isEmpty())
        path = trVemtra(kUncategorisedFolder);
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return trVemtra(kUncategorisedFolder);
    // The depth is limited to the parts there are, and to at least one: "a/b/c" gives "a/b/" at
    // depth 2, and depth 0 gives "a/" like depth 1.
    qsizetype n = std::min<qsizetype>(parts.size(), depth);
    if (n <= 0)
        n = 1;
    return parts.mid(0, n).join(QLatin1Char('/')) + QLatin1Char('/');
}

namespace {

// The engine's date text, month-day-year ("12-17-2026").
struct EngineDate {
    qint64 year = 0, month = 0, day = 0;
};

// Splits at the first two hyphens: in "12-17-2026" they stand at 2 and 5, giving month 12, day 17
// and year 2026. The day is tested against 31 and not against its month, so "02-30-2026" passes
// here.
bool parseEngineDate(const QString& text, EngineDate& date)
{
    const qsizetype first = text.indexOf(QLatin1Char('-'));
    const qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char('-'), first + 1);
    if (second < 0)
        return false;
    const QStringView view(text);
    if (!parseNumber(view.first(first), 12, date.month) ||
        !parseNumber(view.mid(first + 1, second - first - 1), 31, date.day) ||
        !parseNumber(view.mid(second + 1), 999999999, date.year))
        return false;
    // parseNumber sets an upper limit alone. Zero has to be refused here because dateKey subtracts
    // one from both.
    return date.month >= 1 && date.day >= 1;
}

// The language's short date with the year written whole, as in a file list.
// Asked for every date cell drawn: the format is worked out once a language.
QString shortDateFormat(const QLocale& locale)
{
    // Matches a pair of y that stands alone, so "d/M/yy" becomes "d/M/yyyy" and a format that
    // already has "yyyy" is left as it is.
    static const QRegularExpression kTwoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    // Kept per thread, so the cached pair needs no lock; a changed language name refreshes both.
    thread_local QString language;
    thread_local QString format;
    const QString name = locale.bcp47Name();
    if (name != language || format.isEmpty()) {
        format = locale.dateFormat(QLocale::ShortFormat);
        format.replace(kTwoDigitYear, QStringLiteral("yyyy"));
        language = name;
    }
    return format;
}

} // namespace

// Gives a number that sorts by date, counting 31 days to each month: "12-17-2026" becomes (2026 *
// 12 + 11) * 31 + 16 = 754029. Differences between keys are not real day counts. Unreadable text
// gives -1, below the smallest readable key of 0.
qint64 RecoveryResultModel::dateKey(const QString& text)
{
    EngineDate date;
    if (!parseEngineDate(text, date))
        return -1;
    return (date.year * 12 + (date.month - 1)) * 31 + (date.day - 1);
}

QString RecoveryResultModel::dateText(const QString& text)
{
    EngineDate parsed;
    // Dates QDate rejects, such as February 30, and years above 9999 leave the date invalid, and
    // the engine's text is shown unchanged.
    const QDate date = parseEngineDate(text, parsed) && parsed.year <= 9999
                           ? QDate(int(parsed.year), int(parsed.month), int(parsed.day))
                           : QDate();
    const QLocale locale;
    // Without a language (the C locale) the engine's own text stands.
    if (!date.isValid() || locale.language() == QLocale::C)
        return text;
    return locale.toString(date, shortDateFormat(locale));
}

// The stored type wins; an empty or unknown one is replaced by the name's suffix, and the
// translated unknown text is the last resort. "jpg" gives "JPG", and an empty type with the name
// "a.png" gives "PNG".
QString RecoveryResultModel::normalizedType(const RecoveryFileItem& item) const
{
    const QString unknown = trVemtra(kUnknownType);
    QString type = item.type.trimmed().toUpper();
    if (!type.isEmpty() && type != QString::fromUtf8(kUnknownType) && type != unknown.toUpper())
        return type;
    type = nameSuffix(item.name).toUpper();
    if (!type.isEmpty())
        return type;
    // Upper-cased like every other exact type, so that the exact-type filter
    // and check, which upper-case their argument, find it in any language.
    return unknown.toUpper();
}

QString RecoveryResultModel::typeCategory(const RecoveryFileItem& item) const
{
    return recovery::typeGroup(normalizedType(item));
}

QString RecoveryResultModel::typeCategoryTitle(const QString& token) const
{
    if (token == QLatin1String("image"))
        return trVemtra("图片");
    if (token == QLatin1String("video"))
        return trVemtra("视频");
    if (token == QLatin1String("document"))
        return trVemtra("文档");
    if (token == QLatin1String("music"))
        return trVemtra("音乐");
    if (token == QLatin1String("archive"))
        return trVemtra("压缩包");
    return trVemtra("其他");
}

// A token that is not one of the named groups gets the general icon, so no icon name is built from
// unknown text.
QString RecoveryResultModel::typeCategoryIcon(const QString& token) const
{
    for (const char* known : {"image", "video", "document", "music", "archive"})
        if (token == QLatin1String(known))
            return QStringLiteral("filetype_") + token;
    return QStringLiteral("filetype_other");
}

// ---------------------------------------------------------------- view

bool RecoveryResultModel::isFilterActive() const
{
    // Sorting counts as a filter because a sorted view needs m_visibleRows as well. The filter
    // value is not tested, as it means nothing without a mode.
    return !m_filterMode.isEmpty() || !m_searchText.isEmpty() || !m_sortField.isEmpty();
}

// Search and filter must both accept the file. The search looks in name and path and ignores case.
bool RecoveryResultModel::matchesFilter(const RecoveryFileItem& item) const
{
    if (!m_searchText.isEmpty() && !item.name.contains(m_searchText, Qt::CaseInsensitive)
        && !item.path.contains(m_searchText, Qt::CaseInsensitive))
        return false;
    if (m_filterMode.isEmpty())
        return true;
    if (m_filterMode == QLatin1String("directory")) {
        // Normalising puts a slash at the end, so "docs" matches "docs/old/" but not "docs2/".
        // Files at any depth below the folder match.
        const QString prefix = normalizedPath(m_filterValue);
        if (prefix.isEmpty())
            return true;
        const QString path = normalizedPath(item.path);
        // The uncategorised key stands for the files that have no folder.
        if (path.isEmpty())
            return prefix == trVemtra(kUncategorisedFolder);
        return path.startsWith(prefix, Qt::CaseSensitive);
    }
    if (m_filterMode == QLatin1String("typecategory"))
        return m_filterValue == QLatin1String("all") || typeCategory(item) == m_filterValue;
    // The value is upper-cased here because normalizedType returns upper case.
    if (m_filterMode == QLatin1String("exacttype"))
        return normalizedType(item) == m_filterValue.toUpper();
    // An unrecognised mode lets each file through, though it still makes the filter active.
    return true;
}

// Picks the sort key from the field name, taking Name for any unrecognised one. It must run before
// compareKeys is used and again after m_items grows, because the folded texts for Type and Path
// are filled in here; names, dates and sizes have arrays of their own.
void RecoveryResultModel::prepareSortKeys()
{
    if (m_sortField.isEmpty())
        m_sortKey = SortKey::None;
    else if (m_sortField == QLatin1String("size"))
        m_sortKey = SortKey::Size;
    else if (m_sortField == QLatin1String("type"))
        m_sortKey = SortKey::Type;
    else if (m_sortField == QLatin1String("time"))
        m_sortKey = SortKey::Time;
    else if (m_sortField == QLatin1String("path"))
        m_sortKey = SortKey::Path;
    else
        m_sortKey = SortKey::Name;

    if (m_sortKey != SortKey::Type && m_sortKey != SortKey::Path) {
        m_foldedSortKeys = {};
        m_foldedSortKeysFor = SortKey::None;
        return;
    }
    // Type and Path share one array, so changing between them starts it afresh.
    if (m_foldedSortKeysFor != m_sortKey) {
        m_foldedSortKeys.clear();
        m_foldedSortKeysFor = m_sortKey;
    }
    // Starts where the array ends, so a new batch folds just its own rows. This holds as long as
    // stored texts do not change in place; refreshMetadata therefore rebuilds the whole store.
    for (qsizetype row = qsizetype(m_foldedSortKeys.size()); row < count(); ++row) {
        const RecoveryFileItem& item = m_items.at(row);
        m_foldedSortKeys.push_back((m_sortKey == SortKey::Type ? item.type : item.path).toCaseFolded());
    }
}

// Folding each text once and comparing the folded texts code unit by code
// unit orders exactly as Qt's case-insensitive comparison does.
int RecoveryResultModel::compareKeys(int a, int b) const
{
    // Both arguments are source rows. Negative, zero and positive mean before, equal and after in
    // ascending order.
    switch (m_sortKey) {
    case SortKey::Size: {
        const quint64 x = m_sizes[a], y = m_sizes[b];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case SortKey::Time: {
        const qint64 x = m_rowKeys[a].date, y = m_rowKeys[b].date;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case SortKey::Type:
    case SortKey::Path:
        return QStringView(m_foldedSortKeys[a]).compare(QStringView(m_foldedSortKeys[b]));
    case SortKey::Name:
        return QStringView(m_rowKeys[a].foldedName).compare(QStringView(m_rowKeys[b].foldedName));
    case SortKey::None:
        break;
    }
    return 0;
}

bool RecoveryResultModel::lessThan(int a, int b) const
{
    const int order = compareKeys(a, b);
    // Descending order tests for greater and does not negate "less", so equal rows are not less in
    // either direction, as the sort algorithms demand.
    return m_sortAscending ? order < 0 : order > 0;
}

void RecoveryResultModel::sortRows(QList<int>& rows) const
{
    // A stable sort leaves rows with equal keys in source order, ascending or descending;
    // mergeNewRows depends on the same rule for ties.
    std::stable_sort(rows.begin(), rows.end(), [this](int a, int b) { return lessThan(a, b); });
}

// The part of the view from `from` to `to` must already be sorted. It returns the place after all
// rows equal to the new one: for sizes 10, 20, 20, 30 a new 20 goes to position 3.
int RecoveryResultModel::upperBound(int sourceRow, int from, int to) const
{
    const auto begin = m_visibleRows.cbegin();
    const auto found = std::upper_bound(begin + from, begin + to, sourceRow,
                                        [this](int value, int element) { return lessThan(value, element); });
    return int(found - begin);
}

void RecoveryResultModel::rebuildVisibleRows()
{
    m_visibleRows.clear();
    // Runs before the early return, so that clearing the sort also resets m_sortKey and drops the
    // folded texts.
    prepareSortKeys();
    if (!isFilterActive())
        return;
    m_visibleRows.reserve(count());
    // Rows are collected in source order, which is the order shown when no sort is set. Callers
    // wrap this in a model reset, as all view rows may change.
    for (qsizetype row = 0; row < count(); ++row)
        if (matchesFilter(m_items.at(row)))
            m_visibleRows.append(int(row));
    if (m_sortKey != SortKey::None)
        sortRows(m_visibleRows);
}

void RecoveryResultModel::setFilter(const QString& mode, const QString& value)
{
    // The mode is lower-cased to meet the names matchesFilter compares with; the value keeps its
    // case, since folder names depend on it.
    const QString m = mode.trimmed().toLower();
    const QString v = value.trimmed();
    // An unchanged filter returns early, because a reset would make attached views lose their
    // selection and position.
    if (m == m_filterMode && v == m_filterValue)
        return;
    beginResetModel();
    m_filterMode = m;
    m_filterValue = v;
    rebuildVisibleRows();
    endResetModel();
    emit visibleCountChanged();
}

void RecoveryResultModel::setSearchText(const QString& text)
{
    const QString t = text.trimmed();
    if (t == m_searchText)
        return;
    beginResetModel();
    m_searchText = t;
    rebuildVisibleRows();
    endResetModel();
    emit visibleCountChanged();
}

// Resets the model even when the order is the same. The field is compared exactly as given,
// without trimming or folding, and an empty one restores source order.
void RecoveryResultModel::sortBy(const QString& field, bool ascending)
{
    beginResetModel();
    m_sortField = field;
    m_sortAscending = ascending;
    rebuildVisibleRows();
    endResetModel();
    emit visibleCountChanged();
}

// ---------------------------------------------------------------- streaming

void RecoveryResultModel::appendBatch(const QList<RecoveryFileItem>& files)
{
    if (files.isEmpty())
        return;
    const int old = count();
    const int oldChecked = m_checkedCount;
    quint64 batchTotal = 0;
    // Runs once before the loop, so the keys of this batch use the current translation.
    checkKeyCaches();
    // Fills the statistics and the parallel arrays before the items themselves are stored. No
    // signal goes out in this loop, so nobody sees the arrays at different lengths.
    for (qsizetype i = 0; i < files.size(); ++i) {
        const RecoveryFileItem& item = files.at(i);
        batchTotal += item.size;
        if (item.checked) {
            ++m_checkedCount;
            m_checkedSize += item.size;
        }
        registerItem(item, old + int(i));
        m_checked.push_back(item.checked);
        m_sizes.push_back(item.size);
        m_rowKeys.push_back({item.name.toCaseFolded(), dateKey(item.modifiedTime)});
    }
    markCategoryCacheDirty();

    if (!isFilterActive()) {
        // The row count must still be the old one when this is called, so m_items grows after it.
        beginInsertRows(QModelIndex(), old, old + int(files.size()) - 1);
        m_items.insert(m_items.end(), files.cbegin(), files.cend());
        m_totalSize += batchTotal;
        endInsertRows();
        emit visibleCountChanged();
    } else {
        QList<int> newRows;
        for (qsizetype i = 0; i < files.size(); ++i)
            if (matchesFilter(files.at(i)))
                newRows.append(old + int(i));
        // With a filter the store may grow before any insert signal, because the view's length
        // comes from m_visibleRows.
        m_items.insert(m_items.end(), files.cbegin(), files.cend());
        m_totalSize += batchTotal;
        // Needs the enlarged m_items: it folds the new texts that sortRows and upperBound compare
        // next.
        prepareSortKeys();
        const int oldVisible = int(m_visibleRows.size());
        int position = oldVisible;
        int firstMoved = -1;
        if (m_sortKey != SortKey::None && !newRows.isEmpty()) {
            sortRows(newRows);
            // Finds the places of the first and last new row. If they are equal, all new rows fit
            // into one gap: sizes 35 and 40 both go to position 2 of 10, 30, 50. With 20 and 40
            // the places are 1 and 2, so the rows are added at the end and merged from 1 on.
            const int p1 = upperBound(newRows.first(), 0, oldVisible);
            const int p2 = upperBound(newRows.last(), p1, oldVisible);
            if (p1 == p2)
                position = p1;
            else
                firstMoved = p1;
        }
        if (!newRows.isEmpty()) {
            const int k = int(newRows.size());
            beginInsertRows(QModelIndex(), position, position + k - 1);
            // Opens a gap of k entries first, which shifts the tail once and not once for each
            // row.
            m_visibleRows.insert(position, k, 0);
            std::copy(newRows.cbegin(), newRows.cend(), m_visibleRows.begin() + position);
            endInsertRows();
            if (firstMoved >= 0)
                mergeNewRows(oldVisible, firstMoved);
            // Sent only when the batch added visible rows; the count and size signals below go out
            // for each batch.
            emit visibleCountChanged();
        }
    }

    emit countChanged();
    emit totalSizeChanged();
    if (m_checkedCount != oldChecked)
        notifySelectionChanged();
}

// The view holds its old rows [0, oldVisible) followed by the new rows, each
// run sorted. Every new row goes at its upper bound among the old rows (so
// ties keep source order); old rows from firstMoved on shift in blocks.
void RecoveryResultModel::mergeNewRows(int oldVisible, int firstMoved)
{
    // Has to precede any change of order, so that views can save their persistent indexes.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const int k = int(m_visibleRows.size()) - oldVisible;
    // A copy, because the shift below overwrites the end of the view where these rows stand.
    const std::vector<int> newRows(m_visibleRows.cbegin() + oldVisible, m_visibleRows.cend());
    std::vector<int> bounds(k);
    int from = firstMoved;
    // The new rows are sorted, so each search starts at the previous bound. This must finish
    // before rows move, as upperBound reads the view. For 10, 30, 50 followed by 20, 40 the bounds
    // are 1 and 2.
    for (int j = 0; j < k; ++j) {
        from = upperBound(newRows[j], from, oldVisible);
        bounds[j] = from;
    }
    // Maps a view row from before the merge to its place after it. New row j moves to its bound
    // plus the j new rows ahead of it, so 40 goes to 2 + 1 = 3. An old row moves down by the
    // number of bounds not above it, so 30 goes from 1 to 2 and 50 from 2 to 4.
    const auto newPosition = [&](int viewRow) {
        if (viewRow >= oldVisible) {
            const int j = viewRow - oldVisible;
            return bounds[j] + j;
        }
        return viewRow + int(std::upper_bound(bounds.begin(), bounds.end(), viewRow) - bounds.begin());
    };

    int* rows = m_visibleRows.data();
    int write = oldVisible + k;
    int oldEnd = oldVisible;
    // Fills the view from the back, so old rows move into free places before anything covers them.
    // In the example 50 moves to 4, 40 is written at 3, 30 moves to 2 and 20 is written at 1; 10
    // is not touched.
    for (int j = k - 1; j >= 0; --j) {
        std::move_backward(rows + bounds[j], rows + oldEnd, rows + write);
        write -= oldEnd - bounds[j];
        oldEnd = bounds[j];
        rows[--write] = newRows[j];
    }

    // Selections and other persistent indexes are moved along with their files; both lists must
    // match entry by entry.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(index.isValid() ? this->index(newPosition(index.row()), index.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void RecoveryResultModel::refreshMetadata(const QList<RecoveryFileItem>& files)
{
    // One pass builds an index from ID to source row, so each incoming file is found without a
    // search through the store. If an ID occurs twice, the later row is the one found.
    QHash<void*, int> rowOfId;
    rowOfId.reserve(count());
    for (qsizetype row = 0; row < count(); ++row)
        rowOfId.insert(m_items.at(row).fileId, int(row));
    bool changed = false;
    for (const RecoveryFileItem& file : files) {
        if (file.fileId == nullptr)
            continue;
        const auto found = rowOfId.constFind(file.fileId);
        if (found == rowOfId.constEnd())
            continue;
        RecoveryFileItem& item = m_items[found.value()];
        // Files with the same metadata are passed over, so a refresh that brings nothing new does
        // not reset the view.
        if (item.name == file.name && item.path == file.path && item.size == file.size && item.type == file.type
            && item.modifiedTime == file.modifiedTime && item.partial == file.partial)
            continue;
        // The catalogue and generation go with the ID they qualify.
        item.fileId = file.fileId;
        item.catalogue = file.catalogue;
        item.generation = file.generation;
        item.name = file.name;
        item.path = file.path;
        item.type = file.type;
        item.size = file.size;
        item.modifiedTime = file.modifiedTime;
        item.partial = file.partial;
        changed = true;
    }
    if (!changed)
        return;
    // Name, path, type, size and date feed the sort keys and statistics, so the store is built
    // again. The marks are copied from m_checked first, because rebuildFrom counts what each item
    // carries; preview fields stay with their items.
    QList<RecoveryFileItem> copy(m_items.cbegin(), m_items.cend());
    for (qsizetype row = 0; row < copy.size(); ++row)
        copy[row].checked = m_checked[row];
    rebuildFrom(std::move(copy));
}

// The remaining files keep their order but get new source rows, so row numbers held elsewhere no
// longer fit. If none of the IDs is found, nothing is reset.
void RecoveryResultModel::removeFiles(const QList<void*>& fileIds)
{
    const QSet<void*> gone(fileIds.cbegin(), fileIds.cend());
    QList<RecoveryFileItem> kept;
    kept.reserve(count());
    for (qsizetype row = 0; row < count(); ++row) {
        if (gone.contains(m_items.at(row).fileId))
            continue;
        kept.append(m_items.at(row));
        // The item's own flag may be old, and the rebuild would count it, so the valid mark is
        // written in.
        kept.last().checked = m_checked[row];
    }
    if (kept.size() == count())
        return;
    rebuildFrom(std::move(kept));
}

// Keeps the checks each item carries, the search, the sort and the filter.
void RecoveryResultModel::rebuildFrom(QList<RecoveryFileItem> items)
{
    // clear() empties these members, so they are copied first and put back before appendBatch,
    // which then filters and sorts the files as before. Listeners do see an empty model in
    // between, as clear() sends its signals.
    const QString searchText = m_searchText, sortField = m_sortField, filterMode = m_filterMode,
                  filterValue = m_filterValue;
    const bool sortAscending = m_sortAscending;
    clear();
    m_searchText = searchText;
    m_sortField = sortField;
    m_sortAscending = sortAscending;
    m_filterMode = filterMode;
    m_filterValue = filterValue;
    appendBatch(items);
}

// `row` is a hint in view rows and may be out of date. It is used when the file there has the
// right ID; otherwise the store is searched from the start.
void RecoveryResultModel::setPreviewSource(void* fileId, const QString& source, const QString& state, int row)
{
    if (fileId == nullptr)
        return;
    int start = 0;
    int viewRow = -1;
    const int hinted = row >= 0 ? mappedRow(row) : -1;
    if (hinted >= 0 && m_items.at(hinted).fileId == fileId) {
        start = hinted;
        viewRow = row;
    }
    int found = -1;
    for (qsizetype i = start; i < count(); ++i) {
        if (m_items.at(i).fileId == fileId) {
            found = int(i);
            break;
        }
    }
    if (found < 0)
        return;
    RecoveryFileItem& item = m_items[found];
    // Storing the same preview again sends no signal, which spares the view a needless repaint.
    if (item.previewSource == source && item.previewState == state)
        return;
    item.previewSource = source;
    item.previewState = state;
    if (viewRow < 0)
        viewRow = viewRowOfSource(found);
    // The file is filtered out: its preview is stored and will show once the file is visible
    // again.
    if (viewRow < 0)
        return;
    emit dataChanged(index(viewRow, 0), index(viewRow, 5), {PreviewSourceRole, PreviewStateRole});
}

// Empties the files and all that is derived from them. The checked counters, the filter settings
// and the folded sort texts are left to clear().
void RecoveryResultModel::clearStore()
{
    m_items.clear();
    m_visibleRows.clear();
    m_rowKeys = {};
    m_checked = {};
    m_sizes = {};
    m_directoryStats.clear();
    m_typeStats.clear();
    m_exactTypeStats.clear();
    m_directoryRows.clear();
    m_typeRows.clear();
    m_exactTypeRows.clear();
    m_itemCategoryIndexes = {};
    // Numbering may restart because the three statistics maps that hold the old numbers were
    // emptied above.
    m_nextCategoryIndex = 0;
    clearCategoryCache();
    m_totalSize = 0;
    m_folderKeyCache.clear();
    m_typeKeyCache.clear();
}

void RecoveryResultModel::clear()
{
    beginResetModel();
    clearStore();
    m_filterMode.clear();
    m_searchText.clear();
    m_sortField.clear();
    m_filterValue.clear();
    // With the sort field now empty, this drops the folded texts. Otherwise files added later
    // would be compared by the keys of the removed ones.
    prepareSortKeys();
    m_checkedCount = 0;
    m_checkedSize = 0;
    endResetModel();
    emit countChanged();
    emit visibleCountChanged();
    emit totalSizeChanged();
    notifySelectionChanged();
}

// ---------------------------------------------------------------- statistics

void RecoveryResultModel::countInto(QMap<QString, CategoryStat>& stats, const QString& key, bool checked, int& index)
{
    // A key met for the first time is created here and given the next number. Numbers run on
    // across folders, groups and exact types, so one array of changes in checkRows can serve all
    // three maps.
    CategoryStat& stat = stats[key];
    if (stat.statIndex < 0)
        stat.statIndex = m_nextCategoryIndex++;
    index = stat.statIndex;
    ++stat.fileCount;
    if (checked)
        ++stat.checkedFiles;
}

void RecoveryResultModel::checkKeyCaches()
{
    const QString unknown = trVemtra(kUnknownType);
    const QString uncategorised = trVemtra(kUncategorisedFolder);
    // Hostile input of ever new folders and types must not grow them unbounded.
    constexpr qsizetype kMostCached = 65536;
    // The cached keys contain translated text, so a change of language empties both caches. The
    // size is tested between batches and not at each insert, so one batch can go over the limit
    // for a while.
    if (unknown != m_cachedUnknownText || uncategorised != m_cachedUncategorisedText
        || m_folderKeyCache.size() > kMostCached || m_typeKeyCache.size() > kMostCached) {
        m_folderKeyCache.clear();
        m_typeKeyCache.clear();
        m_cachedUnknownText = unknown;
        m_cachedUncategorisedText = uncategorised;
    }
}

RecoveryResultModel::FolderKeys RecoveryResultModel::folderKeys(const RecoveryFileItem& item)
{
    // Keyed by the path as stored, so files of one folder share a single normalisation.
    const auto found = m_folderKeyCache.constFind(item.path);
    if (found != m_folderKeyCache.constEnd())
        return found.value();
    const auto [depth1, depth2] = directoryKeys(item);
    const FolderKeys keys{depth1, depth2};
    m_folderKeyCache.insert(item.path, keys);
    return keys;
}

RecoveryResultModel::TypeKeys RecoveryResultModel::typeKeys(const RecoveryFileItem& item)
{
    const auto found = m_typeKeyCache.constFind(item.type);
    if (found != m_typeKeyCache.constEnd())
        return found.value();
    TypeKeys keys;
    keys.exactType = normalizedType(item);
    keys.category = recovery::typeGroup(keys.exactType);
    // The group comes first, as in "image|JPG", so all types of one group lie together in the
    // sorted map; fileTypeCategories relies on that.
    keys.exactKey = keys.category + QLatin1Char('|') + keys.exactType;
    // Only a type that decides by itself may stand for other files; an empty
    // or unknown one falls back to each file's own name.
    const QString own = item.type.trimmed().toUpper();
    if (!own.isEmpty() && own != QString::fromUtf8(kUnknownType) && own != m_cachedUnknownText.toUpper())
        m_typeKeyCache.insert(item.type, keys);
    return keys;
}

void RecoveryResultModel::registerItem(const RecoveryFileItem& item, int row)
{
    // The slots are top folder, second-level folder, type group and exact type; -1 means the file
    // does not count there.
    std::array<int, 4> indexes = {-1, -1, -1, -1};
    const auto [depth1, depth2] = folderKeys(item);
    if (!depth1.isEmpty()) {
        countInto(m_directoryStats, depth1, item.checked, indexes[0]);
        m_directoryRows[depth1].push_back(row);
    }
    // For a path of one part both keys are equal, and counting the second would enter the file
    // twice under one folder.
    if (!depth2.isEmpty() && depth2 != depth1) {
        countInto(m_directoryStats, depth2, item.checked, indexes[1]);
        m_directoryRows[depth2].push_back(row);
    }
    const TypeKeys types = typeKeys(item);
    const QString& category = types.category;
    const QString& exactKey = types.exactKey;
    countInto(m_typeStats, category, item.checked, indexes[2]);
    countInto(m_exactTypeStats, exactKey, item.checked, indexes[3]);
    // Exactly one entry for each file, in the same order as m_items, since checkRows looks it up
    // by source row.
    m_itemCategoryIndexes.push_back(indexes);
    m_typeRows[category].push_back(row);
    m_exactTypeRows[exactKey].push_back(row);
}

// One file's check mark changed: its top-level folder always counts, its
// second-level folder when that is another key.
void RecoveryResultModel::updateCategoryStats(const RecoveryFileItem& item, int countDelta, int checkedDelta)
{
    const auto apply = [&](QMap<QString, CategoryStat>& stats, const QString& key) {
        CategoryStat& stat = stats[key];
        stat.fileCount += countDelta;
        stat.checkedFiles += checkedDelta;
    };
    // A check mark may change after the language did, so the caches are tested here as well before
    // keys are taken from them.
    checkKeyCaches();
    const auto [depth1, depth2] = folderKeys(item);
    if (!depth1.isEmpty())
        apply(m_directoryStats, depth1);
    if (!depth2.isEmpty() && depth2 != depth1)
        apply(m_directoryStats, depth2);
    const TypeKeys types = typeKeys(item);
    apply(m_typeStats, types.category);
    apply(m_exactTypeStats, types.exactKey);
    // Item counts do not change here: the total is the length of the store, and just the checked
    // number and size are adjusted.
    m_checkedCount += checkedDelta;
    if (checkedDelta > 0)
        m_checkedSize += item.size;
    else if (checkedDelta < 0)
        m_checkedSize -= item.size;
    markCategoryCacheDirty();
}

void RecoveryResultModel::updateCheckedStats(const RecoveryFileItem& item, int checkedDelta)
{
    if (checkedDelta != 0)
        updateCategoryStats(item, 0, checkedDelta);
}

int RecoveryResultModel::selectionState(int checked, int total) const
{
    // The results match Qt's check states: 0 of 5 gives 0, 3 of 5 gives 1, 5 of 5 gives 2. An
    // empty group counts as unchecked and not as full.
    if (total <= 0 || checked <= 0)
        return 0;
    return checked < total ? 1 : 2;
}

void RecoveryResultModel::emitVisibleDataChanged()
{
    const int n = visibleCount();
    // One signal covers the whole view, which is cheaper than one for each file. An empty view has
    // no first index to name.
    if (n > 0)
        emit dataChanged(index(0, 0), index(n - 1, 5), {Qt::CheckStateRole, CheckedRole});
}

void RecoveryResultModel::notifySelectionChanged()
{
    // Raised before the signal, so a listener that compares revisions already sees the new one.
    ++m_selectionRevision;
    emit selectionChanged();
}

void RecoveryResultModel::clearCategoryCache()
{
    m_directoryCategoryCache.clear();
    m_typeCategoryCache.clear();
    markCategoryCacheDirty();
}

void RecoveryResultModel::markCategoryCacheDirty()
{
    // The rows are not rebuilt here; each list is made again when it is next requested, so many
    // changes in a row cost one rebuild.
    m_directoryCacheStale = true;
    m_typeCacheStale = true;
}

// ---------------------------------------------------------------- check marks

void RecoveryResultModel::setChecked(int row, bool checked)
{
    // Takes a view row, unlike setCheckedByRows, and goes through setData so that counters and
    // signals are handled there.
    if (mappedRow(row) < 0)
        return;
    setData(index(row, 0), checked, CheckedRole);
}

void RecoveryResultModel::setCheckedByRows(const QList<int>& rows, bool checked)
{
    // The rows are source rows: they index m_checked directly and are not mapped through the view.
    checkRows(rows, checked);
}

void RecoveryResultModel::checkRowsOf(const QHash<QString, std::deque<int>>& rowsByKey, const QString& key,
                                      bool checked)
{
    // An unknown key leads to an empty list, and checkRows then changes nothing and sends no
    // signal.
    static const std::deque<int> none;
    const auto found = rowsByKey.constFind(key);
    checkRows(found == rowsByKey.cend() ? none : *found, checked);
}

// Marks many source rows at once. It notes the change for each statistics number in an array and
// applies it to the maps in one pass at the end, which avoids key lookups for each file. One pair
// of signals follows, or none if no mark changed.
template <typename Rows>
void RecoveryResultModel::checkRows(const Rows& rows, bool checked)
{
    std::vector<int> deltas(m_nextCategoryIndex, 0);
    const int step = checked ? 1 : -1;
    bool changed = false;
    for (int row : rows) {
        if (row < 0 || row >= count())
            continue;
        // Also makes a repeated row harmless: the second time its mark already has the wanted
        // value.
        if (bool(m_checked[row]) == checked)
            continue;
        m_checked[row] = checked;
        // The row knows the numbers of its folders, group and exact type; -1 marks an unused slot.
        for (int index : m_itemCategoryIndexes[row])
            if (index >= 0)
                deltas[index] += step;
        m_checkedCount += step;
        if (checked)
            m_checkedSize += m_sizes[row];
        else
            m_checkedSize -= m_sizes[row];
        changed = true;
    }
    if (!changed)
        return;
    for (QMap<QString, CategoryStat>* stats : {&m_directoryStats, &m_typeStats, &m_exactTypeStats})
        for (CategoryStat& stat : *stats)
            if (stat.statIndex >= 0 && stat.statIndex < int(deltas.size()))
                stat.checkedFiles += deltas[stat.statIndex];
    markCategoryCacheDirty();
    emitVisibleDataChanged();
    notifySelectionChanged();
}

void RecoveryResultModel::setAllChecked(bool checked)
{
    const int target = checked ? count() : 0;
    // The number checked is enough to know that all or none are marked already; this also covers
    // an empty store.
    if (target == m_checkedCount)
        return;
    // Includes files hidden by the filter. The flags inside the items are left alone, so readers
    // must use m_checked or storedItem.
    std::fill(m_checked.begin(), m_checked.end(), char(checked));
    // Counts are set outright, since with all files marked each group's checked number equals its
    // file count.
    for (QMap<QString, CategoryStat>* stats : {&m_directoryStats, &m_typeStats, &m_exactTypeStats})
        for (CategoryStat& stat : *stats)
            stat.checkedFiles = checked ? stat.fileCount : 0;
    m_checkedCount = target;
    m_checkedSize = checked ? m_totalSize : 0;
    markCategoryCacheDirty();
    emitVisibleDataChanged();
    notifySelectionChanged();
}

void RecoveryResultModel::setVisibleChecked(bool checked)
{
    QList<int> rows;
    // m_visibleRows holds source rows and is filled only while a filter is active; without one,
    // each source row is visible.
    if (isFilterActive()) {
        rows = m_visibleRows;
    } else {
        rows.resize(count());
        std::iota(rows.begin(), rows.end(), 0);
    }
    setCheckedByRows(rows, checked);
}

void RecoveryResultModel::setCheckedByDirectory(const QString& pathPrefix, bool checked)
{
    const QString key = normalizedPath(pathPrefix);
    if (key.isEmpty()) {
        setAllChecked(checked);
        return;
    }
    // The map holds keys of one or two folder levels and is searched for the exact key: "docs\old"
    // is looked up as "docs/old/". The key of a top folder covers all files below it.
    checkRowsOf(m_directoryRows, key, checked);
}

void RecoveryResultModel::setCheckedByTypeCategory(const QString& category, bool checked)
{
    const QString token = category.trimmed().toLower();
    if (token == QLatin1String("all")) {
        setAllChecked(checked);
        return;
    }
    checkRowsOf(m_typeRows, token, checked);
}

void RecoveryResultModel::setCheckedByExactType(const QString& type, bool checked)
{
    // The bar before the type makes the whole type match: "JPG" finds "image|JPG", but "PG" does
    // not. The group is not asked for, so each group with that type is covered.
    const QString suffix = QLatin1Char('|') + type.trimmed().toUpper();
    QList<int> rows;
    for (auto it = m_exactTypeRows.cbegin(); it != m_exactTypeRows.cend(); ++it)
        if (it.key().endsWith(suffix, Qt::CaseSensitive))
            rows.append(QList<int>(it->cbegin(), it->cend()));
    checkRows(rows, checked);
}

// Shows the predicate only those files whose mark would change. Statistics are adjusted file by
// file, but the view and the selection are announced once at the end.
void RecoveryResultModel::setCheckedByPredicate(const std::function<bool(const RecoveryFileItem&)>& predicate,
                                                bool checked)
{
    bool changed = false;
    for (qsizetype row = 0; row < count(); ++row) {
        if (bool(m_checked[row]) == checked)
            continue;
        RecoveryFileItem& item = m_items[row];
        // Brings the stored flag up to date first, so the predicate does not see an old mark.
        item.checked = m_checked[row];
        if (!predicate(item))
            continue;
        item.checked = checked;
        m_checked[row] = checked;
        updateCategoryStats(item, 0, checked ? 1 : -1);
        changed = true;
    }
    if (!changed)
        return;
    emitVisibleDataChanged();
    notifySelectionChanged();
}

// Returns copies in source order, including checked files that the filter hides.
QList<RecoveryFileItem> RecoveryResultModel::checkedItems() const
{
    QList<RecoveryFileItem> result;
    result.reserve(m_checkedCount);
    for (qsizetype row = 0; row < count(); ++row)
        if (m_checked[row])
            result.append(storedItem(int(row)));
    return result;
}

int RecoveryResultModel::categoryCheckState(const QString& kind, const QString& key, const QString& category) const
{
    // An empty key, or the type group "all", stands for the whole store, as in the first row of
    // each category list.
    if (key.isEmpty() || (kind == QLatin1String("typeGroup") && key == QLatin1String("all")))
        return selectionState(m_checkedCount, count());
    const QMap<QString, CategoryStat>* stats = &m_typeStats;
    QString statKey = key;
    if (kind == QLatin1String("directory")) {
        stats = &m_directoryStats;
    } else if (kind == QLatin1String("exactType")) {
        stats = &m_exactTypeStats;
        // Exact types are stored together with their group, so the group must be given: "image"
        // and "JPG" make "image|JPG".
        statKey = category + QLatin1Char('|') + key;
    }
    // A find, where the [] operator would add an empty entry for an unknown key and so a new row
    // to the list.
    const auto found = stats->constFind(statKey);
    if (found == stats->constEnd())
        return 0;
    return selectionState(found->checkedFiles, found->fileCount);
}

int RecoveryResultModel::categoryCheckState(const QString& kind, const QString& key) const
{
    return categoryCheckState(kind, key, QString());
}

// ---------------------------------------------------------------- category rows

QVariantMap RecoveryResultModel::makeCategoryRow(const QString& title, const QString& key, const QString& icon,
                                                 int depth, int count, int checkedCount, const QString& kind,
                                                 const QString& category, const QString& exactType) const
{
    return {
        {QStringLiteral("title"), title},
        {QStringLiteral("key"), key},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("depth"), depth},
        {QStringLiteral("count"), count},
        {QStringLiteral("checkedCount"), checkedCount},
        {QStringLiteral("state"), selectionState(checkedCount, count)},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("category"), category},
        {QStringLiteral("exactType"), exactType},
    };
}

// Builds one row for all files and one for each folder key. The map is sorted, so a top folder
// such as "docs/" comes directly before its own subfolders, and the list reads as a tree by depth
// alone.
QVariantList RecoveryResultModel::directoryCategories()
{
    if (!m_directoryCacheStale)
        return m_directoryCategoryCache;
    const QString drive = QStringLiteral("location_drive");
    const QString directory = QStringLiteral("directory");
    QVariantList rows;
    rows.reserve(m_directoryStats.size() + 1);
    rows.append(makeCategoryRow(trVemtra("所有目录"), QString(), drive, 0, count(), m_checkedCount,
                                directory, QString(), QString()));
    for (auto it = m_directoryStats.cbegin(); it != m_directoryStats.cend(); ++it) {
        const QString& key = it.key();
        // The number of slashes less one: "docs/" has depth 0, and "docs/old/" has depth 1 with
        // the title "old".
        const int depth = std::max<int>(0, int(key.count(QLatin1Char('/'))) - 1);
        QString title = key.endsWith(QLatin1Char('/')) ? key.chopped(1) : key;
        const qsizetype slash = title.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            title = title.mid(slash + 1);
        rows.append(makeCategoryRow(title, key, drive, depth, it->fileCount, it->checkedFiles, directory, QString(),
                                    QString()));
    }
    m_directoryCategoryCache = rows;
    // Cleared only after the rows are stored, so the flag and the cache agree.
    m_directoryCacheStale = false;
    return rows;
}

QVariantList RecoveryResultModel::fileTypeCategories()
{
    if (!m_typeCacheStale)
        return m_typeCategoryCache;
    const QString group = QStringLiteral("typeGroup");
    QVariantList rows;
    // The key stays empty while the category says "all"; both forms are understood as the whole
    // store by categoryCheckState.
    rows.append(makeCategoryRow(trVemtra("所有类型"), QString(), QStringLiteral("location_drive"), 0,
                                count(), m_checkedCount, group, QStringLiteral("all"), QString()));
    for (const char* name : kCategoryTokens) {
        const QString token = QString::fromLatin1(name);
        const auto stat = m_typeStats.constFind(token);
        // Groups without files are left out, so the list shows what was found.
        if (stat == m_typeStats.constEnd() || stat->fileCount == 0)
            continue;
        const QString icon = typeCategoryIcon(token);
        rows.append(makeCategoryRow(typeCategoryTitle(token), token, icon, 0, stat->fileCount, stat->checkedFiles,
                                    group, token, QString()));
        const QString prefix = token + QLatin1Char('|');
        QStringList exactTypes;
        // Jumps to the first key of the group and stops at the first one beyond it; the sorted map
        // keeps the keys of "image|" in one run.
        for (auto it = m_exactTypeStats.lowerBound(prefix); it != m_exactTypeStats.cend(); ++it) {
            if (!it.key().startsWith(prefix))
                break;
            exactTypes.append(it.key().mid(prefix.size()));
        }
        std::stable_sort(exactTypes.begin(), exactTypes.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        for (const QString& exactType : std::as_const(exactTypes)) {
            // Looks the counts up again by the full key, because the sort worked on the bare type
            // names.
            const CategoryStat exact = m_exactTypeStats.value(prefix + exactType);
            rows.append(makeCategoryRow(exactType, exactType, icon, 1, exact.fileCount, exact.checkedFiles,
                                        QStringLiteral("exactType"), token, QString(exactType)));
        }
    }
    m_typeCategoryCache = rows;
    m_typeCacheStale = false;
    return rows;
}

} // namespace ovk
