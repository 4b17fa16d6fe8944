#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// A folder named by a controller (a receipt's save folder) as a link for the
// system's file manager. Only a folder that is really there becomes a link,
// so a stale or crafted path never opens a file or starts a program.
class LocalFolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The folder's file URL with every reserved character ("#", "?", "%")
    // encoded; empty when the path is relative or no existing directory.
    Q_INVOKABLE QString url(const QString& path) const;

    // The pieces the window's file dialogs are made of: a chosen file or
    // folder goes out as a file URL and comes back as a local path.
    Q_INVOKABLE QString home() const;
    // The file URL of the named folder in this program's data folder; empty
    // while it does not exist.
    Q_INVOKABLE QString dataFolder(const QString& name) const;
    Q_INVOKABLE QString fileUrl(const QString& path) const;
    Q_INVOKABLE QString path(const QString& chosen) const;
    Q_INVOKABLE QString join(const QString& folder, const QString& name) const;
    Q_INVOKABLE QString folderOf(const QString& path) const;
    Q_INVOKABLE bool isFolder(const QString& path) const;
    Q_INVOKABLE bool isFile(const QString& path) const;
    // Why a pipe, socket or device at path cannot be opened; empty otherwise.
    Q_INVOKABLE QString notRegularText(const QString& path) const;

    // The one comparable form of a cleanup location, as the cleanup
    // controller compares the folders it keeps: two paths name the same
    // place exactly when their keys are equal.
    Q_INVOKABLE QString pathKey(const QString& path) const;
};
