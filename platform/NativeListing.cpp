#include "NativeListing.h"

#include "ConfinedRemoval.h"
#include "DirectoryReader.h"
#include "LinuxDirent64.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace vemtra::platform {

namespace {

constexpr size_t kLargeFetchBytes = 64 * 1024;
constexpr size_t kBasicFetchBytes = 8 * 1024;
// Enough for the depth of ordinary trees, well below the descriptor limit;
// the folders above the innermost ones are opened again when they are needed.
constexpr size_t kMaxHeldFolders = 64;

bool IsDotName(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsHiddenName(const char* name)
{
    return name[0] == '.' && !IsDotName(name);
}

// Where the rest of path starts when it lies inside the folder that the
// first length bytes of held name; 0 when it does not. common is how many
// bytes held and path share from their start.
size_t InsideHeld(const std::string& held, size_t length, size_t common, const std::string& path)
{
    if (length == 0 || length > common || path.size() <= length)
        return 0;
    if (held[length - 1] == '/')
        return length;
    return path[length] == '/' && path.size() > length + 1 ? length + 1 : 0;
}

constexpr unsigned kStatxMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_NLINK | STATX_INO;
// A network file system may answer from what it holds instead of asking the
// server for every entry.
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

void FillFromStatx(const struct statx& info, NativeFindData& data)
{
    data.lastWriteTime = NativeTicksFromUnix(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    if (S_ISDIR(info.stx_mode)) {
        data.attributes |= kNativeAttributeDirectory;
    } else if (S_ISLNK(info.stx_mode)) {
        data.attributes |= kNativeAttributeReparsePoint;
        data.reparseTag = kNativeReparseTagSymlink;
    } else if (S_ISREG(info.stx_mode)) {
        data.size = info.stx_size;
        data.linkCount = info.stx_nlink;
        data.volume = makedev(info.stx_dev_major, info.stx_dev_minor);
        data.fileIndex = info.stx_ino;
    } else {
        data.attributes |= kNativeAttributeDevice;
    }
}

// The next entry of the folder behind fd, read into buffer in large batches
// (filled and offset say how much of it is read and used).
uint32_t ReadEntryAt(int fd, std::vector<char>& buffer, size_t& filled, size_t& offset, NativeFindData& data)
{
    const LinuxDirent64* record = nullptr;
    do {
        if (offset >= filled) {
            const ssize_t read = ::getdents64(fd, buffer.data(), buffer.size());
            if (read < 0)
                return NativeErrorCode(errno);
            if (read == 0)
                return kNativeErrorNoMoreFiles;
            filled = static_cast<size_t>(read);
            offset = 0;
        }
        record = reinterpret_cast<const LinuxDirent64*>(buffer.data() + offset);
        offset += record->recordLength;
    } while (IsDotName(record->name));
    const char* name = record->name;
    data = NativeFindData();
    data.name = name;
    if (IsHiddenName(name))
        data.attributes |= kNativeAttributeHidden;
    // A link or a special file is refused whatever its size and time.
    if (record->type == DT_LNK) {
        data.attributes |= kNativeAttributeReparsePoint;
        data.reparseTag = kNativeReparseTagSymlink;
        return 0;
    }
    if (record->type == DT_FIFO || record->type == DT_SOCK || record->type == DT_CHR || record->type == DT_BLK) {
        data.attributes |= kNativeAttributeDevice;
        return 0;
    }
    struct statx info {};
    if (::statx(fd, name, kStatxFlags, kStatxMask, &info) != 0) {
        // Gone since it was listed, or in a folder that may be listed but
        // not entered.
        data.attributes |= kNativeAttributeDevice;
        if (errno != ENOENT)
            data.statusError = errno;
        return 0;
    }
    FillFromStatx(info, data);
    // A walk never leaves the file system it started on, nor enters a bind
    // mount of a folder of its own.
    if (isMountRoot(info, fd, name)) {
        data.attributes |= kNativeAttributeReparsePoint;
        data.reparseTag = kNativeReparseTagMountPoint;
    }
    return 0;
}

std::string LastComponent(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

bool IsSeparator(char16_t c)
{
    return c == u'\\';
}

bool HasDrive(const std::u16string& text)
{
    return text.size() >= 2 && text[1] == u':' &&
           ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
}

// Drops ".", empty components and resolves ".." without leaving the prefix.
std::u16string Normalised(const std::u16string& prefix, const std::u16string& rest, bool trailingSeparator)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(u'\\', start);
        if (end == std::u16string::npos)
            end = rest.size();
        const std::u16string part = rest.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string text = prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += u'\\';
        text += parts[i];
    }
    if (trailingSeparator && !parts.empty())
        text += u'\\';
    return text;
}

} // namespace

uint32_t NativeErrorCode(int error)
{
    if (error == ENOENT)
        return kNativeErrorFileNotFound;
    if (error == EINVAL)
        return kNativeErrorInvalidParameter;
    return static_cast<uint32_t>(error);
}

std::string NativeSearchPath(const std::string& path)
{
    return path;
}

std::u16string WindowsLongPath(const std::u16string& path, const std::u16string& currentDirectory)
{
    std::u16string text = path;
    for (char16_t& c : text) {
        if (c == u'/')
            c = u'\\';
    }
    if (text.rfind(u"\\\\?\\", 0) == 0)
        return text;

    std::u16string absolute;
    if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
        absolute = text;
    } else if (HasDrive(text) && text.size() >= 3 && IsSeparator(text[2])) {
        absolute = text;
    } else if (!text.empty() && IsSeparator(text[0])) {
        if (!HasDrive(currentDirectory))
            return text;
        absolute = currentDirectory.substr(0, 2) + text;
    } else {
        if (!HasDrive(currentDirectory) && currentDirectory.rfind(u"\\\\", 0) != 0)
            return text;
        absolute = currentDirectory + u'\\' + (HasDrive(text) ? text.substr(2) : text);
    }

