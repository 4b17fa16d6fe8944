#include "PhotoRepairFeature.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "RepairReport.h"

namespace data_repair::features {

namespace {

using binary::npos;
using Kind = DamageKind;
using Severity = FindingSeverity;

constexpr RepairCategory kCategory = RepairCategory::Photo;

const ByteBuffer kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const ByteBuffer kJpegSoi = {0xFF, 0xD8};
const ByteBuffer kJpegEoi = {0xFF, 0xD9};
const ByteBuffer kJpegSos = {0xFF, 0xDA};

bool IsUnknownJpegMarker(std::uint8_t code)
{
    return (code >= 0x02 && code <= 0xBF) || code == 0xC8 || code == 0xDE || code == 0xDF ||
           (code >= 0xF0 && code <= 0xFD);
}

bool IsFrameHeader(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

std::uint64_t LastRestartMarker(const ByteBuffer& bytes, std::uint64_t from, std::uint64_t end)
{
    std::uint64_t last = npos;
    const std::uint8_t* const data = bytes.data();
    for (std::uint64_t at = from; at + 2 <= end;) {
        const void* hit = std::memchr(data + at, 0xFF, std::size_t(end - 1 - at));
        if (!hit)
            break;
        at = std::uint64_t(static_cast<const std::uint8_t*>(hit) - data);
        if (data[at + 1] >= 0xD0 && data[at + 1] <= 0xD7)
            last = at;
        ++at;
    }
    return last;
}

// A colour table follows when the packed byte's top bit is set.
std::uint64_t ColourTableBytes(std::uint8_t packed)
{
    return (packed & 0x80) ? 3ull << ((packed & 0x07) + 1) : 0;
}

// Skips a chain of data sub-blocks; npos when the chain runs past the end.
std::uint64_t SkipSubBlocks(const ByteBuffer& bytes, std::uint64_t pos)
{
    while (pos < bytes.size()) {
        const std::uint8_t length = bytes[pos++];
        if (length == 0)
            return pos;
        pos += length;
    }
    return npos;
}

} // namespace

RepairItemReport PhotoRepairFeature::BaseReport(const RepairOptions& options, const ByteBuffer& bytes)
{
    return common::NewReport(kCategory, options, bytes);
}

void PhotoRepairFeature::AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity,
                                    std::string message, std::uint64_t offset, std::uint64_t length, bool repairable,
                                    double confidence)
{
    common::AddFinding(report, kind, severity, std::move(message), offset, length, repairable, confidence);
}

void PhotoRepairFeature::AddAction(RepairItemReport& report, std::string id, std::string description,
                                   std::uint64_t value)
{
    common::AddAction(report, std::move(id), std::move(description), value);
}

RepairItemReport PhotoRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRun(options, progress, kCategory, RepairMode::AnalyzeOnly,
                                   [&](const ByteBuffer& bytes) {
                                       common::ReportProgress(progress, kCategory, "analyze", options.input.path, 1,
                                                              2);
                                       return AnalyzeBytes(options, bytes);
                                   });
}

RepairItemReport PhotoRepairFeature::AnalyzeBytes(const RepairOptions& options, const ByteBuffer& bytes) const
{
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    // Camera RAW and TIFF containers have an analysis of their own that has
    // not landed yet; until then they are not a format this feature handles.
    if (RawLikeExtension(extension))
        return Unsupported(options, bytes);
    if (extension == "png" || FindPngSignature(bytes) != npos)
        return AnalyzePng(options, bytes);
    if (HasNonPhotoContainerSignature(bytes))
        return NotAPhoto(options, bytes);
    if (extension == "gif")
        return AnalyzeGif(options, bytes);
    if (extension == "bmp")
        return AnalyzeBmp(options, bytes);
    if (binary::FindBytes(bytes, kJpegSoi, 0) != npos || extension == "jpg" || extension == "jpeg")
        return AnalyzeJpeg(options, bytes);
    if (FindGifStart(bytes) != npos)
        return AnalyzeGif(options, bytes);
    if (FindBmpStart(bytes) != npos)
        return AnalyzeBmp(options, bytes);
    return Unsupported(options, bytes);
}

