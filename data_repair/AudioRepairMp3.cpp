#include "AudioRepairFeature.h"

#include <algorithm>

#include "AudioRepairShared.h"

namespace data_repair::features {

using namespace audio;

namespace {

// Where the "Xing" or "Info" tag of the frame at position stands (right
// after its side information), npos when it has none.
std::uint64_t XingTagOffset(ByteView bytes, std::uint64_t at)
{
    if (!Fits(bytes, at, 4))
        return npos;
    const bool mpeg1 = ((bytes[at + 1] >> 3) & 3) == 3;
    const bool mono = (bytes[at + 3] >> 6) == 3;
    const bool crc = (bytes[at + 1] & 1) == 0;
    const std::uint64_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::uint64_t xing = at + 4 + (crc ? 2 : 0) + sideInfo;
    return HasText(bytes, xing, "Xing") || HasText(bytes, xing, "Info") ? xing : npos;
}

// A Xing, Info or VBRI frame: the encoder's first frame, holding no sound
// and, as a rule, the number of audio frames that follow it.
bool IsMp3HeaderFrame(ByteView bytes, std::uint64_t at, std::uint64_t* declaredFrames)
{
    *declaredFrames = 0;
    if (const std::uint64_t xing = XingTagOffset(bytes, at); xing != npos) {
        if (Fits(bytes, xing, 12) && (binary::ReadBe32(bytes, xing + 4) & 1))
            *declaredFrames = binary::ReadBe32(bytes, xing + 8);
        return true;
    }
    if (HasText(bytes, at + 36, "VBRI")) {
        if (Fits(bytes, at + 36, 18))
            *declaredFrames = binary::ReadBe32(bytes, at + 36 + 14);
        return true;
    }
    return false;
}

const char* const kMp3CutLimitation =
    "the MP3 stream was cut short; it now ends with its last whole frame and the audio after it is lost";

// Puts replacement in place of the bytes at [at, at + length) of an output
// made of ranges of the input.
void ReplaceRange(std::vector<common::OutputPiece>* pieces, const std::uint8_t* at, std::uint64_t length,
                  const ByteBuffer& replacement)
{
    for (std::size_t i = 0; i < pieces->size(); ++i) {
        common::OutputPiece& piece = (*pieces)[i];
        if (at < piece.data || at + length > piece.data + piece.length)
            continue;
        const common::OutputPiece after{at + length, std::uint64_t(piece.data + piece.length - (at + length))};
        piece.length = std::uint64_t(at - piece.data);
        const auto next = pieces->begin() + std::ptrdiff_t(i) + 1;
        pieces->insert(next, {{replacement.data(), replacement.size()}, after});
        return;
    }
}

// The header frame with its frame and byte counts set to what the output
// holds; its seek table stays, a close enough guide for the kept sound.
ByteBuffer RecountedHeaderFrame(ByteView bytes, std::uint64_t at, std::uint64_t length, std::uint64_t frames,
                                std::uint64_t streamBytes, bool endLost)
{
    ByteBuffer frame(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length));
    const std::uint64_t xing = XingTagOffset(frame, 0);
    if (xing != npos && Fits(frame, xing, 8)) {
        const std::uint32_t flags = binary::ReadBe32(frame, xing + 4);
        std::uint64_t field = xing + 8;
        if ((flags & 1) && Fits(frame, field, 4)) {
            binary::OverwriteBe32(&frame, field, std::uint32_t(frames));
            field += 4;
        }
        if ((flags & 2) && Fits(frame, field, 4)) {
            binary::OverwriteBe32(&frame, field, std::uint32_t(std::min<std::uint64_t>(streamBytes, 0xFFFFFFFFu)));
            field += 4;
        }
        // The encoder's tag after the counts, seek table and quality names
        // the samples of padding its last frame ends with (the low 12 bits
        // at byte 21); a kept frame that was not the last has none, and
        // players would cut real sound off it.
        field += ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
        const bool encoderTag =
            HasText(frame, field, "LAME") || HasText(frame, field, "Lavf") || HasText(frame, field, "Lavc");
        if (endLost && encoderTag && Fits(frame, field, 24)) {
            frame[field + 22] &= 0xF0;
            frame[field + 23] = 0;
        }
    } else if (HasText(frame, 36, "VBRI") && Fits(frame, 36, 18)) {
        binary::OverwriteBe32(&frame, 36 + 10, std::uint32_t(std::min<std::uint64_t>(streamBytes, 0xFFFFFFFFu)));
        binary::OverwriteBe32(&frame, 36 + 14, std::uint32_t(frames));
    }
    return frame;
}

} // namespace

