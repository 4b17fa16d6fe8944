#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sys_cleaning/CleaningRule.h"
#include "tests/ReachableCopy.h"

namespace cleanup_test {

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// A fresh folder for a test's files, removed at the end. It lies where the
// cleanup's safety policy protects nothing, so that a fixture may stand for a
// user's home wherever the checkout is: TMPDIR, or /tmp when TMPDIR lies in a
// protected tree (under /var, in /root or a home's dot-folder) or where a
// second user cannot reach it: some tests run as one.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Removes a test's tree, making folders it closed readable again first.
void RemoveTree(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The same, making the folders above the file first.
void PlaceFile(const std::filesystem::path& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

struct CommandResult {
    int exitCode = -1; // -1 when it could not be started or did not exit
    std::string output;
};

// Runs a program with an argument vector (no shell) and collects its standard
// output; standard error is passed through unless quiet. Extra environment
// entries are "NAME=value".
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         bool quiet = false);

// Runs this test binary again for one test, behind a prefix program such as
// setpriv or unshare; the child sees VEMTRA_TEST_CHILD=1.
CommandResult RunSelf(const std::vector<std::string>& prefix, const std::string& testName,
                      std::vector<std::string> extraEnv = {});
bool InChildRun();

// Runs this test binary again for one test as the ordinary user, from a copy
// in a folder that user may enter, which is also its working folder; the
// child sees VEMTRA_TEST_CHILD=1.
CommandResult RunSelfAsOrdinaryUser(const std::string& testName, std::vector<std::string> extraEnv = {});

#ifdef VEMTRA_CLEANUP_CLI
// cleanup-cli with the rule packs it reads beside itself, copied into
// `folder` for a run as the ordinary user; returns the program's copy.
std::string PutCleanupCli(const vemtra_test::ReachableCopy& folder);
#endif

// Runs this test binary again for one test, as root in a private mount
// namespace, and adds a failure when it does not pass there. Returns why it
// could not be run (not root, no unshare, namespaces refused), empty when it
// ran: the caller skips with that reason.
std::string RunSelfInPrivateMounts(const std::string& testName);

bool HaveProgram(const std::string& name);

// Bytes of a pattern that differs for each seed.
std::string PatternBytes(size_t size, char seed);
// A file of `length` bytes of which only `head` is written: the rest is a hole.
void PlaceSparseFile(const std::filesystem::path& path, const std::string& head, uint64_t length);
// Sets a path's access and modification times that many days back.
void AgeBy(const std::filesystem::path& path, int days);
// The Trash rule the program ships, over one Trash.
sys_cleaning::features::common::CleaningRule TrashRule(const std::filesystem::path& trash);

} // namespace cleanup_test
