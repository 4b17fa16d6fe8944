#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ProcessSpawn.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/SoftwareUninstallFeature.h"
#include "sys_cleaning/SystemPackages.h"

namespace system_packages_test {
namespace {

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features;
using namespace sys_cleaning::features::package_text;
using cleanup_test::TempDir;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const InstalledApp* Find(const std::vector<InstalledApp>& apps, const std::string& id)
{
    for (const InstalledApp& app : apps) {
        if (app.id == id)
            return &app;
    }
    return nullptr;
}

// Stand-ins for the package tools: each records its arguments, one per
// line, in a file named after it, and answers as the real tool would.
struct StandInTools {
    TempDir dir;
    fs::path bin = dir / "bin";
    SoftwareUninstallSystem system;

    StandInTools()
    {
        fs::create_directories(bin);
        fs::create_directories(dir / "hive");
        system.registryFolder = (dir / "hive").string();
        system.shortcutFolders.clear();
        system.programFolders = {bin.string()};
        system.superuser = false;
        system.killGrace = std::chrono::milliseconds(500);
        const std::string tab = "\t";
        Tool("dpkg-query", "printf '%s\\n' "
                           "'ii \tfoo\tfoo\t1.0\t20\toptional\tno\tAnn <a@example.org>\tA foo tool' "
                           "'ii \tbar\tbar\t2.0\t10\toptional\tno\tBob\tBar, which needs libc-bin' "
                           "'ii \tlibc-bin\tlibc-bin\t2.36\t3000\trequired\tyes\tGNU\tThe C library tools' "
                           "'rc \tgone\tgone\t0.1\t5\toptional\tno\tNobody\tOnly its configuration is left'");
        Tool("apt-get", "case \"$1\" in -s) ;; *) exit 9 ;; esac\n"
                        "case \"$4\" in\n"
                        "foo) printf 'NOTE: This is only a simulation!\\nRemv foo-data [1.0]\\nRemv foo [1.0]\\n' ;;\n"
                        "bar) printf 'Remv bar [2.0]\\nRemv libc-bin [2.36]\\n' ;;\n"
                        "*) exit 100 ;;\nesac");
        Tool("pkexec", "exit ${PKEXEC_EXIT:-0}");
        Tool("flatpak", "case \"$1\" in list) printf 'org.example.App\\tExample\\t3.1\\t1.5\\302\\240MB\\tuser\\tAn example\\n' ;; esac");
    }
    void Tool(const std::string& name, const std::string& body)
    {
        const fs::path path = bin / name;
        cleanup_test::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir / (name + ".args")).string() +
                                          "'\n" + body + "\n");
        fs::permissions(path, fs::perms(0755));
    }
    std::vector<std::string> Calls(const std::string& name) const
    {
        return Lines(cleanup_test::ReadFile(dir / (name + ".args")));
    }
    UninstallReport Uninstall(const std::string& id, bool run, std::vector<std::string> confirmed = {}) const
    {
        UninstallOptions options;
        options.appId = id;
        options.runUninstaller = run;
        options.confirmedRemovals = std::move(confirmed);
        return SoftwareUninstallFeature(system).Uninstall(options, nullptr);
    }
};

} // namespace

TEST(SystemPackages, ReadersOfTheToolOutput)
{
    const auto packages = ParseDpkgQuery("ii \tbash\tbash\t5.2\t7000\trequired\tyes\tMatthias <m@x>\tGNU shell\n"
                                         "ii \tlibx:amd64\tlibx\t1\t12\toptional\tno\tX\tX library\ttabbed\n"
                                         "rc \told\told\t1\t1\toptional\tno\tY\tremoved\n"
                                         "ii \t-rf\t-rf\t1\t1\toptional\tno\tY\tnot a package name\n"
                                         "ii \tshort\tline\n");
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].estimatedSize, 7000u * 1024);
    EXPECT_EQ(packages[0].publisher, "Matthias");
    EXPECT_TRUE(packages[0].essential);
    EXPECT_EQ(packages[1].id, "libx:amd64");
    EXPECT_EQ(packages[1].name, "libx");
    EXPECT_EQ(packages[1].description, "X library\ttabbed");
    EXPECT_FALSE(packages[1].essential);

    const struct {
        const char* text;
        uint64_t bytes;
    } sizes[] = {{"1.5\xc2\xa0MB", 1500000}, {"12,5 kB", 12500}, {"3 bytes", 3}, {"2 GB", 2000000000}, {"", 0},
                 {"5 parsecs", 0}};
    for (const auto& row : sizes)
        EXPECT_EQ(ParseFlatpakSize(row.text), row.bytes) << row.text;

    EXPECT_EQ(ParseAptRemovals("Reading package lists...\nRemv b [1]\nRemv a:i386 [2] [x]\nInst c\nRemv b [1]\n"),
              (std::vector<std::string>{"a:i386", "b"}));
    for (const char* bad : {"", "-x", "Foo", "a", "a b", "a;b", "a:"})
        EXPECT_FALSE(IsDebianPackageName(bad)) << bad;
}

