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

const char* const kBmpOffsetFinding = "BMP pixel data offset does not agree with its header and colour table";

const char* const kBmpColoursFinding = "BMP colours-used count does not agree with its depth and pixel offset";

const char* const kBmpOffsetLimitation =
    "the BMP pixel data offset does not agree with its header and colour table, and no offset that does holds "
    "the picture; the file was kept as found";

const char* const kBmpRowOrderGuess =
    "the BMP height was damaged; its size fields give the number of rows but not their order, so the rows were "
    "kept in the order the damaged height gives and the picture may be upside down";

const char* const kBmpProfileFinding = "BMP colour profile place or size does not agree with the file";

const char* const kBmpProfileLimitation =
    "the BMP colour profile's place or size was damaged and no profile was found that they could name; the picture "
    "was kept without its colour profile";

const char* const kBmpCompressionFinding = "BMP compression does not agree with its size fields or channel masks";

const char* const kBmpRunsHeaderFinding = "BMP header does not agree with its run-length data";

const char* const kBmpColoursLimitation =
    "the BMP colours-used count does not agree with its depth and pixel offset, and no count that does was found; "
    "it was kept as found";

// The header fields a run-length stream speaks for, put back where they
// disagree with it and it gives one value for each.
void PutBackRunsHeader(ByteBuffer* bmp, const BmpPixelData::RunsHeader& runs, RepairItemReport* report)
{
    // True when the field was put back and there is a report to tell.
    const auto putBack = [&](std::uint64_t at, std::uint32_t value) {
        if (binary::ReadLe32(*bmp, at) == value)
            return false;
        binary::OverwriteLe32(bmp, at, value);
        return report != nullptr;
    };
    if (putBack(18, runs.width))
        common::AddAction(*report, "restore-bmp-width", "put back the BMP width its run-length lines give", 4);
    if (putBack(22, runs.height))
        common::AddAction(*report, "restore-bmp-height", "put back the BMP height its run-length lines give", 4);
    if (binary::ReadLe16(*bmp, 28) != runs.bits) {
        (*bmp)[28] = std::uint8_t(runs.bits);
        (*bmp)[29] = std::uint8_t(runs.bits >> 8);
        if (report != nullptr)
            common::AddAction(*report, "restore-bmp-depth", "put back the BMP depth its run-length coding needs", 2);
    }
    if (putBack(30, runs.compression))
        common::AddAction(*report, "restore-bmp-compression", "put back the BMP run-length compression its data holds",
                          4);
    if (putBack(34, runs.sizeField))
        common::AddAction(*report, "restore-bmp-image-size", "put back the BMP image size its run-length data takes",
                          4);
}

// The rows of uncompressed pixel data lie inside the file from the
// layout's offset, or end just where the file's size field says the file
// ends: a file cut short. Any other offset reads pixels that are not the
// picture's. Other codings end where their own data says.
bool RowsPlaced(const BmpPixelData::Layout& layout, ByteView bmp)
{
    if (layout.pixelOffset < layout.paletteStart || layout.pixelOffset >= bmp.size())
        return false;
    if (layout.runLength || !layout.known)
        return true;
    const std::uint64_t end = layout.pixelOffset + layout.needed;
    const BmpPixelData::Profile profile = BmpPixelData::ProfileOf(bmp);
    if (profile.agrees && profile.start >= layout.pixelOffset && profile.start < end)
        return false;
    return end <= bmp.size() || binary::ReadLe32(bmp, 2) == end;
}

// The colours-used count a depth of 8 bits or fewer cannot index, one
// below an index the pixels use, or a colour table that runs into the pixel
// data.
bool ColoursDisagree(const BmpPixelData::Layout& layout, ByteView bmp)
{
    return layout.coloursUsed > layout.maxColours ||
           (layout.coloursUsed != 0 &&
            layout.paletteStart + layout.entryBytes * layout.coloursUsed > layout.pixelOffset) ||
           (layout.coloursUsed != 0 && layout.maxColours <= 256 &&
            BmpPixelData::HighestIndex(layout, bmp) >= layout.coloursUsed);
}

// Where the pixel data ends by the file's size field: before a colour
// profile that ends there.
std::uint64_t DeclaredDataEnd(ByteView bmp)
{
    const std::uint64_t declared = binary::ReadLe32(bmp, 2);
    const BmpPixelData::Profile profile = BmpPixelData::ProfileOf(bmp);
    return profile.agrees && profile.end == declared ? profile.start : declared;
}

