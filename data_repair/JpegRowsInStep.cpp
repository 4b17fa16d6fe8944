#include "JpegRowsInStep.h"

#include <algorithm>

namespace data_repair::features {

// Without a restart marker to find its place again by, nothing after the
// start of the scan can be told to be in step; nor can any row of a picture
// of several scans, each of which draws on every row. Arithmetic-coded
// frames, which the walk does not read, keep the library's reading.
RowsVerdict JpegRowsInStep::Judge(const JpegDecodeCheck& check, const JpegScanTrace& trace, std::vector<bool>* rows)
{
    if (check.progressionBroken)
        return RowsVerdict::NoneKept;
    if (check.cut)
        return RowsVerdict::AllKept;
    if (check.progressive)
        return check.dataLost ? RowsVerdict::NoneKept : RowsVerdict::AllKept;
    // Arithmetic coding, or a scan that names Huffman tables the header
    // lacks: the walk cannot tell where the library was in step.
    if (!trace.walked)
        return check.dataLost && !check.arithmetic ? RowsVerdict::NoneKept : RowsVerdict::AllKept;
    const bool firstScanWhole = trace.endsWhole && trace.mcusInData == trace.geometry.mcusInFrame;
    if (!trace.onlyScan)
        return firstScanWhole && !check.dataLost ? RowsVerdict::AllKept : RowsVerdict::NoneKept;
    *rows = trace.RowsInStep();
    const auto kept = std::count(rows->begin(), rows->end(), true);
    // A damaged Huffman table may still be one the format allows, and leaves
    // intervals that fall back into step within themselves (Huffman codes
    // do) and end whole at their markers, drawn wrong: only the standard
    // tables, which no damage leaves as they are, vouch for an interval.
    if (std::size_t(kept) == rows->size())
        return RowsVerdict::AllKept;
    return kept == 0 || !trace.tablesStandard ? RowsVerdict::NoneKept : RowsVerdict::SomeKept;
}

RowsVerdict JpegRowsInStep::JudgeCut(const JpegScanTrace& trace, std::vector<bool>* rows)
{
    *rows = trace.RowsBeforeCut();
    const auto kept = std::count(rows->begin(), rows->end(), true);
    if (kept == 0)
        return RowsVerdict::NoneKept;
    return std::size_t(kept) == rows->size() ? RowsVerdict::AllKept : RowsVerdict::SomeKept;
}

} // namespace data_repair::features
