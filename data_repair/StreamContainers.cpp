#include "StreamContainers.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <vector>

#include "AudioRepairFeature.h"
#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "FormatDetection.h"
#include "RepairReport.h"
#include "VideoReport.h"

namespace data_repair::features {

namespace {

constexpr std::uint64_t kFlvHeaderSize = 9;
constexpr std::uint64_t kFlvTagHeaderSize = 11;
constexpr std::uint64_t kFlvTrailerSize = 4;
constexpr std::uint64_t kKlvKeySize = 16;

using common::AddFinding;

ByteBuffer ByteList(std::initializer_list<std::uint8_t> bytes)
{
    return ByteBuffer(bytes);
}

const ByteBuffer& KlvLabelPrefix()
{
    static const ByteBuffer id = ByteList({0x06, 0x0E, 0x2B, 0x34});
    return id;
}

bool Contains(ByteView bytes, const ByteBuffer& pattern, std::uint64_t from = 0)
{
    return binary::FindBytes(bytes, pattern, from) != binary::npos;
}

// The detected format token, or fallback when detection gives none.
std::string FormatOr(const RepairOptions& options, ByteView bytes, const std::string& fallback)
{
    const std::string format = common::DetectFormat(std::filesystem::path(options.input.path), bytes);
    return format.empty() || format == "unknown" ? fallback : format;
}

std::uint32_t FlvDataSize(ByteView bytes, std::uint64_t tag)
{
    return binary::ReadBe32(bytes, tag) & 0x00FFFFFF;
}

std::uint32_t FlvDataOffset(ByteView bytes)
{
    return binary::ReadBe32(bytes, 5);
}

bool HasFlvSignature(ByteView bytes)
{
    return bytes.size() >= kFlvHeaderSize && bytes[0] == 'F' && bytes[1] == 'L' && bytes[2] == 'V';
}

// The BER length of a unit whose length byte is at position: the value
// length and the field's size; false when it cannot be read.
bool ReadBerLength(ByteView bytes, std::uint64_t position, std::uint64_t& value, std::uint64_t& fieldSize)
{
    const std::uint8_t first = bytes[position];
    if (first < 0x80) {
        value = first;
        fieldSize = 1;
        return true;
    }
    const std::uint64_t m = first & 0x7F;
    if (m < 1 || m > 8 || !binary::Fits(bytes, position, m + 1))
        return false;
    value = 0;
    for (std::uint64_t i = 1; i <= m; ++i)
        value = (value << 8) | bytes[position + i];
    if (m == 8 && value == ~std::uint64_t(0))
        return false;
    fieldSize = m + 1;
    return true;
}

// An EBML element id: 1 to 4 bytes, its length told by the leading zeros of
// the first byte. False when it does not fit or is not a valid id.
bool ReadEbmlId(ByteView bytes, std::uint64_t position, std::uint32_t& id, std::uint64_t& length)
{
    if (position >= bytes.size() || bytes[position] < 0x10)
        return false;
    length = 1;
    while (!(bytes[position] & (0x80 >> (length - 1))))
        ++length;
    if (!binary::Fits(bytes, position, length))
        return false;
    id = 0;
    for (std::uint64_t i = 0; i < length; ++i)
        id = (id << 8) | bytes[position + i];
    return true;
}

constexpr std::uint64_t kEbmlUnknownSize = ~std::uint64_t(0);

// An EBML size field: 1 to 8 bytes; all value bits set means "unknown"
// (kEbmlUnknownSize), as live recorders write it.
bool ReadEbmlSize(ByteView bytes, std::uint64_t position, std::uint64_t& size, std::uint64_t& length)
{
    if (position >= bytes.size() || bytes[position] == 0)
        return false;
    length = 1;
    while (!(bytes[position] & (0x80 >> (length - 1))))
        ++length;
    if (!binary::Fits(bytes, position, length))
        return false;
    const std::uint64_t valueBits = 7 * length;
    const std::uint64_t all = valueBits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << valueBits) - 1;
    size = bytes[position] & (0xFF >> length);
    for (std::uint64_t i = 1; i < length; ++i)
        size = (size << 8) | bytes[position + i];
    if (size == all)
        size = kEbmlUnknownSize;
    return true;
}

constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kCluster = 0x1F43B675;

// The Segment's own children (and a following segment): an element of a
// cluster of unknown size ends where one of these begins.
bool IsSegmentLevel(std::uint32_t id)
{
    switch (id) {
    case kEbmlHeader:
    case kSegment:
    case kCluster:
    case 0x114D9B74: // SeekHead
    case 0x1549A966: // Info
    case 0x1654AE6B: // Tracks
    case 0x1C53BB6B: // Cues
    case 0x1941A469: // Attachments
    case 0x1043A770: // Chapters
    case 0x1254C367: // Tags
        return true;
    default:
        return false;
    }
}

enum class ElementEnd { Whole, Cut, Invalid };

// The elements a cluster holds: anything else read inside one is bytes
// that are no element (data shifted by bytes lost or put in).
bool IsClusterChild(std::uint32_t id)
{
    switch (id) {
    case 0xE7:   // Timestamp
    case 0xA7:   // Position
    case 0xAB:   // PrevSize
    case 0xA3:   // SimpleBlock
    case 0xA0:   // BlockGroup
    case 0xAF:   // EncryptedBlock
    case 0xEC:   // Void
    case 0xBF:   // CRC-32
    case 0x5854: // SilentTracks
        return true;
    default:
        return false;
    }
}

// An element's id and size at position: Cut when the data ends inside them,
// Invalid when a byte there cannot begin them.
ElementEnd ReadElementHeader(ByteView bytes, std::uint64_t position, std::uint32_t& id, std::uint64_t& idLength,
                             std::uint64_t& size, std::uint64_t& sizeLength)
{
    if (position >= bytes.size())
        return ElementEnd::Cut;
    if (bytes[position] < 0x10)
        return ElementEnd::Invalid;
    if (!ReadEbmlId(bytes, position, id, idLength) || position + idLength >= bytes.size())
        return ElementEnd::Cut;
    if (bytes[position + idLength] == 0)
        return ElementEnd::Invalid;
    return ReadEbmlSize(bytes, position + idLength, size, sizeLength) ? ElementEnd::Whole : ElementEnd::Cut;
}

// A cluster's children walked from position up to the next segment-level
// element or the end of the data. end is where the cluster ends, or for a cut
// one where its last whole block ends (unchanged when none is whole: a
// cluster without a frame is nothing a player can use).
// lastBlock and firstBlock, when given, take where the last and the first
// whole block read begin (firstBlock only when it is kNoPosition).
ElementEnd WalkOpenCluster(ByteView bytes, std::uint64_t position, std::uint64_t& end,
                           std::uint64_t* lastBlock = nullptr, std::uint64_t* firstBlock = nullptr)
{
    constexpr std::uint32_t kSimpleBlock = 0xA3;
    constexpr std::uint32_t kBlockGroup = 0xA0;
    while (position < bytes.size()) {
        std::uint32_t id = 0;
        std::uint64_t idLength = 0;
        std::uint64_t size = 0;
        std::uint64_t sizeLength = 0;
        const ElementEnd read = ReadElementHeader(bytes, position, id, idLength, size, sizeLength);
        if (read == ElementEnd::Whole && IsSegmentLevel(id))
            break;
        if (read != ElementEnd::Whole)
            return read;
        const std::uint64_t data = position + idLength + sizeLength;
        if (size == kEbmlUnknownSize || !IsClusterChild(id))
            return ElementEnd::Invalid;
        if (size > bytes.size() - data)
            return ElementEnd::Cut;
        if ((id == kSimpleBlock || id == kBlockGroup) && lastBlock)
            *lastBlock = position;
        if ((id == kSimpleBlock || id == kBlockGroup) && firstBlock && *firstBlock == kNoPosition)
            *firstBlock = position;
        position = data + size;
        if (id == kSimpleBlock || id == kBlockGroup)
            end = position;
    }
    end = position;
    return ElementEnd::Whole;
}

void KeepCutCluster(MatroskaLayout& layout, std::uint64_t sizeField, std::uint64_t sizeLength, bool sizeKnown,
                    std::uint64_t wholeChildrenEnd)
{
    layout.clusterSizeField = sizeField;
    layout.clusterSizeLength = sizeLength;
    layout.clusterSizeKnown = sizeKnown;
    layout.keptEnd = wholeChildrenEnd;
}

} // namespace

