#include "sys_cleaning/SearchIndexMaintenance.h"

namespace sys_cleaning::features::common {

std::filesystem::path WindowsSearchIndexPath()
{
    // Linux has no system search index of that kind.
    return {};
}

} // namespace sys_cleaning::features::common
