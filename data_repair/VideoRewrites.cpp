#include "VideoRewrites.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "BinaryUtil.h"
#include "RepairReport.h"
#include "StreamContainers.h"
#include "VideoReport.h"
#include "VideoRepairFeature.h"

namespace data_repair::features {

namespace {

constexpr std::uint64_t kRiffHeaderSize = 8;
constexpr const char* kAviDamagedChunksKept =
    "AVI chunks whose sizes no longer fit their data were kept; the frames in them may decode with errors";

using common::OutputPiece;
using common::AddAction;

std::uint32_t ExpectedRiffSize(ByteView bytes)
{
    const std::uint64_t body = bytes.size() >= kRiffHeaderSize ? bytes.size() - kRiffHeaderSize : 0;
    return std::uint32_t(std::min<std::uint64_t>(body, 0xFFFFFFFFull));
}

bool RiffExtensionAt(ByteView bytes, std::uint64_t position)
{
    return binary::ReadAscii(bytes, position, 4) == "RIFF" && binary::ReadAscii(bytes, position + 8, 4) == "AVIX";
}

// value as an EBML size field width bytes wide.
ByteBuffer EbmlSize(std::uint64_t value, std::uint64_t width)
{
    ByteBuffer field(static_cast<std::size_t>(width));
    for (std::uint64_t i = 0; i < width; ++i)
        field[std::size_t(width - 1 - i)] = std::uint8_t(value >> (8 * i));
    field[0] |= std::uint8_t(0x80 >> (width - 1));
    return field;
}

OutputPiece From(ByteView bytes, std::uint64_t start)
{
    return {bytes.data() + start, bytes.size() - start};
}

// How far an AVI's chunks are whole: the top-level chunks of its first RIFF,
// and inside its movie list the media chunks.
struct AviMovieLayout {
    std::uint64_t list = binary::npos; // the LIST chunk of type movi
    bool listCut = false; // the file ends inside the movie list
    std::uint64_t wholeEnd = binary::npos; // the end of the last whole chunk
    std::uint64_t videoChunks = 0; // the whole ones in the movie list
    bool cut = false; // the file ends inside a chunk
    std::uint64_t damaged = 0; // bytes of movie chunks whose size does not end them at the next chunk
};

// Chunk ids are four printable characters; anything else is no chunk (junk
// behind the data, say) and is not taken for one cut short.
bool AviChunkId(ByteView bytes, std::uint64_t at)
{
    return std::all_of(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 4),
                       [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// Whether a chunk of a movie list begins at: a stream's data ("00dc",
// "01wb", ...), its index ("ix00"), a list or padding, with a size that stays
// inside the list.
bool MovieChunkAt(ByteView bytes, std::uint64_t at, std::uint64_t listEnd)
{
    constexpr std::uint64_t kChunkHeader = 8;
    if (at > listEnd || listEnd - at < kChunkHeader)
        return false;
    const std::string id = binary::ReadAscii(bytes, at, 4);
    const auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const std::string kind = id.substr(2);
    const bool streamData = digit(id[0]) && digit(id[1]) &&
                            (kind == "dc" || kind == "db" || kind == "wb" || kind == "pc" || kind == "tx");
    const bool other = id == "LIST" || id == "JUNK" || id == "rec " || (id.compare(0, 2, "ix") == 0 &&
                                                                        digit(id[2]) && digit(id[3]));
    return (streamData || other) && binary::ReadLe32(bytes, at + 4) <= listEnd - at - kChunkHeader;
}

AviMovieLayout WalkAviMovie(ByteView bytes)
{
    constexpr std::uint64_t kChunkHeader = 8;
    constexpr std::uint64_t kListHeader = 12;
    AviMovieLayout layout;
    // What follows is walked only behind the header list every AVI opens
    // with; a file that ends inside that list's own header is cut in it.
    if (binary::ReadAscii(bytes, kListHeader, 4) != "LIST")
        return layout;
    if (bytes.size() < kListHeader + kListHeader) {
        layout.cut = true;
        return layout;
    }
    if (binary::ReadAscii(bytes, kListHeader + 8, 4) != "hdrl")
        return layout;
    const std::uint64_t riffEnd = std::min<std::uint64_t>(kRiffHeaderSize + binary::ReadLe32(bytes, 4), bytes.size());
    std::uint64_t at = kListHeader;
    for (; at + kChunkHeader <= riffEnd && AviChunkId(bytes, at); layout.wholeEnd = at) {
        const std::uint64_t size = binary::ReadLe32(bytes, at + 4);
        const bool movie = binary::ReadAscii(bytes, at, 4) == "LIST" && binary::ReadAscii(bytes, at + 8, 4) == "movi";
        if (movie)
            layout.list = at;
        if (at + kChunkHeader + size > bytes.size()) {
            layout.cut = true;
            layout.listCut = movie;
            break;
        }
        at += kChunkHeader + size + (size & 1);
    }
    layout.cut = layout.cut || (at < riffEnd && at + kChunkHeader > riffEnd && riffEnd == bytes.size());
    if (layout.list == binary::npos)
        return layout;
    std::uint64_t chunk = layout.list + kListHeader;
    const std::uint64_t listEnd =
        layout.listCut ? bytes.size() : layout.list + kChunkHeader + binary::ReadLe32(bytes, layout.list + 4);
    while (chunk + kChunkHeader <= listEnd && AviChunkId(bytes, chunk)) {
        const std::uint64_t size = binary::ReadLe32(bytes, chunk + 4);
        if (chunk + kChunkHeader + size > listEnd)
            break;
        const std::string kind = binary::ReadAscii(bytes, chunk + 2, 2);
        const std::uint64_t next = std::min<std::uint64_t>(chunk + kChunkHeader + size + (size & 1), listEnd);
        // A size that no longer ends the chunk where the next one begins:
        // bytes were lost or put in, and the chunk's data is not its frame.
        if (next + kChunkHeader <= listEnd && !MovieChunkAt(bytes, next, listEnd)) {
            std::uint64_t resume = chunk + 1;
            while (resume < listEnd && !MovieChunkAt(bytes, resume, listEnd))
                ++resume;
            layout.damaged += resume - chunk;
            chunk = resume;
            continue;
        }
        layout.videoChunks += kind == "dc" || kind == "db" ? 1 : 0;
        chunk = next;
    }
    if (layout.listCut)
        layout.wholeEnd = chunk;
    return layout;
}

bool KeyStartsWith(ByteView bytes, std::uint64_t at, const ByteBuffer& prefix)
{
    return binary::Fits(bytes, at, prefix.size()) &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin() + std::ptrdiff_t(at));
}

// The keys of a generic container's essence (picture, sound, data and system
// items) and of an MXF partition pack, whose byte 13 tells header (2), body
// (3) and footer (4).
const ByteBuffer kEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01};
const ByteBuffer kPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr std::uint8_t kHeaderPartition = 0x02;
constexpr std::uint8_t kFooterPartition = 0x04;

// What the whole units of a KLV stream keep of it, and whether it was cut.
struct KlvKept {
    bool cut = false;        // a unit begins after the last whole one: the data ends in it
    bool essence = false;    // an essence unit is kept
    bool partitions = false; // the units are an MXF file's partitions and their contents
    bool footer = false;     // the footer partition is kept: what an MXF file holds of media lies before it
    bool footerDeclared = false; // the header partition names where the footer lies: the file was closed
    bool headerFirst = false; // the first unit is an MXF header partition pack
};

// Where a partition pack's footer field says the footer partition lies; 0
// for a file still open when it was written.
std::uint64_t DeclaredFooter(ByteView bytes, std::uint64_t pack)
{
    constexpr std::uint64_t kFooterField = 24; // behind versions, KAG size, this and previous partition
    const std::uint8_t first = bytes[pack + 16];
    const std::uint64_t lengthField = first < 0x80 ? 1 : 1 + (first & 0x7F);
    return binary::ReadBe64(bytes, pack + 16 + lengthField + kFooterField);
}

KlvKept KeptOfKlv(ByteView bytes, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& units)
{
    KlvKept kept;
    const std::uint64_t first = units.front().first;
    kept.headerFirst =
        KeyStartsWith(bytes, first, kPartitionKey) && bytes[first + kPartitionKey.size()] == kHeaderPartition;
    for (const auto& [offset, length] : units) {
        kept.essence = kept.essence || KeyStartsWith(bytes, offset, kEssenceKey);
        if (KeyStartsWith(bytes, offset, kPartitionKey)) {
            if (!kept.partitions)
                kept.footerDeclared = DeclaredFooter(bytes, offset) != 0;
            kept.partitions = true;
            kept.footer = kept.footer || bytes[offset + kPartitionKey.size()] == kFooterPartition;
        }
    }
    // Any key after the last whole unit begins one the scan could not take.
    const ByteBuffer labelPrefix(kEssenceKey.begin(), kEssenceKey.begin() + 4);
    kept.cut = binary::FindBytes(bytes, labelPrefix, units.back().first + units.back().second) != binary::npos;
    return kept;
}

} // namespace

bool AviRiffSizeIsRight(ByteView bytes)
{
    const std::uint64_t declared = binary::ReadLe32(bytes, 4);
    if (declared == ExpectedRiffSize(bytes))
        return true;
    // Chunks are padded to an even length.
    const std::uint64_t end = kRiffHeaderSize + declared;
    return RiffExtensionAt(bytes, end) || ((declared & 1) && RiffExtensionAt(bytes, end + 1));
}

void CheckAvi(ByteView bytes, RepairItemReport& report)
{
    report.format = "avi";
    if (!AviRiffSizeIsRight(bytes))
        common::AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                          "AVI RIFF size does not match file size", 4, 4, true, 0.9);
    if (binary::FindBytes(bytes, {'i', 'd', 'x', '1'}, 0) == binary::npos)
        common::AddFinding(report, DamageKind::MissingIndex, FindingSeverity::Info,
                          "AVI idx1 index chunk was not found; player may rebuild it", 0, 0, true, 0.65);
    const AviMovieLayout movie = WalkAviMovie(bytes);
    if (movie.cut)
        common::AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                          "the AVI movie data is cut inside its last chunk", 0, 0, true, 0.84);
    if (movie.damaged)
        common::AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                           "AVI movie chunk sizes no longer fit their data", movie.list, movie.damaged, false, 0.8);
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
}

