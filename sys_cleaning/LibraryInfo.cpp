/*
 * Answers from constants alone: nothing is detected at run time or shared.
 */
#include "sys_cleaning/LibraryInfo.h"

namespace sys_cleaning {

std::string CoreVersion()
{
    return "0.2.0";
}

std::vector<std::string> SupportedPlatforms()
{
    return {"windows", "macos", "linux"};
}

} // namespace sys_cleaning
