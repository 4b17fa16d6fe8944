// engine-scan's saving under hostile conditions: folders that cannot be
// written, a stop signal in the middle of a file, a state file aimed at a
// device node or FIFO.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "tests/LoopMount.h"
#include "tests/Patience.h"

namespace engine_scan_saving_image_test {
namespace {

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = VEMTRA_FIXTURE_DIR;
#ifdef VEMTRA_ENGINE_SCAN
const fs::path kEngineScan = VEMTRA_ENGINE_SCAN;
#else
const fs::path kEngineScan = kFixtures.parent_path() / "bench" / "engine-scan";
#endif

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// engine-scan as a child process with its output in files, so that a test
// can signal it while it runs.
class ScanProcess {
public:
    ScanProcess(const fs::path& scratch, std::vector<std::string> arguments, std::vector<std::string> prefix = {})
        : m_out(scratch / "stdout"), m_err(scratch / "stderr")
    {
        std::vector<std::string> argv = std::move(prefix);
        argv.push_back(kEngineScan.string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // The user's language, whatever the test runner's locale: the
            // driver's messages come from the English catalogue.
            ::setenv("LC_ALL", "en_US.UTF-8", 1);
            ::unsetenv("LANGUAGE");
            std::vector<char*> raw;
            for (std::string& arg : argv)
                raw.push_back(arg.data());
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
    }
    pid_t pid() const { return m_pid; }
    // The exit status, 128+N for a death by signal N.
    int wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::vector<std::string> output() const { return linesOf(readAll(m_out)); }
    std::string errors() const { return readAll(m_err); }

private:
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = -1;
};

class EngineScanSaving : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kEngineScan)) << "build the engine-scan target";
        scratch = fs::current_path() /
                  ("engine-scan-saving-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::permissions(scratch / "out", fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(scratch);
    }
    fs::path scratch;
};

struct Listing {
    std::vector<std::string> files; // paths of the found-file lines
    bool summary = false;           // files=... line present
    std::string recovered;          // the recovered=... line
};

Listing parse(const std::vector<std::string>& lines)
{
    static const std::regex kFile(R"(^(live|deleted|carved)\t\d+\t(.+)$)");
    Listing listing;
    std::smatch match;
    for (const std::string& line : lines) {
        if (std::regex_match(line, match, kFile))
            listing.files.push_back(match[2]);
        else if (line.rfind("files=", 0) == 0)
            listing.summary = true;
        else if (line.rfind("recovered=", 0) == 0)
            listing.recovered = line;
    }
    return listing;
}

TEST_F(EngineScanSaving, EveryFileThatCannotBeWrittenSaysWhyAndTheExitIsOne)
{
    const std::string image = (kFixtures / "fat32.img").string();
    ScanProcess listOnly(scratch, {"--mode", "format", image});
    ASSERT_EQ(listOnly.wait(), 0) << listOnly.errors();
    const Listing all = parse(listOnly.output());
    ASSERT_FALSE(all.files.empty());
    const std::string firstFolder = fs::path(all.files.front()).begin()->string();

    // Without the capability to override permissions, root too is bound by
    // a read-only folder.
    std::vector<std::string> dropOverride;
    if (::geteuid() == 0)
        dropOverride = {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                        "--bounding-set=-dac_override,-dac_read_search", "--"};
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;
        std::vector<std::string> prefix;
    };
    const Case cases[] = {
        {"a file where the output folder goes", [](const fs::path& out) { std::ofstream(out) << "x"; }, {}},
        {"a file where a folder inside goes",
         [&](const fs::path& out) {
             fs::create_directories(out);
             std::ofstream(out / firstFolder) << "x";
         },
         {}},
        {"a read-only folder",
         [](const fs::path& out) {
             fs::create_directories(out);
             fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
         },
         dropOverride},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = scratch / "out";
        std::error_code error;
        fs::permissions(out, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(out);
        c.prepare(out);
        ScanProcess run(scratch, {"--mode", "format", "--extract", out.string(), image}, c.prefix);
        EXPECT_EQ(run.wait(), 1) << run.errors();
        const Listing listing = parse(run.output());
        EXPECT_EQ(listing.files.size(), all.files.size());
        EXPECT_TRUE(listing.summary);
        EXPECT_EQ(listing.recovered, "recovered=0 failed=" + std::to_string(all.files.size()));
        const std::string errors = run.errors();
        for (const std::string& file : listing.files) {
            const std::string prefix = "engine-scan: " + file + ": The recovery folder is not writable. ";
            const size_t at = errors.find(prefix);
            ASSERT_NE(at, std::string::npos) << file << "\n" << errors;
            const size_t end = errors.find('\n', at);
            EXPECT_GT(end, at + prefix.size()) << "the system's reason follows: " << file;
        }
    }
}

