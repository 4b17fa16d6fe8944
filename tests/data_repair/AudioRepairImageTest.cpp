// Audio repair over real files made by ffmpeg: each damaged copy is repaired
// and judged by the reference decoders, and compared with what ffmpeg's
// remux and mp3val make of the same damage.
#include <gtest/gtest.h>

#include <functional>

#include "AudioRepairFeature.h"
#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "support/RunProgram.h"

using namespace data_repair;
using namespace repair_test;
namespace fs = std::filesystem;

namespace {

struct Decoded {
    bool silent = false; // decoded with nothing on standard error
    double seconds = 0;
    std::string err;
};

Decoded Decode(const fs::path& path)
{
    const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "s16le", "-ac",
                                       "1", "-ar", "44100", "-"});
    return {run.exitCode == 0 && run.err.empty(), double(run.out.size()) / 2 / 44100, run.err};
}

ByteBuffer Junk(std::size_t size, std::uint32_t seed)
{
    ByteBuffer junk(size);
    for (auto& byte : junk) {
        seed = seed * 1103515245u + 12345u;
        byte = std::uint8_t(seed >> 16);
    }
    return junk;
}

ByteBuffer Cat(ByteBuffer a, const ByteBuffer& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ByteBuffer CutTo(ByteBuffer bytes, double fraction)
{
    bytes.resize(std::size_t(double(bytes.size()) * fraction));
    return bytes;
}

ByteBuffer InsertAt(ByteBuffer bytes, double fraction, const ByteBuffer& what)
{
    bytes.insert(bytes.begin() + std::ptrdiff_t(double(bytes.size()) * fraction), what.begin(), what.end());
    return bytes;
}

std::uint64_t Find(const ByteBuffer& bytes, const std::string& text, std::uint64_t from = 0)
{
    auto it = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), text.begin(), text.end());
    return it == bytes.end() ? kNoPosition : std::uint64_t(it - bytes.begin());
}

// The pages of an Ogg file, by their headers: offset and length.
std::vector<std::pair<std::uint64_t, std::uint64_t>> OggPages(const ByteBuffer& bytes)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pages;
    for (std::uint64_t at = Find(bytes, "OggS"); at != kNoPosition && at + 27 <= bytes.size();) {
        std::uint64_t length = 27 + bytes[at + 26];
        for (std::uint8_t k = 0; k < bytes[at + 26]; ++k)
            length += bytes[at + 27 + k];
        pages.emplace_back(at, length);
        at = Find(bytes, "OggS", at + length);
    }
    return pages;
}

void PutLe32(ByteBuffer* bytes, std::uint64_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = std::uint8_t(value >> (8 * i));
}

struct Damage {
    std::string label;
    std::string source;                                // tune.<ext>
    std::function<ByteBuffer(const ByteBuffer&)> make; // damaged bytes
    double keptFraction;                               // of the original duration, at least
    bool withSample = false;
};

