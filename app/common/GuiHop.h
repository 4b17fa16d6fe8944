#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace ovk {

// Hands work done on a pool thread to its owner on the GUI thread. The owner
// is guarded by a QPointer made on the GUI thread before the work started.
// The call is posted to the application object, never to the owner: a worker
// must not touch an owner the GUI thread may be destroying at that moment.
// The guard is read on the GUI thread, where destruction happens, so a
// controller destroyed while a worker finishes never sees the late result.
template <typename Owner, typename Function>
void hopTo(const QPointer<Owner>& owner, Function&& function)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [guard = owner, function = std::forward<Function>(function)]() mutable {
            if (Owner* live = guard.data())
                function(live);
        },
        Qt::QueuedConnection);
}

} // namespace ovk
