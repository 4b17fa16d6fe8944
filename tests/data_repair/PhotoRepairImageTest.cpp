// Photo repair of real images damaged in the test, judged by djpeg,
// ImageMagick's identify and byte comparison with the original.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>
#include <tuple>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "PhotoRepairFeature.h"
#include "support/RunProgram.h"

namespace photo_repair_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;
using data_repair::features::JpegStructure;
using data_repair::features::PhotoRepairFeature;

namespace {

struct CancelAll : IProgress {
    bool OnProgress(const Progress&) override { return true; }
    bool IsCancelled() const override { return true; }
};

class PhotoRepair : public ::testing::Test {
protected:
    RepairItemReport Repair(const std::string& name, const ByteBuffer& bytes, RepairMode mode = RepairMode::Quick,
                            const std::string& sample = "", bool preview = false, IProgress* progress = nullptr)
    {
        WriteAll(folder_ / name, bytes);
        RepairOptions options;
        options.input.path = (folder_ / name).string();
        if (!sample.empty())
            options.sample.path = MediaPath(sample).string();
        options.mode = mode;
        options.extractPreview = preview;
        options.outputDirectory = (folder_ / "out").string();
        const RepairItemReport report = PhotoRepairFeature().Repair(options, progress);
        EXPECT_EQ(ReadAll(folder_ / name), bytes) << "the input must stay untouched";
        return report;
    }

    static std::vector<std::pair<std::string, std::uint64_t>> Actions(const RepairItemReport& report)
    {
        std::vector<std::pair<std::string, std::uint64_t>> actions;
        for (const RepairAction& a : report.actions)
            actions.emplace_back(a.id, a.value);
        return actions;
    }

    std::size_t Outputs() const
    {
        std::error_code ec;
        return fs::exists(folder_ / "out", ec) ? std::size_t(std::distance(fs::directory_iterator(folder_ / "out"), {})) : 0;
    }

    ScratchFolder folder_;
};

using ActionList = std::vector<std::pair<std::string, std::uint64_t>>;

std::string Dimensions(const std::string& path)
{
    return RunProgram({"identify", "-format", "%wx%h", path}).out;
}

// djpeg's verdict: "" when clean, else its first message.
std::string Djpeg(const std::string& path)
{
    const ProgramRun run = RunProgram({"djpeg", "-outfile", "/dev/null", path});
    if (run.exitCode == 0 && run.err.empty())
        return "";
    return run.err.empty() ? "exit " + std::to_string(run.exitCode) : run.err.substr(0, run.err.find('\n'));
}

ByteBuffer Original(const char* name)
{
    const ByteBuffer bytes = ReadAll(MediaPath(name));
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// The file without its segments of one marker code.
ByteBuffer WithoutSegments(const ByteBuffer& jpeg, std::uint8_t code)
{
    ByteBuffer out = jpeg;
    for (const ByteBuffer& segment : PhotoRepairFeature::ExtractJpegSegments(jpeg, code)) {
        const std::uint64_t at = binary::FindBytes(out, segment, 0);
        out.erase(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + segment.size()));
    }
    return out;
}

} // namespace

TEST_F(PhotoRepair, JunkAroundAJpegGivesBackTheOriginal)
{
    const ByteBuffer original = Original("photo.jpg");
    ByteBuffer damaged(37, 0x11);
    binary::AppendBytes(&damaged, original);
    damaged.insert(damaged.end(), 5, 0x22);
    const RepairItemReport report = Repair("junk.JPG", damaged);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(Actions(report), (ActionList{{"trim-prefix", 37}, {"trim-trailing", 5}}));
    EXPECT_EQ(report.primaryArtifact.path, (folder_ / "out/junk_repaired.jpg").string());
    EXPECT_EQ(report.primaryArtifact.kind, "repaired-photo");
    EXPECT_EQ(report.primaryArtifact.description, "jpg");
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), original);
    EXPECT_TRUE(report.outputWritten);
    EXPECT_EQ(report.outputSize, original.size());
    EXPECT_DOUBLE_EQ(report.confidence, 0.82);

    // The name is taken now: the next repair is numbered.
    const RepairItemReport again = Repair("junk.JPG", damaged);
    EXPECT_EQ(again.primaryArtifact.path, (folder_ / "out/junk_repaired_1.jpg").string());
}

TEST_F(PhotoRepair, CutJpegsComeBackWholeWithTheirLostRowsFilledIn)
{
    for (const char* name : {"restart.jpg", "norestart.jpg", "progressive.jpg", "arithmetic.jpg"}) {
        SCOPED_TRACE(name);
        const ByteBuffer original = Original(name);
        const ByteBuffer cut(original.begin(), original.begin() + std::ptrdiff_t(original.size() * 6 / 10));
        const RepairItemReport report = Repair(std::string("cut-") + name, cut);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(report.outcome, RepairOutcome::Partial);
        EXPECT_EQ(Actions(report).back().first, "recode-image-data");
        ASSERT_FALSE(report.limitations.empty());
        const std::string& said = report.limitations.back();
        const bool progressive = std::string(name) == "progressive.jpg";
        EXPECT_NE(said.find(progressive ? "the scans that refine the picture after the cut are lost"
                                        : "% of the rows are filled in"),
                  std::string::npos)
            << said;
        EXPECT_EQ(Djpeg(report.primaryArtifact.path), "") << "a partial output still opens whole";
        EXPECT_EQ(Dimensions(report.primaryArtifact.path), "320x240");
    }
}

