// Cleaning the checked items of the plan on a worker, and the receipt rows
// and texts of the run.
#include "app/cleanup/SystemCleanupController.h"

#include <algorithm>
#include <map>

#include "app/cleanup/CleanupItemRows.h"
#include "app/cleanup/CleanupResultModel.h"
#include "app/common/ReleaseElsewhere.h"
#include "app/common/Translation.h"

namespace ovk {

namespace {

using sys_cleaning::CleanReceipt;

CleanReceipt noFactoryReceipt()
{
    CleanReceipt receipt;
    receipt.result =
        sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "failed to create sys cleaning factory");
    return receipt;
}

// The receipt's items take the plan's targets over: the plan is used up.
template <typename Feature>
CleanReceipt cleanWith(std::unique_ptr<Feature> feature, sys_cleaning::CleanPlan&& plan,
                       const sys_cleaning::CleanOptions& options, sys_cleaning::IProgress* sink)
{
    return feature ? feature->Clean(std::move(plan), options, sink) : noFactoryReceipt();
}

CleanReceipt runClean(int mode, const sys_cleaning::ISysCleaningFactory* factory, sys_cleaning::CleanPlan&& plan,
                       const sys_cleaning::CleanOptions& options, sys_cleaning::IProgress* sink)
{
    if (!factory)
        return noFactoryReceipt();
    switch (mode) {
    case SystemCleanupController::Deep:
        return cleanWith(factory->CreateDeepCleanup(), std::move(plan), options, sink);
    case SystemCleanupController::Privacy:
        return cleanWith(factory->CreatePrivacyTraceCleanup(), std::move(plan), options, sink);
    case SystemCleanupController::Slim:
        return cleanWith(factory->CreateSystemSlimming(), std::move(plan), options, sink);
    default: return cleanWith(factory->CreateOneClickCleanup(), std::move(plan), options, sink);
    }
}

} // namespace

namespace {

bool selectedForClean(const CleanupRow& row)
{
    return row.checked && row.selectable;
}

} // namespace

void SystemCleanupController::cleanCurrentPlan()
{
    if (busy() || !cleanMode(m_selectedMode))
        return;
    PlanState plan = currentPlan();
    const qsizetype count = std::min(m_view.cleanRows.size(), plan.targets.size());
    const auto rows = m_view.cleanRows.cbegin();
    if (std::none_of(rows, rows + count, selectedForClean)) {
        setStatusMessage(trVemtra("当前没有可执行的清理计划，请先分析。"));
        return;
    }
    // The receipt replaces the plan whatever the run's end, and nothing reads
    // the plan's targets meanwhile: the run takes them over instead of a copy.
    {
        std::lock_guard<std::mutex> lock(m_ruleScanMutex);
        m_view.plan.targets = {};
    }
    cleanPlan(m_selectedMode, m_includeAggressive, m_includeSystemCritical, std::move(plan), m_view.cleanRows);
}

void SystemCleanupController::cleanPlan(int mode, bool allowAggressive, bool allowSystemCritical, PlanState plan,
                                        CleanupRowList rows)
{
    if (busy())
        return;
    m_view.reclaimableText = QStringLiteral("0 B");
    m_view.bytesFreedText = QStringLiteral("0 B");
    emit summaryChanged();

    sys_cleaning::CleanOptions options;
    options.dryRun = false;
    options.allowAggressive = allowAggressive;
    options.allowSystemCritical = allowSystemCritical;
    options.quarantineTrashActions = true;
    options.quarantineInsteadOfDelete = false;
    // The plan and the rows are shared with the GUI thread's copies, which
    // stay unchanged while the run is busy: the checked targets are picked
    // on the worker, and the receipt's rows and their index are made there too.
    auto work = [this, mode, options, plan = std::move(plan),
                 rows = std::move(rows)](const sys_cleaning::ISysCleaningFactory* factory) mutable -> Delivery {
        sys_cleaning::CleanPlan selected;
        selected.createdAt = plan.createdAt;
        selected.roots = std::move(plan.roots);
        // The checked targets, moved up in place over the others.
        selected.targets = std::move(plan.targets).take();
        std::vector<sys_cleaning::CleanTarget>& targets = selected.targets;
        const size_t count = std::min(size_t(rows.size()), targets.size());
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            if (selectedForClean(rows.at(qsizetype(i)))) {
                if (kept != i)
                    targets[kept] = std::move(targets[i]);
                selected.totalBytes += targets[kept++].size;
            }
        }
        targets.erase(targets.begin() + std::ptrdiff_t(kept), targets.end());
        auto finished = std::make_shared<FinishedClean>();
        finished->receipt = runClean(mode, factory, std::move(selected), options, this);
        selected = {};
        finished->rows = receiptRows(finished->receipt);
        finished->index = CleanupResultModel::prepareIndex(&finished->rows, true);
        return [finished](SystemCleanupController& controller) { controller.finishCleanReceipt(std::move(*finished)); };
    };
    runOperation(Operation::Clean, mode == Slim ? trVemtra("正在瘦身") : trVemtra("正在执行清理"), std::move(work));
}

