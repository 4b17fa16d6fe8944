#include "PhotoRepairFeature.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "BinaryUtil.h"
#include "BmpPixelData.h"
#include "BoundedInflate.h"
#include "CoreUtil.h"
#include "FormatDetection.h"
#include "GifImageData.h"
#include "JpegCoefficients.h"
#include "RepairReport.h"
#include "TiffLzw.h"

namespace data_repair::features {

namespace {

using binary::npos;
using Kind = DamageKind;
using Severity = FindingSeverity;
using common::AddAction;
using common::AddFinding;

constexpr RepairCategory kPhotoCategory = RepairCategory::Photo;

const ByteBuffer kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// A palette image's pixels are indices into its PLTE chunk, which must come
// before them: without it there are no colours to show.
const char* const kPngPaletteMissing = "PNG palette chunk PLTE is missing";

const ByteBuffer kJpegSoi = {0xFF, 0xD8};
const ByteBuffer kJpegEoi = {0xFF, 0xD9};
const ByteBuffer kJpegSos = {0xFF, 0xDA};

const char* const kNoImageData = "no image data";
const char* const kNamedOtherwise = "the file's content is JPEG; its name says another format";

// FF D8 FF: SOI and the first marker of a JPEG's header.
bool LeadsWithJpeg(ByteView bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool IsUnknownJpegMarker(std::uint8_t code)
{
    return (code >= 0x02 && code <= 0xBF) || code == 0xC8 || code == 0xDE || code == 0xDF ||
           (code >= 0xF0 && code <= 0xFD);
}

bool IsFrameHeader(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Frames coded arithmetically carry conditioning tables, never Huffman ones.
bool IsArithmeticFrame(std::uint8_t code)
{
    return IsFrameHeader(code) && code >= 0xC9;
}

// True when no byte from begin to end differs from zero: a header whose
// image data was wiped or never written. Read a word at a time, since such
// a run may be gigabytes long.
bool OnlyZerosBetween(ByteView b, std::uint64_t begin, std::uint64_t end)
{
    const std::uint8_t* p = b.data() + begin;
    std::uint64_t left = end > begin ? end - begin : 0;
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word != 0)
            return false;
    }
    for (; left > 0; ++p, --left)
        if (*p != 0)
            return false;
    return true;
}

std::uint64_t LastRestartMarker(ByteView bytes, std::uint64_t from, std::uint64_t end)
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

// Walks the JPEG that starts at start segment by segment: to the offset of
// its first SOS marker, or through its scans to its EOI marker; npos when it
// breaks off. Segment lengths carry the walk over an EXIF thumbnail inside
// the image's own header.
std::uint64_t WalkJpegMarkers(ByteView b, std::uint64_t start, bool toScan)
{
    if (start == npos || !binary::Fits(b, start, 4) || b[start] != 0xFF || b[start + 1] != 0xD8)
        return npos;
    std::uint64_t pos = start + 2;
    while (binary::Fits(b, pos, 2)) {
        if (b[pos] != 0xFF)
            return npos;
        const std::uint8_t code = b[pos + 1];
        if (code == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (code == 0xD9)
            return toScan ? npos : pos;
        if (code == 0xDA && toScan)
            return pos;
        if (code == 0x00 || code == 0xD8)
            return npos;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::uint64_t length = binary::ReadBe16(b, pos + 2);
        if (length < 2 || !binary::Fits(b, pos + 2, length))
            return npos;
        pos += 2 + length;
        if (code != 0xDA)
            continue;
        // Entropy-coded data: FF is followed by 00 (a stuffed byte) or a
        // restart marker until the next real marker.
        while (binary::Fits(b, pos, 2) &&
               !(b[pos] == 0xFF && b[pos + 1] != 0x00 && !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7)))
            ++pos;
    }
    return npos;
}

std::uint64_t JpegEoiFrom(ByteView b, std::uint64_t start)
{
    return WalkJpegMarkers(b, start, false);
}

// A colour table follows when the packed byte's top bit is set.
std::uint64_t ColourTableBytes(std::uint8_t packed)
{
    return (packed & 0x80) ? 3ull << ((packed & 0x07) + 1) : 0;
}

// Skips a chain of data sub-blocks; npos when the chain runs past the end.
std::uint64_t SkipSubBlocks(ByteView bytes, std::uint64_t pos)
{
    while (pos < bytes.size()) {
        const std::uint8_t length = bytes[pos++];
        if (length == 0)
            return pos;
        pos += length;
    }
    return npos;
}

bool PngTypeByte(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool PngTypeLetters(ByteView b, std::uint64_t at)
{
    return binary::Fits(b, at, 4) && PngTypeByte(b[at]) && PngTypeByte(b[at + 1]) && PngTypeByte(b[at + 2]) &&
           PngTypeByte(b[at + 3]);
}

// Four letters, the third upper case (the bit the format reserves): what
// every chunk type is.
bool PngTypeAt(ByteView b, std::uint64_t at)
{
    return PngTypeLetters(b, at) && b[at + 2] >= 'A' && b[at + 2] <= 'Z';
}

// The chunk of this length at pos (which must fit) holds its stored CRC.
bool PngChunkCrcHolds(ByteView b, std::uint64_t pos, std::uint64_t length)
{
    return binary::ReadBe32(b, pos + 8 + length) ==
           std::uint32_t(crc32_z(0, b.data() + pos + 4, std::size_t(length + 4)));
}

// The search for chunks that prove themselves by their CRC. A search that
// found nothing from some offset on finds nothing from any later one either,
// so no stretch of the file is searched twice in vain; and the bytes it may
// checksum are bounded, against a file built to hold many near misses.
class PngChunkSearch {
public:
    explicit PngChunkSearch(ByteView bytes) : m_bytes(bytes), m_budget(2 * bytes.size() + (1u << 20)) {}

    // The next intact chunk at or after from: a type, a length that fits
    // and a matching CRC; npos when there is none.
    std::uint64_t Next(std::uint64_t from)
    {
        const std::uint64_t size = m_bytes.size();
        if (from >= m_nothingFrom)
            return npos;
        for (std::uint64_t q = from; q + 12 <= size; ++q) {
            if (!PngTypeAt(m_bytes, q + 4))
                continue;
            const std::uint64_t length = binary::ReadBe32(m_bytes, q);
            if (length > size - q - 12)
                continue;
            if (length + 4 > m_budget) {
                m_nothingFrom = 0;
                return npos;
            }
            m_budget -= length + 4;
            if (PngChunkCrcHolds(m_bytes, q, length))
                return q;
        }
        m_nothingFrom = from;
        return npos;
    }

private:
    ByteView m_bytes;
    std::uint64_t m_budget;
    std::uint64_t m_nothingFrom = UINT64_MAX;
};

} // namespace

RepairItemReport PhotoRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, kPhotoCategory, RepairMode::AnalyzeOnly,
                                         [&](ByteView bytes) {
                                             common::ReportProgress(progress, kPhotoCategory, "analyze",
                                                                    options.input.path, 1, 2);
                                             return AnalyzeBytes(options, bytes);
                                         });
}

RepairItemReport PhotoRepairFeature::AnalyzeBytes(const RepairOptions& options, ByteView bytes) const
{
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    if (common::HasStillImageFtypSignature(bytes))
        return UnsupportedStillImage(options, bytes);
    if (RawLikeExtension(extension))
        return AnalyzeRawPhoto(options, bytes);
    // The bytes decide over the name: a JPEG named .png is a JPEG.
    const bool jpegContent = LeadsWithJpeg(bytes);
    if (FindPngSignature(bytes) != npos || (extension == "png" && !jpegContent))
        return AnalyzePng(options, bytes);
    if (HasNonPhotoContainerSignature(bytes))
        return NotAPhoto(options, bytes);
    if (extension == "gif" && !jpegContent)
        return AnalyzeGif(options, bytes);
    if (extension == "bmp" && !jpegContent)
        return AnalyzeBmp(options, bytes);
    if (jpegContent && extension != "jpg" && extension != "jpeg" && extension != "jpe" && extension != "jfif") {
        RepairItemReport report = AnalyzeJpeg(options, bytes);
        AddFinding(report, Kind::None, Severity::Info, kNamedOtherwise, 0, 0, false, 1.0);
        return report;
    }
    if (binary::FindBytes(bytes, kJpegSoi, 0) != npos || extension == "jpg" || extension == "jpeg")
        return AnalyzeJpeg(options, bytes);
    if (FindGifStart(bytes) != npos)
        return AnalyzeGif(options, bytes);
    if (FindBmpStart(bytes) != npos)
        return AnalyzeBmp(options, bytes);
    return Unsupported(options, bytes);
}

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

bool PhotoRepairFeature::RawLikeExtension(const std::string& extension)
{
    static const std::array<const char*, 11> raw = {"cr3", "cr2", "nef", "nrw", "raf", "dng",
                                                    "arw", "gpr", "tif", "tiff", "crw"};
    return std::find(raw.begin(), raw.end(), extension) != raw.end();
}

std::uint64_t PhotoRepairFeature::FindPngSignature(ByteView bytes)
{
    return binary::FindBytes(bytes, kPngSignature, 0);
}

std::uint64_t PhotoRepairFeature::FindGifStart(ByteView bytes)
{
    static const ByteBuffer gif87 = {'G', 'I', 'F', '8', '7', 'a'};
    static const ByteBuffer gif89 = {'G', 'I', 'F', '8', '9', 'a'};
    return std::min(binary::FindBytes(bytes, gif87, 0), binary::FindBytes(bytes, gif89, 0));
}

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

bool PhotoRepairFeature::HasNonPhotoContainerSignature(ByteView b)
{
    if (b.size() < 4)
        return false;
    if (b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7) && (b[3] == 4 || b[3] == 6 || b[3] == 8))
        return true;
    if (b.size() >= 5 && std::memcmp(b.data(), "%PDF-", 5) == 0)
        return true;
    return b.size() >= 12 && (std::memcmp(b.data() + 4, "ftyp", 4) == 0 || std::memcmp(b.data(), "RIFF", 4) == 0);
}

std::uint64_t PhotoRepairFeature::FindMainJpegEoi(ByteView bytes)
{
    if (bytes.size() < 2)
        return npos;
    const std::uint64_t last = binary::FindLastBytes(bytes, kJpegEoi);
    // An EXIF thumbnail is a whole JPEG inside APP1, its scan and EOI
    // included: the picture's own scan is the one the segment lengths lead
    // to, and the first FF DA only when they lead nowhere.
    std::uint64_t sos = WalkJpegMarkers(bytes, binary::FindBytes(bytes, kJpegSoi, 0), true);
    if (sos == npos)
        sos = binary::FindBytes(bytes, kJpegSos, 0);
    if (sos == npos || bytes.size() - sos < 4)
        return last;
    std::uint64_t lowerBound = sos + 2;
    const std::uint64_t length = binary::ReadBe16(bytes, sos + 2);
    if (length > 1 && sos + 2 + length <= bytes.size())
        lowerBound = sos + 2 + length;
    return last != npos && last >= lowerBound ? last : npos;
}

JpegStructure PhotoRepairFeature::ScanJpegStructure(ByteView b)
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
        else if (IsFrameHeader(m)) {
            s.hasFrameHeader = true;
            s.arithmetic = IsArithmeticFrame(m);
        }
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

GifBlockWalk PhotoRepairFeature::WalkGifBlocks(ByteView b, std::uint64_t start)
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

RepairItemReport PhotoRepairFeature::AnalyzeJpeg(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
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
                ResultCode::PhotoUnsupported,
                !sampleError.empty() ? sampleError : "JPEG header is missing; a compatible normal sample is required");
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
    if (!s.hasDht && !s.arithmetic)
        needsSample(Kind::MissingMetadata, Severity::Warning, "JPEG DHT Huffman tables are missing", 0, 0, 0.8);
    if (s.sosOffset == npos)
        needsSample(Kind::MissingScan, sample ? Severity::Warning : Severity::Error, "JPEG SOS scan marker was not found",
                    0, 0, 0.9);
    if (s.soi != npos && s.scanDataOffset != npos &&
        OnlyZerosBetween(bytes, s.scanDataOffset, s.eoi != npos ? s.eoi : size)) {
        report.result = Result::Error(ResultCode::PhotoUnsupported, kNoImageData);
        return report;
    }
    // The structure walk sees segments; the decoder sees whether the data
    // in them holds a picture. Only a file the JPEG library reads without a
    // single warning is whole.
    if (s.soi != npos && s.sosOffset != npos) {
        const JpegDecodeCheck check = JpegCoefficients::Check(bytes.subspan(s.soi));
        if (!check.opened && !check.unsupported)
            needsSample(Kind::InvalidStructure, Severity::Error, "JPEG image could not be decoded", s.soi, 0, 0.85);
        else if (check.cut)
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "JPEG image data is cut short", size, 0, true,
                       0.9);
        else if (check.warnings > 0)
            AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                       "JPEG image data does not decode without errors", s.soi, 0, true, 0.88);
    }

    report.confidence = report.findings.empty() ? 1.0 : (sample ? 0.8 : 0.68);
    return report;
}

