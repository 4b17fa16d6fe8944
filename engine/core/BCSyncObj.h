/*
 * Declares a recursive lock and an event with manual or automatic reset. Wait returns true for a
 * signal and false once the event is closed, which is permanent.
 */
#pragma once

#include <condition_variable>
#include <mutex>

// Recursive lock: the engine file object calls locked operations from within
// locked ones.
class BCCriticalSection {
public:
    explicit BCCriticalSection(unsigned long spinCount = 0) {}
    // A mutex cannot be copied, so the copy starts with its own unlocked one.
    BCCriticalSection(const BCCriticalSection&) {}
    BCCriticalSection& operator=(const BCCriticalSection&) { return *this; }

    int Lock();
    bool TryLock();
    int Unlock();

private:
    std::recursive_mutex m_mutex;
};

class BCEvent {
public:
    explicit BCEvent(bool manual);
    // Copies the reset mode only, not the signal or closed state.
    BCEvent(const BCEvent& other) : m_manual(other.m_manual) {}
    BCEvent& operator=(const BCEvent&) { return *this; }
    ~BCEvent();

    bool Wait();
    void Set();
    int Rest();
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manual;
    bool m_signalled = false;
    bool m_closed = false;
};
