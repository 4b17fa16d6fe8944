/*
 * Finds the frames of an AAC ADTS stream, reports what is damaged and writes a repaired stream.
 * Analysis and repair share one path: ScanAdts walks the frames from the end of an ID3v2 tag, and
 * AacReport turns that scan into findings. A repair goes on from the same scan, taking its pieces,
 * which point into the input, and swapping in corrected header bytes. The input and those headers
 * must stay alive until WriteRepairedPieces is done.
 */
#include "AudioRepairFeature.h"

#include <algorithm>
#include <deque>
#include <map>

#include "AudioRepairShared.h"

namespace data_repair::features {

using namespace audio;

namespace {

const char* const kAacCutLimitation =
    "the AAC ADTS stream was cut short; it now ends with its last whole frame and the audio after it is lost";

const char* const kAdtsFixedFinding = "an AAC ADTS frame's fixed header differs from the rest of the stream's";

// The fields ADTS keeps the same in every frame of a stream: version,
// layer, protection, profile, sampling rate, channels and the copyright bits.
std::uint32_t FixedHeader(ByteView bytes, std::uint64_t at)
{
    // Packs 16 bits: the low nibble of byte 1, all of byte 2 and the high nibble of byte 3. A
    // frame starting FF F1 50 80 gives 0x1508. The low nibble of byte 3 stays out because the
    // frame length, which varies, begins in it.
    return std::uint32_t(bytes[at + 1] & 0x0F) << 12 | std::uint32_t(bytes[at + 2]) << 4 | bytes[at + 3] >> 4;
}

// The frames, walked whole from the first, whose fixed header differs from
// the one most of them share, and that one; none when most share none.
struct OddFrames {
    std::uint32_t shared = 0;
    std::vector<std::uint64_t> offsets;
};

OddFrames FramesWithOddFixedHeaders(ByteView bytes, std::uint64_t first)
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> frames;
    std::map<std::uint32_t, std::uint64_t> counts;
    FrameInfo info;
    // The walk ends at the first offset that is no whole frame, so frames behind a damaged stretch
    // are neither counted nor compared. The parser checks the header alone, hence the separate
    // length test against the bytes left.
    for (std::uint64_t at = first; at != npos && AudioRepairFeature::ParseAacAdtsFrame(bytes, at, &info) &&
                                   info.frameLength <= bytes.size() - at;
         at += info.frameLength) {
        frames.emplace_back(at, FixedHeader(bytes, at));
        ++counts[frames.back().second];
    }
    OddFrames odd;
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // Only a strict majority may correct the others: with 10 frames, 5 alike give no result and 6
    // alike do. An empty walk stops at the first test, before most is dereferenced.
    if (most == counts.end() || most->second * 2 <= frames.size())
        return odd;
    odd.shared = most->first;
    for (const auto& [at, fixed] : frames)
        if (fixed != odd.shared)
            odd.offsets.push_back(at);
    return odd;
}

// The output with the piece that holds at (a pointer into the input)
// split around a replacement of its bytes there.
void ReplaceInPieces(std::vector<common::OutputPiece>* pieces, const std::uint8_t* at, const ByteBuffer& with)
{
    for (std::size_t i = 0; i < pieces->size(); ++i) {
        const common::OutputPiece piece = (*pieces)[i];
        // The replacement must lie wholly inside one piece; if none holds all of it, the list is
        // left unchanged.
        if (piece.data == nullptr || at < piece.data || at + with.size() > piece.data + piece.length)
            continue;
        const std::uint64_t before = std::uint64_t(at - piece.data);
        // The outer parts still point into the input, so a later call can find its offset in the
        // tail piece. The middle one points into the caller's buffer, which must outlive the list.
        const std::vector<common::OutputPiece> split = {
            {piece.data, before}, {with.data(), with.size()},
            {at + with.size(), piece.length - before - with.size()}};
        pieces->erase(pieces->begin() + std::ptrdiff_t(i));
        pieces->insert(pieces->begin() + std::ptrdiff_t(i), split.begin(), split.end());
        return;
    }
}

} // namespace

bool AudioRepairFeature::ParseAacAdtsFrame(ByteView bytes, std::uint64_t offset, FrameInfo* info)
{
    if (!Fits(bytes, offset, 7))
        return false;
    const std::uint8_t* h = bytes.data() + offset;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || (h[1] & 0x06) != 0 || ((h[2] >> 2) & 0x0F) == 15)
        return false;
    // A 13-bit length spread over three bytes, header included: 80 2E 7F gives 0x2E * 8 + 3 = 371.
    const std::uint64_t length = (std::uint64_t(h[3] & 0x03) << 11) | (std::uint64_t(h[4]) << 3) | (h[5] >> 5);
    const bool protectionAbsent = h[1] & 1;
    // The header takes 7 bytes, or 9 with its checksum. A shorter length cannot be true, and zero
    // would keep a frame walk on one spot.
    if (length < (protectionAbsent ? 7u : 9u))
        return false;
    info->frameLength = length;
    return true;
}