RepairItemReport PhotoRepairFeature::AnalyzeGif(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.format = "gif";
    const std::uint64_t start = FindGifStart(bytes);
    if (start == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "GIF header was not found", 0, 0, false, 0.95);
        report.result = Result::Error(ResultCode::GifUnsupported, "unsupported or severely damaged GIF");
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
    // The blocks may all be there while the codes in them no longer decode.
    const GifImageData::Walk images = GifImageData::Read(bytes.subspan(start), false);
    for (const GifImageData::Image& image : images.images) {
        if (image.whole)
            continue;
        if (image.chainCut)
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "GIF image data is cut short", bytes.size(), 0,
                       true, 0.88);
        else
            AddFinding(report, Kind::InvalidStructure, Severity::Warning, "GIF image data is damaged",
                       start + image.codeSize, image.end - image.codeSize, true, 0.86);
        break;
    }
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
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
    else if (!BmpPixelData::Complete(layout, bmp.size()))
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "BMP pixel data is cut short", bytes.size(), 0, true,
                   0.88);
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

RepairItemReport PhotoRepairFeature::AnalyzePng(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.format = "png";
    const std::uint64_t signature = FindPngSignature(bytes);
    if (signature == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "PNG signature is missing", 0, 8, false, 0.95);
        report.result = Result::Error(ResultCode::PngUnsupported, "unsupported or severely damaged PNG");
        return report;
    }
    if (signature > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before PNG signature", 0,
                   signature, true, 0.92);

    const std::uint64_t size = bytes.size();
    bool seenIhdr = false, seenIdat = false, seenIend = false, paletteFirst = false;
    std::uint8_t colourType = 0;
    if (size >= signature + 20) {
        PngChunkSearch search(bytes);
        for (std::uint64_t pos = signature + 8;;) {
            const std::uint64_t length = binary::ReadBe32(bytes, pos);
            const std::string type = binary::ReadAscii(bytes, pos + 4, 4);
            if (!PngTypeLetters(bytes, pos + 4)) {
                // Overwritten bytes (a run of zeros reads as empty chunks
                // every 12 bytes) are one damaged stretch up to the next
                // chunk that proves itself, not a finding per 12 bytes.
                const std::uint64_t next = search.Next(pos + 1);
                AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                           "damaged bytes where a PNG chunk should start", pos, (next == npos ? size : next) - pos,
                           true, 0.88);
                if (next == npos)
                    break;
                pos = next;
                continue;
            }
            if (pos + length + 12 > size) {
                AddFinding(report, Kind::TruncatedData, Severity::Warning, "PNG chunk extends beyond end of file", pos,
                           length, true, 0.88);
                break;
            }
            if (!PngChunkCrcHolds(bytes, pos, length)) {
                const bool critical = type[0] >= 'A' && type[0] <= 'Z';
                AddFinding(report, Kind::InvalidChecksum, critical ? Severity::Warning : Severity::Info,
                           "PNG chunk CRC mismatch in " + type, pos, length, true, 0.9);
            }
            if (type == "IHDR" && length >= 13)
                colourType = bytes[pos + 17];
            paletteFirst = paletteFirst || (type == "PLTE" && !seenIdat);
            seenIhdr = seenIhdr || type == "IHDR";
            seenIdat = seenIdat || type == "IDAT";
            if (type == "IEND") {
                seenIend = true;
                const std::uint64_t end = pos + length + 12;
                if (end < size)
                    AddFinding(report, Kind::InvalidStructure, Severity::Warning, "bytes after PNG IEND chunk", end,
                               size - end, true, 0.85);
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
    if (seenIhdr && colourType == 3 && !paletteFirst)
        AddFinding(report, Kind::MissingMetadata, Severity::Error, kPngPaletteMissing, 0, 0, false, 0.95);
    report.confidence = report.findings.empty() ? 1.0 : 0.74;
    return report;
}


namespace {

const char* const kJpegLostBlocksLimitation =
    "parts of the JPEG image data did not decode; the blocks they held are filled in and show as flat areas";

const char* const kJpegAstrayLimitation =
    "parts of the JPEG image data are damaged; the blocks after the damage were decoded from it as found and may "
    "show as noise";

const char* const kJpegCutLimitation =
    "the JPEG stream was cut short; the picture ends where its data ends and the part after the cut cannot be "
    "reconstructed";

const char* const kJpegHeadLostLimitation =
    "the start of the JPEG file was lost with the metadata in it; the picture was rebuilt from its own header found "
    "after the embedded thumbnail";

const char* const kJpegOtherPictureLimitation =
    "the start of the JPEG file was lost; the picture kept is one that followed or was embedded in the lost part, "
    "and may not be the file's main picture";

const char* const kJpegLimitation =
    "the sample restores JPEG decoding metadata only; deleted entropy-coded pixels cannot be reconstructed and "
    "visible corruption may remain";

ByteBuffer Concat(std::initializer_list<const ByteBuffer*> parts)
{
    ByteBuffer out;
    std::size_t total = 0;
    for (const ByteBuffer* part : parts)
        total += part->size();
    out.reserve(total);
    for (const ByteBuffer* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

ByteBuffer Range(ByteView bytes, std::uint64_t begin, std::uint64_t end)
{
    return ByteBuffer(bytes.begin() + std::ptrdiff_t(begin), bytes.begin() + std::ptrdiff_t(end));
}

// The last FF D9 at or after a lower bound, searched from size - 2 down.
std::uint64_t LastEoiFrom(ByteView bytes, std::uint64_t lowerBound)
{
    const std::uint64_t last = binary::FindLastBytes(bytes, kJpegEoi);
    return last != npos && last >= lowerBound ? last : npos;
}

// Just after the first SOI and the APPn segments that directly follow it.
std::uint64_t TableInsertionPoint(ByteView work)
{
    const std::uint64_t soi = binary::FindBytes(work, kJpegSoi, 0);
    if (soi == npos)
        return 0;
    std::uint64_t pos = soi + 2;
    while (binary::Fits(work, pos, 4) && work[pos] == 0xFF && work[pos + 1] >= 0xE0 && work[pos + 1] <= 0xEF) {
        const std::uint64_t length = binary::ReadBe16(work, pos + 2);
        if (length < 2 || !binary::Fits(work, pos + 2, length))
            break;
        pos += 2 + length;
    }
    return pos;
}

// The JPEG inside the first APP1 segment, empty when there is none.
ByteBuffer App1Preview(ByteView work)
{
    static const ByteBuffer app1 = {0xFF, 0xE1};
    const std::uint64_t i = binary::FindBytes(work, app1, 0);
    if (i == npos || i + 4 >= work.size())
        return {};
    const std::uint64_t length = binary::ReadBe16(work, i + 2);
    if (length < 2 || i + 2 + length > work.size())
        return {};
    const ByteBuffer payload = binary::Slice(work, i + 4, length - 2);
    // The preview ends at its own EOI, found by walking it: the metadata
    // after it may hold more images or stray FF D9 bytes.
    const std::uint64_t start = binary::FindBytes(payload, kJpegSoi, 0);
    const std::uint64_t end = start == npos ? npos : JpegEoiFrom(payload, start);
    if (end == npos)
        return {};
    ByteBuffer preview = Range(payload, start, end + 2);
    if (!JpegCoefficients::Check(preview).Clean())
        return {};
    return preview;
}

// The damaged file's own scan data: the byte after its first whole SOS
// segment (a length of 6 + 2 bytes per component, one to four components);
// npos when none survived.
std::uint64_t OwnScanData(ByteView bytes)
{
    for (std::uint64_t at = binary::FindBytes(bytes, kJpegSos, 0); at != npos;
         at = binary::FindBytes(bytes, kJpegSos, at + 2)) {
        if (!binary::Fits(bytes, at, 5))
            return npos;
        const std::uint64_t length = binary::ReadBe16(bytes, at + 2);
        const std::uint8_t components = bytes[at + 4];
        if (components >= 1 && components <= 4 && length == 6u + 2u * components && binary::Fits(bytes, at, 2 + length))
            return at + 2 + length;
    }
    return npos;
}

// The first offset before the scan from which whole marker segments, a
// frame header among them, lead exactly to the SOS segment that ends at
// scan; npos when no such chain survived.
std::uint64_t OwnHeaderStart(ByteView bytes, std::uint64_t scan)
{
    constexpr int kMaxStarts = 4096;
    int tries = 0;
    for (std::uint64_t p = 0; p < scan && tries < kMaxStarts; ++p) {
        if (bytes[p] != 0xFF)
            continue;
        ++tries;
        bool frame = false;
        for (std::uint64_t at = p; binary::Fits(bytes, at, 4) && bytes[at] == 0xFF && at < scan;) {
            const std::uint8_t code = bytes[at + 1];
            if (code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD9))
                break;
            const std::uint64_t length = binary::ReadBe16(bytes, at + 2);
            if (length < 2)
                break;
            frame = frame || IsFrameHeader(code);
            at += 2 + length;
            if (code == 0xDA) {
                if (at == scan && frame)
                    return p;
                break;
            }
        }
    }
    return npos;
}

// A file that lost its first bytes with the SOI in them may still hold an
// embedded thumbnail (an EXIF one) whose own SOI is then the first left.
// When the picture's own header chain survives after that thumbnail ends,
// the picture itself is rebuilt from it: SOI + that chain + its scan data.
// Empty when the first picture left is the file's only one, or when what
// follows it is a whole picture of its own (with its own SOI) or smaller.
ByteBuffer PictureBehindThumbnail(ByteView bytes, std::uint64_t firstSoi)
{
    // The scan the first SOI's own header walk leads to: for a whole
    // picture that is its own, past any thumbnail inside its APP1 segment.
    const std::uint64_t firstScan = PhotoRepairFeature::ScanJpegStructure(bytes.subspan(firstSoi)).scanDataOffset;
    if (firstScan == npos)
        return {};
    const std::uint64_t firstEnd = binary::FindBytes(bytes, kJpegEoi, firstSoi + firstScan);
    if (firstEnd == npos)
        return {};
    const ByteView rest = bytes.subspan(firstEnd + 2);
    const std::uint64_t scan = OwnScanData(rest);
    const std::uint64_t own = scan == npos ? npos : OwnHeaderStart(rest, scan);
    if (own == npos || (own >= 2 && rest[own - 2] == 0xFF && rest[own - 1] == 0xD8))
        return {};
    const std::uint64_t lastEoi = LastEoiFrom(rest, scan);
    const ByteBuffer chain = Range(rest, own, lastEoi == npos ? rest.size() : lastEoi);
    ByteBuffer picture = Concat({&kJpegSoi, &chain, &kJpegEoi});
    const JpegDecodeCheck thumbnail = JpegCoefficients::Check(bytes.subspan(firstSoi, firstEnd + 2 - firstSoi));
    const JpegDecodeCheck behind = JpegCoefficients::Check(picture);
    if (!behind.opened ||
        std::uint64_t(behind.width) * behind.height <= std::uint64_t(thumbnail.width) * thumbnail.height)
        return {};
    return picture;
}

// Bytes before the first SOI that end a picture (its EOI right before that
// SOI), or a further scan after the first picture's own end, show that the
// picture found is one of several in the file, and that the one before it
// lost its start: the picture kept need not be the file's main one.
bool PictureAmongLostOnes(ByteView bytes, std::uint64_t firstSoi)
{
    if (firstSoi == npos || firstSoi < 2)
        return false;
    if (bytes[firstSoi - 2] == 0xFF && bytes[firstSoi - 1] == 0xD9)
        return true;
    const std::uint64_t scan = PhotoRepairFeature::ScanJpegStructure(bytes.subspan(firstSoi)).scanDataOffset;
    const std::uint64_t end = scan == npos ? npos : binary::FindBytes(bytes, kJpegEoi, firstSoi + scan);
    return end != npos && OwnScanData(bytes.subspan(end + 2)) != npos;
}

// True when a decodes at least as cleanly as b.
bool DecodesAtLeastAsWell(const ByteBuffer& a, const ByteBuffer& b)
{
    const JpegDecodeCheck first = JpegCoefficients::Check(a);
    if (!first.opened)
        return false;
    if (first.warnings == 0)
        return true;
    const JpegDecodeCheck second = JpegCoefficients::Check(b);
    return !second.opened || first.warnings <= second.warnings;
}

std::string CutLimitation(const JpegDecodeCheck& check)
{
    // A cut in a later scan of a progressive picture loses detail, not rows.
    if (check.progressive && check.cutScan > 1)
        return std::string(kJpegCutLimitation) + " (the scans that refine the picture after the cut are lost)";
    const double rowsLost = check.rowsLost;
    const int percent = std::clamp(int(rowsLost * 100.0 + 0.5), rowsLost > 0 ? 1 : 0, 100);
    return std::string(kJpegCutLimitation) + " (" + std::to_string(percent) + " % of the rows are filled in)";
}

// Reads the picture as the JPEG library does and, when it warned, writes
// the coefficients it read again: a file every decoder opens whole, with the
// blocks it lost filled in (then the repair is partial). A picture the
// library cannot read at all is no output: failed, nothing written.
// The picture a JPEG repair works on: a view of the input until a step
// changes it, then bytes of its own. Junk around a picture is never copied,
// nor the picture itself when only its ends are cut away.
class JpegWork {
public:
    explicit JpegWork(ByteView view) : m_view(view) {}
    ByteView View() const { return m_view; }
    std::uint64_t Size() const { return m_view.size(); }
    void Take(ByteBuffer bytes)
    {
        m_own = std::move(bytes);
        m_view = m_own;
    }
    // Keeps length bytes from offset on.
    void Keep(std::uint64_t offset, std::uint64_t length)
    {
        m_view = m_view.subspan(std::size_t(offset), std::size_t(length));
    }

private:
    ByteBuffer m_own;
    ByteView m_view;
};

bool DecodeWhole(RepairItemReport& report, JpegWork* work)
{
    JpegDecodeCheck check = JpegCoefficients::Check(work->View());
    if (check.unsupported)
        return true; // kept as the byte-level steps left it
    if (!check.opened) {
        report.result = Result::Error(ResultCode::PhotoUnsupported, "JPEG image could not be decoded: " + check.error);
        return false;
    }
    if (check.warnings == 0)
        return true;
    ByteBuffer recoded = JpegCoefficients::Recode(work->View(), &check);
    if (recoded.empty()) {
        report.result = Result::Error(ResultCode::PhotoUnsupported, "JPEG image could not be decoded: " + check.error);
        return false;
    }
    work->Take(std::move(recoded));
    common::AddAction(report, "recode-image-data",
                      "decoded the JPEG image data with error recovery and wrote it again as a whole file",
                      check.warnings);
    if (check.cut)
        common::MarkPartial(report, CutLimitation(check));
    else if (check.dataAstray)
        common::MarkPartial(report, kJpegAstrayLimitation);
    else if (check.dataLost)
        common::MarkPartial(report, kJpegLostBlocksLimitation);
    return true;
}

} // namespace

RepairItemReport PhotoRepairFeature::Repair(const RepairOptions& options, IProgress* progress) const
{
    return common::SettleOutcome(RepairUnchecked(options, progress), options,
                                 [this](const RepairOptions& check) { return Analyze(check, nullptr); }, progress);
}

RepairItemReport PhotoRepairFeature::RepairUnchecked(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, kPhotoCategory, options.mode, [&](ByteView bytes) {
        if (common::Cancelled(progress)) {
            RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
            report.result = Result::Error(ResultCode::Cancelled, "photo repair cancelled");
            return report;
        }
        common::ReportProgress(progress, kPhotoCategory, "repair", options.input.path, 1, 2);
        return RepairBytes(options, bytes);
    });
}

RepairItemReport PhotoRepairFeature::RepairBytes(const RepairOptions& options, ByteView bytes) const
{
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    if (common::HasStillImageFtypSignature(bytes))
        return UnsupportedStillImage(options, bytes);
    if (RawLikeExtension(extension))
        return RepairRawPhoto(options, bytes);
    // The bytes decide over the name: a JPEG named .png is a JPEG.
    const bool jpegContent = LeadsWithJpeg(bytes);
    if (FindPngSignature(bytes) != npos || (extension == "png" && !jpegContent))
        return RepairPng(options, bytes);
    if (HasNonPhotoContainerSignature(bytes))
        return NotAPhoto(options, bytes);
    if (extension == "gif" && !jpegContent)
        return RepairGif(options, bytes);
    if (extension == "bmp" && !jpegContent)
        return RepairBmp(options, bytes);
    if (jpegContent && extension != "jpg" && extension != "jpeg" && extension != "jpe" && extension != "jfif") {
        RepairItemReport report = RepairJpeg(options, bytes);
        AddFinding(report, Kind::None, Severity::Info, kNamedOtherwise, 0, 0, false, 1.0);
        return report;
    }
    if (binary::FindBytes(bytes, kJpegSoi, 0) != npos || extension == "jpg" || extension == "jpeg")
        return RepairJpeg(options, bytes);
    if (FindGifStart(bytes) != npos)
        return RepairGif(options, bytes);
    if (FindBmpStart(bytes) != npos)
        return RepairBmp(options, bytes);
    return Unsupported(options, bytes);
}

std::vector<ByteBuffer> PhotoRepairFeature::ExtractJpegSegments(ByteView bytes, std::uint8_t markerCode)
{
    std::vector<ByteBuffer> segments;
    const std::uint64_t soi = bytes.size() < 2 ? npos : binary::FindBytes(bytes, kJpegSoi, 0);
    if (soi == npos)
        return segments;
    for (std::uint64_t pos = soi + 2; binary::Fits(bytes, pos, 4);) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t code = bytes[pos + 1];
        if (code == 0xD9 || code == 0xDA)
            break;
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x00) {
            pos += 2;
            continue;
        }
        const std::uint64_t length = binary::ReadBe16(bytes, pos + 2);
        if (length < 2 || !binary::Fits(bytes, pos, 2 + length))
            break;
        if (code == markerCode)
            segments.push_back(binary::Slice(bytes, pos, 2 + length));
        pos += 2 + length;
    }
    return segments;
}