// The pixel offset the file's own fields name: the end of the data less the
// image size, where the colour table ends before it and the rows fit in that
// size; without an image size, the end of the colour table where the rows
// from there end where the file, or its size field, does. nullopt when
// they name none.
std::optional<std::uint64_t> PinnedOffset(const BmpPixelData::Layout& layout, ByteView bmp)
{
    const std::uint64_t dataEnd = DeclaredDataEnd(bmp);
    const std::uint64_t tableEnd = BmpPixelData::PaletteEnd(layout);
    if (layout.sizeField != 0) {
        if (dataEnd <= layout.sizeField)
            return std::nullopt;
        const std::uint64_t offset = dataEnd - layout.sizeField;
        const bool fits = layout.runLength || !layout.known || layout.sizeField >= layout.needed;
        return offset >= tableEnd && fits ? std::optional<std::uint64_t>(offset) : std::nullopt;
    }
    if (layout.known && !layout.runLength &&
        (dataEnd == tableEnd + layout.needed || bmp.size() == tableEnd + layout.needed))
        return tableEnd;
    return std::nullopt;
}

// The pixel offset the size fields name, where the one found places no
// rows, or places them with colours that disagree, and rows read from it
// agree: the offset was the damaged field.
std::optional<std::uint64_t> OffsetToPutBack(const BmpPixelData::Layout& layout, ByteView bmp)
{
    if (layout.runLength || (RowsPlaced(layout, bmp) && !ColoursDisagree(layout, bmp)))
        return std::nullopt;
    const std::optional<std::uint64_t> pinned = PinnedOffset(layout, bmp);
    if (!pinned || *pinned == layout.pixelOffset)
        return std::nullopt;
    const BmpPixelData::Layout there = BmpPixelData::ReadAt(bmp, *pinned);
    return RowsPlaced(there, bmp) && !ColoursDisagree(there, bmp) ? pinned : std::nullopt;
}

// Rows stored uncompressed under a run-length compression: its codes do
// not end inside the picture, and the rows the sides and depth give
// uncompressed take exactly the bytes the image size and the file size
// give, and the file holds them.
bool UncompressedUnderRuns(ByteView bmp)
{
    const BmpPixelData::Layout layout = BmpPixelData::Read(bmp);
    if (!layout.headerValid || !layout.runLength || BmpPixelData::Complete(layout, bmp.size()))
        return false;
    const std::uint64_t rows = BmpPixelData::RowBytes(layout.width, layout.bits) * layout.height;
    return layout.sizeField == rows && binary::ReadLe32(bmp, 2) == layout.pixelOffset + rows &&
           bmp.size() >= layout.pixelOffset + rows;
}

// The compression the rest of the file names where the header's disagrees
// with it: none for uncompressed rows under a run-length compression, bit
// fields for masks that name them; nullopt where nothing disagrees.
std::optional<std::uint32_t> CompressionOfTheFile(ByteView bmp)
{
    if (UncompressedUnderRuns(bmp))
        return 0;
    if (BmpPixelData::MasksNameBitFields(bmp))
        return 3;
    return std::nullopt;
}

// Where run-length data begins by the file's other fields: where its size
// fields say, else right after the colour table (the stream's own codes
// must then end there, which the caller checks).
std::uint64_t RunsOffset(const BmpPixelData::Layout& layout, ByteView bmp)
{
    return PinnedOffset(layout, bmp).value_or(BmpPixelData::PaletteEnd(layout));
}

// Run-length data that does not end inside the picture read from the pixel
// offset, but does from the one the header and colour table give: the
// offset was damaged.
bool RunsOffsetDamaged(const BmpPixelData::Layout& layout, ByteView bmp)
{
    const std::uint64_t allowed = RunsOffset(layout, bmp);
    return layout.runLength && allowed != layout.pixelOffset && allowed < bmp.size() &&
           !BmpPixelData::Complete(layout, bmp.size()) &&
           BmpPixelData::Complete(BmpPixelData::ReadAt(bmp, allowed), bmp.size());
}

