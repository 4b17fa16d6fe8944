#include "AudioRepairFeature.h"

#include <algorithm>
#include <deque>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "FlacFrames.h"
#include "FormatDetection.h"
#include "Mp4OffsetPatch.h"
#include "Mp4PlayablePrefix.h"
#include "RepairReport.h"
#include "VideoReport.h"

namespace data_repair::features {

namespace {

using binary::Fits;
using binary::npos;
using Kind = DamageKind;
using Severity = FindingSeverity;
using common::AddAction;
using common::AddFinding;

constexpr RepairCategory kAudioCategory = RepairCategory::Audio;
constexpr std::uint64_t kId3v1Size = 128;

const char* const kAacFallbackText =
    "M4A container metadata was not recoverable; repaired as an AAC ADTS frame stream";
const char* const kMp3FallbackText = "M4A container metadata was not recoverable; repaired as an MP3 frame stream";
// AAC in MP4 has no frame headers: where each frame ends is written only in
// the moov's frame table.
const char* const kFrameTableMisfitText =
    "the sample's frame table does not fit this file's audio, so its frames cannot be found";

ByteBuffer TextBytes(const char* text)
{
    return ByteBuffer(text, text + std::strlen(text));
}

bool IsPrintableId(ByteView bytes, std::uint64_t at)
{
    if (!Fits(bytes, at, 4))
        return false;
    for (std::uint64_t i = 0; i < 4; ++i)
        if (bytes[at + i] < 0x20 || bytes[at + i] > 0x7E)
            return false;
    return true;
}

void AppendRange(ByteBuffer* out, ByteView bytes, std::uint64_t from, std::uint64_t count)
{
    out->insert(out->end(), bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(from + count));
}

// The same as a piece of the output pointing into the input, joined to the
// piece before when the two are adjacent.
void AppendRange(std::vector<common::OutputPiece>* out, ByteView bytes, std::uint64_t from, std::uint64_t count)
{
    const std::uint8_t* const at = bytes.data() + from;
    if (!out->empty() && out->back().data + out->back().length == at)
        out->back().length += count;
    else
        out->push_back({at, count});
}

// A frame fits at position when the parser takes its header and the whole
// frame lies inside the buffer.
bool FrameFits(ByteView bytes, std::uint64_t position, FrameParser parser, FrameInfo* info)
{
    return parser(bytes, position, info) && info->frameLength <= bytes.size() - position;
}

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

bool HasText(ByteView bytes, std::uint64_t at, const char* text)
{
    const std::uint64_t length = std::strlen(text);
    return Fits(bytes, at, length) && std::memcmp(bytes.data() + at, text, length) == 0;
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

// Ogg's CRC-32: polynomial 0x04C11DB7, initial 0, not reflected, no final
// inversion. Four tables take four bytes per step; table k advances a byte
// through k further zero bytes.
using OggCrcTables = std::array<std::array<std::uint32_t, 256>, 4>;

const OggCrcTables& OggCrcTable()
{
    static const OggCrcTables tables = [] {
        OggCrcTables t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[0][i] = r;
        }
        for (int k = 1; k < 4; ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        return t;
    }();
    return tables;
}

// Header-type flag of the page that begins a logical stream.
constexpr std::uint8_t kOggBeginsStream = 0x02;

std::uint32_t OggCrcUpdate(std::uint32_t crc, const std::uint8_t* data, std::uint64_t length)
{
    const OggCrcTables& t = OggCrcTable();
    std::uint64_t i = 0;
    for (; i + 4 <= length; i += 4) {
        crc ^= (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) | (std::uint32_t(data[i + 2]) << 8) |
               data[i + 3];
        crc = t[3][crc >> 24] ^ t[2][(crc >> 16) & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[0][crc & 0xFF];
    }
    for (; i < length; ++i)
        crc = (crc << 8) ^ t[0][((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// One RIFF chunk met by the walk: where it is, what it declared and how many
// payload bytes belong to it.
struct RiffChunkRecord {
    std::string id;
    std::uint64_t offset = 0;
    std::uint64_t declared = 0;
    std::uint64_t payload = 0;
    bool overran = false;
};

struct RiffWalk {
    std::vector<RiffChunkRecord> chunks;
    std::uint64_t invalidMarkerAt = npos;
};

// The chunk walk after a RIFF/WAVE header at start. A chunk other than "data"
// that runs past the end ends where a following "data" header begins (a
// broken LIST size must not hide the audio); any other overrun ends the walk.
RiffWalk WalkRiffChunks(ByteView bytes, std::uint64_t start)
{
    RiffWalk walk;
    if (!Fits(bytes, start, 20))
        return walk;
    const ByteBuffer dataId = TextBytes("data");
    std::uint64_t p = start + 12;
    for (;;) {
        if (!IsPrintableId(bytes, p)) {
            walk.invalidMarkerAt = p;
            break;
        }
        RiffChunkRecord chunk{binary::ReadAscii(bytes, p, 4), p, binary::ReadLe32(bytes, p + 4), 0, false};
        const std::uint64_t available = bytes.size() - (p + 8);
        if (chunk.declared <= available) {
            chunk.payload = chunk.declared;
            walk.chunks.push_back(chunk);
            p += 8 + chunk.declared + (chunk.declared & 1);
            if (!Fits(bytes, p, 8))
                break;
            continue;
        }
        chunk.overran = true;
        const std::uint64_t next = chunk.id == "data" ? npos : binary::FindBytes(bytes, dataId, p + 8);
        if (next != npos && Fits(bytes, next, 8)) {
            chunk.payload = next - (p + 8);
            walk.chunks.push_back(chunk);
            p = next;
            continue;
        }
        chunk.payload = available;
        walk.chunks.push_back(chunk);
        break;
    }
    return walk;
}

// Codecs that frame their own stream (MPEG audio, AAC, AC-3, DTS): the block
// align of their format chunk is nominal, and their data is no whole number
// of blocks.
bool WavCodecFramesItself(ByteView format)
{
    std::uint16_t tag = binary::ReadLe16(format, 0);
    if (tag == 0xFFFE && format.size() >= 26)
        tag = binary::ReadLe16(format, 24); // the sub-format of an extensible chunk
    return tag == 0x50 || tag == 0x55 || tag == 0xFF || tag == 0x1610 || tag == 0x2000 || tag == 0x2001;
}

// The bytes at the end of the audio data that fill no whole block (a sample
// frame for PCM): decoders refuse such a block.
std::uint64_t PartialWavBlock(ByteView format, std::uint64_t dataLength)
{
    const std::uint64_t blockAlign = binary::ReadLe16(format, 12);
    return blockAlign > 1 && !WavCodecFramesItself(format) ? dataLength % blockAlign : 0;
}

// The sample's first whole "fmt " chunk of at least 16 bytes, by a strict walk.
std::span<const std::uint8_t> FindSampleFormatChunk(const ByteBuffer& sample)
{
    const std::uint64_t start = AudioRepairFeature::FindWaveStart(sample);
    if (start == npos)
        return {};
    for (std::uint64_t p = start + 12; Fits(sample, p, 8) && IsPrintableId(sample, p);) {
        const std::uint64_t size = binary::ReadLe32(sample, p + 4);
        if (size > sample.size() - (p + 8))
            break;
        if (binary::ReadAscii(sample, p, 4) == "fmt " && size > 15)
            return {sample.data() + p + 8, std::size_t(size)};
        p += 8 + size + (size & 1);
    }
    return {};
}

// A RIFF file written in pieces: the headers it makes itself, each payload
// straight from where it lies (a mapped input's pages, not a heap copy).
class RiffPieces {
public:
    void AppendHeader(const std::string& id, std::uint32_t size)
    {
        ByteBuffer& header = m_headers.emplace_back();
        binary::AppendAscii(&header, id);
        binary::WriteLe32(&header, size);
        m_pieces.push_back({header.data(), header.size()});
    }
    void AppendChunk(const WavChunk& chunk)
    {
        AppendHeader(chunk.id, std::uint32_t(std::min<std::uint64_t>(chunk.bytes.size(), 0xFFFFFFFFu)));
        m_pieces.push_back({chunk.bytes.data(), chunk.bytes.size()});
        if (chunk.bytes.size() & 1)
            m_pieces.push_back({&kPad, 1});
    }
    std::uint64_t Size() const
    {
        std::uint64_t size = 0;
        for (const common::OutputPiece& piece : m_pieces)
            size += piece.length;
        return size;
    }
    const std::vector<common::OutputPiece>& Pieces() const { return m_pieces; }

private:
    static constexpr std::uint8_t kPad = 0;
    std::deque<ByteBuffer> m_headers; // a deque keeps each header where its piece points
    std::vector<common::OutputPiece> m_pieces;
};

const std::array<const char*, 10> kContainerAtoms = {"moov", "trak", "mdia", "minf", "stbl",
                                                     "edts", "dinf", "udta", "meta", "ilst"};

bool IsM4aContainerAtom(const std::string& type)
{
    return std::find(kContainerAtoms.begin(), kContainerAtoms.end(), type) != kContainerAtoms.end();
}

ByteBuffer DefaultM4aFtyp()
{
    ByteBuffer ftyp;
    binary::WriteBe32(&ftyp, 28);
    binary::AppendAscii(&ftyp, "ftyp");
    binary::AppendAscii(&ftyp, "M4A ");
    binary::WriteBe32(&ftyp, 0);
    for (const char* brand : {"M4A ", "mp42", "isom"})
        binary::AppendAscii(&ftyp, brand);
    return ftyp;
}

void FailRepair(RepairItemReport& report, ResultCode code, std::string message)
{
    report.result = Result::Error(code, std::move(message));
    report.confidence = 0;
}

} // namespace

constexpr std::uint64_t kMdatHeaderSize = 8;

struct AudioRepairFeature::LostM4aHead {
    bool found = false;
    Atom moov;
    std::uint64_t firstChunk = 0;
    std::uint64_t lostMedia = 0; // media bytes inside the overwritten head
};

struct AudioRepairFeature::Mp3Scan {
    FrameStreamRepair stream;
    bool malformedTag = false;
    std::uint64_t start = 0;         // where the frames were looked for
    bool headerFrame = false;        // the first frame is a Xing, Info or VBRI frame
    std::uint64_t declaredFrames = 0; // the audio frames that frame counts, 0 when it counts none
};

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

// Whether the bytes before the first whole frame tell that the head of the
// stream was lost. A frame stream has no start marker of its own, so this
// goes by evidence: a stream begins whole right behind an ID3v2 tag, at the
// encoder's header frame, with nothing in front, or behind zeros or junk
// alone. The start of the file followed by bytes shorter than the stream's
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
    std::uint64_t remnant = start;
    while (remnant < first && bytes[remnant] == 0)
        ++remnant;
    // Zeros overwrite from the start: the remnant may be the rest of a
    // second frame, and the longest frame may be the one lost.
    const std::uint64_t frames = remnant > start ? 2 : 1;
    return remnant < first && first - remnant < frames * scan.longestFrame;
}

// Whether a frame-stream repair lost sound, and whether at the end.
struct SoundLost {
    bool any = false;
    bool atEnd = false;
};

const char* const kDamagedFramesLimitation =
    "damaged parts of the %1 stream were left out; the sound they held is lost";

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

// ---------------------------------------------------------------- reports

RepairItemReport AudioRepairFeature::WriteRepaired(RepairItemReport report, const RepairOptions& options,
                                                   ByteView output, const std::string& format, ResultCode failureCode)
{
    return WriteRepairedPieces(std::move(report), options, {{output.data(), output.size()}}, format, failureCode);
}

RepairItemReport AudioRepairFeature::WriteRepairedPieces(RepairItemReport report, const RepairOptions& options,
                                                         const std::vector<common::OutputPiece>& pieces,
                                                         const std::string& format, ResultCode failureCode)
{
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, {"_repaired", format, true}, pieces, "repaired-audio", format, &artifact,
                                   &error)) {
        FailRepair(report, failureCode, error);
        return report;
    }
    report.primaryArtifact = artifact;
    report.outputSize = artifact.sizeBytes;
    report.outputWritten = true;
    report.result = Result::Ok();
    return report;
}

// ---------------------------------------------------------------- drivers

RepairItemReport AudioRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, kAudioCategory, RepairMode::AnalyzeOnly,
                                   [&](ByteView bytes) {
                                       common::ReportProgress(progress, kAudioCategory, "analyze",
                                                              options.input.path, 1, 2);
                                       return AnalyzeBytes(options, bytes);
                                   });
}

RepairItemReport AudioRepairFeature::Repair(const RepairOptions& options, IProgress* progress) const
{
    return common::SettleOutcome(RepairUnchecked(options, progress), options,
                                 [this](const RepairOptions& check) { return Analyze(check, nullptr); }, progress);
}

RepairItemReport AudioRepairFeature::RepairUnchecked(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, kAudioCategory, options.mode, [&](ByteView bytes) {
        if (common::Cancelled(progress)) {
            RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
            report.result = Result::Error(ResultCode::Cancelled, "audio repair cancelled");
            return report;
        }
        common::ReportProgress(progress, kAudioCategory, "repair", options.input.path, 1, 2);
        return RepairBytes(options, bytes);
    });
}

bool AudioRepairFeature::IsAudioFormat(const std::string& token)
{
    return token == "mp3" || token == "m4a" || token == "aac" || token == "wav" || token == "ogg" || token == "flac";
}

std::string AudioRepairFeature::FormatKey(const RepairOptions& options, ByteView bytes)
{
    const std::filesystem::path path(options.input.path);
    const std::string detected = common::DetectFormat(path, bytes);
    // An ID3v2 tag is read as the start of an MP3; ADTS streams carry one
    // too. An MP3 header never passes for an ADTS one (its layer would be
    // the reserved one), so ADTS frames right behind the tag tell.
    bool malformed = false;
    const std::uint64_t tagEnd = Id3v2End(bytes, &malformed);
    FrameInfo frame, next;
    if (detected == "mp3" && tagEnd != 0 && FrameFits(bytes, tagEnd, ParseAacAdtsFrame, &frame) &&
        ParseAacAdtsFrame(bytes, tagEnd + frame.frameLength, &next))
        return "aac";
    return IsAudioFormat(detected) ? detected : common::ExtensionLower(path);
}

// ADTS frames, behind an ID3v2 tag that is kept as the MP3 scan keeps it.
FrameStreamRepair AudioRepairFeature::ScanAdts(ByteView bytes, bool collect)
{
    bool malformed = false;
    const std::uint64_t tagEnd = Id3v2End(bytes, &malformed);
    return ScanFrames(bytes, tagEnd, tagEnd, ParseAacAdtsFrame, collect);
}

RepairItemReport AudioRepairFeature::AnalyzeBytes(const RepairOptions& options, ByteView bytes) const
{
    const std::string key = FormatKey(options, bytes);
    if (key == "mp3")
        return AnalyzeMp3(options, bytes);
    if (key == "aac")
        return AnalyzeAac(options, bytes);
    if (key == "ogg")
        return AnalyzeOgg(options, bytes);
    if (key == "wav")
        return AnalyzeWav(options, bytes);
    if (key == "flac")
        return AnalyzeFlac(options, bytes);
    if (key == "m4a")
        return AnalyzeM4aChain(options, bytes);
    return UnsupportedAudio(options, bytes);
}

RepairItemReport AudioRepairFeature::RepairBytes(const RepairOptions& options, ByteView bytes) const
{
    const std::string key = FormatKey(options, bytes);
    if (key == "mp3")
        return RepairMp3(options, bytes);
    if (key == "aac")
        return RepairAac(options, bytes);
    if (key == "ogg")
        return RepairOgg(options, bytes);
    if (key == "wav")
        return RepairWav(options, bytes);
    if (key == "flac")
        return RepairFlac(options, bytes);
    if (key == "m4a")
        return RepairM4a(options, bytes);
    return UnsupportedAudio(options, bytes);
}

RepairItemReport AudioRepairFeature::AnalyzeM4aChain(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport m4a = AnalyzeM4a(options, bytes);
    if (m4a.result.ok)
        return m4a;
    if (const LostM4aHead head = FindLostM4aHead(bytes); head.found)
        return LostM4aHeadReport(options, bytes, head);
    RepairItemReport aac = AnalyzeAac(options, bytes);
    if (aac.result.ok && FramesFillFile(bytes, false)) {
        aac.limitations.push_back(kAacFallbackText);
        return aac;
    }
    RepairItemReport mp3 = AnalyzeMp3(options, bytes);
    if (mp3.result.ok && FramesFillFile(bytes, true)) {
        mp3.limitations.push_back(kMp3FallbackText);
        return mp3;
    }
    return m4a;
}

RepairItemReport AudioRepairFeature::UnsupportedAudio(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "audio repair supports MP3, M4A, FLAC, AAC, WAV and OGG", 0, 0, false, 1.0);
    report.result = Result::Error(ResultCode::AudioUnsupported, "unsupported audio format");
    return report;
}