MatroskaLayout WalkMatroska(ByteView bytes, std::uint64_t header)
{
    MatroskaLayout layout;
    std::uint32_t id = 0;
    std::uint64_t idLength = 0;
    std::uint64_t size = 0;
    std::uint64_t sizeLength = 0;
    // The EBML header, then (past any Void elements) the Segment.
    std::uint64_t p = header;
    for (;;) {
        const ElementEnd read = ReadElementHeader(bytes, p, id, idLength, size, sizeLength);
        if (read != ElementEnd::Whole) {
            layout.cut = read == ElementEnd::Cut;
            return layout;
        }
        if (id == kSegment)
            break;
        const std::uint64_t data = p + idLength + sizeLength;
        if (size == kEbmlUnknownSize || size > bytes.size() - data) {
            layout.cut = size != kEbmlUnknownSize;
            return layout;
        }
        p = data + size;
    }
    layout.segment = p;
    layout.sizeField = p + idLength;
    layout.sizeLength = sizeLength;
    layout.dataStart = layout.sizeField + sizeLength;
    layout.sizeKnown = size != kEbmlUnknownSize;
    layout.declaredSize = layout.sizeKnown ? size : kNoPosition;
    std::uint64_t limit = bytes.size();
    if (layout.sizeKnown) {
        if (size > bytes.size() - layout.dataStart)
            layout.cut = true;
        else
            limit = layout.dataStart + size;
    }
    const ByteView segment = bytes.first(std::size_t(limit));
    layout.wholeEnd = layout.dataStart;
    layout.keptEnd = layout.dataStart;
    // Bytes lost or put in inside the Segment leave an element there that is
    // none, or a cluster whose blocks do not fill it to its declared end.
    // The block read last before that holds the damage: the Segment is kept
    // up to it, like one cut by the end of the data, and what follows is
    // dropped.
    // A cluster whose first block holds the damage keeps nothing.
    const auto damaged = [&](std::uint64_t cluster, std::uint64_t fieldLength, bool sizeKnown, std::uint64_t data,
                             std::uint64_t lastBlock, std::uint64_t firstBlock) {
        layout.cut = true;
        layout.clusterCut = true;
        layout.clusterDamaged = true;
        if (cluster != kNoPosition && lastBlock > data && firstBlock < lastBlock)
            KeepCutCluster(layout, cluster, fieldLength, sizeKnown, lastBlock);
    };
    for (p = layout.dataStart; p < limit;) {
        const ElementEnd read = ReadElementHeader(segment, p, id, idLength, size, sizeLength);
        if (read == ElementEnd::Cut && limit == bytes.size()) {
            layout.cut = true;
            break;
        }
        if (read != ElementEnd::Whole) {
            damaged(kNoPosition, 0, false, 0, 0, 0);
            break;
        }
        // A further segment follows an open-ended one.
        if (id == kEbmlHeader && !layout.sizeKnown)
            break;
        const std::uint64_t data = p + idLength + sizeLength;
        std::uint64_t end = data;
        std::uint64_t lastBlock = data;
        std::uint64_t firstBlock = kNoPosition;
        if (size == kEbmlUnknownSize) {
            const ElementEnd open =
                id == kCluster ? WalkOpenCluster(segment, data, end, &lastBlock, &firstBlock) : ElementEnd::Invalid;
            if (open == ElementEnd::Invalid) {
                damaged(id == kCluster ? p + idLength : kNoPosition, sizeLength, false, data, lastBlock, firstBlock);
                break;
            }
            if (open == ElementEnd::Cut) {
                layout.cut = true;
                layout.clusterCut = true;
                if (end > data)
                    KeepCutCluster(layout, p + idLength, sizeLength, false, end);
                break;
            }
        } else if (size > limit - data) {
            if (limit != bytes.size()) {
                damaged(kNoPosition, 0, false, 0, 0, 0);
                break;
            }
            layout.cut = true;
            layout.clusterCut = id == kCluster;
            // The blocks lying whole in a cluster cut by the end of the file
            // are kept.
            if (id == kCluster) {
                if (WalkOpenCluster(segment, data, end, &lastBlock, &firstBlock) == ElementEnd::Invalid)
                    damaged(p + idLength, sizeLength, true, data, lastBlock, firstBlock);
                else if (end > data)
                    KeepCutCluster(layout, p + idLength, sizeLength, true, end);
            }
            break;
        } else {
            end = data + size;
            std::uint64_t blocksEnd = data;
            if (id == kCluster &&
                (WalkOpenCluster(segment.first(std::size_t(end)), data, blocksEnd, &lastBlock, &firstBlock) !=
                     ElementEnd::Whole ||
                 blocksEnd != end)) {
                damaged(p + idLength, sizeLength, true, data, lastBlock, firstBlock);
                break;
            }
        }
        layout.wholeEnd = end;
        layout.keptEnd = end;
        p = end;
    }
    return layout;
}

const ByteBuffer& EbmlHeaderId()
{
    static const ByteBuffer id = ByteList({0x1A, 0x45, 0xDF, 0xA3});
    return id;
}

const ByteBuffer& MatroskaCuesId()
{
    static const ByteBuffer id = ByteList({0x1C, 0x53, 0xBB, 0x6B});
    return id;
}

const ByteBuffer& MpegPackHeader()
{
    static const ByteBuffer id = ByteList({0x00, 0x00, 0x01, 0xBA});
    return id;
}

const ByteBuffer& MpegProgramEnd()
{
    static const ByteBuffer id = ByteList({0x00, 0x00, 0x01, 0xB9});
    return id;
}

// A pack header after a KLV key is data inside a KLV (MXF) file's essence,
// not the start of a program stream.
// A pack header counts where the next item begins right behind it (or the
// data ends there): the same four bytes are a 4-byte length field of 442 in
// length-prefixed video, as in an MP4 file whose header was lost.
bool LooksMpegPs(ByteView bytes)
{
    static const ByteBuffer startCode = {0x00, 0x00, 0x01};
    std::uint64_t pack = binary::FindBytes(bytes, MpegPackHeader(), 0);
    for (; pack != binary::npos; pack = binary::FindBytes(bytes, MpegPackHeader(), pack + 1)) {
        const std::uint64_t left = bytes.size() - pack;
        const bool mpeg2 = left > 4 && (bytes[pack + 4] >> 6) == 1;
        const std::uint64_t size = !mpeg2 ? 12 : left > 13 ? 14 + (bytes[pack + 13] & 7) : 14;
        if (size + 3 > left ||
            std::equal(startCode.begin(), startCode.end(), bytes.begin() + std::ptrdiff_t(pack + size)))
            break;
    }
    return pack != binary::npos && binary::FindBytes(bytes.first(pack), KlvLabelPrefix(), 0) == binary::npos;
}

bool LooksKlv(ByteView bytes)
{
    return Contains(bytes, KlvLabelPrefix());
}

