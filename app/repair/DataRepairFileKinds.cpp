// Which outputs the preview treats as images, video, audio and documents, and
// the name patterns of every kind the repair of one file takes by its name (a
// batch without patterns goes further and takes files by their content too).
#include "app/repair/DataRepairController.h"

#include <QFileInfo>

#include <initializer_list>

#include "data_repair/FormatDetection.h"
#include "recovery/PreviewKinds.h"

namespace ovk {

namespace {

recovery::RepairPreview previewOf(const QString& path)
{
    return recovery::repairPreview(QFileInfo(path).suffix());
}

QStringList patterns(std::initializer_list<data_repair::RepairCategory> categories)
{
    const std::vector<data_repair::common::ExtensionRoute> routes = data_repair::common::ExtensionsRoutedByName();
    QStringList result;
    for (const data_repair::RepairCategory category : categories) {
        for (const data_repair::common::ExtensionRoute& route : routes) {
            if (route.category == category)
                result.append(QStringLiteral("*.") + QString::fromStdString(route.extension));
        }
    }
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
    using data_repair::RepairCategory;
    if (category == QLatin1String("video") || category == QLatin1String("media"))
        return patterns({RepairCategory::Video, RepairCategory::Audio});
    if (category == QLatin1String("audio"))
        return patterns({RepairCategory::Audio});
    if (category == QLatin1String("photo"))
        return patterns({RepairCategory::Photo});
    if (category == QLatin1String("document"))
        return patterns({RepairCategory::Document, RepairCategory::Archive});
    return patterns({RepairCategory::Video, RepairCategory::Audio, RepairCategory::Photo, RepairCategory::Document,
                     RepairCategory::Archive});
}

} // namespace ovk
