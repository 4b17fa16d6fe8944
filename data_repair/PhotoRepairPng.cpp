// PNG: the chunk walk, its analysis and its repair, which decodes the image
// data to prove it whole or salvage its rows.
#include "PhotoRepairFeature.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "BinaryUtil.h"
#include "BoundedInflate.h"
#include "PhotoRepairShared.h"
#include "PngHeader.h"
#include "PngRowFill.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace photo;

namespace {

const ByteBuffer kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// A palette image's pixels are indices into its PLTE chunk, which must come
// before them: without it there are no colours to show.
const char* const kPngPaletteMissing = "PNG palette chunk PLTE is missing";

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

// A chunk (its type, data and stored CRC) whose CRC failed by one flipped
// bit of its type or data: the byte that bit is in, counted from the type's
// first; npos when no single bit explains the failure. CRC-32 tells every
// single-bit error in a chunk apart, and the difference between the stored
// and the computed CRC is the one a lone bit at that place makes.
std::uint64_t FlippedBitByte(ByteView chunk)
{
    // Eight steps a byte: past this, inflate failing tells where the damage is.
    constexpr std::size_t kLongestSearched = 64u << 20;
    if (chunk.size() < 8 || chunk.size() > kLongestSearched)
        return npos;
    const std::size_t covered = chunk.size() - 4;
    const std::uint32_t difference =
        binary::ReadBe32(chunk, covered) ^ std::uint32_t(crc32_z(0, chunk.data(), covered));
    const z_crc_t* table = get_crc_table();
    // The register each bit of a byte leaves, carried through the bytes after it.
    std::uint32_t bit[8];
    for (int b = 0; b < 8; ++b)
        bit[b] = std::uint32_t(table[1u << b]);
    for (std::size_t after = 0; after < covered; ++after) {
        for (std::uint32_t& value : bit) {
            if (value == difference)
                return covered - 1 - after;
            value = std::uint32_t(table[value & 0xFF]) ^ (value >> 8);
        }
    }
    return npos;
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

// Image data has a checksum of its own that proves it whole; a palette
// has only its chunk's CRC, so one kept without it may hold wrong colours.
const char* const kPngPaletteUnchecked =
    "the PNG palette did not match its checksum and was kept as found; some colours may be wrong";

const char* const kPngSalvageLimitation =
    "the PNG image data was cut short; rows after the cut were filled with black and their pixels cannot be "
    "reconstructed";

struct PngChunkRef {
    std::string type;
    std::uint64_t dataOffset = 0;
    std::uint64_t length = 0;
    bool crcHeld = true; // its stored CRC matched its type and data
};

struct PngWalk {
    ByteBuffer output;
    std::vector<PngChunkRef> kept;
    ByteBuffer imageData;
    PngHeader::Image image;
    bool sawHeader = false;
    bool sawImageData = false;
    bool paletteFirst = false; // a PLTE kept before the image data
    bool paletteUnchecked = false; // a PLTE kept although its CRC failed
    bool idatCut = false;
    bool imageDataDamaged = false; // image data kept across a stretch no checksum proves
    bool imageDataWhole = false;   // the image data inflates to exactly the size the header gives
    bool imageDataCrcFailed = false; // an IDAT chunk kept although its CRC failed
    // Where in the image data the first byte lies that no checksum vouches
    // for: a bit a failed CRC names, else the start of the chunk whose CRC
    // failed or of a stretch kept without one.
    std::uint64_t imageDataUnprovenFrom = npos;
    std::size_t headerAt = SIZE_MAX; // the kept IHDR that gives the image
    ByteBuffer header;               // its data as written: as found, or put back
    bool headerProven = false;       // its CRC, or a file that agrees with it, confirms it
    bool animationCut = false;     // the walk ended inside an animation frame's chunk
    std::size_t imageDataAt = SIZE_MAX; // kept chunks before the image data
};

const char* const kPngHeaderDisagrees =
    "the PNG header does not agree with the rest of the file and no header that does was found; it was kept "
    "with the checksum it was found with";

// Image data that fits the header found fits others too, as a grey picture
// of 16 bits one of 8 with alpha: which one it is, only the lost CRC knew.
const char* const kPngHeaderUndecided =
    "the PNG header's checksum is damaged and more than one header fits the rest of the file; it was kept as found, "
    "with the checksum it was found with";

// A value no decoder takes, or one the colour chunks or rows do not fit,
// under a CRC that holds: the CRC was written over the damage, and only
// the rest of the file can name the header it was.
const char* const kPngHeaderForbidden =
    "PNG header holds a value its format does not allow, or one the rest of the file does not fit";
const char* const kPngHeaderForbiddenUndecided =
    "the PNG header holds a value its format does not allow, or one the rest of the file does not fit, and the file "
    "does not tell which header it was; there is no header to decode the picture by";

// All the image data's chunks hold their CRCs and its own checksum fails:
// one CRC was written over damaged bytes, and which one no checksum tells.
const char* const kPngUnplacedDamageLimitation =
    "the PNG image data fails its own checksum although every chunk's checksum holds, so the damage cannot be "
    "placed and no row of the picture can be trusted";

const char* const kPngDamagedDataLimitation =
    "the PNG image data is damaged; rows from the damage on were filled with black and their pixels cannot be "
    "reconstructed";

// A palette with no opaque black entry leaves the filled rows at its first.
const char* const kPngSalvagePaletteLimitation =
    "the PNG image data was cut short; rows after the cut were filled with the first colour of its palette and "
    "their pixels cannot be reconstructed";
const char* const kPngDamagedDataPaletteLimitation =
    "the PNG image data is damaged; rows from the damage on were filled with the first colour of its palette and "
    "their pixels cannot be reconstructed";

// An interlaced picture's rows are stored pass by pass, coarse to fine:
// rows lost from a later pass leave gaps all over it, not a band at the end.
const char* const kPngInterlacedLimitation =
    "the PNG is interlaced: the rows filled in belong to its later passes, so the lost pixels are spread over the "
    "whole picture";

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

// Where the rows that can be trusted end within the first `decoded` bytes:
// a row whose filter type is none of the five the format defines is where
// inflating went on through damaged data, and nothing from there on is the
// picture. A row decoded in part ends them too: its missing bytes, read as
// zero differences, would repeat its neighbours' pixels as if they were its
// own.
std::uint64_t EndOfValidRows(const ByteBuffer& pixels, std::uint64_t decoded,
                             const std::vector<PngHeader::PassRows>& layout)
{
    std::uint64_t at = 0;
    for (const PngHeader::PassRows& pass : layout)
        for (std::uint64_t row = 0; row < pass.rows; ++row, at += pass.rowSize)
            if (at + pass.rowSize > decoded || pixels[at] > 4)
                return at;
    return at;
}

// Inflates the stream up to one byte past `expected`, decoded through a
// small window instead of a whole image: ended with exactly `expected`
// bytes is what uncompress into a buffer of that size accepts. rowsAllowed
// tells whether every row that came out starts with a filter type the
// format defines.
BoundedInflate::Outcome InflateUpTo(ByteView data, std::uint64_t expected,
                                    const std::vector<PngHeader::PassRows>& layout, bool* rowsAllowed)
{
    std::size_t pass = 0;
    std::uint64_t row = 0, next = 0, offset = 0;
    *rowsAllowed = true;
    return BoundedInflate::ToSink(data, BoundedInflate::Wrapping::Zlib, expected,
                                  [&](const std::uint8_t* window, std::size_t size) {
                                      while (*rowsAllowed && pass < layout.size() && next < offset + size) {
                                          *rowsAllowed = window[next - offset] <= 4;
                                          next += layout[pass].rowSize;
                                          if (++row == layout[pass].rows) {
                                              row = 0;
                                              ++pass;
                                          }
                                      }
                                      offset += size;
                                      return true;
                                  });
}

// Inflates what survives of a cut stream; the number of good bytes decoded,
// or 0 when not even one good row came out. Whatever inflate makes of the
// bytes after a gap (an error midway, rows with impossible filter types) is
// cleared again: those rows are filled like the ones after a cut.
std::uint64_t InflateSurvivingRows(ByteView data, ByteBuffer* pixels, const std::vector<PngHeader::PassRows>& layout)
{
    const BoundedInflate::Outcome outcome =
        BoundedInflate::Into(data, BoundedInflate::Wrapping::Zlib, pixels->data(), pixels->size());
    const std::uint64_t decoded = EndOfValidRows(*pixels, outcome.produced, layout);
    std::fill(pixels->begin() + std::ptrdiff_t(decoded), pixels->begin() + std::ptrdiff_t(outcome.produced), 0);
    return decoded >= layout.front().rowSize ? decoded : 0;
}

// Whether a kept chunk's content is proven whole: by its own CRC, by the
// image data's checksum (the image data), by a file that agrees with it (the
// header, SettlePngHeader), or by having none (IEND).
bool PngChunkProven(const PngChunkRef& chunk, const PngWalk& walk)
{
    if (chunk.crcHeld || (chunk.type == "IEND" && chunk.length == 0))
        return true;
    if (chunk.type == "IDAT")
        return walk.imageDataWhole;
    return chunk.type == "IHDR" && walk.headerProven;
}

// A kept chunk in the output: its CRC computed anew where its content is
// proven whole, else the CRC it was found with, so that the damage stays
// where the format's own tools see it. The header goes as settled.
void AppendKept(ByteBuffer* out, ByteView bytes, const PngChunkRef& chunk, const PngWalk& walk)
{
    const bool header = chunk.type == "IHDR" && !walk.header.empty() && &chunk == &walk.kept[walk.headerAt];
    const std::uint8_t* data = header ? walk.header.data() : bytes.data() + chunk.dataOffset;
    PhotoRepairFeature::AppendPngChunk(out, chunk.type, data, header ? walk.header.size() : chunk.length);
    if (!PngChunkProven(chunk, walk))
        binary::OverwriteBe32(out, out->size() - 4, binary::ReadBe32(bytes, chunk.dataOffset + chunk.length));
}

// The file of the chunks the walk kept, in their order, with an IEND when
// the walk met none.
ByteBuffer KeptPngChunks(ByteView bytes, const PngWalk& walk, bool appendIend)
{
    ByteBuffer out;
    out.reserve(bytes.size() + 12);
    out = kPngSignature;
    for (const PngChunkRef& chunk : walk.kept)
        AppendKept(&out, bytes, chunk, walk);
    if (appendIend)
        PhotoRepairFeature::AppendPngChunk(&out, "IEND", nullptr, 0);
    return out;
}

// Deflate's densest code: no byte of a zlib stream inflates to more than this.
constexpr std::uint64_t kMostInflatedPerByte = 1032;

// Compresses the first `kept` bytes of the filtered image, then every row
// from there to the image's end as the fill rows of its pass (one each in
// fillRows, laid out pass after pass): the image is never held whole, so
// its size takes no more memory than the rows the file held.
std::optional<ByteBuffer> DeflateWithFilledRows(const ByteBuffer& pixels, std::uint64_t kept,
                                                const std::vector<PngHeader::PassRows>& layout,
                                                const ByteBuffer& fillRows)
{
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        return std::nullopt;
    ByteBuffer out, window(BoundedInflate::kWindow);
    bool failed = false;
    const auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(size);
        for (int status = Z_OK; !failed && (z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));) {
            z.next_out = window.data();
            z.avail_out = uInt(window.size());
            status = deflate(&z, flush);
            failed = status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR;
            out.insert(out.end(), window.data(), window.data() + (window.size() - z.avail_out));
        }
    };
    for (std::uint64_t at = 0; at < kept && !failed; at += BoundedInflate::kWindow)
        feed(pixels.data() + at, std::size_t(std::min<std::uint64_t>(BoundedInflate::kWindow, kept - at)), Z_NO_FLUSH);
    ByteBuffer staged;
    std::uint64_t at = 0, model = 0;
    for (const PngHeader::PassRows& pass : layout) {
        for (std::uint64_t row = 0; row < pass.rows && !failed; ++row, at += pass.rowSize) {
            if (at < kept)
                continue;
            staged.insert(staged.end(), fillRows.begin() + std::ptrdiff_t(model),
                          fillRows.begin() + std::ptrdiff_t(model + pass.rowSize));
            if (staged.size() >= BoundedInflate::kWindow) {
                feed(staged.data(), staged.size(), Z_NO_FLUSH);
                staged.clear();
            }
        }
        model += pass.rowSize;
    }
    feed(staged.data(), staged.size(), Z_FINISH);
    deflateEnd(&z);
    if (failed)
        return std::nullopt;
    return out;
}