bool AudioRepairFeature::ParseMp3Frame(ByteView bytes, std::uint64_t offset, FrameInfo* info)
{
    if (!Fits(bytes, offset, 4))
        return false;
    const std::uint8_t b0 = bytes[offset], b1 = bytes[offset + 1], b2 = bytes[offset + 2];
    const int version = (b1 >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layerBits = (b1 >> 1) & 3; // 3 Layer I, 2 Layer II, 1 Layer III
    const int bitrateIndex = b2 >> 4;
    const int rateIndex = (b2 >> 2) & 3;
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0 || version == 1 || layerBits == 0 || bitrateIndex == 0 ||
        bitrateIndex == 15 || rateIndex == 3)
        return false;
    static const int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2/2.5 Layer II, III
    };
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int layer = 4 - layerBits;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const std::int32_t bitrate = kBitrates[table][bitrateIndex];
    const std::int32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const std::int32_t padding = (b2 >> 1) & 1;
    std::int32_t length = 0;
    if (layer == 1)
        length = (12000 * bitrate / rate + padding) * 4;
    else if (layer == 2 || mpeg1)
        length = 144000 * bitrate / rate + padding;
    else
        length = 72000 * bitrate / rate + padding;
    info->frameLength = std::uint64_t(length);
    return length > 3;
}

// A file that ends in exactly one ID3v1 tag after its last whole frame keeps
// the tag: it is metadata, not a cut frame.
AudioRepairFeature::Mp3Scan AudioRepairFeature::ScanMp3(ByteView bytes, bool collect)
{
    Mp3Scan scan;
    const std::uint64_t tagEnd = Id3v2End(bytes, &scan.malformedTag);
    scan.start = tagEnd;
    scan.stream = ScanFrames(bytes, tagEnd, tagEnd, ParseMp3Frame, collect);
    scan.headerFrame = scan.stream.firstFrame != npos &&
                       IsMp3HeaderFrame(bytes, scan.stream.firstFrame, &scan.declaredFrames);
    const std::uint64_t tail = bytes.size() - scan.stream.trailingBytes;
    if (scan.stream.frames > 0 && scan.stream.trailingBytes == kId3v1Size &&
        binary::ReadAscii(bytes, tail, 3) == "TAG") {
        scan.stream.trailingBytes = 0;
        if (collect)
            AppendRange(&scan.stream.pieces, bytes, tail, kId3v1Size);
    }
    return scan;
}

RepairItemReport AudioRepairFeature::Mp3Report(const RepairOptions& options, ByteView bytes,
                                               const Mp3Scan& scan) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "mp3";
    if (scan.malformedTag)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "invalid ID3v2 tag will be skipped", 0, 10, true,
                   0.9);
    if (scan.stream.frames == 0) {
        AddFinding(report, Kind::MissingScan, Severity::Error, "MP3 audio frames were not found", 0, 0, false, 0.96);
        report.result = Result::Error(ResultCode::Mp3FramesMissing, "MP3 frames not found");
        return report;
    }
    AddFrameFindings(report, scan.stream, "MP3");
    report.confidence = report.findings.empty() ? 1.0 : 0.84;
    return report;
}

RepairItemReport AudioRepairFeature::AnalyzeMp3(const RepairOptions& options, ByteView bytes) const
{
    return Mp3Report(options, bytes, ScanMp3(bytes, false));
}

RepairItemReport AudioRepairFeature::RepairMp3(const RepairOptions& options, ByteView bytes) const
{
    const bool analyzeOnly = options.mode == RepairMode::AnalyzeOnly;
    const Mp3Scan scan = ScanMp3(bytes, !analyzeOnly);
    RepairItemReport report = Mp3Report(options, bytes, scan);
    if (!report.result.ok || analyzeOnly)
        return report;
    const FrameStreamRepair& s = scan.stream;
    if (s.skippedBytes || scan.malformedTag)
        AddAction(report, "trim-mp3-prefix", "removed garbage or invalid ID3 bytes before first MP3 frame",
                  s.skippedBytes + (scan.malformedTag ? 10 : 0));
    if (s.droppedBytes)
        AddAction(report, "resync-mp3-frames", "dropped invalid bytes and resynchronized MP3 frame stream",
                  s.droppedBytes);
    if (s.trailingBytes)
        AddAction(report, "drop-truncated-mp3-tail", "removed incomplete MP3 frame tail", s.trailingBytes);
    std::vector<common::OutputPiece> pieces = s.pieces;
    ByteBuffer header;
    const SoundLost lost = MarkLostSound(report, bytes, scan.start, s, ParseMp3Frame, "MP3", kMp3CutLimitation,
                                         scan.headerFrame, scan.declaredFrames);
    if (lost.any && scan.headerFrame) {
        // Its counts described sound that is no longer there: players would
        // show the wrong length.
        FrameInfo info;
        ParseMp3Frame(bytes, s.firstFrame, &info);
        std::uint64_t streamBytes = 0;
        for (const common::OutputPiece& piece : pieces)
            streamBytes += piece.length;
        // Less the ID3v2 tag kept in front.
        header = RecountedHeaderFrame(bytes, s.firstFrame, info.frameLength, s.frames - 1, streamBytes - scan.start,
                                      lost.atEnd);
        ReplaceRange(&pieces, bytes.data() + s.firstFrame, info.frameLength, header);
        AddAction(report, "recount-mp3-header-frame", "set the MP3 header frame's frame and byte counts to the kept "
                                                      "frames", s.frames - 1);
    }
    return WriteRepairedPieces(std::move(report), options, pieces, "mp3", ResultCode::Mp3WriteFailed);
}

} // namespace data_repair::features
