// Duplicate removal against a hostile second user and against writers that
// leave no time behind: what is removed is only ever the copy that was
// checked, and only while the kept file holds its bytes. Judged by what is
// left on disk (sha256sum of every file before and after).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/Sha256Hasher.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/DuplicateAnalysisFeature.h"

namespace duplicate_removal_race_test {
namespace {

namespace fs = std::filesystem;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;
using namespace sys_cleaning;

constexpr uid_t kOtherUser = 65534;
const char* const kCopyChanged = "duplicate changed since it was hashed";
const char* const kKeptChanged = "kept file changed since it was hashed";

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string Sha256Text(const std::string& bytes)
{
    return vemtra::platform::Sha256Hasher::hex(vemtra::platform::Sha256Hasher::digestOf(bytes.data(), bytes.size()));
}

// sha256sum of every regular file below folder, by path.
std::map<std::string, std::string> Sums(const fs::path& folder)
{
    std::map<std::string, std::string> sums;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (fs::is_regular_file(fs::symlink_status(it->path())))
            sums[it->path().string()] = Sha256Text(cleanup_test::ReadFile(it->path()));
    }
    return sums;
}

std::set<std::string> Contents(const std::map<std::string, std::string>& sums)
{
    std::set<std::string> contents;
    for (const auto& [path, sum] : sums)
        contents.insert(sum);
    return contents;
}

void SetModifiedAgo(const fs::path& path, int seconds)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

void OwnedByOtherUser(const fs::path& path)
{
    ASSERT_EQ(::fchownat(AT_FDCWD, path.c_str(), kOtherUser, kOtherUser, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What the other user does to a folder they own the parent of: it goes
// aside and a link of theirs to target takes its name.
void SwapForLink(const fs::path& folder, const fs::path& target)
{
    fs::rename(folder, fs::path(folder.string() + ".away"));
    fs::create_symlink(target, folder);
    OwnedByOtherUser(folder);
}

// Root searches a tree in the home of another user: a kept file of root's
// and, two folders down in folders that user owns, a copy of theirs. The user
// swaps one folder on the copy's path (the tree itself, or a folder in it) for
// a link to a folder only root may enter outside the tree, which holds a file
// of the same name and content under the same relative path. Before the last
// check the copy must stay; between the last look and the act the act still
// takes the copy checked, through the folder checked. Nothing outside the
// tree is ever removed or changed, and every content stays on disk.
TEST(DuplicateRemovalRace, OtherUserSwapsEachFolderOnTheWayForALink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for root and a second user";
    enum class When { BeforeTheLastCheck, AfterTheLastLook };
    const std::vector<std::string> levels = {"tree", "tree/u1", "tree/u1/u2"};
    const std::string content = RandomBytes(300000, 7);
    int cases = 0;
    for (const When when : {When::BeforeTheLastCheck, When::AfterTheLastLook}) {
        for (const bool quarantine : {false, true}) {
            for (const std::string& level : levels) {
                SCOPED_TRACE(level + (quarantine ? " quarantine" : " delete") +
                             (when == When::BeforeTheLastCheck ? " before the last check" : " after the last look"));
                ++cases;
                const TempDir dir;
                const fs::path home = dir / "home";
                const fs::path copy = home / "tree/u1/u2/data.bin";
                const fs::path kept = home / "tree/kept.bin";
                cleanup_test::PlaceFile(copy, content);
                cleanup_test::PlaceFile(kept, content);
                SetModifiedAgo(kept, 5000);
                for (const char* owned : {"", "/tree", "/tree/u1", "/tree/u1/u2", "/tree/u1/u2/data.bin"})
                    OwnedByOtherUser(home.string() + owned);
                // Root's own folder outside the tree, laid out as the tree is
                // below the folder swapped.
                const fs::path secret = dir / "secret";
                const fs::path swapped = home / level;
                const fs::path target = secret / "target";
                const std::string below = copy.string().substr(swapped.string().size() + 1);
                cleanup_test::PlaceFile(target / below, content);
                cleanup_test::PlaceFile(target / "kept.bin", content);
                ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
                const auto secretBefore = Sums(secret);
                const auto contentsBefore = Contents(Sums(dir.path()));

                features::DuplicateAnalysisFeature feature;
                const auto swap = [&](const std::string&) { SwapForLink(swapped, target); };
                if (when == When::BeforeTheLastCheck)
                    feature.beforeRemoval = swap;
                else
                    feature.afterLastLook = swap;
                DuplicateOptions options;
                options.roots = {(home / "tree").string()};
                options.keepPolicy = "oldest";
                options.removeDuplicates = true;
                options.moveToQuarantine = quarantine;
                options.quarantineDirectory = (dir / "quarantine").string();
                const DuplicateReport report = feature.Analyze(options, nullptr);

                EXPECT_EQ(Sums(secret), secretBefore);
                EXPECT_EQ(Contents(Sums(dir.path())), contentsBefore);
                ASSERT_EQ(report.groups.size(), 1u);
                const fs::path copyNow = fs::path(swapped.string() + ".away") / below;
                for (const DuplicateFile& file : report.groups[0].files) {
                    if (file.kept)
                        continue;
                    EXPECT_EQ(file.path, copy.string());
                    if (when == When::BeforeTheLastCheck) {
                        EXPECT_FALSE(file.deleted);
                        EXPECT_EQ(file.message, kCopyChanged);
                        EXPECT_TRUE(fs::exists(copyNow));
                    } else {
                        // Taken from the folder checked, now set aside.
                        EXPECT_TRUE(file.deleted) << file.message;
                        EXPECT_FALSE(fs::exists(fs::symlink_status(copyNow)));
                        EXPECT_EQ(fs::exists(file.quarantinePath), quarantine);
                    }
                }
                EXPECT_EQ(Sha256Text(cleanup_test::ReadFile(kept.string().find(swapped.string() + "/") == 0
                                                                ? fs::path(swapped.string() + ".away") / "kept.bin"
                                                                : kept)),
                          Sha256Text(content));
            }
        }
    }
    EXPECT_EQ(cases, 12);
}

// Changes the kept file's first page through a shared mapping. The page is
// made dirty before the search, so the later change moves no time at all.
class DirtyMapping {
public:
    explicit DirtyMapping(const fs::path& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR);
        if (fd_ >= 0)
            map_ = static_cast<unsigned char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
        if (map_ != MAP_FAILED) {
            // The fault that dirties the page, and moves the times, comes now.
            volatile unsigned char* first = map_;
            *first = *first;
        }
    }
    ~DirtyMapping()
    {
        if (map_ != MAP_FAILED)
            ::munmap(map_, 4096);
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return map_ != MAP_FAILED; }
    void change()
    {
        volatile unsigned char* first = map_;
        *first = static_cast<unsigned char>(*first ^ 0x5a);
    }

private:
    int fd_ = -1;
    unsigned char* map_ = static_cast<unsigned char*>(MAP_FAILED);
};

// 4 KiB written with write() and the modification time set back.
void WriteWithTimeSetBack(const fs::path& path)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string bytes = RandomBytes(4096, 77);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 8192), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A writer changes the kept file through a shared mapping (no time moves) or
// through write() with the time set back, at many delays after the search
// has hashed everything, in delete and quarantine mode. Whenever the change
// was done before the copy's checks began, the copy stays, with the reason;
// whenever a copy went, its content was still in the kept file when its
// checks began. The original content is on disk unless the kept file was
// changed after the copy had gone.
TEST(DuplicateRemovalRace, KeptFileChangedWithoutATimeNeverLosesTheCopy)
{
    enum class How { DirtyPage, WriteTimeSetBack };
    const std::vector<int> delaysMicroseconds = {-1, 0, 50, 200, 500, 1000, 2000, 4000, 8000, 16000, 32000};
    constexpr size_t kSize = 4 << 20;
    const std::string content = RandomBytes(kSize, 9);
    const std::string original = Sha256Text(content);
    int keptForTheReason = 0;
    int cases = 0;
    for (const How how : {How::DirtyPage, How::WriteTimeSetBack}) {
        for (const bool quarantine : {false, true}) {
            for (const int delay : delaysMicroseconds) {
                SCOPED_TRACE(std::string(how == How::DirtyPage ? "shared mapping" : "write, time set back") +
                             (quarantine ? ", quarantine" : ", delete") + ", delay " + std::to_string(delay));
                ++cases;
                const TempDir dir;
                const fs::path kept = dir / "tree/kept.bin";
                const fs::path copy = dir / "tree/sub/copy.bin";
                cleanup_test::PlaceFile(kept, content);
                cleanup_test::PlaceFile(copy, content);
                DirtyMapping mapping(kept);
                ASSERT_TRUE(mapping.ok());
                // After the fault that moved it: "oldest" keeps kept.bin.
                SetModifiedAgo(kept, 5000);

                using Clock = std::chrono::steady_clock;
                std::atomic<bool> written{false};
                std::atomic<Clock::rep> writtenAt{0};
                Clock::rep checksBegan = 0;
                std::thread writer;
                const auto write = [&] {
                    if (how == How::DirtyPage)
                        mapping.change();
                    else
                        WriteWithTimeSetBack(kept);
                    writtenAt = Clock::now().time_since_epoch().count();
                    written = true;
                };
                features::DuplicateAnalysisFeature feature;
                feature.beforeRemoval = [&](const std::string&) {
                    // -1: the change is done right here, before every check.
                    if (delay < 0)
                        write();
                    else
                        writer = std::thread([&] {
                            std::this_thread::sleep_for(std::chrono::microseconds(delay));
                            write();
                        });
                    checksBegan = Clock::now().time_since_epoch().count();
                };
                DuplicateOptions options;
                options.roots = {(dir / "tree").string()};
                options.keepPolicy = "oldest";
                options.removeDuplicates = true;
                options.moveToQuarantine = quarantine;
                options.quarantineDirectory = (dir / "quarantine").string();
                const DuplicateReport report = feature.Analyze(options, nullptr);
                if (writer.joinable())
                    writer.join();
                ASSERT_TRUE(written);
                ASSERT_EQ(report.groups.size(), 1u);
                const DuplicateFile& file =
                    report.groups[0].files[0].kept ? report.groups[0].files[1] : report.groups[0].files[0];
                const bool changedBeforeChecks = writtenAt.load() <= checksBegan;
                if (changedBeforeChecks) {
                    EXPECT_FALSE(file.deleted);
                    EXPECT_EQ(file.message, kKeptChanged);
                }
                if (!file.deleted) {
                    EXPECT_EQ(Sha256Text(cleanup_test::ReadFile(copy)), original);
                    keptForTheReason += file.message == kKeptChanged;
                } else {
                    EXPECT_FALSE(changedBeforeChecks);
                }
                const auto contents = Contents(Sums(dir.path()));
                EXPECT_TRUE(contents.count(original) == 1 || file.deleted) << "content lost";
            }
        }
    }
    EXPECT_EQ(cases, 44);
    // The four changes made before any check were all caught.
    EXPECT_GE(keptForTheReason, 4);
}

} // namespace
} // namespace duplicate_removal_race_test
