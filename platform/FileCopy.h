#pragma once

#include <string>

namespace vemtra::platform {

// Pieces of a copy that keeps what a file or folder is besides its bytes.
// Every function returns 0 or the errno of what failed.

// Opens a regular file of a tree being copied: never through a link and never
// waiting on a FIFO (ELOOP for a link, EINVAL for another kind).
int openCopySource(const std::string& path, int& fd);
// Creates a new file for the copy, refusing a name that is taken (also by a
// link), readable and writable by the owner only until its mode is copied.
int createCopyFile(const std::string& path, int& fd);
// Creates one folder for the copy, owner-only until its mode is copied.
int createCopyFolder(const std::string& path);
// Opens a folder without following a link, for its metadata.
int openFolderNoFollow(const std::string& path, int& fd);

// Owner and group, mode, extended attributes (ACLs among them), then access
// and modification times, from one open file or folder to another. Times go
// last: setting the others would not move them, but writing would.
int copyMetadata(int from, int to);

} // namespace vemtra::platform
