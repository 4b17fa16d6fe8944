#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features {

// Finds files of equal content under the roots: sizes from the walk, then a
// sampled fingerprint, then a full one, so most files are never read. Holds
// nothing between calls.
class DuplicateAnalysisFeature {
public:
    DuplicateReport Analyze(const DuplicateOptions& options, IProgress* progress) const;

    // Called with each name of a copy right before it is checked for the
    // last time and removed; tests change files there.
    std::function<void(const std::string& path)> beforeRemoval;
    // Called with each name after that last check, right before it goes
    // through the folder checked; tests swap folders there.
    std::function<void(const std::string& path)> afterLastLook;
};

// The stages of a search, declared here so that tests can drive each alone.
namespace duplicates {

// Index in files of the copy to keep under the policy; -1 for an empty group.
int KeeperIndex(const DuplicateGroup& group, const std::string& policy);

// SHA-256 of the size text, ":" and at most three 64 KiB segments (start,
// middle, end) of a file of the recorded size.
bool PartialHashFile(const std::string& path, uint64_t sizeBytes, std::string* fingerprint);

// When a file was hashed: which file it was and its last change, so that a
// removal can tell that it is still the same.
struct HashedIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedSeconds = 0;
    uint32_t modifiedNanoseconds = 0;
    // A writer can set the modification time back (cp -p, rsync -t), never
    // the change time: every write moves it.
    int64_t changedSeconds = 0;
    uint32_t changedNanoseconds = 0;

    bool operator==(const HashedIdentity&) const = default;
};

// SHA-256 of the whole file; false when it cannot be read completely, its
// length differs from the record, it changed while read, or the run was
// cancelled.
bool FullHashFile(const DuplicateFile& file, std::string* fingerprint, IProgress* progress, uint64_t doneUnits,
                  uint64_t totalUnits, HashedIdentity* identity = nullptr);

bool FullHash(const std::string& path, uint64_t sizeBytes, std::string* fingerprint, IProgress* progress,
              uint64_t doneUnits, uint64_t totalUnits, HashedIdentity* identity);

// Deletes the copy or moves it into quarantine without ever replacing a file
// there; the message holds the outcome. Its folder is opened from the copy's
// root (or, without one, from the folder its path names) down, without
// following a link on the way.
bool DeleteDuplicateFile(DuplicateFile* file, const DuplicateOptions& options, std::string* message);

// The same for a name of the copy already reached through its open folder
// and checked there; path is the name's path, for messages.
bool RemoveCheckedName(int folder, const std::string& name, const std::string& path, DuplicateFile* file,
                       const DuplicateOptions& options, std::string* message);

} // namespace duplicates

} // namespace sys_cleaning::features
