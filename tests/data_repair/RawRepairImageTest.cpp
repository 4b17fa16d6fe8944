// Camera RAW and TIFF repair on real containers: an ImageMagick TIFF that lost
// its first bytes and an ISO base media file from ffmpeg renamed .cr3.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "PhotoRepairFeature.h"
#include "support/RunProgram.h"

namespace raw_repair_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;
using data_repair::features::PhotoRepairFeature;

namespace {

RepairItemReport RepairCopy(const ScratchFolder& folder, const std::string& name, const ByteBuffer& bytes,
                            RepairMode mode = RepairMode::Quick)
{
    WriteAll(folder / name, bytes);
    RepairOptions options;
    options.input.path = (folder / name).string();
    options.mode = mode;
    options.outputDirectory = (folder / "out").string();
    RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
    EXPECT_EQ(ReadAll(folder / name), bytes);
    return report;
}

} // namespace

TEST(RawRepairOfRealFiles, TiffWithoutItsFirstBytesGetsAHeaderAgain)
{
    ASSERT_TRUE(HaveProgram("tiffinfo"));
    const ByteBuffer tiff = ReadAll(MediaPath("photo.tif"));
    ScratchFolder folder;
    for (std::uint64_t lost : {512u, 4096u}) {
        SCOPED_TRACE(lost);
        const ByteBuffer cut(tiff.begin() + std::ptrdiff_t(lost), tiff.end());
        const auto layout = PhotoRepairFeature::FindHeaderlessTiffLayout(cut);
        ASSERT_TRUE(layout.found);
        EXPECT_EQ(layout.missingPrefix, lost);
        EXPECT_TRUE(layout.littleEndian);
        const RepairItemReport report = RepairCopy(folder, "cut" + std::to_string(lost) + ".tif", cut);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        ASSERT_FALSE(report.actions.empty());
        EXPECT_EQ(report.actions[0].id, "rebuild-tiff-header-from-ifd");
        EXPECT_EQ(report.actions[0].value, lost);
        EXPECT_EQ(report.limitations.size(), 1u);
        const ByteBuffer output = ReadAll(report.primaryArtifact.path);
        ASSERT_EQ(output.size(), tiff.size());
        EXPECT_TRUE(std::equal(output.begin() + std::ptrdiff_t(lost), output.end(), cut.begin()));
        EXPECT_TRUE(std::equal(output.begin(), output.begin() + 8, tiff.begin()));
        EXPECT_EQ(RunProgram({"tiffinfo", report.primaryArtifact.path}).exitCode, 0);
        EXPECT_EQ(RunProgram({"identify", "-format", "%wx%h", report.primaryArtifact.path}).out, "96x64");
    }
    // Junk before the header of a TIFF renamed .dng: trimmed, the IFD offset read from the trimmed copy.
    ByteBuffer junk(12, 0x4D);
    binary::AppendBytes(&junk, tiff);
    const RepairItemReport dng = RepairCopy(folder, "junk.dng", junk);
    ASSERT_TRUE(dng.result.ok) << dng.result.message;
    ASSERT_EQ(dng.actions.size(), 1u);
    EXPECT_EQ(dng.actions[0].id, "trim-prefix");
    EXPECT_EQ(dng.actions[0].value, 12u);
    EXPECT_EQ(ReadAll(dng.primaryArtifact.path), tiff);
    EXPECT_EQ(dng.primaryArtifact.description, "dng");

    // Intact, in quick mode: written unchanged, no actions.
    const RepairItemReport intact = RepairCopy(folder, "intact.tif", tiff);
    EXPECT_TRUE(intact.actions.empty());
    EXPECT_DOUBLE_EQ(intact.confidence, 0.72);
    EXPECT_EQ(ReadAll(intact.primaryArtifact.path), tiff);
}

// Where the first directory of a little-endian TIFF keeps the entry of tag.
std::uint64_t EntryOf(const ByteBuffer& tiff, std::uint16_t tag)
{
    const std::uint64_t directory = binary::ReadLe32(tiff, 4);
    for (std::uint64_t k = 0; k < binary::ReadLe16(tiff, directory); ++k)
        if (binary::ReadLe16(tiff, directory + 2 + 12 * k) == tag)
            return directory + 2 + 12 * k;
    return kNoPosition;
}

