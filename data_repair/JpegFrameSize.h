// Whether a JPEG frame's width and height agree with its image data, and
// the size its EXIF metadata records where they do not. The data of a scan
// holds a count of MCUs its frame's size must give; a damaged size gives
// another, and the JPEG library then draws the picture's rows out of place
// (a narrower or wider frame) or adds rows the file never had.
#pragma once

#include "CommonTypes.h"
#include "JpegScanWalk.h"

namespace data_repair::features {

class JpegFrameSize {
public:
    // The data, read in step to its end, holds another count of MCUs than
    // the frame's width and height give.
    static bool Contradicted(const JpegScanTrace& trace);

    // Contradicted, and the data's count of MCUs is whole rows of the
    // frame's MCUs, or whole columns of them: what one of the two fields
    // damaged leaves. Data damaged inside reads to a count of any kind.
    static bool OneFieldContradicted(const JpegScanTrace& trace);

    // The file (the one the trace was read from) with its frame's width and
    // height set to the pixel size its EXIF metadata records, when that size
    // gives the data's count of MCUs; empty when it holds none that does.
    static ByteBuffer RestoredFromExif(ByteView jpeg, const JpegScanTrace& trace);
};

} // namespace data_repair::features
