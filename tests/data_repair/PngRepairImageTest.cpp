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
        // A stream damaged under a CRC computed again over the damage: only
        // its own checksum sees it, which cannot say where, so no row of it
        // is sure.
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

// The header a damaged PNG is written with: its colour type byte set to
// another, and with crcLost its stored CRC damaged too.
Damage ColourType(std::uint8_t colourType, bool crcLost)
{
    return [=](ByteBuffer b) {
        b[25] = colourType;
        if (crcLost)
            b[29] ^= 0xFF;
        return b;
    };
}

bool HeaderCrcHolds(const ByteBuffer& png)
{
    return binary::ReadBe32(png, 29) == std::uint32_t(crc32(0, png.data() + 12, 17));
}

// A header is proven only by a file that agrees with it. An 8-bit palette
// row is as long as an 8-bit grey one, so image data that fills the sizes
// cannot tell a colour type changed by damage; the palette and the size the
// data inflates to can. One changed byte comes back by the header's own CRC;
// with that CRC lost too, by the one colour type the rest of the file agrees
// with. Where the file names no single header, no CRC is written over it.
TEST(PngRepair, AHeaderIsProvenOnlyByAFileThatAgreesWithIt)
{
    ASSERT_TRUE(HaveProgram("pngcheck"));
    struct Row {
        const char* name;
        const char* source;
        Damage damage;
        RepairOutcome outcome; // repaired: the output is the intact file
    };
    const std::vector<Row> rows = {
        {"palette-as-grey.png", "palette16.png", ColourType(0, false), RepairOutcome::Repaired},
        {"palette-as-grey-crc.png", "palette16.png", ColourType(0, true), RepairOutcome::Repaired},
        {"palette-as-rgb-crc.png", "palette16.png", ColourType(2, true), RepairOutcome::Repaired},
        {"palette-as-grey-alpha-crc.png", "palette16.png", ColourType(4, true), RepairOutcome::Repaired},
        {"palette-as-rgba-crc.png", "palette16.png", ColourType(6, true), RepairOutcome::Repaired},
        {"grey-as-palette-crc.png", "grey.png", ColourType(3, true), RepairOutcome::Repaired},
        {"rgba-as-grey-alpha.png", "rgba.png", ColourType(4, false), RepairOutcome::Repaired},
        // An 8-bit RGBA row is as long as a 16-bit grey one with alpha, and
        // the found header fits neither; the stored CRC, damaged in one byte,
        // still agrees with the intact header in the other three.
        {"rgba-as-grey-alpha-crc.png", "rgba.png", ColourType(4, true), RepairOutcome::Repaired},
        // Cut image data tells no size: the palette says the header is
        // wrong, and nothing which is right.
        {"palette-as-grey-crc-cut.png", "palette16.png",
         [](ByteBuffer b) { return CutInsideIdat(ColourType(0, true)(b)); }, RepairOutcome::Partial},
    };
    ScratchFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ByteBuffer original = ReadAll(MediaPath(row.source));
        const ByteBuffer damaged = row.damage(original);
        WriteAll(folder / row.name, damaged);
        RepairOptions options;
        options.input.path = (folder / row.name).string();
        options.outputDirectory = (folder / "out").string();
        const RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
        EXPECT_EQ(report.outcome, row.outcome) << report.result.message;
        if (row.outcome == RepairOutcome::Failed) {
            EXPECT_FALSE(report.outputWritten);
            continue;
        }
        ASSERT_TRUE(report.outputWritten);
        const ByteBuffer output = ReadAll(report.primaryArtifact.path);
        const ProgramRun check = RunProgram({"pngcheck", report.primaryArtifact.path});
        if (row.outcome == RepairOutcome::Repaired) {
            EXPECT_EQ(output, original);
            EXPECT_EQ(check.exitCode, 0) << check.out;
            continue;
        }
        EXPECT_FALSE(HeaderCrcHolds(output));
        EXPECT_EQ(binary::ReadBe32(output, 29), binary::ReadBe32(damaged, 29));
        EXPECT_NE(check.out.find("CRC error in chunk IHDR"), std::string::npos) << check.out;
    }
}

