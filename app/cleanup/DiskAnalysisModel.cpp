/*
 * Filters and sorts the nodes of a disk snapshot on the thread pool and shows the result as a list
 * of node indexes. A new snapshot, new settings or a move to another folder ends in refresh, which
 * empties the list, takes a new generation token and starts runFilter on a copy of the settings.
 * showResult puts the answer in place only while that token is current, so a slower, older run
 * cannot overwrite a newer one. Rows mean something only together with the snapshot they index, so
 * setSnapshot empties them before it swaps the snapshot.
 */
#include "app/cleanup/DiskAnalysisModel.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "app/cleanup/DiskDirectoryModel.h"
#include "app/common/Translation.h"

namespace ovk {

namespace {

enum class NumberField { Size, Files, Directories, Modified };

// An unknown sort key means size. The text keys "name" and "path" do not get here, as runFilter
// sends them to sortByText.
NumberField numberField(const QString& sortKey)
{
    if (sortKey == QLatin1String("files"))
        return NumberField::Files;
    if (sortKey == QLatin1String("directories"))
        return NumberField::Directories;
    if (sortKey == QLatin1String("modified"))
        return NumberField::Modified;
    return NumberField::Size;
}

quint64 numberOf(const DiskNode& node, NumberField field)
{
    switch (field) {
    case NumberField::Files:
        return node.fileCount;
    case NumberField::Directories:
        return node.directoryCount;
    case NumberField::Modified:
        return node.modified;
    case NumberField::Size:
        // Size leaves the switch for the return below, which also gives the function a result on
        // every path.
        break;
    }
    return node.size;
}

// Ties always go by path in ascending code-unit order, whatever the
// direction, so the order is fully determined. Each row's number is copied
// beside it first: the comparisons then read neighbouring memory, and a node
// only to break a tie, instead of two nodes scattered over the snapshot.
void sortByNumber(QList<int>& rows, const QList<DiskNode>& nodes, NumberField field, bool ascending)
{
    // The path is a view into the node's text, so the nodes must stay unchanged until the sort is
    // done.
    struct Keyed {
        quint64 number;
        QStringView path;
        int index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(rows.size()));
    for (const int index : std::as_const(rows)) {
        const DiskNode& node = nodes.at(index);
        keyed.push_back({numberOf(node, field), node.path, index});
    }
    // With sizes 5 for "/b", 5 for "/a" and 9 for "/c", descending gives "/c", "/a", "/b" and
    // ascending gives "/a", "/b", "/c": the tie keeps its order both ways.
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.number != b.number)
            return ascending ? a.number < b.number : a.number > b.number;
        return a.path < b.path;
    });
    // There is one entry per row, so the sorted indexes exactly refill the same list.
    int* out = rows.data();
    for (const Keyed& row : keyed)
        *out++ = row.index;
}

