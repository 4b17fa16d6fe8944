// The repair-file driver over real media: its line format, that analysis
// writes nothing anywhere, and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "MediaSupport.h"
#include "support/RunProgram.h"

namespace repair_file_image_test {
namespace {

namespace fs = std::filesystem;
using namespace repair_test;

namespace {

std::map<std::string, data_repair::ByteBuffer> Snapshot(const fs::path& root)
{
    std::map<std::string, data_repair::ByteBuffer> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? ReadAll(entry.path()) : data_repair::ByteBuffer();
    return files;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

ProgramRun RepairFile(std::vector<std::string> args)
{
    args.insert(args.begin(), VEMTRA_REPAIR_FILE);
    return RunProgram(args);
}

} // namespace

TEST(RepairFileDriver, AnalyzeOnlyOverAFolderWritesNothing)
{
    ScratchFolder folder;
    fs::create_directories(folder / "in/sub");
    for (const char* name : {"photo.jpg", "photo.png", "photo.gif", "photo.bmp", "sound.mp3", "archive.zip"})
        fs::copy_file(MediaPath(name), folder / "in" / name);
    data_repair::ByteBuffer cut = ReadAll(MediaPath("photo.png"));
    cut.resize(cut.size() / 2);
    WriteAll(folder / "in/sub/cut.png", cut);
    data_repair::ByteBuffer headless = ReadAll(MediaPath("photo.jpg"));
    headless[0] = 0;
    WriteAll(folder / "in/sub/headless.jpg", headless);
    fs::create_directories(folder / "out");
    const auto before = Snapshot(folder.path());

    const ProgramRun run = RepairFile({"--analyze-only", "--out", (folder / "out").string(), (folder / "in").string()});
    EXPECT_EQ(run.exitCode, 1) << run.err; // the headless JPEG fails
    EXPECT_EQ(Snapshot(folder.path()), before);

    const std::string in = (folder / "in").string();
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 9u) << run.out;
    // Folders walked recursively, in the order they list their entries.
    const auto inputOf = [](const std::string& line) { return line.substr(line.find('\t', line.find('\t') + 1)); };
    std::sort(lines.begin(), lines.end() - 1,
              [&](const std::string& a, const std::string& b) { return inputOf(a) < inputOf(b); });
    const std::vector<std::string> expected = {
        "unchanged\tarchive\t" + in + "/archive.zip\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.bmp\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.gif\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.jpg\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.png\t-\t-",
        "unchanged\taudio\t" + in + "/sound.mp3\t-\t-",
        "damaged\tphoto\t" + in + "/sub/cut.png\t-\ttruncated-data,truncated-data,missing-footer",
        "failed\tphoto\t" + in + "/sub/headless.jpg\t-\tmissing-header,error=20",
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(repaired=0 partial=0 unchanged=6 failed=1 damaged=1 seconds=\d+\.\d{3})")))
        << lines.back();
    EXPECT_NE(run.err.find("headless.jpg: JPEG header is missing; a compatible normal sample is required"),
              std::string::npos)
        << run.err;
}

// What an analysis of a folder says of each file is what a repair of it
// comes to: nothing to do for an intact file, a failure for one a repair
// fails, damage for one a repair has to act on; the exit status is the
// repair's, and nothing is written.
TEST(RepairFileDriver, AnalysisOfAFolderTellsWhatARepairComesTo)
{
    ScratchFolder folder;
    fs::create_directories(folder / "in");
    for (const char* name : {"photo.jpg", "archive.zip", "sound.mp3", "letter.docx"})
        fs::copy_file(MediaPath(name), folder / "in" / name);
    const auto cut = [&](const char* name, double share) {
        data_repair::ByteBuffer bytes = ReadAll(MediaPath(name));
        bytes.resize(std::size_t(double(bytes.size()) * share));
        WriteAll(folder / "in" / (std::string("cut-") + name), bytes);
    };
    cut("archive.zip", 0.1);
    cut("letter.docx", 0.6);
    cut("photo.png", 0.5);
    cut("sound.mp3", 0.5);
    data_repair::ByteBuffer junk(300, 0x5A);
    const data_repair::ByteBuffer wav = ReadAll(MediaPath("sound.wav"));
    junk.insert(junk.end(), wav.begin(), wav.end());
    WriteAll(folder / "in/junk.wav", junk);
    data_repair::ByteBuffer headless = ReadAll(MediaPath("photo.jpg"));
    headless[0] = 0;
    WriteAll(folder / "in/headless.jpg", headless);
    const auto before = Snapshot(folder.path());

    const ProgramRun analysis = RepairFile({"--analyze-only", (folder / "in").string()});
    EXPECT_EQ(Snapshot(folder.path()), before);
    const ProgramRun repair = RepairFile({"--out", (folder / "out").string(), (folder / "in").string()});
    EXPECT_EQ(analysis.exitCode, repair.exitCode);
    // Each input's status, by input.
    const auto statuses = [](const std::string& out) {
        std::map<std::string, std::string> byInput;
        for (const std::string& line : Lines(out)) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');)
                fields.push_back(field);
            if (fields.size() == 5)
                byInput[fields[2]] = fields[0];
        }
        return byInput;
    };
    const auto analysed = statuses(analysis.out), repaired = statuses(repair.out);
    ASSERT_EQ(analysed.size(), 10u) << analysis.out;
    ASSERT_EQ(repaired.size(), analysed.size()) << repair.out;
    int damaged = 0;
    for (const auto& [input, status] : analysed) {
        const std::string outcome = repaired.at(input);
        if (status == "damaged") {
            ++damaged;
            EXPECT_NE(outcome, "unchanged") << input;
        } else {
            EXPECT_EQ(status, outcome) << input;
        }
    }
    EXPECT_EQ(damaged, 5) << analysis.out;
}

// A user's own file that has the name an output would take is an input of
// the run like any other: with or without --overwrite no output replaces it,
// in a folder or named on the command line, and nothing's content is lost.
TEST(RepairFileDriver, NoOutputReplacesAnInputOfTheRun)
{
    for (const bool overwrite : {false, true}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(overwrite ? "--overwrite" : "no overwrite") + (named ? ", named" : ", folder"));
            ScratchFolder folder;
            data_repair::ByteBuffer cut = ReadAll(MediaPath("photo.jpg"));
            cut.resize(cut.size() * 2 / 3);
            WriteAll(folder / "b.jpg", cut);
            fs::copy_file(MediaPath("exif.jpg"), folder / "b_repaired.jpg");
            data_repair::ByteBuffer junk(40, 0x33);
            const data_repair::ByteBuffer mp3 = ReadAll(MediaPath("sound.mp3"));
            junk.insert(junk.end(), mp3.begin(), mp3.end());
            WriteAll(folder / "s.mp3", junk);
            fs::copy_file(MediaPath("tune.mp3"), folder / "s_repaired.mp3");
            const auto before = Snapshot(folder.path());

            std::vector<std::string> args;
            if (overwrite)
                args.push_back("--overwrite");
            if (named)
                for (const char* name : {"b.jpg", "s.mp3", "b_repaired.jpg", "s_repaired.mp3"})
                    args.push_back((folder / name).string());
            else
                args.push_back(folder.path().string());
            const ProgramRun run = RepairFile(args);
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err; // the cut photo is partial
            const auto after = Snapshot(folder.path());
            for (const auto& [path, bytes] : before)
                EXPECT_EQ(after.at(path), bytes) << path;
            // The outputs took the next free names, in the same convention.
            EXPECT_TRUE(fs::exists(folder / "b_repaired_1.jpg")) << run.out;
            EXPECT_TRUE(fs::exists(folder / "s_repaired_1.mp3")) << run.out;
            EXPECT_EQ(ReadAll(folder / "b_repaired_repaired.jpg"), ReadAll(MediaPath("exif.jpg")));
        }
    }
}