// A FAT32 volume of 3 GiB, all holes but its metadata and one cluster, whose
// root folder holds one deleted file of 2 GiB in contiguous free clusters.
fs::path makeSparseVolume(const fs::path& folder)
{
    const fs::path image = folder / "sparse-fat32.img";
    {
        std::ofstream(image, std::ios::binary).close();
    }
    fs::resize_file(image, 3ull << 30);
    const std::string mkfs = "mkfs.fat -F 32 -n SPARSE '" + image.string() + "' >/dev/null";
    if (std::system(mkfs.c_str()) != 0)
        return {};
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char boot[512];
    file.read(reinterpret_cast<char*>(boot), sizeof boot);
    auto le = [&](int at, int bytes) {
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | boot[at + i];
        return value;
    };
    const uint64_t sectorSize = le(11, 2), clusterSize = sectorSize * le(13, 1);
    const uint64_t dataStart = (le(14, 2) + le(16, 1) * le(36, 4)) * sectorSize;
    const uint64_t root = dataStart + (le(44, 4) - 2) * clusterSize;
    std::vector<char> folderBytes(clusterSize);
    file.seekg(std::streamoff(root));
    file.read(folderBytes.data(), std::streamsize(clusterSize));
    size_t slot = 0;
    while (slot < clusterSize && folderBytes[slot] != 0)
        slot += 32;
    unsigned char entry[32] = {};
    std::memcpy(entry, "\xE5IG     BIN", 11);
    entry[11] = 0x20;
    const unsigned char stamps[] = {0, 0x20, 0x60, 0x57, 0x59, 0x57, 0x59, 0, 0, 0x20, 0x60, 0x57, 0x59};
    std::memcpy(entry + 13, stamps, sizeof stamps);
    const uint32_t firstCluster = 100, size = 2u << 30;
    entry[20] = uint8_t(firstCluster >> 16), entry[21] = uint8_t(firstCluster >> 24);
    entry[26] = uint8_t(firstCluster), entry[27] = uint8_t(firstCluster >> 8);
    for (int i = 0; i < 4; ++i)
        entry[28 + i] = uint8_t(size >> (8 * i));
    file.seekp(std::streamoff(root + slot));
    file.write(reinterpret_cast<const char*>(entry), sizeof entry);
    // The quick scan takes a deleted entry whose first cluster holds data.
    const std::string data(4096, 'd');
    file.seekp(std::streamoff(dataStart + (firstCluster - 2) * clusterSize));
    file.write(data.data(), std::streamsize(data.size()));
    return file ? image : fs::path();
}

std::vector<fs::path> filesBelow(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files.push_back(it->path());
    return files;
}

TEST_F(EngineScanSaving, StopSignalDuringExtractionLeavesNoShortFileAndKeepsTheState)
{
    const fs::path image = makeSparseVolume(scratch);
    ASSERT_FALSE(image.empty()) << "mkfs.fat could not make the volume";
    const fs::path out = scratch / "out", state = scratch / "scan.vemscan";
    ScanProcess run(scratch, {"--mode", "quick", "--extract", out.string(), "--save-state", state.string(), image.string()});
    // Signal once the big file is being written.
    bool writing = false;
    for (int i = 0; i < vemtra_test::kPatienceMs / 10 && !writing; ++i) {
        for (const fs::path& file : filesBelow(out))
            writing = writing || (file.extension() == ".part" && fs::file_size(file) > 0);
        if (!writing)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(writing) << run.errors();
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM) << run.errors();

    EXPECT_TRUE(filesBelow(out).empty()) << "neither a short file nor its temporary file stays";
    const Listing listing = parse(run.output());
    ASSERT_EQ(listing.files.size(), 1u) << run.errors();
    EXPECT_TRUE(listing.summary);
    EXPECT_EQ(listing.recovered, "recovered=0 failed=1");

    ASSERT_TRUE(fs::is_regular_file(state));
    ScanProcess loaded(scratch, {"--load-state", state.string()});
    EXPECT_EQ(loaded.wait(), 0) << loaded.errors();
    EXPECT_EQ(parse(loaded.output()).files, listing.files);
}

// Bytes a process has read so far, as /proc tells it.
uint64_t bytesRead(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        uint64_t value = 0;
        io >> value;
        if (key == "rchar:")
            return value;
    }
    return 0;
}

