/*
 * Runs the cleaning engine on real files in temporary directories and compares what its receipts
 * say with what is left on disk. Targets come from RuleTarget and go through CleanFixture::Clean
 * or straight to the engine, and the item messages are then compared, in plan order, with the
 * expected ones. Failures are injected by replacing the engine's unlinkAt hook, and cancellation
 * by counting polls in Recorder. Quarantine and registry deletion are also called directly,
 * without a plan. Expected sizes are measured before cleaning, because afterwards there is nothing
 * left to measure. The read-only case runs itself again in a child process that has its own
 * mounts.
 */
#include <gtest/gtest.h>


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RegistryHive.h"
#include "support/CleanupTestSupport.h"
#include "tests/FreedFigures.h"
#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/FailureReason.h"
#include "sys_cleaning/ReceiptWriter.h"
#include "sys_cleaning/SimpleJson.h"

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features::common;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;
using cleanup_test::PlaceFile;

namespace {

// The defaults describe the plainest target, a safe file to delete, so a test spells out only what
// differs. The path is stored as given, without being made absolute or normalised, which lets
// tests pass relative, empty and registry paths through unchanged.
CleanTarget RuleTarget(const fs::path& path, ActionKind action = ActionKind::Delete, ItemType type = ItemType::File,
                       RiskLevel risk = RiskLevel::Safe)
{
    CleanTarget target;
    target.ruleId = "test.rule";
    target.path = path.string();
    target.action = action;
    target.itemType = type;
    target.risk = risk;
    return target;
}

// Keeps each reported stage in order and the latest progress, and can cancel a run after a chosen
// number of polls.
class Recorder : public IProgress {
public:
    bool OnProgress(const Progress& progress) override
    {
        stages.push_back(progress.stage);
        last = progress;
        return true;
    }
    // The count goes up before the comparison, so a limit of 0 cancels on the first poll, and a
    // limit of 1 lets the first pass and cancels on the second. Once reached, the answer stays
    // true for later polls. The counter is mutable because the interface makes this method const.
    bool IsCancelled() const override { return ++polls > cancelAfterPolls; }

    std::vector<std::string> stages;
    Progress last;
    // High enough that a test which leaves it alone is not cancelled.
    int cancelAfterPolls = 1 << 30;
    mutable int polls = 0;
};

// Member order matters: tmpdir reads dir.path() in its initialiser, so dir has to be declared
// first. TMPDIR points into the same directory, which keeps default locations derived from it
// inside the test's own tree.
struct CleanFixture {
    TempDir dir;
    ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
    CleanupEngine engine;
    CleanOptions options;
    std::vector<std::chrono::milliseconds> sleeps;

    CleanFixture()
    {
        options.receiptPath = (dir / "receipts/receipt.json").string();
        // Records each pause instead of waiting, so retries cost no time and their lengths can be
        // checked. The lambda holds this, so a fixture must not be copied or moved once built.
        engine.system.sleep = [this](std::chrono::milliseconds duration) { sleeps.push_back(duration); };
    }
    // Names the whole temporary directory as the only root, so files placed there pass the roots
    // check. The plan is passed as an lvalue; the handing-over form has its own test.
    CleanReceipt Clean(std::vector<CleanTarget> targets, IProgress* progress = nullptr)
    {
        CleanPlan plan;
        plan.targets = std::move(targets);
        plan.roots = {dir.path().string()};
        return engine.Clean(plan, options, progress);
    }
};

// Yields one message per item in receipt order, so a single comparison with a list checks the
// number of items, their order and their outcome.
std::vector<std::string> Messages(const CleanReceipt& receipt)
{
    std::vector<std::string> messages;
    for (const CleanResult& item : receipt.items)
        messages.push_back(item.message);
    return messages;
}

} // namespace

// Each target meets a different obstacle while dryRun is on. The first three get their own refusal
// instead of "dry-run", which shows that those checks answer first.
TEST(CleanupEngine, GatesRunBeforeTheDryRunAndNothingIsRemoved)
{
    CleanFixture f;
    const fs::path home = f.dir / "home";
    fs::create_directories(home);
    // The home folder is placed inside the analysed root, so its refusal comes from being
    // protected and not from lying outside the roots.
    ScopedEnv homeEnv("HOME", home.string());
    PlaceFile(f.dir / "critical.tmp", "x");
    PlaceFile(f.dir / "report.tmp", "x");
    PlaceFile(f.dir / "plain.tmp", "xyz");
    f.options.dryRun = true;
    const CleanReceipt receipt = f.Clean({RuleTarget(home),
                                          RuleTarget(f.dir / "critical.tmp", ActionKind::Delete, ItemType::File,
                                                     RiskLevel::SystemCritical),
                                          RuleTarget(f.dir / "report.tmp", ActionKind::Report),
                                          RuleTarget(f.dir / "plain.tmp")});
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"target is protected", "risk level not enabled",
                                                           "action is reported but not executed by CleanupEngine",
                                                           "dry-run"}));
    ASSERT_EQ(receipt.items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(receipt.items[i].skipped);
        // Only the dry-run item counts as ok. The three refused ones are skipped and not ok, yet
        // the result as a whole still succeeds, so a refusal of this kind is not a failed run.
        EXPECT_EQ(receipt.items[i].ok, i == 3);
    }
    EXPECT_TRUE(receipt.result.ok);
    EXPECT_TRUE(fs::exists(home) && fs::exists(f.dir / "critical.tmp") && fs::exists(f.dir / "plain.tmp"));
    // A dry run writes its receipt too.
    EXPECT_TRUE(fs::exists(f.options.receiptPath));
}

