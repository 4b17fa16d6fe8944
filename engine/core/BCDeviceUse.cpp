/*
 * Two process-wide counters under one mutex keep device uses and enumerations apart. A use waits
 * on the condition variable until enumerations finish, while an enumeration is refused at once, so
 * only Begin() waits for the other side.
 */
#include "engine/core/BCDeviceUse.h"

#include <condition_variable>
#include <mutex>

namespace {

// Devices in use and enumerations running; neither count rises while the
// other is above zero.
std::mutex g_useLock;
std::condition_variable g_enumerationEnded;
int g_devicesInUse = 0;
int g_enumerations = 0;

} // namespace

void BCDeviceUse::Begin()
{
    std::unique_lock<std::mutex> lock(g_useLock);
    g_enumerationEnded.wait(lock, [] { return g_enumerations == 0; });
    ++g_devicesInUse;
}

void BCDeviceUse::End()
{
    std::lock_guard<std::mutex> lock(g_useLock);
    --g_devicesInUse;
}

bool BCDeviceUse::IsInUse()
{
    std::lock_guard<std::mutex> lock(g_useLock);
    return g_devicesInUse > 0;
}

bool BCDeviceUse::BeginEnumeration()
{
    std::lock_guard<std::mutex> lock(g_useLock);
    if (g_devicesInUse > 0)
        return false;
    ++g_enumerations;
    return true;
}

void BCDeviceUse::EndEnumeration()
{
    {
        std::lock_guard<std::mutex> lock(g_useLock);
        --g_enumerations;
    }
    // Sent after the inner scope drops the lock, so a woken Begin() can take it straight away.
    g_enumerationEnded.notify_all();
}
