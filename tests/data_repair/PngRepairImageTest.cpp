// PNG repair of real images damaged in the test, judged by pngcheck, identify
// and pngfix as a peer: every file pngfix repairs, we repair too.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "PhotoRepairFeature.h"
#include "support/RunProgram.h"

namespace png_repair_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;
using data_repair::features::PhotoRepairFeature;

namespace {

using Damage = std::function<ByteBuffer(ByteBuffer)>;

std::uint64_t ChunkAt(const ByteBuffer& png, const std::string& type, bool last = false)
{
    const ByteBuffer name(type.begin(), type.end());
    const std::uint64_t at = last ? binary::FindLastBytes(png, name) : binary::FindBytes(png, name, 8);
    EXPECT_NE(at, binary::npos) << type;
    return at - 4;
}

Damage FlipCrc(const std::string& type)
{
    return [type](ByteBuffer b) {
        const std::uint64_t at = ChunkAt(b, type);
        b[at + 8 + binary::ReadBe32(b, at)] ^= 0xFF;
        return b;
    };
}

// Cut in the middle of the last IDAT chunk's data.
ByteBuffer CutInsideIdat(ByteBuffer b)
{
    const std::uint64_t at = ChunkAt(b, "IDAT", true);
    b.resize(at + 8 + binary::ReadBe32(b, at) / 2);
    return b;
}

// Scrambles the middle of the first IDAT's data and gives it a matching CRC:
// a whole chunk whose stream does not decode.
ByteBuffer CorruptIdat(ByteBuffer b)
{
    const std::uint64_t at = ChunkAt(b, "IDAT");
    const std::uint32_t length = binary::ReadBe32(b, at);
    for (std::uint64_t i = at + 8 + length / 3; i < at + 8 + length / 3 + 64; ++i)
        b[i] ^= 0x5A;
    const std::uint32_t crc = std::uint32_t(crc32(0, b.data() + at + 4, 4 + length));
    for (int i = 0; i < 4; ++i)
        b[at + 8 + length + i] = std::uint8_t(crc >> (24 - 8 * i));
    return b;
}

struct Case {
    const char* name;
    const char* source;
    Damage damage;
    std::vector<std::string> actions;
    int code;            // 0 = Ok
    bool sameAsOriginal; // the output equals the intact file byte for byte
    bool decodable = true; // the output is a whole image
};

bool PngcheckAccepts(const fs::path& path)
{
    return RunProgram({"pngcheck", "-q", path.string()}).exitCode == 0;
}

} // namespace

