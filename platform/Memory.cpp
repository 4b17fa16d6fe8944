/*
 * Thin wrappers over Linux and glibc calls that size, prepare and grow memory, plus one for the
 * process identifier. They share no state, and a refused advice, priority change or heap setting
 * is ignored.
 */
#include "platform/Memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vemtra::platform {

std::uint64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

void adviseHugePages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end down, so no advice reaches beyond the buffer: 0x300000 to
    // 0x900000 gives 0x400000 to 0x800000. A buffer without a whole aligned 2 MiB block leaves end
    // at or below begin and is skipped.
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void prefaultAtLowPriority(void* data, std::size_t bytes)
{
    // Linux keeps a nice value per thread: this lowers the calling thread only.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    const std::size_t step = pageSize > 0 ? std::size_t(pageSize) : 4096;
    // Volatile keeps the compiler from dropping writes whose values nobody reads.
    auto* bytesOf = static_cast<volatile char*>(data);
    for (std::size_t offset = 0; offset < bytes; offset += step)
        bytesOf[offset] = 0;
}

void growHeapInLargeSteps()
{
    // Address space only: pages are still touched, and counted, as used.
    ::mallopt(M_TOP_PAD, 64 << 20);
}

long processId()
{
    return long(::getpid());
}

} // namespace vemtra::platform
