#pragma once

#include <cstdint>

namespace vemtra::platform {

// Waits until the process with this id has ended, at most timeoutMs
// milliseconds. True when it ended (or was never there); false on time-out.
// Where the kernel lacks process descriptors the process is polled instead.
bool waitForProcessEnd(int64_t pid, int timeoutMs);

} // namespace vemtra::platform