RepairItemReport RewriteAvi(const RepairOptions& options, ByteView bytes, RepairItemReport report)
{
    ByteBuffer size;
    binary::WriteLe32(&size, binary::ReadLe32(bytes, 4));
    if (!AviRiffSizeIsRight(bytes)) {
        size.clear();
        binary::WriteLe32(&size, ExpectedRiffSize(bytes));
        AddAction(report, "repair-riff-size", "rewrote AVI RIFF size field", 4);
    }
    if (binary::FindBytes(bytes, {'i', 'd', 'x', '1'}, 0) == binary::npos)
        report.limitations.push_back(
            "AVI idx1 index is missing; output keeps media chunks and leaves index rebuild to players");
    report.result = Result::Ok();
    const AviMovieLayout movie = WalkAviMovie(bytes);
    // The index still finds every chunk behind the damage where it lies, so
    // the damaged chunks stay; their frames are not what was recorded.
    if (movie.damaged)
        common::MarkMediaLost(report, kAviDamagedChunksKept);
    if (movie.cut) {
        // A chunk cut short would reach a decoder as a damaged frame, or a
        // cut index as wrong places: the file keeps its whole chunks, and the
        // sizes of the RIFF and a cut movie list are set to what is kept.
        const bool video = movie.list != binary::npos &&
                           binary::FindBytes(bytes.first(std::size_t(movie.list)), {'v', 'i', 'd', 's'}, 0) !=
                               binary::npos;
        if (movie.list == binary::npos || (video && movie.videoChunks == 0)) {
            report.result = Result::Error(ResultCode::AviWriteFailed, "no whole AVI video chunk is left");
            return report;
        }
        size.clear();
        binary::WriteLe32(&size, std::uint32_t(movie.wholeEnd - kRiffHeaderSize));
        std::vector<OutputPiece> pieces = {{bytes.data(), 4}, {size.data(), size.size()}};
        ByteBuffer listSize;
        if (movie.listCut) {
            binary::WriteLe32(&listSize, std::uint32_t(movie.wholeEnd - movie.list - kRiffHeaderSize));
            pieces.push_back({bytes.data() + 8, movie.list + 4 - 8});
            pieces.push_back({listSize.data(), listSize.size()});
            pieces.push_back({bytes.data() + movie.list + 8, movie.wholeEnd - movie.list - 8});
        } else {
            pieces.push_back({bytes.data() + 8, movie.wholeEnd - 8});
        }
        AddAction(report, "trim-avi-tail", "dropped the AVI chunk cut short at the end", bytes.size() - movie.wholeEnd);
        // A cut behind the movie list (in the index) costs no frame.
        if (movie.listCut) {
            const std::uint64_t declared = binary::ReadLe32(bytes, movie.list + 4);
            const std::uint64_t kept = movie.wholeEnd - movie.list - kRiffHeaderSize;
            common::MarkMediaLost(report, video::kCutRecording, declared > kept ? declared - kept : 0, declared);
        }
        video::WriteRepairedVideo(options, pieces, "avi", ResultCode::AviWriteFailed, 0.82, report);
        return report;
    }
    const std::vector<OutputPiece> pieces = {{bytes.data(), 4}, {size.data(), size.size()}, From(bytes, 8)};
    video::WriteRepairedVideo(options, pieces, "avi", ResultCode::AviWriteFailed, 0.82, report);
    return report;
}

