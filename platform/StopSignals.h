#pragma once

namespace vemtra::platform {

// SIGINT and SIGTERM as a request to stop: the first is recorded and wakes
// the waiter; a second ends the process at once with status 128+N.
void installStopSignals();
// The number of the stop signal received, 0 while none came.
int stopSignal();
// Blocks until a stop signal comes or wakeStopWaiter() is called; returns
// stopSignal().
int waitForStopSignal();
void wakeStopWaiter();

} // namespace vemtra::platform
