#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features::common {

constexpr uint32_t kSearchIndexCancelled = 0x800704C7u;  // the cancelled-operation HRESULT
constexpr uint32_t kSearchIndexUnavailable = 0x80040154u; // no search manager on this system

// The system's search catalog. Reset may block; Cancel is called from the
// watchdog thread to end a Reset that takes too long or was cancelled.
class ISearchCatalog {
public:
    virtual ~ISearchCatalog() = default;
    virtual uint32_t Reset() = 0; // an HRESULT: the top bit set means failure
    virtual void Cancel() = 0;
};

// Linux has no search manager: every reset answers "not available" at once.
std::unique_ptr<ISearchCatalog> CreateSystemSearchCatalog();

// The index folder named in the HKLM hive ("SOFTWARE\Microsoft\Windows
// Search", "DataDirectory"), else $VEMTRA_COMMON_APPDATA +
// "Microsoft/Search/Data/Applications/Windows", else empty.
std::filesystem::path WindowsSearchIndexPath();

// What a rebuild talks to; tests put fakes and a controlled clock in.
struct SearchIndexSystem {
    std::function<std::unique_ptr<ISearchCatalog>()> openCatalog = CreateSystemSearchCatalog;
    std::function<std::filesystem::path()> indexPath = WindowsSearchIndexPath;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
    };
};

bool IsSearchIndexMaintenance(const CleanTarget& target);

// Allocated bytes of the regular files at or below path; false when a link,
// an unreadable place or a cancellation leaves the sum unsure.
bool SearchIndexBytes(const std::filesystem::path& path, uint64_t& bytes, IProgress* progress);

uint32_t ResetCatalog(ISearchCatalog& catalog, IProgress* progress, const SearchIndexSystem& system);

CleanResult RebuildSearchIndex(const CleanTarget& target, IProgress* progress,
                               const SearchIndexSystem& system = SearchIndexSystem());

} // namespace sys_cleaning::features::common
