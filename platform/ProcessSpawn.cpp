/*
 * Runs programs without a shell and waits for them, finds them in a list of folders, and splits
 * command lines by Windows rules. Both run functions start the child through SpawnInGroup, which
 * makes it the leader of a new process group, and hand its id to WaitForGroup. That loop checks in
 * turn for the child's end, for cancel or time-out, and for output to drain. Cancel and time-out
 * go through EndGroup, which relies on the group id being the child's process id. The read end of
 * a capture pipe passes to WaitForGroup, which closes it before returning.
 */
#include "platform/ProcessSpawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
        // Backslashes are counted first because their meaning depends on what follows the run:
        // only before a quote do they escape anything.
        size_t backslashes = 0;
        while (i < text.size() && text[i] == '\\') {
            ++backslashes;
            ++i;
        }
        // Pairs before a quote become one backslash each, and an odd one left over makes the quote
        // literal. Three backslashes and a quote give 3 / 2 = 1 backslash plus a literal quote;
        // two give one backslash and a quote that opens or closes.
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
            // An unquoted blank after the backslashes is left in place, so the loop condition ends
            // the argument there.
            if (i < text.size() && (quoted || !IsBlank(text[i])))
                argument += text[i++];
        }
    }
    return argument;
}

// Maps a wait status to one number in the way shells do: a program ended by SIGKILL (9) yields 128
// + 9 = 137.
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
    // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM, means that the group
    // still has members.
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// TERM to the group, KILL after the grace time; the leader is reaped.
void EndGroup(pid_t leader, bool leaderReaped, std::chrono::milliseconds grace, std::chrono::milliseconds poll)
{
    ::kill(-leader, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An unreaped leader still counts as a member of its group, so GroupGone could not turn
        // true before this wait has collected it.
        if (!leaderReaped && ::waitpid(leader, &status, WNOHANG) == leader)
            leaderReaped = true;
        if (leaderReaped && GroupGone(leader))
            return;
        std::this_thread::sleep_for(poll);
    }
    ::kill(-leader, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it is repeated only when a signal
    // interrupts it.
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
    // Backslashes have no special meaning in the program name. Text right after the closing quote
    // starts the next argument, so "a"b gives a and b; without a closing quote the name takes the
    // rest of the line.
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
        // The character at i is not blank here, so each call moves i forward and the loop ends. A
        // bare pair of quotes yields an empty argument, which is kept.
        argv.push_back(NextArgument(commandLine, i));
    }
}

namespace {

// Starts argv[0] as described at runProcessToEnd; its standard output goes to
// `outputFd` when that is not -1. Returns the process id, or 0 with `error` set.
pid_t SpawnInGroup(const std::vector<std::string>& argv, int outputFd, int& error)
{
    error = 0;
    // posix_spawn would take a relative path from the current folder, so such a path is refused
    // before anything is started.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        error = ENOENT;
        return 0;
    }
    // The pointers refer to the strings in argv, which outlive the spawn call; the null pointer
    // ends the list.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The caller's thread may block or ignore signals; the child must still
    // be able to receive the TERM that ends it.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group whose id is the child's own process id, which is why EndGroup can
    // signal -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only the standard streams are handed on, whatever this process holds open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the order added: the copy onto standard output must come before
    // everything from descriptor 3 up is closed. The copy does not inherit the close-on-exec flag
    // of the pipe.
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    error = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : 0;
}