// Where the pixel offset and the colours-used count disagree with the
// header, the one of them that lets the rows lie where the file holds them
// is put back from the other: an offset that places the rows is kept and
// the count of the table before it put back, when that count is one the
// depth allows and indexes every pixel; else the offset the file's size
// fields name is put back when the rows lie there. False when they stay
// in disagreement.
bool SettleBmpOffset(RepairItemReport& report, ByteBuffer* bmp)
{
    const BmpPixelData::Layout layout = BmpPixelData::Read(*bmp);
    if (!layout.headerValid)
        return true;
    const auto putBackOffset = [&](std::uint64_t offset) {
        binary::OverwriteLe32(bmp, 10, std::uint32_t(offset));
        common::AddAction(report, "restore-bmp-offset",
                          "put back the BMP pixel offset its size fields and colour table give", 4);
        return true;
    };
    if (RunsOffsetDamaged(layout, *bmp))
        return putBackOffset(RunsOffset(layout, *bmp));
    const bool placed = RowsPlaced(layout, *bmp);
    if (placed && !ColoursDisagree(layout, *bmp))
        return true;
    if (const std::optional<std::uint64_t> offset = OffsetToPutBack(layout, *bmp))
        return putBackOffset(*offset);
    if (placed) {
        const std::uint64_t table = layout.pixelOffset - layout.paletteStart;
        const std::uint64_t colours = table / layout.entryBytes;
        if (table % layout.entryBytes == 0 && colours <= layout.maxColours &&
            (colours > 0 || layout.maxColours > 256) &&
            (layout.maxColours > 256 || colours > BmpPixelData::HighestIndex(layout, *bmp))) {
            binary::OverwriteLe32(bmp, 46, std::uint32_t(colours));
            common::AddAction(report, "restore-bmp-colours",
                              "put back the BMP colours-used count its pixel offset gives", 4);
            return true;
        }
    }
    // Rows that do not fit from the one offset the fields name are left to
    // the checks of the rows.
    if (!placed && PinnedOffset(layout, *bmp) == layout.pixelOffset)
        return true;
    common::MarkPartial(report, placed ? kBmpColoursLimitation : kBmpOffsetLimitation);
    return false;
}

// Three values tell how many bytes an uncompressed BMP's rows take: the
// information header's sides and depth, its image size field, and the file
// header's size field. Where the two size fields agree with each other and
// not with the sides, the one field they name is put back. A width or a
// depth they name is the original's; a height is only in size: no size
// says which way up the rows lie, so the sign found stays and the repair is
// partial. Where they name no one field, nothing is written over. False
// when the header stays in disagreement.
bool SettleBmpSides(RepairItemReport& report, ByteBuffer* bmp)
{
    using Field = BmpPixelData::SizesAnswer::Field;
    const BmpPixelData::SizesAnswer sizes = BmpPixelData::SidesOfSizes(*bmp);
    if (!sizes.disagree)
        return true;
    switch (sizes.field) {
    case Field::None:
        common::MarkPartial(report, kBmpHeaderDisagrees);
        return false;
    case Field::Width:
        binary::OverwriteLe32(bmp, 18, std::uint32_t(sizes.value));
        common::AddAction(report, "restore-bmp-width", "put back the BMP width its two size fields give", 4);
        return true;
    case Field::Depth:
        (*bmp)[28] = std::uint8_t(sizes.value);
        (*bmp)[29] = std::uint8_t(sizes.value >> 8);
        common::AddAction(report, "restore-bmp-depth", "put back the BMP depth its two size fields give", 2);
        return true;
    case Field::Height: {
        const bool topDown = std::int32_t(binary::ReadLe32(*bmp, 22)) < 0;
        const std::int64_t height = topDown ? -std::int64_t(sizes.value) : std::int64_t(sizes.value);
        binary::OverwriteLe32(bmp, 22, std::uint32_t(height));
        common::AddAction(report, "restore-bmp-height", "put back the BMP height its two size fields agree on", 4);
        common::MarkPartial(report, kBmpRowOrderGuess);
        return true;
    }
    }
    return true;
}

// Where a version 5 header gives its colour profile's place (from the
// start of the information header) and size.
constexpr std::uint64_t kProfilePlaceField = 14 + 112;
constexpr std::uint64_t kProfileSizeField = 14 + 116;