TEST_F(PhotoRepair, JpegHeaderAndTablesComeFromASample)
{
    struct Case {
        const char* name;
        const char* source;
        const char* sample;
        std::function<ByteBuffer(const ByteBuffer&)> damage;
        std::string firstAction;
        RepairOutcome outcome;
    };
    const auto headless = [](const ByteBuffer& b) {
        const JpegStructure s = PhotoRepairFeature::ScanJpegStructure(b);
        return ByteBuffer(b.begin() + std::ptrdiff_t(s.scanDataOffset), b.end());
    };
    const auto zeroFirst = [](std::size_t n) {
        return [n](ByteBuffer b) {
            std::fill(b.begin(), b.begin() + std::ptrdiff_t(n), 0);
            return b;
        };
    };
    const std::vector<Case> cases = {
        // The sample came from the same encoder settings: its tables fit,
        // but nothing of the file's own says so.
        {"headless.jpg", "tables.jpg", "tables-sample.jpg", headless, "borrow-sample-header", RepairOutcome::Partial},
        {"zeroed.jpg", "tables.jpg", "tables-sample.jpg", zeroFirst(40), "borrow-sample-header",
         RepairOutcome::Partial},
        // Tables made for another picture: the output opens, the blocks that
        // did not decode are filled in, and the repair says so.
        {"foreign.jpg", "photo.jpg", "sample.jpg", headless, "borrow-sample-header", RepairOutcome::Partial},
        // Only the SOI is lost: the file's own header is used, not the sample's.
        {"nosoi.jpg", "photo.jpg", "sample.jpg", zeroFirst(1), "restore-soi", RepairOutcome::Repaired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RepairItemReport report = Repair(c.name, c.damage(Original(c.source)), RepairMode::Advanced, c.sample);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        ASSERT_FALSE(report.actions.empty());
        EXPECT_EQ(report.actions[0].id, c.firstAction);
        EXPECT_EQ(report.sampleUsed, c.firstAction != "restore-soi");
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(Dimensions(report.primaryArtifact.path), "96x64");
        EXPECT_EQ(Djpeg(report.primaryArtifact.path), "");
        const ByteBuffer out = ReadAll(report.primaryArtifact.path);
        std::size_t scans = 0;
        for (std::size_t i = 0; i + 1 < out.size(); ++i)
            scans += out[i] == 0xFF && out[i + 1] == 0xDA;
        EXPECT_EQ(scans, 1u) << "one scan start, never the sample's and the file's own";
    }

    // DHT removed; the sample (same encoder settings) has the same tables.
    const ByteBuffer tables = Original("tables.jpg");
    const std::size_t dhtCount = PhotoRepairFeature::ExtractJpegSegments(Original("tables-sample.jpg"), 0xC4).size();
    const RepairItemReport report =
        Repair("nodht.jpg", WithoutSegments(tables, 0xC4), RepairMode::Advanced, "tables-sample.jpg");
    ASSERT_TRUE(report.result.ok);
    EXPECT_EQ(Actions(report), (ActionList{{"borrow-sample-tables", dhtCount}}));
    EXPECT_EQ(Djpeg(report.primaryArtifact.path), "");
    EXPECT_EQ(Djpeg(MediaPath("tables.jpg").string()), "");
    const ProgramRun ours = RunProgram({"djpeg", "-pnm", report.primaryArtifact.path});
    const ProgramRun theirs = RunProgram({"djpeg", "-pnm", MediaPath("tables.jpg").string()});
    EXPECT_EQ(ours.out, theirs.out) << "the borrowed tables must decode the same pixels";
}

// A header lost in place (zeroed or overwritten, the file's length kept):
// the sample's header goes before the file's own scan data, never before
// what is left of the lost header. A sample from the same encoder settings
// gives the original back, partial all the same when the file's own tables
// are lost with its header (nothing confirms the sample's); where the data's
// start cannot be told, or the sample's tables or size do not fit, the
// output differs.
TEST_F(PhotoRepair, ASampleHeaderGoesBeforeTheFilesOwnScanData)
{
    const ByteBuffer original = Original("tables.jpg");
    const std::uint64_t scan = PhotoRepairFeature::ScanJpegStructure(original).scanDataOffset;
    const std::uint64_t sos = binary::FindBytes(original, ByteBuffer{0xFF, 0xDA}, 0);
    const ByteBuffer sample = Original("tables-sample.jpg");
    ASSERT_EQ(ByteBuffer(sample.begin(), sample.begin() + std::ptrdiff_t(scan)),
              ByteBuffer(original.begin(), original.begin() + std::ptrdiff_t(scan)))
        << "the same encoder settings write the same header";
    const auto filled = [&](std::uint64_t from, std::uint64_t to, std::uint8_t fill) {
        ByteBuffer bytes = original;
        std::fill(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to), fill);
        return bytes;
    };
    struct Case {
        const char* name;
        ByteBuffer damaged;
        const char* sample;
        const char* firstAction;
        bool original;
        const char* dimensions;
    };
    const std::vector<Case> cases = {
        {"zeroed-header.jpg", filled(0, scan, 0), "tables-sample.jpg", "borrow-sample-header", true, "96x64"},
        {"zeroed-after-soi.jpg", filled(2, scan, 0), "tables-sample.jpg", "rebuild-header-from-sample", true,
         "96x64"},
        // Partly zeroed: the file's own SOS segment is left.
        {"zeroed-half-header.jpg", filled(0, sos / 2, 0), "tables-sample.jpg", "borrow-sample-header", true,
         "96x64"},
        {"zeroed-up-to-sos.jpg", filled(0, sos, 0), "tables-sample.jpg", "borrow-sample-header", true, "96x64"},
        // Zeros past the header's end: where the data began is a guess.
        {"zeroed-into-data.jpg", filled(0, scan + 1, 0), "tables-sample.jpg", "borrow-sample-header", false,
         "96x64"},
        // Overwritten, not zeroed: the file's own SOS segment is left and
        // says where its data begins.
        {"overwritten-header.jpg", filled(2, sos, 0x55), "tables-sample.jpg", "rebuild-header-from-sample", true,
         "96x64"},
        // Overwritten with its SOS: nothing tells where the data begins.
        {"overwritten-through-sos.jpg", filled(0, scan, 0x55), "tables-sample.jpg", "borrow-sample-header", false,
         "96x64"},
        // Samples that do not fit: another size, other tables.
        {"zeroed-other-size.jpg", filled(0, scan, 0), "norestart.jpg", "borrow-sample-header", false, "320x240"},
        {"zeroed-other-tables.jpg", filled(0, scan, 0), "sample.jpg", "borrow-sample-header", false, "96x64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RepairItemReport report = Repair(c.name, c.damaged, RepairMode::Advanced, c.sample);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        ASSERT_FALSE(report.actions.empty());
        EXPECT_EQ(report.actions[0].id, c.firstAction);
        EXPECT_TRUE(report.sampleUsed);
        EXPECT_EQ(report.outcome, RepairOutcome::Partial);
        EXPECT_EQ(Djpeg(report.primaryArtifact.path), "");
        EXPECT_EQ(Dimensions(report.primaryArtifact.path), c.dimensions);
        if (c.original)
            EXPECT_EQ(ReadAll(report.primaryArtifact.path), original) << "the original comes back byte for byte";
    }
}

// The quantisation tables a sample lends are right only when it came from
// the same camera at the same settings: one of another quality decodes the
// same data without an error into a picture of other contrast and colours.
// Only the file's own tables, where they are left, confirm the sample's.
TEST_F(PhotoRepair, ASamplesTablesAreAGuessUnlessTheFilesOwnConfirmThem)
{
    const fs::path folder = folder_ / "qualities";
    fs::create_directories(folder);
    const auto jpeg = [&](const std::string& name, int seed, int quality, const char* sampling) {
        const fs::path picture = folder / (name + ".ppm"), out = folder / (name + ".jpg");
        EXPECT_EQ(RunProgram({"convert", "-seed", std::to_string(seed), "-size", "160x120", "plasma:orange-navy",
                              "-depth", "8", picture.string()})
                      .exitCode,
                  0);
        EXPECT_EQ(RunProgram({"cjpeg", "-quality", std::to_string(quality), "-sample", sampling, "-outfile",
                              out.string(), picture.string()})
                      .exitCode,
                  0);
        return out;
    };
    const std::string guess =
        "header taken from the sample: the picture is right only if the sample came from the same camera at the "
        "same settings";
    struct Damage {
        const char* name;
        std::function<void(ByteBuffer&)> edit;
        bool ownTablesLeft;
    };
    const std::vector<Damage> damages = {
        {"zeroed up to its SOS",
         [](ByteBuffer& b) {
             std::fill(b.begin(), b.begin() + std::ptrdiff_t(binary::FindBytes(b, ByteBuffer{0xFF, 0xDA}, 0)), 0);
         },
         false},
        {"zeroed with its SOS",
         [](ByteBuffer& b) {
             const std::uint64_t scan = PhotoRepairFeature::ScanJpegStructure(b).scanDataOffset;
             std::fill(b.begin(), b.begin() + std::ptrdiff_t(scan), 0);
         },
         false},
        // A Huffman table overwritten: only that table comes from the
        // sample; the file's own quantisation tables and frame stay, so any
        // sample with the same Huffman tables gives the original back.
        {"a Huffman table overwritten",
         [](ByteBuffer& b) {
             const std::uint64_t dht = binary::FindBytes(b, ByteBuffer{0xFF, 0xC4}, 0);
             std::fill(b.begin() + std::ptrdiff_t(dht), b.begin() + std::ptrdiff_t(dht + 8), 0x55);
         },
         true},
    };
    for (const char* sampling : {"2x2", "1x1"}) {
        const ByteBuffer original = ReadAll(jpeg(std::string("picture-") + sampling, 21, 85, sampling));
        for (const int quality : {85, 50, 75, 84, 86, 95}) {
            const fs::path sample =
                jpeg("sample-" + std::to_string(quality) + "-" + sampling, 22, quality, sampling);
            for (const Damage& d : damages) {
                SCOPED_TRACE(std::string(d.name) + ", sampling " + sampling + ", sample quality " +
                             std::to_string(quality));
                ByteBuffer damaged = original;
                d.edit(damaged);
                WriteAll(folder / "damaged.jpg", damaged);
                RepairOptions options;
                options.input.path = (folder / "damaged.jpg").string();
                options.sample.path = sample.string();
                options.mode = RepairMode::Advanced;
                options.outputDirectory = (folder / "out").string();
                options.overwrite = true;
                const RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
                ASSERT_TRUE(report.outputWritten) << report.result.message;
                EXPECT_TRUE(report.sampleUsed);
                EXPECT_EQ(Djpeg(report.primaryArtifact.path), "");
                const bool right = quality == 85 || d.ownTablesLeft;
                const bool confirmed = d.ownTablesLeft;
                EXPECT_EQ(report.outcome, confirmed ? RepairOutcome::Repaired : RepairOutcome::Partial);
                const bool said =
                    std::find(report.limitations.begin(), report.limitations.end(), guess) != report.limitations.end();
                EXPECT_EQ(said, !confirmed);
                EXPECT_EQ(ReadAll(report.primaryArtifact.path) == original, right);
            }
        }
    }
}

TEST_F(PhotoRepair, JpegsWithNothingToSaveFailWithoutOutput)
{
    const ByteBuffer photo = Original("tables.jpg");
    const JpegStructure s = PhotoRepairFeature::ScanJpegStructure(photo);
    ByteBuffer zeros(photo.begin(), photo.begin() + std::ptrdiff_t(s.scanDataOffset));
    zeros.resize(zeros.size() + (8u << 20), 0);
    ByteBuffer noise(50000);
    std::uint32_t state = 7;
    for (std::uint8_t& byte : noise)
        byte = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
    std::erase(noise, std::uint8_t(0xFF));
    noise[20000] = 0xFF;
    noise[20001] = 0xD8;
    // Frame headers that ask for 65535 x 65535 (past what the library reads),
    // 65500 x 65500 and 25000 x 25000 pixels in three components: tens of
    // gigabytes and two of coefficients for a file of a few kilobytes, far
    // past what one repair may hold.
    const auto frame = [&](std::uint16_t width, std::uint16_t height) {
        ByteBuffer bytes = photo;
        for (std::size_t i = 0; i + 9 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = std::uint8_t(height >> 8);
                bytes[i + 6] = std::uint8_t(height);
                bytes[i + 7] = std::uint8_t(width >> 8);
                bytes[i + 8] = std::uint8_t(width);
                break;
            }
        return bytes;
    };
    const ByteBuffer largest = frame(65535, 65535);
    const ByteBuffer huge = frame(65500, 65500);
    const ByteBuffer wide = frame(25000, 25000);
    const std::vector<std::pair<const char*, const ByteBuffer*>> cases = {
        {"zeros.jpg", &zeros}, {"noise.jpg", &noise},   {"largest.jpg", &largest},
        {"huge.jpg", &huge},   {"wide.jpg", &wide}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const RepairItemReport report = Repair(name, *bytes);
        EXPECT_FALSE(report.result.ok);
        EXPECT_EQ(report.outcome, RepairOutcome::Failed);
        EXPECT_FALSE(report.outputWritten);
        EXPECT_EQ(Outputs(), 0u);
    }
    EXPECT_EQ(Repair("zeros.jpg", zeros).result.message, "no image data");
    for (const ByteBuffer* bytes : {&huge, &wide})
        EXPECT_EQ(Repair("frame.jpg", *bytes).result.message,
                  "JPEG image could not be decoded: JPEG frame is too large to be decoded in memory");
}

// The header segments of a JPEG up to its first scan's data: code, offset
// of the FF byte and full length.
struct JpegSegment {
    std::uint8_t code;
    std::size_t at, size;
};

std::vector<JpegSegment> HeaderSegments(const ByteBuffer& jpeg)
{
    std::vector<JpegSegment> segments;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const std::size_t size = 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        segments.push_back({jpeg[at + 1], at, size});
        if (jpeg[at + 1] == 0xDA)
            break;
        at += size;
    }
    return segments;
}