TEST(RepairFileDriver, ExitCodes)
{
    ScratchFolder folder;
    fs::copy_file(MediaPath("photo.png"), folder / "a.png");
    fs::copy_file(MediaPath("photo.jpg"), folder / "b.jpg");
    const std::string a = (folder / "a.png").string(), b = (folder / "b.jpg").string();

    ProgramRun run = RepairFile({"--analyze-only", a, b});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 3u);
    run = RepairFile({"--analyze-only", "--kind", "photo", a});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.out)[0], "unchanged\tphoto\t" + a + "\t-\t-");

    run = RepairFile({"--analyze-only", a, (folder / "missing.png").string()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(Lines(run.out).size(), 3u);
    EXPECT_EQ(Lines(run.out)[1], "failed\tunknown\t" + (folder / "missing.png").string() + "\t-\terror=2");
    EXPECT_NE(run.err.find("failed to open input file"), std::string::npos);
    run = RepairFile({"--analyze-only", "--kind", "photo", (folder / "missing.png").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Lines(run.out)[0], "failed\tphoto\t" + (folder / "missing.png").string() + "\t-\terror=2");

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {},
             {"--analyze-only"},
             {"--mode", "fast", a},
             {"--mode"},
             {"--kind", "sound", a},
             {"--frobnicate", a},
             {"--analyze-only", "--mode", "quick", a},
             {"--out"},
         }) {
        run = RepairFile(bad);
        EXPECT_EQ(run.exitCode, 2) << (bad.empty() ? "(none)" : bad[0]);
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(Snapshot(folder.path()).size(), 2u);
}

TEST(RepairFileDriver, RepairsPhotosInEveryMode)
{
    ScratchFolder folder;
    data_repair::ByteBuffer junk(11, 0x44);
    const data_repair::ByteBuffer exif = ReadAll(MediaPath("exif.jpg"));
    junk.insert(junk.end(), exif.begin(), exif.end());
    WriteAll(folder / "a.jpg", junk);
    data_repair::ByteBuffer headless = ReadAll(MediaPath("photo.jpg"));
    headless[0] = 0;
    WriteAll(folder / "h.jpg", headless);
    const std::string out = (folder / "out").string();
    const std::string a = (folder / "a.jpg").string(), h = (folder / "h.jpg").string();

    ProgramRun run = RepairFile({"--out", out, a});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out)[0], "repaired\tphoto\t" + a + "\t" + out + "/a_repaired.jpg\theader-corruption");
    EXPECT_EQ(ReadAll(folder / "out/a_repaired.jpg"), exif);
    run = RepairFile({"--out", out, a});
    EXPECT_EQ(Lines(run.out)[0], "repaired\tphoto\t" + a + "\t" + out + "/a_repaired_1.jpg\theader-corruption");
    run = RepairFile({"--overwrite", "--out", out, a});
    EXPECT_EQ(Lines(run.out)[0], "repaired\tphoto\t" + a + "\t" + out + "/a_repaired.jpg\theader-corruption");

    run = RepairFile({"--mode", "extract-only", "--preview", "--out", out, a});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.out)[0], "unchanged\tphoto\t" + a + "\t-\theader-corruption");
    EXPECT_EQ(ReadAll(folder / "out/a_preview.jpg"), ReadAll(MediaPath("thumb.jpg")));

    run = RepairFile({"--mode", "advanced", "--out", out, h});
    EXPECT_EQ(run.exitCode, 1);
    run = RepairFile({"--mode", "advanced", "--sample", MediaPath("sample.jpg").string(), "--out", out, h});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out)[0].substr(0, 9), "repaired\t");
    EXPECT_EQ(ReadAll(folder / "h.jpg"), headless);
}

TEST(RepairFileDriver, RepairsVideosWithASampleInAdvancedMode)
{
    ScratchFolder folder;
    data_repair::ByteBuffer lost = ReadAll(MediaPath("av.mp4"));
    const std::string moov = "moov";
    const auto at = std::search(lost.begin(), lost.end(), moov.begin(), moov.end());
    ASSERT_NE(at, lost.end());
    lost.erase(at - 4, lost.end()); // moov is the last atom
    WriteAll(folder / "lost.mov", lost);
    const std::string out = (folder / "out").string();
    const ProgramRun run = RepairFile({"--mode", "advanced", "--sample", MediaPath("av-sample.mp4").string(), "--out",
                                       out, (folder / "lost.mov").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out).front(), "repaired\tvideo\t" + (folder / "lost.mov").string() + "\t" + out +
                                          "/lost_repaired.mov\tbad-container-index");
}

} // namespace
} // namespace repair_file_image_test