// One fill row of each pass, as PngRowFill makes them; black tells whether
// they are opaque black (else the palette's first colour).
ByteBuffer FillRows(const std::vector<PngHeader::PassRows>& layout, const PngHeader::Image& image, ByteView palette,
                    ByteView transparency, bool* black)
{
    std::vector<PngHeader::PassRows> one;
    std::uint64_t size = 0;
    for (const PngHeader::PassRows& pass : layout) {
        one.push_back({pass.rowSize, 1});
        size += pass.rowSize;
    }
    ByteBuffer rows(size, 0);
    *black = PngRowFill::Black(&rows, 0, one, image, palette, transparency);
    return rows;
}

// The file again with one IDAT of the given compressed image data where its
// image data began, the other kept chunks around it in their order.
void RebuildPngImageData(ByteView bytes, const ByteBuffer& compressed, PngWalk* walk)
{
    ByteBuffer rebuilt = kPngSignature;
    const std::size_t at = std::min(walk->imageDataAt, walk->kept.size());
    for (std::size_t i = 0; i <= walk->kept.size(); ++i) {
        if (i == at)
            PhotoRepairFeature::AppendPngChunk(&rebuilt, "IDAT", compressed.data(), compressed.size());
        if (i == walk->kept.size())
            break;
        const PngChunkRef& chunk = walk->kept[i];
        if (chunk.type != "IDAT" && chunk.type != "IEND")
            AppendKept(&rebuilt, bytes, chunk, *walk);
    }
    PhotoRepairFeature::AppendPngChunk(&rebuilt, "IEND", nullptr, 0);
    walk->output = std::move(rebuilt);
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

std::uint64_t PhotoRepairFeature::FindPngSignature(ByteView bytes)
{
    return binary::FindBytes(bytes, kPngSignature, 0);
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
            if (type == "IHDR" && length >= 13) {
                colourType = bytes[pos + 17];
                // A CRC computed over a damaged header holds all the same.
                if (PngChunkCrcHolds(bytes, pos, length) &&
                    !PngHeader::FormatAllows(PngHeader::Read(bytes.subspan(std::size_t(pos + 8)))))
                    AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kPngHeaderForbidden, pos + 8, length,
                               true, 0.9);
            }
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

namespace {

// The chunk walk of the repair over one input: every chunk kept goes to the
// output with its data where it lies in the input.
class PngRepairWalk {
public:
    PngRepairWalk(ByteView bytes, RepairItemReport& report, PngWalk* walk)
        : m_bytes(bytes), m_report(report), m_walk(*walk), m_search(bytes)
    {
    }

    void Run(std::uint64_t signature)
    {
        if (m_bytes.size() < signature + 20)
            return;
        for (std::uint64_t pos = signature + 8; Chunk(&pos);) {
        }
    }

    bool SawIend() const { return m_sawIend; }
    const std::string& LastKept() const { return m_lastKept; }

private:
    // The chunk at *pos; false when the walk ends there.
    bool Chunk(std::uint64_t* at)
    {
        const std::uint64_t pos = *at;
        const std::uint64_t size = m_bytes.size();
        const std::uint64_t length = binary::ReadBe32(m_bytes, pos);
        const std::string type = binary::ReadAscii(m_bytes, pos + 4, 4);
        const bool fits = pos + length + 12 <= size;
        const bool crcOk = fits && PngChunkCrcHolds(m_bytes, pos, length);
        // A header that is no chunk's, or a length that leads nowhere: the
        // next chunk that proves itself by its CRC is where the walk goes on.
        const bool lost = !PngTypeLetters(m_bytes, pos + 4) || !fits ||
                          (!crcOk && !PngChunkBoundary(m_bytes, pos + length + 12));
        const std::uint64_t next = lost ? m_search.Next(pos + 12) : npos;
        if (next != npos) {
            LostStretch(pos, next);
            *at = next;
            return true;
        }
        // Bytes that are no chunk with nothing intact after them: the walk
        // ends there, and image data it was in goes on to the end.
        if (!PngTypeLetters(m_bytes, pos + 4)) {
            if (m_lastKept == "IDAT" && pos + 8 < size) {
                UnprovenFrom(m_walk.imageData.size());
                m_walk.imageData.insert(m_walk.imageData.end(), m_bytes.begin() + std::ptrdiff_t(pos + 8),
                                        m_bytes.end());
                m_walk.imageDataDamaged = true;
            }
            AddAction(m_report, "drop-damaged-stretch", "dropped damaged PNG bytes up to the end", size - pos);
            return false;
        }
        if (!fits) {
            if (type == "IDAT" && pos + 8 < size) {
                m_walk.imageDataAt = std::min(m_walk.imageDataAt, m_walk.kept.size());
                m_walk.imageData.insert(m_walk.imageData.end(), m_bytes.begin() + std::ptrdiff_t(pos + 8),
                                        m_bytes.end());
                m_walk.idatCut = true;
            }
            m_walk.animationCut = type == "fdAT" || type == "fcTL";
            AddAction(m_report, "drop-truncated-chunk", "dropped truncated PNG chunk " + type, size - pos);
            return false;
        }
        if (!Whole(type, pos, length, crcOk))
            return false;
        *at = pos + length + 12;
        return *at + 12 <= size;
    }

    // A chunk that fits: kept or left out by its CRC; false after IEND. A
    // critical chunk that fails its CRC is kept, and its CRC is computed anew
    // only where something else proves it (AppendKept): the header and the
    // image data by the image data's checksum, an empty IEND by having none.
    bool Whole(const std::string& type, std::uint64_t pos, std::uint64_t length, bool crcOk)
    {
        const bool critical = type[0] >= 'A' && type[0] <= 'Z';
        if (!crcOk && !critical) {
            AddAction(m_report, "drop-ancillary", "dropped bad ancillary PNG chunk " + type, length);
            if (ChangesTheLook(type))
                common::MarkPartial(m_report, kPngLookLostLimitation);
            return true;
        }
        // Only a palette image's colours come from its palette; another
        // picture shows the same without one.
        if (!crcOk && type == "PLTE" && m_walk.sawHeader && m_walk.image.colourType != 3) {
            AddAction(m_report, "drop-damaged-palette",
                      "dropped the damaged PNG palette chunk PLTE, which this picture's colours do not come from",
                      length);
            return true;
        }
        Keep(type, pos + 8, length, crcOk);
        if (!crcOk && (type == "IHDR" || type == "IDAT" || (type == "IEND" && length == 0)))
            AddAction(m_report, "rewrite-crc", "rewrote PNG CRC for " + type, length);
        if (type == "PLTE")
            m_walk.paletteUnchecked = m_walk.paletteUnchecked || !crcOk;
        const std::uint64_t end = pos + length + 12;
        if (m_sawIend && end < m_bytes.size())
            AddAction(m_report, "trim-trailing", "removed bytes after PNG IEND chunk", m_bytes.size() - end);
        return !m_sawIend;
    }

    void UnprovenFrom(std::uint64_t at) { m_walk.imageDataUnprovenFrom = std::min(m_walk.imageDataUnprovenFrom, at); }

    // A chunk kept in the output, with its data where it lies in the input.
    void Keep(const std::string& type, std::uint64_t dataOffset, std::uint64_t length, bool crcHeld = true)
    {
        const std::uint8_t* data = m_bytes.data() + dataOffset;
        m_walk.kept.push_back({type, dataOffset, length, crcHeld});
        m_lastKept = type;
        if (type == "IHDR" && length >= PngHeader::kDataBytes) {
            m_walk.sawHeader = true;
            m_walk.headerAt = m_walk.kept.size() - 1;
            m_walk.image = PngHeader::Read(m_bytes.subspan(std::size_t(dataOffset)));
        } else if (type == "IDAT") {
            m_walk.imageDataAt = std::min(m_walk.imageDataAt, m_walk.kept.size() - 1);
            m_walk.sawImageData = true;
            if (!crcHeld && !m_walk.imageDataCrcFailed) {
                const std::uint64_t flipped = FlippedBitByte(m_bytes.subspan(std::size_t(dataOffset - 4), length + 8));
                // Damage the CRC cannot place may lie anywhere in the chunk.
                const std::uint64_t unproven = flipped == npos || flipped < 4 ? 0 : flipped - 4;
                UnprovenFrom(m_walk.imageData.size() + unproven);
            }
            m_walk.imageDataCrcFailed = m_walk.imageDataCrcFailed || !crcHeld;
            m_walk.imageData.insert(m_walk.imageData.end(), data, data + length);
        } else if (type == "PLTE") {
            m_walk.paletteFirst = m_walk.paletteFirst || !m_walk.sawImageData;
        } else if (type == "IEND") {
            m_sawIend = true;
        }
    }

    // The bytes from a chunk whose header or length was damaged up to the
    // next intact chunk held one chunk: its data, then its CRC. The CRC tells
    // its type when the data survived; image data it cannot prove is kept for
    // the decoder to judge, anything else is left out.
    void LostStretch(std::uint64_t pos, std::uint64_t next)
    {
        const ByteView data = m_bytes.subspan(std::size_t(pos + 8), std::size_t(next - 4 - (pos + 8)));
        const std::uint32_t stored = binary::ReadBe32(m_bytes, next - 4);
        const bool typeKnown = PngTypeLetters(m_bytes, pos + 4);
        const std::string nextType = binary::ReadAscii(m_bytes, next + 4, 4);
        std::vector<std::string> types;
        if (typeKnown)
            types.push_back(binary::ReadAscii(m_bytes, pos + 4, 4));
        else
            types.assign(std::begin(kPngStretchTypes), std::end(kPngStretchTypes));
        const uLong dataCrc = crc32_z(0, data.data(), data.size());
        for (const std::string& type : types) {
            const uLong typeCrc = crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), 4);
            if (std::uint32_t(crc32_combine64(typeCrc, dataCrc, z_off64_t(data.size()))) != stored)
                continue;
            Keep(type, pos + 8, data.size());
            AddAction(m_report, "restore-chunk-header", "rebuilt the damaged header of PNG chunk " + type, 8);
            return;
        }
        const bool imageData = typeKnown ? types.front() == "IDAT" : m_lastKept == "IDAT" || nextType == "IDAT";
        if (imageData && !data.empty()) {
            m_walk.imageDataAt = std::min(m_walk.imageDataAt, m_walk.kept.size());
            UnprovenFrom(m_walk.imageData.size());
            m_walk.imageData.insert(m_walk.imageData.end(), data.begin(), data.end());
            m_walk.imageDataDamaged = true;
            m_walk.sawImageData = true;
            AddAction(m_report, "resync-chunks", "kept damaged PNG image data up to the next intact chunk", next - pos);
            return;
        }
        AddAction(m_report, "drop-damaged-stretch", "dropped damaged PNG bytes up to the next intact chunk",
                  next - pos);
        // Before the image data stand the chunks that say how it looks;
        // one whose type is lost with its header may have been one.
        if (!m_walk.sawImageData && (!typeKnown || ChangesTheLook(types.front())))
            common::MarkPartial(m_report, kPngLookLostLimitation);
    }

    ByteView m_bytes;
    RepairItemReport& m_report;
    PngWalk& m_walk;
    PngChunkSearch m_search;
    bool m_sawIend = false;
    std::string m_lastKept;
};