// What djpeg makes of a file: its pixels, and whether it read them without a word.
std::pair<bool, std::string> DjpegPixels(const std::string& path)
{
    const ProgramRun run = RunProgram({"djpeg", "-pnm", path});
    return {run.exitCode == 0 && run.err.empty(), run.out};
}

// A picture as djpeg decodes it without smoothing the colour planes across
// rows, so that each MCU row of pixels comes from that row's blocks alone.
struct Pixels {
    std::size_t width = 0, height = 0, channels = 0;
    std::string samples;
};

Pixels DecodedUnsmoothed(const std::string& path)
{
    const ProgramRun run = RunProgram({"djpeg", "-nosmooth", "-pnm", path});
    Pixels p;
    std::istringstream in(run.out);
    std::string magic;
    unsigned maxValue = 0;
    if (!(in >> magic >> p.width >> p.height >> maxValue) || (magic != "P5" && magic != "P6") || maxValue != 255)
        return {};
    in.get();
    p.channels = magic == "P6" ? 3 : 1;
    p.samples = run.out.substr(std::size_t(in.tellg()));
    if (p.samples.size() != p.width * p.height * p.channels)
        return {};
    return p;
}

// The height of a JPEG's MCU rows: eight lines times the largest vertical
// sampling factor, eight for a single component (its MCU is one block).
std::size_t McuRowHeight(const ByteBuffer& jpeg)
{
    for (const JpegSegment& segment : HeaderSegments(jpeg)) {
        if (segment.code < 0xC0 || segment.code > 0xC2)
            continue;
        const std::size_t components = jpeg[segment.at + 9];
        unsigned largest = 1;
        for (std::size_t c = 0; c < components; ++c)
            largest = std::max(largest, unsigned(jpeg[segment.at + 11 + 3 * c] & 0x0F));
        return components == 1 ? 8 : 8 * largest;
    }
    return 8;
}

