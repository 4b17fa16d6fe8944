/*
 * Writes raw bytes to standard error behind a switch read from the environment once, at the first
 * call; setting the variable later changes nothing.
 */
#include "DebugOutput.h"

#include <cstdio>
#include <cstdlib>

namespace vemtra::platform {

bool debugOutputEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("VEMTRA_ENGINE_DEBUG");
        return value && *value;
    }();
    return enabled;
}

void debugOutput(const std::string& line)
{
    if (debugOutputEnabled())
        std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace vemtra::platform
