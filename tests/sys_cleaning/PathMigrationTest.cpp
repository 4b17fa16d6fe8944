/*
 * Exercises moving a folder to another place and leaving a link at the old path, against real
 * temporary trees and through both the feature class and the command-line driver. The usual path
 * is plan, execute, roll back: BuildPlan checks the paths and names a backup, Execute copies,
 * verifies, renames the source to the backup and links, and Rollback takes the receipt and moves
 * the backup back. Each stage is disturbed in turn by late links, flipped bytes, replaced backups,
 * edited receipts or mounts, and the tests then compare trees by digest to show that nothing
 * moved. The fixture supplies the tree and its paths, while small shell helpers give independent
 * figures to compare with. Cases in a loop share one tree, so each must undo its own changes
 * before the next plan is built.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <regex>

#include "platform/Sha256Hasher.h"
#include "tests/DuFigures.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/PathMigrationFeature.h"
#include "sys_cleaning/SimpleJson.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace path_migration_test {
namespace {

namespace fs = std::filesystem;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;
using cleanup_test::WriteFile;
using namespace sys_cleaning;
using sys_cleaning::features::PathMigrationFeature;
namespace migration = sys_cleaning::features::migration;

namespace {

// Gives the hex digest of a byte string, as the expected value for tree fingerprints that can be
// worked out by hand.
std::string Sha256Text(const std::string& bytes)
{
    return vemtra::platform::Sha256Hasher::hex(vemtra::platform::Sha256Hasher::digestOf(bytes.data(), bytes.size()));
}

// Makes the parent folders first, so a test can name a deep path in one call. A folder that is
// needed empty has to be created separately.
void Put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
}

// Runs a bash script with the arguments as $1, $2 and so on; the word "test" only fills $0. With
// -e the script stops at the first failing command, though in a pipeline just the last command's
// status counts. A non-zero exit is recorded as a test failure but does not end the test, and the
// output is returned either way.
std::string Shell(const std::string& script, const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv{"bash", "-ec", script, "test"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = RunCommand(argv, {}, true);
    EXPECT_EQ(run.exitCode, 0) << script;
    return run.output;
}

class CancellingSink : public IProgress {
public:
    bool OnProgress(const Progress& progress) override
    {
        stages.push_back(progress.stage);
        if (hook)
            hook(progress);
        // The answer is true whatever the flag says, so a test cancels through IsCancelled alone.
        return true;
    }
    bool IsCancelled() const override { return cancelled; }
    std::vector<std::string> stages;
    std::function<void(const Progress&)> hook;
    bool cancelled = false;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own untouched tree
// and an empty destination.
class MigrationTest : public ::testing::Test {
protected:
    MigrationTest()
    {
        // The file is 150003 bytes long. With the three bytes of sub/b.txt the tree holds 150006,
        // the figure the size checks expect.
        Put(Source() / "a.bin", std::string(150000, 'a') + "end");
        Put(Source() / "sub/b.txt", "bee");
        // A folder without files adds nothing to sizes or digests, so its survival has to be
        // checked by name.
        fs::create_directories(Source() / "sub/empty");
        fs::create_directories(Destination());
    }
    fs::path Source() const { return dir_ / "src" / "Photos"; }
    fs::path Destination() const { return dir_ / "dst"; }
    // Builds a fresh plan from the tree as it stands at the call. Tests that run Execute several
    // times call this each time, because a plan is bound to the paths found when it was made.
    MigrationPlan Plan(bool verifyContents = true) const
    {
        MigrationOptions options;
        options.sourcePath = Source().string();
        options.targetDirectory = Destination().string();
        options.verifyContents = verifyContents;
        return feature_.BuildPlan(options);
    }
    // The source still stands as a real folder with its contents.
    void ExpectSourceUntouched() const
    {
        // The link check has to come with the others: the two below follow links, so they would
        // also pass on a migrated source whose link leads to a good copy.
        EXPECT_FALSE(fs::is_symlink(Source()));
        EXPECT_TRUE(fs::is_regular_file(Source() / "a.bin"));
        EXPECT_TRUE(fs::is_directory(Source() / "sub/empty"));
    }

    TempDir dir_;
    PathMigrationFeature feature_;
};

} // namespace

TEST_F(MigrationTest, PlanRefusals)
{
    Put(dir_ / "file", "x");
    fs::create_symlink(Source(), dir_ / "link-to-source");
    fs::create_directories(dir_ / "taken");
    fs::create_directories(dir_ / "taken/Photos");
    fs::create_directories(dir_ / "dangling");
    // The name is occupied by a link that leads nowhere. A plain existence test follows the link
    // and reports nothing there, so the refusal needs a look at the entry itself.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling/Photos");
    const std::string distinct = "source and destination must be distinct, non-nested real paths";
    struct Case {
        std::string source;
        std::string target;
        std::string message;
    };
    // The refusals cover empty input, a missing source, a target folder that is really a file, and
    // paths that are equal or nested. The root is refused because it contains the destination, and
    // a trailing slash does not make the source a different path. The missing path comes back in
    // the message exactly as given, with its "/./" kept.
    const std::vector<Case> cases = {
        {"", Destination().string(), "sourcePath and targetDirectory are required"},
        {Source().string(), "", "sourcePath and targetDirectory are required"},
        {(dir_ / "missing/./x").string(), Destination().string(), "source path does not exist: " + (dir_ / "missing/./x").string()},
        {"/", Destination().string(), distinct},
        {Source().string(), (dir_ / "file").string(), distinct},
        {Source().string(), Source().string() + "/", distinct},
        {Source().string(), (Source() / "sub/deeper").string(), distinct},
        {(dir_ / "link-to-source").string(), Destination().string(), distinct},
        {Source().string(), (dir_ / "taken").string(), "target path already exists: " + (dir_ / "taken/Photos").string()},
        {Source().string(), (dir_ / "dangling").string(),
         "target path already exists: " + (dir_ / "dangling/Photos").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.target);
        MigrationOptions options;
        options.tag = "t";
        options.sourcePath = c.source;
        options.targetDirectory = c.target;
        const MigrationPlan plan = feature_.BuildPlan(options);
        EXPECT_FALSE(plan.result.ok);
        // Code 2 marks a refusal made before anything is touched; the later tests rely on the same
        // meaning.
        EXPECT_EQ(plan.result.code, 2);
        EXPECT_EQ(plan.result.message, c.message);
        // The caller's tag is handed back even on a refused plan, so the answer can still be
        // matched to the request.
        EXPECT_EQ(plan.tag, "t");
        // These refusals leave the paths empty. The refusals below, which come from looking at the
        // source's contents or the free space, keep them filled.
        EXPECT_TRUE(plan.source.empty() && plan.backup.empty());
    }
    // A link deep inside: the paths are filled, the plan refused.
    fs::create_symlink("../a.bin", Source() / "sub/link");
    const MigrationPlan linked = Plan();
    EXPECT_EQ(linked.result.message, "source contains a symbolic link: " + (Source() / "sub/link").string());
    EXPECT_EQ(linked.target, (Destination() / "Photos").string());
    fs::remove(Source() / "sub/link");
    ExpectSourceUntouched();
}

TEST_F(MigrationTest, PlanFieldsSpaceAndCase)
{
    const MigrationPlan plan = Plan();
    ASSERT_TRUE(plan.result.ok) << plan.result.message;
    EXPECT_EQ(plan.source, Source().string());
    EXPECT_EQ(plan.target, (Destination() / "Photos").string());
    // The backup is a sibling of the source, in the same parent folder, with ten digits after the
    // fixed suffix. Staying beside the source is what lets it be put in place and taken back by a
    // rename.
    EXPECT_TRUE(std::regex_match(plan.backup, std::regex(".*/src/Photos\\.ovk_backup_[0-9]{10}")));
    // a.bin has 150000 + 3 bytes and b.txt has 3, which makes 150006. Folders do not count.
    EXPECT_EQ(plan.size, 150003u + 3u);
    EXPECT_EQ(plan.verification, "sha256-tree");
    EXPECT_EQ(Plan(false).verification, "size");

    // Linux names differ by case: a sibling "photos" is another folder.
    fs::create_directories(dir_ / "src/photos");
    // The target becomes src/photos/Photos. If names were compared without regard to case,
    // src/photos would equal the source and the plan would be refused as nested.
    MigrationOptions options;
    options.sourcePath = Source().string();
    options.targetDirectory = (dir_ / "src/photos").string();
    EXPECT_TRUE(feature_.BuildPlan(options).result.ok);
    EXPECT_NE(migration::ComparisonPath(dir_ / "Foo"), migration::ComparisonPath(dir_ / "foo"));
    // The doubled slash collapses and the trailing one is dropped, so several spellings of one
    // path compare equal.
    EXPECT_EQ(migration::ComparisonPath(dir_.path().string() + "//x/"), (dir_ / "x").string());
    EXPECT_TRUE(migration::ContainsPath(dir_ / "data", dir_ / "data/x"));
    // Containment goes by whole path components. The text "data" is a prefix of "database", but
    // the folder data does not contain the folder database.
    EXPECT_FALSE(migration::ContainsPath(dir_ / "data", dir_ / "database"));

    // A not yet existing target folder is measured on its nearest ancestor;
    // a sparse file far larger than the volume refuses the space check.
    options.targetDirectory = (Destination() / "new/deeper").string();
    EXPECT_TRUE(feature_.BuildPlan(options).result.ok);
    Put(Source() / "huge", "");
    // The error goes into a throwaway object that lives until the end of the statement, because
    // many file systems cannot hold a file of 2^50 bytes. Whether it worked is read from the size
    // on the next line.
    fs::resize_file(Source() / "huge", uint64_t(1) << 50, *std::make_unique<std::error_code>());
    // Where the file system did not take the size there is nothing to check, and the space refusal
    // is passed over.
    if (fs::file_size(Source() / "huge") == uint64_t(1) << 50) {
        const MigrationPlan full = Plan();
        EXPECT_EQ(full.result.message, "insufficient target space");
        EXPECT_FALSE(full.backup.empty());
        // The total is strictly larger than the huge file alone, since the 150006 bytes of the
        // ordinary files are added to it.
        EXPECT_GT(full.size, uint64_t(1) << 50);
    }
}