// A stop while the scan still reads leaves every listed file unsaved: the
// summary counts them, standard error says so with the command that saves
// them, and the exit is the signal's. That command saves them.
TEST_F(EngineScanSaving, StopSignalDuringTheScanSaysWhichFilesWereNotSaved)
{
    // A card's file system, then gigabytes of empty medium the carver walks.
    const fs::path image = scratch / "card.img";
    fs::copy_file(kFixtures / "fat32.img", image);
    fs::resize_file(image, 3ull << 30);
    for (const bool withState : {false, true}) {
        SCOPED_TRACE(withState ? "with --save-state" : "without a state");
        const fs::path out = scratch / "out", state = scratch / "scan.vemscan";
        fs::remove_all(out);
        fs::remove(state);
        std::vector<std::string> arguments{"--mode", "deep", "--extract", out.string()};
        if (withState)
            arguments.insert(arguments.end(), {"--save-state", state.string()});
        arguments.push_back(image.string());
        ScanProcess scan(scratch, arguments);
        // Past the card's own chunk: its files are listed, the rest not read.
        for (int i = 0; i < vemtra_test::kPatienceMs / 10 && bytesRead(scan.pid()) < (256ull << 20); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(scan.pid(), SIGINT);
        ASSERT_EQ(scan.wait(), 128 + SIGINT) << scan.errors();
        const Listing listing = parse(scan.output());
        ASSERT_FALSE(listing.files.empty()) << scan.errors();
        const std::string count = std::to_string(listing.files.size());
        EXPECT_EQ(listing.recovered, "recovered=0 failed=0 unsaved=" + count);
        EXPECT_TRUE(filesBelow(out).empty());
        const std::string errors = scan.errors();
        EXPECT_NE(errors.find("stopped: " + count + " of the " + count + " files listed were not saved"),
                  std::string::npos)
            << errors;
        if (!withState) {
            EXPECT_NE(errors.find("--save-state FILE"), std::string::npos) << errors;
            continue;
        }
        EXPECT_NE(errors.find("engine-scan --load-state '" + state.string() + "' --extract '" + out.string() + "'"),
                  std::string::npos)
            << errors;
        ScanProcess saving(scratch, {"--load-state", state.string(), "--extract", out.string()});
        EXPECT_EQ(saving.wait(), 0) << saving.errors();
        const Listing saved = parse(saving.output());
        EXPECT_EQ(saved.files, listing.files);
        EXPECT_EQ(saved.recovered, "recovered=" + count + " failed=0");
        EXPECT_EQ(filesBelow(out).size(), listing.files.size());
    }
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Bytes that differ from file to file and hold no signature a scan looks for.
std::string noise(size_t size, uint64_t seed)
{
    std::string bytes(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x >> 24);
    }
    return bytes;
}

// A card whose twelve files, in four folders, were deleted: two of them span
// several chunks of a save, one of them alone in the folder saved last, and
// one name is in two folders. No two files have the same size, so each listed
// file is known by its size.
struct DeletedCard {
    fs::path image;
    std::map<uint64_t, std::string> bySize;
    bool made = false;

    explicit DeletedCard(const fs::path& folder) : image(folder / "card.img")
    {
        const std::pair<const char*, size_t> files[] = {
            {"Holiday-Photo.jpg", 30011},           {"Notes-2024.txt", 1201},           {"Scan-A.png", 2003},
            {"Scan-B.png", 3005},                   {"DCIM/Holiday-Photo.jpg", 41017}, {"DCIM/Beach-01.jpg", 52021},
            {"DCIM/Beach-02.jpg", (4 << 20) + 101}, {"DCIM/Beach-03.jpg", 60029},      {"Docs/Report.pdf", 70039},
            {"Docs/Letter.doc", 9041},              {"Docs/Readme.txt", 1213},         {"Video/Clip.bin", (8 << 20) + 7},
        };
        if (!run("mkfs.vfat -F 32 -S 512 -s 1 -n CARD -C " + quoted(image) + " 65536") ||
            !run("MTOOLS_SKIP_CHECK=1 mmd -i " + quoted(image) + " ::DCIM ::Docs ::Video"))
            return;
        uint64_t seed = 0;
        for (const auto& [name, size] : files) {
            const fs::path original = folder / "original";
            bySize[size] = noise(size, ++seed);
            std::ofstream(original, std::ios::binary) << bySize[size];
            if (!run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quoted(image) + " " + quoted(original) + " ::" + name))
                return;
        }
        for (const auto& [name, size] : files)
            if (!run("MTOOLS_SKIP_CHECK=1 mdel -i " + quoted(image) + " ::" + name))
                return;
        made = true;
    }
};

