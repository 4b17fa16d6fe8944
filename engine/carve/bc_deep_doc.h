#pragma once

#include <functional>

#include "engine/carve/bc_analyze_file.h"

// Carves Word documents in a compound-document container: the container
// signature at a 1 KiB step of the chunk and a Word header 512 bytes on.
class sy_Deep_Doc final : public IAnalyzeFile {
public:
    sy_Deep_Doc(BCDevice* device, unsigned long long folderId);
    sy_Deep_Doc(const sy_Deep_Doc&) = delete;
    sy_Deep_Doc& operator=(const sy_Deep_Doc&) = delete;

    static bool IsSecondFeature(const unsigned char* bytes);

    unsigned long long SafeRestartOffset(unsigned long long offset) override;
    void AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    void FoundFileHead(BList<BCommonFileHead>& heads) override;
    void AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

private:
    ~sy_Deep_Doc() = default;

    void AddFile(unsigned long long start, unsigned long long end);

    carving::CarverSite m_site;
    carving::PendingHeads m_pending;
};

extern const unsigned char g_Doc_Feature1[8];
extern const unsigned char g_Doc_Feature2[8];

namespace carving {

// Finds compound-document heads in a chunk: at every 1 KiB step whose sector
// is unclaimed, and once more at the part of the chunk after the last whole
// step, whose second feature is read from the device. Each head's sectors
// are claimed (4 at a step, `remainderClaim` at the remainder) before
// `found` gets its device offset.
void FindCompoundHeads(BCDevice* device, unsigned long long offset, BCIAnalyzeBuffer* buffer,
                       bool (*isSecondFeature)(const unsigned char*), unsigned remainderClaim,
                       const std::function<void(unsigned long long)>& found);

} // namespace carving
