/*
 * Reads files found by a scan and turns them into a content preview for one opened file and
 * thumbnails for the rows in view. Work runs on pool threads with a job struct copied by value,
 * and results come back through hopTo to a deliver method, so the controller's members are not
 * touched by the workers. Generation tickets mark work as outdated, and each thumbnail job also
 * has its own cancel flag. Thumbnails follow a cycle: the viewport or a request fills the queue,
 * startVisibleThumbnails starts jobs up to the limit, and each delivery calls it again.
 */
#include "app/recovery/ClientController.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "app/recovery/PreviewRenderers.h"
#include "app/recovery/RecoveredBytes.h"
#include "recovery/PreviewKinds.h"

namespace ovk {

namespace {

using ByteReader = std::function<QByteArray(const RecoveryFileItem&, quint64, bool*, const std::function<bool()>&)>;

constexpr int kMinThumbnailEdge = 160;
constexpr int kMaxThumbnailEdge = 480;
// Counts jobs that have not reported back yet, including cancelled ones.
constexpr int kMaxThumbnailJobs = 2;
// Read limits in bytes: 128 MiB for images, 96 MiB for PDF, 256 MiB for audio and video, and 256
// KiB for the text of a fallback cover.
constexpr quint64 kImageThumbnailBytes = 134217728;
constexpr quint64 kPdfThumbnailBytes = 100663296;
constexpr quint64 kMediaThumbnailBytes = 268435456;
constexpr quint64 kCoverTextBytes = 262144;

// The file id pointer serves as a number for hash keys; deliverThumbnail casts it back, so the
// conversion must stay lossless.
quint64 fileKey(void* fileId) { return quint64(quintptr(fileId)); }

QString thumbnailState(bool ready) { return ready ? QStringLiteral("ready") : QStringLiteral("cover"); }

// Drops finished futures by clearing the synchronizer and adding back those still running. Without
// this it would gain one future per thumbnail for as long as the controller lives.
void pruneFinished(QFutureSynchronizer<void>& synchronizer)
{
    const QList<QFuture<void>> futures = synchronizer.futures();
    synchronizer.clearFutures();
    for (const QFuture<void>& future : futures)
        if (!future.isFinished())
            synchronizer.addFuture(future);
}

// Holds all a worker needs by value. The QPointer turns null if the controller is destroyed while
// the read is still running.
struct ContentPreviewJob {
    QPointer<ClientController> controller;
    RecoveryFileItem item;
    Generation::Ticket run;
    quint32 sessionRequest = 0;
    ByteReader read;
};

// The budget in whole MiB as the too-large message states it; the binary
// budget (64 KiB) is below one MiB and shows as a fraction.
QString budgetText(quint64 budget)
{
    // For example 134217728 gives 128, and 65536 gives 0.0625.
    return budget >= 1048576 ? QString::number(budget / 1048576) : QString::number(double(budget) / 1048576.0);
}

// Runs on a pool thread. A file above the limit for its kind is not read at all, and the message
// goes out with empty bytes. A read that is incomplete or empty also sets a message.
void readContentPreview(const ContentPreviewJob& job)
{
    if (!job.run.isCurrent())
        return;
    const QString type = normalizedFileType(job.item).toLower();
    const quint64 budget = recovery::previewByteLimit(recovery::previewKind(type));
    QByteArray bytes;
    QString message;
    if (job.item.size > budget) {
        message = trVemtra("文件超过 %1 MB 预览上限，请恢复后使用本地应用打开。").arg(budgetText(budget));
    } else {
        const auto cancelled = [&job] { return !job.run.isCurrent(); };
        bool complete = false;
        bytes = job.read(job.item, budget, &complete, cancelled);
        if (!complete || bytes.isEmpty())
            message = trVemtra("无法读取完整文件，文件可能已损坏或被覆盖。");
    }
    // The user may have opened another file during the read; an outdated result is dropped here
    // before it is copied across.
    if (!job.run.isCurrent())
        return;
    hopTo(job.controller, [token = job.run.token(), request = job.sessionRequest, bytes, type,
                           message](ClientController* controller) {
        controller->deliverContentPreview(token, request, bytes, type, message);
    });
}

// Groups the preview kinds into the categories that pick a renderer and a fallback cover. Kinds
// without a case here, such as image or video, pass through unchanged.
QString posterCategory(const QString& kind)
{
    if (kind == QLatin1String("audio"))
        return QStringLiteral("music");
    if (kind == QLatin1String("pdf") || kind == QLatin1String("office") || kind == QLatin1String("rtf") ||
        kind == QLatin1String("text"))
        return QStringLiteral("document");
    return kind;
}

struct ThumbnailJob {
    QPointer<ClientController> controller;
    RecoveryFileItem item;
    quint64 fileKey = 0;
    int edge = 320;
    Generation::Ticket run;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    ThumbnailCache cache;
    bool onDisk = true;
    ByteReader read;
};

struct ThumbnailPicture {
    QString url;
    bool ready = false;
};

// Reads the file up to the limit of its category, renders a picture, and falls back to a drawn
// cover if that fails. An empty url means cancelled or failed; deliverThumbnail tells the two
// apart by the flag and the generation.
ThumbnailPicture makeThumbnail(const ThumbnailJob& job)
{
    const auto cancelled = [&job] {
        return job.cancelFlag->load() || !job.run.isCurrent();
    };
    if (cancelled())
        return {};
    const QString type = normalizedFileType(job.item);
    const QString kind = recovery::previewKind(type);
    const QString category = posterCategory(kind);
    QByteArray bytes;
    bool complete = false;
    // Returns false only on cancellation. Whether the file was read in full is left in complete,
    // which each branch checks for itself.
    const auto read = [&](quint64 limit) {
        bytes = job.read(job.item, limit, &complete, cancelled);
        return !cancelled();
    };
    QImage picture;
    if (category == QLatin1String("image")) {
        if (!read(kImageThumbnailBytes))
            return {};
        // An image is decoded even from a partial read, while the other categories need the
        // complete file before they render.
        picture = decodeImagePreview(bytes, type, job.edge);
    } else if (type == QLatin1String("PDF")) {
        if (!read(kPdfThumbnailBytes))
            return {};
        if (complete)
            picture = renderPdfPreview(bytes, job.edge);
    } else if (category == QLatin1String("video") || category == QLatin1String("music")) {
        if (!read(kMediaThumbnailBytes))
            return {};
        if (complete && !bytes.isEmpty())
            picture = renderVideoPreview(bytes, type, job.edge, cancelled);
    } else if (category == QLatin1String("document")) {
        if (!read(recovery::previewByteLimit(kind)))
            return {};
        if (complete)
            picture = renderDocumentPoster(bytes, type);
    }
    if (cancelled())
        return {};
    const bool ready = !picture.isNull();
    if (!ready) {
        // A document whose bytes are still empty gets one more, smaller read, so that the cover
        // has some text to work with.
        if (bytes.isEmpty() && category == QLatin1String("document") && !read(kCoverTextBytes))
            return {};
        picture = renderFallbackCover(job.item, category, bytes, job.edge);
    }
    if (cancelled() || picture.isNull())
        return {};
    const int limit = std::clamp(job.edge, 96, 1400);
    // Only shrinks, keeping the proportions: a 1200 by 600 picture with edge 320 becomes 320 by
    // 160.
    if (picture.width() > limit || picture.height() > limit)
        picture = picture.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return {job.cache.store(picture, ThumbnailCache::fileName(job.item, job.edge), job.onDisk), ready};
}

void runThumbnailJob(const ThumbnailJob& job)
{
    const ThumbnailPicture picture = makeThumbnail(job);
    // Also a cancelled job reports back: its end frees a place for the next.
    hopTo(job.controller, [key = job.fileKey, picture, token = job.run.token(),
                           flag = job.cancelFlag](ClientController* controller) {
        controller->deliverThumbnail(key, picture.url, picture.ready, token, flag);
    });
}

} // namespace

// While this is true no new preview is started. Previews already running are not stopped by it.
bool ClientController::previewsHeld() const
{
    return savingScanState() || scanStartPending() || loadingScanState();
}

void ClientController::openContentPreview(int row) { openContentPreview(row, false); }

void ClientController::openContentPreview(int row, bool autoplay)
{
    if (previewsHeld())
        return;
    const RecoveryFileItem item = m_resultModel.itemAt(row);
    if (!item.fileId) {
        clearContentPreview();
        return;
    }
    // The file is already open, so it is not read again. A wish to play is kept: a later call
    // without autoplay does not withdraw it.
    if (item.fileId == m_contentPreviewFileId) {
        m_contentPreviewAutoplay = m_contentPreviewAutoplay || autoplay;
        if (autoplay)
            m_previewSession.play();
        return;
    }
    ContentPreviewJob job;
    job.controller = this;
    job.item = item;
    // Taking the next ticket outdates the read of the file opened before, so its late result
    // cannot replace this one.
    job.run = m_contentPreviewGeneration.nextTicket();
    job.read = m_seams.readBytes;
    m_contentPreviewFileId = item.fileId;
    m_contentPreviewAutoplay = autoplay;
    job.sessionRequest = m_previewSession.begin();
    addPreviewFuture(QtConcurrent::run(&m_previewPool, [job] { readContentPreview(job); }));
}

void ClientController::clearContentPreview()
{
    // Moving the generation on makes a read still in progress drop its result.
    m_contentPreviewGeneration.next();
    m_contentPreviewAutoplay = false;
    m_contentPreviewFileId = nullptr;
    m_previewSession.clear();
}

void ClientController::deliverContentPreview(Generation::Token run, quint32 sessionRequest, const QByteArray& bytes,
                                             const QString& type, const QString& message)
{
    // Checked again here, because the generation can move on between the worker's last check and
    // this call.
    if (!m_contentPreviewGeneration.isCurrent(run))
        return;
    m_previewSession.accept(sessionRequest, bytes, type, message);
    // Must follow accept, which hands the session the bytes to play.
    if (m_contentPreviewAutoplay)
        m_previewSession.play();
}

// ---- thumbnails ----

void ClientController::setThumbnailViewport(int firstRow, int lastRow) { setThumbnailViewport(firstRow, lastRow, 320); }

// Replaces the queue with the files in the given rows. Jobs for files no longer in view are told
// to cancel, but stay in m_thumbnailJobs until they report back. An invalid range such as -1 to -1
// leaves nothing in view and cancels them all.
void ClientController::setThumbnailViewport(int firstRow, int lastRow, int maxEdge)
{
    m_thumbnailViewportActive = true;
    m_thumbnailMaxEdge = std::clamp(maxEdge, kMinThumbnailEdge, kMaxThumbnailEdge);
    m_thumbnailQueue.clear();
    m_visibleThumbnailIds.clear();
    m_thumbnailRows.clear();
    if (firstRow >= 0 && lastRow >= firstRow) {
        const int last = std::min(lastRow, m_resultModel.visibleCount() - 1);
        for (int row = firstRow; row <= last; ++row) {
            const RecoveryFileItem item = m_resultModel.itemAt(row);
            if (!item.fileId)
                continue;
            m_visibleThumbnailIds.insert(fileKey(item.fileId));
            m_thumbnailRows.insert(fileKey(item.fileId), row);
            m_thumbnailQueue.append(item);
        }
    }
    for (auto job = m_thumbnailJobs.cbegin(); job != m_thumbnailJobs.cend(); ++job)
        if (!m_visibleThumbnailIds.contains(job.key()))
            job.value()->store(true);
    startVisibleThumbnails();
}

void ClientController::requestPreview(int row, int maxEdge)
{
    if (previewsHeld())
        return;
    const RecoveryFileItem item = m_resultModel.itemAt(row);
    if (!item.fileId || !item.previewSource.isEmpty())
        return;
    const quint64 key = fileKey(item.fileId);
    // Once a viewport has been set, requests for files outside it are ignored.
    if (m_thumbnailViewportActive && !m_visibleThumbnailIds.contains(key))
        return;
    m_thumbnailRows.insert(key, row);
    // The visible set guards the queue against duplicates: a file already in it was queued when it
    // was added.
    if (!m_visibleThumbnailIds.contains(key)) {
        m_visibleThumbnailIds.insert(key);
        m_thumbnailQueue.append(item);
    }
    m_thumbnailMaxEdge = std::clamp(maxEdge, kMinThumbnailEdge, kMaxThumbnailEdge);
    startVisibleThumbnails();
}

// Goes through the whole queue each time, as entries are not removed when started; files that are
// done, failed or running are skipped. Setting the viewport or resetting the cache is what empties
// the queue.
void ClientController::startVisibleThumbnails()
{
    if (previewsHeld())
        return;
    const QList<RecoveryFileItem> queue = m_thumbnailQueue;
    for (const RecoveryFileItem& item : queue) {
        const quint64 key = fileKey(item.fileId);
        if (!m_visibleThumbnailIds.contains(key) || !item.previewSource.isEmpty() || m_failedThumbnailIds.contains(key))
            continue;
        // A queued item is an earlier copy, so its previewSource can be empty although its picture
        // has been made. The stored url is then set again without a new job.
        const auto url = m_thumbnailUrls.constFind(key);
        if (url != m_thumbnailUrls.cend()) {
            m_resultModel.setPreviewSource(item.fileId, *url, thumbnailState(m_thumbnailReady.value(key)),
                                           m_thumbnailRows.value(key, -1));
            continue;
        }
        // A file scrolled out and back in may still have its cancelled job here. It is skipped for
        // now and started anew once that job reports back.
        if (m_thumbnailJobs.contains(key))
            continue;
        if (m_thumbnailJobs.size() >= kMaxThumbnailJobs)
            break;
        startThumbnailJob(item);
    }
}

void ClientController::startThumbnailJob(const RecoveryFileItem& item)
{
    ThumbnailJob job;
    job.controller = this;
    job.item = item;
    job.fileKey = fileKey(item.fileId);
    job.edge = m_thumbnailMaxEdge;
    // Uses the current ticket and not the next one, since a new generation would outdate the other
    // running thumbnail job.
    job.run = m_thumbnailGeneration.ticket();
    job.cancelFlag = std::make_shared<std::atomic<bool>>(false);
    job.cache = m_thumbnailCache;
    job.onDisk = thumbnailsOnDisk();
    job.read = m_seams.readBytes;
    m_thumbnailJobs.insert(job.fileKey, job.cancelFlag);
    pruneFinished(m_previewFutures);
    addPreviewFuture(QtConcurrent::run(&m_thumbnailPool, [job] { runThumbnailJob(job); }));
}

void ClientController::deliverThumbnail(quint64 key, const QString& url, bool ready, Generation::Token run,
                                        const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    // Comes first on every path, because the place must be free before startVisibleThumbnails
    // looks for the next file.
    m_thumbnailJobs.remove(key);
    if (!m_thumbnailGeneration.isCurrent(run) || cancelFlag->load() || !m_visibleThumbnailIds.contains(key)) {
        startVisibleThumbnails();
        return;
    }
    if (url.isEmpty()) {
        // Remembered so that the file is not tried again on every pass; resetPreviewCache clears
        // this.
        m_failedThumbnailIds.insert(key);
        startVisibleThumbnails();
        return;
    }
    m_thumbnailUrls.insert(key, url);
    m_thumbnailReady.insert(key, ready);
    m_resultModel.setPreviewSource(reinterpret_cast<void*>(quintptr(key)), url, thumbnailState(ready),
                                   m_thumbnailRows.value(key, -1));
    startVisibleThumbnails();
}

// The cache folder is not written while it lies on the source: the decision
// is made once per source.
bool ClientController::thumbnailsOnDisk()
{
    // The answer is kept under device and name together, so a change in either asks the cache
    // again.
    if (!m_thumbnailSafetyKnown || m_thumbnailSafetySource != m_resultSource.device ||
        m_thumbnailSafetyName != m_resultSource.name) {
        m_thumbnailSafetySource = m_resultSource.device;
        m_thumbnailSafetyName = m_resultSource.name;
        m_thumbnailsOnDisk = m_thumbnailCache.writableFor(m_resultSource);
        m_thumbnailSafetyKnown = true;
    }
    return m_thumbnailsOnDisk;
}

void ClientController::resetPreviewCache()
{
    clearContentPreview();
    m_thumbnailGeneration.next();
    // The jobs are flagged but not removed from the map: each still occupies its place until
    // deliverThumbnail takes it out.
    for (const auto& flag : std::as_const(m_thumbnailJobs))
        flag->store(true);
    m_thumbnailQueue.clear();
    m_visibleThumbnailIds.clear();
    m_thumbnailRows.clear();
    m_failedThumbnailIds.clear();
    m_thumbnailUrls.clear();
    m_thumbnailReady.clear();
    m_thumbnailSafetyKnown = false;
}

} // namespace ovk
