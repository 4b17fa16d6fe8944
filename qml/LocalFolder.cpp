#include "LocalFolder.h"

#include <QDir>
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
