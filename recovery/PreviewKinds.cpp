/*
 * Answers what to do with a file from its extension, and offers a few checks to make before
 * previewing it. One constant table feeds a hash that is built on first use; the lookup functions
 * each read one column of the row found and have a fallback for unknown extensions. The kind name
 * from previewKind is what previewByteLimit expects, while pngChunksFit looks at the bytes and
 * imageFormatReadable asks Qt which formats it can decode.
 */
#include "recovery/PreviewKinds.h"

#include <QHash>
#include <QImageReader>
#include <QLatin1StringView>
#include <QtEndian>

namespace recovery {

namespace {

// The values serve as indexes into kPreviewNames, so a new one must be added at the same position
// in both lists.
enum class Preview { Video, Audio, Pdf, Rtf, Office, Image, Text, Binary };
// Tied to kGroupNames by position in the same way.
enum class Group { Image, Video, Document, Music, Archive, Other };

// Callers receive these strings, and previewByteLimit compares against them, so changing a word
// here means changing it there too.
const char* const kPreviewNames[] = {"video", "audio", "pdf", "rtf", "office", "image", "text", "binary"};
const char* const kGroupNames[] = {"image", "video", "document", "music", "archive", "other"};

// The columns are independent of one another: "ts" is previewed as text but grouped and repaired
// as video, and "zip" is previewed as binary yet has a document repair preview.
struct FileKind {
    // Lower case and without a dot, since findKind lowers its argument before looking it up.
    const char* extension;
    Preview preview;
    Group group;
    RepairPreview repair;
    DocumentText text;
};

using P = Preview;
using G = Group;
using R = RepairPreview;
using T = DocumentText;

// One row per extension, grouped by preview kind: the extension, its
// preview kind, its group in the recovery results, and how the repair page
// shows it and reads its text.
constexpr FileKind kFileKinds[] = {
    {"mp4", P::Video, G::Video, R::Video, T::None},
    {"mov", P::Video, G::Video, R::Video, T::None},
    {"avi", P::Video, G::Video, R::Video, T::None},
    {"mkv", P::Video, G::Video, R::Video, T::None},
    {"m4v", P::Video, G::Video, R::Video, T::None},
    {"mpg", P::Video, G::Video, R::Video, T::None},
    {"mpeg", P::Video, G::Video, R::Video, T::None},
    {"3gp", P::Video, G::Video, R::Video, T::None},
    {"wmv", P::Video, G::Video, R::Video, T::None},
    {"asf", P::Video, G::Video, R::None, T::None},
    {"webm", P::Video, G::Video, R::Video, T::None},
    {"mts", P::Video, G::Video, R::None, T::None},
    {"m2ts", P::Video, G::Video, R::Video, T::None},
    {"flv", P::Video, G::Video, R::Video, T::None},
    {"vob", P::Video, G::Video, R::None, T::None},
    {"ogv", P::Video, G::Video, R::None, T::None},
    {"mp3", P::Audio, G::Music, R::Audio, T::None},
    {"wav", P::Audio, G::Music, R::Audio, T::None},
    {"flac", P::Audio, G::Music, R::Audio, T::None},
    {"m4a", P::Audio, G::Music, R::Audio, T::None},
    {"aac", P::Audio, G::Music, R::Audio, T::None},
    {"ogg", P::Audio, G::Music, R::Audio, T::None},
    {"opus", P::Audio, G::Music, R::None, T::None},
    {"aiff", P::Audio, G::Music, R::None, T::None},
    {"aif", P::Audio, G::Music, R::None, T::None},
    {"wma", P::Audio, G::Music, R::None, T::None},
    {"amr", P::Audio, G::Music, R::None, T::None},
    {"ape", P::Audio, G::Music, R::None, T::None},
    {"pdf", P::Pdf, G::Document, R::Document, T::None},
    {"rtf", P::Rtf, G::Document, R::Document, T::Rtf},
    {"doc", P::Office, G::Document, R::Document, T::LegacyOffice},
    {"dot", P::Office, G::Document, R::None, T::None},
    {"xls", P::Office, G::Document, R::Document, T::LegacyOffice},
    {"xlt", P::Office, G::Document, R::None, T::None},
    {"ppt", P::Office, G::Document, R::Document, T::LegacyOffice},
    {"pps", P::Office, G::Document, R::None, T::LegacyOffice},
    {"pot", P::Office, G::Document, R::None, T::LegacyOffice},
    {"wps", P::Office, G::Document, R::None, T::None},
    {"wpt", P::Office, G::Document, R::None, T::None},
    {"et", P::Office, G::Document, R::None, T::None},
    {"ett", P::Office, G::Document, R::None, T::None},
    {"dps", P::Office, G::Document, R::None, T::None},
    {"dpt", P::Office, G::Document, R::None, T::None},
    {"pages", P::Office, G::Document, R::None, T::None},
    {"numbers", P::Office, G::Document, R::None, T::None},
    {"key", P::Office, G::Document, R::None, T::None},
    {"docx", P::Office, G::Document, R::Document, T::WordPackage},
    {"docm", P::Office, G::Document, R::Document, T::WordPackage},
    {"dotx", P::Office, G::Document, R::None, T::WordPackage},
    {"dotm", P::Office, G::Document, R::None, T::WordPackage},
    {"xlsx", P::Office, G::Document, R::Document, T::Workbook},
    {"xlsm", P::Office, G::Document, R::Document, T::Workbook},
    {"xltx", P::Office, G::Document, R::None, T::Workbook},
    {"xltm", P::Office, G::Document, R::None, T::Workbook},
    {"pptx", P::Office, G::Document, R::Document, T::Presentation},
    {"pptm", P::Office, G::Document, R::Document, T::Presentation},
    {"potx", P::Office, G::Document, R::None, T::Presentation},
    {"potm", P::Office, G::Document, R::None, T::Presentation},
    {"ppsx", P::Office, G::Document, R::None, T::Presentation},
    {"ppsm", P::Office, G::Document, R::None, T::None},
    {"odt", P::Office, G::Document, R::None, T::None},
    {"ods", P::Office, G::Document, R::None, T::None},
    {"odp", P::Office, G::Document, R::None, T::None},
    {"jpg", P::Image, G::Image, R::Image, T::None},
    {"jpeg", P::Image, G::Image, R::Image, T::None},
    {"png", P::Image, G::Image, R::Image, T::None},
    {"bmp", P::Image, G::Image, R::Image, T::None},
    {"gif", P::Image, G::Image, R::Image, T::None},
    {"webp", P::Image, G::Image, R::Image, T::None},
    {"tif", P::Image, G::Image, R::Image, T::None},
    {"tiff", P::Image, G::Image, R::Image, T::None},
    {"heic", P::Image, G::Image, R::None, T::None},
    {"heif", P::Image, G::Image, R::None, T::None},
    {"avif", P::Image, G::Image, R::None, T::None},
    {"raw", P::Image, G::Image, R::None, T::None},
    {"cr2", P::Image, G::Image, R::None, T::None},
    {"nef", P::Image, G::Image, R::None, T::None},
    {"arw", P::Image, G::Image, R::None, T::None},
    {"dng", P::Image, G::Image, R::None, T::None},
    {"ico", P::Image, G::Image, R::None, T::None},
    {"icns", P::Image, G::Image, R::None, T::None},
    {"tga", P::Image, G::Image, R::None, T::None},
    {"svg", P::Image, G::Image, R::None, T::None},
    {"txt", P::Text, G::Document, R::Document, T::Plain},
    {"csv", P::Text, G::Document, R::None, T::None},
    {"tsv", P::Text, G::Document, R::None, T::None},
    {"log", P::Text, G::Document, R::None, T::None},
    {"md", P::Text, G::Document, R::None, T::None},
    {"json", P::Text, G::Document, R::None, T::None},
    {"xml", P::Text, G::Document, R::None, T::None},
    {"html", P::Text, G::Document, R::None, T::None},
    {"htm", P::Text, G::Document, R::None, T::None},
    {"css", P::Text, G::Document, R::None, T::None},
    {"js", P::Text, G::Document, R::None, T::None},
    {"ts", P::Text, G::Video, R::Video, T::None},
    {"cpp", P::Text, G::Document, R::None, T::None},
    {"c", P::Text, G::Document, R::None, T::None},
    {"h", P::Text, G::Document, R::None, T::None},
    {"py", P::Text, G::Document, R::None, T::None},
    {"ini", P::Text, G::Document, R::None, T::None},
    {"yaml", P::Text, G::Document, R::None, T::None},
    {"yml", P::Text, G::Document, R::None, T::None},
    {"sql", P::Text, G::Document, R::None, T::None},
    {"srt", P::Text, G::Document, R::None, T::None},
    {"vtt", P::Text, G::Document, R::None, T::None},
    {"jpe", P::Binary, G::Image, R::None, T::None},
    {"psd", P::Binary, G::Image, R::None, T::None},
    {"mid", P::Binary, G::Music, R::None, T::None},
    {"midi", P::Binary, G::Music, R::None, T::None},
    {"zip", P::Binary, G::Archive, R::Document, T::None},
    {"rar", P::Binary, G::Archive, R::None, T::None},
    {"7z", P::Binary, G::Archive, R::None, T::None},
    {"tar", P::Binary, G::Archive, R::None, T::None},
    {"gz", P::Binary, G::Archive, R::None, T::None},
    {"bz2", P::Binary, G::Archive, R::None, T::None},
    {"iso", P::Binary, G::Archive, R::None, T::None},
    {"xz", P::Binary, G::Archive, R::None, T::None},
    {"cab", P::Binary, G::Archive, R::None, T::None},
    {"cr3", P::Binary, G::Other, R::None, T::None},
};

// Returns the row for an extension in any letter case, or null if there is none. The argument must
// come without its dot: "JPG" is found, ".jpg" is not.
const FileKind* findKind(const QString& extension)
{
    // A function-local static is built once; concurrent first callers wait
    // until it is complete, and afterwards it is only read.
    static const QHash<QString, const FileKind*> kinds = [] {
        QHash<QString, const FileKind*> byExtension;
        // The hash stores pointers into the constant table, which lives as long as the program. If
        // an extension were listed twice, the later row would win.
        for (const FileKind& kind : kFileKinds)
            byExtension.insert(QString::fromLatin1(kind.extension), &kind);
        return byExtension;
    }();
    return kinds.value(extension.toLower(), nullptr);
}

} // namespace

// An unknown or empty extension counts as binary. For "TS" the row says Preview::Text, which is
// index 6 and gives "text".
QString previewKind(QString extension)
{
    const FileKind* kind = findKind(extension);
    return QString::fromLatin1(kPreviewNames[int(kind ? kind->preview : Preview::Binary)]);
}

// Independent of previewKind: "ts" gives "video" here, and "psd", a binary preview, gives "image".
// Unknown extensions go to "other".
QString typeGroup(const QString& extension)
{
    const FileKind* kind = findKind(extension);
    return QString::fromLatin1(kGroupNames[int(kind ? kind->group : Group::Other)]);
}

// None stands both for an unknown extension and for a known one without a repair preview, such as
// "heic"; the caller cannot tell the two apart.
RepairPreview repairPreview(const QString& extension)
{
    const FileKind* kind = findKind(extension);
    return kind ? kind->repair : RepairPreview::None;
}

// As with repairPreview, None covers unknown extensions and rows without a text reader: "doc"
// gives LegacyOffice, "dot" gives None.
DocumentText documentText(const QString& extension)
{
    const FileKind* kind = findKind(extension);
    return kind ? kind->text : DocumentText::None;
}

// Expects a kind name as returned by previewKind, not an extension; "mp4" would fall through to
// the smallest limit. The largest value, 268435456, fits into 32 bits.
quint32 previewByteLimit(const QString& kind)
{
    if (kind == QLatin1String("audio") || kind == QLatin1String("video"))
        return 256u * 1024 * 1024;
    if (kind == QLatin1String("pdf") || kind == QLatin1String("image"))
        return 64u * 1024 * 1024;
    // Equal to maxInputBytes in the legacy Office reader, so a file within this limit is not
    // refused there for its size.
    if (kind == QLatin1String("office"))
        return 32u * 1024 * 1024;
    if (kind == QLatin1String("text") || kind == QLatin1String("rtf"))
        return 2u * 1024 * 1024;
    // Applies to "binary" and to any name not listed above.
    return 64u * 1024;
}

// Walks the chunk headers of a PNG and returns false when a declared length cannot be right.
// Checksums and chunk contents are not examined, and data without the PNG signature passes, so
// true does not mean that the image will decode.
bool pngChunksFit(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1A\n", 8);
    if (!bytes.startsWith(signature))
        return true;
    const qint64 size = bytes.size();
    qint64 at = signature.size();
    // A length and a type take 8 bytes. With fewer left the walk ends and the data passes, even if
    // no IEND chunk was seen.
    while (size - at >= 8) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        // The PNG standard limits a chunk length to 2^31 - 1.
        if (length > 0x7FFFFFFFu)
            return false;
        // Besides its data a chunk has 12 bytes: length, type and checksum. The sum is made in 64
        // bits so that it cannot wrap. Of the chunks that run past the end only IDAT is accepted,
        // so a picture cut off within its image data passes, while an oversized text chunk does
        // not.
        if (qint64(length) + 12 > size - at)
            return type == "IDAT";
        // Bytes after the end chunk are ignored.
        if (type == "IEND")
            return true;
        // An IHDR chunk with 13 data bytes at offset 8 takes 25 bytes, so the next one starts at
        // 33. Each step is at least 12, so the loop ends even when all lengths are zero.
        at += qint64(length) + 12;
    }
    return true;
}

bool imageFormatReadable(const QString& extension)
{
    // Asked once and kept for the life of the program. Qt lists the names in lower case, hence the
    // conversion below.
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(extension.toLower().toLatin1());
}

} // namespace recovery