RepairItemReport RewriteMatroska(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeEbmlBytes(options, bytes);
    if (!report.result.ok)
        return report;
    const std::uint64_t start = binary::FindBytes(bytes, EbmlHeaderId(), 0);
    if (start > 0)
        AddAction(report, "trim-ebml-prefix", "removed bytes before EBML header", start);
    if (binary::FindBytes(bytes, MatroskaCuesId(), start) == binary::npos)
        report.limitations.push_back("Matroska Cues index was not found; players may scan clusters to rebuild seeking");
    const MatroskaLayout layout = WalkMatroska(bytes, start);
    const ByteBuffer cluster = {0x1F, 0x43, 0xB6, 0x75};
    const ByteBuffer tracks = {0x16, 0x54, 0xAE, 0x6B};
    // Players open a Matroska file by its Segment and find its streams in its
    // Tracks: a damaged file without them is nothing any player opens.
    if (layout.segment == binary::npos) {
        report.result = Result::Error(ResultCode::MatroskaWriteFailed, "Matroska Segment element was not found");
        return report;
    }
    const std::uint64_t keptEnd = layout.keptEnd == binary::npos ? bytes.size() : layout.keptEnd;
    if (std::any_of(report.findings.begin(), report.findings.end(), common::IsDamage) &&
        binary::FindBytes(bytes.first(std::size_t(keptEnd)), tracks, layout.dataStart) == binary::npos) {
        report.result = Result::Error(ResultCode::MatroskaWriteFailed, "no Matroska Tracks element is left");
        return report;
    }
    // A Segment cut before its first whole cluster holds nothing to play.
    if (layout.cut && layout.segment != binary::npos && layout.keptEnd != binary::npos &&
        binary::FindBytes(bytes.first(std::size_t(layout.keptEnd)), cluster, layout.segment) == binary::npos) {
        report.result = Result::Error(ResultCode::MatroskaWriteFailed, "no whole Matroska cluster is left");
        return report;
    }
    if (!layout.cut || layout.wholeEnd == binary::npos) {
        video::WriteRepairedVideo(options, {From(bytes, start)}, "mkv", ResultCode::MatroskaWriteFailed, 0.8, report);
        return report;
    }
    // A cut file keeps its whole elements and the whole blocks of a cluster
    // cut short; the sizes known of the Segment and that cluster are set to
    // what is kept, in the fields' own widths, so readers do not look for
    // the rest.
    std::deque<ByteBuffer> sizes;
    std::vector<OutputPiece> pieces;
    std::uint64_t copied = start;
    const auto resize = [&](std::uint64_t field, std::uint64_t width, std::uint64_t kept) {
        pieces.push_back({bytes.data() + copied, field - copied});
        pieces.push_back({sizes.emplace_back(EbmlSize(kept, width)).data(), width});
        copied = field + width;
    };
    if (layout.sizeKnown) {
        resize(layout.sizeField, layout.sizeLength, layout.keptEnd - layout.dataStart);
        AddAction(report, "repair-segment-size", "set Matroska Segment size to the elements kept",
                  layout.keptEnd - layout.dataStart);
    }
    if (layout.clusterSizeKnown)
        resize(layout.clusterSizeField, layout.clusterSizeLength,
               layout.keptEnd - layout.clusterSizeField - layout.clusterSizeLength);
    pieces.push_back({bytes.data() + copied, layout.keptEnd - copied});
    AddAction(report, "trim-matroska-tail", "dropped truncated or damaged Matroska elements after the last whole one",
              bytes.size() - layout.keptEnd);
    // A cut in the index or tags behind the clusters costs no frame.
    if (layout.clusterCut) {
        const std::uint64_t kept = layout.keptEnd - layout.dataStart;
        common::MarkMediaLost(report, layout.clusterDamaged ? video::kDroppedDamage : video::kCutRecording,
                             layout.sizeKnown && layout.declaredSize > kept ? layout.declaredSize - kept : 0,
                             layout.sizeKnown ? layout.declaredSize : 0);
    }
    video::WriteRepairedVideo(options, pieces, "mkv", ResultCode::MatroskaWriteFailed, 0.8, report);
    return report;
}

