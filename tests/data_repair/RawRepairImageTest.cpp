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

// Whether each row of each piece (a strip or a tile) of a decoded picture is
// the original's or one flat grey, the colour of JPEG blocks written without
// coefficients; "row y of piece p is neither" otherwise.
std::string PiecesOriginalOrGrey(const std::string& kept, const std::string& original, std::uint64_t width,
                                 std::uint64_t pieceWidth, std::uint64_t pieceHeight)
{
    if (kept.size() != original.size())
        return "a picture of another size";
    const std::uint64_t height = kept.size() / (4 * width);
    const std::uint64_t across = (width + pieceWidth - 1) / pieceWidth;
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; x += pieceWidth) {
            const std::uint64_t at = 4 * (y * width + x), length = 4 * std::min(pieceWidth, width - x);
            if (kept.compare(at, length, original, at, length) == 0)
                continue;
            const char grey = kept[at];
            bool flat = true;
            for (std::uint64_t k = 0; k < length; k += 4)
                flat = flat && kept[at + k] == grey && kept[at + k + 1] == grey && kept[at + k + 2] == grey;
            if (!flat)
                return "row " + std::to_string(y % pieceHeight) + " of piece " +
                       std::to_string(y / pieceHeight * across + x / pieceWidth) + " is neither";
        }
    return {};
}

// Every byte of the strip or tile offsets and byte counts of JPEG-coded
// TIFFs, damaged: the JPEG library reads a piece that lost its place in its
// data on, drawing blocks from it, so a partial output keeps in each piece
// only rows that are the original's, the rest flat grey (and says grey);
// a repaired one reads as the original; none grows past what the file holds.
TEST(RawRepairOfRealFiles, JpegTiffPiecesKeepOnlyTheOriginalsRowsOrGrey)
{
    ScratchFolder folder;
    struct Picture {
        std::string name;
        std::string layout;
        std::uint16_t offsetsTag, countsTag;
        std::uint64_t pieceWidth, pieceHeight;
    };
    const std::vector<Picture> pictures = {
        {"strips", "tiff:rows-per-strip=16", 273, 279, 64, 16},
        {"tiles", "tiff:tile-geometry=16x16", 324, 325, 16, 16},
    };
    int repaired = 0, partial = 0, failed = 0;
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const fs::path made = folder / (picture.name + ".tif");
        ASSERT_EQ(RunProgram({"convert", "-size", "64x48", "-seed", "3", "plasma:", "-compress", "jpeg", "-define",
                              picture.layout, made.string()})
                      .exitCode,
                  0);
        const ByteBuffer original = ReadAll(made);
        const std::string reference = Pixels(made.string());
        ASSERT_EQ(reference.size(), 64u * 48 * 4);
        for (const std::uint16_t tag : {picture.offsetsTag, picture.countsTag}) {
            const std::uint64_t entry = EntryOf(original, tag);
            ASSERT_NE(entry, kNoPosition);
            const std::uint64_t values = binary::ReadLe32(original, entry + 4);
            const std::uint64_t bytes = values * (binary::ReadLe16(original, entry + 2) == 3 ? 2 : 4);
            const std::uint64_t from = bytes <= 4 ? entry + 8 : binary::ReadLe32(original, entry + 8);
            for (std::uint64_t at = from; at < from + bytes; ++at)
                for (const std::uint8_t damage : {std::uint8_t(0), std::uint8_t(0xFF), std::uint8_t(~original[at])}) {
                    if (damage == original[at])
                        continue;
                    ByteBuffer damaged = original;
                    damaged[at] = damage;
                    SCOPED_TRACE("tag " + std::to_string(tag) + " byte " + std::to_string(at) + " set to " +
                                 std::to_string(damage));
                    const RepairItemReport report = RepairCopy(folder, picture.name + "-damaged.tif", damaged);
                    if (!report.outputWritten) {
                        ++failed;
                        continue;
                    }
                    EXPECT_LE(report.outputSize, 2 * original.size()) << "an output the file's size does not allow";
                    const std::string kept = Pixels(report.primaryArtifact.path);
                    if (report.outcome == RepairOutcome::Repaired || report.outcome == RepairOutcome::Unchanged) {
                        ++repaired;
                        EXPECT_TRUE(kept == reference) << "called whole, but ImageMagick reads otherwise";
                        continue;
                    }
                    ASSERT_EQ(report.outcome, RepairOutcome::Partial);
                    ++partial;
                    EXPECT_EQ(PiecesOriginalOrGrey(kept, reference, 64, picture.pieceWidth, picture.pieceHeight), "");
                    std::uint64_t originals = 0;
                    for (std::uint64_t k = 0; k + 4 <= kept.size(); k += 4)
                        originals += kept.compare(k, 4, reference, k, 4) == 0;
                    EXPECT_GT(originals, 0u) << "a partial output keeps some of the original";
                    for (const std::string& limitation : report.limitations)
                        EXPECT_EQ(limitation.find("black"), std::string::npos) << limitation;
                }
        }
    }
    EXPECT_GT(repaired, 20);
    EXPECT_GT(partial, 5);
    EXPECT_GT(failed, 5);
}

