#include "DocumentRepairFeature.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <zlib.h>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairShared.h"
#include "FormatDetection.h"
#include "RepairReport.h"

namespace data_repair::features {

namespace document {

ByteBuffer Bytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

bool OneOf(const std::string& token, std::initializer_list<const char*> list)
{
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return token == item; });
}

std::string InputExtension(const RepairOptions& options)
{
    return common::ExtensionLower(std::filesystem::path(options.input.path));
}

bool IsTextExtension(const std::string& ext) { return OneOf(ext, {"txt", "csv", "xml", "json"}); }

std::uint32_t Crc32(const std::uint8_t* data, std::uint64_t size, std::uint32_t crc)
{
    while (size > 0) {
        const uInt chunk = uInt(std::min<std::uint64_t>(size, 1u << 30));
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return std::uint32_t(crc);
}

std::uint32_t Crc32(ByteView data, std::uint32_t crc) { return Crc32(data.data(), data.size(), crc); }

Route RouteOf(const std::string& ext, ByteView bytes)
{
    static const std::string kPdfMagic = "%PDF-";
    if (IsTextExtension(ext) || common::IsUtf16Text(bytes))
        return Route::PlainText;
    if (bytes.size() > 4 && std::equal(kPdfMagic.begin(), kPdfMagic.end(), bytes.begin()))
        return Route::Pdf;
    if (ext == "pdf")
        return Route::Pdf;
    if (DocumentRepairFeature::FindRtfHeader(bytes) != npos || ext == "rtf")
        return Route::Rtf;
    const bool oleSignature = DocumentRepairFeature::FindOleSignature(bytes) != npos;
    if (DocumentRepairFeature::IsOleOfficeFormat(ext) && oleSignature)
        return Route::Ole;
    if (DocumentRepairFeature::LooksZip(bytes) || DocumentRepairFeature::IsOoxmlFormat(ext) || ext == "zip")
        return Route::Zip;
    if (oleSignature || DocumentRepairFeature::IsOleOfficeFormat(ext))
        return Route::Ole;
    return Route::None;
}

std::vector<common::OutputPiece> Whole(ByteView bytes) { return {{bytes.data(), bytes.size()}}; }

bool EncryptedContentLost(const RepairItemReport& report)
{
    return std::any_of(report.findings.begin(), report.findings.end(), [](const RepairFinding& finding) {
        return finding.kind == DamageKind::EncryptedContainer && finding.severity == FindingSeverity::Error &&
               finding.message.rfind(common::kStillInOutput, 0) == 0;
    });
}

bool HasDamage(const RepairItemReport& report)
{
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [](const RepairFinding& finding) { return finding.severity != FindingSeverity::Info; });
}

} // namespace document

using namespace document;

namespace {

const std::array<std::uint8_t, 8> kOleSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool IsPreview(const OutputArtifact& artifact)
{
    return artifact.kind == "document-preview" || artifact.kind == "archive-preview";
}

// A preview copy is the repaired bytes once more, and beside a repair it is
// kept only while it reads as cleanly as a repaired output must. One written
// before the PDF library wrote the output again, or beside an output that was
// withdrawn, still holds the damage: it is removed, not offered.
void DropDamagedPreviews(const RepairOptions& options, const common::OutputAnalysis& check, RepairItemReport& report)
{
    if (options.mode != RepairMode::Quick && options.mode != RepairMode::Advanced)
        return;
    const RepairOutcome outcome = common::OutcomeOf(report);
    const bool outputClean =
        report.outputWritten && (outcome == RepairOutcome::Repaired || outcome == RepairOutcome::Unchanged);
    std::erase_if(report.artifacts, [&](const OutputArtifact& artifact) {
        if (!IsPreview(artifact) || (outputClean && common::SameBytes(artifact.path, report.primaryArtifact.path)))
            return false;
        const RepairItemReport verdict = check(common::WrittenFileCheck(options, artifact.path));
        if (verdict.result.ok && std::none_of(verdict.findings.begin(), verdict.findings.end(), common::IsDamage))
            return false;
        std::error_code ignored;
        std::filesystem::remove(artifact.path, ignored);
        return true;
    });
    report.previewWritten = std::any_of(report.artifacts.begin(), report.artifacts.end(), IsPreview);
}

} // namespace