std::vector<Damage> DamageTable()
{
    auto junkBefore = [](const ByteBuffer& b) { return Cat(Junk(777, 1), b); };
    auto junkAfter = [](const ByteBuffer& b) { return Cat(b, Junk(3001, 2)); };
    auto cut = [](const ByteBuffer& b) { return CutTo(b, 0.7); };
    return {
        {"mp3 junk before", "tune.mp3", junkBefore, 1.0},
        {"mp3 tail cut in a frame", "tune.mp3", cut, 0.65},
        {"mp3 junk after", "tune.mp3", junkAfter, 1.0},
        {"mp3 garbage run", "tune.mp3", [](const ByteBuffer& b) { return InsertAt(b, 0.5, Junk(500, 3)); }, 0.95},
        {"aac junk before", "tune.aac", junkBefore, 1.0},
        {"aac tail cut in a frame", "tune.aac", cut, 0.65},
        {"aac junk after", "tune.aac", junkAfter, 1.0},
        {"ogg junk before", "tune.ogg", junkBefore, 1.0},
        {"ogg junk after", "tune.ogg", junkAfter, 1.0},
        {"ogg tail cut in a page", "tune.ogg", cut, 0.4}, // the headers take half the bytes
        {"ogg checksum flipped",
         "tune.ogg",
         [](const ByteBuffer& b) {
             ByteBuffer d = b;
             d[Find(d, "OggS", Find(d, "OggS", Find(d, "OggS", 1) + 1) + 1) + 22] ^= 0x5A;
             return d;
         },
         0.9}, // a page whose checksum fails is dropped: 0.1 s of 2 s
        {"ogg audio byte flipped",
         "tune.ogg",
         [](const ByteBuffer& b) {
             // The last byte of an audio page: its header, lacing and the
             // start of every packet still fit the stream.
             ByteBuffer d = b;
             d[OggPages(d)[5].first + OggPages(d)[5].second - 1] ^= 0x10;
             return d;
         },
         0.9},
        {"flac junk before", "tune.flac", junkBefore, 1.0},
        {"flac last-block flag cleared",
         "tune.flac",
         [](const ByteBuffer& b) {
             // Walk to the block that carries the flag and clear it.
             ByteBuffer d = b;
             std::uint64_t p = 4;
             while (!(d[p] & 0x80))
                 p += 4 + ((std::uint64_t(d[p + 1]) << 16) | (d[p + 2] << 8) | d[p + 3]);
             d[p] &= 0x7F;
             return d;
         },
         1.0},
        {"wav junk before", "tune.wav", junkBefore, 1.0},
        {"wav tail cut", "tune.wav", [](const ByteBuffer& b) { return CutTo(b, 0.5); }, 0.49},
        {"wav RIFF and LIST sizes 0xFFFFFFFF",
         "tune.wav",
         [](const ByteBuffer& b) {
             ByteBuffer d = b;
             for (std::uint64_t at : {std::uint64_t(4), Find(d, "LIST") + 4})
                 for (int i = 0; i < 4; ++i)
                     d[at + i] = 0xFF;
             return d;
         },
         1.0},
        {"wav data ending inside a sample frame",
         "tune.wav",
         [](const ByteBuffer& b) {
             // One byte more of 16-bit audio, its pad byte, and sizes that
             // agree: only the decoder sees the half sample.
             ByteBuffer d = b;
             const std::uint64_t data = Find(d, "data") + 4;
             PutLe32(&d, data, binary::ReadLe32(d, data) + 1);
             PutLe32(&d, 4, binary::ReadLe32(d, 4) + 2);
             d.insert(d.end(), {0x11, 0x00});
             return d;
         },
         1.0},
        {"wav without fmt, with a sample",
         "tune.wav",
         [](const ByteBuffer& b) {
             ByteBuffer d = b;
             std::copy_n("junk", 4, d.begin() + std::ptrdiff_t(Find(d, "fmt ")));
             return d;
         },
         1.0, true},
        {"m4a mdat before moov", "tune.m4a", [](const ByteBuffer& b) { return b; }, 1.0},
        {"m4a moov lost, with a sample",
         "tune.m4a",
         [](const ByteBuffer& b) { return ByteBuffer(b.begin(), b.begin() + std::ptrdiff_t(Find(b, "moov") - 4)); },
         1.0, true},
    };
}

class AudioDamage : public ::testing::TestWithParam<Damage> {};

