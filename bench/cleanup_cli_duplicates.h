#pragma once

#include <string>
#include <vector>

// The duplicate search and the folder migration of cleanup-cli; each returns
// the program's exit status.
namespace cleanup_cli {

int RunDuplicates(const std::vector<std::string>& args);

} // namespace cleanup_cli

namespace cleanup_cli {

// migrate SRC DESTDIR [--size-only] --receipt FILE, and rollback RECEIPT.
int RunMigrate(const std::vector<std::string>& args);
int RunRollback(const std::vector<std::string>& args);

} // namespace cleanup_cli