TEST(CleanupEngine, PlacesAPlanMustNotNameAreRefusedAndKept)
{
    CleanFixture f;
    PlaceFile(f.dir / "keep/a.tmp", "a");
    // Computed from the current directory so that it really leads to the file. If relative paths
    // were resolved instead of refused, a.tmp would be deleted and the check at the end would
    // notice.
    const std::string relative = fs::relative(f.dir / "keep/a.tmp", fs::current_path()).string();
    const CleanReceipt receipt = f.Clean({RuleTarget(relative), RuleTarget(f.dir / "keep/../keep/a.tmp"),
                                          RuleTarget("/usr/share"), RuleTarget(""), RuleTarget(f.dir / "gone.tmp")});
    // The first two paths name the same existing file and are refused for their form alone.
    // /usr/share also lies outside the root, but the answer is "target is protected", so
    // protection is decided before the roots are looked at.
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"target is protected", "target is protected",
                                                           "target is protected", "empty target path",
                                                           "already gone"}));
    // A target that no longer exists counts as success, since the wanted state is already reached,
    // but it is marked skipped because nothing was done.
    EXPECT_TRUE(receipt.items[4].ok && receipt.items[4].skipped);
    EXPECT_TRUE(fs::exists(f.dir / "keep/a.tmp"));
    EXPECT_TRUE(receipt.result.ok);
}

TEST(CleanupEngine, PlansNamingNoRootsCleanNothing)
{
    CleanFixture f;
    PlaceFile(f.dir / "inside/a.tmp", "a");
    PlaceFile(f.dir / "elsewhere/b.tmp", "b");
    CleanPlan plan;
    // roots is left empty on purpose. Without it the engine cannot tell whether a target belongs
    // to the analysis, so each one is refused, even an ordinary file that exists.
    plan.targets = {RuleTarget(f.dir / "inside/a.tmp"), RuleTarget(f.dir / "elsewhere/b.tmp")};
    const CleanReceipt rootless = f.engine.Clean(plan, f.options, nullptr);
    EXPECT_EQ(Messages(rootless),
              (std::vector<std::string>{"plan names no analysed roots", "plan names no analysed roots"}));
    EXPECT_TRUE(fs::exists(f.dir / "inside/a.tmp") && fs::exists(f.dir / "elsewhere/b.tmp"));
    f.options.dryRun = true;
    EXPECT_EQ(Messages(f.engine.Clean(plan, f.options, nullptr)), Messages(rootless)) << "a dry run says the same";
    // Narrowing the roots to one folder splits the plan: a.tmp is inside and may go, b.tmp is
    // outside and stays. The dry run comes first, while both files still exist, and must announce
    // the same refusal as the real run.
    plan.roots = {(f.dir / "inside").string()};
    EXPECT_EQ(Messages(f.engine.Clean(plan, f.options, nullptr)),
              (std::vector<std::string>{"dry-run", "target lies outside the analysed roots"}));
    f.options.dryRun = false;
    const CleanReceipt rooted = f.engine.Clean(plan, f.options, nullptr);
    EXPECT_EQ(Messages(rooted), (std::vector<std::string>{"deleted", "target lies outside the analysed roots"}));
    EXPECT_FALSE(fs::exists(f.dir / "inside/a.tmp"));
    EXPECT_TRUE(fs::exists(f.dir / "elsewhere/b.tmp"));
}

