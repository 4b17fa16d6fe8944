// BMP: the file header's analysis and the repair that makes the pixel data
// whole again.
#include "PhotoRepairFeature.h"

#include <algorithm>
#include <optional>

#include "BinaryUtil.h"
#include "BmpPixelData.h"
#include "PhotoRepairShared.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace photo;

namespace {

const char* const kBmpCutLimitation =
    "the BMP was cut short; the rows after the cut were filled with black and their pixels cannot be reconstructed";

const char* const kBmpRunsLimitation =
    "the BMP run-length data does not match the size its header gives; bytes were lost or added within the "
    "picture, and the rows after that point may be wrong";

const char* const kBmpLongerLimitation =
    "the BMP was longer than its header says; the bytes past its declared end were removed, and if bytes were "
    "inserted within the picture, the rows after them are shifted";

const char* const kBmpHeaderDisagrees =
    "the BMP header's picture size does not agree with the file's two size fields; the header and the file size "
    "field were kept as found";

const char* const kBmpHeightDisagrees = "BMP header's picture size does not agree with its size fields";

// Three values tell how many bytes an uncompressed BMP's rows take: the
// information header's sides and depth, its image size field, and the file
// header's size field. Where the two size fields agree with each other and
// not with the sides, the sides were damaged. The height the size fields
// give when the rows' width divides them, 0 when they give none; nullopt
// when nothing disagrees.
std::optional<std::uint64_t> HeightOfSizeFields(ByteView bmp)
{
    const BmpPixelData::Layout layout = BmpPixelData::Read(bmp);
    if (!layout.headerValid || !layout.known || layout.runLength || layout.sizeField == 0 ||
        layout.sizeField == layout.needed || binary::ReadLe32(bmp, 2) != layout.pixelOffset + layout.sizeField)
        return std::nullopt;
    const std::uint64_t rowBytes = layout.needed / layout.height;
    const std::uint64_t height = layout.sizeField / rowBytes;
    return layout.sizeField % rowBytes == 0 && height <= 0x7FFFFFFF ? height : 0;
}

// The height the size fields agree on is put back; where they give none,
// nothing is written over either. False when the header stays in
// disagreement.
bool SettleBmpHeight(RepairItemReport& report, ByteBuffer* bmp)
{
    const std::optional<std::uint64_t> height = HeightOfSizeFields(*bmp);
    if (!height)
        return true;
    if (*height == 0) {
        common::MarkPartial(report, kBmpHeaderDisagrees);
        return false;
    }
    // A negative height (rows top down) keeps its sign.
    const bool topDown = std::int32_t(binary::ReadLe32(*bmp, 22)) < 0;
    binary::OverwriteLe32(bmp, 22, topDown ? std::uint32_t(-std::int64_t(*height)) : std::uint32_t(*height));
    common::AddAction(report, "restore-bmp-height", "put back the BMP height its two size fields agree on", 4);
    return true;
}

// Makes the pixel data whole, so every decoder opens the picture: missing
// rows become zero bytes (black), a run-length stream cut short ends after
// its last whole code. Bytes past both the rows and the declared file size
// were added to the file and go.
void EndBmpPixelData(RepairItemReport& report, ByteBuffer* output)
{
    const BmpPixelData::Layout layout = BmpPixelData::Read(*output);
    if (!layout.headerValid || !layout.known)
        return;
    if (layout.runLength) {
        if (BmpPixelData::Complete(layout, output->size()))
            return;
        // Decoders read as many bytes of runs as the header's image size says.
        const bool sized = binary::ReadLe32(*output, 14) >= 24;
        if (layout.runsEnded) {
            if (sized)
                binary::OverwriteLe32(output, 34, std::uint32_t(layout.needed));
            common::MarkPartial(report, kBmpRunsLimitation);
            return;
        }
        const std::uint64_t end = layout.pixelOffset + layout.needed;
        const std::uint64_t cut = output->size() - end;
        output->resize(std::size_t(end));
        // Some decoders want every row ended before the end of the bitmap.
        for (std::uint64_t row = layout.runsRow; row < layout.height; ++row)
            binary::AppendBytes(output, ByteBuffer{0x00, 0x00});
        binary::AppendBytes(output, ByteBuffer{0x00, 0x01});
        if (sized)
            binary::OverwriteLe32(output, 34, std::uint32_t(output->size() - layout.pixelOffset));
        common::AddAction(report, "end-bmp-runs", "ended the BMP run-length data after its last whole code", cut);
        common::MarkPartial(report, layout.runsInBounds ? kBmpCutLimitation : kBmpRunsLimitation);
        return;
    }
    const std::uint64_t end = layout.pixelOffset + layout.needed;
    if (output->size() < end) {
        common::AddAction(report, "fill-bmp-rows", "filled the missing BMP rows with black",
                          end - output->size());
        output->resize(std::size_t(end), 0);
        common::MarkPartial(report, kBmpCutLimitation);
        return;
    }
    const std::uint64_t declared = binary::ReadLe32(*output, 2);
    if (declared >= end && declared < output->size()) {
        common::AddAction(report, "trim-bmp-tail", "removed bytes past the BMP's declared size",
                          output->size() - declared);
        output->resize(std::size_t(declared));
        common::MarkPartial(report, kBmpLongerLimitation);
    }
}

} // namespace

