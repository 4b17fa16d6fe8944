#pragma once

#include <QString>

namespace ovk {

// "<path> is not a regular file (a named pipe)" and its kin for a pipe, a
// socket or a device node at path, in the window's language; empty for
// anything else. Such an entry exists, yet no file can be read from it.
QString notRegularFileText(const QString& path);

} // namespace ovk
