/*
 * Runs the cleanup driver as a child process and compares its tab-separated lines and exit codes
 * with what a throwaway fixture contains. Registry values are written straight into the hive files
 * below the fixture's configuration folder, and the driver finds them because its environment
 * names that same folder. Package tools are faked by shell scripts on the search path. The
 * slimming tests instead read the machine's own folders and take du and find, run with the same
 * rights as the driver, as the measure of a right answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/RegistryHive.h"
#include "support/CleanupTestSupport.h"

namespace fs = std::filesystem;
using cleanup_test::TempDir;
using vemtra::platform::RegistryHive;
using vemtra::platform::RegistryRoot;
using vemtra::platform::RegistryValue;

namespace {

// A configuration folder with its own hive, a home folder, and the
// environment that points the driver at them.
struct CliFixture {
    // Must stay declared before path and env: members are initialised in declaration order, and
    // the search path is built from this folder.
    TempDir dir;
    // No package tools on the search path: only the fixture's registrations are listed.
    cleanup_test::ScopedEnv path{"PATH", (dir / "no-tools").string()};
    std::vector<std::string> env;

    CliFixture()
    {
        fs::create_directories(dir / "home");
        env = {"XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + (dir / "home").string()};
    }
    // The driver looks below XDG_CONFIG_HOME, so this has to stay the config folder named in env
    // plus Vemtra/registry; otherwise values set here would not show up in its output.
    std::string HiveFolder() const { return (dir / "config/Vemtra/registry").string(); }
    void Set(RegistryRoot root, const std::string& key, const std::string& name, const std::string& data,
             uint32_t type = vemtra::platform::RegSz)
    {
        // A failed ASSERT leaves just this helper. The calling test is marked as failed but goes
        // on with its next statement.
        ASSERT_EQ(RegistryHive(root, HiveFolder()).setValue(key, RegistryValue{name, type, data}), 0);
    }
    cleanup_test::CommandResult Cli(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) const
    {
        // args is a copy, so putting the program in front leaves the caller's list as it was.
        args.insert(args.begin(), VEMTRA_CLEANUP_CLI);
        extraEnv.insert(extraEnv.end(), env.begin(), env.end());
        return cleanup_test::RunCommand(args, extraEnv, true);
    }
};

// Splits at newlines. A final newline adds no empty last line, and empty output gives an empty
// list, on which the tests' at(0) throws and so fails the test instead of reading past the end.
std::vector<std::string> OutputLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The name of the subkey below this key is the identifier that the apps listing prints in its
// second field and that uninstall accepts.
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

} // namespace

TEST(CleanupCliApps, AppsAndUninstall)
{
    CliFixture f;
    const fs::path script = f.dir / "un.sh";
    // The exit status 3 comes back further down as status=3 in the summary, apart from the
    // driver's own result 8 and exit code 1.
    cleanup_test::WriteFile(script, "#!/bin/sh\nexit 3\n");
    fs::permissions(script, fs::perms(0755));
    const fs::path hang = f.dir / "hang.sh";
    // The shell waits for a background child, so the timeout meets a program with a child of its
    // own. sleep is named by its full path because the fixture's search path holds no tools.
    cleanup_test::WriteFile(hang, "#!/bin/sh\n/bin/sleep 300 &\nwait\n");
    fs::permissions(hang, fs::perms(0755));
    fs::create_directories(f.dir / "install");
    // These 700 bytes are the whole content of the install folder, and so the expected size of the
    // one leftover.
    cleanup_test::WriteFile(f.dir / "install/a.bin", std::string(700, 'a'));
    // The tab inside the name must come out as a backslash and a t, or it would split the name
    // into two output fields.
    f.Set(RegistryRoot::LocalMachine, kUninstall + "\\three", "DisplayName", "Three\tTabs");
    f.Set(RegistryRoot::LocalMachine, kUninstall + "\\three", "UninstallString", script.string() + " /S");
    f.Set(RegistryRoot::LocalMachine, kUninstall + "\\three", "InstallLocation", (f.dir / "install").string());
    f.Set(RegistryRoot::LocalMachine, kUninstall + "\\hang", "DisplayName", "Hang");
    f.Set(RegistryRoot::LocalMachine, kUninstall + "\\hang", "UninstallString", hang.string());
    f.Set(RegistryRoot::LocalMachine, kUninstall + "\\sys", "DisplayName", "Sys");
    // The number 1 as a four-byte little-endian value. The length is passed explicitly because a
    // string built from the bare literal would end at the first zero byte and hold one byte.
    f.Set(RegistryRoot::LocalMachine, kUninstall + "\\sys", "SystemComponent", std::string("\1\0\0\0", 4),
          vemtra::platform::RegDword);

    const auto apps = f.Cli({"apps"});
    ASSERT_EQ(apps.exitCode, 0) << apps.output;
    const auto lines = OutputLines(apps.output);
    // Two applications and the summary. Sys is left out because its SystemComponent value is 1;
    // with --system the count rises to 3.
    ASSERT_EQ(lines.size(), 3u) << apps.output;
    // Hang has no InstallLocation, so the folder shown is the one that holds its uninstall script,
    // here the fixture folder itself.
    EXPECT_EQ(lines[0], "app\thang\tHang\t\t\t0\t" + f.dir.path().string() + "\t" + hang.string() + "\t" + hang.string());
    EXPECT_EQ(lines[1], "app\tthree\tThree\\tTabs\t\t\t0\t" + (f.dir / "install").string() + "\t" +
                            script.string() + " /S\t" + script.string() + " /S");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("summary\tresult=0 apps=2 seconds=[0-9.]+")));
    EXPECT_NE(f.Cli({"apps", "--system"}).output.find("apps=3"), std::string::npos);

    // Without --run nothing is started: the summary says invoked=0 and the leftovers are merely
    // listed.
    const auto listed = f.Cli({"uninstall", "three"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(OutputLines(listed.output).at(0), "leftover\tnormal\t700\t" + (f.dir / "install").string());
    EXPECT_TRUE(std::regex_search(listed.output,
                                  std::regex("summary\tresult=0 invoked=0 leftovers=1 bytes=700 seconds=")));

    const auto run = f.Cli({"uninstall", "three", "--run", "--no-leftovers"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(std::regex_search(run.output, std::regex("error\t8\tuninstaller returned non-zero exit code\n")))
        << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("summary\tresult=8 invoked=1 leftovers=0 bytes=0 status=3 ")));

    // The application is named by its display name here, where the calls above used the subkey
    // name.
    const auto timedOut = f.Cli({"uninstall", "Hang", "--run", "--timeout", "0.3"});
    EXPECT_TRUE(std::regex_search(timedOut.output, std::regex("error\t7\tuninstaller timed out\n"))) << timedOut.output;

    // Usage errors exit with 2, apart from the 1 of an operation that failed. The first list
    // spells out its type so that the compiler can deduce the element type for the others.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"uninstall"},
                                                {"uninstall", "x", "--mode", "NORMAL"},
                                                {"uninstall", "x", "--timeout", "-1"},
                                                {"apps", "--all"}})
        EXPECT_EQ(f.Cli(bad).exitCode, 2) << bad.back();
}

// The driver removes a system package as the window does: the package
// manager's dry run first, the removal confirmed for what it named, and
// nothing run when the dry run would take other packages along, for no one
// at the driver could confirm those.
TEST(CleanupCliApps, UninstallOfAPackageRemovesWhatTheDryRunNamed)
{
    CliFixture f;
    // Creating the folder that the fixture's search path already names is what makes the fake
    // tools below visible to the driver.
    const fs::path bin = f.dir / "no-tools";
    fs::create_directories(bin);
    // Writes a fake tool that appends its arguments as one line to name.args and then runs the
    // body. printf puts a space after each argument, which is why an expected call ends in a
    // space.
    const auto tool = [&](const std::string& name, const std::string& body) {
        cleanup_test::WriteFile(bin / name, "#!/bin/sh\nprintf '%s ' \"$@\" >> '" + (f.dir / (name + ".args")).string() +
                                                "'\necho >> '" + (f.dir / (name + ".args")).string() + "'\n" + body +
                                                "\n");
        fs::permissions(bin / name, fs::perms(0755));
    };
    // Answers with the same two installed packages whatever it is asked, one row per package with
    // tab-separated fields.
    tool("dpkg-query", "printf '%s\\n' 'ii \tsolo\tsolo\t1.0\t20\toptional\tno\tAnn\tA tool alone' "
                       "'ii \tfoo\tfoo\t1.0\t20\toptional\tno\tAnn\tA tool with data'");
    // With -s this is the dry run, and the package name is expected as the fourth argument. solo
    // would take only itself, foo would also take foo-data, and another name fails with 100. A
    // real removal succeeds without doing anything.
    tool("apt-get", "case \"$1\" in\n"
                    "-s) case \"$4\" in solo) printf 'Remv solo [1.0]\\n' ;; foo) printf 'Remv foo-data [1.0]\\n"
                    "Remv foo [1.0]\\n' ;; *) exit 100 ;; esac ;;\n"
                    "remove) exit 0 ;;\n*) exit 9 ;;\nesac");
    // Replaces itself with the command it is given, so the fake apt-get runs without a password
    // prompt.
    tool("pkexec", "exec \"$@\"");
    // Picks the real removals out of the apt-get log; dry runs are logged too, but their lines
    // begin with -s.
    const auto removals = [&] {
        std::vector<std::string> calls;
        for (const std::string& line : OutputLines(cleanup_test::ReadFile(f.dir / "apt-get.args"))) {
            if (line.rfind("remove ", 0) == 0)
                calls.push_back(line);
        }
        return calls;
    };

    const auto looked = f.Cli({"uninstall", "solo", "--no-leftovers"});
    EXPECT_EQ(looked.exitCode, 0) << looked.output;
    EXPECT_EQ(OutputLines(looked.output).at(0), "removes\tsolo");
    EXPECT_TRUE(removals().empty());

    const auto run = f.Cli({"uninstall", "solo", "--run", "--no-leftovers"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("summary\tresult=0 invoked=1 "))) << run.output;
    // Comparing the whole list also shows that the removal ran once and named no other package.
    EXPECT_EQ(removals(), (std::vector<std::string>{"remove --yes solo "}));

    const auto along = f.Cli({"uninstall", "foo", "--run", "--no-leftovers"});
    EXPECT_EQ(along.exitCode, 1) << along.output;
    EXPECT_NE(along.output.find("error\t1\tremoval would take other packages along: foo-data\n"), std::string::npos)
        << along.output;
    EXPECT_TRUE(std::regex_search(along.output, std::regex("summary\tresult=1 invoked=0 "))) << along.output;
    EXPECT_EQ(removals().size(), 1u) << "foo was not removed";
}

TEST(CleanupCliApps, AnalyzePrivacyAndSlimModes)
{
    CliFixture f;
    fs::create_directories(f.dir / "rules");
    // The rule's root does not exist, so it yields no target; the targets expected below carry
    // other identifiers than this rule's.
    cleanup_test::WriteFile(f.dir / "rules/windows.json",
                            R"({"rules":[{"id":"w","roots":"/nonexistent","tasks":["privacy","slim"],)"
                            R"("platforms":["windows"]}]})");
    f.Set(RegistryRoot::CurrentUser, "Software\\Microsoft\\Internet Explorer\\TypedURLs", "url1", "http://a");
    fs::create_directories(f.dir / "drive/ESD");
    cleanup_test::WriteFile(f.dir / "drive/ESD/image", std::string(321, 'e'));

    const auto privacy = f.Cli({"analyze", "--mode", "privacy", "--rules", (f.dir / "rules").string()});
    ASSERT_EQ(privacy.exitCode, 0) << privacy.output;
    EXPECT_EQ(OutputLines(privacy.output).at(0),
              "target\twindows.privacy.typed.urls\tregistry-value\tdelete\tnormal\t8\t-\t"
              "HKCU\\\\Software\\\\Microsoft\\\\Internet Explorer\\\\TypedURLs\\\\url1");

    // SystemDrive is set for this call alone and makes the fixture's drive folder the system
    // drive, whose ESD folder holds 321 bytes.
    const auto slim = f.Cli({"analyze", "--mode", "slim", "--rules", (f.dir / "rules").string()},
                            {"SystemDrive=" + (f.dir / "drive").string()});
    ASSERT_EQ(slim.exitCode, 0) << slim.output;
    EXPECT_EQ(OutputLines(slim.output).at(0), "target\twindows.slim.esd.cache\tdirectory\treport\taggressive\t321\t-\t" +
                                                  (f.dir / "drive/ESD").string());
}

namespace {

struct DuFigures {
    uint64_t bytes = 0;
    bool complete = true; // du read everything below the folder
};

// The bytes of the regular files below the folder as du sees them, run
// behind `asUser`: its apparent total less the folders' and links' own sizes.
DuFigures DuFileBytes(const std::string& folder, const std::vector<std::string>& asUser = {})
{
    const auto run = [&asUser](std::vector<std::string> command) {
        command.insert(command.begin(), asUser.begin(), asUser.end());
        return cleanup_test::RunCommand(command, {}, true);
    };
    // -b counts apparent sizes in bytes, and du counts a file with several hard links once. It
    // exits with an error when it could not read some part, which clears complete.
    const auto du = run({"/usr/bin/du", "-s", "-b", folder});
    DuFigures figures{std::strtoull(du.output.c_str(), nullptr, 10), du.exitCode == 0};
    // du's total includes the sizes of folders and symbolic links themselves. find lists those
    // sizes, and taking them off leaves the file bytes.
    for (const char* type : {"d", "l"}) {
        const auto own = run({"/usr/bin/find", folder, "-type", type, "-printf", "%s\\n"});
        for (const std::string& line : OutputLines(own.output))
            figures.bytes -= std::strtoull(line.c_str(), nullptr, 10);
    }
    return figures;
}

struct SlimOutput {
    std::map<std::string, std::vector<std::string>> places; // a measured place's target fields by path
    std::vector<std::string> warnings;
};

SlimOutput ReadSlimOutput(const std::string& output)
{
    SlimOutput read;
    for (const std::string& line : OutputLines(output)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        // A target line has eight fields; index 3 is the action, 5 the bytes and 7 the path. Lines
        // that are neither such a target nor a warning are passed over.
        if (fields.size() == 8 && fields[0] == "target" && fields[1].rfind("linux.slim.", 0) == 0)
            read.places[fields[7]] = fields;
        else if (fields.size() >= 2 && fields[0] == "warning")
            read.warnings.push_back(fields[1]);
    }
    return read;
}

// Each measured place holds what du, run as the same user, counts; a place
// du could not read whole is said to be measured in part, and only then.
void ExpectSlimmingAsDuSees(const std::string& output, const std::vector<std::string>& asUser)
{
    const SlimOutput read = ReadSlimOutput(output);
    for (const char* place : {"/var/log/journal", "/usr/share/doc"}) {
        // A machine without the folder has nothing to compare, so that place is skipped.
        if (!fs::is_directory(place))
            continue;
        ASSERT_EQ(read.places.count(place), 1u) << place << "\n" << output.substr(0, 2000);
        const std::vector<std::string>& fields = read.places.at(place);
        EXPECT_EQ(fields[3], "report") << place;
        const DuFigures du = DuFileBytes(place, asUser);
        EXPECT_EQ(std::strtoull(fields[5].c_str(), nullptr, 10), du.bytes) << place;
        const std::string partly = std::string("scan-read-error: ") + place + " (incomplete slimming measurement)";
        const bool said = std::find(read.warnings.begin(), read.warnings.end(), partly) != read.warnings.end();
        // Checked in both directions: a missing warning fails when du was incomplete, and a
        // needless one fails when du read it all.
        EXPECT_EQ(said, !du.complete) << place << (du.complete ? " was read whole" : " has parts du could not read");
    }
    EXPECT_EQ(output.find("protected rule root skipped"), std::string::npos);
}

} // namespace

// The journal and the package documentation are measured where they are,
// read-only, with the shipped rules; the figures are du's.
TEST(CleanupCliApps, SlimmingMeasuresTheJournalAndPackageDocumentation)
{
    CliFixture f;
    const auto slim = f.Cli({"analyze", "--mode", "slim"});
    ASSERT_EQ(slim.exitCode, 0) << slim.output.substr(0, 2000);
    ExpectSlimmingAsDuSees(slim.output, {});
}

// An ordinary user measures what it may read, as du run by that user does,
// and is told which place it could read only in part. A journal with a
// folder only root may open stands in for the system's, whose folders an
// ordinary user may well read whole.
TEST(CleanupCliApps, SlimmingAsAnOrdinaryUserCountsWhatItMayReadAndSaysWhatNot)
{
    if (::geteuid() != 0 || !cleanup_test::HaveProgram("setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the analysis as another user";
    const char* journal = "/var/log/journal";
    const char* standIn = std::getenv("VEMTRA_TEST_JOURNAL");
    bool standingIn = false;
    if (!cleanup_test::InChildRun() && fs::is_directory(journal)) {
        TempDir fixture;
        const fs::path tree = fixture / "journal";
        // The expected 12288 is 8192 plus 4096: the hard link adds nothing, and the 65536 bytes in
        // the closed folder are out of the user's reach.
        fs::create_directories(tree / "machine/closed");
        cleanup_test::WriteFile(tree / "machine/system.journal", std::string(8192, 'j'));
        cleanup_test::WriteFile(tree / "machine/user-1000.journal", std::string(4096, 'u'));
        fs::create_hard_link(tree / "machine/system.journal", tree / "machine/again.journal");
        cleanup_test::WriteFile(tree / "machine/closed/hidden.journal", std::string(65536, 'h'));
        ::chmod(fixture.path().c_str(), 0755);
        ::chmod((tree / "machine/closed").c_str(), 0700);
        const auto child = cleanup_test::RunSelf(
            {"unshare", "-m", "--propagation", "private", "--"},
            "CleanupCliApps.SlimmingAsAnOrdinaryUserCountsWhatItMayReadAndSaysWhatNot",
            {"VEMTRA_TEST_JOURNAL=" + tree.string()});
        // A child that skipped reports no passed test, so it lands in the second branch and is
        // noted without failing this run.
        if (child.output.find("[  FAILED  ]") != std::string::npos)
            ADD_FAILURE() << child.output;
        else if (child.exitCode != 0 || child.output.find("[  PASSED  ] 1 test") == std::string::npos)
            std::printf("no private mount namespace here (exit %d): the stand-in journal was not measured\n",
                        child.exitCode);
    } else if (cleanup_test::InChildRun() && standIn) {
        // The mount lies in the child's private namespace, so the machine's own journal folder
        // stays as it is for everyone else.
        if (cleanup_test::RunCommand({"mount", "--bind", standIn, journal}).exitCode != 0)
            GTEST_SKIP() << "bind mount refused";
        standingIn = true;
    }

    // Created after the steps above because it takes the tools off the search path, while unshare
    // and mount are named without a folder.
    CliFixture f;
    // The empty name stands for the fixture folder itself. The other user must own it to create
    // the configuration folder there, which does not exist yet.
    for (const char* folder : {"", "home"})
        ASSERT_EQ(::chown((f.dir / folder).c_str(), 65534, 65534), 0);
    ::chmod(f.dir.path().c_str(), 0755);
    const vemtra_test::ReachableCopy reachable;
    const std::vector<std::string> asOrdinaryUser = reachable.asOrdinaryUser();
    // The same prefix goes before the driver here and before du in the check, so both read with
    // equal rights.
    std::vector<std::string> command = asOrdinaryUser;
    command.insert(command.end(), {cleanup_test::PutCleanupCli(reachable), "analyze", "--mode", "slim"});
    const auto slim = cleanup_test::RunCommand(command, f.env, true);
    ASSERT_EQ(slim.exitCode, 0) << slim.output.substr(0, 2000);
    ExpectSlimmingAsDuSees(slim.output, asOrdinaryUser);
    if (standingIn) {
        // The stand-in's readable files, the linked one once; the closed
        // folder's file is neither counted nor passed over in silence.
        const SlimOutput read = ReadSlimOutput(slim.output);
        ASSERT_EQ(read.places.count(journal), 1u);
        EXPECT_EQ(read.places.at(journal)[5], "12288");
    }
}
