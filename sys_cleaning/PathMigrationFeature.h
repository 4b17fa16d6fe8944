#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <utility>
#include <vector>

#include "platform/FileCopy.h"
#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features {

// What a migration asks of the system at its two risky moments; tests put a
// byte flip or a failing link in.
struct MigrationSystem {
    // Called after the copy and before it is verified.
    std::function<void(const std::filesystem::path& target)> beforeVerify;
    // Creates the link at the source's old path; an error leaves the source
    // to be put back.
    std::function<std::error_code(const std::filesystem::path& target, const std::filesystem::path& link)> createLink;
    // Called by a rollback between removing the link and moving the backup back.
    std::function<void()> afterLinkRemoved;
};

// Moves a folder or file to another place and leaves a symbolic link at the
// old path; a complete migration can be rolled back while the copy is still
// what the migration made. The copy is never deleted: not on failure, not on
// cancellation, not on rollback.
class PathMigrationFeature {
public:
    MigrationPlan BuildPlan(const MigrationOptions& options) const;
    MigrationReceipt Execute(const MigrationPlan& plan, IProgress* progress) const;
    Result Rollback(const MigrationReceipt& receipt, IProgress* progress) const;

    MigrationSystem system;
};

// The path functions of planning and execution, declared here for tests.
namespace migration {

// Bytes of a regular file, or of the regular files below a folder; 0 else.
uint64_t PathSize(const std::filesystem::path& path);
// The form two paths are compared in: weakly canonical, "/" separators, no
// trailing "/". Linux names are case-sensitive, so case is kept.
std::string ComparisonPath(const std::filesystem::path& path);
bool ContainsPath(const std::filesystem::path& parent, const std::filesystem::path& child);
// SHA-256 of a file, or of a tree: each regular file's relative path and
// digest text, in byte order of the paths.
bool FileHash(const std::filesystem::path& path, std::string& digest, IProgress* progress, uint64_t& processed,
              uint64_t total);
bool PathFingerprint(const std::filesystem::path& root, std::string& fingerprint, IProgress* progress,
                     uint64_t& processed, uint64_t total);
// Copies a file or tree with owners, modes, times and extended attributes;
// holes stay holes, and the names of one file inside the tree stay names of
// one file. A link, a special file or a mount inside the tree stops it.
// The folders' times go to folderTimes as well: reading the copy to verify
// it moves their access times, so they are set again afterwards.
bool CopyVerifiedInput(const std::filesystem::path& source, const std::filesystem::path& target,
                       IProgress* progress, uint64_t total, std::error_code& error,
                       std::vector<std::pair<std::filesystem::path, vemtra::platform::CopyTimes>>* folderTimes =
                           nullptr);

} // namespace migration

} // namespace sys_cleaning::features
