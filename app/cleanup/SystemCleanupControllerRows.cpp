// The clean plan as the page shows it: item rows, category rows, the
// confirmation and analysis texts, and the user's checks on the rows.
#include "app/cleanup/SystemCleanupController.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <map>

#include "app/cleanup/CleanupItemRows.h"
#include "app/cleanup/CleanupPathKey.h"
#include "app/cleanup/CleanupResultModel.h"
#include "app/common/Translation.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace ovk {

namespace {

using sys_cleaning::ActionKind;
using sys_cleaning::CleanTarget;
using sys_cleaning::ItemType;

} // namespace

// Turns the clean plan and its rows into what the page shows, and takes the user's checks back.
// Whether a target counts as reclaimable is decided here once, for the analysis text and for the
// scan worker's totals alike: an unprotected deletion of an admitted risk that is neither a
// registry item nor search index maintenance. The texts and category rows are built on request
// from m_view. Checks go into the rows first and then to m_cleanupResultModel, which keeps the
// selection count used by the confirmation text. Both setters refuse changes while an operation
// runs or a receipt is shown.
bool SystemCleanupController::countsAsReclaimable(const CleanTarget& target, bool includeAggressive,
                                                  bool includeSystemCritical)
{
    return !target.protectedByPolicy && CleanupItemRows::riskAdmitted(target.risk, includeAggressive, includeSystemCritical) &&
           target.action == ActionKind::Delete && !sys_cleaning::features::common::IsSearchIndexMaintenance(target) &&
           target.itemType != ItemType::RegistryKey && target.itemType != ItemType::RegistryValue;
}

QString SystemCleanupController::itemKey(const CleanTarget& target)
{
    return itemKey(toQString(target.path), target.action);
}

// The path goes in by its comparable form, so spellings that cleanupPathKey treats as equal share
// a key. The action is part of it: one path with two actions gives two items. The live scan's
// duplicate filter uses the same pair.
QString SystemCleanupController::itemKey(const QString& path, ActionKind action)
{
    return cleanupPathKey(path) + QLatin1Char('|') + QString::number(int(action));
}

// Read once before a scan starts and copied to the worker, so a setting changed during the scan
// does not affect its rows. Slim ignores the stored setting and always checks automatically.
SystemCleanupController::RowOptions SystemCleanupController::rowOptions() const
{
    RowOptions options;
    options.includeAggressive = m_includeAggressive;
    options.includeSystemCritical = m_includeSystemCritical;
    if (m_selectedMode == Slim) {
        options.autoCheck = true;
    } else {
        const QVariant value = QSettings().value(QStringLiteral("ClientV2/autoCleanRecommended"), true);
        // A value that is not a plain yes or no (text written by hand) keeps
        // the default rather than unchecking everything.
        const QString text = value.toString().trimmed().toLower();
        // The text is trimmed and lowered first: " False " and "0" turn automatic checking off,
        // while "no" or an absent value leaves it on.
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            options.autoCheck = false;
        else
            options.autoCheck = true;
    }
    return options;
}

QVariantList SystemCleanupController::categoriesFromPlan(std::span<const CleanTarget> targets)
{
    CleanupItemRows::CategoryTotals totals;
    CleanupItemRows::addToCategories(totals, targets);
    return CleanupItemRows::categoryRows(totals);
}

// Cleaning modes list every policy category in policy order, with a count of 0 where nothing was
// found, then the rows that belong to no policy. With policies A and B and rows B: 3 and C: 1, the
// result is A: 0, B: 3, C: 1. Other modes and receipts return the stored rows unchanged.
QVariantList SystemCleanupController::categoryItems() const
{
    if (!cleanMode(m_selectedMode) || m_view.resultKind == QLatin1String("receipt"))
        return m_view.categoryRows;
    QVariantList rows;
    QSet<QString> listed;
    for (const QVariant& groupValue : cleanupPolicies()) {
        const QVariantMap group = groupValue.toMap();
        const QString category = group.value(QStringLiteral("category")).toString();
        int count = 0;
        for (const QVariant& rowValue : m_view.categoryRows) {
            const QVariantMap row = rowValue.toMap();
            if (row.value(QStringLiteral("category")).toString() == category) {
                count = row.value(QStringLiteral("count")).toInt();
                break;
            }
        }
        // A fresh row with the policy's title; it carries just these three fields, whereas the
        // rows appended below keep all of theirs.
        rows.append(QVariantMap{{QStringLiteral("category"), category},
                                {QStringLiteral("title"), group.value(QStringLiteral("title"))},
                                {QStringLiteral("count"), count}});
        listed.insert(category);
    }
    for (const QVariant& rowValue : m_view.categoryRows) {
        if (!listed.contains(rowValue.toMap().value(QStringLiteral("category")).toString()))
            rows.append(rowValue);
    }
    return rows;
}

