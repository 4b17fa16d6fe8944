#include "AudioRepairFeature.h"

#include <algorithm>
#include <deque>

#include "AudioRepairShared.h"
#include "FlacFrames.h"

namespace data_repair::features {

using namespace audio;

namespace {

const char* const kFlacCutLimitation =
    "the FLAC stream was cut short; it now ends with its last whole frame and the audio after it is lost";

// A stream described again from its frames is trusted less than one whose
// own STREAMINFO was read.
constexpr double kRebuiltFlacConfidence = 0.6;

const char* const kFlacTagFinding =
    "an ID3v1 tag follows the FLAC frames, where FLAC decoders lose sync; it can be dropped";

const char* const kFlacInfoRepaired =
    "the FLAC stream information was damaged and was rebuilt from the audio frames";

const char* const kFlacInfoRebuilt = "the FLAC stream information was lost and was rebuilt from the audio frames; "
                                     "tags and pictures the file held are gone";

// What the frame walk found wrong in the audio, the frames looked for from
// leadFrom on; confidence is the analysis's own when it found nothing.
void AddFlacFrameFindings(RepairItemReport& report, ByteView bytes, const flac::FrameWalk& walk,
                          std::uint64_t leadFrom, double confidence)
{
    if (!walk.frames.empty() && walk.frames.front().offset > leadFrom)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before first FLAC frame",
                   leadFrom, walk.frames.front().offset - leadFrom, true, 0.85);
    if (walk.droppedBytes)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "invalid bytes between FLAC frames can be dropped",
                   walk.firstDropped, walk.droppedBytes, true, 0.85);
    if (flac::CutBytes(bytes, walk))
        AddFinding(report, Kind::TruncatedData, Severity::Warning,
                   walk.frames.empty() ? "FLAC holds no whole audio frame" : "FLAC stream ends inside an audio frame",
                   walk.end, bytes.size() - walk.end, !walk.frames.empty(), 0.9);
    else if (walk.end < bytes.size())
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, kFlacTagFinding, walk.end,
                   bytes.size() - walk.end, true, 0.9);
    report.confidence = report.findings.empty() ? confidence : std::min(confidence, 0.84);
}

// Whether STREAMINFO states a length (0 is unknown) other than that of a
// stream whose frames are all whole.
bool FlacLengthWrong(ByteView bytes, std::uint64_t marker, const flac::FrameWalk& walk)
{
    const std::uint64_t total = flac::ReadStreamInfo(bytes, marker + 8).totalSamples;
    return total != 0 && total != walk.samples && !walk.frames.empty() && walk.droppedBytes == 0 &&
           !flac::StartLost(walk) && flac::CutBytes(bytes, walk) == 0;
}

constexpr std::uint8_t kFlacStreamInfo = 0;
constexpr std::uint8_t kFlacSeekTable = 3;
constexpr std::uint8_t kFlacPadding = 1;
constexpr std::uint8_t kFlacComment = 4;

constexpr std::uint8_t kFlacPicture = 6;

// A picture block: its type, media type, description, four figures and data,
// filling the block exactly.
bool FlacPictureHolds(ByteView bytes, std::uint64_t payload, std::uint64_t length)
{
    const std::uint64_t end = payload + length;
    std::uint64_t at = payload + 4;
    for (int text = 0; text < 2; ++text) {
        if (at + 4 > end)
            return false;
        at += 4 + std::uint64_t(binary::ReadBe32(bytes, at));
    }
    at += 16;
    if (at + 4 > end)
        return false;
    return at + 4 + std::uint64_t(binary::ReadBe32(bytes, at)) == end;
}

// Whether a block's own lengths add up: a comment block's vendor string and
// comments fill the block, a seek table holds whole points, a picture's
// fields fill its block. FLAC decoders refuse the stream at a block that
// fails, and at a second STREAMINFO.
bool FlacBlockHolds(ByteView bytes, std::uint64_t payload, std::uint64_t length, std::uint8_t type, bool first)
{
    if (type == kFlacStreamInfo)
        return first;
    if (type == kFlacPicture)
        return FlacPictureHolds(bytes, payload, length);
    if (type == kFlacSeekTable)
        return length % 18 == 0;
    if (type != kFlacComment)
        return true;
    const std::uint64_t end = payload + length;
    std::uint64_t at = payload + 4 + std::uint64_t(binary::ReadLe32(bytes, payload));
    if (length < 4 || at + 4 > end)
        return false;
    std::uint64_t count = binary::ReadLe32(bytes, at);
    for (at += 4; count > 0; --count) {
        if (at + 4 > end)
            return false;
        at += 4 + std::uint64_t(binary::ReadLe32(bytes, at));
    }
    // Writers fill a comment block exactly; one that claims more swallowed
    // the headers that follow it.
    return at == end;
}

