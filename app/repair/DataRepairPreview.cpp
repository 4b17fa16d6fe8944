// Previews of outputs: the copy in a private preview folder, its kind, the
// page images and text of documents, the media source, and the release.
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPdfDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <climits>
#include <cmath>

#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "app/recovery/PreviewRenderers.h"
#include "app/repair/ArtifactRowKeys.h"
#include "app/repair/OutputFileCopy.h"
#include "platform/Files.h"

namespace ovk {

namespace {

// A longer document shows its first 24 pages and no more, which bounds both the time the worker
// spends and the images it leaves in the preview folder.
constexpr int kPageLimit = 24;
constexpr QSize kPageBox(1100, 1500);
constexpr int kPageMinimumSide = 320;
constexpr int kRemovalInterval = 300;
constexpr int kRemovalAttempts = 20;

// Clamps before the cast, because converting a double beyond the range of int is undefined. A side
// of 1e12 points comes back as INT_MAX.
int roundedPoints(qreal points)
{
    return int(std::min<double>(std::round(points), double(INT_MAX)));
}

QSize pageImageSize(const QSizeF& points)
{
    // QPdfDocument reports an invalid, negative size for a page it cannot measure. A fixed
    // portrait size stands in for it.
    if (points.width() < 0 || points.height() < 0)
        return QSize(1000, 1300);
    // The page is fitted into the box with its proportions kept: 612 x 792 points become 1100 x
    // 1423 pixels. A page with a zero side has no proportions, and QSize::scaled then returns the
    // whole box.
    QSize size = QSize(roundedPoints(points.width()), roundedPoints(points.height())).scaled(kPageBox,
                                                                                              Qt::KeepAspectRatio);
    // The minimum is applied after the scaling and may stretch a narrow page: 100 x 3000 points
    // scale to 50 x 1500 and end as 320 x 1500.
    size.setWidth(std::max(size.width(), kPageMinimumSide));
    size.setHeight(std::max(size.height(), kPageMinimumSide));
    return size;
}

QString previewKindOf(const QString& path)
{
    if (DataRepairController::isImagePath(path))
        return QStringLiteral("image");
    if (DataRepairController::isVideoPath(path))
        return QStringLiteral("video");
    if (DataRepairController::isAudioPath(path))
        return QStringLiteral("audio");
    if (DataRepairController::isDocumentPath(path))
        return QStringLiteral("document");
    return QStringLiteral("none");
}

} // namespace

// What the worker hands back to the controller. The preview folder lies inside the session folder,
// so session is held as well and declared first: members are destroyed in reverse order, and the
// inner folder goes before the outer one.
struct DataRepairController::PreviewResult {
    Generation::Token generation = 0;
    Session session;
    Session folder;
    QString copyPath;
    bool ok = false;
    QString reason;
    QString kind;
    QString text;
    QStringList pageUrls;
};

// Works on the worker thread and so uses nothing of a controller. An empty list means no page
// images: another suffix, a PDF that does not load, or no folder to write to.
QStringList DataRepairController::buildDocumentPagePreviews(const QString& path)
{
    QStringList urls;
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
        return urls;
    QPdfDocument document(nullptr);
    if (document.load(path) != QPdfDocument::Error::None || document.status() != QPdfDocument::Status::Ready
        || document.pageCount() < 1)
        return urls;
    // The page images lie next to the copy, inside the preview folder, and are removed with it.
    const QDir pages(QFileInfo(path).dir().filePath(QStringLiteral("pages")));
    if (!QDir().mkpath(pages.path()))
        return urls;
    const int count = std::min(document.pageCount(), kPageLimit);
    for (int number = 1; number <= count; ++number) {
        const QImage page = document.render(number - 1, pageImageSize(document.pagePointSize(number - 1)));
        // A page that cannot be rendered is left out, so the list may be shorter than count, and a
        // position in it is not a page number.
        if (page.isNull())
            continue;
        const QString file = pages.filePath(QStringLiteral("page_%1.png").arg(number, 3, 10, QLatin1Char('0')));
        if (onPaper(page).save(file, "PNG"))
            urls.append(fileUrlFromPath(file));
    }
    return urls;
}

void DataRepairController::preparePreview(int artifactIndex)
{
    // A negative index asks for the artifact already selected, which refreshPreviewState sets
    // after a run.
    const int index = artifactIndex < 0 ? m_previewArtifactIndex : artifactIndex;
    if (m_busy || index < 0 || index >= m_artifactRows.size() || !m_session)
        return;
    // The same artifact is not loaded twice. After a failed load both flags are false, so asking
    // again does try again.
    if (index == m_previewArtifactIndex && (m_previewBusy || m_hasPreview))
        return;

    // Must come before the token is taken below: the release moves the generation on, which makes
    // results of earlier tasks stale.
    releasePreview();
    m_previewArtifactIndex = index;
    const QVariantMap row = m_artifactRows.at(index).toMap();
    const QString path = row.value(QStringLiteral("path")).toString();
    const std::string source = row.value(kArtifactBytesKey).toByteArray().toStdString();
    const QString name = row.value(QStringLiteral("name")).toString();
    m_primaryOutputPath = path;
    m_primaryOutputName = name;
    m_previewTitle = name;
    m_previewBusy = true;
    emit resultsChanged();

    const Generation::Token generation = m_previewGeneration.current();
    // Drops finished tasks so that the list does not grow with every preview.
    m_previewTasks.removeIf([](const QFuture<void>& task) { return task.isFinished(); });
    // The task gets copies of all it needs and reaches the controller only through the guard,
    // since members may change while it runs. Holding the session keeps its folder on disk until
    // the task is done.
    m_previewTasks.append(QtConcurrent::run([guard = m_self, session = m_session, source, name, generation] {
        auto result = std::make_shared<PreviewResult>();
        result->generation = generation;
        result->session = session;
        auto folder = std::make_shared<QTemporaryDir>(QDir(session->path()).filePath(QStringLiteral("preview-XXXXXX")));
        if (!folder->isValid()) {
            hopTo(guard, [result](DataRepairController* controller) { controller->applyPreview(*result); });
            return;
        }
        result->folder = folder;
        // The copy keeps the file name of the output, because previewKindOf and the page preview
        // go by its suffix.
        result->copyPath = folder->filePath(QFileInfo(name).fileName());
        QString error;
        if (!vemtra::platform::isPlainRegularFile(source) || vemtra::platform::isSymbolicLink(source)) {
            result->reason = trVemtra("输出文件已不存在或不是普通文件：%1").arg(name);
        } else if (linkOrCopyOutputFile(source, QFile::encodeName(result->copyPath).toStdString(), &error) != 0) {
            result->reason = error;
        } else {
            result->ok = true;
            result->kind = previewKindOf(result->copyPath);
            if (result->kind == QLatin1String("document")) {
                result->pageUrls = buildDocumentPagePreviews(result->copyPath);
                result->text = buildDocumentTextPreview(result->copyPath);
            }
        }
        hopTo(guard, [result](DataRepairController* controller) { controller->applyPreview(*result); });
    }));
}

void DataRepairController::applyPreview(PreviewResult& result)
{
    // Another preview was asked for, or this one released, while the task ran. Nothing of the
    // controller may be touched then, not even m_previewBusy, which may belong to a newer task.
    if (!m_previewGeneration.isCurrent(result.generation))
        return; // the result, and with it its folder, goes with the call
    m_previewBusy = false;
    if (!result.ok) {
        setStatusMessage(trVemtra("无法加载预览：%1").arg(result.reason));
        emit resultsChanged();
        return;
    }
    m_previewFolder = std::move(result.folder);
    m_previewPath = result.copyPath;
    m_previewUrl = fileUrlFromPath(result.copyPath);
    m_previewKind = result.kind;
    m_previewText = result.text;
    m_previewPageUrls.clear();
    for (const QString& url : std::as_const(result.pageUrls))
        m_previewPageUrls.append(url);
    m_hasPreview = true;
    if (m_previewKind == QLatin1String("video") || m_previewKind == QLatin1String("audio")) {
        // m_previewFile is a member because the player reads from the open device for as long as
        // it is the source. The URL only tells the player the name of the media.
        m_previewFile.setFileName(m_previewPath);
        if (m_previewFile.open(QIODevice::ReadOnly)) {
            m_previewPlayer.setSourceDevice(&m_previewFile, QUrl::fromLocalFile(m_previewPath));
        } else {
            m_hasPreview = false;
            setStatusMessage(trVemtra("无法读取预览文件：%1").arg(m_previewFile.errorString()));
        }
    }
    emit resultsChanged();
}

void DataRepairController::releasePreview()
{
    m_previewGeneration.next();
    m_previewPlayer.stop();
    // The player lets go of the device before the file is closed, and both happen before the
    // folder is removed.
    m_previewPlayer.setSourceDevice(nullptr, QUrl());
    m_previewFile.close();
    m_previewBusy = false;
    m_previewPath.clear();
    m_previewUrl.clear();
    m_previewText.clear();
    m_previewPageUrls.clear();
    m_previewKind = QStringLiteral("none");
    m_hasPreview = false;
    emit resultsChanged();
    // Leaves m_previewFolder null, so a second release starts no second timer. Call releasePreview
    // while m_session is still the session of this preview, because removeLater holds on to that
    // one.
    if (m_previewFolder)
        removeLater(std::exchange(m_previewFolder, nullptr));
}

// The player may still hold the copy for a moment after it was stopped, so the
// folder goes on a timer that tries again for a few seconds.
void DataRepairController::removeLater(Session folder)
{
    auto* timer = new QTimer(this);
    timer->setInterval(kRemovalInterval);
    connect(timer, &QTimer::timeout, timer, [timer, folder, session = m_session, attempts = 0]() mutable {
        Q_UNUSED(session); // the folder lives inside it
        ++attempts;
        // Up to 20 tries 300 ms apart, about 6 seconds. After the last one the timer goes whatever
        // the outcome, and with it the references to both folders.
        if (!folder->remove() && attempts < kRemovalAttempts)
            return;
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

} // namespace ovk
