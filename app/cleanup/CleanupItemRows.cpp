/*
 * Packs clean targets and clean results into compact CleanupRow values, and expands a row into a
 * QVariantMap of translated texts when a view asks for it. For a target, row() settles whether it
 * can be selected, then whether the user may remove it, then whether it starts checked, each step
 * building on the one before. Strings pass through two caches held by the object, one per single
 * text and one per group of five, so rows share them. The caches have no lock, so an object must
 * be used by one thread at a time. The static functions keep no such state and also total bytes
 * per category.
 */
#include "app/cleanup/CleanupItemRows.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "app/cleanup/SystemCleanupController.h"
#include "app/common/FileNameText.h"
#include "app/common/LocalPath.h"
#include "app/common/Translation.h"
#include "platform/UserAccess.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace ovk {

namespace {

using sys_cleaning::ActionKind;
using sys_cleaning::CleanTarget;
using sys_cleaning::ItemType;
using sys_cleaning::RiskLevel;

QString sizeText(const CleanupRow& row)
{
    // An unknown size wins over a partial one: the number is then not shown at all. A partial size
    // is shown as a lower bound.
    if (!row.sizeKnown)
        return trVemtra("待系统评估");
    const QString bytes = SystemCleanupController::formatBytes(row.size);
    return row.sizePartial ? trVemtra("至少 %1").arg(bytes) : bytes;
}

// How long an item judged by its age has gone unused, in whole days.
QString ageText(const CleanupRow& row)
{
    // Zero means that no last use was recorded, so no age is shown.
    if (row.lastUsedSeconds == 0)
        return QString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The signed conversion lets a time in the future give a negative difference, which is raised
    // to 0. Part days are dropped: 200000 seconds / 86400 gives 2 days.
    const qint64 days = std::max<qint64>(0, (now - qint64(row.lastUsedSeconds)) / 86400);
    return trVemtra("%n 天未使用", days);
}

// Why the current user cannot remove a file-system item; Allowed when it
// can (or when that cannot be told beforehand).
CleanupRow::Right removalRight(const CleanTarget& target, bool index)
{
    // Registry items and index maintenance have no file whose removal rights could be looked up,
    // so they count as allowed.
    if (index || target.itemType == ItemType::RegistryKey || target.itemType == ItemType::RegistryValue)
        return CleanupRow::Right::Allowed;
    switch (vemtra::platform::removalRight(target.path)) {
    case vemtra::platform::RemovalRight::NeedsRoot: return CleanupRow::Right::NeedsRoot;
    case vemtra::platform::RemovalRight::OtherUsersFile: return CleanupRow::Right::OtherUsersFile;
    default: return CleanupRow::Right::Allowed;
    }
}

QString rightText(CleanupRow::Right right)
{
    switch (right) {
    case CleanupRow::Right::NeedsRoot: return trVemtra("需要 root 权限");
    case CleanupRow::Right::OtherUsersFile: return trVemtra("其他用户的文件");
    default: return QString();
    }
}

// Picks the first name that is there: for a trash entry the last part of its display name, then
// the title known for the rule, then the display name, then the last part of the path. Trash
// entries come first because a rule title would give them all the same name.
QString rowTitle(const CleanupRow& row)
{
    if (row.namedEntry && !row.texts->displayName.isEmpty())
        return fileNameFromPath(row.texts->displayName);
    // The empty fallback makes an unknown rule come back as an empty text, which sends the search
    // on to the next choice.
    const QString known = SystemCleanupController::ruleTitle(row.texts->ruleId, QString());
    if (!known.isEmpty())
        return known;
    const QString& name = row.texts->displayName;
    return name.isEmpty() ? fileNameFromPath(row.path) : name;
}

} // namespace

const CleanupItemRows::Keys& CleanupItemRows::keys()
{
    // Built at the first call and then shared; C++ makes this initialization safe when several
    // threads arrive at once.
    static const Keys made;
    return made;
}

