#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CoreUtil.h"

namespace fs = std::filesystem;
using cleanup_test::TempDir;
using sys_cleaning::common::PathSize;

namespace {

// What removing a folder frees as find sees it: each regular file once
// whatever its names, each link itself; folders' own sizes left out.
uint64_t FindSum(const fs::path& folder)
{
    const auto result = cleanup_test::RunCommand(
        {"find", folder.string(), "(", "-type", "f", "-o", "-type", "l", ")", "-printf", "%D %i %s\\n"}, {}, true);
    std::istringstream lines(result.output);
    std::set<std::pair<uint64_t, uint64_t>> seen;
    uint64_t sum = 0;
    uint64_t device = 0, inode = 0, size = 0;
    while (lines >> device >> inode >> size) {
        if (seen.emplace(device, inode).second)
            sum += size;
    }
    return sum;
}

// du's figure for the same: its logical bytes less the folders' own.
uint64_t DuSum(const fs::path& folder)
{
    const auto du = cleanup_test::RunCommand({"du", "-sb", folder.string()}, {}, true);
    const auto folders = cleanup_test::RunCommand({"find", folder.string(), "-type", "d", "-printf", "%s\\n"}, {}, true);
    std::istringstream duLine(du.output);
    std::istringstream sizes(folders.output);
    uint64_t sum = 0;
    duLine >> sum;
    uint64_t size = 0;
    while (sizes >> size)
        sum -= size;
    return sum;
}

// Hard links, a link to a file, a link to a folder, a link loop and a sparse
// file; returns the folder.
fs::path BuildTree(const TempDir& dir)
{
    const fs::path root = dir / "tree";
    fs::create_directories(root / "a/b/c");
    fs::create_directories(dir / "outside");
    cleanup_test::WriteFile(root / "a/one", std::string(1000, 'x'));
    cleanup_test::WriteFile(root / "a/b/two", std::string(20000, 'y'));
    cleanup_test::WriteFile(root / "a/b/c/empty", "");
    cleanup_test::WriteFile(dir / "outside/big", std::string(7777, 'z'));
    fs::create_hard_link(root / "a/one", root / "a/b/one-again");
    fs::create_symlink(root / "a/b/two", root / "link-to-two");
    fs::create_symlink(dir / "outside", root / "a/link-to-folder");
    fs::create_symlink("loop", root / "a/loop");
    fs::create_symlink(root / "a", root / "a/b/c/up");
    {
        cleanup_test::WriteFile(root / "sparse", "");
        fs::resize_file(root / "sparse", 64 * 1024 * 1024);
    }
    return root;
}

class CancelAfter : public sys_cleaning::IProgress {
public:
    explicit CancelAfter(int polls) : left_(polls) {}
    bool OnProgress(const sys_cleaning::Progress&) override { return true; }
    bool IsCancelled() const override { return left_-- <= 0; }

private:
    mutable int left_;
};

} // namespace

// The bytes the links of BuildTree take themselves: the lengths of what they
// name.
uint64_t LinkBytes(const TempDir& dir)
{
    return (dir / "tree/a/b/two").string().size() + (dir / "outside").string().size() + std::string("loop").size() +
           (dir / "tree/a").string().size();
}

TEST(PathSize, AgreesWithFindOverLinksAndSparseFiles)
{
    TempDir dir;
    const fs::path root = BuildTree(dir);
    // one and its second name once, two once (not again through its link),
    // the links themselves, the sparse file by its logical size.
    const uint64_t expected = 1000 + 20000 + LinkBytes(dir) + 64ull * 1024 * 1024;
    EXPECT_EQ(FindSum(root), expected);
    EXPECT_EQ(DuSum(root), expected);
    EXPECT_EQ(PathSize(root, nullptr), expected);
    EXPECT_EQ(PathSize(root / "link-to-two", nullptr), (root / "a/b/two").string().size());
    EXPECT_EQ(PathSize(root / "a/link-to-folder", nullptr), (dir / "outside").string().size());
    EXPECT_EQ(PathSize(root / "a/loop", nullptr), 4u);
    EXPECT_EQ(PathSize(dir / "missing", nullptr), 0u);

    CancelAfter atOnce(0);
    EXPECT_EQ(PathSize(root, &atOnce), 0u);
    CancelAfter partway(3);
    EXPECT_LT(PathSize(root, &partway), expected);
}

TEST(PathSize, UnreadableFolderIsPassedOver)
{
    TempDir dir;
    const fs::path root = BuildTree(dir);
    fs::create_directories(root / "closed/inner");
    cleanup_test::WriteFile(root / "closed/inner/hidden", std::string(5000, 'h'));
    cleanup_test::WriteFile(root / "closed/listed", std::string(3000, 'h'));
    ::chmod((root / "closed/inner").c_str(), 0);

    if (::access((root / "closed/inner").c_str(), R_OK) == 0) {
        // Root reads everything: run this test again without the capabilities
        // that read past permissions.
        if (cleanup_test::InChildRun())
            GTEST_SKIP() << "still able to read a closed folder";
        const auto child = cleanup_test::RunSelf({"setpriv", "--bounding-set=-dac_override,-dac_read_search"},
                                                 "PathSize.UnreadableFolderIsPassedOver");
        if (child.output.find("[  FAILED  ]") != std::string::npos)
            ADD_FAILURE() << child.output;
        else if (child.exitCode != 0 || child.output.find("[  SKIPPED ]") != std::string::npos ||
                 child.output.find("[  PASSED  ] 1 test") == std::string::npos)
            GTEST_SKIP() << "cannot drop the read capabilities here (setpriv exit " << child.exitCode << ")";
        return;
    }
    const uint64_t expected = 1000 + 20000 + LinkBytes(dir) + 64ull * 1024 * 1024 + 3000;
    EXPECT_EQ(PathSize(root, nullptr), expected);
}

// A folder to clean holds a link to a large file elsewhere and a second name
// of another: what its removal frees is the link and that file once, as du
// counts them, never the file the link leads to.
TEST(PathSize, ALinkCountsAsItselfAndAFileOfTwoNamesOnce)
{
    TempDir dir;
    const fs::path folder = dir / "folder";
    cleanup_test::WriteFile(dir / "large", std::string(5'000'000, 'l'));
    fs::create_directories(folder / "inner");
    cleanup_test::WriteFile(folder / "own", std::string(1234, 'o'));
    fs::create_hard_link(folder / "own", folder / "inner/own-again");
    fs::create_symlink(dir / "large", folder / "inner/to-large");
    fs::create_directory_symlink(dir.path(), folder / "to-parent");

    const uint64_t links = (dir / "large").string().size() + dir.path().string().size();
    EXPECT_EQ(DuSum(folder), 1234 + links);
    EXPECT_EQ(PathSize(folder, nullptr), 1234 + links);
    EXPECT_EQ(PathSize(folder / "inner/to-large", nullptr), (dir / "large").string().size());
}
