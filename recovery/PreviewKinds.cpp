#include "recovery/PreviewKinds.h"

#include <QHash>
#include <QImageReader>
#include <QLatin1StringView>
#include <QtEndian>

namespace recovery {

namespace {

enum class Preview { Video, Audio, Pdf, Rtf, Office, Image, Text, Binary };
enum class Group { Image, Video, Document, Music, Archive, Other };

const char* const kPreviewNames[] = {"video", "audio", "pdf", "rtf", "office", "image", "text", "binary"};
const char* const kGroupNames[] = {"image", "video", "document", "music", "archive", "other"};

// The batches of a repair that take the extension by default, beyond the
// media batches, which take every video and audio file the repair shows.
constexpr unsigned kPhotoBatch = 1;
constexpr unsigned kDocumentBatch = 2;
constexpr unsigned kMixedBatch = 4;

struct FileKind {
    const char* extension;
    Preview preview;
    Group group;
    RepairPreview repair;
    DocumentText text;
    unsigned batches;
};

using P = Preview;
using G = Group;
using R = RepairPreview;
using T = DocumentText;

// One row per extension, grouped by preview kind: the extension, its
// preview kind, its group in the recovery results, how the repair page shows
// it and reads its text, and the repair batches that look for it. Within a
// group of batchExtensions the rows keep this order.
constexpr FileKind kFileKinds[] = {
    {"mp4", P::Video, G::Video, R::Video, T::None, kMixedBatch},
    {"mov", P::Video, G::Video, R::Video, T::None, kMixedBatch},
    {"avi", P::Video, G::Video, R::Video, T::None, kMixedBatch},
    {"mkv", P::Video, G::Video, R::Video, T::None, kMixedBatch},
    {"m4v", P::Video, G::Video, R::Video, T::None, 0},
    {"mpg", P::Video, G::Video, R::Video, T::None, 0},
    {"mpeg", P::Video, G::Video, R::Video, T::None, 0},
    {"3gp", P::Video, G::Video, R::Video, T::None, 0},
    {"wmv", P::Video, G::Video, R::Video, T::None, 0},
    {"asf", P::Video, G::Video, R::None, T::None, 0},
    {"webm", P::Video, G::Video, R::Video, T::None, 0},
    {"mts", P::Video, G::Video, R::None, T::None, 0},
    {"m2ts", P::Video, G::Video, R::Video, T::None, 0},
    {"flv", P::Video, G::Video, R::Video, T::None, 0},
    {"vob", P::Video, G::Video, R::None, T::None, 0},
    {"ogv", P::Video, G::Video, R::None, T::None, 0},
    {"mp3", P::Audio, G::Music, R::Audio, T::None, kMixedBatch},
    {"wav", P::Audio, G::Music, R::Audio, T::None, kMixedBatch},
    {"flac", P::Audio, G::Music, R::Audio, T::None, kMixedBatch},
    {"m4a", P::Audio, G::Music, R::Audio, T::None, kMixedBatch},
    {"aac", P::Audio, G::Music, R::Audio, T::None, kMixedBatch},
    {"ogg", P::Audio, G::Music, R::Audio, T::None, kMixedBatch},
    {"opus", P::Audio, G::Music, R::None, T::None, 0},
    {"aiff", P::Audio, G::Music, R::None, T::None, 0},
    {"aif", P::Audio, G::Music, R::None, T::None, 0},
    {"wma", P::Audio, G::Music, R::None, T::None, 0},
    {"amr", P::Audio, G::Music, R::None, T::None, 0},
    {"ape", P::Audio, G::Music, R::None, T::None, 0},
    {"pdf", P::Pdf, G::Document, R::Document, T::None, kDocumentBatch | kMixedBatch},
    {"rtf", P::Rtf, G::Document, R::Document, T::Rtf, 0},
    {"doc", P::Office, G::Document, R::Document, T::LegacyOffice, kDocumentBatch},
    {"dot", P::Office, G::Document, R::None, T::None, 0},
    {"xls", P::Office, G::Document, R::Document, T::LegacyOffice, kDocumentBatch},
    {"xlt", P::Office, G::Document, R::None, T::None, 0},
    {"ppt", P::Office, G::Document, R::Document, T::LegacyOffice, kDocumentBatch},
    {"pps", P::Office, G::Document, R::None, T::LegacyOffice, 0},
    {"pot", P::Office, G::Document, R::None, T::LegacyOffice, 0},
    {"wps", P::Office, G::Document, R::None, T::None, 0},
    {"wpt", P::Office, G::Document, R::None, T::None, 0},
    {"et", P::Office, G::Document, R::None, T::None, 0},
    {"ett", P::Office, G::Document, R::None, T::None, 0},
    {"dps", P::Office, G::Document, R::None, T::None, 0},
    {"dpt", P::Office, G::Document, R::None, T::None, 0},
    {"pages", P::Office, G::Document, R::None, T::None, 0},
    {"numbers", P::Office, G::Document, R::None, T::None, 0},
    {"key", P::Office, G::Document, R::None, T::None, 0},
    {"docx", P::Office, G::Document, R::Document, T::WordPackage, kDocumentBatch | kMixedBatch},
    {"docm", P::Office, G::Document, R::Document, T::WordPackage, 0},
    {"dotx", P::Office, G::Document, R::None, T::WordPackage, 0},
    {"dotm", P::Office, G::Document, R::None, T::WordPackage, 0},
    {"xlsx", P::Office, G::Document, R::Document, T::Workbook, kDocumentBatch | kMixedBatch},
    {"xlsm", P::Office, G::Document, R::Document, T::Workbook, 0},
    {"xltx", P::Office, G::Document, R::None, T::Workbook, 0},
    {"xltm", P::Office, G::Document, R::None, T::Workbook, 0},
    {"pptx", P::Office, G::Document, R::Document, T::Presentation, kDocumentBatch | kMixedBatch},
    {"pptm", P::Office, G::Document, R::Document, T::Presentation, 0},
    {"potx", P::Office, G::Document, R::None, T::Presentation, 0},
    {"potm", P::Office, G::Document, R::None, T::Presentation, 0},
    {"ppsx", P::Office, G::Document, R::None, T::Presentation, 0},
    {"ppsm", P::Office, G::Document, R::None, T::None, 0},
    {"odt", P::Office, G::Document, R::None, T::None, 0},
    {"ods", P::Office, G::Document, R::None, T::None, 0},
    {"odp", P::Office, G::Document, R::None, T::None, 0},
    {"jpg", P::Image, G::Image, R::Image, T::None, kPhotoBatch | kMixedBatch},
    {"jpeg", P::Image, G::Image, R::Image, T::None, kPhotoBatch | kMixedBatch},
    {"png", P::Image, G::Image, R::Image, T::None, kPhotoBatch | kMixedBatch},
    {"bmp", P::Image, G::Image, R::Image, T::None, 0},
    {"gif", P::Image, G::Image, R::Image, T::None, 0},
    {"webp", P::Image, G::Image, R::Image, T::None, 0},
    {"tif", P::Image, G::Image, R::Image, T::None, kPhotoBatch},
    {"tiff", P::Image, G::Image, R::Image, T::None, kPhotoBatch},
    {"heic", P::Image, G::Image, R::None, T::None, 0},
    {"heif", P::Image, G::Image, R::None, T::None, 0},
    {"avif", P::Image, G::Image, R::None, T::None, 0},
    {"raw", P::Image, G::Image, R::None, T::None, 0},
    {"cr2", P::Image, G::Image, R::None, T::None, kPhotoBatch},
    {"nef", P::Image, G::Image, R::None, T::None, kPhotoBatch},
    {"arw", P::Image, G::Image, R::None, T::None, kPhotoBatch},
    {"dng", P::Image, G::Image, R::None, T::None, kPhotoBatch},
    {"ico", P::Image, G::Image, R::None, T::None, 0},
    {"icns", P::Image, G::Image, R::None, T::None, 0},
    {"tga", P::Image, G::Image, R::None, T::None, 0},
    {"svg", P::Image, G::Image, R::None, T::None, 0},
    {"txt", P::Text, G::Document, R::Document, T::Plain, 0},
    {"csv", P::Text, G::Document, R::None, T::None, 0},
    {"tsv", P::Text, G::Document, R::None, T::None, 0},
    {"log", P::Text, G::Document, R::None, T::None, 0},
    {"md", P::Text, G::Document, R::None, T::None, 0},
    {"json", P::Text, G::Document, R::None, T::None, 0},
    {"xml", P::Text, G::Document, R::None, T::None, 0},
    {"html", P::Text, G::Document, R::None, T::None, 0},
    {"htm", P::Text, G::Document, R::None, T::None, 0},
    {"css", P::Text, G::Document, R::None, T::None, 0},
    {"js", P::Text, G::Document, R::None, T::None, 0},
    {"ts", P::Text, G::Video, R::Video, T::None, kMixedBatch},
    {"cpp", P::Text, G::Document, R::None, T::None, 0},
    {"c", P::Text, G::Document, R::None, T::None, 0},
    {"h", P::Text, G::Document, R::None, T::None, 0},
    {"py", P::Text, G::Document, R::None, T::None, 0},
    {"ini", P::Text, G::Document, R::None, T::None, 0},
    {"yaml", P::Text, G::Document, R::None, T::None, 0},
    {"yml", P::Text, G::Document, R::None, T::None, 0},
    {"sql", P::Text, G::Document, R::None, T::None, 0},
    {"srt", P::Text, G::Document, R::None, T::None, 0},
    {"vtt", P::Text, G::Document, R::None, T::None, 0},
    {"jpe", P::Binary, G::Image, R::None, T::None, 0},
    {"psd", P::Binary, G::Image, R::None, T::None, 0},
    {"mid", P::Binary, G::Music, R::None, T::None, 0},
    {"midi", P::Binary, G::Music, R::None, T::None, 0},
    {"zip", P::Binary, G::Archive, R::Document, T::None, kDocumentBatch | kMixedBatch},
    {"rar", P::Binary, G::Archive, R::None, T::None, 0},
    {"7z", P::Binary, G::Archive, R::None, T::None, 0},
    {"tar", P::Binary, G::Archive, R::None, T::None, 0},
    {"gz", P::Binary, G::Archive, R::None, T::None, 0},
    {"bz2", P::Binary, G::Archive, R::None, T::None, 0},
    {"iso", P::Binary, G::Archive, R::None, T::None, 0},
    {"xz", P::Binary, G::Archive, R::None, T::None, 0},
    {"cab", P::Binary, G::Archive, R::None, T::None, 0},
    {"cr3", P::Binary, G::Other, R::None, T::None, kPhotoBatch},
};

const FileKind* findKind(const QString& extension)
{
    // A function-local static is built once; concurrent first callers wait
    // until it is complete, and afterwards it is only read.
    static const QHash<QString, const FileKind*> kinds = [] {
        QHash<QString, const FileKind*> byExtension;
        for (const FileKind& kind : kFileKinds)
            byExtension.insert(QString::fromLatin1(kind.extension), &kind);
        return byExtension;
    }();
    return kinds.value(extension.toLower(), nullptr);
}

bool inBatch(const FileKind& kind, BatchFiles files)
{
    switch (files) {
    case BatchFiles::Media:
        return kind.repair == RepairPreview::Video || kind.repair == RepairPreview::Audio;
    case BatchFiles::Audio:
        return kind.repair == RepairPreview::Audio;
    case BatchFiles::Photo:
        return kind.batches & kPhotoBatch;
    case BatchFiles::Document:
        return kind.batches & kDocumentBatch;
    case BatchFiles::Mixed:
        return kind.batches & kMixedBatch;
    }
    return false;
}

} // namespace

QString previewKind(QString extension)
{
    const FileKind* kind = findKind(extension);
    return QString::fromLatin1(kPreviewNames[int(kind ? kind->preview : Preview::Binary)]);
}

QString typeGroup(const QString& extension)
{
    const FileKind* kind = findKind(extension);
    return QString::fromLatin1(kGroupNames[int(kind ? kind->group : Group::Other)]);
}

RepairPreview repairPreview(const QString& extension)
{
    const FileKind* kind = findKind(extension);
    return kind ? kind->repair : RepairPreview::None;
}

DocumentText documentText(const QString& extension)
{
    const FileKind* kind = findKind(extension);
    return kind ? kind->text : DocumentText::None;
}

QStringList batchExtensions(BatchFiles files)
{
    QStringList extensions;
    // Grouped as the repair page shows them: video, audio, photos, documents,
    // then the rest.
    for (const RepairPreview first : {RepairPreview::Video, RepairPreview::Audio, RepairPreview::Image,
                                      RepairPreview::Document, RepairPreview::None}) {
        for (const FileKind& kind : kFileKinds) {
            if (kind.repair == first && inBatch(kind, files))
                extensions.append(QString::fromLatin1(kind.extension));
        }
    }
    return extensions;
}

quint32 previewByteLimit(const QString& kind)
{
    if (kind == QLatin1String("audio") || kind == QLatin1String("video"))
        return 256u * 1024 * 1024;
    if (kind == QLatin1String("pdf") || kind == QLatin1String("image"))
        return 64u * 1024 * 1024;
    if (kind == QLatin1String("office"))
        return 32u * 1024 * 1024;
    if (kind == QLatin1String("text") || kind == QLatin1String("rtf"))
        return 2u * 1024 * 1024;
    return 64u * 1024;
}

bool pngChunksFit(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1A\n", 8);
    if (!bytes.startsWith(signature))
        return true;
    const qint64 size = bytes.size();
    qint64 at = signature.size();
    while (size - at >= 8) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (length > 0x7FFFFFFFu)
            return false;
        if (qint64(length) + 12 > size - at)
            return type == "IDAT";
        if (type == "IEND")
            return true;
        at += qint64(length) + 12;
    }
    return true;
}

bool imageFormatReadable(const QString& extension)
{
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(extension.toLower().toLatin1());
}

} // namespace recovery
