#include "app/cleanup/CleanupItemRows.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <vector>

#include "app/cleanup/SystemCleanupController.h"
#include "app/common/Translation.h"
#include "platform/UserAccess.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace ovk {

namespace {

using sys_cleaning::ActionKind;
using sys_cleaning::CleanTarget;
using sys_cleaning::ItemType;
using sys_cleaning::RiskLevel;

QString fileNameFromPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QString sizeText(const CleanTarget& target)
{
    if (!target.sizeKnown)
        return trVemtra("待系统评估");
    const QString bytes = SystemCleanupController::formatBytes(target.size);
    return target.sizePartial ? trVemtra("至少 %1").arg(bytes) : bytes;
}

// How long an item judged by its age has gone unused, in whole days.
QString ageText(const CleanTarget& target)
{
    if (target.lastUsedSeconds == 0)
        return QString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 days = std::max<qint64>(0, (now - qint64(target.lastUsedSeconds)) / 86400);
    return trVemtra("%n 天未使用", days);
}

// Why the current user cannot remove a file-system item; empty when it can
// (or when that cannot be told beforehand).
QString rightText(const CleanTarget& target, bool index)
{
    if (index || target.itemType == ItemType::RegistryKey || target.itemType == ItemType::RegistryValue)
        return QString();
    switch (vemtra::platform::removalRight(target.path)) {
    case vemtra::platform::RemovalRight::NeedsRoot: return trVemtra("需要 root 权限");
    case vemtra::platform::RemovalRight::OtherUsersFile: return trVemtra("其他用户的文件");
    default: return QString();
    }
}

} // namespace

const CleanupItemRows::Keys& CleanupItemRows::keys()
{
    static const Keys made;
    return made;
}

QVariantMap CleanupItemRows::row(const CleanTarget& target)
{
    return row(target, SystemCleanupController::toQString(target.path));
}

QVariantMap CleanupItemRows::row(const CleanTarget& target, const QString& path)
{
    const Keys& k = keys();
    const bool index = sys_cleaning::features::common::IsSearchIndexMaintenance(target);
    const QString sourceRoot = text(target.sourceRoot);
    const QString category = text(target.category);
    bool selectable = !target.protectedByPolicy &&
                      riskAdmitted(target.risk, m_options.includeAggressive, m_options.includeSystemCritical) &&
                      (target.action == ActionKind::Delete || target.action == ActionKind::Trash || index);
    // A plan may hold hundreds of thousands of rows: each map is filled in
    // key order at the end of the tree, so no entry is searched for.
    std::map<QString, QVariant> entries;
    const auto add = [&entries](const QString& key, QVariant&& value) {
        entries.emplace_hint(entries.end(), key, std::move(value));
    };
    add(k.action, index ? trVemtra("重建索引") : actionText(target.action));
    add(k.ageText, ageText(target));
    // Offered, but not checked: a clean by this user would only fail.
    const QString right = selectable ? rightText(target, index) : QString();
    add(k.category, category);
    add(k.categoryText, categoryTitle(category));
    add(k.checked, selectable && !index && m_options.autoCheck && right.isEmpty());
    add(k.confidence, int(target.confidence));
    add(k.directoryPath, target.itemType == ItemType::Directory ? path : sourceRoot);
    add(k.indexMaintenance, index);
    add(k.path, path);
    add(k.pattern, text(target.matchedPattern));
    add(k.protectedByPolicy, target.protectedByPolicy);
    add(k.reason, index ? trVemtra("可单独勾选重建。Windows 将重新创建搜索索引，期间搜索结果可能不完整；后台索引会再次占用空间。回执只计核实的减少量。")
                        : note(target.reason));
    add(k.requiresElevation, target.requiresElevation);
    add(k.rightText, right);
    add(k.risk, riskText(target.risk));
    add(k.ruleId, text(target.ruleId));
    add(k.selectable, selectable);
    add(k.size, qulonglong(target.size));
    add(k.sizeKnown, target.sizeKnown);
    add(k.sizePartial, target.sizePartial);
    add(k.sizeText, sizeText(target));
    add(k.sourceRoot, sourceRoot);
    add(k.title, title(target, path));
    return QVariantMap(std::move(entries));
}

QVariantList CleanupItemRows::rows(const QList<CleanTarget>& targets)
{
    QVariantList result;
    result.reserve(targets.size());
    for (const CleanTarget& target : targets)
        result.append(row(target));
    return result;
}

const QString& CleanupItemRows::text(const std::string& utf8)
{
    auto found = m_texts.find(utf8);
    if (found == m_texts.end())
        found = m_texts.insert(utf8, SystemCleanupController::toQString(utf8));
    return found.value();
}

QString CleanupItemRows::title(const CleanTarget& target, const QString& path)
{
    const QString known = SystemCleanupController::ruleTitle(text(target.ruleId), QString());
    if (!known.isEmpty())
        return known;
    return target.displayName.empty() ? fileNameFromPath(path) : text(target.displayName);
}

const QString& CleanupItemRows::riskText(sys_cleaning::RiskLevel risk)
{
    auto found = m_riskTexts.find(int(risk));
    if (found == m_riskTexts.end())
        found = m_riskTexts.insert(int(risk), SystemCleanupController::riskText(risk));
    return found.value();
}

const QString& CleanupItemRows::actionText(ActionKind action)
{
    auto found = m_actionTexts.find(int(action));
    if (found == m_actionTexts.end())
        found = m_actionTexts.insert(int(action), SystemCleanupController::actionText(action));
    return found.value();
}

const QString& CleanupItemRows::categoryTitle(const QString& key)
{
    auto found = m_categoryTitles.find(key);
    if (found == m_categoryTitles.end())
        found = m_categoryTitles.insert(key, SystemCleanupController::categoryText(key));
    return found.value();
}

const QString& CleanupItemRows::note(const std::string& utf8)
{
    auto found = m_notes.find(utf8);
    if (found == m_notes.end())
        found = m_notes.insert(utf8, i18n::message(SystemCleanupController::toQString(utf8)));
    return found.value();
}

bool CleanupItemRows::riskAdmitted(RiskLevel risk, bool includeAggressive, bool includeSystemCritical)
{
    if (risk == RiskLevel::Aggressive)
        return includeAggressive;
    if (risk == RiskLevel::SystemCritical)
        return includeSystemCritical;
    return true;
}

void CleanupItemRows::addToCategories(CategoryTotals& totals, const QList<CleanTarget>& targets)
{
    std::string lastCategory;
    QPair<int, quint64>* last = nullptr;
    for (const CleanTarget& target : targets) {
        if (!last || target.category != lastCategory) {
            lastCategory = target.category;
            last = &totals[SystemCleanupController::toQString(target.category)];
        }
        last->first += 1;
        last->second += target.size;
    }
}

QVariantList CleanupItemRows::categoryRows(const CategoryTotals& totals)
{
    // The map walks its keys in ascending order; the stable sort keeps that
    // order among equal totals.
    std::vector<std::pair<QString, QPair<int, quint64>>> ordered;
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