// Owner, group, mode, times, extended attributes and ACLs of files and
// folders, the empty folder included, survive the copy; rollback puts the
// source back and leaves the copy.
TEST_F(MigrationTest, CompleteMigrationKeepsMetadataAndRollsBack)
{
    // Access and modification time of a.bin are set to different years, so a copy that swapped or
    // merged them would show. The chown to a foreign owner takes root. The times are set after the
    // other changes in the script.
    const std::string prepare =
        "cd $1; chmod 640 a.bin; chmod 750 sub; chown 1234:2345 sub/b.txt;"
        " touch -a -d '2019-05-05 05:05:05' a.bin; touch -m -d '2018-04-04 04:04:04' a.bin;"
        " touch -d '2017-03-03 03:03:03' sub/empty sub; touch -d '2016-02-02' .";
    Shell(prepare, {Source().string()});
    // The attribute and ACL part runs only with both tools at hand; owner, mode and times are
    // checked either way.
    const bool haveAttributes = cleanup_test::HaveProgram("setfattr") && cleanup_test::HaveProgram("setfacl");
    if (haveAttributes)
        Shell("cd $1; setfattr -n user.colour -v blue a.bin; setfattr -n user.dir -v yes sub/empty;"
              " setfacl -m u:nobody:r sub/b.txt; setfacl -d -m g:nogroup:rx sub",
              {Source().string()});
    // Owner, group, mode, modification time and every extended attribute;
    // with $2 the access time too.
    const std::string describe = "cd $1; find . -printf \"%P|%U|%G|%m|%T@${2:+|%A@}\\n\" | LC_ALL=C sort;"
                                 " if command -v getfattr >/dev/null; then getfattr -R -h -d -m - . 2>/dev/null"
                                 " | grep -v '^# file' | LC_ALL=C sort; fi";
    // Taken without $2, so the access-time part of the format expands to nothing: reading the
    // files later may move those times. Names are printed relative to the tree and sorted by
    // bytes, so trees under different roots can be compared as text. ACLs are part of the
    // attribute dump.
    const std::string before = Shell(describe, {Source().string()});

    CancellingSink sink;
    const MigrationPlan plan = Plan();
    const MigrationReceipt receipt = feature_.Execute(plan, &sink);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    EXPECT_TRUE(receipt.copied && receipt.verified && receipt.linked);
    EXPECT_EQ(receipt.summary, "migration completed");
    // Access times are the source's as the copy found them (planning lists
    // the folders, so theirs are from then). Looked at first: listing a
    // folder whose access time is older than its change moves it.
    const std::string targetTimes = Shell(describe, {plan.target, "atime"});
    EXPECT_EQ(targetTimes, Shell(describe, {plan.backup, "atime"}));
    // The copy matches the source as it was before planning. The comparison with the backup above
    // could not show a change made to both trees.
    EXPECT_EQ(Shell(describe, {plan.target}), before);
    // The link holds the full target path as text, not a relative one.
    EXPECT_EQ(fs::read_symlink(Source()), fs::path(plan.target));
    EXPECT_TRUE(fs::is_directory(plan.backup));
    // Only the first and last stage are pinned, so stages in between may change without breaking
    // this test.
    EXPECT_EQ(sink.stages.front(), "copy");
    EXPECT_EQ(sink.stages.back(), "create-link");

    const Result rolled = feature_.Rollback(receipt, &sink);
    ASSERT_TRUE(rolled.ok) << rolled.message;
    ExpectSourceUntouched();
    // The backup is moved, not copied, back to the old path, so its name is free afterwards.
    EXPECT_FALSE(fs::exists(plan.backup));
    EXPECT_TRUE(fs::is_regular_file(fs::path(plan.target) / "a.bin"));
}