// Kept MCU rows of a partial output against the original's: the count of
// rows equal to the original's, of rows the repair filled (uniform mid
// grey, the colour of blocks with no coefficients), and of rows that are
// neither, which a partial must never hold.
struct Bands {
    int original = 0, fill = 0, wrong = 0;
};

Bands CompareBands(const Pixels& out, const Pixels& original, std::size_t bandHeight)
{
    Bands bands;
    if (out.width != original.width || out.height != original.height || out.channels != original.channels ||
        out.samples.empty()) {
        bands.wrong = 1;
        return bands;
    }
    const std::size_t line = out.width * out.channels;
    for (std::size_t top = 0; top < out.height; top += bandHeight) {
        const std::size_t begin = top * line, length = std::min(bandHeight, out.height - top) * line;
        const std::string_view band = std::string_view(out.samples).substr(begin, length);
        if (band == std::string_view(original.samples).substr(begin, length))
            ++bands.original;
        else if (band.find_first_not_of(char(128)) == std::string_view::npos)
            ++bands.fill;
        else
            ++bands.wrong;
    }
    return bands;
}

// Every byte of the headers of JPEGs cjpeg and ImageMagick made in the test
// (baseline with subsampling, optimised and standard tables with restart
// markers long and short, progressive grey and colour, an odd size), wiped,
// set to FF and with every bit turned (of the Huffman tables' symbols,
// every third).
// "Repaired" decodes to the original's pixels; "partial" keeps MCU rows that
// are the original's and fills the others flat grey, nothing else;
// "unchanged" is a file djpeg reads without a word, and where it reads as
// another picture the damage changed a value the format allows, which
// nothing in a JPEG can tell from the original's; a quantisation step of
// zero never passes as unchanged.
TEST_F(PhotoRepair, EveryJpegHeaderByteDamagedKeepsItsPromise)
{
    for (const char* tool : {"cjpeg", "djpeg", "convert"})
        ASSERT_TRUE(HaveProgram(tool)) << tool;
    const fs::path plain = folder_ / "plain.ppm", odd = folder_ / "odd.ppm";
    ASSERT_EQ(RunProgram({"convert", "-seed", "5", "-size", "72x40", "plasma:red-blue", plain.string()}).exitCode, 0);
    ASSERT_EQ(RunProgram({"convert", "-seed", "9", "-size", "37x29", "plasma:green-yellow", odd.string()}).exitCode, 0);
    // Odd sizes leave MCUs at the right and bottom edges only partly inside the picture.
    const std::vector<std::pair<std::string, std::vector<std::string>>> makers = {
        {"baseline", {"cjpeg", "-quality", "85", plain.string()}},
        {"optimised", {"cjpeg", "-quality", "60", "-sample", "1x1", "-optimize", "-restart", "2", plain.string()}},
        {"progressive", {"cjpeg", "-grayscale", "-progressive", "-quality", "75", plain.string()}},
        {"magick", {"convert", plain.string(), "-sampling-factor", "2x1", "-quality", "90", "jpg:-"}},
        {"odd", {"cjpeg", "-quality", "80", "-sample", "2x2", odd.string()}},
        {"progressive-colour", {"cjpeg", "-quality", "70", "-sample", "1x1", "-progressive", odd.string()}},
        {"short-intervals", {"cjpeg", "-quality", "50", "-sample", "1x1", "-optimize", "-restart", "3B", plain.string()}},
        {"standard-tables-restarts", {"cjpeg", "-quality", "80", "-restart", "1", odd.string()}},
    };
    std::map<RepairOutcome, int> total;
    int otherPicture = 0, zeroSteps = 0, keptBands = 0, filledBands = 0;
    for (const auto& [name, argv] : makers) {
        SCOPED_TRACE(name);
        const ProgramRun made = RunProgram(argv);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const ByteBuffer original(made.out.begin(), made.out.end());
        WriteAll(folder_ / (name + ".jpg"), original);
        const auto [clean, pixels] = DjpegPixels((folder_ / (name + ".jpg")).string());
        ASSERT_TRUE(clean);
        const Pixels unsmoothed = DecodedUnsmoothed((folder_ / (name + ".jpg")).string());
        ASSERT_FALSE(unsmoothed.samples.empty());
        const std::size_t bandHeight = McuRowHeight(original);
        for (const JpegSegment& segment : HeaderSegments(original))
            for (std::size_t at = segment.at + 2; at < segment.at + segment.size; ++at) {
                // A Huffman table's symbols are alike: every third will do.
                if (segment.code == 0xC4 && at >= segment.at + 21 && (at - segment.at) % 3 != 0)
                    continue;
                for (const std::uint8_t value : {std::uint8_t(0), std::uint8_t(0xFF), std::uint8_t(~original[at])}) {
                    if (value == original[at])
                        continue;
                    SCOPED_TRACE("byte " + std::to_string(at) + " of segment " + std::to_string(segment.code) + " = " +
                                 std::to_string(value));
                    ByteBuffer damaged = original;
                    damaged[at] = value;
                    const RepairItemReport report = Repair("damaged.jpg", damaged);
                    ++total[report.outcome];
                    // A step of the quantisation tables (each after its table's id byte).
                    const bool step = segment.code == 0xDB && at >= segment.at + 4 && (at - segment.at - 4) % 65 != 0;
                    if (step && value == 0) {
                        ++zeroSteps;
                        EXPECT_EQ(report.outcome, RepairOutcome::Failed) << "a step of zero the format forbids";
                    }
                    if (report.outcome == RepairOutcome::Repaired) {
                        const auto [outClean, outPixels] = DjpegPixels(report.primaryArtifact.path);
                        EXPECT_TRUE(outClean);
                        EXPECT_TRUE(outPixels == pixels) << "called repaired, but it decodes to another picture";
                    } else if (report.outcome == RepairOutcome::Unchanged) {
                        const auto [inClean, inPixels] = DjpegPixels((folder_ / "damaged.jpg").string());
                        EXPECT_TRUE(inClean) << "called unchanged, but djpeg warns";
                        if (inPixels != pixels) {
                            ++otherPicture;
                            EXPECT_TRUE(segment.code == 0xDB || segment.code == 0xC4 || segment.code == 0xC0 ||
                                        segment.code == 0xC2)
                                << "a field of this segment that reads as another picture";
                        }
                    } else if (report.outcome == RepairOutcome::Partial) {
                        EXPECT_FALSE(report.limitations.empty());
                        EXPECT_TRUE(DjpegPixels(report.primaryArtifact.path).first);
                        const Bands bands =
                            CompareBands(DecodedUnsmoothed(report.primaryArtifact.path), unsmoothed, bandHeight);
                        EXPECT_EQ(bands.wrong, 0) << "a partial keeps rows that are not the original's";
                        EXPECT_GT(bands.original, 0) << "a partial keeps none of the original's rows";
                        keptBands += bands.original;
                        filledBands += bands.fill;
                    } else {
                        EXPECT_FALSE(report.outputWritten);
                    }
                    if (!report.primaryArtifact.path.empty())
                        fs::remove(report.primaryArtifact.path);
                }
            }
    }
    std::cout << "repaired " << total[RepairOutcome::Repaired] << ", partial " << total[RepairOutcome::Partial]
              << ", unchanged " << total[RepairOutcome::Unchanged] << " (" << otherPicture
              << " of them another picture of allowed values), failed " << total[RepairOutcome::Failed]
              << "; zero steps " << zeroSteps << "; partial MCU rows kept " << keptBands << ", filled " << filledBands
              << "\n";
    EXPECT_GT(zeroSteps, 100);
    EXPECT_GT(total[RepairOutcome::Unchanged], 10);
    EXPECT_GT(total[RepairOutcome::Failed], 100);
}

