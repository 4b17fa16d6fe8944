#pragma once

#include <QByteArray>
#include <QString>

namespace recovery {

// The preview kind of a file extension given without its dot: "video",
// "audio", "pdf", "rtf", "office", "image", "text", or "binary" for any other
// text. Only the extension decides, never the contents. Thread-safe.
QString previewKind(QString extension);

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
