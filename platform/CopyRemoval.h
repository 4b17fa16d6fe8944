#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace vemtra::platform {

// Which file an entry is, and its last change: a writer can set the
// modification time back, never the change time.
struct FileReading {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    uint32_t modifiedNanoseconds = 0;
    int64_t changedSeconds = 0;
    uint32_t changedNanoseconds = 0;

    bool sameFile(const FileReading& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileReading&) const = default;
};

FileReading readingOf(const struct stat& status);

// A name of a copy as the last check saw it: the open folder that holds it
// (reached from the root down without a link), its name there and its
// status, all a removal acts on; and the file checked, held open for reading
// until the act returns.
struct CheckedEntry {
    int folder = -1;
    std::string name;
    struct stat status {};
    int file = -1;
};

// Why a copy stays; Ready when it was acted on.
enum class CopyCheck {
    Ready,
    CopyChanged, // the name no longer leads, through folders of the root, to the file hashed, unchanged
    KeptChanged, // the kept file is not the file hashed, or no longer holds the copy's bytes
};

// Removes (or moves) duplicate copies one name at a time, each only through
// the folder that was checked and only while the kept file still holds the
// same bytes. A name's folder is opened one component at a time from the
// root down, never through a link (ELOOP) and never by its whole path again;
// the copy is checked there (device, inode, size, times), the kept file is
// reached the same way and compared with it byte for byte (a writer through
// a shared mapping moves no time), and the entry is looked at once more on
// that folder right before the act. A name swapped between that look and
// the act is swapped by someone who may write the folder, who could remove
// whatever is there anyway.
class CopyRemoval {
public:
    // With followLinks a name that is a link is judged by what it leads to
    // (the act still takes the link itself).
    explicit CopyRemoval(bool followLinks = false);

    // The file that stays: the folder its path is confined to, its path, its
    // reading when it was hashed and the SHA-256 (hex) all copies share,
    // which tells, when the two differ, which of them changed.
    void setKept(const std::string& root, const std::string& path, const FileReading& hashed,
                 const std::string& digest);

    // Checks path (inside root) against expected and the kept file, then
    // calls act with what was checked; act returns 0 or errno. afterLastLook,
    // when given, runs between the last look and the act (tests change files
    // there).
    struct Outcome {
        CopyCheck check = CopyCheck::CopyChanged;
        int error = 0; // errno of reaching the name, or act's
    };
    Outcome remove(const std::string& root, const std::string& path, const FileReading& expected,
                   const std::function<int(const CheckedEntry&)>& act,
                   const std::function<void()>& afterLastLook = {});

    // The folder a search root confines its paths to, and the path below it
    // written from there: "." and doubled separators dropped. False when a
    // ".." or anything else keeps the path from being plain.
    static bool confinedForm(const std::string& root, const std::string& path, std::string& normalRoot,
                             std::string& normalPath);

private:
    // Whether both hold the same size bytes; when not, whether the kept
    // file still holds what was hashed.
    bool sameBytes(int copy, int kept, uint64_t size, bool& keptAsHashed);

    bool followLinks_;
    std::string keptRoot_;
    std::string keptPath_;
    FileReading kept_;
    std::string digest_;
};

} // namespace vemtra::platform
