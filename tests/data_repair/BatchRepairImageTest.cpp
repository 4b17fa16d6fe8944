// Batch repair end to end: a folder holding one file of each damage the
// single-file tests make, beside intact files, repaired in one run. Every
// output is judged by its kind's reference tool; the inputs stay as they
// were. Also repair-file's folder options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "CoreUtil.h"
#include "FileRepairFactory.h"
#include "FormatDetection.h"
#include "MediaSupport.h"
#include "support/RunProgram.h"

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;

namespace {

// Every video medium of the fixtures is whole: all its frames must decode.
const std::map<std::string, int> kVideoFrames = {{"mp4", 20}, {"ts", 50}, {"mkv", 50},
                                                 {"flv", 50}, {"avi", 50}, {"wmv", 50}};

const std::vector<std::string> kTools = {"djpeg", "pngcheck", "ffmpeg", "ffprobe", "unzip", "qpdf"};

// Whether the kind's reference tool takes the file without a complaint.
bool Valid(const fs::path& file, std::string* why)
{
    const std::string extension = common::ExtensionLower(file);
    ProgramRun run;
    if (extension == "jpg") {
        run = RunProgram({"djpeg", "-outfile", "/dev/null", file.string()});
    } else if (extension == "png") {
        run = RunProgram({"pngcheck", "-q", file.string()});
    } else if (extension == "mp3") {
        run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    } else if (kVideoFrames.count(extension)) {
        // Decodes every frame; ffmpeg's own start-up makes a second run dear.
        run = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
        *why = run.out + run.err;
        return run.exitCode == 0 && run.err.empty() && std::atoi(run.out.c_str()) == kVideoFrames.at(extension);
    } else if (extension == "zip") {
        run = RunProgram({"unzip", "-tq", file.string()});
    } else if (extension == "pdf") {
        run = RunProgram({"qpdf", "--check", file.string()});
    }
    *why = run.out + run.err;
    return run.exitCode == 0 && (extension == "zip" || extension == "pdf" || extension == "png" || run.err.empty());
}

std::map<std::string, ByteBuffer> Snapshot(const fs::path& root)
{
    std::map<std::string, ByteBuffer> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().string()] = ReadAll(entry.path());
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

} // namespace

