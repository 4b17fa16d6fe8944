// Rule scans of the four cleaning modes: the worker, the live updates that
// are buffered and flushed into rows, and the finished report.
#include "app/cleanup/SystemCleanupController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <mutex>

#include "app/cleanup/CleanupPathKey.h"
#include "app/cleanup/CleanupResultModel.h"
#include "app/common/GuiHop.h"
#include "app/common/ReleaseElsewhere.h"
#include "app/common/Translation.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/PrivacyTraceCleanupFeature.h"

namespace ovk {

namespace {

using sys_cleaning::AnalysisReport;
using sys_cleaning::CleanTarget;

constexpr int kFlushDelayMs = 100;
// A rule may find hundreds of thousands of items at once: its update reaches
// the GUI thread in slices, and one flush applies at most this many items
// before it lets the event loop run and goes on right after.
constexpr qsizetype kLiveSlice = 2048;
constexpr qsizetype kFlushBudget = 2048;

// The clipboard as the privacy scan sees it: whether it held text or files
// when the scan started, read on the GUI thread.
class ClipboardSnapshot final : public sys_cleaning::features::IClipboardProbe {
public:
    explicit ClipboardSnapshot(bool holds)
        : m_holds(holds)
    {
    }
    bool HoldsTextOrFileList() const override { return m_holds; }

private:
    bool m_holds;
};

bool clipboardHoldsTextOrFiles()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && ((data->hasText() && !data->text().isEmpty()) || data->hasUrls());
}

AnalysisReport loadErrorReport(const sys_cleaning::Result& result)
{
    AnalysisReport report;
    report.result = result;
    return report;
}

AnalysisReport noFactoryReport()
{
    return loadErrorReport(
        sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "failed to create sys cleaning factory"));
}

template <typename Feature>
AnalysisReport analyzeWith(std::unique_ptr<Feature> feature, const sys_cleaning::AnalyzeOptions& options,
                           sys_cleaning::IProgress* sink)
{
    if (!feature)
        return noFactoryReport();
    const sys_cleaning::Result loaded = feature->LoadRules(options.rulesDirectory);
    if (!loaded.ok)
        return loadErrorReport(loaded);
    return feature->Analyze(options, sink);
}

// The mode's feature, with its rules loaded, run over the options.
AnalysisReport analyzeMode(int mode, const sys_cleaning::ISysCleaningFactory* factory,
                           const sys_cleaning::AnalyzeOptions& options, sys_cleaning::IProgress* sink,
                           bool clipboardHolds)
{
    if (!factory)
        return noFactoryReport();
    switch (mode) {
    case SystemCleanupController::Deep: return analyzeWith(factory->CreateDeepCleanup(), options, sink);
    case SystemCleanupController::Privacy: {
        auto feature = factory->CreatePrivacyTraceCleanup();
        if (feature)
            feature->SetClipboardProbe(std::make_shared<ClipboardSnapshot>(clipboardHolds));
        return analyzeWith(std::move(feature), options, sink);
    }
    case SystemCleanupController::Slim: return analyzeWith(factory->CreateSystemSlimming(), options, sink);
    default: return analyzeWith(factory->CreateOneClickCleanup(), options, sink);
    }
}

// The worker's side of one scan's live results: the items already passed on
// (the duplicate filter) and the row maker, whose texts per rule the final
// rows share with the live ones. The final rows are made from the plan
// itself: keeping every live row for them cost more memory and time than
// making them again. Shared with the relay the backend holds; a backend that calls the relay
// after its scan ended meets a relay of an old generation, whose updates the
// controller drops.
struct LiveRelay {
    explicit LiveRelay(const CleanupItemRows::Options& options)
        : rows(options)
    {
    }

    // False when the item was passed on before. Keyed as itemKey() is, by
    // place and action, without making that text for every item: a path
    // already in its comparable form is kept shared.
    bool admit(const QString& path, sys_cleaning::ActionKind action)
    {
        QSet<QString>& seen = seenPlaces[int(action)];
        const qsizetype before = seen.size();
        seen.insert(cleanupPathKey(path));
        return seen.size() != before;
    }

    void forget()
    {
        seenPlaces = {};
    }

