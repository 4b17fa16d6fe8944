// The duplicate mode's search: its inputs and their resets, the size texts,
// the finder's options, the search on a worker, and the group, file and flat
// row maps built from the finder's report or rebuilt from the kept groups.
#include "app/cleanup/SystemCleanupController.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

#include "app/cleanup/CleanupPathKey.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "sys_cleaning/CoreUtil.h"

namespace ovk {

namespace {

// The option keys setDuplicateOption accepts; a key outside this list is ignored without any
// signal. duplicateFinderOptions reads the same six by name, so a new option has to be added in
// both places.
const QStringList kDuplicateOptionKeys{QStringLiteral("maximum"),  QStringLiteral("patterns"),
                                       QStringLiteral("recursive"), QStringLiteral("hidden"),
                                       QStringLiteral("readOnly"),  QStringLiteral("zeroByte")};
// The rules for which copy of a group stays. setDuplicateKeepPolicy refuses other words, and the
// accepted one goes to the finder and to the result model as it is.
const QStringList kKeepPolicies{QStringLiteral("first"), QStringLiteral("newest"), QStringLiteral("oldest")};

// 2^64 as a double: the first byte count that no longer fits.
constexpr double kByteLimit = 18446744073709551616.0;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// A copy whose file has names outside the search frees nothing when it
// goes: it is neither offered nor counted. One with further names in the
// search goes with them, and says so.
QString copyAction(bool kept, bool namedElsewhere, qsizetype otherNames)
{
    // The order of these tests matters: a kept file with names outside the search still reads as
    // kept, since it is not going anywhere.
    if (kept)
        return trVemtra("保留");
    if (namedElsewhere)
        return trVemtra("该文件另有名称在查找范围外，删除不释放空间");
    return otherNames > 0 ? trVemtra("可删除（连同另外 %n 个名称）", otherNames) : trVemtra("可删除");
}

// The texts shown, and the names' own bytes, which a name that is not UTF-8
// would not survive a round trip through text with: the move to the Trash
// takes the bytes.
QVariantMap fileMap(const sys_cleaning::DuplicateFile& file)
{
    const QString path = SystemCleanupController::toQString(file.path);
    const QString name = QFileInfo(path).fileName();
    QStringList otherNames;
    QVariantList otherNameBytes;
    // The two lists stay in step, one entry each per name in the same order: text for display,
    // bytes for the move.
    for (const std::string& other : file.otherNames) {
        otherNames.append(SystemCleanupController::toQString(other));
        otherNameBytes.append(QByteArray::fromStdString(other));
    }
    // The deletion worker reads this map back by key, so "path", "pathBytes", "rootBytes",
    // "otherNameBytes", "kept" and "namedElsewhere" must keep their spelling. "checked" starts
    // true for a copy that is neither kept, deleted nor named elsewhere. A path that yields no
    // file name is shown whole.
    return QVariantMap{{QStringLiteral("path"), path},
                       {QStringLiteral("pathBytes"), QByteArray::fromStdString(file.path)},
                       {QStringLiteral("rootBytes"), QByteArray::fromStdString(file.root)},
                       {QStringLiteral("otherNameBytes"), otherNameBytes},
                       {QStringLiteral("name"), name.isEmpty() ? path : name},
                       {QStringLiteral("size"), quint64(file.sizeBytes)},
                       {QStringLiteral("sizeText"), SystemCleanupController::formatBytes(file.sizeBytes)},
                       {QStringLiteral("modified"), quint64(file.modifiedUnixSeconds)},
                       {QStringLiteral("kept"), file.kept},
                       {QStringLiteral("deleted"), file.deleted},
                       {QStringLiteral("otherNames"), otherNames},
                       {QStringLiteral("namedElsewhere"), file.namedElsewhere},
                       {QStringLiteral("checked"), !file.kept && !file.deleted && !file.namedElsewhere},
                       {QStringLiteral("action"), copyAction(file.kept, file.namedElsewhere, otherNames.size())}};
}

// The copies of a group whose going frees their bytes.
quint64 freeingCopies(const QVariantList& files)
{
    quint64 copies = 0;
    for (const QVariant& value : files) {
        const QVariantMap file = value.toMap();
        // In a group of four with one kept and one named elsewhere, the count is 2, and a 10 MB
        // group then offers 20 MB.
        if (!file.value(QStringLiteral("kept")).toBool() && !file.value(QStringLiteral("namedElsewhere")).toBool())
            ++copies;
    }
    return copies;
}

// Takes the map by value, so the keys added here go into the row and not into the file map inside
// its group. Both the first search and the rebuild after a deletion make their rows through it.
QVariantMap flatRow(QVariantMap file, int group, const QString& hash)
{
    const bool kept = file.value(QStringLiteral("kept")).toBool();
    file.insert(QStringLiteral("group"), group);
    file.insert(QStringLiteral("hash"), hash);
    file.insert(QStringLiteral("risk"), kept ? trVemtra("保留") : trVemtra("重复"));
    file.insert(QStringLiteral("categoryText"), file.value(QStringLiteral("path")));
    return file;
}

// The group maps and flat rows of a report, in the finder's order. Made on
// the search worker: a search of a large tree yields tens of thousands of
// maps, which the GUI thread would otherwise stall on.
std::pair<QVariantList, QVariantList> duplicateMaps(const sys_cleaning::DuplicateReport& report)
{
    QVariantList groups;
    QVariantList rows;
    groups.reserve(qsizetype(report.groups.size()));
    int index = 0;
    for (const sys_cleaning::DuplicateGroup& group : report.groups) {
        // Raised before use, so groups are numbered from 1; each row carries its group's number.
        ++index;
        const QString hash = SystemCleanupController::toQString(group.hash);
        QVariantList files;
        files.reserve(qsizetype(group.files.size()));
        for (const sys_cleaning::DuplicateFile& file : group.files) {
            const QVariantMap map = fileMap(file);
            files.append(map);
            // Rows follow one another group by group, which keeps the copies of one group adjacent
            // in the flat list.
            rows.append(flatRow(map, index, hash));
        }
        const quint64 copies = freeingCopies(files);
        groups.append(QVariantMap{{QStringLiteral("index"), index},
                                  {QStringLiteral("hash"), hash},
                                  {QStringLiteral("size"), quint64(group.sizeBytes)},
                                  {QStringLiteral("sizeText"), SystemCleanupController::formatBytes(group.sizeBytes)},
                                  {QStringLiteral("count"), int(files.size())},
                                  {QStringLiteral("reclaimableText"),
                                   SystemCleanupController::formatBytes(group.sizeBytes * copies)},
                                  {QStringLiteral("files"), files}});
    }
    return {groups, rows};
}

} // namespace

// Judges a size text without converting it for use: digits with an optional fraction, then an
// optional unit, in either case. A sign, a bare "K" or an empty text fails. It is stricter than
// parseSizeText, which never reports an error, so a caller that must refuse bad input asks here
// first.
bool SystemCleanupController::validSizeText(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*([KMGT]?B)?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QStringList units{QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                   QStringLiteral("TB")};
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const double number = QLocale::c().toDouble(match.captured(1), &ok);
    // The unit's place in the list is its power of 1024: "1.5 GB" has power 3 and gives
    // 1610612736. With no unit the lookup gives -1, which is raised to 0, so a plain number counts
    // bytes.
    const qsizetype power = std::max<qsizetype>(0, units.indexOf(match.captured(2).toUpper()));
    const double value = number * std::pow(1024.0, double(power));
    // The product is compared as a double, before any conversion, because 2^64 and above have no
    // quint64 value.
    return ok && std::isfinite(value) && value < kByteLimit;
}

// Turns a size text into bytes and always gives a number: 1 for an empty, unreadable or negative
// text, and the largest quint64 for one that is too big. It also takes the short units "k", "m"
// and "g".
quint64 SystemCleanupController::parseSizeText(const QString& text)
{
    QString t = text.trimmed().toLower();
    if (t.isEmpty())
        return 1;
    double factor = 1;
    static const QRegularExpression giga(QStringLiteral("(gb|g)$"));
    static const QRegularExpression mega(QStringLiteral("(mb|m)$"));
    static const QRegularExpression kilo(QStringLiteral("(kb|k)$"));
    // The two-letter units are tried before the lone "b", since they end in it too. Were "b" cut
    // first, "5gb" would leave "5g", which is no number, and the result would be 1. "10 MB"
    // becomes "10 " once its unit is removed, is trimmed below, and gives 10485760.
    if (t.endsWith(QLatin1String("tb"))) {
        t.chop(2);
        factor = 1099511627776.0;
    } else if (t.contains(giga)) {
        t.remove(giga);
        factor = 1073741824.0;
    } else if (t.contains(mega)) {
        t.remove(mega);
        factor = 1048576.0;
    } else if (t.contains(kilo)) {
        t.remove(kilo);
        factor = 1024.0;
    } else if (t.endsWith(QLatin1Char('b'))) {
        t.chop(1);
    }
    bool ok = false;
    const double number = QLocale::c().toDouble(t.trimmed(), &ok);
    // Written as a negated comparison so that NaN, which compares false with everything, is turned
    // away along with negative numbers.
    if (!ok || !(number >= 0))
        return 1;
    const double bytes = number * factor;
    // Converting a double outside the range of quint64 is undefined in C++, so the limit is tested
    // first. A fraction of a byte is cut off: "1.5" gives 1.
    return bytes >= kByteLimit ? std::numeric_limits<quint64>::max() : quint64(bytes);
}

// Replaces the whole list of search folders, given as paths or file URLs. Results found under the
// old folders no longer apply and are dropped, but only when the list really changed and the
// duplicate mode is the one showing.
void SystemCleanupController::setDuplicateScanRoots(const QStringList& paths)
{
    if (busy())
        return;
    QStringList roots;
    QStringList keys;
    for (const QString& entry : paths) {
        const QString trimmed = entry.trimmed();
        const QUrl url(trimmed, QUrl::TolerantMode);
        // A typed relative folder is the one it names now, never judged later
        // against another working folder.
        const QString path = QFile::decodeName(QByteArray::fromStdString(sys_cleaning::common::AbsolutePath(
            QFile::encodeName(QDir::toNativeSeparators(url.isLocalFile() ? url.toLocalFile() : trimmed))
                .toStdString())));
        // The key serves the comparison alone. Of entries with equal keys the first stays, in its
        // place and with its own spelling.
        const QString key = cleanupPathKey(path);
        if (path.isEmpty() || keys.contains(key))
            continue;
        roots.append(path);
        keys.append(key);
    }
    // Compared in order, so the same folders in another order count as a change, while setting an
    // identical list keeps the results on screen.
    if (roots == m_view.duplicateScanRoots)
        return;
    m_view.duplicateScanRoots = roots;
    // Clearing the list leaves the selected path as it was.
    if (!roots.isEmpty())
        m_view.selectedPath = roots.first();
    emit inputsChanged();
    // In another mode the folders are remembered for later, and the results and plan of that mode
    // are left alone.
    if (m_selectedMode != Duplicate)
        return;
    resetResultData();
    resetCleanPlan();
    setProgress(0);
    setPhase(trVemtra("待分析"));
    setStatusMessage(roots.size() == 1 ? trVemtra("已选择查重位置：%1").arg(roots.first())
                                       : trVemtra("已选择 %1 个查重位置。").arg(roots.size()));
    emit resultsChanged();
}

// Drops results that an option change has made stale. The option setters call it after their own
// busy check and after storing the new value; in another mode it does nothing, so that mode's
// results survive.
void SystemCleanupController::resetDuplicateResult()
{
    if (m_selectedMode != Duplicate)
        return;
    resetResultData();
    setProgress(0);
    setPhase(trVemtra("待分析"));
    emit resultsChanged();
}

void SystemCleanupController::setDuplicateOption(const QString& key, const QVariant& value)
{
    // An equal value returns early as well, so writing back the current setting does not throw
    // away a finished search.
    if (busy() || !kDuplicateOptionKeys.contains(key) || m_duplicateOptions.value(key) == value)
        return;
    // Stored before the reset and the signals, so whoever reacts to them reads the new value.
    m_duplicateOptions.insert(key, value);
    resetDuplicateResult();
    emit optionsChanged();
}

// Keeps the text even when it is no valid size, so a half-typed value is not fought over;
// analyzeDuplicateSearch judges it when a search is asked for.
void SystemCleanupController::setDuplicateMinSizeText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (busy() || trimmed == m_duplicateMinSizeText)
        return;
    m_duplicateMinSizeText = trimmed;
    resetDuplicateResult();
    emit optionsChanged();
}

