// What a sample may lend a JPEG whose header segments were wiped, judged
// over pictures made by cjpeg in the test: a repair is "repaired" only when
// djpeg decodes the original's pixels from it, a partial one names what it
// took from the sample on trust, and the file's own intact segments are in
// the output as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "PhotoRepairFeature.h"
#include "support/RunProgram.h"

namespace jpeg_sample_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;
using data_repair::features::PhotoRepairFeature;

struct Picture {
    int width;
    int height;
    std::string sampling;
    std::vector<std::string> coding; // further cjpeg arguments

    std::string Name() const
    {
        std::string name = std::to_string(width) + "x" + std::to_string(height) + "-" + sampling;
        for (const std::string& argument : coding)
            name += argument;
        return name;
    }
};

// One marker segment of a header, as the file holds it.
struct Segment {
    std::uint8_t code;
    std::uint64_t offset;
    std::uint64_t size;
};

std::vector<Segment> HeaderSegments(const ByteBuffer& jpeg)
{
    std::vector<Segment> segments;
    for (std::uint64_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const std::uint64_t size = 2 + binary::ReadBe16(jpeg, at + 2);
        segments.push_back({jpeg[at + 1], at, size});
        if (jpeg[at + 1] == 0xDA)
            break;
        at += size;
    }
    return segments;
}

ByteBuffer SegmentBytes(const ByteBuffer& jpeg, const Segment& s)
{
    return ByteBuffer(jpeg.begin() + std::ptrdiff_t(s.offset), jpeg.begin() + std::ptrdiff_t(s.offset + s.size));
}