TEST(BatchRepairEndToEnd, EveryDamageRepairedInOneRunAndIntactFilesStayValid)
{
    for (const std::string& tool : kTools)
        if (!HaveProgram(tool))
            GTEST_SKIP() << tool << " is needed";
    ScratchFolder folder;
    const fs::path in = folder / "in";
    const ProgramRun made = RunProgram({"/usr/bin/python3", VEMTRA_SOURCE_DIR "/tests/fixtures/make-batch-folder.py",
                                        VEMTRA_REPAIR_MEDIA, VEMTRA_DOCUMENT_MEDIA, in.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto before = Snapshot(in);
    const auto damages = std::count_if(before.begin(), before.end(),
                                       [](const auto& file) { return file.first.find("/damaged/") != std::string::npos; });
    ASSERT_GE(damages, 6);
    // The intact media come from ffmpeg itself; the rest are checked here,
    // and all of them must come out of the run byte for byte.
    for (const auto& [path, bytes] : before) {
        std::string why;
        const std::string extension = common::ExtensionLower(path);
        if (path.find("/intact/") != std::string::npos && extension != "mp3" && !kVideoFrames.count(extension))
            ASSERT_TRUE(Valid(path, &why)) << path << ": " << why;
    }

    BatchRepairOptions options;
    options.roots = {in.string()};
    options.outputDirectory = (folder / "out").string();
    // An analysis of the same folder counts each damaged file as damaged,
    // never as one that needs nothing (a moov behind its media data is an
    // order a repair changes, not damage).
    const RepairBatchReport analysis = CreateFileRepairFactory()->CreateBatchRepair()->Analyze(options, nullptr);
    EXPECT_EQ(analysis.damaged, std::uint64_t(damages) - 1);
    EXPECT_EQ(analysis.damaged + analysis.unchanged + analysis.failed, analysis.items.size());
    const RepairBatchReport report = CreateFileRepairFactory()->CreateBatchRepair()->Repair(options, nullptr);

    EXPECT_EQ(report.scanned, before.size());
    EXPECT_EQ(report.failed, 0u);
    // Every item is counted once, by how it ended.
    EXPECT_EQ(report.repaired + report.partial + report.unchanged + report.failed, report.items.size());
    EXPECT_GT(report.unchanged, 0u);
    EXPECT_TRUE(report.result.ok) << report.result.message;
    std::uint64_t outputBytes = 0;
    std::size_t repairedDamages = 0;
    for (const RepairItemReport& item : report.items) {
        EXPECT_TRUE(item.result.ok) << item.input.path << ": " << item.result.message;
        const bool damaged = item.input.path.find("/damaged/") != std::string::npos;
        if (damaged) {
            EXPECT_TRUE(item.outputWritten) << item.input.path;
            EXPECT_FALSE(item.findings.empty()) << item.input.path;
        }
        if (!item.outputWritten)
            continue;
        outputBytes += item.outputSize;
        repairedDamages += damaged;
        std::string why;
        EXPECT_TRUE(Valid(item.primaryArtifact.path, &why)) << item.primaryArtifact.path << ": " << why;
    }
    EXPECT_EQ(repairedDamages, std::size_t(damages));
    EXPECT_EQ(report.outputBytes, outputBytes);
    EXPECT_EQ(Snapshot(in), before); // no input changed, nothing written among them
}

TEST(BatchRepairEndToEnd, RepairFileFolderOptions)
{
    ScratchFolder folder;
    const fs::path in = folder / "in";
    fs::create_directories(in / "sub");
    const ByteBuffer good = ReadAll(MediaPath("photo.png"));
    ByteBuffer cut = good;
    cut.resize(cut.size() / 2);
    for (const char* name : {"shot__1.png", "shot__2.png", "shot__3.png"})
        WriteAll(in / name, good);
    WriteAll(in / "shot__4.png", cut);
    WriteAll(in / "sub/other.png", good);
    WriteAll(in / "skip.jpg", ReadAll(MediaPath("photo.jpg")));
    const std::string out = (folder / "out").string();

    ProgramRun run = RunProgram({VEMTRA_REPAIR_FILE, "--consensus", "--no-recursive", "--include", "*.png",
                                 "--exclude", "*__3*", "--out", out, in.string()});
    EXPECT_EQ(run.exitCode, 1) << run.err; // the cut copy is only partly repaired
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out; // shot__1, __2, __4 and the summary
    // Only two good copies are left after the exclusion: no majority, so the
    // PNG feature repairs each copy (a sound one comes back as it was, the cut
    // one with its lost rows filled).
    EXPECT_NE(run.out.find("partial\tphoto\t" + (in / "shot__4.png").string() + "\t" + out + "/shot__4_repaired.png"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(lines.back().substr(0, 41), "repaired=0 partial=1 unchanged=2 failed=0");
    EXPECT_EQ(ReadAll(folder / "out/shot__1_repaired.png"), good);
    EXPECT_EQ(run.out.find("invalid-structure"), std::string::npos) << run.out;

    run = RunProgram({VEMTRA_REPAIR_FILE, "--consensus", "--overwrite", "--out", out, in.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"shot__1_repaired.png", "shot__2_repaired.png", "shot__3_repaired.png",
                             "shot__4_repaired.png"})
        EXPECT_EQ(ReadAll(folder / "out" / name), good) << name;
    EXPECT_NE(run.out.find("repaired=4 partial=0 unchanged=2 failed=0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\t" + (in / "shot__4.png").string() + "\t" + out + "/shot__4_repaired.png\tinvalid-structure\n"),
              std::string::npos)
        << run.out;

    EXPECT_EQ(RunProgram({VEMTRA_REPAIR_FILE, "--kind", "photo", in.string()}).exitCode, 2);
    EXPECT_EQ(RunProgram({VEMTRA_REPAIR_FILE, "--include"}).exitCode, 2);
}

namespace {

// A file of each format that the media hold, for each name of that format.
const std::map<std::string, std::string> kMediaOfName = {
    {"jpg", "photo.jpg"},    {"jpeg", "photo.jpg"},   {"jpe", "photo.jpg"},     {"jfif", "photo.jpg"},
    {"png", "photo.png"},    {"gif", "photo.gif"},    {"bmp", "photo.bmp"},     {"tif", "photo.tif"},
    {"tiff", "photo.tif"},   {"mp3", "tune.mp3"},     {"m4a", "tune.m4a"},      {"m4b", "tune.m4a"},
    {"aac", "tune.aac"},     {"wav", "tune.wav"},     {"ogg", "tune.ogg"},      {"oga", "tune.ogg"},
    {"flac", "tune.flac"},   {"mp4", "movie.mp4"},    {"m4v", "movie.mp4"},     {"mov", "movie.mov"},
    {"avi", "movie.avi"},    {"mkv", "movie.mkv"},    {"flv", "movie.flv"},     {"wmv", "movie.wmv"},
    {"asf", "movie.wmv"},    {"ts", "movie.ts"},      {"m2ts", "clip.m2ts"},    {"mts", "clip.m2ts"},
    {"mpg", "movie.mpg"},    {"mpeg", "movie.mpg"},   {"vob", "movie.mpg"},     {"mxf", "clip.mxf"},
    {"hevc", "clip.hevc"},   {"m2v", "clip.m2v"},     {"rsv", "clip.rsv"},      {"pdf", "document.pdf"},
    {"rtf", "document.rtf"}, {"docx", "letter.docx"}, {"xlsx", "sheet.xlsx"},   {"zip", "archive.zip"},
    {"csv", "table.csv"},    {"txt", "utf16le.txt"},
};

// Names whose files ffmpeg writes here: Opus, WebM and Matroska audio.
const std::map<std::string, std::vector<std::string>> kMadeOfName = {
    {"opus", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libopus"}},
    {"mka", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libvorbis"}},
    {"webm", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libvpx"}},
};

struct Line {
    std::string status, kind, output, findings;
};

// repair-file's lines by input file name, the output by its file name.
std::map<std::string, Line> LinesByInput(const std::string& out)
{
    std::map<std::string, Line> lines;
    for (const std::string& text : Lines(out)) {
        std::vector<std::string> fields;
        std::istringstream in(text);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 5)
            lines[fs::path(fields[2]).filename().string()] = {fields[0], fields[1],
                                                              fs::path(fields[3]).filename().string(), fields[4]};
    }
    return lines;
}

} // namespace

// Without --include a folder's batch takes what the repair of one file takes,
// as it takes it: a file of every name the detection routes by (real content
// where the media or ffmpeg give it, a few bytes where not) is repaired in the
// batch exactly as alone, none is skipped, and every other name of a format
// keeps its name in the output. A file no repair takes is skipped, not
// failed.
TEST(BatchRepairEndToEnd, WithoutPatternsEveryNameOneFileRepairTakesAsAlone)
{
    if (!HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is needed";
    ScratchFolder folder;
    const fs::path in = folder / "in";
    fs::create_directories(in);
    std::vector<std::string> inputs;
    for (const common::ExtensionRoute& route : common::ExtensionsRoutedByName()) {
        const fs::path file = in / (route.extension + "." + route.extension);
        if (const auto media = kMediaOfName.find(route.extension); media != kMediaOfName.end()) {
            fs::copy_file(MediaPath(media->second), file);
        } else if (const auto made = kMadeOfName.find(route.extension); made != kMadeOfName.end()) {
            std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
            args.insert(args.end(), made->second.begin(), made->second.end());
            args.push_back(file.string());
            const ProgramRun run = RunProgram(args);
            ASSERT_EQ(run.exitCode, 0) << route.extension << ": " << run.err;
        } else {
            const std::string text = "not a real " + route.extension + " file";
            WriteAll(file, ByteBuffer(text.begin(), text.end()));
        }
        inputs.push_back(file.string());
    }
    WriteAll(in / "figure.ps", {'%', '!', 'P', 'S', '\n'});
    const std::string outBatch = (folder / "batch").string(), outAlone = (folder / "alone").string();

    const ProgramRun batch = RunProgram({VEMTRA_REPAIR_FILE, "--out", outBatch, in.string()});
    std::vector<std::string> aloneArgs = {VEMTRA_REPAIR_FILE, "--out", outAlone};
    aloneArgs.insert(aloneArgs.end(), inputs.begin(), inputs.end());
    const ProgramRun alone = RunProgram(aloneArgs);

    const std::map<std::string, Line> batchLines = LinesByInput(batch.out), aloneLines = LinesByInput(alone.out);
    EXPECT_EQ(batchLines.size(), inputs.size()) << batch.out;
    ASSERT_EQ(aloneLines.size(), inputs.size()) << alone.out;
    for (const auto& [name, line] : aloneLines) {
        SCOPED_TRACE(name);
        const auto inBatch = batchLines.find(name);
        ASSERT_NE(inBatch, batchLines.end()) << "skipped: " << batch.err;
        EXPECT_EQ(inBatch->second.status, line.status);
        EXPECT_EQ(inBatch->second.kind, line.kind);
        EXPECT_EQ(inBatch->second.output, line.output);
        EXPECT_EQ(inBatch->second.findings, line.findings);
        if (line.output != "-")
            EXPECT_EQ(ReadAll(fs::path(outBatch) / line.output), ReadAll(fs::path(outAlone) / line.output));
    }
    // The other names of a format: real files, intact, that keep their names.
    for (const char* extension : {"jpe", "jfif", "oga", "opus", "m4b", "webm", "mka"}) {
        SCOPED_TRACE(extension);
        const Line& line = aloneLines.at(std::string(extension) + "." + extension);
        EXPECT_EQ(line.status, "unchanged");
        EXPECT_EQ(line.output, std::string(extension) + "_repaired." + extension);
    }
    const ProgramRun decoded =
        RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", outBatch + "/opus_repaired.opus", "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_NE(batch.err.find(in.string() + "/figure.ps: skipped: no repair takes this kind of file"),
              std::string::npos)
        << batch.err;
    EXPECT_EQ(batch.err.find("skipped", batch.err.find("skipped") + 1), std::string::npos) << batch.err;
}