// ---------------------------------------------------------------- frames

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

const char* const kAacCutLimitation =
    "the AAC ADTS stream was cut short; it now ends with its last whole frame and the audio after it is lost";
const char* const kMp3CutLimitation =
    "the MP3 stream was cut short; it now ends with its last whole frame and the audio after it is lost";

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

// ---------------------------------------------------------------- Ogg

std::uint32_t AudioRepairFeature::OggPageChecksum(const std::uint8_t* page, std::uint64_t length)
{
    static const std::uint8_t kZeroField[4] = {0, 0, 0, 0};
    if (length < 26)
        return OggCrcUpdate(0, page, length);
    std::uint32_t crc = OggCrcUpdate(0, page, 22);
    crc = OggCrcUpdate(crc, kZeroField, 4);
    return OggCrcUpdate(crc, page + 26, length - 26);
}

namespace {

// The length of the page at b by its header, 0 when the header is no page's
// or the page runs past the end.
std::uint64_t OggPageLength(ByteView bytes, std::uint64_t b)
{
    if (!Fits(bytes, b, 27) || bytes[b + 4] != 0)
        return 0;
    const std::uint64_t segments = bytes[b + 26];
    if (!Fits(bytes, b, 27 + segments))
        return 0;
    std::uint64_t length = 27 + segments;
    for (std::uint64_t i = 0; i < segments; ++i)
        length += bytes[b + 27 + i];
    return Fits(bytes, b, length) ? length : 0;
}

// A page that lost bytes reaches into the page after it and hides its
// capture pattern: where a page whose checksum holds begins inside
// [from, limit), npos when none does. A few candidates are tried, so a
// page full of false patterns costs little.
std::uint64_t WholeOggPageInside(ByteView bytes, std::uint64_t from, std::uint64_t limit)
{
    const ByteBuffer capture = TextBytes("OggS");
    int tries = 8;
    for (std::uint64_t at = binary::FindBytes(bytes, capture, from); at != npos && at < limit && tries-- > 0;
         at = binary::FindBytes(bytes, capture, at + 1)) {
        const std::uint64_t length = OggPageLength(bytes, at);
        if (length != 0 && AudioRepairFeature::OggPageChecksum(bytes.data() + at, length) ==
                               binary::ReadLe32(bytes, at + 22))
            return at;
    }
    return npos;
}

} // namespace

