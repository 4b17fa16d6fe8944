// Saving outputs into a folder the user chose: copies under names that never
// replace anything there, with progress, cancel and a closing text that counts
// what was saved by outcome and names every output left unsaved.
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "app/repair/ArtifactRowKeys.h"
#include "app/repair/OutputFileCopy.h"
#include "platform/ConfinedFolder.h"
#include "platform/Files.h"

#include <cerrno>

namespace ovk {

namespace {

namespace pf = vemtra::platform;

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

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies without ever replacing a file; a name taken meanwhile moves the copy
// on to the next free one.
bool copyOutput(const std::string& source, const std::string& name, const std::string& folder, QString* reason)
{
    const QString shown = QFile::decodeName(QByteArray::fromStdString(name));
    if (!pf::isPlainRegularFile(source) || pf::isSymbolicLink(source)) {
        *reason = trVemtra("输出文件已不存在或不是普通文件：%1").arg(shown);
        return false;
    }
    QString error;
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        const int result =
            copyOutputFile(source, DataRepairController::uniqueDestination(folder, name), kDurableSaves, &error);
        if (result == 0)
            return true;
        if (result != EEXIST)
            break;
    }
    *reason = trVemtra("无法保存 %1：%2").arg(shown, error);
    return false;
}

// The folder below the chosen one that keeps a batch output beside the
// outputs of its input's own folder; made when missing.
bool openSubfolder(const std::string& folder, const std::string& subfolder, std::string* target, QString* reason)
{
    *target = folder;
    if (subfolder.empty())
        return true;
    pf::ConfinedFolder made;
    const int error = made.open(folder + '/' + subfolder, true);
    if (error != 0) {
        *reason = trVemtra("无法保存 %1：%2")
                      .arg(QFile::decodeName(QByteArray::fromStdString(subfolder)), qt_error_string(error));
        return false;
    }
    *target = folder + '/' + subfolder;
    return true;
}

} // namespace

std::string DataRepairController::savedOutputName(const std::string& output, const std::string& input)
{
    const size_t dot = output.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? output : output.substr(0, dot);
    const std::string suffix = stem.size() == output.size() ? std::string() : output.substr(stem.size());
    const size_t inputDot = input.rfind('.');
    const std::string inputStem = inputDot == std::string::npos || inputDot == 0 ? input : input.substr(0, inputDot);
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == stem.size()
        || stem.find_first_not_of("0123456789", underscore + 1) != std::string::npos)
        return output;
    const std::string unnumbered = stem.substr(0, underscore);
    // Only a number the output's name got past its input's stem.
    if (unnumbered.size() <= inputStem.size() || unnumbered.compare(0, inputStem.size(), inputStem) != 0)
        return output;
    return unnumbered + suffix;
}

std::string DataRepairController::uniqueDestination(const std::string& folder, const std::string& fileName)
{
    std::string name = fileName.empty() ? std::string("repaired") : fileName;
    const size_t dot = name.rfind('.');
    const bool hasSuffix = dot != std::string::npos && dot > 0;
    const std::string base = hasSuffix ? name.substr(0, dot) : name;
    const std::string suffix = hasSuffix ? name.substr(dot) : std::string();
    std::string candidate = folder + '/' + name;
    for (qint64 n = 1; pf::entryExists(candidate); ++n)
        candidate = folder + '/' + base + " (" + std::to_string(n) + ')' + suffix;
    return candidate;
}

// A side output counts as a preview when it is one; the output of a repair by
// that repair's outcome, even where it is an embedded preview.
void DataRepairController::SaveTally::count(const QVariantMap& row)
{
    const auto outcome = data_repair::RepairOutcome(row.value(kArtifactOutcomeKey).toInt());
    if (outcome == data_repair::RepairOutcome::Unsettled
        && row.value(kArtifactKindKey).toString().contains(QLatin1String("preview")))
        ++previews;
    else
        count(outcome);
}

void DataRepairController::SaveTally::count(data_repair::RepairOutcome outcome)
{
    switch (outcome) {
    case data_repair::RepairOutcome::Repaired:
        ++repaired;
        break;
    case data_repair::RepairOutcome::Partial:
        ++partial;
        break;
    case data_repair::RepairOutcome::Unchanged:
        ++unchanged;
        break;
    default:
        ++other;
        break;
    }
}

