#pragma once

#include <QString>

namespace ovk {

// The one comparable form of a folder or file path on the cleanup side:
// forward slashes, "." segments, doubled and trailing separators collapsed.
// Letter case is kept, since two names that differ only in case are two
// places on Linux. With `absolute`, a relative path is first resolved against
// the working directory. An empty path stays empty.
QString cleanupPathKey(const QString& path, bool absolute = false);

// The same key as a view: into `path` itself where the key is the path or
// the path without its trailing separators, else into `storage`, which then
// holds the key. Spares a copy per row for the common forms.
QStringView cleanupPathKeyView(const QString& path, QString& storage);

} // namespace ovk