std::vector<OggPage> AudioRepairFeature::ScanOggPages(ByteView bytes)
{
    std::vector<OggPage> pages;
    const ByteBuffer capture = TextBytes("OggS");
    for (std::uint64_t from = 0;;) {
        const std::uint64_t b = binary::FindBytes(bytes, capture, from);
        if (b == npos)
            break;
        std::uint64_t length = OggPageLength(bytes, b);
        if (length == 0)
            break;
        const std::uint32_t checksum = OggPageChecksum(bytes.data() + b, length);
        const bool valid = checksum == binary::ReadLe32(bytes, b + 22);
        if (!valid)
            if (const std::uint64_t next = WholeOggPageInside(bytes, b + 1, b + length); next != npos)
                length = next - b;
        pages.push_back(OggPage{b, length, valid, checksum});
        from = b + length;
    }
    return pages;
}

RepairItemReport AudioRepairFeature::OggReport(const RepairOptions& options, ByteView bytes,
                                               const std::vector<OggPage>& pages) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "ogg";
    if (pages.empty()) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "Ogg page capture pattern was not found", 0, 0, false,
                   0.95);
        report.result = Result::Error(ResultCode::OggPagesMissing, "Ogg pages not found");
        return report;
    }
    if (pages.front().offset > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before first Ogg page", 0,
                   pages.front().offset, true, 0.9);
    // The first page of a stream carries its codec's identification header;
    // without it no player can open what follows.
    const auto firstGood =
        std::find_if(pages.begin(), pages.end(), [](const OggPage& page) { return page.checksumValid; });
    if (firstGood == pages.end() || (bytes[firstGood->offset + 5] & kOggBeginsStream) == 0) {
        AddFinding(report, Kind::MissingHeader, Severity::Error,
                   "the Ogg stream's first page is missing or damaged, so its codec headers are lost", 0, 0, false,
                   0.95);
        report.result = Result::Error(ResultCode::OggPagesMissing,
                                      "Ogg stream's first page is lost; its codec headers cannot be restored");
        return report;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const OggPage& page = pages[i];
        if (!page.checksumValid)
            AddFinding(report, Kind::InvalidChecksum, Severity::Warning, "Ogg page checksum is invalid",
                       page.offset + 22, 4, true, 0.9);
        const std::uint64_t end = page.offset + page.length;
        if (i + 1 < pages.size() && pages[i + 1].offset > end)
            AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                       "invalid bytes between Ogg pages can be dropped", end, pages[i + 1].offset - end, true, 0.84);
    }
    const std::uint64_t end = pages.back().offset + pages.back().length;
    if (end < bytes.size())
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "truncated tail after the last complete Ogg page",
                   end, bytes.size() - end, true, 0.86);
    report.confidence = report.findings.empty() ? 1.0 : 0.82;
    return report;
}

RepairItemReport AudioRepairFeature::AnalyzeOgg(const RepairOptions& options, ByteView bytes) const
{
    return OggReport(options, bytes, ScanOggPages(bytes));
}

