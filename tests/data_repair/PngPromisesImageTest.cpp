// What a PNG repair's outcome promises, held over tables of damage to
// pictures made by ImageMagick in the test: "repaired" is the original's
// pixels, "partial" keeps only the original's rows and fills the rest as its
// message says, and a header no checksum proves is never written with a new
// CRC. pngcheck judges every output.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <set>
#include <sstream>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "PhotoRepairFeature.h"
#include "support/RunProgram.h"

namespace png_promises_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;
using data_repair::features::PhotoRepairFeature;

constexpr std::size_t kHeaderAt = 16; // IHDR data in a file that starts with it
constexpr std::size_t kHeaderCrcAt = 29;

struct Original {
    std::string name;
    int colourType;
    int depth;
    bool interlaced;
    std::string size;
    bool strip = true; // unstripped, ImageMagick writes bKGD, a colour chunk
};

const std::vector<Original>& Originals()
{
    static const std::vector<Original> originals = {
        {"grey8", 0, 8, false, "61x37"},          {"grey16", 0, 16, false, "64x40"},
        {"grey1", 0, 1, false, "61x37"},          {"grey2", 0, 2, false, "64x40"},
        {"grey4", 0, 4, false, "61x37"},          {"grey-alpha8", 4, 8, false, "64x40"},
        {"grey-alpha16", 4, 16, false, "61x37"}, {"rgb8", 2, 8, false, "61x37"},
        {"rgb8-chunks", 2, 8, false, "96x30", false}, {"rgb16", 2, 16, false, "64x40"},
        {"rgba8", 6, 8, false, "64x40"},          {"rgba16", 6, 16, false, "61x37"},
        {"palette1", 3, 1, false, "64x40"},       {"palette2", 3, 2, false, "61x37"},
        {"palette4", 3, 4, false, "64x40"},       {"palette8", 3, 8, false, "61x37"},
        {"rgb8-interlaced", 2, 8, true, "61x37"}, {"grey16-interlaced", 0, 16, true, "64x40"},
        {"palette4-interlaced", 3, 4, true, "61x37"}, {"grey-alpha8-interlaced", 4, 8, true, "64x40"},
    };
    return originals;
}

ByteBuffer MakeOriginal(const Original& o, const fs::path& folder)
{
    const fs::path path = folder / (o.name + ".png");
    std::vector<std::string> args = {"convert", "-seed", "11", "-size", o.size, "plasma:red-blue"};
    if (o.colourType == 0 || o.colourType == 4)
        args.insert(args.end(), {"-colorspace", "Gray"});
    if (o.colourType == 4 || o.colourType == 6)
        args.insert(args.end(), {"-alpha", "set", "-channel", "A", "-fx", "0.2+0.8*i/w", "+channel"});
    // Below 8 bits a smooth picture thresholds into a few flat stretches;
    // dithered, its rows differ as a photograph's do.
    if (o.depth < 8)
        args.insert(args.end(), {"-ordered-dither", o.colourType == 3 ? "o4x4" : "o4x4," + std::to_string(1 << o.depth)});
    if (o.colourType == 3)
        args.insert(args.end(), {"-colors", std::to_string(std::min(1 << o.depth, 64))});
    args.insert(args.end(), {"-define", "png:color-type=" + std::to_string(o.colourType), "-define",
                             "png:bit-depth=" + std::to_string(o.depth)});
    if (o.interlaced)
        args.insert(args.end(), {"-interlace", "PNG"});
    if (o.strip)
        args.push_back("-strip");
    args.push_back(path.string());
    const ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadAll(path);
}

std::uint32_t Crc(const std::uint8_t* data, std::size_t size)
{
    return std::uint32_t(crc32(0, data, uInt(size)));
}

void PutBe32(ByteBuffer& b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(value >> (24 - 8 * i));
}

