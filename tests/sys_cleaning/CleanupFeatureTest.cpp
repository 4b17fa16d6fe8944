/*
 * Runs the cleanup features against a small rule pack in a temporary folder and checks which
 * targets reach the plan. Most of the tests build a RuleTree, hand its rules folder to Analyze
 * through AnalyzeOptions and reduce the resulting targets to a set of rule ids. The privacy test
 * needs no files, since it only compares the native rule list with the registry probes behind it.
 * The last test goes through the factory's objects, which hold their own rules between calls, and
 * carries a plan on into Clean.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/DeepCleanupFeature.h"
#include "sys_cleaning/OneClickCleanupFeature.h"
#include "sys_cleaning/PrivacyTraceCleanupFeature.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace cleanup_feature_test {
namespace {

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features;
using sys_cleaning::features::common::CleanupEngine;
using cleanup_test::TempDir;

namespace {

// Builds one folder per rule, named after the rule id and holding a single 4-byte x.tmp, plus a
// rules folder with one JSON pack. Tests can therefore tell from an id both which file is at stake
// and how many bytes it adds. The folders live as long as the TempDir member, so the tree must
// outlive the scans that use it.
struct RuleTree {
    TempDir dir;
    RuleTree()
    {
        const char* const rules[][3] = {{"safe.del", "safe", "delete"},
                                        {"agg.del", "aggressive", "delete"},
                                        {"agg.rep", "aggressive", "report"},
                                        {"crit.tool", "system-critical", "system-tool"},
                                        {"crit.del", "system-critical", "delete"}};
        std::string pack = "[";
        for (const auto& rule : rules) {
            const fs::path root = dir / rule[0];
            fs::create_directories(root);
            cleanup_test::WriteFile(root / "x.tmp", "1234");
            // The pack starts as "[", so a length above 1 means an entry is already there and a
            // comma is due.
            if (pack.size() > 1)
                pack += ",";
            // The root goes into the JSON text without escaping, so the temporary path must hold
            // no quote or backslash.
            pack += std::string("{\"id\":\"") + rule[0] + "\",\"roots\":\"" + root.string() +
                    "\",\"patterns\":\"*.tmp\",\"risk\":\"" + rule[1] + "\",\"action\":\"" + rule[2] +
                    "\",\"tasks\":[\"one-click\",\"deep\"]}";
        }
        fs::create_directories(dir / "rules");
        cleanup_test::WriteFile(dir / "rules/p.json", pack + "]");
    }
    std::string Rules() const { return (dir / "rules").string(); }
};

// Reduces targets to their distinct rule ids, so comparisons ignore the order of the targets and
// how many a rule yields.
std::set<std::string> RuleIds(const std::vector<CleanTarget>& targets)
{
    std::set<std::string> ids;
    for (const CleanTarget& target : targets)
        ids.insert(target.ruleId);
    return ids;
}

} // namespace

TEST(CleanupFeatures, OneClickKeepsWhatTheRiskChoiceAdmits)
{
    RuleTree tree;
    struct Case {
        bool aggressive;
        bool critical;
        std::set<std::string> kept;
    };
    // The flags only matter for the delete rules: agg.del needs the first and crit.del the second.
    // agg.rep and crit.tool carry the same risks but report or call a system tool, so they stay in
    // all four rows.
    const Case cases[] = {
        {false, false, {"safe.del", "agg.rep", "crit.tool"}},
        {true, false, {"safe.del", "agg.del", "agg.rep", "crit.tool"}},
        {false, true, {"safe.del", "agg.rep", "crit.tool", "crit.del"}},
        {true, true, {"safe.del", "agg.del", "agg.rep", "crit.tool", "crit.del"}},
    };
    for (const Case& c : cases) {
        AnalyzeOptions options;
        options.rulesDirectory = tree.Rules();
        options.includeAggressive = c.aggressive;
        options.includeSystemCritical = c.critical;
        options.tasks = {TaskKind::Privacy}; // ignored: the feature's own task counts
        std::set<std::string> updated;
        std::set<std::string> announced;
        // The callback fills both sets by reference. announced takes the id of an update even when
        // it has no targets, while updated takes only ids that still have some, so the two show
        // filtering apart from silence.
        options.onRuleUpdate = [&](const RuleScanUpdate& update) {
            announced.insert(update.ruleId);
            for (const std::string& id : RuleIds(update.Targets()))
                updated.insert(id);
        };
        // A fresh engine per case makes each run load the rules itself and keeps the cases
        // independent.
        CleanupEngine engine;
        const AnalysisReport report = OneClickCleanupFeature().Analyze(engine, options, nullptr);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(RuleIds(report.plan.targets), c.kept);
        EXPECT_EQ(updated, c.kept);
        EXPECT_EQ(announced.size(), 5u); // every rule's updates reach the caller, emptied or not
        // Each kept rule brings one 4-byte file, so the first case expects 3 * 4 = 12 bytes and
        // the last 5 * 4 = 20. A total still counting filtered targets would be 20 in each case.
        EXPECT_EQ(report.plan.totalBytes, 4u * c.kept.size());
        EXPECT_EQ(engine.RulesDirectory(), tree.Rules());
    }
}

TEST(CleanupFeatures, CancelledOneClickScanIsFilteredToo)
{
    RuleTree tree;
    struct Cancel : IProgress {
        bool OnProgress(const Progress&) override { return true; }
        // The first three polls answer false and the fourth true, so the scan may start before it
        // is told to stop. The counter is mutable because the interface makes this method const.
        bool IsCancelled() const override { return ++polls > 3; }
        mutable int polls = 0;
    } cancel;
    AnalyzeOptions options;
    options.rulesDirectory = tree.Rules();
    CleanupEngine engine;
    const AnalysisReport report = OneClickCleanupFeature().Analyze(engine, options, &cancel);
    // How far the scan gets before the stop is left open, so the check is made on whatever targets
    // are in the plan, not on a fixed set.
    for (const CleanTarget& target : report.plan.targets)
        EXPECT_TRUE(RiskChoiceAdmits(options, target)) << target.ruleId;
}

TEST(CleanupFeatures, DeepScansOnlyDeepRulesAndEngineLoadsOnce)
{
    RuleTree tree;
    AnalyzeOptions options;
    options.rulesDirectory = tree.Rules();
    options.tasks = {TaskKind::OneClick, TaskKind::Privacy};
    CleanupEngine engine;
    EXPECT_EQ(engine.RulesDirectory(), "");
    const AnalysisReport report = DeepCleanupFeature().Analyze(engine, options, nullptr);
    EXPECT_EQ(RuleIds(report.plan.targets).count("safe.del"), 1u);
    // The feature must not write its own task into the caller's options, so both entries are still
    // there after the scan.
    EXPECT_EQ(options.tasks.size(), 2u);

    // A second engine is needed because the first has already loaded its rules. A failed load
    // gives code 6, an empty plan and an engine that still names no rules directory.
    CleanupEngine missing;
    options.rulesDirectory = (tree.dir / "none").string();
    const AnalysisReport failed = DeepCleanupFeature().Analyze(missing, options, nullptr);
    EXPECT_EQ(failed.result.code, 6);
    EXPECT_TRUE(failed.plan.targets.empty());
    EXPECT_EQ(missing.RulesDirectory(), "");
}

TEST(CleanupFeatures, PrivacyNativeRules)
{
    const std::vector<RegistryProbe> probes = PrivacyProbes();
    const std::vector<features::common::CleaningRule> rules = PrivacyTraceCleanupFeature::NativeRules();
    ASSERT_EQ(probes.size(), 21u);
    ASSERT_EQ(rules.size(), 22u);
    std::set<std::string> ids;
    int reported = 0;
    // The first 21 rules line up with the probes by index, and the clipboard rule comes last
    // without a probe. Inserting or moving a probe shifts the indexes used below.
    for (size_t i = 0; i < rules.size(); ++i) {
        const features::common::CleaningRule& rule = rules[i];
        ids.insert(rule.id);
        EXPECT_EQ(rule.id.rfind("windows.privacy.", 0), 0u) << rule.id;
        EXPECT_EQ(rule.tasks, (std::vector<TaskKind>{TaskKind::Privacy}));
        EXPECT_EQ(rule.confidence, 100u);
        EXPECT_FALSE(rule.requiresElevation);
        EXPECT_EQ(rule.itemType, ItemType::File);
        ASSERT_EQ(rule.roots.size(), 1u);
        if (i < probes.size()) {
            EXPECT_EQ(rule.roots[0], probes[i].hiveName + "\\" + probes[i].keyPath);
            // Probe 4 is the only one under HKLM and the only one that asks for elevation, yet its
            // rule, like the others, has requiresElevation false.
            EXPECT_EQ(rule.roots[0].rfind(i == 4 ? "HKLM\\" : "HKCU\\", 0), 0u) << rule.roots[0];
            EXPECT_EQ(probes[i].requiresElevation, i == 4);
            const bool report = probes[i].action == ActionKind::Report;
            reported += report;
            // For probes, Report, Aggressive risk and a non-empty note go together: either all
            // three hold or none does.
            EXPECT_EQ(report, probes[i].risk == RiskLevel::Aggressive);
            EXPECT_EQ(report, !probes[i].note.empty());
            EXPECT_FALSE(probes[i].recurseSubkeys && probes[i].subkeysAsItems);
        }
    }
    EXPECT_EQ(ids.size(), 22u);
    // Counts probes only. The clipboard rule also reports but has no probe, and it pairs Report
    // with Safe risk, unlike the probes.
    EXPECT_EQ(reported, 4);
    EXPECT_EQ(rules[2].roots[0], "HKCU\\Software\\Microsoft\\Internet Explorer\\TypedURLs");
    EXPECT_EQ(rules[0].name, "远程桌面连接记录");
    EXPECT_EQ(probes[13].note, "删除后通常需要重启 Explorer 才能完全生效，默认仅报告。");
    EXPECT_EQ(rules.back().id, "windows.privacy.clipboard");
    EXPECT_EQ(rules.back().roots[0], "clipboard://current");
    EXPECT_EQ(rules.back().action, ActionKind::Report);
    EXPECT_EQ(rules.back().risk, RiskLevel::Safe);
}

TEST(CleanupFeatures, FactoryObjectsForwardAndKeepTheirOwnRules)
{
    RuleTree tree;
    const auto factory = CreateSysCleaningFactory();
    const auto first = factory->CreateOneClickCleanup();
    const auto second = factory->CreateOneClickCleanup();
    ASSERT_TRUE(first->LoadRules(tree.Rules()).ok);
    AnalyzeOptions options;
    options.rulesDirectory = (tree.dir / "none").string();
    // The first object keeps its loaded rules; the second has none and fails to load.
    const AnalysisReport loaded = first->Analyze(options, nullptr);
    EXPECT_TRUE(loaded.result.ok);
    // No risk flag is set here, so this is the same set as the first row of the one-click table.
    EXPECT_EQ(RuleIds(loaded.plan.targets), (std::set<std::string>{"safe.del", "agg.rep", "crit.tool"}));
    EXPECT_EQ(second->Analyze(options, nullptr).result.code, 6);

    const auto deep = factory->CreateDeepCleanup();
    ASSERT_TRUE(deep->LoadRules(tree.Rules()).ok);
    // Deep gets the same pack and options as one-click but leaves out agg.rep and crit.tool as
    // well, so here the risk alone decides, whatever the action.
    EXPECT_EQ(RuleIds(deep->Analyze(options, nullptr).plan.targets), (std::set<std::string>{"safe.del"})); // the scan's own risk gate

    CleanOptions cleanOptions;
    // An explicit receipt path keeps the receipt inside the temporary tree.
    cleanOptions.receiptPath = (tree.dir / "r.json").string();
    CleanPlan plan = loaded.plan;
    const CleanReceipt receipt = first->Clean(plan, cleanOptions, nullptr);
    // The receipt has one item per planned target, three here, including the one that is only
    // reported.
    EXPECT_EQ(receipt.items.size(), plan.targets.size());
    EXPECT_FALSE(fs::exists(tree.dir / "safe.del/x.tmp"));
    // agg.del was filtered out of the plan, so cleaning must leave its file in place.
    EXPECT_TRUE(fs::exists(tree.dir / "agg.del/x.tmp"));
    EXPECT_FALSE(factory->CreateDiskAnalysis()->Analyze({}, nullptr).result.ok);
}

} // namespace
} // namespace cleanup_feature_test