// A Huffman symbol damaged into another value the format allows reads the
// data out of step wherever its code comes; in short restart intervals the
// codes often fall back into step and the interval still ends whole at its
// marker, drawn wrong. No such interval may be kept as the original's rows.
TEST_F(PhotoRepair, ADamagedHuffmanSymbolKeepsNoRowItCannotVouchFor)
{
    for (const char* tool : {"cjpeg", "djpeg", "convert"})
        ASSERT_TRUE(HaveProgram(tool)) << tool;
    const fs::path picture = folder_ / "picture.ppm", jpeg = folder_ / "short.jpg";
    ASSERT_EQ(RunProgram({"convert", "-seed", "13", "-size", "64x64", "plasma:white-black", "-depth", "8",
                          picture.string()})
                  .exitCode,
              0);
    ASSERT_EQ(RunProgram({"cjpeg", "-quality", "50", "-sample", "1x1", "-optimize", "-restart", "3B", "-outfile",
                          jpeg.string(), picture.string()})
                  .exitCode,
              0);
    const ByteBuffer original = ReadAll(jpeg);
    const Pixels pixels = DecodedUnsmoothed(jpeg.string());
    ASSERT_FALSE(pixels.samples.empty());
    std::map<RepairOutcome, int> total;
    for (const JpegSegment& segment : HeaderSegments(original)) {
        if (segment.code != 0xC4)
            continue;
        for (std::size_t at = segment.at + 21; at < segment.at + segment.size; ++at)
            for (unsigned value = 1; value < 256; value += 23) {
                if (value == original[at])
                    continue;
                SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
                ByteBuffer damaged = original;
                damaged[at] = std::uint8_t(value);
                const RepairItemReport report = Repair("damaged.jpg", damaged);
                ++total[report.outcome];
                if (report.outcome == RepairOutcome::Partial) {
                    const Bands bands = CompareBands(DecodedUnsmoothed(report.primaryArtifact.path), pixels, 8);
                    EXPECT_EQ(bands.wrong, 0) << "a partial keeps rows that are not the original's";
                }
                if (!report.primaryArtifact.path.empty())
                    fs::remove(report.primaryArtifact.path);
            }
    }
    std::cout << "partial " << total[RepairOutcome::Partial] << ", unchanged " << total[RepairOutcome::Unchanged]
              << ", failed " << total[RepairOutcome::Failed] << "\n";
    EXPECT_GT(total[RepairOutcome::Failed], 0);
}