// ---------------------------------------------------------------------------
// Shared pieces

RepairItemReport DocumentRepairFeature::BaseReport(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Document, options, bytes);
    if (report.format == "zip")
        report.category = RepairCategory::Archive;
    return report;
}

void DocumentRepairFeature::WriteDocumentPreviewArtifact(const RepairOptions& options,
                                                         const std::vector<common::OutputPiece>& pieces,
                                                         const std::string& extension, const std::string& kind,
                                                         RepairItemReport& report)
{
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, {"_preview", extension, false}, pieces, kind, extension, &artifact,
                                   &error)) {
        report.limitations.push_back(error);
        return;
    }
    report.previewWritten = true;
    report.artifacts.push_back(artifact);
}

RepairItemReport DocumentRepairFeature::KeepIntact(const RepairOptions& options, ByteView bytes,
                                                   const std::string& extension, const std::string& previewKind,
                                                   const std::string& kind, ResultCode failureCode, RepairItemReport report)
{
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, Whole(bytes), extension, previewKind, report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced)
        WritePrimary(options, Whole(bytes), extension, kind, failureCode, report);
    return report;
}

void DocumentRepairFeature::WritePrimary(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                                         const std::string& extension, const std::string& kind, ResultCode failureCode,
                                         RepairItemReport& report)
{
    OutputArtifact artifact;
    std::string error;
    if (common::WriteOutputPieces(options, {"_repaired", extension, true}, pieces, kind, extension, &artifact,
                                  &error))
        common::SetPrimaryOutput(report, artifact);
    else
        report.result = Result::Error(failureCode, error);
}

bool DocumentRepairFeature::IsOoxmlFormat(const std::string& token)
{
    return OneOf(token, {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "pptx", "pptm", "ppsx",
                         "potx", "potm"});
}

bool DocumentRepairFeature::IsWordFormat(const std::string& token)
{
    return OneOf(token, {"doc", "docx", "docm", "dot", "dotx", "dotm"});
}

bool DocumentRepairFeature::IsExcelFormat(const std::string& token)
{
    return OneOf(token, {"xls", "xlsx", "xlsm", "xlt", "xltx", "xltm"});
}

bool DocumentRepairFeature::IsPowerPointFormat(const std::string& token)
{
    return OneOf(token, {"ppt", "pptx", "pptm", "pps", "ppsx", "pot", "potx", "potm"});
}

bool DocumentRepairFeature::IsOleOfficeFormat(const std::string& token)
{
    return OneOf(token, {"doc", "dot", "xls", "xlt", "ppt", "pps", "pot"});
}

std::uint64_t DocumentRepairFeature::FindRtfHeader(ByteView bytes)
{
    return binary::FindBytes(bytes, Bytes("{\\rtf"), 0);
}

std::uint64_t DocumentRepairFeature::FindOleSignature(ByteView bytes)
{
    return binary::FindBytes(bytes, ByteBuffer(kOleSignature.begin(), kOleSignature.end()), 0);
}

// ---------------------------------------------------------------------------
// Entry and routing

RepairItemReport DocumentRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, RepairCategory::Document, RepairMode::AnalyzeOnly,
                                   [&](ByteView bytes) {
                                       common::ReportProgress(progress, RepairCategory::Document, "analyze",
                                                              options.input.path, 1, 2);
                                       return AnalyzeBytes(options, bytes);
                                   });
}

