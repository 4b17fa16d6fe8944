#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QObject>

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

    // For the script that judges a test's outputs after it: what the page said it saved.
    Q_INVOKABLE bool writeText(const QString& path, const QString& text) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
    }
};
