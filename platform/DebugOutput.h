#pragma once

#include <string>

namespace vemtra::platform {

// Stand-in for the debugger output channel: standard error, only when the
// environment variable VEMTRA_ENGINE_DEBUG is set to a non-empty value.
bool debugOutputEnabled();
void debugOutput(const std::string& line);

} // namespace vemtra::platform
