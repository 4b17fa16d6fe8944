#include "recovery/PreviewKinds.h"

#include <QHash>
#include <QImageReader>
#include <QLatin1StringView>
#include <QtEndian>

namespace recovery {

namespace {

struct KindList {
    const char* kind;
    const char* extensions;
};

// Registered in this order; no extension appears under two kinds.
constexpr KindList kKindLists[] = {
    {"video", "mp4 mov avi mkv m4v mpg mpeg 3gp wmv asf webm mts m2ts flv vob ogv"},
    {"audio", "mp3 wav flac m4a aac ogg opus aiff aif wma amr ape"},
    {"pdf", "pdf"},
    {"rtf", "rtf"},
    {"office", "doc dot xls xlt ppt pps pot wps wpt et ett dps dpt pages numbers key docx docm dotx dotm xlsx xlsm "
               "xltx xltm pptx pptm potx potm ppsx ppsm odt ods odp"},
    {"image", "jpg jpeg png bmp gif webp tif tiff heic heif avif raw cr2 nef arw dng ico icns tga svg"},
    {"text", "txt csv tsv log md json xml html htm css js ts cpp c h py ini yaml yml sql srt vtt"},
};

QHash<QString, QString> buildFormats()
{
    QHash<QString, QString> formats;
    for (const KindList& list : kKindLists) {
        const QString kind = QString::fromLatin1(list.kind);
        const QString extensions = QString::fromLatin1(list.extensions);
        for (const QString& extension : extensions.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            formats.insert(extension, kind);
    }
    return formats;
}

} // namespace

QString previewKind(QString extension)
{
    // A function-local static is built once; concurrent first callers wait
    // until it is complete, and afterwards it is only read.
    static const QHash<QString, QString> formats = buildFormats();
    const auto found = formats.constFind(extension.toLower());
    return found == formats.constEnd() ? QStringLiteral("binary") : found.value();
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