RepairItemReport PhotoRepairFeature::NotAPhoto(const RepairOptions& options, const ByteBuffer& bytes) const
{
    RepairItemReport report = BaseReport(options, bytes);
    report.result = Result::Error(20, "input content is not a photo container");
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "file extension suggests a photo, but the file signature belongs to another container format", 0, 0,
               false, 1.0);
    return report;
}

RepairItemReport PhotoRepairFeature::Unsupported(const RepairOptions& options, const ByteBuffer& bytes) const
{
    RepairItemReport report = BaseReport(options, bytes);
    report.result = Result::Error(20, "unsupported photo format");
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "supported photo repair formats are JPEG, PNG, GIF, BMP, TIFF and RAW camera containers", 0, 0, false,
               1.0);
    return report;
}

bool PhotoRepairFeature::RawLikeExtension(const std::string& extension)
{
    static const std::array<const char*, 11> raw = {"cr3", "cr2", "nef", "nrw", "raf", "dng",
                                                    "arw", "gpr", "tif", "tiff", "crw"};
    return std::find(raw.begin(), raw.end(), extension) != raw.end();
}

std::uint64_t PhotoRepairFeature::FindPngSignature(const ByteBuffer& bytes)
{
    return binary::FindBytes(bytes, kPngSignature, 0);
}

std::uint64_t PhotoRepairFeature::FindGifStart(const ByteBuffer& bytes)
{
    static const ByteBuffer gif87 = {'G', 'I', 'F', '8', '7', 'a'};
    static const ByteBuffer gif89 = {'G', 'I', 'F', '8', '9', 'a'};
    return std::min(binary::FindBytes(bytes, gif87, 0), binary::FindBytes(bytes, gif89, 0));
}

std::uint64_t PhotoRepairFeature::FindBmpStart(const ByteBuffer& bytes)
{
    static const ByteBuffer magic = {'B', 'M'};
    for (std::uint64_t at = binary::FindBytes(bytes, magic, 0); at != npos;
         at = binary::FindBytes(bytes, magic, at + 1)) {
        if (binary::Fits(bytes, at, 14))
            return at;
    }
    return npos;
}

bool PhotoRepairFeature::HasNonPhotoContainerSignature(const ByteBuffer& b)
{
    if (b.size() < 4)
        return false;
    if (b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7) && (b[3] == 4 || b[3] == 6 || b[3] == 8))
        return true;
    if (b.size() >= 5 && std::memcmp(b.data(), "%PDF-", 5) == 0)
        return true;
    return b.size() >= 12 && (std::memcmp(b.data() + 4, "ftyp", 4) == 0 || std::memcmp(b.data(), "RIFF", 4) == 0);
}

std::uint64_t PhotoRepairFeature::FindMainJpegEoi(const ByteBuffer& bytes)
{
    if (bytes.size() < 2)
        return npos;
    const std::uint64_t last = binary::FindLastBytes(bytes, kJpegEoi);
    const std::uint64_t sos = binary::FindBytes(bytes, kJpegSos, 0);
    if (sos == npos || bytes.size() - sos < 4)
        return last;
    std::uint64_t lowerBound = sos + 2;
    const std::uint64_t length = binary::ReadBe16(bytes, sos + 2);
    if (length > 1 && sos + 2 + length <= bytes.size())
        lowerBound = sos + 2 + length;
    return last != npos && last >= lowerBound ? last : npos;
}