// What the feature lists is what the package database of this machine holds.
TEST(SystemPackages, ListingMatchesDpkgQuery)
{
    const auto folders = vemtra::platform::searchPathFolders();
    const std::string dpkgQuery = vemtra::platform::findProgram("dpkg-query", folders);
    if (dpkgQuery.empty())
        GTEST_SKIP() << "no dpkg-query here";
    const auto query = cleanup_test::RunCommand(
        {dpkgQuery, "-W", "-f", "${db:Status-Status}\\t${binary:Package}\\t${Installed-Size}\\n"}, {}, true);
    ASSERT_EQ(query.exitCode, 0);
    std::map<std::string, uint64_t> expected;
    for (const std::string& line : Lines(query.output)) {
        const size_t first = line.find('\t');
        const size_t second = line.find('\t', first + 1);
        if (line.substr(0, first) == "installed")
            expected[line.substr(first + 1, second - first - 1)] =
                std::strtoull(line.c_str() + second + 1, nullptr, 10) * 1024;
    }
    ASSERT_FALSE(expected.empty());

    TempDir dir;
    SoftwareUninstallSystem system;
    system.registryFolder = dir.path().string();
    system.shortcutFolders.clear();
    system.programFolders = {fs::path(dpkgQuery).parent_path().string()};
    std::map<std::string, uint64_t> listed;
    for (const InstalledApp& app : SoftwareUninstallFeature(system).Enumerate({false})) {
        if (app.source == kDebianPackageSource)
            listed[app.id] = app.estimatedSize;
    }
    EXPECT_EQ(listed, expected);
}

TEST(SystemPackages, RemovalIsShownFirstAndRefusedForWhatTheSystemNeeds)
{
    StandInTools tools;
    const auto apps = SoftwareUninstallFeature(tools.system).Enumerate({false});
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(Find(apps, "gone"), nullptr);
    ASSERT_NE(Find(apps, "flatpak:user:org.example.App"), nullptr);
    EXPECT_EQ(Find(apps, "flatpak:user:org.example.App")->estimatedSize, 1500000u);
    EXPECT_TRUE(Find(apps, "libc-bin")->essential);

    const UninstallReport shown = tools.Uninstall("foo", false);
    EXPECT_TRUE(shown.result.ok) << shown.result.message;
    EXPECT_EQ(shown.removals, (std::vector<std::string>{"foo", "foo-data"}));
    EXPECT_FALSE(shown.uninstallerInvoked);
    EXPECT_TRUE(tools.Calls("pkexec").empty());

    const struct {
        const char* id;
        std::vector<std::string> confirmed;
        const char* message;
    } refused[] = {
        {"foo", {"foo"}, "packages to remove changed since confirmation"},
        {"foo", {}, "packages to remove changed since confirmation"},
        {"libc-bin", {"libc-bin"}, "package is needed by the system and is not removed"},
        {"bar", {"bar", "libc-bin"}, "removal would take a package the system needs"},
    };
    for (const auto& row : refused) {
        const UninstallReport report = tools.Uninstall(row.id, true, row.confirmed);
        EXPECT_FALSE(report.result.ok) << row.id;
        EXPECT_EQ(report.result.message, row.message) << row.id;
        EXPECT_FALSE(report.uninstallerInvoked) << row.id;
    }
    EXPECT_TRUE(tools.Calls("pkexec").empty());

    const UninstallReport removed = tools.Uninstall("foo", true, {"foo-data", "foo"});
    EXPECT_TRUE(removed.result.ok) << removed.result.message;
    EXPECT_TRUE(removed.uninstallerInvoked);
    EXPECT_EQ(tools.Calls("pkexec"),
              (std::vector<std::string>{(tools.bin / "apt-get").string(), "remove", "--yes", "foo"}));

    const UninstallReport flatpak = tools.Uninstall("flatpak:user:org.example.App", true);
    EXPECT_TRUE(flatpak.result.ok) << flatpak.result.message;
    const auto flatpakCalls = tools.Calls("flatpak");
    ASSERT_GE(flatpakCalls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(flatpakCalls.end() - 4, flatpakCalls.end()),
              (std::vector<std::string>{"uninstall", "--noninteractive", "--user", "org.example.App"}));

    cleanup_test::ScopedEnv dismissed("PKEXEC_EXIT", std::string("126"));
    const UninstallReport notAllowed = tools.Uninstall("foo", true, {"foo", "foo-data"});
    EXPECT_TRUE(notAllowed.result.Is(ResultCode::NotAuthorized));
    EXPECT_EQ(notAllowed.result.detail, 126);
    EXPECT_EQ(notAllowed.result.message, "removal not authorized");
}

