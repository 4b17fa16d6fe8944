#pragma once

#include <filesystem>

namespace sys_cleaning::features::common {

// The system's search index folder; empty where the system keeps none that
// the cleanup side knows how to find.
std::filesystem::path WindowsSearchIndexPath();

} // namespace sys_cleaning::features::common
