#pragma once

#include <cstdint>
#include <vector>

class BFileInfor;
class BFileManager;

// What a scan state records of a found file's content, so that a file written
// over since the scan is never saved as found: its size and samples spread
// over the whole file, folded into one digest. A file of up to 1 MiB is read
// whole; a larger one is read in blocks of 4 KiB, one at the start of every
// 64 KiB and one at its end. A change that lies wholly between two blocks
// (at most 60 KiB long) can slip past in a large file; none can in a small one.
// One object digests any number of files, reusing its read buffer.
class BCContentSamples {
public:
    // The digest of the file as it reads now through the catalogue (the node
    // may be a read snapshot); 0 when the file has no data on the device (no
    // extents, or resident data) or cannot be read where sampled.
    uint64_t Digest(BFileManager* catalogue, BFileInfor* node);

    static constexpr uint64_t kWholeFileLimit = 1 << 20;
    static constexpr uint64_t kBlockBytes = 4096;
    static constexpr uint64_t kSpacing = 64 * 1024;

private:
    std::vector<unsigned char> m_buffer;
};