// The actions and limitations for the audio the frame walk left out, told by
// the one rule for lost media: lost of whole is the share, where known.
void MarkLeftOutFlacAudio(RepairItemReport& report, ByteView bytes, const flac::FrameWalk& walk, std::uint64_t lost,
                          std::uint64_t whole)
{
    std::vector<std::string> limitations;
    if (flac::StartLost(walk))
        limitations.push_back(common::kLostStart);
    if (walk.droppedBytes) {
        AddAction(report, "drop-damaged-flac-frames", "left out FLAC frames that fail their checksums",
                  walk.droppedBytes);
        std::string text = kDamagedFramesLimitation;
        limitations.push_back(text.replace(text.find("%1"), 2, "FLAC"));
    }
    if (const std::uint64_t cut = flac::CutBytes(bytes, walk)) {
        AddAction(report, "drop-partial-flac-frame", "cut the FLAC stream after its last whole frame", cut);
        limitations.push_back(kFlacCutLimitation);
    }
    for (std::size_t i = 0; i < limitations.size(); ++i)
        common::MarkMediaLost(report, limitations[i], i == 0 ? lost : 0, whole);
}

// An ID3v1 tag after the frames holds no sound; FLAC decoders stop at it.
void DropFlacTag(RepairItemReport& report, ByteView bytes, const flac::FrameWalk& walk)
{
    if (walk.end < bytes.size() && flac::CutBytes(bytes, walk) == 0)
        AddAction(report, "drop-flac-id3v1-tag", "removed the ID3v1 tag after the FLAC frames",
                  bytes.size() - walk.end);
}

// The metadata made true of the frames kept when audio was left out:
// STREAMINFO's length (its signature no longer matches), and no seek table
// that points into audio left out. The share is counted in samples where
// STREAMINFO knows the whole, else in bytes.
void KeepFlacFrames(RepairItemReport& report, ByteView bytes, std::uint64_t audioStart, const flac::FrameWalk& walk,
                    ByteBuffer* metadata, const std::vector<std::uint64_t>& blockAt)
{
    const flac::StreamInfo info = flac::ReadStreamInfo(*metadata, blockAt.front() + 4);
    const bool gaps = walk.droppedBytes != 0 || flac::StartLost(walk);
    for (const std::uint64_t at : blockAt) {
        if (!gaps || ((*metadata)[at] & 0x7F) != kFlacSeekTable)
            continue;
        (*metadata)[at] = std::uint8_t(((*metadata)[at] & 0x80) | kFlacPadding);
        const std::uint64_t length =
            (std::uint64_t((*metadata)[at + 1]) << 16) | ((*metadata)[at + 2] << 8) | (*metadata)[at + 3];
        std::fill_n(metadata->begin() + std::ptrdiff_t(at + 4), length, 0);
        AddAction(report, "drop-flac-seektable", "replaced the FLAC seek table by padding", length);
    }
    flac::SetTotalSamples(metadata->data() + blockAt.front() + 4, walk.samples, true);
    AddAction(report, "set-flac-length", "set the FLAC stream length to the samples kept", walk.samples);
    const bool samplesKnown = info.totalSamples > walk.samples;
    const std::uint64_t leftOut =
        walk.droppedBytes + flac::CutBytes(bytes, walk) + (flac::StartLost(walk) ? walk.leadBytes : 0);
    MarkLeftOutFlacAudio(report, bytes, walk,
                         samplesKnown ? info.totalSamples - walk.samples : leftOut,
                         samplesKnown ? info.totalSamples : bytes.size() - audioStart);
}

// Frames after a stretch left out carry numbers (or sample numbers) that now
// skip: they are numbered again, with their checksums, so that the kept audio
// is one unbroken stream. Where no gap can be, the frames are copied as they
// are.
void RenumberFlacFrames(RepairItemReport& report, ByteView bytes, const flac::FrameWalk& walk, bool gapsPossible,
                        std::vector<common::OutputPiece>* pieces, std::deque<ByteBuffer>* rewritten)
{
    std::uint64_t index = 0, sampleAt = 0, count = 0;
    for (const flac::Frame& frame : walk.frames) {
        const std::uint64_t expected = frame.header.variableBlocks ? sampleAt : index;
        ++index;
        sampleAt += frame.header.samples;
        if (!gapsPossible || frame.header.number == expected) {
            AppendRange(pieces, bytes, frame.offset, frame.length);
            continue;
        }
        const ByteBuffer& header = rewritten->emplace_back(flac::RenumberedHeader(bytes, frame, expected));
        const ByteBuffer& crc = rewritten->emplace_back(flac::RenumberedFrameCrc(bytes, frame, header));
        const std::uint64_t body = frame.offset + frame.header.length;
        pieces->push_back({header.data(), header.size()});
        pieces->push_back({bytes.data() + body, frame.offset + frame.length - 2 - body});
        pieces->push_back({crc.data(), crc.size()});
        ++count;
    }
    if (count)
        AddAction(report, "renumber-flac-frames", "numbered the FLAC frames after the left-out ones again", count);
}

} // namespace

