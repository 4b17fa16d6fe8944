#include "ReadOnlyFileMapping.h"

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

// Closes the descriptor on every path out of Open: the mapping outlives it.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

ReadOnlyFileMapping::~ReadOnlyFileMapping()
{
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::unique_ptr<ReadOnlyFileMapping> ReadOnlyFileMapping::Open(const std::filesystem::path& path,
                                                               std::uint64_t minimumBytes, std::string* error)
{
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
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
    return std::unique_ptr<ReadOnlyFileMapping>(
        new ReadOnlyFileMapping(static_cast<const std::uint8_t*>(data), std::size_t(size)));
}

} // namespace vemtra::platform
