// Saving outputs into a folder the user chose: copies under names that never
// replace anything there, with progress, cancel and a closing text.
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include "app/common/GuiHop.h"
#include "app/recovery/Translation.h"
#include "app/repair/OutputFileCopy.h"

#include <cerrno>

namespace ovk {

namespace {

// A name can be taken between the choice of a destination and the copy's
// final rename; the copy then tries the next free name, a bounded number of
// times.
constexpr int kCopyAttempts = 16;
// Saved copies are written back by the kernel as cp's are; waiting for the
// disk on each file would make a save of many outputs several times slower.
constexpr bool kDurableSaves = false;

bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// Copies without ever replacing a file; a name taken meanwhile moves the copy
// on to the next free one.
bool copyOutput(const QString& source, const QString& name, const QString& folder, QString* reason)
{
    const QFileInfo info(source);
    if (!info.isFile() || info.isSymLink()) {
        *reason = trVemtra("输出文件已不存在或不是普通文件：%1").arg(name);
        return false;
    }
    QString error;
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        const int result =
            copyOutputFile(source, DataRepairController::uniqueDestinationPath(folder, name), kDurableSaves, &error);
        if (result == 0)
            return true;
        if (result != EEXIST)
            break;
    }
    *reason = trVemtra("无法保存 %1：%2").arg(name, error);
    return false;
}

} // namespace

QString DataRepairController::uniqueDestinationPath(const QString& folder, const QString& fileName)
{
    const QFileInfo name(fileName);
    QString base = name.completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("repaired");
    const QString suffix = fileName.contains(QLatin1Char('.')) ? name.suffix() : QString();
    const QDir dir(folder);
    QString candidate = dir.filePath(fileName);
    for (qint64 n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        const QString numbered = suffix.isEmpty() ? QStringLiteral("%1 (%2)").arg(base).arg(n)
                                                  : QStringLiteral("%1 (%2).%3").arg(base).arg(n).arg(suffix);
        candidate = dir.filePath(numbered);
    }
    return candidate;
}

// A local folder that exists, outside the repair cache: copies put there
// would go with the session folder after being reported saved.
bool DataRepairController::saveFolderUsable(const QUrl& folderUrl, QString* folder) const
{
    if (!folderUrl.isLocalFile())
        return false;
    const QString path = folderUrl.toLocalFile();
    if (path.trimmed().isEmpty() || !QFileInfo(path).isDir())
        return false;
    const QString cache = QFileInfo(defaultOutputDirectory()).canonicalFilePath();
    if (isInside(QFileInfo(path).canonicalFilePath(), cache))
        return false;
    *folder = path;
    return true;
}

void DataRepairController::saveOutputsTo(const QUrl& folderUrl, int artifactIndex)
{
    if (m_busy || m_artifactRows.isEmpty())
        return;
    QString folder;
    if (!saveFolderUsable(folderUrl, &folder)) {
        setStatusMessage(trVemtra("请选择有效的保存位置。"));
        return;
    }
    QVariantList rows;
    if (artifactIndex < 0)
        rows = m_artifactRows;
    else if (artifactIndex < m_artifactRows.size())
        rows.append(m_artifactRows.at(artifactIndex));
    else
        return;

    m_exporting = true;
    m_cancel.store(false);
    setBusy(true);
    setProgress(0);
    setPhase(trVemtra("正在保存修复文件"));
    setStatusMessage(trVemtra("正在保存修复文件…"));

    const std::atomic<bool>* cancel = &m_cancel;
    m_task = QtConcurrent::run([guard = m_self, cancel, rows, folder, session = m_session] {
        Q_UNUSED(session); // keeps the outputs on disk while they are copied
        const int total = int(rows.size());
        int saved = 0;
        QString reason;
        for (const QVariant& value : rows) {
            if (cancel->load())
                break;
            const QVariantMap row = value.toMap();
            const QString name = QFileInfo(row.value(QStringLiteral("name")).toString()).fileName();
            if (!copyOutput(row.value(QStringLiteral("path")).toString(), name, folder, &reason))
                break;
            ++saved;
            hopTo(guard, [saved, total](DataRepairController* controller) {
                controller->saveProgressed(saved, total);
            });
        }
        const bool cancelled = cancel->load();
        hopTo(guard, [saved, total, cancelled, reason](DataRepairController* controller) {
            controller->saveFinished(saved, total, cancelled, reason);
        });
    });
}

void DataRepairController::savePrimaryOutputTo(const QUrl& folderUrl)
{
    saveOutputsTo(folderUrl, m_previewArtifactIndex);
}

void DataRepairController::saveProgressed(int saved, int total)
{
    if (total > 0)
        setProgress(int(qint64(saved) * 100 / total));
}

void DataRepairController::saveFinished(int saved, int total, bool cancelled, const QString& reason)
{
    m_exporting = false;
    setBusy(false);
    if (cancelled)
        setPhase(trVemtra("保存已取消"));
    else if (saved == total)
        setPhase(trVemtra("保存完成"));
    else
        setPhase(trVemtra("保存失败"));
    if (saved == total)
        setStatusMessage(trVemtra("已保存 %1 个修复文件。").arg(saved));
    else
        setStatusMessage(trVemtra("已保存 %1 / %2 个文件，%3。修复结果仍保留，可重新保存。")
                             .arg(saved)
                             .arg(total)
                             .arg(cancelled ? trVemtra("已取消") : reason));
}

} // namespace ovk