TEST(PngRepair, DamageTableJudgedByPngcheckAndPngfix)
{
    for (const char* tool : {"pngcheck", "pngfix", "identify"})
        ASSERT_TRUE(HaveProgram(tool)) << tool;
    const Damage none = [](ByteBuffer b) { return b; };
    const std::vector<Case> cases = {
        {"intact.png", "photo.png", none, {}, 0, true},
        {"before.png", "photo.png", [](ByteBuffer b) { b.insert(b.begin(), 21, 0x89); return b; },
         {"trim-png-prefix"}, 0, true},
        {"after.png", "photo.png", [](ByteBuffer b) { b.insert(b.end(), 30, 0x00); return b; },
         {"trim-trailing"}, 0, true},
        {"ihdr.png", "photo.png", FlipCrc("IHDR"), {"rewrite-crc"}, 0, true},
        {"text.png", "photo.png", FlipCrc("tEXt"), {"drop-ancillary"}, 0, false},
        {"noiend.png", "photo.png", [](ByteBuffer b) { b.resize(b.size() - 12); return b; }, {"append-iend"}, 0,
         true},
        {"cut-rgb.png", "large.png", CutInsideIdat, {"drop-truncated-chunk", "append-iend", "salvage-truncated-idat"},
         0, false},
        {"cut-palette.png", "palette.png", CutInsideIdat,
         {"drop-truncated-chunk", "append-iend", "salvage-truncated-idat"}, 0, false},
        // Every bit depth and the interlaced layout are decoded and salvaged.
        {"cut-deep.png", "deep.png", CutInsideIdat,
         {"drop-truncated-chunk", "append-iend", "salvage-truncated-idat"}, 0, false},
        {"cut-interlaced.png", "interlaced.png", CutInsideIdat,
         {"drop-truncated-chunk", "append-iend", "salvage-truncated-idat"}, 0, false},
        {"corrupt.png", "large.png", CorruptIdat, {}, 24, false},
        {"cut-between-idats.png", "large.png",
         [](ByteBuffer b) {
             b.resize(std::size_t(PngChunkStart(b, "IDAT", 2)) + 3);
             return b;
         },
         {"append-iend", "salvage-truncated-idat"}, 0, false},
        // A chunk header destroyed mid-file: the chunk after it proves itself
        // by its CRC, and the lost chunk's own CRC names its type again.
        {"lost-header.png", "large.png", [](ByteBuffer b) { return PngChunkOverwritten(b, "IDAT", 2, 8, 0); },
         {"restore-chunk-header"}, 0, true},
        {"lost-header-interlaced.png", "interlaced.png",
         [](ByteBuffer b) { return PngChunkOverwritten(b, "IDAT", 3, 8, 0xA5); }, {"restore-chunk-header"}, 0, true},
        {"lost-ihdr-header.png", "photo.png", [](ByteBuffer b) { return PngChunkOverwritten(b, "IHDR", 0, 8, 0); },
         {"restore-chunk-header"}, 0, true},
        {"lost-length.png", "large.png",
         [](ByteBuffer b) {
             const std::int64_t at = PngChunkStart(b, "IDAT", 1);
             b[std::size_t(at) + 1] ^= 0x01;
             return b;
         },
         {"restore-chunk-header"}, 0, true},
        // Its data went with it: the rows up to the damage are kept.
        {"lost-header-and-data.png", "large.png", [](ByteBuffer b) { return PngChunkOverwritten(b, "IDAT", 2, 72, 0); },
         {"resync-chunks", "salvage-truncated-idat"}, 0, false},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBuffer original = ReadAll(MediaPath(c.source));
        const ByteBuffer damaged = c.damage(original);
        WriteAll(folder / c.name, damaged);
        RepairOptions options;
        options.input.path = (folder / c.name).string();
        options.outputDirectory = (folder / "ours").string();
        const RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
        std::vector<std::string> actions;
        for (const RepairAction& a : report.actions)
            actions.push_back(a.id);
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(report.result.ok ? 0 : report.result.code, c.code) << report.result.message;
        EXPECT_EQ(ReadAll(folder / c.name), damaged);

        const std::string peer = (folder / "peer" / c.name).string();
        fs::create_directories(folder / "peer");
        RunProgram({"pngfix", "--out=" + peer, (folder / c.name).string()});
        const bool peerRepaired = fs::exists(peer) && PngcheckAccepts(peer);
        if (c.code != 0) {
            EXPECT_FALSE(report.outputWritten);
            EXPECT_EQ(report.limitations.size(), 1u);
            EXPECT_EQ(ToString(report.findings.back().kind), "truncated-data");
            EXPECT_FALSE(peerRepaired) << "pngfix repaired a file we gave up on";
            continue;
        }
        ASSERT_TRUE(report.outputWritten);
        const std::string output = report.primaryArtifact.path;
        if (!c.decodable) {
            EXPECT_FALSE(peerRepaired);
            continue;
        }
        EXPECT_TRUE(PngcheckAccepts(output)) << RunProgram({"pngcheck", output}).out;
        EXPECT_EQ(RunProgram({"identify", "-format", "%wx%h", output}).out,
                  RunProgram({"identify", "-format", "%wx%h", MediaPath(c.source).string()}).out);
        EXPECT_EQ(RunProgram({"identify", "-regard-warnings", output}).exitCode, 0);
        if (c.sameAsOriginal) {
            EXPECT_EQ(ReadAll(output), original);
        }
        // Rows filled after a cut are a salvage: partial, with less confidence.
        const bool salvaged = std::find(c.actions.begin(), c.actions.end(), "salvage-truncated-idat") != c.actions.end();
        const RepairOutcome expected = salvaged                  ? RepairOutcome::Partial
                                       : damaged == original     ? RepairOutcome::Unchanged
                                                                 : RepairOutcome::Repaired;
        EXPECT_EQ(report.outcome, expected) << c.name;
        EXPECT_DOUBLE_EQ(report.confidence, salvaged ? 0.5 : c.actions.empty() ? 0.96 : 0.8);
    }
}