struct AudioRepairFeature::FlacFramesRead {
    bool walked = false;
    bool selfDescribed = false; // the frames' own shape stands in for STREAMINFO
    flac::StreamInfo shape;     // that shape
    flac::FrameWalk walk;
};

// The frames that state their own shape, from `from` on; not walked when
// there are none.
AudioRepairFeature::FlacFramesRead AudioRepairFeature::SelfDescribedFlacFrames(ByteView bytes, std::uint64_t from)
{
    FlacFramesRead read;
    const std::uint64_t start = flac::FindSelfDescribedFrames(bytes, from, &read.shape);
    if (start == npos)
        return read;
    read.walked = read.selfDescribed = true;
    read.walk = flac::WalkFrames(bytes, start, read.shape);
    return read;
}

namespace {

// Decoders refuse a STREAMINFO whose block sizes no stream has: below 16
// samples, or a least above the most.
bool FlacBlockSizesValid(ByteView bytes, std::uint64_t payload)
{
    const std::uint64_t least = binary::ReadBe16(bytes, payload), most = binary::ReadBe16(bytes, payload + 2);
    return least >= 16 && most >= 16 && least <= most;
}

} // namespace

// The frames after the metadata, held to STREAMINFO; when none agrees with
// it but the frames state their own shape, STREAMINFO is what is damaged.
AudioRepairFeature::FlacFramesRead AudioRepairFeature::ReadFlacFrames(ByteView bytes, std::uint64_t audioStart,
                                                                      std::uint64_t marker)
{
    FlacFramesRead read;
    read.walked = true;
    read.walk = flac::WalkFrames(bytes, audioStart, flac::ReadStreamInfo(bytes, marker + 8));
    if ((read.walk.frames.empty() || !FlacBlockSizesValid(bytes, marker + 8)) && audioStart < bytes.size())
        if (FlacFramesRead self = SelfDescribedFlacFrames(bytes, audioStart); self.walked)
            return self;
    return read;
}

std::uint64_t AudioRepairFeature::FindFlacStart(ByteView bytes)
{
    return binary::FindBytes(bytes, TextBytes("fLaC"), 0);
}

RepairItemReport AudioRepairFeature::AnalyzeFlac(const RepairOptions& options, ByteView bytes) const
{
    FlacFramesRead read;
    return AnalyzeFlacFrames(options, bytes, &read);
}

