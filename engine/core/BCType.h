/*
 * Defines the numeric codes for device kinds, file systems and file access modes, each stored in
 * 32 bits with its values written out.
 */
#pragma once

#include <cstdint>

enum BDeviceType : uint32_t {
    BDeviceLocalDisk = 1,
    BDeviceLocalVolume = 2,
    BDeviceOtherDisk = 3,
    BDeviceOtherVolume = 4,
    BDeviceOtherDiskOnly = 5,
    BDeviceOtherVolumeOnly = 6,
    BDeviceImageFile = 7,
    BDeviceImageDisk = 8,
    BDeviceImageVolume = 9,
    BDeviceRemoteDisk = 10,
    BDeviceRemoteVolume = 11,
};

enum BFileSystemType : uint32_t {
    // Zero, so a value-initialized field reads as unknown.
    BFsUnknown = 0,
    BFsNTFS = 1,
    BFsFAT32 = 2,
    BFsFAT16 = 3,
    BFsExFAT = 4,
    BFsHFSP = 5,
};

// 0 read, 1 read-write (creates a missing ordinary file); other values read.
enum BFileAccessMode : uint32_t {
    BFileRead = 0,
    BFileReadWrite = 1,
};
