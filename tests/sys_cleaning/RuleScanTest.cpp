/*
 * Runs the rule engine over small trees on the real file system and compares its plan, warnings
 * and progress calls with exact expected values. A test usually writes files into a temporary
 * folder, takes a rule from Rule(), changes the fields it is about, scans through Analyze() and
 * often reads the plan back through Relative(). Variables that rule roots mention are set or unset
 * by scoped objects, which must be alive while the scan runs. Two tests may need other rights or
 * mounts than the normal test process has, so they can start the test program again as a child and
 * check there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/Patience.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/RuleEngine.h"

namespace fs = std::filesystem;
using namespace sys_cleaning;
using sys_cleaning::features::common::CleaningRule;
using sys_cleaning::features::common::RuleEngine;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;
using cleanup_test::WriteFile;

namespace {

// Sets only what a scan needs and leaves the rest to the defaults of CleaningRule. The tests lean
// on those defaults: subfolders are walked, links are not followed, and files rather than folders
// are listed. A changed default therefore shows up as failures in many tests at once.
CleaningRule Rule(const std::string& id, const std::vector<std::string>& roots)
{
    CleaningRule rule;
    rule.id = id;
    rule.name = id;
    rule.category = "general";
    rule.tasks = {TaskKind::OneClick};
    rule.roots = roots;
    rule.patterns = {"*"};
    return rule;
}

// Each call gets a new engine whose rule list is replaced, so no rules carry over from one scan to
// the next within a test.
AnalysisReport Analyze(const std::vector<CleaningRule>& rules, AnalyzeOptions options = {},
                       IProgress* progress = nullptr)
{
    RuleEngine engine;
    engine.rules = rules;
    return engine.Analyze(options, progress);
}

// Paths of the plan relative to a folder, sorted.
std::vector<std::string> Relative(const AnalysisReport& report, const fs::path& base)
{
    std::vector<std::string> paths;
    // The relative path is worked out from the text alone, so a file reached through a link keeps
    // the link's name, as in out-link/e.txt. Duplicates stay in the list, and a file offered twice
    // fails the comparison.
    for (const CleanTarget& target : report.plan.targets)
        paths.push_back(fs::path(target.path).lexically_relative(base).generic_string());
    // Sorting hides the order of the plan; expected lists must be written in plain byte order. The
    // test that cares about plan order reads the targets directly.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Binding a Unix socket to a path creates an entry in the folder, and that entry stays after the
// descriptor is closed. The function returns void because the ASSERT macros leave it with a bare
// return; a failure ends this helper only, not the test that called it.
void MakeSocket(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Strictly less, so that one zero byte from the cleared address is left to end the path. With
    // the 108 bytes Linux gives sun_path, 107 characters are the longest that fit.
    ASSERT_LT(text.size(), sizeof address.sun_path) << "socket path too long for this test";
    std::copy(text.begin(), text.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// root/ a.txt  sub/ b.log  sub/deeper/ c.log  same-as-a (hard link)  file-link -> a.txt
//       in-link -> sub  out-link -> ../outside  loop/ back -> .. (to root)  excluded/ d.txt  fifo  socket
struct Tree {
    // Must stay above root: members are initialised in the order they are declared, and root is
    // built from dir.
    TempDir dir;
    fs::path root = dir / "root";
    Tree()
    {
        fs::create_directories(root / "sub/deeper");
        fs::create_directories(root / "excluded");
        fs::create_directories(root / "loop");
        fs::create_directories(dir / "outside");
        WriteFile(root / "a.txt", "aaaa");
        WriteFile(root / "sub/b.log", "bb");
        WriteFile(root / "sub/deeper/c.log", "c");
        WriteFile(root / "excluded/d.txt", "d");
        // Lies beside root, not in it, so a scan of root can reach it only through out-link.
        WriteFile(dir / "outside/e.txt", "eeeee");
        // A second name for the same file data. Both names are expected in the plan, so the walk
        // may not drop one as already seen.
        fs::create_hard_link(root / "a.txt", root / "same-as-a");
        fs::create_symlink("a.txt", root / "file-link");
        // Leads to a folder that is also walked under its real name. With links followed, b.log
        // must still appear once, as sub/b.log.
        fs::create_symlink("sub", root / "in-link");
        fs::create_symlink("../outside", root / "out-link");
        // Points from loop back up to root. A walk that followed links without noticing folders it
        // had already covered would go round here again and again.
        fs::create_symlink("..", root / "loop/back");
        ::mkfifo((root / "fifo").c_str(), 0600);
        MakeSocket(root / "socket");
    }
};

// Keeps every progress call for later checks and asks for cancellation after a fixed number of
// polls, which makes a cancel in the middle of a walk repeatable without threads or timing.
class Canceller : public IProgress {
public:
    explicit Canceller(int after) : after_(after) {}
    bool OnProgress(const Progress& progress) override
    {
        stages.push_back(progress);
        return true;
    }
    // The count goes up before it is compared: with after_ at 6, polls one to six answer false and
    // the seventh answers true. A negative after_ stops at the first test, so it never cancels.
    bool IsCancelled() const override { return after_ >= 0 && ++polls_ > after_; }
    std::vector<Progress> stages;

private:
    int after_;
    // Mutable because the interface declares IsCancelled const, yet each poll has to be counted.
    mutable int polls_ = 0;
};

} // namespace

TEST(RuleScan, WalkTable)
{
    Tree tree;
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing. A
        // row that captured a local variable would not compile.
        void (*adjust)(CleaningRule&);
        std::vector<std::string> expected;
    };
    // Depth counts from root: at a limit of 1 the files in sub and excluded are listed, but
    // sub/deeper is not entered. When links are followed, file-link is listed beside its target
    // and out-link brings in e.txt, while in-link and loop/back add nothing. The directory rule
    // lists real folders but neither root itself nor links to folders.
    const Case cases[] = {
        {"default", [](CleaningRule&) {}, {"a.txt", "excluded/d.txt", "same-as-a", "sub/b.log", "sub/deeper/c.log"}},
        {"follow links",
         [](CleaningRule& r) { r.followSymlinks = true; },
         {"a.txt", "excluded/d.txt", "file-link", "out-link/e.txt", "same-as-a", "sub/b.log", "sub/deeper/c.log"}},
        {"max depth 1", [](CleaningRule& r) { r.maxDepth = 1; }, {"a.txt", "excluded/d.txt", "same-as-a", "sub/b.log"}},
        {"not recursive", [](CleaningRule& r) { r.recursive = false; }, {"a.txt", "same-as-a"}},
        {"name pattern", [](CleaningRule& r) { r.patterns = {"*.LOG"}; }, {"sub/b.log", "sub/deeper/c.log"}},
        // "*" also spans "/" in a relative pattern.
        {"relative pattern", [](CleaningRule& r) { r.patterns = {"sub/*.log"}; }, {"sub/b.log", "sub/deeper/c.log"}},
        {"relative pattern one level", [](CleaningRule& r) { r.patterns = {"sub/?.log"}; }, {"sub/b.log"}},
        {"backslash pattern", [](CleaningRule& r) { r.patterns = {"SUB\\deeper\\*"}; }, {"sub/deeper/c.log"}},
        {"excluded folder",
         [](CleaningRule& r) { r.excludePatterns = {"excluded", "same-*"}; },
         {"a.txt", "sub/b.log", "sub/deeper/c.log"}},
        {"directory rule",
         [](CleaningRule& r) { r.itemType = ItemType::Directory; },
         {"excluded", "loop", "sub", "sub/deeper"}},
    };
    for (const Case& c : cases) {
        CleaningRule rule = Rule("r", {tree.root.string()});
        // The pattern rows show the matching rules: case is ignored, so "*.LOG" finds b.log, and a
        // backslash counts as "/". A pattern with a separator is held against the path below root.
        // There "?" stands for one character, so "sub/?.log" takes sub/b.log but not
        // sub/deeper/c.log. Excluding a folder by name also removes what is inside it.
        c.adjust(rule);
        const AnalysisReport report = Analyze({rule});
        // A failed scan ends the table, since its plan would mean nothing; a wrong list below is
        // only noted and the next row still runs.
        ASSERT_TRUE(report.result.ok) << c.name;
        EXPECT_EQ(Relative(report, tree.root), c.expected) << c.name;
    }
    // The socket and the pipe are examined but never become targets; links
    // are not examined at all: 7 entries in root, 2 in sub, 1 in deeper, 1 in
    // excluded, none in loop.
    const AnalysisReport report = Analyze({Rule("r", {tree.root.string()})});
    // The seven in root are a.txt, same-as-a, sub, excluded, loop, fifo and socket. Root itself is
    // not counted.
    EXPECT_EQ(report.scannedItems, 11u);
}

// The first half checks the size limits, the second the age limit. Age runs from the newest of a
// file's access, modification and change times, and the change time is the one that touch, tar and
// cp cannot set back.
TEST(RuleScan, SizeAndAgeLimitsAreInclusive)
{
    TempDir dir;
    // The sizes sit on and around both limits: 99 is just under, 100 and 200 are the limits
    // themselves, 201 is just over.
    for (int size : {99, 100, 101, 200, 201})
        WriteFile(dir / ("s" + std::to_string(size)), std::string(size, 'x'));
    CleaningRule sizes = Rule("sizes", {dir.path().string()});
    sizes.minSizeBytes = 100;
    sizes.maxSizeBytes = 200;
    EXPECT_EQ(Relative(Analyze({sizes}), dir.path()), (std::vector<std::string>{"s100", "s101", "s200"}));

    // Files arrive with old modification times: unpacked from an archive,
    // copied with their times kept, touched back. Each is as young as the
    // moment it arrived (its change time), so an age rule leaves them all.
    TempDir aged;
    TempDir source;
    const uint64_t now = sys_cleaning::common::NowUnixSeconds();
    // The "@" form tells touch that the number is seconds since 1970; 30 * 86400 is thirty days.
    const std::string monthAgo = "@" + std::to_string(now - 30 * 86400);
    fs::create_directories(source / "project/src");
    WriteFile(source / "project/src/main.c", "int main(void) { return 0; }\n");
    WriteFile(source / "project/README", "read me\n");
    // Comes after all the writes into project, because creating a file renews the modification
    // time of its folder.
    ASSERT_EQ(cleanup_test::RunCommand({"touch", "-h", "-d", monthAgo, (source / "project/src/main.c").string(),
                                        (source / "project/README").string(), (source / "project/src").string(),
                                        (source / "project").string()}).exitCode, 0);
    const std::string archive = (source / "project.tar").string();
    // The archive lies in source, but only project is packed, so it does not take itself in.
    ASSERT_EQ(cleanup_test::RunCommand({"tar", "-C", source.path().string(), "-cf", archive, "project"}).exitCode, 0);
    fs::create_directories(aged / "unpacked-today");
    ASSERT_EQ(cleanup_test::RunCommand({"tar", "-C", (aged / "unpacked-today").string(), "-xf", archive}).exitCode, 0);
    ASSERT_EQ(cleanup_test::RunCommand({"cp", "-a", (source / "project").string(), (aged / "copied-today").string()}).exitCode, 0);
    WriteFile(aged / "touched-back", "x");
    ASSERT_EQ(cleanup_test::RunCommand({"touch", "-d", monthAgo, (aged / "touched-back").string()}).exitCode, 0);
    WriteFile(aged / "future", "x");
    // Dated an hour ahead. If its age were taken as now minus that time in unsigned numbers, it
    // would wrap round to a huge value and the file would look ancient.
    ASSERT_EQ(cleanup_test::RunCommand({"touch", "-d", "@" + std::to_string(now + 3600), (aged / "future").string()}).exitCode, 0);
    // Without this check the empty plan below would prove little: a file with a fresh modification
    // time is too young anyway.
    ASSERT_EQ(fs::last_write_time(aged / "unpacked-today/project/src/main.c"), fs::last_write_time(source / "project/src/main.c"))
        << "tar kept the archive's time";

    CleaningRule age = Rule("age", {aged.path().string()});
    // An hour is far below the thirty days of the modification times and far above the running
    // time of the test, so only the change time can keep the old-looking files out.
    age.minAgeSeconds = 3600;
    EXPECT_EQ(Relative(Analyze({age}), aged.path()), std::vector<std::string>{});

    // Once every time of a file lies a whole second behind, a one-second rule
    // takes it, and its row knows when it was last used; the future file
    // stays.
    struct stat info {};
    ASSERT_EQ(::stat((aged / "touched-back").c_str(), &info), 0);
    // For touched-back this is the change time, as touch moved the other two a month back.
    const uint64_t newest = static_cast<uint64_t>(std::max({info.st_atime, info.st_mtime, info.st_ctime}));
    // Times are cut to whole seconds, hence the wait for two. A file changed at 10.9 is noted as
    // 10, and at 11.0 it seems one second old after a tenth of a second. The limit on the wait
    // keeps a stuck clock from hanging the test.
    for (int waited = 0; sys_cleaning::common::NowUnixSeconds() < newest + 2 && waited < vemtra_test::kPatienceMs;
         waited += 50)
        ::usleep(50 * 1000);
    age.minAgeSeconds = 1;
    // By now the unpacked and copied files are over a second old too, so the patterns keep them
    // out of the result.
    age.patterns = {"touched-back", "future"};
    const AnalysisReport second = Analyze({age});
    ASSERT_EQ(Relative(second, aged.path()), std::vector<std::string>{"touched-back"});
    EXPECT_EQ(second.plan.targets[0].lastUsedSeconds, newest);
}

TEST(RuleScan, ScopesKeepTargetsAtOrBelowThem)
{
    Tree tree;
    AnalyzeOptions options;
    // The scope ends in "/" and lies below the rule's root. The walk starts above it, yet a.txt
    // and the other files outside sub must not be offered.
    options.scopePaths = {(tree.root / "sub/").string(), ""};
    const AnalysisReport report = Analyze({Rule("r", {tree.root.string()}), Rule("elsewhere", {tree.dir.path().string() + "/outside"})}, options);
    EXPECT_EQ(Relative(report, tree.root), (std::vector<std::string>{"sub/b.log", "sub/deeper/c.log"}));
}

// Of the six rules only normal and missing are scanned. Two are held back by their risk, one by
// its id and one because it belongs to another task.
TEST(RuleScan, GatesProgressUpdatesAndCancel)
{
    Tree tree;
    CleaningRule aggressive = Rule("aggressive", {tree.root.string()});
    aggressive.risk = RiskLevel::Aggressive;
    CleaningRule critical = Rule("critical", {tree.root.string()});
    critical.risk = RiskLevel::SystemCritical;
    CleaningRule excluded = Rule("excluded", {tree.root.string()});
    CleaningRule otherTask = Rule("deep-only", {tree.root.string()});
    otherTask.tasks = {TaskKind::Deep};
    // The first two roots are the same folder in two spellings, and the third holds a variable
    // that is unset during the scan. None of this may cause a warning.
    CleaningRule normal = Rule("normal", {tree.root.string(), tree.root.string() + "/", "${NO_SUCH_VARIABLE_SET}"});
    normal.risk = RiskLevel::Normal;
    // OneClick gets the rule chosen, but progress names Privacy, the first task in the list.
    normal.tasks = {TaskKind::Privacy, TaskKind::OneClick};
    // A rule root that does not exist is normal on many machines: the rule still gets its start
    // and end updates, with no targets and no warning.
    CleaningRule missing = Rule("missing", {(tree.dir / "nothing").string()});

    ScopedEnv unset("NO_SUCH_VARIABLE_SET", std::nullopt);
    AnalyzeOptions options;
    options.tasks = {TaskKind::OneClick};
    options.excludedRuleIds = {"excluded"};
    std::vector<RuleScanUpdate> updates;
    // The same options serve the later scans, so those add to updates as well; it is cleared
    // before the cancelled scan.
    options.onRuleUpdate = [&](const RuleScanUpdate& update) {
        updates.push_back(RuleScanUpdate::WithTargets(update.ruleId, update.completed, update.Targets()));
    };
    Canceller progress(-1);
    const AnalysisReport report =
        Analyze({aggressive, critical, excluded, otherTask, normal, missing}, options, &progress);
    ASSERT_TRUE(report.result.ok);
    ASSERT_EQ(progress.stages.size(), 2u);
    EXPECT_EQ(progress.stages[0].stage, "scan-rule:normal");
    EXPECT_EQ(progress.stages[0].task, TaskKind::Privacy);
    // The position counts from zero in the full rule list, including rules that were held back:
    // normal is the fifth of six.
    EXPECT_EQ(progress.stages[0].current, 4u);
    EXPECT_EQ(progress.stages[0].total, 6u);
    EXPECT_EQ(progress.stages[0].bytes, 0u);
    // A start and an end update for each of the two scanned rules.
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_FALSE(updates[0].completed);
    EXPECT_EQ(updates[0].targetCount, 0u);
    EXPECT_TRUE(updates[1].completed);
    EXPECT_EQ(updates[1].ruleId, "normal");
    EXPECT_EQ(updates[1].targetCount, 5u); // the root with and without "/" is walked once
    EXPECT_EQ(updates[3].ruleId, "missing");
    EXPECT_EQ(updates[3].targetCount, 0u);
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.notes, report.warnings);
    EXPECT_GT(report.plan.createdAt, 0u);

    options.includeAggressive = options.includeSystemCritical = true;
    options.excludedRuleIds.clear();
    // Three rules find the same five files: the safe rule's targets survive.
    const AnalysisReport all = Analyze({aggressive, critical, excluded}, options);
    // Fifteen finds shrink to five. The surviving rule was passed last, so risk decides here and
    // not the order of the list.
    ASSERT_EQ(all.plan.targets.size(), 5u);
    for (const CleanTarget& target : all.plan.targets)
        EXPECT_EQ(target.ruleId, "excluded");

    // Cancelled part-way through the walk: code 5, nothing in the plan, no end update.
    updates.clear();
    // Six polls must be enough for the start update to go out and too few for the walk to finish.
    // If the engine polls more or less often, this number may have to change.
    Canceller cancelSoon(6);
    const AnalysisReport cancelled = Analyze({normal}, options, &cancelSoon);
    EXPECT_EQ(cancelled.result.code, 5);
    EXPECT_EQ(cancelled.result.message, "analysis cancelled");
    EXPECT_TRUE(cancelled.plan.targets.empty());
    EXPECT_EQ(cancelled.plan.totalBytes, 0u);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_FALSE(updates[0].completed);

    const AnalysisReport empty = Analyze({});
    EXPECT_TRUE(empty.result.ok);
    EXPECT_TRUE(empty.plan.targets.empty());
    EXPECT_GT(empty.plan.createdAt, 0u);
}

// Four rules look at the same folder to show which targets merge, how the plan is ordered and what
// its total counts.
TEST(RuleScan, MergeOrderDeduplicationAndNestedBytes)
{
    TempDir dir;
    fs::create_directories(dir / "t/inner");
    WriteFile(dir / "t/A.log", "12345");
    // Differs from A.log only in case, so merging paths without regard to case would lose one of
    // the two.
    WriteFile(dir / "t/a.log", "123");
    WriteFile(dir / "t/inner/x.log", "1234567");
    CleaningRule second = Rule("z.second", {(dir / "t").string()});
    second.risk = RiskLevel::Safe;
    CleaningRule first = Rule("a.first", {(dir / "t").string()});
    // Finds the same files as z.second at a higher risk, so nothing of a.first is left in the
    // plan, although its id sorts first.
    first.risk = RiskLevel::Normal;
    CleaningRule report = Rule("b.report", {(dir / "t").string()});
    // Another action keeps these targets apart from the ones z.second finds at the same paths.
    report.action = ActionKind::Report;
    report.recursive = false;
    CleaningRule folders = Rule("c.folders", {(dir / "t").string()});
    folders.itemType = ItemType::Directory;

    // The plan comes out by rule id and then by path, whatever order the rules are passed in.
    const AnalysisReport result = Analyze({first, second, report, folders});
    std::vector<std::string> order;
    for (const CleanTarget& target : result.plan.targets)
        order.push_back(target.ruleId + " " + fs::path(target.path).lexically_relative(dir.path()).string());
    EXPECT_EQ(order, (std::vector<std::string>{"b.report t/A.log", "b.report t/a.log", "c.folders t/inner",
                                               "z.second t/A.log", "z.second t/a.log", "z.second t/inner/x.log"}));
    // inner/x.log lies inside the folder target inner; A.log and a.log are
    // listed twice (two actions) but counted once.
    EXPECT_EQ(result.plan.totalBytes, 5u + 3u + 7u);
}

TEST(RuleScan, ProtectedRootsAndTargets)
{
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "Documents");
    fs::create_directories(home / ".cache/x");
    ScopedEnv homeEnv("HOME", home.string()), config("XDG_CONFIG_HOME", std::nullopt);
    // Several spellings of two places: "${HOME}/Documents/.." comes down to the home folder and
    // "/a/../.." to "/". Each place must be warned about once, not once per spelling.
    CleaningRule roots = Rule("roots", {"/", "${HOME}", "${HOME}/Documents/..", "/a/../..", "${UNSET_FOR_TEST}/x"});
    ScopedEnv unset("UNSET_FOR_TEST", std::nullopt);
    CleaningRule wild = Rule("wild", {"/*"});
    // Matches nothing, so the top folders would add no targets even if the wildcard were expanded.
    wild.patterns = {"no-such-name-at-all"};
    wild.recursive = false;
    CleaningRule folders = Rule("folders", {home.string() + "/*"});
    folders.itemType = ItemType::Directory;
    folders.recursive = false;
    folders.allowDirectRootMatch = true;

    AnalyzeOptions options;
    // Unlike the missing root of a rule, a missing extra root is reported.
    options.extraRoots = {(dir / "missing").string(), "${HOME}/.cache"};
    const AnalysisReport report = Analyze({roots, wild, folders}, options);
    auto has = [&](const std::string& line) {
        return std::find(report.warnings.begin(), report.warnings.end(), line) != report.warnings.end();
    };
    EXPECT_TRUE(has("protected rule root skipped: / (rule root is protected)"));
    EXPECT_TRUE(has("protected rule root skipped: " + home.string() + " (rule root is protected)"));
    EXPECT_EQ(std::count(report.warnings.begin(), report.warnings.end(),
                         "protected rule root skipped: " + home.string() + " (rule root is protected)"),
              1);
    // A wildcard in the first two levels sweeps system folders: never expanded.
    EXPECT_TRUE(has("protected rule root skipped: /* (rule root is protected)"));
    EXPECT_FALSE(has("protected rule root skipped: /usr (rule root is protected)"));
    EXPECT_TRUE(has("extra root skipped: " + (dir / "missing").string() + " (rule root does not exist)"));
    EXPECT_TRUE(has("protected rule root skipped: " + (home / "Documents").string() + " (rule root is protected)"));

    // home/.cache is scanned as a folder target by its direct match; the
    // extra root yields aggressive report items.
    bool sawExtra = false;
    for (const CleanTarget& target : report.plan.targets) {
        if (target.ruleId == "extra.root") {
            sawExtra = true;
            EXPECT_EQ(target.risk, RiskLevel::Aggressive);
            EXPECT_EQ(target.action, ActionKind::Report);
        }
    }
    EXPECT_FALSE(sawExtra); // .cache/x is a folder: an extra root lists files only

    // A folder target the policy refuses (the home folder, found under its
    // parent) stays in the plan, marked, with a warning.
    CleaningRule parents = Rule("parents", {dir.path().string()});
    parents.itemType = ItemType::Directory;
    parents.recursive = false;
    const AnalysisReport marked = Analyze({parents});
    // Has to stop the test on failure, because the next lines index the first target.
    ASSERT_EQ(marked.plan.targets.size(), 1u);
    EXPECT_TRUE(marked.plan.targets[0].protectedByPolicy);
    EXPECT_EQ(marked.plan.targets[0].reason, "target is protected");
    EXPECT_EQ(marked.warnings,
              (std::vector<std::string>{"protected target candidate: " + home.string() + " (target is protected)"}));
}

TEST(RuleScan, UnreadableFolderGivesOneAccessDeniedLine)
{
    TempDir dir;
    fs::create_directories(dir / "t/closed");
    WriteFile(dir / "t/closed/x", "x");
    WriteFile(dir / "t/open", "x");
    ::chmod((dir / "t/closed").c_str(), 0);
    // Mode bits do not hold back root, or a process with the matching capabilities. In that case
    // the check is handed to a child without them.
    if (::access((dir / "t/closed").c_str(), R_OK) == 0) {
        // Keeps a child that can still read the folder from starting yet another child.
        if (cleanup_test::InChildRun())
            GTEST_SKIP() << "still able to read a closed folder";
        // Taking both capabilities out of the bounding set keeps the new program from gaining them
        // when it starts, even as root.
        const auto child = cleanup_test::RunSelf({"setpriv", "--bounding-set=-dac_override,-dac_read_search"},
                                                 "RuleScan.UnreadableFolderGivesOneAccessDeniedLine");
        // Failures are looked for first: a failing child also exits with a non-zero code and would
        // otherwise pass for a skip. The "1 test" line is required because a run that matched no
        // test can exit with 0.
        if (child.output.find("[  FAILED  ]") != std::string::npos)
            ADD_FAILURE() << child.output;
        else if (child.exitCode != 0 || child.output.find("[  PASSED  ] 1 test") == std::string::npos ||
                 child.output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << "cannot drop the read capabilities here";
        return;
    }
    // Both roots come down to t, and a second rule scans it again, yet the closed folder may be
    // reported only once.
    CleaningRule rule = Rule("r", {(dir / "t").string(), (dir / "t/closed/..").string()});
    CleaningRule again = Rule("again", {(dir / "t").string()});
    const AnalysisReport report = Analyze({rule, again});
    EXPECT_EQ(Relative(report, dir / "t"), (std::vector<std::string>{"open"}));
    // 13 is EACCES on Linux.
    EXPECT_EQ(report.warnings,
              (std::vector<std::string>{"scan-access-denied: " + (dir / "t/closed").string() + " (generic:13)"}));
}

// What a clean would refuse is not offered: a folder mounted inside a root is
// not walked, and an ordinary user's rows say which entries only root or
// their owner may remove.
TEST(RuleScan, MountsInsideRootsAreNotWalked)
{
    // Mounting needs a private mount namespace, so the body runs in a child and the parent only
    // starts it. A non-empty text says why that was not possible.
    if (!cleanup_test::InChildRun()) {
        if (const std::string why = cleanup_test::RunSelfInPrivateMounts("RuleScan.MountsInsideRootsAreNotWalked"); !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    TempDir dir;
    fs::create_directories(dir / "work/mounted");
    WriteFile(dir / "work/plain.tmp", "p");
    ASSERT_EQ(cleanup_test::RunCommand({"mount", "-t", "tmpfs", "tmpfs", (dir / "work/mounted").string()}).exitCode, 0);
    // Written after the mount so that it lies in the tmpfs; written earlier, it would be hidden
    // beneath it.
    WriteFile(dir / "work/mounted/inside.tmp", "i");
    CleaningRule files = Rule("files", {(dir / "work").string()});
    // The file rule must not find inside.tmp, and the folder rule must not offer the mounted
    // folder itself.
    CleaningRule folders = Rule("folders", {(dir / "work").string()});
    folders.itemType = ItemType::Directory;
    const AnalysisReport report = Analyze({files, folders});
    EXPECT_EQ(Relative(report, dir / "work"), std::vector<std::string>{"plain.tmp"})
        << (report.warnings.empty() ? std::string() : report.warnings.front());
    // Has to run before dir goes out of scope, while the folder still has a mount on it. The lazy
    // form detaches it even if it is busy.
    cleanup_test::RunCommand({"umount", "-l", (dir / "work/mounted").string()});
}