bool IsFrame(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// What a damage wipes (fills with zeros in place): segments of these kinds,
// or only the first of them.
struct Damage {
    std::string name;
    std::set<std::uint8_t> codes;
    bool firstOnly = false;
};

bool Wiped(const Damage& damage, const std::vector<Segment>& segments, std::size_t index)
{
    const std::uint8_t code = segments[index].code;
    const std::uint8_t kind = IsFrame(code) ? 0xC0 : code;
    if (!damage.codes.count(kind))
        return false;
    if (!damage.firstOnly)
        return true;
    for (std::size_t i = 0; i < index; ++i)
        if ((IsFrame(segments[i].code) ? 0xC0 : segments[i].code) == kind)
            return false;
    return true;
}

class JpegSample : public ::testing::Test {
protected:
    fs::path MakeJpeg(const Picture& picture, int seed, int width, int height)
    {
        const std::string stem = picture.Name() + "-" + std::to_string(seed) + "-" + std::to_string(width) + "x" +
                                 std::to_string(height);
        const fs::path pixels = folder_ / (stem + ".ppm"), jpeg = folder_ / (stem + ".jpg");
        if (fs::exists(jpeg))
            return jpeg;
        EXPECT_EQ(RunProgram({"convert", "-seed", std::to_string(seed), "-size",
                              std::to_string(width) + "x" + std::to_string(height), "plasma:orange-navy", "-depth",
                              "8", pixels.string()})
                      .exitCode,
                  0);
        std::vector<std::string> cjpeg = {"cjpeg", "-quality", "85", "-sample", picture.sampling};
        cjpeg.insert(cjpeg.end(), picture.coding.begin(), picture.coding.end());
        cjpeg.insert(cjpeg.end(), {"-outfile", jpeg.string(), pixels.string()});
        EXPECT_EQ(RunProgram(cjpeg).exitCode, 0);
        return jpeg;
    }

    RepairItemReport Repair(const ByteBuffer& damaged, const fs::path& sample)
    {
        WriteAll(folder_ / "damaged.jpg", damaged);
        RepairOptions options;
        options.input.path = (folder_ / "damaged.jpg").string();
        options.sample.path = sample.string();
        options.mode = RepairMode::Advanced;
        options.outputDirectory = (folder_ / "out").string();
        options.overwrite = true;
        return PhotoRepairFeature().Repair(options, nullptr);
    }

    ScratchFolder folder_;
};

// djpeg's pixels of a file; empty when it does not decode cleanly.
std::string Pixels(const std::string& path)
{
    const ProgramRun run = RunProgram({"djpeg", "-pnm", path});
    return run.exitCode == 0 && run.err.empty() ? run.out : std::string();
}

bool Says(const RepairItemReport& report, const std::string& start)
{
    return std::any_of(report.limitations.begin(), report.limitations.end(),
                       [&](const std::string& said) { return said.rfind(start, 0) == 0; });
}

bool Holds(const ByteBuffer& bytes, const ByteBuffer& part)
{
    return binary::FindBytes(bytes, part, 0) != binary::npos;
}

const char* const kTablesGuess = "header taken from the sample: ";
const char* const kNeighbourGuess = "the header segment before the damage differs from the sample's";
const char* const kScanGuess = "scan header taken from the sample: ";
const char* const kCodingGuess = "Huffman tables or restart interval taken from the sample do not decode";

// Every header segment kind wiped alone and together, against samples made at
// the same settings but of the same size, the other orientation, another
// width at the same count of MCUs, and another size.
TEST_F(JpegSample, RepairedOnlyWhereTheFileConfirmsWhatTheSampleLent)
{
    const std::vector<Picture> pictures = {
        {1024, 768, "2x2", {}},
        {256, 192, "2x2", {}},
        {192, 256, "2x2", {}},
        {256, 192, "1x1", {}},
        {256, 192, "2x1", {"-restart", "1"}},
        {256, 192, "2x2", {"-optimize"}},
    };
    const std::vector<Damage> damages = {
        {"SOF wiped", {0xC0}},
        {"DHT wiped", {0xC4}},
        {"first DHT wiped", {0xC4}, true},
        {"DQT wiped", {0xDB}},
        {"SOF and DHT wiped", {0xC0, 0xC4}},
        {"DQT and DHT wiped", {0xDB, 0xC4}},
        {"DQT and SOF wiped", {0xDB, 0xC0}},
        {"DRI wiped", {0xDD}},
        {"SOS wiped", {0xDA}},
        {"DHT and SOS wiped", {0xC4, 0xDA}},
    };
    std::map<RepairOutcome, int> outcomes;
    for (const Picture& picture : pictures) {
        const fs::path originalPath = MakeJpeg(picture, 31, picture.width, picture.height);
        const ByteBuffer original = ReadAll(originalPath);
        const std::string originalPixels = Pixels(originalPath.string());
        ASSERT_FALSE(originalPixels.empty()) << picture.Name();
        const std::vector<Segment> segments = HeaderSegments(original);
        const int w = picture.width, h = picture.height;
        const std::vector<std::pair<std::string, fs::path>> samples = {
            {"same size", MakeJpeg(picture, 32, w, h)},
            {"other orientation", MakeJpeg(picture, 33, h, w)},
            {"other width, as many MCUs", MakeJpeg(picture, 34, 2 * w, h / 2)},
            {"other size", MakeJpeg(picture, 35, w - 56, h - 40)},
        };
        for (const Damage& damage : damages) {
            ByteBuffer damaged = original;
            std::vector<ByteBuffer> intact, wiped;
            for (std::size_t i = 0; i < segments.size(); ++i) {
                if (Wiped(damage, segments, i)) {
                    wiped.push_back(SegmentBytes(original, segments[i]));
                    std::fill_n(damaged.begin() + std::ptrdiff_t(segments[i].offset), segments[i].size, 0);
                } else {
                    intact.push_back(SegmentBytes(original, segments[i]));
                }
            }
            if (wiped.empty())
                continue;
            const bool frameWiped = damage.codes.count(0xC0) > 0;
            const bool tablesWiped = damage.codes.count(0xDB) > 0;
            const bool scanWiped = damage.codes.count(0xDA) > 0;
            for (const auto& [sampleKind, samplePath] : samples) {
                SCOPED_TRACE(picture.Name() + ", " + damage.name + ", sample of " + sampleKind);
                const RepairItemReport report = Repair(damaged, samplePath);
                ++outcomes[report.outcome];
                EXPECT_EQ(ReadAll(folder_ / "damaged.jpg"), damaged) << "the input stays untouched";
                if (report.outcome == RepairOutcome::Failed) {
                    EXPECT_FALSE(report.outputWritten);
                    continue;
                }
                ASSERT_TRUE(report.outputWritten) << report.result.message;
                const ByteBuffer output = ReadAll(report.primaryArtifact.path);
                const bool originalBack = Pixels(report.primaryArtifact.path) == originalPixels;
                if (report.outcome == RepairOutcome::Repaired)
                    EXPECT_TRUE(originalBack) << "repaired, but djpeg decodes another picture";
                ASSERT_TRUE(report.outcome == RepairOutcome::Repaired || report.outcome == RepairOutcome::Partial);

                // What the sample lent on trust is named.
                const ByteBuffer sampleBytes = ReadAll(samplePath);
                const std::vector<Segment> sampleSegments = HeaderSegments(sampleBytes);
                const auto sampleFrame = std::find_if(sampleSegments.begin(), sampleSegments.end(),
                                                      [](const Segment& s) { return IsFrame(s.code); });
                ASSERT_NE(sampleFrame, sampleSegments.end());
                const std::string sampleSize = std::to_string(binary::ReadBe16(sampleBytes, sampleFrame->offset + 7)) +
                                               "x" + std::to_string(binary::ReadBe16(sampleBytes, sampleFrame->offset + 5));
                EXPECT_EQ(Says(report, "frame taken from the sample (" + sampleSize + "): "), frameWiped);
                if (frameWiped || tablesWiped || scanWiped)
                    EXPECT_EQ(report.outcome, RepairOutcome::Partial);
                if (tablesWiped)
                    EXPECT_TRUE(Says(report, kTablesGuess));
                EXPECT_EQ(Says(report, kScanGuess), scanWiped);
                if (report.outcome == RepairOutcome::Partial)
                    EXPECT_TRUE(frameWiped || tablesWiped || scanWiped || Says(report, kCodingGuess))
                        << "partial without saying what was guessed";

                // The file's own segments stay. A picture the decoder had to
                // read with errors is written again with Huffman tables and
                // a scan header of its own coefficients; its frame and
                // quantisation tables stay all the same.
                const bool recoded = std::any_of(report.actions.begin(), report.actions.end(),
                                                 [](const RepairAction& a) { return a.id == "recode-image-data"; });
                for (const ByteBuffer& segment : intact) {
                    const std::uint8_t code = segment[1];
                    if (recoded && code != 0xDB && !IsFrame(code))
                        continue;
                    EXPECT_TRUE(Holds(output, segment))
                        << "the file's own segment FF " << std::hex << int(code) << " is not in the output";
                }

                // Where only Huffman tables or a restart interval were lost,
                // the data proves or refutes the sample's: the picture is
                // the original exactly when the sample holds what was lost
                // (cjpeg's standard tables are the same at every size; an
                // interval of one MCU row fits a sample of as many MCUs a
                // row; optimised tables are the picture's own).
                if (!frameWiped && !tablesWiped && !scanWiped) {
                    const bool fits = std::all_of(wiped.begin(), wiped.end(), [&](const ByteBuffer& lost) {
                        return Holds(ByteBuffer(sampleBytes.begin(), sampleBytes.begin() + std::ptrdiff_t(
                                                                         sampleSegments.back().offset)),
                                     lost);
                    });
                    EXPECT_EQ(report.outcome, fits ? RepairOutcome::Repaired : RepairOutcome::Partial);
                    EXPECT_EQ(originalBack, fits);
                    if (!fits)
                        EXPECT_TRUE(Says(report, kCodingGuess));
                }
            }
        }

        // A damage that broke the third Huffman table began in the tail of
        // the second: that one still parses, but its codes are not the
        // original's, and a decode can stay in step through them. Only the
        // sample's agreeing with it would vouch for it; these never do.
        std::vector<Segment> tables;
        std::copy_if(segments.begin(), segments.end(), std::back_inserter(tables),
                     [](const Segment& s) { return s.code == 0xC4; });
        ASSERT_GE(tables.size(), 3u);
        ByteBuffer straddled = original;
        std::fill(straddled.begin() + std::ptrdiff_t(tables[1].offset + tables[1].size - 20),
                  straddled.begin() + std::ptrdiff_t(tables[2].offset + 8), 0x55);
        for (const auto& [sampleKind, samplePath] : samples) {
            SCOPED_TRACE(picture.Name() + ", Huffman tables straddled, sample of " + sampleKind);
            const RepairItemReport report = Repair(straddled, samplePath);
            ++outcomes[report.outcome];
            if (!report.outputWritten)
                continue;
            EXPECT_EQ(report.outcome, RepairOutcome::Partial);
            EXPECT_TRUE(Says(report, kNeighbourGuess));
            if (report.outcome == RepairOutcome::Repaired)
                EXPECT_EQ(Pixels(report.primaryArtifact.path), originalPixels);
        }
    }
    EXPECT_GT(outcomes[RepairOutcome::Repaired], 0);
    EXPECT_GT(outcomes[RepairOutcome::Partial], 0);
}

// A photo whose own header survived whole behind a damaged stretch (its
// start lost through the SOI of the EXIF thumbnail in its APP1 segment, that
// segment's length or marker hit, a JFIF marker overwritten): the picture
// comes from its own header, never from the thumbnail's scan or the
// sample's frame; partial all the same, for the metadata lost.
TEST_F(JpegSample, AHeaderWholeBehindTheDamageIsTheFilesOwn)
{
    const ByteBuffer exif = ReadAll(MediaPath("exif.jpg"));
    const std::uint64_t thumbnail = binary::FindBytes(exif, ByteBuffer{0xFF, 0xD8}, 2);
    ASSERT_NE(thumbnail, binary::npos) << "the fixture has an embedded thumbnail";
    ASSERT_EQ(binary::FindBytes(exif, ByteBuffer{0xFF, 0xE1}, 0), 20u);
    const auto edited = [](const ByteBuffer& original, std::uint64_t at, const ByteBuffer& bytes) {
        ByteBuffer damaged = original;
        std::copy(bytes.begin(), bytes.end(), damaged.begin() + std::ptrdiff_t(at));
        return damaged;
    };
    const char* const thumbnailPassed = "the start of the JPEG file was lost with the metadata in it";
    const char* const segmentsLeftOut = "damaged JPEG header segments were left out";
    struct Case {
        std::string name;
        const char* original;
        ByteBuffer damaged;
        const char* said;
    };
    std::vector<Case> cases;
    for (const std::uint64_t lost : {thumbnail + 1, thumbnail + 2, thumbnail + 40})
        cases.push_back({std::to_string(lost) + " bytes lost", "exif.jpg",
                         edited(exif, 0, ByteBuffer(lost, 0)), thumbnailPassed});
    cases.push_back({"APP1 length hit", "exif.jpg", edited(exif, 22, {0x7F, 0x00}), thumbnailPassed});
    cases.push_back({"APP1 marker overwritten", "exif.jpg", edited(exif, 20, ByteBuffer(8, 0x55)), thumbnailPassed});
    cases.push_back({"JFIF marker overwritten", "tables.jpg", edited(ReadAll(MediaPath("tables.jpg")), 2,
                                                                     ByteBuffer(6, 0x55)),
                     segmentsLeftOut});
    for (const Case& c : cases) {
        const std::string originalPixels = Pixels(MediaPath(c.original).string());
        for (const char* sample : {"photo.jpg", "sample.jpg", "norestart.jpg"}) {
            SCOPED_TRACE(c.name + ", sample " + sample);
            const RepairItemReport report = Repair(c.damaged, MediaPath(sample));
            ASSERT_TRUE(report.outputWritten) << report.result.message;
            EXPECT_EQ(Pixels(report.primaryArtifact.path), originalPixels);
            EXPECT_EQ(report.outcome, RepairOutcome::Partial);
            EXPECT_TRUE(Says(report, c.said));
            EXPECT_FALSE(Says(report, "frame taken from the sample"));
            EXPECT_FALSE(report.sampleUsed);
        }
    }
}

} // namespace
} // namespace jpeg_sample_image_test