std::string CaseName(const ::testing::TestParamInfo<Damage>& info)
{
    std::string name;
    for (char c : info.param.label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

struct Repaired {
    RepairItemReport report;
    fs::path input;
};

Repaired RepairCopy(const ScratchFolder& folder, const Damage& damage, const ByteBuffer& bytes)
{
    const fs::path input = folder / ("damaged" + fs::path(damage.source).extension().string());
    WriteAll(input, bytes);
    RepairOptions options;
    options.input.path = input.string();
    options.outputDirectory = (folder / "out").string();
    if (damage.withSample)
        options.sample.path = MediaPath(damage.source).string();
    return {features::AudioRepairFeature().Repair(options, nullptr), input};
}

} // namespace

TEST_P(AudioDamage, RepairDecodesCleanlyAndKeepsTheAudio)
{
    const Damage& damage = GetParam();
    ScratchFolder folder;
    const ByteBuffer original = ReadAll(MediaPath(damage.source));
    ASSERT_FALSE(original.empty());
    const ByteBuffer damaged = damage.make(original);
    const Repaired repaired = RepairCopy(folder, damage, damaged);
    const RepairItemReport& report = repaired.report;
    ASSERT_TRUE(report.result.ok) << report.result.message;
    ASSERT_TRUE(report.outputWritten);
    EXPECT_EQ(ReadAll(repaired.input), damaged);
    if (damage.withSample) {
        EXPECT_TRUE(report.sampleUsed);
    }

    const fs::path output = report.primaryArtifact.path;
    const Decoded reference = Decode(MediaPath(damage.source));
    const Decoded ours = Decode(output);
    EXPECT_TRUE(ours.silent) << ours.err;
    EXPECT_GE(ours.seconds, reference.seconds * damage.keptFraction - 0.06);
    EXPECT_LE(ours.seconds, reference.seconds + 0.03);

    const std::string ext = fs::path(damage.source).extension().string();
    if (ext == ".flac") {
        const ProgramRun test = RunProgram({"flac", "-t", "-s", output.string()});
        EXPECT_EQ(test.exitCode, 0) << test.err;
        EXPECT_EQ(ReadAll(output), original); // both damages are fully undone
    }
    if (ext == ".ogg") {
        // A cut stream's last page keeps its flags, so only the end-of-stream
        // mark may be missing.
        const ProgramRun info = RunProgram({"ogginfo", output.string()});
        if (damage.keptFraction == 1.0) {
            EXPECT_EQ(info.exitCode, 0) << info.out;
        }
        std::string warnings;
        for (std::size_t at = info.out.find("WARNING"); at != std::string::npos; at = info.out.find("WARNING", at + 1))
            // A dropped page leaves a gap in the page sequence.
            if ((info.out.compare(at, 23, "WARNING: EOS not set on") != 0 &&
                 info.out.compare(at, 28, "WARNING: sequence number gap") != 0 &&
                 info.out.compare(at, 36, "WARNING: discontinuity in stream (1)") != 0) ||
                damage.keptFraction == 1.0)
                warnings += info.out.substr(at, info.out.find('\n', at) - at) + "\n";
        EXPECT_EQ(warnings, "");
        // No page carries a checksum the input did not: each is one of the
        // input's pages as it was stored.
        const ByteBuffer written = ReadAll(output);
        for (const auto& [at, length] : OggPages(written)) {
            const auto page = written.begin() + std::ptrdiff_t(at);
            EXPECT_NE(std::search(damaged.begin(), damaged.end(), page, page + std::ptrdiff_t(length)), damaged.end())
                << "page at " << at;
        }
        if (damage.keptFraction == 1.0) {
            EXPECT_EQ(ReadAll(output), original);
        }
    }
}

// Whatever ffmpeg's remux or mp3val turns into a file that decodes cleanly,
// ours repairs too, keeping at least as much audio.
TEST_P(AudioDamage, RepairsWhateverThePeersRepair)
{
    const Damage& damage = GetParam();
    ScratchFolder folder;
    const ByteBuffer damaged = damage.make(ReadAll(MediaPath(damage.source)));
    const Repaired repaired = RepairCopy(folder, damage, damaged);
    const std::string ext = fs::path(damage.source).extension().string();

    std::vector<std::pair<std::string, fs::path>> peers;
    const fs::path remuxed = folder / ("remux" + ext);
    std::vector<std::string> remux = {"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", repaired.input.string(), "-c",
                                      "copy"};
    if (ext == ".m4a")
        remux.insert(remux.end(), {"-movflags", "+faststart"});
    remux.push_back(remuxed.string());
    if (RunProgram(remux).exitCode == 0)
        peers.emplace_back("ffmpeg -c copy", remuxed);
    if (ext == ".mp3") {
        const fs::path fixed = folder / "mp3val.mp3";
        WriteAll(fixed, damaged);
        if (RunProgram({"mp3val", "-f", "-nb", fixed.string()}).exitCode == 0)
            peers.emplace_back("mp3val -f", fixed);
    }
    for (const auto& [peer, path] : peers) {
        const Decoded theirs = Decode(path);
        if (!theirs.silent)
            continue;
        ASSERT_TRUE(repaired.report.result.ok) << peer << " repaired it: " << repaired.report.result.message;
        const Decoded ours = Decode(repaired.report.primaryArtifact.path);
        EXPECT_TRUE(ours.silent) << peer << ": " << ours.err;
        EXPECT_GE(ours.seconds, theirs.seconds - 0.03) << peer;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AudioDamage, ::testing::ValuesIn(DamageTable()), CaseName);

TEST(AudioRepairMedia, CleanFilesComeBackByteForByte)
{
    for (const char* name : {"tune.mp3", "tune.aac", "tune.ogg", "tune.flac", "tune.wav", "sound.mp3", "sound.ogg"}) {
        ScratchFolder folder;
        RepairOptions options;
        options.input.path = MediaPath(name).string();
        options.outputDirectory = folder.path().string();
        const RepairItemReport report = features::AudioRepairFeature().Repair(options, nullptr);
        ASSERT_TRUE(report.result.ok) << name << ": " << report.result.message;
        EXPECT_TRUE(report.findings.empty()) << name << ": " << report.findings.front().message;
        // A WAV is rewritten chunk by chunk; into the same bytes, it is
        // unchanged and no step is claimed.
        EXPECT_TRUE(report.actions.empty()) << name;
        EXPECT_EQ(report.outcome, RepairOutcome::Unchanged) << name;
        EXPECT_EQ(ReadAll(report.primaryArtifact.path), ReadAll(MediaPath(name))) << name;
    }
}

// Sound WAVs laid out as other writers lay them out are no repair's
// business: MP3 data whose block align is only nominal, and a LIST chunk
// after the audio.
TEST(AudioRepairMedia, SoundWavsOfOtherLayoutsAreUnchanged)
{
    ScratchFolder folder;
    const ProgramRun mp3 = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=330:sample_rate=44100:duration=2", "-c:a", "libmp3lame", "-b:a",
                                       "64k", "-fflags", "+bitexact", (folder / "mp3.wav").string()});
    ASSERT_EQ(mp3.exitCode, 0) << mp3.err;
    const ByteBuffer tune = ReadAll(MediaPath("tune.wav"));
    const std::uint64_t list = Find(tune, "LIST"), data = Find(tune, "data");
    ASSERT_LT(list, data);
    ByteBuffer listLast(tune.begin(), tune.begin() + std::ptrdiff_t(list));
    listLast.insert(listLast.end(), tune.begin() + std::ptrdiff_t(data), tune.end());
    listLast.insert(listLast.end(), tune.begin() + std::ptrdiff_t(list), tune.begin() + std::ptrdiff_t(data));
    WriteAll(folder / "list-last.wav", listLast);

    for (const char* name : {"mp3.wav", "list-last.wav"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Decode(folder / name).silent);
        RepairOptions options;
        options.input.path = (folder / name).string();
        options.outputDirectory = (folder / "out").string();
        const RepairItemReport report = features::AudioRepairFeature().Repair(options, nullptr);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_TRUE(report.findings.empty()) << report.findings.front().message;
        EXPECT_EQ(report.outcome, RepairOutcome::Unchanged);
        EXPECT_EQ(ReadAll(report.primaryArtifact.path), ReadAll(folder / name));
    }
}

