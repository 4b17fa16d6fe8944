/*
 * Turns end signals into bytes on a non-blocking pipe, so an event loop handles them as ordinary
 * input rather than inside a handler.
 */
#include "platform/EndSignals.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace vemtra::platform {

namespace {

// The handler touches only this descriptor: write() is safe in a handler.
int g_writeEnd = -1;

extern "C" void onEndSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
}

} // namespace

int installEndSignalPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    // Stored before the handlers go in, so that a signal arriving at once finds the pipe and not
    // -1.
    g_writeEnd = ends[1];
    struct sigaction action{};
    action.sa_handler = onEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    return ends[0];
}

} // namespace vemtra::platform
