/*
 * Asks the desktop portal once for the colour preference and then follows its change signal, both
 * over the session bus. The constructor blocks for the first answer; later values arrive through
 * onSettingChanged(), and both paths go through meansDark(). Without a usable answer the scheme
 * stays light.
 */
#include "app/host/SystemColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace ovk {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// A portal that does not answer promptly must not hold up the start.
constexpr int kReadTimeoutMs = 1000;

// The portal wraps the value in one or two variants, depending on its age.
QVariant unwrap(QVariant value)
{
    // A doubly wrapped 1 takes two rounds to reach the plain number; a bare value passes through
    // untouched.
    while (value.canConvert<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

bool meansDark(const QVariant& value)
{
    bool ok = false;
    // Other numbers, such as 0 or 2, and values that are no number count as light.
    return unwrap(value).toUInt(&ok) == 1 && ok;
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the first read, so that a change between the two is not missed.
    bus.connect(kService, kPortalPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPortalPath, kInterface, QStringLiteral("Read"));
    read << kAppearanceGroup << kKey;
    const QDBusMessage reply = bus.call(read, QDBus::Block, kReadTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        isDark = meansDark(reply.arguments().constFirst());
}

void SystemColorScheme::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // The signal reports changes of other settings too; its arguments are group, key and value.
    if (arguments.size() != 3 || arguments[0].toString() != kAppearanceGroup || arguments[1].toString() != kKey)
        return;
    isDark = meansDark(arguments[2]);
    emit changed();
}

} // namespace ovk