// The file again with its image data in chunks of at most `size` bytes, so
// that a damaged chunk's CRC says where in the data the damage is.
ByteBuffer Rechunked(const ByteBuffer& png, std::size_t size)
{
    ByteBuffer data, out(png.begin(), png.begin() + 8);
    std::size_t firstIdat = 0;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t length = binary::ReadBe32(png, pos);
        const std::string type(png.begin() + std::ptrdiff_t(pos + 4), png.begin() + std::ptrdiff_t(pos + 8));
        if (type == "IDAT") {
            firstIdat = firstIdat ? firstIdat : out.size();
            data.insert(data.end(), png.begin() + std::ptrdiff_t(pos + 8),
                        png.begin() + std::ptrdiff_t(pos + 8 + length));
        } else {
            out.insert(out.end(), png.begin() + std::ptrdiff_t(pos), png.begin() + std::ptrdiff_t(pos + 12 + length));
        }
        pos += length + 12;
    }
    ByteBuffer idats;
    for (std::size_t at = 0; at < data.size(); at += size)
        PhotoRepairFeature::AppendPngChunk(&idats, "IDAT", data.data() + at, std::min(size, data.size() - at));
    out.insert(out.begin() + std::ptrdiff_t(firstIdat), idats.begin(), idats.end());
    return out;
}

// A PNG as a decoder meets it: the header, whether its CRC holds, the colour
// chunks, and the image data inflated as far as it goes.
struct Parsed {
    ByteBuffer header;
    std::uint32_t headerCrc = 0;
    bool headerCrcHolds = false;
    ByteBuffer palette, transparency, compressed, stream;
    std::vector<std::size_t> idatStarts; // offsets in compressed where each IDAT's data begins
};

Parsed Parse(const ByteBuffer& png)
{
    Parsed p;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t length = binary::ReadBe32(png, pos);
        if (pos + 12 + length > png.size())
            break;
        const std::string type(png.begin() + std::ptrdiff_t(pos + 4), png.begin() + std::ptrdiff_t(pos + 8));
        const ByteBuffer data(png.begin() + std::ptrdiff_t(pos + 8), png.begin() + std::ptrdiff_t(pos + 8 + length));
        if (type == "IHDR") {
            p.header = data;
            p.headerCrc = binary::ReadBe32(png, pos + 8 + length);
            p.headerCrcHolds = p.headerCrc == Crc(png.data() + pos + 4, length + 4);
        } else if (type == "PLTE") {
            p.palette = data;
        } else if (type == "tRNS") {
            p.transparency = data;
        } else if (type == "IDAT") {
            p.idatStarts.push_back(p.compressed.size());
            p.compressed.insert(p.compressed.end(), data.begin(), data.end());
        }
        pos += length + 12;
    }
    z_stream z{};
    inflateInit(&z);
    ByteBuffer window(1 << 16);
    z.next_in = p.compressed.data();
    z.avail_in = uInt(p.compressed.size());
    for (int status = Z_OK; status == Z_OK;) {
        z.next_out = window.data();
        z.avail_out = uInt(window.size());
        status = inflate(&z, Z_NO_FLUSH);
        p.stream.insert(p.stream.end(), window.begin(), window.end() - z.avail_out);
        if (z.avail_out == window.size() && status == Z_OK)
            break;
    }
    inflateEnd(&z);
    return p;
}

// Where each row of the filtered image starts, and its length, over the
// seven passes of an interlaced one.
struct RowSpan {
    std::size_t at, size;
};

std::vector<RowSpan> Rows(const ByteBuffer& header)
{
    const std::uint32_t width = binary::ReadBe32(header, 0), height = binary::ReadBe32(header, 4);
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const std::size_t bits = std::size_t(channels[header[9]]) * header[8];
    struct Pass {
        std::uint32_t x0, y0, dx, dy;
    };
    const std::vector<Pass> passes = header[12] == 1 ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                         {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                         {0, 1, 1, 2}}
                                                     : std::vector<Pass>{{0, 0, 1, 1}};
    std::vector<RowSpan> rows;
    std::size_t at = 0;
    for (const Pass& pass : passes) {
        const std::size_t columns = width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const std::size_t count = height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (columns == 0)
            continue;
        for (std::size_t r = 0; r < count; ++r, at += (columns * bits + 7) / 8 + 1)
            rows.push_back({at, (columns * bits + 7) / 8 + 1});
    }
    return rows;
}