// Without pkexec an ordinary user cannot remove a package: that is said as
// soon as the removal is looked at, before anything is confirmed or run, and
// names the missing helper. The superuser needs none.
TEST(SystemPackages, WithoutPkexecTheMissingHelperIsNamed)
{
    StandInTools tools;
    fs::remove(tools.bin / "pkexec");
    const std::string missing =
        "removing a package needs pkexec to ask for the superuser's rights, and pkexec is not installed";
    for (const bool run : {false, true}) {
        const UninstallReport report = tools.Uninstall("foo", run, {"foo", "foo-data"});
        EXPECT_TRUE(report.result.Is(ResultCode::NotAuthorized)) << run << " " << report.result.message;
        EXPECT_EQ(report.result.message, missing) << run;
        EXPECT_TRUE(report.removals.empty()) << run;
        EXPECT_FALSE(report.uninstallerInvoked) << run;
    }
    EXPECT_TRUE(tools.Calls("apt-get").empty()) << "not even the dry run";
    // Flatpak applications of the user are removed without it.
    EXPECT_TRUE(tools.Uninstall("flatpak:user:org.example.App", true).result.ok);

    tools.system.superuser = true;
    const UninstallReport asRoot = tools.Uninstall("foo", true, {"foo", "foo-data"});
    EXPECT_FALSE(asRoot.result.Is(ResultCode::NotAuthorized)) << asRoot.result.message;
    EXPECT_TRUE(asRoot.uninstallerInvoked) << "the package tool runs as it is";
}

// The real package manager's dry run of a package the system needs: the
// removal is refused before anything runs (pkexec here only records).
TEST(SystemPackages, RequiredPackageOfThisMachineIsRefused)
{
    StandInTools tools;
    fs::remove(tools.bin / "dpkg-query");
    fs::remove(tools.bin / "apt-get");
    for (const std::string& folder : vemtra::platform::searchPathFolders())
        tools.system.programFolders.push_back(folder);
    if (vemtra::platform::findProgram("dpkg-query", tools.system.programFolders).empty())
        GTEST_SKIP() << "no dpkg-query here";
    const auto apps = SoftwareUninstallFeature(tools.system).Enumerate({false});
    const InstalledApp* dpkg = Find(apps, "dpkg");
    ASSERT_NE(dpkg, nullptr);
    ASSERT_TRUE(dpkg->essential);
    const UninstallReport report = tools.Uninstall("dpkg", true, {"dpkg"});
    EXPECT_FALSE(report.result.ok);
    EXPECT_FALSE(report.uninstallerInvoked);
    EXPECT_TRUE(tools.Calls("pkexec").empty());
}

} // namespace
} // namespace system_packages_test