// A frame whose width or height the image data contradicts (the data ends
// whole, with another count of MCUs than the frame gives) draws the rows out
// of place. The size comes back only from the EXIF pixel size, and only when
// that size gives the data's count of MCUs; without it nothing can tell the
// picture's size and nothing is written.
TEST_F(PhotoRepair, AFrameSizeTheImageDataDisagreesWithIsRestoredOnlyWhenExifTellsIt)
{
    for (const char* tool : {"cjpeg", "convert", "exiftool"})
        ASSERT_TRUE(HaveProgram(tool)) << tool;
    const fs::path picture = folder_ / "picture.ppm";
    ASSERT_EQ(RunProgram({"convert", "-seed", "3", "-size", "61x45", "plasma:navy-orange", picture.string()}).exitCode,
              0);
    const auto made = [&](const std::string& name, std::vector<std::string> cjpeg, const std::string& exifSize) {
        const fs::path out = folder_ / name;
        cjpeg.insert(cjpeg.begin(), "cjpeg");
        cjpeg.insert(cjpeg.end(), {"-outfile", out.string(), picture.string()});
        EXPECT_EQ(RunProgram(cjpeg).exitCode, 0);
        if (!exifSize.empty()) {
            const std::string width = exifSize.substr(0, exifSize.find('x')), height = exifSize.substr(exifSize.find('x') + 1);
            EXPECT_EQ(RunProgram({"exiftool", "-q", "-overwrite_original", "-ExifImageWidth=" + width,
                                  "-ExifImageHeight=" + height, out.string()})
                          .exitCode,
                      0);
        }
        return ReadAll(out);
    };
    const ByteBuffer withExif = made("exif.jpg", {"-quality", "80"}, "61x45");
    const ByteBuffer restarts = made("restarts.jpg", {"-quality", "70", "-sample", "1x1", "-restart", "1"}, "61x45");
    const ByteBuffer plain = made("plain.jpg", {"-quality", "80"}, "");
    // EXIF that records another size than the picture's own.
    const ByteBuffer lying = made("lying.jpg", {"-quality", "80"}, "640x480");
    const auto frameSize = [](const ByteBuffer& jpeg, std::uint16_t width, std::uint16_t height) {
        ByteBuffer out = jpeg;
        const std::uint64_t sof = binary::FindBytes(out, ByteBuffer{0xFF, 0xC0}, 2);
        out[sof + 5] = std::uint8_t(height >> 8);
        out[sof + 6] = std::uint8_t(height);
        out[sof + 7] = std::uint8_t(width >> 8);
        out[sof + 8] = std::uint8_t(width);
        return out;
    };
    struct Case {
        const char* name;
        const ByteBuffer* original;
        std::uint16_t width, height;
        bool restored;
    };
    const std::vector<Case> cases = {
        {"taller", &withExif, 61, 300, true},   {"shorter", &withExif, 61, 20, true},
        {"wider", &withExif, 500, 45, true},    {"narrower", &withExif, 17, 45, true},
        {"both", &withExif, 255, 255, true},    {"restart-taller", &restarts, 61, 1000, true},
        {"restart-wider", &restarts, 200, 45, true},
        {"no-exif-taller", &plain, 61, 300, false},  {"no-exif-wider", &plain, 500, 45, false},
        {"exif-lies", &lying, 61, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RepairItemReport report = Repair(std::string(c.name) + ".jpg", frameSize(*c.original, c.width, c.height));
        if (c.restored) {
            ASSERT_TRUE(report.result.ok) << report.result.message;
            EXPECT_EQ(report.outcome, RepairOutcome::Repaired);
            EXPECT_EQ(Actions(report), (ActionList{{"restore-frame-size", 4}}));
            EXPECT_EQ(ReadAll(report.primaryArtifact.path), *c.original) << "the original comes back byte for byte";
            EXPECT_EQ(Djpeg(report.primaryArtifact.path), "");
            fs::remove(report.primaryArtifact.path);
        } else {
            EXPECT_EQ(report.outcome, RepairOutcome::Failed);
            EXPECT_EQ(report.result.message, "JPEG frame width or height does not agree with the image data, which "
                                             "ends whole; the picture's size cannot be told from the file");
            EXPECT_FALSE(report.outputWritten);
            EXPECT_EQ(Outputs(), 0u);
        }
    }
}

TEST_F(PhotoRepair, AJpegNamedOtherwiseIsRepairedAsAJpeg)
{
    const ByteBuffer jpeg = Original("restart.jpg");
    const ByteBuffer cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    const std::vector<std::tuple<const char*, const ByteBuffer*, RepairOutcome>> cases = {
        {"intact.png", &jpeg, RepairOutcome::Unchanged},
        {"cut.png", &cut, RepairOutcome::Partial},
        {"intact.gif", &jpeg, RepairOutcome::Unchanged},
    };
    for (const auto& [name, bytes, outcome] : cases) {
        SCOPED_TRACE(name);
        const RepairItemReport report = Repair(name, *bytes);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(report.format, "jpg");
        EXPECT_EQ(report.outcome, outcome);
        EXPECT_EQ(fs::path(report.primaryArtifact.path).extension(), ".jpg");
        EXPECT_EQ(Djpeg(report.primaryArtifact.path), "");
        ASSERT_FALSE(report.findings.empty());
        EXPECT_EQ(report.findings.back().message, "the file's content is JPEG; its name says another format");
        EXPECT_EQ(report.findings.back().severity, FindingSeverity::Info);
    }
}

TEST_F(PhotoRepair, AnEmbeddedPreviewEndsAtItsOwnEndMarker)
{
    // Bytes after the thumbnail inside the metadata, a stray end marker
    // among them: the preview is the thumbnail alone, and it decodes.
    ByteBuffer jpeg = Original("exif.jpg");
    const ByteBuffer thumb = Original("thumb.jpg");
    const std::uint64_t at = binary::FindBytes(jpeg, thumb, 0);
    ASSERT_NE(at, binary::npos);
    const std::uint64_t app1 = binary::FindBytes(jpeg, ByteBuffer{0xFF, 0xE1}, 0);
    ASSERT_LT(app1, at);
    const ByteBuffer extra = {0x00, 0xFF, 0xD9, 0x12, 0x34, 0xFF, 0xD9};
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(at + thumb.size()), extra.begin(), extra.end());
    const std::uint64_t length = binary::ReadBe16(jpeg, app1 + 2) + extra.size();
    jpeg[app1 + 2] = std::uint8_t(length >> 8);
    jpeg[app1 + 3] = std::uint8_t(length);
    const RepairItemReport report = Repair("stray.jpg", jpeg, RepairMode::ExtractOnly, "", true);
    ASSERT_TRUE(report.previewWritten) << report.result.message;
    EXPECT_EQ(ReadAll(report.artifacts[0].path), thumb);
    EXPECT_EQ(Djpeg(report.artifacts[0].path), "");
}