RepairItemReport PhotoRepairFeature::RepairJpeg(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeJpeg(options, bytes);
    if (!report.result.ok)
        return report;
    // Without a sample only the image itself is kept: junk around it is
    // never copied, so a small picture inside a huge file costs its own size.
    const std::uint64_t firstSoi = binary::FindBytes(bytes, kJpegSoi, 0);
    std::uint64_t keptEnd = bytes.size();
    if (options.sample.path.empty() && firstSoi != npos) {
        const std::uint64_t eoi = FindMainJpegEoi(bytes.subspan(firstSoi));
        if (eoi != npos)
            keptEnd = firstSoi + eoi + 2;
    }
    JpegWork work(bytes);
    ByteBuffer behindThumbnail;
    if (firstSoi != npos && firstSoi > 0 && options.sample.path.empty())
        behindThumbnail = PictureBehindThumbnail(bytes, firstSoi);
    if (!behindThumbnail.empty()) {
        work.Take(std::move(behindThumbnail));
        AddAction(report, "restore-soi", "wrote the missing JPEG SOI marker before the file's own header", firstSoi);
        common::MarkPartial(report, kJpegHeadLostLimitation);
    } else if (firstSoi != npos && options.sample.path.empty()) {
        work.Keep(firstSoi, keptEnd - firstSoi);
        if (firstSoi > 0)
            AddAction(report, "trim-prefix", "removed bytes before JPEG SOI marker", firstSoi);
        if (PictureAmongLostOnes(bytes, firstSoi))
            common::MarkPartial(report, kJpegOtherPictureLimitation);
    }

    ByteBuffer sample, sampleHeader;
    if (!options.sample.path.empty()) {
        std::string error;
        sample = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &error);
        if (sample.empty()) {
            report.limitations.push_back(error.empty() ? "failed to read sample file" : error);
        } else {
            const JpegStructure s = ScanJpegStructure(sample);
            if (s.soi != npos && s.scanDataOffset != npos && s.soi < s.scanDataOffset)
                sampleHeader = Range(sample, s.soi, s.scanDataOffset);
        }
    }

    // SOI: junk in front goes; a file without any gets the sample's header.
    const std::uint64_t soi = binary::FindBytes(work.View(), kJpegSoi, 0);
    if (soi != npos && soi > 0 && !options.sample.path.empty()) {
        work.Keep(soi, work.Size() - soi);
        AddAction(report, "trim-prefix", "removed bytes before JPEG SOI marker", soi);
    } else if (soi == npos && !sampleHeader.empty()) {
        // The sample's header ends with its own SOS segment: what follows it
        // is the damaged file's scan data, never a second header or scan start.
        const std::uint64_t scan = OwnScanData(bytes);
        const std::uint64_t begin = scan == npos ? 0 : scan;
        const std::uint64_t lastEoi = LastEoiFrom(bytes, begin);
        const ByteBuffer body = Range(bytes, begin, lastEoi == npos ? bytes.size() : lastEoi);
        ByteBuffer borrowed = Concat({&sampleHeader, &body, &kJpegEoi});
        // Where the file lost only its first bytes, its own header (its own
        // tables) may still lead to its scan: that is used when it decodes
        // at least as well as the sample's header does.
        const std::uint64_t own = scan == npos ? npos : OwnHeaderStart(bytes, scan);
        ByteBuffer ownHeader;
        if (own != npos) {
            const ByteBuffer rest = Range(bytes, own, lastEoi == npos ? bytes.size() : lastEoi);
            ownHeader = Concat({&kJpegSoi, &rest, &kJpegEoi});
        }
        if (!ownHeader.empty() && DecodesAtLeastAsWell(ownHeader, borrowed)) {
            work.Take(std::move(ownHeader));
            AddAction(report, "restore-soi", "wrote the missing JPEG SOI marker before the file's own header", own);
        } else {
            work.Take(std::move(borrowed));
            report.sampleUsed = true;
            AddAction(report, "borrow-sample-header",
                      "rebuilt missing JPEG header and SOS marker from same-format sample", sampleHeader.size());
            report.limitations.push_back(kJpegLimitation);
        }
    }

    // A damaged header is replaced whole by the sample's; the entropy-coded data stays.
    if (!sampleHeader.empty()) {
        const JpegStructure s = ScanJpegStructure(work.View());
        if (s.unknownMarker || s.markerStreamInvalid || s.sosOffset == npos || !s.hasFrameHeader) {
            const ByteView view = work.View();
            std::uint64_t start = 0;
            if (s.scanDataOffset != npos)
                start = s.scanDataOffset;
            else if (s.stopOffset != npos && s.stopOffset < view.size())
                start = s.stopOffset;
            else if (s.soi != npos)
                start = s.soi + 2;
            std::uint64_t end = view.size();
            if (start + 1 < view.size()) {
                const std::uint64_t eoi = LastEoiFrom(view, start);
                if (eoi != npos)
                    end = eoi;
            }
            if (start < end) {
                ByteBuffer rebuilt = Concat({&sampleHeader});
                rebuilt.insert(rebuilt.end(), view.begin() + std::ptrdiff_t(start), view.begin() + std::ptrdiff_t(end));
                if (rebuilt.size() < 2 || rebuilt[rebuilt.size() - 2] != 0xFF || rebuilt.back() != 0xD9)
                    binary::AppendBytes(&rebuilt, kJpegEoi);
                work.Take(std::move(rebuilt));
                report.sampleUsed = true;
                AddAction(report, "rebuild-header-from-sample",
                          "rebuilt damaged JPEG header, frame metadata, and SOS marker from sample file",
                          sampleHeader.size());
            }
        }
    }

    // EOI: a cut stream is made whole again by the decoder below.
    const std::uint64_t eoi = FindMainJpegEoi(work.View());
    if (eoi == npos) {
        // nothing to cut
    } else if (eoi + 2 < work.Size()) {
        const std::uint64_t cut = work.Size() - (eoi + 2);
        work.Keep(0, eoi + 2);
        AddAction(report, "trim-trailing", "removed bytes after JPEG EOI marker", cut);
    } else if (keptEnd < bytes.size()) {
        AddAction(report, "trim-trailing", "removed bytes after JPEG EOI marker", bytes.size() - keptEnd);
    }

    // Tables: missing DQT or DHT segments come from the sample.
    const bool noDqt = ExtractJpegSegments(work.View(), 0xDB).empty();
    const bool noDht = ExtractJpegSegments(work.View(), 0xC4).empty();
    if ((noDqt || noDht) && !sample.empty()) {
        std::vector<ByteBuffer> tables;
        if (noDqt)
            for (ByteBuffer& segment : ExtractJpegSegments(sample, 0xDB))
                tables.push_back(std::move(segment));
        if (noDht)
            for (ByteBuffer& segment : ExtractJpegSegments(sample, 0xC4))
                tables.push_back(std::move(segment));
        if (!tables.empty()) {
            const ByteView view = work.View();
            const std::uint64_t point = TableInsertionPoint(view);
            ByteBuffer withTables(view.begin(), view.begin() + std::ptrdiff_t(point));
            for (const ByteBuffer& segment : tables)
                binary::AppendBytes(&withTables, segment);
            withTables.insert(withTables.end(), view.begin() + std::ptrdiff_t(point), view.end());
            work.Take(std::move(withTables));
            report.sampleUsed = true;
            AddAction(report, "borrow-sample-tables", "borrowed missing JPEG tables from sample file", tables.size());
        }
    }

    // Nothing is written when only an analysis was asked for.
    if (report.mode == RepairMode::AnalyzeOnly) {
        report.outputWritten = false;
        return report;
    }
    if (options.extractPreview) {
        const ByteBuffer preview = App1Preview(work.View());
        if (!preview.empty()) {
            OutputArtifact artifact;
            std::string error;
            if (common::WriteOutput(options, {"_preview", "jpg", false}, preview, "embedded-preview", "jpg", &artifact,
                                    &error)) {
                report.artifacts.push_back(artifact);
                report.previewWritten = true;
                AddAction(report, "extract-preview", "extracted embedded JPEG preview from APP1 metadata",
                          preview.size());
            } else {
                report.limitations.push_back(error);
            }
        }
    }
    if (report.mode == RepairMode::ExtractOnly) {
        report.outputWritten = false;
        return report;
    }
    if (!DecodeWhole(report, &work))
        return report;
    return WriteRepaired(report, options, work.View(), "jpg", ResultCode::JpegWriteFailed, 0.95, 0.82);
}

