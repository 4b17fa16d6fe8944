// Photo diagnosis of ImageMagick images damaged in the test, each damaged copy
// also judged by a reference tool (pngcheck for PNG, djpeg for JPEG).
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "PhotoRepairFeature.h"
#include "support/RunProgram.h"

namespace photo_analysis_image_test {
namespace {

using namespace data_repair;
using namespace repair_test;
using data_repair::features::PhotoRepairFeature;

namespace {

using Damage = std::function<ByteBuffer(ByteBuffer)>;

ByteBuffer JunkBefore(ByteBuffer b)
{
    b.insert(b.begin(), 37, 0x5A);
    return b;
}
ByteBuffer JunkAfter(ByteBuffer b)
{
    b.insert(b.end(), 53, 0x5A);
    return b;
}
// Clears FF D8 when the source is a JPEG, so the file has no SOI while its end marker stays. The
// buffer must hold at least two bytes, which the caller makes sure of by refusing an empty
// fixture.
ByteBuffer ZeroFirst(ByteBuffer b)
{
    b[0] = b[1] = 0;
    return b;
}
ByteBuffer CutTail(ByteBuffer b)
{
    b.resize(b.size() * 2 / 3);
    return b;
}
// On the GIF this takes off the 3B trailer alone. The image's block terminator stays, so the table
// expects missing-footer without truncated-data.
ByteBuffer DropLast(ByteBuffer b)
{
    b.pop_back();
    return b;
}

// Flips one bit of the named chunk's data, leaving its stored checksum.
Damage FlipInChunk(const std::string& type)
{
    // The type is captured by value because the returned function outlives the reference it was
    // built from.
    return [type](ByteBuffer b) {
        const ByteBuffer name(type.begin(), type.end());
        // The search starts at 8, after the PNG signature, and stops at the chunk's type, not at
        // the length before it.
        const std::uint64_t at = binary::FindBytes(b, name, 8);
        // A non-fatal check with an if after it, since gtest's ASSERT macros cannot be used in a
        // function that returns a value. A fixture without the chunk fails here and comes back
        // unchanged.
        EXPECT_NE(at, binary::npos) << type;
        // Four bytes of type, then the second data byte. In IHDR that is the byte of the width
        // worth 65,536 a step. The chunk needs two data bytes or more, otherwise the flip lands in
        // the checksum.
        if (at != binary::npos)
            b[at + 5] ^= 0x01;
        return b;
    };
}

// Bytes 2 to 5 of a BMP are the declared file size. The pixel data and its offset stay as they
// were.
ByteBuffer BmpSizeZero(ByteBuffer b)
{
    b[2] = b[3] = b[4] = b[5] = 0;
    return b;
}

// Cut right after a 3B byte inside the image's LZW data, so that the last
// byte of the file is 3B although the trailer is gone.
ByteBuffer GifCutAfterDataByte3B(ByteBuffer b)
{
    // The search skips the 13 bytes of header and screen descriptor and a full colour table of 256
    // x 3 bytes, where a 2C could be a colour. The fixture must therefore have a 256-colour global
    // table.
    const std::uint64_t image = binary::FindBytes(b, {0x2C}, 13 + 768);
    // The descriptor takes 10 bytes and the LZW code size one, so image + 11 is the first
    // sub-block, provided there is no local colour table. The bound leaves out the last two bytes,
    // the block terminator and the real trailer.
    for (std::uint64_t at = image + 11; at + 2 < b.size(); ++at)
        if (b[at] == 0x3B) {
            b.resize(at + 1);
            return b;
        }
    ADD_FAILURE() << "the fixture GIF holds no 3B byte in its image data";
    return b;
}

// None is for files that no tool judges here, and for damage that the tool does not look at.
enum class Judge { None, Pngcheck, Djpeg };

// One row of the table: the fixture, the damage done to a copy of it and what the report must say.
// An empty kinds list also means that the judge has to accept the file.
struct Case {
    const char* name;
    const char* source;
    Damage damage;
    std::vector<std::string> kinds; // expected finding kinds in order
    int code;                       // expected result code (0 = Ok)
    Judge judge;
};

RepairItemReport Analyze(const std::filesystem::path& path)
{
    RepairOptions options;
    options.input.path = path.string();
    options.mode = RepairMode::AnalyzeOnly;
    return PhotoRepairFeature().Analyze(options, nullptr);
}

// Keeps order and repeats, so a row can ask for the same kind twice, as cut.png does with
// truncated-data.
std::vector<std::string> Kinds(const RepairItemReport& report)
{
    std::vector<std::string> kinds;
    for (const RepairFinding& f : report.findings)
        kinds.push_back(ToString(f.kind));
    return kinds;
}

// True when the tool finds fault with the file.
bool Flagged(Judge judge, const std::filesystem::path& path)
{
    // For pngcheck the exit code decides alone. Judge::None must not get this far, because
    // whatever is not Pngcheck is handed to djpeg.
    if (judge == Judge::Pngcheck)
        return RunProgram({"pngcheck", "-q", path.string()}).exitCode != 0;
    // Text on the error stream counts as a fault too, so a complaint is not lost if the exit code
    // is zero.
    const ProgramRun run = RunProgram({"djpeg", "-outfile", "/dev/null", path.string()});
    return run.exitCode != 0 || !run.err.empty();
}

} // namespace

TEST(PhotoAnalysisOfRealImages, DamageGivesFindingsAndTheReferenceToolAgrees)
{
    // A missing tool fails the test instead of skipping it, so the comparison with the reference
    // cannot drop out unnoticed.
    for (const char* tool : {"pngcheck", "djpeg"})
        ASSERT_TRUE(HaveProgram(tool)) << tool << " is installed by scripts/install-deps.sh";
    const Damage none = [](ByteBuffer b) { return b; };
    // The same damage gets its kind from the format: 53 bytes after the end are truncated-data in
    // a JPEG but bad-container-index in a BMP, whose header states the file size. Nearly all
    // damage still leaves the result Ok; nosoi.jpg, analyzed without a sample, is the row that
    // expects a code.
    const std::vector<Case> cases = {
        {"intact.jpg", "photo.jpg", none, {}, 0, Judge::Djpeg},
        // Arithmetic coding has no Huffman tables; progressive files many scans.
        {"arithmetic.jpg", "arithmetic.jpg", none, {}, 0, Judge::Djpeg},
        {"progressive.jpg", "progressive.jpg", none, {}, 0, Judge::Djpeg},
        {"before.jpg", "photo.jpg", JunkBefore, {"header-corruption"}, 0, Judge::Djpeg},
        // djpeg stops at the end marker and does not look at what follows.
        {"after.jpg", "photo.jpg", JunkAfter, {"truncated-data"}, 0, Judge::None},
        {"nosoi.jpg", "photo.jpg", ZeroFirst, {"missing-header"}, 20, Judge::Djpeg},
        {"cut.jpg", "photo.jpg", CutTail, {"missing-footer", "truncated-data"}, 0, Judge::Djpeg},
        {"intact.png", "photo.png", none, {}, 0, Judge::Pngcheck},
        {"before.png", "photo.png", JunkBefore, {"header-corruption"}, 0, Judge::Pngcheck},
        // Cut inside the only full IDAT: the chunk runs past the end and is never seen whole.
        {"cut.png", "photo.png", CutTail, {"truncated-data", "truncated-data", "missing-footer"}, 0, Judge::Pngcheck},
        {"ihdr.png", "photo.png", FlipInChunk("IHDR"), {"invalid-checksum"}, 0, Judge::Pngcheck},
        {"text.png", "photo.png", FlipInChunk("tEXt"), {"invalid-checksum"}, 0, Judge::Pngcheck},
        {"short.png", "photo.png", [](ByteBuffer b) { b.resize(19); return b; },
         {"missing-header", "truncated-data", "missing-footer"}, 0, Judge::Pngcheck},
        {"noiend.png", "photo.png", [](ByteBuffer b) { b.resize(b.size() - 12); return b; }, {"missing-footer"}, 0,
         Judge::Pngcheck},
        {"intact.gif", "photo.gif", none, {}, 0, Judge::None},
        {"before.gif", "photo.gif", JunkBefore, {"header-corruption"}, 0, Judge::None},
        {"notrailer.gif", "photo.gif", DropLast, {"missing-footer"}, 0, Judge::None},
        {"cut3b.gif", "photo.gif", GifCutAfterDataByte3B, {"missing-footer", "truncated-data"}, 0, Judge::None},
        {"intact.bmp", "photo.bmp", none, {}, 0, Judge::None},
        {"before.bmp", "photo.bmp", JunkBefore, {"header-corruption"}, 0, Judge::None},
        {"after.bmp", "photo.bmp", JunkAfter, {"bad-container-index"}, 0, Judge::None},
        {"size0.bmp", "photo.bmp", BmpSizeZero, {"bad-container-index"}, 0, Judge::None},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBuffer original = ReadAll(MediaPath(c.source));
        // The damage functions index, pop and shorten without checks, so an empty fixture has to
        // stop the test here.
        ASSERT_FALSE(original.empty());
        const ByteBuffer damaged = c.damage(original);
        const std::filesystem::path path = folder / c.name;
        WriteAll(path, damaged);
        const RepairItemReport report = Analyze(path);
        EXPECT_EQ(Kinds(report), c.kinds);
        EXPECT_EQ(report.result.ok ? 0 : report.result.code, c.code) << report.result.message;
        EXPECT_EQ(report.inputSize, damaged.size());
        EXPECT_FALSE(report.outputWritten);
        EXPECT_EQ(ReadAll(path), damaged) << "the input must stay untouched";
        if (c.judge != Judge::None) {
            // Checked in both directions: damaged files must be flagged, and intact ones must
            // pass, which also shows that the fixture itself is accepted.
            EXPECT_EQ(Flagged(c.judge, path), !c.kinds.empty()) << "reference tool disagrees";
        }
    }
    // One file for each row and nothing else, so analysis left no output beside its input. Names
    // in the table must be unique, or a later row overwrites an earlier one and the count falls
    // short.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), std::ptrdiff_t(cases.size()));
}

TEST(PhotoAnalysisOfRealImages, CrcFindingsNameTheChunkAndItsSeverity)
{
    ScratchFolder folder;
    const ByteBuffer original = ReadAll(MediaPath("photo.png"));
    // The flips are nested, so IHDR is damaged first and tEXt in the result. They touch different
    // chunks and do not disturb each other.
    WriteAll(folder / "both.png", FlipInChunk("tEXt")(FlipInChunk("IHDR")(original)));
    const RepairItemReport report = Analyze(folder / "both.png");
    ASSERT_EQ(report.findings.size(), 2u);
    EXPECT_EQ(report.findings[0].message, "PNG chunk CRC mismatch in IHDR");
    EXPECT_EQ(report.findings[0].severity, FindingSeverity::Warning);
    // The offset is that of the chunk's length field, right after the 8-byte signature; the type
    // name itself stands at 12.
    EXPECT_EQ(report.findings[0].offset, 8u);
    EXPECT_EQ(report.findings[1].message, "PNG chunk CRC mismatch in tEXt");
    EXPECT_EQ(report.findings[1].severity, FindingSeverity::Info);
    EXPECT_DOUBLE_EQ(report.confidence, 0.74);
}

} // namespace
} // namespace photo_analysis_image_test
