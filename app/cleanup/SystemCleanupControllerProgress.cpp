// Background operations: the common start, the backend's progress on the
// worker (throttled, scaled, formatted there), its application on the GUI
// thread, the property setters and cancellation.
#include "app/cleanup/SystemCleanupController.h"

#include <QPointer>

#include "app/common/GuiHop.h"
#include "app/common/Translation.h"

namespace ovk {

namespace {

constexpr qint64 kThrottleMs = 80;

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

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
    return toQString(stage);
}

void SystemCleanupController::startOperation(const QString& text)
{
    m_cancelRequested.store(false);
    m_lastProgressEmitMs.store(0);
    m_progressKnown = false;
    m_progressDetail.clear();
    if (!m_busy) {
        m_busy = true;
        emit busyChanged();
    }
    setProgress(0);
    emit progressChanged();
    setPhase(text);
    setStatusMessage(text);
}

std::unique_ptr<sys_cleaning::ISysCleaningFactory> SystemCleanupController::makeFactory() const
{
    return m_seams.factory ? m_seams.factory() : nullptr;
}

bool SystemCleanupController::OnProgress(const sys_cleaning::Progress& progress)
{
    if (m_cancelRequested.load())
        return false;
    if (m_uninstalling.load())
        return true;
    const qint64 now = m_seams.clock();
    const bool ruleScan = startsWith(progress.stage, "scan-rule:");
    const bool lastOfStage = progress.total != 0 && progress.current >= progress.total;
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
        const long double ratio = static_cast<long double>(progress.current) * 100.0L / progress.total;
        update.percent = ratio >= 99.0L ? 99 : int(ratio);
        update.known = true;
    }
    const int mode = m_selectedMode;
    if (ruleScan && (mode == Privacy || mode == Slim)) {
        update.percent = update.percent * 80 / 100;
    } else if (progress.stage == "scan-privacy-registry" || progress.stage == "scan-slim-probes") {
        update.percent = update.percent * 19 / 100 + 80;
    } else if (progress.task == sys_cleaning::TaskKind::Move) {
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
    if (m_cancelRequested.load())
        return;
    m_progressKnown = update.known;
    m_progressDetail = update.known ? trVemtra("当前阶段：%1 / %2").arg(update.current).arg(update.total)
                                    : trVemtra("已发现 %n 项，正在统计总量", qint64(update.current));
    if (update.stage == "disk-enumerate") {
        m_progressDetail = trVemtra("已分析 %n 项，已统计占用 %1；正在读取目录信息。", qint64(update.current)).arg(update.bytesText);
        setStatusMessage(m_progressDetail);
    } else if (update.stage == "duplicate-hash") {
        m_progressDetail = trVemtra("按文件采样和完整内容核验的工作量计算");
    } else if (update.task == sys_cleaning::TaskKind::Move && (update.stage == "copy" || update.stage == "verify")) {
        m_progressDetail = trVemtra("当前阶段：%1 / %2").arg(formatBytes(update.current), formatBytes(update.total));
    }
    emit progressChanged();
    setProgress(update.percent);
    if (!update.phaseText.isEmpty()) {
        if (m_selectedMode == Slim)
            setPhase(m_cleaning.load() ? trVemtra("正在瘦身") : trVemtra("正在分析"));
        else
            setPhase(update.phaseText);
    }
    m_scannedText = update.countText;
    if (update.bytesText != QLatin1String("0 B") && (m_selectedMode > Slim || m_cleaning.load()))
        m_reclaimableText = update.bytesText;
    emit summaryChanged();
}

void SystemCleanupController::setProgress(int value)
{
    value = std::clamp(value, 0, 100);
    if (!m_busy) {
        const bool wasKnown = m_progressKnown;
        m_progressKnown = true;
        m_progressDetail.clear();
        if (value == m_progress && wasKnown)
            return;
    } else if (value == m_progress) {
        return;
    }
    m_progress = value;
    emit progressChanged();
}

void SystemCleanupController::setPhase(const QString& text)
{
    if (text == m_phase)
        return;
    m_phase = text;
    emit phaseChanged();
}

void SystemCleanupController::setStatusMessage(const QString& text)
{
    if (text == m_statusMessage)
        return;
    m_statusMessage = QCoreApplication::translate("VemtraDiagnostic", text.toUtf8().constData());
    emit statusMessageChanged();
}

void SystemCleanupController::setBusy(bool value)
{
    if (value == m_busy)
        return;
    m_busy = value;
    emit busyChanged();
}

void SystemCleanupController::setUninstalling(bool value)
{
    if (m_uninstalling.exchange(value) != value)
        emit uninstallingChanged();
}

void SystemCleanupController::setCleaning(bool value)
{
    if (m_cleaning.exchange(value) != value)
        emit cleaningChanged();
}

void SystemCleanupController::cancel()
{
    if (!m_busy || m_cancelRequested.load())
        return;
    m_cancelRequested.store(true);
    setPhase(trVemtra("正在取消"));
    setStatusMessage(trVemtra("正在停止当前任务，请稍候。"));
    emit busyChanged();
}

} // namespace ovk
