/*
 * Waits for a process that need not be a child, by polling a process descriptor until it turns
 * readable, or else by probing the id with signal 0 every 20 ms. Both ways share one steady-clock
 * deadline.
 */
#include "platform/ProcessWait.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vemtra::platform {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool pollUntilGone(pid_t pid, Clock::time_point deadline)
{
    while (true) {
        // The probe comes before the deadline check, so even a timeout of 0 looks once.
        if (::kill(pid, 0) == -1 && errno == ESRCH)
            return true;
        if (remainingMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

bool waitForProcessEnd(int64_t pid, int timeoutMs)
{
    // In kill, ids of zero or below address process groups, and larger ones do not fit a pid_t.
    if (pid <= 0 || pid > INT32_MAX)
        return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        int ready = 0;
        do {
            // The remaining time is computed afresh after an interruption, so signals do not
            // prolong the wait.
            ready = ::poll(&entry, 1, remainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        ::close(fd);
        return ready > 0;
    }
    // Other errors, such as ENOSYS on an older kernel, fall through to probing.
    if (errno == ESRCH)
        return true;
#endif
    return pollUntilGone(static_cast<pid_t>(pid), deadline);
}

} // namespace vemtra::platform
