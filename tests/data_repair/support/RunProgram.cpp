/*
 * Starts a program as a child process and collects its standard output and standard error until
 * both streams end or the time limit passes. The argument and environment arrays are built before
 * the fork, so the child only connects its pipes and execs. The parent then takes turns between
 * poll and read, reaps the child and fills in the exit code. HaveProgram lets a caller ask
 * beforehand whether PATH offers a tool.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace repair_test {

namespace {

// This process's environment with the entries given put over it; made before
// the fork, since the child may not allocate.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries)
{
    std::vector<std::string> result;
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Names are compared up to the first '=', so a given PATH=/x drops an inherited
        // PATH=/usr/bin but leaves PATHEXT alone.
        const bool replaced = std::any_of(entries.begin(), entries.end(),
                                          [&](const std::string& given) { return nameOf(given) == nameOf(text); });
        if (!replaced)
            result.push_back(text);
    }
    result.insert(result.end(), entries.begin(), entries.end());
    return result;
}

} // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutSeconds,
                      const std::vector<std::string>& environment)
{
    ProgramRun run;
    const std::vector<std::string> variables = EnvironmentWith(environment);
    // Both pointer arrays borrow their text from variables and argv and must end in a null pointer
    // for execvpe.
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child < 0)
        return run;
    // dup2 clears close-on-exec on the copies 1 and 2, so the program inherits those but not the
    // original pipe ends.
    if (child == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (::poll(fds, 2, int(left.count())) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with data still in the pipe, so it is read like input; a read
            // of 0 then marks the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, std::size_t(got));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors and clears their revents.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed exec shows up as 127, while death by a signal leaves -1.
    if (!timedOut && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

bool HaveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
            return true;
    return false;
}

} // namespace repair_test
