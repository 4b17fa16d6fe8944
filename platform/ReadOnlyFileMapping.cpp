#include "ReadOnlyFileMapping.h"
#include "MappingFaultGuard.h"
#include "MappingResidency.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

void SetError(std::string* error, const char* what)
{
    if (error)
        *error = std::string(what) + ": " + std::strerror(errno);
}

// Closes the descriptor on every path out of Open but success, where the
// mapping keeps it to see whether the file shrank.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
};

} // namespace

std::optional<ReadOnlyFileMapping::FileRange> ReadOnlyFileMapping::FileRangeOf(const void* data, std::size_t length)
{
    // Every guarded mapping is one of ours: only Open registers with the guard.
    const auto* mapping = static_cast<const ReadOnlyFileMapping*>(MappingFaultGuard::OwnerOf(data, length));
    if (!mapping)
        return std::nullopt;
    return FileRange{mapping->fd_, std::uint64_t(static_cast<const std::uint8_t*>(data) - mapping->data_)};
}

void ReadOnlyFileMapping::LetGoOfPages(const void* data, std::size_t length)
{
    const auto* mapping = static_cast<const ReadOnlyFileMapping*>(MappingFaultGuard::OwnerOf(data, length));
    if (mapping)
        ::madvise(const_cast<std::uint8_t*>(mapping->data_), mapping->size_, MADV_DONTNEED);
}

ReadOnlyFileMapping::~ReadOnlyFileMapping()
{
    MappingResidency::Unwatch(data_, size_);
    MappingFaultGuard::Unregister(guardSlot_);
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
    ::close(fd_);
}

bool ReadOnlyFileMapping::intact() const
{
    if (MappingFaultGuard::PagesLost(guardSlot_))
        return false;
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && std::uint64_t(info.st_size) >= size_;
}

void ReadOnlyFileMapping::prefault() const
{
#ifndef MADV_POPULATE_READ
    constexpr int MADV_POPULATE_READ = 22; // Linux 5.14; older kernels refuse it and nothing changes
#endif
    // More than the residency bound would be let go of again at the next look.
    if (size_ <= MappingResidency::kBoundBytes / 2)
        ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_POPULATE_READ);
}

std::unique_ptr<ReadOnlyFileMapping> ReadOnlyFileMapping::Open(const std::filesystem::path& path,
                                                               std::uint64_t minimumBytes, std::string* error)
{
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        SetError(error, "failed to open input file");
        return nullptr;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        SetError(error, "failed to read input size");
        return nullptr;
    }
    const std::uint64_t size = std::uint64_t(info.st_size);
    if (!S_ISREG(info.st_mode) || size == 0 || size < minimumBytes || size > SIZE_MAX)
        return nullptr;
    void* data = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (data == MAP_FAILED) {
        SetError(error, "failed to map input file");
        return nullptr;
    }
    // No sequential advice: callers walk the input several times (routing,
    // analysis, repair, output), and that advice lets the kernel drop pages
    // behind the first walk, which the next walk then reads from disk again.
    std::unique_ptr<ReadOnlyFileMapping> mapping(
        new ReadOnlyFileMapping(file.release(), static_cast<const std::uint8_t*>(data), std::size_t(size), -1));
    // Unguarded, a truncation by another process would end ours; with the
    // guard's table full the caller reads the file instead.
    mapping->guardSlot_ = MappingFaultGuard::Register(data, std::size_t(size), mapping.get());
    if (mapping->guardSlot_ < 0)
        return nullptr;
    MappingResidency::Watch(data, std::size_t(size));
    return mapping;
}

} // namespace vemtra::platform