namespace {

RepairItemReport RepairFile(const fs::path& input, const fs::path& outputDirectory)
{
    RepairOptions options;
    options.input.path = input.string();
    options.outputDirectory = outputDirectory.string();
    return features::AudioRepairFeature().Repair(options, nullptr);
}

} // namespace

// The fields of a WAV format chunk tell each other: a block is the channels
// times the bytes of a sample, the byte rate the sample rate times the
// block. One field damaged alone is put back where the others name it; a
// sample rate or a channel count the others explain as well as another
// field stays as found, and the repair is partial, never unchanged.
TEST(AudioRepairMedia, WavFormatFieldsAreProvenOnlyByEachOther)
{
    ScratchFolder folder;
    const fs::path stereo = folder / "stereo.wav";
    const ProgramRun made = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=330:sample_rate=48000:duration=1", "-ac", "2", "-fflags",
                                        "+bitexact", stereo.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ByteBuffer original = ReadAll(stereo);
    const std::size_t format = std::size_t(Find(original, "fmt ")) + 8;
    const auto field = [&](std::size_t at, std::uint32_t value, int bytes) {
        ByteBuffer b = original;
        for (int i = 0; i < bytes; ++i)
            b[format + at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
        return b;
    };
    struct Row {
        const char* name;
        ByteBuffer damaged;
        RepairOutcome outcome; // repaired: the output is the intact file
    };
    const std::vector<Row> rows = {
        {"block-align.wav", field(12, 2, 2), RepairOutcome::Repaired},
        {"byte-rate.wav", field(8, 1000, 4), RepairOutcome::Repaired},
        // One channel of 32-bit samples has the block two of 16 bits have.
        {"channels.wav", field(2, 1, 2), RepairOutcome::Partial},
        // A sample rate that disagrees with the byte rate: either is the damaged one.
        {"sample-rate.wav", field(4, 22050, 4), RepairOutcome::Partial},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteAll(folder / row.name, row.damaged);
        const RepairItemReport report = RepairFile(folder / row.name, folder / "out");
        EXPECT_EQ(report.outcome, row.outcome) << report.result.message;
        ASSERT_TRUE(report.outputWritten);
        const ByteBuffer output = ReadAll(report.primaryArtifact.path);
        if (row.outcome == RepairOutcome::Repaired)
            EXPECT_EQ(output, original);
        else
            EXPECT_TRUE(std::equal(row.damaged.begin() + std::ptrdiff_t(format),
                                   row.damaged.begin() + std::ptrdiff_t(format + 16),
                                   output.begin() + std::ptrdiff_t(Find(output, "fmt ") + 8)))
                << "a format field nothing confirms was written over";
    }
}

// Damage the index cannot see: a page that lost bytes, whose stated length
// now hides the next page's start; a chained stream whose only audio page is
// damaged; an M4A whose index stands before media data that was cut. What
// is kept must open, and what is lost is not called repaired.
TEST(AudioRepairMedia, LossBehindAWholeHeaderIsPartialAndKeepsWhatIsLeft)
{
    ScratchFolder folder;
    const ByteBuffer tune = ReadAll(MediaPath("tune.ogg"));
    const auto pages = OggPages(tune);
    ASSERT_GE(pages.size(), 8u);
    ByteBuffer lostBytes = tune;
    lostBytes.erase(lostBytes.begin() + std::ptrdiff_t(pages[5].first + pages[5].second / 2),
                    lostBytes.begin() + std::ptrdiff_t(pages[5].first + pages[5].second / 2 + 100));
    WriteAll(folder / "lost-bytes.ogg", lostBytes);

    const ProgramRun first = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=500:sample_rate=8000:duration=1", "-ac", "2", "-c:a", "libvorbis",
                                         "-page_duration", "5000000", (folder / "first.ogg").string()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ByteBuffer chain = ReadAll(folder / "first.ogg");
    const auto firstPages = OggPages(chain);
    ASSERT_EQ(firstPages.size(), 3u); // two of headers and one of audio
    chain[firstPages[2].first + firstPages[2].second / 2] ^= 0x10;
    chain.insert(chain.end(), tune.begin(), tune.end());
    WriteAll(folder / "chain.ogg", chain);

    const ProgramRun fast = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", MediaPath("tune.m4a").string(),
                                        "-c", "copy", "-movflags", "+faststart", (folder / "fast.m4a").string()});
    ASSERT_EQ(fast.exitCode, 0) << fast.err;
    WriteAll(folder / "cut.m4a", CutTo(ReadAll(folder / "fast.m4a"), 0.6));
    // Bytes put into the media data behind a whole index: AAC frames carry no
    // header, so only frames that no longer start where the index says tell.
    WriteAll(folder / "inserted.m4a", InsertAt(ReadAll(folder / "fast.m4a"), 0.5, Junk(7, 5)));

    const double whole = Decode(MediaPath("tune.ogg")).seconds;
    for (const auto& [name, keptSeconds] : std::vector<std::pair<std::string, double>>{
             {"lost-bytes.ogg", whole - 0.15}, {"chain.ogg", whole - 0.03}, {"cut.m4a", 0.0}, {"inserted.m4a", 0.0}}) {
        SCOPED_TRACE(name);
        const RepairItemReport report = RepairFile(folder / name, folder / "out");
        ASSERT_EQ(report.outcome, RepairOutcome::Partial) << report.result.message;
        const ProgramRun opened = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i",
                                              report.primaryArtifact.path, "-f", "null", "-"});
        EXPECT_EQ(opened.exitCode, 0) << opened.err;
        EXPECT_GE(Decode(report.primaryArtifact.path).seconds, keptSeconds);
    }
}