// Each case changes the disk between planning and execution, which shows that Execute looks again
// and does not rely on what the plan found.
TEST_F(MigrationTest, ExecuteRefusalsAndFailuresKeepTheSource)
{
    struct Case {
        const char* name;
        std::function<void(const MigrationPlan&)> afterPlanning;
        int code;
        std::string message;
        bool copied;
    };
    // The first two cases occupy a name that the plan needs free; the second does it with a link
    // that leads nowhere, so following it would find nothing. The third leaves the paths alone and
    // changes the contents, and so gets the message of the contents check.
    const std::vector<Case> cases = {
        {"target appeared", [](const MigrationPlan& p) { fs::create_directories(p.target); }, 2,
         "migration paths changed; rebuild the plan", false},
        {"backup name taken", [](const MigrationPlan& p) { fs::create_symlink("/nowhere", p.backup); }, 2,
         "migration paths changed; rebuild the plan", false},
        {"late link", [](const MigrationPlan& p) { fs::create_symlink("/etc", fs::path(p.source) / "sub/late"); }, 2,
         "source contains a symbolic link: " + (Source() / "sub/late").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MigrationPlan plan = Plan();
        // Without this the case would prove nothing: Execute hands back a refused plan's own
        // error.
        ASSERT_TRUE(plan.result.ok) << plan.result.message;
        c.afterPlanning(plan);
        const MigrationReceipt receipt = feature_.Execute(plan, nullptr);
        EXPECT_EQ(receipt.result.code, c.code);
        EXPECT_EQ(receipt.result.message, c.message);
        EXPECT_EQ(receipt.copied, c.copied);
        EXPECT_FALSE(receipt.linked);
        ExpectSourceUntouched();
        std::error_code error;
        // Puts the tree back for the next case. The calls take an error object because each case
        // leaves only one of these entries behind. The backup name is cleared with remove, which
        // takes away the link itself.
        fs::remove_all(plan.target, error);
        fs::remove(plan.backup, error);
        fs::remove(Source() / "sub/late", error);
    }
    // The plan has an error and empty paths. Execute must return that error before it uses the
    // paths.
    MigrationPlan refused;
    refused.result = Result::Error(ResultCode::InvalidInput, "refused");
    EXPECT_EQ(feature_.Execute(refused, nullptr).result.message, "refused");
    // The flag is set before the call, so the run ends at the check ahead of the copy. Code 4 sets
    // a cancelled run apart from a refusal, which is 2.
    CancellingSink cancelled;
    cancelled.cancelled = true;
    const MigrationReceipt stopped = feature_.Execute(Plan(), &cancelled);
    EXPECT_EQ(stopped.result.code, 4);
    EXPECT_EQ(stopped.result.message, "migration cancelled before copying");
}

TEST_F(MigrationTest, FlippedByteFailsContentButNotSizeVerification)
{
    // The hooks belong to one feature object, so the fixture's own feature_ stays undisturbed.
    // Plans are plain data and may come from a different object than the one that executes them.
    PathMigrationFeature flipping;
    // Runs after the copy and before its verification. It overwrites the byte at offset 70000,
    // inside the run of 'a', and conv=notrunc keeps the length at 150003.
    flipping.system.beforeVerify = [](const fs::path& target) {
        Shell("printf 'X' | dd of=$1 bs=1 seek=70000 conv=notrunc status=none", {(target / "a.bin").string()});
    };
    MigrationReceipt receipt = flipping.Execute(Plan(), nullptr);
    EXPECT_EQ(receipt.result.code, 1);
    EXPECT_EQ(receipt.result.message, "copy verification failed: sha256-tree");
    // Copied and verified are separate facts in the receipt: the copy was made, but its content
    // did not pass.
    EXPECT_TRUE(receipt.copied);
    EXPECT_FALSE(receipt.verified);
    ExpectSourceUntouched();
    // The next plan needs the target name free, or it is refused with "target path already
    // exists".
    fs::remove_all(receipt.plan.target);
    // The same hook damages this copy too, but the size check compares lengths only, so the
    // migration is accepted. This is the price of leaving out content verification.
    receipt = flipping.Execute(Plan(false), nullptr);
    EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
}

// The link is the last step, after the source has already been renamed to the backup. When it
// fails the old path would be empty, so the backup has to be renamed back.
TEST_F(MigrationTest, FailingLinkPutsTheSourceBack)
{
    PathMigrationFeature failing;
    // The hook reports an error without creating anything, which stands for a file system that
    // refuses links.
    failing.system.createLink = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    const MigrationReceipt receipt = failing.Execute(Plan(), nullptr);
    // Code 3 belongs to the failed link; a copy that fails verification gives 1.
    EXPECT_EQ(receipt.result.code, 3);
    EXPECT_EQ(receipt.result.message, "failed to create link: Permission denied; source restored");
    EXPECT_TRUE(receipt.copied && receipt.verified);
    EXPECT_FALSE(receipt.linked);
    ExpectSourceUntouched();
    // The missing backup shows that the source came back by a move and not as a second copy.
    EXPECT_FALSE(fs::exists(receipt.plan.backup));
}

// The copy has to cross from one file system to another, where a rename cannot do the work. The
// backup stays beside the source, so the rollback is still a rename within one file system.
TEST_F(MigrationTest, AcrossFileSystemsToDevShm)
{
    if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is not writable here";
    // The process id keeps parallel runs apart. The folder does not exist yet, so the migration
    // has to create it.
    const fs::path shm = fs::path("/dev/shm") / ("vemtra-migrate-" + std::to_string(::getpid()));
    MigrationOptions options;
    options.sourcePath = Source().string();
    options.targetDirectory = shm.string();
    const MigrationPlan plan = feature_.BuildPlan(options);
    ASSERT_TRUE(plan.result.ok) << plan.result.message;
    const MigrationReceipt receipt = feature_.Execute(plan, nullptr);
    EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
    EXPECT_EQ(Shell("cat $1/a.bin | sha256sum", {Source().string()}),
              Shell("cat $1/a.bin | sha256sum", {plan.target}));
    EXPECT_TRUE(feature_.Rollback(receipt, nullptr).ok);
    ExpectSourceUntouched();
    // This folder lies outside the fixture's temporary directory, so it has to be removed here.
    fs::remove_all(shm);
}

// A receipt can be edited or outdated, so its claims are checked against the disk. Every refusal
// must leave the link and the backup usable, because the same receipt has to succeed near the end.
TEST_F(MigrationTest, RollbackTrustsNothingInTheReceipt)
{
    const MigrationPlan plan = Plan();
    const MigrationReceipt receipt = feature_.Execute(plan, nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    const std::string needs = "rollback requires the original migration link and backup";
    const std::string changed = "migration link was changed; rollback refused";
    fs::create_directories(dir_ / "elsewhere");

    MigrationReceipt edited = receipt;
    // The link is really there on disk, but the receipt says none was made, and that is enough to
    // refuse.
    edited.linked = false;
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, needs);
    edited = receipt;
    // The folder exists but does not lie under a backup name beside the source, so being a real
    // folder is not sufficient.
    edited.plan.backup = (dir_ / "elsewhere").string();
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, needs);
    // The text begins with the true backup path, yet the two ".." steps climb from
    // src/Photos.ovk_backup_N over src to the top folder, which ends in elsewhere. A comparison of
    // prefixes would accept it.
    edited.plan.backup = receipt.plan.backup + "/../../elsewhere";
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, needs);
    edited = receipt;
    // The link on disk still leads to the true copy, so the mismatch with the edited target is
    // reported as a changed link.
    edited.plan.target = (dir_ / "elsewhere").string();
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, changed);
    EXPECT_TRUE(fs::is_symlink(Source()));

    // A link changed to point elsewhere, then back in relative form.
    fs::remove(Source());
    fs::create_symlink(dir_ / "elsewhere", Source());
    EXPECT_EQ(feature_.Rollback(receipt, nullptr).message, changed);
    fs::remove(Source());
    // Read from src, this leads to dst/Photos, the same folder as the recorded absolute path. The
    // relative form and the trailing slash are accepted in the rollback below, so the link is
    // compared by where it leads and not by its text.
    fs::create_symlink("../dst/Photos/", Source());
    // The backup gone: refused, the link stays.
    fs::rename(receipt.plan.backup, dir_ / "moved-away");
    EXPECT_EQ(feature_.Rollback(receipt, nullptr).message, needs);
    EXPECT_TRUE(fs::is_symlink(Source()));
    fs::rename(dir_ / "moved-away", receipt.plan.backup);
    const Result rolled = feature_.Rollback(receipt, nullptr);
    EXPECT_TRUE(rolled.ok) << rolled.message;
    ExpectSourceUntouched();
    // A second rollback with the same receipt finds a real folder at the old path and no backup,
    // so it is refused and cannot disturb the restored source.
    EXPECT_EQ(feature_.Rollback(receipt, nullptr).message, needs);
}

namespace {

// The receipt text without the note that starts with prefix.
std::string WithoutNote(std::string receipt, const std::string& prefix)
{
    // Searching with the opening quote ties the prefix to the start of a JSON string. Text without
    // such a note comes back unchanged, so the caller checks that something was dropped.
    const size_t note = receipt.find("\"" + prefix);
    if (note == std::string::npos)
        return receipt;
    size_t end = receipt.find('"', note + 1) + 1;
    size_t start = note;
    // One separator goes with the note, so that the list stays valid JSON. From ["a:1", "b:2"],
    // dropping a: takes the comma behind it and leaves ["b:2"]; dropping b: finds none behind,
    // takes the one before and leaves ["a:1"].
    if (receipt.compare(end, 2, ", ") == 0)
        end += 2;
    else if (start >= 2 && receipt.compare(start - 2, 2, ", ") == 0)
        start -= 2;
    return receipt.erase(start, end - start);
}

// Uses lstat, so a link is described as itself and not as what it leads to. On failure the result
// is all zeros and the test is marked failed. The word struct is needed in the return type because
// the function stat has the same name.
struct stat StatOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Prints one line per regular file, digest and relative path, sorted by bytes. Entering the folder
// first makes it work through a link and on trees under different roots. Empty folders, owners and
// times do not show in it.
const char* const kTreeDigest = "cd \"$1\" && find . -type f -exec sha256sum {} + | LC_ALL=C sort";

} // namespace