JpegStructure PhotoRepairFeature::ScanJpegStructure(const ByteBuffer& b)
{
    JpegStructure s;
    const std::uint64_t n = b.size();
    s.soi = n < 2 ? npos : binary::FindBytes(b, kJpegSoi, 0);
    s.eoi = FindMainJpegEoi(b);
    if (s.soi == npos) {
        s.stopOffset = 0;
        return s;
    }
    std::uint64_t pos = s.soi + 2;
    if (s.soi + 3 >= n) {
        s.stopOffset = std::min(pos, n);
        return s;
    }

    bool pending = false;
    std::uint8_t pendingCode = 0;
    std::uint64_t pendingOffset = 0;
    auto commit = [&] {
        if (pending) {
            s.unknownMarker = true;
            s.badMarker = pendingCode;
            s.errorOffset = pendingOffset;
        }
    };
    auto endedInsideHeader = [&](std::uint64_t at) {
        s.stopOffset = std::min(at, n);
        commit();
        return s;
    };

    for (;;) {
        if (pos >= n)
            return endedInsideHeader(pos);
        if (b[pos] != 0xFF) {
            s.markerStreamInvalid = true;
            if (pending) {
                s.unknownMarker = true;
                s.badMarker = pendingCode;
            }
            s.errorOffset = s.stopOffset = pos;
            return s;
        }
        std::uint64_t codeAt = pos;
        while (codeAt < n && b[codeAt] == 0xFF)
            ++codeAt;
        if (codeAt >= n) {
            s.stopOffset = n;
            commit();
            return s;
        }
        const std::uint8_t m = b[codeAt];
        const std::uint64_t mpos = codeAt - 1;
        if (m == 0x00) {
            s.markerStreamInvalid = true;
            if (pending)
                s.unknownMarker = true;
            s.errorOffset = s.stopOffset = mpos;
            return s;
        }
        if (m == 0xD9) {
            commit();
            s.stopOffset = codeAt + 1;
            return s;
        }
        if ((m >= 0xD0 && m <= 0xD8) || m == 0x01) {
            pos = codeAt + 1;
            if (n - pos >= 2)
                continue;
            return endedInsideHeader(pos);
        }
        if (!binary::Fits(b, codeAt + 1, 2)) {
            s.markerStreamInvalid = true;
            commit();
            s.stopOffset = mpos;
            return s;
        }
        const std::uint64_t length = binary::ReadBe16(b, codeAt + 1);
        const std::uint64_t segmentEnd = codeAt + 1 + length;
        if (length < 2 || segmentEnd > n) {
            s.markerStreamInvalid = true;
            if (pending)
                s.unknownMarker = true;
            s.errorOffset = s.stopOffset = mpos;
            s.badMarker = m;
            return s;
        }
        if (IsUnknownJpegMarker(m)) {
            pending = true;
            pendingCode = m;
            pendingOffset = mpos;
        }
        if (m == 0xDB)
            s.hasDqt = true;
        else if (m == 0xC4)
            s.hasDht = true;
        else if (IsFrameHeader(m))
            s.hasFrameHeader = true;
        if (m == 0xDA) {
            s.sosOffset = mpos;
            s.scanDataOffset = s.stopOffset = segmentEnd;
            commit();
            s.lastRestartOffset = LastRestartMarker(b, segmentEnd, s.eoi != npos ? s.eoi : n);
            return s;
        }
        pos = segmentEnd;
        if (n - pos < 2)
            return endedInsideHeader(pos);
    }
}