void SetShort(ByteBuffer& b, std::uint64_t at, std::uint16_t value)
{
    b[at] = std::uint8_t(value);
    b[at + 1] = std::uint8_t(value >> 8);
}

// What ImageMagick reads of a picture, as 8-bit RGBA; empty when it cannot.
std::string Pixels(const std::string& path)
{
    const ProgramRun run = RunProgram({"convert", path + "[0]", "-depth", "8", "RGBA:-"});
    return run.exitCode == 0 ? run.out : std::string();
}

// A width, length or rows per strip that its compressed strips contradict
// comes back when one value alone makes every strip hold its rows, and a
// pointer to a strip table when one place alone holds a table the strips
// bear out; where more than one would, or a field holds what no reader
// knows and nothing gives it back, nothing is written.
TEST(RawRepairOfRealFiles, TiffSidesAndStripTablesComeBackOnlyWhenOneValueFits)
{
    ScratchFolder folder;
    const fs::path colour = folder / "colour.tif", bilevel = folder / "bilevel.tif", alpha = folder / "alpha.tif";
    ASSERT_EQ(RunProgram({"convert", "-size", "48x40", "gradient:green-yellow", "-depth", "8", "-compress", "lzw",
                          "-define", "tiff:rows-per-strip=8", colour.string()})
                  .exitCode,
              0);
    ASSERT_EQ(RunProgram({"convert", "-size", "45x16", "pattern:checkerboard", "-monochrome", "-compress", "lzw",
                          bilevel.string()})
                  .exitCode,
              0);
    ASSERT_EQ(RunProgram({"convert", "-size", "45x30", "gradient:red-blue", "-alpha", "set", "-depth", "8", "-compress",
                          "lzw", alpha.string()})
                  .exitCode,
              0);
    struct Case {
        std::string name;
        fs::path made;
        std::uint16_t tag;
        std::function<void(ByteBuffer&, std::uint64_t entry)> damage;
        bool comesBack;
    };
    const std::vector<Case> cases = {
        {"wider", colour, 256, [](ByteBuffer& b, std::uint64_t at) { SetShort(b, at + 8, 200); }, true},
        {"narrower", colour, 256, [](ByteBuffer& b, std::uint64_t at) { SetShort(b, at + 8, 16); }, true},
        {"shorter", colour, 257, [](ByteBuffer& b, std::uint64_t at) { SetShort(b, at + 8, 35); }, true},
        // Rows of one byte hold any width from 57 to 64 pixels.
        {"bilevel wider", bilevel, 256, [](ByteBuffer& b, std::uint64_t at) { SetShort(b, at + 8, 60); },
         false},
        {"offsets onto the directory", colour, 273,
         [](ByteBuffer& b, std::uint64_t at) { binary::OverwriteLe32(&b, at + 8, binary::ReadLe32(b, 4) + 20); }, true},
        // Nothing else tells what kind of extra sample it was.
        {"unknown extra sample", alpha, 338, [](ByteBuffer& b, std::uint64_t at) { SetShort(b, at + 8, 253); }, false},
        {"counts past the end", colour, 279,
         [](ByteBuffer& b, std::uint64_t at) { binary::OverwriteLe32(&b, at + 8, 0x7FFF0000); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer damaged = ReadAll(c.made);
        const std::uint64_t entry = EntryOf(damaged, c.tag);
        ASSERT_NE(entry, kNoPosition);
        c.damage(damaged, entry);
        const RepairItemReport report = RepairCopy(folder, c.name + ".tif", damaged);
        if (!c.comesBack) {
            EXPECT_FALSE(report.result.ok);
            EXPECT_FALSE(report.outputWritten);
            continue;
        }
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(report.outcome, RepairOutcome::Repaired);
        ASSERT_FALSE(report.actions.empty());
        EXPECT_EQ(report.actions[0].id, "restore-tiff-field");
        EXPECT_EQ(report.actions[0].value, c.tag);
        EXPECT_EQ(ReadAll(report.primaryArtifact.path), ReadAll(c.made)) << "the field's own value comes back";
        EXPECT_EQ(Pixels(report.primaryArtifact.path), Pixels(c.made.string()));
    }
}

// A strip that lost the end of its codes is coded anew from the rows that
// decoded, the rest black, whatever the rows are coded as: differences of
// whole samples or of the bytes of floating-point ones (which ffmpeg does
// not read; ImageMagick judges).
TEST(RawRepairOfRealFiles, TiffStripCodedAnewFillsBlackUnderEveryPredictor)
{
    ScratchFolder folder;
    const std::vector<std::pair<std::string, std::vector<std::string>>> pictures = {
        {"integer16", {"-size", "50x36", "gradient:red-blue", "-depth", "16", "-compress", "zip", "-define",
                       "tiff:predictor=2", "-define", "tiff:rows-per-strip=5"}},
        {"float32", {"-size", "40x24", "gradient:red-blue", "-define", "quantum:format=floating-point", "-depth", "32",
                     "-compress", "lzw", "-define", "tiff:predictor=3", "-define", "tiff:rows-per-strip=6"}},
    };
    for (const auto& [name, arguments] : pictures) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".tif");
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(made.string());
        ASSERT_EQ(RunProgram(argv).exitCode, 0);
        ByteBuffer damaged = ReadAll(made);
        const std::uint64_t counts = EntryOf(damaged, 279);
        ASSERT_NE(counts, kNoPosition);
        // The second strip keeps a third of its codes.
        const std::uint64_t second = binary::ReadLe32(damaged, counts + 8) + 2;
        SetShort(damaged, second, std::uint16_t(binary::ReadLe16(damaged, second) / 3));
        const RepairItemReport report = RepairCopy(folder, name + "-cut.tif", damaged);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(report.outcome, RepairOutcome::Partial);
        const std::string original = Pixels(made.string()), kept = Pixels(report.primaryArtifact.path);
        ASSERT_EQ(kept.size(), original.size());
        const std::uint64_t row = 4 * std::stoul(RunProgram({"identify", "-format", "%w", made.string()}).out);
        std::uint64_t black = 0;
        for (std::uint64_t at = 0; at < kept.size(); at += row) {
            const std::string keptRow = kept.substr(at, row);
            const bool allBlack = std::all_of(keptRow.begin(), keptRow.end(), [&, k = 0](char c) mutable {
                return (k++ % 4) == 3 || c == 0;
            });
            black += allBlack;
            EXPECT_TRUE(allBlack || keptRow == original.substr(at, row)) << "row " << at / row;
        }
        EXPECT_GT(black, 0u) << "the strip's lost rows are black";
    }
}

