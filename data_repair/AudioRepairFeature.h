// Diagnosis and repair of MP3, AAC (ADTS), Ogg, WAV, FLAC and M4A files. The
// parsers and scans are public so that tests and fuzz targets reach them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "BinaryUtil.h"
#include "CommonTypes.h"
#include "CoreUtil.h"
#include "Mp4Atom.h"

namespace data_repair::features {

struct FrameInfo {
    std::uint64_t frameLength = 0;
};

using FrameParser = bool (*)(ByteView bytes, std::uint64_t offset, FrameInfo* info);

struct FrameStreamRepair {
    // The kept prefix and every whole frame, in file order, as ranges of the
    // scanned bytes (valid while they are).
    std::vector<common::OutputPiece> pieces;
    std::uint64_t frames = 0;
    std::uint64_t skippedBytes = 0;
    std::uint64_t droppedBytes = 0;
    std::uint64_t trailingBytes = 0;
    // Where the first whole frame starts (npos when none does), the longest
    // whole frame, and the dropped bytes that were known tags, not sound.
    std::uint64_t firstFrame = binary::npos;
    std::uint64_t longestFrame = 0;
    std::uint64_t tagBytes = 0;
};

struct OggPage {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool checksumValid = false;
    std::uint32_t checksum = 0; // computed, with the stored field taken as zero
    bool captureLost = false;   // its "OggS" was damaged; the checksum holds with it put back
};

// One RIFF chunk as the WAV repair keeps it; the payload points into the input
// or the sample buffer and holds at most the bytes available.
struct WavChunk {
    std::string id;
    std::span<const std::uint8_t> bytes;
    bool truncated = false;
};

class AudioRepairFeature {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) const;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) const;

    static bool IsAudioFormat(const std::string& token);
    static bool ParseMp3Frame(ByteView bytes, std::uint64_t offset, FrameInfo* info);
    static bool ParseAacAdtsFrame(ByteView bytes, std::uint64_t offset, FrameInfo* info);
    static std::uint64_t Id3v2End(ByteView bytes, bool* malformed);
    static FrameStreamRepair RepairFrameStream(ByteView bytes, std::uint64_t start, std::uint64_t keepPrefix,
                                               FrameParser parser);
    static void AddFrameFindings(RepairItemReport& report, const FrameStreamRepair& scan, const std::string& label);
    static std::vector<OggPage> ScanOggPages(ByteView bytes);
    // The Ogg page checksum of length bytes with the checksum field (bytes 22
    // to 25) taken as zero.
    static std::uint32_t OggPageChecksum(const std::uint8_t* page, std::uint64_t length);
    static std::uint64_t FindWaveStart(ByteView bytes);
    static std::uint64_t FindFlacStart(ByteView bytes);
    static std::vector<Atom> ParseAtoms(ByteView bytes, std::uint64_t start, std::uint64_t end);
    static Atom FindAtom(const std::vector<Atom>& atoms, const std::string& type);
    static ByteBuffer AtomBytes(ByteView bytes, const Atom& atom);
    // Re-bases every "stco"/"co64" entry at or past oldBase, descending into
    // containers up to kMaxAtomDepth levels; false when a 32-bit entry would
    // not hold its new value (the buffer is then partly patched).
    static bool PatchChunkOffsetTables(ByteBuffer* bytes, std::uint64_t begin, std::uint64_t end,
                                       std::uint64_t oldBase, std::uint64_t newBase, std::uint64_t* count);

    RepairItemReport AnalyzeMp3(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeAac(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeOgg(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeWav(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeFlac(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeM4a(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport UnsupportedAudio(const RepairOptions& options, ByteView bytes) const;

    RepairItemReport RepairMp3(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairAac(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairOgg(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairWav(const RepairOptions& options, ByteView bytes) const;

    static constexpr int kMaxAtomDepth = 64;

private:
    // The repair before its outcome is settled (common::SettleOutcome).
    RepairItemReport RepairUnchecked(const RepairOptions& options, IProgress* progress) const;
    struct Mp3Scan;

    static Mp3Scan ScanMp3(ByteView bytes, bool collect);
    static bool FramesFillFile(ByteView bytes, bool mp3);
    static FrameStreamRepair ScanAdts(ByteView bytes, bool collect);
    RepairItemReport Mp3Report(const RepairOptions& options, ByteView bytes, const Mp3Scan& scan) const;
    RepairItemReport AacReport(const RepairOptions& options, ByteView bytes,
                               const FrameStreamRepair& scan) const;
    RepairItemReport OggReport(const RepairOptions& options, ByteView bytes,
                               const std::vector<OggPage>& pages) const;
    RepairItemReport AnalyzeBytes(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairBytes(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeM4aChain(const RepairOptions& options, ByteView bytes) const;
    // The audio frames as the FLAC analysis walked them, so that the repair
    // goes on from that walk instead of walking them again.
    struct FlacFramesRead;
    static FlacFramesRead ReadFlacFrames(ByteView bytes, std::uint64_t audioStart, std::uint64_t marker);
    static FlacFramesRead SelfDescribedFlacFrames(ByteView bytes, std::uint64_t from);
    RepairItemReport AnalyzeFlacFrames(const RepairOptions& options, ByteView bytes, FlacFramesRead* read) const;
    RepairItemReport RepairFlac(const RepairOptions& options, ByteView bytes) const;
    // Metadata blocks kept from the input: offset and length with header.
    using FlacBlocks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    RepairItemReport RepairFlacFromFrames(RepairItemReport report, const RepairOptions& options, ByteView bytes,
                                          std::uint64_t from, const FlacFramesRead& read,
                                          const FlacBlocks& otherBlocks) const;
    RepairItemReport RepairM4a(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport M4aFallback(const RepairOptions& options, ByteView bytes,
                                 RepairItemReport m4aReport) const;
    struct LostM4aHead;
    static LostM4aHead FindLostM4aHead(ByteView bytes);
    // What stands in for an M4A container that cannot be used, for analysis
    // and repair alike; head is set when it is the lost head.
    enum class M4aStandIn;
    static M4aStandIn M4aStandInOf(ByteView bytes, LostM4aHead* head);
    RepairItemReport LostM4aHeadReport(const RepairOptions& options, ByteView bytes,
                                       const LostM4aHead& head) const;
    RepairItemReport RebuildM4aHead(const RepairOptions& options, ByteView bytes, const LostM4aHead& head) const;
    static bool PatchChunkOffsetsAt(ByteBuffer* bytes, std::uint64_t begin, std::uint64_t end, std::uint64_t oldBase,
                                    std::uint64_t newBase, std::uint64_t* count, int depth);

    // Names and writes the output under "_repaired" with the format token as
    // extension; a failed write gives failureCode.
    static RepairItemReport WriteRepaired(RepairItemReport report, const RepairOptions& options, ByteView output,
                                          const std::string& format, ResultCode failureCode);
    static RepairItemReport WriteRepairedPieces(RepairItemReport report, const RepairOptions& options,
                                                const std::vector<common::OutputPiece>& pieces,
                                                const std::string& format, ResultCode failureCode);
};

} // namespace data_repair::features
