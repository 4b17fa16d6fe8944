/*
 * Converts between local paths and encoded file URLs and answers simple questions about paths. The
 * methods hold no state; those that return a URL or a path mostly signal unusable input with an
 * empty string.
 */
#include "LocalFolder.h"

#include "app/cleanup/CleanupPathKey.h"
#include "app/common/LocalPath.h"
#include "app/common/NotRegularFile.h"

#include <QDir>
#include <QStandardPaths>
#include <QFileInfo>
#include <QUrl>

QString LocalFolder::url(const QString& path) const
{
    const QString local = QDir::fromNativeSeparators(path);
    const QFileInfo folder(local);
    if (local.isEmpty() || folder.isRelative() || !folder.isDir())
        return {};
    return QUrl::fromLocalFile(QDir::cleanPath(folder.absoluteFilePath())).toString(QUrl::FullyEncoded);
}

QString LocalFolder::home() const
{
    return fileUrl(QDir::homePath());
}

QString LocalFolder::dataFolder(const QString& name) const
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The name must be a single path component: "a/b" is refused, and so is an empty name, which
    // would otherwise give the data folder itself.
    if (data.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    return url(data + QLatin1Char('/') + name);
}

QString LocalFolder::fileUrl(const QString& path) const
{
    // Unlike url(), this never looks at the disk, so a file still to be saved gets a URL too.
    if (path.isEmpty() || QDir::isRelativePath(path))
        return {};
    return QUrl::fromLocalFile(QDir::cleanPath(path)).toString(QUrl::FullyEncoded);
}

QString LocalFolder::path(const QString& chosen) const
{
    const QString local = ovk::localPathOf(chosen);
    return local.isEmpty() ? QString() : QDir::cleanPath(local);
}

QString LocalFolder::join(const QString& folder, const QString& name) const
{
    // Cleaning removes a doubled separator: "/home/" and "a" give "/home/a".
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

QString LocalFolder::folderOf(const QString& path) const
{
    // Cleaning first drops a trailing slash; "/a/b/" then gives "/a" rather than "/a/b".
    return QFileInfo(QDir::cleanPath(path)).absolutePath();
}

bool LocalFolder::isFolder(const QString& path) const
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool LocalFolder::isFile(const QString& path) const
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString LocalFolder::notRegularText(const QString& path) const
{
    return path.isEmpty() ? QString() : ovk::notRegularFileText(path);
}

QString LocalFolder::pathKey(const QString& path) const
{
    return ovk::cleanupPathKey(path);
}
