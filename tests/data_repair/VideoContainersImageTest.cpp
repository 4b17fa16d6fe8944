// The container repairs over real files made by ffmpeg from one test source
// (TS and M2TS, FLV, Matroska, program stream, MXF, AVI, WMV, raw H.264),
// damaged in the test and judged by ffprobe and ffmpeg: trims give the
// original back byte for byte, repaired files decode without a message, and
// every file that ffmpeg's copy into the same container repairs, we repair
// with at least as many frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "AsfPackets.h"
#include "MediaSupport.h"
#include "VideoRepairFeature.h"
#include "support/RunProgram.h"

namespace video_containers_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

constexpr int kAllFrames = 50;

ByteBuffer Junk(std::size_t n)
{
    ByteBuffer junk(n);
    for (std::size_t i = 0; i < n; ++i)
        junk[i] = std::uint8_t((i * 37 + 11) % 251);
    return junk;
}

ByteBuffer Cat(const ByteBuffer& a, const ByteBuffer& b)
{
    ByteBuffer bytes = a;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return bytes;
}

ByteBuffer Head(const ByteBuffer& bytes, std::size_t n)
{
    return ByteBuffer(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(n, bytes.size())));
}

ByteBuffer From(const ByteBuffer& bytes, std::size_t n)
{
    return ByteBuffer(bytes.begin() + std::ptrdiff_t(n), bytes.end());
}

// One decode of every stream: the video frames decoded (-1 when the file
// cannot be read or they cannot be counted) and whether the decoders said
// nothing.
struct Decode {
    int frames = -1;
    bool silent = false;
};

// Whether ffmpeg opens the file and decodes it to the end.
bool Opens(const fs::path& path)
{
    return RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"}).exitCode == 0;
}

Decode Judge(const fs::path& path)
{
    const ProgramRun run = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                       "stream=codec_type,nb_read_frames", "-of", "csv=p=0", path.string()});
    Decode decode;
    decode.silent = run.exitCode == 0 && run.err.empty();
    const std::size_t video = run.out.find("video,");
    if (run.exitCode == 0 && video != std::string::npos) {
        try {
            decode.frames = std::stoi(run.out.substr(video + 6));
        } catch (...) {
        }
    }
    return decode;
}

int CountFrames(const fs::path& path)
{
    return Judge(path).frames;
}

// ffmpeg's options that write the same container as the file's extension.
std::vector<std::string> PeerFormat(const std::string& extension)
{
    static const std::map<std::string, std::vector<std::string>> formats = {
        {".rsv", {"-f", "h264"}},
        {".m2ts", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
        {".mpg", {"-f", "vob"}},
        {".wmv", {"-f", "asf"}},
    };
    const auto it = formats.find(extension);
    return it == formats.end() ? std::vector<std::string>{} : it->second;
}

class VideoContainerMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe"))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    fs::path Damaged(const std::string& name, const ByteBuffer& bytes)
    {
        WriteAll(folder / name, bytes);
        return folder / name;
    }
    RepairItemReport Repair(const fs::path& input, const fs::path& sample = {})
    {
        const ByteBuffer before = ReadAll(input);
        RepairOptions options;
        options.input.path = input.string();
        options.sample.path = sample.string();
        options.mode = RepairMode::Quick;
        options.outputDirectory = (folder / "out").string();
        RepairItemReport report = VideoRepairFeature().Repair(options, nullptr);
        EXPECT_EQ(ReadAll(input), before) << input;
        return report;
    }
    // Frames of ffmpeg's copy into the same container; -1 when it fails.
    int PeerFrames(const fs::path& input)
    {
        const fs::path out = folder / "peer" / input.filename();
        fs::create_directories(out.parent_path());
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", input.string(), "-c", "copy"};
        for (const std::string& arg : PeerFormat(input.extension().string()))
            args.push_back(arg);
        args.push_back(out.string());
        return RunProgram(args).exitCode == 0 ? CountFrames(out) : -1;
    }
    ScratchFolder folder;
};

