#pragma once

#include <QString>

namespace recovery {

// The preview kind of a file extension given without its dot: "video",
// "audio", "pdf", "rtf", "office", "image", "text", or "binary" for any other
// text. Only the extension decides, never the contents. Thread-safe.
QString previewKind(QString extension);

// How many bytes of a found file a preview of this kind may read.
quint32 previewByteLimit(const QString& kind);

} // namespace recovery