namespace {

const char* const kGifCutLimitation = "the GIF was cut short; image data after the cut cannot be recovered";

const char* const kGifDamagedLimitation =
    "the GIF image data is damaged; pixels from the damage on were filled with the first colour, and images after "
    "a break in the file's structure are lost";

// A GIF whose structure broke off or whose image data no longer decodes,
// written again as decoders read it: the blocks before the damage as they
// were, each image that lost codes coded anew from the pixels that decoded
// (the rest in colour 0), a chain cut at the end closed, the trailer after
// the last whole block. False, with the report failed, when no image kept a
// single pixel.
bool RebuildGif(RepairItemReport& report, ByteView gif, const GifImageData::Walk& walk, ByteBuffer* output)
{
    bool anyPixel = false;
    bool cut = false;
    bool damaged = false;
    std::uint64_t pos = std::min<std::uint64_t>(walk.screenEnd, gif.size());
    ByteBuffer out = Range(gif, 0, pos);
    std::uint64_t rebuilt = 0;
    for (const GifImageData::Image& image : walk.images) {
        const std::uint8_t codeSize = gif[image.codeSize];
        if (!image.whole && (codeSize < 2 || codeSize > 8)) {
            damaged = true;
            break;
        }
        out.insert(out.end(), gif.begin() + std::ptrdiff_t(pos), gif.begin() + std::ptrdiff_t(image.codeSize));
        if (image.whole) {
            out.insert(out.end(), gif.begin() + std::ptrdiff_t(image.codeSize), gif.begin() + std::ptrdiff_t(image.end));
            if (image.chainCut)
                out.push_back(0); // the block terminator the cut took
        } else {
            binary::AppendBytes(&out, GifImageData::Encode(image.pixels, codeSize));
            ++rebuilt;
        }
        anyPixel = anyPixel || image.decoded > 0;
        cut = cut || image.chainCut;
        damaged = damaged || (!image.whole && !image.chainCut);
        pos = image.end;
    }
    const std::uint64_t blocksEnd = walk.trailer != kNoPosition ? walk.trailer : walk.wholeEnd;
    if (pos < blocksEnd)
        out.insert(out.end(), gif.begin() + std::ptrdiff_t(pos), gif.begin() + std::ptrdiff_t(blocksEnd));
    if (!anyPixel) {
        report.result = Result::Error(ResultCode::GifUnsupported, "unsupported or severely damaged GIF");
        return false;
    }
    out.push_back(0x3B);
    if (walk.trailer == kNoPosition)
        AddAction(report, "append-gif-trailer", "appended missing GIF trailer byte", 1);
    if (rebuilt > 0)
        AddAction(report, "recode-gif-images", "coded the GIF images that lost image data anew", rebuilt);
    const bool dropped = walk.trailer == kNoPosition && std::max(pos, blocksEnd) < gif.size();
    if (cut)
        common::MarkPartial(report, kGifCutLimitation);
    if (damaged || (dropped && !cut))
        common::MarkPartial(report, kGifDamagedLimitation);
    *output = std::move(out);
    return true;
}

} // namespace

RepairItemReport PhotoRepairFeature::RepairGif(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeGif(options, bytes);
    if (!report.result.ok || report.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t start = FindGifStart(bytes);
    const ByteView gif = bytes.subspan(start);
    const GifImageData::Walk walk = GifImageData::Read(gif, true);
    ByteBuffer output;
    if (walk.Whole()) {
        output = Range(gif, 0, walk.trailer + 1);
        if (start + walk.trailer + 1 < bytes.size())
            AddAction(report, "trim-gif-tail", "removed bytes after GIF trailer", bytes.size() - start - walk.trailer - 1);
    } else if (!RebuildGif(report, gif, walk, &output)) {
        return report;
    }
    if (start > 0)
        AddAction(report, "trim-gif-prefix", "removed bytes before GIF header", start);
    return WriteRepaired(report, options, output, "gif", ResultCode::GifWriteFailed, 0.96, 0.82);
}

namespace {

const char* const kBmpCutLimitation =
    "the BMP was cut short; the rows after the cut were filled with black and their pixels cannot be reconstructed";

const char* const kBmpRunsLimitation =
    "the BMP run-length data does not match the size its header gives; bytes were lost or added within the "
    "picture, and the rows after that point may be wrong";

const char* const kBmpLongerLimitation =
    "the BMP was longer than its header says; the bytes past its declared end were removed, and if bytes were "
    "inserted within the picture, the rows after them are shifted";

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

RepairItemReport PhotoRepairFeature::RepairBmp(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeBmp(options, bytes);
    if (!report.result.ok || report.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t start = FindBmpStart(bytes);
    ByteBuffer output = Range(bytes, start, bytes.size());
    if (start > 0)
        AddAction(report, "trim-bmp-prefix", "removed bytes before BMP header", start);
    EndBmpPixelData(report, &output);
    const std::uint32_t size = std::uint32_t(std::min<std::uint64_t>(output.size(), 0xFFFFFFFFu));
    if (output.size() > 5 && binary::ReadLe32(output, 2) != size) {
        binary::OverwriteLe32(&output, 2, size);
        AddAction(report, "repair-bmp-size", "rewrote BMP file size field", 4);
    }
    return WriteRepaired(report, options, output, "bmp", ResultCode::BmpWriteFailed, 0.96, 0.82);
}

RepairItemReport PhotoRepairFeature::WriteRepaired(RepairItemReport& report, const RepairOptions& options,
                                                   ByteView output, const std::string& format, ResultCode failureCode,
                                                   double cleanConfidence, double repairedConfidence)
{
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, {"_repaired", format, true}, {{output.data(), output.size()}},
                                   "repaired-photo", format, &artifact, &error)) {
        report.result = Result::Error(failureCode, error);
        return std::move(report);
    }
    common::SetPrimaryOutput(report, artifact);
    report.confidence = report.actions.empty() ? cleanConfidence : repairedConfidence;
    return std::move(report);
}


namespace {

constexpr std::uint64_t kMaxPngImageBytes = 0x20000000; // 512 MiB

// Image data has a checksum of its own that proves it whole; a palette
// has only its chunk's CRC, so one kept without it may hold wrong colours.
const char* const kPngPaletteUnchecked =
    "the PNG palette did not match its checksum and was kept as found; some colours may be wrong";

const char* const kPngSalvageLimitation =
    "the PNG image data was cut short; rows after the cut were filled with black and their pixels cannot be "
    "reconstructed";

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 6;
    std::uint8_t interlace = 0;
};

struct PngChunkRef {
    std::string type;
    std::uint64_t dataOffset = 0;
    std::uint64_t length = 0;
};

struct PngWalk {
    ByteBuffer output;
    std::vector<PngChunkRef> kept;
    ByteBuffer imageData;
    PngImage image;
    bool sawHeader = false;
    bool sawImageData = false;
    bool paletteFirst = false; // a PLTE kept before the image data
    bool paletteUnchecked = false; // a PLTE kept although its CRC failed
    bool idatCut = false;
    bool imageDataDamaged = false; // image data kept across a stretch no checksum proves
    bool animationCut = false;     // the walk ended inside an animation frame's chunk
    std::size_t imageDataAt = SIZE_MAX; // kept chunks before the image data
};

const char* const kPngDamagedDataLimitation =
    "the PNG image data is damaged; rows from the damage on were filled with black and their pixels cannot be "
    "reconstructed";

const char* const kPngAnimationLimitation =
    "the animated PNG was damaged; its frames from the first damaged one on are lost";

const char* const kPngLookLostLimitation =
    "a damaged PNG chunk that tells how the picture looks (transparency or colours) was left out; the picture may "
    "show differently";

// Ancillary chunks whose loss a viewer shows: transparency and colour space.
bool ChangesTheLook(const std::string& type)
{
    return type == "tRNS" || type == "gAMA" || type == "cHRM" || type == "sRGB" || type == "iCCP";
}

// Chunk types a stretch whose header was lost may have held: the image data,
// the animation's frames, the palette and the common ancillary chunks.
const char* const kPngStretchTypes[] = {"IDAT", "IHDR", "fdAT", "fcTL", "PLTE", "tRNS", "tEXt", "zTXt", "iTXt", "gAMA",
                                        "cHRM", "sRGB", "iCCP", "bKGD", "pHYs", "tIME", "sBIT", "eXIf", "acTL"};

// Where a chunk ends, the next one begins or the file ends.
bool PngChunkBoundary(ByteView b, std::uint64_t at)
{
    return at == b.size() || (at + 12 <= b.size() && PngTypeLetters(b, at + 4));
}

unsigned PngChannels(std::uint8_t colourType)
{
    switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

bool PngDepthAllowed(std::uint8_t colourType, std::uint8_t depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// The rows of one reduced image (the whole image when not interlaced):
// their size, filter byte included, and how many there are.
struct PngPassRows {
    std::uint64_t rowSize = 0;
    std::uint64_t rows = 0;
};

// The filtered image data, row by row. An interlaced image is its seven
// reduced images one after the other, each row with a filter byte; a pass
// with no pixels has no rows. Overflow-checked: an image whose size does not
// fit counts as too large, never as a wrapped small buffer.
bool PngRowLayout(const PngImage& image, std::vector<PngPassRows>* layout, std::uint64_t* imageSize)
{
    struct Pass {
        unsigned x0, y0, dx, dy;
    };
    static const Pass kWhole[] = {{0, 0, 1, 1}};
    static const Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const std::uint64_t bitsPerPixel = std::uint64_t(PngChannels(image.colourType)) * image.bitDepth;
    if (bitsPerPixel == 0 || image.interlace > 1 || !PngDepthAllowed(image.colourType, image.bitDepth))
        return false;
    std::uint64_t total = 0;
    layout->clear();
    const std::span<const Pass> passes = image.interlace == 1 ? std::span<const Pass>(kAdam7) : kWhole;
    for (const Pass& pass : passes) {
        const std::uint64_t columns = image.width > pass.x0 ? (image.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const std::uint64_t rows = image.height > pass.y0 ? (image.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (columns == 0 || rows == 0)
            continue;
        const std::uint64_t row = (columns * bitsPerPixel + 7) / 8 + 1; // 2^32 * 64 bits fits easily
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(row, rows, &bytes) || __builtin_add_overflow(total, bytes, &total) ||
            total > kMaxPngImageBytes)
            return false;
        layout->push_back({row, rows});
    }
    *imageSize = total;
    return total > 0;
}

// Where the rows that can be trusted end within the first `decoded` bytes:
// a row whose filter type is none of the five the format defines is where
// inflating went on through damaged data, and nothing from there on is the
// picture.
std::uint64_t EndOfValidRows(const ByteBuffer& pixels, std::uint64_t decoded, const std::vector<PngPassRows>& layout)
{
    std::uint64_t at = 0;
    for (const PngPassRows& pass : layout)
        for (std::uint64_t row = 0; row < pass.rows; ++row, at += pass.rowSize) {
            if (at >= decoded)
                return decoded;
            if (pixels[at] > 4)
                return at;
        }
    return decoded;
}

// True when the stream inflates to exactly `expected` bytes and ends there
// (what uncompress into a buffer of that size accepts), decoded through a
// small window instead of a whole image.
bool InflatesToExactly(ByteView data, std::uint64_t expected)
{
    const BoundedInflate::Outcome outcome = BoundedInflate::ToSink(
        data, BoundedInflate::Wrapping::Zlib, expected, [](const std::uint8_t*, std::size_t) { return true; });
    return outcome.ended && outcome.produced == expected;
}

// Inflates what survives of a cut stream; the number of good bytes decoded,
// or 0 when not even one good row came out. Whatever inflate makes of the
// bytes after a gap (an error midway, rows with impossible filter types) is
// cleared again: those rows are filled like the ones after a cut.
std::uint64_t InflateSurvivingRows(ByteView data, ByteBuffer* pixels, const std::vector<PngPassRows>& layout)
{
    const BoundedInflate::Outcome outcome =
        BoundedInflate::Into(data, BoundedInflate::Wrapping::Zlib, pixels->data(), pixels->size());
    const std::uint64_t decoded = EndOfValidRows(*pixels, outcome.produced, layout);
    std::fill(pixels->begin() + std::ptrdiff_t(decoded), pixels->begin() + std::ptrdiff_t(outcome.produced), 0);
    return decoded >= layout.front().rowSize ? decoded : 0;
}

// The file again with one IDAT of the given pixels where its image data
// began, the other kept chunks around it in their order; false when the
// pixels do not compress.
bool RebuildPngImageData(ByteView bytes, const ByteBuffer& pixels, PngWalk* walk)
{
    ByteBuffer compressed(compressBound(uLong(pixels.size())));
    uLongf compressedSize = uLongf(compressed.size());
    if (compress2(compressed.data(), &compressedSize, pixels.data(), uLong(pixels.size()), 9) != Z_OK)
        return false;
    ByteBuffer rebuilt = kPngSignature;
    const std::size_t at = std::min(walk->imageDataAt, walk->kept.size());
    for (std::size_t i = 0; i <= walk->kept.size(); ++i) {
        if (i == at)
            PhotoRepairFeature::AppendPngChunk(&rebuilt, "IDAT", compressed.data(), compressedSize);
        if (i == walk->kept.size())
            break;
        const PngChunkRef& chunk = walk->kept[i];
        if (chunk.type != "IDAT" && chunk.type != "IEND")
            PhotoRepairFeature::AppendPngChunk(&rebuilt, chunk.type, bytes.data() + chunk.dataOffset, chunk.length);
    }
    PhotoRepairFeature::AppendPngChunk(&rebuilt, "IEND", nullptr, 0);
    walk->output = std::move(rebuilt);
    return true;
}

struct PngOutChunk {
    std::string type;
    std::uint64_t begin = 0; // of its length field
    std::uint64_t end = 0;   // after its CRC
};

// An animated PNG whose frames are no longer whole in sequence (a frame
// chunk dropped, the file cut inside a frame, or the first frame's picture
// lost) keeps the frames before the first damaged one, and says so in its
// frame count; with none left it is a still picture. The number of frames
// dropped, 0 when the animation is whole or there is none. png is well formed
// (every chunk was written by this repair).
std::uint32_t TrimBrokenAnimation(ByteBuffer* png, bool imageLost, bool cutInFrame)
{
    std::vector<PngOutChunk> chunks;
    for (std::uint64_t pos = 8; pos + 12 <= png->size();) {
        const std::uint64_t length = binary::ReadBe32(*png, pos);
        chunks.push_back({binary::ReadAscii(*png, pos + 4, 4), pos, pos + length + 12});
        pos += length + 12;
    }
    std::size_t control = SIZE_MAX, firstImage = SIZE_MAX;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type == "acTL" && control == SIZE_MAX && firstImage == SIZE_MAX)
            control = i;
        if (chunks[i].type == "IDAT" && firstImage == SIZE_MAX)
            firstImage = i;
    }
    if (control == SIZE_MAX || chunks[control].end - chunks[control].begin != 20)
        return 0;
    const std::uint32_t declared = binary::ReadBe32(*png, chunks[control].begin + 8);
    std::vector<std::size_t> frames; // chunk index of each frame's control chunk
    std::uint32_t sequence = 0;
    bool broken = false, firstFrameIsImage = false;
    for (std::size_t i = 0; i < chunks.size() && !broken; ++i) {
        const PngOutChunk& c = chunks[i];
        if (c.type != "fcTL" && c.type != "fdAT")
            continue;
        const std::uint64_t length = c.end - c.begin - 12;
        broken = length < 4 || binary::ReadBe32(*png, c.begin + 8) != sequence ||
                 (c.type == "fcTL" && length != 26) || (c.type == "fdAT" && frames.empty());
        if (broken)
            break;
        ++sequence;
        if (c.type == "fcTL") {
            firstFrameIsImage = firstFrameIsImage || (frames.empty() && i < firstImage);
            frames.push_back(i);
        }
    }
    std::size_t kept = frames.size();
    if (broken || cutInFrame || frames.size() < declared)
        kept = frames.empty() ? 0 : frames.size() - 1; // the frame in progress may miss its end
    if (imageLost && firstFrameIsImage)
        kept = 0;
    if (kept == frames.size())
        return 0;
    // From the first frame dropped on, no frame chunk stays; with no frame
    // left, the animation control goes too.
    const std::size_t from = kept < frames.size() ? frames[kept] : chunks.size();
    ByteBuffer out(png->begin(), png->begin() + 8);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const PngOutChunk& c = chunks[i];
        const bool frameChunk = c.type == "fcTL" || c.type == "fdAT";
        if ((frameChunk && (i >= from || kept == 0)) || (i == control && kept == 0))
            continue;
        const std::size_t start = out.size();
        out.insert(out.end(), png->begin() + std::ptrdiff_t(c.begin), png->begin() + std::ptrdiff_t(c.end));
        if (i == control) {
            binary::OverwriteBe32(&out, start + 8, std::uint32_t(kept));
            binary::OverwriteBe32(&out, start + 16, std::uint32_t(crc32_z(0, out.data() + start + 4, 4 + 8)));
        }
    }
    *png = std::move(out);
    return declared > kept ? std::uint32_t(declared - kept) : std::uint32_t(frames.size() - kept);
}

} // namespace