// The bytes from the first ASF data packet on (the header region removed).
std::size_t AsfFirstPacket(const ByteBuffer& wmv)
{
    return InspectAsfPackets(wmv, FindAsfStart(wmv), nullptr, false).firstPacketOffset;
}

} // namespace

TEST_F(VideoContainerMedia, TrimsGiveTheOriginalBack)
{
    const struct {
        const char* name;
        const char* original;
        ByteBuffer damaged;
    } cases[] = {
        {"front.mkv", "clip.mkv", Cat(Junk(333), ReadAll(MediaPath("clip.mkv")))},
        {"front.mxf", "clip.mxf", Cat(Junk(333), ReadAll(MediaPath("clip.mxf")))},
        {"front.ts", "clip.ts", Cat(Junk(333), ReadAll(MediaPath("clip.ts")))},
        {"front.m2ts", "clip.m2ts", Cat(Junk(333), ReadAll(MediaPath("clip.m2ts")))},
        {"front.wmv", "clip.wmv", Cat(Junk(333), ReadAll(MediaPath("clip.wmv")))},
        {"front-frag.mp4", "clip-frag.mp4", Cat(Junk(333), ReadAll(MediaPath("clip-frag.mp4")))},
        {"front.avi", "clip.avi", Cat(Junk(333), ReadAll(MediaPath("clip.avi")))},
        {"end.mxf", "clip.mxf", Cat(ReadAll(MediaPath("clip.mxf")), Junk(333))},
        // Behind zeros, an MXF whose essence holds a pack header stays an MXF.
        {"zeros.mxf", "mpeg2.mxf", Cat(ByteBuffer(100, 0), ReadAll(MediaPath("mpeg2.mxf")))},
        {"end.ts", "clip.ts", Cat(ReadAll(MediaPath("clip.ts")), Junk(333))},
        {"end.m2ts", "clip.m2ts", Cat(ReadAll(MediaPath("clip.m2ts")), Junk(333))},
        {"end.wmv", "clip.wmv", Cat(ReadAll(MediaPath("clip.wmv")), Junk(333))},
        {"riff.avi", "clip.avi", [] {
             ByteBuffer avi = ReadAll(MediaPath("clip.avi"));
             std::fill_n(avi.begin() + 4, 4, 0);
             return avi;
         }()},
    };
    for (const auto& c : cases) {
        const RepairItemReport report = Repair(Damaged(c.name, c.damaged));
        ASSERT_TRUE(report.result.ok) << c.name << ": " << report.result.message;
        EXPECT_FALSE(report.actions.empty()) << c.name;
        EXPECT_EQ(ReadAll(report.primaryArtifact.path), ReadAll(MediaPath(c.original))) << c.name;
    }
}

