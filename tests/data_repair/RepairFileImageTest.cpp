// The repair-file driver over real media: its line format, that analysis
// writes nothing anywhere and foresees what a repair comes to, and its exit
// codes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "MediaSupport.h"
#include "support/RunProgram.h"

namespace repair_file_image_test {
namespace {

namespace fs = std::filesystem;
using namespace repair_test;

namespace {

// Maps each path under root to its bytes, so comparing two snapshots shows files added, removed or
// changed. Whatever is not a regular file maps to an empty buffer, which makes a new folder show
// up as well. Times and permissions are not compared.
std::map<std::string, data_repair::ByteBuffer> Snapshot(const fs::path& root)
{
    std::map<std::string, data_repair::ByteBuffer> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? ReadAll(entry.path()) : data_repair::ByteBuffer();
    return files;
}

// The newline that ends the text adds no empty last line: "a\nb\n" gives two lines. The size
// checks below count on this, one line per input plus the summary.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs the driver with a limit of 300 seconds. Each entry of environment is a NAME=value setting
// for that run, such as TMPDIR.
ProgramRun RepairFile(std::vector<std::string> args, const std::vector<std::string>& environment = {})
{
    args.insert(args.begin(), VEMTRA_REPAIR_FILE);
    return RunProgram(args, 300, environment);
}

// Splits at tabs. A last field that is empty would be dropped, but the lines expected here write
// "-" where there is nothing, so a file's line keeps its five fields.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

// Each input's line as its fields, by input.
std::map<std::string, std::vector<std::string>> LinesByInput(const std::string& out)
{
    std::map<std::string, std::vector<std::string>> byInput;
    for (const std::string& line : Lines(out)) {
        std::vector<std::string> fields = Fields(line);
        // A file's line has status, kind, input, output and findings. The summary holds no tab,
        // comes out as one field and is left out. The key is read from fields[2] before the
        // assignment empties the vector.
        if (fields.size() == 5)
            byInput[fields[2]] = std::move(fields);
    }
    return byInput;
}

// What an analysis line says a repair comes to: the ",repair=" of a damaged
// file, else its status.
std::string Foreseen(const std::vector<std::string>& fields)
{
    const std::string mark = ",repair=";
    // The last mark counts: "truncated-data,missing-footer,repair=partial" gives "partial". A
    // damaged line without the mark gives "damaged", which matches no outcome of a repair and so
    // fails the comparison.
    const std::size_t at = fields[4].rfind(mark);
    if (fields[0] != "damaged" || at == std::string::npos)
        return fields[0];
    return fields[4].substr(at + mark.size());
}

// Keeps the leading share of the bytes, rounded down: half of 101 bytes is 50. A share above 1
// would grow the buffer with zeros instead.
data_repair::ByteBuffer Cut(data_repair::ByteBuffer bytes, double share)
{
    bytes.resize(std::size_t(double(bytes.size()) * share));
    return bytes;
}

// Every byte of the original moves back by count, so offsets stored inside the file no longer
// point where they did.
data_repair::ByteBuffer JunkBefore(const data_repair::ByteBuffer& bytes, std::size_t count)
{
    data_repair::ByteBuffer junk(count, 0x5A);
    junk.insert(junk.end(), bytes.begin(), bytes.end());
    return junk;
}

void AppendBe32(data_repair::ByteBuffer* out, std::uint32_t value)
{
    // The highest byte goes first, as PNG wants its numbers: 6000 is 0x1770 and becomes 00 00 17
    // 70.
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(std::uint8_t(value >> shift));
}

void AppendPngChunk(data_repair::ByteBuffer* out, const std::string& type, const data_repair::ByteBuffer& data)
{
    // A chunk's length counts its data alone, without the type and the CRC.
    AppendBe32(out, std::uint32_t(data.size()));
    // Taken after the length is written, because a chunk's CRC covers the type and the data but
    // not the length.
    const std::size_t start = out->size();
    out->insert(out->end(), type.begin(), type.end());
    out->insert(out->end(), data.begin(), data.end());
    AppendBe32(out, std::uint32_t(crc32(0, out->data() + start, uInt(out->size() - start))));
}

// The first half of a large RGB PNG (side by side pixels of a repeating
// ramp): a repair of it inflates and fills millions of rows, long enough to
// be interrupted.
data_repair::ByteBuffer LargeCutPng(std::uint32_t side)
{
    // Each PNG row begins with a filter byte, left at 0 for no filter, followed by three bytes per
    // pixel. A side of 6000 makes a row of 18001 bytes, and the loop starts at 1 to spare the
    // filter byte.
    data_repair::ByteBuffer row(1 + std::size_t(side) * 3);
    for (std::size_t i = 1; i < row.size(); ++i)
        row[i] = std::uint8_t(i * 7);
    // The zeroed fields tell zlib to use its own allocator.
    z_stream stream{};
    deflateInit(&stream, 1);
    // The bound is for all rows together, 18001 * 6000 = 108006000 bytes at a side of 6000, so one
    // output buffer serves the whole loop. The total has to fit the 32-bit avail_out set below.
    data_repair::ByteBuffer idat(deflateBound(&stream, uLong(row.size()) * side));
    stream.next_out = idat.data();
    stream.avail_out = uInt(idat.size());
    for (std::uint32_t y = 0; y < side; ++y) {
        // deflate moves next_in forward and counts avail_in down, so both are set again to feed
        // the same row once more.
        stream.next_in = row.data();
        stream.avail_in = uInt(row.size());
        // Only the last row passes Z_FINISH, which writes out what zlib still holds and closes the
        // stream.
        deflate(&stream, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
    }
    // The buffer was sized for the worst case; total_out is what deflate really wrote.
    idat.resize(stream.total_out);
    deflateEnd(&stream);
    data_repair::ByteBuffer png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    data_repair::ByteBuffer header;
    AppendBe32(&header, side);
    AppendBe32(&header, side);
    // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods 0. With
    // the two sizes this makes the 13 bytes of an IHDR.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    AppendPngChunk(&png, "IHDR", header);
    AppendPngChunk(&png, "IDAT", idat);
    AppendPngChunk(&png, "IEND", {});
    // The cut falls inside the IDAT data, so that chunk declares more bytes than are left, and its
    // CRC and the IEND are gone.
    return Cut(std::move(png), 0.5);
}

// The PNG with its IHDR's compression method set to 1 and its CRC computed
// anew over that: damaged before the CRC was.
data_repair::ByteBuffer PngWithForbiddenCompression(data_repair::ByteBuffer png)
{
    // The IHDR data starts at 16, behind the 8-byte signature, the length and the type. Width and
    // height take 16 to 23, depth and colour type 24 and 25, which puts the compression method at
    // 26.
    png[26] = 1;
    // The 17 bytes from offset 12 are the type and the 13 data bytes. They end at 28, so the CRC
    // is stored from 29 on.
    const std::uint32_t crc = std::uint32_t(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    return png;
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
    // A JPEG starts with FF D8; with its first byte gone the start marker is no longer there.
    headless[0] = 0;
    WriteAll(folder / "in/sub/headless.jpg", headless);
    // The output folder exists before the snapshot, so anything written into it would show in the
    // comparison.
    fs::create_directories(folder / "out");
    const auto before = Snapshot(folder.path());

    const ProgramRun run = RepairFile({"--analyze-only", "--out", (folder / "out").string(), (folder / "in").string()});
    EXPECT_EQ(run.exitCode, 1) << run.err; // the headless JPEG fails
    EXPECT_EQ(Snapshot(folder.path()), before);

    const std::string in = (folder / "in").string();
    std::vector<std::string> lines = Lines(run.out);
    // Six intact files, two damaged ones and the summary.
    ASSERT_EQ(lines.size(), 9u) << run.out;
    // Folders walked recursively, in the order they list their entries.
    const auto inputOf = [](const std::string& line) { return line.substr(line.find('\t', line.find('\t') + 1)); };
    // The summary stays last, outside the sorted range. The others are ordered by input path,
    // since a folder lists its entries in no fixed order.
    std::sort(lines.begin(), lines.end() - 1,
              [&](const std::string& a, const std::string& b) { return inputOf(a) < inputOf(b); });
    // In path order: "sound.mp3" comes before "sub/" because 'o' sorts before 'u'.
    const std::vector<std::string> expected = {
        "unchanged\tarchive\t" + in + "/archive.zip\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.bmp\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.gif\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.jpg\t-\t-",
        "unchanged\tphoto\t" + in + "/photo.png\t-\t-",
        "unchanged\taudio\t" + in + "/sound.mp3\t-\t-",
        "damaged\tphoto\t" + in + "/sub/cut.png\t-\ttruncated-data,truncated-data,missing-footer,repair=partial",
        "failed\tphoto\t" + in + "/sub/headless.jpg\t-\tmissing-header,error=20",
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    // The cut PNG counts as damaged but not as repairable, since a repair would keep only part of
    // it. The time is matched by its form alone.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(repaired=0 partial=0 unchanged=6 failed=1 damaged=1 repairable=0 seconds=\d+\.\d{3})")))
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
    // The "cut-" prefix lets a shortened copy lie beside an intact file of the same name.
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

    // The analysis runs first and is compared with the snapshot before the repair adds its output
    // folder. That folder lies beside "in", so both runs are given the same inputs.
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
    // Four intact copies, four cut ones, the WAV behind junk and the headless JPEG.
    ASSERT_EQ(analysed.size(), 10u) << analysis.out;
    ASSERT_EQ(repaired.size(), analysed.size()) << repair.out;
    int damaged = 0;
    for (const auto& [input, status] : analysed) {
        const std::string outcome = repaired.at(input);
        if (status == "damaged") {
            ++damaged;
            // Damage only promises that the repair will not answer "unchanged"; repaired, partial
            // and failed all satisfy this check.
            EXPECT_NE(outcome, "unchanged") << input;
        } else {
            EXPECT_EQ(status, outcome) << input;
        }
    }
    // A fixed count keeps the loop from passing when the analysis reports no damage at all.
    EXPECT_EQ(damaged, 5) << analysis.out;
}

// An analysis foresees what a repair of each file comes to: of a damaged
// file it tells whether a repair would restore it whole, keep only part of it
// or fail, and exits as the repair would. The trial repairs behind that leave
// nothing anywhere: not beside the inputs, not in the temporary folder.
TEST(RepairFileDriver, AnalysisForeseesEachFilesRepair)
{
    using Make = std::function<data_repair::ByteBuffer()>;
    // Returns a function that reads the file when the loop below calls it. The captured pointer
    // stays good because the names are string literals.
    const auto media = [](const char* name) { return [name] { return ReadAll(MediaPath(name)); }; };
    const auto cut = [](const char* name, double share) {
        return [=] { return Cut(ReadAll(MediaPath(name)), share); };
    };
    const auto junk = [](const char* name, std::size_t count) {
        return [=] { return JunkBefore(ReadAll(MediaPath(name)), count); };
    };
    // Each row gives the name in the input folder and how its bytes are made. Names must differ,
    // because results are looked up by input path and the sizes are compared with this table's.
    const std::vector<std::pair<std::string, Make>> files = {
        {"intact.jpg", media("photo.jpg")},
        {"intact.png", media("photo.png")},
        {"intact.gif", media("photo.gif")},
        {"intact.bmp", media("photo.bmp")},
        {"intact.zip", media("archive.zip")},
        {"letter.docx", media("letter.docx")}, // a bare package without its relationships
        {"intact.wav", media("sound.wav")},
        {"intact.mp3", media("sound.mp3")},
        {"intact.flac", media("sound.flac")},
        {"intact.pdf", media("document.pdf")},
        {"intact.mp4", media("movie.mp4")},
        {"cut.jpg", cut("photo.jpg", 0.66)},
        {"cut.png", cut("photo.png", 0.5)},
        {"cut.gif", cut("photo.gif", 0.5)},
        {"cut.zip", cut("archive.zip", 0.1)},
        {"cut.docx", cut("letter.docx", 0.6)},
        {"cut.wav", cut("sound.wav", 0.5)},
        {"cut.mp3", cut("sound.mp3", 0.5)},
        {"cut.flac", cut("sound.flac", 0.5)},
        {"cut.pdf", cut("document.pdf", 0.7)},
        {"cut.mp4", cut("movie.mp4", 0.5)},
        {"junk.jpg", junk("exif.jpg", 11)},
        {"junk.wav", junk("sound.wav", 300)},
        {"junk.mp3", junk("sound.mp3", 40)},
        {"junk.zip", junk("archive.zip", 64)},
        {"headless.jpg", [] {
             data_repair::ByteBuffer bytes = ReadAll(MediaPath("photo.jpg"));
             bytes[0] = 0;
             return bytes;
         }},
        {"compression.png", [] { return PngWithForbiddenCompression(ReadAll(MediaPath("photo.png"))); }},
    };
    ScratchFolder folder;
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "tmp");
    // Collects the same files as separate arguments, to compare naming them with passing their
    // folder.
    std::vector<std::string> named = {"--analyze-only"};
    for (const auto& [name, make] : files) {
        WriteAll(folder / "in" / name, make());
        named.push_back((folder / "in" / name).string());
    }
    // The empty tmp folder is part of this snapshot, so a trial repair's leftovers there would
    // show too.
    const auto before = Snapshot(folder.path());
    // A temporary folder of the test's own holds nothing from other programs, so whatever turns up
    // in it came from these runs.
    const std::vector<std::string> privateTemporary = {"TMPDIR=" + (folder / "tmp").string()};

    const ProgramRun analysis = RepairFile({"--analyze-only", (folder / "in").string()}, privateTemporary);
    const ProgramRun namedAnalysis = RepairFile(named, privateTemporary);
    EXPECT_EQ(Snapshot(folder.path()), before);
    const ProgramRun repair = RepairFile({"--out", (folder / "out").string(), (folder / "in").string()});
    EXPECT_EQ(analysis.exitCode, repair.exitCode) << analysis.out << repair.out;
    EXPECT_EQ(namedAnalysis.exitCode, repair.exitCode);

    const auto analysed = LinesByInput(analysis.out), repaired = LinesByInput(repair.out);
    ASSERT_EQ(analysed.size(), files.size()) << analysis.out << analysis.err;
    ASSERT_EQ(repaired.size(), files.size()) << repair.out;
    // The whole lines must agree, findings included. Being maps by input, they do not depend on
    // the order in which the files were reported.
    EXPECT_EQ(LinesByInput(namedAnalysis.out), analysed);
    int damaged = 0, repairable = 0;
    std::set<std::string> outcomes;
    for (const auto& [input, line] : analysed) {
        SCOPED_TRACE(input);
        const std::string outcome = repaired.at(input)[0];
        outcomes.insert(outcome);
        EXPECT_EQ(Foreseen(line), outcome) << line[4];
        // A failed file is not counted as damaged. It would also break the next check, as its
        // outcome is not "unchanged" although its line does not say "damaged".
        if (line[0] == "failed")
            continue;
        EXPECT_EQ(line[0] == "damaged", outcome != "unchanged") << line[4];
        // Each comparison adds 0 or 1. Any damaged file raises the first count, and only one whose
        // repair came out "repaired" raises the second.
        damaged += line[0] == "damaged";
        repairable += line[0] == "damaged" && outcome == "repaired";
    }
    // The table holds every outcome.
    EXPECT_EQ(outcomes, (std::set<std::string>{"failed", "partial", "repaired", "unchanged"}));
    // An analysis repairs nothing, so repaired and partial stay 0 whatever it foresees; the
    // damaged and repairable counts must be the ones just taken.
    const std::string summary = Lines(analysis.out).back();
    EXPECT_TRUE(std::regex_match(summary, std::regex(R"(repaired=0 partial=0 unchanged=\d+ failed=\d+ damaged=)" +
                                                    std::to_string(damaged) + " repairable=" +
                                                    std::to_string(repairable) + R"( seconds=\d+\.\d{3})")))
        << summary;
    EXPECT_TRUE(fs::is_empty(folder / "tmp"));

    // A folder whose damaged files a repair restores whole exits as the
    // repair does: 0.
    fs::create_directories(folder / "whole");
    for (const char* name : {"intact.jpg", "junk.jpg", "junk.wav", "compression.png"})
        fs::copy_file(folder / "in" / name, folder / "whole" / name);
    const ProgramRun whole = RepairFile({"--analyze-only", (folder / "whole").string()}, privateTemporary);
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    // The space after the last number keeps "repairable=3" from matching a longer number such as
    // 30.
    EXPECT_TRUE(std::regex_search(whole.out, std::regex(R"(unchanged=1 failed=0 damaged=3 repairable=3 )")))
        << whole.out;
    EXPECT_TRUE(fs::is_empty(folder / "tmp"));

    // With no temporary folder to try the repair in, what it comes to is
    // unknown, said so, and promised as nothing.
    const ProgramRun unknown = RepairFile({"--analyze-only", (folder / "whole/junk.wav").string()},
                                          {"TMPDIR=" + (folder / "missing").string()});
    // The same junk.wav counted as repairable in the run above, which ended with 0. Not knowing
    // the outcome is enough for status 1.
    EXPECT_EQ(unknown.exitCode, 1);
    // The tab in front and the newline behind pin down the whole findings field.
    EXPECT_NE(unknown.out.find("\theader-corruption,repair=unknown\n"), std::string::npos) << unknown.out;
    EXPECT_NE(unknown.err.find("junk.wav: what a repair comes to is unknown: no private temporary folder"),
              std::string::npos)
        << unknown.err;
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// A signal that ends an analysis while it tries a repair leaves no trial
// folder behind, and the input as it was; the process ends as the signal
// ends it.
TEST(RepairFileDriver, SignalDuringATrialRepairLeavesNoTemporaryFolder)
{
    ScratchFolder folder;
    fs::create_directories(folder / "tmp");
    const fs::path input = folder / "large.png";
    // The side is chosen large so that the trial repair is still at work when the signal arrives.
    WriteAll(input, LargeCutPng(6000));
    const data_repair::ByteBuffer original = ReadAll(input);
    // Made before the fork and alive until the exec, because putenv keeps the pointer it is given
    // and not a copy.
    const std::string temporary = "TMPDIR=" + (folder / "tmp").string();

    // The four rounds share one folder. Each ends by checking that tmp is empty, so an entry seen
    // there in the next round belongs to that round's child.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(signal));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child goes straight on to the driver. Should the exec fail, _exit ends it with 127
        // without running the test program's own exit work a second time.
        if (child == 0) {
            // As from a terminal: the signals at their defaults, no core.
            for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
                ::signal(number, SIG_DFL);
            // By default SIGQUIT also dumps core; a limit of 0 keeps that file from being written.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::freopen("/dev/null", "w", stdout);
            ::putenv(const_cast<char*>(temporary.c_str()));
            ::execl(VEMTRA_REPAIR_FILE, VEMTRA_REPAIR_FILE, "--analyze-only", input.c_str(), nullptr);
            ::_exit(127);
        }
        // The signal comes once the trial repair has its folder.
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        bool trying = false;
        int status = 0;
        pid_t ended = 0;
        // Waits for the first of three things: an entry in tmp, the child's end, or the two-minute
        // ceiling.
        while (!trying && ended == 0 && std::chrono::steady_clock::now() < ceiling) {
            trying = !fs::is_empty(folder / "tmp");
            // With WNOHANG the call returns 0 while the child runs and its pid once it has ended,
            // so ended tells whether there is still a process to signal.
            ended = ::waitpid(child, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(trying) << "the trial repair was not seen";
        // A child that already ended has been collected by waitpid, and its pid must not be
        // signalled any more.
        if (ended == 0) {
            ::kill(child, signal);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // The process has to die of the signal itself. An exit with a status such as 128 plus
            // the number would not pass.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        }
        // Checked only after the wait, when the child can no longer be removing its folder.
        EXPECT_TRUE(fs::is_empty(folder / "tmp"));
        EXPECT_EQ(ReadAll(input), original);
        // Exactly two entries remain in the folder: tmp and large.png.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    }
}

// A user's own file that has the name an output would take is an input of
// the run like any other: with or without --overwrite no output replaces it,
// in a folder or named on the command line, and nothing's content is lost.
TEST(RepairFileDriver, NoOutputReplacesAnInputOfTheRun)
{
    // All four combinations run, each in a folder of its own, so no output of one affects the
    // names free in the next.
    for (const bool overwrite : {false, true}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(overwrite ? "--overwrite" : "no overwrite") + (named ? ", named" : ", folder"));
            ScratchFolder folder;
            data_repair::ByteBuffer cut = ReadAll(MediaPath("photo.jpg"));
            cut.resize(cut.size() * 2 / 3);
            WriteAll(folder / "b.jpg", cut);
            // This is the name the repair of b.jpg would take. Without --out the outputs go beside
            // their inputs, so the two meet.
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
            // b.jpg and s.mp3 come before the files whose names their outputs would take, so those
            // names must be spared before the run has reached their owners.
            if (named)
                for (const char* name : {"b.jpg", "s.mp3", "b_repaired.jpg", "s_repaired.mp3"})
                    args.push_back((folder / name).string());
            else
                args.push_back(folder.path().string());
            const ProgramRun run = RepairFile(args);
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err; // the cut photo is partial
            const auto after = Snapshot(folder.path());
            // Only the files from before the run are compared, as new outputs are expected. A file
            // that vanished makes at() throw, which fails the test.
            for (const auto& [path, bytes] : before)
                EXPECT_EQ(after.at(path), bytes) << path;
            // The outputs took the next free names, in the same convention.
            EXPECT_TRUE(fs::exists(folder / "b_repaired_1.jpg")) << run.out;
            EXPECT_TRUE(fs::exists(folder / "s_repaired_1.mp3")) << run.out;
            // b_repaired.jpg is an input itself and gets an output of its own, with the suffix
            // added a second time and the intact picture's bytes.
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
    // One line per input and the summary.
    EXPECT_EQ(Lines(run.out).size(), 3u);
    run = RepairFile({"--analyze-only", "--kind", "photo", a});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.out)[0], "unchanged\tphoto\t" + a + "\t-\t-");

    // A missing input does not stop the run: the first file still gets its line, and the failure
    // shows in the second line and the exit status.
    run = RepairFile({"--analyze-only", a, (folder / "missing.png").string()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(Lines(run.out).size(), 3u);
    EXPECT_EQ(Lines(run.out)[1], "failed\tunknown\t" + (folder / "missing.png").string() + "\t-\terror=2");
    EXPECT_NE(run.err.find("failed to open input file"), std::string::npos);
    // Naming the kind fills the field that read "unknown" before; the error stays 2.
    run = RepairFile({"--analyze-only", "--kind", "photo", (folder / "missing.png").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Lines(run.out)[0], "failed\tphoto\t" + (folder / "missing.png").string() + "\t-\terror=2");

    // Wrong command lines: nothing at all, no input, unknown values for --mode and --kind, options
    // lacking their value, an unknown option, and --analyze-only together with --mode. Each ends
    // with 2 before anything is printed on standard output.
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
    // Still only the two copied files, so none of the runs above wrote anything here.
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
    // The first output holds the name now, so the same repair takes the next free one,
    // a_repaired_1.jpg. With --overwrite below, the plain name is used again.
    run = RepairFile({"--out", out, a});
    EXPECT_EQ(Lines(run.out)[0], "repaired\tphoto\t" + a + "\t" + out + "/a_repaired_1.jpg\theader-corruption");
    run = RepairFile({"--overwrite", "--out", out, a});
    EXPECT_EQ(Lines(run.out)[0], "repaired\tphoto\t" + a + "\t" + out + "/a_repaired.jpg\theader-corruption");

    // Extract-only leaves the picture alone: the status is "unchanged" with no output, though the
    // finding is still reported. The preview is the thumbnail embedded in the EXIF data.
    run = RepairFile({"--mode", "extract-only", "--preview", "--out", out, a});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.out)[0], "unchanged\tphoto\t" + a + "\t-\theader-corruption");
    EXPECT_EQ(ReadAll(folder / "out/a_preview.jpg"), ReadAll(MediaPath("thumb.jpg")));

    // Without a sample the headless JPEG still fails in advanced mode; the run after it differs
    // only in naming one.
    run = RepairFile({"--mode", "advanced", "--out", out, h});
    EXPECT_EQ(run.exitCode, 1);
    run = RepairFile({"--mode", "advanced", "--sample", MediaPath("sample.jpg").string(), "--out", out, h});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // "repaired" and its tab are nine characters.
    EXPECT_EQ(Lines(run.out)[0].substr(0, 9), "repaired\t");
    EXPECT_EQ(ReadAll(folder / "h.jpg"), headless);
}

TEST(RepairFileDriver, RepairsVideosWithASampleInAdvancedMode)
{
    ScratchFolder folder;
    data_repair::ByteBuffer lost = ReadAll(MediaPath("av.mp4"));
    const std::string moov = "moov";
    // Finds the first place these four letters occur, which is taken to be the atom's type.
    const auto at = std::search(lost.begin(), lost.end(), moov.begin(), moov.end());
    // The erase below steps back from this position, so it must have been found.
    ASSERT_NE(at, lost.end());
    // An atom's four-byte size stands in front of its type, so the cut starts four bytes before
    // the match.
    lost.erase(at - 4, lost.end()); // moov is the last atom
    WriteAll(folder / "lost.mov", lost);
    const std::string out = (folder / "out").string();
    const ProgramRun run = RepairFile({"--mode", "advanced", "--sample", MediaPath("av-sample.mp4").string(), "--out",
                                       out, (folder / "lost.mov").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The output keeps the input's .mov extension, although the bytes came from an .mp4 file.
    EXPECT_EQ(Lines(run.out).front(), "repaired\tvideo\t" + (folder / "lost.mov").string() + "\t" + out +
                                          "/lost_repaired.mov\tbad-container-index");
}

} // namespace
} // namespace repair_file_image_test
