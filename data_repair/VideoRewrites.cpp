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
    AddAction(report, "trim-matroska-tail", "dropped truncated Matroska elements after the last whole one",
              bytes.size() - layout.keptEnd);
    video::WriteRepairedVideo(options, pieces, "mkv", ResultCode::MatroskaWriteFailed, 0.8, report);
    return report;
}

RepairItemReport RewriteProgramStream(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeMpegPsBytes(options, bytes);
    if (!report.result.ok)
        return report;
    const std::uint64_t start = binary::FindBytes(bytes, MpegPackHeader(), 0);
    if (start > 0)
        AddAction(report, "trim-mpeg-prefix", "removed bytes before MPEG pack header", start);
    std::vector<OutputPiece> pieces = {From(bytes, start)};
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
    std::vector<OutputPiece> pieces;
    for (const auto& [offset, length] : units) {
        const std::uint8_t* data = bytes.data() + offset;
        if (!pieces.empty() && pieces.back().data + pieces.back().length == data)
            pieces.back().length += length;
        else
            pieces.push_back({data, length});
    }
    AddAction(report, "rewrite-klv-units", "rewrote complete KLV units and dropped incomplete tail", units.size());
    video::WriteRepairedVideo(options, pieces, OutputVideoExtension(report.format, fallbackFormat),
                              ResultCode::KlvWriteFailed, 0.84, report);
    return report;
}

RepairItemReport RewriteRawStream(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeRawStreamBytes(options, bytes);
    if (!report.result.ok)
        return report;
    const std::uint64_t start = FindRawStreamStart(bytes);
    if (start > 0)
        AddAction(report, "trim-raw-prefix", "removed bytes before raw video start code", start);
    video::WriteRepairedVideo(options, {From(bytes, start)}, OutputVideoExtension(report.format, "rsv"),
                              ResultCode::RawStreamWriteFailed, 0.76, report);
    return report;
}

} // namespace data_repair::features
