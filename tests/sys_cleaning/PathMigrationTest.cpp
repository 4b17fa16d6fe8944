#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <regex>

#include "platform/Sha256Hasher.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/PathMigrationFeature.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace fs = std::filesystem;
using cleanup_test::RunCommand;
using cleanup_test::TempDir;
using cleanup_test::WriteFile;
using namespace sys_cleaning;
using sys_cleaning::features::PathMigrationFeature;
namespace migration = sys_cleaning::features::migration;

namespace {

std::string Sha256Text(const std::string& bytes)
{
    return vemtra::platform::Sha256Hasher::hex(vemtra::platform::Sha256Hasher::digestOf(bytes.data(), bytes.size()));
}

void Put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
}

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
        return true;
    }
    bool IsCancelled() const override { return cancelled; }
    std::vector<std::string> stages;
    std::function<void(const Progress&)> hook;
    bool cancelled = false;
};

class MigrationTest : public ::testing::Test {
protected:
    MigrationTest()
    {
        Put(Source() / "a.bin", std::string(150000, 'a') + "end");
        Put(Source() / "sub/b.txt", "bee");
        fs::create_directories(Source() / "sub/empty");
        fs::create_directories(Destination());
    }
    fs::path Source() const { return dir_ / "src" / "Photos"; }
    fs::path Destination() const { return dir_ / "dst"; }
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
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling/Photos");
    const std::string distinct = "source and destination must be distinct, non-nested real paths";
    struct Case {
        std::string source;
        std::string target;
        std::string message;
    };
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
        EXPECT_EQ(plan.result.code, 2);
        EXPECT_EQ(plan.result.message, c.message);
        EXPECT_EQ(plan.tag, "t");
        EXPECT_TRUE(plan.source.empty() && plan.backup.empty());
    }
    // A link deep inside: the paths are filled, the plan refused.
    fs::create_symlink("../a.bin", Source() / "sub/link");
    const MigrationPlan linked = Plan();
    EXPECT_EQ(linked.result.message, "source contains a symbolic link");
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
    EXPECT_TRUE(std::regex_match(plan.backup, std::regex(".*/src/Photos\\.ovk_backup_[0-9]{10}")));
    EXPECT_EQ(plan.size, 150003u + 3u);
    EXPECT_EQ(plan.verification, "sha256-tree");
    EXPECT_EQ(Plan(false).verification, "size");

    // Linux names differ by case: a sibling "photos" is another folder.
    fs::create_directories(dir_ / "src/photos");
    MigrationOptions options;
    options.sourcePath = Source().string();
    options.targetDirectory = (dir_ / "src/photos").string();
    EXPECT_TRUE(feature_.BuildPlan(options).result.ok);
    EXPECT_NE(migration::ComparisonPath(dir_ / "Foo"), migration::ComparisonPath(dir_ / "foo"));
    EXPECT_EQ(migration::ComparisonPath(dir_.path().string() + "//x/"), (dir_ / "x").string());
    EXPECT_TRUE(migration::ContainsPath(dir_ / "data", dir_ / "data/x"));
    EXPECT_FALSE(migration::ContainsPath(dir_ / "data", dir_ / "database"));

    // A not yet existing target folder is measured on its nearest ancestor;
    // a sparse file far larger than the volume refuses the space check.
    options.targetDirectory = (Destination() / "new/deeper").string();
    EXPECT_TRUE(feature_.BuildPlan(options).result.ok);
    Put(Source() / "huge", "");
    fs::resize_file(Source() / "huge", uint64_t(1) << 50, *std::make_unique<std::error_code>());
    if (fs::file_size(Source() / "huge") == uint64_t(1) << 50) {
        const MigrationPlan full = Plan();
        EXPECT_EQ(full.result.message, "insufficient target space");
        EXPECT_FALSE(full.backup.empty());
        EXPECT_GT(full.size, uint64_t(1) << 50);
    }
}