CleanupRow CleanupItemRows::row(const CleanTarget& target)
{
    return row(target, SystemCleanupController::toQString(target.path));
}

// Takes the path as given and does not compare it with target.path, so the caller must pass the
// text of the same target. The rights check further down still uses target.path itself.
CleanupRow CleanupItemRows::row(const CleanTarget& target, const QString& path)
{
    CleanupRow row;
    row.indexMaintenance = sys_cleaning::features::common::IsSearchIndexMaintenance(target);
    row.path = path;
    // Shared with other rows whose five texts are equal, so a row holds one pointer instead of
    // five strings.
    row.texts = texts(target.ruleId, target.displayName, target.category, target.sourceRoot, target.matchedPattern);
    row.folderItem = target.itemType == ItemType::Directory;
    row.namedEntry = target.itemType == ItemType::TrashEntry;
    if (!target.reason.empty())
        row.note = text(target.reason);
    row.size = target.size;
    row.lastUsedSeconds = target.lastUsedSeconds;
    row.confidence = target.confidence;
    // Action and risk are stored as one byte each and cast back to their enums in itemMap(), so
    // the enum values must stay within 0 to 255.
    row.action = quint8(target.action);
    row.risk = quint8(target.risk);
    row.sizeKnown = target.sizeKnown;
    row.sizePartial = target.sizePartial;
    row.requiresElevation = target.requiresElevation;
    row.protectedByPolicy = target.protectedByPolicy;
    // Three conditions must hold: no policy protection, a risk level that the options admit, and
    // an action of Delete or Trash. Index maintenance passes the last one whatever its action is.
    // An Aggressive target with includeAggressive off still becomes a row, but one that cannot be
    // selected.
    row.selectable = !target.protectedByPolicy &&
                     riskAdmitted(target.risk, m_options.includeAggressive, m_options.includeSystemCritical) &&
                     (target.action == ActionKind::Delete || target.action == ActionKind::Trash || row.indexMaintenance);
    // Offered, but not checked: a clean by this user would only fail.
    row.right = row.selectable ? removalRight(target, row.indexMaintenance) : CleanupRow::Right::Allowed;
    // Index maintenance can be selected but never starts checked, so the user has to choose it.
    // This line must follow the two above, as it reads both selectable and right.
    row.checked = row.selectable && !row.indexMaintenance && m_options.autoCheck &&
                  row.right == CleanupRow::Right::Allowed;
    return row;
}

// In a receipt, size holds the bytes freed, while the size the item had before goes to
// originalSize. Source root and pattern stay empty, as receiptMap() does not read them.
CleanupRow CleanupItemRows::receiptRow(const sys_cleaning::CleanResult& item)
{
    CleanupRow row;
    row.kind = CleanupRow::Kind::Receipt;
    // A receipt's row names the entry by its bytes, a name that is no UTF-8
    // included.
    row.path = fileNameText(item.target.path);
    // texts() takes references to std::string; one lasting empty string serves for both unused
    // parts without building a new one per row.
    static const std::string none;
    row.texts = texts(item.target.ruleId, item.target.displayName, item.target.category, none, none);
    row.namedEntry = item.target.itemType == ItemType::TrashEntry;
    row.note = text(item.message);
    row.backupPath = fileNameText(item.backupPath);
    row.size = item.bytesFreed;
    row.originalSize = item.target.size;
    row.freedLater = item.bytesFreedLater;
    row.ok = item.ok;
    row.skipped = item.skipped;
    row.partial = item.partial;
    return row;
}

QVariantMap CleanupItemRows::map(const CleanupRow& row)
{
    // row() leaves kind at its default, so whatever is not marked as a receipt is mapped as an
    // item.
    return row.kind == CleanupRow::Kind::Receipt ? receiptMap(row) : itemMap(row);
}

QVariantList CleanupItemRows::maps(const CleanupRowList& rows)
{
    QVariantList result;
    result.reserve(rows.size());
    for (const CleanupRow& row : rows)
        result.append(map(row));
    return result;
}

