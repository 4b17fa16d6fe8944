/*
 * Decides which photo format the input holds and hands its bytes to the handler for that format.
 * Analyze and Repair both obtain the bytes through common::ReadInputAndRunMapped, and RouteOf then
 * weighs the extension against the content to pick a Route. AnalyzeBytes and RepairBytes switch on
 * that same Route, so both modes agree on the format. Input without a handler ends in a
 * PhotoUnsupported report. Repair also passes its report through common::SettleOutcome, with
 * Analyze supplied as a callback.
 */
#include "PhotoRepairFeature.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "FormatDetection.h"
#include "PhotoRepairShared.h"
#include "RepairReport.h"

namespace data_repair::features {

namespace photo {

const ByteBuffer kJpegSoi = {0xFF, 0xD8};

// Copies the half-open span [begin, end), so Range(b, 2, 5) yields three bytes. Nothing is
// clamped: callers must ensure begin <= end <= bytes.size().
ByteBuffer Range(ByteView bytes, std::uint64_t begin, std::uint64_t end)
{
    return ByteBuffer(bytes.begin() + std::ptrdiff_t(begin), bytes.begin() + std::ptrdiff_t(end));
}

namespace {

// FF D8 FF: SOI and the first marker of a JPEG's header.
bool LeadsWithJpeg(ByteView bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool JpegExtension(const std::string& extension)
{
    return common::SameFormat(extension, "jpeg");
}

} // namespace

// The first matching test wins, so the order of the tests is part of the rule.
Route RouteOf(const std::string& extension, ByteView bytes)
{
    // Must precede the NotAPhoto test, which accepts any "ftyp" at offset 4 and would claim these
    // photos too.
    if (common::HasStillImageFtypSignature(bytes))
        return Route::StillImage;
    // Decided by name alone, ahead of the content tests: RAW files can embed JPEGs, and a CR3
    // itself starts with an ftyp box, so later tests would misroute them.
    if (PhotoRepairFeature::RawLikeExtension(extension))
        return Route::Raw;
    const bool jpegContent = LeadsWithJpeg(bytes);
    // A png name is enough without a signature, so a PNG with a damaged header still reaches its
    // handler. Leading FF D8 FF overrides the name: such an a.png with no PNG signature is treated
    // as JPEG below.
    if (PhotoRepairFeature::FindPngSignature(bytes) != npos || (extension == "png" && !jpegContent))
        return Route::Png;
    // Comes before the JPEG search because a PDF or ZIP can hold FF D8 somewhere inside, which
    // would otherwise route it to Jpeg.
    if (PhotoRepairFeature::HasNonPhotoContainerSignature(bytes))
        return Route::NotAPhoto;
    // The gif and bmp names are honoured before the search for FF D8, since those two bytes can
    // occur by chance in image data.
    if (extension == "gif" && !jpegContent)
        return Route::Gif;
    if (extension == "bmp" && !jpegContent)
        return Route::Bmp;
    if (jpegContent && !JpegExtension(extension))
        return Route::JpegNamedOtherwise;
    // Accepts FF D8 at any offset, or a JPEG name alone, so a photo with junk in front or a lost
    // start is still routed here.
    if (binary::FindBytes(bytes, kJpegSoi, 0) != npos || JpegExtension(extension))
        return Route::Jpeg;
    // Reached only when neither the name nor an FF D8 pair settled the format, for example a GIF
    // named x.dat.
    if (PhotoRepairFeature::FindGifStart(bytes) != npos)
        return Route::Gif;
    if (PhotoRepairFeature::FindBmpStart(bytes) != npos)
        return Route::Bmp;
    return Route::None;
}

} // namespace photo

using namespace photo;

namespace {

const char* const kNamedOtherwise = "the file's content is JPEG; its name says another format";

RepairItemReport NamedOtherwise(RepairItemReport report)
{
    AddFinding(report, Kind::None, Severity::Info, kNamedOtherwise, 0, 0, false, 1.0);
    return report;
}

std::string LowerExtension(const RepairOptions& options)
{
    return common::ExtensionLower(std::filesystem::path(options.input.path));
}

} // namespace

// ---------------------------------------------------------------------------
// Entry and routing

RepairItemReport PhotoRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    // Passes AnalyzeOnly whatever options.mode says, because Repair also calls this method with
    // its own check options.
    return common::ReadInputAndRunMapped(options, progress, kPhotoCategory, RepairMode::AnalyzeOnly,
                                         [&](ByteView bytes) {
                                             common::ReportProgress(progress, kPhotoCategory, "analyze",
                                                                    options.input.path, 1, 2);
                                             return AnalyzeBytes(options, bytes);
                                         });
}

RepairItemReport PhotoRepairFeature::Repair(const RepairOptions& options, IProgress* progress) const
{
    // The repair finishes before settling starts, since its report is an argument. The callback
    // passes a null progress, so Analyze must work without one.
    return common::SettleOutcome(RepairUnchecked(options, progress), options,
                                 [this](const RepairOptions& check) { return Analyze(check, nullptr); }, progress);
}

RepairItemReport PhotoRepairFeature::RepairUnchecked(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, kPhotoCategory, options.mode, [&](ByteView bytes) {
        // Checked once the bytes are available but before routing, so a cancelled run returns
        // before any format handler starts.
        if (common::Cancelled(progress)) {
            RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
            report.result = Result::Error(ResultCode::Cancelled, "photo repair cancelled");
            return report;
        }
        common::ReportProgress(progress, kPhotoCategory, "repair", options.input.path, 1, 2);
        return RepairBytes(options, bytes);
    });
}

