#include "app/common/DesktopFileActions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "app/common/FileNameText.h"

namespace ovk {

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// A sent message is only queued: without this check a desktop whose file
// manager does not offer the interface would swallow the call, and nothing
// would open.
bool fileManagerAnswers(QDBusConnection& bus)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    if (daemon->isServiceRegistered(kFileManagerService).value())
        return true;
    const QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(kFileManagerService);
}

// Sends one call of the file-manager interface; false when no file manager
// could be asked.
bool callFileManager(const QString& method, const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !fileManagerAnswers(bus))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService,
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{fileNameUrl(path).toString(QUrl::FullyEncoded)} << QString();
    return bus.send(call);
}

} // namespace

void DesktopFileActions::reveal(const QString& path)
{
    if (callFileManager(QStringLiteral("ShowItems"), path))
        return;
    QDesktopServices::openUrl(fileNameUrl(QFileInfo(path).absolutePath()));
}

void DesktopFileActions::showProperties(const QString& path)
{
    callFileManager(QStringLiteral("ShowItemProperties"), path);
}

} // namespace ovk