// Static, and it works from the row alone: translated texts are made anew at each call, so a
// change of language shows at the next read without rebuilding the rows. For index maintenance the
// action and the reason are replaced by fixed texts, and the row's own note is not shown.
QVariantMap CleanupItemRows::itemMap(const CleanupRow& row)
{
    const Keys& k = keys();
    const bool index = row.indexMaintenance;
    const auto action = sys_cleaning::ActionKind(row.action);
    return QVariantMap{
        {k.action, index ? trVemtra("重建索引") : SystemCleanupController::actionText(action)},
        {k.ageText, ageText(row)},
        {k.category, row.texts->category},
        {k.categoryText, SystemCleanupController::categoryText(row.texts->category)},
        {k.checked, row.checked},
        {k.confidence, int(row.confidence)},
        {k.directoryPath, row.directory()},
        {k.indexMaintenance, index},
        {k.path, row.path},
        {k.pattern, row.texts->pattern},
        {k.protectedByPolicy, row.protectedByPolicy},
        {k.reason, index ? trVemtra("可单独勾选重建。Windows 将重新创建搜索索引，期间搜索结果可能不完整；后台索引会再次占用空间。回执只计核实的减少量。")
                         : i18n::message(row.note)},
        {k.requiresElevation, row.requiresElevation},
        {k.rightText, rightText(row.right)},
        {k.risk, SystemCleanupController::riskText(sys_cleaning::RiskLevel(row.risk))},
        {k.ruleId, row.texts->ruleId},
        {k.selectable, row.selectable},
        {k.size, qulonglong(row.size)},
        {k.sizeKnown, row.sizeKnown},
        {k.sizePartial, row.sizePartial},
        {k.sizeText, sizeText(row)},
        {k.sourceRoot, row.texts->sourceRoot},
        {k.title, rowTitle(row)},
    };
}

// The freed bytes appear under both sizeText and freedText, so a view written for item rows finds
// its size key here as well. The note of the result is used as the message unless the item
// succeeded with space still to be released.
QVariantMap CleanupItemRows::receiptMap(const CleanupRow& row)
{
    const QString freed = SystemCleanupController::formatBytes(row.size);
    const QString freedLater = SystemCleanupController::formatBytes(row.freedLater);
    // A removed file another program still holds open gives its space back
    // only when that program closes it.
    const QString message = row.ok && row.freedLater > 0
                                ? trVemtra("已清理；其它程序仍打开着它，关闭后才释放 %1").arg(freedLater)
                                : SystemCleanupController::receiptMessage(row.note.toStdString());
    return QVariantMap{{QStringLiteral("title"), rowTitle(row)},
                       {QStringLiteral("path"), row.path},
                       {QStringLiteral("categoryText"), SystemCleanupController::categoryText(row.texts->category)},
                       {QStringLiteral("sizeText"), freed},
                       {QStringLiteral("originalSizeText"), SystemCleanupController::formatBytes(row.originalSize)},
                       {QStringLiteral("freedText"), freed},
                       {QStringLiteral("freedLater"), qulonglong(row.freedLater)},
                       {QStringLiteral("freedLaterText"), freedLater},
                       {QStringLiteral("ok"), row.ok},
                       {QStringLiteral("skipped"), row.skipped},
                       {QStringLiteral("partial"), row.partial},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("backupPath"), row.backupPath}};
}

// Converts a text at its first use and returns the cached copy afterwards. The reference points
// into the hash, and a later insertion may move its entries, so callers copy the value at once.
const QString& CleanupItemRows::text(const std::string& utf8)
{
    auto found = m_texts.find(utf8);
    if (found == m_texts.end())
        found = m_texts.insert(utf8, SystemCleanupController::toQString(utf8));
    return found.value();
}

