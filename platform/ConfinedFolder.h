#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vemtra::platform {

// A folder files are written into (a quarantine, the folder of a receipt),
// held open: every file made, moved or replaced in it lands in that very
// folder, whatever is renamed or swapped for a link along its path meanwhile.
// Nothing is looked up by path again once the folder is open.
class ConfinedFolder {
public:
    ConfinedFolder() = default;
    ~ConfinedFolder();
    ConfinedFolder(ConfinedFolder&& other) noexcept;
    ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;

    // Opens path (a relative one from the working folder) one component at a
    // time. A link on the way is followed only when the superuser or this
    // process's user owns it, and what it names is walked the same way. With
    // create, missing folders are made, for their owner only. 0 or errno:
    // ELOOP for a link another user owns or too many links, ENOTDIR where a
    // component is not a folder.
    int open(const std::string& path, bool create);
    // The same, for a path below an open folder.
    int open(const ConfinedFolder& base, const std::string& relative, bool create);
    // A folder only this process's user may enter, made when missing: 0, or
    // EACCES when a link, a file or a folder another user owns or may enter
    // is in its place.
    int openPrivate(const std::string& path);

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // Puts a file named name here holding what write puts through the
    // descriptor it is given (without closing it): written aside, then
    // renamed over the name, so a reader never sees half a file. Only a
    // regular file, or a link to one, is replaced; a folder, FIFO, device
    // node or socket at the name is left as it was, even one put there while
    // the file was written. 0 or errno: EINVAL for such an entry or a name
    // that is not one plain component, EIO when write returned false.
    int replaceFile(const std::string& name, const std::function<bool(int fd)>& write) const;
    // Makes a new file name here (never over anything, a dangling link
    // included) for its owner only: 0 with fd open for writing, or errno.
    int createFile(const std::string& name, int& fd) const;
    // Moves fromName of the open folder from here, under base or the first
    // free of "<base>.1", "<base>.2" ...; nothing is ever replaced. 0 with
    // the name chosen, or errno.
    int moveInto(int from, const std::string& fromName, const std::string& base, std::string& chosen) const;

    struct File {
        std::string name;
        int64_t modifiedSeconds = 0;
    };
    // The regular files here, in listing order.
    std::vector<File> regularFiles() const;
    // Removes the entry name here (a link as a link); 0 or errno.
    int removeFile(const std::string& name) const;

    // The walk open() does, as a descriptor (O_PATH) owned by the caller;
    // -errno on failure.
    static int openDescriptor(const std::string& path, bool create);

private:
    void reset(int fd);

    int fd_ = -1;
};

} // namespace vemtra::platform
