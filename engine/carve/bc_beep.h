#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/IBScan.h"
#include "engine/carve/bc_analyze_buffer.h"

class BFileInfor;
class BFileManager;
class BCSerialize;

// The deep scan driver: walks a device in 64 MiB chunks through an ordered
// list of parsers (file-system analysers and the signature carver). With a
// carver it walks the whole medium: past the end of a file system that fills
// only the medium's start, the carver alone gets the chunks.
class BCDeep final : public IBScan {
public:
    static constexpr unsigned kMaxParsers = 12;
    static constexpr unsigned kChunkBytes = 1u << 26;

    BCDeep(IBDevice* device, BICallback* callback);
    BCDeep(const BCDeep&) = delete;
    BCDeep& operator=(const BCDeep&) = delete;

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

    void InitParser(BList<BCParserType>& types);
    bool CreateParser(BCParserType type, IBDevice* device);
    // Takes ownership of the parser and records its type; false when all
    // parser slots are taken (the parser is then released).
    bool AddParser(BCParserType type, BCIAnalyze* parser);
    void ClearParser();
    void SetPart(unsigned long long sector) { m_position = sector; }
    BFileManager* GetFileManager() { return m_fileManager; }
    bool IsSingleKnownNtfsParser() const;
    unsigned long long CaptureRestartOffset(unsigned long long offset);

    bool IsCarverOnly() const;
    bool IsNtfsOnly() const;
    bool IsNtfsAndCarver() const;
    unsigned int ChunkLength() const;
    unsigned int ParserCount() const { return m_parsers.count; }
    unsigned long long GetUnreadableSectors() const { return m_unreadableSectors; }
    // Bytes the scan walks: the whole medium when it carves, the file
    // system's extent otherwise.
    unsigned long long GetScanExtent() const { return m_mediumSize; }
    // Bytes of that extent the last Scan got through and could read (ranges
    // a known volume's own files fill count as read).
    unsigned long long GetReadBytes() const;

    static unsigned long long GetFileIndex();
    static void AddFileHead(unsigned long long offset);
    static bool FindOffset(unsigned long long& offset);
    static void ClearFileHeads();
    static BCDeep* Load(BCSerialize* serializer, BICallback* callback);
    // A carved file that starts where a file of a file-system catalogue in
    // the tree of `top` starts, and runs no further than that file (or has
    // no end of its own structure to show it does), is that file found a
    // second time: it is taken out of the carver's catalogue.
    // Returns the IDs taken out.
    static std::vector<void*> WithdrawCarvedDuplicates(IBDevice* top);
    // The two halves of that rule, for those who apply it as files come:
    // where the first byte of a file of `device`'s catalogue lies in the
    // medium (false for files with no extent there: resident data, a leading
    // hole), and whether a carved file is the copy of the longest listed file
    // that starts where it starts.
    static bool MediumStart(IBDevice* device, const BFileInfor* node, unsigned long long& start);
    static bool IsCopyOfListed(const BFileInfor* carved, uint64_t longestListed);

    // Read by the recovery task before and after a run.
    unsigned long long m_restartOffset = 0;
    unsigned long long m_position = 0;
    BCParserType m_parserTypes[kMaxParsers] = {};

    static unsigned long long m_FileIndex;
    static std::vector<unsigned long long> m_FileHeadIndex;
    static bool m_FileHeadIndexDirty;

private:
    ~BCDeep();

    bool isNtfsDevice() const;
    BCIAnalyze* parserAt(unsigned index) const;
    BCIAnalyze* ntfsParser(unsigned* index = nullptr) const;
    BCIAllocationMap* allocationMap() const;
    IBDevice* carverDevice();
    void readMediumThrough(IBDevice* carverChild);
    unsigned long long structuresEnd() const;
    IBDevice* readerFor(unsigned long long dataEnd) const;
    unsigned long long safeRestartOffset(unsigned long long offset) const;
    unsigned long long sectorsIn(unsigned long long bytes) const;

    bool scanKnownNtfs();
    bool scanSparse(BCIAllocationMap* map);
    bool scanChunks(); // false when stopped
    void analyzeChunk(unsigned long long offset, unsigned long long limit, bool structures, BCIAllocationMap* map);
    void clearAndFinishParsers();
    void finishParsers();
    void reportProgress(unsigned long long done);
    void reachTo(unsigned long long offset);

    IBDevice* m_device;
    BICallback* m_callback;
    BFileManager* m_fileManager = nullptr;
    unsigned int m_clusterSize = 0;
    unsigned long long m_deviceSize = 0; // what the file-system parsers see
    unsigned long long m_mediumSize = 0; // what the scan walks
    IBDevice* m_reader = nullptr;        // reads past the device's end: the carver's child
    unsigned int m_sectorSize = 0;       // wide enough for 64 KiB sectors
    unsigned long long m_totalSectors = 0;
    unsigned long long m_unreadableSectors = 0;
    unsigned long long m_reached = 0; // bytes from the start the last Scan got through
    BList<BCIAnalyze*> m_parsers;
    BCAnalyzeBuffer* m_buffer = nullptr;
};
