#pragma once

#include <QImage>
#include <QString>

#include "app/recovery/RecoveryRecords.h"

namespace ovk {

// Where the found-file grid's pictures are kept. The folder "previews" is the
// program's own: its pictures show deleted files, so it is emptied at start
// and at the end, and it is never written while it lies on the source being
// recovered (a picture could overwrite deleted data still to be saved).
class ThumbnailCache {
public:
    // `root` empty: the per-user cache location (or "Vemtra/Vemtra/cache" in
    // the temporary folder when there is none).
    explicit ThumbnailCache(QString root = {});

    QString folder() const { return m_folder; }
    // 40 lower-case hex digits of the SHA-1 of "id|size|name|path|edge", ".png".
    static QString fileName(const RecoveryFileItem& item, int edge);
    // Whether pictures may be written into the folder while `source` is being
    // recovered; the nearest existing parent stands in for a folder not made yet.
    bool writableFor(const DeviceItem& source) const;
    // Stores the picture and gives the URL the result list shows: a "file:" URL
    // of the cache file on disk, or a PNG "data:" URL kept in memory when
    // `onDisk` is false. Empty when the picture could not be stored.
    QString store(const QImage& image, const QString& name, bool onDisk) const;
    void removeFolder() const;

private:
    QString m_folder;
};

} // namespace ovk