void SystemCleanupController::setDuplicateSameNameOnly(bool value)
{
    if (busy() || value == m_duplicateSameNameOnly)
        return;
    m_duplicateSameNameOnly = value;
    resetDuplicateResult();
    emit optionsChanged();
}

// Unlike the other options, this one does not discard the results: which files are equal does not
// depend on which one stays, so the model applies the new choice to the groups already found.
void SystemCleanupController::setDuplicateKeepPolicy(const QString& policy)
{
    if (busy() || policy == m_duplicateKeepPolicy || !kKeepPolicies.contains(policy))
        return;
    m_duplicateKeepPolicy = policy;
    if (m_selectedMode == Duplicate)
        m_duplicateResultModel->applyPolicy(policy, false);
    emit optionsChanged();
}

sys_cleaning::DuplicateOptions SystemCleanupController::duplicateFinderOptions() const
{
    // Splits on semicolons, commas and white space: "*.jpg; *.png" gives two patterns. A pattern
    // therefore cannot contain a space.
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    sys_cleaning::DuplicateOptions options;
    for (const QString& root : m_view.duplicateScanRoots)
        options.roots.push_back(utf8(root));
    options.minSizeBytes = parseSizeText(m_duplicateMinSizeText);
    const QString maximum = m_duplicateOptions.value(QStringLiteral("maximum")).toString().trimmed();
    // An empty maximum is passed as 0. analyzeDuplicateSearch refuses a typed 0, so on that path
    // the two cannot be confused.
    options.maxSizeBytes = maximum.isEmpty() ? 0 : parseSizeText(maximum);
    const QString patterns = m_duplicateOptions.value(QStringLiteral("patterns")).toString();
    for (const QString& pattern : patterns.split(separators, Qt::SkipEmptyParts))
        options.includePatterns.push_back(utf8(pattern));
    // The search itself is asked to remove nothing. Files go through deleteDuplicateFiles, which
    // hashes the copies again before each move.
    options.removeDuplicates = false;
    options.moveToQuarantine = false;
    options.sameNameOnly = m_duplicateSameNameOnly;
    options.includeZeroByte = m_duplicateOptions.value(QStringLiteral("zeroByte")).toBool();
    options.followSymlinks = false;
    options.recursive = m_duplicateOptions.value(QStringLiteral("recursive")).toBool();
    options.includeHidden = m_duplicateOptions.value(QStringLiteral("hidden")).toBool();
    options.includeReadOnly = m_duplicateOptions.value(QStringLiteral("readOnly")).toBool();
    options.keepPolicy = utf8(m_duplicateKeepPolicy);
    return options;
}