// One bit flipped late in the image data: inflate may read on through it
// for rows, but the IDAT's CRC names the bit, and the rows that came out
// before it are kept, equal to the intact picture's; the rest are filled.
TEST(PngRepair, ImageDataWithAFlippedBitKeepsTheRowsBeforeIt)
{
    for (const char* tool : {"pngcheck", "convert"})
        ASSERT_TRUE(HaveProgram(tool)) << tool;
    const auto pixels = [](const std::string& path) {
        return RunProgram({"convert", path, "-depth", "16", "rgba:-"}).out;
    };
    ScratchFolder folder;
    for (const char* source : {"large.png", "palette16.png", "grey.png", "deep.png", "rgba.png", "interlaced.png"}) {
        SCOPED_TRACE(source);
        const ByteBuffer original = ReadAll(MediaPath(source));
        // The image data's stretches in the file, and the bit at nine
        // tenths of it flipped.
        std::vector<std::pair<std::size_t, std::size_t>> stretches;
        ByteBuffer stream;
        for (int i = 0; PngChunkStart(original, "IDAT", i) >= 0; ++i) {
            const std::size_t at = std::size_t(PngChunkStart(original, "IDAT", i));
            stretches.emplace_back(at + 8, binary::ReadBe32(original, at));
            stream.insert(stream.end(), original.begin() + std::ptrdiff_t(at + 8),
                          original.begin() + std::ptrdiff_t(at + 8 + stretches.back().second));
        }
        std::size_t flipped = stream.size() * 9 / 10, fileAt = 0;
        for (std::size_t i = 0, before = 0; i < stretches.size(); before += stretches[i++].second)
            if (flipped < before + stretches[i].second) {
                fileAt = stretches[i].first + flipped - before;
                break;
            }
        ByteBuffer damaged = original;
        damaged[fileAt] ^= 0x10;
        WriteAll(folder / source, damaged);

        RepairOptions options;
        options.input.path = (folder / source).string();
        options.outputDirectory = (folder / "out").string();
        const RepairItemReport report = PhotoRepairFeature().Repair(options, nullptr);
        ASSERT_TRUE(report.outputWritten) << report.result.message;
        EXPECT_EQ(report.outcome, RepairOutcome::Partial);
        EXPECT_EQ(ActionIds(report).back().rfind("salvage-truncated-idat", 0), 0u);
        const ProgramRun check = RunProgram({"pngcheck", report.primaryArtifact.path});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        if (std::string(source) == "interlaced.png")
            continue;

        // The rows inflate makes of the stream before the flipped byte.
        ByteBuffer whole(64u << 20);
        uLongf wholeSize = uLongf(whole.size());
        ASSERT_EQ(uncompress(whole.data(), &wholeSize, stream.data(), uLong(stream.size())), Z_OK);
        z_stream z{};
        ASSERT_EQ(inflateInit(&z), Z_OK);
        z.next_in = stream.data();
        z.avail_in = uInt(flipped);
        z.next_out = whole.data();
        z.avail_out = uInt(whole.size());
        inflate(&z, Z_NO_FLUSH);
        inflateEnd(&z);
        const std::string intact = pixels(MediaPath(source).string()), repaired = pixels(report.primaryArtifact.path);
        ASSERT_EQ(repaired.size(), intact.size());
        const std::uint32_t height = binary::ReadBe32(original, 20);
        const std::size_t rowBytes = intact.size() / height, rowsBefore = z.total_out / (wholeSize / height);
        EXPECT_GT(rowsBefore, height / 2);
        EXPECT_EQ(repaired.substr(0, rowsBefore * rowBytes), intact.substr(0, rowsBefore * rowBytes));
        // After the row the bit is in, every row is filled alike: nothing
        // inflate made of the data after the bit is kept.
        const std::string filled = repaired.substr(repaired.size() - rowBytes);
        for (std::size_t row = rowsBefore + 1; row < height; ++row)
            EXPECT_EQ(repaired.substr(row * rowBytes, rowBytes), filled) << "row " << row;
        EXPECT_NE(filled, intact.substr(intact.size() - rowBytes));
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