// A colour profile whose place or size leaves the file is found again by
// its own header (its size and signature), when exactly one such profile
// lies after the headers; else the file keeps its pixels without it. False
// never: the pixels' agreement does not hang on the profile.
void SettleBmpProfile(RepairItemReport& report, ByteBuffer* bmp)
{
    const BmpPixelData::Profile profile = BmpPixelData::ProfileOf(*bmp);
    if (!profile.named || profile.agrees)
        return;
    std::optional<std::uint64_t> found;
    int candidates = 0;
    if (profile.embedded) {
        static const ByteBuffer signature = {'a', 'c', 's', 'p'};
        const std::uint64_t headers = 14 + std::uint64_t(binary::ReadLe32(*bmp, 14));
        for (std::uint64_t at = binary::FindBytes(*bmp, signature, headers + 36); at != npos;
             at = binary::FindBytes(*bmp, signature, at + 1)) {
            const std::uint64_t size = binary::ReadBe32(*bmp, at - 36);
            if (size >= 132 && at - 36 + size <= bmp->size()) {
                found = at - 36;
                ++candidates;
            }
        }
    }
    if (candidates == 1) {
        // A declared size that holds the profile found was not the damaged field.
        const std::uint64_t declared = binary::ReadLe32(*bmp, kProfileSizeField);
        const std::uint64_t own = binary::ReadBe32(*bmp, *found);
        const bool sizeHolds = declared >= own && *found + declared <= bmp->size();
        binary::OverwriteLe32(bmp, kProfilePlaceField, std::uint32_t(*found - 14));
        binary::OverwriteLe32(bmp, kProfileSizeField, std::uint32_t(sizeHolds ? declared : own));
        common::AddAction(report, "restore-bmp-profile",
                          "put back the BMP colour profile's place and size its own header gives", 8);
        return;
    }
    binary::OverwriteLe32(bmp, kProfilePlaceField, 0);
    binary::OverwriteLe32(bmp, kProfileSizeField, 0);
    common::AddAction(report, "drop-bmp-profile", "removed the BMP colour profile's place and size", 8);
    common::MarkPartial(report, kBmpProfileLimitation);
}

// A fill no larger than this keeps a repair of any input inside its memory
// bound.
constexpr std::uint64_t kMaxBmpFill = 256ull << 20;

