#pragma once

#include <string>

#include "StorageReadings.h"

namespace vemtra::platform {

enum class MediumOverlap {
    Separate, // nothing written into the folder reaches the medium
    OnMedium, // the folder's file system is stored, wholly or partly, on the medium
    Unknown,  // what lies under the folder's file system could not be told
};

// Whether writing into `folder` (or, when it does not exist yet, into the
// folder it would be made in) writes onto `medium`: a block device or an image
// file. The folder's file system is followed down to what stores it: the block
// device of its mount (a partition to its disk, a mapped device to the devices
// it is made of), a loop device to its backing file, a FUSE mount to its
// source (or, when it names none, to what FUSE servers hold open), an overlay
// to its upper layer, and each file on the way to the file system it lies on
// in turn. It is on the medium when that reaches the image
// file itself (the same inode, whatever its name), or, for a device, the
// device, its disk or a device it is made of, or the file a loop device reads.
MediumOverlap folderMediumOverlap(const std::string& medium, const std::string& folder,
                                  const StorageReadings& readings);

} // namespace vemtra::platform
