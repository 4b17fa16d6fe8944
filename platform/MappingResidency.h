#pragma once

#include <cstddef>

namespace vemtra::platform {

// Keeps the pages of large read-only file mappings that this process holds
// under a bound. Walking a mapped input of gigabytes would otherwise leave
// every page it touched mapped until the end, and the process's resident size
// grow by the whole file. A watcher thread, running while any mapping is
// watched, reads the process's file-backed resident size every few
// milliseconds and, past the bound, lets go of the watched mappings' pages.
// Their contents stay what they were: a later read maps the same page again
// from the page cache (or from disk, once the kernel dropped it there too).
class MappingResidency {
public:
    // File-backed pages the process may hold before watched mappings are let
    // go of; what a walk touches between two looks comes on top. Every later
    // walk over pages let go of maps them again, which costs as much as the
    // first touch: a file up to this size is walked as often as its readers
    // need at no extra cost, and a larger one still leaves room below
    // kProcessBoundBytes for what the readers allocate themselves.
    static constexpr std::size_t kBoundBytes = std::size_t(320) << 20;
    // The resident size a reader of such a mapping keeps the whole process
    // under: the mapping's pages within kBoundBytes, what it allocates itself
    // in the rest.
    static constexpr std::size_t kProcessBoundBytes = std::size_t(512) << 20;
    // Mappings smaller than this are not watched: alone they cannot pass the
    // bound by much.
    static constexpr std::size_t kWatchedBytes = std::size_t(64) << 20;

    // A mapping of a file only, never written, of length bytes at begin.
    static void Watch(const void* begin, std::size_t length);
    // Called with Watch's arguments before the mapping is unmapped.
    static void Unwatch(const void* begin, std::size_t length);
    // Looks now, on the caller's thread, and lets go of the watched
    // mappings' pages past the bound: for a reader that crosses a mapping at
    // memory speed, faster than the watcher's looks (or a loaded machine's
    // scheduling of it) keep up with.
    static void Settle();
};

} // namespace vemtra::platform
