/*
 * Runs the cleanup command-line program as a child process and checks what its caller can observe:
 * exit codes, tab-separated output lines, the plan and receipt files, and the disk afterwards.
 * Most tests build a private folder, start the program through Cli or through a lambda that adds
 * arguments or an environment, and split the output with Lines. The clean tests hand over a plan,
 * written either by analyze or by the test itself, and compare the reported figures with
 * measurements taken separately from the files. Tests that depend on immutable or append-only
 * flags get their folder from LockableFolder and skip when it has none to offer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/SimpleJson.h"
#include "tests/DuFigures.h"
#include "tests/FreedFigures.h"

namespace cleanup_cli_test {
namespace {

namespace fs = std::filesystem;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;

namespace {

// The list is taken by value because the program's path is inserted at its front; a list the
// caller still uses, such as the loop variable in the bad-argument test, stays as it was.
cleanup_test::CommandResult Cli(std::vector<std::string> args)
{
    args.insert(args.begin(), VEMTRA_CLEANUP_CLI);
    return RunCommand(args, {}, true);
}

// Splits on tabs without undoing any escapes, so expected values are written in their printed
// form. A raw tab printed inside a path would show up as an extra field and break the comparison.
// Empty output gives an empty list, which is why callers check the size before they index.
std::vector<std::vector<std::string>> Lines(const std::string& output)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(output);
    std::string line;
    // getline drops the line feed and yields nothing after a final one, so the size of the result
    // is the number of printed lines and back() is the summary.
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            const size_t tab = line.find('\t', start);
            // Empty fields are kept: "verdict", "allowed", "" and a path come back as four fields,
            // the third one empty. When a line ends in a tab, start equals its length on the last
            // pass and substr returns an empty string instead of throwing.
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        lines.push_back(fields);
    }
    return lines;
}

} // namespace

TEST(CleanupCli, RulesListsTheShippedPacks)
{
    const auto run = Cli({"rules"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = Lines(run.output);
    ASSERT_GE(lines.size(), 2u);
    // The last line is the summary, which has two fields rather than seven, so the loop stops
    // before it. Adding to i, rather than subtracting from the unsigned size, keeps the bound
    // correct for an empty list too.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 7u) << run.output;
        EXPECT_EQ(lines[i][0], "rule");
    }
    // Pins which rule comes first and which modes it serves, so a change in the order of the
    // shipped packs shows up here.
    EXPECT_EQ(lines[0][1], "linux.thumbnails");
    EXPECT_EQ(lines[0][5], "one-click,deep");
    const auto& summary = lines.back();
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0], "summary");
    // Each line but the summary is one rule, so an output of 13 lines must say rules=12. The time
    // differs from run to run, hence only its shape is matched.
    EXPECT_TRUE(std::regex_match(summary[1], std::regex("result=0 rules=" + std::to_string(lines.size() - 1) +
                                                        " seconds=[0-9]+\\.[0-9]+")))
        << summary[1];

    // The mode is given in mixed case and in a longer form than the "privacy" that the rules
    // print, so this also covers how mode names are read.
    const auto privacy = Cli({"rules", "--mode", "Privacy-Trace"});
    ASSERT_EQ(privacy.exitCode, 0);
    const auto privacyLines = Lines(privacy.output);
    ASSERT_GE(privacyLines.size(), 2u);
    for (size_t i = 0; i + 1 < privacyLines.size(); ++i)
        EXPECT_NE(privacyLines[i][5].find("privacy"), std::string::npos) << privacyLines[i][1];
    // Strictly fewer lines prove that the mode left at least one rule out.
    EXPECT_LT(privacyLines.size(), lines.size());
}

TEST(CleanupCli, RulesEscapesFieldsAndReportsFailures)
{
    TempDir dir;
    // Two layers of escaping apply. The compiler turns \\t into \t, which the JSON reader turns
    // into a TAB, so the id holds a TAB, a line feed, one backslash and the raw byte 0xFF. That
    // byte is not valid UTF-8, while the pair C3 A9 in the second root is.
    cleanup_test::WriteFile(dir / "p.json", "[{\"id\":\"a\\tb\\nc\\\\d\xFF\",\"roots\":[\"/x;y\",\"/caf\xC3\xA9\\t\"],"
                                            "\"tasks\":[\"slim\",\"disk\"],\"risk\":\"critical\",\"action\":\"report\","
                                            "\"item_type\":\"registry_value\"}]");
    const auto run = Cli({"rules", "--rules", dir.path().string()});
    ASSERT_EQ(run.exitCode, 0);
    const auto lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    // TAB, line feed and backslash are printed as escapes, the invalid byte as \xFF, and the valid
    // UTF-8 pair unchanged. Names come out in their canonical form: "critical" as
    // "system-critical", "registry_value" as "registry-value". Tasks keep the order of the pack,
    // and the roots are joined with semicolons.
    EXPECT_EQ(lines[0], (std::vector<std::string>{"rule", "a\\tb\\nc\\\\d\\xFF", "system-critical", "report",
                                                  "registry-value", "slim,disk", "/x;y;/caf\xC3\xA9\\t"}));

    // The pack from above still lies in the folder and is still valid. The rules=0 expected below
    // therefore shows that one unreadable pack fails the whole load instead of leaving the other
    // rules in force.
    cleanup_test::WriteFile(dir / "q.json", "{\"rules\":{}}");
    const auto broken = Cli({"rules", "--rules", dir.path().string()});
    EXPECT_EQ(broken.exitCode, 1);
    const auto brokenLines = Lines(broken.output);
    ASSERT_EQ(brokenLines.size(), 2u) << broken.output;
    EXPECT_EQ(brokenLines[0][0], "error");
    // Two codes are in play: the process exits with 1, while the error line and the summary carry
    // the more specific result, here 6.
    EXPECT_EQ(brokenLines[0][1], "6");
    // rfind with position 0 can only match at the start, so comparing it with 0 is a prefix test.
    // The rest of the message is left open.
    EXPECT_EQ(brokenLines[0][2].rfind("failed to parse rule pack ", 0), 0u);
    EXPECT_EQ(brokenLines[1][1].rfind("result=6 rules=0 seconds=", 0), 0u);

    const auto missing = Cli({"rules", "--rules", (dir / "none\\x01").string()});
    EXPECT_EQ(missing.exitCode, 1);
    // The escape is read back into its byte; a control byte other than TAB
    // and line feed is written as it is.
    EXPECT_NE(missing.output.find("error\t6\trules directory does not exist: " + (dir / "none\x01").string()),
              std::string::npos)
        << missing.output;
}

TEST(CleanupCli, BadArgumentsExitWithTwo)
{
    // In order: no command, an unknown command, an option without its value, an unknown mode, an
    // unknown option, policy without a path, an unknown action, an unknown item type, and two
    // malformed escapes. In the last two, \q is no escape and \x4 has one hex digit where two are
    // needed.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"rules", "--mode"}, {"rules", "--mode", "everything"}, {"rules", "--bogus"},
             {"policy"}, {"policy", "--action", "explode", "/x"}, {"policy", "--item-type", "gadget", "/x"},
             {"policy", "/x\\q"}, {"policy", "/x\\x4"}}) {
        // back() on an empty list is undefined, so the case without arguments gets an empty label.
        EXPECT_EQ(Cli(args).exitCode, 2) << (args.empty() ? "" : args.back());
    }
}

TEST(CleanupCli, PolicyVerdicts)
{
    TempDir dir;
    // The name on disk holds a raw TAB and the byte 0xFF. oddEscaped below is the same name as the
    // program takes and prints it, so finding it again in the verdict shows that escapes survive
    // the way in and out.
    const std::string odd = (dir / "a\tb").string() + "\xFF";
    cleanup_test::WriteFile(odd, "x");
    const std::string oddEscaped = (dir / "a\\tb").string() + "\\xFF";
    const auto run = Cli({"policy", "/", "/var/cache/apt/archives/a.deb", oddEscaped, "/var/log/journal/x"});
    ASSERT_EQ(run.exitCode, 0);
    const auto lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 5u) << run.output;
    EXPECT_EQ(lines[0], (std::vector<std::string>{"verdict", "protected", "target is protected", "/"}));
    // /var is open only where a rule names a cleanable part of it.
    EXPECT_EQ(lines[1], (std::vector<std::string>{"verdict", "protected", "target is protected",
                                                  "/var/cache/apt/archives/a.deb"}));
    // An allowed path has no reason, but its field is still printed, so the path stays in the
    // fourth column.
    EXPECT_EQ(lines[2], (std::vector<std::string>{"verdict", "allowed", "", oddEscaped}));
    // Only the reason is compared here. That this verdict is "protected" follows from the summary:
    // three protected paths, of which the first two were checked above, and one allowed.
    EXPECT_EQ(lines[3][2], "Windows-managed components require a supported system maintenance tool");
    EXPECT_TRUE(std::regex_match(lines[4][1], std::regex("result=0 paths=4 allowed=1 protected=3 refused=0 seconds=[0-9.]+")))
        << lines[4][1];

    // Asking only for a report does not open the path: the verdict stays the one a deletion would
    // get.
    const auto report = Cli({"policy", "--action", "report-only", "/var/log/journal/x"});
    EXPECT_EQ(Lines(report.output)[0][1], "protected");
    // The argument reaches the program with two backslashes, is read as one, and is printed as two
    // again. The item type is accepted with an underscore.
    const auto registry = Cli({"policy", "--item-type", "registry_key", "HKLM\\\\SOFTWARE"});
    EXPECT_EQ(Lines(registry.output)[0], (std::vector<std::string>{"verdict", "protected", "target is protected",
                                                                   "HKLM\\\\SOFTWARE"}));

    // --root takes no value here. It makes the program judge the paths as rule roots, so /tmp is
    // the first of four paths, and four verdicts and the summary make five lines.
    const auto roots = Cli({"policy", "--root", "/tmp", "/usr/share/doc", (dir / "missing").string(), ""});
    const auto rootLines = Lines(roots.output);
    ASSERT_EQ(rootLines.size(), 5u) << roots.output;
    EXPECT_EQ(rootLines[0][1], "allowed");
    EXPECT_EQ(rootLines[1], (std::vector<std::string>{"verdict", "protected", "rule root is protected", "/usr/share/doc"}));
    EXPECT_EQ(rootLines[2][1], "refused");
    // A root that does not exist and an empty one each get a reason of their own, distinct from
    // that of a protected root.
    EXPECT_EQ(rootLines[2][2], "rule root does not exist");
    EXPECT_EQ(rootLines[3][2], "empty rule root");
}

TEST(CleanupCli, AnalyzePrintsThePlanAndWritesIt)
{
    TempDir dir;
    fs::create_directories(dir / "junk/sub");
    // The two matching files hold 5 and 3 bytes, which gives the bytes=8 of the summary. keep.txt
    // does not match the pattern and must not add to it.
    cleanup_test::WriteFile(dir / "junk/a.tmp", "12345");
    cleanup_test::WriteFile(dir / "junk/sub/b\tc.tmp", "123");
    cleanup_test::WriteFile(dir / "junk/keep.txt", "x");
    fs::create_directories(dir / "rules");
    // The first rule supplies the targets. The second names / as its root, so that a protected
    // root is met during the walk and skipped with a warning. Roots, patterns and tasks are plain
    // strings here, where the escaping test above gives lists; both forms are read.
    cleanup_test::WriteFile(dir / "rules/p.json",
                            "[{\"id\":\"t.tmp\",\"roots\":\"" + (dir / "junk").string() +
                                "\",\"patterns\":\"*.tmp\",\"tasks\":\"deep\"},"
                                "{\"id\":\"t.agg\",\"roots\":\"/\",\"risk\":\"aggressive\",\"tasks\":\"deep\"}]");
    const std::string planFile = (dir / "plan.txt").string();
    const auto run = Cli({"analyze", "--mode", "deep", "--rules", (dir / "rules").string(), "--aggressive", "--root",
                          (dir / "missing").string(), "--plan-out", planFile});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = Lines(run.output);
    // Two targets, two warnings and the summary. The warnings concern the second rule's root and
    // the missing folder given with --root, and neither makes the run fail.
    ASSERT_EQ(lines.size(), 5u) << run.output;
    EXPECT_EQ(lines[0], (std::vector<std::string>{"target", "t.tmp", "file", "delete", "safe", "5", "-",
                                                  (dir / "junk/a.tmp").string()}));
    EXPECT_EQ(lines[1].back(), (dir / "junk/sub/b\\tc.tmp").string());
    EXPECT_EQ(lines[2], (std::vector<std::string>{"warning", "protected rule root skipped: / (rule root is protected)"}));
    EXPECT_EQ(lines[3][1], "extra root skipped: " + (dir / "missing").string() + " (rule root does not exist)");
    EXPECT_TRUE(std::regex_match(lines[4][1], std::regex("result=0 targets=2 bytes=8 scanned=[0-9]+ warnings=2 seconds=[0-9.]+")))
        << lines[4][1];
    std::ifstream plan(planFile);
    std::string planText((std::istreambuf_iterator<char>(plan)), std::istreambuf_iterator<char>());
    // Targets are printed before warnings, so cutting at the first warning leaves just the target
    // lines, still with their escapes and ready to compare with the plan's text.
    const std::string printed = run.output.substr(0, run.output.find("warning\t"));
    // The file adds the roots walked and each target's identity to what is printed.
    std::string targetsOnly;
    std::vector<std::string> extra;
    std::istringstream planLines(planText);
    for (std::string line; std::getline(planLines, line);) {
        // The nested find locates the second tab, so an identity line is cut to "identity" and its
        // type, because the values after them differ from run to run. A root line has just one
        // tab: the outer find returns npos and the line is kept whole.
        if (line.rfind("root\t", 0) == 0 || line.rfind("identity\t", 0) == 0)
            extra.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
        else
            targetsOnly += line + "\n";
    }
    EXPECT_EQ(targetsOnly, printed);
    EXPECT_EQ(extra, (std::vector<std::string>{"root\t" + (dir / "junk").string(), "identity\tfile",
                                               "identity\tfile"}));

    // A missing mode is a mistake in the arguments and exits with 2; a missing rules folder is
    // found only when the work starts and exits with 1.
    EXPECT_EQ(Cli({"analyze"}).exitCode, 2);
    EXPECT_EQ(Cli({"analyze", "--mode", "deep", "--rules", (dir / "none").string()}).exitCode, 1);
}

TEST(CleanupCli, RegistryCommands)
{
    TempDir dir;
    const std::string hive = (dir / "hive").string();
    // Each call starts a new process, so what one command stores and the next one reads has to
    // pass through the hive folder. Cli then puts the program's path in front of these arguments.
    auto reg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"reg", "--hive-dir", hive});
        return Cli(args);
    };
    // After both layers of escaping the value is %TEMP%, a backslash, a, a TAB and b. The listing
    // below must show %TEMP% as it was set, not expanded.
    EXPECT_EQ(reg({"set", "HKCU\\\\Software\\\\Vendor", "Path", "expand-sz", "%TEMP%\\\\a\\tb"}).exitCode, 0);
    // Written in lower case, and in the next call under the long name of the root key, yet all of
    // these must reach the same key. The number is given as hexadecimal 0x10 and listed as 16.
    EXPECT_EQ(reg({"set", "HKCU\\\\software\\\\vendor", "Count", "dword", "0x10"}).exitCode, 0);
    EXPECT_EQ(reg({"set", "HKEY_CURRENT_USER\\\\Software\\\\Vendor", "List", "multi-sz", "a\\nb"}).exitCode, 0);
    // Hex digits are accepted in either case and printed in lower case by the get below.
    EXPECT_EQ(reg({"set", "HKCU\\\\Software\\\\Vendor\\\\Sub", "Raw", "binary", "00fF10"}).exitCode, 0);
    const auto list = reg({"list", "HKCU\\\\SOFTWARE\\\\VENDOR"});
    ASSERT_EQ(list.exitCode, 0);
    const auto lines = Lines(list.output);
    // One subkey, three values and the summary. Values come sorted by name, although Path was set
    // first, and Raw is missing because a listing covers only the key itself, not its subkeys.
    ASSERT_EQ(lines.size(), 5u) << list.output;
    EXPECT_EQ(lines[0], (std::vector<std::string>{"key", "Sub"}));
    EXPECT_EQ(lines[1], (std::vector<std::string>{"value", "Count", "dword", "16"}));
    EXPECT_EQ(lines[2], (std::vector<std::string>{"value", "List", "multi-sz", "a\\nb"}));
    EXPECT_EQ(lines[3], (std::vector<std::string>{"value", "Path", "expand-sz", "%TEMP%\\\\a\\tb"}));
    // The expected text borrows the time from the output itself, skipping the 8 characters of
    // "seconds=", so in effect only the counts before it are compared.
    EXPECT_EQ(lines[4][1], "result=0 keys=1 values=3 seconds=" + lines[4][1].substr(lines[4][1].find("seconds=") + 8));
    // The value is asked for as "raw" and comes back under the name it was stored with.
    EXPECT_EQ(Lines(reg({"get", "HKCU\\\\Software\\\\Vendor\\\\Sub", "raw"}).output)[0],
              (std::vector<std::string>{"value", "Raw", "binary", "00ff10"}));

    const auto absent = reg({"get", "HKCU\\\\Software\\\\Vendor", "nothing"});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(Lines(absent.output)[0], (std::vector<std::string>{"error", "2", "not found"}));
    // With a value name, delete removes that value; without one, as in the next call, it removes
    // the key. Sub still exists at that point, so a key need not be empty to be deleted, and the
    // listing after it must fail.
    EXPECT_EQ(reg({"delete", "HKCU\\\\Software\\\\Vendor", "count"}).exitCode, 0);
    EXPECT_EQ(reg({"delete", "HKCU\\\\Software\\\\Vendor"}).exitCode, 0);
    EXPECT_EQ(reg({"list", "HKCU\\\\Software\\\\Vendor"}).exitCode, 1);
    // These are refused as bad arguments with 2, not as failed operations with 1: an unknown root
    // key, a negative dword, an odd number of hex digits and an unknown subcommand.
    EXPECT_EQ(reg({"set", "HKXX\\\\Software", "a", "sz", "b"}).exitCode, 2);
    EXPECT_EQ(reg({"set", "HKCU\\\\Software", "a", "dword", "-1"}).exitCode, 2);
    EXPECT_EQ(reg({"set", "HKCU\\\\Software", "a", "binary", "abc"}).exitCode, 2);
    EXPECT_EQ(reg({"frob", "HKCU\\\\Software"}).exitCode, 2);
}

TEST(CleanupCli, ShippedPacksAnalyzeInEveryMode)
{
    // No rules folder, root or private home is given, so the shipped rules run against the machine
    // the test is on. What they find there cannot be predicted, hence only the kinds of line and
    // the number of fields are checked. Since analyze is the only command used, no plan is carried
    // out.
    for (const char* mode : {"one-click", "deep", "privacy", "slim"}) {
        const auto run = Cli({"analyze", "--mode", mode, "--aggressive", "--system-critical"});
        EXPECT_EQ(run.exitCode, 0) << mode << "\n" << run.output.substr(0, 2000);
        const auto lines = Lines(run.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()[0], "summary");
        EXPECT_EQ(lines.back()[1].rfind("result=0 targets=", 0), 0u) << mode;
        for (const auto& line : lines) {
            // An error line would fail here, while warnings are accepted because a machine may
            // lack some roots or protect them.
            EXPECT_TRUE(line[0] == "target" || line[0] == "warning" || line[0] == "summary") << line[0];
            if (line[0] == "target") {
                EXPECT_EQ(line.size(), 8u);
            }
        }
    }
}

namespace {

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every regular file below the folder with its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file follows symbolic links, so links have to be left out explicitly. Folders
        // are not recorded either: comparing two of these maps shows lost, added or changed files,
        // but not an empty folder that came or went.
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().string()] = ReadAll(entry.path());
    }
    return files;
}

} // namespace

TEST(CleanupCli, AnalyzeThenCleanRemovesExactlyThePlannedFiles)
{
    TempDir dir;
    fs::create_directories(dir / "tree/junk/sub");
    fs::create_directories(dir / "tree/keep");
    cleanup_test::WriteFile(dir / "tree/junk/a.tmp", "12345");
    cleanup_test::WriteFile(dir / "tree/junk/sub/b\tc.tmp", "123");
    cleanup_test::WriteFile(dir / "tree/junk/keep.txt", "keep me");
    // Matches the pattern but lies outside the rule's root, so it shows that the root limits what
    // is planned.
    cleanup_test::WriteFile(dir / "tree/keep/d.tmp", "outside the rule");
    fs::create_directories(dir / "rules");
    cleanup_test::WriteFile(dir / "rules/p.json", "[{\"id\":\"t.tmp\",\"roots\":\"" + (dir / "tree/junk").string() +
                                                      "\",\"patterns\":\"*.tmp\",\"tasks\":\"deep\"}]");
    const std::string planFile = (dir / "plan.txt").string();
    ASSERT_EQ(Cli({"analyze", "--mode", "deep", "--rules", (dir / "rules").string(), "--plan-out", planFile}).exitCode,
              0);
    // The snapshot covers only the tree folder. The plan, rules and receipt lie beside it and so
    // do not disturb the comparisons.
    auto before = Contents(dir / "tree");
    const std::string receipt = (dir / "receipt.json").string();

    // The dry run comes first and must leave every file as it was; the real run below then works
    // from the same plan.
    const auto dry = Cli({"clean", "--plan", planFile, "--receipt", receipt, "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.output;
    EXPECT_EQ(Contents(dir / "tree"), before);

    // Measured before the real run, because afterwards there is nothing left to measure. The freed
    // figure is expected to be the allocated space, not the lengths of 5 and 3 bytes that the plan
    // lists.
    const uint64_t first = vemtra_test::StatAllocatedBytes((dir / "tree/junk/a.tmp").string());
    const uint64_t both = first + vemtra_test::StatAllocatedBytes((dir / "tree/junk/sub/b\tc.tmp").string());
    const auto run = Cli({"clean", "--plan", planFile, "--receipt", receipt});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_EQ(lines[0], (std::vector<std::string>{"item", "done", std::to_string(first), "deleted", "",
                                                  (dir / "tree/junk/a.tmp").string()}));
    EXPECT_EQ(lines[1].back(), (dir / "tree/junk/sub/b\\tc.tmp").string());
    EXPECT_TRUE(std::regex_match(lines[2][1], std::regex("result=0 items=2 freed=" + std::to_string(both) +
                                                         " receipt=" + receipt + " seconds=[0-9.]+")))
        << lines[2][1];
    // The expected state is the snapshot less the two planned files, so any other file removed or
    // altered fails the comparison.
    before.erase((dir / "tree/junk/a.tmp").string());
    before.erase((dir / "tree/junk/sub/b\tc.tmp").string());
    EXPECT_EQ(Contents(dir / "tree"), before);
    if (cleanup_test::HaveProgram("python3")) {
        EXPECT_EQ(RunCommand({"python3", "-m", "json.tool", receipt}, {}, true).exitCode, 0);
    }
}

TEST(CleanupCli, CleanTreatsThePlanAsOutsideInput)
{
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    cleanup_test::WriteFile(dir / "a.tmp", "a");
    const std::string receipt = (dir / "r.json").string();
    // Overwrites the same plan file each time and returns its path, so a plan can be written right
    // where the arguments are listed.
    const auto planWith = [&](const std::string& text) {
        cleanup_test::WriteFile(dir / "plan.txt", text);
        return (dir / "plan.txt").string();
    };
    const std::string good = "target\tr\tfile\tdelete\tsafe\t1\t-\t" + (dir / "a.tmp").string() + "\n";

    // The first line is valid and names an existing file, the second stops after four fields. That
    // a.tmp survives shows that a plan is read to its end before anything is removed.
    const auto malformed = Cli({"clean", "--plan", planWith(good + "target\tr\tfile\tdelete\n"), "--receipt", receipt});
    EXPECT_EQ(malformed.exitCode, 1);
    EXPECT_NE(malformed.output.find("error\t1\tmalformed plan line 2"), std::string::npos) << malformed.output;
    EXPECT_TRUE(fs::exists(dir / "a.tmp"));

    // Six targets under one root: the home folder itself, a system folder, a relative path, a path
    // with .. in it, a file the plan marks as protected, and a file that does not exist. The first
    // five must be refused and the last one skipped, and with the summary that makes seven lines.
    const std::string refusedPlan =
        "root\t" + dir.path().string() + "\n" + "target\tr\tdirectory\tdelete\tsafe\t0\t-\t" + home.string() + "\n" +
        "target\tr\tdirectory\tdelete\tsafe\t0\t-\t/usr/share\n" +
        "target\tr\tfile\tdelete\tsafe\t0\t-\trelative.tmp\n" +
        "target\tr\tfile\tdelete\tsafe\t0\t-\t" + (dir / "x/../a.tmp").string() + "\n" +
        "target\tr\tfile\tdelete\tsafe\t0\tprotected\t" + (dir / "a.tmp").string() + "\n" +
        "target\tr\tfile\tdelete\tsafe\t0\t-\t" + (dir / "gone.tmp").string() + "\n";
    const cleanup_test::ScopedEnv homeEnv("HOME", home.string());
    // The relative target is judged from a working folder of the test's own,
    // wherever the checkout lies (a protected tree would refuse it as such).
    TempDir elsewhere;
    const fs::path previous = fs::current_path();
    // The working folder belongs to the whole process and is inherited by the child. It is put
    // back right after the run, before any ASSERT could leave the test early.
    fs::current_path(elsewhere.path());
    const auto refused = Cli({"clean", "--plan", planWith(refusedPlan), "--receipt", receipt});
    fs::current_path(previous);
    // Five refusals do not make the run fail, because the sixth target was already gone rather
    // than refused.
    EXPECT_EQ(refused.exitCode, 0) << refused.output;
    const auto lines = Lines(refused.output);
    ASSERT_EQ(lines.size(), 7u) << refused.output;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i][1], "refused") << refused.output;
        // A relative path is the file it names from the working folder,
        // which lies outside the plan's root here.
        EXPECT_EQ(lines[i][3], i == 2 ? "target lies outside the analysed roots" : "target is protected")
            << refused.output;
    }
    EXPECT_EQ(lines[5][1], "skipped");
    EXPECT_EQ(lines[5][3], "already gone");
    EXPECT_TRUE(fs::exists(home));
    EXPECT_TRUE(fs::exists(dir / "a.tmp"));
}

// A plan of which nothing could be cleaned did not do its work: it ends as
// a failure, with every item still saying why, and nothing is touched.
TEST(CleanupCli, APlanWhoseEveryTargetIsRefusedFails)
{
    TempDir dir;
    cleanup_test::WriteFile(dir / "a.tmp", "a");
    cleanup_test::WriteFile(dir / "b.tmp", "b");
    const std::string a = "target\tr\tfile\tdelete\tsafe\t1\t-\t" + (dir / "a.tmp").string() + "\n";
    const std::string b = "target\tr\tfile\tdelete\tsafe\t1\t-\t" + (dir / "b.tmp").string() + "\n";
    const std::string protectedB = "target\tr\tfile\tdelete\tsafe\t1\tprotected\t" + (dir / "b.tmp").string() + "\n";
    const std::string gone = "target\tr\tfile\tdelete\tsafe\t1\t-\t" + (dir / "gone.tmp").string() + "\n";
    const std::string root = "root\t" + dir.path().string() + "\n";
    // exitCode is what the process returns, result the code in its summary. A plan without root
    // lines has every target outside the analysed roots, so the first two cases fail. In the last
    // two, a single target that is already gone, or that a dry run would clean, is enough for
    // success.
    const struct {
        const char* name;
        std::string plan;
        std::vector<std::string> extra;
        int exitCode;
        int result;
    } cases[] = {
        {"a plan of an older version, naming no roots", a + b, {}, 1, 2},
        {"the same as a dry run", a + b, {"--dry-run"}, 1, 2},
        {"one target protected, the other outside the roots", "root\t" + (dir / "sub").string() + "\n" + a + protectedB,
         {}, 1, 2},
        {"refused, but another one already gone", root + protectedB + gone, {}, 0, 0},
        {"refused, but another one cleaned in a dry run", root + protectedB + a, {"--dry-run"}, 0, 0},
    };
    for (const auto& c : cases) {
        cleanup_test::WriteFile(dir / "plan.txt", c.plan);
        std::vector<std::string> args = {"clean", "--plan", (dir / "plan.txt").string(), "--receipt",
                                         (dir / "r.json").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = Cli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
        // The space after the number keeps result=2 from matching a longer code such as 20.
        EXPECT_NE(run.output.find("result=" + std::to_string(c.result) + " "), std::string::npos)
            << c.name << "\n" << run.output;
        const bool failed = c.exitCode != 0;
        // Checked both ways: the message must be there when the case fails and must be absent when
        // it succeeds.
        EXPECT_EQ(run.output.find("error\t2\tno target was cleaned: every one was refused") != std::string::npos, failed)
            << c.name << "\n" << run.output;
        // No case may delete anything, since the same two files serve all of them. The one case
        // with a cleanable target is a dry run for that reason.
        EXPECT_TRUE(fs::exists(dir / "a.tmp") && fs::exists(dir / "b.tmp")) << c.name;
        // The receipt still records each item and why.
        EXPECT_TRUE(fs::exists(dir / "r.json")) << c.name;
        // Removed so that the next case's check sees a receipt of its own, not this one.
        fs::remove(dir / "r.json");
    }
}

// A plan and a folder written relative to the working folder name what
// they name from there, and are judged as those absolute paths: a plain
// folder is cleaned, a dot-folder of the home is refused, and a plan whose
// every target is refused fails.
TEST(CleanupCli, RelativePlanPathsAreJudgedAsTheirAbsolutePaths)
{
    TempDir dir;
    cleanup_test::PlaceFile(dir / "work/rdr.y/old.tmp", std::string(700, 'o'));
    cleanup_test::PlaceFile(dir / "home/.keep/old.tmp", std::string(300, 'k'));
    const std::vector<std::string> env = {"HOME=" + (dir / "home").string()};
    const auto in = [&](const fs::path& folder, std::vector<std::string> args) {
        // bash takes the folder as $0 and the program with its arguments as "$@". exec replaces
        // the shell, so the exit code is the program's own, and a failed cd ends the command
        // before the program starts. Only the child changes its folder, so the test process has
        // nothing to restore.
        args.insert(args.begin(), {"bash", "-c", "cd \"$0\" && exec \"$@\"", folder.string(), VEMTRA_CLEANUP_CLI});
        return RunCommand(args, env, true);
    };
    cleanup_test::WriteFile(dir / "work/plan.txt",
                            "root\trdr.y\ntarget\tr\tfile\tdelete\tsafe\t700\t-\trdr.y/old.tmp\n");
    // Taken while the file still exists; the item line must report this figure as freed.
    const uint64_t allocated = vemtra_test::StatAllocatedBytes((dir / "work/rdr.y/old.tmp").string());
    const auto cleaned = in(dir / "work", {"clean", "--plan", "plan.txt", "--receipt", "r.json"});
    EXPECT_EQ(cleaned.exitCode, 0) << cleaned.output;
    // The plan says rdr.y/old.tmp, but the line must name the absolute path.
    EXPECT_NE(cleaned.output.find("item\tdone\t" + std::to_string(allocated) + "\tdeleted\t\t" +
                                  (dir / "work/rdr.y/old.tmp").string()),
              std::string::npos)
        << cleaned.output;
    EXPECT_FALSE(fs::exists(dir / "work/rdr.y/old.tmp"));

    // The root is the home folder itself, so the target does lie within the analysed roots. It is
    // refused because it sits in a dot-folder of the home, and as the plan's only target it makes
    // the run fail.
    cleanup_test::WriteFile(dir / "home/plan.txt",
                            "root\t.\ntarget\tr\tfile\tdelete\tsafe\t300\t-\t.keep/old.tmp\n");
    const auto refused = in(dir / "home", {"clean", "--plan", "plan.txt", "--receipt", "r.json"});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("item\trefused\t0\ttarget is protected\t\t" + (dir / "home/.keep/old.tmp").string()),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("error\t2\tno target was cleaned: every one was refused"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "home/.keep/old.tmp"));
}

// A folder where chattr +i takes: one in the test's own folder when its file
// system keeps the flag, else on a small ext4 image mounted on a loop device.
// Its path is empty, with the reason, when neither can be had (the flag needs
// root's CAP_LINUX_IMMUTABLE). The flags are cleared again at the end, so
// that the test's folder can go.
class LockableFolder {
public:
    // Ends with either m_path set, when the flag can be used, or m_why set, when it cannot.
    // Callers test the path and show the reason when they skip.
    explicit LockableFolder(const fs::path& base)
    {
        if (Takes(base / "lockable"))
            return;
        const fs::path image = base / "ext4.img";
        cleanup_test::WriteFile(image, "");
        // Extends the empty file to 16 << 20 = 16777216 bytes, the size of the file system made in
        // it. -F lets mkfs.ext4 work on a regular file instead of a block device.
        fs::resize_file(image, 16u << 20);
        const fs::path mountPoint = base / "mnt";
        fs::create_directories(mountPoint);
        if (RunCommand({"mkfs.ext4", "-q", "-F", image.string()}).exitCode != 0 ||
            RunCommand({"mount", "-o", "loop", image.string(), mountPoint.string()}).exitCode != 0) {
            m_why = "chattr +i is refused here and no ext4 image could be mounted: the flag cannot be set";
            return;
        }
        // Recorded as soon as the mount succeeds and before the flag is tried, so the destructor
        // unmounts the image even when the flag is refused on it.
        m_mounted = mountPoint;
        if (!Takes(mountPoint / "lockable"))
            m_why = "chattr +i is refused even on ext4 (setting it needs root): the flag cannot be set";
    }
    // Flags are cleared before unmounting, as the folder may lie on the mounted image. The object
    // has to be destroyed before the TempDir it lives in, so tests declare it after that one.
    ~LockableFolder()
    {
        if (!m_path.empty())
            RunCommand({"chattr", "-R", "-i", "-a", m_path.string()});
        if (!m_mounted.empty())
            RunCommand({"umount", m_mounted.string()});
    }
    // A copy would clear the flags and unmount a second time, and could do so while the other
    // object is still in use.
    LockableFolder(const LockableFolder&) = delete;
    LockableFolder& operator=(const LockableFolder&) = delete;
    const fs::path& path() const { return m_path; }
    const std::string& why() const { return m_why; }

private:
    // Sets the flag and clears it again at once, so a folder that passes is still writable for the
    // test. m_path is filled only on success, which keeps an empty path meaning that no folder can
    // be used.
    bool Takes(const fs::path& folder)
    {
        fs::create_directories(folder);
        const bool takes = RunCommand({"chattr", "+i", folder.string()}).exitCode == 0;
        RunCommand({"chattr", "-i", folder.string()});
        if (takes)
            m_path = folder;
        return takes;
    }

    fs::path m_path;
    fs::path m_mounted;
    std::string m_why;
};

// A file the system will not let go says why, in the driver's lines and in
// the receipt, and what clears it: the flag on the file itself, append-only
// as well as immutable, or on the folder holding it; never a bare number.
TEST(CleanupCli, LockedFilesSayWhyAndWhatClearsIt)
{
    TempDir dir;
    const LockableFolder lockable(dir.path());
    if (lockable.path().empty())
        GTEST_SKIP() << lockable.why();
    const fs::path d = lockable.path();
    const std::map<std::string, std::string> reasons = {
        {"immutable.tmp", "it is marked immutable; chattr -i clears it"},
        {"append.tmp", "it is marked append-only; chattr -a clears it"},
        {"held/inner.tmp", "the folder holding it is marked immutable; chattr -i on that folder clears it"},
    };
    std::string plan = "root\t" + d.string() + "\n";
    for (const auto& [name, reason] : reasons) {
        // The content is 6 bytes long, matching the size written into the plan line below.
        cleanup_test::PlaceFile(d / name, "locked");
        plan += "target\tr\tfile\tdelete\tsafe\t6\t-\t" + (d / name).string() + "\n";
    }
    cleanup_test::PlaceFile(d / "dups/a", std::string(4000, 'd'));
    cleanup_test::PlaceFile(d / "dups/b", std::string(4000, 'd'));
    // Makes a one hour older than b, so that keeping the oldest copy picks b, the one about to be
    // locked, for removal. The time has to be set before the flags, which would forbid later
    // changes.
    fs::last_write_time(d / "dups/a", fs::last_write_time(d / "dups/b") - std::chrono::hours(1));
    // Flags come last: once held is immutable, no file can be created in it, and an immutable file
    // cannot be written.
    for (const auto& [flag, path] : std::vector<std::pair<std::string, fs::path>>{
             {"+i", d / "immutable.tmp"}, {"+a", d / "append.tmp"}, {"+i", d / "held"}, {"+i", d / "dups/b"}})
        ASSERT_EQ(RunCommand({"chattr", flag, path.string()}).exitCode, 0) << path;
    cleanup_test::WriteFile(dir / "plan.txt", plan);

    const auto run = Cli({"clean", "--plan", (dir / "plan.txt").string(), "--receipt", (dir / "r.json").string()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string receipt = cleanup_test::ReadFile(dir / "r.json");
    for (const auto& [name, reason] : reasons) {
        EXPECT_NE(run.output.find("item\tfailed\t0\t" + reason + "\t\t" + (d / name).string() + "\n"),
                  std::string::npos)
            << name << "\n" << run.output;
        EXPECT_NE(receipt.find("\"" + reason + "\""), std::string::npos) << name << "\n" << receipt;
        EXPECT_TRUE(fs::exists(d / name)) << name;
    }
    // Matches a bare code after a space, as in "error 13" or "error -1". The program's own error
    // lines put a tab after the word and so do not match.
    const std::regex number("error [0-9-]+");
    EXPECT_FALSE(std::regex_search(run.output, number)) << run.output;
    EXPECT_FALSE(std::regex_search(receipt, number)) << receipt;

    const auto duplicates = Cli({"duplicates", "--keep", "oldest", "--remove", "delete", (d / "dups").string()});
    EXPECT_EQ(duplicates.exitCode, 1) << duplicates.output;
    EXPECT_NE(duplicates.output.find((d / "dups/b").string() + "\tit is marked immutable; chattr -i clears it\n"),
              std::string::npos)
        << duplicates.output;
    EXPECT_NE(duplicates.output.find("error\t1\tone or more copies could not be removed"), std::string::npos);
    // The copy to be kept and the one that could not be removed must both survive the failed run.
    EXPECT_TRUE(fs::exists(d / "dups/a") && fs::exists(d / "dups/b"));
}

// The regular files below a folder as find and du see them.
struct FilesOnDisk {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Counts the lines find prints, one for each file, so the names below the folder must not contain
// a line feed; the tests use none that do.
FilesOnDisk MeasuredOnDisk(const fs::path& folder)
{
    FilesOnDisk measured;
    const auto found = RunCommand({"find", folder.string(), "-type", "f"}, {}, true);
    measured.files = uint64_t(std::count(found.output.begin(), found.output.end(), '\n'));
    measured.bytes = vemtra_test::DuAllocatedBytes(folder.string());
    return measured;
}

// A Trash entry that could be emptied only in part, cleaned through the
// driver from a plan the driver's own analysis made of a private Trash:
// what it says went (freed, files) is what find and du see gone, in the
// item line, the summary and the receipt; the entry is told partly cleaned,
// not failed with nothing freed, and the entry that stayed is named with
// what clears it. Nothing of the entry's Trash info goes while part stays.
// Emptying the Trash while another program still holds one of its files
// open: that file's blocks come back only once the program closes it, so it
// is not counted as freed but said apart, on its item, in the summary's
// freed-later= and in the receipt beside bytesFreed; its info file went and
// counts as usual.
TEST(CleanupCli, AnEntryHeldOpenIsFreedLaterAndTheReceiptSaysSo)
{
    TempDir dir;
    const fs::path data = dir / "home/.local/share";
    for (const char* name : {"held.bin", "plain.bin"}) {
        // Each file is filled with the first letter of its name, so the two have the same length
        // but different content.
        cleanup_test::PlaceFile(data / "Trash/files" / name, std::string(200000, name[0]));
        cleanup_test::PlaceFile(data / "Trash/info" / (std::string(name) + ".trashinfo"),
                                "[Trash Info]\nPath=/home/u/" + std::string(name) + "\nDeletionDate=2020-01-02T03:04:05\n");
    }
    const uint64_t held = vemtra_test::StatAllocatedBytes((data / "Trash/files/held.bin").string());
    const uint64_t heldInfo = vemtra_test::StatAllocatedBytes((data / "Trash/info/held.bin.trashinfo").string());
    // The space freed at once: both info files and plain.bin. The blocks of held.bin are kept
    // apart in held, because they must appear only in the figures for later.
    const uint64_t freed = heldInfo + vemtra_test::StatAllocatedBytes((data / "Trash/files/plain.bin").string()) +
                           vemtra_test::StatAllocatedBytes((data / "Trash/info/plain.bin.trashinfo").string());
    // Going through env sets the home and data folders for the child alone, so the Trash it finds
    // is the one built here and not that of the user running the test.
    const std::vector<std::string> env = {"/usr/bin/env", "HOME=" + (dir / "home").string(),
                                          "XDG_DATA_HOME=" + data.string(), VEMTRA_CLEANUP_CLI};
    const auto driver = [&](std::vector<std::string> args) {
        args.insert(args.begin(), env.begin(), env.end());
        return RunCommand(args, {}, true);
    };
    const std::string plan = (dir / "plan.txt").string();
    const std::string receipt = (dir / "receipt.json").string();
    ASSERT_EQ(driver({"analyze", "--mode", "one-click", "--plan-out", plan}).exitCode, 0);
    // Opened after the analysis and kept until the test ends, so the file is still in use
    // throughout the clean run.
    vemtra_test::FileHolder holder((data / "Trash/files/held.bin").string());
    ASSERT_TRUE(holder.holding);
    const auto run = driver({"clean", "--plan", plan, "--receipt", receipt});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(data / "Trash/files/held.bin"));
    // The name is gone and the item counts as done, but its figure covers the info file only.
    EXPECT_NE(run.output.find("item\tdone\t" + std::to_string(heldInfo) + "\tdeleted\t\t" +
                              (data / "Trash/files/held.bin").string() + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" freed=" + std::to_string(freed) + " receipt=" + receipt +
                              " freed-later=" + std::to_string(held) + " seconds="),
              std::string::npos)
        << run.output;
    const std::string text = cleanup_test::ReadFile(receipt);
    EXPECT_NE(text.find("\n  \"bytesFreed\":" + std::to_string(freed) + ",\n  \"bytesFreedLater\":" +
                        std::to_string(held) + ",\n  \"result\":"),
              std::string::npos)
        << text;
    // The closing brace ties this match to the item's own object; the total checked above is
    // followed by a comma.
    EXPECT_NE(text.find(",\"bytesFreedLater\":" + std::to_string(held) + "}"), std::string::npos) << text;
    if (cleanup_test::HaveProgram("python3")) {
        EXPECT_EQ(RunCommand({"python3", "-m", "json.tool", receipt}, {}, true).exitCode, 0);
    }
}

TEST(CleanupCli, PartlyEmptiedTrashEntryCountsWhatWentAndNamesWhatStayed)
{
    TempDir dir;
    const LockableFolder lockable(dir.path());
    if (lockable.path().empty())
        GTEST_SKIP() << lockable.why();
    constexpr int kFiles = 1000;
    // lockedFile is the file that has to survive, lockedEntry the thing that carries the flag.
    // They differ in the third case, where the flag on held protects the file inside it. In the
    // last case there is nothing else to remove, so the entry fails instead of being partly
    // cleaned.
    const struct {
        const char* name;
        const char* lockedFile; // inside the entry "box"
        const char* flag;
        const char* lockedEntry; // what the flag goes on
        const char* reason;
        int removable; // of the files around it, how many may go
    } cases[] = {
        {"an immutable file", "locked.bin", "+i", "locked.bin", "it is marked immutable; chattr -i clears it", kFiles},
        {"an append-only file", "sub/locked.log", "+a", "sub/locked.log", "it is marked append-only; chattr -a clears it",
         kFiles},
        {"an immutable folder inside", "held/inner.bin", "+i", "held",
         "the folder holding it is marked immutable; chattr -i on that folder clears it", kFiles},
        {"only the immutable file", "locked.bin", "+i", "locked.bin", "it is marked immutable; chattr -i clears it", 0},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, case0, case1 and so on, so what one leaves behind
        // cannot enter the next one's analysis.
        const fs::path data = lockable.path() / ("case" + std::to_string(run++)) / "home/.local/share";
        const fs::path entry = data / "Trash/files/box";
        // Spreads the files over seven folders with varying sizes. For i = 30 the file is
        // d2/f30.bin with 130 bytes of 'e', since 30 % 7 is 2 and 30 % 26 is 4.
        for (int i = 0; i < c.removable; ++i)
            cleanup_test::PlaceFile(entry / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".bin"),
                                    std::string(size_t(100 + i), char('a' + i % 26)));
        cleanup_test::PlaceFile(entry / c.lockedFile, "stays here");
        cleanup_test::PlaceFile(data / "Trash/info/box.trashinfo",
                                "[Trash Info]\nPath=/home/u/box\nDeletionDate=2020-01-02T03:04:05\n");
        // Set only after all files are in place, because an immutable folder accepts no new ones.
        ASSERT_EQ(RunCommand({"chattr", c.flag, (entry / c.lockedEntry).string()}).exitCode, 0);
        const std::vector<std::string> env = {"/usr/bin/env", "HOME=" + (data.parent_path().parent_path()).string(),
                                              "XDG_DATA_HOME=" + data.string(), VEMTRA_CLEANUP_CLI};
        const auto driver = [&](std::vector<std::string> args) {
            args.insert(args.begin(), env.begin(), env.end());
            return RunCommand(args, {}, true);
        };
        // Three levels up from home/.local/share is the case's own folder, so the plan and the
        // receipt stay outside the home that is analysed.
        const fs::path plan = data.parent_path().parent_path().parent_path() / "plan.txt";
        const fs::path receiptPath = plan.parent_path() / "r.json";
        const auto analysed = driver({"analyze", "--mode", "one-click", "--plan-out", plan.string()});
        ASSERT_EQ(analysed.exitCode, 0) << analysed.output;
        // Without a Trash entry in the plan, the checks below would be about something else, so
        // the test stops here.
        ASSERT_NE(analysed.output.find("\ttrash-entry\t"), std::string::npos) << analysed.output;

        // Measured after the analysis and right before cleaning, so the difference to the second
        // measurement is what the clean run removed. The unsigned subtractions below rely on
        // nothing being added in between.
        const FilesOnDisk before = MeasuredOnDisk(entry);
        const auto cleaned = driver({"clean", "--plan", plan.string(), "--receipt", receiptPath.string()});
        const FilesOnDisk after = MeasuredOnDisk(entry);
        const uint64_t filesGone = before.files - after.files;
        const uint64_t bytesGone = before.bytes - after.bytes;
        EXPECT_EQ(filesGone, uint64_t(c.removable));
        EXPECT_EQ(after.files, 1u);
        EXPECT_EQ(cleanup_test::ReadFile(entry / c.lockedFile), "stays here");
        EXPECT_TRUE(fs::exists(data / "Trash/info/box.trashinfo")) << "an entry left in part stays restorable";

        EXPECT_EQ(cleaned.exitCode, 1) << cleaned.output;
        const bool partial = c.removable > 0;
        const std::string stayed = (entry / c.lockedFile).string() + ": " + c.reason;
        // In the first case this reads "emptied in part: 1000 files removed, 1 stayed", followed
        // by the path and the reason. In the last case nothing goes, and the text starts with
        // "nothing removed" instead.
        const std::string message =
            partial ? "emptied in part: " + std::to_string(filesGone) + " files removed, 1 stayed; first to stay: " + stayed
                    : "nothing removed: 1 stayed; first to stay: " + stayed;
        EXPECT_NE(cleaned.output.find(std::string("item\t") + (partial ? "partial" : "failed") + "\t" +
                                      std::to_string(bytesGone) + "\t" + message + "\t\t" + entry.string() + "\n"),
                  std::string::npos)
            << cleaned.output;
        EXPECT_NE(cleaned.output.find(" freed=" + std::to_string(bytesGone) + " "), std::string::npos) << cleaned.output;
        EXPECT_NE(cleaned.output.find(partial ? "error\t1\tone or more items were cleaned only in part\n"
                                              : "error\t1\tone or more items failed to clean\n"),
                  std::string::npos)
            << cleaned.output;

        const auto receipt = sys_cleaning::common::ParseJson(cleanup_test::ReadFile(receiptPath));
        // The second argument is the fallback for a missing field. It is 1 here so that a receipt
        // without the field cannot pass for the 0 expected when nothing was removed; "ok" below
        // falls back to true for the same reason.
        EXPECT_EQ(sys_cleaning::common::JsonUInt64(receipt.Find("bytesFreed"), 1), bytesGone);
        const auto* items = receipt.Find("items");
        ASSERT_TRUE(items && items->arrayValue.size() == 1u);
        const auto& item = items->arrayValue[0];
        EXPECT_EQ(sys_cleaning::common::JsonString(item.Find("message"), ""), message);
        EXPECT_EQ(sys_cleaning::common::JsonUInt64(item.Find("bytesFreed"), 1), bytesGone);
        EXPECT_FALSE(sys_cleaning::common::JsonBool(item.Find("ok"), true));
        EXPECT_EQ(sys_cleaning::common::JsonBool(item.Find("partial"), false), partial);
        // Falls back to 0, so an item that failed outright may either leave the count out or give
        // it as 0.
        EXPECT_EQ(sys_cleaning::common::JsonUInt64(item.Find("filesRemoved"), 0), partial ? filesGone : 0u);
        // Unlocks this case's files before the next one starts. If an ASSERT leaves the loop
        // earlier, the destructor of lockable clears the flags for all cases.
        RunCommand({"chattr", "-R", "-i", "-a", data.string()});
    }
}

} // namespace
} // namespace cleanup_cli_test
