#include "AudioRepairFeature.h"

#include "AudioRepairShared.h"

namespace data_repair::features {

using namespace audio;

namespace {

const char* const kAacCutLimitation =
    "the AAC ADTS stream was cut short; it now ends with its last whole frame and the audio after it is lost";

} // namespace

bool AudioRepairFeature::ParseAacAdtsFrame(ByteView bytes, std::uint64_t offset, FrameInfo* info)
{
    if (!Fits(bytes, offset, 7))
        return false;
    const std::uint8_t* h = bytes.data() + offset;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || (h[1] & 0x06) != 0 || ((h[2] >> 2) & 0x0F) == 15)
        return false;
    const std::uint64_t length = (std::uint64_t(h[3] & 0x03) << 11) | (std::uint64_t(h[4]) << 3) | (h[5] >> 5);
    const bool protectionAbsent = h[1] & 1;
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
    return WriteRepairedPieces(std::move(report), options, scan.pieces, "aac", ResultCode::AacWriteFailed);
}

} // namespace data_repair::features
