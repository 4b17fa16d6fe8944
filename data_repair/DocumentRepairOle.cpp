#include "DocumentRepairFeature.h"

#include <algorithm>
#include <array>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairShared.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace document;

namespace {

std::uint64_t OleSectorSize(std::uint16_t shift) { return shift == 12 ? 4096 : 512; }

std::string ExpectedOleStream(const std::string& format)
{
    if (DocumentRepairFeature::IsWordFormat(format))
        return "WordDocument";
    if (DocumentRepairFeature::IsExcelFormat(format))
        return "Workbook";
    if (DocumentRepairFeature::IsPowerPointFormat(format))
        return "PowerPoint Document";
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// Compound files

ByteBuffer DocumentRepairFeature::Utf16Le(const std::string& text)
{
    ByteBuffer out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        out.push_back(std::uint8_t(c));
        out.push_back(0);
    }
    return out;
}

bool DocumentRepairFeature::ContainsOleStream(const std::vector<std::string>& names, const std::string& wanted)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name == wanted || (wanted == "Workbook" && name == "Book");
    });
}

namespace {

// The stream names a damaged directory still shows: the well-known names
// contains(pattern) finds anywhere in the file.
template <typename Contains>
std::vector<std::string> FallbackOleNames(const Contains& contains)
{
    struct Fallback {
        const char* name;
        bool propertySet;
    };
    static const Fallback kFallbacks[] = {{"WordDocument", false},        {"Workbook", false},
                                          {"Book", false},                {"PowerPoint Document", false},
                                          {"Pictures", false},            {"SummaryInformation", true},
                                          {"DocumentSummaryInformation", true}};
    std::vector<std::string> names;
    for (const Fallback& fallback : kFallbacks) {
        if (contains(DocumentRepairFeature::Utf16Le(fallback.propertySet ? std::string("\x05") + fallback.name
                                                                          : fallback.name)))
            names.push_back(fallback.name);
    }
    return names;
}

// The names of a compound file whose 512-byte header (header) stands at
// headerAt in size bytes: those of the directory's first sectors, which
// window(from, to) gives, or else the fallback names.
template <typename Window, typename Contains>
std::vector<std::string> OleNames(ByteView header, std::uint64_t headerAt, std::uint64_t size, const Window& window,
                                  const Contains& contains)
{
    const std::uint64_t sectorSize = OleSectorSize(binary::ReadLe16(header, 30));
    const std::uint64_t first = binary::ReadLe32(header, 48);
    if (first == 0xFFFFFFFF)
        return FallbackOleNames(contains);
    const std::uint64_t directory = headerAt + (first + 1) * sectorSize;
    if (directory > size || size - directory < 128)
        return FallbackOleNames(contains);
    const ByteBuffer entries = window(directory, std::min(directory + 8 * sectorSize, size));
    std::vector<std::string> names;
    for (std::uint64_t entry = 0; entry + 128 <= entries.size(); entry += 128) {
        const std::uint64_t length = binary::ReadLe16(entries, entry + 64);
        if (length < 4 || length > 64)
            continue;
        std::string name;
        for (std::uint64_t unit = 0; unit < (length - 2) / 2; ++unit) {
            const std::uint8_t low = entries[entry + 2 * unit];
            const std::uint8_t high = entries[entry + 2 * unit + 1];
            if (high == 0 && low >= 0x20 && low <= 0x7E)
                name += char(low);
        }
        if (!name.empty())
            names.push_back(name);
    }
    return names.empty() ? FallbackOleNames(contains) : names;
}

// The names of the compound file a repair writes: its mended header, the
// input after the header and padding zeros, back to back, read where they
// lie instead of joined in memory.
std::vector<std::string> RepairedOleNames(const ByteBuffer& header, ByteView rest, std::uint64_t padding)
{
    const std::uint64_t size = header.size() + rest.size() + padding;
    auto bytesIn = [&](std::uint64_t from, std::uint64_t to) {
        ByteBuffer out;
        out.reserve(to - from);
        for (std::uint64_t at = from; at < to; ++at)
            out.push_back(at < header.size() ? header[at]
                                             : (at - header.size() < rest.size() ? rest[at - header.size()] : 0));
        return out;
    };
    // A name lies in the rest, or across one of its two seams; the seams are
    // far apart when the rest is longer than any name.
    constexpr std::uint64_t kSeam = 64;
    auto contains = [&](const ByteBuffer& pattern) {
        if (rest.size() < 2 * kSeam)
            return binary::FindBytes(bytesIn(0, size), pattern, 0) != npos;
        return binary::FindBytes(rest, pattern, 0) != npos ||
               binary::FindBytes(bytesIn(0, header.size() + kSeam), pattern, 0) != npos ||
               binary::FindBytes(bytesIn(header.size() + rest.size() - kSeam, size), pattern, 0) != npos;
    };
    return OleNames(header, 0, size, bytesIn, contains);
}

} // namespace

std::vector<std::string> DocumentRepairFeature::FallbackOleStreamNames(ByteView bytes)
{
    return FallbackOleNames([&](const ByteBuffer& pattern) { return binary::FindBytes(bytes, pattern, 0) != npos; });
}

