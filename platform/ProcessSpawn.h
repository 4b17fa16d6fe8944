#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vemtra::platform {

// Splits a command line the way Windows programs split theirs: the program
// name ends at the first blank or, when it opens with a quote, at the next
// quote; the arguments follow the quote and backslash rules of the C runtime.
std::vector<std::string> splitWindowsCommandLine(const std::string& commandLine);

struct ProcessOutcome {
    int startError = 0; // errno when the program could not be started
    int exitCode = 0;   // its exit status, or 128 + the signal that ended it
    bool cancelled = false;
    bool timedOut = false;
};

struct ProcessWaitLimits {
    std::chrono::milliseconds timeLimit{30 * 60 * 1000};
    std::chrono::milliseconds pollInterval{100};
    // Between asking the process group to end and killing it.
    std::chrono::milliseconds killGrace{5000};
};

// Starts argv[0], which must be an absolute path (nothing is searched), with
// no shell, in a process group of its own, with this process's environment
// and folder and no descriptor but the standard streams, and waits for it.
// Cancel or time-out ends the whole group.
ProcessOutcome runProcessToEnd(const std::vector<std::string>& argv, const std::function<bool()>& isCancelled,
                               const ProcessWaitLimits& limits = {});

struct CapturedProcess {
    ProcessOutcome outcome;
    std::string output; // standard output, at most the limit asked for
    bool outputCut = false;
};

// As runProcessToEnd, with the program's standard output collected.
CapturedProcess runProcessCapture(const std::vector<std::string>& argv, const std::function<bool()>& isCancelled,
                                  const ProcessWaitLimits& limits, size_t outputLimit);

// The first regular, executable `name` in the folders, as an absolute path;
// relative folders are passed over. Empty when there is none.
std::string findProgram(const std::string& name, const std::vector<std::string>& folders);
// The folders of PATH, in order.
std::vector<std::string> searchPathFolders();

} // namespace vemtra::platform
