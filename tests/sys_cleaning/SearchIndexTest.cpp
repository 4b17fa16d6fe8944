/*
 * Checks where the Windows search index is looked up, how its size on disk is measured, and what a
 * rebuild reports for refusal, success, failure, timeout and cancellation. The rebuild gets its
 * path, catalog, clock and sleep through a SearchIndexSystem, so a scripted catalog and a
 * hand-driven clock stand in for the real service and for minutes of waiting. The outcome test
 * runs its cases against one folder, and later cases depend on what earlier ones did to it. Result
 * messages are compared whole, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "platform/RegistryHive.h"
#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/SearchIndexMaintenance.h"

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features::common;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;

namespace {

const char* const kRefused = "拒绝重建：目标不是当前系统的 Windows 搜索索引。";
const char* const kCannotMeasure = "无法核实索引占用，请以管理员身份运行；未执行重建。";
const char* const kCancelledBefore = "已取消，未执行索引重建。";
const char* const kVerified = "已重建索引并核实占用减少；Windows 后续索引会重新占用空间。";
const char* const kUnverified = "Windows 已接受重建请求，尚未核实空间释放；后台建立索引期间搜索结果可能不完整。";

// Builds a target that the rebuild accepts when the path matches the index. Tests spoil one field
// at a time, so a refusal can be traced to that field.
CleanTarget IndexTarget(const std::string& path)
{
    CleanTarget target;
    target.ruleId = "windows.search.index.rebuild";
    target.itemType = ItemType::Directory;
    target.action = ActionKind::SystemTool;
    target.path = path;
    return target;
}

// A catalog whose Reset runs a step, or waits until it is cancelled.
class FakeCatalog : public ISearchCatalog {
public:
    FakeCatalog(uint32_t answer, std::function<void()> effect = {}, bool hang = false)
        : answer_(answer), effect_(std::move(effect)), hang_(hang)
    {
    }
    uint32_t Reset() override
    {
        ++resets;
        // The effect runs inside Reset, before it answers or blocks. A test can thus shrink the
        // index, or set a cancel flag, at a moment when the reset is already under way.
        if (effect_)
            effect_();
        if (!hang_)
            return answer_;
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate reads a flag that stays set, so a Cancel that arrives before the wait
        // begins is not lost, and a spurious wakeup does not end the wait.
        cancelled_.wait(lock, [&] { return cancelRequested_; });
        return 0x80004004u; // aborted
    }
    // A hanging Reset blocks its own thread, so this has to be called from another one.
    void Cancel() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelRequested_ = true;
        cancelled_.notify_all();
    }
    std::atomic<int> resets{0};

private:
    uint32_t answer_;
    std::function<void()> effect_;
    bool hang_;
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool cancelRequested_ = false;
};

// A clock that only moves when the code under test sleeps.
struct FakeTime {
    std::atomic<int64_t> milliseconds{0};
    // The clock lambdas capture this, so the FakeTime must outlive the returned system. The index
    // path is copied.
    SearchIndexSystem System(const fs::path& index, std::function<std::unique_ptr<ISearchCatalog>()> open)
    {
        SearchIndexSystem system;
        system.indexPath = [index] { return index; };
        system.openCatalog = std::move(open);
        system.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(milliseconds.load())); };
        system.sleep = [this](std::chrono::milliseconds step) {
            // A step of 100 ms moves the clock by 100 * 50 = 5000 ms, so twelve such steps cover a
            // minute. The real 1 ms pause lets other threads run meanwhile.
            milliseconds += step.count() * 50; // each sleep stands for five seconds
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        return system;
    }
};

// OnProgress lets the work go on, so cancellation reaches the code under test through IsCancelled
// alone.
class CancelFlag : public IProgress {
public:
    bool OnProgress(const Progress&) override { return true; }
    bool IsCancelled() const override { return cancelled.load(); }
    std::atomic<bool> cancelled{false};
};

// An independent reference for the allocated size: du -B1 prints the bytes allocated to a file, a
// tab and the path, and the number before the tab is added up. Directories are left out by -type
// f.
uint64_t DuSumOfFiles(const fs::path& folder)
{
    const auto result =
        cleanup_test::RunCommand({"find", folder.string(), "-type", "f", "-exec", "du", "-B1", "{}", "+"}, {}, true);
    std::istringstream lines(result.output);
    uint64_t sum = 0;
    std::string line;
    while (std::getline(lines, line))
        sum += std::stoull(line.substr(0, line.find('\t')));
    return sum;
}

} // namespace

TEST(SearchIndex, LocationFromTheHiveOrTheCommonDataFolder)
{
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    // Both variables are cleared first so that values from the surrounding environment cannot
    // decide the result.
    ScopedEnv common("VEMTRA_COMMON_APPDATA", std::nullopt);
    ScopedEnv variable("WindowsSearchIndex", std::nullopt);
    EXPECT_TRUE(WindowsSearchIndexPath().empty());
    EXPECT_EQ(sys_cleaning::common::GetEnvValue("WindowsSearchIndex"), "");

    ScopedEnv setCommon("VEMTRA_COMMON_APPDATA", "/srv/common");
    EXPECT_EQ(WindowsSearchIndexPath(), fs::path("/srv/common/Microsoft/Search/Data/Applications/Windows"));

    // The common folder is still set here, so the expected path also shows that the registry value
    // wins over it. The value's %VEMTRA_INDEX_BASE% is expanded to /data before
    // Applications/Windows is appended.
    vemtra::platform::RegistryHive machine(vemtra::platform::RegistryRoot::LocalMachine);
    vemtra::platform::RegistryValue value;
    value.name = "DataDirectory";
    value.type = vemtra::platform::RegExpandSz;
    value.data = "%VEMTRA_INDEX_BASE%/Search";
    ScopedEnv base("VEMTRA_INDEX_BASE", "/data");
    ASSERT_EQ(machine.setValue("SOFTWARE\\Microsoft\\Windows Search", value), vemtra::platform::RegistryOk);
    EXPECT_EQ(WindowsSearchIndexPath(), fs::path("/data/Search/Applications/Windows"));
    EXPECT_EQ(sys_cleaning::common::GetEnvValue("WindowsSearchIndex"), "/data/Search/Applications/Windows");
    // A variable that is really set takes precedence over the path derived from the registry.
    ScopedEnv overridden("WindowsSearchIndex", "/elsewhere");
    EXPECT_EQ(sys_cleaning::common::GetEnvValue("WindowsSearchIndex"), "/elsewhere");
}

TEST(SearchIndex, BytesAreTheAllocatedSizeOfTheFiles)
{
    TempDir dir;
    const fs::path index = dir / "index";
    fs::create_directories(index / "a/b");
    cleanup_test::WriteFile(index / "a/small", std::string(100, 'x'));
    cleanup_test::WriteFile(index / "a/b/full", std::string(300000, 'y'));
    cleanup_test::WriteFile(index / "sparse", "");
    // Growing the file this way gives it a length of 512 MiB with hardly any blocks behind it.
    // Adding up file lengths instead of allocated sizes would break the 100 MiB bound below.
    fs::resize_file(index / "sparse", 512 * 1024 * 1024);
    uint64_t bytes = 0;
    ASSERT_TRUE(SearchIndexBytes(index, bytes, nullptr));
    EXPECT_EQ(bytes, DuSumOfFiles(index));
    EXPECT_LT(bytes, 100u * 1024 * 1024);

    // A missing folder is a successful measurement of zero, and the value left from the previous
    // call is overwritten.
    ASSERT_TRUE(SearchIndexBytes(dir / "missing", bytes, nullptr));
    EXPECT_EQ(bytes, 0u);
    // One symbolic link makes the whole measurement fail; it is neither followed nor skipped.
    fs::create_symlink("a", index / "link");
    EXPECT_FALSE(SearchIndexBytes(index, bytes, nullptr));
    CancelFlag cancel;
    cancel.cancelled = true;
    // The same missing folder succeeded above without a progress object, so the failure here comes
    // from the cancel flag.
    EXPECT_FALSE(SearchIndexBytes(dir / "missing", bytes, &cancel));
}

TEST(SearchIndex, RebuildOutcomes)
{
    TempDir dir;
    const fs::path index = dir / "Index";
    fs::create_directories(index);
    cleanup_test::WriteFile(index / "Windows.edb", std::string(200000, 'z'));
    FakeTime time;
    // Opening the catalog makes a new FakeCatalog from copies of the arguments, so no cancel state
    // carries over between cases.
    auto system = [&](uint32_t answer, std::function<void()> effect = {}, bool hang = false) {
        return time.System(index, [=] { return std::make_unique<FakeCatalog>(answer, effect, hang); });
    };

    // Refusals: not the item, another folder, a relative path, another case.
    CleanTarget wrongAction = IndexTarget(index.string());
    wrongAction.action = ActionKind::Delete;
    CleanTarget wrongType = IndexTarget(index.string());
    wrongType.itemType = ItemType::File;
    for (const CleanTarget& target : {wrongAction, wrongType, IndexTarget((dir / "Other").string()),
                                      IndexTarget("Index"), IndexTarget((dir / "index").string())}) {
        const CleanResult result = RebuildSearchIndex(target, nullptr, system(0));
        EXPECT_TRUE(result.skipped) << target.path;
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, kRefused);
    }
    // The opener is an empty std::function, and calling it would throw. The refusal must therefore
    // come before the catalog is opened.
    EXPECT_EQ(RebuildSearchIndex(IndexTarget(index.string()), nullptr, time.System({}, {})).message, kRefused);

    // Accepted: a trailing separator and "." do not matter; the decrease is counted.
    CleanResult verified = RebuildSearchIndex(IndexTarget(index.string() + "/./"), nullptr,
                                              system(0, [&] { fs::resize_file(index / "Windows.edb", 0); }));
    EXPECT_TRUE(verified.ok);
    EXPECT_EQ(verified.message, kVerified);
    // Freed space is counted in allocated bytes, which block rounding can lift above the 200000
    // bytes written, hence a lower bound.
    EXPECT_GE(verified.bytesFreed, 200000u);

    // An HRESULT reports failure by its top bit, so 1 is still a success. The file was already cut
    // to zero in the previous case, so no decrease can be found.
    const CleanResult unverified = RebuildSearchIndex(IndexTarget(index.string()), nullptr, system(1));
    EXPECT_TRUE(unverified.ok);
    EXPECT_EQ(unverified.bytesFreed, 0u);
    EXPECT_EQ(unverified.message, kUnverified);

    const CleanResult failed = RebuildSearchIndex(IndexTarget(index.string()), nullptr, system(0x80070005u));
    EXPECT_FALSE(failed.ok);
    // The reset was attempted, so this is a failure and not a skip.
    EXPECT_FALSE(failed.skipped);
    EXPECT_EQ(failed.message, "Windows 搜索索引重建未确认成功（HRESULT 0x80070005）。未计入释放空间。");

    const CleanResult onLinux = RebuildSearchIndex(IndexTarget(index.string()), nullptr,
                                                   time.System(index, CreateSystemSearchCatalog));
    EXPECT_EQ(onLinux.message, "Windows 搜索索引重建未确认成功（HRESULT 0x80040154）。未计入释放空间。");

    // A reset that never returns is ended by the watchdog after 60 s of the
    // injected clock.
    const CleanResult hung = RebuildSearchIndex(IndexTarget(index.string()), nullptr, system(0, {}, true));
    EXPECT_EQ(hung.message, "Windows 搜索索引重建未确认成功（HRESULT 0x80004004）。未计入释放空间。");
    EXPECT_GE(time.milliseconds.load(), 60000);

    // Cancelled during the reset, and before it.
    CancelFlag cancel;
    // The flag is still clear when the rebuild starts and is set inside Reset, which then hangs
    // until cancelled. The reported code differs from the one Reset returns, which keeps a user's
    // cancellation apart from a timeout.
    const CleanResult cancelledDuring = RebuildSearchIndex(IndexTarget(index.string()), &cancel,
                                                           system(0, [&] { cancel.cancelled = true; }, true));
    EXPECT_EQ(cancelledDuring.message, "Windows 搜索索引重建未确认成功（HRESULT 0x800704c7）。未计入释放空间。");
    // The flag is still set from the previous case, so the rebuild stops before it resets
    // anything.
    const CleanResult cancelledBefore = RebuildSearchIndex(IndexTarget(index.string()), &cancel, system(0));
    EXPECT_TRUE(cancelledBefore.skipped);
    EXPECT_EQ(cancelledBefore.message, kCancelledBefore);

    // The link makes the size unmeasurable. The catalog would answer success, so the message shows
    // that the rebuild gives up without a size to compare against.
    fs::create_symlink("/tmp", index / "link");
    const CleanResult unmeasured = RebuildSearchIndex(IndexTarget(index.string()), nullptr, system(0));
    EXPECT_EQ(unmeasured.message, kCannotMeasure);
    EXPECT_FALSE(unmeasured.skipped);
}
