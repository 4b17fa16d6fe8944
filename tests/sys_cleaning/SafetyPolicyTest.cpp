/*
 * Checks which paths the safety policy lets a clean touch, mostly with tables of paths and
 * expected verdicts. Many tests build a FixtureHome first and a SafetyPolicy second, so that the
 * policy sees the variables and folders of the fixture and not those of the real user. Targets and
 * rule roots are judged by separate calls that may differ: /tmp can be scanned as a root but not
 * removed as a target. ExpectPlannedAgrees puts table paths through the call that carries folder
 * state along and demands the same answers as judging each target alone. Mount points are tested
 * on the live mount table and in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Volumes.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/SafetyPolicy.h"

namespace fs = std::filesystem;
using namespace sys_cleaning;
using sys_cleaning::features::common::SafetyPolicy;
using sys_cleaning::features::common::SafetyVerdict;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;

namespace {

// Verdict reasons are compared as whole strings, so a change of wording in the policy has to be
// made here too.
const char* const kProtected = "target is protected";
// Despite its wording this reason is also expected on Linux, for deleting or trashing anything at
// or below /var/log/journal.
const char* const kManaged = "Windows-managed components require a supported system maintenance tool";

// Builds a record only and touches nothing on disk, which is why the tables can name places such
// as /etc/hosts or /boot.
CleanTarget Target(const std::string& path, ActionKind action = ActionKind::Delete, ItemType type = ItemType::File)
{
    CleanTarget target;
    target.path = path;
    target.action = action;
    target.itemType = type;
    return target;
}

// A home folder with renamed well-known folders, as a German desktop has them.
struct FixtureHome {
    // The order of the members matters: home is built from dir, and homeEnv from home. Destruction
    // runs backwards, so the variables are released before the folder is.
    TempDir dir;
    fs::path home = dir / "home";
    ScopedEnv homeEnv{"HOME", home.string()};
    // With this unset, the user folder list is looked for in .config below HOME, where the
    // constructor writes it.
    ScopedEnv configEnv{"XDG_CONFIG_HOME", std::nullopt};
    // The Windows variables are cleared so that they cannot add protected places to the Linux
    // tables. A test that wants them sets them itself after building the fixture.
    ScopedEnv profileEnv{"USERPROFILE", std::nullopt};
    ScopedEnv systemRootEnv{"SystemRoot", std::nullopt};
    ScopedEnv programFilesEnv{"ProgramFiles", std::nullopt};
    ScopedEnv programFiles86Env{"ProgramFiles(x86)", std::nullopt};

    FixtureHome()
    {
        // Documents and documents both exist, to show that only the first spelling is protected.
        // Documents stays protected even though the list below gives Dokumente as the documents
        // folder.
        for (const char* folder : {".config", "Schreibtisch", "Dokumente", "Documents", "documents", ".cache"})
            fs::create_directories(home / folder);
        // Mixes the kinds of line a reader must cope with: a comment, paths below $HOME, an
        // absolute path outside the home folder, and a relative path, which the format does not
        // allow.
        cleanup_test::WriteFile(home / ".config/user-dirs.dirs",
                                "# written by xdg-user-dirs-update\n"
                                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                "XDG_MUSIC_DIR=\"" + (dir / "elsewhere/Musik").string() + "\"\n"
                                "XDG_BROKEN_DIR=relative\n");
        fs::create_directories(dir / "elsewhere/Musik");
        // By its text a path through this link lies in the temporary folder, but it leads into
        // /usr. It must be refused for where it leads.
        fs::create_symlink("/usr/bin", dir / "link-to-usr-bin");
    }
};

// A plan's targets judged in order, several to a folder, get the verdicts
// each gets alone, whichever target of a folder comes first.
void ExpectPlannedAgrees(const SafetyPolicy& policy, const std::vector<std::string>& paths)
{
    // Every path gives seven targets: the path itself, a plain file and a hidden file in it, each
    // with two actions, and then one that carries its own refusal. Neighbours share a folder, so
    // what is remembered in last really gets reused.
    std::vector<CleanTarget> targets;
    for (const std::string& path : paths) {
        for (const ActionKind action : {ActionKind::Delete, ActionKind::Report}) {
            targets.push_back(Target(path, action));
            targets.push_back(Target(path + "/a.tmp", action));
            targets.push_back(Target(path + "/.hidden", action));
        }
        // This refusal belongs to one target. Run backwards, it comes first in its folder, and the
        // files after it must not inherit its verdict or its reason.
        CleanTarget own = Target(path + "/b.tmp");
        own.protectedByPolicy = true;
        own.reason = "the rule's own refusal";
        targets.push_back(own);
    }
    for (const bool reversed : {false, true}) {
        // Fresh for each direction and then handed from call to call. What it remembers from one
        // target must never change the verdict of the next.
        sys_cleaning::features::common::PlannedFolder last;
        for (size_t i = 0; i < targets.size(); ++i) {
            // Backwards, index 0 picks the last target, size - 1 - 0, and the final index picks
            // target 0.
            const CleanTarget& target = targets[reversed ? targets.size() - 1 - i : i];
            const SafetyVerdict alone = policy.EvaluateTarget(target);
            const SafetyVerdict planned = policy.EvaluatePlannedTarget(target, last);
            EXPECT_EQ(planned.allowed, alone.allowed) << target.path;
            EXPECT_EQ(planned.reason, alone.reason) << target.path;
        }
    }
}

} // namespace

// Holds the verdicts for one user when no rule has named any place, which is why files below
// /var/tmp and .cache are refused here.
TEST(SafetyPolicy, LinuxTargetTable)
{
    FixtureHome fixture;
    const SafetyPolicy policy;
    const std::string home = fixture.home.string();
    const std::string elsewhere = (fixture.dir / "elsewhere").string();
    struct Case {
        std::string path;
        ActionKind action;
        const char* reason; // nullptr = allowed
    };
    // Paths are judged after "." and ".." and trailing slashes are resolved, so home/Documents/..
    // counts as the home folder. Names are compared whole: /usrx/file is allowed although it
    // begins with /usr. Some folders are protected only themselves, such as /tmp, /home and
    // Documents, while /usr, /etc or /opt cover all that lies below them. Under the journal folder
    // a report gets the general reason, and deleting or trashing the managed one.
    const Case cases[] = {
        {"/", ActionKind::Delete, kProtected},
        {"/.", ActionKind::Delete, kProtected},
        {"", ActionKind::Delete, "empty target path"},
        {home, ActionKind::Delete, kProtected},
        {home + "/", ActionKind::Delete, kProtected},
        {home + "/Documents/..", ActionKind::Delete, kProtected},
        {home + "/Documents", ActionKind::Trash, kProtected},
        {home + "/Documents/old.txt", ActionKind::Delete, nullptr},
        {home + "/documents", ActionKind::Delete, nullptr}, // Linux names keep their case
        {home + "/Schreibtisch", ActionKind::Delete, kProtected},
        {home + "/Schreibtisch/notiz.txt", ActionKind::Delete, nullptr},
        {home + "/Dokumente", ActionKind::Report, kProtected},
        {elsewhere + "/Musik", ActionKind::Delete, kProtected},
        {elsewhere + "/Musik/song.ogg", ActionKind::Delete, nullptr},
        {home + "/.cache/thumbnails/x.png", ActionKind::Delete, kProtected}, // no rule names .cache
        {home + "/\xFF\xFE.tmp", ActionKind::Delete, nullptr},
        {fs::current_path().string(), ActionKind::Delete, kProtected},
        {"/home", ActionKind::Delete, kProtected},
        {"/home/someone/file", ActionKind::Delete, nullptr},
        {"/root", ActionKind::Delete, kProtected},
        {"/var", ActionKind::Delete, kProtected},
        {"/var/cache/apt/archives/a.deb", ActionKind::Delete, kProtected},
        {"/var/lib", ActionKind::Delete, kProtected},
        {"/var/lib/dpkg/status", ActionKind::Delete, kProtected},
        {"/var/libx/file", ActionKind::Delete, kProtected},
        {"/opt", ActionKind::Delete, kProtected},
        {"/opt/tool/cache.bin", ActionKind::Delete, kProtected},
        {"/srv", ActionKind::Delete, kProtected},
        {"/media", ActionKind::Delete, kProtected},
        {"/mnt", ActionKind::Delete, kProtected},
        {"/tmp", ActionKind::Delete, kProtected},
        {"/tmp/old.txt", ActionKind::Delete, nullptr},
        {"/var/tmp", ActionKind::Delete, kProtected},
        {"/var/tmp/old.txt", ActionKind::Delete, kProtected},
        {"/usr", ActionKind::Delete, kProtected},
        {"/usr/share/doc/x/README", ActionKind::Report, kProtected},
        {"/usrx/file", ActionKind::Delete, nullptr},
        {"/etc/hosts", ActionKind::Delete, kProtected},
        {"/boot/vmlinuz", ActionKind::Delete, kProtected},
        {"/proc/self/status", ActionKind::Delete, kProtected},
        {"/sys/kernel", ActionKind::Delete, kProtected},
        {"/dev/null", ActionKind::Delete, kProtected},
        {"/run/lock/x", ActionKind::Delete, kProtected},
        {"/bin/sh", ActionKind::Delete, kProtected},
        {"/sbin/init", ActionKind::Delete, kProtected},
        {"/lib/x", ActionKind::Delete, kProtected},
        {"/lib64/x", ActionKind::Delete, kProtected},
        {(fixture.dir / "link-to-usr-bin/ls").string(), ActionKind::Delete, kProtected},
        {"/var/log/journal", ActionKind::Delete, kManaged},
        {"/var/log/journal/abc/system.journal", ActionKind::Trash, kManaged},
        {"/var/log/journal/abc/system.journal", ActionKind::Report, kProtected},
        {"/var/log/journalx", ActionKind::Delete, kProtected},
        {"/var/log/syslog.1", ActionKind::Delete, kProtected},
    };
    for (const Case& c : cases) {
        const SafetyVerdict verdict = policy.EvaluateTarget(Target(c.path, c.action));
        EXPECT_EQ(verdict.allowed, c.reason == nullptr) << c.path;
        // For targets the two flags are exact opposites in every row; for rule roots they are not.
        EXPECT_EQ(verdict.protectedByPolicy, c.reason != nullptr) << c.path;
        // A null reason marks an allowed row and cannot be turned into a string, so it is replaced
        // before the comparison.
        EXPECT_EQ(verdict.reason, c.reason ? c.reason : "") << c.path;
    }
    // Every path now plays the part of a folder, even those that name files. The verdicts
    // themselves do not matter here, only that both calls agree.
    std::vector<std::string> folders;
    for (const Case& c : cases)
        folders.push_back(c.path);
    ExpectPlannedAgrees(policy, folders);
}

// Judges places where a scan may start. This is looser than for targets, since the root itself is
// not removed: /tmp, /var/tmp and .cache are accepted here.
TEST(SafetyPolicy, RuleRoots)
{
    FixtureHome fixture;
    const SafetyPolicy policy;
    const std::string home = fixture.home.string();
    struct Case {
        std::string path;
        bool allowed;
        // Separate from allowed because a root can be turned down for two causes. A missing folder
        // is neither allowed nor protected.
        bool isProtected;
        const char* reason;
    };
    const Case cases[] = {
        {"", false, true, "empty rule root"},
        {"/", false, true, "rule root is protected"},
        {"/tmp/../..", false, true, "rule root is protected"},
        {home, false, true, "rule root is protected"},
        {home + "/Dokumente", false, true, "rule root is protected"},
        {home + "/.cache", true, false, ""},
        {"/tmp", true, false, ""},
        {"/var/tmp", true, false, ""},
        {"/usr/share/doc", false, true, "rule root is protected"},
        {"/etc", false, true, "rule root is protected"},
        {(fixture.dir / "nothing").string(), false, false, "rule root does not exist"},
        {"${HOME}", false, false, "rule root does not exist"},
        {"/*", false, false, "rule root does not exist"},
    };
    for (const Case& c : cases) {
        const SafetyVerdict verdict = policy.EvaluateRuleRoot(c.path);
        EXPECT_EQ(verdict.allowed, c.allowed) << c.path;
        EXPECT_EQ(verdict.protectedByPolicy, c.isProtected) << c.path;
        EXPECT_EQ(verdict.reason, c.reason) << c.path;
    }
}

// Shows which reason wins when a target already comes marked as protected.
TEST(SafetyPolicy, TargetsCarryTheirOwnRefusal)
{
    FixtureHome fixture;
    const SafetyPolicy policy;
    // A file in Documents is normally allowed, so the refusals below come from the mark alone.
    CleanTarget target = Target((fixture.home / "Documents/a.txt").string());
    // Marked without a reason, the target gets the general text; once it has a reason of its own,
    // that one is passed on unchanged.
    target.protectedByPolicy = true;
    EXPECT_EQ(policy.EvaluateTarget(target).reason, kProtected);
    target.reason = "rule root is protected";
    EXPECT_EQ(policy.EvaluateTarget(target).reason, "rule root is protected");
    // A missing path outranks the reason the target brings along.
    target.path.clear();
    EXPECT_EQ(policy.EvaluateTarget(target).reason, "empty target path");
}

TEST(SafetyPolicy, WindowsVariablesWhenSetAndOnlyRootAndHomeWithout)
{
    {
        // The block ends the fixture and its variables before the second half, which needs a
        // policy without any home.
        FixtureHome fixture;
        const fs::path windows = fixture.dir / "Windows";
        fs::create_directories(windows / "System32/drivers");
        // Declared after the fixture, so it replaces the cleared value and is undone before the
        // fixture goes.
        ScopedEnv systemRoot("SystemRoot", windows.string());
        ScopedEnv programFiles("ProgramFiles", (fixture.dir / "Program Files").string());
        const SafetyPolicy policy;
        EXPECT_TRUE(policy.IsProtectedPath(windows.string()));
        // The Windows folder is protected itself, but not everything below it. System32 is covered
        // all the way down, and System32x shows that names are compared whole.
        EXPECT_FALSE(policy.IsProtectedPath((windows / "Temp").string()));
        EXPECT_TRUE(policy.IsProtectedPath((windows / "System32/drivers/etc/hosts").string()));
        EXPECT_FALSE(policy.IsProtectedPath((windows / "System32x").string()));
        EXPECT_TRUE(policy.IsProtectedPath((fixture.dir / "Program Files").string()));
        // The same file gets two answers: moving it to the trash is refused, while an action
        // through the system's own tool is allowed.
        EXPECT_EQ(policy.EvaluateTarget(Target((windows / "WinSxS/Temp/x").string(), ActionKind::Trash)).reason, kManaged);
        EXPECT_TRUE(policy.EvaluateTarget(Target((windows / "WinSxS/Temp/x").string(), ActionKind::SystemTool)).allowed);
        EXPECT_TRUE(policy.EvaluateTarget(Target("HKCU\\Software\\Vendor\\Example", ActionKind::Delete, ItemType::RegistryKey)).allowed);
    }
    // No home and no Windows folder are known from here on, so only the fixed places can still be
    // protected.
    ScopedEnv home("HOME", std::nullopt), profile("USERPROFILE", std::nullopt), systemRoot("SystemRoot", std::nullopt);
    const SafetyPolicy policy;
    EXPECT_TRUE(policy.IsProtectedPath("/"));
    EXPECT_TRUE(policy.IsProtectedPath(""));
    // Without SystemRoot this is an ordinary Linux path that happens to look like a Windows one.
    EXPECT_FALSE(policy.IsProtectedPath("/Windows/System32/x"));
    // Also passes when the list is empty; it only rules out entries other than the journal folder.
    for (const std::string& entry : policy.windowsManagedRoots)
        EXPECT_EQ(entry, "/var/log/journal");
}

// Registry paths are judged by their depth and their hive, not by the file system.
TEST(SafetyPolicy, RegistryTargetsNearTheRootOrInSystemHivesAreRefused)
{
    const SafetyPolicy policy;
    struct Case {
        const char* path;
        ItemType type;
        bool allowed;
    };
    // A key needs at least three names below the hive, so HKLM\SOFTWARE\Vendor is refused and
    // HKLM\SOFTWARE\Vendor\App is allowed. A value needs two keys and its own name. A trailing
    // backslash leaves the last name empty and is refused. SYSTEM, SECURITY and SAM under the
    // machine hive are refused even when deep enough, with long or short hive names and in any of
    // the cases shown, while System under HKCU is not.
    const Case cases[] = {
        {"HKLM\\SOFTWARE", ItemType::RegistryKey, false},
        {"HKLM\\SOFTWARE\\Vendor", ItemType::RegistryKey, false},
        {"HKLM\\SOFTWARE\\Vendor\\App", ItemType::RegistryKey, true},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\", ItemType::RegistryKey, false},
        {"HKCU", ItemType::RegistryKey, false},
        {"HKCU\\Software\\Vendor\\App\\Sub", ItemType::RegistryKey, true},
        {"HKCU\\Software\\Value", ItemType::RegistryValue, false},
        {"HKCU\\Software\\Vendor\\Value", ItemType::RegistryValue, true},
        {"HKCU\\Software\\Vendor\\", ItemType::RegistryValue, false},
        {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\x", ItemType::RegistryKey, false},
        {"hklm\\system\\CurrentControlSet\\Control\\v", ItemType::RegistryValue, false},
        {"HKEY_LOCAL_MACHINE\\SECURITY\\Policy\\Secrets\\x", ItemType::RegistryKey, false},
        {"HKLM\\SAM\\SAM\\Domains\\Account", ItemType::RegistryKey, false},
        {"HKCU\\System\\CurrentControlSet\\x", ItemType::RegistryKey, true},
        {"HKLM\\SOFTWARE\\Vendor", ItemType::File, false}, // not a registry item: a relative file name
    };
    for (const Case& c : cases) {
        // A report is refused just like a deletion.
        for (ActionKind action : {ActionKind::Delete, ActionKind::Report}) {
            const SafetyVerdict verdict = policy.EvaluateTarget(Target(c.path, action, c.type));
            EXPECT_EQ(verdict.allowed, c.allowed) << c.path;
            if (!c.allowed) {
                EXPECT_EQ(verdict.reason, kProtected) << c.path;
            }
        }
    }
}

TEST(SafetyPolicy, MountPointsAreProtectedTargetsButUsableRoots)
{
    const SafetyPolicy policy;
    // Reads the mounts of the machine running the test, so the number of paths checked differs
    // from one machine to the next.
    for (const auto& mount : vemtra::platform::readMountTable()) {
        // Entries without an absolute path name no place that a target could point to.
        if (mount.mountPoint.empty() || mount.mountPoint[0] != '/')
            continue;
        const SafetyVerdict verdict = policy.EvaluateTarget(Target(mount.mountPoint));
        EXPECT_FALSE(verdict.allowed) << mount.mountPoint;
    }
}

// One body plays two parts. The parent makes the folder and starts this same test in a child with
// its own mounts; the child mounts a tmpfs there and does the checks.
TEST(SafetyPolicy, FreshTmpfsMountPoint)
{
    // Both conditions are needed: a variable left over in someone's shell must not make a normal
    // run mount anything.
    if (const char* point = std::getenv("VEMTRA_TEST_MOUNT_POINT"); point && cleanup_test::InChildRun()) {
        const auto mounted = cleanup_test::RunCommand({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", point});
        // The parent finds this skip in the child's output and skips as well.
        if (mounted.exitCode != 0)
            GTEST_SKIP() << "mount of tmpfs refused";
        cleanup_test::WriteFile(fs::path(point) / "file", "x");
        const SafetyPolicy policy;
        const SafetyVerdict asTarget = policy.EvaluateTarget(Target(point));
        EXPECT_FALSE(asTarget.allowed);
        EXPECT_EQ(asTarget.reason, kProtected);
        // Only the mount point itself is refused; files inside the mounted file system are judged
        // like others.
        EXPECT_TRUE(policy.EvaluateTarget(Target((fs::path(point) / "file").string())).allowed);
        EXPECT_TRUE(policy.EvaluateRuleRoot(point).allowed);
        // A trailing slash must not change the answer.
        EXPECT_TRUE(policy.EvaluateRuleRoot(std::string(point) + "/").allowed);
        return;
    }
    TempDir dir;
    const fs::path point = dir / "mnt";
    fs::create_directories(point);
    // The same folder is allowed before anything is mounted on it, which shows that the refusal in
    // the child comes from the mount.
    EXPECT_TRUE(SafetyPolicy().EvaluateTarget(Target(point.string())).allowed);
    // Private propagation keeps the mount from showing up outside the child's namespace. It
    // disappears with the child, so nothing has to be unmounted here.
    const auto child = cleanup_test::RunSelf({"unshare", "-m", "--propagation", "private", "--"},
                                             "SafetyPolicy.FreshTmpfsMountPoint",
                                             {"VEMTRA_TEST_MOUNT_POINT=" + point.string()});
    // Checked before the exit code, because a failing child exits with a non-zero code too and a
    // real failure would be reported as a skip.
    if (child.output.find("[  FAILED  ]") != std::string::npos) {
        ADD_FAILURE() << child.output;
    } else if (child.exitCode != 0 || child.output.find("[  SKIPPED ]") != std::string::npos ||
               child.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        std::printf("a private mount namespace is not available here (exit %d): mount point case skipped\n",
                    child.exitCode);
        GTEST_SKIP() << "unshare -m or mount not permitted";
    }
}

// A machine with several accounts, from a fixture password database: homes,
// their dot-entries, /root, /opt, /srv, /boot and /var, with and without a
// rule naming the place.
TEST(SafetyPolicy, ManyUserMachineTable)
{
    // Adds a third home through HOME, beside the two that come from the password file.
    FixtureHome fixture;
    const std::string alice = (fixture.dir / "homes/alice").string();
    const std::string bob = (fixture.dir / "homes/bob").string();
    // Both accounts have a .cache folder, so their different verdicts come only from which one is
    // named.
    for (const std::string& home : {alice, bob})
        fs::create_directories(fs::path(home) / ".cache");
    fs::create_directories(fs::path(bob) / ".local/share/Trash/files");
    const fs::path passwd = fixture.dir / "passwd";
    // The sixth field of an entry is the home folder. The line without fields and the relative
    // home must not keep alice and bob from being recognised.
    cleanup_test::WriteFile(passwd, "root:x:0:0:root:/root:/bin/bash\n"
                                    "alice:x:1000:1000:Alice,,,:" + alice + ":/bin/bash\n"
                                    "bob:x:1001:1001::" + bob + ":/bin/sh\n"
                                    "broken line without fields\n"
                                    "svc:x:999:999::relative/home:/usr/sbin/nologin\n");
    // Not const, because NamePlaces changes the policy. It has to be called before the table is
    // judged.
    SafetyPolicy policy(passwd.string());
    // Naming a place opens what lies below it, as for bob's .cache and /var/tmp. It does not open
    // everything: /var/log is named too and stays refused.
    policy.NamePlaces({bob + "/.cache", bob + "/.local/share/Trash/files", "/var/tmp", "/var/log",
                       "/var/cache/apt/archives", "/root/.cache"});
    struct Case {
        std::string path;
        bool allowed;
    };
    // Plain files in a home are allowed but its dot-entries are not, unless named. /root is
    // stricter, and even notes.txt is refused there. A name covers neither its longer neighbour,
    // .cachex beside .cache, nor its parent, .local above the trash folder.
    const Case cases[] = {
        {alice, false},
        {alice + "/Documents", false},
        {alice + "/notes.tmp", true},
        {alice + "/.ssh", false},
        {alice + "/.ssh/id_ed25519", false},
        {alice + "/.gnupg/pubring.kbx", false},
        {alice + "/.bashrc", false},
        {alice + "/.cache/x.tmp", false}, // bob's .cache is named, not alice's
        {bob + "/.cache/x.tmp", true},
        {bob + "/.cachex/x.tmp", false},
        {bob + "/.local/share/Trash/files/old.txt", true},
        {bob + "/.local/share/keyrings/login.keyring", false},
        {bob + "/.local", false},
        {"/root", false},
        {"/root/.bashrc", false},
        {"/root/notes.txt", false},
        {"/root/.cache/pip/x", true},
        {"/opt/tool/cache.bin", false},
        {"/srv/www/index.html", false},
        {"/boot/grub/grub.cfg", false},
        {"/var/log/syslog.1", false}, // a rule may name only the temporary folder and package caches
        {"/var/tmp/old.txt", true},
        {"/var/cache/apt/archives/a.deb", true},
        {"/var/cache/man/index.db", false},
        {"/var/spool/cron/crontabs/root", false},
    };
    for (const Case& c : cases) {
        const SafetyVerdict verdict = policy.EvaluateTarget(Target(c.path));
        EXPECT_EQ(verdict.allowed, c.allowed) << c.path;
    }
    // Adds a folder inside a named place and folders above one. /var/cache is refused although
    // /var/cache/apt/archives below it is open, so a remembered folder verdict could easily be
    // applied too widely.
    std::vector<std::string> folders = {bob + "/.cache/sub", "/var/log", "/var/cache", "/var/cache/apt"};
    for (const Case& c : cases)
        folders.push_back(c.path);
    ExpectPlannedAgrees(policy, folders);
    // A rule root names its place: a dot-entry it names exactly may be walked.
    EXPECT_TRUE(SafetyPolicy(passwd.string()).EvaluateRuleRoot(alice + "/.cache").allowed);
    // These policies had no places named, so a root is accepted on its own account. The home
    // folder as a whole is still refused.
    EXPECT_FALSE(SafetyPolicy(passwd.string()).EvaluateRuleRoot(alice).allowed);
    EXPECT_TRUE(SafetyPolicy(passwd.string()).EvaluateRuleRoot(bob + "/.local/share/Trash/files").allowed);
    EXPECT_TRUE(sys_cleaning::features::common::WildcardNearTop("/*"));
    EXPECT_TRUE(sys_cleaning::features::common::WildcardNearTop("/*/*"));
    EXPECT_TRUE(sys_cleaning::features::common::WildcardNearTop("//home/*/x"));
    EXPECT_FALSE(sys_cleaning::features::common::WildcardNearTop("/home/bob/*"));
}
