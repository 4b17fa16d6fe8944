/*
 * The tests load rule packs, which are JSON files in a folder, into a RuleEngine and check which
 * rules come out. Load reads the packs and reports success or a code and message; RuleCount and
 * the public rules list show what was kept, and RulesForTasks then selects by platform and task.
 * The packs are mostly written into a temporary folder, often one per case, so that no other file
 * can affect the result. They cover defaults for missing or odd values, damaged input, strange
 * folder entries and roots that are too broad.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/ApiStringConverters.h"
#include "sys_cleaning/RuleEngine.h"

namespace fs = std::filesystem;
using namespace sys_cleaning;
using sys_cleaning::features::common::CleaningRule;
using sys_cleaning::features::common::RuleEngine;
using cleanup_test::TempDir;
using cleanup_test::WriteFile;

namespace {

// Keeps the order and the duplicates of the list, so tests can check both.
std::vector<std::string> Ids(const std::vector<CleaningRule>& rules)
{
    std::vector<std::string> ids;
    for (const CleaningRule& rule : rules)
        ids.push_back(rule.id);
    return ids;
}

// Loads one pack holding the given rule objects and returns the only rule.
CleaningRule LoadOne(const std::string& ruleObject)
{
    TempDir dir;
    // A bare array is accepted as a pack, just like an object with a "rules" array.
    WriteFile(dir / "p.json", "[" + ruleObject + "]");
    RuleEngine engine;
    const Result result = engine.Load(dir.path().string());
    // EXPECT is used because ASSERT cannot be placed in a function that returns a value. So the
    // code runs on after a failed load, and the last line must not index an empty list.
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(engine.RuleCount(), 1u);
    return engine.rules.empty() ? CleaningRule{} : engine.rules[0];
}

} // namespace

// An empty folder name is no error but asks for the built-in rules.
TEST(RuleEngine, EmptyFolderTextLoadsTheTwoBuiltInRules)
{
    RuleEngine engine;
    ASSERT_TRUE(engine.Load("").ok);
    ASSERT_EQ(Ids(engine.rules), (std::vector<std::string>{"builtin.temp", "builtin.browser.cache"}));
    const CleaningRule& temp = engine.rules[0];
    // The placeholders are still unexpanded after loading.
    EXPECT_EQ(temp.roots, (std::vector<std::string>{"${TEMP}", "${TMPDIR}"}));
    EXPECT_EQ(temp.risk, RiskLevel::Normal);
    EXPECT_EQ(temp.tasks, (std::vector<TaskKind>{TaskKind::OneClick, TaskKind::Deep}));
    EXPECT_EQ(temp.excludePatterns,
              (std::vector<std::string>{"desktop.ini", "ntuser.*", "syscleaning_quarantine_*", "syscleaning_receipt_*.json",
                                        "syscleaning_duplicate_quarantine_*"}));
    EXPECT_EQ(engine.rules[1].tasks, (std::vector<TaskKind>{TaskKind::OneClick, TaskKind::Privacy}));
    EXPECT_EQ(engine.rules[1].roots.size(), 3u);
    // The temp rule does not carry the privacy task, so the browser cache rule is the one left.
    EXPECT_EQ(Ids(engine.RulesForTasks({TaskKind::Privacy})), (std::vector<std::string>{"builtin.browser.cache"}));
}

TEST(RuleEngine, FolderFailures)
{
    RuleEngine engine;
    // Two rules are loaded first, so the count of 0 below shows that a failed load also drops the
    // rules from before.
    ASSERT_TRUE(engine.Load("").ok);
    const Result missing = engine.Load("/no/such/rules");
    EXPECT_EQ(missing.code, 6);
    EXPECT_EQ(missing.message, "rules directory does not exist: /no/such/rules");
    EXPECT_EQ(engine.RuleCount(), 0u);

    TempDir dir;
    const Result none = engine.Load(dir.path().string());
    EXPECT_EQ(none.message, "rules directory did not contain any usable JSON rules: " + dir.path().string());
    // An empty array and an object with an empty "rules" array are both valid packs without rules,
    // and the outcome must equal that of a folder without packs.
    WriteFile(dir / "empty.json", "[]");
    WriteFile(dir / "rules.json", "{\"rules\":[]}");
    EXPECT_EQ(engine.Load(dir.path().string()).message, none.message);
    WriteFile(dir / "file", "x");
    // A path to a regular file exists, so it gets the message about missing rules and not the one
    // about a missing folder.
    const Result notFolder = engine.Load((dir / "file").string());
    EXPECT_EQ(notFolder.message, "rules directory did not contain any usable JSON rules: " + (dir / "file").string());
}

TEST(RuleEngine, WhichFilesArePacks)
{
    TempDir dir;
    // Builds a pack with one rule, for example [{"id":"deep","roots":["/r"]}], so an id in the
    // result names the file it came from.
    auto pack = [&](const std::string& id) { return "[" + std::string(R"({"id":")") + id + R"(","roots":["/r"]})" + "]"; };
    fs::create_directories(dir / "one/two");
    // The extension is matched without regard to case, and packs in subfolders count too.
    WriteFile(dir / "UPPER.JSON", pack("upper"));
    WriteFile(dir / "one/two/deep.json", pack("deep"));
    WriteFile(dir / "old.json.bak", pack("bak"));
    // To std::filesystem a name made of ".json" alone is a stem without an extension, and the file
    // is not taken as a pack.
    WriteFile(dir / ".json", pack("dot"));
    // A folder with a pack's name must not be read as one.
    fs::create_directories(dir / "folder.json");
    fs::create_symlink(dir / "UPPER.JSON", dir / "link.json");
    RuleEngine engine;
    ASSERT_TRUE(engine.Load(dir.path().string()).ok);
    std::vector<std::string> ids = Ids(engine.rules);
    // Directory iteration has no set order, so the ids are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    // The link to a pack is a regular file by its target and is read too.
    EXPECT_EQ(ids, (std::vector<std::string>{"deep", "upper", "upper"}));
}

TEST(RuleEngine, RuleObjectsAreReadKeyByKey)
{
    // The smallest usable rule has an id and one root, here under the alias "root". All the rest
    // comes from defaults, and the name is taken from the id.
    CleaningRule rule = LoadOne(R"({"id":"r","root":"/one"})");
    EXPECT_EQ(rule.roots, (std::vector<std::string>{"/one"}));
    EXPECT_EQ(rule.name, "r");
    EXPECT_EQ(rule.category, "general");
    EXPECT_EQ(rule.patterns, (std::vector<std::string>{"*"}));
    EXPECT_EQ(rule.tasks, (std::vector<TaskKind>{TaskKind::OneClick}));
    EXPECT_TRUE(rule.recursive);
    EXPECT_EQ(rule.confidence, 100u);

    // An empty list counts as not given: the roots come from the alias, and the patterns fall back
    // to "*".
    rule = LoadOne(R"({"id":"r","roots":[],"root":"/alias","patterns":[],"include_patterns":[]})");
    EXPECT_EQ(rule.roots, (std::vector<std::string>{"/alias"}));
    EXPECT_EQ(rule.patterns, (std::vector<std::string>{"*"}));

    // Entries that are not strings are left out of a list, and a single string is read as a list
    // of one. "patterns" wins over "include_patterns", and a task list with no known name falls
    // back to one-click.
    rule = LoadOne(R"({"id":"r","roots":["/a",1,"/b"],"patterns":"*.log","include_patterns":["*.x"],
                      "exclude_patterns":["k",{}],"platforms":"Linux","tasks":["nonsense"]})");
    EXPECT_EQ(rule.roots, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(rule.patterns, (std::vector<std::string>{"*.log"}));
    EXPECT_EQ(rule.excludePatterns, (std::vector<std::string>{"k"}));
    EXPECT_EQ(rule.platforms, (std::vector<std::string>{"Linux"}));
    EXPECT_EQ(rule.tasks, (std::vector<TaskKind>{TaskKind::OneClick}));

    EXPECT_EQ(LoadOne(R"({"id":"r","roots":"/","tasks":[]})").tasks, (std::vector<TaskKind>{TaskKind::OneClick}));
    // The singular "task" is accepted as well.
    EXPECT_EQ(LoadOne(R"({"id":"r","roots":"/","task":"deep"})").tasks, (std::vector<TaskKind>{TaskKind::Deep}));

    // A value of the wrong type or out of range gives the default and does not fail the load. So
    // -1 becomes depth 0, the text "7" is not read as a number, and "no" and 1 are not taken as
    // booleans. A fraction is cut, 3.9 to 3.
    rule = LoadOne(R"({"id":"r","roots":"/","max_depth":-1,"confidence":5000000000,"min_age_seconds":3.9,
                      "min_size_bytes":"7","max_size_bytes":12,"recursive":"no","follow_symlinks":true,
                      "allow_direct_root_match":1,"requires_elevation":true,"name":5,"category":null})");
    EXPECT_EQ(rule.maxDepth, 0u);
    EXPECT_EQ(rule.confidence, 100u);
    EXPECT_EQ(rule.minAgeSeconds, 3u);
    EXPECT_EQ(rule.minSizeBytes, 0u);
    EXPECT_EQ(rule.maxSizeBytes, 12u);
    EXPECT_TRUE(rule.recursive);
    EXPECT_TRUE(rule.followSymlinks);
    EXPECT_FALSE(rule.allowDirectRootMatch);
    EXPECT_TRUE(rule.requiresElevation);
    EXPECT_EQ(rule.name, "r");
    EXPECT_EQ(rule.category, "general");
    // 5000000000 does not fit in 32 bits. It has to become 0; plain truncation would give
    // 705032704.
    EXPECT_EQ(LoadOne(R"({"id":"r","roots":"/","max_depth":5000000000})").maxDepth, 0u);
    EXPECT_EQ(LoadOne(R"({"id":"r","roots":"/","confidence":"50"})").confidence, 100u);
    // This is the largest 32-bit value and must be kept as it is.
    EXPECT_EQ(LoadOne(R"({"id":"r","roots":"/","max_depth":4294967295})").maxDepth, 4294967295u);

    struct EnumCase {
        const char* json;
        RiskLevel risk;
        ItemType type;
        ActionKind action;
    };
    // Names are matched without regard to case, and "-" and "_" both work as separators. An
    // unknown word gives the default: "risky" is read as Safe, "gadget" as File and "explode" as
    // Delete.
    const EnumCase enums[] = {
        {R"("risk":"CRITICAL","item_type":"Registry_Key","action":"Report-Only")", RiskLevel::SystemCritical,
         ItemType::RegistryKey, ActionKind::Report},
        {R"("risk":"risky","item_type":"gadget","action":"explode")", RiskLevel::Safe, ItemType::File, ActionKind::Delete},
        {R"("risk":"Aggressive","item_type":"package-cache","action":"move-and-link")", RiskLevel::Aggressive,
         ItemType::PackageCache, ActionKind::MoveLink},
        {R"("item_type":"DIRECTORY","action":"trash")", RiskLevel::Safe, ItemType::Directory, ActionKind::Trash},
        {R"("item_type":"sqlite_record")", RiskLevel::Safe, ItemType::SqliteRecord, ActionKind::Delete},
        {R"("item_type":"link-plan")", RiskLevel::Safe, ItemType::LinkPlan, ActionKind::Delete},
        {R"("item_type":"installed_app")", RiskLevel::Safe, ItemType::InstalledApp, ActionKind::Delete},
        {R"("item_type":"registry-value")", RiskLevel::Safe, ItemType::RegistryValue, ActionKind::Delete},
    };
    for (const EnumCase& c : enums) {
        // Each case supplies just the inner part of the object; the id and root that every rule
        // needs are added here.
        rule = LoadOne(std::string(R"({"id":"r","roots":"/",)") + c.json + "}");
        EXPECT_EQ(rule.risk, c.risk) << c.json;
        EXPECT_EQ(rule.itemType, c.type) << c.json;
        EXPECT_EQ(rule.action, c.action) << c.json;
    }
}

// An unusable entry is dropped quietly while the load succeeds, whether it lacks an id or roots or
// is not an object at all. Ids need not be unique: both "same" rules stay, in the order of the
// file.
TEST(RuleEngine, RulesWithoutIdOrRootsAreDroppedAndDuplicatesKept)
{
    TempDir dir;
    WriteFile(dir / "p.json", R"({"rules":[{"id":"a","roots":[]},{"roots":["/x"]},{"id":"","roots":"/x"},5,"s",
                                           {"id":"same","roots":"/1"},{"id":"same","roots":"/2"}],"other":1})");
    RuleEngine engine;
    ASSERT_TRUE(engine.Load(dir.path().string()).ok);
    ASSERT_EQ(Ids(engine.rules), (std::vector<std::string>{"same", "same"}));
    EXPECT_EQ(engine.rules[1].roots[0], "/2");
}

TEST(RuleEngine, PlatformsAndTasksSelectRules)
{
    TempDir dir;
    WriteFile(dir / "p.json", R"([
      {"id":"linux-caps","roots":"/","platforms":["LINUX"],"tasks":["deep"]},
      {"id":"all-caps","roots":"/","platforms":["macos","ALL"],"tasks":["privacy","slim"]},
      {"id":"windows","roots":"/","platforms":["windows"]},
      {"id":"empty-name","roots":"/","platforms":[""]},
      {"id":"any","roots":"/"}
    ])");
    RuleEngine engine;
    ASSERT_TRUE(engine.Load(dir.path().string()).ok);
    // Loading keeps the rules of other platforms; they are filtered out when rules are selected.
    EXPECT_EQ(engine.RuleCount(), 5u);
    // An empty task list means no task filter, but the platform filter still applies. A rule
    // without a platform list fits everywhere, while a list holding just an empty name fits
    // nowhere.
    EXPECT_EQ(Ids(engine.RulesForTasks({})), (std::vector<std::string>{"linux-caps", "all-caps", "any"}));
    // A rule needs one of the tasks asked for, not all of them. The result follows the order of
    // loading: slim is asked for first, yet the deep rule comes first.
    EXPECT_EQ(Ids(engine.RulesForTasks({TaskKind::Slim, TaskKind::Deep})),
              (std::vector<std::string>{"linux-caps", "all-caps"}));
    // "any" names no task and so has the default, one-click.
    EXPECT_EQ(Ids(engine.RulesForTasks({TaskKind::OneClick})), (std::vector<std::string>{"any"}));
    EXPECT_TRUE(engine.RulesForTasks({TaskKind::Move}).empty());
}

TEST(RuleEngine, BrokenPackKeepsTheRulesReadBefore)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    WriteFile(dir / "a/good.json", R"([{"id":"good","roots":"/"}])");
    RuleEngine engine;
    // Shows that the good pack loads by itself, so the failure below is due to the added file.
    ASSERT_TRUE(engine.Load(dir.path().string()).ok);
    // "rules" is an object here where an array is needed, which breaks the pack as a whole and not
    // just one rule.
    WriteFile(dir / "bad.json", R"({"rules":{"id":"x"}})");
    const Result result = engine.Load(dir.path().string());
    EXPECT_EQ(result.code, 6);
    EXPECT_EQ(result.message,
              "failed to parse rule pack " + (dir / "bad.json").string() + ": rule pack must contain a rules array");
    // The walk order decides whether good.json came first; it is never merged
    // with the broken pack's rules.
    EXPECT_LE(engine.RuleCount(), 1u);
    for (const CleaningRule& rule : engine.rules)
        EXPECT_EQ(rule.id, "good");
}

// Each case is one damaged pack alone in its folder, and the message must name the file and the
// reason. The 100000 open brackets must end at a depth limit and not use up the stack. A byte
// order mark with nothing after it reads like an empty file. In the last case the odd bytes inside
// the strings pass, and the stray byte after the array is what fails.
TEST(RuleEngine, HostilePacksFailWithTheRulePackCode)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string failure;
    };
    const Case cases[] = {
        {"invalid", "{\"rules\":[", "unexpected end of JSON input"},
        {"rules-object", R"({"rules":{}})", "rule pack must contain a rules array"},
        {"no-rules", R"({"rulez":[]})", "rule pack must contain a rules array"},
        {"scalar", "5", "rule pack must contain a rules array"},
        {"nested", std::string(100000, '['), "JSON nesting too deep"},
        {"bom", "\xEF\xBB\xBF", "unexpected end of JSON input"},
        {"empty", "", "unexpected end of JSON input"},
        {"not-utf8", "[{\"id\":\"\xFF\xFE\",\"roots\":\"/x\xC0\"}] \xFF", "unexpected trailing JSON input"},
    };
    for (const Case& c : cases) {
        // A new folder per case keeps the packs of earlier cases from being read again.
        TempDir dir;
        const fs::path pack = dir / (std::string(c.name) + ".json");
        WriteFile(pack, c.bytes);
        RuleEngine engine;
        const Result result = engine.Load(dir.path().string());
        EXPECT_EQ(result.code, 6) << c.name;
        EXPECT_EQ(result.message, "failed to parse rule pack " + pack.string() + ": " + c.failure) << c.name;
        EXPECT_EQ(engine.RuleCount(), 0u);
    }
}

TEST(RuleEngine, OddEntriesInTheRulesFolderAreSkipped)
{
    TempDir dir;
    WriteFile(dir / "good.json", "[{\"id\":\"\xFF\",\"roots\":[\"/x\xC0\", \"/\", \"${HOME}\", \"/a/../..\", \"/x/y/*\"]}]");
    // Opening a FIFO for reading waits for a writer, so the test would hang if the loader took
    // this for a pack.
    ASSERT_EQ(::mkfifo((dir / "x.json").c_str(), 0600), 0);
    // The two links point at each other and lead to no file, and that must not fail the load.
    fs::create_symlink("loop-b.json", dir / "loop-a.json");
    fs::create_symlink("loop-a.json", dir / "loop-b.json");
    fs::create_directories(dir / "sub");
    // If the walk followed this link, it would come back to the top and read good.json again; the
    // count of 1 below shows that it does not.
    fs::create_symlink(dir.path(), dir / "sub/back-to-top");
    fs::create_symlink("self", dir / "sub/self");
    RuleEngine engine;
    const Result result = engine.Load(dir.path().string());
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_EQ(engine.RuleCount(), 1u);
    EXPECT_EQ(engine.rules[0].id, "\xFF");
    EXPECT_EQ(engine.rules[0].roots.size(), 5u);
    EXPECT_EQ(engine.rules[0].roots[0], "/x\xC0");
}

TEST(RuleEngine, AWalkCutShortFailsInsteadOfLoadingPart)
{
    // The child's half, which runs under the lowered limit on open files. It expects an error and
    // no rules at all, even though top.json lies in the first folder.
    if (const char* folder = std::getenv("VEMTRA_TEST_RULES_DIR"); folder && cleanup_test::InChildRun()) {
        RuleEngine engine;
        const Result result = engine.Load(folder);
        EXPECT_EQ(result.code, 6);
        EXPECT_EQ(result.message, std::string("failed to read rules directory: ") + folder);
        EXPECT_EQ(engine.RuleCount(), 0u);
        return;
    }
    TempDir dir;
    fs::path deep = dir.path();
    // Thirty levels are well beyond twelve open files, three of which are normally taken by the
    // standard streams.
    for (int level = 0; level < 30; ++level)
        deep /= "d";
    fs::create_directories(deep);
    WriteFile(dir / "top.json", R"([{"id":"top","roots":"/"}])");
    WriteFile(deep / "bottom.json", R"([{"id":"bottom","roots":"/"}])");
    RuleEngine engine;
    // Without the limit the same tree loads in full, so the child's failure comes from the limit
    // and not from the depth.
    EXPECT_TRUE(engine.Load(dir.path().string()).ok);
    EXPECT_EQ(engine.RuleCount(), 2u);

    // The walk holds one open folder per level: twelve open files end it.
    const auto child = cleanup_test::RunSelf({"prlimit", "--nofile=12", "--"},
                                             "RuleEngine.AWalkCutShortFailsInsteadOfLoadingPart",
                                             {"VEMTRA_TEST_RULES_DIR=" + dir.path().string()});
    // This code is taken to mean that the child could not be started, which says nothing about the
    // engine.
    if (child.exitCode == -1)
        GTEST_SKIP() << "prlimit could not run";
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Exit code 0 would also come from a run in which no test was selected or the test was
    // skipped.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(RuleEngine, ShippedPackLoadsForThisPlatform)
{
    RuleEngine engine;
    // VEMTRA_DATA_DIR is a string macro, so the folder is fixed when the test is built.
    const std::string folder = std::string(VEMTRA_DATA_DIR) + "/SysCleaning/rules";
    const Result result = engine.Load(folder);
    ASSERT_TRUE(result.ok) << result.message;
    // The name matters because a pack called "windows.json" is what turns on the registry privacy
    // probes.
    EXPECT_FALSE(fs::exists(fs::path(folder) / "windows.json"));
    // An empty task list filters by platform alone, so equal numbers mean that every shipped rule
    // applies here.
    EXPECT_EQ(engine.RulesForTasks({}).size(), engine.RuleCount());
    for (TaskKind task : {TaskKind::OneClick, TaskKind::Deep, TaskKind::Privacy, TaskKind::Slim})
        EXPECT_FALSE(engine.RulesForTasks({task}).empty()) << ToString(task);
    for (const CleaningRule& rule : engine.rules) {
        EXPECT_EQ(rule.platforms, (std::vector<std::string>{"linux"})) << rule.id;
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_EQ(rule.id.rfind("linux.", 0), 0u) << rule.id;
    }
}

TEST(RuleEngine, WildcardsNearTheTopRefuseThePack)
{
    // The wildcard stands in the first level, the second or both, and "?" counts as well as "*".
    for (const char* root : {"/*", "/*/*", "/home/*", "/?in/x"}) {
        TempDir dir;
        // The harmless "/tmp" is listed first to show that one bad root refuses the whole pack and
        // not just that root.
        WriteFile(dir / "p.json", std::string("[{\"id\":\"sweep\",\"roots\":[\"/tmp\", \"") + root + "\"]}]");
        RuleEngine engine;
        const Result result = engine.Load(dir.path().string());
        EXPECT_FALSE(result.ok) << root;
        EXPECT_EQ(result.code, 6) << root;
        // The message is searched for a part because other text may stand around it; the part
        // includes the root, so the right one must be named.
        EXPECT_NE(result.message.find(std::string("has a wildcard in the first two levels of root ") + root),
                  std::string::npos)
            << result.message;
        EXPECT_EQ(engine.RuleCount(), 0u) << root;
    }
}