namespace {

enum class OggCodec { Other, Vorbis, Opus };

std::uint64_t OggPayload(ByteView bytes, const OggPage& page)
{
    return page.offset + 27 + bytes[page.offset + 26];
}

OggCodec OggCodecOf(ByteView bytes, const OggPage& first)
{
    const std::uint64_t at = OggPayload(bytes, first);
    if (Fits(bytes, at, 7) && std::memcmp(bytes.data() + at, "\x01vorbis", 7) == 0)
        return OggCodec::Vorbis;
    if (Fits(bytes, at, 8) && std::memcmp(bytes.data() + at, "OpusHead", 8) == 0)
        return OggCodec::Opus;
    return OggCodec::Other;
}

// How many pages from the first carry the codec's header packets (Vorbis
// three, Opus two), counted by the pages' lacing; 1 for another codec, whose
// headers are not known here.
std::size_t OggHeaderPages(ByteView bytes, const std::vector<OggPage>& pages, OggCodec codec)
{
    const std::uint64_t headers = codec == OggCodec::Vorbis ? 3 : codec == OggCodec::Opus ? 2 : 0;
    std::uint64_t packets = 0;
    for (std::size_t i = 0; i < pages.size() && packets < headers; ++i) {
        const std::uint64_t at = pages[i].offset;
        for (std::uint8_t k = 0; k < bytes[at + 26]; ++k)
            packets += bytes[at + 27 + k] < 255 ? 1 : 0;
        if (packets >= headers)
            return i + 1;
    }
    return headers == 0 ? 1 : pages.size();
}

// A packet that starts in a page, as its codec frames an audio packet:
// Vorbis audio packets start with a clear type bit; an Opus packet's TOC
// byte gives a frame layout its length must fit.
bool PacketFramingFits(OggCodec codec, const std::uint8_t* packet, std::uint64_t length, bool whole)
{
    if (length == 0)
        return codec == OggCodec::Opus ? false : true;
    if (codec == OggCodec::Vorbis)
        return (packet[0] & 1) == 0;
    switch (packet[0] & 3) {
    case 1: return !whole || (length - 1) % 2 == 0;
    case 2: return length >= 2;
    case 3: return length >= 2 && (packet[1] & 0x3F) >= 1 && (packet[1] & 0x3F) <= 48;
    default: return true;
    }
}

// Whether a page whose checksum fails still fits its stream: the same
// serial, the next sequence number, a granule position between its
// neighbours', a continuation flag that matches the page before, and packets
// framed as the stream's codec frames them. Such a page most likely lost
// only its checksum; its audio is kept.
bool OggPageFitsItsStream(ByteView bytes, const std::vector<OggPage>& pages, std::size_t i, OggCodec codec)
{
    if (codec == OggCodec::Other || i == 0 || !pages[i - 1].checksumValid ||
        (i + 1 < pages.size() && !pages[i + 1].checksumValid) || OggPageLength(bytes, pages[i].offset) != pages[i].length)
        return false;
    const std::uint64_t at = pages[i].offset, before = pages[i - 1].offset;
    const auto serial = [&](std::uint64_t page) { return binary::ReadLe32(bytes, page + 14); };
    const auto sequence = [&](std::uint64_t page) { return binary::ReadLe32(bytes, page + 18); };
    const auto granule = [&](std::uint64_t page) {
        return std::int64_t(std::uint64_t(binary::ReadLe32(bytes, page + 6)) |
                            (std::uint64_t(binary::ReadLe32(bytes, page + 10)) << 32));
    };
    if (serial(at) != serial(before) || sequence(at) != sequence(before) + 1)
        return false;
    const std::int64_t own = granule(at);
    if (own != -1 && granule(before) != -1 && own < granule(before))
        return false;
    if (i + 1 < pages.size()) {
        const std::uint64_t after = pages[i + 1].offset;
        if (serial(after) != serial(at) || sequence(after) != sequence(at) + 1)
            return false;
        if (own != -1 && granule(after) != -1 && granule(after) < own)
            return false;
    }
    const std::uint8_t beforeSegments = bytes[before + 26];
    const bool beforeOpen = beforeSegments > 0 && bytes[before + 27 + beforeSegments - 1] == 255;
    if (((bytes[at + 5] & 1) != 0) != beforeOpen)
        return false;
    // Packets that start in this page.
    const std::uint8_t segments = bytes[at + 26];
    std::uint64_t data = OggPayload(bytes, pages[i]);
    bool starting = !beforeOpen;
    std::uint64_t packetStart = data, packetLength = 0;
    for (std::uint8_t k = 0; k < segments; ++k) {
        const std::uint8_t lace = bytes[at + 27 + k];
        packetLength += lace;
        if (lace < 255) {
            if (starting && !PacketFramingFits(codec, bytes.data() + packetStart, packetLength, true))
                return false;
            starting = true;
            packetStart += packetLength;
            packetLength = 0;
        }
    }
    return !starting || packetLength == 0 ||
           PacketFramingFits(codec, bytes.data() + packetStart, packetLength, false);
}

const char* const kOggLinkLost =
    "a chained Ogg stream that can no longer be decoded was left out whole; the audio it held is lost";

// One logical stream of a chained Ogg file: its pages, in file order, the
// codec its first page names and how many pages carry its headers.
struct OggLink {
    std::uint32_t serial = 0;
    std::vector<OggPage> pages;
    std::vector<std::size_t> index; // of each page in the whole file
    OggCodec codec = OggCodec::Other;
    std::size_t headerPages = 1;
    bool begins = false; // its first page is the one that begins the stream
};

std::vector<OggLink> OggLinks(ByteView bytes, const std::vector<OggPage>& pages)
{
    std::vector<OggLink> links;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::uint32_t serial = binary::ReadLe32(bytes, pages[i].offset + 14);
        auto link = std::find_if(links.begin(), links.end(), [&](const OggLink& l) { return l.serial == serial; });
        if (link == links.end()) {
            link = links.insert(links.end(), OggLink{});
            link->serial = serial;
            link->begins = (bytes[pages[i].offset + 5] & 0x02) != 0;
        }
        link->pages.push_back(pages[i]);
        link->index.push_back(i);
    }
    for (OggLink& link : links) {
        link.codec = OggCodecOf(bytes, link.pages.front());
        link.headerPages = OggHeaderPages(bytes, link.pages, link.codec);
    }
    return links;
}

} // namespace