CleanupRowList SystemCleanupController::receiptRows(const CleanReceipt& receipt)
{
    CleanupItemRows maker(CleanupItemRows::Options{});
    CleanupRowList rows;
    rows.reserve(qsizetype(receipt.items.size()));
    for (const sys_cleaning::CleanResult& item : receipt.items)
        rows.append(maker.receiptRow(item));
    return rows;
}

void SystemCleanupController::finishCleanReceipt(FinishedClean&& finished)
{
    const CleanReceipt& receipt = finished.receipt;
    const int mode = m_selectedMode;
    m_view.resultKind = QStringLiteral("receipt");
    // The item rows and the plan the receipt replaces are freed away from
    // the GUI thread.
    PlanTargets planTargets;
    {
        std::lock_guard<std::mutex> lock(m_ruleScanMutex);
        planTargets = std::exchange(m_view.plan.targets, {});
    }
    releaseElsewhere(std::exchange(m_view.cleanRows, std::move(finished.rows)), std::move(planTargets));
    m_cleanupResultModel->offerIndex(std::move(finished.index));
    resetCleanPlan();

    int success = 0;
    int skipped = 0;
    int failed = 0;
    // Folders of which some went and some stayed: neither cleaned nor failed.
    int partial = 0;
    // The most frequent reason of each kind, for the headline; each row keeps its own.
    std::map<std::string, int> skipReasons;
    std::map<std::string, int> failReasons;
    const std::string* firstPartial = nullptr;
    for (const sys_cleaning::CleanResult& item : receipt.items) {
        if (item.skipped) {
            ++skipped;
            if (!item.ok)
                ++skipReasons[item.message];
        } else if (item.ok) {
            ++success;
        } else if (item.partial) {
            if (partial++ == 0)
                firstPartial = &item.message;
        } else {
            ++failed;
            ++failReasons[item.message];
        }
    }
    // The receipt's side list groups its rows by outcome, each with its count.
    const auto outcome = [](const char* category, const char* title, int count) {
        return QVariantMap{{QStringLiteral("category"), QLatin1String(category)},
                           {QStringLiteral("title"), trVemtra(title)},
                           {QStringLiteral("count"), count}};
    };
    m_view.categoryRows = {outcome("success", QT_TRANSLATE_NOOP("Vemtra", "成功"), success),
                           outcome("failed", QT_TRANSLATE_NOOP("Vemtra", "失败"), failed),
                           outcome("skipped", QT_TRANSLATE_NOOP("Vemtra", "跳过"), skipped)};
    if (partial > 0)
        m_view.categoryRows.insert(1, outcome("partial", QT_TRANSLATE_NOOP("Vemtra", "部分清理"), partial));
    const auto commonest = [](const std::map<std::string, int>& reasons) {
        const auto most = std::max_element(reasons.begin(), reasons.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        return most == reasons.end() ? QString() : receiptMessage(most->first);
    };
    const bool cancelled = receipt.result.Is(sys_cleaning::ResultCode::Cancelled);
    // A run that failed before it reached any item (no backend, a refused
    // plan) is not a finished clean: it says so with the backend's reason.
    const bool neverRan = !receipt.result.ok && !cancelled && receipt.items.empty();
    if (cancelled || neverRan) {
        setProgress(m_view.progress);
        if (cancelled)
            setPhase(mode == Slim ? trVemtra("瘦身已取消") : trVemtra("清理已取消"));
        else
            setPhase(mode == Slim ? trVemtra("瘦身失败") : trVemtra("清理失败"));
    } else {
        setProgress(100);
        if (failed > 0)
            setPhase(mode == Slim ? trVemtra("瘦身完成，部分项目失败") : trVemtra("清理完成，部分项目失败"));
        else if (partial > 0)
            setPhase(mode == Slim ? trVemtra("瘦身完成，部分项目未完全清理") : trVemtra("清理完成，部分项目未完全清理"));
        else if (!receipt.receiptFailure.empty())
            setPhase(mode == Slim ? trVemtra("瘦身完成，但回执未写入") : trVemtra("清理完成，但回执未写入"));
        else if (success > 0 && !skipReasons.empty())
            setPhase(mode == Slim ? trVemtra("瘦身完成，部分项目已跳过") : trVemtra("清理完成，部分项目已跳过"));
        else if (success > 0 || skipped == 0)
            setPhase(mode == Slim ? trVemtra("瘦身完成") : trVemtra("清理完成"));
        else
            setPhase(mode == Slim ? trVemtra("评估完成，无可自动瘦身项") : trVemtra("评估完成，无可自动清理项"));
    }
    setSummary(0, receipt.bytesFreed, receipt.items.size(), success);
    if (neverRan) {
        setStatusMessage(i18n::message(toQString(receipt.result.message)));
    } else {
        // Each sentence stands whole in every language.
        QStringList sentences;
        if (receipt.bytesFreedLater > 0)
            sentences.append(trVemtra("另有 %1 在仍打开这些文件的程序关闭它们后才释放。")
                                 .arg(formatBytes(receipt.bytesFreedLater)));
        if (failed > 0)
            sentences.append(trVemtra("失败原因：%1。").arg(commonest(failReasons)));
        if (firstPartial)
            sentences.append(trVemtra("未完全清理：%1。").arg(receiptMessage(*firstPartial)));
        if (!skipReasons.empty())
            sentences.append(trVemtra("跳过原因：%1。").arg(commonest(skipReasons)));
        if (!receipt.receiptFailure.empty())
            sentences.append(trVemtra("回执未能写入，此次清理没有留下记录：%1").arg(i18n::message(toQString(receipt.receiptFailure))));
        const QString tail = sentences.join(QLatin1Char(' '));
        const QString freed = formatBytes(receipt.bytesFreed);
        if (partial > 0) {
            const QString pattern =
                mode == Slim ? trVemtra("瘦身执行完毕：成功 %1 项，部分清理 %2 项，跳过 %3 项，失败 %4 项，已释放 %5。%6")
                             : trVemtra("清理执行完毕：成功 %1 项，部分清理 %2 项，跳过 %3 项，失败 %4 项，已释放 %5。%6");
            setStatusMessage(pattern.arg(success).arg(partial).arg(skipped).arg(failed).arg(freed, tail));
        } else {
            const QString pattern = mode == Slim ? trVemtra("瘦身执行完毕：成功 %1 项，跳过 %2 项，失败 %3 项，已释放 %4。%5")
                                                 : trVemtra("清理执行完毕：成功 %1 项，跳过 %2 项，失败 %3 项，已释放 %4。%5");
            setStatusMessage(pattern.arg(success).arg(skipped).arg(failed).arg(freed, tail));
        }
    }
    emit resultsChanged();
    emit summaryChanged();
    // The receipt's items, one per cleaned file, are freed elsewhere too.
    releaseElsewhere(std::move(finished.receipt.items));
}

} // namespace ovk
