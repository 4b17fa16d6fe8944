// Which outputs the preview treats as images, video, audio and documents, and
// what a batch without include patterns looks for.
#include "app/repair/DataRepairController.h"

#include <QFileInfo>

#include "recovery/PreviewKinds.h"

namespace ovk {

namespace {

bool suffixIn(const QString& path, std::initializer_list<const char*> set)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char* member : set) {
        if (suffix == QLatin1String(member))
            return true;
    }
    return false;
}

QStringList patterns(std::initializer_list<const char*> list)
{
    QStringList result;
    result.reserve(qsizetype(list.size()));
    for (const char* pattern : list)
        result.append(QString::fromLatin1(pattern));
    return result;
}

} // namespace

bool DataRepairController::isImagePath(const QString& path)
{
    return suffixIn(path, {"jpg", "jpeg", "png", "bmp", "gif", "webp", "tif", "tiff"});
}

bool DataRepairController::isVideoPath(const QString& path)
{
    return suffixIn(path,
                    {"mp4", "mov", "m4v", "3gp", "avi", "ts", "m2ts", "flv", "mkv", "webm", "wmv", "mpg", "mpeg"});
}

bool DataRepairController::isAudioPath(const QString& path)
{
    return suffixIn(path, {"mp3", "m4a", "aac", "wav", "flac", "ogg"});
}

bool DataRepairController::isDocumentPath(const QString& path)
{
    return suffixIn(path,
                    {"pdf", "doc", "docx", "docm", "xls", "xlsx", "xlsm", "ppt", "pptx", "pptm", "txt", "rtf", "zip"});
}

QStringList DataRepairController::defaultPatternsForCategory(const QString& category)
{
    if (category == QLatin1String("video") || category == QLatin1String("media"))
        return patterns({"*.mp4", "*.mov", "*.m4v", "*.3gp", "*.avi", "*.ts", "*.m2ts", "*.flv", "*.mkv", "*.webm",
                         "*.wmv", "*.mpg", "*.mpeg", "*.mp3", "*.m4a", "*.aac", "*.wav", "*.flac", "*.ogg"});
    if (category == QLatin1String("audio"))
        return patterns({"*.mp3", "*.m4a", "*.aac", "*.wav", "*.flac", "*.ogg"});
    if (category == QLatin1String("photo"))
        return patterns(
            {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff", "*.cr3", "*.cr2", "*.nef", "*.dng", "*.arw"});
    if (category == QLatin1String("document"))
        return patterns({"*.pdf", "*.doc", "*.docx", "*.xls", "*.xlsx", "*.ppt", "*.pptx", "*.zip"});
    return patterns({"*.mp4", "*.mov", "*.avi", "*.ts", "*.mkv", "*.mp3", "*.m4a", "*.aac", "*.wav", "*.flac",
                     "*.ogg", "*.jpg", "*.jpeg", "*.png", "*.pdf", "*.docx", "*.xlsx", "*.pptx", "*.zip"});
}

} // namespace ovk
