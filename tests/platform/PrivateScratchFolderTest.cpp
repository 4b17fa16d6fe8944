/*
 * Checks that PrivateScratchFolder makes a folder under TMPDIR that only its owner can enter,
 * allows one such folder at a time, reports failures through error(), and puts signal handlers
 * back. Each test first builds a TemporaryFolderHere, so that the scratch folder lands in a place
 * of its own. That object must outlive the scratch folders, which the order of declaration and the
 * inner blocks ensure. TMPDIR and signal dispositions belong to the whole process, so each test
 * restores what it changed.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/PrivateScratchFolder.h"

namespace pf = vemtra::platform;
namespace fs = std::filesystem;

namespace {

// TMPDIR pointed at a fresh folder of the build tree for one test, named
// for its process: the tests of this program run side by side.
class TemporaryFolderHere {
public:
    // Process ids are reused, so a folder left by an earlier run may bear this name; it is cleared
    // first.
    TemporaryFolderHere()
        : m_folder(fs::current_path() / ("private-scratch-test-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        if (const char* before = std::getenv("TMPDIR"))
            m_before = before;
        ::setenv("TMPDIR", m_folder.c_str(), 1);
    }
    ~TemporaryFolderHere()
    {
        if (m_before)
            ::setenv("TMPDIR", m_before->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(m_folder);
    }
    const fs::path& path() const { return m_folder; }

private:
    fs::path m_folder;
    // Empty when TMPDIR was not set, which differs from set to an empty string; the destructor
    // then unsets it.
    std::optional<std::string> m_before;
};

void (*HandlerOf(int signal))(int)
{
    // A null new action makes sigaction only report the current one, so looking changes nothing.
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

} // namespace

TEST(PrivateScratchFolderTest, MadeForItsOwnerAloneAndGoneWithItsContent)
{
    const TemporaryFolderHere temporary;
    // Kept outside the block, since the folder object is gone when the path is checked again.
    std::string path;
    {
        const pf::PrivateScratchFolder folder("trial");
        path = folder.path();
        ASSERT_FALSE(path.empty()) << folder.error();
        EXPECT_EQ(fs::path(path).parent_path(), temporary.path());
        EXPECT_EQ(fs::path(path).filename().string().rfind("trial-", 0), 0u) << path;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::ofstream(fs::path(path) / "output.png") << "x";
        // Nested content shows that removal goes down the tree; a plain rmdir would fail here.
        fs::create_directories(fs::path(path) / "a/b/c");
        std::ofstream(fs::path(path) / "a/b/c/deep.bin") << "y";
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(PrivateScratchFolderTest, OneAtATime)
{
    const TemporaryFolderHere temporary;
    {
        const pf::PrivateScratchFolder first("trial");
        ASSERT_FALSE(first.path().empty());
        // The refusal comes while the first still lives; once the block ends, a third succeeds.
        const pf::PrivateScratchFolder second("trial");
        EXPECT_TRUE(second.path().empty());
        EXPECT_EQ(second.error(), EBUSY);
    }
    const pf::PrivateScratchFolder after("trial");
    EXPECT_FALSE(after.path().empty()) << after.error();
}

TEST(PrivateScratchFolderTest, AFolderThatCannotBeMadeSaysWhy)
{
    const TemporaryFolderHere temporary;
    ::setenv("TMPDIR", (temporary.path() / "missing").c_str(), 1);
    const pf::PrivateScratchFolder folder("trial");
    EXPECT_TRUE(folder.path().empty());
    EXPECT_NE(folder.error(), 0);
    // The claim on the one folder went with the failure.
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    EXPECT_FALSE(pf::PrivateScratchFolder("trial").path().empty());
}

// Only a signal that would end the process gets the handler, and the
// program's own dispositions are back when the folder goes.
TEST(PrivateScratchFolderTest, LeavesTheProgramsOwnSignalHandlingAlone)
{
    const TemporaryFolderHere temporary;
    // An ignored signal would not end the process, so SIGHUP must stay ignored, while SIGTERM at
    // its default must get a handler.
    void (*const hangupBefore)(int) = ::signal(SIGHUP, SIG_IGN);
    void (*const termBefore)(int) = ::signal(SIGTERM, SIG_DFL);
    {
        const pf::PrivateScratchFolder folder("trial");
        ASSERT_FALSE(folder.path().empty());
        EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
        EXPECT_NE(HandlerOf(SIGTERM), SIG_DFL);
    }
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
    ::signal(SIGHUP, hangupBefore);
    ::signal(SIGTERM, termBefore);
}