namespace {

// Whether a tag of a kind FLV knows begins at tag: audio, video or script
// data with the reserved bits clear.
bool FlvTagTypeAt(ByteView bytes, std::uint64_t tag)
{
    constexpr std::uint8_t kAudioTag = 8, kVideoTag = 9, kScriptTag = 18;
    if (!binary::Fits(bytes, tag, kFlvTagHeaderSize))
        return false;
    const std::uint8_t type = bytes[tag] & 0x1F;
    return (bytes[tag] & 0xC0) == 0 && (type == kAudioTag || type == kVideoTag || type == kScriptTag);
}

// Whether a tag header begins at tag: a known kind whose stream id (always
// 0) is there.
bool FlvTagHeaderAt(ByteView bytes, std::uint64_t tag)
{
    return FlvTagTypeAt(bytes, tag) && bytes[tag + 8] == 0 && bytes[tag + 9] == 0 && bytes[tag + 10] == 0;
}

// A tag that proves itself: a tag header and its own previous-tag size
// behind it. Such a tag is where the walk picks up again after damage.
bool FlvSelfCheckedTagAt(ByteView bytes, std::uint64_t tag)
{
    if (!FlvTagHeaderAt(bytes, tag))
        return false;
    const std::uint64_t t = kFlvTagHeaderSize + FlvDataSize(bytes, tag);
    return binary::Fits(bytes, tag, t + kFlvTrailerSize) && binary::ReadBe32(bytes, tag + t) == t;
}

// One step of the tag walk: a whole tag at `at` (length tag bytes without
// its previous-tag size), a damaged run that is no tag, or a tag cut by the
// end of the file.
struct FlvStep {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    bool damaged = false;
    bool cut = false;
};

// Walks the tags from p. A tag whose previous-tag size is wrong is still
// whole when the next tag follows right behind it (only the size field was
// wrong); when neither holds, its data size no longer ends it where it ends
// (bytes were lost, inserted or overwritten): the bytes up to the next tag
// that proves itself are damaged. Returns where the walk stopped.
template <typename Visit>
std::uint64_t WalkFlvTags(ByteView bytes, std::uint64_t p, Visit visit)
{
    while (p <= bytes.size() && bytes.size() - p >= kFlvTagHeaderSize) {
        const std::uint64_t t = kFlvTagHeaderSize + FlvDataSize(bytes, p);
        const bool known = FlvTagTypeAt(bytes, p);
        if (known && t + kFlvTrailerSize > bytes.size() - p) {
            visit(FlvStep{p, bytes.size() - p, false, true});
            return p;
        }
        const std::uint64_t next = p + t + kFlvTrailerSize;
        if (known && (binary::ReadBe32(bytes, p + t) == t || bytes.size() - next < kFlvTagHeaderSize ||
                      FlvTagTypeAt(bytes, next))) {
            visit(FlvStep{p, t});
            p = next;
            continue;
        }
        std::uint64_t q = p + 1;
        while (q < bytes.size() && !FlvSelfCheckedTagAt(bytes, q))
            ++q;
        // No tag behind it: the bytes end the file (junk after the last tag,
        // or a tag cut short), they do not lie inside the recording.
        if (q == bytes.size()) {
            visit(FlvStep{p, bytes.size() - p, false, true});
            return p;
        }
        visit(FlvStep{p, q - p, true});
        p = q;
    }
    return p;
}

} // namespace

RepairItemReport AnalyzeFlvBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = "flv";
    if (!HasFlvSignature(bytes)) {
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error, "FLV signature was not found", 0, 0,
                   false, 0.95);
        report.result = Result::Error(ResultCode::FlvSignatureMissing, "FLV signature not found");
        return report;
    }
    std::uint64_t d = FlvDataOffset(bytes);
    if (d < kFlvHeaderSize || d >= bytes.size()) {
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning, "FLV data offset is invalid", 5,
                   4, true, 0.9);
        d = std::max(d, kFlvHeaderSize);
    }
    std::uint64_t tags = 0;
    if (bytes.size() >= d + kFlvTrailerSize + kFlvTagHeaderSize) {
        WalkFlvTags(bytes, d + kFlvTrailerSize, [&](const FlvStep& step) {
            if (step.damaged)
                AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                           "damaged FLV tags can be dropped", step.at, step.length, true, 0.8);
            else if (step.cut)
                AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                           "truncated FLV tag at end of file", step.at, FlvDataSize(bytes, step.at), true, 0.86);
            else if (step.length != 0)
                ++tags;
        });
    }
    report.confidence = tags > 0 ? 0.86 : 0.62;
    return report;
}

// A video tag that holds a picture, as against an AVC or HEVC decoder
// configuration.
bool FlvVideoFrame(ByteView bytes, std::uint64_t tag)
{
    constexpr std::uint8_t kVideoTag = 9;
    constexpr std::uint8_t kAvc = 7;
    constexpr std::uint8_t kHevc = 12;
    if ((bytes[tag] & 0x1F) != kVideoTag || FlvDataSize(bytes, tag) < 2)
        return false;
    const std::uint8_t codec = bytes[tag + kFlvTagHeaderSize] & 0x0F;
    return (codec != kAvc && codec != kHevc) || bytes[tag + kFlvTagHeaderSize + 1] == 1;
}

RepairItemReport RepairFlvBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeFlvBytes(options, bytes);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    std::uint64_t d = FlvDataOffset(bytes);
    if (d < kFlvHeaderSize || d >= bytes.size())
        d = kFlvHeaderSize;
    // Only the header is rewritten in memory. The tags are written straight
    // from the input, each with the previous-tag size that follows it there
    // when that is right, else with one written anew.
    ByteBuffer header(bytes.begin(), bytes.begin() + std::ptrdiff_t(d));
    binary::OverwriteBe32(&header, 5, std::uint32_t(d));
    binary::WriteBe32(&header, 0);
    std::vector<common::OutputPiece> pieces{{header.data(), header.size()}};
    std::deque<ByteBuffer> sizes;
    bool lastFromInput = false;
    const auto fromInput = [&](std::uint64_t from, std::uint64_t length) {
        if (lastFromInput && pieces.back().data + pieces.back().length == bytes.data() + from)
            pieces.back().length += length;
        else
            pieces.push_back({bytes.data() + from, length});
        lastFromInput = true;
    };
    std::uint64_t tags = 0;
    std::uint64_t frames = 0;
    std::uint64_t tail = 0;
    std::uint64_t damaged = 0;
    const std::uint64_t first = d + kFlvTrailerSize;
    const std::uint64_t p = WalkFlvTags(bytes, first, [&](const FlvStep& step) {
        if (step.cut) {
            tail = step.length;
            return;
        }
        if (step.damaged) {
            damaged += step.length;
            return;
        }
        const std::uint64_t t = step.length;
        fromInput(step.at, t);
        if (binary::ReadBe32(bytes, step.at + t) == t) {
            fromInput(step.at + t, kFlvTrailerSize);
        } else {
            binary::WriteBe32(&sizes.emplace_back(), std::uint32_t(t));
            pieces.push_back({sizes.back().data(), kFlvTrailerSize});
            lastFromInput = false;
        }
        ++tags;
        frames += FlvVideoFrame(bytes, step.at) ? 1 : 0;
    });
    // A file cut before its first picture (inside a tag, or inside the
    // header of one) is nothing a player can show.
    constexpr std::uint8_t kHasVideo = 0x01;
    const bool leftOver = tail != 0 || p < bytes.size();
    if (leftOver && (bytes[4] & kHasVideo) && frames == 0) {
        report.result = Result::Error(ResultCode::FlvWriteFailed, "no whole FLV video tag is left");
        return report;
    }
    common::AddAction(report, "rewrite-flv-tags", "rewrote complete FLV tags and previous-tag-size chain", tags);
    if (damaged != 0) {
        common::AddAction(report, "drop-damaged-flv-tags", "dropped FLV tags whose sizes no longer fit their data",
                          damaged);
        common::MarkMediaLost(report, video::kDroppedDamage, damaged, bytes.size() - std::min(first, bytes.size()));
    }
    if (tail != 0) {
        common::AddAction(report, "drop-truncated-flv-tail", "dropped truncated FLV tail bytes", tail);
        // Junk behind the last tag is no tag of the recording cut short.
        if (FlvTagHeaderAt(bytes, p))
            common::MarkMediaLost(report, video::kCutRecording);
    }
    video::WriteRepairedVideo(options, pieces, "flv", ResultCode::FlvWriteFailed, 0.86, report);
    return report;
}