// Owner, group, mode, times, extended attributes and ACLs of files and
// folders, the empty folder included, survive the copy; rollback puts the
// source back and leaves the copy.
TEST_F(MigrationTest, CompleteMigrationKeepsMetadataAndRollsBack)
{
    const std::string prepare =
        "cd $1; chmod 640 a.bin; chmod 750 sub; chown 1234:2345 sub/b.txt;"
        " touch -a -d '2019-05-05 05:05:05' a.bin; touch -m -d '2018-04-04 04:04:04' a.bin;"
        " touch -d '2017-03-03 03:03:03' sub/empty sub; touch -d '2016-02-02' .";
    Shell(prepare, {Source().string()});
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
    EXPECT_EQ(Shell(describe, {plan.target}), before);
    EXPECT_EQ(fs::read_symlink(Source()), fs::path(plan.target));
    EXPECT_TRUE(fs::is_directory(plan.backup));
    EXPECT_EQ(sink.stages.front(), "copy");
    EXPECT_EQ(sink.stages.back(), "create-link");

    const Result rolled = feature_.Rollback(receipt, &sink);
    ASSERT_TRUE(rolled.ok) << rolled.message;
    ExpectSourceUntouched();
    EXPECT_FALSE(fs::exists(plan.backup));
    EXPECT_TRUE(fs::is_regular_file(fs::path(plan.target) / "a.bin"));
}

TEST_F(MigrationTest, ExecuteRefusalsAndFailuresKeepTheSource)
{
    struct Case {
        const char* name;
        std::function<void(const MigrationPlan&)> afterPlanning;
        int code;
        std::string message;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"target appeared", [](const MigrationPlan& p) { fs::create_directories(p.target); }, 2,
         "migration paths changed; rebuild the plan", false},
        {"backup name taken", [](const MigrationPlan& p) { fs::create_symlink("/nowhere", p.backup); }, 2,
         "migration paths changed; rebuild the plan", false},
        {"fifo in the source", [](const MigrationPlan& p) { ::mkfifo((fs::path(p.source) / "sub/fifo").c_str(), 0600); },
         1, "copy failed: Invalid argument", false},
        {"late link", [](const MigrationPlan& p) { fs::create_symlink("/etc", fs::path(p.source) / "sub/late"); }, 1,
         "copy failed: Too many levels of symbolic links", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MigrationPlan plan = Plan();
        ASSERT_TRUE(plan.result.ok) << plan.result.message;
        c.afterPlanning(plan);
        const MigrationReceipt receipt = feature_.Execute(plan, nullptr);
        EXPECT_EQ(receipt.result.code, c.code);
        EXPECT_EQ(receipt.result.message, c.message);
        EXPECT_EQ(receipt.copied, c.copied);
        EXPECT_FALSE(receipt.linked);
        ExpectSourceUntouched();
        std::error_code error;
        fs::remove_all(plan.target, error);
        fs::remove(plan.backup, error);
        fs::remove(Source() / "sub/fifo", error);
        fs::remove(Source() / "sub/late", error);
    }
    MigrationPlan refused;
    refused.result = Result::Error(2, "refused");
    EXPECT_EQ(feature_.Execute(refused, nullptr).result.message, "refused");
    CancellingSink cancelled;
    cancelled.cancelled = true;
    const MigrationReceipt stopped = feature_.Execute(Plan(), &cancelled);
    EXPECT_EQ(stopped.result.code, 4);
    EXPECT_EQ(stopped.result.message, "migration cancelled before copying");
}

TEST_F(MigrationTest, FlippedByteFailsContentButNotSizeVerification)
{
    PathMigrationFeature flipping;
    flipping.system.beforeVerify = [](const fs::path& target) {
        Shell("printf 'X' | dd of=$1 bs=1 seek=70000 conv=notrunc status=none", {(target / "a.bin").string()});
    };
    MigrationReceipt receipt = flipping.Execute(Plan(), nullptr);
    EXPECT_EQ(receipt.result.code, 1);
    EXPECT_EQ(receipt.result.message, "copy verification failed: sha256-tree");
    EXPECT_TRUE(receipt.copied);
    EXPECT_FALSE(receipt.verified);
    ExpectSourceUntouched();
    fs::remove_all(receipt.plan.target);
    receipt = flipping.Execute(Plan(false), nullptr);
    EXPECT_TRUE(receipt.result.ok) << receipt.result.message;
}

TEST_F(MigrationTest, FailingLinkPutsTheSourceBack)
{
    PathMigrationFeature failing;
    failing.system.createLink = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    const MigrationReceipt receipt = failing.Execute(Plan(), nullptr);
    EXPECT_EQ(receipt.result.code, 3);
    EXPECT_EQ(receipt.result.message, "failed to create link: Permission denied; source restored");
    EXPECT_TRUE(receipt.copied && receipt.verified);
    EXPECT_FALSE(receipt.linked);
    ExpectSourceUntouched();
    EXPECT_FALSE(fs::exists(receipt.plan.backup));
}

TEST_F(MigrationTest, AcrossFileSystemsToDevShm)
{
    if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is not writable here";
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
    fs::remove_all(shm);
}

