/*
 * The tests run the privacy trace scan against a registry hive stored in a temporary folder, so
 * they need neither Windows nor a real registry. A test plants keys and values through
 * PrivacyFixture, runs Analyze and compares the plan, the progress calls and the rule updates. The
 * planted values reach the scan because the helper hive and the engine's registryFolder name the
 * same folder. The registry probes and the clipboard check depend on a pack called "windows.json"
 * in the rules folder, which the fixture can leave out. FixedClipboard and Recorder take the place
 * of the clipboard and the progress sink.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/RegistryHive.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/PrivacyTraceCleanupFeature.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace privacy_trace_test {
namespace {

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features;
using cleanup_test::TempDir;
using vemtra::platform::RegistryHive;
using vemtra::platform::RegistryRoot;
using vemtra::platform::RegistryValue;

namespace {

// These paths leave out the root; items in a plan carry it in front, so the tests add "HKCU\\"
// before comparing.
const std::string kServers = "Software\\Microsoft\\Terminal Server Client\\Servers";
const std::string kOpenSave = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU";
const std::string kRegedit = "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";
const std::string kTypedUrls = "Software\\Microsoft\\Internet Explorer\\TypedURLs";

// Gives a set answer, so a result does not depend on what the machine's clipboard holds.
class FixedClipboard : public IClipboardProbe {
public:
    explicit FixedClipboard(bool holds) : holds_(holds) {}
    bool HoldsTextOrFileList() const override { return holds_; }

private:
    bool holds_;
};

// Keeps a copy of each progress call and derives the cancel state from their number, which lets a
// test stop the scan at an exact probe.
class Recorder : public IProgress {
public:
    int cancelAtCall = 0; // cancel from this OnProgress call on; 0 never
    std::vector<Progress> calls;
    bool OnProgress(const Progress& progress) override
    {
        calls.push_back(progress);
        // Cancelling goes through IsCancelled alone; this result stays true even in the cancel
        // test.
        return true;
    }
    // With cancelAtCall 5 the answer is false after four calls and true from the fifth on. The
    // test for 0 comes first, since any call count would be at least 0.
    bool IsCancelled() const override { return cancelAtCall && static_cast<int>(calls.size()) >= cancelAtCall; }
};

// A hive folder and a rules folder whose only pack is a "windows.json" that
// scans nothing on Linux.
struct PrivacyFixture {
    // Declared before the engine, so it is destroyed after it.
    TempDir dir;
    features::common::CleanupEngine engine;

    // Both settings write the same pack text and differ in the file name alone, so a changed
    // result can come from nothing else.
    PrivacyFixture(bool withWindowsPack = true)
    {
        fs::create_directories(dir / "rules");
        const std::string pack = R"({"rules":[{"id":"w.rule","roots":")" + (dir / "none").string() +
                                 R"(","patterns":"*","tasks":["privacy"],"platforms":["windows"]}]})";
        cleanup_test::WriteFile(dir / (withWindowsPack ? "rules/windows.json" : "rules/other.json"), pack);
        engine.system.registryFolder = (dir / "hive").string();
    }
    RegistryHive Hive(RegistryRoot root = RegistryRoot::CurrentUser) const
    {
        // Opens the hive folder anew on each call, so a check made after Clean does not rely on an
        // object from before it.
        return RegistryHive(root, (dir / "hive").string());
    }
    // A failed ASSERT leaves this helper but not the calling test, which runs on with the value
    // not set.
    void Set(const std::string& key, const std::string& name, const std::string& data)
    {
        ASSERT_EQ(Hive().setValue(key, RegistryValue{name, vemtra::platform::RegSz, data}), 0);
    }
    // The options are taken by value, so filling in the rules folder leaves the caller's copy as
    // it was.
    AnalysisReport Analyze(AnalyzeOptions options, IProgress* progress = nullptr,
                           std::shared_ptr<const IClipboardProbe> clipboard = nullptr)
    {
        options.rulesDirectory = (dir / "rules").string();
        return PrivacyTraceCleanupFeature(std::move(clipboard)).Analyze(engine, options, progress);
    }
};

// Keeps the order of the plan, so comparing the result checks the order of the items too.
std::vector<std::string> Paths(const AnalysisReport& report)
{
    std::vector<std::string> paths;
    for (const CleanTarget& target : report.plan.targets)
        paths.push_back(target.path);
    return paths;
}

} // namespace

// Covers three probe shapes: the subkeys of a key, the values in a whole subtree, and one named
// value.
TEST(PrivacyTrace, ProbeSelectionsGiveValueAndKeyItems)
{
    PrivacyFixture fixture;
    ASSERT_EQ(fixture.Hive().createKey(kServers + "\\host-a"), 0);
    ASSERT_EQ(fixture.Hive().createKey(kServers + "\\host-b"), 0);
    fixture.Set(kOpenSave, "", "default value is never an item");
    fixture.Set(kOpenSave + "\\txt", "a", "12345");
    fixture.Set(kOpenSave + "\\txt", "b", "1");
    fixture.Set(kOpenSave + "\\txt\\deeper", "c", "123");
    fixture.Set(kRegedit, "LastKey", "Computer\\HKCU");
    // A neighbour of LastKey in the same key, which must not turn up in the plan.
    fixture.Set(kRegedit, "Favorites", "x");

    const AnalysisReport report = fixture.Analyze({});
    ASSERT_TRUE(report.result.ok) << report.result.message;
    const std::string hkcu = "HKCU\\";
    EXPECT_EQ(Paths(report), (std::vector<std::string>{
                                 hkcu + kServers + "\\host-a", hkcu + kServers + "\\host-b",
                                 hkcu + kOpenSave + "\\txt\\a", hkcu + kOpenSave + "\\txt\\b",
                                 hkcu + kOpenSave + "\\txt\\deeper\\c", hkcu + kRegedit + "\\LastKey"}));
    const auto& targets = report.plan.targets;
    EXPECT_EQ(targets[0].itemType, ItemType::RegistryKey);
    EXPECT_EQ(targets[0].matchedPattern, "registry-key");
    EXPECT_EQ(targets[0].size, 0u);
    EXPECT_EQ(targets[0].sourceRoot, hkcu + kServers);
    EXPECT_EQ(targets[2].itemType, ItemType::RegistryValue);
    // The size is the length of the text, 5 for "12345", with no terminator counted.
    EXPECT_EQ(targets[2].size, 5u);
    EXPECT_EQ(targets[2].confidence, 90u);
    EXPECT_EQ(targets[2].action, ActionKind::Delete);
    // The sum is 5 + 1 + 3 + 13 = 22; the two key items add nothing.
    EXPECT_EQ(report.plan.totalBytes, 5u + 1u + 3u + std::string("Computer\\HKCU").size());
    EXPECT_EQ(report.scannedItems, 6u);
}

TEST(PrivacyTrace, ItemsCleanedByTheEngineRemoveExactlyTheirValue)
{
    PrivacyFixture fixture;
    fixture.Set(kTypedUrls, "url1", "http://a");
    // Neither name can be written as a registry path: cleaning "a\b" would
    // address the value "b" of the subkey "a".
    fixture.Set(kTypedUrls, "a\\b", "x");
    fixture.Set(kTypedUrls + "\\a", "b", "keep me");
    fixture.Set(kTypedUrls, "c/d", "y");

    const AnalysisReport report = fixture.Analyze({});
    // Four values were planted but three are listed: the one in the subkey "a" is no item of its
    // own.
    ASSERT_EQ(report.plan.targets.size(), 3u);
    for (const CleanTarget& target : report.plan.targets)
        EXPECT_EQ(target.action, target.path.ends_with("url1") ? ActionKind::Delete : ActionKind::Report)
            << target.path;

    CleanOptions options;
    // Names a receipt file inside the temporary folder, so the run leaves nothing behind
    // elsewhere.
    options.receiptPath = (fixture.dir / "receipt.json").string();
    fixture.engine.Clean(report.plan, options, nullptr);
    RegistryValue value;
    // A result of 0 means the value was read. The deleted one must fail, while the subkey's "b"
    // and the report-only "a\b" must still be there.
    EXPECT_NE(fixture.Hive().getValue(kTypedUrls, "url1", value), 0);
    EXPECT_EQ(fixture.Hive().getValue(kTypedUrls + "\\a", "b", value), 0);
    EXPECT_EQ(fixture.Hive().getValue(kTypedUrls, "a\\b", value), 0);
}

TEST(PrivacyTrace, EveryProbeAndTheClipboardSendStartAndCompletion)
{
    PrivacyFixture fixture;
    fixture.Set(kTypedUrls, "url1", "http://a");
    AnalyzeOptions options;
    std::vector<std::string> seen;
    options.onRuleUpdate = [&](const RuleScanUpdate& update) {
        // A start is noted as the bare rule id, a completion as the id with its item count.
        seen.push_back(update.ruleId + (update.completed ? ":" + std::to_string(update.targetCount) : ""));
    };
    const AnalysisReport report = fixture.Analyze(options);
    ASSERT_EQ(report.plan.targets.size(), 1u);
    ASSERT_EQ(seen.size(), 44u); // 21 probes and the clipboard, each twice
    EXPECT_EQ(seen[0], "windows.privacy.rdp.mru"); // missing key: start and empty completion
    EXPECT_EQ(seen[1], "windows.privacy.rdp.mru:0");
    // Probe n, counted from 0, fills entries 2n and 2n+1, so entry 5 is the completion of the
    // third probe.
    EXPECT_EQ(seen[5], "windows.privacy.typed.urls:1");
    EXPECT_EQ(seen[43], "windows.privacy.clipboard:0");
}

TEST(PrivacyTrace, ProgressExclusionsAndClipboard)
{
    PrivacyFixture fixture;
    fixture.Set(kTypedUrls, "url1", "http://a");
    AnalyzeOptions options;
    options.excludedRuleIds = {"windows.privacy.typed.urls", "windows.privacy.clipboard"};
    Recorder recorder;
    AnalysisReport report = fixture.Analyze(options, &recorder, std::make_shared<FixedClipboard>(true));
    EXPECT_TRUE(report.plan.targets.empty());
    // The excluded probe still makes its progress call, so the count stays 21; the clipboard makes
    // none.
    ASSERT_EQ(recorder.calls.size(), 21u);
    for (size_t i = 0; i < recorder.calls.size(); ++i) {
        EXPECT_EQ(recorder.calls[i].stage, "scan-privacy-registry");
        EXPECT_EQ(recorder.calls[i].current, i + 1);
        EXPECT_EQ(recorder.calls[i].total, 21u);
    }

    struct Case {
        std::shared_ptr<const IClipboardProbe> clipboard;
        size_t items;
    };
    // No probe at all and a probe that finds nothing must give the same plan.
    const Case cases[] = {{nullptr, 1}, {std::make_shared<FixedClipboard>(false), 1},
                          {std::make_shared<FixedClipboard>(true), 2}};
    for (const Case& c : cases) {
        Recorder sink;
        const AnalysisReport withClipboard = fixture.Analyze({}, &sink, c.clipboard);
        ASSERT_EQ(withClipboard.plan.targets.size(), c.items);
        EXPECT_EQ(sink.calls.at(3).bytes, 8u); // after probe 3 the typed URL counts
        if (c.items == 2) {
            const CleanTarget& item = withClipboard.plan.targets.back();
            EXPECT_EQ(item.path, "clipboard://current");
            EXPECT_EQ(item.action, ActionKind::Report);
            EXPECT_EQ(item.size, 0u);
        }
    }
}

TEST(PrivacyTrace, WithoutTheWindowsPackOnlyTheRuleScanRuns)
{
    PrivacyFixture fixture(false);
    // A value and a full clipboard are both on offer, so an empty plan shows that neither was
    // looked at.
    fixture.Set(kTypedUrls, "url1", "http://a");
    Recorder recorder;
    const AnalysisReport report = fixture.Analyze({}, &recorder, std::make_shared<FixedClipboard>(true));
    EXPECT_TRUE(report.result.ok);
    EXPECT_TRUE(report.plan.targets.empty());
    for (const Progress& call : recorder.calls)
        EXPECT_NE(call.stage, "scan-privacy-registry");
}

TEST(PrivacyTrace, CancelKeepsWhatWasFound)
{
    PrivacyFixture fixture;
    fixture.Set(kTypedUrls, "url1", "http://a");
    fixture.Set(kOpenSave + "\\txt", "a", "1");
    Recorder recorder;
    // The typed URLs are the third probe and so are done by then; the open and save list comes
    // later and must be missing from the plan.
    recorder.cancelAtCall = 5; // cancelled at the fifth probe
    const AnalysisReport report = fixture.Analyze({}, &recorder, std::make_shared<FixedClipboard>(true));
    EXPECT_FALSE(report.result.ok);
    EXPECT_EQ(report.result.code, 5);
    EXPECT_EQ(report.result.message, "analysis cancelled");
    EXPECT_EQ(Paths(report), std::vector<std::string>{"HKCU\\" + kTypedUrls + "\\url1"});
    // No further progress call may follow the one that cancelled.
    EXPECT_EQ(recorder.calls.size(), 5u);
}

TEST(PrivacyTrace, FactoryModeTakesTheClipboardProbe)
{
    PrivacyFixture fixture;
    auto mode = CreateSysCleaningFactory()->CreatePrivacyTraceCleanup();
    mode->SetClipboardProbe(std::make_shared<FixedClipboard>(true));
    ASSERT_TRUE(mode->LoadRules((fixture.dir / "rules").string()).ok);
    // This mode is not given the fixture's engine or hive. The configuration folder is moved to an
    // empty place for the length of Analyze, so the clipboard is the one item expected.
    cleanup_test::ScopedEnv config("XDG_CONFIG_HOME", (fixture.dir / "config").string());
    AnalyzeOptions options;
    options.rulesDirectory = (fixture.dir / "rules").string();
    const AnalysisReport report = mode->Analyze(options, nullptr);
    ASSERT_EQ(report.plan.targets.size(), 1u);
    EXPECT_EQ(report.plan.targets[0].ruleId, "windows.privacy.clipboard");
}

} // namespace
} // namespace privacy_trace_test