// A plan handed over is cleaned as a plan lent is: the same items in the
// same order, each written the same, and its targets are not left behind.
TEST(CleanupEngine, APlanHandedOverGivesTheSameReceiptAndIsLeftEmpty)
{
    CleanFixture f;
    PlaceFile(f.dir / "a.tmp", "12345");
    PlaceFile(f.dir / "tree/b.tmp", "12");
    PlaceFile(f.dir / "report.tmp", "x");
    CleanPlan plan;
    plan.targets = {RuleTarget(f.dir / "a.tmp"), RuleTarget("/usr/share"), RuleTarget(f.dir / "gone.tmp"),
                    RuleTarget(f.dir / "report.tmp", ActionKind::Report),
                    RuleTarget(f.dir / "tree", ActionKind::Delete, ItemType::Directory)};
    plan.roots = {f.dir.path().string()};
    // Compares items as their full JSON, so a difference in any written field shows up, not only
    // one in the message.
    const auto written = [](const CleanReceipt& receipt) {
        std::vector<std::string> items;
        for (const CleanResult& item : receipt.items)
            items.push_back(CleanResultToJson(item));
        return items;
    };
    // With dryRun on, the first run leaves the tree unchanged, so the second run sees the same
    // files and the two receipts can be compared field by field.
    f.options.dryRun = true;
    const CleanReceipt lent = f.engine.Clean(plan, f.options, nullptr);
    CleanPlan handed = plan;
    const CleanReceipt taken = f.engine.Clean(std::move(handed), f.options, nullptr);
    // std::move is only a cast, so an empty list here shows that the call really took the targets.
    // The original plan is kept apart because later checks need its paths.
    EXPECT_TRUE(handed.targets.empty());
    EXPECT_EQ(written(taken), written(lent));
    EXPECT_EQ(taken.bytesFreed, lent.bytesFreed);
    EXPECT_EQ(taken.result.ok, lent.result.ok);

    f.options.dryRun = false;
    handed = plan;
    // Measured before the run, and only for the two targets that will be removed. The protected,
    // missing and report-only ones must add nothing to bytesFreed.
    const uint64_t allocated =
        vemtra_test::DuAllocatedBytes({(f.dir / "a.tmp").string(), (f.dir / "tree").string()});
    const CleanReceipt cleaned = f.engine.Clean(std::move(handed), f.options, nullptr);
    EXPECT_TRUE(handed.targets.empty());
    ASSERT_EQ(cleaned.items.size(), plan.targets.size());
    for (size_t i = 0; i < plan.targets.size(); ++i)
        EXPECT_EQ(cleaned.items[i].target.path, plan.targets[i].path);
    // The directory itself counts as an entry: tree and tree/b.tmp make 2.
    EXPECT_EQ(Messages(cleaned), (std::vector<std::string>{"deleted", "target is protected", "already gone",
                                                           "action is reported but not executed by CleanupEngine",
                                                           "removed entries: 2"}));
    EXPECT_EQ(cleaned.bytesFreed, allocated);
    EXPECT_FALSE(fs::exists(f.dir / "a.tmp") || fs::exists(f.dir / "tree"));
    EXPECT_TRUE(fs::exists(f.dir / "report.tmp"));
}

TEST(CleanupEngine, DeletesFilesAndReadOnlyTreesWithTheirSizes)
{
    CleanFixture f;
    PlaceFile(f.dir / "one.log", "12345");
    PlaceFile(f.dir / "tree/a", "1234");
    PlaceFile(f.dir / "tree/sub/b", "12");
    ::chmod((f.dir / "tree/sub/b").c_str(), 0444);
    ::chmod((f.dir / "tree/sub").c_str(), 0555);
    ::chmod((f.dir / "tree").c_str(), 0555);
    // The expected figure is disk space allocated, not file length: one.log holds 5 bytes but is
    // counted by the blocks it occupies.
    const uint64_t fileBlocks = vemtra_test::DuAllocatedBytes((f.dir / "one.log").string());
    const uint64_t treeBlocks = vemtra_test::DuAllocatedBytes((f.dir / "tree").string());
    const CleanReceipt receipt =
        f.Clean({RuleTarget(f.dir / "one.log"), RuleTarget(f.dir / "tree", ActionKind::Trash, ItemType::Directory)});
    // The four entries are tree, a, sub and sub/b. Folders with mode 0555 refuse removal of their
    // contents to an ordinary user, so the engine has to get past those modes to empty the tree.
    // The Trash action removes outright here because no quarantine option is set.
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"deleted", "removed entries: 4"}));
    EXPECT_EQ(receipt.items[0].bytesFreed, fileBlocks);
    EXPECT_EQ(receipt.items[1].bytesFreed, treeBlocks);
    EXPECT_EQ(receipt.bytesFreed, fileBlocks + treeBlocks);
    EXPECT_FALSE(fs::exists(f.dir / "one.log"));
    EXPECT_FALSE(fs::exists(f.dir / "tree"));
    EXPECT_TRUE(receipt.result.ok);
}

TEST(CleanupEngine, LinksAreRemovedAsLinksNeverFollowed)
{
    CleanFixture f;
    PlaceFile(f.dir / "outside/keep.txt", "keep");
    fs::create_directories(f.dir / "tree");
    // Three places where a link could lead the engine astray: inside a tree being emptied, as a
    // directory target itself, and as a file target. All of them point at the same outside folder
    // or the file in it.
    fs::create_directory_symlink(f.dir / "outside", f.dir / "tree/inner-link");
    fs::create_directory_symlink(f.dir / "outside", f.dir / "top-link");
    fs::create_symlink(f.dir / "outside/keep.txt", f.dir / "file-link");
    const CleanReceipt receipt = f.Clean({RuleTarget(f.dir / "tree", ActionKind::Delete, ItemType::Directory),
                                          RuleTarget(f.dir / "top-link", ActionKind::Delete, ItemType::Directory),
                                          RuleTarget(f.dir / "file-link")});
    ASSERT_EQ(receipt.items.size(), 3u);
    for (const CleanResult& item : receipt.items)
        EXPECT_TRUE(item.ok && !item.skipped) << item.target.path << ": " << item.message;
    // symlink_status looks at the link itself. A plain exists() follows it, and would report a
    // link left dangling as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir / "tree")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir / "top-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir / "file-link")));
    // Reading the content proves more than existence would: the outside file must be neither
    // removed nor truncated.
    EXPECT_EQ(cleanup_test::RunCommand({"cat", (f.dir / "outside/keep.txt").string()}).output, "keep");
}

