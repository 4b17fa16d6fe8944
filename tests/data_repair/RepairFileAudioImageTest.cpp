// The repair-file driver over audio and with --enhance: its lines, the command
// texts on standard error and the exit codes.
#include <gtest/gtest.h>

#include "AudioRepairFeature.h"
#include "MediaSupport.h"
#include "support/RunProgram.h"

namespace fs = std::filesystem;
using namespace repair_test;

namespace {

// The driver's path goes in front as the program to run, so callers pass options and inputs only.
// args is a copy, which leaves the caller's list as it was.
ProgramRun RepairFile(std::vector<std::string> args)
{
    args.insert(args.begin(), VEMTRA_REPAIR_FILE);
    return RunProgram(args);
}

std::string FirstLine(const std::string& text)
{
    // Without a newline find gives npos, and substr then returns the whole text.
    return text.substr(0, text.find('\n'));
}

} // namespace

TEST(RepairFileAudio, RepairsDamagedAudio)
{
    ScratchFolder folder;
    data_repair::ByteBuffer mp3 = ReadAll(MediaPath("tune.mp3"));
    // A hundred zero bytes push the ID3v2 tag from offset 0 to offset 100.
    mp3.insert(mp3.begin(), 100, 0);
    WriteAll(folder / "in.mp3", mp3);
    const std::string in = (folder / "in.mp3").string(), out = (folder / "out").string();
    const ProgramRun run = RepairFile({"--out", out, in});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FirstLine(run.out), "repaired\taudio\t" + in + "\t" + out + "/in_repaired.mp3\theader-corruption");
    // The ID3v2 tag no longer starts the file, so it goes with the garbage.
    const data_repair::ByteBuffer original = ReadAll(MediaPath("tune.mp3"));
    bool malformed = false;
    // Id3v2End gives the offset where the tag stops, so the expected output is the original from
    // that byte to its end.
    const std::uint64_t tagEnd = data_repair::features::AudioRepairFeature::Id3v2End(original, &malformed);
    EXPECT_EQ(ReadAll(out + "/in_repaired.mp3"),
              data_repair::ByteBuffer(original.begin() + std::ptrdiff_t(tagEnd), original.end()));

    WriteAll(folder / "empty.wav", {});
    // An empty input still gets a full line: no output shows as "-", and the error code follows
    // the finding after a comma.
    const ProgramRun failed = RepairFile({"--out", out, (folder / "empty.wav").string()});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(FirstLine(failed.out),
              "failed\taudio\t" + (folder / "empty.wav").string() + "\t-\tmissing-header,error=74");
}

TEST(RepairFileAudio, EnhanceDryRunPrintsTheCommand)
{
    ScratchFolder folder;
    WriteAll(folder / "photo.jpg", ReadAll(MediaPath("photo.jpg")));
    const std::string in = (folder / "photo.jpg").string(), out = (folder / "out").string();

    // With --dry-run the command goes to standard error, and not even the output folder is made.
    const ProgramRun dry = RepairFile({"--enhance", "sharpen", "--provider", "external", "--dry-run", "--out", out, in});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(FirstLine(dry.out), "unchanged\tai-enhance\t" + in + "\t-\tnone");
    EXPECT_EQ(dry.err, "ai-enhancer --input \"" + in + "\" --profile sharpen --output \"" + out +
                           "/photo_enhanced.jpg\"\n");
    EXPECT_FALSE(fs::exists(out));

    // The same request without --dry-run fails with error 51 and exit status 1.
    const ProgramRun refused = RepairFile({"--enhance", "sharpen", "--provider", "external", "--out", out, in});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(FirstLine(refused.out), "failed\tai-enhance\t" + in + "\t-\tnone,error=51");

    // The mock provider's output has the input's very bytes under the _enhanced name.
    const ProgramRun mock = RepairFile({"--enhance", "sharpen", "--provider", "mock", "--out", out, in});
    EXPECT_EQ(mock.exitCode, 0) << mock.err;
    EXPECT_EQ(ReadAll(out + "/photo_enhanced.jpg"), ReadAll(MediaPath("photo.jpg")));

    // Status 2 marks a wrong command line: --enhance without --provider, --provider without
    // --enhance, and the two together with --mode.
    EXPECT_EQ(RepairFile({"--enhance", "sharpen", in}).exitCode, 2);
    EXPECT_EQ(RepairFile({"--provider", "mock", in}).exitCode, 2);
    EXPECT_EQ(RepairFile({"--enhance", "sharpen", "--provider", "mock", "--mode", "quick", in}).exitCode, 2);
}
