/*
 * Claims a parser's sectors one at a time, clipped to the chunk's end.
 */
#include "engine/core/BCIAnalyze.h"

void ClaimSectors(BCIAnalyzeBuffer* buffer, unsigned first, unsigned count)
{
    const unsigned total = buffer->GetSecterCount();
    // The difference i - first cannot wrap, as first + count could.
    for (unsigned i = first; i < total && i - first < count; ++i) {
        if (!buffer->IsScanedSecter(i))
            buffer->SetScanedSecter(i, 1, true);
    }
}
