/*
 * Checks that waitForProcessEnd returns true for a process that has ended or does not exist, and
 * false when the time in milliseconds runs out first.
 */
#include "platform/ProcessWait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

using vemtra::platform::waitForProcessEnd;

namespace {

// Returns -1 if the spawn fails. The caller has to reap the child with waitpid.
pid_t spawnSleep(const char* seconds)
{
    pid_t pid = 0;
    char program[] = "sleep";
    char* argv[] = {program, const_cast<char*>(seconds), nullptr};
    char* envp[] = {nullptr};
    return posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, envp) == 0 ? pid : -1;
}

} // namespace

TEST(ProcessWait, EndedRunningAndMissingProcesses)
{
    const pid_t shortLived = spawnSleep("0.2");
    ASSERT_GT(shortLived, 0);
    // The child is not yet reaped here, so an ended process still holding its id must count as
    // ended.
    EXPECT_TRUE(waitForProcessEnd(shortLived, 10000));
    waitpid(shortLived, nullptr, 0);

    const pid_t longLived = spawnSleep("30");
    ASSERT_GT(longLived, 0);
    EXPECT_FALSE(waitForProcessEnd(longLived, 100));
    kill(longLived, SIGKILL);
    EXPECT_TRUE(waitForProcessEnd(longLived, 10000));
    waitpid(longLived, nullptr, 0);

    // Reaped: the id names nothing any more.
    EXPECT_TRUE(waitForProcessEnd(longLived, 100));
    EXPECT_TRUE(waitForProcessEnd(0, 100));
    EXPECT_TRUE(waitForProcessEnd(-5, 100));
    EXPECT_FALSE(waitForProcessEnd(getpid(), 50));
}