struct SaveCounts {
    unsigned long long recovered = 0, failed = 0, unsaved = 0;
};

SaveCounts countsOf(const std::string& line)
{
    SaveCounts counts;
    std::sscanf(line.c_str(), "recovered=%llu failed=%llu unsaved=%llu", &counts.recovered, &counts.failed,
                &counts.unsaved);
    return counts;
}

// The command a stopped run prints, as words: single quotes group, and the
// note in parentheses after it is left out.
std::vector<std::string> printedCommand(const std::string& errors)
{
    const std::string lead = "to save them run ";
    const size_t at = errors.find(lead);
    if (at == std::string::npos)
        return {};
    const std::string text = errors.substr(at + lead.size(), errors.find(" (", at) - at - lead.size());
    std::vector<std::string> words(1);
    bool inQuotes = false;
    for (char c : text) {
        if (c == '\'')
            inQuotes = !inQuotes;
        else if (c == ' ' && !inQuotes)
            words.emplace_back();
        else
            words.back().push_back(c);
    }
    return words;
}

// What a save left in a folder: each found file at most once (every one of
// them when whole) in the folder of its listed path, byte for byte, and
// nothing else but the user's own file, untouched.
void expectEachFileOnce(const fs::path& out, const DeletedCard& card, const std::map<uint64_t, fs::path>& folders,
                        const fs::path& usersFile, const std::string& usersBytes, bool whole)
{
    std::map<uint64_t, int> copies;
    for (const fs::path& file : filesBelow(out)) {
        const std::string bytes = readAll(file);
        if (file == usersFile) {
            EXPECT_EQ(bytes, usersBytes) << "the user's file is left as it was";
            continue;
        }
        const auto original = card.bySize.find(bytes.size());
        if (original == card.bySize.end() || original->second != bytes) {
            ADD_FAILURE() << "not a found file, or not byte for byte: " << file;
            continue;
        }
        EXPECT_EQ(file.parent_path(), out / folders.at(bytes.size())) << file;
        ++copies[bytes.size()];
    }
    EXPECT_TRUE(fs::is_regular_file(usersFile));
    for (const auto& [size, bytes] : card.bySize) {
        if (whole)
            EXPECT_EQ(copies[size], 1) << "the file of " << size << " bytes";
        else
            EXPECT_LE(copies[size], 1) << "the file of " << size << " bytes";
    }
}