    std::mutex mutex;
    CleanupItemRows rows;
    QHash<int, QSet<QString>> seenPlaces;
};

std::vector<std::string> toUtf8List(const QStringList& texts)
{
    std::vector<std::string> result;
    for (const QString& text : texts)
        result.push_back(text.toStdString());
    return result;
}

} // namespace

void SystemCleanupController::analyzeCleanMode(int mode, bool includeAggressive, bool includeSystemCritical)
{
    sys_cleaning::AnalyzeOptions options;
    options.rulesDirectory = rulesDirectory().toStdString();
    if (mode == Deep) {
        options.scopePaths = toUtf8List(m_deepScanRoots);
        if (!m_view.selectedPath.isEmpty())
            options.extraRoots.push_back(sys_cleaning::common::AbsolutePath(m_view.selectedPath.toStdString()));
    }
    options.excludedRuleIds = toUtf8List(m_uncheckedRules[size_t(mode)]);
    options.includeAggressive = includeAggressive;
    options.includeSystemCritical = includeSystemCritical;

    const RowOptions rows = rowOptions();
    const Generation::Token generation = m_analysisGeneration.current();
    const QPointer<SystemCleanupController> guard(this);
    const bool clipboardHolds = mode == Privacy && clipboardHoldsTextOrFiles();

    const auto work = [this, guard, mode, options, rows, generation, includeAggressive, includeSystemCritical,
                       clipboardHolds](const sys_cleaning::ISysCleaningFactory* factory) mutable -> Delivery {
        const auto relay = std::make_shared<LiveRelay>(rows);
        options.onRuleUpdate = [this, guard, generation, relay, mode, includeAggressive,
                                includeSystemCritical](const sys_cleaning::RuleScanUpdate& update) {
            if (IsCancelled())
                return;
            const auto send = [&guard, generation](LiveUpdate&& live) {
                hopTo(guard, [generation, live = std::move(live)](SystemCleanupController* controller) mutable {
                    controller->receiveLiveUpdate(generation, std::move(live));
                });
            };
            std::lock_guard<std::mutex> lock(relay->mutex);
            // Rows are made here, for new items only; a rule that found
            // hundreds of thousands of items reaches the GUI thread in slices,
            // each saying how far the scan is once it is shown.
            const size_t total = update.targetCount;
            const double ruleIndex = double(m_ruleIndex.load());
            const quint64 ruleCount = m_ruleCount.load();
            const auto started = [&update](LiveUpdate& live, size_t left) {
                live.ruleId = update.ruleId;
                live.completed = update.completed;
                live.rows.reserve(qsizetype(std::min(left, size_t(kLiveSlice))));
            };
            const auto sent = [&](LiveUpdate&& live, size_t left) {
                live.itemsToCome = qsizetype(left);
                if (update.completed && total != 0)
                    live.percent = ruleScanPercent(mode, ruleIndex + double(total - left) / double(total), ruleCount);
                send(std::move(live));
            };
            LiveUpdate live;
            started(live, total);
            live.hasWarnings = !update.warnings.empty();
            size_t left = total;
            update.ForEachTarget([&](const CleanTarget& target) {
                --left;
                const QString path = toQString(target.path);
                if (!relay->admit(path, target.action))
                    return;
                CleanupRow row = relay->rows.row(target, path);
                // The slice carries rows and totals only: the plan is the
                // backend's own list, taken once the scan ends.
                live.bytes += target.size;
                if (countsAsReclaimable(target, includeAggressive, includeSystemCritical))
                    live.reclaimableBytes += target.size;
                CleanupItemRows::addToCategories(live.categories, row.texts->category, target.size);
                live.rows.append(std::move(row));
                if (live.rows.size() >= kLiveSlice) {
                    LiveUpdate next;
                    started(next, left);
                    sent(std::move(live), left);
                    live = std::move(next);
                }
            });
            sent(std::move(live), 0);
        };
        FinishedScan scan;
        scan.report = analyzeMode(mode, factory, options, this, clipboardHolds);
        scan.targets = PlanTargets(std::exchange(scan.report.plan.targets, {}));
        if (scan.report.result.ok && !IsCancelled()) {
            std::lock_guard<std::mutex> lock(relay->mutex);
            scan.rows.reserve(scan.targets.size());
            for (const CleanTarget& target : scan.targets) {
                scan.rows.append(relay->rows.row(target));
                if (countsAsReclaimable(target, includeAggressive, includeSystemCritical))
                    scan.reclaimable += target.size;
            }
            relay->forget();
            scan.categories = categoriesFromPlan(scan.targets.all());
            // The final rows replace the live ones at once: their index is
            // made here rather than on the GUI thread.
            scan.index = CleanupResultModel::prepareIndex(&scan.rows, false);
        }
        return [mode, scan = std::make_shared<FinishedScan>(std::move(scan))](SystemCleanupController& controller) {
            controller.finishCleanAnalysis(mode, std::move(*scan));
        };
    };
    runOperation(Operation::RuleScan, mode == Slim ? trVemtra("正在分析") : trVemtra("正在分析清理项"), work);
}

