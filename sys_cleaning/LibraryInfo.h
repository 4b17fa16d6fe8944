#pragma once

#include <string>
#include <vector>

namespace sys_cleaning {

// Version of the cleaning core, written into every clean receipt.
std::string CoreVersion();
std::vector<std::string> SupportedPlatforms();

} // namespace sys_cleaning