// Whether a row is what the repair fills lost rows with: filter None and
// opaque black, or the palette's first colour where it said so.
bool FilledRow(const ByteBuffer& stream, const RowSpan& row, const Parsed& original, bool firstColour)
{
    if (stream[row.at] != 0)
        return false;
    const int type = original.header[9], depth = original.header[8];
    const std::size_t sample = depth == 16 ? 2 : 1;
    for (std::size_t i = 1; i < row.size; ++i) {
        const std::uint8_t b = stream[row.at + i];
        if (type == 3) {
            for (int bit = 0; bit < 8; bit += depth) {
                const unsigned index = (b >> bit) & ((1u << depth) - 1);
                const bool black = 3 * index + 2 < original.palette.size() && original.palette[3 * index] == 0 &&
                                   original.palette[3 * index + 1] == 0 && original.palette[3 * index + 2] == 0 &&
                                   (index >= original.transparency.size() || original.transparency[index] == 0xFF);
                if (firstColour ? index != 0 : !black)
                    return false;
            }
            continue;
        }
        const std::size_t pixel = sample * (type == 4 ? 2 : type == 6 ? 4 : type == 2 ? 3 : 1);
        const bool alpha = (type == 4 || type == 6) && (i - 1) % pixel >= pixel - sample;
        if (b != (alpha ? 0xFF : 0x00))
            return false;
    }
    return true;
}

// How a partial output's rows stand against the original's: the number
// kept, or -1 when a row is neither the original's nor filled as said.
int KeptRows(const Parsed& output, const Parsed& original, bool firstColour)
{
    const std::vector<RowSpan> rows = Rows(original.header);
    if (output.stream.size() != original.stream.size())
        return -1;
    std::size_t kept = 0;
    while (kept < rows.size() &&
           std::equal(output.stream.begin() + std::ptrdiff_t(rows[kept].at),
                      output.stream.begin() + std::ptrdiff_t(rows[kept].at + rows[kept].size),
                      original.stream.begin() + std::ptrdiff_t(rows[kept].at)))
        ++kept;
    for (std::size_t r = kept; r < rows.size(); ++r)
        if (!FilledRow(output.stream, rows[r], original, firstColour))
            return -1;
    return int(kept);
}

struct Verdicts {
    std::map<RepairOutcome, int> outcomes;
    std::vector<fs::path> crcHolds, crcKeptAsFound; // outputs, by their header's CRC
};

std::string Describe(const Verdicts& v)
{
    std::ostringstream text;
    for (const auto& [outcome, count] : v.outcomes)
        text << ToString(outcome) << "=" << count << " ";
    return text.str();
}

struct Judged {
    RepairOutcome outcome = RepairOutcome::Failed;
    fs::path output;
    int kept = -1; // rows kept, when partial
};

// Repairs one damaged copy and holds its outcome to its promise.
Judged RepairAndJudge(const fs::path& path, const ByteBuffer& damaged, const Parsed& original, Verdicts* verdicts)
{
    WriteAll(path, damaged);
    RepairOptions options;
    options.input.path = path.string();
    options.outputDirectory = (path.parent_path() / "out").string();
    const RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
    ++verdicts->outcomes[report.outcome];
    Judged judged{report.outcome, report.primaryArtifact.path};
    if (report.outcome == RepairOutcome::Failed) {
        EXPECT_FALSE(report.outputWritten);
        return judged;
    }
    // Unchanged only for a file the format's own checker accepts.
    if (report.outcome == RepairOutcome::Unchanged) {
        const ProgramRun check = RunProgram({"pngcheck", "-q", path.string()});
        EXPECT_EQ(check.exitCode, 0) << "called unchanged, but pngcheck rejects it: " << check.out;
        return judged;
    }
    EXPECT_TRUE(report.outcome == RepairOutcome::Repaired || report.outcome == RepairOutcome::Partial)
        << ToString(report.outcome);
    EXPECT_TRUE(report.outputWritten);
    const fs::path output = report.primaryArtifact.path;
    const Parsed out = Parse(ReadAll(output));
    // A header CRC that holds was written over a proven header only: the
    // original's. One that does not is the one the input came with.
    if (out.headerCrcHolds) {
        EXPECT_EQ(out.header, original.header) << "a new CRC over a header that is not the original's";
        verdicts->crcHolds.push_back(output);
    } else {
        EXPECT_EQ(out.headerCrc, binary::ReadBe32(damaged, kHeaderCrcAt));
        verdicts->crcKeptAsFound.push_back(output);
    }
    if (report.outcome == RepairOutcome::Repaired) {
        EXPECT_TRUE(out.headerCrcHolds);
        EXPECT_EQ(out.stream, original.stream) << "repaired, but not the original's pixels";
        EXPECT_EQ(out.palette, original.palette);
        EXPECT_EQ(out.transparency, original.transparency);
        return judged;
    }
    bool firstColour = false;
    for (const std::string& limitation : report.limitations)
        firstColour = firstColour || limitation.find("first colour of its palette") != std::string::npos;
    judged.kept = KeptRows(out, original, firstColour);
    EXPECT_GE(judged.kept, 0) << "a partial output holds rows that are neither the original's nor filled as it says";
    // It says rows were filled exactly when some were.
    const bool saysFilled = std::any_of(report.limitations.begin(), report.limitations.end(),
                                        [](const std::string& l) { return l.find("were filled") != std::string::npos; });
    if (judged.kept >= 0)
        EXPECT_EQ(saysFilled, std::size_t(judged.kept) < Rows(original.header).size()) << "kept " << judged.kept;
    EXPECT_EQ(out.palette, original.palette);
    return judged;
}

