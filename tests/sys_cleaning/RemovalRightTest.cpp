/*
 * The test checks how removalRight judges files that belong to root, to another user and to the
 * caller. It runs in two halves: as root it lays out the files and starts itself again as an
 * ordinary user, and that child asks for each file's verdict.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UserAccess.h"
#include "support/CleanupTestSupport.h"

namespace fs = std::filesystem;
using cleanup_test::TempDir;
using vemtra::platform::RemovalRight;
using vemtra::platform::removalRight;

// As an ordinary user: a root-only folder's file needs root, another user's
// file in a sticky folder is theirs, the user's own file in it is removable.
TEST(RemovalRight, WhatAnOrdinaryUserMayRemove)
{
    if (!cleanup_test::InChildRun()) {
        // Giving files to other users takes root, and setpriv is needed for the child's change of
        // user.
        if (::geteuid() != 0 || !cleanup_test::HaveProgram("setpriv"))
            GTEST_SKIP() << "needs root and setpriv to lay out other users' files";
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        // Removing a file takes write permission on its folder, and mode 0755 gives that to root
        // alone here.
        fs::create_directories(dir / "root-only");
        cleanup_test::WriteFile(dir / "root-only/pkg.deb", "deb");
        ::chmod((dir / "root-only").c_str(), 0755);
        // Everyone may write here, but the sticky bit limits removal to the owner of the file or
        // folder and to root.
        fs::create_directories(dir / "shared");
        ::chmod((dir / "shared").c_str(), 01777);
        cleanup_test::WriteFile(dir / "shared/theirs", "t");
        ::chown((dir / "shared/theirs").c_str(), 65533, 65533);
        cleanup_test::WriteFile(dir / "shared/mine", "m");
        ::chown((dir / "shared/mine").c_str(), 65534, 65534);
        fs::create_directories(dir / "own");
        ::chown((dir / "own").c_str(), 65534, 65534);
        // Root owns this file, yet the child may remove it because the folder is the child's.
        cleanup_test::WriteFile(dir / "own/file", "f");
        const auto child = cleanup_test::RunSelfAsOrdinaryUser("RemovalRight.WhatAnOrdinaryUserMayRemove",
                                                               {"VEMTRA_TEST_DIR=" + dir.path().string()});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // Exit code 0 also comes from a skipped test, so the passed line is needed as well.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        EXPECT_EQ(removalRight((dir / "root-only/pkg.deb").string()), RemovalRight::Allowed) << "root may remove all";
        return;
    }
    const fs::path dir = std::getenv("VEMTRA_TEST_DIR");
    const struct {
        const char* relative;
        RemovalRight expected;
    } cases[] = {
        {"root-only/pkg.deb", RemovalRight::NeedsRoot},
        {"shared/theirs", RemovalRight::OtherUsersFile},
        {"shared/mine", RemovalRight::Allowed},
        {"own/file", RemovalRight::Allowed},
        {"own/missing", RemovalRight::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removalRight((dir / c.relative).string()), c.expected) << c.relative;
}