// Another folder put under the backup name is never moved back as the
// source: not one of other content, not an exact copy of the backup, not a
// link to it; and a receipt that lacks the backup's identity (or the copy's
// fingerprint) moves nothing at all, whatever lies under the backup name, the
// real backup included. Each is refused with the link, the copy, the folder
// put there and the real backup left as they were; the driver says so and
// exits 1. With the real backup back and the whole receipt, the rollback goes
// through and puts the original in place.
TEST_F(MigrationTest, RollbackRefusesABackupThatIsNotTheMigrationsOwn)
{
    const fs::path receiptFile = dir_ / "receipt.json";
    const std::string original = Shell(kTreeDigest, {Source().string()});
    // The driver is used here so that the receipt goes through its file, where a note can be cut
    // out of the text.
    auto run = RunCommand({VEMTRA_CLEANUP_CLI, "migrate", Source().string(), Destination().string(), "--receipt",
                           receiptFile.string()},
                          {}, true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string written = Shell("cat $1", {receiptFile.string()});
    const auto json = sys_cleaning::common::ParseJson(written);
    const std::string backup = sys_cleaning::common::JsonString(json.Find("plan")->Find("backup"), "");
    // An empty path here would turn the shell commands below on other names than the backup.
    ASSERT_FALSE(backup.empty()) << written;
    const std::string replaced = "migration backup was replaced; rollback refused";
    const std::string needs = "rollback requires the original migration link and backup";
    // The refusal carries the steps for undoing by hand, with the real paths filled in, since the
    // driver will not do it with such a receipt.
    const std::string incomplete = "migration receipt lacks the backup's identity or the copy's fingerprint; "
                                   "rollback refused; to undo by hand, check that " +
                                   backup + " holds the original data, then replace the link " + Source().string() +
                                   " with it";
    const std::string identity = "migration-backup-identity:";
    const std::string fingerprint = "migrated-copy-sha256-tree:";
    // Both names lie in one temporary directory, so moving the backup here and back is a rename
    // that keeps its inode. That is why it still counts as the original afterwards.
    const fs::path aside = dir_ / "real-backup";
    const std::string copyDigest = Shell(kTreeDigest, {Destination().string()});
    struct Case {
        const char* name;
        const char* put; // shell run with $1 the backup name, $2 the real backup moved aside
        std::string dropped; // the note taken out of the receipt, if any
        std::string message;
    };
    // With a whole receipt a folder is judged by identity, so even an exact copy counts as
    // replaced. A link fails earlier, as no backup at all. Without one of the two notes nothing
    // can be judged, and even the real backup in its own place is refused.
    const std::vector<Case> cases = {
        {"another folder", "mkdir -p $1 && echo other > $1/other.txt", "", replaced},
        {"an exact copy of the backup", "cp -a $2 $1", "", replaced},
        {"a link to the backup", "ln -s $2 $1", "", needs},
        {"another folder, receipt without the identity", "mkdir -p $1 && echo other > $1/other.txt", identity,
         incomplete},
        {"an exact copy, receipt without the identity", "cp -a $2 $1", identity, incomplete},
        {"an exact copy, receipt without the copy's fingerprint", "cp -a $2 $1", fingerprint, incomplete},
        {"the real backup, receipt without the identity", "mv $2 $1", identity, incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string receiptText = c.dropped.empty() ? written : WithoutNote(written, c.dropped);
        // Guards the case itself: if the note's wording changed, WithoutNote would cut nothing and
        // the receipt would still be whole.
        ASSERT_TRUE(c.dropped.empty() || receiptText.find(c.dropped) == std::string::npos) << receiptText;
        cleanup_test::WriteFile(receiptFile, receiptText);
        // The name must be free before the case fills it. With a folder still there, cp -a would
        // place its copy inside that folder.
        fs::rename(backup, aside);
        Shell(c.put, {backup, aside.string()});
        // Lists names, owners, modes and sizes of what was put there, with the times left out, to
        // be compared after the refusal.
        const std::string putThere = Shell("cd $1 && find . -exec ls -ld --time-style=+ {} + | sort", {backup});
        run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        // The driver prints the result code 2 in its error line, separated by tabs, while its own
        // exit status is 1.
        EXPECT_NE(run.output.find("error\t2\t" + c.message + "\n"), std::string::npos) << run.output;
        EXPECT_TRUE(fs::is_symlink(Source()));
        EXPECT_EQ(fs::read_symlink(Source()), Destination() / "Photos");
        EXPECT_EQ(Shell("cd $1 && find . -exec ls -ld --time-style=+ {} + | sort", {backup}), putThere);
        EXPECT_EQ(Shell(kTreeDigest, {Destination().string()}), copyDigest);
        if (fs::exists(aside)) {
            EXPECT_EQ(Shell(kTreeDigest, {aside.string()}), original) << "the real backup stays where it was put";
            fs::remove_all(backup);
            fs::rename(aside, backup);
        }
        EXPECT_EQ(Shell(kTreeDigest, {backup}), original);
    }
    // The whole receipt works after seven refusals and as many moves of the backup, so neither
    // refusals nor renames use up its identity.
    cleanup_test::WriteFile(receiptFile, written);
    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectSourceUntouched();
    EXPECT_EQ(Shell(kTreeDigest, {Source().string()}), original);
}

// A folder of another file system mounted under the backup name, holding
// the same data under the same inode number (two fresh tmpfs filled alike
// number their inodes alike), is not the backup: the device tells them
// apart. The driver refuses and moves nothing; unmounted, with the real
// backup back, the rollback goes through.
TEST_F(MigrationTest, SameInodeNumberOnAnotherFileSystemIsNotTheBackup)
{
    // The test has two halves. The outer run starts this same test again in private mounts and
    // skips if it gets a reason why that is impossible; only the inner run goes on to mount
    // anything.
    if (!cleanup_test::InChildRun()) {
        if (const std::string why =
                cleanup_test::RunSelfInPrivateMounts("MigrationTest.SameInodeNumberOnAnotherFileSystemIsNotTheBackup");
            !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    const fs::path a = dir_ / "a";
    const fs::path b = dir_ / "b";
    const std::string fill = "mkdir -p \"$1/src/Photos/sub\" && printf one > \"$1/src/Photos/one.txt\" && "
                             "printf two > \"$1/src/Photos/sub/two.txt\"";
    // Both file systems are filled by the same commands in the same order, which is what makes
    // their inode numbers agree.
    for (const fs::path& point : {a, b}) {
        fs::create_directories(point);
        ASSERT_EQ(RunCommand({"mount", "-t", "tmpfs", "tmpfs", point.string()}).exitCode, 0);
        Shell(fill, {point.string()});
    }
    const fs::path source = a / "src/Photos";
    const std::string original = Shell(kTreeDigest, {source.string()});
    const fs::path receiptFile = dir_ / "receipt.json";
    auto run = RunCommand({VEMTRA_CLEANUP_CLI, "migrate", source.string(), Destination().string(), "--receipt",
                           receiptFile.string()},
                          {}, true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto json = sys_cleaning::common::ParseJson(Shell("cat $1", {receiptFile.string()}));
    const fs::path backup = sys_cleaning::common::JsonString(json.Find("plan")->Find("backup"), "");
    // The place to set the backup aside must be on the same tmpfs, because a rename cannot cross
    // file systems.
    const fs::path aside = a / "aside";
    fs::rename(backup, aside);
    // A bind mount needs an existing folder to cover, so an empty one takes the backup's name.
    fs::create_directory(backup);
    ASSERT_EQ(RunCommand({"mount", "--bind", (b / "src/Photos").string(), backup.string()}).exitCode, 0);
    const struct stat real = StatOf(aside);
    const struct stat standIn = StatOf(backup);
    // These checks hold the test to its point: same inode number, other device, same contents. If
    // the numbers differed, the refusal would show nothing about the device.
    ASSERT_EQ(real.st_ino, standIn.st_ino) << "the two file systems numbered their inodes apart";
    ASSERT_NE(real.st_dev, standIn.st_dev);
    ASSERT_EQ(Shell(kTreeDigest, {backup.string()}), original);

    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("migration backup was replaced; rollback refused"), std::string::npos) << run.output;
    EXPECT_EQ(fs::read_symlink(source), Destination() / "Photos");
    EXPECT_EQ(Shell(kTreeDigest, {aside.string()}), original);
    EXPECT_EQ(Shell(kTreeDigest, {(b / "src/Photos").string()}), original);

    // The order matters: a mounted folder cannot be removed, and the rename needs the name free.
    // Removing with remove also works only on an empty folder, so nothing of value can go with it.
    ASSERT_EQ(RunCommand({"umount", backup.string()}).exitCode, 0);
    fs::remove(backup);
    fs::rename(aside, backup);
    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::is_symlink(source));
    EXPECT_EQ(Shell(kTreeDigest, {source.string()}), original);
    // The file systems are released before the fixture's directory goes, since a busy mount point
    // cannot be deleted.
    for (const fs::path& point : {a, b})
        RunCommand({"umount", point.string()});
}

// The backup vanishing between the checks and the move back is a failure,
// and the old path keeps leading to the copy.
TEST_F(MigrationTest, BackupGoneDuringRollbackPutsTheLinkBack)
{
    const MigrationReceipt receipt = feature_.Execute(Plan(), nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    PathMigrationFeature racing;
    // Runs once the old link is gone and before the backup is moved, the moment when the old path
    // leads nowhere. By then the checks have passed, so only the failing rename can reveal the
    // loss.
    racing.system.afterLinkRemoved = [&] { fs::rename(receipt.plan.backup, dir_ / "taken-away"); };
    const Result rolled = racing.Rollback(receipt, nullptr);
    // Code 1 tells a failure during the work from a refusal, which gives 2 and changes nothing.
    EXPECT_EQ(rolled.code, 1);
    EXPECT_EQ(rolled.message, "failed to restore backup: No such file or directory");
    // The link has been made again with the same target, so users of the old path still reach the
    // data.
    EXPECT_EQ(fs::read_symlink(Source()), fs::path(receipt.plan.target));
}

// The tree fingerprint is what a shell pipeline computes: each file's
// relative path and digest text in byte order of the paths.
TEST_F(MigrationTest, TreeFingerprintMatchesTheShellPipeline)
{
    // The names are chosen to tell orders apart. By bytes a space is 0x20 and a slash 0x2F, so the
    // order is B/x, "a b", a/b, a/x, empty-file. A walk that finishes folder a before moving on
    // would put a/b ahead of "a b" and give another digest.
    const fs::path tree = dir_ / "tree";
    Put(tree / "a b", "space");
    Put(tree / "a/b", "slash");
    Put(tree / "B/x", "upper");
    Put(tree / "a/x", "lower");
    Put(tree / "empty-file", "");
    fs::create_directories(tree / "only/empty");
    const std::string pipeline =
        "cd $1; find . -type f -printf '%P\\n' | LC_ALL=C sort | while IFS= read -r f; do"
        " printf '%s' \"$f\"; sha256sum < \"$f\" | cut -c1-64 | tr -d '\\n'; done | sha256sum | cut -c1-64";
    std::string fingerprint;
    uint64_t processed = 0;
    ASSERT_TRUE(migration::PathFingerprint(tree, fingerprint, nullptr, processed, 0));
    // The shell's output ends with a line break, which the fingerprint lacks.
    EXPECT_EQ(fingerprint + "\n", Shell(pipeline, {tree.string()}));
    // Four files of five bytes each give 20; the empty file adds nothing.
    EXPECT_EQ(processed, 5u + 5u + 5u + 5u);

    std::string empty;
    ASSERT_TRUE(migration::PathFingerprint(tree / "only", empty, nullptr, processed, 0));
    // A tree of folders only has no paths or digests to join, so its fingerprint is the digest of
    // nothing.
    EXPECT_EQ(empty, Sha256Text(""));
    std::string single;
    ASSERT_TRUE(migration::PathFingerprint(tree / "a/b", single, nullptr, processed, 0));
    // For a single file the fingerprint is the plain digest of its bytes. Its name does not enter.
    EXPECT_EQ(single, Sha256Text("slash"));
    // The bytes stay the same and only the case of one name changes, which must be enough to
    // change the fingerprint.
    fs::rename(tree / "a/x", tree / "a/X");
    std::string renamed;
    ASSERT_TRUE(migration::PathFingerprint(tree, renamed, nullptr, processed, 0));
    EXPECT_NE(renamed, fingerprint);
}

TEST_F(MigrationTest, CliReceiptRoundTrip)
{
    const fs::path receiptFile = dir_ / "receipt.json";
    auto run = RunCommand({VEMTRA_CLEANUP_CLI, "migrate", Source().string(), Destination().string(), "--receipt",
                           receiptFile.string()},
                          {}, true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // output begins with the plan line.
    EXPECT_EQ(run.output.rfind("plan\t" + Source().string() + "\t" + (Destination() / "Photos").string() + "\t", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find("\t150006\tsha256-tree\n"), std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("summary\tresult=0 copied=1 verified=1 linked=1 "
                                                         "bytes=150006 seconds=[0-9.]+")))
        << run.output;
    // A receipt edited to name another folder as the backup moves nothing.
    const std::string original = Shell("cat $1", {receiptFile.string()});
    fs::create_directories(dir_ / "victim");
    // Replaces everything between the quotes after "backup" with the other folder. The bar serves
    // as sed's delimiter because the paths are full of slashes.
    Shell("sed -i \"s|\\\"backup\\\": \\\"[^\\\"]*\\\"|\\\"backup\\\": \\\"$2\\\"|\" $1",
          {receiptFile.string(), (dir_ / "victim").string()});
    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("rollback requires the original migration link and backup"), std::string::npos)
        << run.output;
    // The named folder must survive: a rollback that believed the receipt would have moved it to
    // the old path.
    EXPECT_TRUE(fs::is_directory(dir_ / "victim"));
    EXPECT_TRUE(fs::is_symlink(Source()));
    cleanup_test::WriteFile(receiptFile, original);
    // Written to after the migration: refused, naming the copy; the same
    // bytes again and it goes through.
    const fs::path copied = Destination() / "Photos/sub/b.txt";
    cleanup_test::WriteFile(copied, "bee, edited");
    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("rollback refused; the newer data is at: " + (Destination() / "Photos").string()),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::is_symlink(Source()));
    // The rewritten file has a newer time but its old three bytes, and the rollback accepts it.
    // The copy is therefore judged by content, not by time.
    cleanup_test::WriteFile(copied, "bee");
    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectSourceUntouched();
}

namespace {

// True only for exit status 0. A missing or unreadable file makes cmp end with another status, so
// it counts as different.
bool SameBytes(const fs::path& a, const fs::path& b)
{
    return RunCommand({"cmp", "-s", a.string(), b.string()}).exitCode == 0;
}

} // namespace

// A 1 GiB file holding 4 KiB keeps its holes, three names of one file stay
// one file with three names, and a file whose other name lies outside the
// tree is copied once; verification by content passes over both, and
// rollback puts the same shapes back.
TEST_F(MigrationTest, SparseFilesAndHardLinksKeepTheirShape)
{
    const fs::path sparse = Source() / "disk.img";
    // One block of 4096 bytes is written at block 131072, which is byte 536870912, the middle of
    // the file. There is a hole before it and another after it, so both kinds are tested.
    Shell("truncate -s 1G \"$1\"; head -c 4096 /dev/urandom | dd of=\"$1\" bs=4096 seek=131072 conv=notrunc status=none",
          {sparse.string()});
    // st_blocks counts units of 512 bytes. If the new file already takes more than 1 MiB on disk,
    // the holes were filled before any copying and the test could not tell anything.
    if (StatOf(sparse).st_blocks * 512 > (1 << 20))
        GTEST_SKIP() << "this file system does not keep holes";
    fs::create_hard_link(Source() / "a.bin", Source() / "sub/a-again");
    // Creates the folder links, which the hard link below needs.
    Put(Source() / "links/keep", "");
    fs::create_hard_link(Source() / "a.bin", Source() / "links/a-third");
    Put(Source() / "half", "other name outside");
    // This name lies outside the source, so the migration cannot carry it along; the copy of half
    // is left with a single name.
    fs::create_hard_link(Source() / "half", dir_ / "outside-name");

    const MigrationPlan plan = Plan();
    ASSERT_TRUE(plan.result.ok) << plan.result.message;
    const MigrationReceipt receipt = feature_.Execute(plan, nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    EXPECT_TRUE(receipt.verified);
    const fs::path target(plan.target);
    const fs::path backup(plan.backup);

    const struct stat image = StatOf(target / "disk.img");
    EXPECT_EQ(image.st_size, off_t(1) << 30);
    // The apparent size is 1 GiB, but no more than 1 MiB may be allocated. A plain read and write
    // copy would have the right size and bytes and would fail only here.
    EXPECT_LE(image.st_blocks * 512, 1 << 20) << "the copy of a sparse file filled its holes";
    EXPECT_TRUE(SameBytes(target / "disk.img", backup / "disk.img"));

    const struct stat first = StatOf(target / "a.bin");
    // Three names on the inode, together with the same inode number under the other two names,
    // mean that exactly these names share the file.
    EXPECT_EQ(first.st_nlink, 3u);
    for (const char* name : {"sub/a-again", "links/a-third"}) {
        EXPECT_EQ(StatOf(target / name).st_ino, first.st_ino) << name;
        EXPECT_TRUE(SameBytes(target / name, backup / "a.bin")) << name;
    }
    EXPECT_EQ(StatOf(target / "half").st_nlink, 1u);
    EXPECT_TRUE(SameBytes(target / "half", dir_ / "outside-name"));

    const Result rolled = feature_.Rollback(receipt, nullptr);
    ASSERT_TRUE(rolled.ok) << rolled.message;
    EXPECT_EQ(StatOf(Source() / "a.bin").st_nlink, 3u);
    // The backup is the original tree moved back, so its file is still joined to the name outside.
    // A rollback that copied data would show 1 here.
    EXPECT_EQ(StatOf(Source() / "half").st_nlink, 2u);
    EXPECT_LE(StatOf(Source() / "disk.img").st_blocks * 512, 1 << 20);
}

// A file of several names is one file: the plan, the summary's bytes and the
// receipt's size count it once, as du does, whether or not its other names
// lie in the source, and the size-only check compares the same figures.
TEST_F(MigrationTest, SizesCountAFileOnceAsDuDoes)
{
    struct Case {
        const char* name;
        const char* make; // run in a new folder "Box" beside the source
        uint64_t bytes;
        bool sizeOnly;
    };
    // big has 3000000 bytes, the sparse file 50 * 1048576 = 52428800 and one a single byte,
    // together 55428801. The second name of big adds nothing, and the sparse file counts with its
    // full length.
    const char* const issueSet = "head -c 3000000 /dev/urandom > big; mkdir sub; ln big sub/big-again;"
                                 " truncate -s 50M sparse; printf x > one";
    // In the case of three names the file of five bytes counts once, and 5 + 2 gives 7; counting
    // each name would give 17. The name outside the source does not reduce or raise its figure
    // either.
    const std::vector<Case> cases = {
        {"two names, a sparse file and one byte", issueSet, 55428801, false},
        {"the same, checked by size", issueSet, 55428801, true},
        {"three names in three folders", "mkdir -p a b/c; printf 12345 > a/f; ln a/f b/f; ln a/f b/c/f; printf 67 > g",
         7, false},
        {"a second name outside the source", "printf 1234567 > f; ln f ../outside", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory of its own for each case keeps the trees and receipts apart, so nothing has
        // to be undone between cases.
        const TempDir dir;
        const fs::path box = dir / "from" / "Box";
        fs::create_directories(box);
        fs::create_directories(dir / "to");
        Shell(std::string("cd \"$1\"; ") + c.make, {box.string()});
        const uint64_t du = vemtra_test::DuFileBytes(RunCommand({"du", "-ab", box.string()}).output);
        // du measures the source before the migration, which checks the table's figure
        // independently of the code under test.
        EXPECT_EQ(du, c.bytes);
        const fs::path receiptFile = dir / "receipt.json";
        std::vector<std::string> argv{VEMTRA_CLEANUP_CLI, "migrate", box.string(), (dir / "to").string(), "--receipt",
                                      receiptFile.string()};
        if (c.sizeOnly)
            argv.push_back("--size-only");
        const auto run = RunCommand(argv, {}, true);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string bytes = std::to_string(c.bytes);
        EXPECT_NE(run.output.find("\t" + bytes + (c.sizeOnly ? "\tsize\n" : "\tsha256-tree\n")), std::string::npos)
            << run.output;
        EXPECT_TRUE(std::regex_search(run.output, std::regex("summary\tresult=0 copied=1 verified=1 linked=1 bytes=" +
                                                             bytes + " ")))
            << run.output;
        EXPECT_NE(Shell("cat \"$1\"", {receiptFile.string()}).find("\"size\": " + bytes + ",\n"), std::string::npos);
        // The copy must give the same figure. Had the hard links been copied as separate files, du
        // would count each one.
        EXPECT_EQ(vemtra_test::DuFileBytes(RunCommand({"du", "-ab", (dir / "to/Box").string()}).output), c.bytes);
    }
}

// The copy was written to after the migration: putting the backup back
// would leave the newer data behind unseen, so rollback refuses and says
// where it is; both trees stay as they are. A receipt written before the
// copy's fingerprint and the backup's identity were kept cannot tell newer
// data from old: it is refused without naming any, and nothing moves.
TEST_F(MigrationTest, RollbackRefusesWhenTheCopyChanged)
{
    struct Case {
        const char* name;
        const char* change; // run in the copy
    };
    // The second case turns "bee" into "bBe" and then gives the file the times of a.bin, so its
    // length stays 3 and only the content gives the change away. The last case changes nothing and
    // is the one that may roll back.
    const std::vector<Case> cases = {
        {"appended", "printf more >> a.bin"},
        {"same size and time", "printf B | dd of=sub/b.txt bs=1 seek=1 conv=notrunc status=none;"
                               " touch -r a.bin sub/b.txt"},
        {"new file", "printf new > sub/empty/new.txt"},
        {"removed file", "rm sub/b.txt"},
        {"unchanged", "true"},
    };
    for (const bool olderReceipt : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (olderReceipt ? ", older receipt" : ""));
            MigrationReceipt receipt = feature_.Execute(Plan(), nullptr);
            ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
            // Clearing the notes takes away the backup's identity and the copy's fingerprint,
            // which leaves the receipt in its older form.
            if (olderReceipt)
                receipt.plan.notes.clear();
            const fs::path target(receipt.plan.target);
            const fs::path backup(receipt.plan.backup);
            Shell(std::string("cd \"$1\"; ") + c.change, {target.string()});
            // Taken after the change, so the later comparison shows that the refusal kept the
            // newer data.
            const std::string changed = Shell(kTreeDigest, {target.string()});
            const std::string backedUp = Shell(kTreeDigest, {backup.string()});

            const Result rolled = feature_.Rollback(receipt, nullptr);
            // Of the ten combinations only the unchanged copy with a whole receipt is rolled back.
            // The unchanged copy with an older receipt is refused, because nothing in the receipt
            // proves that it is unchanged.
            if (!olderReceipt && std::string(c.name) == "unchanged") {
                EXPECT_TRUE(rolled.ok) << rolled.message;
                EXPECT_EQ(Shell(kTreeDigest, {Source().string()}), backedUp);
                // A rollback leaves the copy where it is, and the next plan would be refused for
                // an existing target.
                fs::remove_all(target);
                continue;
            }
            EXPECT_EQ(rolled.code, 2);
            if (olderReceipt)
                EXPECT_EQ(rolled.message.rfind("migration receipt lacks the backup's identity or the copy's "
                                               "fingerprint; rollback refused; to undo by hand, check that " +
                                                   backup.string() + " holds the original data",
                                               0),
                          0u)
                    << rolled.message;
            else
                EXPECT_EQ(rolled.message,
                          "migrated copy changed since the migration; rollback refused; the newer data is at: " +
                              target.string());
            EXPECT_EQ(fs::read_symlink(Source()), target);
            EXPECT_EQ(Shell(kTreeDigest, {backup.string()}), backedUp);
            EXPECT_EQ(Shell(kTreeDigest, {target.string()}), changed);
            // Undoes the migration by hand in the order the message describes: take away the link,
            // then move the backup to its place. The changed copy goes last, so the next case
            // starts from the original tree.
            fs::remove(Source());
            fs::rename(backup, Source());
            fs::remove_all(target);
        }
    }
    // An older receipt is refused also with no copy left at all.
    MigrationReceipt receipt = feature_.Execute(Plan(), nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    receipt.plan.notes.clear();
    // With the copy gone the link leads nowhere, and the backup holds the only data. The lack of
    // notes still decides, so it is not moved.
    fs::remove_all(receipt.plan.target);
    EXPECT_EQ(feature_.Rollback(receipt, nullptr).code, 2);
    EXPECT_TRUE(fs::is_symlink(Source()));
    EXPECT_TRUE(fs::is_directory(receipt.plan.backup));
}

// Newer data is named only where the data is newer. A backup replaced by a
// folder of other content while the copy is as the migration left it is a
// replaced backup, not a changed copy; a copy that cannot be read any more
// (a dangling link in its place) is said to be unreadable, not newer. Either
// way nothing moves.
TEST_F(MigrationTest, RefusalNamesNewerDataOnlyWhereItIsNewer)
{
    const MigrationReceipt receipt = feature_.Execute(Plan(), nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    const fs::path target(receipt.plan.target);
    const fs::path backup(receipt.plan.backup);
    const std::string copied = Shell(kTreeDigest, {target.string()});
    // The real backup is kept aside by a rename, and a new folder with one different file takes
    // its name while the copy stays as it was.
    fs::rename(backup, dir_ / "aside");
    Put(backup / "a.bin", "other data");
    Result rolled = feature_.Rollback(receipt, nullptr);
    EXPECT_EQ(rolled.message, "migration backup was replaced; rollback refused");
    EXPECT_EQ(Shell(kTreeDigest, {target.string()}), copied);
    EXPECT_EQ(cleanup_test::ReadFile(backup / "a.bin"), "other data");
    // The real backup returns first, so that the next step is about the copy alone.
    fs::remove_all(backup);
    fs::rename(dir_ / "aside", backup);

    fs::rename(target, dir_ / "copy-aside");
    fs::create_symlink(dir_ / "nowhere", target);
    rolled = feature_.Rollback(receipt, nullptr);
    EXPECT_EQ(rolled.message, "migrated copy could not be read to check it; rollback refused: " + target.string());
    // The text must not hint at newer data, since an unreadable copy proves nothing of that kind.
    EXPECT_EQ(rolled.message.find("newer"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(Source()));
    EXPECT_TRUE(fs::is_directory(backup));
    // With the copy back in place the same receipt succeeds, so neither refusal cost anything.
    fs::remove(target);
    fs::rename(dir_ / "copy-aside", target);
    rolled = feature_.Rollback(receipt, nullptr);
    EXPECT_TRUE(rolled.ok) << rolled.message;
    ExpectSourceUntouched();
}

// A FIFO, a socket or a device node in the source (or as the source) is
// refused by planning, and by execution when it appears after planning,
// before anything is made at the destination.
TEST_F(MigrationTest, SpecialFilesAreRefusedBeforeCopying)
{
    struct Case {
        const char* name;
        fs::path path;
        std::function<bool(const fs::path&)> make; // false: cannot be made here
    };
    // Bound by its name inside its folder: the whole path may be longer
    // than a socket address holds.
    const auto makeSocket = [](const fs::path& path) {
        // The working directory belongs to the whole process, so it is remembered here and put
        // back before the function returns. Relative paths elsewhere would break otherwise.
        const fs::path back = fs::current_path();
        fs::current_path(path.parent_path());
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.filename().c_str());
        // Binding creates the socket's entry in the folder. It stays there after the descriptor is
        // closed, so planning finds it.
        const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(sock);
        fs::current_path(back);
        return bound;
    };
    const auto makeDevice = [](const fs::path& path) {
        return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    };
    Put(dir_ / "single/data", "x");
    const std::vector<Case> cases = {
        {"fifo", Source() / "sub/fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"socket", Source() / "sub/sock", makeSocket},
        {"device node", Source() / "sub/empty/null", makeDevice},
        {"fifo as the source", dir_ / "single/data",
         [](const fs::path& p) { return fs::remove(p) && ::mkfifo(p.c_str(), 0600) == 0; }},
    };
    // Neither fresh nor deeper exists. Any step taken at the destination would have to create
    // fresh, so its absence shows that nothing was begun.
    const fs::path destination = Destination() / "fresh/deeper";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool whole = c.path == dir_ / "single/data";
        MigrationOptions options;
        options.sourcePath = whole ? c.path.string() : Source().string();
        options.targetDirectory = destination.string();
        // Made while the tree is still ordinary, so that Execute later meets a special file which
        // its plan knows nothing of.
        const MigrationPlan early = feature_.BuildPlan(options);
        ASSERT_TRUE(early.result.ok) << early.result.message;
        if (!c.make(c.path)) {
            // Only root may make a device node.
            if (std::string(c.name) == "device node" && ::geteuid() != 0)
                std::printf("a device node needs root: case skipped\n");
            else
                ADD_FAILURE() << c.name << " could not be made";
            continue;
        }
        const std::string refusal = "source contains a special file: " + c.path.string();
        const MigrationPlan late = feature_.BuildPlan(options);
        EXPECT_EQ(late.result.code, 2);
        EXPECT_EQ(late.result.message, refusal);
        const MigrationReceipt receipt = feature_.Execute(early, nullptr);
        EXPECT_EQ(receipt.result.code, 2);
        EXPECT_EQ(receipt.result.message, refusal);
        EXPECT_FALSE(receipt.copied);
        EXPECT_FALSE(fs::exists(Destination() / "fresh")) << "something was made at the destination";
        // The special file itself must still be there as it was, not replaced by a regular one.
        EXPECT_EQ(fs::symlink_status(c.path).type() == fs::file_type::regular, false);
        std::error_code error;
        // The next cases use the same source, and their first plan would be refused if this entry
        // remained.
        fs::remove(c.path, error);
    }
    ExpectSourceUntouched();
}

// Names with a line break or bytes that are no UTF-8 move, verify and come
// back like any other.
TEST_F(MigrationTest, NamesWithLineBreaksAndInvalidUtf8)
{
    // The bytes 0xFF and 0xFE do not occur in UTF-8, 0xC3 needs a following byte that "(" is not,
    // and 0x80 cannot stand alone. The third name also contains a slash, so a folder with such a
    // name is covered too.
    const std::vector<std::string> names = {"line\nbreak", "bad\xff\xfe name", "dir\n\xc3(/inner\x80", "tab\there"};
    for (size_t i = 0; i < names.size(); ++i)
        Put(Source() / names[i], "content " + std::to_string(i));
    const MigrationReceipt receipt = feature_.Execute(Plan(), nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    for (const std::string& name : names)
        EXPECT_TRUE(SameBytes(fs::path(receipt.plan.target) / name, fs::path(receipt.plan.backup) / name)) << name;
    const Result rolled = feature_.Rollback(receipt, nullptr);
    ASSERT_TRUE(rolled.ok) << rolled.message;
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(cleanup_test::ReadFile(Source() / names[i]), "content " + std::to_string(i));
}

// The driver's receipt keeps the bytes of paths that are no UTF-8: it is
// UTF-8 JSON any reader takes, Python reads the exact bytes back from it,
// and the driver's rollback finds the real folders through it. A receipt in
// the older form, with the raw bytes, still rolls back.
TEST_F(MigrationTest, CliReceiptKeepsTheBytesOfNamesThatAreNoUtf8)
{
    const fs::path parent = dir_ / "p\xC3(\x80\xED\xA0\x80";
    // Together with the parent's name this covers several ways of being no UTF-8: stray and
    // cut-off sequences, an encoded surrogate (ED A0 80) and a value above U+10FFFF (F4 90 80 80).
    // A hex escape in C++ takes in every hex digit that follows, so each one must be followed by
    // some other character.
    const fs::path source = parent / "Ph\xFFotos \xF4\x90\x80\x80\xE2\x82";
    Put(source / "n\xFE\xC0\x80.bin", "inner");
    Put(source / "plain.txt", "plain");
    const std::string original = Shell(kTreeDigest, {source.string()});
    const fs::path receiptFile = dir_ / "receipt.json";
    // The rollback at the end of the first round restores the source, and the second round uses it
    // again. Each round has its own destination because the copy stays behind.
    for (const bool olderForm : {true, false}) {
        SCOPED_TRACE(olderForm ? "raw bytes, as older receipts hold them" : "escaped");
        const fs::path destination = dir_ / (olderForm ? "dst\xFF-1" : "dst\xFF-2");
        fs::create_directories(destination);
        auto run = RunCommand({VEMTRA_CLEANUP_CLI, "migrate", source.string(), destination.string(), "--receipt",
                               receiptFile.string()},
                              {}, true);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string written = Shell("cat \"$1\"", {receiptFile.string()});
        // With decoded escapes the parsed strings are the raw bytes again and can be compared
        // directly with the paths on disk.
        const auto plan = sys_cleaning::common::ParseJson(written, sys_cleaning::common::JsonEscapes::Decoded);
        const std::string backup = sys_cleaning::common::JsonString(plan.Find("plan")->Find("backup"), "");
        EXPECT_EQ(sys_cleaning::common::JsonString(plan.Find("plan")->Find("source"), ""), source.string());
        EXPECT_EQ(sys_cleaning::common::JsonString(plan.Find("plan")->Find("target"), ""),
                  (destination / source.filename()).string());
        EXPECT_EQ(fs::path(backup).parent_path(), parent);
        EXPECT_EQ(Shell(kTreeDigest, {backup}), original);
        if (cleanup_test::HaveProgram("python3")) {
            // An independent reader checks the form. Python holds such a byte as a lone surrogate,
            // and surrogateescape turns it back into the byte when writing, so 0xFF is read as
            // U+DCFF and written as 0xFF.
            const std::string read =
                Shell("python3 -c 'import json, sys\n"
                      "plan = json.load(open(sys.argv[1], encoding=\"utf-8\"))[\"plan\"]\n"
                      "for key in (\"source\", \"target\", \"backup\"):\n"
                      "    sys.stdout.buffer.write(plan[key].encode(\"utf-8\", \"surrogateescape\") + b\"\\n\")' \"$1\"",
                      {receiptFile.string()});
            EXPECT_EQ(read, source.string() + "\n" + (destination / source.filename()).string() + "\n" + backup + "\n");
        }
        if (olderForm) {
            std::string raw;
            for (size_t i = 0; i < written.size(); ++i) {
                if (written.compare(i, 4, "\\udc") == 0) {
                    raw += char(std::stoi(written.substr(i + 4, 2), nullptr, 16));
                    i += 5;
                } else {
                    raw += written[i];
                }
            }
            // If no escape was found, the two texts would be equal and this round would not test
            // the older form at all.
            ASSERT_NE(raw, written);
            cleanup_test::WriteFile(receiptFile, raw);
        }
        run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(fs::is_symlink(source));
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_EQ(Shell(kTreeDigest, {source.string()}), original);
        EXPECT_EQ(Shell(kTreeDigest, {(destination / source.filename()).string()}), original) << "the copy stays";
    }
}

// A mount inside the source (a bind mount, which keeps the device number)
// is no part of what moves: planning refuses it, and so does execution of a
// plan made before the mount, before anything is made at the destination.
TEST_F(MigrationTest, MountInsideTheSourceIsRefused)
{
    // The inner half runs only in the child started below, which has the variable set; the outer
    // run goes straight on to start it.
    if (cleanup_test::InChildRun() && std::getenv("VEMTRA_TEST_MOUNT_NAMESPACE")) {
        Put(dir_ / "elsewhere/mounted", "not part of the source");
        const fs::path point = Source() / "sub/mnt";
        // The folder exists before the first plan, which sees it as an ordinary empty one. Only
        // the mount that follows makes the difference.
        fs::create_directories(point);
        MigrationOptions options;
        options.sourcePath = Source().string();
        options.targetDirectory = (Destination() / "fresh").string();
        const MigrationPlan early = feature_.BuildPlan(options);
        ASSERT_TRUE(early.result.ok) << early.result.message;
        if (RunCommand({"mount", "--bind", (dir_ / "elsewhere").string(), point.string()}).exitCode != 0)
            GTEST_SKIP() << "bind mount refused";
        const std::string refusal = "source contains a mount point: " + point.string();
        // The mounted folder comes from the same temporary directory and has the same device
        // number, so a comparison of devices alone would not find it.
        EXPECT_EQ(feature_.BuildPlan(options).result.message, refusal);
        const MigrationReceipt receipt = feature_.Execute(early, nullptr);
        EXPECT_EQ(receipt.result.code, 2);
        EXPECT_EQ(receipt.result.message, refusal);
        EXPECT_FALSE(fs::exists(Destination() / "fresh"));
        // The mount is released before the tree is checked and before the fixture cleans up, so
        // that the clean-up does not reach the mounted data.
        RunCommand({"umount", point.string()});
        ExpectSourceUntouched();
        return;
    }
    // The child gets its own mount namespace with private propagation, so its bind mount does not
    // appear in the rest of the system.
    const auto child = cleanup_test::RunSelf({"unshare", "-m", "--propagation", "private", "--"},
                                             "MigrationTest.MountInsideTheSourceIsRefused",
                                             {"VEMTRA_TEST_MOUNT_NAMESPACE=1"});
    // A real failure in the child is looked for first, so it cannot pass as a skip. After that
    // only a zero exit with exactly one passed test counts as success; a child that could not
    // start, skipped, or matched no test leads to a skip here.
    if (child.output.find("[  FAILED  ]") != std::string::npos) {
        ADD_FAILURE() << child.output;
    } else if (child.exitCode != 0 || child.output.find("[  SKIPPED ]") != std::string::npos ||
               child.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        std::printf("a private mount namespace is not available here (exit %d): mount case skipped\n",
                    child.exitCode);
        GTEST_SKIP() << "unshare -m or mount not permitted:\n" << child.output;
    }
}

} // namespace
} // namespace path_migration_test