RepairItemReport AudioRepairFeature::RepairOgg(const RepairOptions& options, ByteView bytes) const
{
    const std::vector<OggPage> pages = ScanOggPages(bytes);
    RepairItemReport report = OggReport(options, bytes, pages);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    // A page whose checksum fails holds damaged bytes: stamping a fresh
    // checksum on it would hand them to the decoder as good. It is left out;
    // decoders carry on over a missing page. The kept pages are written
    // straight from the input.
    // A page that fits its stream in every other way is kept with its
    // checksum written again (a copy of it, since the input stays as it is).
    std::vector<common::OutputPiece> output;
    std::deque<ByteBuffer> restamped;
    const OggCodec codec = OggCodecOf(bytes, pages.front());
    // The codec's headers set up the decoder for every page after them: a
    // header page whose checksum fails cannot be trusted, nor mended.
    const std::size_t headerPages = OggHeaderPages(bytes, pages, codec);
    if (std::any_of(pages.begin(), pages.begin() + std::ptrdiff_t(headerPages),
                    [](const OggPage& page) { return !page.checksumValid; })) {
        FailRepair(report, ResultCode::OggPagesMissing,
                   "the Ogg stream's codec headers are damaged; they cannot be restored");
        return report;
    }
    // A later stream of a chain whose headers are lost or damaged cannot be
    // decoded; one that has no audio page left holds nothing to play, and
    // decoders refuse the stream that follows a chained one with no audio.
    std::vector<bool> leftOut(pages.size(), false);
    const std::vector<OggLink> links = OggLinks(bytes, pages);
    for (std::size_t l = 1; l < links.size(); ++l) {
        const OggLink& link = links[l];
        const bool headersLost =
            !link.begins || std::any_of(link.pages.begin(), link.pages.begin() + std::ptrdiff_t(link.headerPages),
                                        [](const OggPage& page) { return !page.checksumValid; });
        for (std::size_t k = 0; k < link.pages.size(); ++k)
            leftOut[link.index[k]] = headersLost;
    }
    for (const OggLink& link : links) {
        const bool audioLeft = std::any_of(link.index.begin() + std::ptrdiff_t(link.headerPages), link.index.end(),
                                           [&](std::size_t i) {
                                               return !leftOut[i] && (pages[i].checksumValid ||
                                                                      OggPageFitsItsStream(bytes, pages, i, codec));
                                           });
        if (!audioLeft && link.pages.size() > link.headerPages && links.size() > 1)
            for (const std::size_t i : link.index)
                leftOut[i] = true;
    }
    std::uint64_t all = 0, dropped = 0, audioPages = 0, linkPages = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const OggPage& page = pages[i];
        all += page.length;
        if (leftOut[i]) {
            (page.checksumValid ? linkPages : dropped) += 1;
        } else if (page.checksumValid) {
            audioPages += i >= headerPages ? 1 : 0;
            AppendRange(&output, bytes, page.offset, page.length);
        } else if (OggPageFitsItsStream(bytes, pages, i, codec)) {
            ByteBuffer& copy = restamped.emplace_back(bytes.begin() + std::ptrdiff_t(page.offset),
                                                      bytes.begin() + std::ptrdiff_t(page.offset + page.length));
            for (int b = 0; b < 4; ++b)
                copy[22 + b] = std::uint8_t(page.checksum >> (8 * b));
            output.push_back({copy.data(), copy.size()});
            ++audioPages;
            AddFinding(report, Kind::InvalidChecksum, Severity::Info,
                       "Ogg page checksum was written again; the page fits its stream, so its audio is kept",
                       page.offset + 22, 4, true, 0.8);
        } else {
            ++dropped;
        }
    }
    // Audio there was (pages behind the headers, or a page cut short), and
    // none of it is left: the output would play nothing.
    const bool cutShort = pages.back().offset + pages.back().length < bytes.size();
    if (audioPages == 0 && (headerPages < pages.size() || cutShort)) {
        FailRepair(report, ResultCode::OggPagesMissing, "no whole Ogg audio page is left");
        return report;
    }
    if (const std::uint64_t outside = bytes.size() - all)
        AddAction(report, "rewrite-ogg-pages", "dropped garbage or truncated bytes outside complete Ogg pages",
                  outside);
    if (pages.back().offset + pages.back().length < bytes.size())
        common::MarkPartial(report, "the Ogg stream was cut short; audio after its last whole page is lost");
    if (!restamped.empty()) {
        AddAction(report, "restamp-ogg-checksums", "wrote again the checksum of Ogg pages that fit their stream",
                  restamped.size());
        // A failed checksum cannot tell a damaged checksum from damaged
        // audio: the audio is kept, and the repair does not claim it whole.
        common::MarkPartial(report, "Ogg pages whose checksum failed were kept with a new checksum; their audio is "
                                    "as stored and may hold errors");
    }
    if (dropped) {
        AddAction(report, "drop-bad-ogg-pages", "dropped Ogg pages whose checksum failed", dropped);
        common::MarkPartial(report, "Ogg pages whose checksum failed were dropped; the audio they held is lost");
    }
    if (linkPages) {
        AddAction(report, "drop-ogg-chain-link", "left out a chained Ogg stream that can no longer be decoded",
                  linkPages);
        common::MarkPartial(report, kOggLinkLost);
    }
    return WriteRepairedPieces(std::move(report), options, output, "ogg", ResultCode::OggWriteFailed);
}

// ---------------------------------------------------------------- WAV

std::uint64_t AudioRepairFeature::FindWaveStart(ByteView bytes)
{
    const ByteBuffer riff = TextBytes("RIFF");
    for (std::uint64_t at = binary::FindBytes(bytes, riff, 0); at != npos; at = binary::FindBytes(bytes, riff, at + 1))
        if (Fits(bytes, at, 12) && binary::ReadAscii(bytes, at + 8, 4) == "WAVE")
            return at;
    return npos;
}

RepairItemReport AudioRepairFeature::AnalyzeWav(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "wav";
    const std::uint64_t c = FindWaveStart(bytes);
    if (c == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "RIFF/WAVE header was not found", 0, 0, false, 0.98);
        report.result = Result::Error(ResultCode::WavHeaderMissing, "WAV header not found");
        return report;
    }
    if (c > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before RIFF/WAVE header", 0, c,
                   true, 0.9);
    const std::uint64_t remaining = bytes.size() - c;
    const std::uint64_t expected = remaining <= 8 ? 0 : std::min<std::uint64_t>(remaining - 8, 0xFFFFFFFFu);
    if (binary::ReadLe32(bytes, c + 4) != expected)
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "RIFF size does not match available file bytes",
                   c + 4, 4, true, 0.9);

    const RiffWalk walk = WalkRiffChunks(bytes, c);
    bool formatSeen = false, dataFound = false;
    const RiffChunkRecord *format = nullptr, *data = nullptr;
    for (const RiffChunkRecord& chunk : walk.chunks) {
        if (chunk.id == "fmt " && chunk.payload >= 16)
            format = &chunk;
        else if (chunk.id == "data")
            data = &chunk;
        if (chunk.overran) {
            AddFinding(report, Kind::TruncatedData, Severity::Warning,
                       "WAV chunk size overruns file and can be clamped: " + chunk.id, chunk.offset, chunk.declared,
                       true, 0.9);
            if (chunk.id == "data")
                dataFound = chunk.payload >= 1;
            continue;
        }
        formatSeen = formatSeen || chunk.id == "fmt ";
        dataFound = dataFound || chunk.id == "data";
    }
    if (walk.invalidMarkerAt != npos)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "invalid WAV chunk marker", walk.invalidMarkerAt,
                   4, true, 0.82);
    if (!formatSeen)
        AddFinding(report, Kind::MissingMetadata, Severity::Warning,
                   "WAV fmt chunk is missing and can be borrowed from a sample file", 0, 0,
                   !options.sample.path.empty(), 0.9);
    if (!dataFound) {
        AddFinding(report, Kind::MissingScan, Severity::Error, "WAV data chunk was not found", 0, 0, false, 0.96);
        report.result = Result::Error(ResultCode::WavDataMissing, "WAV data chunk not found");
        return report;
    }
    if (format && data && !data->overran) {
        const std::uint64_t end = data->offset + 8 + data->payload;
        if (const std::uint64_t partial = PartialWavBlock(bytes.subspan(format->offset + 8, format->payload),
                                                          data->payload))
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "WAV audio data ends inside a sample frame",
                       end - partial, partial, true, 0.9);
    }
    report.confidence = report.findings.empty() ? 1.0 : 0.84;
    return report;
}