QString SystemCleanupController::selectedCleanDetails() const
{
    constexpr int kListed = 200;
    const CleanupItemRows::Keys& k = CleanupItemRows::keys();
    QStringList lines;
    const CleanupRowList& rows = m_view.cleanRows;
    // Looks through all rows rather than the listed ones, so the notice appears even when the
    // index row lies beyond the first 200.
    if (std::any_of(rows.cbegin(), rows.cend(), [](const CleanupRow& row) { return row.checked && row.indexMaintenance; }))
        lines.append(trVemtra("包含 Windows 搜索索引重建：搜索结果会暂时不完整，Windows 会在后台重新索引。该占用不会全部作为可释放空间；以核实的减少量为准。\n"));
    // Only the listed rows' texts are made.
    int listed = 0;
    for (const CleanupRow& item : rows) {
        if (listed >= kListed)
            break;
        if (!item.checked || !item.selectable)
            continue;
        const QVariantMap row = CleanupItemRows::map(item);
        QString heading = QStringLiteral("%1 · %2 · %3")
                              .arg(row.value(k.title).toString(), row.value(k.action).toString(),
                                   row.value(k.risk).toString());
        const QString age = row.value(k.ageText).toString();
        if (!age.isEmpty())
            heading += QStringLiteral(" · ") + age;
        lines.append(heading + QLatin1Char('\n') + row.value(k.path).toString());
        ++listed;
    }
    // The total comes from the model, so rows past the limit need no texts: with 250 selected and
    // 200 listed, 50 are reported as remaining.
    const int remaining = m_cleanupResultModel->selectedCount() - listed;
    if (remaining > 0)
        lines.append(trVemtra("另有 %n 个勾选项目也将处理；完整项目可在结果列表中查看。", remaining));
    return lines.join(QStringLiteral("\n\n"));
}

QString SystemCleanupController::analysisDetails() const
{
    // Held until the text is complete, because the plan is read throughout; finishCleanAnalysis
    // replaces its contents under the same mutex.
    std::lock_guard<std::mutex> lock(m_ruleScanMutex);
    quint64 cleanable = 0;
    quint64 reportOnly = 0;
    // Keyed by the finished heading, so targets with the same title, source folder and kind add up
    // to one entry, and the entries come out sorted by that text. One rule can appear twice, as
    // cleanable and as report only.
    std::map<QString, quint64> groups;
    for (const CleanTarget& target : m_view.plan.targets) {
        const bool counts = countsAsReclaimable(target, m_includeAggressive, m_includeSystemCritical);
        (counts ? cleanable : reportOnly) += target.size;
        const QString group = (counts ? trVemtra("%1（可清理）\n%2") : trVemtra("%1（仅报告 / 需单独处理）\n%2"))
                                  .arg(ruleTitle(toQString(target.ruleId), toQString(target.displayName)),
                                       QDir::toNativeSeparators(toQString(target.sourceRoot)));
        groups[group] += target.size;
    }
    QStringList lines;
    lines.append(trVemtra("候选文件总大小：%1\n预计可清理：%2\n仅报告 / 需单独处理：%3")
                     .arg(formatBytes(cleanable + reportOnly), formatBytes(cleanable), formatBytes(reportOnly)));
    lines.append(trVemtra("临时目录按文件扫描，包含安装包、压缩包和无扩展名文件；不跨越目录链接。占用中或无权限的文件可能无法删除，最终以清理回执为准。回执仅记录核实的占用减少。"));
    for (const auto& [text, bytes] : groups)
        lines.append(text + QLatin1Char('\n') + formatBytes(bytes));
    if (!m_view.plan.warnings.empty()) {
        const QLatin1String denied("scan-access-denied: ");
        const QLatin1String readError("scan-read-error: ");
        QStringList warnings;
        for (const std::string& warning : m_view.plan.warnings) {
            const QString text = toQString(warning);
            // The backend's prefix is cut off and the rest goes into a translated sentence:
            // "scan-access-denied: /var/x" shows only /var/x. Warnings with neither prefix go
            // through the general message lookup.
            if (text.startsWith(denied))
                warnings.append(trVemtra("无权读取：%1").arg(text.mid(denied.size())));
            else if (text.startsWith(readError))
                warnings.append(trVemtra("读取失败：%1").arg(text.mid(readError.size())));
            else
                warnings.append(i18n::message(text));
        }
        lines.append(trVemtra("以下位置存在读取或保护限制，结果可能不完整。无法读取的文件大小未计入；权限不足时可以 root 身份重新扫描：\n\n%1")
                         .arg(warnings.join(QStringLiteral("\n\n"))));
    }
    return lines.join(QStringLiteral("\n\n"));
}

void SystemCleanupController::setCleanItemChecked(int row, bool checked)
{
    // The row number comes from outside, so it is checked against the current list before use.
    if (busy() || m_view.resultKind == QLatin1String("receipt") || row < 0 || row >= m_view.cleanRows.size())
        return;
    const CleanupRow& current = m_view.cleanRows.at(row);
    if (!current.selectable || current.checked == checked)
        return;
    m_view.cleanRows[row].checked = checked;
    // The row is already changed when the model is told. The test above lets only real changes
    // through, so !checked is the old state and the model can adjust its selection by this one
    // row.
    m_cleanupResultModel->selectionChanged(row, !checked, checked);
    emitResultsWithoutReset();
}

void SystemCleanupController::setAllCleanItemsChecked(bool checked)
{
    if (busy() || m_view.resultKind == QLatin1String("receipt"))
        return;
    for (CleanupRow& row : m_view.cleanRows) {
        // Rows that cannot be selected keep their state, whichever way the others are set.
        if (row.selectable)
            row.checked = checked;
    }
    // One refresh after the loop stands in for a selectionChanged call per row, which matters with
    // very long lists.
    m_cleanupResultModel->refreshSelection();
    emitResultsWithoutReset();
}

} // namespace ovk