RepairItemReport PhotoRepairFeature::AnalyzeBytes(const RepairOptions& options, ByteView bytes) const
{
    // There is no default case, which lets compilers warn when a new Route is left out; None falls
    // through to Unsupported.
    switch (RouteOf(LowerExtension(options), bytes)) {
    case Route::StillImage: return UnsupportedStillImage(options, bytes);
    case Route::Raw: return AnalyzeRawPhoto(options, bytes);
    case Route::Png: return AnalyzePng(options, bytes);
    case Route::NotAPhoto: return NotAPhoto(options, bytes);
    case Route::Gif: return AnalyzeGif(options, bytes);
    case Route::Bmp: return AnalyzeBmp(options, bytes);
    case Route::JpegNamedOtherwise: return NamedOtherwise(AnalyzeJpeg(options, bytes));
    case Route::Jpeg: return AnalyzeJpeg(options, bytes);
    case Route::None: break;
    }
    return Unsupported(options, bytes);
}

RepairItemReport PhotoRepairFeature::RepairBytes(const RepairOptions& options, ByteView bytes) const
{
    // Keep these cases paired with AnalyzeBytes; the refusal routes give the same report in both
    // modes.
    switch (RouteOf(LowerExtension(options), bytes)) {
    case Route::StillImage: return UnsupportedStillImage(options, bytes);
    case Route::Raw: return RepairRawPhoto(options, bytes);
    case Route::Png: return RepairPng(options, bytes);
    case Route::NotAPhoto: return NotAPhoto(options, bytes);
    case Route::Gif: return RepairGif(options, bytes);
    case Route::Bmp: return RepairBmp(options, bytes);
    case Route::JpegNamedOtherwise: return NamedOtherwise(RepairJpeg(options, bytes));
    case Route::Jpeg: return RepairJpeg(options, bytes);
    case Route::None: break;
    }
    return Unsupported(options, bytes);
}

// ---------------------------------------------------------------------------
// Shared pieces

RepairItemReport PhotoRepairFeature::NotAPhoto(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.result = Result::Error(ResultCode::PhotoUnsupported, "input content is not a photo container");
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "file extension suggests a photo, but the file signature belongs to another container format", 0, 0,
               false, 1.0);
    return report;
}

RepairItemReport PhotoRepairFeature::Unsupported(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.result = Result::Error(ResultCode::PhotoUnsupported, "unsupported photo format");
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "supported photo repair formats are JPEG, PNG, GIF, BMP, TIFF and RAW camera containers", 0, 0, false,
               1.0);
    return report;
}

RepairItemReport PhotoRepairFeature::UnsupportedStillImage(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.result =
        Result::Error(ResultCode::PhotoUnsupported, "HEIC, HEIF and AVIF photos are not supported for repair");
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "the file is an HEIC, HEIF or AVIF photo; photo repair handles JPEG, PNG, GIF, BMP, TIFF and RAW "
               "camera containers",
               0, 0, false, 1.0);
    return report;
}

// Matches exactly, so the extension must be lower case and without a dot: "dng" matches, "DNG" and
// ".dng" do not.
bool PhotoRepairFeature::RawLikeExtension(const std::string& extension)
{
    // The size must equal the number of names: a spare slot would be a null pointer, which
    // std::find would compare with a std::string.
    static const std::array<const char*, 11> raw = {"cr3", "cr2", "nef", "nrw", "raf", "dng",
                                                    "arw", "gpr", "tif", "tiff", "crw"};
    return std::find(raw.begin(), raw.end(), extension) != raw.end();
}

bool PhotoRepairFeature::HasNonPhotoContainerSignature(ByteView b)
{
    if (b.size() < 4)
        return false;
    if (b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7) && (b[3] == 4 || b[3] == 6 || b[3] == 8))
        return true;
    if (b.size() >= 5 && std::memcmp(b.data(), "%PDF-", 5) == 0)
        return true;
    // In ISO media files "ftyp" follows a four-byte box size, hence offset 4. RIFF also covers
    // WebP, which is therefore refused as not a photo.
    return b.size() >= 12 && (std::memcmp(b.data() + 4, "ftyp", 4) == 0 || std::memcmp(b.data(), "RIFF", 4) == 0);
}

// Moves out of the caller's report on every path, so callers must use the returned value and not
// touch their own report afterwards.
RepairItemReport PhotoRepairFeature::WriteRepaired(RepairItemReport& report, const RepairOptions& options,
                                                   ByteView output, const std::string& format, ResultCode failureCode,
                                                   double cleanConfidence, double repairedConfidence)
{
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, {"_repaired", format, true}, {{output.data(), output.size()}},
                                   "repaired-photo", format, &artifact, &error)) {
        // The report keeps its findings and actions but gets no primary output, and its confidence
        // stays as it was.
        report.result = Result::Error(failureCode, error);
        return std::move(report);
    }
    common::SetPrimaryOutput(report, artifact);
    // An empty action list means nothing needed changing, so callers must record their actions
    // before calling this.
    report.confidence = report.actions.empty() ? cleanConfidence : repairedConfidence;
    return std::move(report);
}

} // namespace data_repair::features
