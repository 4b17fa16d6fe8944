/*
 * Saves the checked files to a folder, pausing a running scan while the copy reads from the same
 * device. recoverCheckedFiles validates the target and sets the phase, startRecoveryWhenPaused
 * waits for the scan to pause and then copies on a pool thread, and finishRecovery decides how the
 * scan goes on. Each started save ends in finishRecovery, also when it is cancelled while waiting,
 * times out or throws. Worker and controller share only the cancel flag; progress and the summary
 * come back through hopTo.
 */
#include "app/recovery/ClientController.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "app/common/GuiHop.h"
#include "app/common/LocalPath.h"
#include "app/common/Translation.h"

namespace ovk {

// Describes a save to the given folder without starting it. A problem is told in the error entry;
// availableBytes and availableText exist only if spaceKnown is true.
QVariantMap ClientController::recoverySaveInfo(const QVariant& outputDirectory) const
{
    const QString path = localPathOf(outputDirectory);
    const quint64 bytes = m_resultModel.checkedSize();
    QVariantMap info;
    info.insert(QStringLiteral("count"), m_resultModel.checkedCount());
    info.insert(QStringLiteral("bytes"), qulonglong(bytes));
    info.insert(QStringLiteral("sizeText"), m_resultModel.checkedSizeText());
    info.insert(QStringLiteral("directory"), QDir::toNativeSeparators(path));
    info.insert(QStringLiteral("spaceKnown"), false);
    info.insert(QStringLiteral("insufficient"), false);
    info.insert(QStringLiteral("error"), QString());
    // With no folder given the error stays empty, so an empty error alone does not mean that a
    // folder was chosen.
    if (path.isEmpty())
        return info;
    const QFileInfo folder(path);
    if (!folder.isDir()) {
        info.insert(QStringLiteral("error"), trVemtra("保存目录不存在或无法访问，请重新选择目录。"));
        return info;
    }
    QString error;
    const QStorageInfo storage(folder.absoluteFilePath());
    // If the free space cannot be determined, that alone does not refuse the folder; the check
    // against the source below still runs.
    if (storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0) {
        const quint64 available = quint64(storage.bytesAvailable());
        // Exactly enough space passes. With 5 GB checked and 3 GB free the message names 2 GB; the
        // unsigned subtraction is reached only when bytes is the larger value.
        const bool insufficient = available < bytes;
        info.insert(QStringLiteral("spaceKnown"), true);
        info.insert(QStringLiteral("availableBytes"), qulonglong(available));
        info.insert(QStringLiteral("availableText"), DeviceService::formatBytes(available));
        info.insert(QStringLiteral("insufficient"), insufficient);
        if (storage.isReadOnly())
            error = trVemtra("目标磁盘为只读，请选择可写入的磁盘。");
        else if (insufficient)
            error = trVemtra("目标磁盘空间不足，至少还差 %1。请更换保存位置或减少勾选文件。")
                        .arg(DeviceService::formatBytes(bytes - available));
    }
    if (error.isEmpty()) {
        // The results may come from another device than the one now selected, so the source of the
        // results goes first and the selection is only a fallback.
        const DeviceItem source = m_resultSource.device ? m_resultSource : selectedDevice();
        switch (RecoveryService::outputRefusal(source, path)) {
        case RecoveryService::OutputRefusal::ImageFolder:
            error = trVemtra("不能保存到磁盘镜像所在的文件夹或其子文件夹，请选择其他文件夹。");
            break;
        case RecoveryService::OutputRefusal::SourceMedium:
            error = RecoveryService::sourceMediumText();
            break;
        case RecoveryService::OutputRefusal::None:
            break;
        default:
            error = trVemtra("请将文件保存到其他磁盘，避免覆盖正在恢复的源数据。");
            break;
        }
    }
    info.insert(QStringLiteral("error"), error);
    return info;
}

void ClientController::recoverCheckedFiles(const QVariant& outputDirectory)
{
    if (!canRecover())
        return;
    const QString path = localPathOf(outputDirectory);
    // Checks the folder again at the moment of saving, since space or the folder itself may have
    // changed since the info was last shown. No state has been changed up to here, so a refusal
    // can simply return.
    const QString refusal = recoverySaveInfo(outputDirectory).value(QStringLiteral("error")).toString();
    if (!refusal.isEmpty()) {
        setStatusMessage(refusal);
        return;
    }
    const DeviceItem source = m_resultSource.device ? m_resultSource : selectedDevice();
    if (!RecoveryService::isOutputPathSafe(source, path)) {
        setStatusMessage(trVemtra("恢复目录风险较高，请选择非原扫描源所在位置。"));
        return;
    }
    const QList<RecoveryFileItem> items = m_resultModel.checkedItems();
    if (items.isEmpty()) {
        setStatusMessage(trVemtra("请先勾选需要恢复的文件。"));
        return;
    }
    m_recoveryReceipt.clear();
    emit recoveryReceiptChanged();

    // The same flag object serves one save after another, so a cancel from the last one must be
    // cleared first.
    m_recoveryCancel->store(false);
    m_recoveryProgress = 0;
    // Read before setWorkPhase below overwrites the phase. It is true only for a scan that was
    // running, so one the user had paused stays paused afterwards.
    m_resumeAfterRecovery = m_workPhase == WorkPhase::Scanning;
    m_taskFinishedDuringRecovery = false;
    if (m_task) {
        m_recoveryMessage = trVemtra("正在等待扫描暂停，然后保存选中文件…");
        m_task->requestPause(true);
        setWorkPhase(WorkPhase::SavingFilesPaused);
        setPhase(trVemtra("扫描暂停中（恢复文件）"));
    } else {
        m_recoveryMessage = trVemtra("正在准备恢复文件…");
        setWorkPhase(WorkPhase::SavingFiles);
    }
    emit recoveryChanged();
    // Measures the wait for the pause, which startRecoveryWhenPaused limits.
    m_recoveryTimer.start();
    startRecoveryWhenPaused(items, path);
}

qint64 ClientController::pauseWaitElapsed() const
{
    // A function set in m_seams replaces the real clock.
    return m_seams.pauseWaitElapsed ? m_seams.pauseWaitElapsed() : m_recoveryTimer.elapsed();
}

// The copy reads from the device the scan reads: it waits until the scan
// thread sleeps in its pause.
void ClientController::startRecoveryWhenPaused(const QList<RecoveryFileItem>& items, const QString& directory)
{
    const bool cancelled = m_recoveryCancel->load();
    // Tested before the pause state, so a cancel wins even if the scan has just paused. The wait
    // ends after 30000 ms, which at 25 ms a step is at most about 1200 rounds.
    if (cancelled || pauseWaitElapsed() >= 30000) {
        RecoverySummary summary;
        summary.total = int(items.size());
        summary.cancelled = cancelled;
        summary.message = cancelled ? trVemtra("已取消恢复，尚未写入文件。")
                                    : trVemtra("扫描尚未到达可暂停位置，本次未开始保存，请稍后重试。");
        finishRecovery(summary, directory);
        return;
    }
    if (m_task && m_task->isRunning() && !m_task->isPauseAcknowledged()) {
        // Asks again later instead of blocking, so the event loop keeps running and a cancel can
        // get through. With this as context the call is dropped if the controller is destroyed.
        QTimer::singleShot(25, Qt::PreciseTimer, this,
                           [this, items, directory] { startRecoveryWhenPaused(items, directory); });
        return;
    }
    m_recoveryMessage = trVemtra("正在恢复 %n 个文件…", items.size());
    if (m_task && m_task->isRunning())
        setPhase(trVemtra("扫描已暂停（恢复文件）"));
    emit recoveryChanged();

    const QPointer<ClientController> self(this);
    const std::shared_ptr<std::atomic<bool>> cancel = m_recoveryCancel;
    // Holds a share of the device until the copy has ended, even if the controller lets go of its
    // own.
    const SharedEngineDevice keepAlive = m_resumeDevice;
    const auto recoverFiles = m_seams.recoverFiles;
    m_recoveryFuture = QtConcurrent::run(&m_recoveryPool, [self, items, directory, cancel, keepAlive, recoverFiles] {
        const auto progress = [self, cancel](int done, int total) {
            // Whole percent, rounded down: 3 of 7 gives 42. A total of 0 gives 0 and avoids a
            // division by zero.
            const int percent = total > 0 ? done * 100 / total : 0;
            hopTo(self, [cancel, percent, done, total](ClientController* controller) {
                controller->m_recoveryProgress = percent;
                // After a cancel the message set by cancelRecovery stays, while the percentage
                // still moves.
                if (!cancel->load())
                    controller->m_recoveryMessage = trVemtra("正在恢复 %1/%2").arg(done).arg(total);
                emit controller->recoveryChanged();
            });
        };
        RecoverySummary summary;
        // An exception must not leave the lambda, or finishRecovery would not be called and the
        // phase would stay at saving. The partial result is lost with it, so all items are counted
        // as failed.
        try {
            summary = recoverFiles(items, directory, progress, [cancel] { return cancel->load(); });
        } catch (...) {
            summary = RecoverySummary();
            summary.total = int(items.size());
            summary.failed = int(items.size());
            summary.message = trVemtra("恢复保存发生异常，扫描状态已保留，请检查目标位置后重试。");
        }
        hopTo(self, [summary, directory](ClientController* controller) { controller->finishRecovery(summary, directory); });
        Q_UNUSED(keepAlive);
    });
}

// Ends a save and picks what follows, in this order: a scan end that was put off during the save,
// no scan at all, a stop requested meanwhile, resuming, or staying paused. The receipt is
// published after that, when the phase is already settled.
void ClientController::finishRecovery(const RecoverySummary& summary, const QString& directory)
{
    m_recoveryMessage = summary.message;
    // Also reaches 100 when files failed; only a cancelled save keeps the last percentage.
    if (!summary.cancelled)
        m_recoveryProgress = 100;
    if (m_taskFinishedDuringRecovery) {
        m_taskFinishedDuringRecovery = false;
        endTask(m_deferredFinishOk, m_deferredFinishMessage);
    } else if (!m_task) {
        setWorkPhase(WorkPhase::Idle);
        setStatusMessage(summary.message);
    } else if (m_workPhase == WorkPhase::SavingFilesThenStop) {
        m_smartScanActive = false;
        beginStopping();
    } else if (m_resumeAfterRecovery) {
        setWorkPhase(WorkPhase::Paused);
        resumeScan();
    } else {
        setWorkPhase(WorkPhase::Paused);
        setPhase(trVemtra("扫描已暂停"));
        setStatusMessage(trVemtra("恢复保存已结束，扫描保持暂停。"));
    }
    // Cleared only after the branches above have read it.
    m_resumeAfterRecovery = false;
    emit recoveryChanged();

    m_recoveryReceipt = {
        {QStringLiteral("total"), summary.total},
        {QStringLiteral("success"), summary.success},
        {QStringLiteral("failed"), summary.failed},
        {QStringLiteral("cancelled"), summary.cancelled},
        {QStringLiteral("directory"), directory},
        {QStringLiteral("message"), summary.message},
        {QStringLiteral("items"), summary.items},
    };
    emit recoveryReceiptChanged();
    // One saved file is enough to open the folder, also after a cancel.
    if (summary.success > 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(directory).absoluteFilePath()));
}

void ClientController::cancelRecovery()
{
    if (!recovering())
        return;
    // Only raises the flag. The waiting loop or the copy notices it and ends through
    // finishRecovery, so the phase does not change here.
    m_recoveryCancel->exchange(true);
    m_recoveryMessage = trVemtra("正在取消恢复，已保存的完整文件会保留…");
    emit recoveryChanged();
}

} // namespace ovk
