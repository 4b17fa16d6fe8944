// The text of uninstall registrations is outside input: any bytes through the
// command-line split and the icon and path helpers must give a value, never a
// crash, and the split must never invent a program where there was none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ProcessSpawn.h"
#include "sys_cleaning/SoftwareUninstallFeature.h"

using namespace sys_cleaning::features::uninstall_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto argv = vemtra::platform::splitWindowsCommandLine(text);
    if (text.find_first_not_of(" \t") == std::string::npos && !argv.empty())
        std::abort();
    std::string iconPath;
    int32_t iconIndex = 0;
    ParseDisplayIcon(text, iconPath, iconIndex);
    (void)StripKnownPathArguments(text);
    (void)TrimWide(text);
    (void)NormalizeForMatch(text);
    if (ExpandEnvironmentText(text).size() < text.size() && text.find('%') == std::string::npos)
        std::abort();
    return 0;
}
