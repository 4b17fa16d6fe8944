/*
 * Checks how the slimming feature turns a fixed, ordered table of 21 probes into an analysis
 * report. The catalogue tests run no analysis: they check the paths built from SystemRoot,
 * SystemDrive and ProgramData, and the label, key and advice chosen for a rule id. The analysis
 * tests build a SlimFixture, which points those variables at temporary folders and writes a rule
 * pack, then run Analyze and read the plan. A Recorder keeps the progress calls and can cancel the
 * run. Many expectations use probe positions, so reordering the table breaks them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SystemSlimmingFeature.h"

namespace system_slimming_test {
namespace {

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;

namespace {

// Passing std::nullopt leaves a variable unset. The overrides belong to the object, so a test that
// needs several environments opens a block for each, and a SlimFixture holds its own as long as it
// lives.
struct SlimEnv {
    ScopedEnv root, drive, data;
    SlimEnv(const std::optional<std::string>& systemRoot, const std::optional<std::string>& systemDrive,
            const std::optional<std::string>& programData)
        : root("SystemRoot", systemRoot), drive("SystemDrive", systemDrive), data("ProgramData", programData)
    {
    }
};

class Recorder : public IProgress {
public:
    size_t cancelAtCall = 0; // counts the probe calls only
    size_t probeCalls = 0;
    std::vector<Progress> calls;
    bool OnProgress(const Progress& progress) override
    {
        calls.push_back(progress);
        probeCalls += progress.stage == "scan-slim-probes";
        return true;
    }
    // With cancelAtCall at 0 the run is never cancelled. With 5 the answer turns true once the
    // fifth probe call has been recorded and stays true, because the count only grows.
    bool IsCancelled() const override { return cancelAtCall && probeCalls >= cancelAtCall; }
};

// Fixture folders stand in for the Windows folder, the system drive and the
// program data folder; the rules folder holds "windows.json" and whatever
// slim rules a test adds.
struct SlimFixture {
    // dir has to stay declared before env: members are initialised in this order, and env builds
    // its paths from dir.
    TempDir dir;
    SlimEnv env{(dir / "win").string(), (dir / "drive").string(), (dir / "data").string()};
    features::common::CleanupEngine engine;

    explicit SlimFixture(const std::string& extraRules = {})
    {
        for (const char* folder : {"win", "drive", "data", "rules"})
            fs::create_directories(dir / folder);
        // The root of this rule is a folder that is never created, so the pack loads but adds no
        // target of its own. What the plan holds then comes from the probes or from rules a test
        // adds.
        std::string rules = R"({"id":"w.rule","roots":")" + (dir / "none").string() +
                            R"(","tasks":["slim"],"platforms":["windows"]})";
        if (!extraRules.empty())
            rules += "," + extraRules;
        cleanup_test::WriteFile(dir / "rules/windows.json", "{\"rules\":[" + rules + "]}");
    }
    AnalysisReport Analyze(AnalyzeOptions options = {}, IProgress* progress = nullptr)
    {
        options.rulesDirectory = (dir / "rules").string();
        return SystemSlimmingFeature().Analyze(engine, options, progress);
    }
};

std::map<std::string, CleanTarget> ById(const AnalysisReport& report)
{
    std::map<std::string, CleanTarget> items;
    // Two targets with one rule id would collapse into the later one, so a test that compares the
    // size of this map counts distinct ids, not targets.
    for (const CleanTarget& target : report.plan.targets)
        items[target.ruleId] = target;
    return items;
}

} // namespace

TEST(SlimmingCatalogue, PathsFollowTheEnvironment)
{
    {
        const SlimEnv env("C:\\Windows", "C:", "C:\\ProgramData");
        const std::vector<WindowsSlimProbe> probes = SlimProbes('\\');
        ASSERT_EQ(probes.size(), 21u);
        EXPECT_EQ(probes[0].path, "C:\\Windows\\WinSxS");
        // The separator given to SlimProbes goes between the root and the first part; the slash
        // inside the probe's own relative path is kept, which gives the mixed form here.
        EXPECT_EQ(probes[1].path, "C:\\Windows\\WinSxS/Temp");
        EXPECT_EQ(probes[11].path, "C:\\hiberfil.sys");
        EXPECT_EQ(probes[20].path, "C:\\ProgramData\\NVIDIA Corporation/Downloader");
        EXPECT_TRUE(probes[0].skipSizeMeasurement);
        EXPECT_EQ(probes[0].action, ActionKind::SystemTool);
        EXPECT_EQ(probes[11].itemType, ItemType::File);
    }
    {
        const SlimEnv env("C:\\Windows", std::nullopt, "C:\\ProgramData");
        const std::vector<WindowsSlimProbe> probes = SlimProbes('\\');
        for (size_t i = 0; i < probes.size(); ++i) {
            // The set holds 1-based probe numbers, hence i + 1: hiberfil.sys at index 11 is number
            // 12 and must lose its path without SystemDrive, while index 20 is number 21, hangs on
            // ProgramData and must keep it.
            const bool onDrive = std::set<size_t>{3, 4, 5, 6, 9, 10, 11, 12, 19, 20}.count(i + 1) > 0;
            EXPECT_EQ(probes[i].path.empty(), onDrive) << probes[i].id;
        }
    }
    {
        // Linux: unset variables leave every probe empty; set, "/" joins.
        const SlimEnv env(std::nullopt, "/mnt/c", std::nullopt);
        const std::vector<WindowsSlimProbe> probes = SlimProbes();
        EXPECT_TRUE(probes[0].path.empty());
        EXPECT_EQ(probes[11].path, "/mnt/c/hiberfil.sys");
    }
    // An empty root gives an empty path and not "x" or "/x", so a missing variable cannot turn a
    // probe into a path somewhere else.
    EXPECT_EQ(JoinPath("", "x"), "");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/\xff\xfe", "\xc3"), "/\xff\xfe/\xc3"); // bytes, never a conversion error
}

TEST(SlimmingCatalogue, GuidanceAndRules)
{
    const SlimEnv env(std::nullopt, std::nullopt, std::nullopt);
    const std::string defaultAdvice = "此项由系统或安装器管理，不能把目录占用直接视为可释放空间。";
    struct Case {
        std::string id;
        std::string label;
        std::string key;
        std::string advicePrefix; // empty: the default advice
    };
    // pack.ime.other gets the language label and key although it is no windows.slim id, yet keeps
    // the default advice, while windows.slim.ime.kr has its own. The last two rows cover an empty
    // id and one that is not valid UTF-8.
    const Case cases[] = {
        {"windows.slim.ime.kr", "按需卸载语言", "language", "未使用的语言请通过 Windows 语言设置卸载；"},
        {"pack.ime.other", "按需卸载语言", "language", ""},
        {"windows.slim.hibernate", "保留休眠功能", "", "由 Windows 管理"},
        {"windows.slim.component.store.tool", "系统工具处理", "disk-cleanup", "组件存储包含"},
        {"windows.slim.component.backup", "系统工具处理", "disk-cleanup", "属于组件存储"},
        {"windows.slim.winsxs.temp", "系统工具处理", "disk-cleanup", "组件存储内部临时区"},
        {"windows.slim.sysreset", "确认后系统处理", "storage", "系统重置产生的记录"},
        {"windows.update.cleanup", "可清理候选", "", "仅清理符合规则"},
        {"windows.slim.wallpaper", "建议保留", "", "建议保留。"},
        {"", "建议保留", "", ""},
        {"\xff\xfe.ime.", "按需卸载语言", "language", ""},
    };
    for (const Case& c : cases) {
        const SlimGuidance guidance = SystemSlimmingFeature::GuidanceForRule(c.id);
        EXPECT_EQ(guidance.label, c.label) << c.id;
        EXPECT_EQ(guidance.handlingKey, c.key) << c.id;
        // An empty prefix asks for the whole default text; otherwise rfind with position 0 is a
        // starts-with test, so the rest of the advice can be reworded freely.
        if (c.advicePrefix.empty())
            EXPECT_EQ(guidance.advice, defaultAdvice) << c.id;
        else
            EXPECT_EQ(guidance.advice.rfind(c.advicePrefix, 0), 0u) << c.id << ": " << guidance.advice;
    }

    const std::vector<features::common::CleaningRule> rules = SystemSlimmingFeature::NativeRules();
    ASSERT_EQ(rules.size(), 21u);
    for (size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].action, i == 0 ? ActionKind::SystemTool : ActionKind::Report);
        EXPECT_EQ(rules[i].confidence, 100u);
        EXPECT_EQ(rules[i].itemType, ItemType::File);
        EXPECT_EQ(rules[i].tasks, std::vector<TaskKind>{TaskKind::Slim});
        EXPECT_EQ(rules[i].roots, std::vector<std::string>{""});
    }
}

// A slimming rule of the shipped packs that the tool cleans itself is offered
// as a candidate, and its words say it can be freed; the words that a place
// is the system's and not simply freed belong to what is only reported.
TEST(SlimmingCatalogue, WhatTheToolCleansIsNeverCalledNotFreeable)
{
    features::common::RuleEngine engine;
    ASSERT_TRUE(engine.Load(VEMTRA_SOURCE_DIR "/data/SysCleaning/rules").ok);
    const SlimGuidance fallback = SystemSlimmingFeature::GuidanceForRule("");
    int cleaned = 0;
    for (const auto& rule : engine.RulesForTasks({TaskKind::Slim})) {
        if (rule.action != ActionKind::Delete && rule.action != ActionKind::Trash)
            continue;
        ++cleaned;
        const SlimGuidance guidance = SystemSlimmingFeature::GuidanceForRule(rule.id);
        EXPECT_EQ(guidance.label, "可清理候选") << rule.id;
        EXPECT_NE(guidance.advice, fallback.advice) << rule.id;
    }
    // Without this count the loop would pass even if the packs held no rule that deletes or
    // trashes.
    EXPECT_GE(cleaned, 1) << "the downloaded package files";
}

TEST(SlimmingAnalysis, MeasuresEachPlaceOnceWithoutFollowingLinks)
{
    SlimFixture fixture;
    const fs::path drive = fixture.dir / "drive";
    fs::create_directories(fixture.dir / "win/WinSxS");
    // These 4096 bytes must not show up in any figure: the store is expected with size 0 and
    // sizeKnown false, because its size is not measured at all.
    cleanup_test::WriteFile(fixture.dir / "win/WinSxS/big", std::string(4096, 'x'));
    fs::create_directories(drive / "Windows.old/sub");
    cleanup_test::WriteFile(drive / "Windows.old/one-mebibyte", std::string(1048576, 'x'));
    // One file under two names: it has to count once, 1048576 bytes and not 2097152.
    fs::create_hard_link(drive / "Windows.old/one-mebibyte", drive / "Windows.old/sub/same-file");
    fs::create_directories(drive / "ESD");
    fs::create_directories(drive / "$WINDOWS.~BT");
    cleanup_test::WriteFile(drive / "$WINDOWS.~BT/\xfe-not-utf8", "12345");
    // Following this link would add the mebibyte of Windows.old to the folder, which is expected
    // to count 5 bytes, those of the oddly named file, and to be marked partial.
    fs::create_directory_symlink(drive / "Windows.old", drive / "$WINDOWS.~BT/linked");
    cleanup_test::WriteFile(drive / "hiberfil.sys", std::string(100, 'h'));
    fs::create_directories(drive / "\xff-not-utf8");
    fs::create_directory_symlink(drive / "\xff-not-utf8", drive / "AMD");

    Recorder recorder;
    const AnalysisReport report = fixture.Analyze({}, &recorder);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    const auto items = ById(report);
    ASSERT_EQ(items.size(), 6u);

    const CleanTarget& store = items.at("windows.slim.component.store.tool");
    EXPECT_EQ(store.size, 0u);
    EXPECT_FALSE(store.sizeKnown);
    EXPECT_FALSE(store.sizePartial);
    EXPECT_EQ(store.action, ActionKind::SystemTool);

    const CleanTarget& old = items.at("windows.slim.old.installation");
    EXPECT_EQ(old.size, 1048576u);
    EXPECT_TRUE(old.sizeKnown);
    EXPECT_FALSE(old.sizePartial);
    EXPECT_EQ(old.sourceRoot, drive.string());
    EXPECT_EQ(old.matchedPattern, "windows-slim-probe");

    const CleanTarget& empty = items.at("windows.slim.esd.cache");
    EXPECT_EQ(empty.size, 0u);
    EXPECT_TRUE(empty.sizeKnown);
    EXPECT_FALSE(empty.sizePartial);

    const CleanTarget& linked = items.at("windows.slim.windows.bt");
    EXPECT_EQ(linked.size, 5u);
    EXPECT_TRUE(linked.sizeKnown);
    EXPECT_TRUE(linked.sizePartial);

    // The probe path itself is a link: nothing is counted, so no size is known.
    const CleanTarget& amd = items.at("windows.slim.amd.extract");
    EXPECT_EQ(amd.size, 0u);
    EXPECT_FALSE(amd.sizeKnown);
    EXPECT_TRUE(amd.sizePartial);

    EXPECT_EQ(items.at("windows.slim.hibernate").size, 100u);
    EXPECT_EQ(items.at("windows.slim.hibernate").sourceRoot, drive.string());

    // Comparing the whole vector fixes the order, which follows the probes, and also proves that
    // the unmeasured store and the empty folder raise no warning.
    EXPECT_EQ(report.warnings,
              (std::vector<std::string>{"scan-read-error: " + (drive / "$WINDOWS.~BT").string() +
                                            " (incomplete slimming measurement)",
                                        "scan-read-error: " + (drive / "AMD").string() +
                                            " (incomplete slimming measurement)"}));
    EXPECT_EQ(report.plan.totalBytes, 1048576u + 5u + 100u);

    std::vector<Progress> probeCalls;
    for (const Progress& call : recorder.calls) {
        if (call.stage == "scan-slim-probes")
            probeCalls.push_back(call);
    }
    ASSERT_EQ(probeCalls.size(), 21u);
    EXPECT_EQ(probeCalls.back().current, 21u);
    EXPECT_EQ(probeCalls.back().bytes, report.plan.totalBytes);
}

TEST(SlimmingAnalysis, ExclusionsDuplicatesAndMissingPack)
{
    // ROOT is a placeholder that is replaced further down, since the folder's path is known only
    // once the fixture exists.
    const std::string reportRule = R"({"id":"pack.same.folder","roots":")" + (std::string)"ROOT" +
                                   R"(","item_type":"directory","allow_direct_root_match":true,)"
                                   R"("action":"report","risk":"safe","tasks":["slim"]})";
    SlimFixture probe;
    const fs::path esd = probe.dir / "drive/ESD";
    fs::create_directories(esd);
    // The folder has to exist: if it did not, its absence from the plan would say nothing about
    // the excluded id below.
    fs::create_directories(probe.dir / "win/WinSxS");
    std::string rule = reportRule;
    rule.replace(rule.find("ROOT"), 4, esd.string());
    cleanup_test::WriteFile(probe.dir / "rules/same.json", "[" + rule + "]");

    AnalyzeOptions options;
    options.excludedRuleIds = {"windows.slim.component.store.tool"};
    std::vector<std::string> updates;
    options.onRuleUpdate = [&](const RuleScanUpdate& update) {
        if (update.ruleId.rfind("windows.slim.", 0) == 0)
            updates.push_back(update.ruleId + (update.completed ? ":" + std::to_string(update.targetCount) : ""));
    };
    Recorder recorder;
    const AnalysisReport report = probe.Analyze(options, &recorder);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    ASSERT_EQ(report.plan.targets.size(), 1u);
    EXPECT_EQ(report.plan.targets[0].ruleId, "pack.same.folder");
    ASSERT_FALSE(recorder.calls.empty());
    const auto first = std::find_if(recorder.calls.begin(), recorder.calls.end(),
                                    [](const Progress& call) { return call.stage == "scan-slim-probes"; });
    ASSERT_NE(first, recorder.calls.end());
    // The excluded first probe makes no call, yet the numbering does not close up: the first call
    // is 2 of 21.
    EXPECT_EQ(first->current, 2u);
    EXPECT_EQ(first->total, 21u);
    ASSERT_EQ(updates.size(), 40u); // 20 probes, each started and completed
    EXPECT_EQ(updates[0], "windows.slim.winsxs.temp");
    // Starts sit at even and ends at odd positions: 8 and 9 belong to the fifth probe that runs,
    // which is probe 6 because probe 1 is excluded.
    EXPECT_EQ(updates[9], "windows.slim.esd.cache:0"); // covered by the pack's report item

    fs::remove(probe.dir / "rules/windows.json");
    // A folder in place of windows.json cannot be read as a rule file; the run is still expected
    // to succeed, with one target.
    fs::create_directories(probe.dir / "rules/windows.json");
    features::common::CleanupEngine fresh;
    AnalyzeOptions plain;
    plain.rulesDirectory = (probe.dir / "rules").string();
    const AnalysisReport withoutPack = SystemSlimmingFeature().Analyze(fresh, plain, nullptr);
    ASSERT_TRUE(withoutPack.result.ok) << withoutPack.result.message;
    EXPECT_EQ(withoutPack.plan.targets.size(), 1u);
}

TEST(SlimmingAnalysis, CancelDuringTheThirdMeasuredProbe)
{
    SlimFixture fixture;
    for (const char* name : {"$WINDOWS.~BT", "$WINDOWS.~WS", "$WinREAgent"}) {
        fs::create_directories(fixture.dir / "drive" / name);
        cleanup_test::WriteFile(fixture.dir / "drive" / name / "f", "abc");
    }
    Recorder recorder;
    recorder.cancelAtCall = 5; // the progress call of probe 5, the third that exists
    const AnalysisReport report = fixture.Analyze({}, &recorder);
    // A cancelled run still hands back what it had finished: the first two folders with 3 bytes
    // each, so 6 in total. The third was announced but is not listed.
    EXPECT_EQ(report.result.code, 5);
    EXPECT_EQ(report.result.message, "analysis cancelled");
    const auto items = ById(report);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_TRUE(items.count("windows.slim.windows.bt"));
    EXPECT_TRUE(items.count("windows.slim.windows.ws"));
    EXPECT_EQ(report.plan.totalBytes, 6u);
}

} // namespace
} // namespace system_slimming_test
