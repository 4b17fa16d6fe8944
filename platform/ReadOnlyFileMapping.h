#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vemtra::platform {

// A whole regular file mapped read-only (private, never written), so that a large input is read
// straight from the page cache instead of into freshly zeroed memory.
//
// Only regular files are mapped: devices, pipes and other special files are
// left to the caller's ordinary read. Another process may truncate the file
// while it is mapped; a read past the new end then sees zeros instead of
// ending the process (MappingFaultGuard), and intact() turns false, so a
// caller checks intact() after its last read before trusting what it read.
// The pages a large mapping holds in the process are kept under a bound
// (MappingResidency), so walking a file of gigabytes costs page-cache reads,
// not gigabytes of resident memory.
class ReadOnlyFileMapping {
public:
    ReadOnlyFileMapping(const ReadOnlyFileMapping&) = delete;
    ReadOnlyFileMapping& operator=(const ReadOnlyFileMapping&) = delete;
    ~ReadOnlyFileMapping();

    // Maps path when it is a regular file of at least minimumBytes; null when
    // it is not (error stays empty) or when opening or mapping fails (error
    // says why).
    static std::unique_ptr<ReadOnlyFileMapping> Open(const std::filesystem::path& path, std::uint64_t minimumBytes,
                                                     std::string* error);

    // Where length bytes at data lie in the file of a live mapping that holds
    // them all; none when no live mapping does.
    struct FileRange {
        int fd = -1;
        std::uint64_t offset = 0;
    };
    static std::optional<FileRange> FileRangeOf(const void* data, std::size_t length);
    // Lets go of the pages that the live mapping holding these bytes has in
    // the process, for a caller about to read its file another way; a later
    // read maps them again. Nothing when no live mapping holds them.
    static void LetGoOfPages(const void* data, std::size_t length);

    const std::uint8_t* data() const { return data_; }
    // The file the mapping was made from, for reading it in blocks where the
    // first touch of each page of the mapping would cost more than a copy.
    int fd() const { return fd_; }
    std::size_t size() const { return size_; }
    // False once a read met a page the file no longer has, or the file is now
    // shorter than when it was mapped (the kernel's own reads from the mapping,
    // such as a write() of it, fail with EFAULT and leave no fault behind).
    bool intact() const;
    // Maps every page of the file into the mapping up front, for a caller
    // about to walk all of it: one call instead of a fault per few pages.
    // Best effort: pages it could not map are faulted in when read; a file
    // larger than half the residency bound (MappingResidency) is left to its
    // faults, since its pages would be let go of again at once.
    void prefault() const;

private:
    ReadOnlyFileMapping(int fd, const std::uint8_t* data, std::size_t size, int guardSlot)
        : fd_(fd), data_(data), size_(size), guardSlot_(guardSlot)
    {
    }

    int fd_;
    const std::uint8_t* data_;
    std::size_t size_;
    int guardSlot_;
};

} // namespace vemtra::platform
