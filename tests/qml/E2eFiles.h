#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <algorithm>
#include <sys/stat.h>

// What the end-to-end tests need of the file system that QML lacks: reading
// a manifest, hashing the files a save wrote and leaving notes for the script.
class E2eFiles : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Lower-case hex SHA-256 of the file; empty when it cannot be read.
    Q_INVOKABLE QString sha256(const QString& path) const
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return {};
        return QString::fromLatin1(hash.result().toHex());
    }

    Q_INVOKABLE QString readText(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Q_INVOKABLE bool isFile(const QString& path) const { return QFileInfo(path).isFile(); }

    // Where a symbolic link points, as stored; empty for anything else.
    Q_INVOKABLE QString linkTarget(const QString& path) const
    {
        const QFileInfo info(path);
        return info.isSymLink() ? QFile::symLinkTarget(path) : QString();
    }

    // One line per entry under the folder (reached through a link at the top,
    // never below it), in byte order of the relative path:
    // "kind<TAB>path<TAB>octal mode<TAB>modification seconds<TAB>SHA-256"
    // with kind f, d or l and the hash only for files. The wrapper scripts
    // write the same lines with find, stat and sha256sum.
    Q_INVOKABLE QString treeManifest(const QString& folder) const
    {
        QStringList lines;
        const QDir root(folder);
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                return {};
            const char kind = S_ISREG(info.st_mode) ? 'f' : S_ISDIR(info.st_mode) ? 'd' : 'l';
            lines.append(QStringLiteral("%1\t%2\t%3\t%4\t%5")
                             .arg(QString(QLatin1Char(kind)), root.relativeFilePath(path),
                                  QString::number(info.st_mode & 07777, 8), QString::number(info.st_mtime),
                                  kind == 'f' ? sha256(path) : QString()));
        }
        std::sort(lines.begin(), lines.end(),
                  [](const QString& a, const QString& b) { return a.section(QLatin1Char('\t'), 1, 1).toUtf8() <
                                                                  b.section(QLatin1Char('\t'), 1, 1).toUtf8(); });
        return lines.join(QLatin1Char('\n'));
    }

    // Takes a folder away under the program, as another program or a user would.
    Q_INVOKABLE bool removeTree(const QString& path) const { return QDir(path).removeRecursively(); }

    Q_INVOKABLE bool isFolder(const QString& path) const { return QFileInfo(path).isDir(); }

    // For the script that judges a test's outputs after it: what the page said it saved.
    Q_INVOKABLE bool writeText(const QString& path, const QString& text) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
    }
};