namespace {

// The pieces of a program stream from start to end with its PES packets cut
// as cuts say: a cut packet keeps its header, with the length set to what of
// it is kept (fields holds those lengths), and the payload from where its
// cut says; a packet cut by end is kept up to end.
std::vector<OutputPiece> ProgramStreamPieces(ByteView bytes, std::uint64_t start, std::uint64_t end,
                                             const std::vector<ProgramStreamCut>& cuts,
                                             std::deque<ByteBuffer>& fields)
{
    constexpr std::uint64_t kPacketHeader = 6;
    std::vector<OutputPiece> pieces;
    std::uint64_t copied = start;
    const auto copyTo = [&](std::uint64_t to) {
        if (to > copied)
            pieces.push_back({bytes.data() + copied, to - copied});
        copied = std::max(copied, to);
    };
    for (const ProgramStreamCut& cut : cuts) {
        if (cut.packet >= end || cut.packet < copied)
            continue;
        const std::uint64_t cutEnd = std::min(cut.end, end);
        copyTo(cut.packet);
        copied = cutEnd;
        if (cut.from == kNoPosition || cut.from >= cutEnd)
            continue;
        const std::uint64_t kept = (cut.payload - cut.packet - kPacketHeader) + (cutEnd - cut.from);
        const ByteBuffer& field = fields.emplace_back(ByteBuffer{std::uint8_t(kept >> 8), std::uint8_t(kept)});
        pieces.push_back({bytes.data() + cut.packet, 4});
        pieces.push_back({field.data(), field.size()});
        pieces.push_back({bytes.data() + cut.packet + kPacketHeader, cut.payload - cut.packet - kPacketHeader});
        pieces.push_back({bytes.data() + cut.from, cutEnd - cut.from});
    }
    copyTo(end);
    return pieces;
}

} // namespace