// Image data damaged inside a JPEG strip that has no restart marker to find
// its place again by: no row of the strip can be told to be the original's,
// so all of it is grey and the other strips are kept; a picture in that one
// strip holds nothing of the original and is no output.
TEST(RawRepairOfRealFiles, JpegTiffStripOutOfStepIsGreyAndAloneFails)
{
    ScratchFolder folder;
    for (const std::uint64_t rowsPerStrip : {16u, 48u}) {
        SCOPED_TRACE(rowsPerStrip);
        const fs::path made = folder / ("strips" + std::to_string(rowsPerStrip) + ".tif");
        ASSERT_EQ(RunProgram({"convert", "-size", "64x48", "-seed", "3", "plasma:", "-compress", "jpeg", "-define",
                              "tiff:rows-per-strip=" + std::to_string(rowsPerStrip), made.string()})
                      .exitCode,
                  0);
        ByteBuffer damaged = ReadAll(made);
        const std::uint64_t offsets = EntryOf(damaged, 273), counts = EntryOf(damaged, 279);
        ASSERT_NE(offsets, kNoPosition);
        ASSERT_NE(counts, kNoPosition);
        const std::size_t strip = rowsPerStrip == 48 ? 0 : 1;
        const auto value = [&](std::uint64_t entry) -> std::uint64_t {
            const bool shorts = binary::ReadLe16(damaged, entry + 2) == 3;
            const std::uint64_t at = binary::ReadLe32(damaged, entry + 4) * (shorts ? 2 : 4) <= 4
                                         ? entry + 8 + (shorts ? 2 : 4) * strip
                                         : binary::ReadLe32(damaged, entry + 8) + (shorts ? 2 : 4) * strip;
            return shorts ? binary::ReadLe16(damaged, at) : binary::ReadLe32(damaged, at);
        };
        // Fill bytes and a marker the scan does not expect, in the middle of the strip's data.
        const std::uint64_t middle = value(offsets) + value(counts) * 2 / 3;
        std::fill_n(damaged.begin() + std::ptrdiff_t(middle), 16, 0xFF);
        damaged[middle + 16] = 0xD3;
        const RepairItemReport report = RepairCopy(folder, "damaged.tif", damaged);
        if (rowsPerStrip == 48) {
            EXPECT_FALSE(report.result.ok);
            EXPECT_FALSE(report.outputWritten);
            continue;
        }
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(report.outcome, RepairOutcome::Partial);
        const std::string original = Pixels(made.string()), kept = Pixels(report.primaryArtifact.path);
        ASSERT_EQ(kept.size(), original.size());
        const std::uint64_t row = 4 * 64;
        for (std::uint64_t y = 0; y < 48; ++y) {
            const std::string keptRow = kept.substr(y * row, row);
            if (y / 16 != strip) {
                EXPECT_TRUE(keptRow == original.substr(y * row, row)) << "row " << y;
                continue;
            }
            for (std::uint64_t k = 0; k < row; ++k)
                if (k % 4 != 3 && keptRow[k] != char(128)) {
                    ADD_FAILURE() << "row " << y << " of the damaged strip is not grey";
                    break;
                }
        }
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
