/*
 * Removes single entries and whole folder trees through open folder descriptors, so that the
 * folder checked is also the folder unlinked from. A caller asks openParent for the folder holding
 * a path, may read the entry's status there, then passes that descriptor to unlinkEntry or
 * removeTree. openParent keeps the root and the folders below it open in held_ and reuses the part
 * that the next path shares. removeTree leaves that state alone: it walks with its own stack of
 * frames, comparing device and inode whenever it enters a folder or climbs back to one it had
 * closed.
 */
#include "ConfinedRemoval.h"

#include "ConfinedFolder.h"
#include "FreedSpace.h"
#include "RemovalWitness.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

constexpr unsigned kStatusMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_NLINK | STATX_MTIME | STATX_MNT_ID;
// A deep tree is removed with this many of its folders open at most; the
// others are opened again through ".." and checked to be the same folder.
constexpr size_t kOpenFolderBudget = 64;

// Set once the kernel has said it has no openat2 (or a filter refuses it).
std::atomic<bool> g_noOpenat2{false};

// Blocks, link count and mount id read as 0 when the kernel does not report them. With an empty
// name and AT_EMPTY_PATH the status is that of the descriptor itself.
ConfinedStatus StatusOf(int folder, const char* name, int flags)
{
    ConfinedStatus status;
    struct statx info {};
    if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatusMask, &info) != 0) {
        status.error = errno;
        return status;
    }
    status.kind = entryKindOfMode(info.stx_mode);
    status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.inode = info.stx_ino;
    status.size = info.stx_size;
    // statx counts blocks in units of 512 bytes whatever the file system's block size: 8 blocks
    // are 4096 bytes.
    status.allocatedSize = (info.stx_mask & STATX_BLOCKS) ? info.stx_blocks * 512u : 0;
    status.linkCount = (info.stx_mask & STATX_NLINK) ? info.stx_nlink : 0;
    status.modifiedSeconds = info.stx_mtime.tv_sec;
    status.modifiedNanoseconds = info.stx_mtime.tv_nsec;
    status.mountId = (info.stx_mask & STATX_MNT_ID) ? info.stx_mnt_id : 0;
    return status;
}

// A bind mount can show the same device under another mount, so the mount ids are compared too
// when both are known; with either at 0 the device alone decides.
bool SameMount(const ConfinedStatus& a, const ConfinedStatus& b)
{
    return a.device == b.device && (a.mountId == 0 || b.mountId == 0 || a.mountId == b.mountId);
}

std::string JoinedParts(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "/") + part;
    return text;
}

// Splits an absolute path by its text alone. "/a/b/" gives a and b, "/" gives no components and
// still succeeds, and "/a//b" is refused. On false, components may hold the parts read so far.
bool PlainComponents(const std::string& path, std::vector<std::string>& components)
{
    components.clear();
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty()) {
            // Only a trailing separator may leave a component empty.
            if (end != path.size() && end + 1 != path.size())
                return false;
        } else if (part == "." || part == "..") {
            return false;
        } else {
            components.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

// Unlinking entries needs the folder's write bit; its owner may always set it.
void GiveOwnerWrite(int folder)
{
    struct stat info {};
    if (::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        ::fchmod(folder, (info.st_mode & 07777) | S_IWUSR);
}

} // namespace

int openFolderBelow(int parent, const std::string& name, const ConfinedStatus* sameMountAs, int& error,
                    bool forReading)
{
    const int access = forReading ? O_RDONLY : O_PATH;
    // Without sameMountAs a mount point may be entered, so openat2 is skipped and openat does the
    // step. O_NOFOLLOW there guards just the last component, so name must be a single one.
    if (sameMountAs && !g_noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = access | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // These three say that the call itself cannot be used, so the plain openat below takes
        // over; another errno, such as ELOOP or EXDEV, is the answer about this folder.
        if (errno != ENOSYS && errno != EPERM && errno != E2BIG) {
            error = errno;
            return -1;
        }
        g_noOpenat2.store(true, std::memory_order_relaxed);
    }
    const int fd = ::openat(parent, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // For a link, O_DIRECTORY together with O_NOFOLLOW can yield ENOTDIR, so the name is
        // looked at once more to report ELOOP as openat2 does. errno is saved first because
        // fstatat may overwrite it.
        error = errno;
        struct stat info {};
        if (error == ENOTDIR && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode))
            error = ELOOP;
        return -1;
    }
    if (sameMountAs && !SameMount(StatusOf(fd, "", AT_EMPTY_PATH), *sameMountAs)) {
        ::close(fd);
        error = EXDEV;
        return -1;
    }
    return fd;
}

