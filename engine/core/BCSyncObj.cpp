/*
 * Implements a lock and a waitable event over the standard mutex and condition variable. The
 * event's flags change only under its mutex, so a waiter cannot miss a Set.
 */
#include "engine/core/BCSyncObj.h"

int BCCriticalSection::Lock()
{
    m_mutex.lock(); // std::system_error on failure
    return 0;
}

bool BCCriticalSection::TryLock() { return m_mutex.try_lock(); }

int BCCriticalSection::Unlock()
{
    m_mutex.unlock();
    return 0;
}

BCEvent::BCEvent(bool manual) : m_manual(manual) {}

BCEvent::~BCEvent() { Close(); }

bool BCEvent::Wait()
{
    std::unique_lock lock(m_mutex);
    // The predicate guards against spurious wake-ups and returns at once when already signalled.
    m_cond.wait(lock, [this] { return m_signalled || m_closed; });
    // Closing wins over a pending signal.
    if (m_closed)
        return false;
    // An automatic event lets one waiter through per signal.
    if (!m_manual)
        m_signalled = false;
    return true;
}

void BCEvent::Set()
{
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    if (m_manual)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

int BCEvent::Rest()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
    return 0;
}

void BCEvent::Close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_cond.notify_all();
}