TEST_F(VideoContainerMedia, DamagedContainersDecodeSilently)
{
    const ByteBuffer mpg = ReadAll(MediaPath("clip.mpg"));
    const ByteBuffer flv = ReadAll(MediaPath("clip.flv"));
    const ByteBuffer mxf = ReadAll(MediaPath("clip.mxf"));
    const ByteBuffer wmv = ReadAll(MediaPath("clip.wmv"));
    const std::size_t packets = AsfFirstPacket(wmv);
    ASSERT_GT(packets, 0u);
    const ByteBuffer mkv = ReadAll(MediaPath("clip.mkv"));
    const ByteBuffer live = ReadAll(MediaPath("live.mkv"));
    const ByteBuffer avi = ReadAll(MediaPath("clip.avi"));
    const ByteBuffer frag = ReadAll(MediaPath("clip-frag.mp4"));
    const ByteBuffer cuesId = {0x1C, 0x53, 0xBB, 0x6B};
    const std::size_t cues = std::size_t(std::find_end(mkv.begin(), mkv.end(), cuesId.begin(), cuesId.end()) - mkv.begin());
    ASSERT_LT(cues, mkv.size());
    const struct {
        const char* name;
        ByteBuffer damaged;
        int frames; // 0: some, fewer than all
    } cases[] = {
        {"front.mpg", Cat(Junk(333), mpg), kAllFrames},
        {"front.vob", Cat(Junk(333), mpg), kAllFrames},
        {"front.rsv", Cat(Junk(333), ReadAll(MediaPath("clip.rsv"))), kAllFrames},
        {"end.flv", Cat(flv, Junk(333)), kAllFrames},
        {"end.avi", Cat(ReadAll(MediaPath("clip.avi")), Junk(333)), kAllFrames},
        {"cut.flv", Head(flv, flv.size() * 7 / 10), 0},
        {"cut.mxf", Head(mxf, mxf.size() * 7 / 10), 0},
        {"cut.wmv", Head(wmv, packets + 3200 * 20 + 1000), 0},
        {"deleted.wmv", Cat(Head(wmv, packets + 3200 * 10 + 777), From(wmv, packets + 3200 * 10 + 787)), 0},
        // Cut inside a cluster, just before the Cues and inside them: the
        // Segment's size still counts what is gone.
        {"cut.mkv", Head(mkv, mkv.size() * 7 / 10), 0},
        {"cut.webm", Head(mkv, mkv.size() * 7 / 10), 0},
        {"nocues.mkv", Head(mkv, cues), kAllFrames},
        {"cues.mkv", Head(mkv, cues + 20), kAllFrames},
        {"live.mkv", Head(live, live.size() * 7 / 10), 0},
        {"cut.avi", Head(avi, avi.size() * 7 / 10), 0},
        {"cut-frag.mp4", Head(frag, frag.size() * 7 / 10), 0},
        // Bytes overwritten, put in or lost in the middle: the tags or the
        // cluster they fell in are dropped, not handed to the decoder.
        {"zeroed.flv", Cat(Cat(Head(flv, flv.size() / 2), ByteBuffer(4096, 0)), From(flv, flv.size() / 2 + 4096)), 0},
        {"inserted.flv", Cat(Cat(Head(flv, flv.size() / 2), Junk(7)), From(flv, flv.size() / 2)), 0},
        {"deleted.flv", Cat(Head(flv, flv.size() / 2), From(flv, flv.size() / 2 + 100)), 0},
        {"deleted.mkv", Cat(Head(mkv, mkv.size() / 2), From(mkv, mkv.size() / 2 + 100)), 0},
    };
    // The kept part decodes whole either way; frames left out make it partial.
    for (const auto& c : cases) {
        const RepairItemReport report = Repair(Damaged(c.name, c.damaged));
        ASSERT_TRUE(report.result.ok) << c.name << ": " << report.result.message;
        EXPECT_EQ(report.outcome, c.frames == kAllFrames ? RepairOutcome::Repaired : RepairOutcome::Partial) << c.name;
        const Decode decode = Judge(report.primaryArtifact.path);
        EXPECT_TRUE(decode.silent) << c.name;
        const int frames = decode.frames;
        if (c.frames == kAllFrames)
            EXPECT_EQ(frames, kAllFrames) << c.name;
        else
            EXPECT_TRUE(frames > 0 && frames < kAllFrames) << c.name << ": " << frames;
    }
}