int openFolderAbove(int folder, uint64_t device, uint64_t inode, int& error)
{
    // Opened for reading, not with O_PATH, since removeTree lists the folder again. ".." leads to
    // wherever the folder lies now; after a move that is another folder, which the comparison
    // below catches.
    const int fd = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const ConfinedStatus again = StatusOf(fd, "", AT_EMPTY_PATH);
    if (again.error != 0 || again.device != device || again.inode != inode) {
        ::close(fd);
        error = again.error != 0 ? again.error : ESTALE;
        return -1;
    }
    return fd;
}

ConfinedStatus statusOfOpen(int fd)
{
    return StatusOf(fd, "", AT_EMPTY_PATH);
}

ConfinedRemoval::ConfinedRemoval(UnlinkFunction unlinkAt) : unlinkAt_(std::move(unlinkAt)) {}

ConfinedRemoval::~ConfinedRemoval()
{
    release(0);
    if (rootFd_ >= 0)
        ::close(rootFd_);
}

void ConfinedRemoval::release(size_t keep)
{
    while (held_.size() > keep) {
        ::close(held_.back().fd);
        held_.pop_back();
    }
}

int ConfinedRemoval::openRoot(const std::vector<std::string>& components)
{
    // A link another user owns could lead the whole clean elsewhere.
    return ConfinedFolder::openDescriptor("/" + JoinedParts(components), false);
}

namespace {

// The components of a path below a folder, as views into it; false for an
// empty, "." or ".." component (a trailing separator excepted).
bool SplitBelow(std::string_view relative, std::vector<std::string_view>& parts)
{
    parts.clear();
    while (!relative.empty()) {
        const size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        relative.remove_prefix(slash + 1);
        if (relative.empty())
            break;
    }
    return !parts.empty();
}

} // namespace

// Reopens the root only when it differs from the last one or is not open, then walks down from the
// deepest held folder the path shares with the previous call. If a step fails, the folders opened
// before it stay held and serve the next call.
int ConfinedRemoval::openParent(const std::string& root, const std::string& path, int& folder, std::string& name)
{
    folder = -1;
    if (rootFd_ < 0 || root != root_) {
        std::vector<std::string> rootParts;
        if (!PlainComponents(root, rootParts))
            return EINVAL;
        release(0);
        if (rootFd_ >= 0)
            ::close(rootFd_);
        root_.clear();
        rootFd_ = openRoot(rootParts);
        if (rootFd_ < 0) {
            const int error = -rootFd_;
            rootFd_ = -1;
            return error;
        }
        const ConfinedStatus own = folderStatus(rootFd_);
        rootMount_ = own.mountId;
        rootDevice_ = own.device;
        root_ = root;
        rootPrefix_ = rootParts.empty() ? std::string("/") : "/" + JoinedParts(rootParts) + "/";
        confined_ = !rootParts.empty();
    }
    // The prefix ends in "/", so with root "/srv/data" the path "/srv/database/f" does not match
    // "/srv/data/", and the root itself is too short to pass.
    if (path.size() <= rootPrefix_.size() || path.compare(0, rootPrefix_.size(), rootPrefix_) != 0)
        return EINVAL;
    std::vector<std::string_view>& parts = parts_;
    if (!SplitBelow(std::string_view(path).substr(rootPrefix_.size()), parts))
        return EINVAL;
    ConfinedStatus mount;
    mount.device = rootDevice_;
    mount.mountId = rootMount_;
    // "/" confines only the links: the folders a plan names lie on many mounts.
    const ConfinedStatus* confine = confined_ && !crossesMounts_ ? &mount : nullptr;

    // The last part is the entry itself and is not opened. After "a/b/f", a path "a/c/g" has count
    // 2 and common 1: a stays open, b is closed and only c is opened.
    const size_t count = parts.size() - 1;
    size_t common = 0;
    while (common < held_.size() && common < count && held_[common].name == parts[common])
        ++common;
    release(common);
    for (size_t i = common; i < count; ++i) {
        const int parent = held_.empty() ? rootFd_ : held_.back().fd;
        int error = 0;
        const std::string component(parts[i]);
        const int fd = openFolderBelow(parent, component, confine, error);
        if (fd < 0)
            return error;
        held_.push_back({component, fd});
    }
    folder = held_.empty() ? rootFd_ : held_.back().fd;
    name.assign(parts.back());
    return 0;
}