    const bool trailing = !absolute.empty() && IsSeparator(absolute.back());
    if (absolute.rfind(u"\\\\", 0) == 0) {
        // Server and share stay; ".." cannot climb above them.
        const size_t server = absolute.find(u'\\', 2);
        const size_t share = server == std::u16string::npos ? server : absolute.find(u'\\', server + 1);
        const std::u16string head = absolute.substr(2, share == std::u16string::npos ? share : share - 2);
        const std::u16string rest = share == std::u16string::npos ? std::u16string() : absolute.substr(share + 1);
        std::u16string normal = Normalised(head + u'\\', rest, trailing);
        if (normal.size() == head.size() + 1)
            normal.pop_back();
        return u"\\\\?\\UNC\\" + normal;
    }
    const std::u16string drive = absolute.substr(0, 2) + u'\\';
    return u"\\\\?\\" + Normalised(drive, absolute.substr(3), trailing);
}

uint64_t NativeTicksFromUnix(int64_t seconds, uint32_t nanoseconds)
{
    if (seconds < 0)
        return 0;
    constexpr uint64_t kMaxSeconds = (std::numeric_limits<uint64_t>::max() - kNativeUnixEpochTicks) / 10000000ull - 1;
    const uint64_t whole = static_cast<uint64_t>(seconds) > kMaxSeconds ? kMaxSeconds : static_cast<uint64_t>(seconds);
    return kNativeUnixEpochTicks + whole * 10000000ull + nanoseconds / 100u;
}

NativeListing::NativeListing() = default;

NativeListing::~NativeListing()
{
    NativeListing::FindClose();
    ReleaseHeld(0);
}

uint32_t NativeListing::QueryAttributes(const std::string& path, NativeFindData& data)
{
    data = NativeFindData();
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), kStatxFlags, kStatxMask, &info) != 0)
        return NativeErrorCode(errno);
    data.name = LastComponent(path);
    if (IsHiddenName(data.name.c_str()))
        data.attributes |= kNativeAttributeHidden;
    FillFromStatx(info, data);
    return 0;
}

uint32_t NativeListing::FindFirst(const std::string& directory, bool largeFetch, NativeFindData& data)
{
    FindClose();
    buffer_.resize(largeFetch ? kLargeFetchBytes : kBasicFetchBytes);
    fd_ = OpenFolder(directory);
    if (fd_ < 0)
        return NativeErrorCode(errno);
    path_ = directory;
    filled_ = 0;
    offset_ = 0;
    const uint32_t code = ReadEntry(data);
    if (code != 0)
        FindClose();
    return code;
}

// How many held folders, outermost first, hold directory; restStart is where
// the part of directory below the innermost of them begins.
size_t NativeListing::HeldAround(const std::string& directory, size_t& restStart) const
{
    const size_t shared = held_.empty() ? 0 : std::min(heldPath_.size(), directory.size());
    const size_t common = static_cast<size_t>(
        std::mismatch(heldPath_.begin(), heldPath_.begin() + static_cast<std::ptrdiff_t>(shared), directory.begin())
            .first -
        heldPath_.begin());
    for (size_t keep = held_.size(); keep > 0; --keep) {
        restStart = InsideHeld(heldPath_, held_[keep - 1].length, common, directory);
        if (restStart != 0)
            return keep;
    }
    return 0;
}

