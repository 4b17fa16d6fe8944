/*
 * Holds the state the repair page shows, and converts paths between URLs, Qt strings and file
 * system bytes. A chosen URL becomes a stored local path, and phase, progress and busy state are
 * announced only when they change. clearResults() puts the whole report back to that of a run
 * under way. The row getters serve masked copies out of one shared cache, which stays valid until
 * forgetPublicRows(). Tasks on other threads share the atomic cancel flag with this object, so the
 * destructor raises it and waits for them before the members go.
 */
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#include "app/common/LocalPath.h"
#include "app/common/Translation.h"
#include "app/repair/RepairSessions.h"
#include "recovery/MediaBackend.h"

namespace ovk {

DataRepairController::DataRepairController(QObject* parent)
    : QObject(parent)
    , m_mediaBackendChosen(recovery::chooseMediaBackend())
    , m_self(this)
    , m_capabilities(buildCapabilities())
    , m_phase(trVemtra("就绪"))
    , m_statusMessage(trVemtra("请选择文件开始数据修复。"))
    , m_resultMessage(trVemtra("尚未执行修复任务。"))
    , m_outputBytesText(QStringLiteral("0 B"))
    , m_previewKind(QStringLiteral("none"))
    , m_previewTitle(trVemtra("暂无预览"))
{
    setCounters({});
    m_previewPlayer.setAudioOutput(&m_audioOutput);
    // The unsaved count derives from the artifact rows as well as the saved set, so each change of
    // the results may change it too.
    connect(this, &DataRepairController::resultsChanged, this, &DataRepairController::unsavedOutputsChanged);
    // Outputs of a window that was killed are nobody's any more.
    const QString cache = defaultOutputDirectory();
    // Without a writable cache location the folder is empty, and there is nothing to sweep.
    if (!cache.isEmpty())
        removeOrphanSessions(cache);
}

DataRepairController::~DataRepairController()
{
    // The player lets go of its source before m_previewFile is closed, so that it does not read
    // from a closed device.
    m_previewPlayer.stop();
    m_previewPlayer.setSourceDevice(nullptr, QUrl());
    m_previewFile.close();
    // Raised ahead of the waits so that work polling cancelRequested() can end early. The waits
    // are needed because destroying a QFuture does not wait for its task.
    m_cancel.exchange(true);
    for (QFuture<void>& task : m_previewTasks)
        task.waitForFinished();
    if (m_task.isRunning())
        m_task.waitForFinished();
}

QString DataRepairController::resultMessage() const
{
    // Converted on each read, so m_resultMessage keeps the raw text; setStatusMessage() converts
    // before storing instead.
    return publicMessage(m_resultMessage);
}

QVariantList DataRepairController::cachedPublicRows(RowList list, const QVariantList& rows, bool artifactForm) const
{
    // The enumerator is the slot number, Items 0 to Actions 3, so a new list needs a larger array.
    // Once a slot is filled the rows passed in are ignored: whoever changes a row list has to call
    // forgetPublicRows() before announcing it.
    std::optional<QVariantList>& cached = m_publicRows[size_t(list)];
    if (!cached)
        cached = publicRows(rows, artifactForm);
    return *cached;
}

QVariantList DataRepairController::itemRows() const
{
    return cachedPublicRows(RowList::Items, m_itemRows, false);
}

QVariantList DataRepairController::artifactRows() const
{
    return cachedPublicRows(RowList::Artifacts, m_artifactRows, true);
}

QVariantList DataRepairController::findingRows() const
{
    return cachedPublicRows(RowList::Findings, m_findingRows, false);
}

QVariantList DataRepairController::actionRows() const
{
    return cachedPublicRows(RowList::Actions, m_actionRows, false);
}

void DataRepairController::setInputFile(const QUrl& url)
{
    const QString path = localPathFromUrl(url);
    // A rejected URL leaves the earlier choice in place. Whether the path exists is not checked
    // here.
    if (path.isEmpty()) {
        setStatusMessage(trVemtra("请选择有效的待修复文件。"));
        return;
    }
    // Native separators suit the display; toStdString() turns them back before a path is encoded.
    m_inputPath = QDir::toNativeSeparators(path);
    setStatusMessage(trVemtra("已选择待修复文件：%1").arg(fileNameFromPath(m_inputPath)));
    emit inputsChanged();
}

void DataRepairController::setSampleFile(const QUrl& url)
{
    const QString path = localPathFromUrl(url);
    if (path.isEmpty()) {
        setStatusMessage(trVemtra("请选择有效的参考样本文件。"));
        return;
    }
    m_samplePath = QDir::toNativeSeparators(path);
    setStatusMessage(trVemtra("已选择参考样本：%1").arg(fileNameFromPath(m_samplePath)));
    emit inputsChanged();
}

void DataRepairController::setBatchRoot(const QUrl& url)
{
    const QString path = localPathFromUrl(url);
    if (path.isEmpty()) {
        setStatusMessage(trVemtra("请选择有效的批量修复目录或文件。"));
        return;
    }
    m_batchRoot = QDir::toNativeSeparators(path);
    setStatusMessage(trVemtra("已选择批量扫描位置。"));
    emit inputsChanged();
}

void DataRepairController::clearSample()
{
    if (!m_samplePath.isEmpty())
        m_samplePath = QString();
    setStatusMessage(trVemtra("已清除参考样本。"));
    emit inputsChanged();
}

void DataRepairController::cancel()
{
    // Only raises the flag and returns at once; the busy state stays as it is until the run itself
    // ends.
    m_cancel.exchange(true);
    setStatusMessage(trVemtra("正在停止当前修复任务..."));
}

void DataRepairController::setStatusMessage(const QString& text)
{
    if (text == m_statusMessage)
        return;
    m_statusMessage = publicMessage(text);
    emit statusMessageChanged();
}

void DataRepairController::setPhase(const QString& text)
{
    if (text == m_phase)
        return;
    m_phase = text;
    emit phaseChanged();
}

void DataRepairController::setProgress(int value)
{
    // Clamped before the comparison, so 130 followed by 150 announces 100 once.
    value = std::clamp(value, 0, 100);
    if (value == m_progress)
        return;
    m_progress = value;
    emit progressChanged();
}

void DataRepairController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void DataRepairController::clearResults()
{
    m_resultTitle = trVemtra("执行中");
    m_resultMessage.clear();
    m_resultOk = true;
    m_resultPartial = false;
    setCounters({});
    m_outputBytesText = QStringLiteral("0 B");
    m_primaryOutputPath.clear();
    m_primaryOutputName.clear();
    m_primaryOutputUrl.clear();
    m_previewPath.clear();
    m_previewUrl.clear();
    m_previewKind = QStringLiteral("none");
    m_previewTitle = trVemtra("暂无预览");
    m_previewText.clear();
    m_previewPageUrls.clear();
    m_hasPreview = false;
    m_itemRows.clear();
    m_artifactRows.clear();
    // The saved set holds indexes into m_artifactRows, so both are emptied together; indexes left
    // over would make unsavedOutputs() negative.
    m_savedArtifacts.clear();
    m_findingRows.clear();
    m_actionRows.clear();
    // Has to come before the signal, since the getters it triggers would otherwise return the
    // previous run's cached rows.
    forgetPublicRows();
    emit resultsChanged();
}

QString DataRepairController::localPathFromUrl(const QUrl& url)
{
    if (url.isEmpty())
        return QString();
    if (url.isLocalFile())
        return QDir::cleanPath(url.toLocalFile());
    if (!url.scheme().isEmpty())
        return QDir::cleanPath(url.toString());
    // A save dialog may hand over a bare path as a URL without scheme; it
    // names a local file as much as a file URL does, "#" and "?" included.
    QString path = url.path(QUrl::FullyDecoded);
    // QUrl splits a bare "/tmp/a#1.jpg" into path "/tmp/a" and fragment "1.jpg"; the pieces are
    // joined again in URL order, query first.
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyDecoded);
    if (url.hasFragment())
        path += QLatin1Char('#') + url.fragment(QUrl::FullyDecoded);
    return QDir::cleanPath(path);
}

QString DataRepairController::fileUrlFromPath(const QString& path)
{
    if (path.trimmed().isEmpty())
        return QString();
    return QUrl::fromLocalFile(path).toString();
}

QString DataRepairController::defaultOutputDirectory()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return QString();
    return QDir(cache).filePath(QStringLiteral("protected-repair"));
}

std::string DataRepairController::toStdString(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Encoded as file system bytes, which toQString() decodes again; the result need not be UTF-8.
    return QFile::encodeName(QDir::fromNativeSeparators(text)).toStdString();
}

QString DataRepairController::toQString(const std::string& text)
{
    return QFile::decodeName(QByteArray::fromStdString(text));
}

} // namespace ovk