// Fails the report when the walk left no picture: no header, no pixels, no
// image data, a palette image without its palette.
bool SomethingToDecode(RepairItemReport& report, const PngWalk& walk)
{
    const PngHeader::Image& image = walk.image;
    const char* nothingLeft = !walk.sawHeader                          ? "PNG header chunk IHDR is missing"
                              : image.width == 0 || image.height == 0 ? "PNG header declares an image of no pixels"
                              : walk.imageData.empty()                ? "PNG holds no image data"
                              : image.colourType == 3 && !walk.paletteFirst ? kPngPaletteMissing
                                                                      : nullptr;
    if (!nothingLeft)
        return true;
    report.limitations.push_back(std::string(nothingLeft) + "; there is nothing to rebuild an image from");
    AddFinding(report, Kind::MissingScan, Severity::Error, nothingLeft, 0, 0, false, 0.98);
    report.result = Result::Error(ResultCode::PhotoUnrecoverable, "PNG pixel stream could not be reconstructed");
    return false;
}

void FailUnrecoverable(RepairItemReport& report, const PngWalk& walk, const char* why)
{
    report.limitations.push_back(why);
    AddFinding(report, Kind::TruncatedData, Severity::Error,
               "PNG IDAT stream is not recoverable without an intact redundant copy", 0, walk.imageData.size(), false,
               0.98);
    report.result = Result::Error(ResultCode::PhotoUnrecoverable, "PNG pixel stream could not be reconstructed");
}

