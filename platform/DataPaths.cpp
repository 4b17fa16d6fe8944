/*
 * Turns each backslash of a relative path into a slash, so "Data\Feature.txt" becomes
 * "Data/Feature.txt".
 */
#include "DataPaths.h"

#include <algorithm>

namespace vemtra::platform {

std::string dataPath(const std::string& enginePath)
{
    if (!enginePath.empty() && enginePath.front() == '/')
        return enginePath;
    std::string native = enginePath;
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

} // namespace vemtra::platform
