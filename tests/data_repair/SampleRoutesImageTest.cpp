// What sound and video repairs take from a sample: never what the file kept
// of its own, and what they take on trust makes the repair partial. Judged
// by ffprobe's packets and ffmpeg's decoding against the originals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "AudioRepairFeature.h"
#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "VideoRepairFeature.h"
#include "support/RunProgram.h"

namespace sample_routes_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;

// Stream, size and position-free listing of every packet: what a player
// reads as the recording's frames.
std::string PacketSizes(const fs::path& path)
{
    return RunProgram({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,size", "-of", "csv=p=0",
                       path.string()})
        .out;
}

bool DecodesSilently(const fs::path& path)
{
    const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"});
    return run.exitCode == 0 && run.err.empty();
}

ByteBuffer DataChunk(const ByteBuffer& wav)
{
    const std::uint64_t at = binary::FindBytes(wav, ByteBuffer{'d', 'a', 't', 'a'}, 12);
    if (at == binary::npos)
        return {};
    const std::uint64_t size = binary::ReadLe32(wav, at + 4);
    return ByteBuffer(wav.begin() + std::ptrdiff_t(at + 8),
                      wav.begin() + std::ptrdiff_t(std::min<std::uint64_t>(at + 8 + size, wav.size())));
}

// One stsz entry of the track whose sample entry is named entry moved by
// five bytes into the next: the same byte total, frames cut elsewhere.
ByteBuffer BoundaryMoved(ByteBuffer movie, const std::string& entry)
{
    const std::string sizes = "stsz";
    const auto track = std::search(movie.begin(), movie.end(), entry.begin(), entry.end());
    const auto table = std::search(track, movie.end(), sizes.begin(), sizes.end());
    const std::uint64_t first = std::uint64_t(table - movie.begin()) + 16;
    if (track == movie.end() || first + 8 > movie.size())
        return {};
    const std::uint32_t a = binary::ReadBe32(movie, first), b = binary::ReadBe32(movie, first + 4);
    binary::OverwriteBe32(&movie, first, a - 5);
    binary::OverwriteBe32(&movie, first + 4, b + 5);
    return movie;
}

class SampleRoutes : public ::testing::Test {
protected:
    RepairItemReport Repair(const std::function<RepairItemReport(const RepairOptions&)>& feature,
                            const std::string& name, const ByteBuffer& input, const fs::path& sample)
    {
        WriteAll(folder_ / name, input);
        RepairOptions options;
        options.input.path = (folder_ / name).string();
        options.sample.path = sample.string();
        options.mode = RepairMode::Advanced;
        options.outputDirectory = (folder_ / "out").string();
        options.overwrite = true;
        const RepairItemReport report = feature(options);
        EXPECT_EQ(ReadAll(folder_ / name), input) << "the input stays untouched";
        return report;
    }

    fs::path Tone(const std::string& name, int rate, int channels, const std::string& format, int frequency)
    {
        const fs::path path = folder_ / name;
        EXPECT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" +
                                  std::to_string(rate) + ":duration=1",
                              "-ac", std::to_string(channels), "-c:a", format, "-fflags", "+bitexact", path.string()})
                      .exitCode,
                  0);
        return path;
    }

    ScratchFolder folder_;
};