QString DataRepairController::saveSummaryText(const SaveTally& tally)
{
    QStringList parts;
    if (tally.repaired > 0)
        parts.append(trVemtra("%n 个已修复", tally.repaired));
    if (tally.partial > 0)
        parts.append(trVemtra("%n 个部分修复", tally.partial));
    if (tally.unchanged > 0)
        parts.append(trVemtra("%n 个未改动的副本", tally.unchanged));
    if (tally.previews > 0)
        parts.append(trVemtra("%n 个预览文件", tally.previews));
    if (tally.other > 0)
        parts.append(trVemtra("%n 个其他输出", tally.other));
    const QString saved = parts.isEmpty() ? trVemtra("%n 个文件", 0) : QLocale().createSeparatedList(parts);
    if (tally.failures.isEmpty() && !tally.cancelled)
        return trVemtra("已保存 %1。").arg(saved);
    const QString missing = tally.cancelled && tally.failures.isEmpty() ? trVemtra("已取消")
                                                                        : tally.failures.join(QLatin1Char('\n'));
    return trVemtra("已保存 %1 / %2 个文件（%3）。未保存：\n%4\n修复结果仍保留，可重新保存。")
        .arg(QLocale().toString(tally.saved()), QLocale().toString(tally.total), saved, missing);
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
    if (artifactIndex >= m_artifactRows.size())
        return;
    QList<int> indexes;
    for (int i = 0; i < m_artifactRows.size(); ++i) {
        if (artifactIndex < 0 || i == artifactIndex)
            indexes.append(i);
    }
    saveRows(folderUrl, indexes);
}

void DataRepairController::saveUnsavedOutputsTo(const QUrl& folderUrl)
{
    QList<int> indexes;
    for (int i = 0; i < m_artifactRows.size(); ++i) {
        if (!m_savedArtifacts.contains(i))
            indexes.append(i);
    }
    saveRows(folderUrl, indexes);
}

void DataRepairController::saveRows(const QUrl& folderUrl, const QList<int>& indexes)
{
    if (m_busy || indexes.isEmpty())
        return;
    QString folder;
    if (!saveFolderUsable(folderUrl, &folder)) {
        setStatusMessage(trVemtra("请选择有效的保存位置。"));
        return;
    }
    QVariantList rows;
    for (const int index : indexes)
        rows.append(m_artifactRows.at(index));

    m_exporting = true;
    m_cancel.store(false);
    setBusy(true);
    setProgress(0);
    setPhase(trVemtra("正在保存修复文件"));
    setStatusMessage(trVemtra("正在保存修复文件…"));

    const std::atomic<bool>* cancel = &m_cancel;
    const std::string target = QFile::encodeName(folder).toStdString();
    m_task = QtConcurrent::run([guard = m_self, cancel, rows, indexes, target, session = m_session] {
        Q_UNUSED(session); // keeps the outputs on disk while they are copied
        SaveTally tally;
        tally.total = int(rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (cancel->load()) {
                tally.cancelled = true;
                break;
            }
            const QVariantMap row = rows.at(i).toMap();
            const std::string source = row.value(kArtifactBytesKey).toByteArray().toStdString();
            const std::string subfolder = row.value(kArtifactSubfolderKey).toByteArray().toStdString();
            std::string destination;
            QString reason;
            const QByteArray input = row.value(kArtifactInputNameKey).toByteArray();
            const std::string name = input.isNull() ? baseName(source)
                                                    : savedOutputName(baseName(source), input.toStdString());
            if (!openSubfolder(target, subfolder, &destination, &reason)
                || !copyOutput(source, name, destination, &reason)) {
                tally.failures.append(reason);
                continue;
            }
            tally.count(row);
            tally.savedRows.append(indexes.at(i));
            hopTo(guard, [saved = tally.saved(), total = tally.total](DataRepairController* controller) {
                controller->saveProgressed(saved, total);
            });
        }
        hopTo(guard, [tally](DataRepairController* controller) { controller->saveFinished(tally); });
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

void DataRepairController::saveFinished(const SaveTally& tally)
{
    m_exporting = false;
    for (const int row : tally.savedRows)
        m_savedArtifacts.insert(row);
    if (!tally.savedRows.isEmpty())
        emit unsavedOutputsChanged();
    setBusy(false);
    if (tally.cancelled)
        setPhase(trVemtra("保存已取消"));
    else if (tally.failures.isEmpty())
        setPhase(trVemtra("保存完成"));
    else
        setPhase(trVemtra("保存失败"));
    setStatusMessage(saveSummaryText(tally));
}

} // namespace ovk