// A stop at any kind of step of a save (before a file is begun, between the
// chunks of a file and after its last, while the saved files take their
// names) leaves each file saved whole or not at all, says how many are left,
// and prints a command that saves only those: afterwards each found file is
// in the folder once, byte for byte. A different file of a found file's name,
// put there by the user, is kept as it is and the found file saved beside it.
// The same with the command of a run that kept no state, which scans again.
// Every stop point of the saver itself is walked in-process by the service's
// own tests; these are the kinds of step, through the signal.
TEST_F(EngineScanSaving, StopAnywhereInASaveThenThePrintedCommandSavesEachFileOnce)
{
    ASSERT_TRUE(fs::exists(VEMTRA_SAVE_STEP_STOP)) << "build the save-step-stop target";
    DeletedCard card(scratch);
    if (!card.made)
        GTEST_SKIP() << "needs dosfstools and mtools";
    ScanProcess listOnly(scratch, {"--mode", "quick", card.image.string()});
    ASSERT_EQ(listOnly.wait(), 0) << listOnly.errors();
    std::map<uint64_t, fs::path> folders; // where each found file goes, below the output folder
    fs::path usersPath;
    static const std::regex kFile(R"(^deleted\t(\d+)\t(.+)$)");
    for (const std::string& line : listOnly.output()) {
        std::smatch match;
        if (!std::regex_match(line, match, kFile))
            continue;
        const uint64_t size = std::stoull(match[1]);
        folders[size] = fs::path(match[2].str()).parent_path();
        if (size == 41017)
            usersPath = match[2].str();
    }
    ASSERT_EQ(folders.size(), card.bySize.size()) << "each deleted file is listed once";
    ASSERT_FALSE(usersPath.empty());

    // Writes a whole save makes, one per chunk of at most 4 MiB: the last
    // three are the three chunks of the one file in the folder saved last.
    size_t writes = 0;
    for (const auto& [size, bytes] : card.bySize)
        writes += (size + (4 << 20) - 1) / (4 << 20);
    const auto write = [&](size_t fromEnd) { return "write:" + std::to_string(writes - fromEnd); };
    struct Case {
        std::string step;
        bool keepsState;
    };
    const Case cases[] = {
        {"part:1", true},    {"part:6", true},     {"write:1", true},     {write(2), true},  {write(1), true},
        {write(0), true},    {"publish:1", true},  {"publish:11", true},  {"part:5", false}, {write(1), false},
    };

    const fs::path out = scratch / "out", state = scratch / "scan.vemscan", rescan = scratch / "rescan.vemscan";
    const fs::path usersFile = out / usersPath;
    const std::string usersBytes = noise(41017, 99);
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") + std::string(":") : std::string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step + (c.keepsState ? " with --save-state" : " without a state"));
        fs::remove_all(out);
        fs::remove(state);
        fs::remove(rescan);
        fs::create_directories(usersFile.parent_path());
        std::ofstream(usersFile, std::ios::binary) << usersBytes;
        std::vector<std::string> arguments{"--mode", "quick", "--extract", out.string()};
        if (c.keepsState)
            arguments.insert(arguments.end(), {"--save-state", state.string()});
        arguments.push_back(card.image.string());
        // The preloaded library raises the stop in the program itself, right
        // before the step; the sanitizer build lets it come first.
        ScanProcess stopped(scratch, arguments,
                            {"env", "LD_PRELOAD=" + std::string(VEMTRA_SAVE_STEP_STOP), "VEMTRA_STOP_BEFORE=" + c.step,
                             "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0"});
        ASSERT_EQ(stopped.wait(), 128 + SIGINT) << stopped.errors();
        const Listing listing = parse(stopped.output());
        ASSERT_EQ(listing.files.size(), card.bySize.size()) << stopped.errors();
        const SaveCounts counts = countsOf(listing.recovered);
        EXPECT_EQ(counts.recovered + counts.failed + counts.unsaved, card.bySize.size()) << listing.recovered;
        EXPECT_LE(counts.failed, 1u) << "only the file the stop came to";
        expectEachFileOnce(out, card, folders, usersFile, usersBytes, false);
        const std::string errors = stopped.errors();
        std::vector<std::string> command = printedCommand(errors);
        if (counts.failed + counts.unsaved == 0) {
            EXPECT_TRUE(command.empty()) << "nothing was left: " << errors;
            expectEachFileOnce(out, card, folders, usersFile, usersBytes, true);
            continue;
        }
        ASSERT_GE(command.size(), 2u) << errors;
        EXPECT_NE(errors.find("stopped: " + std::to_string(counts.failed + counts.unsaved) + " of the 12 files"),
                  std::string::npos)
            << errors;
        ASSERT_EQ(command.front(), "engine-scan") << errors;
        command.erase(command.begin());
        for (std::string& word : command)
            if (word == "FILE")
                word = rescan.string();
        ScanProcess saving(scratch, command);
        EXPECT_EQ(saving.wait(), 0) << saving.errors();
        EXPECT_EQ(parse(saving.output()).recovered, "recovered=12 failed=0") << saving.errors();
        expectEachFileOnce(out, card, folders, usersFile, usersBytes, true);
    }

    // Saved once more, every file is found saved and nothing is written:
    // each file keeps its inode and time.
    std::map<fs::path, std::pair<ino_t, int64_t>> before;
    const auto stamps = [](const fs::path& file) {
        struct stat st{};
        ::stat(file.c_str(), &st);
        return std::make_pair(st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    };
    for (const fs::path& file : filesBelow(out))
        before[file] = stamps(file);
    ScanProcess again(scratch, {"--mode", "quick", "--extract", out.string(), card.image.string()});
    EXPECT_EQ(again.wait(), 0) << again.errors();
    EXPECT_EQ(parse(again.output()).recovered, "recovered=12 failed=0");
    std::map<fs::path, std::pair<ino_t, int64_t>> after;
    for (const fs::path& file : filesBelow(out))
        after[file] = stamps(file);
    EXPECT_EQ(after, before);
}

// A card used again after a quick format: seven photos copied to it (the last
// one after 10 MiB of other data), quick-formatted, and scanned; the scan
// state is kept. Then the card is used again: a new photo lands where the
// third one began, and 8 MiB of new data cover the fourth to the sixth.
struct ReusedCard {
    fs::path image;
    fs::path state;
    std::vector<std::string> photos; // the originals, in the order copied
    std::vector<std::string> found;  // what the deep scan listed
    bool made = false;

