#pragma once

#include <string>

namespace vemtra::platform {

// The engine names its data files as relative Windows paths
// ("Data\Feature.txt"); this is the one place that turns such a path into the
// native one. Relative paths stay relative to the working directory; an
// absolute native path is returned unchanged.
std::string dataPath(const std::string& enginePath);

} // namespace vemtra::platform