TEST_F(MigrationTest, RollbackTrustsNothingInTheReceipt)
{
    const MigrationPlan plan = Plan();
    const MigrationReceipt receipt = feature_.Execute(plan, nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    const std::string needs = "rollback requires the original migration link and backup";
    const std::string changed = "migration link was changed; rollback refused";
    fs::create_directories(dir_ / "elsewhere");

    MigrationReceipt edited = receipt;
    edited.linked = false;
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, needs);
    edited = receipt;
    edited.plan.backup = (dir_ / "elsewhere").string();
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, needs);
    edited.plan.backup = receipt.plan.backup + "/../../elsewhere";
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, needs);
    edited = receipt;
    edited.plan.target = (dir_ / "elsewhere").string();
    EXPECT_EQ(feature_.Rollback(edited, nullptr).message, changed);
    EXPECT_TRUE(fs::is_symlink(Source()));

    // A link changed to point elsewhere, then back in relative form.
    fs::remove(Source());
    fs::create_symlink(dir_ / "elsewhere", Source());
    EXPECT_EQ(feature_.Rollback(receipt, nullptr).message, changed);
    fs::remove(Source());
    fs::create_symlink("../dst/Photos/", Source());
    // The backup gone: refused, the link stays.
    fs::rename(receipt.plan.backup, dir_ / "moved-away");
    EXPECT_EQ(feature_.Rollback(receipt, nullptr).message, needs);
    EXPECT_TRUE(fs::is_symlink(Source()));
    fs::rename(dir_ / "moved-away", receipt.plan.backup);
    const Result rolled = feature_.Rollback(receipt, nullptr);
    EXPECT_TRUE(rolled.ok) << rolled.message;
    ExpectSourceUntouched();
    EXPECT_EQ(feature_.Rollback(receipt, nullptr).message, needs);
}

// The backup vanishing between the checks and the move back is a failure,
// and the old path keeps leading to the copy.
TEST_F(MigrationTest, BackupGoneDuringRollbackPutsTheLinkBack)
{
    const MigrationReceipt receipt = feature_.Execute(Plan(), nullptr);
    ASSERT_TRUE(receipt.result.ok) << receipt.result.message;
    PathMigrationFeature racing;
    racing.system.afterLinkRemoved = [&] { fs::rename(receipt.plan.backup, dir_ / "taken-away"); };
    const Result rolled = racing.Rollback(receipt, nullptr);
    EXPECT_EQ(rolled.code, 1);
    EXPECT_EQ(rolled.message, "failed to restore backup: No such file or directory");
    EXPECT_EQ(fs::read_symlink(Source()), fs::path(receipt.plan.target));
}

// The tree fingerprint is what a shell pipeline computes: each file's
// relative path and digest text in byte order of the paths.
TEST_F(MigrationTest, TreeFingerprintMatchesTheShellPipeline)
{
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
    EXPECT_EQ(fingerprint + "\n", Shell(pipeline, {tree.string()}));
    EXPECT_EQ(processed, 5u + 5u + 5u + 5u);

    std::string empty;
    ASSERT_TRUE(migration::PathFingerprint(tree / "only", empty, nullptr, processed, 0));
    EXPECT_EQ(empty, Sha256Text(""));
    std::string single;
    ASSERT_TRUE(migration::PathFingerprint(tree / "a/b", single, nullptr, processed, 0));
    EXPECT_EQ(single, Sha256Text("slash"));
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
    EXPECT_EQ(run.output.rfind("plan\t" + Source().string() + "\t" + (Destination() / "Photos").string() + "\t", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find("\t150006\tsha256-tree\n"), std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("summary\tresult=0 copied=1 verified=1 linked=1 "
                                                         "bytes=150006 seconds=[0-9.]+")))
        << run.output;
    // A receipt edited to name another folder as the backup moves nothing.
    const std::string original = Shell("cat $1", {receiptFile.string()});
    fs::create_directories(dir_ / "victim");
    Shell("sed -i \"s|\\\"backup\\\": \\\"[^\\\"]*\\\"|\\\"backup\\\": \\\"$2\\\"|\" $1",
          {receiptFile.string(), (dir_ / "victim").string()});
    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("rollback requires the original migration link and backup"), std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::is_directory(dir_ / "victim"));
    EXPECT_TRUE(fs::is_symlink(Source()));
    cleanup_test::WriteFile(receiptFile, original);
    run = RunCommand({VEMTRA_CLEANUP_CLI, "rollback", receiptFile.string()}, {}, true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectSourceUntouched();
}
