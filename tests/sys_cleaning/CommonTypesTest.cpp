/*
 * Pins the text forms of the cleanup enums, the default values of the option and record types, and
 * the library's version and platform list. The enum tests go from value to text and back through
 * the parsers, then try values outside the enums, aliases and rejected spellings. Parsers report
 * failure only by returning the fallback they were given, so the choice of fallback decides what a
 * check can prove. The record tests read freshly built objects, which makes a changed default show
 * up here.
 */
#include <gtest/gtest.h>

#include "sys_cleaning/ApiStringConverters.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/LibraryInfo.h"

using namespace sys_cleaning;

TEST(CleanupEnums, TextFormsRoundTripThroughTheParsers)
{
    const std::vector<std::pair<TaskKind, std::string>> tasks = {
        {TaskKind::OneClick, "one-click"}, {TaskKind::Deep, "deep"},   {TaskKind::Privacy, "privacy"},
        {TaskKind::Slim, "slim"},          {TaskKind::Disk, "disk"},   {TaskKind::Duplicates, "duplicates"},
        {TaskKind::Apps, "apps"},          {TaskKind::Move, "move"}};
    for (const auto& [value, text] : tasks) {
        EXPECT_EQ(ToString(value), text);
        // The fallback is always a different value from the expected one, so a parser that fails
        // to recognise the text cannot pass by accident. For "move" the fallback is OneClick, for
        // the other texts it is Move.
        EXPECT_EQ(TaskKindFromString(text, value == TaskKind::Move ? TaskKind::OneClick : TaskKind::Move), value);
    }
    const std::vector<std::pair<RiskLevel, std::string>> risks = {{RiskLevel::Safe, "safe"},
                                                                  {RiskLevel::Normal, "normal"},
                                                                  {RiskLevel::Aggressive, "aggressive"},
                                                                  {RiskLevel::SystemCritical, "system-critical"}};
    for (const auto& [value, text] : risks) {
        EXPECT_EQ(ToString(value), text);
        // Safe is the fallback except for "safe" itself, which gets Normal, so a failed parse
        // shows up as a mismatch.
        EXPECT_EQ(RiskLevelFromString(text, value == RiskLevel::Safe ? RiskLevel::Normal : RiskLevel::Safe), value);
    }
    const std::vector<std::pair<ActionKind, std::string>> actions = {
        {ActionKind::Delete, "delete"},         {ActionKind::Trash, "trash"},         {ActionKind::Vacuum, "vacuum"},
        {ActionKind::SystemTool, "system-tool"}, {ActionKind::Uninstall, "uninstall"}, {ActionKind::MoveLink, "move-link"},
        {ActionKind::Report, "report"}};
    for (const auto& [value, text] : actions) {
        EXPECT_EQ(ToString(value), text);
        EXPECT_EQ(ActionKindFromString(text, value == ActionKind::Delete ? ActionKind::Report : ActionKind::Delete), value);
    }
    // The position of a text is the numeric value of its ItemType: "file" is 0 and "link-plan" is
    // 7. Reordering the enum or inserting a value in the middle breaks this list.
    const std::vector<std::string> types = {"file",         "directory",    "registry-key",  "registry-value",
                                            "sqlite-record", "package-cache", "installed-app", "link-plan"};
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(ToString(static_cast<ItemType>(i)), types[i]);
}

TEST(CleanupEnums, ValuesOutsideTheEnumerationsGetTheFixedTexts)
{
    // Only TaskKind has a text of its own for unknown values. The other three fall back to the
    // text of a real value, so a corrupt ActionKind reads as "delete" and cannot be told from a
    // genuine one.
    EXPECT_EQ(ToString(static_cast<TaskKind>(8)), "unknown");
    EXPECT_EQ(ToString(static_cast<RiskLevel>(-1)), "safe");
    EXPECT_EQ(ToString(static_cast<ItemType>(99)), "file");
    EXPECT_EQ(ToString(static_cast<ActionKind>(-7)), "delete");
}