// pngcheck accepts every output whose header CRC holds, and finds an error
// in every other: the damage stays where the format's tools see it.
void JudgeByPngcheck(const Verdicts& v)
{
    const auto run = [](const std::vector<fs::path>& files) {
        std::vector<std::string> args = {"pngcheck", "-q"};
        for (const fs::path& f : files)
            args.push_back(f.string());
        return RunProgram(args);
    };
    if (!v.crcHolds.empty()) {
        const ProgramRun accepted = run(v.crcHolds);
        EXPECT_EQ(accepted.exitCode, 0) << accepted.out;
    }
    if (!v.crcKeptAsFound.empty()) {
        const ProgramRun flagged = run(v.crcKeptAsFound);
        for (const fs::path& f : v.crcKeptAsFound)
            EXPECT_NE(flagged.out.find("ERROR: " + f.string() + "\n"), std::string::npos) << flagged.out;
    }
}

// The decoded pixels, as ImageMagick reads them, of every distinct output
// called repaired.
void JudgeRepairedByImageMagick(const fs::path& original, const std::vector<fs::path>& outputs)
{
    const auto pixels = [](const fs::path& f) {
        return RunProgram({"convert", f.string(), "-depth", "16", "rgba:-"}).out;
    };
    const std::string intact = pixels(original);
    std::set<ByteBuffer> seen;
    for (const fs::path& output : outputs) {
        if (seen.insert(ReadAll(output)).second) {
            EXPECT_EQ(pixels(output), intact) << output;
        }
    }
}

// One header damage: the bytes of the 13 to set, and how the CRC fares.
struct HeaderDamage {
    std::string name;
    std::map<std::size_t, std::uint8_t> bytes;
};

int BitsPerPixel(int colourType, int depth)
{
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    return channels[colourType] * depth;
}

std::vector<HeaderDamage> HeaderDamages(const ByteBuffer& header)
{
    std::vector<HeaderDamage> damages;
    const auto add = [&](std::string name, std::map<std::size_t, std::uint8_t> bytes) {
        for (const auto& [at, value] : bytes)
            if (header[at] != value)
                return damages.push_back({std::move(name), std::move(bytes)});
    };
    for (std::size_t at = 0; at < 13; ++at)
        for (const std::uint8_t value : {std::uint8_t(header[at] ^ 0x01), std::uint8_t(header[at] ^ 0x80),
                                         std::uint8_t(0x00), std::uint8_t(0xFF)})
            add("byte" + std::to_string(at) + "=" + std::to_string(value), {{at, value}});
    for (const std::uint8_t depth : {1, 2, 4, 8, 16})
        add("depth=" + std::to_string(depth), {{8, depth}});
    for (const std::uint8_t type : {0, 2, 3, 4, 6})
        add("type=" + std::to_string(type), {{9, type}});
    add("interlace=" + std::to_string(header[12] ^ 1), {{12, std::uint8_t(header[12] ^ 1)}});
    // Pairs that keep the image data's length: another pixel format of as
    // many bits at the same width, or at the width that keeps the row's bits.
    const std::uint32_t width = binary::ReadBe32(header, 0);
    const int bits = BitsPerPixel(header[9], header[8]);
    for (const std::uint8_t type : {0, 2, 3, 4, 6})
        for (const std::uint8_t depth : {1, 2, 4, 8, 16}) {
            const int otherBits = BitsPerPixel(type, depth);
            if (otherBits == 0 || (type == header[9] && depth == header[8]))
                continue;
            if (otherBits == bits)
                add("format=" + std::to_string(type) + "/" + std::to_string(depth), {{8, depth}, {9, type}});
            else if ((std::uint64_t(width) * bits) % otherBits == 0) {
                const std::uint32_t otherWidth = std::uint32_t(std::uint64_t(width) * bits / otherBits);
                std::map<std::size_t, std::uint8_t> bytes = {{8, depth}, {9, type}};
                for (std::size_t i = 0; i < 4; ++i)
                    bytes[i] = std::uint8_t(otherWidth >> (24 - 8 * i));
                add("swap=" + std::to_string(type) + "/" + std::to_string(depth) + "x" + std::to_string(otherWidth),
                    bytes);
            }
        }
    return damages;
}