void FailForbiddenHeader(RepairItemReport& report, const PngChunkRef& header)
{
    report.limitations.push_back(kPngHeaderForbiddenUndecided);
    AddFinding(report, Kind::HeaderCorruption, Severity::Error, kPngHeaderForbidden, header.dataOffset, header.length,
               false, 0.95);
    report.result = Result::Error(ResultCode::PhotoUnrecoverable, "PNG pixel stream could not be reconstructed");
}

const char* FilledRowsLimitation(bool cut, bool black)
{
    if (cut)
        return black ? kPngSalvageLimitation : kPngSalvagePaletteLimitation;
    return black ? kPngDamagedDataLimitation : kPngDamagedDataPaletteLimitation;
}

// The data of the first kept chunk of a type; empty when there is none.
ByteView KeptChunkData(ByteView bytes, const PngWalk& walk, const std::string& type)
{
    for (const PngChunkRef& chunk : walk.kept)
        if (chunk.type == type)
            return bytes.subspan(std::size_t(chunk.dataOffset), std::size_t(chunk.length));
    return {};
}

// Decodes the image data: whole, it stays; cut or damaged, the rows that
// decode are kept and the rest filled in one new IDAT. False, with the
// report failed, when no image comes out; salvaged tells whether rows were
// filled.
bool RecoverPngImage(ByteView bytes, RepairItemReport& report, PngWalk* walk, bool* salvaged)
{
    std::vector<PngHeader::PassRows> layout;
    std::uint64_t imageSize = 0;
    bool recovered = false;
    if (PngHeader::RowLayout(walk->image, &layout, &imageSize)) {
        bool rowsAllowed = true;
        const BoundedInflate::Outcome inflated = InflateUpTo(walk->imageData, imageSize, layout, &rowsAllowed);
        const bool whole = inflated.ended && inflated.produced == imageSize;
        // Data that passed its own checksum yet has rows of no filter type
        // the format defines was not written under this header: under a
        // CRC that holds, one of the two was damaged before it was computed.
        if (whole && !rowsAllowed && walk->headerAt != SIZE_MAX && walk->kept[walk->headerAt].crcHeld) {
            FailForbiddenHeader(report, walk->kept[walk->headerAt]);
            return false;
        }
        walk->imageDataWhole = whole;
        recovered = whole && !walk->imageDataDamaged;
        // A stream that breaks off part-way is damaged image data, whatever
        // its chunks' CRCs said. One that ends whole at another size than the
        // header gives disagrees with the header, and no row of it is sure.
        const bool brokeOff = !inflated.ended && !inflated.overran;
        const bool damaged = walk->idatCut || walk->imageDataDamaged || walk->imageDataCrcFailed || brokeOff;
        if (!recovered && damaged && imageSize >= 1) {
            // Rows that came out of the data before its first unproven byte
            // are the picture; what inflate makes of the bytes after it may
            // read as rows too, and be noise. Data that inflates whole is
            // proven by its own checksum. Damage only that checksum sees lies
            // anywhere in the data: no byte of it is proven.
            const bool unplaced = !whole && !walk->idatCut && walk->imageDataUnprovenFrom == npos;
            if (unplaced) {
                FailUnrecoverable(report, *walk, kPngUnplacedDamageLimitation);
                return false;
            }
            const std::uint64_t proven =
                whole ? walk->imageData.size()
                      : std::min<std::uint64_t>(walk->imageDataUnprovenFrom, walk->imageData.size());
            const ByteView before = ByteView(walk->imageData).first(std::size_t(proven));
            // Only what the data held is decoded into memory; the header's
            // size, however large, fills the rest row by row as it is
            // compressed.
            ByteBuffer pixels(std::size_t(std::min(imageSize, kMostInflatedPerByte * proven + 1024)), 0);
            const std::uint64_t got = InflateSurvivingRows(before, &pixels, layout);
            bool black = true;
            const ByteBuffer fill = FillRows(layout, walk->image, KeptChunkData(bytes, *walk, "PLTE"),
                                             KeptChunkData(bytes, *walk, "tRNS"), &black);
            const std::optional<ByteBuffer> compressed =
                got > 0 ? DeflateWithFilledRows(pixels, got, layout, fill) : std::nullopt;
            if (compressed) {
                RebuildPngImageData(bytes, *compressed, walk);
                // Image data that inflates whole passed zlib's own checksum:
                // whatever stretch it crossed, it is the picture. So is every
                // row when all of them came out before the first unproven
                // byte: then only the checksum at the stream's end was lost.
                if (whole || got == imageSize) {
                    AddAction(report, "rebuild-idat", "decoded the whole PNG image data and wrote it again as one IDAT",
                              imageSize);
                } else {
                    AddAction(report, "salvage-truncated-idat",
                              "decoded available PNG scanlines, filled missing rows, and rebuilt IDAT", imageSize - got);
                    common::MarkPartial(report, FilledRowsLimitation(walk->idatCut, black));
                    if (walk->image.interlace == 1)
                        common::MarkPartial(report, kPngInterlacedLimitation);
                    *salvaged = true;
                }
                recovered = true;
            }
        }
    }
    if (recovered)
        return true;
    FailUnrecoverable(report, *walk, "PNG IDAT stream could not be decoded into a complete image");
    return false;
}