RepairItemReport AnalyzeEbmlBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = "mkv";
    const std::uint64_t h = binary::FindBytes(bytes, EbmlHeaderId(), 0);
    if (h == binary::npos) {
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error, "EBML header was not found", 0, 0,
                   false, 0.95);
        report.result = Result::Error(ResultCode::EbmlHeaderMissing, "EBML header not found");
        return report;
    }
    if (h > 0)
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Warning, "garbage bytes before EBML header", 0,
                   h, true, 0.9);
    if (!Contains(bytes, ByteList({0x18, 0x53, 0x80, 0x67}), h))
        AddFinding(report, DamageKind::MissingMetadata, FindingSeverity::Warning,
                   "Matroska Segment element was not found", h, 0, false, 0.7);
    if (!Contains(bytes, ByteList({0x1F, 0x43, 0xB6, 0x75}), h))
        AddFinding(report, DamageKind::MissingIndex, FindingSeverity::Warning,
                   "Matroska Cluster element was not found", h, 0, false, 0.7);
    const MatroskaLayout layout = WalkMatroska(bytes, h);
    const std::uint64_t whole = layout.wholeEnd == binary::npos ? h : layout.wholeEnd;
    if (layout.clusterDamaged)
        AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                   "invalid Matroska element in Segment", whole, 0, true, 0.8);
    else if (layout.cut)
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                   "truncated Matroska element at end of file", whole, bytes.size() - whole, true, 0.86);
    report.confidence = 0.78;
    return report;
}

namespace {
bool ProgramStreamEndsInsideFrame(ByteView bytes, std::uint64_t firstPack, const ProgramStreamStretches& dropped);
} // namespace

ProgramStreamLayout WalkProgramStream(ByteView bytes, std::uint64_t firstPack)
{
    constexpr std::uint8_t kPack = 0xBA;
    constexpr std::uint8_t kEnd = 0xB9;
    constexpr std::uint8_t kFirstPacketId = 0xBB; // the system header; stream ids follow
    constexpr std::uint64_t kPacketHeaderSize = 6;
    ProgramStreamLayout layout;
    // A pack header or start code cut short is where the data ends too, once
    // a packet shows that the stream holds any.
    bool packets = false;
    std::uint64_t at = firstPack;
    std::uint64_t previous = firstPack; // where the last item walked began
    bool ended = false; // the program end code was reached
    // Bytes that begin no item: the item before them led off the structure
    // (its size field or its data was damaged). Both are dropped up to the
    // next pack header; filler to the end of the file is no damage.
    const auto resync = [&]() {
        const bool filler = std::all_of(bytes.begin() + at, bytes.end(), [&](std::uint8_t b) { return b == bytes[at]; }) &&
                            (bytes[at] == 0x00 || bytes[at] == 0xFF);
        if (filler)
            return false;
        const std::uint64_t next = binary::FindBytes(bytes, MpegPackHeader(), at + 1);
        const std::uint64_t to = next == binary::npos ? bytes.size() : next;
        layout.damaged.emplace_back(previous, to);
        layout.damagedBytes += to - previous;
        layout.wholeEnd = previous;
        at = previous = to;
        return next != binary::npos;
    };
    while (at < bytes.size()) {
        const std::uint64_t left = bytes.size() - at;
        if (left < 4) {
            layout.cut = std::equal(bytes.begin() + at, bytes.end(), MpegPackHeader().begin());
            break;
        }
        if (!std::equal(MpegPackHeader().begin(), MpegPackHeader().begin() + 3, bytes.begin() + at)) {
            if (resync())
                continue;
            break;
        }
        const std::uint8_t id = bytes[at + 3];
        std::uint64_t size = 0;
        if (id == kPack) {
            // MPEG-2 packs mark their first byte 01xxxxxx and may be stuffed;
            // MPEG-1 packs are 12 bytes.
            const bool mpeg2 = left > 4 && (bytes[at + 4] >> 6) == 1;
            size = !mpeg2 ? 12 : left > 13 ? 14 + (bytes[at + 13] & 7) : 14;
        } else if (id == kEnd) {
            layout.wholeEnd = at + 4;
            ended = true;
            break;
        } else if (id >= kFirstPacketId) {
            size = left >= kPacketHeaderSize ? kPacketHeaderSize + binary::ReadBe16(bytes, at + 4) : kPacketHeaderSize;
        } else {
            if (resync())
                continue;
            break;
        }
        if (size > left) {
            // An item that runs past the end is the one the data was cut
            // in, unless a pack follows it: then its header was damaged.
            if (binary::FindBytes(bytes, MpegPackHeader(), at + 4) != binary::npos) {
                previous = at;
                if (resync())
                    continue;
                break;
            }
            layout.cut = packets || id != kPack;
            break;
        }
        packets = packets || id != kPack;
        layout.packets = packets;
        previous = at;
        at += size;
        layout.wholeEnd = at;
    }
    // Many muxers end a stream without the end code, and a cut may fall
    // between whole packets: a stream that ends inside its last picture or
    // sound frame was cut all the same.
    if (!layout.cut && !ended && packets && ProgramStreamEndsInsideFrame(bytes, firstPack, layout.damaged)) {
        layout.cut = true;
        layout.frameCut = true;
    }
    return layout;
}

namespace {

// The macroblock rows an MPEG picture's slices cover, from the sizes and
// structure its sequence and picture extensions give; 0 when unknown (a
// picture so tall that slices carry a row extension).
class MpegRows {
public:
    void Unit(ByteView bytes, std::uint64_t code)
    {
        const std::uint8_t id = bytes[code + 3];
        if (id == 0x00)
            m_field = false;
        if (code + 6 >= bytes.size())
            return;
        if (id == 0xB3)
            m_vertical = ((bytes[code + 5] & 0x0Fu) << 8) | bytes[code + 6];
        if (id != 0xB5)
            return;
        constexpr unsigned kSequenceExtension = 1, kPictureCodingExtension = 8;
        const unsigned extension = bytes[code + 4] >> 4;
        if (extension == kSequenceExtension) {
            m_mpeg2 = true;
            m_progressive = (bytes[code + 5] >> 3) & 1;
        } else if (extension == kPictureCodingExtension) {
            constexpr unsigned kFramePicture = 3;
            m_field = (bytes[code + 6] & 3u) != kFramePicture;
        }
    }
    // MPEG-2 sequence: each macroblock row begins a slice of its own (an
    // MPEG-1 slice may run over many rows).
    bool Mpeg2() const { return m_mpeg2; }
    unsigned Expected() const
    {
        constexpr unsigned kLargestWithoutExtension = 2800;
        if (m_vertical == 0 || m_vertical > kLargestWithoutExtension)
            return 0;
        if (m_field)
            return (m_vertical + 31) / 32;
        return !m_mpeg2 || m_progressive ? (m_vertical + 15) / 16 : 2 * ((m_vertical + 31) / 32);
    }

private:
    unsigned m_vertical = 0;
    bool m_mpeg2 = false;
    bool m_progressive = true;
    bool m_field = false;
};

// Where a PES packet's payload begins: behind the MPEG-2 header and its
// optional fields, or behind the MPEG-1 stuffing, buffer size and time
// stamps; never past the packet's end.
std::uint64_t PesPayloadStart(ByteView bytes, std::uint64_t packet, std::uint64_t end)
{
    std::uint64_t at = packet + 6;
    if (at < end && (bytes[at] >> 6) == 2)
        return std::min(end, at + 3 + (at + 2 < end ? bytes[at + 2] : 0));
    for (int stuffing = 0; at < end && bytes[at] == 0xFF && stuffing < 16; ++stuffing)
        ++at;
    if (at < end && (bytes[at] >> 6) == 1)
        at += 2;
    if (at < end) {
        const std::uint8_t flags = bytes[at];
        at += (flags >> 4) == 2 ? 5 : (flags >> 4) == 3 ? 10 : flags == 0x0F ? 1 : 0;
    }
    return std::min(end, at);
}

// Follows one video stream's bytes across its PES packets and notes where
// each picture ends.
class PictureScan {
public:
    void Feed(ByteView bytes, std::uint64_t packet, std::uint64_t payload, std::uint64_t end)
    {
        for (std::uint64_t i = payload; i < end; ++i) {
            const std::uint8_t code = bytes[i];
            if (m_seen >= 3 && m_last[0] == 0 && m_last[1] == 0 && m_last[2] == 1)
                StartCode(code);
            m_last[0] = m_last[1];
            m_last[1] = m_last[2];
            m_last[2] = code;
            m_where[0] = m_where[1];
            m_where[1] = m_where[2];
            m_where[2] = {i, packet, payload};
            ++m_seen;
        }
    }
    const ProgramStreamPictures& Pictures() const { return m_pictures; }
    // Forgets the picture being read: the data before a dropped stretch
    // does not run on into the data after it.
    void Break()
    {
        m_open = false;
        m_seen = 0;
    }

private:
    struct Where {
        std::uint64_t at = 0;
        std::uint64_t packet = 0;
        std::uint64_t payload = 0;
    };

