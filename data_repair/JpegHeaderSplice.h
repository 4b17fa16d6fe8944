// A damaged JPEG header made whole again from the file's own segments that
// survived and, only for what those lack, a sample's: the frame, the
// quantisation and Huffman tables by table, the restart interval, the scan
// header. The sample's segments are the other picture's, so the splice keeps
// account of every piece it took: a caller decides what the file confirms.
#pragma once

#include <cstdint>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::features {

// What a header took from a sample.
struct JpegBorrowed {
    bool frame = false;        // the frame header: size, components, sampling
    std::uint32_t width = 0;   // the sample's frame size, when frame
    std::uint32_t height = 0;
    bool quantisation = false; // one quantisation table or more
    bool entropyCoding = false; // Huffman tables or arithmetic conditioning
    bool restart = false;      // the restart interval
    bool scanHeader = false;   // the SOS segment
    // A segment of the file's own that a damaged stretch follows (its tail
    // may have been hit) and that the sample's do not confirm.
    bool neighbourUnconfirmed = false;

    bool Any() const { return frame || quantisation || entropyCoding || restart || scanHeader; }
};

class JpegHeaderSplice {
public:
    // The end of the whole, well-formed segments that follow the SOI at
    // soi: where the header's damage begins, or the offset of the SOS
    // segment when none broke off before it.
    static std::uint64_t OwnSegmentsEnd(ByteView bytes, std::uint64_t soi);

    // The first offset at or after from whose well-formed segments lead
    // exactly to the SOS segment that ends at scan; npos when none does.
    static std::uint64_t OwnChainStart(ByteView bytes, std::uint64_t from, std::uint64_t scan);

    // The well-formed frame, table and restart segments that stand whole
    // inside a damaged stretch of a header, from begin to end, after the
    // last end of an embedded picture (a thumbnail's) in it.
    static std::vector<ByteView> OwnIslands(ByteView bytes, std::uint64_t begin, std::uint64_t end);

    // The file's own header segments that survived, in its order: what
    // followed its SOI before the damage, what stands whole inside the damage,
    // and the chain that leads to its scan data.
    struct OwnHeader {
        ByteView before;
        std::vector<ByteView> islands;
        ByteView after;

        bool Empty() const { return before.empty() && islands.empty() && after.empty(); }
    };

    // The width times the height of the frame among the file's own segments;
    // 0 when none survived.
    static std::uint64_t FrameArea(const OwnHeader& own);

    // SOI, the file's own segments with the sample's pieces they lack after
    // those before the damage, and the sample's SOS segment when the file
    // kept none of its own. restartsInData says whether the file's scan data
    // holds restart markers, the one sign of whether a restart interval is
    // wanted. Empty when neither has a frame or a scan header.
    static ByteBuffer Splice(const OwnHeader& own, ByteView sampleHeader, bool restartsInData,
                             JpegBorrowed* borrowed);

    // What taking the sample's header whole takes.
    static JpegBorrowed WholeSampleHeader(ByteView sampleHeader);
};

} // namespace data_repair::features