TEST(CleanupEngine, RetriesThreeTimesWithGrowingPauses)
{
    CleanFixture f;
    PlaceFile(f.dir / "busy.tmp", "x");
    // Stands in for the system call and always fails, so the file stays on disk and can be used
    // again by the second half of the test.
    f.engine.system.unlinkAt = [](int, const char*, int) {
        errno = EBUSY;
        return -1;
    };
    CleanReceipt receipt = f.Clean({RuleTarget(f.dir / "busy.tmp"), RuleTarget(f.dir / "gone.tmp")});
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"file is being used by another process", "already gone"}));
    // Three attempts have two pauses between them, 50 ms and then 100 ms, with none after the last
    // attempt. The missing file adds no pause, as there is nothing to retry.
    EXPECT_EQ(f.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50),
                                                                std::chrono::milliseconds(100)}));
    EXPECT_EQ(receipt.result.code, 1);
    EXPECT_EQ(receipt.result.message, "one or more items failed to clean");

    // The counter runs 2, 1, 0: two calls fail with ETXTBSY and the third reaches the real
    // unlinkat, so success comes on the last permitted attempt.
    int failures = 2;
    f.engine.system.unlinkAt = [&failures](int folder, const char* name, int flags) {
        if (failures-- > 0) {
            errno = ETXTBSY;
            return -1;
        }
        return ::unlinkat(folder, name, flags);
    };
    receipt = f.Clean({RuleTarget(f.dir / "busy.tmp")});
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"deleted"}));
    EXPECT_FALSE(fs::exists(f.dir / "busy.tmp"));
}

TEST(CleanupEngine, ErrorTexts)
{
    // A default error_code holds the value 0, which names no cause, so the general wording is
    // used.
    EXPECT_EQ(CleanupErrorMessage({}), "file is locked or could not be removed");
    // The same errno value can arrive in either the generic or the system category, and both must
    // give the same text.
    EXPECT_EQ(CleanupErrorMessage({EACCES, std::generic_category()}), "permission denied");
    EXPECT_EQ(CleanupErrorMessage({EACCES, std::system_category()}), "permission denied");
    EXPECT_EQ(CleanupErrorMessage({EBUSY, std::system_category()}), "file is being used by another process");
    EXPECT_EQ(CleanupErrorMessage({ETXTBSY, std::system_category()}), "file is being used by another process");
    // Every other error is named by the system's reason, never by its number.
    EXPECT_EQ(CleanupErrorMessage({32, std::system_category()}), "the system refused: Broken pipe"); // EPIPE on Linux
    EXPECT_EQ(CleanupErrorMessage({2, std::system_category()}), "the system refused: No such file or directory");
    EXPECT_EQ(CleanupErrorMessage({-7, std::system_category()}), "the system refused: a reason it does not name");
    EXPECT_EQ(CleanupErrorMessage({EPERM, std::generic_category()}), "operation not permitted");
    EXPECT_EQ(CleanupErrorMessage({EROFS, std::generic_category()}), "the file system is mounted read-only");
    // The stream category is not based on errno. Its numeric value must not be looked up as one,
    // so the category's own message is used.
    EXPECT_EQ(CleanupErrorMessage(std::make_error_code(std::io_errc::stream)), "the system refused: iostream error");
    // Sweeps numbers with no errno assigned to them as well. For those the C library answers with
    // text such as "Unknown error 200", which the pattern catches if it is passed on as it is.
    for (int error = 0; error < 256; ++error) {
        const std::string text = CleanupErrorMessage({error, std::generic_category()});
        EXPECT_FALSE(text.empty() || std::regex_search(text, std::regex("error -?[0-9]"))) << error << ": " << text;
    }
    // An EPERM is told apart by the flags of the entry, then of its folder.
    using sys_cleaning::FailureReason;
    using sys_cleaning::FailureReasonOf;
    const vemtra::platform::ChangeLocks none, immutable{true, false}, appendOnly{false, true};
    // When both the entry and its folder carry a flag, the entry's own flag decides. The folder is
    // considered only when the entry has none, as the next cases show.
    EXPECT_EQ(FailureReasonOf(EPERM, immutable, appendOnly), FailureReason::Immutable);
    EXPECT_EQ(FailureReasonOf(EPERM, appendOnly, immutable), FailureReason::AppendOnly);
    EXPECT_EQ(FailureReasonOf(EPERM, none, immutable), FailureReason::FolderImmutable);
    EXPECT_EQ(FailureReasonOf(EPERM, none, appendOnly), FailureReason::FolderAppendOnly);
    EXPECT_EQ(FailureReasonOf(EPERM, none, none), FailureReason::NotPermitted);
    // The flags explain only EPERM. An EACCES stays a plain permission problem even when both are
    // immutable.
    EXPECT_EQ(FailureReasonOf(EACCES, immutable, immutable), FailureReason::PermissionDenied);
}