void SystemCleanupController::receiveLiveUpdate(Generation::Token generation, LiveUpdate update)
{
    if (!m_analysisGeneration.isCurrent(generation) || !busy() || m_cancelRequested.load())
        return;
    m_pendingRuleUpdates.append(std::move(update));
    if (m_flushScheduled)
        return;
    scheduleFlush(generation, kFlushDelayMs);
}

void SystemCleanupController::scheduleFlush(Generation::Token generation, int delayMs)
{
    m_flushScheduled = true;
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, generation] {
        if (m_analysisGeneration.isCurrent(generation) && busy() && !m_cancelRequested.load())
            flushRuleUpdates();
    });
}

void SystemCleanupController::recordRuleUpdate(const LiveUpdate& update)
{
    const QString ruleId = toQString(update.ruleId);
    QVariantMap record = m_view.ruleStates.value(ruleId).toMap();
    record.insert(QStringLiteral("state"), update.completed ? QStringLiteral("complete") : QStringLiteral("scanning"));
    if (update.completed) {
        const quint64 bytes = record.value(QStringLiteral("bytes")).toULongLong() + update.bytes;
        record.insert(QStringLiteral("count"), record.value(QStringLiteral("count")).toInt() + int(update.rows.size()));
        record.insert(QStringLiteral("bytes"), qulonglong(bytes));
        record.insert(QStringLiteral("warning"), record.value(QStringLiteral("warning")).toBool() || update.hasWarnings);
    }
    m_view.ruleStates.insert(ruleId, record);
}

void SystemCleanupController::flushRuleUpdates()
{
    m_flushScheduled = false;
    if (m_pendingRuleUpdates.isEmpty() || m_cancelRequested.load())
        return;
    // The worker filtered duplicates, made the rows and added them up: a
    // flush moves the rows into the list and adds the totals.
    quint64 batchBytes = 0;
    const qsizetype rowsBefore = m_view.cleanRows.size();
    const QVariantList& policies = m_policyRows[size_t(m_selectedMode)];
    qsizetype applied = 0;
    qsizetype items = 0;
    qsizetype itemsToCome = 0;
    int percent = -1;
    for (LiveUpdate& update : m_pendingRuleUpdates) {
        if (items >= kFlushBudget)
            break;
        ++applied;
        items += update.rows.size();
        recordRuleUpdate(update);
        if (!update.completed) {
            const QString ruleId = toQString(update.ruleId);
            QString name = ruleId;
            for (const QVariant& policy : policies) {
                const QVariantMap row = policy.toMap();
                if (row.value(QStringLiteral("id")).toString() == ruleId) {
                    name = row.value(QStringLiteral("title")).toString();
                    break;
                }
            }
            setPhase(m_selectedMode == Slim ? trVemtra("正在分析：%1").arg(name) : trVemtra("正在扫描：%1").arg(name));
            continue;
        }
        batchBytes += update.bytes;
        m_liveReclaimableBytes += update.reclaimableBytes;
        for (auto it = update.categories.cbegin(); it != update.categories.cend(); ++it) {
            QPair<int, quint64>& total = m_liveCategories[it.key()];
            total.first += it.value().first;
            total.second += it.value().second;
        }
        // A rule's items come in slices: room is made for all of them at once.
        itemsToCome = update.itemsToCome;
        m_cleanRowsGrowth.reserve(m_view.cleanRows, update.rows.size() + itemsToCome);
        m_view.cleanRows.append(std::move(update.rows));
        percent = std::max(percent, update.percent);
    }
    if (m_view.cleanRows.size() != rowsBefore) {
        {
            std::lock_guard<std::mutex> lock(m_ruleScanMutex);
            m_view.plan.totalBytes += batchBytes;
        }
        m_view.categoryRows = CleanupItemRows::categoryRows(m_liveCategories);
        m_cleanupResultModel->appendRows(m_view.cleanRows.size() + itemsToCome);
        emitResultsWithoutReset();
        emit cleanCategoriesChanged();
        if (percent > m_view.progress)
            setProgress(percent);
    }
    m_pendingRuleUpdates.remove(0, applied);
    if (!m_pendingRuleUpdates.isEmpty())
        scheduleFlush(m_analysisGeneration.current(), 0);
    m_view.reclaimableText = formatBytes(m_liveReclaimableBytes);
    quint64 detected = 0;
    {
        std::lock_guard<std::mutex> lock(m_ruleScanMutex);
        detected = m_view.plan.totalBytes;
    }
    const QString pattern =
        m_selectedMode == Slim
            ? trVemtra("边分析边显示结果，已发现 %n 项、%1，预计可清理 %2；完成后可选择项目开始瘦身。", m_view.cleanRows.size())
            : trVemtra("边扫描边显示结果，已发现 %n 项、%1，预计可清理 %2；完成后可选择并清理文件。", m_view.cleanRows.size());
    setStatusMessage(pattern.arg(formatBytes(detected), m_view.reclaimableText));
    emit policiesChanged();
    emit summaryChanged();
}

