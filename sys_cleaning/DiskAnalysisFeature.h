#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NativeListing.h"
#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features {

// What the disk analysis reads from the system; tests put fixed clocks and
// listings with faults in.
struct DiskAnalysisSystem {
    std::function<uint64_t()> nowUnixSeconds;
    std::function<uint64_t()> monotonicNanoseconds;
    std::function<std::unique_ptr<vemtra::platform::NativeListing>()> openListing;
    // How many threads walk a large tree at once, and from how many entries
    // on a tree counts as large (a small one is not worth starting them).
    unsigned walkers = 1;
    uint64_t handOverAfterEntries = 4096;
};

DiskAnalysisSystem DefaultDiskAnalysisSystem();

// Measures how the space under one folder is used. Without followLinks the
// fast inventory lists each folder once and never enters a link; with it a
// counting pass and a walk that follows links run instead.
class DiskAnalysisFeature {
public:
    DiskAnalysisFeature();
    explicit DiskAnalysisFeature(DiskAnalysisSystem system);

    DiskReport Analyze(const DiskAnalyzeOptions& options, IProgress* progress) const;

private:
    DiskAnalysisSystem system_;
};

// The operations both walks share.
std::string AgeBucket(uint64_t modifiedUnixSeconds, uint64_t nowUnixSeconds);
std::string ExtensionKey(const std::string& path);
bool ExcludedByOptions(const std::string& path, const DiskAnalyzeOptions& options);
// Last-write time in whole Unix seconds (links followed); 0 when it cannot be
// read or lies before 1970.
uint64_t ModifiedUnixSecondsNoThrow(const std::string& path);
void TrimTopFiles(std::vector<FileStat>& list, uint64_t limit);
void TrimTopDirectories(std::vector<DirectoryStat>& list, uint64_t limit);
// Keeps the limit largest items as a heap with the smallest at the front; on
// equal sizes the item kept first stays.
void KeepLargest(std::vector<FileStat>& list, FileStat item, uint64_t limit);
void KeepLargest(std::vector<DirectoryStat>& list, DirectoryStat item, uint64_t limit);

} // namespace sys_cleaning::features