// The message of a folder that stayed in part is read back into the file
// that stayed and its reason whatever the file's name holds: a colon, a
// reason's own words, a line break or bytes that are not text. Other
// messages are not taken for one.
TEST(CleanupEngine, StayedMessagesReadBackWhateverTheNameHolds)
{
    using sys_cleaning::FailureReason;
    const std::vector<std::string> paths = {
        "/home/u/.local/share/Trash/files/box/locked.bin",
        "/t/a: b/c: it is marked immutable; chattr -i clears it",
        "/t/x: the system refused: Broken pipe/y",
        "/t/line\nbreak\t\xff\xfe",
        "/t/ends with: ",
    };
    // Pairs each known reason with each path. A number without a name, -7, is added so that the
    // fallback wording is read back as well.
    std::vector<std::string> reasons;
    for (const FailureReason reason : sys_cleaning::kFailureReasons)
        reasons.push_back(sys_cleaning::FailureText(reason, EPIPE));
    reasons.push_back(sys_cleaning::FailureText(FailureReason::Other, -7));
    for (const std::string& path : paths) {
        for (const std::string& reason : reasons) {
            for (const bool partial : {true, false}) {
                sys_cleaning::StayedReport written;
                written.partial = partial;
                // The "nothing removed" form carries no count of removed files, so only 0 can
                // survive the round trip there.
                written.filesRemoved = partial ? 100000 : 0;
                written.stayed = 3;
                written.path = path;
                written.reason = reason;
                const std::string message = sys_cleaning::StayedMessage(written);
                sys_cleaning::StayedReport read;
                // Stops the test on a failed read, because the fields compared below would then
                // mean nothing.
                ASSERT_TRUE(sys_cleaning::ReadStayedMessage(message, read)) << message;
                EXPECT_EQ(read.partial, partial) << message;
                EXPECT_EQ(read.filesRemoved, written.filesRemoved) << message;
                EXPECT_EQ(read.stayed, 3u) << message;
                EXPECT_EQ(read.path, path) << message;
                EXPECT_EQ(read.reason, reason) << message;
            }
        }
    }
    sys_cleaning::StayedReport read;
    // Near misses must be rejected whole: a count that is not a number, an empty path, a reason
    // outside the known set, and a reason with no path before it.
    for (const std::string message :
         {"removed entries: 3", "deleted", "it is marked immutable; chattr -i clears it",
          "emptied in part: x files removed, 1 stayed; first to stay: /a: permission denied",
          "nothing removed: 1 stayed; first to stay: : permission denied",
          "nothing removed: 1 stayed; first to stay: /a: no reason we know", ""})
        EXPECT_FALSE(sys_cleaning::ReadStayedMessage(message, read)) << message;
}

TEST(CleanupEngine, CancellationBeforeAndAfterATarget)
{
    CleanFixture f;
    PlaceFile(f.dir / "a.tmp", "a");
    PlaceFile(f.dir / "b.tmp", "b");
    Recorder before;
    before.cancelAfterPolls = 0;
    CleanReceipt receipt = f.Clean({RuleTarget(f.dir / "a.tmp"), RuleTarget(f.dir / "b.tmp")}, &before);
    // Cancelling before the first target leaves one "cancelled" item for the whole run, not one
    // for each target still waiting.
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"cancelled"}));
    EXPECT_EQ(receipt.result.code, 5);
    EXPECT_EQ(before.stages.back(), "clean-complete");
    EXPECT_TRUE(fs::exists(f.dir / "a.tmp"));

    Recorder after;
    after.cancelAfterPolls = 1; // the poll before a.tmp says go on, the one after it stops
    receipt = f.Clean({RuleTarget(f.dir / "a.tmp"), RuleTarget(f.dir / "b.tmp")}, &after);
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"deleted"}));
    EXPECT_EQ(receipt.result.code, 5);
    // Only a.tmp is announced. The closing stage is reported even after cancellation, so a
    // listener can rely on it to end its display, and the progress stays at 1 of 2.
    EXPECT_EQ(after.stages, (std::vector<std::string>{"clean:" + (f.dir / "a.tmp").string(), "clean-complete"}));
    EXPECT_EQ(after.last.current, 1u);
    EXPECT_EQ(after.last.total, 2u);
    EXPECT_TRUE(fs::exists(f.dir / "b.tmp"));

    Recorder empty;
    // An empty plan is a success: no target stage, just the closing one.
    receipt = f.Clean({}, &empty);
    EXPECT_TRUE(receipt.result.ok);
    EXPECT_EQ(empty.stages, (std::vector<std::string>{"clean-complete"}));
    EXPECT_TRUE(fs::exists(f.options.receiptPath));
}

