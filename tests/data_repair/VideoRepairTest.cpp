// The video feature over synthetic MP4 files: the findings table, the repair
// actions and outputs of the MP4 path, and the failure codes.
#include <gtest/gtest.h>

#include <vector>

#include "MediaSupport.h"
#include "Mp4Builder.h"
#include "Mp4OffsetPatch.h"
#include "VideoRepairFeature.h"

namespace fs = std::filesystem;
using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

// Records the phases reported to it and cancels only when a test sets the flag. With cancel left
// false it is a plain recorder.
class CancelledProgress : public IProgress {
public:
    bool OnProgress(const Progress& progress) override
    {
        phases.push_back(progress.phase);
        // Returns true whatever the flag says, so a cancellation can reach the repair only through
        // IsCancelled.
        return true;
    }
    bool IsCancelled() const override { return cancel; }
    std::vector<std::string> phases;
    bool cancel = false;
};

// output stays empty when the report says that nothing was written.
struct Outcome {
    RepairItemReport report;
    ByteBuffer output;
};

class VideoRepair : public ::testing::Test {
protected:
    // Also writes the input file, so each call leaves the bytes on disk before the repair runs.
    RepairOptions Options(const std::string& name, const ByteBuffer& bytes, RepairMode mode = RepairMode::Quick)
    {
        WriteAll(folder / name, bytes);
        RepairOptions options;
        options.input.path = (folder / name).string();
        options.mode = mode;
        options.outputDirectory = (folder / "out").string();
        return options;
    }
    Outcome Repair(const RepairOptions& options, IProgress* progress = nullptr)
    {
        Outcome run;
        run.report = VideoRepairFeature().Repair(options, progress);
        // The output is read back from disk, so the tests judge the file itself. Without a written
        // file there is no artifact to read.
        if (run.report.outputWritten)
            run.output = ReadAll(run.report.primaryArtifact.path);
        return run;
    }
    ScratchFolder folder;
};

std::vector<std::string> TopTypes(const ByteBuffer& file)
{
    std::vector<std::string> types;
    for (const Atom& atom : ParseTopAtoms(file))
        types.push_back(atom.type);
    return types;
}

// Every chunk offset of the output's first track points at a sample whose NAL
// length matches the builder's (size - 4).
bool ChunksPointAtSamples(const ByteBuffer& file, std::uint32_t sampleSize)
{
    // Behind the 8 header bytes and 4 of version and flags comes the entry count at 12; the 32-bit
    // offsets start at 16.
    const Atom stco = FindAtomAnywhere(file, "stco");
    const std::uint32_t n = binary::ReadBe32(file, stco.offset + 12);
    for (std::uint32_t i = 0; i < n; ++i)
        if (binary::ReadBe32(file, binary::ReadBe32(file, stco.offset + 16 + 4 * i)) != sampleSize - 4)
            return false;
    // An empty table passes the loop without a single check, so it must not count as success.
    return n > 0;
}

// Bytes behind the erased atom move forward and no chunk offset is adjusted, so removing an atom
// that lies before the mdat leaves stale offsets.
ByteBuffer Without(const ByteBuffer& file, const std::string& type)
{
    const Atom atom = FindAtom(ParseTopAtoms(file), type);
    ByteBuffer copy = file;
    copy.erase(copy.begin() + std::ptrdiff_t(atom.offset), copy.begin() + std::ptrdiff_t(atom.offset + atom.size));
    return copy;
}

// Both movies hold the same ten 64-byte samples and differ in whether the moov comes before or
// after the mdat. Tests damage copies and compare outputs with these originals.
const ByteBuffer kFast = BuildMovie(MoviePlan{{VideoTrack(10)}});
const ByteBuffer kMoovLast = BuildMovie(MoviePlan{{VideoTrack(10)}, false});

} // namespace

