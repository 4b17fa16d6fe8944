/*
 * Turns thumbnails of found files into URLs, either of PNG files in a "previews" folder or of PNG
 * data held in memory. The caller chooses through onDisk: writableFor() tells whether the folder
 * may be written for a given source, and store() does not ask it again. fileName() depends only on
 * the item and the edge, so the same picture lands on the same file.
 */
#include "app/recovery/ThumbnailCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "app/recovery/RecoveryService.h"

namespace ovk {

namespace {

QString defaultRoot()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? QDir(QDir::tempPath()).filePath(QStringLiteral("Vemtra/Vemtra/cache")) : cache;
}

// Climbs to the first folder that exists, so a cache folder not made yet is judged by the place it
// would be created in. Gives an empty path when even the root is missing, where the parent equals
// the path.
QString nearestExistingFolder(QString path)
{
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return {};
        path = parent;
    }
    return path;
}

} // namespace

ThumbnailCache::ThumbnailCache(QString root)
    : m_folder(QDir(root.isEmpty() ? defaultRoot() : root).filePath(QStringLiteral("previews")))
{
}

QString ThumbnailCache::fileName(const RecoveryFileItem& item, int edge)
{
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(QString::number(quintptr(item.fileId), 16))
                            .arg(item.size)
                            .arg(item.name)
                            .arg(item.path)
                            .arg(edge);
    // Hashing keeps separators and other special characters of the item's name and path out of the
    // file name.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".png");
}

bool ThumbnailCache::writableFor(const DeviceItem& source) const
{
    const QString existing = nearestExistingFolder(m_folder);
    return !existing.isEmpty() && RecoveryService::isOutputPathSafe(source, existing);
}

QString ThumbnailCache::store(const QImage& image, const QString& name, bool onDisk) const
{
    if (!onDisk) {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return {};
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    }
    if (!QDir().mkpath(m_folder))
        return {};
    const QString path = QDir(m_folder).filePath(name);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        return {};
    return QUrl::fromLocalFile(path).toString();
}

void ThumbnailCache::removeFolder() const
{
    QDir folder(m_folder);
    // A link is removed as a link; clearing it recursively would reach into the folder it points
    // to.
    if (!QFileInfo(m_folder).isSymLink() && folder.exists())
        folder.removeRecursively();
    else
        QFile::remove(m_folder);
}

} // namespace ovk
