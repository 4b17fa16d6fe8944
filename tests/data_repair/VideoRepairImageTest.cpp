// The video repair over real H.264 + AAC files made by ffmpeg, damaged in the
// test and judged by ffprobe and ffmpeg: the repaired file decodes without a
// message, with every frame or with the surviving prefix.
#include <gtest/gtest.h>

#include <sstream>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "Mp4Atom.h"
#include "VideoRepairFeature.h"
#include "support/RunProgram.h"

namespace video_repair_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

// Whole repairs must give back exactly this many frames; cut or overwritten files must give fewer.
constexpr int kAllFrames = 20;

// Decoded video frames, or -1 when ffprobe cannot read the file.
int CountFrames(const fs::path& path)
{
    const ProgramRun run = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
    if (run.exitCode != 0)
        return -1;
    // std::stoi stops at the line end after the number, but throws when ffprobe printed no digits,
    // as for a file without a video stream. That counts as unreadable too.
    try {
        return std::stoi(run.out);
    } catch (...) {
        return -1;
    }
}

// ffmpeg decodes the whole file and says nothing.
bool DecodesSilently(const fs::path& path)
{
    const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"});
    // The exit code alone is not enough: ffmpeg can conceal broken frames and still exit with 0.
    // With "-v error" stderr holds only errors, so an empty stderr is the stricter half of the
    // check.
    return run.exitCode == 0 && run.err.empty();
}

// The byte range of one coded video packet; pos counts from the start of the file, so it can index
// the file's bytes directly.
struct Packet {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
};

std::vector<Packet> VideoPackets(const fs::path& path)
{
    const ProgramRun run = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "packet=pos,size", "-of", "default=nw=1", path.string()});
    std::vector<Packet> packets;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // ffprobe prints one key per line, and size comes before pos within a packet. So a size
        // line opens a new entry and the pos line that follows fills the latest one; swapping the
        // two branches' roles would pair positions with the wrong sizes.
        if (line.rfind("size=", 0) == 0) {
            packets.emplace_back();
            packets.back().size = std::stoull(line.substr(5));
        } else if (line.rfind("pos=", 0) == 0 && !packets.empty()) {
            packets.back().pos = std::stoull(line.substr(4));
        }
    }
    return packets;
}

// Keeps file order, so comparing the result checks the layout as well as which atoms are there.
std::vector<std::string> TopTypes(const fs::path& path)
{
    std::vector<std::string> types;
    for (const Atom& atom : ParseTopAtoms(ReadAll(path)))
        types.push_back(atom.type);
    return types;
}

class VideoRepairMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without the tools
        // reports skipped tests, not failures.
        if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe"))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    fs::path Damaged(const std::string& name, const ByteBuffer& bytes)
    {
        WriteAll(folder / name, bytes);
        return folder / name;
    }
    // An empty sample path means that no sample is given. The "out" folder is only named here, not
    // created, which lets tests take its absence as proof that nothing was written.
    RepairItemReport Repair(const fs::path& input, RepairMode mode = RepairMode::Quick, const fs::path& sample = {})
    {
        RepairOptions options;
        options.input.path = input.string();
        options.sample.path = sample.string();
        options.mode = mode;
        options.outputDirectory = (folder / "out").string();
        return VideoRepairFeature().Repair(options, nullptr);
    }
    // ffmpeg's remux to fast start, the peer: frames it keeps, -1 when it fails.
    int PeerFrames(const fs::path& input)
    {
        // The prefix keeps ffmpeg from writing over its own input when that lies in the scratch
        // folder, and the kept extension lets ffmpeg choose the container.
        const fs::path out = folder / ("peer-" + input.filename().string());
        const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input.string(), "-c",
                                           "copy", "-movflags", "+faststart", out.string()});
        return run.exitCode == 0 ? CountFrames(out) : -1;
    }
    ScratchFolder folder;
};

// Takes the bytes by value, so the caller's movie stays as it was. Only the four size bytes at the
// start of the atom change; no data moves.
ByteBuffer WithMdatSize(ByteBuffer bytes, std::uint32_t size)
{
    const Atom mdat = FindAtom(ParseTopAtoms(bytes), "mdat");
    binary::OverwriteBe32(&bytes, mdat.offset, size);
    return bytes;
}

} // namespace