// The colour chunks that speak for the header: those whose CRC held.
PngHeader::ColourChunks ColourChunksOf(const PngWalk& walk)
{
    PngHeader::ColourChunks chunks;
    for (const PngChunkRef& chunk : walk.kept) {
        if (!chunk.crcHeld)
            continue;
        std::optional<std::uint64_t>* slot = chunk.type == "PLTE"   ? &chunks.palette
                                             : chunk.type == "tRNS" ? &chunks.transparency
                                             : chunk.type == "bKGD" ? &chunks.background
                                             : chunk.type == "sBIT" ? &chunks.significantBits
                                                                    : nullptr;
        if (slot && !*slot)
            *slot = chunk.length;
    }
    return chunks;
}

// A header that failed its CRC is put back where its CRC or the rest of the
// file names one header, proven where the file agrees with it, and else
// written with the CRC it was found with: a new CRC over a damaged header
// would hide the damage from every tool that reads the file. A header whose
// CRC holds over a value the format forbids was damaged before its CRC was
// computed (so is one its colour chunks disagree with): it is put back only
// where one method value fits the file, and else there is no header to
// decode the picture by. False, with the report failed, then.
bool SettlePngHeader(ByteView bytes, RepairItemReport& report, PngWalk* walk)
{
    if (walk->headerAt == SIZE_MAX)
        return true;
    const PngChunkRef& chunk = walk->kept[walk->headerAt];
    // A palette image without a palette that proves itself is told below.
    const PngHeader::ColourChunks colours = ColourChunksOf(*walk);
    const bool paletteLost = walk->image.colourType == 3 && !colours.palette;
    const bool allowed = PngHeader::FormatAllows(walk->image) &&
                         (paletteLost || PngHeader::ColourChunksAllowed(walk->image, colours));
    if (chunk.length != PngHeader::kDataBytes || (chunk.crcHeld && allowed))
        return true;
    const ByteView found = bytes.subspan(std::size_t(chunk.dataOffset));
    const PngHeader::Verdict verdict =
        chunk.crcHeld ? PngHeader::JudgeForbidden(found, colours, walk->imageData)
                      : PngHeader::Judge(found, binary::ReadBe32(bytes, chunk.dataOffset + chunk.length), colours,
                                         walk->imageData);
    walk->headerProven = verdict.proven;
    if (verdict.restored) {
        walk->image = verdict.image;
        walk->header = PngHeader::Bytes(verdict.image);
        AddAction(report, "restore-png-header",
                  "put back the damaged PNG header IHDR the rest of the file agrees with", chunk.length);
    }
    if (chunk.crcHeld && !verdict.proven) {
        FailForbiddenHeader(report, chunk);
        return false;
    }
    if (verdict.disagrees)
        common::MarkPartial(report, kPngHeaderDisagrees);
    if (verdict.undecided)
        common::MarkPartial(report, kPngHeaderUndecided);
    return true;
}

