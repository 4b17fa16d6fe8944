#pragma once

// How long a test waits for an event it expects (a signal, a file, a socket
// answer, a process's end) before it calls the event missing. A passing test
// waits only as long as the event takes, so the ceiling costs nothing on a
// quiet machine; it is minutes so that a loaded one is slow but never fails.
namespace vemtra_test {

inline constexpr int kPatienceMs = 5 * 60 * 1000;

} // namespace vemtra_test
