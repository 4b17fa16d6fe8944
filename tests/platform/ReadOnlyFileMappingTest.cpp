#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/Patience.h"
#include "platform/MappingResidency.h"
#include "platform/ReadOnlyFileMapping.h"

namespace fs = std::filesystem;
using vemtra::platform::ReadOnlyFileMapping;

TEST(ReadOnlyFileMappingTest, MapsARegularFileWhole)
{
    const fs::path file = fs::current_path() / "mapping-test.bin";
    const std::string content("mapped bytes\0with a zero", 24);
    std::ofstream(file, std::ios::binary) << content;
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(file, content.size(), &error);
    ASSERT_NE(mapping, nullptr) << error;
    ASSERT_EQ(mapping->size(), content.size());
    EXPECT_EQ(std::memcmp(mapping->data(), content.data(), content.size()), 0);
    EXPECT_EQ(ReadOnlyFileMapping::Open(file, content.size() + 1, &error), nullptr);
    EXPECT_TRUE(error.empty());
    fs::remove(file);
}

// A range is placed in the file only when a live mapping holds all of it.
TEST(ReadOnlyFileMappingTest, FileRangeOfFindsRangesInsideLiveMappings)
{
    const fs::path file = fs::current_path() / "mapping-range.bin";
    std::ofstream(file, std::ios::binary) << std::string(10000, 'x');
    std::string error;
    auto mapping = ReadOnlyFileMapping::Open(file, 1, &error);
    ASSERT_NE(mapping, nullptr) << error;
    const std::uint8_t* base = mapping->data();
    const auto inside = ReadOnlyFileMapping::FileRangeOf(base + 100, 9900);
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(inside->offset, 100u);
    EXPECT_GE(inside->fd, 0);
    EXPECT_FALSE(ReadOnlyFileMapping::FileRangeOf(base + 100, 9901).has_value());
    const auto before = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) - 1);
    EXPECT_FALSE(ReadOnlyFileMapping::FileRangeOf(before, 2).has_value());
    const std::string elsewhere(16, 'x');
    EXPECT_FALSE(ReadOnlyFileMapping::FileRangeOf(elsewhere.data(), elsewhere.size()).has_value());
    mapping.reset();
    EXPECT_FALSE(ReadOnlyFileMapping::FileRangeOf(base + 100, 10).has_value());
    fs::remove(file);
}

// Inputs that are not plain files on disk, or hold nothing, are left to an
// ordinary read: no mapping and no error.
TEST(ReadOnlyFileMappingTest, LeavesSpecialAndEmptyFilesToOrdinaryReads)
{
    const fs::path fifo = fs::current_path() / "mapping-test.fifo";
    const fs::path empty = fs::current_path() / "mapping-test.empty";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(empty).close();
    for (const fs::path& path : {fifo, empty, fs::current_path(), fs::path("/dev/null"), fs::path("/proc/self/status")}) {
        std::string error;
        EXPECT_EQ(ReadOnlyFileMapping::Open(path, 0, &error), nullptr) << path;
        EXPECT_TRUE(error.empty()) << path << ": " << error;
    }
    fs::remove(fifo);
    fs::remove(empty);
}

TEST(ReadOnlyFileMappingTest, MissingFileSaysWhy)
{
    std::string error;
    EXPECT_EQ(ReadOnlyFileMapping::Open(fs::current_path() / "mapping-test.missing", 0, &error), nullptr);
    EXPECT_NE(error.find("failed to open input file"), std::string::npos) << error;
}

namespace {

const std::size_t kPage = std::size_t(::sysconf(_SC_PAGESIZE));

fs::path WritePages(const std::string& name, std::size_t pages, char fill)
{
    const fs::path file = fs::current_path() / name;
    std::ofstream(file, std::ios::binary) << std::string(pages * kPage, fill);
    return file;
}

std::uint8_t ReadByte(const std::uint8_t* at)
{
    return *static_cast<const volatile std::uint8_t*>(at);
}

} // namespace

namespace {

// Pages of mapped files (and shared memory) the process holds, in bytes.
std::size_t FileResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    return shared * kPage;
}

} // namespace