    explicit ReusedCard(const fs::path& folder)
        : image(folder / "card.img"), state(folder / "card.vemscan")
    {
        for (int i = 1; i <= 8; ++i) {
            const fs::path photo = folder / ("photo" + std::to_string(i) + ".jpg");
            if (!run("/usr/bin/convert -seed " + std::to_string(60 + i) + " -size " + std::to_string(300 + 40 * i) +
                     "x240 plasma:fractal -strip -quality 85 jpg:" + quoted(photo)))
                return;
            photos.push_back(readAll(photo));
        }
        std::ofstream(folder / "other.bin", std::ios::binary) << std::string(10 << 20, '\0');
        const std::string format = "mkfs.vfat -F 32 -S 512 -s 1 -n CARD ";
        if (!run(format + "-C " + quoted(image) + " 49152"))
            return;
        for (const char* name : {"photo1.jpg", "photo2.jpg", "photo3.jpg", "photo4.jpg", "photo5.jpg", "photo6.jpg",
                                 "other.bin", "photo7.jpg"})
            if (!run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quoted(image) + " " + quoted(folder / name) + " ::"))
                return;
        made = run(format + quoted(image));
    }

    // Where a photo lies on the card.
    size_t offsetOf(size_t photo) const { return readAll(image).find(photos[photo].substr(0, 4096)); }

    void writeAt(size_t offset, const std::string& bytes) const
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(offset));
        file.write(bytes.data(), std::streamsize(bytes.size()));
    }
};

// A scan state loaded after the card was used again saves only what is still
// there: every photo written over is refused with its reason, the others are
// saved as they were, and the run ends non-zero.
TEST_F(EngineScanSaving, StateOfACardUsedAgainSavesOnlyWhatIsStillThere)
{
    ReusedCard card(scratch);
    if (!card.made)
        GTEST_SKIP() << "needs ImageMagick, dosfstools and mtools";
    ScanProcess scan(scratch, {"--mode", "deep", "--save-state", card.state.string(), card.image.string()});
    ASSERT_EQ(scan.wait(), 0) << scan.errors();
    const Listing before = parse(scan.output());
    ASSERT_EQ(before.files.size(), 7u) << "the deep scan carves the seven photos";

    const size_t third = card.offsetOf(2), fourth = card.offsetOf(3), seventh = card.offsetOf(6);
    ASSERT_NE(third, std::string::npos);
    ASSERT_NE(fourth, std::string::npos);
    ASSERT_GT(seventh, fourth + (8 << 20)) << "the last photo lies past the new data";
    card.writeAt(third, card.photos[7]);
    std::string noise(8 << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x);
    }
    card.writeAt(fourth, noise);

    const fs::path out = scratch / "out";
    ScanProcess load(scratch, {"--load-state", card.state.string(), "--extract", out.string()});
    EXPECT_EQ(load.wait(), 1) << load.errors();
    const Listing loaded = parse(load.output());
    EXPECT_EQ(loaded.files, before.files) << "the state lists what the scan found";
    EXPECT_EQ(loaded.recovered, "recovered=3 failed=4");
    const std::string errors = load.errors();
    EXPECT_NE(errors.find("engine-scan: warning: Scan state loaded, but the original source was partly written over"),
              std::string::npos)
        << errors;
    size_t refused = 0;
    for (const std::string& line : linesOf(errors))
        refused += line.find(": Changed since the scan: what was found there is gone, so it was not saved.") !=
                   std::string::npos;
    EXPECT_EQ(refused, 4u) << errors;

    std::vector<std::string> saved;
    for (const fs::path& file : filesBelow(out))
        saved.push_back(readAll(file));
    std::sort(saved.begin(), saved.end());
    std::vector<std::string> kept{card.photos[0], card.photos[1], card.photos[6]};
    std::sort(kept.begin(), kept.end());
    EXPECT_TRUE(saved == kept) << "the three photos not written over are saved byte for byte, nothing else";
}

// A FAT32 card with photos of each kind a deep scan lists: live entries,
// deleted entries, and photos in free space that only carving finds. Of each
// kind one keeps its bytes, one gets its first 4 KiB written over, one 4 KiB
// in its middle.
struct ChangedCard {
    enum Change { Start, Middle, None };
    struct Photo {
        std::string name;
        std::string bytes;
        Change change;
        size_t offset = std::string::npos; // on the card
    };
    fs::path image;
    std::vector<Photo> photos;
    bool made = false;