// ADTS frames, behind an ID3v2 tag that is kept as the MP3 scan keeps it.
FrameStreamRepair AudioRepairFeature::ScanAdts(ByteView bytes, bool collect)
{
    bool malformed = false;
    const std::uint64_t tagEnd = Id3v2End(bytes, &malformed);
    return ScanFrames(bytes, tagEnd, tagEnd, ParseAacAdtsFrame, collect);
}

RepairItemReport AudioRepairFeature::AacReport(const RepairOptions& options, ByteView bytes,
                                               const FrameStreamRepair& scan) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "aac";
    if (scan.frames == 0) {
        AddFinding(report, Kind::MissingScan, Severity::Error, "AAC ADTS frames were not found", 0, 0, false, 0.96);
        report.result = Result::Error(ResultCode::AdtsFramesMissing, "AAC ADTS frames not found");
        return report;
    }
    AddFrameFindings(report, scan, "AAC ADTS");
    if (const OddFrames odd = FramesWithOddFixedHeaders(bytes, scan.firstFrame); !odd.offsets.empty())
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kAdtsFixedFinding, odd.offsets.front(), 4, true,
                   0.88);
    report.confidence = report.findings.empty() ? 1.0 : 0.84;
    return report;
}

RepairItemReport AudioRepairFeature::AnalyzeAac(const RepairOptions& options, ByteView bytes) const
{
    return AacReport(options, bytes, ScanAdts(bytes, false));
}

RepairItemReport AudioRepairFeature::RepairAac(const RepairOptions& options, ByteView bytes) const
{
    const bool analyzeOnly = options.mode == RepairMode::AnalyzeOnly;
    const FrameStreamRepair scan = ScanAdts(bytes, !analyzeOnly);
    RepairItemReport report = AacReport(options, bytes, scan);
    // A repair that found no frame ends here too, with the error AacReport set.
    if (!report.result.ok || analyzeOnly)
        return report;
    if (scan.skippedBytes)
        AddAction(report, "trim-aac-prefix", "removed garbage before first AAC ADTS frame", scan.skippedBytes);
    if (scan.droppedBytes)
        AddAction(report, "resync-aac-frames", "dropped invalid bytes and resynchronized AAC ADTS frames",
                  scan.droppedBytes);
    if (scan.trailingBytes)
        AddAction(report, "drop-truncated-aac-tail", "removed incomplete AAC ADTS frame tail", scan.trailingBytes);
    bool malformed = false;
    MarkLostSound(report, bytes, Id3v2End(bytes, &malformed), scan, ParseAacAdtsFrame, "AAC ADTS", kAacCutLimitation,
                  false, 0);
    // The fixed header is the same in every frame: a frame whose own
    // differs gets back the one the rest of the stream shares.
    std::vector<common::OutputPiece> pieces = scan.pieces;
    // A deque keeps its elements in place as it grows, so the pointers the pieces hold stay good
    // until the write below.
    std::deque<ByteBuffer> headers;
    const OddFrames odd = FramesWithOddFixedHeaders(bytes, scan.firstFrame);
    for (const std::uint64_t at : odd.offsets) {
        ByteBuffer& header = headers.emplace_back(bytes.begin() + std::ptrdiff_t(at + 1),
                                                  bytes.begin() + std::ptrdiff_t(at + 4));
        // The sync nibble and the low nibble of the third byte stay the frame's own, as the latter
        // holds the top bits of its length. With shared 0x1508, the bytes F1 58 83 become F1 50
        // 83.
        header[0] = std::uint8_t((header[0] & 0xF0) | (odd.shared >> 12));
        header[1] = std::uint8_t(odd.shared >> 4);
        header[2] = std::uint8_t((header[2] & 0x0F) | ((odd.shared & 0x0F) << 4));
        ReplaceInPieces(&pieces, bytes.data() + at + 1, header);
    }
    if (!odd.offsets.empty())
        AddAction(report, "restore-adts-header", "put back the fixed header the other AAC ADTS frames share",
                  odd.offsets.size());
    return WriteRepairedPieces(std::move(report), options, pieces, "aac", ResultCode::AacWriteFailed);
}

} // namespace data_repair::features