std::vector<std::string> DocumentRepairFeature::ParseOleDirectoryNames(ByteView bytes)
{
    const std::uint64_t s = FindOleSignature(bytes);
    if (s == npos || !binary::Fits(bytes, s, 512))
        return FallbackOleStreamNames(bytes);
    return OleNames(
        bytes.subspan(s, 512), s, bytes.size(),
        [&](std::uint64_t from, std::uint64_t to) { return ByteBuffer(bytes.begin() + from, bytes.begin() + to); },
        [&](const ByteBuffer& pattern) { return binary::FindBytes(bytes, pattern, 0) != npos; });
}

RepairItemReport DocumentRepairFeature::AnalyzeOle(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = BaseReport(options, bytes);
    report.category = RepairCategory::Document;
    if (!IsOleOfficeFormat(report.format)) {
        const std::string ext = InputExtension(options);
        report.format = IsOleOfficeFormat(ext) ? ext : "doc";
    }
    const std::uint64_t s = FindOleSignature(bytes);
    if (s == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "Office binary/OLE header was not found", 0, 0, false,
                   0.96);
        report.result = Result::Error(ResultCode::OleUnsupported, "unsupported or severely damaged Office binary document");
        return report;
    }
    if (s > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before Office binary/OLE header", 0,
                   s, true, 0.94);
    if (!binary::Fits(bytes, s, 512)) {
        AddFinding(report, Kind::TruncatedData, Severity::Error, "Office binary/OLE header is truncated", s, 512, false,
                   0.95);
        report.result = Result::Error(ResultCode::OleHeaderTruncated, "truncated Office binary header");
        return report;
    }
    if (binary::ReadLe16(bytes, s + 28) != 0xFFFE)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "Office binary byte-order marker is damaged",
                   s + 28, 2, true, 0.82);
    const std::uint16_t shift = binary::ReadLe16(bytes, s + 30);
    if (shift != 9 && shift != 12)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "Office binary sector size field is invalid",
                   s + 30, 2, true, 0.78);
    const std::vector<std::string> names = ParseOleDirectoryNames(bytes);
    const std::string expected = ExpectedOleStream(report.format);
    if (!expected.empty() && !ContainsOleStream(names, expected))
        AddFinding(report, Kind::MissingMetadata, Severity::Warning, "expected Office stream was not located: " + expected,
                   0, 0, false, 0.68);
    if (!names.empty())
        AddFinding(report, Kind::EmbeddedPreview, Severity::Info, "Office binary directory streams are recoverable", 0,
                   names.size(), true, 0.84);
    const std::uint64_t sectorSize = OleSectorSize(shift);
    if (bytes.size() > s + 512 && (bytes.size() - s) % sectorSize != 0)
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "Office binary file ends on a partial sector",
                   bytes.size(), 0, true, 0.76);
    report.confidence = report.findings.empty() ? 1.0 : 0.72;
    return report;
}

RepairItemReport DocumentRepairFeature::RepairOle(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeOle(options, bytes);
    if (!report.result.ok)
        return report;
    // The header sector is mended in a copy; the rest is written from the
    // input as it lies, then padding from a run of zeros.
    const std::uint64_t s = FindOleSignature(bytes);
    ByteBuffer header(bytes.begin() + std::ptrdiff_t(s), bytes.begin() + std::ptrdiff_t(s + 512));
    const ByteView rest = bytes.subspan(s + 512);
    if (s > 0)
        AddAction(report, "trim-prefix", "removed bytes before Office binary/OLE header", s);
    auto put16 = [&](std::uint64_t at, std::uint16_t value) {
        header[at] = std::uint8_t(value & 0xFF);
        header[at + 1] = std::uint8_t(value >> 8);
    };
    if (binary::ReadLe16(header, 28) != 0xFFFE) {
        put16(28, 0xFFFE);
        AddAction(report, "repair-byte-order", "restored Office binary byte-order marker", 2);
    }
    const std::uint16_t shift = binary::ReadLe16(header, 30);
    if (shift != 9 && shift != 12) {
        // Version 4 files use 4096-byte sectors, version 3 files 512.
        put16(30, binary::ReadLe16(header, 26) == 4 ? 12 : 9);
        AddAction(report, "repair-sector-size", "restored Office binary sector size field", 2);
    }
    if (binary::ReadLe16(header, 32) != 6) {
        put16(32, 6);
        AddAction(report, "repair-mini-sector-size", "restored Office binary mini-sector size field", 2);
    }
    const std::uint64_t sectorSize = OleSectorSize(binary::ReadLe16(header, 30));
    const std::uint64_t size = header.size() + rest.size();
    std::uint64_t padding = 0;
    if (size > 512 && size % sectorSize != 0) {
        padding = sectorSize - size % sectorSize;
        AddAction(report, "pad-partial-sector", "padded Office binary file to a complete sector boundary", padding);
    }
    static const std::array<std::uint8_t, 4096> kZeros{};
    std::vector<common::OutputPiece> pieces = {{header.data(), header.size()}, {rest.data(), rest.size()}};
    if (padding > 0)
        pieces.push_back({kZeros.data(), padding});
    const std::vector<std::string> names = RepairedOleNames(header, rest, padding);
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, pieces, report.format, "document-preview", report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) {
        WritePrimary(options, pieces, report.format, "repaired-office-binary-document", ResultCode::OleWriteFailed, report);
        if (report.outputWritten) {
            const std::string expected = ExpectedOleStream(report.format);
            report.confidence = !expected.empty() && ContainsOleStream(names, expected) ? 0.78 : 0.62;
        }
    }
    return report;
}

} // namespace data_repair::features