    explicit ChangedCard(const fs::path& folder) : image(folder / "card.img")
    {
        const char* kinds[] = {"live", "deleted", "carved"};
        int seed = 0;
        for (const char* kind : kinds)
            for (Change change : {Start, Middle, None}) {
                const std::string name = std::string(kind) + std::to_string(int(change) + 1) + ".jpg";
                const fs::path photo = folder / name;
                if (!run("/usr/bin/convert -seed " + std::to_string(70 + ++seed) + " -size " +
                         std::to_string(360 + 24 * seed) + "x280 plasma:fractal -strip -quality 92 jpg:" +
                         quoted(photo)))
                    return;
                photos.push_back({name, readAll(photo), change});
            }
        if (!run("mkfs.vfat -F 32 -S 512 -s 1 -n CARD -C " + quoted(image) + " 65536"))
            return;
        for (const Photo& photo : photos)
            if (photo.name.rfind("carved", 0) != 0 &&
                !run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quoted(image) + " " + quoted(folder / photo.name) + " ::"))
                return;
        for (const Photo& photo : photos)
            if (photo.name.rfind("deleted", 0) == 0 &&
                !run("MTOOLS_SKIP_CHECK=1 mdel -i " + quoted(image) + " ::" + photo.name))
                return;
        // Free space far past the copied files, where no entry points, and
        // away from the blocks that name the card (its start, middle and end).
        size_t at = 40 << 20;
        for (const Photo& photo : photos)
            if (photo.name.rfind("carved", 0) == 0) {
                writeAt(at, photo.bytes);
                at += 4 << 20;
            }
        const std::string card = readAll(image);
        for (Photo& photo : photos) {
            photo.offset = card.find(photo.bytes.substr(0, 4096));
            if (photo.offset == std::string::npos)
                return;
        }
        made = true;
    }

    void writeAt(size_t offset, const std::string& bytes) const
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(offset));
        file.write(bytes.data(), std::streamsize(bytes.size()));
    }

    // Writes 4 KiB of noise over each photo to be changed, in place.
    void change() const
    {
        uint64_t x = 0x2545F4914F6CDD1Dull;
        for (const Photo& photo : photos) {
            if (photo.change == None)
                continue;
            std::string noise(4096, '\0');
            for (char& c : noise) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                c = char(x);
            }
            const size_t within = photo.change == Start ? 0 : photo.bytes.size() / 2 / 4096 * 4096;
            writeAt(photo.offset + within, noise);
        }
    }
};

// A state loaded after live, deleted and carved files were written over, at
// their start or only in their middle, refuses every changed file with its
// reason and saves every unchanged one byte for byte; the run ends non-zero.
TEST_F(EngineScanSaving, StateSavesNoFileChangedAnywhereSinceTheScan)
{
    ChangedCard card(scratch);
    if (!card.made)
        GTEST_SKIP() << "needs ImageMagick, dosfstools and mtools";
    const fs::path state = scratch / "card.vemscan";
    ScanProcess scan(scratch, {"--mode", "deep", "--save-state", state.string(), card.image.string()});
    ASSERT_EQ(scan.wait(), 0) << scan.errors();
    std::map<std::string, int> kinds;
    for (const std::string& line : scan.output())
        ++kinds[line.substr(0, line.find('\t'))];
    EXPECT_GE(kinds["live"], 3) << "the three live photos";
    EXPECT_GE(kinds["deleted"], 3) << "the three deleted photos";
    EXPECT_GE(kinds["carved"], 3) << "at least the three photos only carving finds";

    card.change();
    const fs::path out = scratch / "out";
    ScanProcess load(scratch, {"--load-state", state.string(), "--extract", out.string()});
    EXPECT_EQ(load.wait(), 1) << load.errors();
    const std::string errors = load.errors();
    size_t refused = 0;
    for (const std::string& line : linesOf(errors))
        refused += line.find(": Changed since the scan: what was found there is gone, so it was not saved.") !=
                   std::string::npos;
    EXPECT_GE(refused, 6u) << errors;

    std::set<std::string> saved;
    for (const fs::path& file : filesBelow(out))
        saved.insert(readAll(file));
    std::set<std::string> unchanged;
    for (const ChangedCard::Photo& photo : card.photos)
        if (photo.change == ChangedCard::None)
            unchanged.insert(photo.bytes);
    EXPECT_TRUE(saved == unchanged) << saved.size() << " distinct files saved: only the three unchanged photos, "
                                    << "each byte for byte, may be among them\n"
                                    << errors;
}

// Han characters and full-width forms: what a message in a Latin-script
// language must not hold.
bool holdsHan(const std::string& utf8)
{
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = utf8[i];
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 3 && i + 2 < utf8.size()) {
            const unsigned code = (lead & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
            if ((code >= 0x2E80 && code < 0xA000) || (code >= 0xF900 && code < 0xFB00) || (code >= 0xFF00 && code < 0xFFF0))
                return true;
        }
        i += size_t(length);
    }
    return false;
}

