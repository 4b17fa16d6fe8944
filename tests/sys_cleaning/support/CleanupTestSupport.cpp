/*
 * Gives tests real folders, environment variables and child processes. Each TempDir makes its own
 * folder under one base that FixtureBase picks once per process, and removes it through
 * RemoveTree. The RunSelf functions start the running test binary anew with a filter for one test
 * and a marker variable, and RunCommand launches it and collects the output. A test that starts
 * itself this way has to ask InChildRun first, or each child would start another.
 */
#include "support/CleanupTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys_cleaning/SafetyPolicy.h"

extern char** environ;

namespace fs = std::filesystem;

namespace cleanup_test {

// The old value is copied before the change because setenv may overwrite the memory that getenv
// points to. Nested scopes for one name must end in reverse order, since each puts back what it
// found.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
    if (const char* old = std::getenv(name_.c_str()))
        saved_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

namespace {

// Every folder from the root down lets others pass.
bool OthersMayEnter(const fs::path& folder)
{
    // The root is its own parent, so the check against root_path ends the climb. One closed folder
    // is enough for false: /a/b at 0755 fails when /a is 0700.
    for (fs::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (at == at.root_path())
            return true;
    }
}

// A folder is fit when a fresh entry made in it would not be protected and a
// second user may reach it.
bool FitForFixtures(const fs::path& folder, const sys_cleaning::features::common::SafetyPolicy& policy)
{
    std::error_code error;
    // The policy is asked about an entry in the folder, not the folder itself, since such entries
    // are what the tests use.
    return folder.is_absolute() && fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0 &&
           OthersMayEnter(folder) && !policy.IsProtectedPath((folder / "vemtra-test-XXXXXX").string());
}

const fs::path& FixtureBase()
{
    // Computed on first use and then kept, so a later change of TMPDIR, by ScopedEnv for example,
    // does not move folders made afterwards.
    static const fs::path base = [] {
        const sys_cleaning::features::common::SafetyPolicy policy;
        const char* tmpdir = std::getenv("TMPDIR");
        if (tmpdir && *tmpdir && FitForFixtures(tmpdir, policy))
            return fs::path(tmpdir);
        return fs::path("/tmp");
    }();
    return base;
}

} // namespace

TempDir::TempDir()
{
    // mkdtemp writes the chosen letters over the X's in this string, so path_ is taken from it
    // only after the call.
    std::string name = (FixtureBase() / "vemtra-test-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        throw fs::filesystem_error("cannot make a test folder", FixtureBase(),
                                   std::error_code(errno, std::generic_category()));
    path_ = name;
    // mkdtemp makes the folder with mode 0700, which would keep a second user out.
    fs::permissions(path_, fs::perms(0755));
}

void RemoveTree(const fs::path& path)
{
    std::error_code error;
    // A folder is yielded before the walk goes into it, so rights added in the body already hold
    // when increment opens it. increment also resets error, so one failed chmod does not end the
    // walk.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        // Links are passed over because permissions would follow them and could change a folder
        // outside the tree.
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path, error);
}

TempDir::~TempDir()
{
    RemoveTree(path_);
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void PlaceFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The parent closes its write end before reading, or read would never report the end. It reads to
// the end before waitpid, so a child that prints more than the pipe holds cannot block for ever.
// argv needs at least one entry.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, bool quiet)
{
    CommandResult result;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> env;
    // Pointers are taken only once envStrings is complete, because growing the vector could move
    // the strings.
    for (std::string& entry : envStrings)
        env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, like one that never started, but its output up to then
    // is kept.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CommandResult RunSelf(const std::vector<std::string>& prefix, const std::string& testName,
                      std::vector<std::string> extraEnv)
{
    std::vector<std::string> argv = prefix;
    // The link is read in the parent, because in the child /proc/self/exe would first name the
    // prefix program.
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=" + testName);
    extraEnv.push_back("VEMTRA_TEST_CHILD=1");
    return RunCommand(argv, extraEnv);
}

CommandResult RunSelfAsOrdinaryUser(const std::string& testName, std::vector<std::string> extraEnv)
{
    const vemtra_test::ReachableCopy folder;
    const fs::path program = folder.put(fs::read_symlink("/proc/self/exe"));
    std::vector<std::string> argv = folder.asOrdinaryUser();
    argv.insert(argv.end(), {program.string(), "--gtest_filter=" + testName});
    extraEnv.push_back("VEMTRA_TEST_CHILD=1");
    return RunCommand(argv, extraEnv);
}

#ifdef VEMTRA_CLEANUP_CLI
std::string PutCleanupCli(const vemtra_test::ReachableCopy& folder)
{
    folder.put(fs::path(VEMTRA_DATA_DIR) / "SysCleaning");
    return folder.put(VEMTRA_CLEANUP_CLI).string();
}
#endif

bool InChildRun()
{
    return std::getenv("VEMTRA_TEST_CHILD") != nullptr;
}

bool HaveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // After a trailing colon start equals the size: "/a:" gives "/a" and then an empty folder,
    // which is skipped.
    while (start <= list.size()) {
        const size_t end = list.find(':', start);
        const std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::string RunSelfInPrivateMounts(const std::string& testName)
{
    if (::geteuid() != 0 || !HaveProgram("unshare"))
        return "needs root and unshare for a private mount namespace";
    if (RunCommand({"unshare", "-m", "true"}, {}, true).exitCode != 0)
        return "unshare -m is not allowed here";
    const auto child = RunSelf({"unshare", "-m", "--propagation", "private"}, testName);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Exit code 0 is not enough, since a filter that matches no test and a test that skips itself
    // also end with 0.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    return {};
}

std::string PatternBytes(size_t size, char seed)
{
    std::string bytes(size, '\0');
    // 7919 leaves 50 when divided by 61, so the offsets run 0, 50, 39 and seed 'A' gives A, s, h.
    // The pattern repeats after 61 bytes.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 7919) % 61);
    return bytes;
}

void PlaceSparseFile(const fs::path& path, const std::string& head, uint64_t length)
{
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // Growing the file leaves the hole, which reads as zeros; a length below the size of head
    // would cut head short.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    ::close(fd);
}

void AgeBy(const fs::path& path, int days)
{
    // days is widened before the multiplication, as a 32-bit int would overflow from 24856 days
    // on. Call this after the last write, which would set the modification time to now again.
    const time_t then = std::time(nullptr) - time_t(days) * 86400;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

sys_cleaning::features::common::CleaningRule TrashRule(const fs::path& trash)
{
    sys_cleaning::features::common::CleaningRule rule;
    rule.id = "linux.trash";
    rule.name = "Trash";
    rule.category = "trash";
    rule.tasks = {sys_cleaning::TaskKind::OneClick};
    rule.roots = {(trash / "files").string()};
    rule.patterns = {"*"};
    rule.itemType = sys_cleaning::ItemType::TrashEntry;
    rule.recursive = false;
    return rule;
}

} // namespace cleanup_test
