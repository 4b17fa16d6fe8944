#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

#include "app/recovery/RecoveryRecords.h"

namespace ovk {

// The pictures of the found-file grid. Each keeps no state, runs on a
// thumbnail worker thread and returns a null image when it cannot produce one
// (renderFallbackCover always draws).

// An image decoded straight at the size that fits a square of `edge`
// (limited to 96..1400); `type` is the format hint in any case.
QImage decodeImagePreview(const QByteArray& bytes, const QString& type, int edge);

// The first page of a PDF fitted into a square of `edge` (limited to 160..1400).
QImage renderPdfPreview(const QByteArray& bytes, int edge);

// A rendered PDF page comes back on a transparent ground: laid on white
// paper, its dark text stays readable on the dark theme's surfaces.
QImage onPaper(const QImage& page);

// The first video frame, or an audio file's cover art, played from memory in
// a local event loop on the calling thread for at most `limitMs` (the grid's
// 3.5 s; tests on a loaded machine give it longer); `cancelled` is polled
// every 25 ms.
QImage renderVideoPreview(const QByteArray& bytes, const QString& type, int edge,
                          const std::function<bool()>& cancelled, int limitMs = 3500);

// The first page of a text, RTF or office document drawn on a 420 x 560 white
// page, or an office file's embedded thumbnail.
QImage renderDocumentPoster(const QByteArray& bytes, const QString& type);

// A drawn card for a file without a real picture; `category` is "document",
// "video", "music", "image" or "binary".
QImage renderFallbackCover(const RecoveryFileItem& item, const QString& category, const QByteArray& bytes, int edge);

} // namespace ovk
