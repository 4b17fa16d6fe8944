/*
 * Records SIGINT or SIGTERM as a number and posts a semaphore, so that an ordinary thread can
 * sleep until a stop is asked for. installStopSignals() has to run before waitForStopSignal() or
 * wakeStopWaiter(), because it initialises that semaphore.
 */
#include "platform/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <semaphore.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

// The handler may only touch these: both are safe in a signal handler.
volatile std::sig_atomic_t g_stopSignal = 0;
sem_t g_wake;

extern "C" void onStopSignal(int number)
{
    if (g_stopSignal)
        ::_exit(128 + number);
    g_stopSignal = number;
    ::sem_post(&g_wake);
}

} // namespace

void installStopSignals()
{
    ::sem_init(&g_wake, 0, 0);
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() { return g_stopSignal; }

int waitForStopSignal()
{
    // A signal handler installed without SA_RESTART can interrupt the wait; only that case goes
    // round again.
    while (::sem_wait(&g_wake) != 0 && errno == EINTR) {
    }
    return g_stopSignal;
}

void wakeStopWaiter() { ::sem_post(&g_wake); }

} // namespace vemtra::platform
