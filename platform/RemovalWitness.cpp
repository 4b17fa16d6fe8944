#include "RemovalWitness.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "FreedSpace.h"

namespace vemtra::platform {

namespace {

constexpr unsigned kExtentsPerAsk = 64;

// XFS frees a closed file's blocks a moment after its last close, on a
// worker of its own; until then a reflinked sibling removed just before
// still shares them. Its request to trim post-EOF preallocations ends by
// waiting for that worker (and is the superuser's only); asked to trim only
// files of an impossible size, it trims none.
constexpr uint32_t kXfsEofMinFileSize = 1u << 4;
struct XfsEofBlocks {
    uint32_t version = 1;
    uint32_t flags = kXfsEofMinFileSize;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t projectId = 0;
    uint32_t pad32 = 0;
    uint64_t minFileSize = UINT64_MAX;
    uint64_t pad64[12] = {};
};
static_assert(sizeof(XfsEofBlocks) == 128);
constexpr unsigned long kXfsFreeEofBlocks = _IOR('X', 58, XfsEofBlocks);

// True when it waited.
bool LetXfsFinishFreeing(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0 || info.f_type != XFS_SUPER_MAGIC)
        return false;
    XfsEofBlocks request;
    return ::ioctl(fd, kXfsFreeEofBlocks, &request) == 0;
}

// Of the file's extents, the bytes its removal leaves where they are: those
// another file also holds (a reflinked copy, a snapshot) and those kept
// inline in the file system's metadata. None on a file system that maps no
// extents.
uint64_t BytesStayingAllocated(int fd)
{
    alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) + kExtentsPerAsk * sizeof(struct fiemap_extent)];
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    uint64_t staying = 0;
    uint64_t start = 0;
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kExtentsPerAsk;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
            return staying;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & (FIEMAP_EXTENT_SHARED | FIEMAP_EXTENT_DATA_INLINE))
                staying += extent.fe_length;
            const uint64_t end = extent.fe_logical + extent.fe_length;
            if ((extent.fe_flags & FIEMAP_EXTENT_LAST) || end <= start)
                return staying;
            start = end;
        }
    }
}

enum class Holders { None, Others, Unknown };

// Whether a process other than the caller holds the file open or mapped:
// the kernel grants a write lease only while no other open description of
// the file exists. The lease goes again at once.
Holders OtherHolders(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Holders::None;
    }
    return errno == EAGAIN || errno == EBUSY ? Holders::Others : Holders::Unknown;
}

} // namespace

RemovalWitness::RemovalWitness(int folder, const std::string& name, const ConfinedStatus& before)
    : kind_(before.kind), linkCount_(before.linkCount), allocatedSize_(before.allocatedSize)
{
    if (before.error == 0)
        open(folder, name, before.device, before.inode);
}

RemovalWitness::RemovalWitness(int folder, const std::string& name, const struct ::stat& before)
    : kind_(entryKindOfMode(before.st_mode)), linkCount_(before.st_nlink),
      allocatedSize_(static_cast<uint64_t>(before.st_blocks) * 512u)
{
    open(folder, name, before.st_dev, before.st_ino);
}

RemovalWitness::RemovalWitness(const struct ::stat& before, int heldFile)
    : kind_(entryKindOfMode(before.st_mode)), linkCount_(before.st_nlink),
      allocatedSize_(static_cast<uint64_t>(before.st_blocks) * 512u), owned_(false)
{
    struct stat held {};
    if (worthAsking() && heldFile >= 0 && ::fstat(heldFile, &held) == 0 && held.st_dev == before.st_dev &&
        held.st_ino == before.st_ino)
        file_ = heldFile;
}

RemovalWitness::~RemovalWitness()
{
    if (owned_ && file_ >= 0)
        ::close(file_);
}

void RemovalWitness::open(int folder, const std::string& name, uint64_t device, uint64_t inode)
{
    if (!worthAsking())
        return;
    // Never blocks on another holder's lease: that it has one is the answer.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        leasedElsewhere_ = errno == EWOULDBLOCK;
        return;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != device || opened.st_ino != inode) {
        ::close(fd);
        return;
    }
    file_ = fd;
}

FreedBytes RemovalWitness::freed() const
{
    FreedBytes back;
    const uint64_t blocks = bytesFreedByRemovingName(kind_, linkCount_, allocatedSize_);
    if (file_ < 0) {
        (leasedElsewhere_ ? back.later : back.now) = blocks;
        return back;
    }
    struct stat now {};
    if (::fstat(file_, &now) != 0) {
        back.now = blocks;
        return back;
    }
    // A name made meanwhile keeps the file.
    if (now.st_nlink > 0)
        return back;
    const uint64_t allocated = static_cast<uint64_t>(now.st_blocks) * 512u;
    uint64_t staying = BytesStayingAllocated(file_);
    if (staying > 0 && LetXfsFinishFreeing(file_))
        staying = BytesStayingAllocated(file_);
    const uint64_t returned = allocated > staying ? allocated - staying : 0;
    (OtherHolders(file_) == Holders::Others ? back.later : back.now) = returned;
    return back;
}

} // namespace vemtra::platform
