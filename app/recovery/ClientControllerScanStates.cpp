/*
 * Saves the state of a scan to a file from which it can be loaded again. Control passes between
 * the controller and a worker pool: a worker checks the destination, the controller then writes at
 * once or first ends a paused scan, and a worker does the writing. m_workPhase carries the save
 * through these steps, and m_pendingStatePath holds the file until it is written or refused.
 * Workers get copies of the data and come back to the controller through a QPointer.
 */
#include "app/recovery/ClientController.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include "app/common/GuiHop.h"
#include "app/common/LocalPath.h"
#include "app/common/Translation.h"
#include "app/recovery/scanstate/ScanStateLoader.h"

namespace ovk {

namespace {

Q_LOGGING_CATEGORY(lcController, "vemtra.recovery.controller")

} // namespace

QString ClientController::scanStateFileName(const QString& path)
{
    static const QString kSuffix = QStringLiteral(".vemscan");
    // "disk.VEMSCAN" stays as it is, while "disk.img" becomes "disk.img.vemscan".
    return path.endsWith(kSuffix, Qt::CaseInsensitive) ? path : path + kSuffix;
}

void ClientController::saveScanState(const QVariant& file)
{
    if (!canSaveScanState())
        return;
    // The user chose a file: a name that is no local path is answered, not dropped.
    const QString chosen = localPathOf(file);
    if (chosen.isEmpty() || chosen.endsWith(QLatin1Char('/'))) {
        m_stateSaveMessage = trVemtra("请选择有效的扫描状态保存位置。");
        emit stateSaveChanged();
        emit scanStateSaved(false, m_stateSaveMessage);
        return;
    }
    m_pendingStatePath = scanStateFileName(chosen);
    m_stateSaveMessage = trVemtra("正在检查保存位置，扫描状态保持不变…");
    // Remembers whether a paused scan stands behind the check, as the answer has to go back to
    // Paused or end that scan.
    setWorkPhase(m_workPhase == WorkPhase::Paused ? WorkPhase::CheckingStateFilePaused
                                                  : WorkPhase::CheckingStateFile);

    const QPointer<ClientController> self(this);
    const QString path = m_pendingStatePath;
    const DeviceItem source = m_resultSource;
    m_stateSaveFuture = QtConcurrent::run(&m_stateSavePool, [self, path, source] {
        QElapsedTimer timer;
        timer.start();
        const QString error = ScanStateLoader::validateSaveDestination(path, source);
        qCInfo(lcController) << "scan-state-save preflight-ms" << timer.elapsed() << "accepted"
                             << (error.isEmpty() ? "true" : "false");
        hopTo(self, [error](ClientController* controller) { controller->onStateDestinationChecked(error); });
    });
}

void ClientController::onStateDestinationChecked(const QString& error)
{
    // An empty text means the destination was accepted. If the scan ended during the check,
    // endTask() has already set CheckingStateFile, so a refusal then leads to Idle.
    if (!error.isEmpty()) {
        m_pendingStatePath.clear();
        m_stateSaveMessage = error;
        // The scan goes on as it was.
        switch (m_workPhase) {
        case WorkPhase::CheckingStateFilePaused: setWorkPhase(WorkPhase::Paused); break;
        case WorkPhase::CheckingStateFileStopping: setWorkPhase(WorkPhase::Stopping); break;
        default: setWorkPhase(WorkPhase::Idle); break;
        }
        emit scanStateSaved(false, error);
        return;
    }
    resetPreviewCache();
    if (m_workPhase == WorkPhase::CheckingStateFile) {
        writeScanState();
        return;
    }
    // A paused scan ends first; its end starts the write.
    m_stateSaveMessage = trVemtra("保存位置可用，正在结束扫描并整理结果…");
    emit stateSaveChanged();
    stopScan();
    // Set after stopScan(), which may set a stopping phase of its own. endTask() starts the write
    // only if it finds EndingScanForState; with another phase the save would be lost.
    setWorkPhase(WorkPhase::EndingScanForState);
}

void ClientController::writeScanState()
{
    m_stateSaveMessage = trVemtra("正在准备写入扫描状态…");
    emit stateSaveChanged();
    const DeviceItem source = m_resultSource;
    // Captured only to hold a share of the device until the worker is done, even if the controller
    // lets go of its own meanwhile.
    const SharedEngineDevice keepAlive = m_resumeDevice;
    // The additions go into a copy, so m_resumeState stays as the scan left it. A progress of 57
    // is stored as 0.57, the fraction endTask() turns back into percent on loading.
    QVariantMap state = m_resumeState;
    state.insert(QStringLiteral("progress"), m_progress / 100.0);
    // A loaded state shows, and a continuation counts on from, the time the
    // scan took up to here.
    state.insert(QStringLiteral("elapsedSeconds"), m_clock.elapsed());
    // An empty or absent "resume" map means there is nothing to continue, and the scan counts as
    // completed.
    state.insert(QStringLiteral("state"), state.value(QStringLiteral("resume")).toMap().isEmpty()
                                              ? QStringLiteral("completed")
                                              : QStringLiteral("stopped"));
    const QString path = m_pendingStatePath;

    setWorkPhase(WorkPhase::WritingStateFile);

    const QPointer<ClientController> self(this);
    m_stateSaveFuture = QtConcurrent::run(&m_stateSavePool, [self, path, source, state, keepAlive] {
        const QString error = ScanStateLoader::save(path, source, state, [self](const QString& text) {
            hopTo(self, [text](ClientController* controller) {
                controller->m_stateSaveMessage = text;
                emit controller->stateSaveChanged();
            });
        });
        hopTo(self, [error, path](ClientController* controller) { controller->onScanStateWritten(error, path); });
        Q_UNUSED(keepAlive);
    });
}

void ClientController::onScanStateWritten(const QString& error, const QString& path)
{
    m_pendingStatePath.clear();
    m_stateSaveMessage =
        error.isEmpty()
            ? trVemtra("扫描状态已保存：\n%1\n可通过“加载扫描状态”恢复结果；请保留并连接原磁盘或镜像。").arg(path)
            : error;
    // A failed write leaves this false and the results in place; the phase returns to Idle either
    // way.
    m_resultsInSavedState = error.isEmpty();
    setWorkPhase(WorkPhase::Idle);
    emit stateSaveChanged();
    emit scanStateSaved(error.isEmpty(), m_stateSaveMessage);
}

} // namespace ovk