ConfinedStatus ConfinedRemoval::status(int folder, const std::string& name) const
{
    return StatusOf(folder, name.c_str(), 0);
}

ConfinedStatus ConfinedRemoval::folderStatus(int folder) const
{
    return statusOfOpen(folder);
}

// A replacement unlinkAt_ must behave as unlinkat does, setting errno when it returns nonzero,
// because errno is read right after the call.
int ConfinedRemoval::unlinkEntry(int folder, const std::string& name, int flags) const
{
    const int done = unlinkAt_ ? unlinkAt_(folder, name.c_str(), flags) : ::unlinkat(folder, name.c_str(), flags);
    return done == 0 ? 0 : errno;
}

namespace {

// One folder on the way from the tree's top down to the one being emptied. An fd of -1 marks a
// folder closed for the budget; its device and inode let it be recognised when it is opened again.
struct Frame {
    int fd = -1; // owned by dir once dir is open
    DIR* dir = nullptr;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t allocatedSize = 0; // the folder's own blocks, freed with it
    std::string name;     // in the parent folder
    std::string relative; // below the folder removed
    bool keep = false;    // something below stays, so this folder stays too
    std::set<std::string> passed;
    // A file removed below is still held open elsewhere: its name keeps this
    // folder's blocks too until it is closed.
    bool returnsLater = false;

    // closedir also closes the descriptor under the stream, so just one of the two is closed. The
    // fields are reset so that a second call does nothing.
    void close()
    {
        if (dir)
            ::closedir(dir);
        else if (fd >= 0)
            ::close(fd);
        dir = nullptr;
        fd = -1;
    }
};

std::string Below(const std::string& relative, const std::string& name)
{
    return relative.empty() ? name : relative + "/" + name;
}

// A refusal that concerns one entry alone: the others may still go.
bool RefusedForTheEntry(int error)
{
    return error == EPERM || error == EACCES || error == EBUSY || error == ETXTBSY;
}

} // namespace

