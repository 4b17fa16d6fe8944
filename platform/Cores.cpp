/*
 * Counts the CPUs in the process's affinity mask, falling back to the hardware count when the mask
 * cannot be read.
 */
#include "platform/Cores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace vemtra::platform {

unsigned usableCores()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace vemtra::platform