void PhotoRepairFeature::AppendPngChunk(ByteBuffer* out, const std::string& type, const std::uint8_t* data,
                                        std::uint64_t length)
{
    binary::WriteBe32(out, std::uint32_t(length));
    const std::size_t typeAt = out->size();
    binary::AppendAscii(out, type);
    if (length > 0)
        out->insert(out->end(), data, data + length);
    binary::WriteBe32(out, std::uint32_t(crc32_z(0, out->data() + typeAt, std::size_t(4 + length))));
}

RepairItemReport PhotoRepairFeature::RepairPng(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzePng(options, bytes);
    if (!report.result.ok)
        return report;
    const std::uint64_t signature = FindPngSignature(bytes);
    const std::uint64_t size = bytes.size();
    PngWalk walk;
    walk.output.reserve(size + 12);
    walk.imageData.reserve(size);
    walk.output = kPngSignature;
    if (signature > 0)
        AddAction(report, "trim-png-prefix", "removed bytes before PNG signature", signature);

    bool sawIend = false;
    std::string lastKept;
    // A chunk kept in the output, with its data where it lies in the input.
    const auto keep = [&](const std::string& type, std::uint64_t dataOffset, std::uint64_t length) {
        const std::uint8_t* data = bytes.data() + dataOffset;
        AppendPngChunk(&walk.output, type, data, length);
        walk.kept.push_back({type, dataOffset, length});
        lastKept = type;
        if (type == "IHDR" && length >= 13) {
            walk.sawHeader = true;
            walk.image.width = binary::ReadBe32(bytes, dataOffset);
            walk.image.height = binary::ReadBe32(bytes, dataOffset + 4);
            walk.image.bitDepth = data[8];
            walk.image.colourType = data[9];
            walk.image.interlace = data[12];
        } else if (type == "IDAT") {
            walk.imageDataAt = std::min(walk.imageDataAt, walk.kept.size() - 1);
            walk.sawImageData = true;
            walk.imageData.insert(walk.imageData.end(), data, data + length);
        } else if (type == "PLTE") {
            walk.paletteFirst = walk.paletteFirst || !walk.sawImageData;
        } else if (type == "IEND") {
            sawIend = true;
        }
    };
    // The bytes from a chunk whose header or length was damaged up to the
    // next intact chunk held one chunk: its data, then its CRC. The CRC tells
    // its type when the data survived; image data it cannot prove is kept for
    // the decoder to judge, anything else is left out.
    const auto lostStretch = [&](std::uint64_t pos, std::uint64_t next) {
        const ByteView data = bytes.subspan(std::size_t(pos + 8), std::size_t(next - 4 - (pos + 8)));
        const std::uint32_t stored = binary::ReadBe32(bytes, next - 4);
        const bool typeKnown = PngTypeLetters(bytes, pos + 4);
        const std::string nextType = binary::ReadAscii(bytes, next + 4, 4);
        std::vector<std::string> types;
        if (typeKnown)
            types.push_back(binary::ReadAscii(bytes, pos + 4, 4));
        else
            types.assign(std::begin(kPngStretchTypes), std::end(kPngStretchTypes));
        const uLong dataCrc = crc32_z(0, data.data(), data.size());
        for (const std::string& type : types) {
            const uLong typeCrc = crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), 4);
            if (std::uint32_t(crc32_combine64(typeCrc, dataCrc, z_off64_t(data.size()))) != stored)
                continue;
            keep(type, pos + 8, data.size());
            AddAction(report, "restore-chunk-header", "rebuilt the damaged header of PNG chunk " + type, 8);
            return;
        }
        const bool imageData = typeKnown ? types.front() == "IDAT" : lastKept == "IDAT" || nextType == "IDAT";
        if (imageData && !data.empty()) {
            walk.imageDataAt = std::min(walk.imageDataAt, walk.kept.size());
            walk.imageData.insert(walk.imageData.end(), data.begin(), data.end());
            walk.imageDataDamaged = true;
            walk.sawImageData = true;
            AddAction(report, "resync-chunks", "kept damaged PNG image data up to the next intact chunk",
                      next - pos);
        } else {
            AddAction(report, "drop-damaged-stretch", "dropped damaged PNG bytes up to the next intact chunk",
                      next - pos);
            // Before the image data stand the chunks that say how it looks;
            // one whose type is lost with its header may have been one.
            if (!walk.sawImageData && (!typeKnown || ChangesTheLook(types.front())))
                common::MarkPartial(report, kPngLookLostLimitation);
        }
    };
    PngChunkSearch search(bytes);
    if (size >= signature + 20) {
        for (std::uint64_t pos = signature + 8;;) {
            const std::uint64_t length = binary::ReadBe32(bytes, pos);
            const std::string type = binary::ReadAscii(bytes, pos + 4, 4);
            const bool fits = pos + length + 12 <= size;
            const bool crcOk = fits && PngChunkCrcHolds(bytes, pos, length);
            // A header that is no chunk's, or a length that leads nowhere: the
            // next chunk that proves itself by its CRC is where the walk goes on.
            const bool lost = !PngTypeLetters(bytes, pos + 4) || !fits ||
                              (!crcOk && !PngChunkBoundary(bytes, pos + length + 12));
            const std::uint64_t next = lost ? search.Next(pos + 12) : npos;
            if (next != npos) {
                lostStretch(pos, next);
                pos = next;
                continue;
            }
            // Bytes that are no chunk with nothing intact after them: the walk
            // ends there, and image data it was in goes on to the end.
            if (!PngTypeLetters(bytes, pos + 4)) {
                if (lastKept == "IDAT" && pos + 8 < size) {
                    walk.imageData.insert(walk.imageData.end(), bytes.begin() + std::ptrdiff_t(pos + 8), bytes.end());
                    walk.imageDataDamaged = true;
                }
                AddAction(report, "drop-damaged-stretch", "dropped damaged PNG bytes up to the end", size - pos);
                break;
            }
            if (!fits) {
                if (type == "IDAT" && pos + 8 < size) {
                    walk.imageDataAt = std::min(walk.imageDataAt, walk.kept.size());
                    walk.imageData.insert(walk.imageData.end(), bytes.begin() + std::ptrdiff_t(pos + 8), bytes.end());
                    walk.idatCut = true;
                }
                walk.animationCut = type == "fdAT" || type == "fcTL";
                AddAction(report, "drop-truncated-chunk", "dropped truncated PNG chunk " + type, size - pos);
                break;
            }
            const bool critical = type[0] >= 'A' && type[0] <= 'Z';
            if (crcOk || critical) {
                keep(type, pos + 8, length);
                if (!crcOk)
                    AddAction(report, "rewrite-crc", "rewrote PNG CRC for " + type, length);
                if (type == "PLTE")
                    walk.paletteUnchecked = walk.paletteUnchecked || !crcOk;
                if (sawIend)
                    break;
            } else {
                AddAction(report, "drop-ancillary", "dropped bad ancillary PNG chunk " + type, length);
                if (ChangesTheLook(type))
                    common::MarkPartial(report, kPngLookLostLimitation);
            }
            pos += length + 12;
            if (pos + 12 > size)
                break;
        }
    }
    // A file that ends after a whole IDAT chunk, or inside the next chunk's
    // header, is cut in its image data just as one that ends inside it.
    walk.idatCut = walk.idatCut || (!sawIend && lastKept == "IDAT");
    if (!sawIend) {
        AppendPngChunk(&walk.output, "IEND", nullptr, 0);
        AddAction(report, "append-iend", "appended missing PNG IEND chunk", 12);
    }

    const PngImage& image = walk.image;
    // A file with no picture left is no repair, whatever its chunks say.
    const char* nothingLeft = !walk.sawHeader                          ? "PNG header chunk IHDR is missing"
                              : image.width == 0 || image.height == 0 ? "PNG header declares an image of no pixels"
                              : walk.imageData.empty()                ? "PNG holds no image data"
                              : image.colourType == 3 && !walk.paletteFirst ? kPngPaletteMissing
                                                                      : nullptr;
    if (nothingLeft) {
        report.limitations.push_back(std::string(nothingLeft) + "; there is nothing to rebuild an image from");
        AddFinding(report, Kind::MissingScan, Severity::Error, nothingLeft, 0, 0, false, 0.98);
        report.result = Result::Error(ResultCode::PhotoUnrecoverable, "PNG pixel stream could not be reconstructed");
        return report;
    }
    std::vector<PngPassRows> layout;
    std::uint64_t imageSize = 0;
    bool recovered = false, salvaged = false;
    if (PngRowLayout(image, &layout, &imageSize)) {
        const bool whole = InflatesToExactly(walk.imageData, imageSize);
        recovered = whole && !walk.imageDataDamaged;
        if (!recovered && (walk.idatCut || walk.imageDataDamaged) && imageSize >= 1) {
            // Rows not decoded stay zero: filter None, black, nothing invented.
            ByteBuffer pixels(imageSize, 0);
            const std::uint64_t got = InflateSurvivingRows(walk.imageData, &pixels, layout);
            if (got > 0 && RebuildPngImageData(bytes, pixels, &walk)) {
                // Image data that inflates whole passed zlib's own checksum:
                // whatever stretch it crossed, it is the picture.
                if (whole) {
                    AddAction(report, "rebuild-idat", "decoded the whole PNG image data and wrote it again as one IDAT",
                              imageSize);
                } else {
                    AddAction(report, "salvage-truncated-idat",
                              "decoded available PNG scanlines, filled missing rows, and rebuilt IDAT", imageSize - got);
                    common::MarkPartial(report, walk.idatCut ? kPngSalvageLimitation : kPngDamagedDataLimitation);
                    salvaged = true;
                }
                recovered = true;
            }
        }
    }
    if (!recovered) {
        report.limitations.push_back("PNG IDAT stream could not be decoded into a complete image");
        AddFinding(report, Kind::TruncatedData, Severity::Error,
                   "PNG IDAT stream is not recoverable without an intact redundant copy", 0, walk.imageData.size(),
                   false, 0.98);
        report.result = Result::Error(ResultCode::PhotoUnrecoverable, "PNG pixel stream could not be reconstructed");
        return report;
    }

    if (walk.paletteUnchecked && image.colourType == 3)
        common::MarkPartial(report, kPngPaletteUnchecked);
    const std::uint32_t framesLost =
        report.actions.empty() ? 0 : TrimBrokenAnimation(&walk.output, salvaged, walk.animationCut);
    if (framesLost > 0) {
        AddAction(report, "trim-animation", "dropped the animation frames from the first damaged one on", framesLost);
        common::MarkPartial(report, kPngAnimationLimitation);
    }
    if (report.mode == RepairMode::AnalyzeOnly) {
        report.outputWritten = false;
        return report;
    }
    return WriteRepaired(report, options, walk.output, "png", ResultCode::PngWriteFailed, 0.96, 0.8);
}


