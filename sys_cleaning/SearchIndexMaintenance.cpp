/*
 * Has the system's search catalog rebuild its index and reports the disk space this measurably
 * freed. RebuildSearchIndex leads through the steps: it checks that the target is this system's
 * index folder, measures it with SearchIndexBytes, resets the catalog through ResetCatalog and
 * measures again until the folder has shrunk. The first measurement has to come before the reset,
 * because the freed space is the difference of the two. With the default catalog the run ends at
 * the reset, which answers kSearchIndexUnavailable.
 */
#include "sys_cleaning/SearchIndexMaintenance.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/DirectoryReader.h"
#include "platform/Environment.h"
#include "platform/RegistryHive.h"
#include "sys_cleaning/CoreUtil.h"

namespace fs = std::filesystem;
namespace platform = vemtra::platform;

namespace sys_cleaning::features::common {

namespace {

constexpr const char* kIndexRuleId = "windows.search.index.rebuild";
constexpr auto kWatchdogLimit = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr int kVerifyAttempts = 30;

class UnavailableCatalog : public ISearchCatalog {
public:
    uint32_t Reset() override { return kSearchIndexUnavailable; }
    void Cancel() override {}
};

bool Failed(uint32_t hr)
{
    return (hr & 0x80000000u) != 0;
}

using sys_cleaning::common::Cancelled;

// "%NAME%" references of an expandable hive string, from the environment.
std::string ExpandPercentReferences(const std::string& text)
{
    // A reference whose variable yields nothing stays in the text as written, and a "%" without a
    // partner ends the search. With HOME set to /u, "%HOME%/a%b" becomes "/u/a%b".
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('%', i);
        const size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        const std::string name = text.substr(open + 1, close - open - 1);
        const std::string value = platform::environmentValue(name);
        out += value.empty() && !name.empty() ? text.substr(open, close - open + 1) : value;
        i = close + 1;
    }
    return out;
}

std::string ComparablePath(const fs::path& path)
{
    return sys_cleaning::common::PathKey(path.lexically_normal().generic_string());
}

} // namespace

std::unique_ptr<ISearchCatalog> CreateSystemSearchCatalog()
{
    return std::make_unique<UnavailableCatalog>();
}

bool IsSearchIndexMaintenance(const CleanTarget& target)
{
    return target.ruleId == kIndexRuleId && target.itemType == ItemType::Directory &&
           target.action == ActionKind::SystemTool;
}

fs::path WindowsSearchIndexPath()
{
    platform::RegistryValue value;
    const platform::RegistryHive machine(platform::RegistryRoot::LocalMachine);
    if (machine.getValue("SOFTWARE\\Microsoft\\Windows Search", "DataDirectory", value) == platform::RegistryOk &&
        (value.type == platform::RegSz || value.type == platform::RegExpandSz)) {
        const std::string folder = value.type == platform::RegExpandSz ? ExpandPercentReferences(value.data) : value.data;
        // An empty folder falls through to the environment variable; joined here, it would give a
        // relative path.
        if (!folder.empty())
            return fs::path(folder) / "Applications/Windows";
    }
    const std::string common = platform::environmentValue("VEMTRA_COMMON_APPDATA");
    if (common.empty())
        return {};
    return fs::path(common) / "Microsoft/Search/Data/Applications/Windows";
}

bool SearchIndexBytes(const fs::path& path, uint64_t& bytes, IProgress* progress)
{
    // The walk keeps its own stack, so deep folders cost no recursion. After a false return bytes
    // may hold a partial sum and must not be used.
    bytes = 0;
    std::vector<std::string> pending{path.string()};
    while (!pending.empty()) {
        if (Cancelled(progress))
            return false;
        const std::string current = std::move(pending.back());
        pending.pop_back();
        const platform::EntryStatus status = platform::entryStatus(current, false);
        // Entries may vanish during the walk and then count as nothing. A missing start folder
        // therefore gives true with 0 bytes.
        if (status.error == ENOENT)
            continue;
        if (status.error != 0 || status.kind == platform::EntryKind::Symlink)
            return false;
        if (status.kind == platform::EntryKind::Directory) {
            const platform::DirectoryListing listing = platform::listDirectory(current);
            if (listing.openFailed || listing.error != 0)
                return false;
            for (const platform::DirectoryEntry& entry : listing.entries)
                pending.push_back((fs::path(current) / entry.name).string());
        } else if (status.kind == platform::EntryKind::Regular) {
            bytes += status.allocatedSize;
        }
    }
    return true;
}

