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

} // namespace vemtra::platform
