// Which outputs the preview treats as images, video, audio and documents, and
// what a batch without include patterns looks for.
#include "app/repair/DataRepairController.h"

#include <QFileInfo>

#include "recovery/PreviewKinds.h"

namespace ovk {

namespace {

recovery::RepairPreview previewOf(const QString& path)
{
    return recovery::repairPreview(QFileInfo(path).suffix());
}

QStringList patterns(recovery::BatchFiles files)
{
    QStringList result;
    for (const QString& extension : recovery::batchExtensions(files))
        result.append(QStringLiteral("*.") + extension);
    return result;
}

} // namespace

bool DataRepairController::isImagePath(const QString& path)
{
    return previewOf(path) == recovery::RepairPreview::Image;
}

bool DataRepairController::isVideoPath(const QString& path)
{
    return previewOf(path) == recovery::RepairPreview::Video;
}

bool DataRepairController::isAudioPath(const QString& path)
{
    return previewOf(path) == recovery::RepairPreview::Audio;
}

bool DataRepairController::isDocumentPath(const QString& path)
{
    return previewOf(path) == recovery::RepairPreview::Document;
}

QStringList DataRepairController::defaultPatternsForCategory(const QString& category)
{
    if (category == QLatin1String("video") || category == QLatin1String("media"))
        return patterns(recovery::BatchFiles::Media);
    if (category == QLatin1String("audio"))
        return patterns(recovery::BatchFiles::Audio);
    if (category == QLatin1String("photo"))
        return patterns(recovery::BatchFiles::Photo);
    if (category == QLatin1String("document"))
        return patterns(recovery::BatchFiles::Document);
    return patterns(recovery::BatchFiles::Mixed);
}

} // namespace ovk