TEST(RawRepairOfRealFiles, IsoBaseMediaRenamedCr3)
{
    const ByteBuffer movie = ReadAll(MediaPath("movie.mp4"));
    ScratchFolder folder;
    ByteBuffer junk(100, 0x33);
    binary::AppendBytes(&junk, movie);
    RepairItemReport report = RepairCopy(folder, "junk.cr3", junk);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    ASSERT_EQ(report.actions.size(), 1u);
    EXPECT_EQ(report.actions[0].id, "trim-prefix");
    EXPECT_EQ(report.actions[0].value, 100u);
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), movie);
    EXPECT_EQ(report.primaryArtifact.description, "cr3");

    // Cut inside the last top-level box: its size field holds the bytes kept.
    std::uint64_t last = 0;
    for (std::uint64_t pos = 0; pos + 8 <= movie.size(); pos += binary::ReadBe32(movie, pos))
        last = pos;
    const ByteBuffer cut(movie.begin(), movie.end() - 40);
    report = RepairCopy(folder, "cut.cr3", cut);
    ASSERT_TRUE(report.result.ok);
    ASSERT_EQ(report.actions.size(), 1u);
    EXPECT_EQ(report.actions[0].id, "clamp-box-size");
    EXPECT_EQ(report.actions[0].value, 40u);
    const ByteBuffer output = ReadAll(report.primaryArtifact.path);
    EXPECT_EQ(output.size(), cut.size());
    EXPECT_EQ(binary::ReadBe32(output, last), cut.size() - last);

    // Analyze-only writes nothing.
    report = RepairCopy(folder, "quiet.cr3", junk, RepairMode::AnalyzeOnly);
    EXPECT_FALSE(report.outputWritten);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "out"), {}), 2);
}

} // namespace
} // namespace raw_repair_image_test
