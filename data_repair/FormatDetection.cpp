/*
 * Names a file's repair category and its format token from its leading bytes and its extension.
 * DetectCategory and DetectFormat both run down a ladder of signature tests in which the first
 * match wins, so the order of the tests is part of the result, and the two ladders have to change
 * together. The extension refines some matches, such as a ZIP that is really an office file, and
 * otherwise counts once the stronger signatures have failed. DetectFormat asks DetectCategory only
 * for a file with no extension. The tests keep no state and check the view's size before they
 * index it, so a short or empty view simply fails them.
 */
#include "FormatDetection.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <string_view>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "ElementaryStream.h"

namespace data_repair::common {

namespace {

using Extensions = std::vector<std::string_view>;

// The lists are compared with what ExtensionLower returns, so an entry is written in lower case
// and without its dot. An extension added to one changes the routing by name and the table that
// ExtensionsRoutedByName builds. This list also exempts its names from the UTF-16 text test.
const Extensions kAudioExtensions = {"mp3", "m4a", "aac", "wav", "ogg", "flac", "oga", "opus", "m4b"};
// Audio in a video container, wma and mka, is listed here and so goes the Video way when the name
// decides.
const Extensions kVideoExtensions = {"mov", "mp4", "avi", "mts", "mkv",  "3gp", "mxf", "flv", "wmv", "m2ts", "wma",
                                     "insv", "m4v", "mpeg", "asf", "ts", "klv", "mpg", "vob", "rsv", "webm", "mka"};
// Besides routing by name, this list tells an office file from a plain archive: ZIP bytes named
// book.xlsx give Document and the token xlsx, while book.jar gives Archive and zip.
const Extensions kOfficeExtensions = {"pdf",  "rtf",  "doc",  "dot",  "xls",  "docx",  "docm",
                                          "dotx", "dotm", "xlsx", "xlsm", "xlt",  "xltx",  "xltm",
                                          "ppt",  "pptx", "pptm", "pps",  "ppsx", "pot",   "potx",
                                          "potm", "odt",  "ods",  "odp",  "pages", "numbers", "key"};
const Extensions kPhotoExtensions = {"jpg", "png", "cr3", "jpeg", "cr2", "nef", "nrw", "raf", "dng",
                                     "arw", "gpr", "tif", "tiff", "crw", "gif", "bmp", "jpe", "jfif"};
const Extensions kTextExtensions = {"txt", "csv", "xml", "json"};

// Names one format goes by, its own name first: an Opus or Vorbis file is
// Ogg, a WebM or Matroska audio file is Matroska, an M4A or M4B file is MP4.
const std::vector<Extensions> kFormatNames = {
    {"jpeg", "jpg", "jpe", "jfif"},
    {"tiff", "tif"},
    {"ogg", "oga", "opus", "ogv"},
    {"mkv", "webm", "mka"},
    {"mp4", "m4a", "m4b", "m4v"},
};

bool In(const std::string& extension, const Extensions& set)
{
    return std::find(set.begin(), set.end(), extension) != set.end();
}

// The first bytes equal the text (as many bytes as the text has).
bool StartsWith(ByteView b, std::string_view text, std::size_t at = 0)
{
    return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

bool IsPdf(ByteView b) { return StartsWith(b, "%PDF-"); }
bool IsCompoundFile(ByteView b) { return StartsWith(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }
bool IsRtf(ByteView b) { return StartsWith(b, "{\\rtf"); }
// The second pair of bytes may be 3 4 for a member's local header, 5 6 for the end record that
// opens an empty archive, or 7 8 for the mark of a split one.
bool IsZip(ByteView b)
{
    return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7) &&
           (b[3] == 4 || b[3] == 6 || b[3] == 8);
}
// Searches the whole view, not just its start. Four bytes can turn up by chance in other data, so
// DetectCategory asks this after everything else.
bool HoldsZipLocalHeader(ByteView b)
{
    static const ByteBuffer kLocalHeader = {'P', 'K', 3, 4};
    return binary::FindBytes(b, kLocalHeader, 0) != binary::npos;
}
bool IsPng(ByteView b) { return StartsWith(b, "\x89PNG\r\n\x1A\n"); }
bool IsJpeg(ByteView b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }
bool IsGif(ByteView b)
{
    return b.size() >= 6 && StartsWith(b, "GIF8") && (b[4] == '7' || b[4] == '9') && b[5] == 'a';
}
bool IsBmp(ByteView b) { return StartsWith(b, "BM"); }
bool IsWave(ByteView b) { return b.size() >= 12 && StartsWith(b, "RIFF") && StartsWith(b, "WAVE", 8); }
bool IsOgg(ByteView b) { return StartsWith(b, "OggS"); }
bool IsFlac(ByteView b) { return StartsWith(b, "fLaC"); }
// The layer bits must be zero here, while HasMp3Signature refuses zero, so one header cannot pass
// both tests. The frame length is 13 bits spread over three bytes: low bits 0 in b[3], 0x20 in
// b[4] and 0x1F in b[5] give 0 + 256 + 0 = 256. A length below the 7-byte header, or sampling
// index 15, is refused.
bool IsAdts(ByteView b)
{
    if (b.size() < 7 || b[0] != 0xFF || (b[1] & 0xF0) != 0xF0 || (b[1] & 0x06) != 0)
        return false;
    const unsigned frameLength = (b[3] & 0x03u) * 2048u + b[4] * 8u + b[5] / 32u;
    return frameLength >= 7 && (b[2] & 0x3C) != 0x3C;
}
bool HasFtyp(ByteView b) { return b.size() >= 12 && StartsWith(b, "ftyp", 4); }
bool IsAvi(ByteView b) { return b.size() >= 12 && StartsWith(b, "RIFF") && StartsWith(b, "AVI ", 8); }
bool IsEbml(ByteView b) { return StartsWith(b, "\x1A\x45\xDF\xA3"); }
bool IsAsf(ByteView b)
{
    // The length is given because the signature holds zero bytes, at which a view made from the
    // bare literal would end.
    return StartsWith(b, std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16));
}
bool IsFlv(ByteView b) { return StartsWith(b, "FLV"); }
bool IsProgramStream(ByteView b) { return StartsWith(b, std::string_view("\x00\x00\x01\xBA", 4)); }
bool IsKlv(ByteView b) { return StartsWith(b, "\x06\x0E\x2B\x34"); }

bool IsTransportStreamLoose(ByteView b)
{
    // The packet grid may begin anywhere within the first 188 bytes; a later start would only
    // repeat one of these. The three sync bytes must lie on one grid but need not be neighbours,
    // so a damaged packet between them does not spoil the match.
    const std::size_t starts = std::min<std::size_t>(b.size(), 188);
    for (std::size_t i = 0; i < starts; ++i) {
        if (b[i] != 0x47)
            continue;
        int hits = 0;
        for (std::size_t at = i; at < b.size() && hits < 3; at += 188)
            hits += b[at] == 0x47;
        if (hits >= 3)
            return true;
    }
    return false;
}

// Unlike the loose test, this wants the sync byte in three packets in a row. With the grid at
// offset 0 the third lies at index 376, hence the least size of 377.
bool IsTransportStreamStrict(ByteView b)
{
    if (b.size() < 377)
        return false;
    const std::size_t starts = std::min<std::size_t>(b.size(), 188);
    for (std::size_t i = 0; i < starts && i + 376 < b.size(); ++i)
        if (b[i] == 0x47 && b[i + 188] == 0x47 && b[i + 376] == 0x47)
            return true;
    return false;
}

// Compound files store their stream names as UTF-16 little-endian, so each ASCII character is
// followed by a zero byte.
ByteBuffer Utf16Name(std::string_view name)
{
    ByteBuffer bytes;
    for (char c : name) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Tells the format by the stream names found in the bytes given. The first match wins, so a file
// that holds both WordDocument and Workbook is a doc. The search heeds case, which is why Book is
// sought apart from Workbook. When the directory lies beyond the bytes given, the answer falls
// back to doc.
std::string CompoundFileFormat(ByteView b)
{
    auto contains = [&b](std::string_view name) { return binary::FindBytes(b, Utf16Name(name), 0) != binary::npos; };
    if (contains("WordDocument"))
        return "doc";
    if (contains("Workbook") || contains("Book"))
        return "xls";
    if (contains("PowerPoint Document"))
        return "ppt";
    return "doc";
}

// DetectFormat calls this last, with an empty extension, so the category found here rests on the
// bytes alone.
std::string FormatWithoutExtension(const std::filesystem::path& path, ByteView b)
{
    switch (DetectCategory(path, b)) {
    case RepairCategory::Video:
        if (IsFlv(b))
            return "flv";
        if (IsEbml(b))
            return "mkv";
        if (b.size() >= 12 && StartsWith(b, "RIFF"))
            return "avi";
        if (IsAsf(b))
            return "asf";
        if (IsProgramStream(b))
            return "mpeg";
        if (IsKlv(b))
            return "mxf";
        if (IsTransportStreamStrict(b))
            return "ts";
        return "mp4";
    case RepairCategory::Photo:
        return IsJpeg(b) ? "jpg" : "png";
    case RepairCategory::Document:
        return "pdf";
    case RepairCategory::Archive:
        return "zip";
    case RepairCategory::Audio:
        if (IsWave(b))
            return "wav";
        if (IsFlac(b))
            return "flac";
        if (HasMp3Signature(b))
            return "mp3";
        if (IsAdts(b))
            return "aac";
        return "mp3";
    default:
        return "unknown";
    }
}

} // namespace

bool HasMp3Signature(ByteView b)
{
    if (b.size() < 3)
        return false;
    if (b[0] == 'I')
        return b[1] == 'D' && b[2] == '3';
    // A bare ID3 mark passes with three bytes, but a frame header is four bytes long and has to be
    // there in full.
    if (b.size() == 3 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    // Refuses the reserved MPEG version and the reserved layer, the latter being what an ADTS
    // header carries.
    if ((b[1] & 0x18) == 0x08 || (b[1] & 0x06) == 0)
        return false;
    const unsigned bitrate = b[2] / 16u;
    // Bitrate index 0 (free format) and 15 (invalid) are refused, as is the reserved sample rate.
    // FF FB 90 passes: its bitrate index is 9 and its rate bits are 0.
    return bitrate != 0 && bitrate != 15 && (b[2] & 0x0C) != 0x0C;
}

bool HasStillImageFtypSignature(ByteView b)
{
    if (!HasFtyp(b))
        return false;
    static const char* const kBrands[] = {"heic", "heix", "mif1", "msf1", "avif"};
    // Brands are read only inside the ftyp box, as far as the view reaches and to 64 bytes at
    // most. A box size of 24 gives the slots at 8, 16 and 20; a size field of 0 or 1 leaves none,
    // and the answer is false.
    const std::uint64_t boxEnd = std::min<std::uint64_t>(
        {b.size(), 64, (std::uint64_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]});
    for (std::size_t at = 8; at + 4 <= boxEnd; at += 4) {
        if (at == 12)
            continue; // minor version, not a brand
        for (const char* brand : kBrands)
            if (StartsWith(b, brand, at))
                return true;
    }
    return false;
}

bool IsUtf16Text(ByteView b)
{
    if (b.size() < 2 || !((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        return false;
    // Code units of the first characters: printable text, line breaks, tabs
    // and paired surrogates, as a binary frame header seldom is.
    const bool little = b[0] == 0xFF;
    // Looks at the byte-order mark and at most 64 code units after it. A mark with nothing behind
    // it counts as text.
    const std::size_t end = std::min<std::size_t>(b.size(), 130);
    for (std::size_t at = 2; at + 1 < end; at += 2) {
        const unsigned unit = little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
        if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r')
            return false;
        if (unit == 0xFFFE || unit == 0xFFFF || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A surrogate pair cut by the end of the window is not held against the text.
            if (at + 3 >= end)
                break;
            const unsigned low = little ? b[at + 2] | (b[at + 3] << 8) : (b[at + 2] << 8) | b[at + 3];
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Steps over the low surrogate just checked, which the loop would otherwise refuse as
            // unpaired.
            at += 2;
        }
    }
    return true;
}

bool HasM4aFtypSignature(ByteView b)
{
    if (!HasFtyp(b))
        return false;
    // Tries the major brand at 8 and each four-byte slot after it up to 60, so audio is recognised
    // by a compatible brand too.
    for (std::size_t at = 8; at <= 60 && at + 4 <= b.size(); at += 4)
        if (StartsWith(b, "M4A ", at) || StartsWith(b, "M4B ", at))
            return true;
    return false;
}

RepairCategory DetectCategory(const std::filesystem::path& path, ByteView b)
{
    const std::string ext = ExtensionLower(path);
    if (IsPdf(b) || IsCompoundFile(b) || IsRtf(b))
        return RepairCategory::Document;
    if (IsZip(b))
        return In(ext, kOfficeExtensions) ? RepairCategory::Document : RepairCategory::Archive;
    if (IsPng(b) || IsJpeg(b) || IsGif(b) || IsBmp(b))
        return RepairCategory::Photo;
    // This has to precede the MP3 test, since a little-endian byte-order mark looks like a frame
    // sync: the text bytes FF FE 41 00 pass HasMp3Signature with bitrate index 4. An audio
    // extension skips the test, so that a real frame starting FF FE stays audio.
    if (IsUtf16Text(b) && !In(ext, kAudioExtensions))
        return RepairCategory::Document;
    if (IsWave(b) || HasMp3Signature(b) || IsOgg(b) || IsFlac(b) || IsAdts(b))
        return RepairCategory::Audio;
    if (HasFtyp(b)) {
        if (ext == "m4a" || HasM4aFtypSignature(b))
            return RepairCategory::Audio;
        return ext == "cr3" || HasStillImageFtypSignature(b) ? RepairCategory::Photo : RepairCategory::Video;
    }
    // A raw video stream is told by its opening units whatever its name.
    if (RawVideoStreamCoding(b) != VideoCoding::Unknown)
        return RepairCategory::Video;
    // From here the name decides, which lets a file whose first bytes are damaged still reach its
    // repair.
    if (In(ext, kAudioExtensions))
        return RepairCategory::Audio;
    if (In(ext, kVideoExtensions) || IsRawVideoName(ext))
        return RepairCategory::Video;
    if (In(ext, kPhotoExtensions))
        return RepairCategory::Photo;
    if (In(ext, kOfficeExtensions) || In(ext, kTextExtensions))
        return RepairCategory::Document;
    if (ext == "zip")
        return RepairCategory::Archive;
    // Reached only when the extension is on no list, so a known extension outweighs these
    // signatures.
    if (IsAvi(b) || IsEbml(b) || IsAsf(b) || IsFlv(b) || IsProgramStream(b) || IsKlv(b) || IsTransportStreamLoose(b))
        return RepairCategory::Video;
    // A Java archive or another ZIP whose first header was damaged, or that
    // follows a launcher script: its members are still there to salvage.
    if (HoldsZipLocalHeader(b))
        return RepairCategory::Archive;
    return RepairCategory::Unknown;
}

std::vector<ExtensionRoute> ExtensionsRoutedByName()
{
    std::vector<ExtensionRoute> routes;
    const auto add = [&routes](std::string_view extension) {
        const std::string name(extension);
        const bool listed = std::any_of(routes.begin(), routes.end(),
                                        [&name](const ExtensionRoute& route) { return route.extension == name; });
        // With an empty view every signature test in this file fails, leaving the extension to
        // decide. The "x." gives the path a stem, so that name is read as its extension.
        if (!listed)
            routes.push_back({name, DetectCategory("x." + name, {})});
    };
    for (const Extensions* set :
         {&kAudioExtensions, &kVideoExtensions, &kPhotoExtensions, &kOfficeExtensions, &kTextExtensions})
        std::for_each(set->begin(), set->end(), add);
    for (const std::string& name : RawVideoNames())
        add(name);
    add("zip");
    return routes;
}

std::string FormatOfExtension(const std::string& extension)
{
    for (const Extensions& names : kFormatNames)
        if (In(extension, names))
            return std::string(names.front());
    return extension;
}

bool SameFormat(const std::string& a, const std::string& b)
{
    // Containers count, not content: m4a and m4v are the same format, as both become mp4. The
    // comparison heeds case.
    return FormatOfExtension(a) == FormatOfExtension(b);
}

std::string DetectFormat(const std::filesystem::path& path, ByteView b)
{
    const std::string ext = ExtensionLower(path);
    if (IsPdf(b))
        return "pdf";
    if (IsRtf(b))
        return "rtf";
    // A known office extension is kept, since the signature is common to doc, xls and ppt; under
    // another name the streams decide.
    if (IsCompoundFile(b))
        return In(ext, kOfficeExtensions) ? ext : CompoundFileFormat(b);
    if (IsZip(b))
        return In(ext, kOfficeExtensions) ? ext : "zip";
    if (IsPng(b))
        return "png";
    if (IsGif(b))
        return "gif";
    if (IsBmp(b))
        return "bmp";
    if (IsJpeg(b))
        return ext == "jpeg" ? "jpeg" : "jpg";
    if (IsUtf16Text(b) && !In(ext, kAudioExtensions))
        return ext.empty() ? "txt" : ext;
    if (IsWave(b))
        return "wav";
    if (HasMp3Signature(b))
        return "mp3";
    if (IsFlac(b))
        return "flac";
    if (IsOgg(b))
        return "ogg";
    if (IsAdts(b))
        return "aac";
    if (HasFtyp(b)) {
        if (ext == "m4a" || HasM4aFtypSignature(b))
            return "m4a";
        if (ext == "cr3")
            return "cr3";
        if (HasStillImageFtypSignature(b))
            return ext == "avif" || ext == "heif" || ext == "heic" ? ext : "heic";
        // The extension survives only if it is a listed video one: clip.mov stays mov, while the
        // same bytes named clip.dat give mp4.
        return In(ext, kVideoExtensions) ? ext : "mp4";
    }
    // An extension that suits the coding found is kept, as is rsv; otherwise the coding supplies
    // the token.
    if (const VideoCoding coding = RawVideoStreamCoding(b); coding != VideoCoding::Unknown)
        return ext == "rsv" || IsRawVideoName(ext, coding) ? ext : RawVideoFormat(coding);
    // Any extension is returned here, listed or not, so the remaining container signatures name
    // the format only of a file without one.
    if (!ext.empty())
        return ext;
    return FormatWithoutExtension(path, b);
}

} // namespace data_repair::common