TEST(PngRepair, DetailsOfTheRewrite)
{
    ScratchFolder folder;
    const ByteBuffer original = ReadAll(MediaPath("photo.png"));
    WriteAll(folder / "t.png", FlipCrc("tEXt")(FlipCrc("IHDR")(original)));
    RepairOptions options;
    options.input.path = (folder / "t.png").string();
    RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
    ASSERT_EQ(report.actions.size(), 2u);
    EXPECT_EQ(report.actions[0].description, "rewrote PNG CRC for IHDR");
    EXPECT_EQ(report.actions[0].value, 13u);
    EXPECT_EQ(report.actions[1].description, "dropped bad ancillary PNG chunk tEXt");
    const ByteBuffer output = ReadAll(report.primaryArtifact.path);
    EXPECT_EQ(report.primaryArtifact.path, (folder / "t_repaired.png").string());
    EXPECT_EQ(output.size(), original.size() - 12 - binary::ReadBe32(original, ChunkAt(original, "tEXt")));

    // The cut IDAT's missing rows decode black: the last row of the output is all zero.
    const ByteBuffer large = ReadAll(MediaPath("large.png"));
    WriteAll(folder / "cut.png", CutInsideIdat(large));
    options.input.path = (folder / "cut.png").string();
    report = PhotoRepairFeature().Repair(options, nullptr);
    ASSERT_TRUE(report.outputWritten);
    const ProgramRun last = RunProgram({"convert", report.primaryArtifact.path, "-crop", "320x1+0+239", "-format",
                                        "%[fx:maxima.r+maxima.g+maxima.b]", "info:"});
    EXPECT_EQ(last.out, "0");

    // Analyze-only runs the steps and writes nothing.
    options.mode = RepairMode::AnalyzeOnly;
    options.outputDirectory = (folder / "none").string();
    report = PhotoRepairFeature().Repair(options, nullptr);
    EXPECT_EQ(report.actions.size(), 3u);
    EXPECT_FALSE(report.outputWritten);
    EXPECT_FALSE(fs::exists(folder / "none"));
}

// A chunk's CRC is computed anew only over content something else proves
// whole: the image data by its own checksum, the header by image data that
// fills exactly the sizes it gives, an empty IEND by having none. Any other
// damaged chunk keeps the CRC it was found with, so that pngcheck still sees
// the damage, or is left out where the picture does not use it.
TEST(PngRepair, AChecksumIsRewrittenOnlyOverProvenContent)
{
    ASSERT_TRUE(HaveProgram("pngcheck"));
    const auto withPalette = [](ByteBuffer b) { // a truecolour picture's suggested palette
        ByteBuffer plte;
        PhotoRepairFeature::AppendPngChunk(&plte, "PLTE", ByteBuffer(48, 0x40).data(), 48);
        b.insert(b.begin() + 33, plte.begin(), plte.end());
        return b;
    };
    const auto zeroPaletteBytes = [](ByteBuffer b) {
        std::fill_n(b.begin() + std::ptrdiff_t(ChunkAt(b, "PLTE")) + 8 + 16, 16, 0);
        return b;
    };
    struct Row {
        const char* name;
        const char* source;
        Damage damage;
        std::vector<std::string> actions;
        RepairOutcome outcome;
        std::string crcError; // the chunk pngcheck finds a CRC error in, "" when it accepts the output
    };
    const std::vector<Row> rows = {
        {"ihdr-crc.png", "large.png", FlipCrc("IHDR"), {"rewrite-crc"}, RepairOutcome::Repaired, ""},
        {"idat-crc.png", "large.png", FlipCrc("IDAT"), {"rewrite-crc"}, RepairOutcome::Repaired, ""},
        {"iend-crc.png", "large.png", FlipCrc("IEND"), {"rewrite-crc"}, RepairOutcome::Repaired, ""},
        // Cut image data proves nothing of the header's sizes.
        {"ihdr-crc-cut.png", "large.png", [](ByteBuffer b) { return CutInsideIdat(FlipCrc("IHDR")(b)); },
         {"drop-truncated-chunk", "append-iend", "salvage-truncated-idat"}, RepairOutcome::Partial, "IHDR"},
        {"palette-bytes.png", "palette.png", zeroPaletteBytes, {}, RepairOutcome::Partial, "PLTE"},
        {"suggested-palette-bytes.png", "large.png",
         [&](ByteBuffer b) { return zeroPaletteBytes(withPalette(b)); }, {"drop-damaged-palette"},
         RepairOutcome::Repaired, ""},
    };
    ScratchFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ByteBuffer damaged = row.damage(ReadAll(MediaPath(row.source)));
        WriteAll(folder / row.name, damaged);
        RepairOptions options;
        options.input.path = (folder / row.name).string();
        options.outputDirectory = (folder / "out").string();
        const RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
        ASSERT_TRUE(report.outputWritten) << report.result.message;
        std::vector<std::string> actions;
        for (const RepairAction& a : report.actions)
            actions.push_back(a.id);
        EXPECT_EQ(actions, row.actions);
        EXPECT_EQ(report.outcome, row.outcome);
        const ProgramRun check = RunProgram({"pngcheck", report.primaryArtifact.path});
        if (row.crcError.empty())
            EXPECT_EQ(check.exitCode, 0) << check.out;
        else
            EXPECT_NE(check.out.find("CRC error in chunk " + row.crcError), std::string::npos) << check.out;
    }
}