// Damaged movies come back whole, in fast-start order; an intact one with its
// moov at the end is a valid file and comes back as it is.
TEST_F(VideoRepairMedia, WholeMovieComesBackAsFastStart)
{
    const ByteBuffer mp4 = ReadAll(MediaPath("av.mp4"));
    // Bytes in front push the whole movie back by 517, so its stored chunk offsets no longer match
    // the file until the prefix is gone.
    ByteBuffer junk(517, 0x47);
    junk.insert(junk.end(), mp4.begin(), mp4.end());
    ByteBuffer zeroFtyp = mp4;
    // Zeroed in place, not erased: the atoms behind it keep their positions and the chunk offsets
    // stay right.
    std::fill_n(zeroFtyp.begin(), FindAtom(ParseTopAtoms(mp4), "ftyp").size, 0);
    // Each case pairs one kind of damage with the action that must come first. The size 0xFFFFFFF0
    // reaches far past the end of the file, so the mdat covers the moov that follows it.
    const struct {
        fs::path input;
        std::string firstAction;
    } cases[] = {
        {Damaged("junk.mp4", junk), "trim-mp4-prefix"},
        {Damaged("zeroftyp.mp4", zeroFtyp), "inject-ftyp"},
        {Damaged("swallowed.mp4", WithMdatSize(mp4, 0xFFFFFFF0)), "split-clamped-mdat"},
    };
    for (const auto& c : cases) {
        const ByteBuffer before = ReadAll(c.input);
        const RepairItemReport report = Repair(c.input);
        ASSERT_TRUE(report.result.ok) << c.input << ": " << report.result.message;
        // front() and back() on an empty vector are undefined, so this must stop the test before
        // they are called.
        ASSERT_FALSE(report.actions.empty());
        EXPECT_EQ(report.actions.front().id, c.firstAction) << c.input;
        EXPECT_EQ(report.actions.back().id, "fast-start-reorder") << c.input;
        const fs::path out = report.primaryArtifact.path;
        EXPECT_EQ(out.extension(), c.input.extension());
        EXPECT_EQ(TopTypes(out), (std::vector<std::string>{"ftyp", "moov", "mdat"})) << c.input;
        EXPECT_EQ(CountFrames(out), kAllFrames) << c.input;
        EXPECT_TRUE(DecodesSilently(out)) << c.input;
        // The repair writes a new file; the damaged input must keep its bytes.
        EXPECT_EQ(ReadAll(c.input), before);
    }
    for (const char* name : {"av.mp4", "av.mov"}) {
        const RepairItemReport report = Repair(MediaPath(name));
        ASSERT_TRUE(report.result.ok) << name << ": " << report.result.message;
        EXPECT_TRUE(report.actions.empty()) << name;
        EXPECT_EQ(report.outcome, RepairOutcome::Unchanged) << name;
        EXPECT_EQ(ReadAll(report.primaryArtifact.path), ReadAll(MediaPath(name))) << name;
    }
}

TEST_F(VideoRepairMedia, CutFastStartFileKeepsItsPlayablePrefix)
{
    ByteBuffer cut = ReadAll(MediaPath("av-fast.mp4"));
    // The moov of a fast-start file lies before the media data, so the index survives and only
    // late samples are lost. Multiplying first matters in integer arithmetic: 1000 bytes become
    // 600, while 6 / 10 on its own would be 0.
    cut.resize(cut.size() * 6 / 10);
    const fs::path input = Damaged("cut.mp4", cut);
    const RepairItemReport report = Repair(input);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(report.actions.front().id, "truncate-corrupt-video-prefix");
    const int frames = CountFrames(report.primaryArtifact.path);
    // The lower bound also rejects the -1 that CountFrames gives for an unreadable file.
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, kAllFrames);
    EXPECT_TRUE(DecodesSilently(report.primaryArtifact.path));
}

TEST_F(VideoRepairMedia, OverwrittenVideoSampleEndsThePrefix)
{
    const fs::path source = MediaPath("av-fast.mp4");
    const std::vector<Packet> packets = VideoPackets(source);
    // Guards the access to packets[6] below, and ties the fixture to kAllFrames.
    ASSERT_EQ(packets.size(), std::size_t(kAllFrames));
    ByteBuffer bytes = ReadAll(source);
    // Index 6 is the seventh packet. Its bytes are overwritten but its length stays, so the index
    // still fits the file and only the content shows the damage.
    std::fill_n(bytes.begin() + std::ptrdiff_t(packets[6].pos), packets[6].size, 0xFF);
    const RepairItemReport report = Repair(Damaged("broken.mp4", bytes));
    ASSERT_TRUE(report.result.ok) << report.result.message;
    ASSERT_FALSE(report.actions.empty());
    EXPECT_EQ(report.actions.front().id, "truncate-corrupt-video-prefix");
    // The action names the first broken sample counting from 1: 7 here, which leaves the 6 frames
    // expected below.
    EXPECT_EQ(report.actions.front().value, 7u);
    EXPECT_EQ(CountFrames(report.primaryArtifact.path), 6);
    EXPECT_TRUE(DecodesSilently(report.primaryArtifact.path));
}

