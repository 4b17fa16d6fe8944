/*
 * Exercises the file helpers against real files, links, FIFOs and kernel files: which paths count
 * as plain files, how a rename treats a taken name, which targets a rename may replace, and how
 * long to wait so that the next change gets a later change time. The tests work under fixed names
 * in the current directory and remove them at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <ctime>

#include "platform/Files.h"

namespace pf = vemtra::platform;

TEST(FilesTest, OnlyOrdinaryRegularFilesArePlain)
{
    const std::filesystem::path file = std::filesystem::current_path() / "plain-file-test.bin";
    std::ofstream(file) << "x";
    EXPECT_TRUE(pf::isPlainRegularFile(file.string()));
    EXPECT_FALSE(pf::isPlainRegularFile(std::filesystem::current_path().string()));
    EXPECT_FALSE(pf::isPlainRegularFile("/dev/null"));
    // stat calls this and the sysfs entry below regular files too, although the kernel generates
    // their content, so the file type alone cannot decide the answer.
    EXPECT_FALSE(pf::isPlainRegularFile("/proc/self/status"));
    EXPECT_FALSE(pf::isPlainRegularFile("/sys/kernel/mm/transparent_hugepage/enabled"));
    EXPECT_FALSE(pf::isPlainRegularFile(""));
    std::filesystem::remove(file);
}

namespace {

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FilesTest, RenameNeverReplacesATakenName)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::current_path() / "rename-no-replace";
    // Clears what an aborted run may have left, since a leftover "free" or "dangling" would change
    // the results.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "part") << "new";
    std::ofstream(folder / "taken") << "old";
    // A dangling link occupies its name although an existence check that follows links says
    // nothing is there.
    fs::create_symlink(folder / "missing", folder / "dangling");

    EXPECT_EQ(pf::renameNoReplace((folder / "part").string(), (folder / "taken").string()), EEXIST);
    EXPECT_EQ(pf::renameNoReplace((folder / "part").string(), (folder / "dangling").string()), EEXIST);
    // Both refused renames must leave the target's content alone and create nothing through the
    // link.
    EXPECT_EQ(readText(folder / "taken"), "old");
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_EQ(pf::renameNoReplace((folder / "part").string(), (folder / "free").string()), 0);
    EXPECT_EQ(readText(folder / "free"), "new");
    EXPECT_FALSE(fs::exists(folder / "part"));
    // The successful rename has moved "part" away, so the same source now reports ENOENT. The
    // result is an errno value, with 0 for success.
    EXPECT_EQ(pf::renameNoReplace((folder / "part").string(), (folder / "other").string()), ENOENT);
    fs::remove_all(folder);
}

TEST(FilesTest, OnlyMissingNamesAndRegularFilesMayBeReplacedByARename)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::current_path() / "replaceable-by-rename";
    fs::remove_all(folder);
    fs::create_directories(folder / "folder");
    std::ofstream(folder / "file") << "x";
    fs::create_symlink(folder / "file", folder / "link-to-file");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(pf::replaceableByRename((folder / "missing").string()));
    EXPECT_TRUE(pf::replaceableByRename((folder / "file").string()));
    // A link to a regular file is accepted; a rename onto it replaces the link and leaves the file
    // it points to.
    EXPECT_TRUE(pf::replaceableByRename((folder / "link-to-file").string()));
    EXPECT_FALSE(pf::replaceableByRename((folder / "folder").string()));
    EXPECT_FALSE(pf::replaceableByRename((folder / "fifo").string()));
    EXPECT_FALSE(pf::replaceableByRename("/dev/null"));
    fs::remove_all(folder);
}

// Each change right after the wait gets a later change time than the one
// waited past, also for a file changed a moment before; a change time from
// another clock (far ahead) or long past does not hold the caller.
TEST(FilesTest, AChangeAfterTheWaitMovesTheChangeTime)
{
    namespace fs = std::filesystem;
    const fs::path file = fs::current_path() / "change-time-wait.bin";
    // File timestamps can advance in coarse steps, so two quick changes may share one change time.
    // Repeating the round makes a wait that is too short more likely to show.
    for (int round = 0; round < 20; ++round) {
        std::ofstream(file, std::ios::app) << "x";
        struct stat first{};
        ASSERT_EQ(::stat(file.c_str(), &first), 0);
        pf::waitPastChangeTime(first.st_ctim.tv_sec, uint32_t(first.st_ctim.tv_nsec));
        std::ofstream(file, std::ios::app) << "y";
        struct stat second{};
        ASSERT_EQ(::stat(file.c_str(), &second), 0);
        // Nanoseconds decide only within the same second, because they restart at zero with each
        // new one.
        EXPECT_TRUE(second.st_ctim.tv_sec > first.st_ctim.tv_sec ||
                    (second.st_ctim.tv_sec == first.st_ctim.tv_sec && second.st_ctim.tv_nsec > first.st_ctim.tv_nsec))
            << "round " << round;
    }
    // If the wait trusted this time, an hour ahead, the test would hang for 3600 seconds.
    pf::waitPastChangeTime(int64_t(::time(nullptr)) + 3600, 0);
    pf::waitPastChangeTime(0, 0);
    fs::remove(file);
}