// Rewrites of a CRC that nothing proved are not made, nor reported: a header
// kept as found or put back, image data written anew.
void DropUnfoundedCrcRewrites(const PngWalk& walk, RepairItemReport& report)
{
    const bool headerRewritten = walk.headerProven && walk.header.empty();
    std::erase_if(report.actions, [&](const RepairAction& action) {
        return action.id == "rewrite-crc" &&
               ((action.description == "rewrote PNG CRC for IHDR" && !headerRewritten) ||
                (action.description == "rewrote PNG CRC for IDAT" && !walk.imageDataWhole));
    });
}

} // namespace

RepairItemReport PhotoRepairFeature::RepairPng(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzePng(options, bytes);
    if (!report.result.ok)
        return report;
    const std::uint64_t signature = FindPngSignature(bytes);
    PngWalk walk;
    walk.imageData.reserve(bytes.size());
    if (signature > 0)
        AddAction(report, "trim-png-prefix", "removed bytes before PNG signature", signature);
    PngRepairWalk chunks(bytes, report, &walk);
    chunks.Run(signature);
    // A file that ends after a whole IDAT chunk, or inside the next chunk's
    // header, is cut in its image data just as one that ends inside it.
    walk.idatCut = walk.idatCut || (!chunks.SawIend() && chunks.LastKept() == "IDAT");
    if (!chunks.SawIend())
        AddAction(report, "append-iend", "appended missing PNG IEND chunk", 12);
    // A file with no picture left is no repair, whatever its chunks say.
    bool salvaged = false;
    if (!SettlePngHeader(bytes, report, &walk) || !SomethingToDecode(report, walk) ||
        !RecoverPngImage(bytes, report, &walk, &salvaged))
        return report;
    if (walk.output.empty())
        walk.output = KeptPngChunks(bytes, walk, !chunks.SawIend());
    DropUnfoundedCrcRewrites(walk, report);

    if (walk.paletteUnchecked && walk.image.colourType == 3)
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

} // namespace data_repair::features