RepairItemReport AudioRepairFeature::AnalyzeFlacFrames(const RepairOptions& options, ByteView bytes,
                                                       FlacFramesRead* read) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "flac";
    const std::uint64_t m = FindFlacStart(bytes);
    // With STREAMINFO unusable the frames that describe themselves are the
    // stream; what lies before the first of them is not reported as lead.
    const auto addSelfDescribed = [&] {
        AddFlacFrameFindings(report, bytes, read->walk, read->walk.frames.front().offset, kRebuiltFlacConfidence);
    };
    if (m == npos) {
        *read = SelfDescribedFlacFrames(bytes, 0);
        AddFinding(report, Kind::MissingHeader, Severity::Error, "FLAC stream marker was not found", 0,
                   read->walked ? read->walk.frames.front().offset : 0, read->walked, 0.98);
        if (read->walked)
            addSelfDescribed();
        else
            report.result = Result::Error(ResultCode::FlacStreamMissing, "FLAC marker not found");
        return report;
    }
    if (m > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before FLAC marker", 0, m, true,
                   0.9);
    bool streamInfoSeen = false;
    bool first = true;
    for (std::uint64_t p = m + 4; Fits(bytes, p, 4);) {
        const std::uint8_t header = bytes[p];
        const std::uint8_t type = header & 0x7F;
        const std::uint64_t length = (std::uint64_t(bytes[p + 1]) << 16) | (bytes[p + 2] << 8) | bytes[p + 3];
        if (type == 127 || length > bytes.size() - (p + 4)) {
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "FLAC metadata block is invalid or truncated", p,
                       length, true, 0.88);
            break;
        }
        if (first && (type != 0 || length != 34)) {
            *read = SelfDescribedFlacFrames(bytes, m + 4);
            AddFinding(report, Kind::MissingMetadata, Severity::Error, "FLAC STREAMINFO metadata block is missing", p,
                       length, read->walked, 0.95);
            if (read->walked)
                addSelfDescribed();
            else
                report.result = Result::Error(ResultCode::FlacMetadataMissing, "FLAC STREAMINFO missing");
            return report;
        }
        if (!FlacBlockHolds(bytes, p + 4, length, type, first))
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "FLAC metadata block is invalid or truncated", p,
                       length, true, 0.88);
        first = false;
        streamInfoSeen = streamInfoSeen || type == 0;
        p += 4 + length;
        if (header & 0x80) {
            *read = ReadFlacFrames(bytes, p, m);
            if (read->selfDescribed)
                AddFinding(report, Kind::TruncatedData, Severity::Warning,
                           "FLAC metadata block is invalid or truncated", m + 4, 34, true, 0.88);
            if (FlacLengthWrong(bytes, m, read->walk))
                AddFinding(report, Kind::TruncatedData, Severity::Warning,
                           "FLAC metadata block is invalid or truncated", m + 4, 34, true, 0.88);
            AddFlacFrameFindings(report, bytes, read->walk, p, read->selfDescribed ? kRebuiltFlacConfidence : 1.0);
            return report;
        }
    }
    if (!streamInfoSeen) {
        *read = SelfDescribedFlacFrames(bytes, m + 4);
        if (read->walked)
            addSelfDescribed();
        else
            report.result = Result::Error(ResultCode::FlacMetadataMissing, "FLAC STREAMINFO missing");
        return report;
    }
    AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "FLAC metadata did not mark the final metadata block",
               0, 0, true, 0.82);
    report.confidence = 0.84;
    return report;
}

RepairItemReport AudioRepairFeature::RepairFlac(const RepairOptions& options, ByteView bytes) const
{
    FlacFramesRead read;
    RepairItemReport report = AnalyzeFlacFrames(options, bytes, &read);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t m = FindFlacStart(bytes);
    const bool streamInfo = m != npos && Fits(bytes, m + 4, 38) && (bytes[m + 4] & 0x7F) == 0 &&
                            bytes[m + 5] == 0 && bytes[m + 6] == 0 && bytes[m + 7] == 34;
    if (!streamInfo) {
        if (m != npos && m > 0)
            AddAction(report, "trim-flac-prefix", "removed bytes before FLAC marker", m);
        return RepairFlacFromFrames(std::move(report), options, bytes, m == npos ? 0 : m + 4, read, {});
    }
    FlacBlocks blocks;
    bool closed = false;
    std::uint64_t p = m + 4;
    while (Fits(bytes, p, 4)) {
        const std::uint8_t header = bytes[p];
        const std::uint64_t length = (std::uint64_t(bytes[p + 1]) << 16) | (bytes[p + 2] << 8) | bytes[p + 3];
        if ((header & 0x7F) == 127 || length > bytes.size() - (p + 4))
            break;
        if (FlacBlockHolds(bytes, p + 4, length, header & 0x7F, p == m + 4))
            blocks.emplace_back(p, 4 + length);
        else
            AddAction(report, "drop-broken-flac-block", "removed a FLAC metadata block whose lengths do not add up",
                      4 + length);
        p += 4 + length;
        if (header & 0x80) {
            closed = true;
            break;
        }
    }
    if (blocks.empty()) {
        FailRepair(report, ResultCode::FlacMetadataMissing, "FLAC metadata unavailable");
        return report;
    }
    // The analysis stops at a chain that is not closed before the frames.
    if (!read.walked)
        read = ReadFlacFrames(bytes, p, m);
    if (read.selfDescribed) {
        if (m)
            AddAction(report, "trim-flac-prefix", "removed bytes before FLAC marker", m);
        return RepairFlacFromFrames(std::move(report), options, bytes, p, read,
                                    FlacBlocks(blocks.begin() + 1, blocks.end()));
    }
    const flac::FrameWalk& walk = read.walk;
    // The metadata is rewritten in memory; the audio frames are written
    // straight from the input.
    ByteBuffer output;
    binary::AppendAscii(&output, "fLaC");
    std::vector<std::uint64_t> blockAt;
    for (const auto& [offset, length] : blocks) {
        blockAt.push_back(output.size());
        AppendRange(&output, bytes, offset, length);
        output[blockAt.back()] &= 0x7F;
    }
    output[blockAt.back()] |= 0x80;
    std::vector<common::OutputPiece> pieces;
    std::deque<ByteBuffer> renumbered;
    if (!closed && walk.frames.empty()) {
        // Where the chain broke and no whole frame follows, what comes
        // after the last whole block is kept as it is.
        pieces = {{output.data(), output.size()}, {bytes.data() + p, bytes.size() - p}};
    } else {
        if (walk.end < bytes.size() && walk.frames.empty()) {
            FailRepair(report, ResultCode::FlacStreamMissing, "FLAC stream holds no whole audio frame");
            return report;
        }
        // Before the first whole frame lie the rest of a broken block, junk,
        // or (when that frame is not the first) damaged audio.
        if (walk.leadBytes && !closed)
            AddAction(report, "drop-truncated-flac-metadata", "removed truncated FLAC metadata bytes", walk.leadBytes);
        else if (walk.leadBytes)
            AddAction(report, "drop-flac-lead", "removed bytes before the first whole FLAC frame", walk.leadBytes);
        const bool gaps = walk.droppedBytes != 0 || flac::StartLost(walk);
        if (gaps || flac::CutBytes(bytes, walk)) {
            KeepFlacFrames(report, bytes, p, walk, &output, blockAt);
        } else if (FlacLengthWrong(bytes, m, walk)) {
            flac::SetTotalSamples(output.data() + blockAt.front() + 4, walk.samples, false);
            AddAction(report, "set-flac-length", "set the FLAC stream length to the samples kept", walk.samples);
        }
        DropFlacTag(report, bytes, walk);
        pieces.push_back({output.data(), output.size()});
        RenumberFlacFrames(report, bytes, walk, gaps, &pieces, &renumbered);
    }
    if (m)
        AddAction(report, "trim-flac-prefix", "removed bytes before FLAC marker", m);
    if (!closed)
        AddAction(report, "close-flac-metadata", "marked the last complete FLAC metadata block", blocks.back().second);
    return WriteRepairedPieces(std::move(report), options, pieces, "flac", ResultCode::FlacWriteFailed);
}