GifBlockWalk PhotoRepairFeature::WalkGifBlocks(const ByteBuffer& b, std::uint64_t start)
{
    GifBlockWalk walk;
    constexpr std::uint64_t kHeaderAndScreen = 6 + 7;
    if (start == npos || !binary::Fits(b, start, kHeaderAndScreen))
        return walk;
    std::uint64_t pos = start + kHeaderAndScreen + ColourTableBytes(b[start + 10]);
    while (pos <= b.size()) {
        walk.blocksEnd = pos;
        if (pos == b.size())
            return walk;
        const std::uint8_t introducer = b[pos];
        if (introducer == 0x3B) {
            walk.trailer = pos;
            return walk;
        }
        std::uint64_t next = npos;
        if (introducer == 0x21 && pos + 2 <= b.size()) {
            next = SkipSubBlocks(b, pos + 2);
        } else if (introducer == 0x2C && binary::Fits(b, pos, 10)) {
            const std::uint64_t data = pos + 10 + ColourTableBytes(b[pos + 9]) + 1; // + LZW minimum code size
            next = SkipSubBlocks(b, data);
        }
        if (next == npos)
            return walk;
        pos = next;
    }
    return walk;
}

RepairItemReport PhotoRepairFeature::AnalyzeJpeg(const RepairOptions& options, const ByteBuffer& bytes) const
{
    RepairItemReport report = BaseReport(options, bytes);
    report.format = "jpg";
    const JpegStructure s = ScanJpegStructure(bytes);
    const bool sample = !options.sample.path.empty();

    if (s.soi == npos) {
        std::string sampleError;
        bool usable = false;
        if (sample) {
            const ByteBuffer sampleBytes = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &sampleError);
            const JpegStructure sampleScan = ScanJpegStructure(sampleBytes);
            usable = sampleScan.soi != npos && sampleScan.scanDataOffset != npos &&
                     sampleScan.soi < sampleScan.scanDataOffset;
        }
        if (!usable) {
            AddFinding(report, Kind::MissingHeader, Severity::Error, "JPEG SOI marker was not found", 0, 0, false,
                       0.95);
            report.sampleRequired = true;
            report.result = Result::Error(
                20, !sampleError.empty() ? sampleError : "JPEG header is missing; a compatible normal sample is required");
            return report;
        }
        AddFinding(report, Kind::MissingHeader, Severity::Warning, "JPEG SOI marker was not found", 0, 0, true, 0.95);
        report.sampleRequired = false;
    } else if (s.soi > 0) {
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before JPEG SOI marker", 0, s.soi,
                   true, 0.98);
    }

    const std::uint64_t size = bytes.size();
    if (s.eoi == npos)
        AddFinding(report, Kind::MissingFooter, Severity::Warning, "JPEG EOI marker is missing", size, 0, true, 0.9);
    else if (s.eoi + 2 < size)
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "trailing bytes after JPEG EOI marker", s.eoi + 2,
                   size - s.eoi - 2, true, 0.85);

    auto needsSample = [&](DamageKind kind, FindingSeverity severity, const char* message, std::uint64_t offset,
                           std::uint64_t length, double confidence) {
        AddFinding(report, kind, severity, message, offset, length, sample, confidence);
        if (!sample)
            report.sampleRequired = true;
    };
    if (s.unknownMarker)
        needsSample(Kind::InvalidMarker, Severity::Warning, "JPEG header contains an unknown or invalid marker",
                    s.errorOffset, 2, 0.86);
    if (s.markerStreamInvalid)
        needsSample(Kind::InvalidStructure, Severity::Warning, "JPEG header segment length or marker stream is invalid",
                    s.errorOffset, 0, 0.86);
    if (!s.hasFrameHeader)
        needsSample(Kind::HeaderCorruption, Severity::Warning, "JPEG frame header is missing or damaged", 0, 0, 0.82);
    if (!s.hasDqt)
        needsSample(Kind::MissingMetadata, Severity::Warning, "JPEG DQT quantization tables are missing", 0, 0, 0.8);
    if (!s.hasDht)
        needsSample(Kind::MissingMetadata, Severity::Warning, "JPEG DHT Huffman tables are missing", 0, 0, 0.8);
    if (s.sosOffset == npos)
        needsSample(Kind::MissingScan, sample ? Severity::Warning : Severity::Error, "JPEG SOS scan marker was not found",
                    0, 0, 0.9);

    report.confidence = report.findings.empty() ? 1.0 : (sample ? 0.8 : 0.68);
    return report;
}