// Streams cut at offsets that fall anywhere in a packet, a frame or a
// container's unit, down to their first bytes: never unchanged; repaired only
// when every decoder is silent and no frame is lost; partial only with an
// output ffmpeg opens and decodes frames from; failed with no output. A cut
// program stream hands its decoder whole pictures only.
TEST_F(VideoContainerMedia, CutStreamsAreJudgedByTheirDecode)
{
    struct Cut {
        std::string name;
        ByteBuffer damaged;
    };
    std::vector<Cut> cuts;
    for (const char* name :
         {"clip.ts", "clip.m2ts", "clip.mpg", "clip.avi", "clip.flv", "clip.mkv", "clip.wmv", "clip.mxf",
          "clip-frag.mp4"}) {
        const ByteBuffer bytes = ReadAll(MediaPath(name));
        const std::string extension = fs::path(name).extension().string();
        for (const int percent : {1, 2, 4, 9, 23, 37, 51, 64, 77, 93})
            cuts.push_back({"cut" + std::to_string(percent) + extension,
                            Head(bytes, bytes.size() * std::size_t(percent) / 100 + std::size_t(percent) * 7)});
        for (const std::size_t head : {16, 200, 600})
            cuts.push_back({"head" + std::to_string(head) + extension, Head(bytes, head)});
    }
    // Cut at a packet's end: only the lengths the PES headers declare show it.
    const ByteBuffer ts = ReadAll(MediaPath("clip.ts"));
    cuts.push_back({"packet.ts", Head(ts, 188 * (ts.size() / 188 * 2 / 3))});
    const ByteBuffer m2ts = ReadAll(MediaPath("clip.m2ts"));
    cuts.push_back({"packet.m2ts", Head(m2ts, 192 * (m2ts.size() / 192 * 2 / 3))});
    // Cut between two whole packs: only the last picture shows it.
    const ByteBuffer mpg = ReadAll(MediaPath("clip.mpg"));
    for (const std::size_t share : {3, 2})
        cuts.push_back({"pack" + std::to_string(share) + ".mpg", Head(mpg, 2048 * (mpg.size() / 2048 / share))});
    for (const Cut& cut : cuts) {
        const RepairItemReport report = Repair(Damaged(cut.name, cut.damaged));
        EXPECT_NE(report.outcome, RepairOutcome::Unchanged) << cut.name;
        if (report.outcome == RepairOutcome::Failed) {
            EXPECT_FALSE(report.outputWritten) << cut.name;
            continue;
        }
        ASSERT_TRUE(report.outputWritten) << cut.name << ": " << report.result.message;
        const Decode decode = Judge(report.primaryArtifact.path);
        // An ASF or MXF cut in its first packets may keep sound before the
        // first whole picture: it opens and decodes.
        const std::string extension = fs::path(cut.name).extension().string();
        if (extension != ".wmv" && extension != ".mxf")
            EXPECT_GT(decode.frames, 0) << cut.name;
        else if (decode.frames <= 0)
            EXPECT_TRUE(Opens(report.primaryArtifact.path)) << cut.name;
        if (report.outcome == RepairOutcome::Repaired) {
            EXPECT_TRUE(decode.silent) << cut.name;
            EXPECT_EQ(decode.frames, kAllFrames) << cut.name;
        }
        if (extension == ".mpg")
            EXPECT_TRUE(decode.silent) << cut.name;
    }
}

TEST_F(VideoContainerMedia, LostAsfHeaderIsBorrowedFromASampleRecording)
{
    const ByteBuffer wmv = ReadAll(MediaPath("clip.wmv"));
    const std::size_t packets = AsfFirstPacket(wmv);
    const fs::path sample = MediaPath("clip-sample.wmv");
    const ByteBuffer sampleBytes = ReadAll(sample);
    // Cut at the Data Object: every packet survives.
    const RepairItemReport whole = Repair(Damaged("headerless.wmv", From(wmv, packets - 50)), sample);
    ASSERT_TRUE(whole.result.ok) << whole.result.message;
    EXPECT_TRUE(whole.sampleUsed);
    const Decode decode = Judge(whole.primaryArtifact.path);
    EXPECT_EQ(decode.frames, kAllFrames);
    EXPECT_TRUE(decode.silent);
    // Cut inside the third packet: the packets behind it play.
    const RepairItemReport part = Repair(Damaged("part.wmv", From(wmv, packets + 3200 * 2 + 123)), sample);
    ASSERT_TRUE(part.result.ok) << part.result.message;
    const int frames = CountFrames(part.primaryArtifact.path);
    EXPECT_TRUE(frames > 0 && frames < kAllFrames) << frames;
    EXPECT_EQ(ReadAll(sample), sampleBytes);

    const RepairItemReport alone = Repair(Damaged("alone.wmv", From(wmv, packets - 50)));
    EXPECT_EQ(alone.result.code, 39);
    EXPECT_FALSE(alone.outputWritten);
}