RepairItemReport DocumentRepairFeature::Repair(const RepairOptions& options, IProgress* progress) const
{
    InflatedZipMembers inflated;
    const auto repair = [&](ByteView bytes) {
        if (common::Cancelled(progress)) {
            RepairItemReport report = BaseReport(options, bytes);
            report.result = Result::Error(ResultCode::Cancelled, "document repair cancelled");
            return report;
        }
        common::ReportProgress(progress, RepairCategory::Document, "repair", options.input.path, 1, 2);
        return RepairBytes(options, bytes, &inflated);
    };
    RepairItemReport unsettled =
        common::ReadInputAndRunMapped(options, progress, RepairCategory::Document, options.mode, repair);
    bool passwordNeeded = false;
    const auto checkWritten = [&](const RepairOptions& check, bool* locked) {
        return inflated.empty() ? AnalyzeWrittenPdf(check, locked) : AnalyzeWrittenZip(check, inflated);
    };
    const common::OutputAnalysis checkPreview = [&](const RepairOptions& check) {
        return checkWritten(check, nullptr);
    };
    RepairItemReport report = common::SettleOutcome(
        unsettled, options, [&](const RepairOptions& check) { return checkWritten(check, &passwordNeeded); },
        progress);
    if (report.outcome == RepairOutcome::Partial && report.format == "pdf" &&
        (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) &&
        RebuildUnlessClean(options, unsettled)) {
        DropDamagedPreviews(options, checkPreview, unsettled);
        return unsettled;
    }
    if (report.outcome == RepairOutcome::Partial && report.format == "pdf") {
        if (EncryptedContentLost(report))
            common::WithdrawOutput(report, Result::Error(ResultCode::PdfUnrecoverable,
                                                         "PDF encryption dictionary is missing or damaged; the "
                                                         "encrypted content cannot be read"));
        else if (!PdfOpens(report.primaryArtifact.path))
            common::WithdrawOutput(report,
                                   Result::Error(ResultCode::PdfUnrecoverable, "no readable PDF could be rebuilt"));
    }
    // Its check read the structure only: what the password hides, where the
    // damage may lie as well, went unread.
    if (report.outcome == RepairOutcome::Repaired && report.format == "pdf" && passwordNeeded)
        common::MarkPartial(report, "the PDF's content is encrypted with a password and was not checked");
    DropDamagedPreviews(options, checkPreview, report);
    return report;
}

RepairItemReport DocumentRepairFeature::AnalyzeBytes(const RepairOptions& options, ByteView bytes)
{
    switch (RouteOf(InputExtension(options), bytes)) {
    case Route::PlainText: return AnalyzePlainText(options, bytes);
    case Route::Pdf: return AnalyzePdf(options, bytes);
    case Route::Rtf: return AnalyzeRtf(options, bytes);
    case Route::Ole: return AnalyzeOle(options, bytes);
    case Route::Zip: return AnalyzeZip(options, bytes);
    case Route::None: break;
    }
    return Unsupported(options, bytes);
}

RepairItemReport DocumentRepairFeature::RepairBytes(const RepairOptions& options, ByteView bytes,
                                                    InflatedZipMembers* inflated)
{
    switch (RouteOf(InputExtension(options), bytes)) {
    case Route::PlainText: return RepairPlainText(options, bytes);
    case Route::Pdf: return RepairPdf(options, bytes);
    case Route::Rtf: return RepairRtf(options, bytes);
    case Route::Ole: return RepairOle(options, bytes);
    case Route::Zip: return RepairZip(options, bytes, inflated);
    case Route::None: break;
    }
    return Unsupported(options, bytes);
}

RepairItemReport DocumentRepairFeature::Unsupported(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = BaseReport(options, bytes);
    report.result = Result::Error(ResultCode::DocumentUnsupported, "unsupported document format");
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "supported document repair formats are PDF, RTF, Word, Excel and PowerPoint documents", 0, 0, false,
               1.0);
    return report;
}

} // namespace data_repair::features
