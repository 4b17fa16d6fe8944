#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// Calls a QML function of an object once the current event has been handled,
// as Qt.callLater does, but only while the object and its QML context still
// live. Qt 6.4 runs a late call of compiled QML even when its item has been
// unloaded in the meantime, and the compiled code then reads a dead object;
// posting through here drops such a call instead.
class LateCall : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Asks for owner.method(arguments...) after the current event. A second
    // request for the same owner and method before then replaces the first
    // one's arguments, so a burst of changes costs one call.
    Q_INVOKABLE void post(QObject* owner, const QString& method, const QVariantList& arguments = {});

    // How many calls wait for the next turn of the event loop.
    Q_INVOKABLE int pendingCount() const { return int(m_pending.size()); }

private:
    struct Pending {
        QPointer<QObject> owner;
        QByteArray method;
        QVariantList arguments;
    };

    void runPending();
    static void callIfAlive(const Pending& call);

    QList<Pending> m_pending;
    bool m_scheduled = false;
};