// Reads what is ready on `fd` (closing it at its end) and keeps at most
// `limit` bytes in `output`.
void DrainOutput(int& fd, std::string& output, size_t limit, bool& cut, std::chrono::milliseconds wait)
{
    // With no pipe, or after its end, the sleep keeps the caller's loop at its polling pace.
    if (fd < 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // A read of zero means that every write end is closed. Setting fd to -1 tells the caller to
    // stop reading and turns later calls into plain sleeps.
    if (got <= 0) {
        ::close(fd);
        fd = -1;
        return;
    }
    // Bytes over the limit are still read, then dropped, so that the program does not block on a
    // full pipe. With a limit of 100, 90 bytes kept and 30 read, room is 10: ten are appended and
    // cut becomes true.
    const size_t room = limit > output.size() ? limit - output.size() : 0;
    output.append(buffer, std::min(room, static_cast<size_t>(got)));
    cut = cut || static_cast<size_t>(got) > room;
}

// Waits for `pid` while draining `fd`; cancel or time-out ends its group.
ProcessOutcome WaitForGroup(pid_t pid, int fd, std::string* output, size_t limit, bool& cut,
                            const std::function<bool()>& isCancelled, const ProcessWaitLimits& limits)
{
    ProcessOutcome outcome;
    std::string ignored;
    const auto deadline = std::chrono::steady_clock::now() + limits.timeLimit;
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        // A wait that fails for another reason than an interruption also ends the loop, since no
        // status can be had any more; the exit code is then reported as 1.
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            outcome.exitCode = ended == pid ? ExitCodeOf(status) : 1;
            // What the program wrote just before it ended is still in the pipe.
            while (fd >= 0)
                DrainOutput(fd, output ? *output : ignored, limit, cut, std::chrono::milliseconds(0));
            return outcome;
        }
        // Cancel takes precedence, so at most one of the two flags is set. An empty function means
        // that the run cannot be cancelled.
        outcome.cancelled = isCancelled && isCancelled();
        outcome.timedOut = !outcome.cancelled && std::chrono::steady_clock::now() >= deadline;
        if (outcome.cancelled || outcome.timedOut) {
            if (fd >= 0)
                ::close(fd);
            EndGroup(pid, false, limits.killGrace, limits.pollInterval);
            return outcome;
        }
        DrainOutput(fd, output ? *output : ignored, limit, cut, limits.pollInterval);
    }
}

} // namespace

ProcessOutcome runProcessToEnd(const std::vector<std::string>& argv, const std::function<bool()>& isCancelled,
                               const ProcessWaitLimits& limits)
{
    ProcessOutcome outcome;
    const pid_t pid = SpawnInGroup(argv, -1, outcome.startError);
    if (!pid)
        return outcome;
    bool cut = false;
    return WaitForGroup(pid, -1, nullptr, 0, cut, isCancelled, limits);
}

CapturedProcess runProcessCapture(const std::vector<std::string>& argv, const std::function<bool()>& isCancelled,
                                  const ProcessWaitLimits& limits, size_t outputLimit)
{
    CapturedProcess captured;
    int pipeEnds[2];
    // Close-on-exec keeps both ends out of programs that other threads may start meanwhile.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        captured.outcome.startError = errno;
        return captured;
    }
    // The parent's copy of the write end is closed right after the start, whether it worked or
    // not; while it stayed open, the read end would never report its end.
    const pid_t pid = SpawnInGroup(argv, pipeEnds[1], captured.outcome.startError);
    ::close(pipeEnds[1]);
    if (!pid) {
        ::close(pipeEnds[0]);
        return captured;
    }
    captured.outcome =
        WaitForGroup(pid, pipeEnds[0], &captured.output, outputLimit, captured.outputCut, isCancelled, limits);
    return captured;
}

std::string findProgram(const std::string& name, const std::vector<std::string>& folders)
{
    // A slash in the name could lead out of the listed folders.
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    for (const std::string& folder : folders) {
        // A relative PATH entry would make the program depend on the current folder.
        if (folder.empty() || folder[0] != '/')
            continue;
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file qualifies, while a folder,
        // which may also have execute permission, does not.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::vector<std::string> searchPathFolders()
{
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string text = path ? path : "";
    size_t start = 0;
    // Empty pieces are skipped: "/usr/bin::/bin" gives two folders. At the last piece end is
    // text.size(), so start becomes one more than that and the loop stops.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(':', start), text.size());
        if (end > start)
            folders.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

} // namespace vemtra::platform