// A plan of thousands of files is cleaned on several threads where the
// machine has the cores: the receipt keeps the plan's order and says of each
// target what happened to it, files changed into something else stay, links
// go as links, and a cancelled run names only what it removed.
TEST(CleanupEngine, ALargePlanOfFilesKeepsItsOrderAndTellsTheTruth)
{
    CleanFixture f;
    PlaceFile(f.dir / "outside/keep.txt", "keep");
    constexpr int kFiles = 5000;
    const auto pathOf = [&](int i) {
        char name[32];
        // Spreads the files over 25 folders: i = 57 becomes d07/f0057.tmp. The number is unique
        // within the plan, so no two targets share a path.
        std::snprintf(name, sizeof(name), "d%02d/f%04d.tmp", i % 25, i);
        return f.dir / name;
    };
    std::vector<CleanTarget> targets;
    std::vector<std::string> expected;
    uint64_t expectedBytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path path = pathOf(i);
        PlaceFile(path, std::string(static_cast<size_t>(i % 7), 'x'));
        targets.push_back(RuleTarget(path));
        // Every group of 50 has one file that vanished, one replaced by a directory and one
        // replaced by a link, which makes 100 of each among the 5000. They lie between ordinary
        // files, so an outcome assigned to the wrong position shows up.
        switch (i % 50) {
        case 7:
            fs::remove(path);
            expected.push_back("already gone");
            break;
        case 13:
            fs::remove(path);
            // The target still says File, so finding a directory means the entry changed after it
            // was listed. It is kept, and adds nothing to expectedBytes.
            fs::create_directory(path);
            expected.push_back("changed since analysis");
            break;
        case 21:
            fs::remove(path);
            fs::create_symlink(f.dir / "outside/keep.txt", path);
            expected.push_back("deleted");
            // Measured after the swap, so the figure does not describe the regular file that stood
            // here before.
            expectedBytes += vemtra_test::StatAllocatedBytes(path.string());
            break;
        default:
            expected.push_back("deleted");
            expectedBytes += vemtra_test::StatAllocatedBytes(path.string());
        }
    }
    // A refused target at the very end checks that its item still comes last, after the 5000
    // files.
    targets.push_back(RuleTarget("/usr/share/doc/no-such-file.tmp"));
    expected.push_back("target is protected");

    const CleanReceipt receipt = f.Clean(targets);
    ASSERT_EQ(receipt.items.size(), targets.size());
    // The order is asserted before the messages, since expected[i] only makes sense if item i
    // belongs to target i.
    for (size_t i = 0; i < targets.size(); ++i)
        ASSERT_EQ(receipt.items[i].target.path, targets[i].path) << i;
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(receipt.items[i].message, expected[i]) << receipt.items[i].target.path;
    EXPECT_EQ(receipt.bytesFreed, expectedBytes);
    EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
    // Only the directories put in place at remainder 13 may be left. Checking without following
    // links also reveals a link that was not removed.
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(fs::exists(fs::symlink_status(pathOf(i))), i % 50 == 13) << i;
    EXPECT_EQ(cleanup_test::RunCommand({"cat", (f.dir / "outside/keep.txt").string()}).output, "keep");

    // Cancelled at the first look: whatever the threads had done by then is
    // in the receipt in the plan's order, and nothing else was removed.
    std::vector<CleanTarget> again;
    for (int i = 0; i < kFiles; ++i) {
        fs::remove_all(pathOf(i));
        PlaceFile(pathOf(i), "y");
        again.push_back(RuleTarget(pathOf(i)));
    }
    Recorder cancelling;
    cancelling.cancelAfterPolls = 0;
    const CleanReceipt stopped = f.Clean(again, &cancelling);
    EXPECT_EQ(stopped.result.code, 5);
    EXPECT_EQ(cancelling.stages.back(), "clean-complete");
    size_t next = 0;
    std::set<std::string> removed;
    for (const CleanResult& item : stopped.items) {
        // next only moves forward, so the items have to form a subsequence of the plan. Items for
        // targets 0, 3 and 7 pass; an item for 3 after 7 would run next to the end and fail. Gaps
        // are allowed, because how far the threads get before the cancellation differs from run to
        // run.
        while (next < again.size() && again[next].path != item.target.path)
            ++next;
        ASSERT_LT(next, again.size()) << "out of the plan's order: " << item.target.path;
        if (item.message == "deleted")
            removed.insert(item.target.path);
        else
            EXPECT_EQ(item.message, "cancelled");
    }
    EXPECT_LE(std::count_if(stopped.items.begin(), stopped.items.end(),
                            [](const CleanResult& item) { return item.message == "cancelled"; }),
              1);
    // Works in both directions: a file named as deleted must be gone, and a file not named must
    // still exist.
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(fs::exists(pathOf(i)), removed.count(pathOf(i).string()) == 0) << i;
}

TEST(CleanupEngine, QuarantineNeverReplacesAndNeverTakesRegistryItems)
{
    CleanFixture f;
    const fs::path quarantine = f.dir / "q";
    f.options.quarantineDirectory = quarantine.string();
    f.options.quarantineTrashActions = true;
    const fs::path source = f.dir / "a.log";
    const std::string id = sys_cleaning::common::StablePathId(source.string());
    // The id ignores letter case: a.log and A.LOG in the same folder get the same one.
    EXPECT_EQ(id, sys_cleaning::common::StablePathId((f.dir / "A.LOG").string()));

    PlaceFile(source, "first");
    CleanReceipt receipt = f.Clean({RuleTarget(source, ActionKind::Trash)});
    ASSERT_EQ(Messages(receipt), (std::vector<std::string>{"moved to quarantine"}));
    // The stored name is the file name, a dot and the id of the full source path, so files with
    // the same name from different folders do not clash.
    EXPECT_EQ(receipt.items[0].backupPath, (quarantine / ("a.log." + id)).string());
    // Moving a file into quarantine releases no space, so nothing is counted as freed.
    EXPECT_EQ(receipt.items[0].bytesFreed, 0u);

    PlaceFile(source, "second");
    // The two options cover different actions: quarantineTrashActions applies to Trash,
    // quarantineInsteadOfDelete to Delete. Swapping them tests the second route with the same
    // source path.
    f.options.quarantineTrashActions = false;
    f.options.quarantineInsteadOfDelete = true;
    receipt = f.Clean({RuleTarget(source)});
    ASSERT_EQ(Messages(receipt), (std::vector<std::string>{"moved to quarantine; space has not been released"}));
    // The same source path gives the same id, so the name is already taken and the second copy
    // gets ".1". Both contents are read back to show that the first was not overwritten.
    EXPECT_EQ(receipt.items[0].backupPath, (quarantine / ("a.log." + id + ".1")).string());
    EXPECT_EQ(cleanup_test::RunCommand({"cat", (quarantine / ("a.log." + id)).string()}).output, "first");
    EXPECT_EQ(cleanup_test::RunCommand({"cat", (quarantine / ("a.log." + id + ".1")).string()}).output, "second");

    f.options.quarantineInsteadOfDelete = false;
    f.options.quarantineTrashActions = true;
    // A registry key is not a file that can be moved. The request is refused as a failure and
    // makes the whole result fail, while the missing file beside it still counts as already gone.
    receipt = f.Clean({RuleTarget("HKCU\\Software\\Vendor\\App", ActionKind::Trash, ItemType::RegistryKey),
                       RuleTarget(f.dir / "missing.log", ActionKind::Trash)});
    EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"registry item cannot be quarantined", "already gone"}));
    EXPECT_FALSE(receipt.items[0].ok);
    EXPECT_EQ(receipt.result.code, 1);
}

