#pragma once

#include <string>
#include <vector>

namespace cleanup_cli {

// cleanup-cli disk-usage DIR [--follow-links] [--max-depth N] [--min-size N]
//   [--top N] [--no-dot] [--exclude PAT]... [--no-tree]
// Prints top-file, top-dir, ext, age, empty and warning lines, then the
// summary. Returns the process exit status.
int RunDiskUsage(const std::vector<std::string>& args);

extern const char* const kDiskUsageUsage;

} // namespace cleanup_cli