// Folds each text once rather than in every comparison, into one buffer:
// the comparisons then read neighbouring memory instead of a text per row.
void sortByText(QList<int>& rows, const QList<DiskNode>& nodes, bool byName, bool ascending)
{
    // Texts are held as offsets, not pointers, because the shared buffer may still move while it
    // is being filled.
    struct Keyed {
        quint64 prefix; // the first four code units, most significant first
        qsizetype start;
        qsizetype size;
        int index;
    };
    const auto textOf = [&](int index) {
        const DiskNode& node = nodes.at(index);
        return byName ? node.name() : QStringView(node.path);
    };
    // Sums the unfolded lengths, which is enough to reserve by; folding can change a length, and
    // the buffer then grows by itself.
    qsizetype total = 0;
    for (const int index : rows)
        total += textOf(index).size();
    QString folded;
    folded.reserve(total);
    QString scratch;
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(rows.size()));
    for (const int index : rows) {
        const QStringView text = textOf(index);
        scratch.resize(text.size());
        std::copy(text.begin(), text.end(), scratch.begin());
        // Folds in place: the scratch text is not shared.
        scratch = std::move(scratch).toCaseFolded();
        // Packs four 16-bit units into one number: "Ab" folds to "ab" and gives
        // 0x0061006200000000. Zeros fill up a short text, so it sorts before longer ones that
        // begin alike.
        quint64 prefix = 0;
        for (qsizetype i = 0; i < 4; ++i)
            prefix = prefix << 16 | (i < scratch.size() ? scratch.at(i).unicode() : 0);
        // Start is the buffer's length before the append, and the size is that of the folded text,
        // not the original.
        keyed.push_back({prefix, folded.size(), scratch.size(), index});
        folded.append(scratch);
    }
    // Read only now that the last append is done, since an append can move the buffer.
    const char16_t* const all = reinterpret_cast<const char16_t*>(folded.constData());
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        // Code unit order, as QString::compare orders; most pairs differ in
        // their prefixes, which are compared without reading the texts.
        int order = a.prefix < b.prefix ? -1 : a.prefix > b.prefix ? 1 : 0;
        // Equal prefixes settle nothing for texts longer than four units, so the whole folded
        // texts are compared.
        if (order == 0) {
            const std::u16string_view x(all + a.start, size_t(a.size)), y(all + b.start, size_t(b.size));
            order = x.compare(y);
        }
        if (order != 0)
            return ascending ? order < 0 : order > 0;
        // Names that fold alike, such as "Readme" in one folder and "README" in another, go by
        // their unfolded paths, ascending in both directions.
        return nodes.at(a.index).path < nodes.at(b.index).path;
    });
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows[i] = keyed[size_t(i)].index;
}

} // namespace

// The directory model is a child of this one and is deleted with it.
DiskAnalysisModel::DiskAnalysisModel(QObject* parent)
    : QAbstractListModel(parent), m_directoryModel(new DiskDirectoryModel(this))
{
}

QObject* DiskAnalysisModel::directoryModel() const
{
    return m_directoryModel;
}

int DiskAnalysisModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> DiskAnalysisModel::roleNames() const
{
    return {{ModelDataRole, "modelData"}};
}

// Makes the row's map anew on each call from the snapshot, so the list itself holds nothing but
// integers.
QVariant DiskAnalysisModel::data(const QModelIndex& index, int role) const
{
    if (role != ModelDataRole || !ready() || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const QList<DiskNode>& nodes = m_snapshot->nodes;
    const DiskNode& node = nodes.at(m_rows.at(index.row()));
    // The ratio is a share of the open folder in folder view, and of node 0, where goRoot leads,
    // in the file list. A row of 25 bytes under a reference of 100 gives 0.25; an empty reference
    // gives 0 rather than a division by zero.
    const DiskNode& reference = nodes.at(m_folderView ? m_currentIndex : 0);
    const double ratio = reference.size == 0 ? 0.0 : double(node.size) / double(reference.size);
    // A time of 0 stands for unknown and is not shown as the first day of 1970.
    const QString modifiedText = node.modified == 0
        ? trVemtra("未知")
        : QDateTime::fromSecsSinceEpoch(qint64(node.modified)).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return QVariantMap{
        {QStringLiteral("name"), node.name().toString()},
        {QStringLiteral("path"), node.path},
        {QStringLiteral("directory"), node.isDirectory},
        {QStringLiteral("size"), node.size},
        // A further name frees nothing of its own: it says so where its size would be.
        {QStringLiteral("sizeText"), node.furtherName ? trVemtra("硬链接") : bytesText(node.size)},
        {QStringLiteral("furtherName"), node.furtherName},
        {QStringLiteral("fileCount"), node.fileCount},
        {QStringLiteral("directoryCount"), node.directoryCount},
        {QStringLiteral("ratio"), ratio},
        {QStringLiteral("modified"), node.modified},
        {QStringLiteral("modifiedText"), modifiedText},
        {QStringLiteral("extension"),
         node.extension == QLatin1String("<none>") ? trVemtra("无扩展名") : node.extension},
    };
}

QString DiskAnalysisModel::currentPath() const
{
    return ready() ? m_snapshot->nodes.at(m_currentIndex).path : QString();
}

// Count and sum cover the rows that passed the filter, not the whole snapshot. Both are 0 while a
// filter runs.
QString DiskAnalysisModel::summary() const
{
    if (!ready())
        return trVemtra("选择位置后开始分析");
    return trVemtra("显示 %n 项 · 合计 %1", m_rows.size()).arg(bytesText(m_totalBytes));
}

// Shows another snapshot from its node 0. Filter settings stay as they were, and so does an error
// in them: the list then stays empty until configure gets valid bounds.
void DiskAnalysisModel::setSnapshot(DiskSnapshotPtr snapshot)
{
    // Taken first, so that a filter still running over the old snapshot is dropped when it ends;
    // its indexes would not fit the new nodes.
    m_generation.next();
    beginResetModel();
    m_rows.clear();
    m_totalBytes = 0;
    endResetModel();
    m_snapshot = std::move(snapshot);
    m_currentIndex = 0;
    m_directoryModel->setSnapshot(m_snapshot);
    refresh();
}

// Turns a typed size into bytes: "1.5" with factor 1024 gives 1536, and a fraction of a byte is
// cut off. Blank text is valid and gives emptyValue. On false the result is 0 and the caller sets
// the error.
bool DiskAnalysisModel::readBound(const QString& text, double factor, quint64 emptyValue, quint64* bytes)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        *bytes = emptyValue;
        return true;
    }
    bool ok = false;
    // The C locale makes the decimal mark a dot, whatever the user's language.
    const double number = QLocale::c().toDouble(trimmed, &ok);
    // Checked for range before it is converted, because converting a double outside the target's
    // range is undefined. The finite test also turns away infinity and NaN.
    const double product = number * factor;
    // 2^64 as a double: the first value a 64-bit count cannot hold.
    if (!ok || !std::isfinite(product) || product < 0 || product >= 18446744073709551616.0) {
        *bytes = 0;
        return false;
    }
    *bytes = quint64(product);
    return true;
}