TEST_F(VideoRepair, FindingsTable)
{
    // One row gives the input, an optional sample path and the expected report. The findings are
    // compared in order.
    struct Case {
        const char* name;
        ByteBuffer bytes;
        std::string sample;
        std::vector<std::string> kinds; // kind:offset:length
        double confidence;
        int code;
        bool sampleRequired;
    };
    ByteBuffer junk(100, 0x01);
    junk.insert(junk.end(), kMoovLast.begin(), kMoovLast.end());
    ByteBuffer swallowed = kMoovLast;
    binary::OverwriteBe32(&swallowed, 24, std::uint32_t(swallowed.size() * 2)); // the mdat size
    const Atom moovLast = FindAtom(ParseTopAtoms(kMoovLast), "moov");
    // A moov after the media data is allowed: noted, never called damage.
    const std::string row7 = "none:" + std::to_string(moovLast.offset) + ":" + std::to_string(moovLast.size);
    // An undamaged fast-start file keeps confidence 1.0; in these rows a finding of any kind gives
    // 0.7, even the mere note about a late moov. In the junk row that note carries the offset of
    // the file without its 100 leading bytes, so positions behind a prefix count from the movie's
    // start. In the swallowed row the mdat claims twice the file's size, and its truncated range
    // is clamped to run from 24 to the end of the file.
    const std::vector<Case> cases = {
        {"fast.mp4", kFast, "", {}, 1.0, 0, false},
        {"last.mp4", kMoovLast, "", {row7}, 0.7, 0, false},
        {"junk.mp4", junk, "", {"header-corruption:0:100", row7}, 0.7, 0, false},
        {"nomoov.mp4", Without(kFast, "moov"), "", {"bad-container-index:0:0"}, 0.7, 0, true},
        {"nomoov2.mp4", Without(kFast, "moov"), "s.mp4", {"bad-container-index:0:0"}, 0.7, 0, false},
        {"empty.mov", {}, "", {"missing-header:0:0", "truncated-data:0:0", "bad-container-index:0:0"}, 0.7, 30, true},
        {"swallowed.mp4",
         swallowed,
         "",
         {"bad-container-index:" + std::to_string(moovLast.offset) + ":" + std::to_string(moovLast.size),
          "truncated-data:24:" + std::to_string(swallowed.size() - 24), row7},
         0.7,
         0,
         false},
    };
    for (const Case& c : cases) {
        RepairOptions options = Options(c.name, c.bytes, RepairMode::AnalyzeOnly);
        // The file "s.mp4" is never created here: naming a sample is enough for the analysis to
        // stop asking for one.
        options.sample.path = c.sample;
        const RepairItemReport report = VideoRepairFeature().Analyze(options, nullptr);
        std::vector<std::string> kinds;
        // Joining kind, offset and length into one string lets a single comparison check content,
        // order and number, and prints a readable difference.
        for (const RepairFinding& f : report.findings)
            kinds.push_back(ToString(f.kind) + ":" + std::to_string(f.offset) + ":" + std::to_string(f.length));
        EXPECT_EQ(kinds, c.kinds) << c.name;
        EXPECT_DOUBLE_EQ(report.confidence, c.confidence) << c.name;
        EXPECT_EQ(report.result.code, c.code) << c.name;
        EXPECT_EQ(report.sampleRequired, c.sampleRequired) << c.name;
        EXPECT_EQ(report.category, RepairCategory::Video);
    }
    EXPECT_FALSE(fs::exists(folder / "out"));
}

// A moov after its media data is a valid file, not damage: it comes back as
// it is, from the ranged path and the whole-buffer path alike.
TEST_F(VideoRepair, MoovAfterMdatIsKeptAsItIs)
{
    CancelledProgress progress;
    const Outcome run = Repair(Options("last.mp4", kMoovLast), &progress);
    ASSERT_TRUE(run.report.result.ok) << run.report.result.message;
    // The analysis notes the late moov as a finding, but a finding alone must not lead to an
    // action.
    EXPECT_TRUE(ActionIds(run.report).empty());
    EXPECT_EQ(run.output, kMoovLast);
    EXPECT_EQ(run.report.outcome, RepairOutcome::Unchanged);
    EXPECT_EQ(run.report.primaryArtifact.kind, "repaired-video");
    EXPECT_EQ(fs::path(run.report.primaryArtifact.path).filename(), "last_repaired.mp4");
    // One report from the read phase and nothing more: a second call or another phase would fail
    // here.
    EXPECT_EQ(progress.phases, (std::vector<std::string>{"read"}));
    EXPECT_EQ(ReadAll(folder / "last.mp4"), kMoovLast);

    const Outcome fast = Repair(Options("fast.mp4", kFast));
    ASSERT_TRUE(fast.report.result.ok);
    EXPECT_TRUE(ActionIds(fast.report).empty());
    EXPECT_EQ(fast.output, kFast);
    EXPECT_EQ(fast.report.outcome, RepairOutcome::Unchanged);
}

