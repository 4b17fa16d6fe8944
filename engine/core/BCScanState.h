#pragma once

#include <cstdint>

class BCDevice;
class BFileInfor;
class BFileManager;
class IBFile;

// The engine scan snapshot: a device tree with every catalogue, written to
// one stream and rebuilt from it. A snapshot names its source by size and a
// checksum of sampled blocks, so that it is never applied to another disk.
// Version 4 ("VEMSNAP4", written) adds the medium's size to the head and a
// digest of samples over each file to every node; versions 1 to 3 are still
// read, their files keeping the checks they were saved with.
class BCScanState {
public:
    // Writes a version 4 snapshot of `root` and everything below it at the
    // start of an empty stream (opened for writing when it is closed).
    static bool Save(BCDevice* root, IBFile* stream);
    // Rebuilds a new device tree from the stream's current position, each
    // device a clone of `source`. The caller ends the tree with Release().
    static BCDevice* Load(IBFile* stream, BCDevice* source);
    // Reads only the head of the snapshot from an open stream and tells
    // whether it belongs to `source`; the stream is left after the head.
    // `dataChanged`, when given, learns whether the source's data area was
    // written over since (false for snapshots that did not sample it).
    static bool MatchesSource(IBFile* stream, BCDevice* source, bool* dataChanged = nullptr);
    // The check of a found file's content that version 3 snapshots record:
    // its size and its first and last 4 KiB, read through the catalogue (the
    // node may be a read snapshot). 0 when the file has no data on the device
    // or it cannot be read. Version 4 records BCContentSamples::Digest of
    // every file instead; this check is kept for the states saved before.
    static uint32_t ContentCheck(BFileManager* catalogue, BFileInfor* node);
    // This thread's message of its last failed call; empty after a success.
    static const char* LastError();

    // Bounds of what a snapshot may hold.
    static constexpr unsigned kMaxDevices = 256;
    static constexpr unsigned kMaxDeviceDepth = 32;
    static constexpr unsigned long long kMaxNodes = 3000000;
    static constexpr unsigned kMaxNodeDepth = 256;
    static constexpr unsigned kMaxExtents = 1048576;
    static constexpr unsigned kMaxResidentLength = 65520;
    static constexpr unsigned kMaxClusterSize = 16777216;
    static constexpr unsigned kMaxSectorSize = 65536;
    static constexpr unsigned kMaxReservedWord2 = 16777216;
    static constexpr unsigned long long kMaxCompressedRun = 16777216;
    static constexpr unsigned kMaxSavedNameUnits = 32768;
    static constexpr unsigned kMaxReadNameUnits = 65536;
    static constexpr unsigned kSampleLength = 4096;
};