RepairItemReport RewriteProgramStream(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeMpegPsBytes(options, bytes);
    if (!report.result.ok)
        return report;
    const std::uint64_t start = binary::FindBytes(bytes, MpegPackHeader(), 0);
    if (start > 0)
        AddAction(report, "trim-mpeg-prefix", "removed bytes before MPEG pack header", start);
    // A stream that lost its start begins where its decoders can: the video
    // at its first sequence header, each sound at its first whole frame.
    const ProgramStreamLayout layout = WalkProgramStream(bytes, start);
    const ProgramStreamStart head = FindProgramStreamStart(bytes, start, layout.damaged);
    if (!head.videoFound) {
        report.result = Result::Error(ResultCode::ProgramStreamWriteFailed, video::kNoStartPoint);
        return report;
    }
    std::vector<ProgramStreamCut> cuts = head.cuts;
    std::uint64_t end = bytes.size();
    // A cut stream keeps its whole packets, and of its MPEG video the whole
    // pictures only: the packet the last whole picture ends in is cut there
    // (its length set to what is kept), and what follows is dropped, so that
    // the decoder is handed no picture cut short.
    if (layout.cut) {
        if (layout.wholeEnd == binary::npos || !layout.packets) {
            report.result = Result::Error(ResultCode::ProgramStreamWriteFailed, "no whole MPEG program stream packet is left");
            return report;
        }
        end = layout.wholeEnd;
        const ProgramStreamPictures pictures = FindWholePictures(bytes, start, layout.damaged);
        const bool keptPicture = pictures.wholePictures > 0 &&
                                 (head.videoStart == kNoPosition || pictures.end > head.videoStart);
        if (pictures.mpegVideo && !keptPicture) {
            report.result = Result::Error(ResultCode::ProgramStreamWriteFailed, "no whole MPEG video picture is left");
            return report;
        }
        if (pictures.wholePictures > 0 && pictures.end <= pictures.payload) {
            end = pictures.packet;
        } else if (pictures.wholePictures > 0) {
            end = pictures.end;
            const auto at = std::find_if(cuts.begin(), cuts.end(), [&](const ProgramStreamCut& cut) {
                return cut.packet == pictures.packet;
            });
            if (at == cuts.end())
                cuts.insert(std::upper_bound(cuts.begin(), cuts.end(), pictures.packet,
                                             [](std::uint64_t packet, const ProgramStreamCut& cut) {
                                                 return packet < cut.packet;
                                             }),
                            ProgramStreamCut{pictures.packet, pictures.payload, pictures.end, pictures.payload});
        }
        AddAction(report, "trim-mpeg-tail", "dropped the MPEG video picture cut short at the end and what followed it",
                  bytes.size() - end);
        common::MarkMediaLost(report, video::kCutRecording);
    }
    if (!layout.damaged.empty()) {
        for (const auto& [from, to] : layout.damaged)
            cuts.insert(std::upper_bound(cuts.begin(), cuts.end(), from,
                                         [](std::uint64_t packet, const ProgramStreamCut& cut) {
                                             return packet < cut.packet;
                                         }),
                        ProgramStreamCut{from, from, to, kNoPosition});
        AddAction(report, "drop-damaged-packets", "dropped damaged MPEG program stream packets up to the next pack header",
                  layout.damagedBytes);
        common::MarkMediaLost(report, "damaged MPEG program stream packets were dropped; the frames in them are missing",
                             layout.damagedBytes, bytes.size() - start);
    }
    if (head.lostBytes > 0) {
        AddAction(report, "drop-lost-start", "dropped what came before the first point each decoder can start at",
                  head.lostBytes);
        // The bytes before the first pack were lost with the stream's start.
        common::MarkMediaLost(report, common::kLostStart, start + head.lostBytes, start + head.payloadBytes);
    }
    std::deque<ByteBuffer> fields;
    std::vector<OutputPiece> pieces = ProgramStreamPieces(bytes, start, end, cuts, fields);
    // Many muxers end a stream without the code: an otherwise sound file is
    // left as it is.
    const bool damaged =
        start > 0 || std::any_of(report.findings.begin(), report.findings.end(), common::IsDamage);
    if (damaged && binary::FindBytes(bytes, MpegProgramEnd(), start) == binary::npos) {
        pieces.push_back({MpegProgramEnd().data(), MpegProgramEnd().size()});
        AddAction(report, "append-program-end", "appended MPEG program end code", 4);
    }
    video::WriteRepairedVideo(options, pieces, OutputVideoExtension(report.format, "mpeg"),
                              ResultCode::ProgramStreamWriteFailed, 0.84, report);
    return report;
}