// Relative to the innermost held folder that contains directory; folders
// that do not contain it are done with and closed. -1 with errno on failure.
int NativeListing::OpenFolder(const std::string& directory)
{
    if (!held_.empty() && held_.back().fd >= 0 && directory == heldPath_)
        return TakeInnermostHeld();
    size_t restStart = 0;
    size_t keep = HeldAround(directory, restStart);
    if (keep > 0 && held_[keep - 1].fd < 0 && !ReopenHeld(keep - 1))
        keep = 0;
    ReleaseHeld(keep);
    if (held_.empty()) {
        // The request is passed from one reused place rather than from wherever
        // the caller keeps its path: the kernel reads a page it has read before.
        request_.assign(directory);
        return ::open(request_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return OpenBelow(held_.size() - 1, directory.substr(restStart));
}

// The folder asked for again is the one held innermost: it is read anew
// from its start, through the descriptor already open.
int NativeListing::TakeInnermostHeld()
{
    const int fd = held_.back().fd;
    held_.pop_back();
    --heldOpen_;
    heldPath_.resize(held_.empty() ? 0 : held_.back().length);
    firstOpen_ = std::min(firstOpen_, held_.size());
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int NativeListing::OpenForHandOver(const std::string& directory)
{
    FindClose();
    return OpenFolder(directory);
}

bool NativeListing::TakeOver(int fd, const std::string& directory)
{
    FindClose();
    ReleaseHeld(0);
    const ConfinedStatus status = statusOfOpen(fd);
    if (status.error != 0) {
        ::close(fd);
        errno = status.error;
        return false;
    }
    Hold(directory, fd, status);
    return true;
}

// Steps down from a held folder one component at a time, never through a
// link nor onto another mount; the last step opens the folder for reading.
int NativeListing::OpenBelow(size_t held, const std::string& rest)
{
    ConfinedStatus mount;
    mount.device = held_[held].device;
    mount.mountId = held_[held].mountId;
    int folder = held_[held].fd;
    size_t end = rest.size();
    while (end > 0 && rest[end - 1] == '/')
        --end;
    size_t start = 0;
    while (true) {
        while (start < end && rest[start] == '/')
            ++start;
        if (start >= end)
            break;
        const size_t stop = std::min(rest.find('/', start), end);
        request_.assign(rest, start, stop - start);
        start = stop;
        int error = 0;
        const int next = openFolderBelow(folder, request_, &mount, error, stop == end);
        if (folder != held_[held].fd)
            ::close(folder);
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
        if (stop == end)
            return folder;
    }
    // Nothing below it: the held folder itself.
    return ::openat(held_[held].fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens a held folder closed for the budget again, through ".." from the
// outermost one still open; false when one of them is no longer the folder it was.
bool NativeListing::ReopenHeld(size_t index)
{
    size_t open = index + 1;
    while (open < held_.size() && held_[open].fd < 0)
        ++open;
    if (open == held_.size())
        return false;
    for (size_t i = open; i-- > index;) {
        int error = 0;
        held_[i].fd = openFolderAbove(held_[i + 1].fd, held_[i].device, held_[i].inode, error);
        if (held_[i].fd < 0)
            return false;
        ++heldOpen_;
        firstOpen_ = i;
    }
    return true;
}

void NativeListing::Hold(const std::string& path, int fd, const ConfinedStatus& status)
{
    if (status.error != 0) {
        ::close(fd);
        return;
    }
    if (heldOpen_ >= kMaxHeldFolders) {
        ::close(held_[firstOpen_].fd);
        held_[firstOpen_].fd = -1;
        --heldOpen_;
        ++firstOpen_;
    }
    heldPath_ = path;
    held_.push_back({path.size(), fd, status.device, status.inode, status.mountId});
    ++heldOpen_;
}

void NativeListing::ReleaseHeld(size_t keep)
{
    while (held_.size() > keep) {
        if (held_.back().fd >= 0) {
            ::close(held_.back().fd);
            --heldOpen_;
        }
        held_.pop_back();
    }
    firstOpen_ = std::min(firstOpen_, held_.size());
}

uint32_t NativeListing::FindNext(NativeFindData& data)
{
    return ReadEntry(data);
}

uint32_t NativeListing::ReadEntry(NativeFindData& data)
{
    if (fd_ < 0)
        return kNativeErrorNoMoreFiles;
    return ReadEntryAt(fd_, buffer_, filled_, offset_, data);
}

void NativeListing::FindClose()
{
    if (fd_ < 0)
        return;
    // Kept for the folders inside it that a walk asks for next.
    Hold(path_, fd_, statusOfOpen(fd_));
    fd_ = -1;
}

} // namespace vemtra::platform
