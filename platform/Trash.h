#pragma once

#include <cstdint>
#include <string>

namespace vemtra::platform {

// Why a move to the Trash did not happen; None when it did.
enum class TrashRefusal {
    None,
    SourceChanged,      // the path no longer names the file expected, or is not a plain path
    NoHomeTrash,        // the home Trash cannot be made or is not the user's own folder
    NoTrashOnFileSystem, // the file's file system has no Trash of the user's own
    Failed,             // the file system refused; error tells why
};

struct TrashOutcome {
    TrashRefusal refusal = TrashRefusal::None;
    int error = 0;           // errno behind Failed, or behind a Trash that could not be made
    std::string trashFolder; // the Trash used: it holds files/ and info/
    std::string entryName;   // the name under files/ and, with ".trashinfo", under info/
};

// Moves one file or folder into a Trash as desktop file managers expect it:
// the home Trash below dataHome for a file on the same file system; for one
// on another, that file system's "$topdir/.Trash/$uid" when .Trash is a real
// sticky folder, else "$topdir/.Trash-$uid" when it is (or is made as) the
// user's own real folder of mode 0700. A Trash that is a link, another
// user's folder or a file is never used; the file then stays where it is.
// When expectedDevice/expectedInode are given (not 0), the entry moved must
// still be that file. Every folder is opened one name at a time, links not
// followed, and the move itself is made relative to the open folders.
TrashOutcome moveToTrash(const std::string& path, const std::string& dataHome, uint64_t expectedDevice = 0,
                         uint64_t expectedInode = 0);

// The same for the entry name of an open folder (reached and checked by the
// caller); path is its path, for the Trash's record of where it came from.
TrashOutcome moveToTrashAt(int folder, const std::string& name, const std::string& path,
                           const std::string& dataHome, uint64_t expectedDevice = 0, uint64_t expectedInode = 0);

// After the entry name of an open files/ folder of a Trash is gone: removes
// its info file and its line of directorysizes, reached through the folder
// above files/ without following links. 0, or errno of what stayed; freed,
// when given, gets what the info file's removal gave back.
int forgetTrashEntry(int filesFolder, const std::string& name, uint64_t* freed = nullptr);

// Where the entry of files/ at entryPath came from, as the Path= line of its
// info file gives it, decoded (absolute, or relative to the top of the file
// system for a Trash there); empty when its info file is missing, is not a
// regular file or names no path.
std::string trashEntryOriginalPath(const std::string& entryPath);

// The Trash form of a path in Path= lines: every byte outside the unreserved
// set and "/" written as %XX.
std::string trashPathEncode(const std::string& path);

} // namespace vemtra::platform