// A moov moved behind its media data without its chunk offsets still names
// the chunks where the fast-start order put them: rewritten in that order,
// the offsets are right again. The ranged path (a clean top level) and the
// whole-buffer path (a clamped atom behind it) give the same file.
TEST_F(VideoRepair, StaleOffsetsBehindTheMediaDataAreRepairedByEitherPath)
{
    const Atom moov = FindAtom(ParseTopAtoms(kFast), "moov");
    const Atom mdat = FindAtom(ParseTopAtoms(kFast), "mdat");
    // The pieces of kFast are put together as ftyp, mdat, moov with no offset changed. The mdat
    // now starts earlier by the size of the moov, so each stored offset is too high by that
    // amount.
    ByteBuffer stale(kFast.begin(), kFast.begin() + std::ptrdiff_t(moov.offset));
    stale.insert(stale.end(), kFast.begin() + std::ptrdiff_t(mdat.offset), kFast.begin() + std::ptrdiff_t(mdat.offset + mdat.size));
    stale.insert(stale.end(), kFast.begin() + std::ptrdiff_t(moov.offset), kFast.begin() + std::ptrdiff_t(moov.offset + moov.size));
    ByteBuffer withTail = stale;
    // The header claims 1000 bytes where only its own 8 exist, so the atom is clamped at the end
    // of the file.
    const ByteBuffer tail = Cat({Be32({1000}), Ascii("free")});
    withTail.insert(withTail.end(), tail.begin(), tail.end());
    for (RepairMode mode : {RepairMode::Quick, RepairMode::ExtractOnly}) {
        const Outcome ranged = Repair(Options("ranged.mp4", stale, mode));
        const Outcome whole = Repair(Options("whole.mp4", withTail, mode));
        ASSERT_TRUE(ranged.report.result.ok && whole.report.result.ok);
        // Equal to the original byte for byte: the order and the offsets are restored, and the
        // 8-byte tail is not carried over.
        EXPECT_EQ(ranged.output, kFast);
        EXPECT_EQ(whole.output, kFast);
        // The first value counts the ten chunk offsets, the second is the size of the whole
        // rewritten file.
        EXPECT_EQ(ActionIds(ranged.report), (std::vector<std::string>{"rebase-stale-chunk-offsets=10",
                                                                      "fast-start-reorder=" + std::to_string(kFast.size())}));
        EXPECT_EQ(ActionIds(ranged.report), ActionIds(whole.report));
        // The findings are those of the whole-buffer analysis of the same file.
        const RepairItemReport analysis = AnalyzeVideoBytes(Options("ranged.mp4", stale, mode), stale);
        // The loop indexes both lists by the same number, so differing lengths must end the test
        // first.
        ASSERT_EQ(ranged.report.findings.size(), analysis.findings.size());
        for (std::size_t i = 0; i < analysis.findings.size(); ++i) {
            EXPECT_EQ(ranged.report.findings[i].message, analysis.findings[i].message);
            EXPECT_EQ(ranged.report.findings[i].offset, analysis.findings[i].offset);
            EXPECT_EQ(ranged.report.findings[i].length, analysis.findings[i].length);
        }
        EXPECT_EQ(analysis.findings.back().message, "MP4/MOV chunk offsets point outside the media data");
        EXPECT_EQ(ranged.report.format, analysis.format);
        EXPECT_EQ(ranged.report.inputSize, stale.size());
        EXPECT_DOUBLE_EQ(ranged.report.confidence, whole.report.confidence);
    }
}

