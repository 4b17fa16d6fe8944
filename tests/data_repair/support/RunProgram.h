// Runs a reference tool or the driver with an argument vector and a time
// limit, collecting its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace repair_test {

struct ProgramRun {
    int exitCode = -1; // -1: did not start, was killed or ran out of time
    std::string out;
    std::string err;
};

// environment: "NAME=value" entries the program gets beside (or instead of)
// this process's own.
ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 300,
                      const std::vector<std::string>& environment = {});
bool HaveProgram(const std::string& name);

} // namespace repair_test
