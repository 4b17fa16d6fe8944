/*
 * Moves entries into a trash folder, reads back where an entry came from, and drops the records
 * kept for an entry. moveToTrash opens the parent folder and hands over to moveToTrashAt, which
 * checks the entry, picks a trash on the same file system, reserves a name by writing the info
 * file and only then renames the entry. Work inside the trash goes through open folder
 * descriptors, so a path renamed in between does not lead elsewhere. forgetTrashEntry removes the
 * info file first and then the line in directorysizes.
 */
#include "Trash.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DirectoryReader.h"
#include "HexDigit.h"
#include "RemovalWitness.h"

namespace vemtra::platform {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The source is left with -1, so its destructor closes nothing and the descriptor is closed
    // once.
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        // Without this test a self-assignment would close the descriptor it is about to keep.
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

Fd OpenFolderAt(int folder, const char* name)
{
    // With these flags a symbolic link or a plain file of that name fails to open.
    return Fd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder name of folder, made with mode 0700 when missing; never a link.
Fd MakeFolderAt(int folder, const char* name, int& error)
{
    // An existing entry is no error yet: the open below decides whether it is a real folder. error
    // is written only on failure.
    if (::mkdirat(folder, name, 0700) != 0 && errno != EEXIST) {
        error = errno;
        return Fd();
    }
    Fd opened = OpenFolderAt(folder, name);
    if (!opened.valid())
        error = errno;
    return opened;
}

// An exactMode of 0 asks only that group and others cannot write: 0755 passes, 0775 does not. Any
// other value must match all permission bits, including the sticky and set-id ones.
bool OwnedBy(int fd, uid_t user, uint32_t exactMode)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
           (exactMode == 0 ? (info.st_mode & 022) == 0 : (info.st_mode & 07777) == exactMode);
}

// Every folder on the way to path made, each readable by the user alone.
void MakePath(const std::string& path)
{
    // For "/home/u/.local" this makes "/home", "/home/u" and then the whole path, since substr
    // with npos takes everything. Failures are not reported here; the caller finds out when it
    // opens the path.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty())
            ::mkdir(prefix.c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
}

// The path an open folder has now, as the kernel resolved it.
std::string PathOf(int fd)
{
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// "/a/b" gives "/a", and "/a" gives "/".
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The top folder of the file system that holds the resolved folder.
std::string TopFolder(std::string folder, uint64_t device)
{
    // Climbs until a mount point is reached or the parent lies on another device: "/mnt/usb/a/b"
    // ends at "/mnt/usb". The device number alone is not enough, because a bind mount within one
    // file system does not change it.
    while (folder != "/" && !isMountPoint(folder)) {
        const std::string up = ParentOf(folder);
        struct stat info {};
        if (::lstat(up.c_str(), &info) != 0 || static_cast<uint64_t>(info.st_dev) != device)
            break;
        folder = up;
    }
    return folder;
}

struct ChosenTrash {
    Fd folder;
    // Only reported to the caller; the file operations use the descriptor.
    std::string path;
    // The folder Path= lines are relative to; empty for absolute ones.
    std::string top;
};

// $topdir/.Trash/$uid when .Trash is a real folder with the sticky bit,
// else $topdir/.Trash-$uid when it is the user's own real folder of mode
// 0700. The first that qualifies is the one used.
bool TopTrash(const std::string& top, uint64_t device, ChosenTrash& chosen, int& error)
{
    const Fd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // Checked on the opened folder, since something else may have been mounted at that path in the
    // meantime.
    if (!topFd.valid() || ::fstat(topFd.get(), &info) != 0 || static_cast<uint64_t>(info.st_dev) != device)
        return false;
    const uid_t user = ::getuid();
    const std::string uid = std::to_string(user);
    // Keeps a top folder of "/" from giving "//.Trash".
    const std::string prefix = top == "/" ? std::string() : top;
    struct stat shared {};
    if (::fstatat(topFd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        const Fd sharedFd = OpenFolderAt(topFd.get(), ".Trash");
        struct stat again {};
        // Checks again on the opened folder: between the look by name and the open, .Trash could
        // have been replaced.
        if (sharedFd.valid() && ::fstat(sharedFd.get(), &again) == 0 && again.st_ino == shared.st_ino &&
            (again.st_mode & S_ISVTX) != 0) {
            // A failure in the shared folder is not reported, because the user's own .Trash-$uid
            // is tried next.
            int ignored = 0;
            Fd own = MakeFolderAt(sharedFd.get(), uid.c_str(), ignored);
            if (own.valid() && OwnedBy(own.get(), user, 0)) {
                chosen = {std::move(own), prefix + "/.Trash/" + uid, top};
                return true;
            }
        }
    }
    const std::string name = ".Trash-" + uid;
    Fd own = MakeFolderAt(topFd.get(), name.c_str(), error);
    if (!own.valid() || !OwnedBy(own.get(), user, 0700)) {
        // The folder opened but its owner or mode does not fit, so no system call has set a
        // matching errno.
        if (own.valid())
            error = EPERM;
        return false;
    }
    chosen = {std::move(own), prefix + "/" + name, top};
    return true;
}

std::string DeletionDate()
{
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure; going on would loop without progress.
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Reserves a free name in files/ by creating its info file exclusively.
bool ReserveEntry(int files, int info, const std::string& name, const std::string& content, std::string& chosen,
                  int& error)
{
    // Tries "a.txt", then "a.txt.2", "a.txt.3" and so on up to "a.txt.9999".
    for (unsigned attempt = 1; attempt < 10000; ++attempt) {
        chosen = attempt == 1 ? name : name + "." + std::to_string(attempt);
        struct stat taken {};
        // An entry in files/ may lack its info file, so a free info name alone does not prove the
        // name is free.
        if (::fstatat(files, chosen.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const std::string infoName = chosen + ".trashinfo";
        // O_EXCL makes the reservation atomic: of two processes that try the same name, one gets
        // EEXIST and moves on to the next number.
        const Fd written(::openat(info, infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!written.valid()) {
            if (errno == EEXIST)
                continue;
            error = errno;
            return false;
        }
        if (!WriteAll(written.get(), content)) {
            error = errno == 0 ? EIO : errno;
            ::unlinkat(info, infoName.c_str(), 0);
            return false;
        }
        return true;
    }
    error = EEXIST;
    return false;
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    // An inode number can be used again after a deletion, so the file type has to match as well.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign. "a%20b" becomes "a b", while a cut or
        // invalid escape, as in "100%" or "%zz", stays as it is.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Drops the line of name from directorysizes ("size mtime encoded-name"),
// replacing the file as a whole so that a reader never sees half of it.
int DropDirectorySize(int trash, const std::string& name)
{
    const Fd sizes(::openat(trash, "directorysizes", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // No directorysizes file means there is no line to drop.
    if (!sizes.valid())
        return errno == ENOENT ? 0 : errno;
    std::string content;
    char buffer[8192];
    for (ssize_t got; (got = ::read(sizes.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    std::string kept;
    bool dropped = false;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        // The end includes the newline, so kept lines are copied byte for byte; a last line
        // without one is handled too.
        end = end == std::string::npos ? content.size() : end + 1;
        const std::string_view line(content.data() + start, end - start);
        const size_t first = line.find(' ');
        const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        // In "4096 1700000000 My%20Folder" the field is what follows the second blank. A line with
        // fewer blanks gives an empty field and is kept.
        std::string_view field = second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
        while (!field.empty() && (field.back() == '\n' || field.back() == '\r'))
            field.remove_suffix(1);
        // The stored name is decoded, rather than name encoded, so that a writer who escapes other
        // characters or uses lower-case hex still matches.
        if (!field.empty() && PercentDecode(field) == name)
            dropped = true;
        else
            kept.append(line);
        start = end;
    }
    if (!dropped)
        return 0;
    // The process number keeps temporary files of different processes apart. The file lies in the
    // same folder, so the rename can replace the old one in a single step.
    const std::string temporary = "directorysizes." + std::to_string(::getpid()) + ".new";
    const Fd written(::openat(trash, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!written.valid())
        return errno;
    if (!WriteAll(written.get(), kept) || ::renameat(trash, temporary.c_str(), trash, "directorysizes") != 0) {
        const int error = errno == 0 ? EIO : errno;
        ::unlinkat(trash, temporary.c_str(), 0);
        return error;
    }
    return 0;
}

} // namespace

// Works byte by byte, so a UTF-8 letter stored as C3 A4 becomes "%C3%A4" and a blank "%20".
// Slashes stay plain, which keeps the path structure. PercentDecode turns the result back.
std::string trashPathEncode(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // char may be signed; without the cast a byte above 127 would give a negative index into
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
    return out;
}

TrashOutcome moveToTrash(const std::string& path, const std::string& dataHome, uint64_t expectedDevice,
                         uint64_t expectedInode)
{
    TrashOutcome outcome;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    // The path must be absolute and end in a real name: "/a/b/" has an empty last part and is
    // refused.
    if (path.empty() || path[0] != '/' || name.empty() || name == "." || name == ".." || dataHome.empty() ||
        dataHome[0] != '/') {
        outcome.refusal = TrashRefusal::SourceChanged;
        return outcome;
    }
    // Links on the way to the parent are followed; the entry itself is not, so a link is trashed
    // as a link.
    const Fd parent(::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        outcome.refusal = TrashRefusal::SourceChanged;
        outcome.error = errno;
        return outcome;
    }
    return moveToTrashAt(parent.get(), name, path, dataHome, expectedDevice, expectedInode);
}

// Takes the entry by its name in an open folder; path serves for the record in the info file. On
// success refusal is left untouched and trashFolder and entryName tell where the entry went.
TrashOutcome moveToTrashAt(int folder, const std::string& name, const std::string& path,
                           const std::string& dataHome, uint64_t expectedDevice, uint64_t expectedInode)
{
    TrashOutcome outcome;
    if (folder < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        path.empty() || path[0] != '/' || dataHome.empty() || dataHome[0] != '/') {
        outcome.refusal = TrashRefusal::SourceChanged;
        return outcome;
    }
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        (expectedInode != 0 &&
         (static_cast<uint64_t>(entry.st_dev) != expectedDevice || static_cast<uint64_t>(entry.st_ino) != expectedInode))) {
        outcome.refusal = TrashRefusal::SourceChanged;
        outcome.error = errno;
        return outcome;
    }

    ChosenTrash chosen;
    MakePath(dataHome);
    const Fd data(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dataInfo {};
    // A rename cannot cross file systems, so the home trash is used only when dataHome lies on the
    // entry's device.
    const bool homeFileSystem = data.valid() && ::fstat(data.get(), &dataInfo) == 0 && dataInfo.st_dev == entry.st_dev;
    if (homeFileSystem) {
        Fd home = MakeFolderAt(data.get(), "Trash", outcome.error);
        if (!home.valid() || !OwnedBy(home.get(), ::getuid(), 0)) {
            outcome.refusal = TrashRefusal::NoHomeTrash;
            return outcome;
        }
        chosen = {std::move(home), dataHome + "/Trash", std::string()};
    } else {
        // Asked of the descriptor, because path may run through links and so not show the file
        // system's real top folder.
        const std::string resolved = PathOf(folder);
        const std::string top = resolved.empty() ? std::string() : TopFolder(resolved, entry.st_dev);
        if (top.empty() || !TopTrash(top, static_cast<uint64_t>(entry.st_dev), chosen, outcome.error)) {
            outcome.refusal = TrashRefusal::NoTrashOnFileSystem;
            return outcome;
        }
    }

    int error = 0;
    const Fd files = MakeFolderAt(chosen.folder.get(), "files", error);
    const Fd info = MakeFolderAt(chosen.folder.get(), "info", error);
    if (!files.valid() || !info.valid()) {
        outcome.refusal = homeFileSystem ? TrashRefusal::NoHomeTrash : TrashRefusal::NoTrashOnFileSystem;
        outcome.error = error;
        return outcome;
    }
    // The home trash records the absolute path as given; a trash in a top folder records one
    // relative to that folder.
    std::string original = path;
    if (!chosen.top.empty()) {
        const std::string resolved = PathOf(folder);
        const std::string full = (resolved == "/" ? std::string() : resolved) + "/" + name;
        // With top "/mnt/usb" and full "/mnt/usb/docs/a.txt", substr(9) leaves "docs/a.txt". A top
        // of "/" is its own slash, so only one character is cut.
        original = chosen.top == "/" ? full.substr(1) : full.substr(chosen.top.size() + 1);
    }
    const std::string content =
        "[Trash Info]\nPath=" + trashPathEncode(original) + "\nDeletionDate=" + DeletionDate() + "\n";
    std::string entryName;
    // The info file is written before the move, so an entry does not arrive in files/ without a
    // record of its origin. Each failure after this point has to remove the info file again.
    if (!ReserveEntry(files.get(), info.get(), name, content, entryName, error)) {
        outcome.refusal = TrashRefusal::Failed;
        outcome.error = error;
        return outcome;
    }
    // The last look: the name still holds the entry judged above.
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(now, entry)) {
        ::unlinkat(info.get(), (entryName + ".trashinfo").c_str(), 0);
        outcome.refusal = TrashRefusal::SourceChanged;
        return outcome;
    }
    // The name was free when it was reserved, but something may have appeared in files/ since;
    // RENAME_NOREPLACE then fails instead of overwriting it.
    if (::renameat2(folder, name.c_str(), files.get(), entryName.c_str(), RENAME_NOREPLACE) != 0) {
        outcome.refusal = TrashRefusal::Failed;
        // Saved before the unlinkat below can change errno.
        outcome.error = errno;
        ::unlinkat(info.get(), (entryName + ".trashinfo").c_str(), 0);
        return outcome;
    }
    outcome.trashFolder = chosen.path;
    outcome.entryName = entryName;
    return outcome;
}

// Maps "/t/files/a.txt" to "/t/info/a.txt.trashinfo" and decodes its Path= value. Only direct
// children of a folder named "files" qualify. The value comes back as stored, so it is relative
// for a trash in a top folder; an empty string means there is no usable record.
std::string trashEntryOriginalPath(const std::string& entryPath)
{
    const size_t slash = entryPath.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == entryPath.size())
        return {};
    const std::string_view files(entryPath.data(), slash);
    const size_t up = files.rfind('/');
    if (up == std::string_view::npos || files.substr(up + 1) != "files")
        return {};
    const std::string infoPath =
        std::string(files.substr(0, up)) + "/info/" + entryPath.substr(slash + 1) + ".trashinfo";
    // A FIFO or a link put there is never waited on nor followed; an info
    // file is a few lines.
    const Fd info(::open(infoPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // Judged on the opened file, so what is checked is what is read.
    if (!info.valid() || ::fstat(info.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    std::string content;
    char buffer[4096];
    constexpr size_t kInfoLimit = 64 * 1024;
    for (ssize_t got; content.size() < kInfoLimit && (got = ::read(info.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    bool inGroup = false;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A group header switches the search on or off, so a Path= line counts only under [Trash
        // Info], and the first one there is taken.
        if (!line.empty() && line.front() == '[')
            inGroup = line == "[Trash Info]";
        else if (inGroup && line.rfind("Path=", 0) == 0)
            return PercentDecode(line.substr(5));
    }
    return {};
}

int forgetTrashEntry(int filesFolder, const std::string& name, uint64_t* freed)
{
    const Fd trash = OpenFolderAt(filesFolder, "..");
    struct stat files {};
    struct stat named {};
    // Goes up through ".." and checks that "files" there is the very folder passed in; a folder
    // that is not a trash's files/ gives EINVAL before anything is removed.
    if (!trash.valid() || ::fstat(filesFolder, &files) != 0 ||
        ::fstatat(trash.get(), "files", &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(files, named))
        return EINVAL;
    const Fd info = OpenFolderAt(trash.get(), "info");
    if (!info.valid())
        return errno == ENOENT ? 0 : errno;
    const std::string infoName = name + ".trashinfo";
    struct stat before {};
    // Remembers whether before was really filled; if not, nothing is added to freed.
    const bool known = ::fstatat(info.get(), infoName.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    // Created while the info file still has its name, since it is given the state from before the
    // removal.
    const RemovalWitness witness(info.get(), infoName, before);
    if (::unlinkat(info.get(), infoName.c_str(), 0) != 0) {
        // An info file that is already gone is no failure; the line in directorysizes is still
        // dropped.
        if (errno != ENOENT)
            return errno;
    } else if (freed && known) {
        *freed += witness.freed().now;
    }
    return DropDirectorySize(trash.get(), name);
}

} // namespace vemtra::platform