TEST_F(VideoRepair, MissingFtypGetsTheDefaultAndJunkIsTrimmed)
{
    ByteBuffer input = kMoovLast;
    std::fill_n(input.begin(), 24, 0); // the ftyp overwritten with zeros
    const Outcome run = Repair(Options("noftyp.mp4", input));
    ASSERT_TRUE(run.report.result.ok);
    // 8 bytes of header, 4 of major brand, 4 of version and two 4-byte compatible brands add up to
    // the stated 24.
    const ByteBuffer ftyp = Cat({Be32({24}), Ascii("ftypisom"), Be32({0x200}), Ascii("isomiso2")});
    EXPECT_TRUE(std::equal(ftyp.begin(), ftyp.end(), run.output.begin()));
    EXPECT_EQ(ActionIds(run.report)[0], "inject-ftyp=24");
    // Moving the moov to the front shifts the media data, so this fails if the offsets were not
    // moved along with it.
    EXPECT_TRUE(ChunksPointAtSamples(run.output, 64));

    ByteBuffer junk(33, 0x02);
    junk.insert(junk.end(), kMoovLast.begin(), kMoovLast.end());
    const Outcome trimmed = Repair(Options("junk.mp4", junk));
    ASSERT_TRUE(trimmed.report.result.ok);
    // The value is the number of bytes removed, the 33 put in front above.
    EXPECT_EQ(ActionIds(trimmed.report)[0], "trim-mp4-prefix=33");
    EXPECT_TRUE(ChunksPointAtSamples(trimmed.output, 64));
}