// A walk over a mapping larger than the residency bound leaves the process
// holding no more than the bound once the watcher has looked, and every byte
// reads as the file holds it afterwards, let go of or not.
TEST(ReadOnlyFileMappingTest, AWalkOverALargeMappingLeavesTheProcessWithinTheResidencyBound)
{
    using vemtra::platform::MappingResidency;
    const fs::path file = fs::current_path() / "mapping-test.large";
    const std::size_t size = MappingResidency::kBoundBytes + (std::size_t(128) << 20);
    const std::size_t stride = std::size_t(1) << 20;
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t at = 0; at < size; at += stride) {
            out.seekp(std::streamoff(at));
            out.put(char(1 + (at / stride) % 200));
        }
        out.seekp(std::streamoff(size - 1));
        out.put('z');
    }
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(file, size, &error);
    ASSERT_NE(mapping, nullptr) << error;
    unsigned sum = 0;
    for (std::size_t at = 0; at < size; at += kPage)
        sum += ReadByte(mapping->data() + at);
    EXPECT_GT(sum, 0u);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vemtra_test::kPatienceMs);
    while (FileResidentBytes() > MappingResidency::kBoundBytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(FileResidentBytes(), MappingResidency::kBoundBytes);
    for (std::size_t at = 0; at < size; at += stride)
        ASSERT_EQ(ReadByte(mapping->data() + at), 1 + (at / stride) % 200) << at;
    EXPECT_EQ(ReadByte(mapping->data() + size - 1), 'z');
    EXPECT_TRUE(mapping->intact());
    fs::remove(file);
}

// Letting go of a mapping's pages drops what the process holds of the file,
// and every byte still reads as the file holds it.
TEST(ReadOnlyFileMappingTest, PagesLetGoOfReadAgainAsTheFileHoldsThem)
{
    const fs::path file = fs::current_path() / "mapping-let-go.bin";
    const std::size_t size = std::size_t(32) << 20;
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t at = 0; at < size; at += kPage)
            out << std::string(kPage, char('a' + (at / kPage) % 26));
    }
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(file, size, &error);
    ASSERT_NE(mapping, nullptr) << error;
    for (std::size_t at = 0; at < size; at += kPage)
        ASSERT_EQ(ReadByte(mapping->data() + at), 'a' + (at / kPage) % 26);
    const std::size_t held = FileResidentBytes();
    ReadOnlyFileMapping::LetGoOfPages(mapping->data() + 10, 100);
    EXPECT_LE(FileResidentBytes() + size / 2, held);
    for (std::size_t at = 0; at < size; at += kPage)
        ASSERT_EQ(ReadByte(mapping->data() + at + kPage - 1), 'a' + (at / kPage) % 26) << at;
    const std::string elsewhere(16, 'x');
    ReadOnlyFileMapping::LetGoOfPages(elsewhere.data(), elsewhere.size());
    EXPECT_EQ(elsewhere, std::string(16, 'x'));
    EXPECT_TRUE(mapping->intact());
    fs::remove(file);
}

// Another process shortens the file while we read it through the mapping: the
// pages past its new end read as zeros, the process lives on, and only that
// mapping stops being intact.
TEST(ReadOnlyFileMappingTest, FileShortenedWhileMappedReadsZerosAndIsNoLongerIntact)
{
    const fs::path file = WritePages("mapping-test.cut", 4, 'a');
    const fs::path other = WritePages("mapping-test.kept", 1, 'b');
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(file, 0, &error);
    const auto bystander = ReadOnlyFileMapping::Open(other, 0, &error);
    ASSERT_NE(mapping, nullptr) << error;
    ASSERT_NE(bystander, nullptr) << error;
    EXPECT_TRUE(mapping->intact());

    const int writer = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::ftruncate(writer, off_t(kPage)), 0);
    ::close(writer);

    EXPECT_EQ(ReadByte(mapping->data() + 2 * kPage + 7), 0);
    EXPECT_EQ(ReadByte(mapping->data() + 4 * kPage - 1), 0);
    EXPECT_EQ(ReadByte(mapping->data() + kPage), 0);
    EXPECT_EQ(ReadByte(mapping->data() + 5), 'a');
    EXPECT_FALSE(mapping->intact());
    EXPECT_EQ(ReadByte(bystander->data()), 'b');
    EXPECT_TRUE(bystander->intact());
    fs::remove(file);
    fs::remove(other);
}

