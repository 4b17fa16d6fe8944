#pragma once

namespace vemtra::platform {

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) as a request
// to end a program with an event loop: each one received writes its number to
// a pipe whose read end is returned, for the loop to watch and end cleanly.
// -1 when the pipe cannot be made (the signals then keep their defaults).
int installEndSignalPipe();

} // namespace vemtra::platform