TEST_F(VideoRepair, SwallowedMoovIsSplitOut)
{
    ByteBuffer input = kMoovLast;
    // Offset 24 holds the mdat size, right behind the 24-byte ftyp. The new size reaches past the
    // end of the file, so a plain walk over the top atoms never arrives at the moov.
    binary::OverwriteBe32(&input, 24, 0x7FFFFFFF);
    const Atom moov = FindAtom(ParseTopAtoms(kMoovLast), "moov");
    const Outcome run = Repair(Options("swallowed.mp4", input));
    ASSERT_TRUE(run.report.result.ok);
    // The value is the number of bytes taken back out of the mdat, which is exactly the size of
    // the moov.
    EXPECT_EQ(ActionIds(run.report)[0], "split-clamped-mdat=" + std::to_string(moov.size));
    EXPECT_EQ(TopTypes(run.output), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    const Atom mdat = FindAtom(ParseTopAtoms(run.output), "mdat");
    EXPECT_FALSE(mdat.clamped); // its size states the bytes written
    // The mdat ends where the file ends, so no remains of the old tail follow it.
    EXPECT_EQ(mdat.offset + mdat.size, run.output.size());
    EXPECT_TRUE(ChunksPointAtSamples(run.output, 64));
}

TEST_F(VideoRepair, MissingMoovUsesTheSampleOrThePayloadAlone)
{
    const ByteBuffer input = Without(kMoovLast, "moov");
    // The media data alone plays nowhere: without a sample nothing is written.
    const Outcome bare = Repair(Options("bare.mp4", input));
    EXPECT_EQ(bare.report.result.code, 47);
    EXPECT_NE(bare.report.result.message.find("a sample video recorded by the same device"), std::string::npos);
    EXPECT_TRUE(bare.report.sampleRequired);
    EXPECT_FALSE(bare.report.outputWritten);
    EXPECT_FALSE(fs::exists(folder / "out"));

    // The sample is a fast-start movie while the lost one has its mdat right after the ftyp. The
    // borrowed offsets therefore belong to another layout and must be fitted to the one written.
    WriteAll(folder / "sample.mp4", kFast);
    for (RepairMode mode : {RepairMode::Quick, RepairMode::Advanced}) {
        RepairOptions options = Options("lost.mp4", input, mode);
        options.sample.path = (folder / "sample.mp4").string();
        const Outcome run = Repair(options);
        ASSERT_TRUE(run.report.result.ok);
        EXPECT_TRUE(run.report.sampleUsed);
        EXPECT_DOUBLE_EQ(run.report.confidence, 0.78);
        const std::vector<std::string> ids = ActionIds(run.report);
        // The value counts the ten borrowed chunk offsets.
        EXPECT_EQ(ids.back(), "borrow-sample-moov=10");
        EXPECT_EQ(ids.size(), mode == RepairMode::Advanced ? 2u : 1u); // advanced also borrows ftyp
        EXPECT_TRUE(ChunksPointAtSamples(run.output, 64));
        // The sample is only read; a repair must not change the user's good recording.
        EXPECT_EQ(ReadAll(folder / "sample.mp4"), kFast);
    }

    // Advanced with a sample while the input has its own moov: the sample's
    // moov is rebased once, for the layout written.
    RepairOptions options = Options("own.mp4", kMoovLast, RepairMode::Advanced);
    options.sample.path = (folder / "sample.mp4").string();
    const Outcome own = Repair(options);
    ASSERT_TRUE(own.report.result.ok);
    // Moving the offsets twice would make them miss the samples, which the length check on each
    // chunk would show.
    EXPECT_TRUE(ChunksPointAtSamples(own.output, 64));

    options = Options("lost2.mp4", input);
    options.sample.path = (folder / "absent.mp4").string();
    // A sample that cannot be read stands in for nothing: the same failure,
    // with the read error among the limitations.
    const Outcome absent = Repair(options);
    EXPECT_EQ(absent.report.result.code, 47);
    ASSERT_EQ(absent.report.limitations.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the message, such as the path, open.
    EXPECT_EQ(absent.report.limitations[0].rfind("failed to open input file", 0), 0u);
    EXPECT_FALSE(absent.report.outputWritten);
}

TEST_F(VideoRepair, CorruptVideoSampleCutsToThePlayablePrefix)
{
    // The gaps cover an mdat right behind the moov (0), stray bytes too few for an atom header
    // (5), a free atom that is only a header (8) and one with 12 bytes of payload (20).
    for (std::uint64_t gap : {0u, 5u, 8u, 20u}) {
        ByteBuffer input = kFast;
        const Atom moov = FindAtom(ParseTopAtoms(input), "moov");
        // Room before mdat: a free atom (or stray bytes) of the gap's size.
        ByteBuffer filler = gap >= 8 ? MakeAtom("free", ByteBuffer(gap - 8)) : ByteBuffer(gap, 0);
        input.insert(input.begin() + std::ptrdiff_t(moov.offset + moov.size), filler.begin(), filler.end());
        std::uint64_t rebased = 0;
        ByteBuffer moovBytes = AtomBytes(input, moov);
        // The filler pushes the mdat back by gap, so the offsets have to grow by the same amount
        // or the input would be damaged in a second way. Starting at 8 skips the moov's own
        // header.
        ASSERT_TRUE(PatchChunkOffsetTables(moovBytes, 8, moovBytes.size(), 0, gap, rebased));
        // Patching rewrites the entries in place and keeps the moov's length, so it can be copied
        // back over the old bytes.
        std::copy(moovBytes.begin(), moovBytes.end(), input.begin() + std::ptrdiff_t(moov.offset));
        const Atom mdat = FindAtom(ParseTopAtoms(input), "mdat");
        // 8 bytes of header and six samples of 64 put the seventh sample 392 bytes into the atom.
        // Its NAL length turns from 60 to 0, which no real sample has.
        binary::OverwriteBe32(&input, mdat.offset + 8 + 6 * 64, 0); // sample 7 breaks
        const Outcome run = Repair(Options("cut" + std::to_string(gap) + ".mp4", input));
        ASSERT_TRUE(run.report.result.ok) << gap;
        // Samples 7 to 10 go, the three intact ones after the damage included: 4 * 64 = 256 bytes.
        EXPECT_EQ(ActionIds(run.report),
                  (std::vector<std::string>{"truncate-corrupt-video-prefix=7", "trim-corrupt-mdat-tail=" + std::to_string(4 * 64)}));
        // The samples after the damage are lost: the outcome says so.
        EXPECT_EQ(run.report.outcome, RepairOutcome::Partial);
        EXPECT_DOUBLE_EQ(run.report.confidence, 0.5);
        const Atom outMdat = FindAtom(ParseTopAtoms(run.output), "mdat");
        EXPECT_EQ(outMdat.offset, mdat.offset); // the cut moov is shorter: the gap grows
        // The header and six samples remain, 8 + 384 = 392 bytes, and the size field must say so.
        EXPECT_EQ(outMdat.size, 8u + 6 * 64);
        EXPECT_EQ(run.output.size(), outMdat.offset + outMdat.size);
        EXPECT_TRUE(ChunksPointAtSamples(run.output, 64));
        // In the stsz the sample count follows the common size field, so it lies at 16, not at 12
        // as in the stco.
        EXPECT_EQ(binary::ReadBe32(run.output, FindAtomAnywhere(run.output, "stsz").offset + 16), 6u);
    }
}

TEST_F(VideoRepair, FailuresAndModes)
{
    // A stco entry that would pass 32 bits once moved: code 31, nothing written.
    ByteBuffer wide = kMoovLast;
    const Atom stco = FindAtomAnywhere(wide, "stco");
    // This is the first table entry. It can grow by only 15 before it passes 32 bits, and placing
    // the moov in front of the media data adds far more than that.
    binary::OverwriteBe32(&wide, stco.offset + 16, 0xFFFFFFF0);
    Outcome run = Repair(Options("wide.mp4", wide));
    EXPECT_EQ(run.report.result.code, 31);
    EXPECT_EQ(run.report.result.message, "chunk offsets exceed 32 bits");
    EXPECT_FALSE(fs::exists(folder / "out"));

    // No mdat: code 30, no file.
    run = Repair(Options("nomdat.mp4", Without(kFast, "mdat")));
    EXPECT_EQ(run.report.result.code, 30);
    EXPECT_FALSE(run.report.outputWritten);

    // The output cannot be written: code 31, actions so far stay.
    ByteBuffer junk(4, 0x02);
    junk.insert(junk.end(), kMoovLast.begin(), kMoovLast.end());
    RepairOptions options = Options("last.mp4", junk);
    // A plain file stands where the output folder should be, so the folder cannot be created.
    WriteAll(folder / "blocker", {1});
    options.outputDirectory = (folder / "blocker").string();
    run = Repair(options);
    EXPECT_EQ(run.report.result.code, 31);
    // The list ends with the offset patch: the reorder is not reported, because the file was never
    // written.
    EXPECT_EQ(ActionIds(run.report), (std::vector<std::string>{"trim-mp4-prefix=4", "patch-chunk-offsets=10"}));

    CancelledProgress cancelled;
    // Set before the start, so the repair meets the cancellation at its first check.
    cancelled.cancel = true;
    run = Repair(Options("c.mp4", kMoovLast), &cancelled);
    EXPECT_EQ(run.report.result.code, 5);
    EXPECT_EQ(run.report.result.message, "video repair cancelled");
    // The size is already known while no finding exists yet: the cancellation takes effect before
    // the analysis reports anything.
    EXPECT_TRUE(run.report.findings.empty());
    EXPECT_EQ(run.report.inputSize, kMoovLast.size());

    // Repair in this mode acts as an analysis: it reports the one note about the late moov and
    // creates no output folder.
    run = Repair(Options("a.mp4", kMoovLast, RepairMode::AnalyzeOnly));
    EXPECT_FALSE(run.report.outputWritten);
    EXPECT_EQ(run.report.findings.size(), 1u);
    EXPECT_FALSE(fs::exists(folder / "out"));

    // These options still name the blocked output folder, but the missing input is met first and
    // gives code 2, not 31.
    options.input.path = (folder / "missing.mp4").string();
    EXPECT_EQ(VideoRepairFeature().Repair(options, nullptr).result.code, 2);
    EXPECT_EQ(VideoRepairFeature().Repair(options, nullptr).mode, RepairMode::Quick);
    // The options still ask for Quick. Analyze reports its own mode, while Repair above keeps the
    // one it was given.
    EXPECT_EQ(VideoRepairFeature().Analyze(options, nullptr).mode, RepairMode::AnalyzeOnly);

    // A format that was not recognised keeps the input's extension; a recognised one wins over it,
    // so a MOV file named .mp4 is written as .mov.
    EXPECT_EQ(OutputVideoExtension("unknown", "mp4"), "mp4");
    EXPECT_EQ(OutputVideoExtension("mov", "mp4"), "mov");
}