RepairItemReport RewriteKlv(const RepairOptions& options, ByteView bytes, const std::string& fallbackFormat)
{
    RepairItemReport report = AnalyzeKlvBytes(options, bytes, fallbackFormat);
    if (!report.result.ok)
        return report;
    const auto units = ExtractKlvUnits(bytes);
    // A cut MXF file lost the media after the cut unless only its footer
    // (index tables, metadata) was cut; a closed one that ends before its
    // footer was cut even where the cut fell between units. One that keeps no
    // essence at all is nothing a player opens.
    const KlvKept kept = KeptOfKlv(bytes, units);
    const bool mediaLost = !kept.footer && (kept.cut || kept.footerDeclared);
    if (mediaLost && kept.partitions && !kept.essence) {
        report.result = Result::Error(ResultCode::KlvWriteFailed, "no whole KLV essence unit is left");
        return report;
    }
    // An MXF file's header partition holds what its essence is: the codec,
    // picture size and tracks. Essence without it is nothing a player opens,
    // nor can its settings be told from the essence alone.
    const bool mxf = binary::FindBytes(bytes, kPartitionKey, 0) != binary::npos ||
                     binary::FindBytes(bytes, kEssenceKey, 0) != binary::npos;
    if (mxf && !kept.headerFirst) {
        report.result = Result::Error(ResultCode::KlvWriteFailed, video::kMxfHeaderLost);
        return report;
    }
    std::vector<OutputPiece> pieces;
    for (const auto& [offset, length] : units) {
        const std::uint8_t* data = bytes.data() + offset;
        if (!pieces.empty() && pieces.back().data + pieces.back().length == data)
            pieces.back().length += length;
        else
            pieces.push_back({data, length});
    }
    AddAction(report, "rewrite-klv-units", "rewrote complete KLV units and dropped incomplete tail", units.size());
    if (mediaLost)
        common::MarkMediaLost(report, video::kCutRecording);
    video::WriteRepairedVideo(options, pieces, OutputVideoExtension(report.format, fallbackFormat),
                              ResultCode::KlvWriteFailed, 0.84, report);
    return report;
}