// Checks the inputs before anything is reset, so a refused search leaves the earlier results
// standing and changes just the status message.
void SystemCleanupController::analyzeDuplicateSearch()
{
    if (m_view.duplicateScanRoots.isEmpty()) {
        setStatusMessage(trVemtra("请先选择需要查重的目录。"));
        return;
    }
    const QString maximum = m_duplicateOptions.value(QStringLiteral("maximum")).toString().trimmed();
    const quint64 minimumBytes = parseSizeText(m_duplicateMinSizeText);
    // Both limits are compared in bytes after parsing: a minimum of "1 MB" with a maximum of "512
    // KB" is 1048576 against 524288 and is refused, while equal limits pass.
    const bool accepted = validSizeText(m_duplicateMinSizeText) &&
                          (maximum.isEmpty() || (validSizeText(maximum) && parseSizeText(maximum) > 0 &&
                                                 parseSizeText(maximum) >= minimumBytes));
    if (!accepted) {
        setStatusMessage(trVemtra("请输入有效的文件大小范围，例如 1 MB；最大值须大于 0 且不小于最小值。"));
        return;
    }
    analyzeDuplicates(duplicateFinderOptions());
}

void SystemCleanupController::analyzeDuplicates(const sys_cleaning::DuplicateOptions& options)
{
    if (busy())
        return;
    resetResultData();
    emit resultsChanged();
    // The options are captured by value, so the worker's copy cannot change under it. The work
    // touches no view state; it returns a delivery, and that one writes the results into the
    // controller.
    const auto work = [this, options](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
        sys_cleaning::DuplicateReport report;
        // Without a factory or a finder the report carries an error and goes the same way as any
        // other, so the failure is shown by finishDuplicateAnalysis.
        if (auto finder = factory ? factory->CreateDuplicateFileAnalysis() : nullptr)
            report = finder->Analyze(options, this);
        else
            report.result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "failed to create sys cleaning factory");
        auto [groups, rows] = duplicateMaps(report);
        // The maps carry the groups now.
        std::vector<sys_cleaning::DuplicateGroup>().swap(report.groups);
        // The lists are moved into the delivery rather than copied, which matters with a large
        // result.
        return [report = std::move(report), groups = std::move(groups),
                rows = std::move(rows)](SystemCleanupController& controller) {
            controller.finishDuplicateAnalysis(report, groups, rows);
        };
    };
    runOperation(Operation::Duplicates, trVemtra("正在查找重复文件"), work);
}