// An animation whose third frame lost its data keeps the two frames before
// it, says so in its frame count, and plays them; a still picture is what is
// left when the first frame itself was lost.
TEST(PngRepair, AnAnimationKeepsItsWholeFramesInSequence)
{
    ASSERT_TRUE(HaveProgram("ffprobe"));
    ScratchFolder folder;
    const ByteBuffer anim = ReadAll(MediaPath("anim.png"));
    ASSERT_EQ(binary::ReadBe32(anim, std::size_t(PngChunkStart(anim, "acTL")) + 8), 5u);
    const auto repair = [&](const std::string& name, const ByteBuffer& damaged) {
        WriteAll(folder / name, damaged);
        RepairOptions options;
        options.input.path = (folder / name).string();
        return PhotoRepairFeature().Repair(options, nullptr);
    };
    const auto framesPlayed = [](const std::string& path) {
        return RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                           "csv=p=0", path})
            .out;
    };

    ByteBuffer third = anim;
    third[std::size_t(PngChunkStart(anim, "fdAT", 1)) + 9] ^= 0xFF; // its data, so its CRC fails
    RepairItemReport report = repair("third.png", third);
    ASSERT_TRUE(report.outputWritten) << report.result.message;
    EXPECT_EQ(report.outcome, RepairOutcome::Partial);
    EXPECT_EQ(ActionIds(report), (std::vector<std::string>{"drop-ancillary=179", "trim-animation=3"}));
    ByteBuffer output = ReadAll(report.primaryArtifact.path);
    EXPECT_EQ(binary::ReadBe32(output, std::size_t(PngChunkStart(output, "acTL")) + 8), 2u);
    EXPECT_EQ(PngChunkStart(output, "fdAT", 1), -1);
    EXPECT_EQ(framesPlayed(report.primaryArtifact.path), "2\n");
    EXPECT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", report.primaryArtifact.path, "-f", "null", "-"}).err,
              "");

    ByteBuffer first = anim;
    first[std::size_t(PngChunkStart(anim, "IDAT")) + 8 + 200] ^= 0xFF;
    first.resize(std::size_t(PngChunkStart(anim, "IDAT")) + 8 + 300); // cut inside the still picture
    report = repair("first.png", first);
    ASSERT_TRUE(report.outputWritten) << report.result.message;
    EXPECT_EQ(report.outcome, RepairOutcome::Partial);
    output = ReadAll(report.primaryArtifact.path);
    EXPECT_EQ(PngChunkStart(output, "acTL"), -1);
    EXPECT_EQ(PngChunkStart(output, "fcTL"), -1);
    EXPECT_TRUE(PngcheckAccepts(report.primaryArtifact.path));
}

} // namespace
} // namespace png_repair_image_test