namespace {

constexpr std::uint64_t kTiffHeaderSearch = 0x100000;   // 1 MiB
constexpr std::uint64_t kLayoutSearch = 0x800000;       // 8 MiB
constexpr std::uint64_t kMaxMissingPrefix = 0x4000000;  // 64 MiB

const char* const kHeaderRebuildLimitation =
    "bytes deleted before the first surviving TIFF byte were zero-filled; their original pixels cannot be "
    "reconstructed";

std::uint16_t ReadU16(ByteView b, std::uint64_t pos, bool le)
{
    return le ? binary::ReadLe16(b, pos) : std::uint16_t(binary::Fits(b, pos, 2) ? (b[pos] << 8) | b[pos + 1] : 0);
}

std::uint32_t ReadU32(ByteView b, std::uint64_t pos, bool le)
{
    return le ? binary::ReadLe32(b, pos) : binary::ReadBe32(b, pos);
}

TiffIfdEntry ReadEntry(ByteView b, std::uint64_t pos, bool le)
{
    return TiffIfdEntry{ReadU16(b, pos, le), ReadU16(b, pos + 2, le), ReadU32(b, pos + 4, le), ReadU32(b, pos + 8, le)};
}

// The first SHORT held inline in an entry's value field (the bytes that come
// first in the file).
std::uint32_t FirstInlineShort(std::uint32_t value, bool le)
{
    return le ? (value & 0xFFFF) : (value >> 16);
}

// An entry's data size in bytes, false when the type has no size or the
// product overflows.
bool EntryDataSize(const TiffIfdEntry& entry, std::uint64_t* size)
{
    const std::uint64_t unit = PhotoRepairFeature::TiffTypeSize(entry.type);
    return unit != 0 && !__builtin_mul_overflow(std::uint64_t(entry.count), unit, size);
}

// What a TIFF's directories say against what the file holds. A TIFF has no
// checksum: a directory that is not one, image data that runs past the end
// or compressed data that does not decode are what shows its damage.
enum class TiffDamage { None, Directory, DataCut, DataUndecodable };

struct TiffCheck {
    TiffDamage damage = TiffDamage::None;
    std::uint64_t offset = 0;  // the directory or the image data blamed
    std::uint64_t dataEnd = 0; // the furthest byte the image data reaches
};

constexpr std::uint16_t kTiffMaxEntries = 1024;
constexpr int kTiffMaxDirectories = 256;
constexpr std::uint64_t kTiffMaxTileBytes = 1ull << 28;

// A directory at pos whose entries all fit, are of known types and keep
// their out-of-line values inside the file; entries receives them.
bool PlausibleDirectory(ByteView b, std::uint64_t pos, bool le, std::vector<TiffIfdEntry>* entries)
{
    entries->clear();
    const std::uint64_t n = ReadU16(b, pos, le);
    if (n == 0 || n > kTiffMaxEntries || !binary::Fits(b, pos + 2, 12 * n + 4))
        return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        const TiffIfdEntry entry = ReadEntry(b, pos + 2 + 12 * i, le);
        std::uint64_t size = 0;
        if (entry.tag == 0 || entry.count == 0 || !EntryDataSize(entry, &size) ||
            (size > 4 && !binary::Fits(b, entry.value, size)))
            return false;
        entries->push_back(entry);
    }
    return true;
}

const TiffIfdEntry* FindTag(const std::vector<TiffIfdEntry>& entries, std::uint16_t tag)
{
    for (const TiffIfdEntry& entry : entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

std::uint64_t TagValue(ByteView b, const std::vector<TiffIfdEntry>& entries, std::uint16_t tag, bool le,
                       std::uint64_t fallback)
{
    std::vector<std::uint32_t> values;
    const TiffIfdEntry* entry = FindTag(entries, tag);
    if (!entry || !PhotoRepairFeature::ReadTiffUnsignedArray(b, *entry, le, 0, &values) || values.empty())
        return fallback;
    return values[0];
}

// The bytes each strip or tile of one directory decodes to, uncompressed.
std::vector<std::uint64_t> TiffPieceSizes(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le,
                                          std::size_t pieces)
{
    std::vector<std::uint32_t> bits;
    const TiffIfdEntry* bitsEntry = FindTag(entries, 258);
    std::uint64_t bitsPerPixel = 0;
    if (bitsEntry && PhotoRepairFeature::ReadTiffUnsignedArray(b, *bitsEntry, le, 0, &bits))
        for (std::uint32_t value : bits)
            bitsPerPixel += value;
    if (TagValue(b, entries, 284, le, 1) != 1 || bitsPerPixel == 0)
        return {}; // planes stored apart: not measured
    const std::uint64_t width = TagValue(b, entries, 256, le, 0);
    const std::uint64_t length = TagValue(b, entries, 257, le, 0);
    std::vector<std::uint64_t> sizes;
    if (FindTag(entries, 322)) {
        const std::uint64_t tileWidth = TagValue(b, entries, 322, le, 0);
        const std::uint64_t tileLength = TagValue(b, entries, 323, le, 0);
        const std::uint64_t tile = (tileWidth * bitsPerPixel + 7) / 8 * tileLength;
        if (tile == 0 || tile > kTiffMaxTileBytes)
            return {};
        sizes.assign(pieces, tile);
        return sizes;
    }
    const std::uint64_t rowsPerStrip = std::min<std::uint64_t>(TagValue(b, entries, 278, le, length), length);
    const std::uint64_t row = (width * bitsPerPixel + 7) / 8;
    if (rowsPerStrip == 0 || row == 0 || row * rowsPerStrip > kTiffMaxTileBytes)
        return {};
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::uint64_t first = i * rowsPerStrip;
        sizes.push_back(first >= length ? 0 : row * std::min(rowsPerStrip, length - first));
    }
    return sizes;
}

// One strip or tile of compressed image data that does not decode whole,
// and where its directory keeps its offset and byte count.
struct TiffPiece {
    std::uint64_t offsetsEntry = 0; // offset of the directory entry
    std::uint64_t countsEntry = 0;
    std::size_t index = 0;
    std::uint64_t compression = 0;
    std::uint64_t expected = 0;     // bytes it decodes to when whole
    std::uint64_t tablesAt = 0;     // JPEG: the shared tables (SOI, tables, EOI), when the directory has them
    std::uint64_t tablesSize = 0;
};

std::uint64_t TiffDecodeBudget(std::uint64_t fileSize)
{
    return std::min<std::uint64_t>(64 * fileSize + (64ull << 20), 1ull << 30);
}

bool IsTiffDeflate(std::uint64_t compression)
{
    return compression == 8 || compression == 32946;
}

constexpr std::uint64_t kTiffLzw = 5;
constexpr std::uint64_t kTiffJpeg = 7;

// A JPEG strip or tile as one whole JPEG: the directory's shared tables (their
// EOI left off) before the piece's own segments (its SOI left off).
ByteBuffer WholeTiffJpeg(ByteView piece, ByteView tables)
{
    const bool abbreviated = tables.size() >= 4 && tables[0] == 0xFF && tables[1] == 0xD8 &&
                             tables[tables.size() - 2] == 0xFF && tables[tables.size() - 1] == 0xD9 &&
                             piece.size() >= 2 && piece[0] == 0xFF && piece[1] == 0xD8;
    if (!abbreviated)
        return ByteBuffer(piece.begin(), piece.end());
    ByteBuffer whole(tables.begin(), tables.end() - 2);
    whole.insert(whole.end(), piece.begin() + 2, piece.end());
    return whole;
}

// Decodes one piece; out, when given, receives what decoded. True when it
// decoded whole.
bool DecodeTiffPiece(ByteView piece, std::uint64_t compression, std::uint64_t expected, ByteBuffer* out,
                     ByteView tables = {})
{
    if (compression == kTiffJpeg) {
        const JpegDecodeCheck check = JpegCoefficients::Check(WholeTiffJpeg(piece, tables));
        return check.unsupported || check.Clean();
    }
    if (compression == kTiffLzw) {
        const TiffLzw::Decoded decoded = TiffLzw::Decode(piece, expected, out);
        return !decoded.invalid && decoded.produced == expected;
    }
    const BoundedInflate::Outcome outcome =
        BoundedInflate::ToSink(piece, BoundedInflate::Wrapping::Zlib, expected, [&](const std::uint8_t* data, std::size_t size) {
            if (out)
                out->insert(out->end(), data, data + size);
            return true;
        });
    return outcome.ended && outcome.produced == expected;
}

// Checks every directory of the chain and the image data each names;
// damaged, when given, receives every compressed piece that does not decode.
TiffCheck CheckTiffDirectories(ByteView b, std::vector<TiffPiece>* damaged = nullptr)
{
    TiffCheck check;
    if (b.size() < 8)
        return {TiffDamage::Directory, 0, 0};
    const bool le = b[0] == 'I';
    std::uint64_t ifd = ReadU32(b, 4, le);
    if (ifd == 0)
        return {TiffDamage::Directory, 4, 0};
    std::vector<std::uint64_t> seen;
    std::vector<TiffIfdEntry> entries;
    // Directories may claim any size for a piece: the bytes decoded are
    // bounded by what the file's own size makes plausible.
    std::uint64_t budget = TiffDecodeBudget(b.size());
    for (int k = 0; ifd != 0 && k < kTiffMaxDirectories; ++k) {
        if (ifd < 8 || std::find(seen.begin(), seen.end(), ifd) != seen.end() ||
            !PlausibleDirectory(b, ifd, le, &entries))
            return {TiffDamage::Directory, ifd, check.dataEnd};
        seen.push_back(ifd);
        const bool tiled = FindTag(entries, 324) != nullptr;
        const TiffIfdEntry* offsetsEntry = FindTag(entries, tiled ? 324 : 273);
        const TiffIfdEntry* countsEntry = FindTag(entries, tiled ? 325 : 279);
        std::vector<std::uint32_t> offsets, counts;
        if (!offsetsEntry || !countsEntry ||
            !PhotoRepairFeature::ReadTiffUnsignedArray(b, *offsetsEntry, le, 0, &offsets) ||
            !PhotoRepairFeature::ReadTiffUnsignedArray(b, *countsEntry, le, 0, &counts) ||
            offsets.size() != counts.size())
            return {TiffDamage::Directory, ifd, check.dataEnd};
        const std::uint64_t compression = TagValue(b, entries, 259, le, 1);
        const bool decodable = compression == kTiffLzw || compression == kTiffJpeg || IsTiffDeflate(compression);
        const TiffIfdEntry* tablesEntry = FindTag(entries, 347);
        std::uint64_t tablesAt = 0, tablesSize = 0;
        if (tablesEntry && EntryDataSize(*tablesEntry, &tablesSize) && tablesSize > 4)
            tablesAt = tablesEntry->value;
        else
            tablesSize = 0;
        const ByteView tables = b.subspan(std::size_t(tablesAt), std::size_t(tablesSize));
        const std::vector<std::uint64_t> sizes = TiffPieceSizes(b, entries, le, offsets.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::uint64_t end = std::uint64_t(offsets[i]) + counts[i];
            check.dataEnd = std::max(check.dataEnd, end);
            if (end > b.size()) {
                if (check.damage == TiffDamage::None)
                    check = {TiffDamage::DataCut, offsets[i], check.dataEnd};
                continue;
            }
            if (sizes.empty() || (check.damage != TiffDamage::None && !damaged) || sizes[i] > budget)
                continue;
            budget -= sizes[i];
            const ByteView piece = b.subspan(offsets[i], counts[i]);
            bool whole = true;
            if (compression == 1)
                whole = counts[i] >= sizes[i];
            else if (decodable)
                whole = DecodeTiffPiece(piece, compression, sizes[i], nullptr, tables);
            if (whole)
                continue;
            if (check.damage == TiffDamage::None)
                check = {TiffDamage::DataUndecodable, offsets[i], check.dataEnd};
            if (damaged && decodable) {
                const auto entryAt = [&](const TiffIfdEntry* entry) {
                    return ifd + 2 + 12 * std::uint64_t(entry - entries.data());
                };
                damaged->push_back(
                    {entryAt(offsetsEntry), entryAt(countsEntry), i, compression, sizes[i], tablesAt, tablesSize});
            }
        }
        ifd = ReadU32(b, ifd + 2 + 12 * entries.size(), le);
    }
    return check;
}

// Writes one value of an offsets or byte-counts array, inline or out of
// line, in the file's byte order; false when a SHORT cannot hold it.
bool SetTiffArrayValue(ByteBuffer* b, std::uint64_t entryAt, std::size_t index, std::uint64_t value, bool le)
{
    const TiffIfdEntry entry = ReadEntry(*b, entryAt, le);
    const std::uint64_t unit = entry.type == 3 ? 2 : 4;
    if (value > (unit == 2 ? 0xFFFFu : 0xFFFFFFFFu))
        return false;
    const std::uint64_t at = unit * entry.count <= 4 ? entryAt + 8 + unit * index : entry.value + unit * index;
    if (!binary::Fits(*b, at, unit))
        return false;
    for (std::uint64_t i = 0; i < unit; ++i)
        (*b)[at + i] = std::uint8_t(le ? value >> (8 * i) : value >> (8 * (unit - 1 - i)));
    return true;
}

// Every compressed strip or tile that does not decode whole is written
// anew at the end of the file: what decoded, the rest zero bytes, coded
// again; its directory then names the new piece. Returns how many.
std::uint64_t RecodeTiffPieces(ByteBuffer* work)
{
    std::vector<TiffPiece> damaged;
    CheckTiffDirectories(*work, &damaged);
    const bool le = (*work)[0] == 'I';
    std::uint64_t recoded = 0;
    std::uint64_t budget = TiffDecodeBudget(work->size());
    for (const TiffPiece& piece : damaged) {
        if (piece.expected > budget)
            break;
        budget -= piece.expected;
        std::vector<std::uint32_t> offsets, counts;
        const TiffIfdEntry offsetsEntry = ReadEntry(*work, piece.offsetsEntry, le);
        const TiffIfdEntry countsEntry = ReadEntry(*work, piece.countsEntry, le);
        if (!PhotoRepairFeature::ReadTiffUnsignedArray(*work, offsetsEntry, le, 0, &offsets) ||
            !PhotoRepairFeature::ReadTiffUnsignedArray(*work, countsEntry, le, 0, &counts))
            continue;
        const ByteView stored = ByteView(*work).subspan(offsets[piece.index], counts[piece.index]);
        ByteBuffer decoded;
        ByteBuffer coded;
        if (piece.compression == kTiffJpeg) {
            // The library's error recovery fills what it lost; the piece then
            // carries its own tables.
            JpegDecodeCheck check;
            coded = JpegCoefficients::Recode(
                WholeTiffJpeg(stored, ByteView(*work).subspan(std::size_t(piece.tablesAt), std::size_t(piece.tablesSize))),
                &check);
            if (coded.empty())
                continue;
        } else if (piece.compression == kTiffLzw) {
            DecodeTiffPiece(stored, piece.compression, piece.expected, &decoded);
            decoded.resize(std::size_t(piece.expected), 0);
            coded = TiffLzw::Encode(decoded);
        } else {
            DecodeTiffPiece(stored, piece.compression, piece.expected, &decoded);
            decoded.resize(std::size_t(piece.expected), 0);
            uLongf length = compressBound(uLong(decoded.size()));
            coded.resize(length);
            if (compress2(coded.data(), &length, decoded.data(), uLong(decoded.size()), 6) != Z_OK)
                continue;
            coded.resize(length);
        }
        if (work->size() % 2 != 0)
            work->push_back(0); // data starts on a word boundary
        const std::uint64_t at = work->size();
        if (!SetTiffArrayValue(work, piece.offsetsEntry, piece.index, at, le) ||
            !SetTiffArrayValue(work, piece.countsEntry, piece.index, coded.size(), le))
            continue;
        binary::AppendBytes(work, coded);
        ++recoded;
    }
    return recoded;
}

constexpr std::uint16_t kBaselineTags[] = {256, 257, 258, 259, 262, 273, 277, 278, 279};

bool IsBaselineTag(std::uint16_t tag)
{
    return std::find(std::begin(kBaselineTags), std::end(kBaselineTags), tag) != std::end(kBaselineTags);
}

// The score of reading the directory at a with p bytes missing in front; -1
// when the layout does not hold.
std::int32_t ScoreLayout(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le, std::uint64_t p)
{
    const std::uint64_t size = b.size();
    if (p < 8 || p > kMaxMissingPrefix || size + p > 0xFFFFFFFFull)
        return -1;
    std::int32_t bonus = 0;
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint32_t> offsets, counts, bits;
    for (const TiffIfdEntry& entry : entries) {
        std::uint64_t dataSize = 0;
        EntryDataSize(entry, &dataSize);
        if (dataSize > 4 && (entry.value < p || entry.value - p > size || entry.value - p + dataSize > size))
            return -1;
        const bool singleShort = entry.type == 3 && entry.count == 1;
        switch (entry.tag) {
        case 256:
            width = singleShort ? FirstInlineShort(entry.value, le) : entry.value;
            break;
        case 257:
            height = singleShort ? FirstInlineShort(entry.value, le) : entry.value;
            break;
        case 258:
            if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, p, &bits))
                return -1;
            for (std::uint32_t v : bits)
                if (v < 1 || v > 64)
                    return -1;
            bonus += 3;
            break;
        case 273:
            if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, p, &offsets))
                return -1;
            break;
        case 279:
            if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, p, &counts))
                return -1;
            break;
        case 305:
            if (entry.type == 2 && dataSize > 4) {
                for (std::uint64_t i = entry.value - p; i < entry.value - p + dataSize; ++i)
                    if (b[i] != 0 && (b[i] < 0x20 || b[i] > 0x7E))
                        return -1;
                bonus += 2;
            }
            break;
        default:
            break;
        }
    }
    if (width < 1 || width > 1000000 || height < 1 || height > 1000000 || offsets.empty() ||
        counts.size() != offsets.size())
        return -1;
    bool insideSurvivingBytes = false;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (counts[i] == 0 || std::uint64_t(offsets[i]) + counts[i] > size + p || (i > 0 && offsets[i] <= offsets[i - 1]))
            return -1;
        insideSurvivingBytes = insideSurvivingBytes || offsets[i] >= p;
    }
    return insideSurvivingBytes ? 12 + bonus : -1;
}