void SystemCleanupController::finishDuplicateAnalysis(const sys_cleaning::DuplicateReport& report,
                                                      const QVariantList& groups, const QVariantList& rows)
{
    m_view.resultKind = modeResultKind(Duplicate);
    // A failure ends here, before any result is stored. What is not ok beyond this point is
    // treated as a cancelled search, whose groups found so far are still shown.
    if (endedInFailure(report.result, trVemtra("查重失败")))
        return;
    const bool cancelled = !report.result.ok;
    m_view.duplicateGroups = groups;
    m_view.resultItems = rows;
    m_view.duplicateFilesExamined = report.filesScanned;
    // The starting value of a running total: finishDuplicateDeletion adds the bytes of each run to
    // it.
    m_view.duplicateBytesMoved = report.removedBytes;
    if (cancelled) {
        // A cancelled search leaves the progress where it stopped instead of jumping to 100.
        setProgress(m_view.progress);
        setPhase(trVemtra("查重已取消（部分结果）"));
    } else {
        setProgress(100);
        setPhase(trVemtra("重复文件扫描完成"));
    }
    setSummary(report.reclaimableBytes, report.removedBytes, report.filesScanned, int(m_view.duplicateGroups.size()));
    QString status = trVemtra("重复文件扫描完成，扫描 %1 个文件，发现 %2 组重复，可释放 %3。")
                         .arg(report.filesScanned)
                         .arg(m_view.duplicateGroups.size())
                         .arg(formatBytes(report.reclaimableBytes));
    // The cancelled text replaces the full one and takes precedence over the note about unreadable
    // places.
    if (cancelled)
        status = trVemtra("已取消，仅显示已完成内容核验的 %1 组重复文件。").arg(m_view.duplicateGroups.size());
    else if (!report.warnings.empty())
        status = trVemtra("%1 部分位置或文件无法读取，已跳过。").arg(status);
    setStatusMessage(status);
    emit resultsChanged();
    emit summaryChanged();
}

