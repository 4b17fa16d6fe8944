#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Files the repair controller tests read and write: the repair media made at
// build time, and whole-file reads and writes that report failure plainly.
namespace repairtest {

inline QString media(const char* name)
{
    return QStringLiteral(VEMTRA_REPAIR_MEDIA "/") + QLatin1String(name);
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace repairtest