RepairItemReport AudioRepairFeature::RepairWav(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeWav(options, bytes);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t s = FindWaveStart(bytes);
    const RiffWalk walk = WalkRiffChunks(bytes, s);
    std::optional<WavChunk> format, data;
    std::vector<WavChunk> others;
    std::uint64_t missing = 0;
    for (const RiffChunkRecord& record : walk.chunks) {
        const WavChunk chunk{record.id, {bytes.data() + record.offset + 8, std::size_t(record.payload)},
                             record.overran};
        missing += record.declared - record.payload;
        if (record.id == "fmt " && record.payload >= 16)
            format = chunk;
        else if (record.id == "data")
            data = chunk;
        else if (record.id != "RIFF")
            others.push_back(chunk);
    }
    const std::uint64_t tail = walk.invalidMarkerAt == npos ? 0 : bytes.size() - walk.invalidMarkerAt;

    ByteBuffer sample;
    if (!format && !options.sample.path.empty()) {
        std::string ignored;
        sample = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &ignored);
        const std::span<const std::uint8_t> borrowed = FindSampleFormatChunk(sample);
        if (!borrowed.empty()) {
            format = WavChunk{"fmt ", borrowed, false};
            report.sampleUsed = true;
            AddAction(report, "borrow-wav-fmt", "borrowed WAV fmt chunk from sample audio", borrowed.size());
        }
    }
    if (!format || !data || data->bytes.empty()) {
        FailRepair(report, ResultCode::WavUnrepairable, "WAV repair requires fmt and data chunks");
        return report;
    }
    // A sound file stays as its producer wrote it: the chunk order of a
    // rebuild would change it without mending anything.
    if (!report.sampleUsed && std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage))
        return WriteRepairedPieces(std::move(report), options, {{bytes.data(), bytes.size()}}, "wav",
                                   ResultCode::WavWriteFailed);
    // A cut data chunk ends inside a sample frame; players need whole frames.
    if (const std::uint64_t partFrame = PartialWavBlock(format->bytes, data->bytes.size())) {
        data->bytes = data->bytes.first(data->bytes.size() - partFrame);
        missing += partFrame;
        if (data->bytes.empty()) {
            FailRepair(report, ResultCode::WavUnrepairable, "WAV data chunk holds no whole sample frame");
            return report;
        }
    }
    if (data->truncated)
        common::MarkPartial(report, "the WAV audio data was cut short; sound after the cut is lost");

    RiffPieces body;
    body.AppendChunk(*format);
    for (const WavChunk& chunk : others)
        if (chunk.id != "fmt " && chunk.id != "data")
            body.AppendChunk(chunk);
    body.AppendChunk(*data);
    ByteBuffer riff;
    binary::AppendAscii(&riff, "RIFF");
    binary::WriteLe32(&riff, std::uint32_t(std::min<std::uint64_t>(4 + body.Size(), 0xFFFFFFFFu)));
    binary::AppendAscii(&riff, "WAVE");
    std::vector<common::OutputPiece> pieces{{riff.data(), riff.size()}};
    pieces.insert(pieces.end(), body.Pieces().begin(), body.Pieces().end());
    const std::uint64_t outputSize = riff.size() + body.Size();

    if (s)
        AddAction(report, "trim-wav-prefix", "removed bytes before RIFF/WAVE header", s);
    AddAction(report, "rewrite-wav-riff", "rewrote RIFF and WAV chunk sizes", outputSize);
    if (tail + missing)
        AddAction(report, "drop-invalid-wav-tail", "removed invalid or truncated WAV chunk tail", tail + missing);
    return WriteRepairedPieces(std::move(report), options, pieces, "wav", ResultCode::WavWriteFailed);
}

// ---------------------------------------------------------------- FLAC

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

constexpr std::uint8_t kFlacSeekTable = 3;
constexpr std::uint8_t kFlacPadding = 1;
constexpr std::uint8_t kFlacComment = 4;

// Whether a block's own lengths add up: a comment block's vendor string and
// comments fill no more than the block, a seek table holds whole points.
// FLAC decoders refuse the stream at a block that fails.
bool FlacBlockHolds(ByteView bytes, std::uint64_t payload, std::uint64_t length, std::uint8_t type)
{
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
    return at <= end;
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

// The frames after the metadata, held to STREAMINFO; when none agrees with
// it but the frames state their own shape, STREAMINFO is what is damaged.
AudioRepairFeature::FlacFramesRead AudioRepairFeature::ReadFlacFrames(ByteView bytes, std::uint64_t audioStart,
                                                                      std::uint64_t marker)
{
    FlacFramesRead read;
    read.walked = true;
    read.walk = flac::WalkFrames(bytes, audioStart, flac::ReadStreamInfo(bytes, marker + 8));
    if (read.walk.frames.empty() && audioStart < bytes.size())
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
        if (!FlacBlockHolds(bytes, p + 4, length, type))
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
        if (FlacBlockHolds(bytes, p + 4, length, header & 0x7F))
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

// ---------------------------------------------------------------- M4A

std::vector<Atom> AudioRepairFeature::ParseAtoms(ByteView bytes, std::uint64_t start, std::uint64_t end)
{
    std::vector<Atom> atoms;
    const std::uint64_t limit = std::min<std::uint64_t>(end, bytes.size());
    for (std::uint64_t p = start; p <= limit && limit - p >= 8;) {
        const Atom atom = ReadAtom(bytes, p, limit);
        if (!atom.valid)
            break;
        // A moov cut inside its tracks is no index at all.
        if (!(atom.type == "moov" && MoovIndexCut(bytes, atom)))
            atoms.push_back(atom);
        const std::uint64_t next = atom.offset + atom.size;
        if (next <= p || next > end)
            break;
        p = next;
    }
    return atoms;
}

Atom AudioRepairFeature::FindAtom(const std::vector<Atom>& atoms, const std::string& type)
{
    for (const Atom& atom : atoms)
        if (atom.type == type)
            return atom;
    return Atom{};
}

ByteBuffer AudioRepairFeature::AtomBytes(ByteView bytes, const Atom& atom)
{
    if (!atom.valid || atom.offset >= bytes.size())
        return {};
    return binary::Slice(bytes, atom.offset, atom.size);
}

bool AudioRepairFeature::PatchChunkOffsetTables(ByteBuffer* bytes, std::uint64_t begin, std::uint64_t end,
                                                std::uint64_t oldBase, std::uint64_t newBase, std::uint64_t* count)
{
    return PatchChunkOffsetsAt(bytes, begin, end, oldBase, newBase, count, 0);
}

bool AudioRepairFeature::PatchChunkOffsetsAt(ByteBuffer* bytes, std::uint64_t begin, std::uint64_t end,
                                             std::uint64_t oldBase, std::uint64_t newBase, std::uint64_t* count,
                                             int depth)
{
    ByteBuffer& b = *bytes;
    const std::uint64_t limit = std::min<std::uint64_t>(end, b.size());
    for (std::uint64_t a = begin; a <= limit && limit - a >= 8;) {
        const Atom atom = ReadAtom(b, a, limit);
        if (!atom.valid)
            break;
        const std::uint64_t q = atom.offset + atom.headerSize;
        const std::uint64_t e = atom.offset + atom.size;
        const bool wide = atom.type == "co64";
        if ((atom.type == "stco" || wide) && e >= q && e - q >= 8) {
            const std::uint64_t n = binary::ReadBe32(b, q + 4);
            const std::uint64_t width = wide ? 8 : 4;
            std::uint64_t at = q + 8;
            for (std::uint64_t i = 0; i < n && e - at >= width; ++i, at += width) {
                const std::uint64_t v = wide ? binary::ReadBe64(b, at) : binary::ReadBe32(b, at);
                if (v < oldBase)
                    continue;
                const std::uint64_t moved = v - oldBase + newBase;
                if (wide) {
                    binary::OverwriteBe64(&b, at, moved);
                } else {
                    if (moved > 0xFFFFFFFFu)
                        return false;
                    binary::OverwriteBe32(&b, at, std::uint32_t(moved));
                }
                ++*count;
            }
        } else if (IsM4aContainerAtom(atom.type) && depth < kMaxAtomDepth) {
            const std::uint64_t inner = q + (atom.type == "meta" ? 4 : 0);
            if (!PatchChunkOffsetsAt(bytes, inner, e, oldBase, newBase, count, depth + 1))
                return false;
        }
        if (atom.offset + atom.size <= a)
            break;
        a = atom.offset + atom.size;
    }
    return true;
}

namespace {

// Where the M4A file starts: 0, or after junk or zeros in front of it, the
// first "ftyp" atom from which the atoms lead to media data. The file's
// chunk offsets count from there.
std::uint64_t M4aStart(ByteView bytes)
{
    if (AudioRepairFeature::FindAtom(AudioRepairFeature::ParseAtoms(bytes, 0, bytes.size()), "mdat").valid)
        return 0;
    const ByteBuffer ftyp = TextBytes("ftyp");
    for (std::uint64_t at = binary::FindBytes(bytes, ftyp, 4); at != npos;
         at = binary::FindBytes(bytes, ftyp, at + 1)) {
        const ByteView file = bytes.subspan(at - 4);
        const std::vector<Atom> atoms = AudioRepairFeature::ParseAtoms(file, 0, file.size());
        if (!atoms.empty() && atoms.front().type == "ftyp" && !atoms.front().clamped &&
            AudioRepairFeature::FindAtom(atoms, "mdat").valid)
            return at - 4;
    }
    return 0;
}

// Zeros in runs of at least this many bytes are wiped storage, not
// compressed sound: no encoder writes a frame, let alone a run of them, as
// zeros (silence included).
constexpr std::uint64_t kWipedRun = 4096;

std::uint64_t ZeroedMediaBytes(ByteView bytes, const Atom& mdat)
{
    std::uint64_t zeroed = 0, run = 0;
    const std::uint64_t end = std::min<std::uint64_t>(mdat.offset + mdat.size, bytes.size());
    for (std::uint64_t at = mdat.offset + mdat.headerSize; at < end; ++at) {
        if (bytes[at] == 0) {
            ++run;
            continue;
        }
        zeroed += run >= kWipedRun ? run : 0;
        run = 0;
    }
    return zeroed + (run >= kWipedRun ? run : 0);
}

} // namespace

RepairItemReport AudioRepairFeature::AnalyzeM4a(const RepairOptions& options, ByteView whole) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, whole);
    report.format = "m4a";
    const std::uint64_t start = M4aStart(whole);
    if (start)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before the M4A ftyp atom", 0,
                   start, true, 0.9);
    const ByteView bytes = whole.subspan(start);
    const std::vector<Atom> atoms = ParseAtoms(bytes, 0, bytes.size());
    const Atom moov = FindAtom(atoms, "moov");
    const Atom mdat = FindAtom(atoms, "mdat");
    if (!FindAtom(atoms, "ftyp").valid)
        AddFinding(report, Kind::MissingHeader, Severity::Warning, "M4A ftyp atom is missing", 0, 0, true, 0.8);
    if (!moov.valid)
        AddFinding(report, Kind::MissingMetadata, Severity::Warning,
                   "M4A moov atom is missing; a sample file can provide metadata", 0, 0, !options.sample.path.empty(),
                   0.9);
    if (!mdat.valid) {
        AddFinding(report, Kind::MissingScan, Severity::Error, "M4A mdat audio payload atom was not found", 0, 0, false,
                   0.96);
        report.result = Result::Error(ResultCode::M4aUnrepairable, "M4A mdat atom not found");
        return report;
    }
    for (const Atom& atom : atoms)
        if (atom.clamped)
            AddFinding(report, Kind::TruncatedData, Severity::Warning,
                       "M4A atom size overran file and can be clamped: " + atom.type, start + atom.offset, atom.size,
                       true, 0.84);
    if (const std::uint64_t zeroed = ZeroedMediaBytes(bytes, mdat))
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "part of the M4A audio data is zeroed",
                   start + mdat.offset + mdat.headerSize, zeroed, false, 0.8);
    // AAC frames have no headers: bytes put into or taken out of the media
    // data show only as frames that no longer start where the index says.
    if (moov.valid && !moov.clamped && !mdat.clamped && FirstMisplacedAacSample(bytes, AtomBytes(bytes, moov)))
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, common::kMediaDataShifted,
                   start + mdat.offset, mdat.size, false, 0.85);
    if (moov.valid && mdat.offset < moov.offset)
        AddFinding(report, Kind::None, Severity::Info, "M4A moov atom can be moved before mdat",
                   start + moov.offset, moov.size, true, 0.7);
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