// Takes over all settings at once and filters anew. After a bad bound it still calls refresh,
// which then empties the list and leaves it so.
void DiskAnalysisModel::configure(int view, const QString& minimum, const QString& maximum, int unit,
                                  const QString& extension, const QString& search, const QString& sort, bool ascending)
{
    // View 1 lists the children of the current folder; any other value lists the snapshot's files.
    m_folderView = view == 1;
    // Lower-cased as the analysis lower-cases its type names (ASCII letters
    // only), so a type row's name always matches its own files.
    m_extensionFilter = extension;
    for (QChar& c : m_extensionFilter) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    // A search of blanks alone becomes empty and so filters nothing.
    m_searchText = search.trimmed();
    m_sortKey = sort;
    m_ascending = ascending;
    m_error.clear();
    // Units 0 to 4 are powers of 1024: 0 gives 1, 2 gives 1048576. A unit outside that range is
    // taken as the nearest one.
    const double factor = std::pow(1024.0, std::clamp(unit, 0, 4));
    // Both bounds are read before either is judged, so both members hold values of this call. A
    // blank minimum is 0 and a blank maximum the largest 64-bit number, which leave that side
    // open.
    const bool minimumOk = readBound(minimum, factor, 0, &m_minimumBytes);
    const bool maximumOk = readBound(maximum, factor, std::numeric_limits<quint64>::max(), &m_maximumBytes);
    if (!minimumOk || !maximumOk)
        m_error = trVemtra("请输入有效的非负文件大小");
    else if (m_maximumBytes < m_minimumBytes)
        m_error = trVemtra("最小大小不能大于最大大小");
    refresh();
}

// Opens a folder by path. An unknown path, a file or the folder already open changes nothing and
// starts no filter.
void DiskAnalysisModel::navigate(const QString& path)
{
    if (!ready())
        return;
    const int index = m_snapshot->pathIndex.value(key(path), -1);
    if (index < 0 || !m_snapshot->nodes.at(index).isDirectory || index == m_currentIndex)
        return;
    m_currentIndex = index;
    refresh();
}