    void StartCode(std::uint8_t code)
    {
        constexpr std::uint8_t kPicture = 0x00;
        constexpr std::uint8_t kSequenceHeader = 0xB3;
        constexpr std::uint8_t kSequenceEnd = 0xB7;
        constexpr std::uint8_t kGroup = 0xB8;
        if (code != kPicture && code != kSequenceHeader && code != kSequenceEnd && code != kGroup)
            return; // slices, user data and extensions belong to the picture
        if (m_open) {
            ++m_pictures.wholePictures;
            m_pictures.end = m_where[0].at;
            m_pictures.packet = m_where[0].packet;
            m_pictures.payload = m_where[0].payload;
        }
        m_open = code == kPicture;
        m_pictures.mpegVideo = true;
    }

    std::uint8_t m_last[3] = {};
    Where m_where[3];
    std::uint64_t m_seen = 0;
    bool m_open = false;
    ProgramStreamPictures m_pictures;
};

} // namespace

// The size of the pack header or packet that starts at `at` in a program
// stream, read as the walks to a start point read it; 0 when none starts there.
std::uint64_t ProgramStreamUnitSize(ByteView bytes, std::uint64_t at)
{
    constexpr std::uint8_t kPack = 0xBA;
    constexpr std::uint8_t kFirstPacketId = 0xBB;
    if (at + 4 > bytes.size() || bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1)
        return 0;
    const std::uint8_t id = bytes[at + 3];
    if (id == kPack) {
        const bool mpeg2 = at + 4 < bytes.size() && (bytes[at + 4] >> 6) == 1;
        return !mpeg2 ? 12 : at + 13 < bytes.size() ? 14 + (bytes[at + 13] & 7) : 14;
    }
    if (id >= kFirstPacketId && at + 6 <= bytes.size())
        return 6 + binary::ReadBe16(bytes, at + 4);
    return 0;
}

namespace {

// Calls unit(at, id, end) for each pack header and packet from firstPack on,
// in file order, up to the first place no item starts; a packet cut by the
// end of the data reaches as far as it goes. The dropped stretches (in file
// order) are stepped over, with skipped() called at each.
template <typename Skipped, typename Unit>
void WalkProgramStreamUnits(ByteView bytes, std::uint64_t firstPack, const ProgramStreamStretches& dropped,
                            Skipped skipped, Unit unit)
{
    std::size_t next = 0; // the first dropped stretch the walk has not passed
    for (std::uint64_t at = firstPack; at + 4 <= bytes.size();) {
        while (next < dropped.size() && dropped[next].first < at)
            ++next;
        if (next < dropped.size() && dropped[next].first == at) {
            skipped();
            at = dropped[next++].second;
            continue;
        }
        const std::uint64_t size = ProgramStreamUnitSize(bytes, at);
        if (size == 0)
            break;
        const std::uint64_t end = at + std::min(size, bytes.size() - at);
        unit(at, bytes[at + 3], end);
        at = end;
    }
}

} // namespace

