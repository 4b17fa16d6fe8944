#pragma once

#include "engine/core/BCString.h"
#include "engine/carve/bc_make_feature.h"

// Process-wide holder of the per-type size limits and on/off switches of
// "Data\DeepConfig.txt", read once on first use.
class CDeepFileSize {
public:
    static CDeepFileSize* GetInstance();
    static bool GetFileTypeSize(BString ext, unsigned int& min, unsigned int& max);
    // Whether the file holds a record for the extension (one marked
    // "SCAN=NO" is never loaded, so it counts as absent).
    static bool IsNeedScan(BString ext);

    CDeepFileSize(const CDeepFileSize&) = delete;
    CDeepFileSize& operator=(const CDeepFileSize&) = delete;

private:
    CDeepFileSize();

    BCMakeFeature m_sizes;
};