// Junk in front or behind comes back as the original or decodes whole (the
// tests above); cuts and cleared sync bytes are where the two can differ.
TEST_F(VideoContainerMedia, RepairsEveryFileThePeerRepairs)
{
    std::vector<fs::path> inputs;
    // ASF keeps whole packets only: a packet cut by the end of the file is
    // dropped, where the copy keeps the frames lying whole inside it.
    for (const char* name : {"clip.ts", "clip.flv", "clip.mkv", "clip.mpg", "clip.mxf", "clip.avi", "clip.rsv"}) {
        const ByteBuffer bytes = ReadAll(MediaPath(name));
        inputs.push_back(Damaged(std::string("cut") + fs::path(name).extension().string(),
                                 Head(bytes, bytes.size() * 7 / 10)));
    }
    for (const char* name : {"clip.ts", "clip.m2ts"}) {
        ByteBuffer bytes = ReadAll(MediaPath(name));
        const std::size_t n = fs::path(name).extension() == ".ts" ? 188 : 192;
        for (std::size_t k = 5; k < bytes.size() / n; k += 17)
            bytes[k * n + (n == 192 ? 4 : 0)] = 0;
        inputs.push_back(Damaged(std::string("sync") + fs::path(name).extension().string(), bytes));
    }
    for (const fs::path& input : inputs) {
        const int peer = PeerFrames(input);
        if (peer <= 0)
            continue;
        const RepairItemReport report = Repair(input);
        ASSERT_TRUE(report.result.ok) << input << ": " << report.result.message;
        // The copy of a cut program stream keeps the picture the cut fell in,
        // which decodes with errors; ours ends at the picture before it.
        const int cutPicture = input.extension() == ".mpg" ? 1 : 0;
        EXPECT_GE(CountFrames(report.primaryArtifact.path) + cutPicture, peer) << input;
    }
}

TEST_F(VideoContainerMedia, DriverRepairsEveryContainer)
{
    fs::create_directories(folder / "in");
    for (const char* name : {"clip.ts", "clip.m2ts", "clip.flv", "clip.mkv", "clip.mpg", "clip.mxf", "clip.avi",
                             "clip.wmv", "clip.rsv", "clip-frag.mp4"})
        WriteAll(folder / "in" / (std::string("front-") + name), Cat(Junk(333), ReadAll(MediaPath(name))));
    fs::remove(folder / "in/front-clip.avi"); // AVI and FLV are recognised only by their first bytes
    fs::remove(folder / "in/front-clip.flv");
    const ByteBuffer wmv = ReadAll(MediaPath("clip.wmv"));
    WriteAll(folder / "headerless.wmv", From(wmv, AsfFirstPacket(wmv) - 50));
    const ProgramRun run = RunProgram({VEMTRA_REPAIR_FILE, "--out", (folder / "out").string(), (folder / "in").string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("repaired=8 partial=0 unchanged=0 failed=0"), std::string::npos) << run.out;
    const ProgramRun borrowed = RunProgram({VEMTRA_REPAIR_FILE, "--sample", MediaPath("clip-sample.wmv").string(),
                                            "--out", (folder / "out").string(), (folder / "headerless.wmv").string()});
    // Every frame plays, under the sample's stream settings taken on trust.
    EXPECT_EQ(borrowed.exitCode, 1) << borrowed.err;
    EXPECT_EQ(borrowed.out.rfind("partial\t", 0), 0u) << borrowed.out;
    EXPECT_EQ(CountFrames(folder / "out/headerless_repaired.wmv"), kAllFrames);
}

} // namespace
} // namespace video_containers_image_test