TEST(CleanupEngine, DefaultQuarantineLiesInThePrivateFolder)
{
    CleanFixture f;
    PlaceFile(f.dir / "x.tmp", "x");
    // Called with default options, so no quarantine directory is named and one is chosen under
    // TMPDIR: a folder for the user id, then a syscleaning_quarantine_ folder inside it, then the
    // file.
    const CleanResult result = ExecuteMoveToQuarantine(RuleTarget(f.dir / "x.tmp"), CleanOptions());
    ASSERT_TRUE(result.ok) << result.message;
    const fs::path backup = result.backupPath;
    EXPECT_EQ(backup.parent_path().parent_path(), f.dir / ("vemtra-" + std::to_string(::getuid())));
    EXPECT_EQ(backup.parent_path().filename().string().rfind("syscleaning_quarantine_", 0), 0u);
    EXPECT_TRUE(fs::exists(backup));
    // The per-user folder must have exactly mode 0700, because it holds files that other users may
    // not have been allowed to read.
    EXPECT_EQ(fs::status(backup.parent_path().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // A planted link in place of the private folder is refused, not followed.
    TempDir other;
    ScopedEnv tmpdir("TMPDIR", other.path().string());
    fs::create_directories(other / "elsewhere");
    fs::create_directory_symlink(other / "elsewhere", other / ("vemtra-" + std::to_string(::getuid())));
    PlaceFile(other / "y.tmp", "y");
    const CleanResult refused = ExecuteMoveToQuarantine(RuleTarget(other / "y.tmp"), CleanOptions());
    // The move fails before the source is touched: y.tmp stays in place, and nothing appears in
    // the folder the link points to.
    EXPECT_EQ(refused.message, "failed to create quarantine: permission denied");
    EXPECT_TRUE(fs::exists(other / "y.tmp"));
    EXPECT_TRUE(fs::is_empty(other / "elsewhere"));
}

TEST(CleanupEngine, RegistryPathForms)
{
    TempDir dir;
    namespace reg = vemtra::platform;
    // Rebuilds the same keys before each case, since successful cases delete some of them. The old
    // trees are dropped first so that nothing carries over from one case to the next.
    const auto seed = [&] {
        reg::RegistryHive user(reg::RegistryRoot::CurrentUser, dir.path().string());
        reg::RegistryHive machine(reg::RegistryRoot::LocalMachine, dir.path().string());
        user.deleteTree("Software");
        user.deleteTree("Example");
        machine.deleteTree("SOFTWARE");
        user.createKey("Software\\Example\\Sub\\Deeper");
        user.setValue("Software\\Example", {"Setting", reg::RegSz, "v"});
        user.createKey("Example");
        machine.createKey("SOFTWARE\\Example");
    };
    struct Case {
        const char* path;
        ItemType type;
        bool ok;
        bool skipped;
        const char* message;
    };
    // Accepted forms are the short upper-case root and the long root name, with either slash.
    // Lower-case roots, a root alone and a trailing separator are refused. A key may sit directly
    // under the root, but a value needs a key between, so HKCU\Example is valid as a key and
    // HKCU\Setting is not valid as a value.
    const Case cases[] = {
        {"HKCU\\Software\\Example\\Sub", ItemType::RegistryKey, true, false, "registry key deleted"},
        {"HKEY_LOCAL_MACHINE/SOFTWARE/Example", ItemType::RegistryKey, true, false, "registry key deleted"},
        {"hkcu\\Software\\Example", ItemType::RegistryKey, false, false, "invalid registry path"},
        {"HKCR\\Software\\Example", ItemType::RegistryKey, false, false, "invalid registry path"},
        {"HKCU", ItemType::RegistryKey, false, false, "invalid registry path"},
        {"HKCU\\", ItemType::RegistryKey, false, false, "invalid registry path"},
        {"HKCU\\Software\\Example\\", ItemType::RegistryKey, false, false, "invalid registry path"},
        {"HKCU\\Software\\Example\\Setting", ItemType::RegistryValue, true, false, "registry value deleted"},
        {"HKCU\\Setting", ItemType::RegistryValue, false, false, "invalid registry value path"},
        {"HKCU\\Software\\Example\\", ItemType::RegistryValue, false, false, "invalid registry value path"},
        {"HKCU\\Example", ItemType::RegistryKey, true, false, "registry key deleted"},
        {"HKCU\\Software\\Missing\\Key", ItemType::RegistryKey, true, true, "already gone"},
        {"HKCU\\Software\\Example\\Missing", ItemType::RegistryKey, true, true, "already gone"},
        {"HKCU\\Software\\Missing\\Value", ItemType::RegistryValue, true, true, "already gone"},
        {"HKCU\\Software\\Example\\Missing", ItemType::RegistryValue, true, true, "already gone"},
        {"HKCU\\Software\\Example", ItemType::File, false, false, "target is not a registry resource"},
    };
    for (const Case& c : cases) {
        seed();
        const CleanResult result =
            ExecuteRegistryDelete(RuleTarget(c.path, ActionKind::Delete, c.type), dir.path().string());
        EXPECT_EQ(result.ok, c.ok) << c.path;
        EXPECT_EQ(result.skipped, c.skipped) << c.path;
        EXPECT_EQ(result.message, c.message) << c.path;
    }
    seed();
    ExecuteRegistryDelete(RuleTarget("HKCU\\Software\\Example\\Sub", ActionKind::Delete, ItemType::RegistryKey),
                          dir.path().string());
    reg::RegistryHive user(reg::RegistryRoot::CurrentUser, dir.path().string());
    // Deleting Sub takes Deeper with it, while the parent key must survive.
    EXPECT_EQ(user.openKey("Software\\Example\\Sub\\Deeper"), reg::RegistryNotFound);
    EXPECT_EQ(user.openKey("Software\\Example"), reg::RegistryOk);
    seed();
    // With the trailing separator ignored, this path would name Example itself and delete the
    // whole key. It must be refused, so Sub is still there afterwards.
    ExecuteRegistryDelete(RuleTarget("HKCU\\Software\\Example\\", ActionKind::Delete, ItemType::RegistryKey),
                          dir.path().string());
    // user was opened before the last seed, so this check also relies on an open hive seeing keys
    // written through another one.
    EXPECT_EQ(user.openKey("Software\\Example\\Sub"), reg::RegistryOk);
}

TEST(CleanupEngine, ReadOnlyFileSystemFailsAndKeepsEverything)
{
    // This test plays two parts. The parent, below, prepares the files and starts the same test
    // again in a child; this branch is the child's part, entered only when the mount point is
    // named and InChildRun() agrees.
    if (const char* point = std::getenv("VEMTRA_TEST_MOUNT_POINT"); point && cleanup_test::InChildRun()) {
        // Binding the folder onto itself turns it into a mount of its own, so the next command can
        // make just that folder read-only and leave the file system around it writable.
        const auto bound = cleanup_test::RunCommand({"mount", "--bind", point, point});
        const auto readOnly = cleanup_test::RunCommand({"mount", "-o", "remount,bind,ro", point});
        if (bound.exitCode != 0 || readOnly.exitCode != 0)
            GTEST_SKIP() << "read-only bind mount refused";
        CleanupEngine engine;
        engine.system.sleep = [](std::chrono::milliseconds) {};
        CleanOptions options;
        // The receipt goes one level above the mount point, where writing is still possible.
        // Inside the folder it would fail for the same reason as the targets.
        options.receiptPath = std::string(point) + "/../receipt.json";
        CleanPlan plan;
        plan.roots = {point};
        plan.targets = {RuleTarget(fs::path(point) / "file.tmp"),
                        RuleTarget(fs::path(point) / "tree", ActionKind::Delete, ItemType::Directory)};
        const CleanReceipt receipt = engine.Clean(plan, options, nullptr);
        EXPECT_EQ(Messages(receipt), (std::vector<std::string>{"the file system is mounted read-only",
                                                               "the file system is mounted read-only"}));
        EXPECT_EQ(receipt.result.code, 1);
        EXPECT_TRUE(fs::exists(fs::path(point) / "file.tmp"));
        EXPECT_TRUE(fs::exists(fs::path(point) / "tree/sub/a"));
        return;
    }
    TempDir dir;
    const fs::path point = dir / "ro";
    PlaceFile(point / "file.tmp", "x");
    PlaceFile(point / "tree/sub/a", "a");
    // The child gets a private mount namespace, so its mounts do not reach the parent and vanish
    // when it ends. The filter repeats this test's own name and must be changed along with it.
    const auto child = cleanup_test::RunSelf({"unshare", "-m", "--propagation", "private", "--"},
                                             "CleanupEngine.ReadOnlyFileSystemFailsAndKeepsEverything",
                                             {"VEMTRA_TEST_MOUNT_POINT=" + point.string()});
    // Failures are looked for first. A failed child also exits with a non-zero code, and the next
    // branch would take that for a missing permission and skip.
    if (child.output.find("[  FAILED  ]") != std::string::npos) {
        ADD_FAILURE() << child.output;
    } else if (child.exitCode != 0 || child.output.find("[  SKIPPED ]") != std::string::npos ||
               child.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        std::printf("a private mount namespace is not available here (exit %d): read-only case skipped\n",
                    child.exitCode);
        GTEST_SKIP() << "unshare -m or mount not permitted";
    }
    EXPECT_TRUE(fs::exists(point / "file.tmp"));
}