TEST(AudioRepairMedia, BothMp3TagsSurviveARepair)
{
    ScratchFolder folder;
    const ByteBuffer original = ReadAll(MediaPath("tune.mp3"));
    ASSERT_EQ(std::string(original.begin(), original.begin() + 3), "ID3");
    ASSERT_EQ(std::string(original.end() - 128, original.end() - 125), "TAG");
    WriteAll(folder / "in.mp3", InsertAt(original, 0.5, Junk(300, 9)));
    RepairOptions options;
    options.input.path = (folder / "in.mp3").string();
    const RepairItemReport report = features::AudioRepairFeature().Repair(options, nullptr);
    ASSERT_TRUE(report.result.ok);
    const ByteBuffer output = ReadAll(report.primaryArtifact.path);
    EXPECT_EQ(std::string(output.begin(), output.begin() + 3), "ID3");
    EXPECT_EQ(ByteBuffer(output.end() - 128, output.end()), ByteBuffer(original.end() - 128, original.end()));
    const ProgramRun probe = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of",
                                         "default=nw=1:nk=1", report.primaryArtifact.path});
    EXPECT_EQ(probe.out, "Vemtra\n");
}

// A 20-second stereo song that lost its moov, and samples made with the same
// encoder settings: a 9-second recording of other sound, whose frame table
// names other frames, a copy whose table cuts one frame elsewhere, and an
// earlier copy of the song itself. AAC in MP4 has no frame headers, so only
// a table that fits the song's own frames brings it back, and only what
// decodes whole at the song's length is called repaired.
TEST(AudioRepairMedia, LostMoovComesBackOnlyFromAFrameTableThatFitsTheSong)
{
    ScratchFolder folder;
    auto encode = [&](const std::string& source, const std::string& name) {
        const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                           "-ac", "2", "-c:a", "aac", "-b:a", "128k", (folder / name).string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return folder / name;
    };
    const fs::path song = encode("sine=frequency=440:sample_rate=44100:duration=20", "song.m4a");
    const fs::path other = encode("sine=frequency=660:sample_rate=44100:duration=9", "other.m4a");
    const ByteBuffer original = ReadAll(song);
    const std::uint64_t moov = Find(original, "moov") - 4;
    ASSERT_LT(moov, original.size());
    const std::uint64_t moovSize = (std::uint64_t(original[moov]) << 24) | (original[moov + 1] << 16) |
                                   (original[moov + 2] << 8) | original[moov + 3];
    ByteBuffer damaged(original.begin(), original.begin() + std::ptrdiff_t(moov));
    damaged.insert(damaged.end(), original.begin() + std::ptrdiff_t(moov + moovSize), original.end());
    WriteAll(folder / "lost.m4a", damaged);
    const Decoded whole = Decode(song);
    // The song's own table with one frame boundary moved: the same byte
    // total, frames cut in the wrong place.
    ByteBuffer moved = original;
    const std::uint64_t sizes = Find(moved, "stsz") + 16;
    binary::OverwriteBe32(&moved, sizes, binary::ReadBe32(moved, sizes) - 5);
    binary::OverwriteBe32(&moved, sizes + 4, binary::ReadBe32(moved, sizes + 4) + 5);
    WriteAll(folder / "moved.m4a", moved);

    for (const RepairMode mode : {RepairMode::Quick, RepairMode::Advanced}) {
        for (const fs::path& sample : {other, folder / "moved.m4a", song}) {
            SCOPED_TRACE(sample.filename().string() + (mode == RepairMode::Advanced ? ", advanced" : ", quick"));
            RepairOptions options;
            options.input.path = (folder / "lost.m4a").string();
            options.sample.path = sample.string();
            options.mode = mode;
            options.overwrite = true;
            options.outputDirectory = (folder / "out").string();
            fs::remove_all(folder / "out");
            const RepairItemReport report = features::AudioRepairFeature().Repair(options, nullptr);
            if (sample != song) {
                EXPECT_EQ(report.outcome, RepairOutcome::Failed);
                EXPECT_NE(report.result.message.find("does not fit"), std::string::npos) << report.result.message;
                EXPECT_FALSE(report.outputWritten);
                EXPECT_FALSE(fs::exists(folder / "out"));
                continue;
            }
            ASSERT_EQ(report.outcome, RepairOutcome::Repaired) << report.result.message;
            const Decoded ours = Decode(report.primaryArtifact.path);
            EXPECT_TRUE(ours.silent) << ours.err;
            EXPECT_NEAR(ours.seconds, whole.seconds, 2 * 1024.0 / 44100);
            EXPECT_NEAR(ours.seconds, 20.0, 2 * 1024.0 / 44100);
        }
    }
}