enum class CrcFate { Intact, OneByteLost, Lost, Recomputed };

// A header no decoder takes, whatever the rest of the file says.
bool FormatForbids(const ByteBuffer& header)
{
    const std::uint32_t width = binary::ReadBe32(header, 0), height = binary::ReadBe32(header, 4);
    const int type = header[9], depth = header[8];
    const bool depthAllowed = type == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                              : type == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                                          : (type == 2 || type == 4 || type == 6) && (depth == 8 || depth == 16);
    return width == 0 || width > 0x7FFFFFFFu || height == 0 || height > 0x7FFFFFFFu || !depthAllowed ||
           header[10] != 0 || header[11] != 0 || header[12] > 1;
}

} // namespace

// Every header byte and every pair of them that keeps the image data's
// length, with the stored CRC intact, damaged in one byte, lost whole, or
// computed anew over the damage. A CRC that is intact, or lost in only one
// byte, names the original again; a lost one leaves the header proven only
// where no other header fits; one computed over a value the format forbids
// names nothing, and the file is never called unchanged: a compression or
// filter method has one allowed value, and comes back.
TEST(PngPromises, DamagedHeadersAreRepairedOnlyToTheOriginal)
{
    for (const char* tool : {"convert", "pngcheck"})
        ASSERT_TRUE(HaveProgram(tool)) << tool;
    ScratchFolder folder;
    std::map<RepairOutcome, int> total, forbidden;
    for (const Original& o : Originals()) {
        SCOPED_TRACE(o.name);
        const fs::path dir = folder / o.name;
        fs::create_directories(dir);
        const ByteBuffer original = MakeOriginal(o, dir);
        ASSERT_GT(original.size(), kHeaderCrcAt + 4);
        ASSERT_EQ(original[kHeaderAt + 8], o.depth);
        ASSERT_EQ(original[kHeaderAt + 9], o.colourType);
        ASSERT_EQ(original[kHeaderAt + 12], o.interlaced ? 1 : 0);
        const Parsed intact = Parse(original);
        Verdicts verdicts;
        std::vector<fs::path> repaired;
        int index = 0;
        for (const HeaderDamage& damage : HeaderDamages(intact.header))
            for (const CrcFate fate : {CrcFate::Intact, CrcFate::OneByteLost, CrcFate::Lost, CrcFate::Recomputed}) {
                SCOPED_TRACE(damage.name + (fate == CrcFate::Intact       ? ""
                                            : fate == CrcFate::Lost       ? " crc lost"
                                            : fate == CrcFate::Recomputed ? " crc recomputed"
                                                                          : " crc byte"));
                ByteBuffer damaged = original;
                for (const auto& [at, value] : damage.bytes)
                    damaged[kHeaderAt + at] = value;
                if (fate == CrcFate::OneByteLost)
                    damaged[kHeaderCrcAt + 2] ^= 0x5A;
                if (fate == CrcFate::Lost)
                    PutBe32(damaged, kHeaderCrcAt, 0);
                if (fate == CrcFate::Recomputed)
                    PutBe32(damaged, kHeaderCrcAt, Crc(damaged.data() + kHeaderAt - 4, 17));
                const Judged judged =
                    RepairAndJudge(dir / (std::to_string(index++) + ".png"), damaged, intact, &verdicts);
                const ByteBuffer header(damaged.begin() + kHeaderAt, damaged.begin() + kHeaderAt + 13);
                if (fate == CrcFate::Recomputed && FormatForbids(header)) {
                    EXPECT_NE(judged.outcome, RepairOutcome::Unchanged) << "a header the format forbids";
                    EXPECT_NE(judged.outcome, RepairOutcome::Partial) << "a header the format forbids";
                    ++forbidden[judged.outcome];
                    const bool onlyMethods = damage.bytes.size() == 1 && (damage.bytes.count(10) || damage.bytes.count(11));
                    if (onlyMethods) {
                        EXPECT_EQ(judged.outcome, RepairOutcome::Repaired) << "its one allowed value is certain";
                    }
                }
                // Where the CRC still names the header, it comes back.
                if (fate == CrcFate::Intact || fate == CrcFate::OneByteLost) {
                    EXPECT_EQ(judged.outcome, RepairOutcome::Repaired);
                }
                if (judged.outcome == RepairOutcome::Repaired)
                    repaired.push_back(judged.output);
            }
        JudgeByPngcheck(verdicts);
        JudgeRepairedByImageMagick(dir / (o.name + ".png"), repaired);
        for (const auto& [outcome, count] : verdicts.outcomes)
            total[outcome] += count;
        std::cout << o.name << ": " << Describe(verdicts) << "\n";
    }
    EXPECT_GT(total[RepairOutcome::Repaired], 0);
    std::cout << "forbidden headers under a recomputed CRC: repaired " << forbidden[RepairOutcome::Repaired]
              << ", failed " << forbidden[RepairOutcome::Failed] << "\n";
    EXPECT_GT(forbidden[RepairOutcome::Repaired], 0);
}

