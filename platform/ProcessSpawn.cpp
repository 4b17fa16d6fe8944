#include "platform/ProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vemtra::platform {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One argument after the program name; `i` ends past it.
std::string NextArgument(const std::string& text, size_t& i)
{
    std::string argument;
    bool quoted = false;
    while (i < text.size() && (quoted || !IsBlank(text[i]))) {
        size_t backslashes = 0;
        while (i < text.size() && text[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i < text.size() && text[i] == '"') {
            argument.append(backslashes / 2, '\\');
            if (backslashes % 2) {
                argument += '"';
            } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                argument += '"'; // "" inside quotes is one literal quote
                ++i;
            } else {
                quoted = !quoted;
            }
            ++i;
        } else {
            argument.append(backslashes, '\\');
            if (i < text.size() && (quoted || !IsBlank(text[i])))
                argument += text[i++];
        }
    }
    return argument;
}

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

bool GroupGone(pid_t group)
{
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// TERM to the group, KILL after the grace time; the leader is reaped.
void EndGroup(pid_t leader, bool leaderReaped, std::chrono::milliseconds grace, std::chrono::milliseconds poll)
{
    ::kill(-leader, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (!leaderReaped && ::waitpid(leader, &status, WNOHANG) == leader)
            leaderReaped = true;
        if (leaderReaped && GroupGone(leader))
            return;
        std::this_thread::sleep_for(poll);
    }
    ::kill(-leader, SIGKILL);
    int status = 0;
    if (!leaderReaped)
        while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
        }
}

} // namespace

std::vector<std::string> splitWindowsCommandLine(const std::string& commandLine)
{
    std::vector<std::string> argv;
    size_t i = 0;
    while (i < commandLine.size() && IsBlank(commandLine[i]))
        ++i;
    if (i >= commandLine.size())
        return argv;
    std::string program;
    if (commandLine[i] == '"') {
        const size_t close = commandLine.find('"', i + 1);
        program = commandLine.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? commandLine.size() : close + 1;
    } else {
        while (i < commandLine.size() && !IsBlank(commandLine[i]))
            program += commandLine[i++];
    }
    argv.push_back(program);
    while (true) {
        while (i < commandLine.size() && IsBlank(commandLine[i]))
            ++i;
        if (i >= commandLine.size())
            return argv;
        argv.push_back(NextArgument(commandLine, i));
    }
}

ProcessOutcome runProcessToEnd(const std::vector<std::string>& argv, const std::function<bool()>& isCancelled,
                               const ProcessWaitLimits& limits)
{
    ProcessOutcome outcome;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        outcome.startError = ENOENT;
        return outcome;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The caller's thread may block or ignore signals; the uninstaller must
    // still be able to receive the TERM that ends it.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only the standard streams are handed on, whatever this process holds open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        outcome.startError = spawned;
        return outcome;
    }

    const auto deadline = std::chrono::steady_clock::now() + limits.timeLimit;
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            outcome.exitCode = ExitCodeOf(status);
            return outcome;
        }
        if (ended < 0 && errno != EINTR) {
            outcome.exitCode = 1;
            return outcome;
        }
        outcome.cancelled = isCancelled && isCancelled();
        outcome.timedOut = !outcome.cancelled && std::chrono::steady_clock::now() >= deadline;
        if (outcome.cancelled || outcome.timedOut) {
            EndGroup(pid, false, limits.killGrace, limits.pollInterval);
            return outcome;
        }
        std::this_thread::sleep_for(limits.pollInterval);
    }
}

} // namespace vemtra::platform
