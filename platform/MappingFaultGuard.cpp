#include "MappingFaultGuard.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> lost{false};
    std::atomic<const void*> owner{nullptr};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the fault handler reads the table without locks");

Slot g_slots[MappingFaultGuard::kSlots];
std::uintptr_t g_pageSize = 0;
struct sigaction g_previous {};

// Chains a fault that is none of ours to whoever handled SIGBUS before us.
// With no handler before us (or an ignored signal, which the kernel would not
// honour for a fault either) the default action ends the process: reset it and
// raise again; the raised signal is delivered once this handler returns, and a
// real fault would also recur at once on the same instruction.
void PassOn(int signal, siginfo_t* info, void* context)
{
    if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler != SIG_DFL &&
        g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGBUS, &defaults, nullptr);
    ::raise(SIGBUS);
}

// Maps zeros over a registered mapping from the page that holds address to
// its end, and marks that mapping; false when no registered mapping holds it.
// A shortened file has lost every page past the fault as well, and one fault
// per lost page costs a signal each (seconds for a large file). Only atomics
// and the mmap system call: no locks, no allocation.
bool ZeroRestOfGuardedMapping(std::uintptr_t address)
{
    for (Slot& slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) != kLive)
            continue;
        if (address < slot.begin.load(std::memory_order_relaxed) || address >= slot.end.load(std::memory_order_relaxed))
            continue;
        const std::uintptr_t page = address & ~(g_pageSize - 1);
        const std::uintptr_t end = (slot.end.load(std::memory_order_relaxed) + g_pageSize - 1) & ~(g_pageSize - 1);
        // Populated at once: the caller reads on through the zeros, and a
        // separate fault per zero page cost a 1 GiB input over ten seconds.
        const int flags = MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, flags, -1, 0) == MAP_FAILED)
            return false;
        slot.lost.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void OnBusFault(int signal, siginfo_t* info, void* context)
{
    // Only a fault the kernel raised names an address; a SIGBUS sent by a
    // process (si_code <= 0) is never ours.
    if (info->si_code > 0 && ZeroRestOfGuardedMapping(reinterpret_cast<std::uintptr_t>(info->si_addr)))
        return;
    PassOn(signal, info, context);
}

bool InstallOnce()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pageSize <= 0)
            return;
        g_pageSize = std::uintptr_t(pageSize);
        struct sigaction action {};
        action.sa_sigaction = OnBusFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // The earlier disposition is read first, so that the handler never
        // runs before it is known.
        installed = ::sigaction(SIGBUS, nullptr, &g_previous) == 0 && ::sigaction(SIGBUS, &action, nullptr) == 0;
    });
    return installed;
}

} // namespace

int MappingFaultGuard::Register(const void* begin, std::size_t length, const void* owner)
{
    if (!InstallOnce())
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
            continue;
        const auto start = reinterpret_cast<std::uintptr_t>(begin);
        slot.begin.store(start, std::memory_order_relaxed);
        slot.end.store(start + length, std::memory_order_relaxed);
        slot.lost.store(false, std::memory_order_relaxed);
        slot.owner.store(owner, std::memory_order_relaxed);
        slot.state.store(kLive, std::memory_order_release);
        return i;
    }
    return -1;
}

const void* MappingFaultGuard::OwnerOf(const void* begin, std::size_t length)
{
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    for (Slot& slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) != kLive)
            continue;
        const std::uintptr_t from = slot.begin.load(std::memory_order_relaxed);
        const std::uintptr_t to = slot.end.load(std::memory_order_relaxed);
        if (start >= from && start <= to && to - start >= length)
            return slot.owner.load(std::memory_order_relaxed);
    }
    return nullptr;
}

void MappingFaultGuard::Unregister(int slot)
{
    if (slot >= 0 && slot < kSlots)
        g_slots[slot].state.store(kFree, std::memory_order_release);
}

bool MappingFaultGuard::PagesLost(int slot)
{
    return slot >= 0 && slot < kSlots && g_slots[slot].lost.load(std::memory_order_relaxed);
}

} // namespace vemtra::platform
