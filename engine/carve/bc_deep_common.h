#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/BCList.h"
#include "engine/carve/bc_analyze_file.h"

class BCDevice;
class BFileManager;
class BCMakeFeature;
struct BFileFeature;

// The generic carver: matches the signature records of the signature files at
// the start of every sector no other carver claimed.
class BDeepCommon final : public IAnalyzeFile {
public:
    explicit BDeepCommon(BCDevice* device);
    BDeepCommon(const BDeepCommon&) = delete;
    BDeepCommon& operator=(const BDeepCommon&) = delete;

    BList<BFileFeature*>* MakeFileFeature();
    BList<BFileFeature*>* BuildFeatureIndex();
    bool MatchFeature(BFileFeature* record, const unsigned char* sector) const;
    bool TryAppendHead(BFileFeature* record, unsigned long long offset, BList<BCommonFileHead>& heads);
    void AddFile(const BCommonFileHead& head, unsigned long long end);

    unsigned long long SafeRestartOffset(unsigned long long offset) override;
    void AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    void FoundFileHead(BList<BCommonFileHead>& heads) override;
    void AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

private:
    ~BDeepCommon();

    struct HeadByte {
        uint32_t offset;
        uint8_t value;
    };
    // A record with its head bytes copied out once, so the per-sector test
    // touches only a small flat array.
    struct Signature {
        BFileFeature* record;
        std::vector<HeadByte> bytes;
    };

    const Signature* FindSignature(const unsigned char* sector) const;
    bool Matches(const Signature& signature, const unsigned char* sector) const;

    BCDevice* m_device;
    BFileManager* m_fileManager = nullptr;
    uint32_t m_sectorSize = 0;
    unsigned long long m_deviceSize = 0;
    bool m_signaturesLoaded = false;
    bool m_indexBuilt = false;
    BList<BFileFeature*>* m_records = nullptr;
    std::vector<Signature> m_signatures;
    // Buckets as offsets into one array of signature numbers: bucket b holds
    // m_pairIndex[m_pairStart[b] .. m_pairStart[b + 1]), in record order.
    std::vector<uint32_t> m_pairStart;
    std::vector<uint32_t> m_pairIndex;
    std::vector<uint32_t> m_byteStart;
    std::vector<uint32_t> m_byteIndex;
    std::vector<uint32_t> m_general;
    carving::PendingHeads m_pending;
    BCMakeFeature* m_makeFeature;
};
