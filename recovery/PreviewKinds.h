#pragma once

#include <QByteArray>
#include <QString>

namespace recovery {

// Every question below is answered from one table of file kinds, one row per
// extension. Extensions are given without their dot, in any case; only the
// extension decides, never the contents. All are thread-safe.

// The preview kind of a file extension: "video", "audio", "pdf", "rtf",
// "office", "image", "text", or "binary" for any other text.
QString previewKind(QString extension);

// The group the recovery results file a type under: "image", "video",
// "document", "music", "archive", or "other" for any other text.
QString typeGroup(const QString& extension);

// How the repair page shows one of its files.
enum class RepairPreview { None, Image, Video, Audio, Document };
RepairPreview repairPreview(const QString& extension);

// How the repair page reads the text of a document.
enum class DocumentText { None, Plain, Rtf, WordPackage, Workbook, Presentation, LegacyOffice };
DocumentText documentText(const QString& extension);

// How many bytes of a found file a preview of this kind may read.
quint32 previewByteLimit(const QString& kind);

// Whether every chunk a PNG declares fits in the bytes present. A reader
// sets aside room for a whole chunk before reading it, so a few bytes that
// declare a gigabyte must not reach it; only image data (IDAT), which is
// read as it streams, may run into the end of a file cut short. Bytes that
// are no PNG pass.
bool pngChunksFit(const QByteArray& bytes);

// Whether an installed image reader takes files with this extension.
bool imageFormatReadable(const QString& extension);

} // namespace recovery