TEST(CleanupEnums, ParsersFoldAsciiCaseOnlyAndNeverTrim)
{
    struct Case {
        std::string text;
        TaskKind fallback;
        TaskKind expected;
    };
    // Rows where fallback and expected differ prove that an alias is known, such as "dupes" for
    // Duplicates. Rows where they are equal are rejections: a leading space, a trailing newline
    // and the empty text all hand back the fallback.
    const Case tasks[] = {
        {"DEEP-CLEAN", TaskKind::OneClick, TaskKind::Deep},   {" deep", TaskKind::Disk, TaskKind::Disk},
        {"", TaskKind::Apps, TaskKind::Apps},                 {"Clean", TaskKind::Move, TaskKind::OneClick},
        {"OneClick", TaskKind::Move, TaskKind::OneClick},     {"privacy-trace", TaskKind::OneClick, TaskKind::Privacy},
        {"System-Slimming", TaskKind::OneClick, TaskKind::Slim}, {"dupes", TaskKind::OneClick, TaskKind::Duplicates},
        {"uninstall", TaskKind::OneClick, TaskKind::Apps},    {"path-migration", TaskKind::OneClick, TaskKind::Move},
        {"deep\n", TaskKind::Slim, TaskKind::Slim},
    };
    for (const Case& c : tasks)
        EXPECT_EQ(TaskKindFromString(c.text, c.fallback), c.expected) << c.text;

    EXPECT_EQ(RiskLevelFromString("Critical", RiskLevel::Safe), RiskLevel::SystemCritical);
    // An unknown word keeps the caller's fallback and is not raised to a stricter level.
    EXPECT_EQ(RiskLevelFromString("risky", RiskLevel::Normal), RiskLevel::Normal);
    EXPECT_EQ(ActionKindFromString("RePoRt-OnLy", ActionKind::Delete), ActionKind::Report);
    // "move" is a TaskKind text but not an ActionKind one, so the fallback comes back. The action
    // needs "move-link" or an alias such as "move-and-link".
    EXPECT_EQ(ActionKindFromString("move", ActionKind::Vacuum), ActionKind::Vacuum);
    EXPECT_EQ(ActionKindFromString("Move-And-Link", ActionKind::Delete), ActionKind::MoveLink);
    EXPECT_EQ(ActionKindFromString("run-system-tool", ActionKind::Delete), ActionKind::SystemTool);
    EXPECT_EQ(ActionKindFromString("move-to-trash", ActionKind::Delete), ActionKind::Trash);
    EXPECT_EQ(ActionKindFromString("delete-permanent", ActionKind::Report), ActionKind::Delete);
}

TEST(CleanupRecords, ResultsDefaultsAndDeepCopies)
{
    const Result ok = Result::Ok();
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.code, 0);
    EXPECT_TRUE(ok.message.empty());
    // Error keeps the caller's code and message as given, and ok is false.
    const Result cancelled = Result::Error(5, "analysis cancelled");
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.code, 5);
    EXPECT_EQ(cancelled.message, "analysis cancelled");

    // A target nobody has filled in already means deleting a file with full confidence and no
    // policy protection. Code that builds targets must therefore set the action itself whenever it
    // wants anything milder.
    const CleanTarget target;
    EXPECT_EQ(target.confidence, 100u);
    EXPECT_EQ(target.itemType, ItemType::File);
    EXPECT_EQ(target.action, ActionKind::Delete);
    EXPECT_FALSE(target.protectedByPolicy);

    AnalysisReport report;
    report.plan.targets.push_back(CleanTarget{});
    report.plan.targets[0].path = "/a";
    report.notes = {"n"};
    report.warnings = {"w"};
    // The copy is changed at three depths: a field inside a nested target, an existing note and
    // the length of the warnings. The source must keep its old values, so reports can be copied
    // and edited independently.
    AnalysisReport copy = report;
    copy.plan.targets[0].path = "/b";
    copy.notes[0] = "changed";
    copy.warnings.push_back("more");
    EXPECT_EQ(report.plan.targets[0].path, "/a");
    EXPECT_EQ(report.notes[0], "n");
    EXPECT_EQ(report.warnings.size(), 1u);

    const DiskAnalyzeOptions disk;
    EXPECT_EQ(disk.topFileCount, 100u);
    EXPECT_EQ(disk.topDirectoryCount, 100u);
    EXPECT_EQ(disk.maxDepth, 0u);
    EXPECT_TRUE(disk.buildTree);
    EXPECT_TRUE(disk.includeDotEntries);
    const DuplicateOptions duplicates;
    // A lower limit of 1 byte fits includeZeroByte being off by default.
    EXPECT_EQ(duplicates.minSizeBytes, 1u);
    EXPECT_EQ(duplicates.maxSizeBytes, 0u);
    EXPECT_TRUE(duplicates.recursive);
    // One true flag makes the whole expression true, so the line demands that all three are off.
    // Duplicates are neither removed nor moved to quarantine unless the caller asks.
    EXPECT_FALSE(duplicates.removeDuplicates || duplicates.moveToQuarantine || duplicates.followSymlinks);
    EXPECT_FALSE(duplicates.includeZeroByte || duplicates.includeHidden || duplicates.includeReadOnly);
    EXPECT_EQ(duplicates.keepPolicy, "first");
    EXPECT_EQ(UninstallOptions{}.leftoverMode, "high");
    EXPECT_TRUE(MigrationOptions{}.verifyContents);
}

TEST(CleanupRecords, LibraryInformation)
{
    EXPECT_EQ(CoreVersion(), "0.2.0");
    // The vector comparison also fixes the order of the names, not just which ones are present.
    EXPECT_EQ(SupportedPlatforms(), (std::vector<std::string>{"windows", "macos", "linux"}));
}