// Brings groups, rows and summary back in line after finishDuplicateDeletion has taken files out
// of the groups. Everything derived is worked out again from the group maps, since the finder's
// report is gone by then.
void SystemCleanupController::rebuildDuplicateResultsFromGroups()
{
    m_view.resultItems.clear();
    QVariantList groups;
    int index = 0;
    quint64 total = 0;
    const QString filesKey = QStringLiteral("files");
    for (const QVariant& value : std::as_const(m_view.duplicateGroups)) {
        QVariantMap group = value.toMap();
        const QVariantList files = group.value(filesKey).toList();
        // A lone file has no duplicate left. Skipping its group before the index is raised closes
        // the gap: if the second of three groups goes, the third becomes number 2.
        if (files.size() < 2)
            continue;
        quint64 size = group.value(QStringLiteral("size")).toULongLong();
        // A group map without a size borrows that of its first file, as the copies are equal in
        // content. A group of empty files stays at 0.
        if (size == 0)
            size = files.first().toMap().value(QStringLiteral("size")).toULongLong();
        ++index;
        const QString hash = group.value(QStringLiteral("hash")).toString();
        QVariantList rebuilt;
        for (const QVariant& fileValue : files) {
            QVariantMap file = fileValue.toMap();
            const bool kept = file.value(QStringLiteral("kept")).toBool();
            const bool namedElsewhere = file.value(QStringLiteral("namedElsewhere")).toBool();
            // Worked out from the flags rather than carried over, by the same rule fileMap uses,
            // so a rebuilt row starts out like a fresh one.
            file.insert(QStringLiteral("checked"),
                        !kept && !namedElsewhere && !file.value(QStringLiteral("deleted")).toBool());
            file.insert(QStringLiteral("action"),
                        copyAction(kept, namedElsewhere, file.value(QStringLiteral("otherNames")).toStringList().size()));
            rebuilt.append(file);
            m_view.resultItems.append(flatRow(file, index, hash));
        }
        const quint64 copies = freeingCopies(rebuilt);
        group.insert(QStringLiteral("index"), index);
        group.insert(filesKey, rebuilt);
        group.insert(QStringLiteral("count"), int(rebuilt.size()));
        group.insert(QStringLiteral("size"), size);
        group.insert(QStringLiteral("sizeText"), formatBytes(size));
        group.insert(QStringLiteral("reclaimableText"), formatBytes(size * copies));
        // Three copies of 4 MB with one kept add 8 MB; once one of them is in the Trash, the pair
        // left adds 4 MB.
        total += size * copies;
        groups.append(group);
    }
    // Assigned after the loop, because the loop is still walking the old list.
    m_view.duplicateGroups = groups;
    setProgress(100);
    setPhase(trVemtra("重复文件扫描完成"));
    // The moved bytes and the number of files examined come from the stored view values, as the
    // groups alone cannot tell them.
    setSummary(total, m_view.duplicateBytesMoved, m_view.duplicateFilesExamined, int(groups.size()));
    emit resultsChanged();
    emit summaryChanged();
}

} // namespace ovk