RepairItemReport RewriteRawStream(const RepairOptions& options, ByteView bytes)
{
    RawStreamLayout layout;
    RepairItemReport report = AnalyzeRawStreamBytes(options, bytes, &layout);
    if (!report.result.ok)
        return report;
    // The stream begins where a decoder can start: pictures before that
    // point need settings or pictures that were lost with the start of the
    // stream. A stream with neither a sequence header nor parameter sets
    // has no such point, nor one whose only such point lies in an access
    // unit cut short at the end.
    VideoStartScan scan(layout.coding);
    scan.Feed(bytes.data() + layout.run, layout.end - layout.run, layout.run);
    if (!scan.Found()) {
        report.result = Result::Error(ResultCode::RawStreamWriteFailed, video::kNoStartPoint);
        return report;
    }
    const std::uint64_t start = std::max(layout.run, common::StartCodeBegin(bytes, scan.Start()));
    const bool lost = scan.PicturesBefore() || start > layout.run;
    if (start > 0)
        AddAction(report, "trim-raw-prefix", "removed bytes before raw video start code", start);
    if (lost)
        common::MarkMediaLost(report, common::kLostStart, start, bytes.size()); // what lay before the stream was lost too
    if (layout.cut) {
        AddAction(report, "trim-raw-tail", "dropped the access unit cut short at the end of the raw video stream",
                  bytes.size() - layout.end);
        common::MarkMediaLost(report, video::kCutRecording);
    }
    video::WriteRepairedVideo(options, {OutputPiece{bytes.data() + start, layout.end - start}},
                              OutputVideoExtension(report.format, "rsv"), ResultCode::RawStreamWriteFailed, 0.76,
                              report);
    return report;
}

} // namespace data_repair::features