uint32_t ResetCatalog(ISearchCatalog& catalog, IProgress* progress, const SearchIndexSystem& system)
{
    std::atomic<bool> done{false};
    const auto deadline = system.now() + kWatchdogLimit;
    std::thread watchdog;
    try {
        watchdog = std::thread([&] {
            while (!done.load()) {
                // Cancel is repeated at each poll until Reset has returned, so a catalog has to
                // cope with several calls, even one that comes before Reset has begun or just
                // after it has ended.
                if (Cancelled(progress) || system.now() >= deadline)
                    catalog.Cancel();
                system.sleep(kPollInterval);
            }
        });
    } catch (const std::system_error&) {
        // Without a watchdog the reset still runs; it only cannot be cut short.
    }
    uint32_t hr = catalog.Reset();
    // The flag ends the watchdog's loop, so it is set before the join. The join must precede the
    // return, as the thread uses this call's locals by reference.
    done.store(true);
    if (watchdog.joinable())
        watchdog.join();
    // Only a failed reset is relabelled: one that succeeded despite a late cancellation stays a
    // success, and one cut short by the deadline alone keeps the catalog's own code.
    if (Failed(hr) && Cancelled(progress))
        hr = kSearchIndexCancelled;
    return hr;
}

CleanResult RebuildSearchIndex(const CleanTarget& target, IProgress* progress, const SearchIndexSystem& system)
{
    CleanResult result;
    result.target = target;
    const fs::path index = system.indexPath ? system.indexPath() : fs::path();
    const fs::path path(target.path);
    // The catalog reset is not told a folder, so this comparison is what ties the target to the
    // index that will be rebuilt. An unknown index folder refuses the target as well.
    if (!IsSearchIndexMaintenance(target) || index.empty() || !path.is_absolute() ||
        ComparablePath(index) != ComparablePath(sys_cleaning::common::WeakCanonical(path))) {
        result.skipped = true;
        result.message = "拒绝重建：目标不是当前系统的 Windows 搜索索引。";
        return result;
    }
    uint64_t before = 0;
    if (!SearchIndexBytes(path, before, progress)) {
        // A cancellation while measuring is not a missing right.
        if (Cancelled(progress)) {
            result.skipped = true;
            result.message = "已取消，未执行索引重建。";
        } else {
            result.message = "无法核实索引占用，请以管理员身份运行；未执行重建。";
        }
        return result;
    }
    // Last exit before anything is changed; from here on a cancellation can only cut the reset or
    // the verification short.
    if (Cancelled(progress)) {
        result.skipped = true;
        result.message = "已取消，未执行索引重建。";
        return result;
    }
    std::unique_ptr<ISearchCatalog> catalog = system.openCatalog();
    const uint32_t hr = catalog ? ResetCatalog(*catalog, progress, system) : kSearchIndexUnavailable;
    if (Failed(hr)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", hr);
        result.message = std::string("Windows 搜索索引重建未确认成功（HRESULT 0x") + hex + "）。未计入释放空间。";
        return result;
    }
    // An accepted reset counts as success even if no shrinking is seen below; bytesFreed is set
    // only from a measured decrease.
    result.ok = true;
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        if (Cancelled(progress))
            break;
        uint64_t after = 0;
        // A failed measurement is just tried again, as the folder may be changing during the
        // rebuild. If 500 bytes shrink to 120, 380 are reported; if before was 0, no attempt can
        // succeed and the loop runs out after 30 pauses of 100 ms.
        if (SearchIndexBytes(path, after, progress) && after < before) {
            result.bytesFreed = before - after;
            result.message = "已重建索引并核实占用减少；Windows 后续索引会重新占用空间。";
            return result;
        }
        system.sleep(kPollInterval);
    }
    result.message = "Windows 已接受重建请求，尚未核实空间释放；后台建立索引期间搜索结果可能不完整。";
    return result;
}

} // namespace sys_cleaning::features::common