// Whether the frames of a stream found in an M4A file that has no usable
// container are its sound: they fill most of the file. Compressed audio
// inside a container holds sync patterns by chance; a handful of such
// "frames" is no sound at all.
bool AudioRepairFeature::FramesFillFile(ByteView bytes, bool mp3)
{
    const FrameStreamRepair scan =
        mp3 ? ScanMp3(bytes, false).stream : ScanAdts(bytes, false);
    const std::uint64_t lost = scan.skippedBytes + scan.droppedBytes + scan.trailingBytes;
    return scan.frames > 0 && lost <= bytes.size() / 2;
}

// An M4A whose head (ftyp and the start of its mdat) was overwritten while
// its moov at the end stayed whole: the media data still lies where the
// moov's chunk offsets name it, so a new ftyp and mdat header in front give
// the file its container back. Media bytes overwritten are lost.
AudioRepairFeature::LostM4aHead AudioRepairFeature::FindLostM4aHead(ByteView bytes)
{
    LostM4aHead head;
    const Atom moov = FindAtomAnywhere(bytes, "moov");
    if (!moov.valid || moov.clamped || moov.offset + moov.size != bytes.size())
        return head;
    const ChunkOffsetBounds chunks =
        FindChunkOffsetBounds(bytes, moov.offset + moov.headerSize, moov.offset + moov.size);
    const std::uint64_t payload = DefaultM4aFtyp().size() + kMdatHeaderSize;
    if (chunks.count == 0 || !chunks.Within(payload, moov.offset))
        return head;
    // What was overwritten reads as one value over and over from the start,
    // through the first atom's header at least; other bytes in front (junk
    // put there) would have moved the media data away from its offsets.
    std::uint64_t run = 0;
    while (run < moov.offset && bytes[run] == bytes[0])
        ++run;
    if (run < kMdatHeaderSize)
        return head;
    head.found = true;
    head.moov = moov;
    head.firstChunk = chunks.low;
    head.lostMedia = run > chunks.low ? run - chunks.low : 0;
    return head;
}

RepairItemReport AudioRepairFeature::LostM4aHeadReport(const RepairOptions& options, ByteView bytes,
                                                       const LostM4aHead& head) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "m4a";
    AddFinding(report, Kind::MissingHeader, Severity::Warning, "M4A ftyp atom is missing", 0, 0, true, 0.8);
    AddFinding(report, Kind::MissingScan, Severity::Warning, "M4A mdat audio payload atom was not found", 0,
               head.moov.offset, true, 0.8);
    report.confidence = 0.7;
    return report;
}

RepairItemReport AudioRepairFeature::RebuildM4aHead(const RepairOptions& options, ByteView bytes,
                                                    const LostM4aHead& head) const
{
    RepairItemReport report = LostM4aHeadReport(options, bytes, head);
    if (options.mode == RepairMode::AnalyzeOnly)
        return report;
    // The payload keeps its place: the chunk offsets stay right as they are.
    const ByteBuffer ftyp = DefaultM4aFtyp();
    ByteBuffer mdatHeader;
    binary::WriteBe32(&mdatHeader, std::uint32_t(head.moov.offset - ftyp.size()));
    binary::AppendAscii(&mdatHeader, "mdat");
    const std::uint64_t payload = ftyp.size() + mdatHeader.size();
    const std::vector<common::OutputPiece> output{{ftyp.data(), ftyp.size()},
                                                  {mdatHeader.data(), mdatHeader.size()},
                                                  {bytes.data() + payload, bytes.size() - payload}};
    AddAction(report, "rebuild-m4a-head", "wrote a new ftyp atom and mdat header in front of the media data",
              payload);
    if (head.lostMedia != 0)
        common::MarkMediaLost(report, "the start of the M4A audio data was overwritten; the sound there is lost",
                             head.lostMedia, head.moov.offset - head.firstChunk);
    return WriteRepairedPieces(std::move(report), options, output, "m4a", ResultCode::M4aNotWritten);
}

