// Background operations: the operation table and the one runner, the
// backend's progress on the worker (throttled, scaled, formatted there), its
// application on the GUI thread, the property setters and cancellation.
#include "app/cleanup/SystemCleanupController.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "app/common/GuiHop.h"
#include "app/common/Translation.h"

namespace ovk {

namespace {

// Runs one background operation at a time for the controller and carries its progress back to the
// page. runOperation refuses a second start, resets the progress state, then runs the work on a
// pool thread; the operation's end and its result return to the controller through hopTo.
// Meanwhile the backend reports to OnProgress on the worker, which throttles, scales and formats
// each report into a ProgressUpdate, and applyProgress puts it into m_view. The atomic m_operation
// and m_cancelRequested are shared by both sides. The setters signal changes, and setProgress
// behaves differently once the operation is None.
constexpr qint64 kThrottleMs = 80;

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

struct SystemCleanupController::OperationFlags {
    Operation operation;
    bool busy;
    bool cleaning;
    bool uninstalling;
};

// The one place that says what each operation shows.
const SystemCleanupController::OperationFlags& SystemCleanupController::flagsOf(Operation operation)
{
    // Callers keep references into this table, which stay valid because it is static. A value
    // without a row is treated as None, that is, as idle.
    static constexpr OperationFlags kOperationFlags[] = {
        //                                   busy   cleaning uninstalling
        {Operation::None,                    false, false,   false},
        {Operation::RuleScan,                true,  false,   false},
        {Operation::Clean,                   true,  true,    false},
        {Operation::Disk,                    true,  false,   false},
        {Operation::Duplicates,              true,  false,   false},
        {Operation::DuplicateDeletion,       true,  false,   false},
        {Operation::Apps,                    true,  false,   false},
        {Operation::UninstallCheck,          true,  false,   false},
        {Operation::Uninstall,               true,  false,   true},
        {Operation::MigrationCheck,          true,  false,   false},
        {Operation::Migration,               true,  false,   false},
        {Operation::MigrationRollback,       true,  false,   false},
    };
    for (const OperationFlags& flags : kOperationFlags)
        if (flags.operation == operation)
            return flags;
    return kOperationFlags[0];
}

bool SystemCleanupController::busy() const
{
    return flagsOf(m_operation.load()).busy;
}

bool SystemCleanupController::cleaning() const
{
    return flagsOf(m_operation.load()).cleaning;
}

bool SystemCleanupController::uninstalling() const
{
    return flagsOf(m_operation.load()).uninstalling;
}

void SystemCleanupController::setOperation(Operation operation)
{
    // The new value is stored before any signal goes out, so a slot that reads busy() or
    // cleaning() sees the new state. Only flags that differ are signalled: Uninstall to None emits
    // uninstallingChanged and then busyChanged, while RuleScan to None emits busyChanged alone.
    const OperationFlags& before = flagsOf(m_operation.exchange(operation));
    const OperationFlags& after = flagsOf(operation);
    if (before.uninstalling != after.uninstalling)
        emit uninstallingChanged();
    if (before.cleaning != after.cleaning)
        emit cleaningChanged();
    if (before.busy != after.busy)
        emit busyChanged();
}

bool SystemCleanupController::runOperation(Operation operation, const QString& text, Work work)
{
    if (busy())
        return false;
    // The cancel flag and counters of the previous run are cleared before the worker exists; a
    // flag left set would make the first OnProgress return false.
    m_cancelRequested.store(false);
    m_lastProgressEmitMs.store(0);
    m_ruleIndex.store(0);
    m_ruleCount.store(0);
    m_view.progressKnown = false;
    m_view.progressDetail.clear();
    // This has to come before setProgress: while busy() is false, that setter marks the progress
    // as known and clears the detail, undoing the two lines above.
    setOperation(operation);
    setProgress(0);
    // setProgress(0) stays silent when the bar already stood at 0, so the change of progressKnown
    // and progressDetail is signalled here.
    emit progressChanged();
    setPhase(text);
    setStatusMessage(text);
    const QPointer<SystemCleanupController> guard(this);
    m_taskFuture = QtConcurrent::run(QThreadPool::globalInstance(), [this, guard, work = std::move(work)] {
        // The destructor sets the cancel flag and waits for this worker, so
        // `this` outlives it; the guard decides whether a result is handed over.
        Delivery deliver;
        {
            // The inner scope destroys the factory on the worker, before the result is handed
            // over. makeFactory may give null, so the work has to accept a null factory.
            const auto factory = makeFactory();
            deliver = work(factory.get());
        }
        hopTo(guard, [deliver = std::move(deliver)](SystemCleanupController* controller) {
            // The operation ends before the result is applied, so the delivery finds busy() false:
            // it may start another operation, and its setProgress call marks the progress as
            // known.
            controller->setOperation(Operation::None);
            if (deliver)
                deliver(*controller);
        });
    });
    return true;
}

// One report, copied out of the backend's object so that it can cross threads. The percent is
// already scaled to the whole operation, while current and total stay those of the stage; known is
// false when no meaningful percentage exists.
struct SystemCleanupController::ProgressUpdate {
    int percent = 0;
    bool known = false;
    sys_cleaning::TaskKind task = sys_cleaning::TaskKind::OneClick;
    std::string stage;
    quint64 current = 0;
    quint64 total = 0;
    quint64 bytes = 0;
    QString phaseText;
    QString countText;
    QString bytesText;
};

QString SystemCleanupController::phaseText(const std::string& stage)
{
    // A prefix row matches every stage that begins with its key, the others need the whole text.
    // "clean-complete" does not begin with "clean:", so those two rows cannot catch each other's
    // stages. The table holds source texts, translated at each lookup.
    struct Entry {
        const char* stage;
        bool prefix;
        const char* text;
    };
    static const Entry table[] = {
        {"disk-count", false, QT_TRANSLATE_NOOP("Vemtra", "正在统计磁盘文件总量")},
        {"disk-enumerate", false, QT_TRANSLATE_NOOP("Vemtra", "正在分析磁盘文件")},
        {"duplicate-hash", false, QT_TRANSLATE_NOOP("Vemtra", "正在核验重复内容")},
        {"duplicate-recycle", false, QT_TRANSLATE_NOOP("Vemtra", "正在核验并移入回收站")},
        {"verify", false, QT_TRANSLATE_NOOP("Vemtra", "正在校验复制内容")},
        {"rollback", false, QT_TRANSLATE_NOOP("Vemtra", "正在回滚迁移")},
        {"clean:", true, QT_TRANSLATE_NOOP("Vemtra", "正在清理")},
        {"clean-complete", false, QT_TRANSLATE_NOOP("Vemtra", "正在整理清理结果")},
        {"scan-rule:", true, QT_TRANSLATE_NOOP("Vemtra", "正在匹配清理规则")},
        {"scan-slim-probes", false, QT_TRANSLATE_NOOP("Vemtra", "正在分析瘦身项")},
        {"scan-privacy-registry", false, QT_TRANSLATE_NOOP("Vemtra", "正在分析隐私痕迹")},
        {"disk-analysis", false, QT_TRANSLATE_NOOP("Vemtra", "正在分析磁盘")},
        {"disk-analysis-complete", false, QT_TRANSLATE_NOOP("Vemtra", "分析完成")},
        {"duplicate-analysis", false, QT_TRANSLATE_NOOP("Vemtra", "正在查找重复文件")},
        {"enumerate-apps", false, QT_TRANSLATE_NOOP("Vemtra", "正在枚举软件")},
        {"run-uninstaller", false, QT_TRANSLATE_NOOP("Vemtra", "正在运行卸载器")},
        {"copy", false, QT_TRANSLATE_NOOP("Vemtra", "正在复制")},
        {"rename-source", false, QT_TRANSLATE_NOOP("Vemtra", "正在备份源路径")},
        {"create-link", false, QT_TRANSLATE_NOOP("Vemtra", "正在创建链接")},
    };
    for (const Entry& entry : table) {
        if (entry.prefix ? startsWith(stage, entry.stage) : stage == entry.stage)
            return trVemtra(entry.text);
    }
    // A stage no row names is the backend's key, never a text to show: the
    // phase stays as it was.
    return QString();
}

std::unique_ptr<sys_cleaning::ISysCleaningFactory> SystemCleanupController::makeFactory() const
{
    return m_seams.factory ? m_seams.factory() : nullptr;
}

// Called on the worker. Returns false once cancellation is requested and true otherwise, also for
// reports that are dropped. During an uninstall nothing is passed on, but the cancel check still
// comes first.
bool SystemCleanupController::OnProgress(const sys_cleaning::Progress& progress)
{
    if (m_cancelRequested.load())
        return false;
    if (uninstalling())
        return true;
    const qint64 now = m_seams.clock();
    const bool ruleScan = startsWith(progress.stage, "scan-rule:");
    if (ruleScan) {
        // Stored for the live rule updates of analyzeCleanMode, which compute the percent of each
        // slice from these two values.
        m_ruleIndex.store(progress.current);
        m_ruleCount.store(progress.total);
    }
    const bool lastOfStage = progress.total != 0 && progress.current >= progress.total;
    // Rule steps, the first report of a stage (current 0) and the last one always pass; the rest
    // need 80 ms since the last one passed on. After one at 1000 ms, a report at 1050 is dropped
    // and one at 1080 passes.
    if (!ruleScan && progress.current != 0 && !lastOfStage && now - m_lastProgressEmitMs.load() < kThrottleMs)
        return true;
    m_lastProgressEmitMs.store(now);

    ProgressUpdate update;
    update.task = progress.task;
    update.stage = progress.stage;
    update.current = progress.current;
    update.total = progress.total;
    update.bytes = progress.bytes;
    if (progress.total != 0) {
        // Floating point keeps the multiplication by 100 from overflowing for large byte counts.
        // The cap at 99 leaves 100 to the finished operation; a total of 0 skips this and leaves
        // the percent at 0 and unknown.
        const long double ratio = static_cast<long double>(progress.current) * 100.0L / progress.total;
        update.percent = ratio >= 99.0L ? 99 : int(ratio);
        update.known = true;
    }
    const int mode = m_selectedMode;
    if (ruleScan) {
        update.percent = ruleScanPercent(mode, double(progress.current), progress.total);
    } else if (progress.stage == "scan-privacy-registry" || progress.stage == "scan-slim-probes") {
        // The second stage continues where the rules stop, at 80: 50 becomes 50 * 19 / 100 + 80 =
        // 89, and the highest input, 99, becomes 98.
        update.percent = update.percent * 19 / 100 + 80;
    } else if (progress.task == sys_cleaning::TaskKind::Move) {
        // The stages of a move share one bar: copy fills 0 to 69, verify 70 to 93, then come the
        // fixed steps 95 and 98. From verify on the percent counts as known even without a total.
        // A rollback undoes work, so it shows 0 and unknown.
        if (progress.stage == "copy") {
            update.percent = update.percent * 70 / 100;
        } else if (progress.stage == "verify") {
            update.percent = update.percent * 24 / 100 + 70;
            update.known = true;
        } else if (progress.stage == "rename-source") {
            update.percent = 95;
            update.known = true;
        } else if (progress.stage == "create-link") {
            update.percent = 98;
            update.known = true;
        } else if (progress.stage == "rollback") {
            update.percent = 0;
            update.known = false;
        }
    }
    update.phaseText = phaseText(progress.stage);
    update.countText = trVemtra("%n 项", qint64(progress.current));
    update.bytesText = formatBytes(progress.bytes);
    hopTo(QPointer<SystemCleanupController>(this),
          [update = std::move(update)](SystemCleanupController* controller) { controller->applyProgress(update); });
    return true;
}

void SystemCleanupController::applyProgress(const ProgressUpdate& update)
{
    // Updates queued before the user cancelled still arrive here; applying them would overwrite
    // the cancelling texts set by cancel().
    if (m_cancelRequested.load())
        return;
    m_view.progressKnown = update.known;
    m_view.progressDetail = update.known ? trVemtra("当前阶段：%1 / %2").arg(update.current).arg(update.total)
                                    : trVemtra("已发现 %n 项，正在统计总量", qint64(update.current));
    if (update.stage == "disk-enumerate") {
        m_view.progressDetail = trVemtra("已分析 %n 项，已统计占用 %1；正在读取目录信息。", qint64(update.current)).arg(update.bytesText);
        setStatusMessage(m_view.progressDetail);
    } else if (update.stage == "duplicate-hash") {
        m_view.progressDetail = trVemtra("按文件采样和完整内容核验的工作量计算");
    } else if (update.task == sys_cleaning::TaskKind::Move && (update.stage == "copy" || update.stage == "verify")) {
        m_view.progressDetail = trVemtra("当前阶段：%1 / %2").arg(formatBytes(update.current), formatBytes(update.total));
    }
    emit progressChanged();
    // The rows of a rule move a scan's progress between the rules' own steps.
    const bool ruleScan = startsWith(update.stage, "scan-rule:");
    // Live slices may already have moved the bar past the last whole rule. With the bar at 35, a
    // rule step of 30 leaves it there; other stages may move it back.
    setProgress(ruleScan ? std::max(update.percent, m_view.progress) : update.percent);
    if (!update.phaseText.isEmpty()) {
        if (m_selectedMode == Slim)
            setPhase(cleaning() ? trVemtra("正在瘦身") : trVemtra("正在分析"));
        else
            setPhase(update.phaseText);
    }
    m_view.scannedText = update.countText;
    // A report without bytes keeps the earlier text. In modes up to Slim the bytes count only
    // while cleaning, because during a scan flushRuleUpdates writes this text from the reclaimable
    // total.
    if (update.bytesText != QLatin1String("0 B") && (m_selectedMode > Slim || cleaning()))
        m_view.reclaimableText = update.bytesText;
    emit summaryChanged();
}

void SystemCleanupController::setProgress(int value)
{
    value = std::clamp(value, 0, 100);
    if (!busy()) {
        const bool wasKnown = m_view.progressKnown;
        m_view.progressKnown = true;
        m_view.progressDetail.clear();
        // An unchanged value is still signalled when the progress was unknown before.
        // finishCleanAnalysis relies on this after a failed or cancelled scan, when it passes the
        // current value back in.
        if (value == m_view.progress && wasKnown)
            return;
    } else if (value == m_view.progress) {
        return;
    }
    m_view.progress = value;
    emit progressChanged();
}

void SystemCleanupController::setPhase(const QString& text)
{
    if (text == m_view.phase)
        return;
    m_view.phase = text;
    emit phaseChanged();
}

void SystemCleanupController::setStatusMessage(const QString& text)
{
    if (text == m_view.statusMessage)
        return;
    // translate() returns its source text when the context has no entry, so a message composed at
    // run time is shown as it came.
    m_view.statusMessage = QCoreApplication::translate("VemtraDiagnostic", text.toUtf8().constData());
    emit statusMessageChanged();
}

// rulesDone may be fractional: live slices add the share of the current rule's items already sent.
// With 3.5 of 10 rules done the result is 35, or 28 in Privacy and Slim, where the rules end at 79
// at most. Without rules it is 0.
int SystemCleanupController::ruleScanPercent(int mode, double rulesDone, quint64 ruleCount)
{
    if (ruleCount == 0)
        return 0;
    const double ratio = rulesDone * 100.0 / double(ruleCount);
    const int percent = ratio >= 99.0 ? 99 : int(ratio);
    // The privacy and slimming scans have a second stage after the rules.
    return mode == Privacy || mode == Slim ? percent * 80 / 100 : percent;
}

// Only asks for the stop: busy() stays true until the worker returns and its delivery sets None. A
// second call does nothing.
void SystemCleanupController::cancel()
{
    if (!busy() || m_cancelRequested.load())
        return;
    // Set before the texts below, so that no progress update applied later can replace them.
    m_cancelRequested.store(true);
    setPhase(trVemtra("正在取消"));
    setStatusMessage(trVemtra("正在停止当前任务，请稍候。"));
    emit busyChanged();
}

} // namespace ovk
