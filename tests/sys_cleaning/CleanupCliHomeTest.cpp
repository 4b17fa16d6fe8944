// The superuser run with an ordinary user's environment (sudo -E): what it
// writes of its own goes to its own home, and the user's home is left as the
// user had it, so the user's own clean still keeps its receipt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/CleanupTestSupport.h"
#include "tests/ScratchHome.h"

namespace cleanup_cli_home_test {
namespace {
namespace {

namespace fs = std::filesystem;
using cleanup_test::RunCommand;

constexpr uid_t kUser = 65534;
const char* const kXdgVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                     "XDG_RUNTIME_DIR"};

// A fresh folder outside the build tree and every protected place, as a
// user's home lies: under $TMPDIR (else /tmp), open for the user to enter.
fs::path FreshBase()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vemtra-homes-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

// The driver copied where the home's owner may run it.
struct UsersDriver {
    vemtra_test::ReachableCopy folder;
    std::string program = cleanup_test::PutCleanupCli(folder);
};

// cleanup-cli with exactly this environment for HOME and the XDG folders,
// as root or, given the user's copy, as the home's owner.
cleanup_test::CommandResult Cli(const std::vector<std::string>& environment, std::vector<std::string> args,
                                const UsersDriver* asUser = nullptr)
{
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (asUser)
        argv = asUser->folder.asOrdinaryUser();
    for (const char* name : kXdgVariables)
        argv.insert(argv.end(), {"-u", name});
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(asUser ? asUser->program : VEMTRA_CLEANUP_CLI);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, {}, true);
}

std::string SummaryField(const std::string& output, const std::string& name)
{
    const size_t at = output.find(" " + name + "=");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 2;
    return output.substr(start, output.find_first_of(" \n", start) - start);
}

std::string Found(const fs::path& folder, const std::vector<std::string>& test)
{
    std::vector<std::string> argv = {"/usr/bin/find", folder.string()};
    argv.insert(argv.end(), test.begin(), test.end());
    return RunCommand(argv, {}, true).output;
}

} // namespace