void SystemCleanupController::finishCleanAnalysis(int mode, FinishedScan&& scan)
{
    // Updates still buffered count for the rule states; their rows and items
    // are not applied, as the final plan replaces them (or nothing is kept).
    if (!m_cancelRequested.load()) {
        for (const LiveUpdate& update : std::as_const(m_pendingRuleUpdates))
            recordRuleUpdate(update);
    }
    // Slices not shown yet may hold many rows: they are freed elsewhere.
    releaseElsewhere(std::exchange(m_pendingRuleUpdates, {}));
    m_flushScheduled = false;
    m_liveCategories.clear();
    const AnalysisReport& report = scan.report;
    const bool cancelled = m_cancelRequested.load() || report.result.Is(sys_cleaning::ResultCode::Cancelled);
    if (!cancelled && report.result.ok) {
        const quint64 reclaimable = scan.reclaimable;
        const qsizetype targetCount = scan.targets.size();
        {
            std::lock_guard<std::mutex> lock(m_ruleScanMutex);
            m_view.plan.targets = std::move(scan.targets);
            m_view.plan.totalBytes = report.plan.totalBytes;
            m_view.plan.createdAt = report.plan.createdAt;
            m_view.plan.warnings = report.warnings;
            m_view.plan.roots = report.plan.roots;
        }
        finishRuleStates(false);
        m_view.resultKind = QStringLiteral("clean");
        m_view.hasCleanPlan = targetCount != 0;
        // The live rows go, mostly shared with the final ones.
        releaseElsewhere(std::exchange(m_view.cleanRows, std::move(scan.rows)));
        m_cleanupResultModel->offerIndex(std::move(scan.index));
        m_view.categoryRows = std::move(scan.categories);
        setProgress(100);
        setPhase(mode == Slim ? trVemtra("分析完成") : trVemtra("扫描完成"));
        setSummary(reclaimable, 0, report.scannedItems, int(targetCount));
        const quint64 total = report.plan.totalBytes;
        // Whole texts for each tail: a placeholder right behind another could
        // not be told apart again when the line is shown in another language.
        const QString otherBytes = formatBytes(total - reclaimable);
        const bool reportOnly = reclaimable < total;
        const bool partlyAnalysed = !report.warnings.empty();
        QString tail;
        if (reportOnly && partlyAnalysed)
            tail = trVemtra("其余 %1 仅报告或需单独处理；部分位置未完整分析，详见「分析说明」").arg(otherBytes);
        else if (reportOnly)
            tail = trVemtra("其余 %1 仅报告或需单独处理").arg(otherBytes);
        else if (partlyAnalysed)
            tail = trVemtra("部分位置未完整分析，详见「分析说明」");
        QString scanName;
        switch (mode) {
        case OneClick: scanName = trVemtra("一键清理扫描"); break;
        case Deep: scanName = trVemtra("深度清理扫描"); break;
        case Privacy: scanName = trVemtra("隐私痕迹扫描"); break;
        default: scanName = trVemtra("系统瘦身分析"); break;
        }
        const QString found = tail.isEmpty() ? trVemtra("%1完成，共发现 %n 个候选项、%2，预计可清理 %3。", targetCount)
                                             : trVemtra("%1完成，共发现 %n 个候选项、%2，预计可清理 %3；%4。", targetCount);
        const QString counted = found.arg(scanName).arg(formatBytes(total), formatBytes(reclaimable));
        setStatusMessage(tail.isEmpty() ? counted : counted.arg(tail));
        emit policiesChanged();
        emit resultsChanged();
        emit summaryChanged();
        emit cleanScanCompleted();
        return;
    }
    finishRuleStates(true);
    m_view.cleanRows.clear();
    m_view.categoryRows.clear();
    m_view.reclaimableText = QStringLiteral("0 B");
    resetCleanPlan();
    emit resultsChanged();
    emit summaryChanged();
    emit policiesChanged();
    setProgress(m_view.progress);
    if (cancelled) {
        setPhase(trVemtra("分析已取消"));
        setStatusMessage(mode == Slim ? trVemtra("已取消分析，未执行瘦身。可重新开始分析。")
                                      : trVemtra("已取消分析，未执行文件清理。可重新开始扫描。"));
    } else {
        setPhase(trVemtra("分析失败"));
        setStatusMessage(i18n::message(toQString(report.result.message)));
    }
}