// Finds or makes the shared object for a combination of five texts. The returned reference is to
// m_lastTexts, which the next call may replace; callers copy the shared pointer into their row,
// and that keeps the object alive.
const std::shared_ptr<const CleanupRowTexts>& CleanupItemRows::texts(const std::string& ruleId,
                                                                     const std::string& displayName,
                                                                     const std::string& category,
                                                                     const std::string& sourceRoot,
                                                                     const std::string& pattern)
{
    // A plan lists the items of one rule and root together: most rows ask
    // for the texts the row before them got.
    const std::string* parts[] = {&ruleId, &displayName, &category, &sourceRoot, &pattern};
    // The null test matters at the first call: m_lastKey then holds five empty strings, which
    // would match five empty arguments although no object exists yet.
    if (m_lastTexts && std::equal(std::begin(parts), std::end(parts), m_lastKey.begin(),
                                  [](const std::string* part, const std::string& last) { return *part == last; }))
        return m_lastTexts;
    // A zero byte after each part keeps different splits apart: "ab" and "c" become ab\0c\0, while
    // "a" and "bc" become a\0bc\0. Joined without it, both would be abc and share the wrong texts.
    std::string key;
    for (size_t i = 0; i < std::size(parts); ++i) {
        m_lastKey[i] = *parts[i];
        key.append(*parts[i]).push_back('\0');
    }
    // operator[] adds an empty pointer for a new key, so the test below tells a first use from a
    // repeated one.
    auto& made = m_rowTexts[key];
    if (!made) {
        made = std::make_shared<const CleanupRowTexts>(CleanupRowTexts{
            text(ruleId), text(displayName), text(category), text(sourceRoot), text(pattern)});
    }
    m_lastTexts = made;
    return m_lastTexts;
}

// Just two levels depend on an option; any other risk level is admitted.
bool CleanupItemRows::riskAdmitted(RiskLevel risk, bool includeAggressive, bool includeSystemCritical)
{
    if (risk == RiskLevel::Aggressive)
        return includeAggressive;
    if (risk == RiskLevel::SystemCritical)
        return includeSystemCritical;
    return true;
}

// Keeps a pointer to the total of the current category, so a run of targets in one category needs
// a single conversion and map lookup. Targets in mixed order still add up correctly, with more
// lookups.
void CleanupItemRows::addToCategories(CategoryTotals& totals, std::span<const CleanTarget> targets)
{
    std::string lastCategory;
    QPair<int, quint64>* last = nullptr;
    for (const CleanTarget& target : targets) {
        // The pointer test is needed for a first target with an empty category: it equals the
        // initial lastCategory, and last would be used while still null.
        if (!last || target.category != lastCategory) {
            lastCategory = target.category;
            last = &totals[SystemCleanupController::toQString(target.category)];
        }
        last->first += 1;
        last->second += target.size;
    }
}

void CleanupItemRows::addToCategories(CategoryTotals& totals, const QString& category, quint64 bytes)
{
    QPair<int, quint64>& total = totals[category];
    total.first += 1;
    total.second += bytes;
}

QVariantList CleanupItemRows::categoryRows(const CategoryTotals& totals)
{
    // The map walks its keys in ascending order; the stable sort keeps that
    // order among equal totals.
    std::vector<std::pair<QString, QPair<int, quint64>>> ordered;
    // With totals a=5, b=9 and c=5 the list is collected as a, b, c and sorted to b, a, c.
    for (auto it = totals.constBegin(); it != totals.constEnd(); ++it)
        ordered.emplace_back(it.key(), it.value());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    QVariantList rows;
    for (const auto& [key, summary] : ordered) {
        rows.append(QVariantMap{{QStringLiteral("category"), key},
                                {QStringLiteral("title"), SystemCleanupController::categoryText(key)},
                                {QStringLiteral("count"), summary.first},
                                {QStringLiteral("sizeText"), SystemCleanupController::formatBytes(summary.second)}});
    }
    return rows;
}

} // namespace ovk