TEST(CleanupCliHome, RootWithAUsersHomeLeavesNothingThereAndTheUsersCleanKeepsItsReceipt)
{
    if (!cleanup_test::InChildRun()) {
        // Root's own home becomes a scratch tmpfs in a private mount namespace.
        if (const std::string why = cleanup_test::RunSelfInPrivateMounts(
                "CleanupCliHome.RootWithAUsersHomeLeavesNothingThereAndTheUsersCleanKeepsItsReceipt");
            !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    if (!cleanup_test::HaveProgram("setpriv"))
        GTEST_SKIP() << "setpriv is missing to run as another user";
    const struct passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const fs::path rootHome = root->pw_dir;
    fs::create_directories(rootHome);
    if (!vemtra_test::MountScratchHome(rootHome, vemtra_test::OwnFolderBelow(rootHome)))
        GTEST_SKIP() << "no tmpfs over " << rootHome;
    const fs::path base = FreshBase();
    ASSERT_FALSE(base.empty());
    const struct Removal {
        fs::path path;
        ~Removal() { cleanup_test::RemoveTree(path); }
    } removal{base};
    const UsersDriver user;

    const struct {
        const char* name;
        bool withLocal;
        bool xdg;              // the user's session had set its XDG folders, and sudo -E kept them
        bool spoiledBefore;    // an earlier version's root left its receipt folder there
    } cases[] = {
        {"with-local", true, false, false},
        {"without-local", false, false, false},
        {"without-local-xdg-folders-set", false, true, false},
        {"receipt-folder-left-by-root-before", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = base / c.name;
        cleanup_test::PlaceFile(home / ".cache/thumbnails/old.png", "thumbnail");
        if (c.withLocal)
            fs::create_directories(home / ".local/share");
        ASSERT_EQ(RunCommand({"/usr/bin/chown", "-R", "65534:65534", home.string()}).exitCode, 0);
        std::vector<std::string> environment = {"HOME=" + home.string()};
        if (c.xdg) {
            fs::create_directories(base / "runtime-65534");
            ::chown((base / "runtime-65534").c_str(), kUser, kUser);
            environment.insert(environment.end(),
                               {"XDG_CONFIG_HOME=" + (home / ".config").string(),
                                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                "XDG_RUNTIME_DIR=" + (base / "runtime-65534").string()});
        }
        const std::string rootPlan = (base / (std::string(c.name) + ".plan")).string();

        // Root analyses, cleans and writes a registry value, each of it its own.
        const auto analysed = Cli(environment, {"analyze", "--mode", "one-click", "--plan-out", rootPlan});
        ASSERT_EQ(analysed.exitCode, 0) << analysed.output;
        EXPECT_EQ(analysed.output.find(home.string()), std::string::npos) << "root scans its own home\n"
                                                                           << analysed.output;
        const auto cleaned = Cli(environment, {"clean", "--plan", rootPlan});
        ASSERT_EQ(cleaned.exitCode, 0) << cleaned.output;
        const std::string rootReceipt = SummaryField(cleaned.output, "receipt");
        EXPECT_EQ(rootReceipt.rfind((rootHome / ".local/share/vemtra/receipts").string() + "/", 0), 0u) << rootReceipt;
        EXPECT_TRUE(fs::is_regular_file(rootReceipt)) << rootReceipt;
        EXPECT_EQ(Cli(environment, {"reg", "set", "HKCU\\\\Software\\\\Probe", "name", "sz", "x"}).exitCode, 0);
        EXPECT_TRUE(fs::is_directory(rootHome / ".config/Vemtra/registry"));

        if (c.spoiledBefore) {
            fs::create_directories(home / ".local/share/vemtra/receipts");
            ::chmod((home / ".local/share/vemtra").c_str(), 0700);
            ::chmod((home / ".local/share/vemtra/receipts").c_str(), 0700);
        } else {
            EXPECT_EQ(Found(home, {"-uid", "0"}), "") << "nothing in the user's home is root's";
            EXPECT_EQ(fs::exists(home / ".local"), c.withLocal) << "root makes no .local there";
        }
        EXPECT_TRUE(fs::exists(home / ".cache/thumbnails/old.png"));

        // The user's own clean of the user's own cache.
        const std::string userPlan = (home / "plan.txt").string();
        const auto userAnalysed = Cli(environment, {"analyze", "--mode", "one-click", "--plan-out", userPlan}, &user);
        ASSERT_EQ(userAnalysed.exitCode, 0) << userAnalysed.output;
        const auto userCleaned = Cli(environment, {"clean", "--plan", userPlan}, &user);
        EXPECT_FALSE(fs::exists(home / ".cache/thumbnails/old.png")) << userCleaned.output;
        const std::string receipt = SummaryField(userCleaned.output, "receipt");
        if (c.spoiledBefore) {
            // Said as it is: no receipt, and the folder that refused it named.
            EXPECT_EQ(userCleaned.exitCode, 1) << userCleaned.output;
            EXPECT_EQ(receipt, "-") << userCleaned.output;
            EXPECT_NE(userCleaned.output.find("\tfailed to write receipt: cannot use the receipt folder " +
                                              (home / ".local/share/vemtra/receipts").string() +
                                              " (permission denied)\n"),
                      std::string::npos)
                << userCleaned.output;
            continue;
        }
        EXPECT_EQ(userCleaned.exitCode, 0) << userCleaned.output;
        EXPECT_EQ(receipt.rfind((home / ".local/share/vemtra/receipts").string() + "/", 0), 0u) << userCleaned.output;
        struct stat info {};
        ASSERT_EQ(::lstat(receipt.c_str(), &info), 0) << receipt;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, kUser);
    }
}

} // namespace
} // namespace cleanup_cli_home_test