// Image data overwritten in a few bytes, or with one bit flipped, at many
// places: the rows kept are the original's, every row after them is filled
// as the message says, and all rows the data before the damaged chunk (or
// before the flipped bit, which the chunk's CRC names) gives are kept. With
// the chunk's CRC computed again over the damage, only the image data's own
// checksum sees it, and that cannot say where: no row is kept.
TEST(PngPromises, DamagedImageDataKeepsOnlyTheOriginalsRows)
{
    for (const char* tool : {"convert", "pngcheck"})
        ASSERT_TRUE(HaveProgram(tool)) << tool;
    ScratchFolder folder;
    int keptInAll = 0;
    for (const Original& o : Originals()) {
        SCOPED_TRACE(o.name);
        const fs::path dir = folder / o.name;
        fs::create_directories(dir);
        const ByteBuffer made = MakeOriginal(o, dir);
        for (const std::size_t chunkSize : {std::size_t(0), std::size_t(240)}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunkSize));
            const ByteBuffer original = chunkSize ? Rechunked(made, chunkSize) : made;
            const Parsed intact = Parse(original);
            const std::vector<RowSpan> rows = Rows(intact.header);
            ASSERT_EQ(intact.stream.size(), rows.back().at + rows.back().size);
            // Where each IDAT's data lies in the file.
            std::vector<std::size_t> fileAt;
            for (std::size_t pos = 8; pos + 12 <= original.size(); pos += binary::ReadBe32(original, pos) + 12)
                if (std::equal(original.begin() + std::ptrdiff_t(pos + 4), original.begin() + std::ptrdiff_t(pos + 8),
                               "IDAT"))
                    fileAt.push_back(pos + 8);
            Verdicts verdicts;
            int index = 0;
            for (int place = 1; place <= 12; ++place)
                for (const int how : {0, 1, 2, 3}) {
                    const bool flip = how % 2 == 1, recompute = how >= 2;
                    const std::size_t streamAt = intact.compressed.size() * std::size_t(place) / 13;
                    const std::size_t chunk = std::size_t(
                        std::upper_bound(intact.idatStarts.begin(), intact.idatStarts.end(), streamAt) -
                        intact.idatStarts.begin() - 1);
                    const std::size_t at = fileAt[chunk] + streamAt - intact.idatStarts[chunk];
                    const std::size_t chunkEnd = chunk + 1 < fileAt.size()
                                                     ? intact.idatStarts[chunk + 1]
                                                     : intact.compressed.size();
                    SCOPED_TRACE((flip ? "bit flipped at " : "bytes overwritten at ") + std::to_string(streamAt) +
                                 (recompute ? ", CRC recomputed" : ""));
                    ByteBuffer damaged = original;
                    if (flip)
                        damaged[at] ^= 0x08;
                    else
                        for (std::size_t i = 0; i < 3 && streamAt + i < chunkEnd; ++i)
                            damaged[at + i] ^= std::uint8_t(0xA5 + 17 * i);
                    const std::size_t chunkData = fileAt[chunk], chunkLength = binary::ReadBe32(damaged, chunkData - 8);
                    if (recompute)
                        PutBe32(damaged, chunkData + chunkLength, Crc(damaged.data() + chunkData - 4, chunkLength + 4));
                    const fs::path path = dir / (std::to_string(chunkSize) + "-" + std::to_string(index++) + ".png");
                    const Judged judged = RepairAndJudge(path, damaged, intact, &verdicts);
                    if (recompute) {
                        EXPECT_EQ(judged.outcome, RepairOutcome::Failed) << "damage no CRC places keeps no row";
                        continue;
                    }
                    const int kept = judged.kept;
                    if (kept < 0)
                        continue;
                    keptInAll += kept;
                    // The rows whole before the first byte no CRC vouches for.
                    const std::size_t proven = flip ? streamAt : intact.idatStarts[chunk];
                    z_stream z{};
                    inflateInit(&z);
                    ByteBuffer out(intact.stream.size());
                    z.next_in = const_cast<std::uint8_t*>(intact.compressed.data());
                    z.avail_in = uInt(proven);
                    z.next_out = out.data();
                    z.avail_out = uInt(out.size());
                    inflate(&z, Z_NO_FLUSH);
                    inflateEnd(&z);
                    std::size_t whole = 0;
                    while (whole < rows.size() && rows[whole].at + rows[whole].size <= z.total_out)
                        ++whole;
                    EXPECT_GE(std::size_t(kept), whole) << "rows the intact data before the damage gives were lost";
                }
            JudgeByPngcheck(verdicts);
            EXPECT_TRUE(verdicts.crcKeptAsFound.empty());
            std::cout << o.name << " chunks " << chunkSize << ": " << Describe(verdicts) << "\n";
        }
    }
    EXPECT_GT(keptInAll, 0);
}

