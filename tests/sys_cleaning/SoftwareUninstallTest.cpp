#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/ProcessSpawn.h"
#include "platform/RegistryHive.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/SoftwareUninstallFeature.h"

namespace software_uninstall_test {
namespace {

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features;
using namespace sys_cleaning::features::uninstall_text;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;
using vemtra::platform::RegistryHive;
using vemtra::platform::RegistryRoot;
using vemtra::platform::RegistryValue;

namespace {

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

RegistryValue Text(const std::string& name, const std::string& data)
{
    return {name, vemtra::platform::RegSz, data};
}

RegistryValue Dword(const std::string& name, uint32_t number)
{
    std::string data;
    for (int i = 0; i < 4; ++i)
        data += static_cast<char>((number >> (8 * i)) & 0xFF);
    return {name, vemtra::platform::RegDword, data};
}

struct AppsFixture {
    TempDir dir;
    ScopedEnv home{"HOME", (dir / "home").string()};
    SoftwareUninstallSystem system;

    AppsFixture()
    {
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "apps");
        system.registryFolder = (dir / "hive").string();
        system.shortcutFolders = {(dir / "apps").string()};
        system.programFolders.clear();
        system.killGrace = std::chrono::milliseconds(500);
    }
    void Register(const std::string& id, const std::vector<RegistryValue>& values,
                  RegistryRoot root = RegistryRoot::LocalMachine, const std::string& key = kUninstall)
    {
        RegistryHive hive(root, system.registryFolder);
        for (const RegistryValue& value : values)
            ASSERT_EQ(hive.setValue(key + "\\" + id, value), 0);
    }
    std::string Script(const std::string& name, const std::string& body, bool executable = true)
    {
        const fs::path path = dir / name;
        cleanup_test::WriteFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
        return path.string();
    }
    std::vector<InstalledApp> Enumerate(bool system_ = false) const
    {
        return SoftwareUninstallFeature(system).Enumerate({system_});
    }
    UninstallReport Uninstall(UninstallOptions options, IProgress* progress = nullptr) const
    {
        return SoftwareUninstallFeature(system).Uninstall(options, progress);
    }
};

class Canceller : public IProgress {
public:
    std::function<bool()> cancelWhen = [] { return false; };
    std::vector<std::string> stages;
    bool OnProgress(const Progress& progress) override
    {
        stages.push_back(progress.stage);
        return true;
    }
    bool IsCancelled() const override { return cancelWhen(); }
};

const InstalledApp* Find(const std::vector<InstalledApp>& apps, const std::string& id)
{
    for (const InstalledApp& app : apps) {
        if (app.id == id)
            return &app;
    }
    return nullptr;
}

bool ProcessGoneOrZombie(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

pid_t ReadPid(const fs::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

} // namespace

TEST(UninstallText, PathAndIconHelpers)
{
    const ScopedEnv root("SystemRoot", "C:\\Windows");
    const ScopedEnv loop("LOOPING", "%SystemRoot%");
    struct Strip {
        std::string in, out;
    };
    const Strip strips[] = {
        {"C:\\App\\app.exe --uninstall", "C:\\App\\app.exe"},
        {"\"C:\\App\\app.exe\" /S", "C:\\App\\app.exe"},
        {"%SystemRoot%\\system32\\msiexec.exe /x{1234}", "C:\\Windows\\system32\\msiexec.exe"},
        {"C:\\Folder\\", "C:\\Folder\\"},
        {"\"C:\\Folder\\\"", "C:\\Folder\\"},
        {"%LOOPING%\\x", "%SystemRoot%\\x"}, // what a variable holds is not expanded again
        {"%UNSET_VARIABLE_X%\\a.exe b", "%UNSET_VARIABLE_X%\\a.exe"},
        {" \t\r\n", ""},
    };
    for (const Strip& s : strips)
        EXPECT_EQ(StripKnownPathArguments(s.in), s.out) << s.in;

    struct Icon {
        std::string in, path;
        int32_t index;
    };
    const Icon icons[] = {
        {"C:\\App\\app.exe,3", "C:\\App\\app.exe", 3},
        {"\"C:\\App\\app.exe\",-101", "C:\\App\\app.exe", -101},
        {"C:\\App\\app.exe,main", "C:\\App\\app.exe", 0},
        {"C:\\App\\app.exe,-", "C:\\App\\app.exe", 0},
        {"C:\\App\\app.exe,12345678901234567890", "C:\\App\\app.exe", 0},
        {",,,", ",,,", 0},
        {"", "", 0},
    };
    for (const Icon& icon : icons) {
        std::string path;
        int32_t index = 7;
        ParseDisplayIcon(icon.in, path, index);
        EXPECT_EQ(path, icon.path) << icon.in;
        EXPECT_EQ(index, icon.index) << icon.in;
    }

    TempDir dir;
    const ScopedEnv home("HOME", dir.path().string());
    for (const std::string& broad : std::vector<std::string>{"/", "/usr/", "/usr/local", "/opt", "/etc", "/var", dir.path().string() + "/"})
        EXPECT_TRUE(IsBroadSystemDirectory(broad)) << broad;
    for (const std::string& narrow : std::vector<std::string>{"/usr/lib", (dir / "sub").string(), "D:\\", std::string()})
        EXPECT_FALSE(IsBroadSystemDirectory(narrow)) << narrow;

    EXPECT_TRUE(NameMatchesExecutable("Foo Player", "/x/foo.desktop"));
    EXPECT_FALSE(NameMatchesExecutable("例子", "/x/li.desktop"));
}

TEST(UninstallText, WindowsCommandLineSplitting)
{
    using vemtra::platform::splitWindowsCommandLine;
    struct Case {
        std::string line;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"/opt/a/uninstall.sh --quiet", {"/opt/a/uninstall.sh", "--quiet"}},
        {"\"/opt/my app/un.sh\" /S", {"/opt/my app/un.sh", "/S"}},
        {"/p a\\\\\"b c\" d", {"/p", "a\\b c", "d"}},
        {"/p \\\"x\\\" \"y\"\"z\"", {"/p", "\"x\"", "y\"z"}},
        {"/p a\\\\b", {"/p", "a\\\\b"}},
        {"  ", {}},
        {"/p ; rm -rf / $(x)", {"/p", ";", "rm", "-rf", "/", "$(x)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitWindowsCommandLine(c.line), c.argv) << c.line;
}

TEST(UninstallText, UninstallerGetsNoOpenDescriptorAndNoPathSearch)
{
    TempDir dir;
    const fs::path script = dir / "fds.sh";
    cleanup_test::WriteFile(script, "#!/bin/sh\ntest -e /proc/$$/fd/$1 && exit 7\nexit 0\n");
    fs::permissions(script, fs::perms(0755));
    const int inherited = ::open(script.c_str(), O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(inherited, 3);
    const auto outcome =
        vemtra::platform::runProcessToEnd({script.string(), std::to_string(inherited)}, nullptr);
    ::close(inherited);
    EXPECT_EQ(outcome.startError, 0);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(vemtra::platform::runProcessToEnd({"true"}, nullptr).startError, ENOENT);
}

TEST(SoftwareUninstall, EnumerationReadsAndDerivesTheFields)
{
    AppsFixture f;
    f.Register("zeta", {Text("DisplayName", "Zeta")});
    f.Register("apple", {Text("DisplayName", "apple")});
    f.Register("aepfel", {Text("DisplayName", "Äpfel"), Dword("EstimatedSize", 2048)});
    f.Register("sys", {Text("DisplayName", "System Thing"), Dword("SystemComponent", 1)});
    f.Register("systext", {Text("DisplayName", "Text Flag"), Text("SystemComponent", "1"),
                           Text("EstimatedSize", "2048")});
    f.Register("multi", {RegistryValue{"DisplayName", vemtra::platform::RegMultiSz, std::string("A\0B", 3)}});
    f.Register("quiet", {Text("DisplayName", "Quiet"), Text("QuietUninstallString", "/q/un.sh /S")});
    f.Register("quoted", {Text("DisplayName", "Quoted"), Text("InstallLocation", "\"/q/folder/\"")});
    f.Register("zeta", {Text("DisplayName", "Zeta")}, RegistryRoot::CurrentUser);

    // An install folder derived from the icon; the icon found in bin first.
    fs::create_directories(f.dir / "Foo/bin");
    cleanup_test::WriteFile(f.dir / "Foo/bin/foo.exe", "x");
    cleanup_test::WriteFile(f.dir / "Foo/foo.ico", "x");
    f.Register("fooicon", {Text("DisplayName", "Foo Icon"), Text("DisplayIcon", (f.dir / "Foo/bin/foo.exe").string() + ",2")},
               RegistryRoot::LocalMachine, kUninstall32);
    f.Register("foo", {Text("DisplayName", "Foo"), Text("InstallLocation", (f.dir / "Foo").string())});
    f.Register("bar", {Text("DisplayName", "Bar"), Text("InstallLocation", (f.dir / "Foo").string())});
    f.Register("missing", {Text("DisplayName", "Missing"),
                           Text("UninstallString", "\"" + (f.dir / "gone/un.exe").string() + "\" /S")});
    fs::create_directories(f.dir / "apps/sub");
    cleanup_test::WriteFile(f.dir / "apps/sub/Player Gizmo.desktop", "[Desktop Entry]\n");
    f.Register("gizmo", {Text("DisplayName", "Gizmo")});
    f.Register("broad", {Text("DisplayName", "Broad"), Text("DisplayIcon", "/usr/bin/env")});

    const std::vector<InstalledApp> apps = f.Enumerate();
    std::vector<std::string> names;
    for (const InstalledApp& app : apps)
        names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Bar", "Broad", "Foo", "Foo Icon", "Gizmo", "Missing", "Quiet",
                                               "Quoted", "Text Flag", "Zeta", "Zeta", "apple", "Äpfel"}));

    EXPECT_EQ(Find(apps, "aepfel")->estimatedSize, 2097152u);
    EXPECT_EQ(Find(apps, "systext")->estimatedSize, 0u);
    EXPECT_FALSE(Find(apps, "systext")->systemComponent);
    EXPECT_EQ(Find(apps, "quiet")->uninstallCommand, "/q/un.sh /S");
    EXPECT_EQ(Find(apps, "quoted")->installLocation, "/q/folder/");
    EXPECT_EQ(Find(apps, "fooicon")->installLocation, (f.dir / "Foo").string());
    EXPECT_EQ(Find(apps, "fooicon")->iconIndex, 2);
    EXPECT_EQ(Find(apps, "foo")->iconPath, (f.dir / "Foo/bin/foo.exe").string());
    EXPECT_EQ(Find(apps, "bar")->iconPath, (f.dir / "Foo/bin/foo.exe").string()); // the first candidate in bin
    EXPECT_EQ(Find(apps, "missing")->installLocation, "");
    EXPECT_EQ(Find(apps, "missing")->iconPath, (f.dir / "gone/un.exe").string());
    EXPECT_EQ(Find(apps, "gizmo")->iconPath, (f.dir / "apps/sub/Player Gizmo.desktop").string());
    EXPECT_EQ(Find(apps, "broad")->installLocation, "");
    EXPECT_EQ(Find(apps, "zeta")->source, "windows-registry");
    EXPECT_EQ(Find(apps, "sys"), nullptr);

    const std::vector<InstalledApp> withSystem = f.Enumerate(true);
    ASSERT_NE(Find(withSystem, "sys"), nullptr);
    EXPECT_TRUE(Find(withSystem, "sys")->systemComponent);
}

TEST(SoftwareUninstall, ExitCodesAndStartFailures)
{
    AppsFixture f;
    f.Register("ok", {Text("DisplayName", "Ok"), Text("UninstallString", f.Script("ok.sh", "exit 0") + " /normal"),
                      Text("QuietUninstallString", f.Script("quiet.sh", "exit 0") + " /S")});
    f.Register("three", {Text("DisplayName", "Three"), Text("UninstallString", f.Script("three.sh", "exit 3"))});
    f.Register("signal", {Text("DisplayName", "Signal"), Text("UninstallString", f.Script("sig.sh", "kill -9 $$"))});
    f.Register("gone", {Text("DisplayName", "Gone"), Text("UninstallString", (f.dir / "none.sh").string())});
    f.Register("noexec", {Text("DisplayName", "NoExec"),
                          Text("UninstallString", f.Script("noexec.sh", "exit 0", false))});
    f.Register("relative", {Text("DisplayName", "Relative"), Text("UninstallString", "sh -c 'exit 0'")});
    f.Register("nocommand", {Text("DisplayName", "NoCommand")});

    // An uninstaller's own status or start error is the result's detail; the
    // code says what happened.
    struct Case {
        std::string id;
        bool run;
        bool ok;
        int code;
        int detail;
        bool invoked;
        std::string command;
    };
    constexpr int kFailed = int(ResultCode::UninstallerFailed);
    constexpr int kNotStarted = int(ResultCode::UninstallerNotStarted);
    constexpr int kInvalid = int(ResultCode::InvalidInput);
    const Case cases[] = {
        {"ok", false, true, 0, 0, false, (f.dir / "ok.sh").string() + " /normal"},
        {"Ok", true, true, 0, 0, true, (f.dir / "quiet.sh").string() + " /S"},
        {"three", true, false, kFailed, 3, true, ""},
        {"signal", true, false, kFailed, 128 + SIGKILL, true, ""},
        {"gone", true, false, kNotStarted, ENOENT, true, ""},
        {"noexec", true, false, kNotStarted, EACCES, true, ""},
        {"relative", true, false, kNotStarted, ENOENT, true, ""},
        {"nocommand", true, false, kInvalid, 0, false, ""},
        {"OK", true, false, kInvalid, 0, false, ""},
    };
    for (const Case& c : cases) {
        UninstallOptions options;
        options.appId = c.id;
        options.runUninstaller = c.run;
        Canceller sink;
        const UninstallReport report = f.Uninstall(options, &sink);
        EXPECT_EQ(report.result.ok, c.ok) << c.id << ": " << report.result.message;
        EXPECT_EQ(report.result.code, c.code) << c.id;
        EXPECT_EQ(report.result.detail, c.detail) << c.id;
        EXPECT_EQ(report.uninstallerInvoked, c.invoked) << c.id;
        if (!c.command.empty())
            EXPECT_EQ(report.command, c.command) << c.id;
        if (c.invoked && !c.ok)
            EXPECT_EQ(report.result.message, "uninstaller returned non-zero exit code");
        EXPECT_EQ(sink.stages.front(), "enumerate-apps");
        EXPECT_EQ(sink.stages.size(), c.invoked ? 2u : 1u) << c.id;
    }
}

TEST(SoftwareUninstall, CancelAndTimeOutEndTheWholeProcessGroup)
{
    AppsFixture f;
    const std::string script = f.Script("hang.sh", "echo $$ > \"$1\"\nsleep 300 &\necho $! > \"$2\"\nwait");
    f.Register("hang", {Text("DisplayName", "Hang"),
                        Text("UninstallString", script + " " + (f.dir / "leader.pid").string() + " " +
                                                    (f.dir / "child.pid").string())});
    for (const bool cancel : {true, false}) {
        fs::remove(f.dir / "child.pid");
        Canceller sink;
        const fs::path childFile = f.dir / "child.pid";
        if (cancel)
            sink.cancelWhen = [&] { return fs::exists(childFile) && fs::file_size(childFile) > 0; };
        f.system.uninstallTimeLimit = std::chrono::milliseconds(cancel ? 60000 : 700);
        UninstallOptions options;
        options.appId = "hang";
        options.runUninstaller = true;
        const UninstallReport report = f.Uninstall(options, &sink);
        EXPECT_TRUE(report.result.Is(cancel ? ResultCode::Cancelled : ResultCode::TimedOut));
        EXPECT_EQ(report.result.message, cancel ? "uninstaller cancelled" : "uninstaller timed out");
        EXPECT_TRUE(report.uninstallerInvoked);
        const pid_t leader = ReadPid(f.dir / "leader.pid");
        const pid_t child = ReadPid(childFile);
        ASSERT_GT(leader, 0);
        ASSERT_GT(child, 0);
        int status = 0;
        EXPECT_EQ(::waitpid(leader, &status, WNOHANG), -1); // reaped: no zombie of ours
        EXPECT_TRUE(ProcessGoneOrZombie(child));
    }
}

TEST(SoftwareUninstall, PerUserEntryIsNotRunElevated)
{
    if (::geteuid() != 0) {
        if (cleanup_test::InChildRun() || !cleanup_test::HaveProgram("unshare"))
            GTEST_SKIP() << "needs root or a user namespace";
        const auto child = cleanup_test::RunSelf({"unshare", "-r"}, "SoftwareUninstall.PerUserEntryIsNotRunElevated");
        if (child.exitCode != 0 && child.output.find("[  PASSED  ] 1 test") == std::string::npos)
            GTEST_SKIP() << "user namespaces are not available here";
        return;
    }
    AppsFixture f;
    const fs::path marker = f.dir / "ran";
    const std::string script = f.Script("mark.sh", "touch \"$1\"");
    f.Register("user", {Text("DisplayName", "User"), Text("UninstallString", script + " " + marker.string())},
               RegistryRoot::CurrentUser);
    UninstallOptions options;
    options.appId = "user";
    options.runUninstaller = true;
    const UninstallReport report = f.Uninstall(options);
    EXPECT_EQ(report.result.code, 2);
    EXPECT_EQ(report.result.message, "uninstall command of a per-user entry is not run elevated");
    EXPECT_FALSE(report.uninstallerInvoked);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(SoftwareUninstall, LeftoversStayInsideTheDataFolders)
{
    AppsFixture f;
    const ScopedEnv appData("APPDATA", std::nullopt);
    const ScopedEnv local("LOCALAPPDATA", (f.dir / "local").string());
    const ScopedEnv programData("ProgramData", std::nullopt);
    fs::create_directories(f.dir / "local/Foo");
    cleanup_test::WriteFile(f.dir / "local/Foo/cache", std::string(300, 'c'));
    fs::create_directories(f.dir / "install");
    cleanup_test::WriteFile(f.dir / "install/app.bin", std::string(1000, 'a'));
    f.Register("foo", {Text("DisplayName", "Foo"), Text("Publisher", "Acme"),
                       Text("InstallLocation", (f.dir / "install").string())});
    f.Register("dots", {Text("DisplayName", "Dots"), Text("Publisher", ".."), Text("InstallLocation", "/")});
    f.Register("home", {Text("DisplayName", "local"), Text("InstallLocation", (f.dir / "home").string())});

    struct Case {
        std::string id, mode;
        std::vector<std::string> paths;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"foo", "high", {(f.dir / "install").string()}, 1000},
        {"foo", "normal", {(f.dir / "install").string(), (f.dir / "local/Foo").string()}, 1300},
        {"foo", "Normal", {(f.dir / "install").string()}, 1000},
        {"dots", "all", {}, 0},
        {"home", "all", {}, 0}, // the home folder is never a candidate
    };
    for (const Case& c : cases) {
        UninstallOptions options;
        options.appId = c.id;
        options.leftoverMode = c.mode;
        const UninstallReport report = f.Uninstall(options);
        EXPECT_TRUE(report.result.ok) << c.id;
        std::vector<std::string> paths;
        for (const CleanTarget& leftover : report.leftovers)
            paths.push_back(leftover.path);
        EXPECT_EQ(paths, c.paths) << c.id << " " << c.mode;
        EXPECT_EQ(report.leftoverBytes, c.bytes) << c.id << " " << c.mode;
    }
    UninstallOptions options;
    options.appId = "foo";
    options.leftoverMode = "normal";
    const UninstallReport report = f.Uninstall(options);
    ASSERT_EQ(report.leftovers.size(), 2u);
    EXPECT_EQ(report.leftovers[0].risk, RiskLevel::Normal);
    EXPECT_EQ(report.leftovers[0].confidence, 95u);
    EXPECT_EQ(report.leftovers[1].risk, RiskLevel::Aggressive);
    EXPECT_EQ(report.leftovers[1].action, ActionKind::Report);
    EXPECT_EQ(report.leftovers[1].reason, "candidate only; remove after uninstall verification");
}

} // namespace
} // namespace software_uninstall_test