// The kernel's own reads of a vanished page fault in no thread of ours, so
// intact() also compares the file's length with the mapped one.
TEST(ReadOnlyFileMappingTest, FileShortenedButNotReadIsNoLongerIntact)
{
    const fs::path file = WritePages("mapping-test.short", 2, 'c');
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(file, 0, &error);
    ASSERT_NE(mapping, nullptr) << error;
    fs::resize_file(file, kPage);
    EXPECT_FALSE(mapping->intact());
    fs::resize_file(file, 3 * kPage);
    EXPECT_TRUE(mapping->intact()) << "a file that grows still holds what was mapped";
    fs::remove(file);
}

namespace {

void ExitFromInfoHandler(int, siginfo_t*, void*)
{
    ::_exit(42);
}

void ExitFromPlainHandler(int)
{
    ::_exit(43);
}

// Installs the given handler (if any), then lets our guard install itself
// behind it, then reads past the end of a shortened file through a mapping of
// its own that the guard does not know.
void FaultOutsideGuardedMappings(void (*info)(int, siginfo_t*, void*), void (*plain)(int))
{
    if (info || plain) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        if (info) {
            action.sa_sigaction = info;
            action.sa_flags = SA_SIGINFO;
        } else {
            action.sa_handler = plain;
        }
        ::sigaction(SIGBUS, &action, nullptr);
    }
    const fs::path guarded = WritePages("mapping-test.guarded", 1, 'g');
    const fs::path bare = WritePages("mapping-test.bare", 2, 'h');
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(guarded, 0, &error);
    if (!mapping)
        ::_exit(2);
    const int fd = ::open(bare.c_str(), O_RDWR);
    void* data = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED || ::ftruncate(fd, 0) != 0)
        ::_exit(3);
    ReadByte(static_cast<const std::uint8_t*>(data) + kPage);
    ::_exit(0);
}

// A SIGBUS another process sends is no fault of ours either, whatever address
// its record holds.
void SentWhileAMappingIsGuarded()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = ExitFromInfoHandler;
    action.sa_flags = SA_SIGINFO;
    ::sigaction(SIGBUS, &action, nullptr);
    const fs::path guarded = WritePages("mapping-test.guarded", 1, 'g');
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(guarded, 0, &error);
    if (!mapping)
        ::_exit(2);
    ::raise(SIGBUS);
    ::_exit(0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// AddressSanitizer puts a SIGBUS handler of its own first, which the guard
// would then rightly pass the fault to; the children must start without it
// to see the handler that a plain run has.
class WithoutSanitizerBusHandler {
public:
    WithoutSanitizerBusHandler()
    {
        if (!kAddressSanitizer)
            return;
        if (const char* options = std::getenv("ASAN_OPTIONS"))
            m_saved = options;
        const std::string options = m_saved.empty() ? "handle_sigbus=0" : m_saved + ":handle_sigbus=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    ~WithoutSanitizerBusHandler()
    {
        if (!kAddressSanitizer)
            return;
        if (m_saved.empty())
            ::unsetenv("ASAN_OPTIONS");
        else
            ::setenv("ASAN_OPTIONS", m_saved.c_str(), 1);
    }

private:
    std::string m_saved;
};

} // namespace

// The guard answers only faults inside its own mappings; any other goes to the
// handler that was there before it, or ends the process as without it. Each
// case runs in a fresh process so that its handler comes before the guard.
TEST(ReadOnlyFileMappingDeathTest, FaultsElsewhereReachTheEarlierHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const WithoutSanitizerBusHandler plainRun;
    EXPECT_EXIT(FaultOutsideGuardedMappings(ExitFromInfoHandler, nullptr), ::testing::ExitedWithCode(42), "");
    EXPECT_EXIT(FaultOutsideGuardedMappings(nullptr, ExitFromPlainHandler), ::testing::ExitedWithCode(43), "");
    EXPECT_EXIT(FaultOutsideGuardedMappings(nullptr, nullptr), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(SentWhileAMappingIsGuarded(), ::testing::ExitedWithCode(42), "");
    fs::remove(fs::current_path() / "mapping-test.guarded");
    fs::remove(fs::current_path() / "mapping-test.bare");
}
