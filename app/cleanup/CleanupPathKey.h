#pragma once

#include <QString>

namespace ovk {

// The one comparable form of a folder or file path on the cleanup side:
// forward slashes, "." segments, doubled and trailing separators collapsed.
// Letter case is kept, since two names that differ only in case are two
// places on Linux. With `absolute`, a relative path is first resolved against
// the working directory. An empty path stays empty.
QString cleanupPathKey(const QString& path, bool absolute = false);

} // namespace ovk
