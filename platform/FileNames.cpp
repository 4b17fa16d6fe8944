/*
 * Cuts file names down to a byte limit without breaking a UTF-8 character; shortenedName picks
 * what to keep, fittedName does the cutting.
 */
#include "platform/FileNames.h"

#include <algorithm>

namespace vemtra::platform {

std::string fittedName(const std::string& stem, const std::string& tail, size_t maxBytes)
{
    if (tail.size() > maxBytes)
        return {};
    size_t cut = std::min(stem.size(), maxBytes - tail.size());
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    return stem.substr(0, cut) + tail;
}

std::string shortenedName(const std::string& name, size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    const size_t dot = name.rfind('.');
    // A leading dot, as in .profile, starts no extension. For 255 bytes the extension may take 63,
    // dot included.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= maxBytes / 4)
        return fittedName(name.substr(0, dot), name.substr(dot), maxBytes);
    return fittedName(name, {}, maxBytes);
}

} // namespace vemtra::platform