// The same promise, judged by what ImageMagick shows: the rows of a partial
// picture are the original's down to where its data was damaged, and opaque
// black after.
TEST(PngPromises, PartialPicturesShowTheOriginalAboveAndBlackBelow)
{
    ASSERT_TRUE(HaveProgram("convert"));
    ScratchFolder folder;
    for (const Original& o : Originals()) {
        if (o.interlaced || o.colourType == 3)
            continue;
        SCOPED_TRACE(o.name);
        const ByteBuffer made = MakeOriginal(o, folder.path());
        const ByteBuffer original = Rechunked(made, Parse(made).compressed.size() / 4);
        // Four bytes changed inside the third of the image data's chunks.
        ByteBuffer damaged = original;
        const std::size_t at = std::size_t(PngChunkStart(original, "IDAT", 2)) + 8 + 5;
        for (std::size_t i = 0; i < 4; ++i)
            damaged[at + i] ^= 0x5A;
        WriteAll(folder / (o.name + "-damaged.png"), damaged);
        RepairOptions options;
        options.input.path = (folder / (o.name + "-damaged.png")).string();
        options.outputDirectory = (folder / "out").string();
        const RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
        ASSERT_EQ(report.outcome, RepairOutcome::Partial);
        const auto rgba = [](const std::string& path) {
            return RunProgram({"convert", path, "-depth", "16", "rgba:-"}).out;
        };
        const std::string shown = rgba(report.primaryArtifact.path);
        const std::string originalShown = rgba((folder / (o.name + ".png")).string());
        const std::size_t height = binary::ReadBe32(original, 20), rowBytes = originalShown.size() / height;
        ASSERT_EQ(shown.size(), originalShown.size());
        std::size_t row = 0;
        while (row < height && shown.compare(row * rowBytes, rowBytes, originalShown, row * rowBytes, rowBytes) == 0)
            ++row;
        EXPECT_GT(row, 0u);
        EXPECT_LT(row, height);
        const std::string black = [&] {
            std::string pixel = {0, 0, 0, 0, 0, 0, char(0xFF), char(0xFF)};
            std::string line;
            while (line.size() < rowBytes)
                line += pixel;
            return line;
        }();
        for (std::size_t r = row; r < height; ++r)
            EXPECT_EQ(shown.substr(r * rowBytes, rowBytes), black) << "row " << r;
    }
}

} // namespace png_promises_image_test
