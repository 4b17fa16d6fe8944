#pragma once

// What a save of found files left in a folder, in a form a failed comparison
// prints short: one line per file, sorted.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace saved_folder {

// A file's line: its size and the start of its SHA-256.
inline QString lineOf(const QByteArray& bytes)
{
    return QStringLiteral("%1 bytes %2")
        .arg(bytes.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16)));
}

inline QStringList linesOf(const QList<QByteArray>& files)
{
    QStringList lines;
    for (const QByteArray& bytes : files)
        lines.append(lineOf(bytes));
    lines.sort();
    return lines;
}

// The lines of the files in a folder; a temporary file of the saver, or one
// that cannot be read, is there by its name.
inline QStringList contentsIn(const QString& folder)
{
    QStringList lines;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(info.absoluteFilePath());
        lines.append(info.fileName().endsWith(QStringLiteral(".part")) || !file.open(QIODevice::ReadOnly)
                         ? info.fileName()
                         : lineOf(file.readAll()));
    }
    lines.sort();
    return lines;
}

} // namespace saved_folder
