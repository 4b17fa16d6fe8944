#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vemtra::platform {

// A whole regular file mapped read-only (private, never written), so that a large input is read
// straight from the page cache instead of into freshly zeroed memory.
//
// Only regular files are mapped: devices, pipes and other special files are
// left to the caller's ordinary read. A mapping is valid only while the file
// keeps its length; a file truncated by another process while mapped makes a
// read past its new end fault (SIGBUS), so callers use it only for inputs they
// can reasonably expect to stay put during one repair.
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

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    ReadOnlyFileMapping(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace vemtra::platform
