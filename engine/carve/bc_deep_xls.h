#pragma once

#include "engine/carve/bc_analyze_file.h"

// Carves compound documents whose header 512 bytes on is a Word header of
// another product or language than the one sy_Deep_Doc takes; they are filed
// as .xls.
class BCDeepXls final : public IAnalyzeFile {
public:
    BCDeepXls(BCDevice* device, unsigned long long folderId);
    BCDeepXls(const BCDeepXls&) = delete;
    BCDeepXls& operator=(const BCDeepXls&) = delete;

    static bool IsSecondFeature(const unsigned char* bytes);

    unsigned long long SafeRestartOffset(unsigned long long offset) override;
    void AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    void FoundFileHead(BList<BCommonFileHead>& heads) override;
    void AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

private:
    ~BCDeepXls() = default;

    void AddFile(unsigned long long start, unsigned long long end);

    carving::CarverSite m_site;
    carving::PendingHeads m_pending;
};

extern const unsigned char g_Xls_Feature1[8];
extern const unsigned char g_Xls_Feature2[8];