namespace {

bool MpegAudioFrameAt(ByteView bytes, std::uint64_t offset, std::uint64_t end);

struct PesPayloadRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// The payloads of ranges [first, last) joined, up to limit bytes.
ByteBuffer JoinPesPayloads(ByteView bytes, const std::deque<PesPayloadRange>& ranges, std::size_t first,
                           std::size_t last, std::uint64_t limit)
{
    ByteBuffer joined;
    for (std::size_t i = first; i < last && joined.size() < limit; ++i)
        joined.insert(joined.end(), bytes.begin() + std::ptrdiff_t(ranges[i].from),
                      bytes.begin() + std::ptrdiff_t(ranges[i].to));
    return joined;
}

// Whether an MPEG-2 video stream's last picture stops before its bottom
// row: its slices are what the data kept of it. The sequence header (and
// extension) near the start give the rows a picture has; the last picture
// is read from its picture start code on. A picture followed by any start
// code that ends it (a sequence end code among them) is whole; one cut
// inside its last slice shows only to a decoder.
bool LastMpegPictureCut(ByteView bytes, const std::deque<PesPayloadRange>& head,
                        const std::deque<PesPayloadRange>& tail)
{
    constexpr std::uint64_t kHeadBytes = 1 << 16;
    constexpr std::uint64_t kLastPictureBytes = 16ull << 20;
    static const ByteBuffer startCode = {0x00, 0x00, 0x01};
    static const ByteBuffer pictureStart = {0x00, 0x00, 0x01, 0x00};
    const ByteBuffer first = JoinPesPayloads(bytes, head, 0, head.size(), kHeadBytes);
    MpegRows rows;
    bool sequence = false;
    for (std::uint64_t at = binary::FindBytes(first, startCode, 0); at != binary::npos && at + 3 < first.size();
         at = binary::FindBytes(first, startCode, at + 3)) {
        if (first[at + 3] == 0x00 && sequence)
            break;
        sequence = sequence || first[at + 3] == 0xB3;
        rows.Unit(first, at);
    }
    if (!sequence || !rows.Mpeg2())
        return false;
    // Back from the last packet until the last picture start is in: each
    // packet is searched with the three bytes behind it (a start code across
    // the seam), and the packets from there on are joined once.
    std::size_t from = tail.size();
    std::uint64_t gathered = 0;
    bool found = false;
    ByteBuffer behind; // the first bytes of what follows the packet searched
    while (from > 0 && !found && gathered < kLastPictureBytes) {
        --from;
        ByteBuffer window(bytes.begin() + std::ptrdiff_t(tail[from].from), bytes.begin() + std::ptrdiff_t(tail[from].to));
        gathered += window.size();
        window.insert(window.end(), behind.begin(), behind.end());
        found = binary::FindBytes(window, pictureStart, 0) != binary::npos;
        window.resize(std::min<std::size_t>(window.size(), pictureStart.size() - 1));
        behind = std::move(window);
    }
    if (!found)
        return false;
    const ByteBuffer last = JoinPesPayloads(bytes, tail, from, tail.size(), ~std::uint64_t(0));
    const std::uint64_t picture = binary::FindLastBytes(last, pictureStart);
    unsigned lastRow = 0;
    for (std::uint64_t at = picture; at != binary::npos; at = binary::FindBytes(last, startCode, at + 3)) {
        if (at + 3 >= last.size())
            return true; // the data ends inside a start code
        const std::uint8_t id = last[at + 3];
        if (at != picture && (id == 0x00 || id == 0xB3 || id == 0xB7 || id == 0xB8))
            return false;
        rows.Unit(last, at);
        if (id >= 0x01 && id <= 0xAF)
            lastRow = std::max<unsigned>(lastRow, id);
    }
    const unsigned expected = rows.Expected();
    return lastRow == 0 || (expected != 0 && lastRow < expected);
}

// Whether an MPEG audio stream's last frame runs past the end of its data,
// read from its last packets: frames are followed from the first header
// that a second one of the same stream follows. Data in which no such pair
// is found tells nothing.
bool LastMpegAudioFrameCut(ByteView bytes, const std::deque<PesPayloadRange>& tail)
{
    const ByteBuffer last = JoinPesPayloads(bytes, tail, 0, tail.size(), binary::npos);
    for (std::uint64_t p = 0; p + 4 <= last.size(); ++p) {
        if (last[p] != 0xFF || !MpegAudioFrameAt(last, p, last.size()))
            continue;
        FrameInfo frame;
        for (std::uint64_t at = p; at < last.size(); at += frame.frameLength) {
            if (last.size() - at < 4) // a header cut short, or stuffing
                return last[at] == 0xFF && (last.size() - at < 2 || (last[at + 1] & 0xE0) == 0xE0);
            if (!AudioRepairFeature::ParseMp3Frame(last, at, &frame))
                return false;
            if (frame.frameLength > last.size() - at)
                return true;
        }
        return false;
    }
    return false;
}

// Whether a program stream whose packets are whole ends inside its first
// video stream's last MPEG picture or inside an MPEG audio stream's last
// frame. Only the packets' places are walked; the payload read is that of
// the first and last few packets of each stream.
bool ProgramStreamEndsInsideFrame(ByteView bytes, std::uint64_t firstPack, const ProgramStreamStretches& dropped)
{
    constexpr std::uint8_t kFirstAudioId = 0xC0, kLastAudioId = 0xDF;
    constexpr std::uint8_t kFirstVideoId = 0xE0, kLastVideoId = 0xEF;
    constexpr std::size_t kHeadPackets = 32;
    constexpr std::size_t kTailPackets = 8192;
    constexpr std::size_t kAudioTailPackets = 2;
    std::deque<PesPayloadRange> videoHead, videoTail;
    std::deque<PesPayloadRange> audioTails[kLastAudioId - kFirstAudioId + 1];
    int videoId = -1;
    bool afterDrop = false; // the last video packet lies behind a dropped stretch: its picture may begin there
    WalkProgramStreamUnits(bytes, firstPack, dropped, [&] { afterDrop = true; },
                           [&](std::uint64_t at, std::uint8_t id, std::uint64_t end) {
        const PesPayloadRange range{PesPayloadStart(bytes, at, end), end};
        if (id >= kFirstVideoId && id <= kLastVideoId && (videoId < 0 || videoId == id)) {
            videoId = id;
            if (afterDrop)
                videoTail.clear();
            afterDrop = false;
            if (videoHead.size() < kHeadPackets)
                videoHead.push_back(range);
            videoTail.push_back(range);
            if (videoTail.size() > kTailPackets)
                videoTail.pop_front();
        } else if (id >= kFirstAudioId && id <= kLastAudioId) {
            std::deque<PesPayloadRange>& audio = audioTails[id - kFirstAudioId];
            audio.push_back(range);
            if (audio.size() > kAudioTailPackets)
                audio.pop_front();
        }
    });
    if (!videoTail.empty() && LastMpegPictureCut(bytes, videoHead, videoTail))
        return true;
    return std::any_of(std::begin(audioTails), std::end(audioTails), [&](const std::deque<PesPayloadRange>& audio) {
        return !audio.empty() && LastMpegAudioFrameCut(bytes, audio);
    });
}

} // namespace

ProgramStreamPictures FindWholePictures(ByteView bytes, std::uint64_t firstPack, const ProgramStreamStretches& dropped)
{
    constexpr std::uint8_t kFirstVideoId = 0xE0;
    constexpr std::uint8_t kLastVideoId = 0xEF;
    PictureScan scan;
    int videoId = -1;
    WalkProgramStreamUnits(
        bytes, firstPack, dropped, [&] { scan.Break(); },
        [&](std::uint64_t at, std::uint8_t id, std::uint64_t end) {
            if (id >= kFirstVideoId && id <= kLastVideoId && (videoId < 0 || videoId == id)) {
                videoId = id;
                scan.Feed(bytes, at, PesPayloadStart(bytes, at, end), end);
            }
        });
    return scan.Pictures();
}

namespace {

// An MPEG audio frame header at offset whose frame is followed, inside the
// packet, by the header of another frame of the same stream (version, layer
// and sampling rate): a single header is too often matched by chance.
bool MpegAudioFrameAt(ByteView bytes, std::uint64_t offset, std::uint64_t end)
{
    const ByteView packet = bytes.first(std::size_t(end));
    FrameInfo frame;
    if (!AudioRepairFeature::ParseMp3Frame(packet, offset, &frame))
        return false;
    const std::uint64_t next = offset + frame.frameLength;
    FrameInfo following;
    return next + 4 <= end && AudioRepairFeature::ParseMp3Frame(packet, next, &following) &&
           (bytes[offset + 1] & 0xFE) == (bytes[next + 1] & 0xFE) && (bytes[offset + 2] & 0x0C) == (bytes[next + 2] & 0x0C);
}

// The start point lies in the payload of one of the video packets walked
// (an access unit may begin a packet or more before the picture that
// decides it): that packet is kept from there and those after it whole.
void KeepVideoFrom(ByteView bytes, std::vector<ProgramStreamCut>& cuts, const std::vector<std::size_t>& videoCuts,
                   std::uint64_t start)
{
    bool kept = false;
    for (const std::size_t index : videoCuts) {
        ProgramStreamCut& cut = cuts[index];
        if (!kept && start >= cut.payload && start < cut.end) {
            // Zero bytes before the start code (a four-byte code) go with it.
            cut.from = start;
            while (cut.from > cut.payload && bytes[cut.from - 1] == 0)
                --cut.from;
            kept = true;
        } else if (kept) {
            cut.from = cut.payload;
        }
    }
}

} // namespace

ProgramStreamStart FindProgramStreamStart(ByteView bytes, std::uint64_t firstPack, const ProgramStreamStretches& dropped)
{
    constexpr std::uint8_t kFirstAudioId = 0xC0, kLastAudioId = 0xDF;
    constexpr std::uint8_t kFirstVideoId = 0xE0, kLastVideoId = 0xEF;
    ProgramStreamStart start;
    const VideoCoding coding = GuessVideoCoding(bytes.subspan(std::size_t(firstPack)));
    VideoStartScan scan(coding);
    int videoId = -1;
    // Video with neither a sequence header nor a parameter set has no point
    // a decoder can start at, whatever its coding.
    bool videoStarted = false;
    bool audioStarted[kLastAudioId - kFirstAudioId + 1] = {};
    std::vector<std::size_t> videoCuts; // the video packets walked before the start point, in start.cuts
    WalkProgramStreamUnits(bytes, firstPack, dropped, [&] { scan.Break(); },
                           [&](std::uint64_t at, std::uint8_t id, std::uint64_t end) {
        const bool video = id >= kFirstVideoId && id <= kLastVideoId && (videoId < 0 || videoId == id);
        const bool audio = id >= kFirstAudioId && id <= kLastAudioId;
        if (video || audio) {
            const std::uint64_t payload = PesPayloadStart(bytes, at, end);
            start.payloadBytes += end - payload;
            ProgramStreamCut cut{at, payload, end, kNoPosition};
            if (video) {
                videoId = id;
                if (!videoStarted) {
                    videoCuts.push_back(start.cuts.size());
                    start.cuts.push_back(cut);
                    scan.Feed(bytes.data() + payload, end - payload, payload);
                    if (scan.Found()) {
                        videoStarted = true;
                        start.videoStart = scan.Start();
                        KeepVideoFrom(bytes, start.cuts, videoCuts, scan.Start());
                    }
                }
            } else if (!audioStarted[id - kFirstAudioId]) {
                for (std::uint64_t p = payload; p + 4 <= end && cut.from == kNoPosition; ++p)
                    if (bytes[p] == 0xFF && MpegAudioFrameAt(bytes, p, end))
                        cut.from = p;
                audioStarted[id - kFirstAudioId] = cut.from != kNoPosition;
                start.cuts.push_back(cut);
            }
        }
    });
    for (const ProgramStreamCut& cut : start.cuts)
        start.lostBytes += (cut.from == kNoPosition ? cut.end : cut.from) - cut.payload;
    start.videoFound = videoStarted || videoId < 0;
    return start;
}