TEST_F(PhotoRepair, ModesDecideWhatIsWritten)
{
    const ByteBuffer intact = Original("photo.jpg");
    RepairItemReport report = Repair("intact.jpg", intact, RepairMode::Advanced);
    EXPECT_TRUE(report.actions.empty());
    EXPECT_DOUBLE_EQ(report.confidence, 0.95);
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), intact);

    fs::remove_all(folder_ / "out");
    ByteBuffer junk(9, 0);
    binary::AppendBytes(&junk, Original("exif.jpg"));
    report = Repair("exif.jpg", junk, RepairMode::AnalyzeOnly, "", true);
    EXPECT_EQ(Actions(report), (ActionList{{"trim-prefix", 9}}));
    EXPECT_FALSE(report.outputWritten);
    EXPECT_FALSE(report.previewWritten);
    EXPECT_EQ(Outputs(), 0u);

    report = Repair("exif.jpg", junk, RepairMode::ExtractOnly, "", true);
    EXPECT_FALSE(report.outputWritten);
    ASSERT_TRUE(report.previewWritten);
    ASSERT_EQ(report.artifacts.size(), 1u);
    EXPECT_EQ(report.artifacts[0].path, (folder_ / "out/exif_preview.jpg").string());
    EXPECT_EQ(report.artifacts[0].kind, "embedded-preview");
    EXPECT_EQ(ReadAll(report.artifacts[0].path), Original("thumb.jpg"));
    EXPECT_EQ(report.actions.back().id, "extract-preview");
    EXPECT_EQ(Outputs(), 1u);

    const ByteBuffer gif = Original("photo.gif");
    const ByteBuffer cutGif(gif.begin(), gif.end() - 1);
    const RepairItemReport analysed = Repair("t.gif", cutGif, RepairMode::AnalyzeOnly);
    EXPECT_TRUE(analysed.actions.empty());
    EXPECT_EQ(Outputs(), 1u);

    CancelAll cancel;
    report = Repair("c.gif", cutGif, RepairMode::Quick, "", false, &cancel);
    EXPECT_EQ(report.result.code, 5);
    EXPECT_EQ(report.result.message, "photo repair cancelled");
    EXPECT_EQ(Outputs(), 1u);
}

