/*
 * Asks the desktop's file manager over the session bus to show a file or its properties.
 */
#include "app/host/DesktopFileActions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace ovk {

namespace {

// Sends one call of the file-manager interface; false when no file manager
// could be asked.
bool callFileManager(const QString& method, const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Does not wait for an answer: true means the call was queued.
    return bus.send(call);
}

} // namespace

void DesktopFileActions::reveal(const QString& path)
{
    if (callFileManager(QStringLiteral("ShowItems"), path))
        return;
    // Without a bus the containing folder is opened instead, with no item selected.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void DesktopFileActions::showProperties(const QString& path)
{
    callFileManager(QStringLiteral("ShowItemProperties"), path);
}

} // namespace ovk
