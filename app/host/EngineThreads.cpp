#include "app/host/EngineThreads.h"

#include <QList>
#include <QQmlEngine>
#include <QThread>

namespace ovk {

// Qt 6.4 ends the engine's image reader from the engine's destructor: it posts
// the reader one event that wakes it and a second that ends it, then waits.
// The woken reader can take the second event, end and free its event
// dispatcher while the main thread is still inside posting it, between
// letting go of the queue and waking the dispatcher it has just read: the
// main thread then wakes a freed dispatcher and the program dies on its way
// out (seen once in about a thousand exits on a machine loaded five times
// over). quit() wakes the thread while holding the lock the ending thread
// must take before it lets its dispatcher go, so ending it here is safe, and
// the destructor then finds nothing running to post to.
// The ended threads are kept, never destroyed: the destructor would post its
// request again, to a thread that no longer runs, and the object that request
// was for would stay behind with no one holding it.
void endEngineThreads(QQmlEngine& engine)
{
    static auto* const ended = new QList<QThread*>;
    const QList<QThread*> threads = engine.findChildren<QThread*>(Qt::FindDirectChildrenOnly);
    for (QThread* thread : threads) {
        thread->quit();
        thread->wait();
        thread->setParent(nullptr);
        ended->append(thread);
    }
}

} // namespace ovk