// The directory at a when it passes the candidate tests; empty otherwise.
std::vector<TiffIfdEntry> CandidateDirectory(ByteView b, std::uint64_t a, bool le, std::uint64_t* minOffset)
{
    const std::uint64_t n = ReadU16(b, a, le);
    if (n < 6 || n > 256 || a + 12 * n + 6 > b.size())
        return {};
    std::vector<TiffIfdEntry> entries;
    entries.reserve(n);
    int baseline = 0;
    bool outOfLine = false;
    *minOffset = ~std::uint64_t(0);
    for (std::uint64_t i = 0; i < n; ++i) {
        const TiffIfdEntry entry = ReadEntry(b, a + 2 + 12 * i, le);
        std::uint64_t dataSize = 0;
        if (entry.type == 0 || entry.type > 13 || entry.count == 0 || entry.tag == 0 ||
            (!entries.empty() && entry.tag < entries.back().tag) || !EntryDataSize(entry, &dataSize))
            return {};
        baseline += IsBaselineTag(entry.tag);
        if (dataSize > 4) {
            outOfLine = true;
            *minOffset = std::min<std::uint64_t>(*minOffset, entry.value);
        }
        entries.push_back(entry);
    }
    if (baseline < 7 || !outOfLine || *minOffset < a + 12 * n + 14)
        return {};
    return entries;
}

} // namespace

std::uint64_t PhotoRepairFeature::TiffTypeSize(std::uint16_t type)
{
    static const std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes ? sizes[type] : 0;
}

std::uint64_t PhotoRepairFeature::FindTiffHeader(ByteView b)
{
    const std::uint64_t end = std::min<std::uint64_t>(b.size(), kTiffHeaderSearch);
    for (std::uint64_t o = 0; o + 8 <= end; ++o) {
        if ((b[o] == 'I' && b[o + 1] == 'I' && b[o + 2] == 0x2A && b[o + 3] == 0) ||
            (b[o] == 'M' && b[o + 1] == 'M' && b[o + 2] == 0 && b[o + 3] == 0x2A))
            return o;
    }
    return npos;
}

std::uint64_t PhotoRepairFeature::FindRawSignatureOffset(ByteView b)
{
    static const std::string fuji = "FUJIFILMCCD-RAW", heap = "HEAPCCDR";
    const std::uint64_t raf = binary::FindBytes(b, ByteBuffer(fuji.begin(), fuji.end()), 0);
    return raf != npos ? raf : binary::FindBytes(b, ByteBuffer(heap.begin(), heap.end()), 0);
}

std::uint64_t PhotoRepairFeature::FindCr3FtypStart(ByteView b)
{
    const std::uint64_t f = binary::FindBytes(b, {'f', 't', 'y', 'p'}, 0);
    return f != npos && f >= 4 ? f - 4 : npos;
}

namespace {

// A JPEG whose marker structure is whole: SOI first, frame header, tables,
// scan and EOI, nothing unknown. What a decoder needs to draw it.
bool WholeJpeg(const ByteBuffer& candidate)
{
    const JpegStructure s = PhotoRepairFeature::ScanJpegStructure(candidate);
    return s.soi == 0 && s.sosOffset != npos && s.hasFrameHeader && s.hasDqt && s.eoi != npos && !s.unknownMarker &&
           !s.markerStreamInvalid && JpegCoefficients::Check(candidate).Clean();
}

constexpr std::uint16_t kTagCompression = 0x0103;
constexpr std::uint16_t kTagStripOffsets = 0x0111;
constexpr std::uint16_t kTagStripByteCounts = 0x0117;
constexpr std::uint16_t kTagSubIfds = 0x014A;
constexpr std::uint16_t kTagJpegOffset = 0x0201;
constexpr std::uint16_t kTagJpegLength = 0x0202;
constexpr std::uint16_t kCompressionJpeg = 6;
constexpr int kMaxPreviewIfds = 64;

// The JPEG images a TIFF-based RAW names in its directories (IFD chain and
// sub-directories): the JPEG-interchange pair and single-strip JPEG images.
std::vector<std::pair<std::uint64_t, std::uint64_t>> TiffJpegRanges(ByteView b)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')))
        return ranges;
    const bool le = b[0] == 'I';
    std::vector<std::uint64_t> pending = {ReadU32(b, 4, le)};
    std::vector<std::uint64_t> seen;
    while (!pending.empty() && int(seen.size()) < kMaxPreviewIfds) {
        const std::uint64_t ifd = pending.back();
        pending.pop_back();
        if (ifd < 8 || !binary::Fits(b, ifd, 2) || std::find(seen.begin(), seen.end(), ifd) != seen.end())
            continue;
        seen.push_back(ifd);
        const std::uint64_t count = ReadU16(b, ifd, le);
        if (!binary::Fits(b, ifd + 2, count * 12 + 4))
            continue;
        std::uint64_t jpegOffset = 0, jpegLength = 0, compression = 0;
        std::vector<std::uint32_t> strips, stripBytes, values;
        for (std::uint64_t i = 0; i < count; ++i) {
            const TiffIfdEntry entry = ReadEntry(b, ifd + 2 + i * 12, le);
            const bool read = PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, 0, &values);
            if (!read || values.empty())
                continue;
            switch (entry.tag) {
            case kTagJpegOffset: jpegOffset = values[0]; break;
            case kTagJpegLength: jpegLength = values[0]; break;
            case kTagCompression: compression = values[0]; break;
            case kTagStripOffsets: strips = values; break;
            case kTagStripByteCounts: stripBytes = values; break;
            case kTagSubIfds: pending.insert(pending.end(), values.begin(), values.end()); break;
            default: break;
            }
        }
        if (jpegOffset != 0 && jpegLength != 0)
            ranges.emplace_back(jpegOffset, jpegLength);
        if (compression == kCompressionJpeg && strips.size() == 1 && stripBytes.size() == 1)
            ranges.emplace_back(strips[0], stripBytes[0]);
        pending.push_back(ReadU32(b, ifd + 2 + count * 12, le));
    }
    return ranges;
}

} // namespace

// The preview is the JPEG the container's own directories point to (the
// largest whole one when there are several: a thumbnail and a preview), not
// a guess that may run from one image's start to another's end. Containers
// without TIFF directories (CR3, damaged headers) fall back to the first
// whole JPEG found in the bytes.
ByteBuffer PhotoRepairFeature::ExtractFirstEmbeddedJpeg(ByteView b)
{
    ByteBuffer best;
    for (const auto& [offset, length] : TiffJpegRanges(b)) {
        if (length <= best.size() || !binary::Fits(b, offset, length) || b[offset] != 0xFF || b[offset + 1] != 0xD8)
            continue;
        // A stated length may include padding after the end marker.
        const std::uint64_t eoi = JpegEoiFrom(b, offset);
        if (eoi == npos || eoi + 2 > offset + length)
            continue;
        ByteBuffer candidate = Range(b, offset, eoi + 2);
        if (WholeJpeg(candidate))
            best = std::move(candidate);
    }
    if (!best.empty())
        return best;
    constexpr int kMaxStarts = 16;
    std::uint64_t start = binary::FindBytes(b, kJpegSoi, 0);
    for (int tries = 0; start != npos && tries < kMaxStarts; ++tries) {
        const std::uint64_t eoi = JpegEoiFrom(b, start);
        if (eoi != npos) {
            ByteBuffer candidate = Range(b, start, eoi + 2);
            if (WholeJpeg(candidate))
                return candidate;
        }
        start = binary::FindBytes(b, kJpegSoi, start + 2);
    }
    return {};
}

bool PhotoRepairFeature::ReadTiffUnsignedArray(ByteView b, const TiffIfdEntry& entry, bool le,
                                               std::uint64_t missingPrefix, std::vector<std::uint32_t>* out)
{
    out->clear();
    std::uint64_t dataSize = 0;
    if ((entry.type != 3 && entry.type != 4) || entry.count < 1 || !EntryDataSize(entry, &dataSize))
        return false;
    if (dataSize <= 4) {
        if (entry.type == 4) {
            out->push_back(entry.value);
        } else {
            out->push_back(FirstInlineShort(entry.value, le));
            if (entry.count == 2)
                out->push_back(le ? entry.value >> 16 : entry.value & 0xFFFF);
        }
        return true;
    }
    if (entry.value < missingPrefix)
        return false;
    const std::uint64_t start = entry.value - missingPrefix;
    if (start > b.size() || b.size() - start < dataSize)
        return false;
    const std::uint64_t unit = TiffTypeSize(entry.type);
    out->reserve(entry.count);
    for (std::uint64_t i = 0; i < entry.count; ++i)
        out->push_back(unit == 2 ? ReadU16(b, start + 2 * i, le) : ReadU32(b, start + 4 * i, le));
    return true;
}

