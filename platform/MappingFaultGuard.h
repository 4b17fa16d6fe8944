#pragma once

#include <cstddef>

namespace vemtra::platform {

// Keeps a read from a file mapping from killing the process when another
// process truncates the file meanwhile: the kernel answers a read past the
// file's new end with SIGBUS. A process-wide handler, installed on the first
// registration, maps zeros over a registered mapping from the faulting page
// on and marks it, so the read resumes, sees zeros and the owner can tell
// afterwards that what it read is not the file. Faults anywhere else go on to
// the handler that was installed before ours, or end the process as they would
// have without us.
//
// The registry is a small fixed table of atomics: the handler may run on any
// thread at any moment, so it can neither lock nor allocate.
class MappingFaultGuard {
public:
    // Live mappings the table can hold; a mapping that finds it full is not
    // made, and its caller reads the file the ordinary way.
    static constexpr int kSlots = 32;

    // A slot for [begin, begin + length), or -1 when the table is full or the
    // handler could not be installed. owner is what OwnerOf gives back.
    static int Register(const void* begin, std::size_t length, const void* owner);
    // The owner of the live mapping that holds all of [begin, begin + length),
    // or null when none does.
    static const void* OwnerOf(const void* begin, std::size_t length);
    // Called before the mapping is unmapped.
    static void Unregister(int slot);
    // Whether a fault inside the slot's mapping was answered with zeros.
    static bool PagesLost(int slot);
};

} // namespace vemtra::platform
