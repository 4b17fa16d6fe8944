#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CoreUtil.h"

namespace fs = std::filesystem;
using cleanup_test::TempDir;
using sys_cleaning::common::PathSize;

namespace {

// The sum find gives for the regular files below a folder, links to files
// followed, linked folders not entered.
uint64_t FindSum(const fs::path& folder)
{
    const auto result = cleanup_test::RunCommand(
        {"find", folder.string(), "-xtype", "f", "-exec", "stat", "-L", "--printf", "%s\\n", "{}", "+"}, {}, true);
    std::istringstream lines(result.output);
    uint64_t sum = 0;
    uint64_t size = 0;
    while (lines >> size)
        sum += size;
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

TEST(PathSize, AgreesWithFindOverLinksAndSparseFiles)
{
    TempDir dir;
    const fs::path root = BuildTree(dir);
    const uint64_t expected = 1000 + 20000 + 1000 + 20000 + 64ull * 1024 * 1024;
    EXPECT_EQ(FindSum(root), expected);
    EXPECT_EQ(PathSize(root, nullptr), expected);
    EXPECT_EQ(PathSize(root / "link-to-two", nullptr), 20000u);
    EXPECT_EQ(PathSize(root / "a/loop", nullptr), 0u);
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
    const uint64_t expected = 1000 + 20000 + 1000 + 20000 + 64ull * 1024 * 1024 + 3000;
    EXPECT_EQ(FindSum(root), expected);
    EXPECT_EQ(PathSize(root, nullptr), expected);
}