HeaderlessTiffLayout PhotoRepairFeature::FindHeaderlessTiffLayout(ByteView b)
{
    HeaderlessTiffLayout best;
    if (b.size() <= 31)
        return best;
    const std::uint64_t from = b.size() > kLayoutSearch ? b.size() - kLayoutSearch : 0;
    for (const bool le : {true, false}) {
        for (std::uint64_t a = from; a + 2 <= b.size(); ++a) {
            std::uint64_t minOffset = 0;
            const std::vector<TiffIfdEntry> entries = CandidateDirectory(b, a, le, &minOffset);
            if (entries.empty())
                continue;
            const std::uint64_t p0 = minOffset - (a + 12 * entries.size() + 6);
            for (std::uint64_t step = 0; step <= 64 && step <= p0; ++step) {
                const std::int32_t score = ScoreLayout(b, entries, le, p0 - step);
                if (score > best.score)
                    best = HeaderlessTiffLayout{true, le, score, a, p0 - step};
            }
        }
    }
    return best;
}

namespace {

void AddTiffDataFindings(RepairItemReport& report, ByteView bytes, std::uint64_t tiff)
{
    const TiffCheck check = CheckTiffDirectories(bytes.subspan(tiff));
    if (check.damage == TiffDamage::Directory)
        common::AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                           "TIFF image directory is damaged", tiff + check.offset, 0, false, 0.8);
    else if (check.damage == TiffDamage::DataCut)
        common::AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning, "TIFF image data is cut short",
                           bytes.size(), 0, true, 0.88);
    else if (check.damage == TiffDamage::DataUndecodable)
        common::AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                           "TIFF image data does not decode", tiff + check.offset, 0, false, 0.82);
}

} // namespace

RepairItemReport PhotoRepairFeature::AnalyzeRawPhoto(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    report.format = extension;
    const bool isTiff = extension == "tif" || extension == "tiff";
    const ByteBuffer preview = ExtractFirstEmbeddedJpeg(bytes);
    const std::uint64_t tiff = FindTiffHeader(bytes);
    const HeaderlessTiffLayout layout = isTiff && tiff == npos ? FindHeaderlessTiffLayout(bytes) : HeaderlessTiffLayout{};
    const std::uint64_t raw = FindRawSignatureOffset(bytes);
    const std::uint64_t cr3 = extension == "cr3" ? FindCr3FtypStart(bytes) : npos;
    const bool hasPreview = !preview.empty();
    const bool sample = !options.sample.path.empty();

    if (hasPreview)
        AddFinding(report, Kind::EmbeddedPreview, Severity::Info,
                   "embedded JPEG preview is recoverable from RAW/TIFF container", 0, preview.size(), true, 0.9);
    else
        AddFinding(report, Kind::MissingPreview, Severity::Warning,
                   "no embedded JPEG preview was found in RAW/TIFF container", 0, 0, false, 0.7);

    const Severity headerSeverity = hasPreview ? Severity::Warning : Severity::Error;
    bool outcomeA = false;
    if (extension == "cr3" && cr3 == npos) {
        AddFinding(report, Kind::MissingHeader, headerSeverity, "CR3 ISO-BMFF ftyp box was not found", 0, 0,
                   hasPreview, 0.85);
        outcomeA = true;
    } else if (extension == "cr3") {
        if (cr3 > 0)
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before CR3 ftyp box", 0, cr3,
                       true, 0.92);
    } else if (layout.found) {
        AddFinding(report, Kind::MissingHeader, Severity::Warning,
                   "TIFF header is missing but a complete translated IFD and strip table survive", 0,
                   layout.missingPrefix, true, 0.94);
        outcomeA = true;
    } else if (tiff == npos && raw == npos) {
        AddFinding(report, Kind::MissingHeader, headerSeverity, "RAW/TIFF container header was not found", 0, 0,
                   hasPreview || sample, 0.82);
        outcomeA = true;
    } else if (tiff != npos) {
        if (tiff > 0)
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before TIFF/RAW header", 0,
                       tiff, true, 0.92);
        const std::uint32_t ifd = ReadU32(bytes, tiff + 4, bytes[tiff] == 'I');
        if (!(tiff + 8 <= bytes.size() && ifd > 7 && tiff + ifd < bytes.size()))
            AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "TIFF/RAW first IFD offset is invalid",
                       tiff + 4, 4, true, 0.82);
        else if (isTiff)
            AddTiffDataFindings(report, bytes, tiff);
    } else if (raw > 0) {
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before RAW container signature",
                   0, raw, true, 0.88);
    }

    if (hasPreview) {
        report.confidence = 0.84;
    } else if (outcomeA && tiff == npos && !layout.found && cr3 == npos && raw == npos) {
        report.result = Result::Error(ResultCode::PhotoUnrecoverable,
                                      "no recoverable RAW/TIFF structure or embedded preview found");
        report.confidence = 0.2;
    } else {
        report.confidence = 0.62;
    }
    return report;
}

namespace {

// Rebuilds the top-level box sequence of an ISO base media file: a box cut by
// the end of the data gets its size set to the bytes kept (in whichever size
// field it uses); a box with an impossible size ends the sequence.
ByteBuffer RebuildCr3Boxes(ByteView data, RepairItemReport& report)
{
    ByteBuffer kept;
    const std::uint64_t n = data.size();
    for (std::uint64_t pos = 0; n >= 8 && n - pos >= 8;) {
        std::uint64_t size = binary::ReadBe32(data, pos);
        std::uint64_t header = 8;
        bool invalid = false;
        if (size == 1) {
            if (n - pos < 16)
                invalid = true;
            else {
                size = binary::ReadBe64(data, pos + 8);
                header = 16;
            }
        } else if (size == 0) {
            size = n - pos;
        }
        if (invalid || size < header) {
            common::AddAction(report, "drop-invalid-box", "dropped invalid CR3 box with impossible size", n - pos);
            break;
        }
        const std::uint64_t available = n - pos;
        const bool truncated = size > available;
        const std::size_t boxAt = kept.size();
        kept.insert(kept.end(), data.begin() + std::ptrdiff_t(pos),
                    data.begin() + std::ptrdiff_t(pos + (truncated ? available : size)));
        if (!truncated) {
            pos += size;
            continue;
        }
        if (header == 8)
            binary::OverwriteBe32(&kept, boxAt, std::uint32_t(available));
        else
            binary::OverwriteBe64(&kept, boxAt + 8, available);
        common::AddAction(report, "clamp-box-size", "clamped CR3 box size to available data", size - available);
        break;
    }
    return kept.empty() ? ByteBuffer(data.begin(), data.end()) : kept;
}

// A first-IFD offset that cannot be right is replaced by the first place
// that holds a plausible directory.
void RepairIfdOffset(ByteBuffer& work, RepairItemReport& report)
{
    if (work.size() <= 7)
        return;
    const bool le = work[0] == 'I';
    const std::uint32_t ifd = ReadU32(work, 4, le);
    if ((ifd >= 8 && ifd < work.size()) || work.size() <= 14)
        return;
    const std::uint64_t limit = std::min<std::uint64_t>(work.size(), kTiffHeaderSearch);
    for (std::uint64_t j = 8; j + 6 < limit; j += 2) {
        const std::uint64_t count = ReadU16(work, j, le);
        std::vector<TiffIfdEntry> entries;
        // Only a directory that is one: its entries whole and an image width among them.
        if (count >= 1 && count <= 512 && j + 12 * count + 6 <= work.size() &&
            PlausibleDirectory(work, j, le, &entries) && FindTag(entries, 256)) {
            if (le)
                binary::OverwriteLe32(&work, 4, std::uint32_t(j));
            else
                binary::OverwriteBe32(&work, 4, std::uint32_t(j));
            common::AddAction(report, "repair-ifd-offset", "rewrote invalid TIFF/RAW first IFD offset", 4);
            return;
        }
    }
}

} // namespace

namespace {

const char* const kTiffDamagedLimitation =
    "the TIFF image data is damaged; the pixels from the damage on in each damaged strip or tile were filled with "
    "black";

const char* const kTiffCutLimitation =
    "the TIFF was cut short; its missing image data was filled with black and those pixels cannot be reconstructed";

// A TIFF whose directories are lost holds no picture a decoder can find:
// nothing is written (false, the report failed) unless a preview survives.
// Image data cut short is filled with zero bytes, so the picture opens.
bool EndTiffImageData(RepairItemReport& report, ByteBuffer* work)
{
    const TiffCheck check = CheckTiffDirectories(*work);
    if (check.damage == TiffDamage::Directory && PhotoRepairFeature::ExtractFirstEmbeddedJpeg(*work).empty()) {
        report.result = Result::Error(ResultCode::PhotoUnrecoverable,
                                      "no recoverable RAW/TIFF structure or embedded preview found");
        return false;
    }
    // A directory may name any offset: only a fill the file's own size
    // makes plausible is written.
    const std::uint64_t fillLimit = work->size() + std::max<std::uint64_t>(work->size(), 64ull << 20);
    if (check.damage == TiffDamage::DataCut && check.dataEnd > work->size() && check.dataEnd <= fillLimit) {
        common::AddAction(report, "fill-tiff-data", "filled the missing TIFF image data with black",
                          check.dataEnd - work->size());
        work->resize(std::size_t(check.dataEnd), 0);
        common::MarkPartial(report, kTiffCutLimitation);
    }
    if (check.damage == TiffDamage::DataUndecodable || check.damage == TiffDamage::DataCut) {
        const std::uint64_t recoded = RecodeTiffPieces(work);
        if (recoded > 0) {
            common::AddAction(report, "recode-tiff-data",
                              "coded the TIFF strips or tiles that lost image data anew", recoded);
            common::MarkPartial(report, kTiffDamagedLimitation);
        }
    }
    return true;
}

} // namespace

RepairItemReport PhotoRepairFeature::RepairRawPhoto(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeRawPhoto(options, bytes);
    if (!report.result.ok)
        return report;
    const std::string extension = report.format;
    ByteBuffer work(bytes.begin(), bytes.end());

    const std::uint64_t tiff = FindTiffHeader(work);
    HeaderlessTiffLayout layout;
    const bool isTiff = extension == "tif" || extension == "tiff";
    if (isTiff && tiff == npos)
        layout = FindHeaderlessTiffLayout(work);

    if (extension == "cr3") {
        const std::uint64_t f = FindCr3FtypStart(work);
        if (f != npos) {
            if (f > 0)
                AddAction(report, "trim-prefix", "removed bytes before CR3 ISO-BMFF ftyp box", f);
            work = RebuildCr3Boxes(f > 0 ? Range(work, f, work.size()) : work, report);
        }
    } else if (tiff != npos) {
        if (tiff > 0) {
            work.erase(work.begin(), work.begin() + std::ptrdiff_t(tiff));
            AddAction(report, "trim-prefix", "removed bytes before TIFF/RAW header", tiff);
        }
        RepairIfdOffset(work, report);
        if (isTiff && !EndTiffImageData(report, &work))
            return report;
    } else if (layout.found) {
        ByteBuffer rebuilt(layout.missingPrefix, 0);
        binary::AppendBytes(&rebuilt, work);
        const std::uint64_t ifd = layout.ifdOffset + layout.missingPrefix;
        const std::uint8_t le[] = {'I', 'I', 0x2A, 0}, be[] = {'M', 'M', 0, 0x2A};
        std::copy(layout.littleEndian ? le : be, (layout.littleEndian ? le : be) + 4, rebuilt.begin());
        for (int i = 0; i < 4; ++i)
            rebuilt[4 + i] = std::uint8_t(layout.littleEndian ? ifd >> (8 * i) : ifd >> (24 - 8 * i));
        work = std::move(rebuilt);
        AddAction(report, "rebuild-tiff-header-from-ifd",
                  "rebuilt the standard TIFF header from a translated surviving IFD and strip table",
                  layout.missingPrefix);
        report.limitations.push_back(kHeaderRebuildLimitation);
    } else {
        const std::uint64_t raw = FindRawSignatureOffset(work);
        if (raw != npos && raw > 0) {
            work.erase(work.begin(), work.begin() + std::ptrdiff_t(raw));
            AddAction(report, "trim-prefix", "removed bytes before RAW container signature", raw);
        } else if (!ExtractFirstEmbeddedJpeg(work).empty()) {
            AddAction(report, "preserve-preview-source", "preserved RAW data because embedded JPEG preview is recoverable",
                      work.size());
        }
    }

    // Nothing is written when only an analysis was asked for, not even the preview.
    if (report.mode == RepairMode::AnalyzeOnly) {
        report.outputWritten = false;
        return report;
    }
    const ByteBuffer preview = ExtractFirstEmbeddedJpeg(work);
    if (!preview.empty()) {
        OutputArtifact artifact;
        std::string error;
        if (common::WriteOutput(options, {"_preview", "jpg", false}, preview, "raw-embedded-preview", "jpg", &artifact,
                                &error)) {
            report.artifacts.push_back(artifact);
            report.previewWritten = true;
            AddAction(report, "extract-raw-preview", "extracted embedded JPEG preview from RAW/TIFF container",
                      artifact.sizeBytes);
        } else {
            report.limitations.push_back(error);
        }
    }
    if (report.mode == RepairMode::ExtractOnly) {
        if (!report.artifacts.empty()) {
            report.primaryArtifact = report.artifacts.back();
            report.outputSize = report.primaryArtifact.sizeBytes;
        }
        report.outputWritten = false;
        return report;
    }
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutput(options, {"_repaired", extension, true}, work, "repaired-raw-photo", extension, &artifact,
                             &error)) {
        report.result = Result::Error(ResultCode::RawWriteFailed, error);
        return report;
    }
    common::SetPrimaryOutput(report, artifact);
    report.confidence = report.actions.empty() ? 0.72 : 0.84;
    return report;
}

} // namespace data_repair::features