RepairItemReport AnalyzeMpegPsBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = common::ExtensionLower(std::filesystem::path(options.input.path)) == "mpg" ? "mpg" : "mpeg";
    const std::uint64_t h = binary::FindBytes(bytes, MpegPackHeader(), 0);
    if (h == binary::npos) {
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error,
                   "MPEG program stream pack header was not found", 0, 0, false, 0.95);
        report.result = Result::Error(ResultCode::PackHeaderMissing, "MPEG pack header not found");
        return report;
    }
    if (h > 0)
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Warning, "garbage bytes before MPEG pack header",
                   0, h, true, 0.9);
    if (binary::FindLastBytes(bytes, MpegProgramEnd()) == binary::npos)
        AddFinding(report, DamageKind::MissingFooter, FindingSeverity::Info, "MPEG program end code is missing",
                   bytes.size(), 0, true, 0.75);
    const ProgramStreamLayout layout = WalkProgramStream(bytes, h);
    if (!layout.damaged.empty())
        AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                   "MPEG program stream packets are damaged", layout.damaged.front().first, layout.damagedBytes, true,
                   0.82);
    if (layout.frameCut)
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                   "the MPEG program stream ends inside its last picture or sound frame", layout.wholeEnd, 0, true,
                   0.84);
    else if (layout.cut)
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                   "the MPEG program stream is cut inside its last packet", layout.wholeEnd, 0, true, 0.84);
    report.confidence = 0.82;
    return report;
}

void VideoStartScan::Feed(const std::uint8_t* data, std::uint64_t length, std::uint64_t position)
{
    for (std::uint64_t i = 0; i < length && !Found(); ++i) {
        const std::uint8_t byte = data[i];
        if (m_seiPending) {
            constexpr std::uint8_t kRecoveryPoint = 6;
            m_recovery = m_recovery || byte == kRecoveryPoint;
            m_seiPending = false;
        }
        // An MPEG picture's coding type follows its 10-bit temporal reference.
        if (m_pictureBytes > 0 && --m_pictureBytes == 0) {
            constexpr unsigned kIntraPicture = 1;
            if (m_unit != kNoPosition && ((byte >> 3) & 7) == kIntraPicture) {
                m_start = m_unit;
                break;
            }
            m_picturesBefore = true;
            m_unit = kNoPosition;
        }
        if (m_last[0] == 0 && m_last[1] == 0 && m_last[2] == 1)
            StartCode(byte, m_at[0]);
        m_last[0] = m_last[1];
        m_last[1] = m_last[2];
        m_last[2] = byte;
        m_at[0] = m_at[1];
        m_at[1] = m_at[2];
        m_at[2] = position + i;
    }
}

void VideoStartScan::Break()
{
    m_last[0] = m_last[1] = m_last[2] = 0xFF;
    m_unit = kNoPosition;
    m_vps = m_sps = m_pps = m_recovery = m_seiPending = false;
    m_pictureBytes = 0;
}

void VideoStartScan::StartCode(std::uint8_t code, std::uint64_t at)
{
    if (m_coding == VideoCoding::Mpeg) {
        constexpr std::uint8_t kPicture = 0x00;
        constexpr std::uint8_t kSequenceHeader = 0xB3;
        constexpr std::uint8_t kLastSlice = 0xAF;
        if (code == kSequenceHeader && m_unit == kNoPosition)
            m_unit = at;
        else if (code == kPicture)
            m_pictureBytes = 2;
        else if (code <= kLastSlice && m_unit == kNoPosition)
            m_picturesBefore = true; // a slice of a picture begun before
        return;
    }
    if (m_coding == VideoCoding::Hevc) {
        HevcUnit(code, at);
        return;
    }
    if (m_coding != VideoCoding::H264 || (code & 0x80))
        return;
    const unsigned type = code & 0x1F;
    const bool reference = (code & 0x60) != 0;
    enum : unsigned { kSlice = 1, kIdr = 5, kSei = 6, kSps = 7, kPps = 8, kDelimiter = 9 };
    if (type == kSlice || type == kIdr) {
        Picture((type == kIdr && reference) || m_recovery);
        return;
    }
    if (type != kSei && type != kSps && type != kPps && type != kDelimiter)
        return;
    OpenUnit(at);
    m_sps = m_sps || (type == kSps && reference);
    m_pps = m_pps || (type == kPps && reference);
    m_seiPending = type == kSei;
}

void VideoStartScan::Picture(bool key)
{
    const bool settings = m_sps && m_pps && (m_vps || m_coding != VideoCoding::Hevc);
    if (m_unit != kNoPosition && settings && key) {
        m_start = m_unit;
        return;
    }
    m_picturesBefore = true;
    m_unit = kNoPosition;
    m_vps = m_sps = m_pps = m_recovery = false;
}

void VideoStartScan::OpenUnit(std::uint64_t at)
{
    if (m_unit == kNoPosition)
        m_unit = at;
}

void VideoStartScan::HevcUnit(std::uint8_t header, std::uint64_t at)
{
    // The forbidden bit, or a layer above the base one (the low bit here is
    // the top bit of the layer id): nothing a base-layer decoder reads.
    if (header & 0x81)
        return;
    const unsigned type = (header >> 1) & 0x3F;
    enum : unsigned { kLastVcl = 31, kFirstKey = 16, kLastKey = 21, kVps = 32, kSps = 33, kPps = 34, kDelimiter = 35,
                      kPrefixSei = 39 };
    if (type <= kLastVcl) {
        Picture(type >= kFirstKey && type <= kLastKey);
        return;
    }
    if (type != kVps && type != kSps && type != kPps && type != kDelimiter && type != kPrefixSei)
        return;
    OpenUnit(at);
    m_vps = m_vps || type == kVps;
    m_sps = m_sps || type == kSps;
    m_pps = m_pps || type == kPps;
}

