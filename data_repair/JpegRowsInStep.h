// Which MCU rows of a JPEG the JPEG library read in step with its data.
// The library goes on drawing blocks from data it lost its place in, and
// says so only where it stumbles, often far later: only rows whose data was
// read in step are the picture's; the others are filled in.
#pragma once

#include <vector>

#include "JpegCoefficients.h"
#include "JpegScanWalk.h"

namespace data_repair::features {

enum class RowsVerdict { AllKept, SomeKept, NoneKept };

class JpegRowsInStep {
public:
    // The rows of the picture the check and the walk of its first scan
    // vouch for; rows receives one flag per MCU row when some are kept.
    static RowsVerdict Judge(const JpegDecodeCheck& check, const JpegScanTrace& trace, std::vector<bool>* rows);
    // Of a picture cut short, only the MCU rows read whole before the cut:
    // the library draws the row the cut falls in from what was left of its
    // data.
    static RowsVerdict JudgeCut(const JpegScanTrace& trace, std::vector<bool>* rows);
};

} // namespace data_repair::features
