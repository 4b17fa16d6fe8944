#pragma once

#include "engine/carve/bc_analyze_file.h"

// Carves BMP pictures; the header carries the file size, so every picture is
// added as soon as its head is seen.
class sy_Deep_Bitmap final : public IAnalyzeFile {
public:
    sy_Deep_Bitmap(BCDevice* device, unsigned long long folderId);
    sy_Deep_Bitmap(const sy_Deep_Bitmap&) = delete;
    sy_Deep_Bitmap& operator=(const sy_Deep_Bitmap&) = delete;

    // The header test, with the pixel-data offset checked against the limits.
    static bool IsHead(const unsigned char* sector, uint32_t minSize, uint32_t maxSize);

    void AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    void FoundFileHead(BList<BCommonFileHead>&) override {}
    void AnalyzeFinish(bool) override {}
    void Release() override;
    void Clear() override {}

private:
    ~sy_Deep_Bitmap() = default;

    carving::CarverSite m_site;
};
