/*
 * Runs an action on a file only after its bytes have been compared with those of a kept file.
 * setKept stores the kept file's path, reading and digest; remove then opens the copy and the kept
 * file through folders reached by ConfinedRemoval, compares them chunk by chunk and looks at both
 * again before it calls act. A reading (device, inode, size and times) ties each step to the file
 * first seen, so a change noticed on the way ends the run without the action, and the outcome says
 * which file changed.
 */
#include "CopyRemoval.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "ConfinedRemoval.h"
#include "Sha256Hasher.h"

namespace vemtra::platform {

namespace {

constexpr size_t kCompareChunk = 256 * 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A regular file of a checked folder opened for reading, only while it is
// the file read: never a FIFO or device that took its name (opening some has
// effects), never through a link unless links are followed.
int OpenChecked(int folder, const std::string& name, bool followLinks, const FileReading& expected, int& error)
{
    struct stat before {};
    if (::fstatat(folder, name.c_str(), &before, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return -1;
    }
    // error stays as it was here: -1 without an errno tells the caller that the file is not the
    // one expected, not that a system call failed.
    if (!S_ISREG(before.st_mode) || !(readingOf(before) == expected))
        return -1;
    // A FIFO may take the name after the status was read; O_NONBLOCK keeps the open from waiting
    // for its writer, and the fstat below then refuses it.
    const int fd = ::openat(folder, name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !(readingOf(opened) == expected)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool StillReads(int fd, const FileReading& expected)
{
    struct stat now {};
    return ::fstat(fd, &now) == 0 && readingOf(now) == expected;
}

// Uses pread, so the descriptor's own offset plays no part. An end of file before length is a
// failure, as the file is then shorter than expected.
bool ReadFully(int fd, unsigned char* buffer, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Each thread's compare buffers, reused: a removal of thousands of small
// copies allocates (and the kernel zeroes) nothing per copy.
std::vector<unsigned char>& ThreadBuffer(int which)
{
    thread_local std::vector<unsigned char> buffers[2];
    std::vector<unsigned char>& buffer = buffers[which];
    if (buffer.size() < kCompareChunk)
        buffer.resize(kCompareChunk);
    return buffer;
}

bool HasDotDot(const std::filesystem::path& path)
{
    return std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

} // namespace

// The change time is included since a program can set the modification time back but not, in the
// same way, this one.
FileReading readingOf(const struct stat& status)
{
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
            static_cast<uint64_t>(status.st_size), status.st_mtim.tv_sec,
            static_cast<uint32_t>(status.st_mtim.tv_nsec), status.st_ctim.tv_sec,
            static_cast<uint32_t>(status.st_ctim.tv_nsec)};
}

CopyRemoval::CopyRemoval(bool followLinks) : followLinks_(followLinks) {}

// ".." is refused before the paths are made plain, because dropping "a/.." from the text can name
// another folder when a is a link. Root "/data/" with path "/data//x/./f" gives "/data" and
// "/data/x/f", a form openParent accepts; "/database/f" is not below "/data".
bool CopyRemoval::confinedForm(const std::string& root, const std::string& path, std::string& normalRoot,
                               std::string& normalPath)
{
    const std::filesystem::path rootPath(root);
    const std::filesystem::path fullPath(path);
    if (root.empty() || root[0] != '/' || path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
        (root.back() != '/' && path[root.size()] != '/') || HasDotDot(rootPath) || HasDotDot(fullPath))
        return false;
    normalRoot = rootPath.lexically_normal().string();
    while (normalRoot.size() > 1 && normalRoot.back() == '/')
        normalRoot.pop_back();
    normalPath = fullPath.lexically_normal().string();
    const std::string prefix = normalRoot == "/" ? normalRoot : normalRoot + "/";
    return normalPath.size() > prefix.size() && normalPath.compare(0, prefix.size(), prefix) == 0 &&
           normalPath.back() != '/';
}

void CopyRemoval::setKept(const std::string& root, const std::string& path, const FileReading& hashed,
                          const std::string& digest)
{
    keptRoot_ = root;
    keptPath_ = path;
    kept_ = hashed;
    digest_ = digest;
}

// A size of 600000 is read as 262144, 262144 and 75712 bytes; a size of 0 leaves only the reads
// past the end to decide. keptAsHashed tells the caller which file to blame when the bytes differ.
bool CopyRemoval::sameBytes(int copy, int kept, uint64_t size, bool& keptAsHashed)
{
    std::vector<unsigned char>& copyBuffer = ThreadBuffer(0);
    std::vector<unsigned char>& keptBuffer = ThreadBuffer(1);
    Sha256Hasher hasher;
    keptAsHashed = false;
    uint64_t offset = 0;
    bool same = true;
    while (offset < size) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kCompareChunk, size - offset));
        if (!ReadFully(kept, keptBuffer.data(), length, offset))
            return false;
        hasher.update(keptBuffer.data(), length);
        if (same && (!ReadFully(copy, copyBuffer.data(), length, offset) ||
                     std::memcmp(copyBuffer.data(), keptBuffer.data(), length) != 0)) {
            // Read the kept file on to its end: its digest tells which changed.
            same = false;
            if (digest_.empty())
                return false;
        }
        offset += length;
    }
    // A byte past the size is a change a time may not show either.
    unsigned char beyond = 0;
    // At the end of the file pread returns 0; both a byte found and a failed read count as a
    // change.
    if (::pread(kept, &beyond, 1, static_cast<off_t>(size)) != 0)
        return false;
    keptAsHashed = same || Sha256Hasher::hex(hasher.finish()) == digest_;
    return same && ::pread(copy, &beyond, 1, static_cast<off_t>(size)) == 0;
}

CopyRemoval::Outcome CopyRemoval::remove(const std::string& root, const std::string& path,
                                         const FileReading& expected,
                                         const std::function<int(const CheckedEntry&)>& act,
                                         const std::function<void()>& afterLastLook)
{
    Outcome outcome;
    const int statFlags = followLinks_ ? 0 : AT_SYMLINK_NOFOLLOW;
    std::string normalRoot;
    std::string normalPath;
    if (!confinedForm(root, path, normalRoot, normalPath)) {
        outcome.error = EINVAL;
        return outcome;
    }
    // Opened anew for every name: a folder held from an earlier name may have
    // been swapped since.
    ConfinedRemoval copyWay;
    copyWay.crossMountPoints();
    CheckedEntry entry;
    outcome.error = copyWay.openParent(normalRoot, normalPath, entry.folder, entry.name);
    if (outcome.error != 0)
        return outcome;
    const Descriptor copy(OpenChecked(entry.folder, entry.name, followLinks_, expected, outcome.error));
    // The kept file under this or another name is no second copy: compared with itself it would
    // match, and the action would fall on the file to keep.
    if (copy.get() < 0 || expected.sameFile(kept_))
        return outcome;

    // Set before the kept file is opened, so each return up to the comparison reports the kept
    // file as the one that changed; keptError is not passed on.
    outcome.check = CopyCheck::KeptChanged;
    ConfinedRemoval keptWay;
    keptWay.crossMountPoints();
    std::string keptRoot;
    std::string keptPath;
    int keptFolder = -1;
    std::string keptName;
    int keptError = 0;
    if (!confinedForm(keptRoot_, keptPath_, keptRoot, keptPath) ||
        keptWay.openParent(keptRoot, keptPath, keptFolder, keptName) != 0)
        return outcome;
    const Descriptor kept(OpenChecked(keptFolder, keptName, followLinks_, kept_, keptError));
    if (kept.get() < 0)
        return outcome;
    bool keptAsHashed = false;
    const bool same = sameBytes(copy.get(), kept.get(), expected.size, keptAsHashed);
    if (!StillReads(kept.get(), kept_))
        return outcome;
    if (!same || !StillReads(copy.get(), expected)) {
        outcome.check = same || keptAsHashed ? CopyCheck::CopyChanged : CopyCheck::KeptChanged;
        return outcome;
    }

    // The last look, on the folder checked: the name still holds that file.
    outcome.check = CopyCheck::CopyChanged;
    // Looks by name, since the open descriptor would still show the file after the name was given
    // to another.
    if (::fstatat(entry.folder, entry.name.c_str(), &entry.status, statFlags) != 0) {
        outcome.error = errno;
        return outcome;
    }
    if (!S_ISREG(entry.status.st_mode) || !(readingOf(entry.status) == expected))
        return outcome;
    if (afterLastLook)
        afterLastLook();
    outcome.check = CopyCheck::Ready;
    // Valid only while act runs: the descriptor closes when remove returns. What act returns
    // becomes the error, with check left at Ready.
    entry.file = copy.get();
    outcome.error = act(entry);
    return outcome;
}

} // namespace vemtra::platform