// Makes the pixel data whole, so every decoder opens the picture: missing
// rows become zero bytes (black), but only where the file's size field shows
// that the file was cut there; a run-length stream cut short ends after its
// last whole code. Bytes past both the rows and the declared file size were
// added to the file and go. False when the header stays in disagreement with
// the file.
bool EndBmpPixelData(RepairItemReport& report, ByteBuffer* output)
{
    const BmpPixelData::Layout layout = BmpPixelData::Read(*output);
    if (!layout.headerValid || !layout.known)
        return true;
    if (layout.runLength) {
        if (BmpPixelData::Complete(layout, output->size()))
            return true;
        // Decoders read as many bytes of runs as the header's image size says.
        const bool sized = binary::ReadLe32(*output, 14) >= 24;
        if (layout.runsEnded) {
            if (sized)
                binary::OverwriteLe32(output, 34, std::uint32_t(layout.needed));
            common::MarkPartial(report, kBmpRunsLimitation);
            return true;
        }
        const std::uint64_t end = layout.pixelOffset + layout.needed;
        const std::uint64_t cut = output->size() - end;
        output->resize(std::size_t(end));
        // Some decoders want every row ended before the end of the bitmap;
        // no more rows are ended than the bytes the file kept, or those its
        // size field says it lost, could have coded: a damaged height does
        // not size the output.
        const std::uint64_t declared = binary::ReadLe32(*output, 2);
        const std::uint64_t lost = declared > end ? declared - end : 0;
        const std::uint64_t rows =
            std::min(layout.height - layout.runsRow, std::max(end - layout.pixelOffset, lost) / 2 + 1);
        for (std::uint64_t row = 0; row < rows; ++row)
            binary::AppendBytes(output, ByteBuffer{0x00, 0x00});
        binary::AppendBytes(output, ByteBuffer{0x00, 0x01});
        if (sized)
            binary::OverwriteLe32(output, 34, std::uint32_t(output->size() - layout.pixelOffset));
        common::AddAction(report, "end-bmp-runs", "ended the BMP run-length data after its last whole code", cut);
        common::MarkPartial(report, layout.runsInBounds ? kBmpCutLimitation : kBmpRunsLimitation);
        return true;
    }
    const std::uint64_t end = layout.pixelOffset + layout.needed;
    if (output->size() < end && (!RowsPlaced(layout, *output) || end - output->size() > kMaxBmpFill)) {
        common::MarkPartial(report, kBmpHeaderDisagrees);
        return false;
    }
    if (output->size() < end) {
        common::AddAction(report, "fill-bmp-rows", "filled the missing BMP rows with black",
                          end - output->size());
        output->resize(std::size_t(end), 0);
        common::MarkPartial(report, kBmpCutLimitation);
        return true;
    }
    const std::uint64_t declared = binary::ReadLe32(*output, 2);
    const BmpPixelData::Profile profile = BmpPixelData::ProfileOf(*output);
    if (declared >= std::max(end, profile.agrees ? profile.end : 0) && declared < output->size()) {
        common::AddAction(report, "trim-bmp-tail", "removed bytes past the BMP's declared size",
                          output->size() - declared);
        output->resize(std::size_t(declared));
        common::MarkPartial(report, kBmpLongerLimitation);
    }
    return true;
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
    ByteView bmp = bytes.subspan(start);
    ByteBuffer settled;
    // Rows stored uncompressed under a run-length compression are judged
    // as rows, and rows whose header's masks name bit fields as such.
    if (const std::optional<std::uint32_t> compression = CompressionOfTheFile(bmp)) {
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kBmpCompressionFinding, start + 30, 4, true,
                   0.86);
        settled = Range(bmp, 0, bmp.size());
        binary::OverwriteLe32(&settled, 30, *compression);
        bmp = settled;
    }
    // A header that disagrees with its run-length data is judged as the
    // data would have it; one the data cannot settle fails.
    const BmpPixelData::RunsHeader runs = BmpPixelData::HeaderOfRuns(bmp);
    if (runs.judged && !runs.agrees) {
        AddFinding(report, Kind::HeaderCorruption, runs.settled ? Severity::Warning : Severity::Error,
                   kBmpRunsHeaderFinding, start + 18, 20, runs.settled, 0.86);
        if (!runs.settled) {
            report.result = Result::Error(ResultCode::BmpUnsupported, "unsupported or severely damaged BMP");
            return report;
        }
        settled = Range(bmp, 0, bmp.size());
        PutBackRunsHeader(&settled, runs, nullptr);
        bmp = settled;
    }
    const BmpPixelData::Layout layout = BmpPixelData::Read(bmp);
    if (layout.header && !layout.headerValid) {
        AddFinding(report, Kind::InvalidStructure, Severity::Error, "BMP information header is damaged", start + 14, 4,
                   false, 0.9);
        report.result = Result::Error(ResultCode::BmpUnsupported, "unsupported or severely damaged BMP");
        return report;
    }
    const BmpPixelData::SizesAnswer sizes = BmpPixelData::SidesOfSizes(bmp);
    if (const BmpPixelData::Profile profile = BmpPixelData::ProfileOf(bmp); profile.named && !profile.agrees)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kBmpProfileFinding, start + kProfilePlaceField, 8,
                   true, 0.84);
    if (RunsOffsetDamaged(layout, bmp))
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kBmpOffsetFinding, start + 10, 4, true, 0.84);
    else if (layout.runLength && !layout.runsInBounds)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "BMP run-length data is damaged",
                   start + layout.pixelOffset + layout.needed, 0, false, 0.8);
    else if (layout.runLength && layout.runsEnded && !BmpPixelData::Complete(layout, bmp.size()))
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "BMP run-length data is damaged",
                   start + layout.pixelOffset, layout.needed, false, 0.8);
    else if ((!RowsPlaced(layout, bmp) && layout.headerValid && !sizes.disagree) || OffsetToPutBack(layout, bmp))
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kBmpOffsetFinding, start + 10, 4,
                   OffsetToPutBack(layout, bmp).has_value(), 0.84);
    else if (ColoursDisagree(layout, bmp) && layout.headerValid)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kBmpColoursFinding, start + 46, 4, true, 0.84);
    else if (sizes.disagree)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kBmpHeightDisagrees, start + 18, 16,
                   sizes.field != BmpPixelData::SizesAnswer::Field::None, 0.86);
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
    if (const std::optional<std::uint32_t> compression = CompressionOfTheFile(output)) {
        binary::OverwriteLe32(&output, 30, *compression);
        AddAction(report, "restore-bmp-compression", "put back the BMP compression its sizes or channel masks give", 4);
    }
    if (const BmpPixelData::RunsHeader runs = BmpPixelData::HeaderOfRuns(output); runs.settled)
        PutBackRunsHeader(&output, runs, &report);
    SettleBmpProfile(report, &output);
    bool sizesAgree = SettleBmpSides(report, &output);
    sizesAgree = SettleBmpOffset(report, &output) && sizesAgree;
    sizesAgree = EndBmpPixelData(report, &output) && sizesAgree;
    const std::uint32_t size = std::uint32_t(std::min<std::uint64_t>(output.size(), 0xFFFFFFFFu));
    if (sizesAgree && output.size() > 5 && binary::ReadLe32(output, 2) != size) {
        binary::OverwriteLe32(&output, 2, size);
        AddAction(report, "repair-bmp-size", "rewrote BMP file size field", 4);
    }
    return WriteRepaired(report, options, output, "bmp", ResultCode::BmpWriteFailed, 0.96, 0.82);
}

} // namespace data_repair::features
