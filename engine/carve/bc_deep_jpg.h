#pragma once

#include "engine/carve/bc_analyze_file.h"

// Carves JPEG pictures in the JFIF layout. A picture ends after its own
// end-of-image marker, found by walking its segments; where the walk fails it
// ends at the next head, trimmed back to an end-of-image marker or to the
// zeros that follow it.
class sy_Deep_JPG final : public IAnalyzeFile {
public:
    sy_Deep_JPG(BCDevice* device, unsigned long long folderId);
    sy_Deep_JPG(const sy_Deep_JPG&) = delete;
    sy_Deep_JPG& operator=(const sy_Deep_JPG&) = delete;

    static bool IsHead(const unsigned char* sector);
    static bool IsZero(const unsigned char* bytes, unsigned count);

    unsigned long long SafeRestartOffset(unsigned long long offset) override;
    void AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    void FoundFileHead(BList<BCommonFileHead>& heads) override;
    void AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

private:
    ~sy_Deep_JPG() = default;

    void AddFile(unsigned long long start, unsigned long long end);
    void FindTail(unsigned long long start, unsigned long long& end);
    // The offset after the end-of-image marker when the walk reaches it before `limit`.
    bool FindEndByMarkers(unsigned long long start, unsigned long long limit, unsigned long long& end);

    carving::CarverSite m_site;
    carving::PendingHeads m_pending;
};

// The marker bytes this carver knows as JPEG segment types.
bool IsJpgSectionType(unsigned char marker);
