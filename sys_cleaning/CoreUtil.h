#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ConfinedFolder.h"
#include "sys_cleaning/CommonTypes.h"

// Paths here are byte strings, as the file system gives them: no function
// converts a name between encodings or fails on one that is not UTF-8.
namespace sys_cleaning::common {

std::string ToLowerAscii(std::string text);
std::string CurrentPlatform();
std::string GetEnvValue(const std::string& name);
std::string HomeDirectory();
std::string ExpandVariables(std::string text);
bool WildcardMatch(std::string_view pattern, std::string_view text);
bool MatchesAnyPattern(const std::vector<std::string>& patterns, const std::filesystem::path& path,
                       std::string* matched = nullptr);

// The one comparable form of a path that every path-keyed comparison of the
// cleanup side uses. Linux file names are case-sensitive, so letter case is
// kept; "/" separators; no trailing separator except on the root itself.
std::string PathKey(const std::string& path);

std::filesystem::path WeakCanonical(const std::filesystem::path& path);
// A relative path as the absolute path it names from the working folder: the
// folders above its last name resolved, the last name itself not followed
// (a link stays the link). Absolute and empty paths come back unchanged.
std::string AbsolutePath(const std::string& path);
bool PathEqualsOrInside(const std::filesystem::path& path, const std::filesystem::path& root);
uint64_t PathSize(const std::filesystem::path& path, IProgress* progress);
uint64_t ModifiedUnixSeconds(const std::filesystem::path& path);
bool IsOldEnough(const std::filesystem::path& path, uint64_t minAgeSeconds);
uint64_t NowUnixSeconds();
bool IsDirectoryEmpty(const std::filesystem::path& path);
std::string StablePathId(const std::string& text);
// "vemtra-<uid>" in the temporary folder ($TMPDIR, else /tmp).
std::string PrivateTempFolderPath();
// Creates that folder with mode 0700 when missing and opens it; refused
// (EACCES) when it is a link, belongs to someone else or others may enter
// it. False with the error when it cannot be opened.
bool OpenPrivateTempFolder(vemtra::platform::ConfinedFolder& folder, std::string& folderPath, std::error_code& error);
// The folder clean receipts are kept in: "vemtra/receipts" in the user's
// data folder ($XDG_DATA_HOME, else home + "/.local/share"); the private
// temporary folder only when neither is known.
std::string ReceiptFolderPath();
// Creates that folder (and the folders above it) for the user alone when
// missing and opens it; refused as OpenPrivateTempFolder refuses.
bool OpenReceiptFolder(vemtra::platform::ConfinedFolder& folder, std::string& folderPath, std::error_code& error);
// A receipt name in the receipt folder.
std::string DefaultReceiptPath();
std::string ReadTextFile(const std::filesystem::path& path);

// A null sink never cancels and takes no records.
bool Cancelled(IProgress* progress);
void SendProgress(IProgress* progress, TaskKind task, const char* stage, uint64_t current, uint64_t total,
                  uint64_t bytes);
// folder + "/" + name in one allocation of the final size: the walks join a
// path for every entry they list.
std::string JoinFolderEntry(const std::string& folder, const std::string& name);
// Whether a regular file is at the path (links followed).
bool IsRegularFile(const std::string& path);
// Whether the caller left the rule out of the analysis.
bool IsRuleExcluded(const AnalyzeOptions& options, const std::string& ruleId);

} // namespace sys_cleaning::common
