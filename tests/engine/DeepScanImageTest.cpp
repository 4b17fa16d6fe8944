/*
 * Runs the engine-scan program as a child process on disk images and devices and checks its exit
 * status, its messages, its listing and the files it saves. The path is the same in the scan
 * tests: engineScan turns an argument string into a ScanRun, parse checks the output lines against
 * each other and yields Found records, and the test compares those with a reference. That
 * reference is the fixtures' manifest, The Sleuth Kit's output, or hashes and files the test made
 * itself. The fixture gives each test an output folder of its own, removed before and after it.
 * Tests that need root or extra tools skip themselves when these are missing, and one plain test
 * calls the path-cleaning helpers directly, without a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bench/extract_path.h"
#include "support/ImageTestSupport.h"
#include "tests/LoopMount.h"

namespace deep_scan_image_test {
namespace {

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = VEMTRA_FIXTURE_DIR;
#ifdef VEMTRA_ENGINE_SCAN
// A build that defines VEMTRA_ENGINE_SCAN picks the program to run; otherwise it is looked for in
// the bench folder beside the fixture folder. That fallback reads kFixtures during static
// initialization, so kFixtures has to stay defined above it in this file.
const fs::path kEngineScan = VEMTRA_ENGINE_SCAN;
#else
const fs::path kEngineScan = kFixtures.parent_path() / "bench" / "engine-scan";
#endif

// One finished run. The status stays -1 unless the shell exited normally, so it can't be mistaken
// for an exit code a test expects. The lines are kept without their newline.
struct ScanRun {
    int status = -1;
    std::vector<std::string> lines; // standard output
    std::string errors;
};

std::string readAll(const fs::path& file)
{
    // A file that can't be opened reads as an empty string and raises no error here, so a missing
    // file shows up later as a wrong hash or an empty message.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps text for the shell so that spaces, stars and backslashes reach the program unchanged.
// Nothing is escaped, so the text itself must not contain a single quote.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs engine-scan from an unrelated working directory, in the C locale (its
// messages in English).
ScanRun engineScan(const std::string& arguments)
{
    // The error file is named after the running test, so tests running side by side in one folder
    // don't overwrite each other's. It also means engineScan can only be called while a test runs:
    // outside one, current_test_info() is null.
    const fs::path errors =
        fs::current_path() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".err");
    // Because of the cd, a relative path in the arguments would be looked up from the root folder.
    // Callers pass absolute paths, and the error file is absolute for the same reason. Standard
    // error goes to a file so that standard output alone comes through the pipe and the two can't
    // mix.
    const std::string command = "cd / && LC_ALL=C.UTF-8 LANGUAGE= " + quoted(kEngineScan.string()) + " " + arguments +
                                " 2>" + quoted(errors.string());
    ScanRun run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 4096> chunk{};
    std::string line;
    // fgets hands over at most 4,095 characters at a time, so a longer line arrives in pieces. The
    // pieces are joined in `line` until one ends with a newline; only then is the line stored.
    while (pipe && fgets(chunk.data(), chunk.size(), pipe.get())) {
        line += chunk.data();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            run.lines.push_back(line);
            line.clear();
        }
    }
    // The pipe is released from its owner before it is closed here, because the exit status is
    // needed and the deleter would otherwise close it a second time.
    const int status = pclose(pipe.release());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the command to end, when its messages are complete in
    // the file.
    run.errors = readAll(errors);
    fs::remove(errors);
    return run;
}

std::string sha256(const fs::path& file, size_t prefix = 0)
{
    // A prefix of 0 means the whole file, and a prefix at or beyond the file's end changes
    // nothing. With a prefix of 5000, a 700,000-byte file is hashed over its first 5,000 bytes. A
    // caller for whom a shorter file matters has to compare the size itself.
    std::string bytes = readAll(file);
    if (prefix && prefix < bytes.size())
        bytes.resize(prefix);
    return image_test::Sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// One listed file. The state is the word the program printed: live, deleted or carved. The path is
// relative to the output folder, and its first component is the name of the volume, so tests
// compare paths by their tail or cut that component off.
struct Found {
    std::string state;
    unsigned long long size;
    std::string path;
};

// What the summary says a scan that walks the medium read of it.
struct Coverage {
    // Both counts stay 0 when the summary has no read and medium part, which parse accepts.
    unsigned long long read = 0;
    unsigned long long medium = 0;
};

// Checks the line format and the summary and returns the found files.
std::vector<Found> parse(const ScanRun& run, Coverage* coverage = nullptr)
{
    // The fields are separated by tabs and the path takes the rest of the line, so spaces in a
    // file name do no harm. The patterns are static so that they are compiled once and not on each
    // call.
    static const std::regex kFile(R"(^(live|deleted|carved)\t(\d+)\t(.+)$)");
    // The read and medium part is optional as a pair. "files=2 bytes=300 seconds=0.125 MBps=4.5"
    // matches with groups 3 and 4 unset; with " read=1024 medium=1024" added they hold those two
    // numbers.
    static const std::regex kSummary(
        R"(^files=(\d+) bytes=(\d+) seconds=\d+\.\d{3} MBps=\d+\.\d(?: read=(\d+) medium=(\d+))?$)");
    static const std::regex kRecovered(R"(^recovered=(\d+) failed=(\d+)$)");
    std::vector<Found> found;
    EXPECT_FALSE(run.lines.empty());
    std::vector<std::string> lines = run.lines;
    std::smatch match;
    // With --extract a last line counts the saved files.
    if (!lines.empty() && std::regex_match(lines.back(), match, kRecovered)) {
        // The match refers to characters inside lines.back(), so the failure count has to be read
        // before that line is popped.
        EXPECT_EQ(match[2], "0") << "files that could not be saved whole";
        lines.pop_back();
    }
    unsigned long long bytes = 0;
    // The last remaining line is the summary and is left for the check below. Adding 1 to i,
    // rather than taking 1 from size(), keeps the condition false for an empty list, where size()
    // - 1 would wrap around to a huge number.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!std::regex_match(lines[i], match, kFile)) {
            ADD_FAILURE() << "not a found-file line: " << lines[i];
            // A malformed line is reported and passed over so that the rest are still checked. It
            // isn't counted, so the totals compared with the summary may then fail as well.
            continue;
        }
        found.push_back({match[1], std::stoull(match[2]), match[3]});
        bytes += found.back().size;
    }
    if (lines.empty() || !std::regex_match(lines.back(), match, kSummary)) {
        ADD_FAILURE() << "no summary line";
        return found;
    }
    // The summary has to agree with the lines above it. Two files of 100 and 200 bytes require
    // files=2 and bytes=300, so a line lost or printed twice is noticed even by tests that look at
    // only some of the files.
    EXPECT_EQ(std::stoull(match[1]), found.size());
    EXPECT_EQ(std::stoull(match[2]), bytes);
    if (coverage && match[3].matched)
        *coverage = {std::stoull(match[3]), std::stoull(match[4])};
    return found;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first: without it the subtraction would wrap around for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Base of the tests that start the program. It only picks and clears the output folder and doesn't
// create it: a test that puts its own files there creates it first, while the others leave that to
// the program's --extract option.
class EngineScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a program that wasn't
        // built gives this one message and not a row of misleading failures.
        ASSERT_TRUE(fs::exists(kEngineScan)) << "build the engine-scan target";
        out = fs::current_path() / ("engine-scan-out-" +
                                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that ended early may have left behind, since leftovers would be taken
        // for files saved by this one.
        fs::remove_all(out);
    }
    void TearDown() override { fs::remove_all(out); }
    fs::path out;
};

// A FAT32 volume whose first sector is gone (its backup boot sector is
// whole), and random bytes: no file system a quick scan reads.
void makeSourcesWithoutAFileSystem(const fs::path& folder)
{
    fs::create_directories(folder);
    fs::copy_file(kFixtures / "fat32.img", folder / "damaged-fat32.img", fs::copy_options::overwrite_existing);
    // Opened for both reading and writing, because opening for output alone would empty the file.
    // Only the first 512 bytes are then overwritten and the rest of the volume keeps its contents.
    std::fstream damaged(folder / "damaged-fat32.img", std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512, '\0');
    damaged.write(zeros.data(), std::streamsize(zeros.size()));
    std::string noise(4 << 20, '\0');
    // A xorshift generator with a fixed start value gives the same noise on each run, so a failure
    // can be repeated. The start value must not be 0: shifts and XORs of 0 give 0 again, and the
    // file would hold nothing but zeros.
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x);
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // image is complete before a scan opens it.
    std::ofstream(folder / "noise.img", std::ios::binary).write(noise.data(), std::streamsize(noise.size()));
    // A card image whose table names a partition that holds nothing.
    std::string disk(4 << 20, '\0');
    const unsigned char entry[16] = {0, 0, 0, 0, 0x0C, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x10, 0, 0};
    // The partition table of a master boot record starts at 0x1BE, which is 446. Its four entries
    // of 16 bytes end at 446 + 64 = 510, just where the two signature bytes set below belong. Only
    // the first entry is filled; the other three and the sectors it points to stay zero.
    std::copy(std::begin(entry), std::end(entry), disk.begin() + 0x1BE);
    disk[510] = char(0x55);
    disk[511] = char(0xAA);
    std::ofstream(folder / "empty-partition.img", std::ios::binary).write(disk.data(), std::streamsize(disk.size()));
}

TEST_F(EngineScan, BadInputEndsWithAMessageAndANonZeroStatus)
{
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    const std::string fat16 = quoted((kFixtures / "fat16.img").string());
    makeSourcesWithoutAFileSystem(out);
    // The folder exists by now because makeSourcesWithoutAFileSystem created it. SetUp had emptied
    // it, which matters here: mkfifo fails if the name is already taken.
    ASSERT_EQ(::mkfifo((out / "pipe").c_str(), 0600), 0);
    const std::string noScanAdvice = "A deep scan or raw recovery can still find the files on it by their content.";
    // The expected statuses fall into three groups: 2 for a command line that can't be used, 1 for
    // a source that can't be opened as a disk or image, and 3 for a source that opens but that the
    // chosen mode can't work on. The messages are searched for as parts of the error output, so
    // they need not be its whole text.
    const Case cases[] = {
        {"", 2, "no image or device given"},
        {"--mode fast " + fat16, 2, "unknown mode \"fast\""},
        {"--colour " + fat16, 2, "unknown option --colour"},
        {"--mode", 2, "--mode needs a value"},
        {quoted((kFixtures / "missing.img").string()), 1, "no such image file"},
        {"--data /nonexistent " + fat16, 2, "no Data/Feature.txt in /nonexistent"},
        // A partition table whose partitions hold no file system.
        {"--mode quick " + quoted((out / "empty-partition.img").string()), 3, "no quick scan for the file system"},
        {"--mode quick " + quoted((out / "damaged-fat32.img").string()), 3,
         "No file system that a quick scan can read (NTFS, FAT or exFAT) was found. " + noScanAdvice},
        {"--mode quick " + quoted((out / "noise.img").string()), 3, noScanAdvice},
        {"--mode partition " + fat16, 3, "The selected object is already a partition"},
        {quoted(out.string()), 1, out.string() + " is a folder, not a disk image"},
        {quoted((out / "pipe").string()), 1, (out / "pipe").string() + " is a named pipe (FIFO), not a disk image"},
        {"/dev/null", 1, "/dev/null is a character device, not a disk or partition"},
    };
    for (const Case& c : cases) {
        const ScanRun run = engineScan(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.arguments << ": " << run.errors;
        // A refused run prints nothing on standard output, not even a summary, so a reader of the
        // listing can't take it for a scan that found no files.
        EXPECT_TRUE(run.lines.empty()) << c.arguments;
    }
}

TEST_F(EngineScan, ListsAndExtractsTheFilesOfAVolume)
{
    struct Case {
        const char* image;
        const char* mode;
        const char* state;  // the manifest files this mode must find whole
        const char* listed; // how they are listed
    };
    // The FAT deep scan reads files as one contiguous run, so fragmented
    // files are left out of that case.
    const Case cases[] = {
        {"ntfs.img", "format", "live", "live"},
        {"ntfs.img", "quick", "deleted", "deleted"},
        {"fat32.img", "format", "live", "live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " --mode " + c.mode);
        // Each case starts with no output folder; otherwise a file saved in an earlier mode could
        // pass for one saved in this one.
        fs::remove_all(out);
        const ScanRun run = engineScan(std::string("--mode ") + c.mode + " --extract " + quoted(out.string()) + " " +
                                       quoted((kFixtures / c.image).string()));
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::vector<Found> found = parse(run);
        for (const image_test::ManifestRow& entry : image_test::ReadManifest("manifest.tsv", c.image)) {
            if (entry.state != c.state || entry.size == 0)
                continue;
            if (std::string(c.image) == "fat32.img" && entry.path.rfind("/frag/", 0) == 0)
                continue;
            const Found* match = nullptr;
            // Listed paths begin with the volume's name and manifest paths begin with a slash, so
            // the manifest path is compared with the end of the listed one. State and size have to
            // agree too.
            for (const Found& f : found)
                if (f.state == c.listed && endsWith(f.path, entry.path) && f.size == entry.size)
                    match = &f;
            // Going on to the next entry keeps the null match from being dereferenced below and
            // lets one run report each missing file.
            if (!match) {
                ADD_FAILURE() << entry.path << " is not listed as " << c.listed;
                continue;
            }
            EXPECT_EQ(sha256(out / match->path), entry.sha256) << entry.path;
        }
        // Every listed file was written whole below the output folder.
        for (const Found& f : found)
            EXPECT_EQ(fs::file_size(out / f.path), f.size) << f.path;
    }
}

TEST_F(EngineScan, CarvesAJpegFromRawSectorsWithTheSignaturesBesideTheProgram)
{
    const ScanRun run = engineScan("--mode raw --types jpg --extract " + quoted(out.string()) + " " +
                               quoted((kFixtures / "fat16.img").string()));
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<Found> found = parse(run);
    image_test::ManifestRow photo;
    for (const image_test::ManifestRow& entry : image_test::ReadManifest("manifest.tsv", "fat16.img"))
        if (entry.path == "/Holiday Photo 2024.jpg")
            photo = entry;
    // The hash is still empty if the manifest has no row for the photo. Without this check the
    // test would go on with an empty reference and blame the carver.
    ASSERT_FALSE(photo.sha256.empty());
    bool intact = false;
    for (const Found& f : found) {
        EXPECT_EQ(f.state, "carved") << f.path;
        EXPECT_TRUE(endsWith(f.path, ".jpg") || endsWith(f.path, ".JPG")) << f.path;
        EXPECT_EQ(fs::file_size(out / f.path), f.size) << f.path;
        // A carved file may run on past the photo's real end, so only its first photo.size bytes
        // are hashed. The size is checked first because a shorter file would be hashed whole. Once
        // one copy is intact, the others are no longer hashed.
        intact = intact || (f.size >= photo.size && sha256(out / f.path, photo.size) == photo.sha256);
    }
    EXPECT_TRUE(intact) << "the photo was not carved intact";
}

TEST_F(EngineScan, TypesLimitWhatIsListedAndSaved)
{
    // The two types are written differently on purpose: with a star, a dot and capitals, and bare
    // in small letters. Both have to be understood, which the missing "no signature" message
    // confirms. The single quotes keep the shell from expanding the star.
    const ScanRun run = engineScan("--mode quick --types '*.JPG,png' --extract " + quoted(out.string()) + " " +
                                   quoted((kFixtures / "fat32.img").string()));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("no signature"), std::string::npos) << run.errors;
    const std::vector<Found> found = parse(run);
    // A deleted FAT name has lost its first letter: the files are matched by
    // size and type.
    std::vector<image_test::ManifestRow> expected;
    for (const image_test::ManifestRow& entry : image_test::ReadManifest("manifest.tsv", "fat32.img"))
        if (entry.state == "deleted" && (endsWith(entry.path, ".jpg") || endsWith(entry.path, ".png")))
            expected.push_back(entry);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(found.size(), expected.size());
    for (const image_test::ManifestRow& entry : expected) {
        bool listed = false;
        // Compares the last four characters, such as ".jpg". The subtraction can't wrap around,
        // because the filter above lets through only paths that end in a four-character extension.
        for (const Found& f : found)
            listed = listed || (f.size == entry.size && endsWith(f.path, entry.path.substr(entry.path.size() - 4)));
        EXPECT_TRUE(listed) << entry.path;
    }
    for (const Found& f : found)
        EXPECT_TRUE(endsWith(f.path, ".jpg") || endsWith(f.path, ".png")) << f.path;
    // Counts the files really on disk under the output folder, to show that the type limit holds
    // for saving as well as for listing.
    size_t saved = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        saved += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(saved, found.size());

    // An unknown type isn't an error: the run ends with status 0, names the type in capitals on
    // standard error and lists nothing. parse still demands a summary line, here one with zero
    // files and zero bytes.
    const ScanRun unknown = engineScan("--mode quick --types foo " + quoted((kFixtures / "fat32.img").string()));
    EXPECT_EQ(unknown.status, 0) << unknown.errors;
    EXPECT_NE(unknown.errors.find("no signature for the type FOO"), std::string::npos) << unknown.errors;
    EXPECT_TRUE(parse(unknown).empty());
}

// Volume images whose file system fills only their start, with a photo and a
// chart past its end (make-volume-tail.sh), made once for the suite.
class VolumeTail : public EngineScan {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time from building and deleting
        // the same folder.
        s_dir = kFixtures / ("volume-tail-" + std::to_string(getpid()));
        fs::remove_all(s_dir);
        const std::string script = std::string(VEMTRA_SOURCE_DIR) + "/tests/fixtures/make-volume-tail.sh";
        // The result is only stored here and checked in SetUp, so each test of the suite fails
        // with the reason when the images couldn't be made.
        s_made = std::system(("bash " + quoted(script) + " " + quoted(s_dir.string()) + " " +
                              quoted(kFixtures.string()))
                                 .c_str()) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    void SetUp() override
    {
        // Has to be called, since this override replaces the base SetUp, which chooses and clears
        // the output folder.
        EngineScan::SetUp();
        ASSERT_TRUE(s_made) << "make-volume-tail.sh needs ImageMagick";
    }

    struct Placed {
        std::string name;
        std::string sha256;
    };
    static std::vector<Placed> PlacedIn(const std::string& image)
    {
        // The table's columns are separated by white space, so names in it can't contain spaces.
        // The offset is read only to get past it to the hash. If the table is missing the result
        // is empty, which the caller's check for two rows catches.
        std::vector<Placed> rows;
        std::ifstream table(s_dir / "tail.tsv");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string name, file, offset, sha;
            fields >> name >> file >> offset >> sha;
            if (name == image)
                rows.push_back({file, sha});
        }
        return rows;
    }

    // GoogleTest makes a new fixture object for each test, so what the suite prepares once has to
    // be static to outlast them.
    static inline fs::path s_dir;
    static inline bool s_made = false;
};

// Raw and deep scans read the image to its end and carve what lies past the
// file system like free space, saved byte for byte; the deep scan's walk of
// the file system lists exactly what it lists without the tail.
TEST_F(VolumeTail, RawAndDeepScansCarvePastTheFileSystemsEnd)
{
    for (const char* volume : {"fat16", "fat32", "exfat", "ntfs"}) {
        const std::string name = std::string(volume) + "-tail.img";
        const fs::path image = s_dir / name;
        const std::vector<Placed> placed = PlacedIn(name);
        ASSERT_EQ(placed.size(), 2u) << name;
        for (const char* mode : {"raw", "deep"}) {
            SCOPED_TRACE(name + " --mode " + mode);
            fs::remove_all(out);
            const ScanRun run =
                engineScan(std::string("--mode ") + mode + " --extract " + quoted(out.string()) + " " + quoted(image.string()));
            ASSERT_EQ(run.status, 0) << run.errors;
            Coverage coverage;
            const std::vector<Found> found = parse(run, &coverage);
            // The medium has to be the whole image, tail included, and not the smaller size of the
            // file system. The next check then requires that it was read to the last byte.
            EXPECT_EQ(coverage.medium, fs::file_size(image));
            EXPECT_EQ(coverage.read, coverage.medium);
            // Keyed by content because a carved file doesn't carry its original name. emplace
            // keeps the first file of each hash, so the count below is 0 or 1 and says whether the
            // content was saved, not how often.
            std::map<std::string, fs::path> savedBySha;
            for (const Found& f : found)
                if (f.state == "carved")
                    savedBySha.emplace(sha256(out / f.path), out / f.path);
            for (const Placed& file : placed)
                EXPECT_EQ(savedBySha.count(file.sha256), 1u) << file.name << " is not saved byte for byte";
            // The comparison that follows concerns entries found by walking the file system, so it
            // is made for the deep mode only.
            if (std::string(mode) != "deep")
                continue;
            const ScanRun plain = engineScan("--mode deep " + quoted((kFixtures / (std::string(volume) + ".img")).string()));
            ASSERT_EQ(plain.status, 0) << plain.errors;
            // Paths start with the volume's name, which an image takes from its file name.
            auto walked = [](const std::vector<Found>& files) {
                // A multiset ignores the order of the listing but keeps repeats, so a file listed
                // twice in one run and once in the other still makes a difference. Cutting at the
                // first slash drops the volume's name, which differs between the two images; each
                // path must therefore contain a slash.
                std::multiset<std::string> lines;
                for (const Found& f : files)
                    if (f.state != "carved")
                        lines.insert(f.state + " " + std::to_string(f.size) + " " + f.path.substr(f.path.find('/')));
                return lines;
            };
            const std::multiset<std::string> listed = walked(found);
            // Without this, two empty listings would compare as equal and the test would pass
            // without having compared anything.
            EXPECT_FALSE(listed.empty());
            EXPECT_EQ(listed, walked(parse(plain)));
        }
    }
}

// A volume image cut short of the size its boot sector gives is read to where
// it ends, and that is the medium.
TEST_F(EngineScan, ATruncatedVolumeIsReadToWhereTheImageEnds)
{
    const fs::path cut = out / "cut-fat32.img";
    fs::create_directories(out);
    fs::copy_file(kFixtures / "fat32.img", cut);
    // 20 MiB, or 20,971,520 bytes. resize_file can also lengthen a file, so the image is only cut
    // short as long as the fixture is larger than this.
    const unsigned long long bytes = 20ull << 20;
    fs::resize_file(cut, bytes);
    for (const char* mode : {"raw", "deep"}) {
        SCOPED_TRACE(mode);
        const ScanRun run = engineScan(std::string("--mode ") + mode + " " + quoted(cut.string()));
        ASSERT_EQ(run.status, 0) << run.errors;
        Coverage coverage;
        const std::vector<Found> found = parse(run, &coverage);
        EXPECT_FALSE(found.empty());
        EXPECT_EQ(coverage.medium, bytes);
        EXPECT_EQ(coverage.read, bytes);
    }
}

TEST(ExtractPaths, NamesFromTheMediaStayInsideTheOutputFolder)
{
    using extract_path::sanitizeComponent;
    EXPECT_EQ(sanitizeComponent("report.txt"), "report.txt");
    EXPECT_EQ(sanitizeComponent(".."), "_..");
    EXPECT_EQ(sanitizeComponent("."), "_.");
    EXPECT_EQ(sanitizeComponent(""), "_");
    // The slashes become underscores, which leaves one harmless name: it begins with two dots but
    // isn't "..", so it gets no underscore in front as the bare ".." does.
    EXPECT_EQ(sanitizeComponent("../../etc/passwd"), ".._.._etc_passwd");
    EXPECT_EQ(sanitizeComponent("a\\b"), "a_b");
    // The length is passed because the string holds a zero byte, which would otherwise end it
    // after "a". Of the six characters, the zero, the newline and the two control characters each
    // become an underscore, giving "a_b___".
    EXPECT_EQ(sanitizeComponent(std::string("a\0b\n\x1f\x7f", 6)), "a_b___");
    EXPECT_EQ(sanitizeComponent("Résumé.txt"), "Résumé.txt");
    // 199 letters and a two-byte UTF-8 character make 201 bytes. The expected result drops that
    // character whole, since keeping only its first byte would leave invalid UTF-8 in the name.
    const std::string longName = std::string(199, 'x') + "é";
    EXPECT_EQ(sanitizeComponent(longName), std::string(199, 'x'));

    const fs::path root = fs::current_path() / "extract-paths";
    fs::remove_all(root);
    fs::create_directories(root / "vol");
    // The last component is the file's own name, so the result is the folder for the ones before
    // it, each cleaned: ".." becomes a folder called "_.." and doesn't climb out of the root. With
    // a file name alone, the result is the root itself.
    EXPECT_EQ(extract_path::folderFor(root, {"vol", "..", "a.txt"}), root / "vol" / "_..");
    EXPECT_EQ(extract_path::folderFor(root, {"a.txt"}), root);
    // A link already lying in the output folder could lead writes elsewhere, here to /tmp. An
    // empty path is the refusal, as it is for an empty list of components.
    fs::create_directory_symlink("/tmp", root / "link");
    EXPECT_TRUE(extract_path::folderFor(root, {"link", "a.txt"}).empty());
    EXPECT_TRUE(extract_path::folderFor(root, {}).empty());
    fs::remove_all(root);
}

// ------------------------------------------------------- partitioned media

struct TskDeleted {
    // Kept as text because it goes back to icat as it was printed; on NTFS it can be more than a
    // plain number.
    std::string inode;
    std::string path;
};

// The deleted files The Sleuth Kit lists in the file system at a sector.
std::vector<TskDeleted> deletedByTsk(const fs::path& image, unsigned long long sector)
{
    std::vector<TskDeleted> files;
    std::istringstream lines(image_test::Run("fls -r -d -p -o " + std::to_string(sector) + " " +
                                             quoted(image.string()) + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        // A line such as "r/r * 35:", a tab and "docs/_OTES.TXT" gives inode 35, once the colon is
        // taken off, and the path after the tab. Only regular files pass. Orphans are left out
        // because their folder is unknown, so they have no path to look for in the scan's listing.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find("/r ") == std::string::npos)
            continue;
        std::istringstream head(line.substr(line.find("/r ") + 3, tab));
        std::string star, inode;
        head >> star >> inode;
        if (!inode.empty() && inode.back() == ':')
            inode.pop_back();
        const std::string path = line.substr(tab + 1);
        if (path.rfind("$OrphanFiles", 0) != 0 && path.rfind("OrphanFile-", 0) != 0)
            files.push_back({inode, path});
    }
    return files;
}

// The Sleuth Kit shows the lost first letter of a deleted short name as "_";
// the scan shows a letter of its own there.
bool sameDeletedPath(const std::string& tsk, const std::string& listed)
{
    // Equal lengths are settled first, which also keeps listed[i] in range below.
    if (tsk.size() != listed.size())
        return false;
    for (size_t i = 0; i < tsk.size(); ++i) {
        // The underscore stands for a lost letter only at the start of a path component.
        // "docs/_OTES.TXT" matches "docs/XOTES.TXT", while "docs/NO_ES.TXT" doesn't match
        // "docs/NOTES.TXT".
        const bool nameStart = i == 0 || tsk[i - 1] == '/';
        if (tsk[i] != listed[i] && !(nameStart && tsk[i] == '_'))
            return false;
    }
    return true;
}

TEST_F(EngineScan, QuickScanOfADiskImageListsEachPartitionsDeletedFilesAsTheSleuthKitDoes)
{
    if (!image_test::HasTool("fls") || !image_test::HasTool("icat"))
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    struct Partition {
        const char* image;
        unsigned long long sector;
        const char* fileSystem;
    };
    const Partition partitions[] = {
        {"mbr-disk.img", 2048, "FAT32"},
        {"mbr-disk.img", 75776, "NTFS"},
        {"gpt-disk.img", 2048, "ExFAT"},
        {"gpt-disk.img", 26624, "FAT16"},
    };
    // Each disk image is scanned once, and the listing is then used for both of its partitions.
    std::map<std::string, std::vector<Found>> listedOf;
    for (const char* image : {"mbr-disk.img", "gpt-disk.img"}) {
        const ScanRun run = engineScan("--mode quick --extract " + quoted((out / image).string()) + " " +
                                       quoted((kFixtures / image).string()));
        ASSERT_EQ(run.status, 0) << image << ": " << run.errors;
        listedOf[image] = parse(run);
    }
    std::set<std::string> partitionNames;
    for (const Partition& partition : partitions) {
        SCOPED_TRACE(std::string(partition.image) + " at sector " + std::to_string(partition.sector));
        const std::vector<TskDeleted> tsk = deletedByTsk(kFixtures / partition.image, partition.sector);
        // Makes sure the reference tool really listed something; with an empty list the loop below
        // would check nothing and pass.
        ASSERT_GT(tsk.size(), 2u);
        std::set<std::string> names;
        for (const TskDeleted& file : tsk) {
            SCOPED_TRACE(file.path);
            const std::vector<Found>& listed = listedOf[partition.image];
            const auto match = std::find_if(listed.begin(), listed.end(), [&](const Found& f) {
                const size_t slash = f.path.find('/');
                // The file system's name in brackets tells the partitions of one disk apart, since
                // the same path may exist on both. What follows the first slash is the path inside
                // the volume.
                return f.state == "deleted" && slash != std::string::npos &&
                       f.path.find(std::string("(") + partition.fileSystem + ")") != std::string::npos &&
                       sameDeletedPath(file.path, f.path.substr(slash + 1));
            });
            // Has to be fatal, because the lines below dereference the match.
            ASSERT_NE(match, listed.end()) << "not listed";
            names.insert(match->path.substr(0, match->path.find('/')));
            const std::string restored = image_test::Run("icat -o " + std::to_string(partition.sector) + " " +
                                                         quoted((kFixtures / partition.image).string()) + " " +
                                                         file.inode + " | sha256sum");
            // sha256sum prints 64 hexadecimal digits followed by a file name; only the digits are
            // compared.
            EXPECT_EQ(sha256(out / partition.image / match->path), restored.substr(0, 64));
        }
        ASSERT_EQ(names.size(), 1u) << "one partition's files under one name";
        // The image's name is put in front so that equal volume names on two different disks don't
        // clash. insert reports false when the combination is already there.
        EXPECT_TRUE(partitionNames.insert(std::string(partition.image) + *names.begin()).second)
            << "two partitions under one name";
    }
}

// The file systems' own entries and the carver meet the same files: each is
// listed once, under its name, and the files past the file systems are
// still carved.
TEST_F(EngineScan, DeepScanListsEachFileOnce)
{
    for (const char* image : {"exfat.img", "fat32.img", "ntfs.img", "gpt-disk.img", "mbr-disk.img"}) {
        SCOPED_TRACE(image);
        const ScanRun run = engineScan("--mode deep --extract " + quoted((out / image).string()) + " " +
                                       quoted((kFixtures / image).string()));
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::vector<Found> found = parse(run);
        // Holds contents, not names, because a carved file and the entry the file system lists for
        // it can only be recognized as the same by their bytes.
        std::set<std::string> named;
        for (const Found& f : found)
            if (f.state != "carved")
                named.insert(sha256(out / image / f.path));
        ASSERT_GT(named.size(), 3u);
        for (const Found& f : found)
            if (f.state == "carved")
                EXPECT_FALSE(named.count(sha256(out / image / f.path))) << f.path << " is listed with its name too";
    }
}

// A photo on a fresh volume, then changed through the file system as a user
// or a program would: the old photo's bytes stay on the medium past what
// the file system now lists at its start. The deep scan gives back the whole
// photo once, and lists what the file system names too.
TEST_F(EngineScan, DeepScanKeepsTheWholeOldFileBehindAFileCutShortAtItsStart)
{
    if (!image_test::HasTool("mkfs.exfat") || !image_test::HasTool("mkntfs") || !fs::exists("/usr/bin/convert"))
        GTEST_SKIP() << "needs exfatprogs, ntfs-3g and ImageMagick";
    fs::create_directories(out);
    const fs::path photo = out / "photo.jpg";
    // Random noise compresses badly, so the photo comes out large, and the fixed seed makes it
    // repeatable. The size check below makes sure that the 5,000 bytes kept later are only a small
    // part of it.
    ASSERT_TRUE(image_test::Run("/usr/bin/convert -seed 7 -size 1400x1000 xc:gray +noise Random -quality 92 " +
                                quoted(photo.string()) + " && echo ok") == "ok\n");
    const std::string original = readAll(photo);
    ASSERT_GT(original.size(), 500000u);
    const std::string whole = sha256(photo);
    const std::string head = sha256(photo, 5000);

    struct Change {
        const char* name;
        const char* commands; // run in the mounted volume; $P is the photo
    };
    // The sync after the copy puts the whole photo on the medium before it is cut or deleted;
    // otherwise the old bytes might never leave the cache and there would be nothing to recover.
    // The last case changes nothing and shows that an untouched photo isn't given back twice.
    const Change changes[] = {
        {"cut in place", "cp \"$P\" photo.jpg && sync && truncate -s 5000 photo.jpg"},
        {"written over a larger deleted one",
         "cp \"$P\" photo.jpg && sync && rm photo.jpg && sync && head -c 5000 \"$P\" > note.jpg"},
        {"left whole", "cp \"$P\" photo.jpg"},
    };
    const char* const formats[] = {"mkfs.exfat -L CARD", "mkntfs -F -Q -q -L CARD"};
    for (const char* format : formats) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(format) + ": " + change.name);
            const fs::path image = out / "card.img";
            const fs::path saved = out / "saved";
            fs::remove_all(saved);
            // Removing the image first makes truncate create a new one filled with zeros, so no
            // photo from the previous round is left on it to be counted.
            fs::remove(image);
            ASSERT_EQ(image_test::RunLine("truncate -s 64M " + quoted(image.string()) + " && " + format + " " +
                                          quoted(image.string()) + " >/dev/null 2>&1 && echo ok"),
                      "ok");
            {
                vemtra_test::LoopMount mount(image, out / "mnt");
                if (!mount.skipReason.empty())
                    GTEST_SKIP() << mount.skipReason;
                ASSERT_TRUE(mount.mounted) << mount.error;
                bool changed = false;
                vemtra_test::shellOutput("cd " + quoted((out / "mnt").string()) + " && P=" + quoted(photo.string()) +
                                             " && " + change.commands + " && sync",
                                         &changed);
                ASSERT_TRUE(changed);
            }
            const ScanRun run =
                engineScan("--mode deep --extract " + quoted(saved.string()) + " " + quoted(image.string()));
            ASSERT_EQ(run.status, 0) << run.errors;
            size_t wholeCopies = 0, heads = 0;
            for (const Found& f : parse(run)) {
                const std::string sum = sha256(saved / f.path);
                // Counts the full photo in whatever state it is listed, since it may come back as
                // a named or a carved file. The short head counts only as an entry of the file
                // system.
                wholeCopies += sum == whole;
                heads += f.size == 5000 && f.state != "carved" && sum == head;
            }
            EXPECT_EQ(wholeCopies, 1u) << "the whole photo, byte for byte, once";
            if (std::string(change.name) != "left whole")
                EXPECT_EQ(heads, 1u) << "the 5,000-byte entry the file system names";
        }
    }
}

// A loop device over an image, detached however the test ends.
struct AttachedImage {
    std::string loop;
    ~AttachedImage()
    {
        // An empty name means there is nothing to detach. A test that detaches the device itself
        // has to clear the name, or this would detach whatever has been attached under it since.
        if (!loop.empty())
            image_test::Run("losetup -d " + vemtra_test::shellQuoted(loop));
    }
};

std::string loopBacking(const std::string& loop)
{
    std::string backing;
    // For /dev/loop7 this reads /sys/block/loop7/loop/backing_file, which Linux provides only
    // while an image is attached. If it can't be opened the string stays empty, and callers take
    // that as detached.
    std::getline(std::ifstream("/sys/block/" + fs::path(loop).filename().string() + "/loop/backing_file"), backing);
    return backing;
}

// A disk that was there and is gone, a loop device detached, or a disk name
// no attached disk has: each is said to be gone, never scanned as a disk
// without a file system or an empty one.
TEST_F(EngineScan, ADiskThatIsGoneIsSaidToBeGone)
{
    if (!fs::exists("/dev/loop-control") || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and loop devices";
    const fs::path image = out / "card.img";
    fs::create_directories(out);
    fs::copy_file(kFixtures / "fat16.img", image);
    AttachedImage attached;
    attached.loop = image_test::RunLine("losetup --find --show --read-only " + quoted(image.string()));
    ASSERT_EQ(attached.loop.rfind("/dev/loop", 0), 0u) << "cannot attach a loop device";
    // A copy of the name, because attached.loop is cleared after the detach while the name is
    // still needed for the scans that follow.
    const std::string loop = attached.loop;
    // Shows that the device can be scanned while it is attached, so the later failures can only
    // come from its being gone.
    const ScanRun there = engineScan("--mode quick " + quoted(loop));
    ASSERT_EQ(there.status, 0) << there.errors;
    ASSERT_FALSE(there.lines.empty());

    image_test::Run("losetup -d " + vemtra_test::shellQuoted(loop));
    attached.loop.clear();
    // The detach may finish a little after losetup returns, so the state is polled every 20 ms
    // until a deadline and then checked once more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vemtra_test::kPatienceMs);
    while (!loopBacking(loop).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(loopBacking(loop).empty()) << loop << " is still attached";
    for (const char* mode : {"quick", "deep"}) {
        SCOPED_TRACE(mode);
        const ScanRun run = engineScan(std::string("--mode ") + mode + " " + quoted(loop));
        // Loop devices are shared by the whole system, so another process may take the freed
        // number during the scan. This is checked after the run and before its result is judged.
        if (!loopBacking(loop).empty())
            GTEST_SKIP() << "another test attached " << loop << " meanwhile";
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("no disk at " + loop + " now: it was detached or removed"), std::string::npos)
            << run.errors;
        EXPECT_TRUE(run.lines.empty());
    }
    // After C++ has handled the escapes the shell sees two backslashes, a dot and one more
    // backslash, and its single quotes pass them on unchanged.
    const ScanRun numbered = engineScan("--mode quick '\\\\.\\PhysicalDrive999'");
    EXPECT_EQ(numbered.status, 1);
    EXPECT_NE(numbered.errors.find("no disk is \\\\.\\PhysicalDrive999 now"), std::string::npos) << numbered.errors;
}

// A volume read through its own device node (a partition such as
// /dev/sdb1, or a card formatted whole) lists its files under the volume's
// label, or its file system's name when it has none: never under a stand-in.
TEST_F(EngineScan, AVolumeDeviceListsItsFilesUnderItsLabelOrItsFileSystem)
{
    if (!fs::exists("/dev/loop-control") || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and loop devices";
    if (!image_test::HasTool("mkfs.exfat") || !image_test::HasTool("mkntfs") || !image_test::HasTool("mcopy"))
        GTEST_SKIP() << "needs exfatprogs, ntfs-3g and mtools";
    struct Source {
        const char* format;
        const char* put; // how a file gets onto the volume at $NODE
        bool partition;  // formatted inside a GPT partition, else the whole card
        const char* folder;
    };
    // NODE, MNT and NOTE are shell variables set by the command that runs these strings further
    // down. The steps are joined so that a failed mount stops the copy from landing in the bare
    // folder.
    const char* fuse = "mount.exfat-fuse \"$NODE\" \"$MNT\" && cp \"$NOTE\" \"$MNT\"/ && umount \"$MNT\"";
    const char* ntfs = "ntfs-3g \"$NODE\" \"$MNT\" && cp \"$NOTE\" \"$MNT\"/ && umount \"$MNT\"";
    const char* mtools = "MTOOLS_SKIP_CHECK=1 mcopy -i \"$NODE\" \"$NOTE\" :: 2>/dev/null";
    const Source sources[] = {
        {"mkfs.exfat -L CARD", fuse, false, "CARD"},
        {"mkfs.exfat", fuse, false, "ExFAT"},
        {"mkfs.vfat -F 32 -n CARD32", mtools, false, "CARD32"},
        {"mkfs.vfat -F 32", mtools, false, "FAT32"},
        {"mkntfs -F -Q -q -L DISKNTFS", ntfs, false, "DISKNTFS"},
        {"mkntfs -F -Q -q", ntfs, false, "NTFS"},
        {"mkfs.exfat -L PART", fuse, true, "PART"},
        {"mkfs.vfat -F 32", mtools, true, "FAT32"},
        {"mkntfs -F -Q -q", ntfs, true, "NTFS"},
    };
    fs::create_directories(out / "mnt");
    const fs::path note = out / "note.txt";
    std::ofstream(note) << "a file the volume lists\n";
    for (const Source& source : sources) {
        SCOPED_TRACE(std::string(source.format) + (source.partition ? " in a partition" : " on the whole card"));
        const fs::path image = out / "card.img";
        fs::remove(image);
        // Declared inside the loop so that each round detaches its device before the next one
        // replaces the image.
        AttachedImage attached;
        // The partition starts at sector 2048 and is 90,000 sectors long, so it ends before sector
        // 92,048. The 48 MiB image has 98,304 sectors of 512 bytes, which leaves room for the
        // backup GPT at its end. The -P option makes the kernel look for partitions on the loop
        // device.
        attached.loop = image_test::RunLine(
            "IMG=" + quoted(image.string()) + "; truncate -s 48M \"$IMG\" && " +
            (source.partition ? "printf 'label: gpt\\nstart=2048, size=90000\\n' | sfdisk -q \"$IMG\" >/dev/null && "
                                "losetup --find --show -P \"$IMG\""
                              : "losetup --find --show \"$IMG\""));
        ASSERT_EQ(attached.loop.rfind("/dev/loop", 0), 0u) << "cannot attach a loop device";
        const std::string node = attached.loop + (source.partition ? "p1" : "");
        // The node for the partition may appear only after losetup has returned, and formatting it
        // sooner would fail.
        if (source.partition)
            ASSERT_TRUE(vemtra_test::waitForPartitionNode(attached.loop, 1, node)) << node;
        // The volume is mounted where no other process sees it: a mount
        // namespace that another test makes meanwhile would keep a copy of
        // the mount, and with it the FUSE server, past our umount.
        const std::string made = image_test::RunLine(
            "NODE=" + vemtra_test::shellQuoted(node) + " MNT=" + vemtra_test::shellQuoted((out / "mnt").string()) +
            " NOTE=" + vemtra_test::shellQuoted(note.string()) + " " +
            vemtra_test::inPrivateMounts(std::string(source.format) + " \"$NODE\" >/dev/null 2>&1 && " + source.put +
                                         " && sync && echo ok"));
        // The steps are chained, so "ok" is printed only if formatting, copying and the sync all
        // succeeded.
        ASSERT_EQ(made, "ok");
        ASSERT_TRUE(vemtra_test::waitUntilReleased(node)) << node << " is still held after its umount";
        for (const char* mode : {"quick", "deep"}) {
            SCOPED_TRACE(mode);
            const ScanRun run = engineScan(std::string("--mode ") + mode + " " + vemtra_test::shellQuoted(node));
            ASSERT_EQ(run.status, 0) << run.errors;
            size_t named = 0;
            for (const Found& f : parse(run)) {
                if (f.state == "carved")
                    continue;
                EXPECT_EQ(f.path.substr(0, f.path.find('/')), source.folder) << f.path;
                named += endsWith(f.path, "/note.txt");
            }
            // Only the deep scan is required to list this file, which was never deleted. For the
            // quick scan, just the folder of whatever it lists is checked.
            if (std::string(mode) == "deep")
                EXPECT_EQ(named, 1u) << "the file put on the volume";
        }
    }
}

} // namespace

} // namespace
} // namespace deep_scan_image_test
