#pragma once

#include <QString>
#include <vector>

#include "platform/Volumes.h"

namespace ovk {

// The key under which the disk mode remembers a location's analysis: the
// absolute, cleaned path with forward slashes. Letter case is kept, since
// /d/Data and /d/data are two folders here.
QString diskLocationKey(const QString& path);

// The mounts the disk mode offers as volumes, in mount-table order: those
// whose source is a device node, each device once (its first mount; later
// bind mounts of it are left out), without read-only squashfs images.
// Pseudo file systems (proc, tmpfs, overlay, …) have no device source.
std::vector<vemtra::platform::MountEntry> diskVolumeMounts(const std::vector<vemtra::platform::MountEntry>& mounts);

} // namespace ovk
