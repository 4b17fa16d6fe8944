#include "app/cleanup/CleanupPathKey.h"

#include <QDir>
#include <QFileInfo>

namespace ovk {

QString cleanupPathKey(const QString& path, bool absolute)
{
    if (path.isEmpty())
        return {};
    QString text = QDir::fromNativeSeparators(path);
    if (absolute && QDir::isRelativePath(text))
        text = QDir::current().absoluteFilePath(text);
    return QDir::cleanPath(text);
}

} // namespace ovk