// The parent index is used without a further range check, so canGoUp has to rule out a folder
// without a parent.
void DiskAnalysisModel::goUp()
{
    if (!canGoUp())
        return;
    m_currentIndex = m_snapshot->nodes.at(m_currentIndex).parent;
    refresh();
}

void DiskAnalysisModel::goRoot()
{
    if (!ready())
        return;
    m_currentIndex = 0;
    refresh();
}

// Starts a new filter run and tells of it twice: stateChanged comes once when the list is emptied
// and again from showResult.
void DiskAnalysisModel::refresh()
{
    // Taken before the early return, so that a run already under way cannot fill the list after an
    // error or the loss of the snapshot.
    const Generation::Token generation = m_generation.next();
    beginResetModel();
    m_rows.clear();
    m_totalBytes = 0;
    endResetModel();
    if (!ready() || !m_error.isEmpty()) {
        m_updating = false;
        emit stateChanged();
        return;
    }
    m_updating = true;
    emit stateChanged();

    // The worker reads this value and no member of the model, so the settings may change on the
    // GUI thread while it runs.
    const FilterSettings settings{m_snapshot,      m_currentIndex, m_folderView, m_minimumBytes, m_maximumBytes,
                                  m_extensionFilter, m_searchText,  m_sortKey,    m_ascending};
    auto* watcher = new QFutureWatcher<FilterResult>(this);
    // Older runs are not stopped; they finish and their rows are thrown away. Of two quick
    // configure calls only the second one's result is shown.
    connect(watcher, &QFutureWatcher<FilterResult>::finished, this, [this, watcher, generation] {
        FilterResult result = watcher->result();
        watcher->deleteLater();
        if (m_generation.isCurrent(generation))
            showResult(std::move(result));
    });
    watcher->setFuture(QtConcurrent::run(&DiskAnalysisModel::runFilter, settings));
}

void DiskAnalysisModel::showResult(FilterResult result)
{
    beginResetModel();
    m_rows = std::move(result.rows);
    m_totalBytes = result.total;
    endResetModel();
    // Cleared before the signal, so that a listener reading the state finds the run over and its
    // rows in place.
    m_updating = false;
    emit stateChanged();
}

// Runs on a worker thread: picks the rows in source order, sums their sizes, then sorts them. It
// touches only the settings it was given.
DiskAnalysisModel::FilterResult DiskAnalysisModel::runFilter(const FilterSettings& settings)
{
    const QList<DiskNode>& nodes = settings.snapshot->nodes;
    const QList<int>& source = settings.folderView ? nodes.at(settings.currentIndex).children : settings.snapshot->files;
    FilterResult result;
    result.rows.reserve(source.size());
    for (const int index : source) {
        const DiskNode& node = nodes.at(index);
        // Both bounds are inclusive: a minimum of 1024 keeps a file of 1024 bytes. In folder view
        // they apply to folders by their size as well.
        if (node.size < settings.minimumBytes || node.size > settings.maximumBytes)
            continue;
        // The type filter counts only in the file list. It is an exact comparison, which is why
        // configure lower-cases the typed text.
        if (!settings.folderView && !settings.extensionFilter.isEmpty() && node.extension != settings.extensionFilter)
            continue;
        // The text may be in the name or anywhere in the path, in either case.
        if (!settings.searchText.isEmpty() && !node.name().contains(settings.searchText, Qt::CaseInsensitive)
            && !node.path.contains(settings.searchText, Qt::CaseInsensitive))
            continue;
        result.rows.append(index);
        result.total += node.size;
    }

    // Sorted here rather than in showResult, so that a large list does not hold up the GUI thread.
    if (settings.sortKey == QLatin1String("name") || settings.sortKey == QLatin1String("path"))
        sortByText(result.rows, nodes, settings.sortKey == QLatin1String("name"), settings.ascending);
    else
        sortByNumber(result.rows, nodes, numberField(settings.sortKey), settings.ascending);
    return result;
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_DiskAnalysisModel.cpp"