VideoCoding GuessVideoCoding(ByteView es)
{
    if (binary::FindBytes(es, ByteList({0x00, 0x00, 0x01, 0xB3}), 0) != binary::npos)
        return VideoCoding::Mpeg;
    const ByteBuffer code = ByteList({0x00, 0x00, 0x01});
    bool hevc = false;
    for (std::uint64_t at = binary::FindBytes(es, code, 0); at != binary::npos && at + 3 < es.size();
         at = binary::FindBytes(es, code, at + 3)) {
        const std::uint8_t header = es[at + 3];
        if ((header & 0x80) == 0 && (header & 0x1F) == 7 && (header & 0x60) != 0)
            return VideoCoding::H264;
        constexpr unsigned kHevcSps = 33;
        hevc = hevc || (((header >> 1) & 0x3F) == kHevcSps && common::IsVideoUnitAt(es, at, VideoCoding::Hevc));
    }
    return hevc ? VideoCoding::Hevc : VideoCoding::Unknown;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ExtractKlvUnits(ByteView bytes)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> units;
    for (std::uint64_t k = binary::FindBytes(bytes, KlvLabelPrefix(), 0); k != binary::npos;) {
        if (!binary::Fits(bytes, k, kKlvKeySize + 1))
            break;
        std::uint64_t value = 0;
        std::uint64_t fieldSize = 0;
        if (!ReadBerLength(bytes, k + kKlvKeySize, value, fieldSize))
            break;
        const std::uint64_t room = bytes.size() - k - kKlvKeySize - fieldSize; // the length field fits
        if (value > room)
            break;
        const std::uint64_t total = kKlvKeySize + fieldSize + value;
        units.emplace_back(k, total);
        k = binary::FindBytes(bytes, KlvLabelPrefix(), k + total);
    }
    return units;
}

RepairItemReport AnalyzeKlvBytes(const RepairOptions& options, ByteView bytes,
                                 const std::string& fallbackFormat)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = FormatOr(options, bytes, fallbackFormat);
    const auto units = ExtractKlvUnits(bytes);
    if (units.empty()) {
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error, "KLV universal label was not found", 0,
                   0, false, 0.95);
        report.result = Result::Error(ResultCode::KlvMissing, "KLV structure not found");
        return report;
    }
    if (units.front().first > 0)
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Warning, "garbage bytes before first KLV unit",
                   0, units.front().first, true, 0.9);
    report.confidence = 0.82;
    return report;
}

std::uint64_t FindRawStreamStart(ByteView bytes)
{
    const std::uint64_t code = binary::FindBytes(bytes, ByteList({0x00, 0x00, 0x01}), 0);
    return code == binary::npos ? code : common::StartCodeBegin(bytes, code);
}

namespace {

// What one unit does to the walk over access units.
struct UnitKind {
    bool picture = false;   // carries (a slice of) a picture
    bool opensUnit = false; // begins an access unit when the one being read holds a picture
    std::uint64_t needs = 0; // bytes behind its start code it cannot be told without
};

UnitKind KindOf(ByteView bytes, std::uint64_t code, VideoCoding coding)
{
    UnitKind kind;
    const std::uint8_t header = bytes[code + 3];
    switch (coding) {
    case VideoCoding::H264: {
        const unsigned type = header & 0x1F;
        kind.picture = type >= 1 && type <= 5;
        // A slice whose first macroblock is the first (ue(v) 0 is a single
        // set bit) begins a picture.
        kind.needs = kind.picture ? 2 : 1;
        kind.opensUnit = type == 6 || (type >= 7 && type <= 9) || (type >= 13 && type <= 15) ||
                         (kind.picture && code + 4 < bytes.size() && (bytes[code + 4] & 0x80));
        break;
    }
    case VideoCoding::Hevc: {
        const unsigned type = (header >> 1) & 0x3F;
        kind.picture = type <= 31;
        kind.needs = kind.picture ? 3 : 2;
        kind.opensUnit = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                         (type >= 48 && type <= 55) ||
                         (kind.picture && code + 5 < bytes.size() && (bytes[code + 5] & 0x80));
        break;
    }
    case VideoCoding::Mpeg:
        kind.picture = header == 0x00;
        kind.needs = 1;
        kind.opensUnit = header == 0x00 || header == 0xB3 || header == 0xB8;
        break;
    case VideoCoding::Unknown:
        break;
    }
    return kind;
}

// Walks the access units from the run on and sets where the last whole one ends.
void FindRawStreamEnd(ByteView bytes, RawStreamLayout& layout)
{
    const ByteBuffer startCode = ByteList({0x00, 0x00, 0x01});
    std::uint64_t unitStart = layout.run;
    bool picture = false;
    unsigned lastRow = 0;
    MpegRows rows;
    layout.end = bytes.size();
    for (std::uint64_t at = binary::FindBytes(bytes, startCode, layout.run); at != binary::npos;
         at = binary::FindBytes(bytes, startCode, at + 3)) {
        const UnitKind kind = at + 3 < bytes.size() ? KindOf(bytes, at, layout.coding) : UnitKind{false, false, 1};
        if (at + 3 + kind.needs > bytes.size()) {
            // Cut inside the unit's header: what it began is lost.
            layout.cut = true;
            layout.end = common::StartCodeBegin(bytes, at);
            break;
        }
        if (kind.opensUnit && picture) {
            unitStart = common::StartCodeBegin(bytes, at);
            picture = false;
            lastRow = 0;
        }
        if (layout.coding == VideoCoding::Mpeg) {
            rows.Unit(bytes, at);
            const std::uint8_t id = bytes[at + 3];
            if (id >= 0x01 && id <= 0xAF)
                lastRow = std::max<unsigned>(lastRow, id);
        }
        picture = picture || kind.picture;
    }
    const unsigned expected = rows.Expected();
    const bool whole =
        picture && (layout.coding != VideoCoding::Mpeg || (lastRow > 0 && (expected == 0 || lastRow >= expected)));
    if (!whole) {
        layout.cut = true;
        layout.end = std::min(layout.end, unitStart);
    }
}

// The coding's raw stream is named so, or with the program's own extension.
bool NamedAsStream(const RepairOptions& options, VideoCoding coding)
{
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    return extension == "rsv" || common::IsRawVideoName(extension, coding);
}

} // namespace

RawStreamLayout ReadRawStream(ByteView bytes)
{
    RawStreamLayout layout;
    const VideoCoding opening = common::RawVideoStreamCoding(bytes);
    const VideoCoding guessed = opening != VideoCoding::Unknown ? opening : GuessVideoCoding(bytes);
    for (const VideoCoding coding : {guessed, VideoCoding::H264, VideoCoding::Hevc, VideoCoding::Mpeg}) {
        if (coding == VideoCoding::Unknown)
            continue;
        layout.run = common::FindVideoUnitRun(bytes, coding);
        if (layout.run != binary::npos) {
            layout.coding = coding;
            FindRawStreamEnd(bytes, layout);
            return layout;
        }
    }
    return layout;
}

RepairItemReport AnalyzeRawStreamBytes(const RepairOptions& options, ByteView bytes, RawStreamLayout* read)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = FormatOr(options, bytes, "rsv");
    const std::uint64_t c = FindRawStreamStart(bytes);
    if (c == binary::npos) {
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error, "raw video start code was not found", 0,
                   0, false, 0.95);
        report.result = Result::Error(ResultCode::RawStartCodeMissing, "raw video start code not found");
        return report;
    }
    // Start codes alone (a 00 00 01 in text or random bytes) make no stream.
    const RawStreamLayout layout = ReadRawStream(bytes);
    if (read)
        *read = layout;
    if (layout.run == binary::npos) {
        AddFinding(report, DamageKind::UnsupportedFormat, FindingSeverity::Error,
                   "the file holds no raw H.264, HEVC or MPEG-1/2 video stream", 0, 0, false, 1.0);
        report.result = Result::Error(ResultCode::VideoUnsupported, "unsupported video format");
        return report;
    }
    if (!NamedAsStream(options, layout.coding)) {
        report.format = common::RawVideoFormat(layout.coding);
        AddFinding(report, DamageKind::None, FindingSeverity::Info,
                   "the file's content is a raw " + common::VideoCodingName(layout.coding) +
                       " video stream; its name says another format",
                   0, 0, false, 1.0);
    }
    if (layout.run > 0)
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Warning,
                   "garbage bytes before raw video start code", 0, layout.run, true, 0.88);
    if (layout.cut)
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                   "the raw video stream is cut inside its last access unit", layout.end, bytes.size() - layout.end,
                   true, 0.84);
    report.confidence = 0.75;
    return report;
}

} // namespace data_repair::features