RepairItemReport AudioRepairFeature::M4aFallback(const RepairOptions& options, ByteView bytes,
                                                 RepairItemReport m4aReport) const
{
    if (const LostM4aHead head = FindLostM4aHead(bytes); head.found)
        return RebuildM4aHead(options, bytes, head);
    if (FramesFillFile(bytes, false)) {
        RepairItemReport aac = RepairAac(options, bytes);
        if (aac.result.ok) {
            aac.limitations.push_back(kAacFallbackText);
            return aac;
        }
    }
    RepairItemReport mp3 = FramesFillFile(bytes, true) ? RepairMp3(options, bytes) : RepairItemReport{};
    if (mp3.result.ok) {
        mp3.limitations.push_back(kMp3FallbackText);
        return mp3;
    }
    return m4aReport;
}

// Rebuilds the file as ftyp, moov, mdat.
RepairItemReport AudioRepairFeature::RepairM4a(const RepairOptions& options, ByteView input) const
{
    RepairItemReport report = AnalyzeM4a(options, input);
    if (!report.result.ok)
        return M4aFallback(options, input, std::move(report));
    if (options.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t start = M4aStart(input);
    if (start)
        AddAction(report, "trim-m4a-prefix", "removed bytes before the M4A ftyp atom", start);
    const ByteView bytes = input.subspan(start);
    // A moov after its media data is a valid file: one without damage is
    // handed back as it is, unless the sample is to supply its atoms.
    const bool borrow = options.mode == RepairMode::Advanced && !options.sample.path.empty();
    if (!borrow && std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage))
        return WriteRepaired(std::move(report), options, bytes, "m4a", ResultCode::M4aNotWritten);

    const std::vector<Atom> atoms = ParseAtoms(bytes, 0, bytes.size());
    const Atom mdat = FindAtom(atoms, "mdat");
    if (const std::uint64_t zeroed = ZeroedMediaBytes(bytes, mdat))
        common::MarkMediaLost(report, "the sound in the zeroed part of the M4A audio data is lost", zeroed,
                              mdat.size - mdat.headerSize);
    Atom moovAtom = FindAtom(atoms, "moov");
    // A whole index in front of media data that lost bytes (cut short or
    // taken out inside): the frames it names run past the end.
    if (mdat.clamped && moovAtom.valid && !moovAtom.clamped) {
        const std::uint64_t named = MediaBytesNamed(bytes, moovAtom);
        const std::uint64_t present = mdat.size - mdat.headerSize;
        if (named != kNoPosition && named > present)
            common::MarkMediaLost(report, common::kMediaDataShifted, named - present, named);
    }
    ByteBuffer ftyp = AtomBytes(bytes, FindAtom(atoms, "ftyp"));
    ByteBuffer moov = AtomBytes(bytes, moovAtom);
    std::uint64_t mediaStart = mdat.offset + mdat.headerSize;
    if (ftyp.empty()) {
        ftyp = DefaultM4aFtyp();
        AddAction(report, "inject-m4a-ftyp", "injected default M4A ftyp atom", ftyp.size());
    }
    bool borrowedForLack = false;
    if ((moov.empty() || options.mode == RepairMode::Advanced) && !options.sample.path.empty()) {
        std::string ignored;
        const ByteBuffer sample = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &ignored);
        const std::vector<Atom> sampleAtoms = ParseAtoms(sample, 0, sample.size());
        const Atom sampleFtyp = FindAtom(sampleAtoms, "ftyp");
        const Atom sampleMoov = FindAtom(sampleAtoms, "moov");
        const Atom sampleMdat = FindAtom(sampleAtoms, "mdat");
        if (options.mode == RepairMode::Advanced && sampleFtyp.valid) {
            ftyp = AtomBytes(sample, sampleFtyp);
            report.sampleUsed = true;
            AddAction(report, "borrow-m4a-ftyp", "borrowed ftyp atom from sample audio", ftyp.size());
        }
        // A sample's frame table names its own frames: laid over other audio
        // it cuts every frame in the wrong place. It is used only when the
        // frames it names fill this file's media data exactly.
        const bool fits = MediaBytesNamed(sample, sampleMoov) == mdat.size - mdat.headerSize;
        if (sampleMoov.valid && !fits && moov.empty()) {
            FailRepair(report, ResultCode::M4aUnrepairable, kFrameTableMisfitText);
            return report;
        }
        if (sampleMoov.valid && !fits)
            report.limitations.push_back("the sample's frame table does not fit this file's audio; the file's own "
                                         "moov atom was kept");
        borrowedForLack = sampleMoov.valid && moov.empty();
        if (sampleMoov.valid && fits) {
            moov = AtomBytes(sample, sampleMoov);
            moovAtom = sampleMoov;
            mediaStart = sampleMdat.valid ? sampleMdat.offset + sampleMdat.headerSize : 0;
            report.sampleUsed = true;
            AddAction(report, "borrow-m4a-moov", "borrowed moov atom from sample audio", moov.size());
        }
    }

    ByteBuffer mdatHeader = binary::Slice(bytes, mdat.offset, mdat.headerSize);
    if (mdat.headerSize == 8)
        binary::OverwriteBe32(&mdatHeader, 0, std::uint32_t(std::min<std::uint64_t>(mdat.size, 0xFFFFFFFFu)));
    else if (mdat.clamped)
        binary::OverwriteBe64(&mdatHeader, 8, mdat.size);

    // The atoms rebuilt here are small; the media data is written straight
    // from the input.
    std::vector<common::OutputPiece> output{{ftyp.data(), ftyp.size()}};
    // Without a moov no player finds a single frame in the media data:
    // such an output would be handed over for nothing.
    if (moov.empty()) {
        FailRepair(report, ResultCode::M4aUnrepairable,
                   "M4A moov atom is missing; a sample file from the same device is needed");
        return report;
    }
    {
        std::uint64_t count = 0;
        const std::uint64_t newBase = ftyp.size() + moov.size() + mdat.headerSize;
        if (!PatchChunkOffsetTables(&moov, moovAtom.headerSize, moov.size(), mediaStart, newBase, &count)) {
            FailRepair(report, ResultCode::M4aNotWritten, "M4A chunk offsets exceed 32 bits");
            return report;
        }
        // Frames of the same byte total may still lie elsewhere: every frame
        // the borrowed table names must look like an AAC frame where it
        // lands in this file's media data.
        const std::int64_t shift = std::int64_t(mdat.offset + mdat.headerSize) - std::int64_t(newBase);
        if (borrowedForLack && FirstMisplacedAacSample(bytes, moov, shift)) {
            FailRepair(report, ResultCode::M4aUnrepairable, kFrameTableMisfitText);
            return report;
        }
        if (count)
            AddAction(report, "patch-m4a-chunk-offsets", "rewrote M4A stco/co64 chunk offsets", count);
        output.push_back({moov.data(), moov.size()});
    }
    output.push_back({mdatHeader.data(), mdatHeader.size()});
    AppendRange(&output, bytes, mdat.offset + mdat.headerSize, mdat.size - mdat.headerSize);
    AddAction(report, "rewrite-m4a-atoms", "rewrote M4A atom layout as ftyp/moov/mdat",
              ftyp.size() + moov.size() + mdat.size);
    return WriteRepairedPieces(std::move(report), options, output, "m4a", ResultCode::M4aNotWritten);
}

} // namespace data_repair::features