TEST_F(VideoRepairMedia, LostMoovIsBorrowedFromASampleRecording)
{
    ByteBuffer bytes = ReadAll(MediaPath("av.mp4"));
    // The moov is the tail of this file, so cutting at its offset removes the index and leaves the
    // media data complete.
    bytes.resize(FindAtom(ParseTopAtoms(bytes), "moov").offset);
    const fs::path input = Damaged("lost.mp4", bytes);
    const ByteBuffer sample = ReadAll(MediaPath("av-sample.mp4"));
    for (RepairMode mode : {RepairMode::Quick, RepairMode::Advanced}) {
        const RepairItemReport report = Repair(input, mode, MediaPath("av-sample.mp4"));
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_TRUE(report.sampleUsed);
        EXPECT_EQ(CountFrames(report.primaryArtifact.path), kAllFrames);
        EXPECT_TRUE(DecodesSilently(report.primaryArtifact.path));
    }
    EXPECT_EQ(ReadAll(MediaPath("av-sample.mp4")), sample);

    // A recording of other length with the same settings: its index names
    // other samples, so laid over this media data it would cut every frame
    // in the wrong place.
    const fs::path other = folder / "other.mp4";
    // Three seconds at 10 frames per second give 30 video frames, against the 20 of the lost
    // movie.
    const ProgramRun made = RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset",
         "veryfast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", other.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The same recording with one AAC frame boundary of its index moved:
    // the same byte total, audio frames cut in the wrong place.
    ByteBuffer moved = ReadAll(MediaPath("av-sample.mp4"));
    const std::string audioEntry = "mp4a", sizes = "stsz";
    // The search for the size table starts at the audio sample entry, because a search from the
    // front could find the video track's table first. From the type name, 4 bytes of name, 4 of
    // version and flags, 4 of common size and 4 of count make the 16 that lead to the first entry.
    const auto entry = std::search(moved.begin(), moved.end(), audioEntry.begin(), audioEntry.end());
    const std::uint64_t table =
        std::uint64_t(std::search(entry, moved.end(), sizes.begin(), sizes.end()) - moved.begin()) + 16;
    // A failed search returns the end of the buffer, which puts table past it, so this also
    // catches a missing name.
    ASSERT_LT(table + 8, moved.size());
    // Sizes of 200 and 210 would become 195 and 215: the sum stays 410, so a check of the total
    // alone would not notice the misfit.
    binary::OverwriteBe32(&moved, table, binary::ReadBe32(moved, table) - 5);
    binary::OverwriteBe32(&moved, table + 4, binary::ReadBe32(moved, table + 4) + 5);
    WriteAll(folder / "moved.mp4", moved);
    for (const fs::path& misfit : {other, folder / "moved.mp4"}) {
        for (RepairMode mode : {RepairMode::Quick, RepairMode::Advanced}) {
            SCOPED_TRACE(misfit.filename().string());
            // Clears what an earlier round may have left, so that the check for the folder's
            // absence speaks of this run alone.
            fs::remove_all(folder / "out");
            const RepairItemReport report = Repair(input, mode, misfit);
            EXPECT_FALSE(report.result.ok);
            EXPECT_NE(report.result.message.find("does not fit"), std::string::npos) << report.result.message;
            EXPECT_FALSE(report.outputWritten);
            EXPECT_FALSE(fs::exists(folder / "out"));
        }
    }
}

TEST_F(VideoRepairMedia, RepairsEveryFileThePeerRepairs)
{
    const ByteBuffer mp4 = ReadAll(MediaPath("av.mp4"));
    ByteBuffer fast = ReadAll(MediaPath("av-fast.mp4"));
    ByteBuffer junk(64, 0);
    junk.insert(junk.end(), mp4.begin(), mp4.end());
    ByteBuffer cut = fast;
    cut.resize(cut.size() * 6 / 10);
    ByteBuffer noMoov = mp4;
    noMoov.resize(FindAtom(ParseTopAtoms(mp4), "moov").offset);
    const fs::path inputs[] = {MediaPath("av.mp4"), MediaPath("av.mov"), MediaPath("av-fast.mp4"),
                               Damaged("junk.mp4", junk), Damaged("swallowed.mp4", WithMdatSize(mp4, 0xFFFFFFF0)),
                               Damaged("cut.mp4", cut), Damaged("nomoov.mp4", noMoov)};
    for (const fs::path& input : inputs) {
        const int peer = PeerFrames(input);
        // Files that ffmpeg cannot remux, or from which it keeps no frame, set no bar to compare
        // with.
        if (peer <= 0)
            continue;
        const RepairItemReport report = Repair(input);
        ASSERT_TRUE(report.result.ok) << input << ": " << report.result.message;
        // At least as many frames, not the same number: the repair may keep more than the peer
        // does.
        EXPECT_GE(CountFrames(report.primaryArtifact.path), peer) << input;
    }
}

} // namespace
} // namespace video_repair_image_test