// A state whose image no longer holds what was scanned is refused in the
// user's language, with the engine's reason translated too, and on Linux
// names no administrator.
TEST_F(EngineScanSaving, FailedLoadSpeaksTheUsersLanguage)
{
    const fs::path image = scratch / "fat16.img", state = scratch / "fat16.vemscan";
    fs::copy_file(kFixtures / "fat16.img", image);
    ScanProcess scan(scratch, {"--mode", "quick", "--save-state", state.string(), image.string()});
    ASSERT_EQ(scan.wait(), 0) << scan.errors();
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        file.put('\x5A');
    }
    struct Case {
        const char* locale;
        std::string refusal;
        std::string reason;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "No accessible original disk or image with matching checks was found.",
         "The original source does not hold the same data"},
        {"de_DE.UTF-8", "Kein zugänglicher ursprünglicher Datenträger und kein Abbild mit übereinstimmender Prüfung",
         "Die ursprüngliche Quelle enthält nicht dieselben Daten"},
        {"C", "No accessible original disk or image with matching checks was found.",
         "The original source does not hold the same data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ScanProcess load(scratch, {"--load-state", state.string()}, {"env", std::string("LC_ALL=") + c.locale});
        EXPECT_EQ(load.wait(), 1);
        const std::string errors = load.errors();
        EXPECT_NE(errors.find(c.refusal), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_FALSE(holdsHan(errors)) << errors;
        std::string lower = errors;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        EXPECT_EQ(lower.find("administrat"), std::string::npos) << errors;
    }
}

TEST_F(EngineScanSaving, StateIsNeverWrittenOverADeviceNodeOrFifo)
{
    std::vector<fs::path> nodes{scratch / "fifo"};
    ASSERT_EQ(::mkfifo(nodes[0].c_str(), 0600), 0);
    const fs::path device = scratch / "null";
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        nodes.push_back(device);
    else
        std::printf("device node case left out: mknod needs root\n");
    for (const fs::path& node : nodes) {
        SCOPED_TRACE(node.string());
        ScanProcess run(scratch, {"--mode", "quick", "--save-state", node.string(), (kFixtures / "fat16.img").string()});
        EXPECT_EQ(run.wait(), 1);
        EXPECT_NE(run.errors().find("The destination exists and is not a regular file."), std::string::npos) << run.errors();
        EXPECT_TRUE(parse(run.output()).summary);
        struct stat after{};
        ASSERT_EQ(::lstat(node.c_str(), &after), 0);
        EXPECT_FALSE(S_ISREG(after.st_mode)) << "the node is intact";
    }
}


// A card image mounted through a loop device, and the mounted card given as
// the place for the found files or the scan state: refused before anything
// is scanned or written, from the image file and from the loop device alike,
// and the card's deleted files read the same afterwards.
TEST_F(EngineScanSaving, NothingIsWrittenOntoTheMountedImageBeingScanned)
{
    const fs::path image = scratch / "card.img";
    fs::copy_file(kFixtures / "exfat.img", image);
    const auto before = vemtra_test::deletedFileHashes(image, 0);
    ASSERT_GE(before.size(), 4u);
    const fs::path mountPoint = scratch / "card";
    vemtra_test::LoopMount mount(image, mountPoint);
    if (!mount.skipReason.empty())
        GTEST_SKIP() << mount.skipReason;
    ASSERT_TRUE(mount.mounted) << mount.error;

    const std::string restored = (mountPoint / "rec").string();
    const std::string state = (mountPoint / "card.vemscan").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    const Case cases[] = {
        {{"--mode", "quick", "--extract", restored, image.string()}, "folder"},
        {{"--mode", "deep", "--extract", restored, mount.device}, "folder"},
        {{"--mode", "quick", "--save-state", state, image.string()}, "location"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " " + c.arguments[2]);
        ScanProcess run(scratch, c.arguments);
        EXPECT_EQ(run.wait(), 2);
        EXPECT_TRUE(parse(run.output()).files.empty()) << "nothing is scanned";
        EXPECT_NE(run.errors().find("The chosen " + c.reason + "'s file system is stored on the medium being scanned"),
                  std::string::npos)
            << run.errors();
    }
    EXPECT_FALSE(fs::exists(restored));
    EXPECT_FALSE(fs::exists(state));

    // The same files go to a folder off the card.
    ScanProcess elsewhere(scratch, {"--mode", "quick", "--extract", (scratch / "out").string(), image.string()});
    EXPECT_EQ(elsewhere.wait(), 0) << elsewhere.errors();
    mount.detach();
    EXPECT_EQ(vemtra_test::deletedFileHashes(image, 0), before);
}

} // namespace

} // namespace
} // namespace engine_scan_saving_image_test
