#pragma once

#include <cstddef>
#include <cstdint>

namespace vemtra::platform {

// Bytes of physical memory the machine has; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();

// Asks the kernel to back the 2 MiB-aligned middle of [data, data + bytes)
// with huge pages. Advice only: when it is refused nothing changes, so large
// buffers that are filled once (whole input files) fault in far fewer pages.
void adviseHugePages(void* data, std::size_t bytes);

// Makes the kernel back [data, data + bytes) now, writing into each page
// from the calling thread after lowering that thread's scheduling priority
// to the least: a worker preparing memory for the GUI thread must not take
// its time. The bytes are raw memory the caller owns; their values are lost.
void prefaultAtLowPriority(void* data, std::size_t bytes);

// Lets the heap grow in large steps. Results of hundreds of thousands of
// small rows otherwise grow it a page at a time, and on virtual machines each
// such step costs a fault and a system call on the thread that allocates.
// Called once at start, before threads run.
void growHeapInLargeSteps();

// This process's identifier, for names that must differ between processes.
long processId();

} // namespace vemtra::platform
