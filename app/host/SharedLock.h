#pragma once

#include <condition_variable>
#include <mutex>

namespace ovk {

// A read-write lock that lets a waiting writer in before new readers, so that
// a stream of lookups on other threads cannot hold off a catalogue switch.
// (glibc's shared mutex prefers readers.) Built on the standard mutex, whose
// waits ThreadSanitizer sees, unlike those of Qt's futex-based locks.
// Usable with std::shared_lock and std::unique_lock.
class SharedLock {
public:
    void lock()
    {
        std::unique_lock guard(mutex);
        ++waitingWriters;
        changed.wait(guard, [this] { return !writing && readers == 0; });
        --waitingWriters;
        writing = true;
    }
    void unlock()
    {
        {
            std::lock_guard guard(mutex);
            writing = false;
        }
        changed.notify_all();
    }
    void lock_shared()
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [this] { return !writing && waitingWriters == 0; });
        ++readers;
    }
    void unlock_shared()
    {
        bool last = false;
        {
            std::lock_guard guard(mutex);
            last = --readers == 0;
        }
        if (last)
            changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int readers = 0;
    int waitingWriters = 0;
    bool writing = false;
};

} // namespace ovk
