#pragma once

#include <QString>

#include <string>

namespace ovk {

// Copies a repair output, a regular file only (never a link, a pipe or a
// device that took its name), to destination: inside the kernel where the file
// system allows it, through a temporary file beside the destination that is
// renamed only where no file appeared meanwhile. Returns 0, EEXIST when the
// name was taken, or another error with its text in `error`. A failed copy
// leaves nothing behind. `durable` waits until the copy is on the disk. Paths
// are the file system's bytes: a name that is not UTF-8 stays the file's name.
// The copy gets the mode a new file of this process gets.
int copyOutputFile(const std::string& source, const std::string& destination, bool durable, QString* error);

// The same file under a second name where source and destination share a
// file system (neither is written again, so they may share their data), else
// a copy as above.
int linkOrCopyOutputFile(const std::string& source, const std::string& destination, QString* error);

} // namespace ovk