TEST_F(PhotoRepair, GifAndBmp)
{
    const ByteBuffer gif = Original("photo.gif");
    RepairItemReport report = Repair("t.gif", ByteBuffer(gif.begin(), gif.end() - 1));
    EXPECT_EQ(Actions(report), (ActionList{{"append-gif-trailer", 1}}));
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), gif);
    EXPECT_EQ(report.primaryArtifact.description, "gif");

    ByteBuffer wrapped(12, 0x3B);
    binary::AppendBytes(&wrapped, gif);
    wrapped.insert(wrapped.end(), {0x3B, 0x00, 0x3B});
    report = Repair("w.gif", wrapped);
    EXPECT_EQ(Actions(report), (ActionList{{"trim-gif-tail", 3}, {"trim-gif-prefix", 12}}));
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), gif);
    EXPECT_DOUBLE_EQ(report.confidence, 0.82);

    const ByteBuffer bmp = Original("photo.bmp");
    ByteBuffer zeroSize = bmp;
    zeroSize[2] = zeroSize[3] = zeroSize[4] = zeroSize[5] = 0;
    report = Repair("z.bmp", zeroSize);
    EXPECT_EQ(Actions(report), (ActionList{{"repair-bmp-size", 4}}));
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), bmp);
    EXPECT_EQ(Dimensions(report.primaryArtifact.path), "96x64");
    ByteBuffer junk(5, 0x42);
    binary::AppendBytes(&junk, bmp);
    report = Repair("j.bmp", junk);
    EXPECT_EQ(Actions(report), (ActionList{{"trim-bmp-prefix", 5}}));
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), bmp);
}

// A GIF or BMP carries no checksum: the sides its header gives are proven
// only by the data they describe. GIF codes that end at another pixel count
// than an image's sides, or BMP rows that both size fields disagree with,
// are a damaged side, put back where the rest of the file names a single
// one; where it names none, nothing is written over the values that
// disagree, and the repair is partial.
TEST_F(PhotoRepair, AStillImageSizeIsProvenOnlyByTheDataItDescribes)
{
    const auto le16 = [](std::size_t at, int delta) {
        return [=](ByteBuffer b) {
            const unsigned value = unsigned(b[at] | b[at + 1] << 8) + unsigned(delta);
            b[at] = std::uint8_t(value);
            b[at + 1] = std::uint8_t(value >> 8);
            return b;
        };
    };
    const ByteBuffer gif = Original("photo.gif");
    // The first image descriptor: after the screen, its colour table and any extensions.
    std::size_t image = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    while (gif[image] == 0x21) {
        image += 2;
        while (gif[image] != 0)
            image += gif[image] + 1u;
        ++image;
    }
    ASSERT_EQ(gif[image], 0x2C);
    struct Row {
        const char* name;
        const char* source;
        std::function<ByteBuffer(ByteBuffer)> damage;
        RepairOutcome outcome;
        bool sameAsOriginal;
    };
    const std::vector<Row> rows = {
        {"shorter.gif", "photo.gif", le16(image + 7, -10), RepairOutcome::Repaired, true},
        {"taller.gif", "photo.gif", le16(image + 7, 10), RepairOutcome::Repaired, true},
        {"wider.gif", "photo.gif", le16(image + 5, 2), RepairOutcome::Repaired, true},
        {"narrower.gif", "photo.gif", le16(image + 5, -1), RepairOutcome::Repaired, true},
        // The screen's height lost too: no size fills it.
        {"screen-too.gif", "photo.gif", [&](ByteBuffer b) { return le16(8, 6)(le16(image + 7, -10)(b)); },
         RepairOutcome::Partial, false},
        // The size fields give a BMP's rows, never which way up they lie:
        // a height put back is partial.
        {"shorter.bmp", "photo.bmp", le16(22, -10), RepairOutcome::Partial, true},
        {"taller.bmp", "photo.bmp", le16(22, 10), RepairOutcome::Partial, true},
        // Rows of another width do not divide the size fields.
        {"wider.bmp", "photo.bmp", le16(18, 1), RepairOutcome::Partial, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ByteBuffer original = Original(row.source), damaged = row.damage(original);
        const RepairItemReport report = Repair(row.name, damaged);
        EXPECT_EQ(report.outcome, row.outcome) << report.result.message;
        ASSERT_TRUE(report.outputWritten);
        const ByteBuffer output = ReadAll(report.primaryArtifact.path);
        // Where nothing was put back, the values that disagree stay as found.
        if (row.sameAsOriginal)
            EXPECT_EQ(output, original);
        else if (std::string(row.source) == "photo.gif")
            EXPECT_EQ(output, damaged);
        else
            EXPECT_TRUE(std::equal(output.begin(), output.begin() + 54, damaged.begin()));
    }
    // A BMP cut short whose height was damaged: the height comes back, and
    // the rows after the cut are filled under it.
    const ByteBuffer bmp = Original("photo.bmp");
    ByteBuffer cut = le16(22, 10)(bmp);
    cut.resize(bmp.size() * 4 / 5);
    const RepairItemReport report = Repair("cut-taller.bmp", cut);
    EXPECT_EQ(report.outcome, RepairOutcome::Partial);
    const ByteBuffer output = ReadAll(report.primaryArtifact.path);
    EXPECT_EQ(output.size(), bmp.size());
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + 54, bmp.begin()));
    EXPECT_EQ(Dimensions(report.primaryArtifact.path), "96x64");
}

} // namespace
} // namespace photo_repair_image_test