RepairItemReport PhotoRepairFeature::AnalyzeGif(const RepairOptions& options, const ByteBuffer& bytes) const
{
    RepairItemReport report = BaseReport(options, bytes);
    report.format = "gif";
    const std::uint64_t start = FindGifStart(bytes);
    if (start == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "GIF header was not found", 0, 0, false, 0.95);
        report.result = Result::Error(25, "unsupported or severely damaged GIF");
        return report;
    }
    if (start > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before GIF header", 0, start, true,
                   0.9);
    // LZW data holds the trailer's byte value often: only the 3B byte that
    // ends the block structure is the trailer.
    if (WalkGifBlocks(bytes, start).trailer == npos)
        AddFinding(report, Kind::MissingFooter, Severity::Warning, "GIF trailer byte is missing", bytes.size(), 0, true,
                   0.86);
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

RepairItemReport PhotoRepairFeature::AnalyzeBmp(const RepairOptions& options, const ByteBuffer& bytes) const
{
    RepairItemReport report = BaseReport(options, bytes);
    report.format = "bmp";
    const std::uint64_t start = FindBmpStart(bytes);
    if (start == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "BMP header was not found", 0, 0, false, 0.95);
        report.result = Result::Error(27, "unsupported or severely damaged BMP");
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
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

RepairItemReport PhotoRepairFeature::AnalyzePng(const RepairOptions& options, const ByteBuffer& bytes) const
{
    RepairItemReport report = BaseReport(options, bytes);
    report.format = "png";
    const std::uint64_t signature = FindPngSignature(bytes);
    if (signature == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "PNG signature is missing", 0, 8, false, 0.95);
        report.result = Result::Error(22, "unsupported or severely damaged PNG");
        return report;
    }
    if (signature > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before PNG signature", 0,
                   signature, true, 0.92);

    const std::uint64_t size = bytes.size();
    bool seenIhdr = false, seenIdat = false, seenIend = false;
    if (size >= signature + 20) {
        for (std::uint64_t pos = signature + 8;;) {
            const std::uint64_t length = binary::ReadBe32(bytes, pos);
            const std::string type = binary::ReadAscii(bytes, pos + 4, 4);
            if (pos + length + 12 > size) {
                AddFinding(report, Kind::TruncatedData, Severity::Warning, "PNG chunk extends beyond end of file", pos,
                           length, true, 0.88);
                break;
            }
            const std::uint32_t stored = binary::ReadBe32(bytes, pos + 8 + length);
            const std::uint32_t computed = std::uint32_t(crc32_z(0, bytes.data() + pos + 4, std::size_t(length + 4)));
            if (stored != computed) {
                const bool critical = type[0] >= 'A' && type[0] <= 'Z';
                AddFinding(report, Kind::InvalidChecksum, critical ? Severity::Warning : Severity::Info,
                           "PNG chunk CRC mismatch in " + type, pos, length, true, 0.9);
            }
            seenIhdr = seenIhdr || type == "IHDR";
            seenIdat = seenIdat || type == "IDAT";
            if (type == "IEND") {
                seenIend = true;
                break;
            }
            pos += length + 12;
            if (pos + 12 > size)
                break;
        }
    }
    if (!seenIhdr)
        AddFinding(report, Kind::MissingHeader, Severity::Error, "PNG IHDR chunk is missing", 8, 0, false, 0.95);
    if (!seenIdat)
        AddFinding(report, Kind::TruncatedData, Severity::Error, "PNG IDAT chunk is missing", 0, 0, false, 0.95);
    if (!seenIend)
        AddFinding(report, Kind::MissingFooter, Severity::Warning, "PNG IEND chunk is missing", size, 0, true, 0.9);
    report.confidence = report.findings.empty() ? 1.0 : 0.74;
    return report;
}

} // namespace data_repair::features