// A stream whose STREAMINFO is lost or damaged, its frames stating their
// own shape: a new STREAMINFO describes the frames kept, followed by the
// other blocks that were kept. The frames' numbers tell what was lost before
// and between them.
RepairItemReport AudioRepairFeature::RepairFlacFromFrames(RepairItemReport report, const RepairOptions& options,
                                                          ByteView bytes, std::uint64_t from,
                                                          const FlacFramesRead& read,
                                                          const FlacBlocks& otherBlocks) const
{
    if (!read.selfDescribed) {
        FailRepair(report, ResultCode::FlacMetadataMissing, "FLAC metadata unavailable");
        return report;
    }
    const flac::FrameWalk& walk = read.walk;
    const std::uint64_t start = walk.frames.front().offset;
    ByteBuffer output;
    binary::AppendAscii(&output, "fLaC");
    const ByteBuffer info = flac::StreamInfoBlock(read.shape, walk);
    output.insert(output.end(), info.begin(), info.end());
    std::uint64_t last = 4;
    for (const auto& [offset, length] : otherBlocks) {
        last = output.size();
        AppendRange(&output, bytes, offset, length);
        output[last] &= 0x7F;
    }
    output[4] &= 0x7F;
    output[last] |= 0x80;
    std::vector<common::OutputPiece> pieces;
    std::deque<ByteBuffer> renumbered;
    AddAction(report, "rebuild-flac-streaminfo", "described the FLAC stream again from its audio frames",
              info.size());
    if (start > from)
        AddAction(report, "drop-flac-lead", "removed bytes before the first whole FLAC frame", start - from);
    // Without STREAMINFO the length of a cut stream is not known.
    const std::uint64_t skipped = flac::CutBytes(bytes, walk) ? 0 : flac::SamplesSkipped(walk);
    MarkLeftOutFlacAudio(report, bytes, walk, skipped, skipped + walk.samples);
    DropFlacTag(report, bytes, walk);
    report.limitations.push_back(otherBlocks.empty() ? kFlacInfoRebuilt : kFlacInfoRepaired);
    pieces.push_back({output.data(), output.size()});
    RenumberFlacFrames(report, bytes, walk, true, &pieces, &renumbered);
    return WriteRepairedPieces(std::move(report), options, pieces, "flac", ResultCode::FlacWriteFailed);
}

} // namespace data_repair::features