// Empties the tree depth first with an explicit stack instead of recursion. Each turn reads one
// name from the innermost folder: a subfolder is pushed, another entry is unlinked, and a folder
// whose listing ends is popped and removed from its parent. A refusal about one entry leaves that
// entry; other failures stop the walk with the counts reached so far.
TreeRemoval ConfinedRemoval::removeTree(int parent, const std::string& name, uint64_t device, uint64_t inode) const
{
    TreeRemoval tally;
    const int top = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        tally.error = errno == ENOTDIR || errno == ELOOP ? ESTALE : errno;
        return tally;
    }
    const ConfinedStatus mount = folderStatus(top);
    if (mount.error != 0 || mount.device != device || mount.inode != inode) {
        ::close(top);
        tally.error = mount.error != 0 ? mount.error : ESTALE;
        return tally;
    }
    GiveOwnerWrite(top);
    std::vector<Frame> stack;
    stack.push_back({top, nullptr, device, inode, mount.allocatedSize, name, {}, false, {}});
    size_t open = 1;

    const auto fail = [&](int error) {
        tally.error = error;
        for (Frame& frame : stack)
            frame.close();
        return tally;
    };
    // The entry stays, and so do the folders above it; a folder opened
    // again reads its names anew, and passes this one by.
    const auto stay = [&](Frame& frame, int holder, const std::string& child, int error) {
        if (tally.stayed++ == 0) {
            StayedEntry& first = tally.firstStayed;
            first.path = Below(frame.relative, child);
            first.error = error;
            if (error == EPERM) {
                readChangeLocks(holder, child, first.locks);
                readChangeLocks(holder, ".", first.folderLocks);
            }
        }
        frame.keep = true;
        frame.passed.insert(child);
    };

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (!frame.dir) {
            frame.dir = ::fdopendir(frame.fd);
            if (!frame.dir)
                return fail(errno);
        }
        const int fd = ::dirfd(frame.dir);
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(frame.dir);
        if (!entry) {
            if (errno != 0)
                return fail(errno);
            // Emptied: it goes from its parent, which may have to be opened again.
            int holder = parent;
            if (stack.size() > 1) {
                Frame& above = stack[stack.size() - 2];
                // The way up starts from the ".." of the folder just emptied, so its descriptor
                // must stay open until the parent is back.
                if (above.fd < 0) {
                    int error = 0;
                    above.fd = openFolderAbove(fd, above.device, above.inode, error);
                    if (above.fd < 0)
                        return fail(error);
                    ++open;
                }
                holder = above.fd;
            }
            const bool keep = frame.keep;
            const bool returnsLater = frame.returnsLater;
            const std::string gone = frame.name;
            const uint64_t goneBytes = bytesFreedByRemovingName(EntryKind::Directory, 1, frame.allocatedSize);
            frame.close();
            --open;
            stack.pop_back();
            // A folder that still holds something is not unlinked; the mark moves up one level
            // each time such a frame is popped, up to the top.
            if (keep) {
                if (!stack.empty()) {
                    stack.back().keep = true;
                    stack.back().passed.insert(gone);
                }
                continue;
            }
            const int error = unlinkEntry(holder, gone, AT_REMOVEDIR);
            if (error != 0 && error != ENOENT) {
                // With the stack empty it is the top folder that was refused, and no frame is left
                // to note it in, so it becomes the error of the whole removal.
                if (stack.empty() || !RefusedForTheEntry(error))
                    return fail(error);
                stay(stack.back(), holder, gone, error);
                continue;
            }
            if (error == 0) {
                ++tally.entries;
                (returnsLater ? tally.bytesLater : tally.bytes) += goneBytes;
                if (returnsLater && !stack.empty())
                    stack.back().returnsLater = true;
            }
            continue;
        }
        const std::string child = entry->d_name;
        if (child == "." || child == ".." || frame.passed.count(child))
            continue;
        const ConfinedStatus status = StatusOf(fd, child.c_str(), 0);
        if (status.error == ENOENT)
            continue;
        if (status.error != 0)
            return fail(status.error);
        if (!SameMount(status, mount)) {
            tally.mountPointsLeft.push_back(Below(frame.relative, child));
            frame.keep = true;
            frame.passed.insert(child);
            continue;
        }
        if (status.kind == EntryKind::Directory) {
            const int sub = ::openat(fd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                const ConfinedStatus opened = folderStatus(sub);
                // The name could be swapped between the status and the open, so the descriptor
                // must show the same folder on the same mount before its contents are touched.
                if (opened.device != status.device || opened.inode != status.inode || !SameMount(opened, mount)) {
                    ::close(sub);
                    return fail(ESTALE);
                }
                GiveOwnerWrite(sub);
                const std::string relative = Below(frame.relative, child);
                stack.push_back({sub, nullptr, status.device, status.inode, status.allocatedSize, child, relative, false, {}});
                // The outermost open folder is closed, as it is needed again last: on a straight
                // way down the 65th folder closes the first and the 66th the second. The loop
                // stops after one, which brings the count back to 64.
                if (++open > kOpenFolderBudget) {
                    for (Frame& held : stack) {
                        if (held.dir || held.fd >= 0) {
                            held.close();
                            --open;
                            break;
                        }
                    }
                }
                continue;
            }
            // Swapped for something else since its status was read: removed
            // below as whatever it now is, never entered.
            const int opening = errno;
            if (opening == ENOENT)
                continue;
            if (RefusedForTheEntry(opening)) {
                stay(frame, fd, child, opening);
                continue;
            }
            if (opening != ELOOP && opening != ENOTDIR)
                return fail(opening);
        }
        // Made while the name still exists and asked only after the unlink succeeded, so a refused
        // or vanished entry adds no bytes.
        const RemovalWitness witness(fd, child, status);
        const int error = unlinkEntry(fd, child, 0);
        if (error == ENOENT)
            continue;
        if (RefusedForTheEntry(error)) {
            stay(frame, fd, child, error);
            continue;
        }
        if (error != 0)
            return fail(error);
        ++tally.entries;
        const FreedBytes freed = witness.freed();
        tally.bytes += freed.now;
        tally.bytesLater += freed.later;
        frame.returnsLater = frame.returnsLater || freed.later > 0;
        if (status.kind == EntryKind::Regular)
            ++tally.files;
    }
    return tally;
}

} // namespace vemtra::platform
