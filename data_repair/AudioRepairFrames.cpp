// The frame streams of MP3 and ADTS: neither carries a start marker or, as a
// rule, a checksum, so the scan goes by frame headers that follow each other.
#include "AudioRepairFeature.h"

#include <algorithm>

#include "AudioRepairShared.h"

namespace data_repair::features {

using namespace audio;

namespace audio {

// A frame fits at position when the parser takes its header and the whole
// frame lies inside the buffer.
bool FrameFits(ByteView bytes, std::uint64_t position, FrameParser parser, FrameInfo* info)
{
    return parser(bytes, position, info) && info->frameLength <= bytes.size() - position;
}

namespace {

// Where the stream picks up again after a bad byte: the frame must fit and be
// followed by another header or by the end of the buffer, so that a sync
// pattern inside a cut frame does not swallow the real next frame.
std::uint64_t FindResyncPoint(ByteView bytes, std::uint64_t from, FrameParser parser)
{
    FrameInfo info, next;
    for (std::uint64_t at = from; at < bytes.size(); ++at) {
        if (bytes[at] != 0xFF || !FrameFits(bytes, at, parser, &info))
            continue;
        const std::uint64_t end = at + info.frameLength;
        if (end == bytes.size() || parser(bytes, end, &next))
            return at;
    }
    return npos;
}

std::uint64_t FindFirstFrame(ByteView bytes, std::uint64_t from, FrameParser parser)
{
    FrameInfo info;
    for (std::uint64_t at = from; at < bytes.size(); ++at)
        if (bytes[at] == 0xFF && FrameFits(bytes, at, parser, &info))
            return at;
    return npos;
}

// The length of a metadata tag that starts at position (an ID3v1, ID3v2,
// APEv2 or Lyrics3 tag), 0 when none does: such bytes between frames hold
// no sound.
std::uint64_t KnownTagLength(ByteView bytes, std::uint64_t at)
{
    if (HasText(bytes, at, "TAG"))
        return Fits(bytes, at, kId3v1Size) ? kId3v1Size : 0;
    if (HasText(bytes, at, "ID3")) {
        bool malformed = false;
        return AudioRepairFeature::Id3v2End(bytes.subspan(at), &malformed);
    }
    if (HasText(bytes, at, "APETAGEX") && Fits(bytes, at, 32)) {
        // Met from the front, it is the tag's header: 32 bytes, then the
        // items and the footer that its size counts.
        const std::uint64_t length = 32 + std::uint64_t(binary::ReadLe32(bytes, at + 12));
        return Fits(bytes, at, length) ? length : 0;
    }
    if (HasText(bytes, at, "LYRICSBEGIN")) {
        for (const char* end : {"LYRICS200", "LYRICSEND"}) {
            const std::uint64_t found = binary::FindBytes(bytes, TextBytes(end), at + 11);
            if (found != npos)
                return found + 9 - at;
        }
    }
    return 0;
}

// Whether the bytes from at to the end hold a tag's marker (a tag may be
// met from its footer), are all zeros or start a frame header cut short:
// no sound that was pushed there.
bool TailHoldsTagOrZeros(ByteView bytes, std::uint64_t at)
{
    for (const char* marker : {"TAG", "ID3", "3DI", "APETAGEX", "LYRICS"})
        if (binary::FindBytes(bytes, TextBytes(marker), at) != npos)
            return true;
    // A frame cut inside its header leaves a sync byte and less than a header.
    if (bytes[at] == 0xFF && bytes.size() - at < 8)
        return true;
    return std::all_of(bytes.begin() + std::ptrdiff_t(at), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Whether the bytes before the first whole frame tell that the head of the
// stream was lost. A frame stream has no start marker of its own, so this
// goes by evidence: a stream begins whole right behind an ID3v2 tag, at the
// encoder's header frame, with nothing in front, or behind zeros or junk
// alone; not behind a frame sync byte, where a frame stood whose header was
// damaged. The start of the file followed by bytes shorter than the stream's
// longest frame is the tail of a frame whose head was lost; behind zeros,
// bytes shorter than two such frames are.
bool HeadLost(ByteView bytes, std::uint64_t start, const FrameStreamRepair& scan, bool headerFrame)
{
    const std::uint64_t first = scan.firstFrame;
    if (first == npos || first == start || headerFrame)
        return false;
    const ByteBuffer id3 = TextBytes("ID3");
    for (std::uint64_t tag = binary::FindBytes(bytes, id3, start); tag != npos && tag < first;
         tag = binary::FindBytes(bytes, id3, tag + 1)) {
        bool malformed = false;
        if (AudioRepairFeature::Id3v2End(bytes.subspan(tag), &malformed) == first - tag)
            return false;
    }
    // A stream's first byte where a frame would begin is a frame sync's: a
    // frame whose header was damaged past it, not junk.
    if (bytes[start] == 0xFF)
        return true;
    std::uint64_t remnant = start;
    while (remnant < first && bytes[remnant] == 0)
        ++remnant;
    // Zeros overwrite from the start: the remnant may be the rest of a
    // second frame, and the longest frame may be the one lost.
    const std::uint64_t frames = remnant > start ? 2 : 1;
    return remnant < first && first - remnant < frames * scan.longestFrame;
}

} // namespace

// The frame-stream scan; analysis counts only, repair also collects the bytes.
// The stream locks on the first frame that another header or the end
// follows (else on the first frame that fits at all), so that a sync pattern
// in junk before the stream does not pass for its start. A frame after which
// the stream breaks did not end where its header says: bytes were put into
// it, taken out of it or overwritten at its end (MP3 and ADTS frames seldom
// carry a checksum to tell). It is dropped with the bytes after it.
FrameStreamRepair ScanFrames(ByteView bytes, std::uint64_t start, std::uint64_t keepPrefix,
                             FrameParser parser, bool collect)
{
    FrameStreamRepair scan;
    if (collect && keepPrefix != 0 && bytes.size() >= keepPrefix)
        AppendRange(&scan.pieces, bytes, 0, keepPrefix);
    std::uint64_t f = FindResyncPoint(bytes, start, parser);
    if (f == npos)
        f = FindFirstFrame(bytes, start, parser);
    if (f == npos) {
        scan.trailingBytes = start < bytes.size() ? bytes.size() - start : 0;
        return scan;
    }
    scan.firstFrame = f;
    scan.skippedBytes = f - start;
    FrameInfo info;
    std::uint64_t lastFrameLength = 0; // the frame just kept, 0 after a resync
    while (f < bytes.size()) {
        if (parser(bytes, f, &info)) {
            if (info.frameLength > bytes.size() - f) {
                scan.trailingBytes = bytes.size() - f;
                break;
            }
            if (collect)
                AppendRange(&scan.pieces, bytes, f, info.frameLength);
            ++scan.frames;
            scan.longestFrame = std::max(scan.longestFrame, info.frameLength);
            lastFrameLength = info.frameLength;
            f += info.frameLength;
            continue;
        }
        std::uint64_t tags = f;
        while (tags < bytes.size() && KnownTagLength(bytes, tags) != 0)
            tags += KnownTagLength(bytes, tags);
        if (tags > f && tags < bytes.size() && FrameFits(bytes, tags, parser, &info)) {
            scan.droppedBytes += tags - f;
            scan.tagBytes += tags - f;
            f = tags;
            lastFrameLength = 0;
            continue;
        }
        const std::uint64_t g = FindResyncPoint(bytes, f + 1, parser);
        const bool shortTail = g == npos && bytes.size() - f < scan.longestFrame && !TailHoldsTagOrZeros(bytes, f);
        if (g == npos && !shortTail) {
            scan.trailingBytes = bytes.size() - f;
            break;
        }
        // A tail shorter than a frame that is neither a frame, a tag nor
        // zeros is the end of the last frame pushed out by bytes put into it.
        if (lastFrameLength != 0 && scan.frames > 1) {
            --scan.frames;
            scan.droppedBytes += lastFrameLength;
            if (collect) {
                common::OutputPiece& last = scan.pieces.back();
                last.length -= lastFrameLength;
                if (last.length == 0)
                    scan.pieces.pop_back();
            }
        }
        if (shortTail) {
            scan.trailingBytes = bytes.size() - f;
            break;
        }
        scan.droppedBytes += g - f;
        lastFrameLength = 0;
        f = g;
    }
    return scan;
}

// What a frame-stream repair lost, by the one rule for lost media. The share
// is told where it can be known: by the encoder's own frame count, else by
// the bytes left out when the file kept its length (a head zeroed, not cut
// away; no cut end).
SoundLost MarkLostSound(RepairItemReport& report, ByteView bytes, std::uint64_t start, const FrameStreamRepair& scan,
                        FrameParser parser, const std::string& label, const char* cutLimitation, bool headerFrame,
                        std::uint64_t declaredFrames)
{
    std::vector<std::string> limitations;
    SoundLost result;
    std::uint64_t lost = 0;
    bool shareKnown = true;
    if (HeadLost(bytes, start, scan, headerFrame)) {
        limitations.push_back(common::kLostStart);
        if (bytes[start] == 0)
            lost += scan.firstFrame - start;
        else
            shareKnown = false;
    }
    if (scan.droppedBytes > scan.tagBytes) {
        std::string text = kDamagedFramesLimitation;
        text.replace(text.find("%1"), 2, label);
        limitations.push_back(text);
        lost += scan.droppedBytes - scan.tagBytes;
    }
    FrameInfo cut;
    if (scan.trailingBytes && parser(bytes, bytes.size() - scan.trailingBytes, &cut)) {
        // A tail that starts a frame is a frame cut short, not junk after
        // the stream: what followed it is gone.
        limitations.push_back(cutLimitation);
        shareKnown = false;
        result.atEnd = true;
    }
    std::uint64_t whole = bytes.size() - start;
    const std::uint64_t audioFrames = headerFrame ? scan.frames - 1 : scan.frames;
    // Encoders differ on whether the header frame counts itself.
    if (declaredFrames > audioFrames + 1) {
        result.atEnd = result.atEnd || limitations.empty();
        if (limitations.empty())
            limitations.push_back("the " + label + " stream holds fewer frames than its first frame declares; the "
                                  "sound of the missing frames is lost");
        lost = declaredFrames - audioFrames;
        whole = declaredFrames;
        shareKnown = true;
    }
    for (std::size_t i = 0; i < limitations.size(); ++i)
        common::MarkMediaLost(report, limitations[i], i == 0 && shareKnown ? lost : 0, whole);
    result.any = !limitations.empty();
    return result;
}

} // namespace audio

std::uint64_t AudioRepairFeature::Id3v2End(ByteView bytes, bool* malformed)
{
    *malformed = false;
    if (bytes.size() < 10 || binary::ReadAscii(bytes, 0, 3) != "ID3")
        return 0;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (bytes[i] & 0x80) {
            *malformed = true;
            return 0;
        }
        size = (size << 7) | bytes[i];
    }
    const std::uint64_t end = size + 10 + ((bytes[5] & 0x10) ? 10 : 0);
    if (end > bytes.size()) {
        *malformed = true;
        return 0;
    }
    return end;
}

FrameStreamRepair AudioRepairFeature::RepairFrameStream(ByteView bytes, std::uint64_t start,
                                                        std::uint64_t keepPrefix, FrameParser parser)
{
    return ScanFrames(bytes, start, keepPrefix, parser, true);
}

void AudioRepairFeature::AddFrameFindings(RepairItemReport& report, const FrameStreamRepair& scan,
                                          const std::string& label)
{
    if (scan.skippedBytes)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before first " + label + " frame",
                   0, scan.skippedBytes, true, 0.9);
    if (scan.droppedBytes)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                   "invalid bytes between " + label + " frames can be dropped", 0, scan.droppedBytes, true, 0.85);
    if (scan.trailingBytes)
        AddFinding(report, Kind::TruncatedData, Severity::Warning,
                   "truncated tail after the last complete " + label + " frame", 0, scan.trailingBytes, true, 0.88);
}

} // namespace data_repair::features