// A WAV's sound data reads under any format chunk without an error: one
// taken from a sample, of the same settings or not, is a guess.
TEST_F(SampleRoutes, AWavFormatChunkFromASampleIsAGuess)
{
    const ByteBuffer original = ReadAll(Tone("original.wav", 44100, 2, "pcm_s16le", 440));
    ByteBuffer damaged = original;
    const std::uint64_t fmt = binary::FindBytes(damaged, ByteBuffer{'f', 'm', 't', ' '}, 12);
    ASSERT_NE(fmt, binary::npos);
    std::fill_n(damaged.begin() + std::ptrdiff_t(fmt), 4, 'x');
    const std::vector<fs::path> samples = {
        Tone("same.wav", 44100, 2, "pcm_s16le", 300),  Tone("slower.wav", 22050, 2, "pcm_s16le", 300),
        Tone("mono.wav", 44100, 1, "pcm_s16le", 300),  Tone("faster.wav", 48000, 2, "pcm_s16le", 300),
        Tone("wider.wav", 44100, 2, "pcm_s24le", 300),
    };
    const auto audio = [](const RepairOptions& o) { return features::AudioRepairFeature().Repair(o, nullptr); };
    for (const fs::path& sample : samples) {
        SCOPED_TRACE(sample.filename().string());
        const RepairItemReport report = Repair(audio, "lost-format.wav", damaged, sample);
        ASSERT_TRUE(report.outputWritten) << report.result.message;
        EXPECT_TRUE(report.sampleUsed);
        EXPECT_EQ(report.outcome, RepairOutcome::Partial);
        EXPECT_NE(std::find_if(report.limitations.begin(), report.limitations.end(),
                               [](const std::string& said) {
                                   return said.rfind("format chunk taken from the sample: ", 0) == 0;
                               }),
                  report.limitations.end());
        const ByteBuffer output = ReadAll(report.primaryArtifact.path);
        EXPECT_EQ(DataChunk(output), DataChunk(original)) << "only the original's sound is kept";
        EXPECT_TRUE(DecodesSilently(report.primaryArtifact.path));
    }
}

// A file whose own index survived keeps it in every mode: a sample's index of
// the same byte total (the same recording with one boundary moved, or the
// same recording itself) never stands in for it.
TEST_F(SampleRoutes, AFilesOwnIndexStaysWhateverTheSample)
{
    struct Movie {
        const char* name;
        const char* sample;
        const char* moved; // the sample entry of the track whose boundary is moved
        std::function<RepairItemReport(const RepairOptions&)> feature;
    };
    const auto video = [](const RepairOptions& o) { return features::VideoRepairFeature().Repair(o, nullptr); };
    const auto audio = [](const RepairOptions& o) { return features::AudioRepairFeature().Repair(o, nullptr); };
    const std::vector<Movie> movies = {
        {"av.mp4", "av-sample.mp4", "avc1", video},
        {"av.mp4", "av-sample.mp4", "mp4a", video},
        {"tune.m4a", "tune.m4a", "mp4a", audio},
    };
    for (const Movie& movie : movies) {
        const ByteBuffer original = ReadAll(MediaPath(movie.name));
        ASSERT_FALSE(original.empty()) << movie.name;
        const std::string packets = PacketSizes(MediaPath(movie.name));
        const ByteBuffer moved = BoundaryMoved(ReadAll(MediaPath(movie.sample)), movie.moved);
        ASSERT_FALSE(moved.empty()) << movie.name << " " << movie.moved;
        const fs::path movedPath = folder_ / (std::string("moved-") + movie.moved + "-" + movie.sample);
        WriteAll(movedPath, moved);
        ByteBuffer junkFirst(64, 0x5A);
        binary::AppendBytes(&junkFirst, original);
        for (const ByteBuffer& input : {original, junkFirst}) {
            for (const fs::path& sample : {fs::path(MediaPath(movie.sample)), movedPath}) {
                SCOPED_TRACE(std::string(movie.name) + (input.size() > original.size() ? " behind junk" : "") +
                             ", sample " + sample.filename().string());
                const RepairItemReport report =
                    Repair(movie.feature, std::string("own-") + movie.name, input, sample);
                ASSERT_TRUE(report.outputWritten) << report.result.message;
                EXPECT_TRUE(std::none_of(report.actions.begin(), report.actions.end(), [](const RepairAction& a) {
                    return a.id == "borrow-sample-moov" || a.id == "borrow-m4a-moov";
                }));
                EXPECT_EQ(PacketSizes(report.primaryArtifact.path), packets) << "the frames are the file's own";
                EXPECT_TRUE(DecodesSilently(report.primaryArtifact.path));
                EXPECT_NE(report.outcome, RepairOutcome::Failed);
            }
        }
    }
}

} // namespace
} // namespace sample_routes_image_test
