/*
 * Gives snapshot users the shared path key and a readable size text.
 */
#include "app/cleanup/DiskSnapshot.h"


#include "app/cleanup/CleanupPathKey.h"

namespace ovk {

QString key(const QString& path)
{
    return cleanupPathKey(path);
}

QString bytesText(quint64 bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // The unit stops at TB, so larger values simply grow: 1536 becomes "1.50 KB", while 2048 TB
    // stays "2048.00 TB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', unit == 0 ? 0 : 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace ovk
