// Camera RAW and TIFF repair on real containers: an ImageMagick TIFF that lost
// its first bytes and an ISO base media file from ffmpeg renamed .cr3.
#include <gtest/gtest.h>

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