std::uint64_t PhotoRepairFeature::FindBmpStart(ByteView bytes)
{
    static const ByteBuffer magic = {'B', 'M'};
    for (std::uint64_t at = binary::FindBytes(bytes, magic, 0); at != npos;
         at = binary::FindBytes(bytes, magic, at + 1)) {
        if (binary::Fits(bytes, at, 14))
            return at;
    }
    return npos;
}

RepairItemReport PhotoRepairFeature::AnalyzeBmp(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.format = "bmp";
    const std::uint64_t start = FindBmpStart(bytes);
    if (start == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "BMP header was not found", 0, 0, false, 0.95);
        report.result = Result::Error(ResultCode::BmpUnsupported, "unsupported or severely damaged BMP");
        return report;
    }
    if (start > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before BMP header", 0, start, true,
                   0.9);
    const std::uint64_t recovered = bytes.size() - start;
    if (binary::ReadLe32(bytes, start + 2) != std::min<std::uint64_t>(recovered, 0xFFFFFFFFu))
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                   "BMP file size field does not match recovered bytes", start + 2, 4, true, 0.88);
    const std::uint64_t pixelOffset = binary::ReadLe32(bytes, start + 10);
    if (pixelOffset < 14 || pixelOffset > recovered)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                   "BMP pixel data offset is outside the recovered file", start + 10, 4, false, 0.72);
    const ByteView bmp = bytes.subspan(start);
    const BmpPixelData::Layout layout = BmpPixelData::Read(bmp);
    if (layout.header && !layout.headerValid) {
        AddFinding(report, Kind::InvalidStructure, Severity::Error, "BMP information header is damaged", start + 14, 4,
                   false, 0.9);
        report.result = Result::Error(ResultCode::BmpUnsupported, "unsupported or severely damaged BMP");
        return report;
    }
    if (layout.runLength && !layout.runsInBounds)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "BMP run-length data is damaged",
                   start + layout.pixelOffset + layout.needed, 0, false, 0.8);
    else if (layout.runLength && layout.runsEnded && !BmpPixelData::Complete(layout, bmp.size()))
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "BMP run-length data is damaged",
                   start + layout.pixelOffset, layout.needed, false, 0.8);
    else if (HeightOfSizeFields(bmp))
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kBmpHeightDisagrees, start + 22, 4,
                   *HeightOfSizeFields(bmp) > 0, 0.86);
    else if (!BmpPixelData::Complete(layout, bmp.size()))
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "BMP pixel data is cut short", bytes.size(), 0, true,
                   0.88);
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

RepairItemReport PhotoRepairFeature::RepairBmp(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeBmp(options, bytes);
    if (!report.result.ok || report.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t start = FindBmpStart(bytes);
    ByteBuffer output = Range(bytes, start, bytes.size());
    if (start > 0)
        AddAction(report, "trim-bmp-prefix", "removed bytes before BMP header", start);
    const bool sizesAgree = SettleBmpHeight(report, &output);
    EndBmpPixelData(report, &output);
    const std::uint32_t size = std::uint32_t(std::min<std::uint64_t>(output.size(), 0xFFFFFFFFu));
    if (sizesAgree && output.size() > 5 && binary::ReadLe32(output, 2) != size) {
        binary::OverwriteLe32(&output, 2, size);
        AddAction(report, "repair-bmp-size", "rewrote BMP file size field", 4);
    }
    return WriteRepaired(report, options, output, "bmp", ResultCode::BmpWriteFailed, 0.96, 0.82);
}

} // namespace data_repair::features
