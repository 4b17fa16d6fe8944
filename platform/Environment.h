#pragma once

#include <string>
#include <vector>

namespace vemtra::platform {

// The value of an environment variable, empty when it is not set. The bytes
// are returned as they are: nothing is converted or checked for UTF-8.
std::string environmentValue(const std::string& name);

// The process's current directory, empty when it cannot be read.
std::string currentDirectory();

// The user's well-known folders named in user-dirs.dirs ($XDG_CONFIG_HOME,
// else home + "/.config"), with "$HOME" replaced by the home folder. Entries
// that are not absolute after the replacement are left out; a missing or
// unreadable file gives none.
std::vector<std::string> xdgUserDirectories(const std::string& home);

// The home folder of every account in the password database (the system's
// own, through the name service, when passwdFile is empty; else that file,
// in passwd(5) format). Only absolute paths, each once, in database order.
std::vector<std::string> userHomeFolders(const std::string& passwdFile = {});

// The superuser started with another user's environment (sudo -E, su
// without "-") would leave its settings, receipts, logs and file-manager
// verbs in that user's home, owned by root, and lock the user out of them.
// So, when the effective user is root and HOME, or an XDG base folder
// (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
// XDG_RUNTIME_DIR), lies in a folder of another user, HOME becomes root's
// own home from the password database, as sudo -H makes it, and those XDG
// variables are unset, so the defaults below that home apply. For a folder
// that does not exist yet, the nearest folder above it that does decides.
// Meant for the very start of a program, before anything reads them; the
// names of the variables changed are returned (none for any other user).
std::vector<std::string> keepSuperuserInItsOwnFolders();

} // namespace vemtra::platform