void SystemCleanupController::finishRuleStates(bool cancelled)
{
    for (auto it = m_view.ruleStates.begin(); it != m_view.ruleStates.end(); ++it) {
        QVariantMap record = it.value().toMap();
        if (record.value(QStringLiteral("state")).toString() == QLatin1String("scanning"))
            record.insert(QStringLiteral("state"), cancelled ? QStringLiteral("cancelled") : QStringLiteral("complete"));
        if (!cancelled) {
            record.insert(QStringLiteral("count"), 0);
            record.insert(QStringLiteral("bytes"), qulonglong(0));
        }
        it.value() = record;
    }
    if (cleanMode(m_selectedMode)) {
        const QStringList& unchecked = m_uncheckedRules[size_t(m_selectedMode)];
        for (const QVariant& policy : m_policyRows[size_t(m_selectedMode)]) {
            const QString id = policy.toMap().value(QStringLiteral("id")).toString();
            if (unchecked.contains(id) || m_view.ruleStates.contains(id))
                continue;
            m_view.ruleStates.insert(id, QVariantMap{{QStringLiteral("state"), cancelled ? QStringLiteral("cancelled")
                                                                                     : QStringLiteral("skipped")}});
        }
    }
    if (cancelled)
        return;
    QHash<QString, QPair<int, quint64>> perRule;
    {
        // The plan lists each rule's items together: a rule's entry is
        // looked up once per run of its items, not once per item.
        std::lock_guard<std::mutex> lock(m_ruleScanMutex);
        const std::string* lastRule = nullptr;
        QPair<int, quint64>* entry = nullptr;
        for (const CleanTarget& target : m_view.plan.targets) {
            if (!lastRule || target.ruleId != *lastRule) {
                lastRule = &target.ruleId;
                entry = &perRule[toQString(target.ruleId)];
            }
            entry->first += 1;
            entry->second += target.size;
        }
    }
    for (auto it = perRule.constBegin(); it != perRule.constEnd(); ++it) {
        QVariantMap record = m_view.ruleStates.value(it.key()).toMap();
        record.insert(QStringLiteral("state"), QStringLiteral("complete"));
        record.insert(QStringLiteral("count"), record.value(QStringLiteral("count")).toInt() + it.value().first);
        record.insert(QStringLiteral("bytes"),
                      qulonglong(record.value(QStringLiteral("bytes")).toULongLong() + it.value().second));
        m_view.ruleStates.insert(it.key(), record);
    }
}

} // namespace ovk
