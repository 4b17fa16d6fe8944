#include "ReadOnlyFileMapping.h"
#include "MappingFaultGuard.h"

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

ReadOnlyFileMapping::~ReadOnlyFileMapping()
{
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
    // Unguarded, a truncation by another process would end ours; with the
    // guard's table full the caller reads the file instead.
    const int guardSlot = MappingFaultGuard::Register(data, std::size_t(size));
    if (guardSlot < 0) {
        ::munmap(data, std::size_t(size));
        return nullptr;
    }
    // No sequential advice: callers walk the input several times (routing,
    // analysis, repair, output), and that advice lets the kernel drop pages
    // behind the first walk, which the next walk then reads from disk again.
    return std::unique_ptr<ReadOnlyFileMapping>(
        new ReadOnlyFileMapping(file.release(), static_cast<const std::uint8_t*>(data), std::size_t(size), guardSlot));
}

} // namespace vemtra::platform
