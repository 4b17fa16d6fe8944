#include "ElementaryStream.h"

#include <algorithm>
#include <array>

#include "BinaryUtil.h"

namespace data_repair::common {

namespace {

// Units in a row that make a run: one 00 00 01 in other data is common, four
// units whose headers each hold what their type requires are not.
constexpr int kRunUnits = 4;
// How far from the start a stream's opening units are looked for.
constexpr std::uint64_t kOpeningBytes = 64 * 1024;

const ByteBuffer kStartCode = {0x00, 0x00, 0x01};

std::uint64_t NextStartCode(ByteView bytes, std::uint64_t from)
{
    return binary::FindBytes(bytes, kStartCode, from);
}

bool IsH264Unit(std::uint8_t header)
{
    if (header & 0x80)
        return false;
    const unsigned type = header & 0x1F;
    const bool reference = (header & 0x60) != 0;
    switch (type) {
    case 1: case 2: case 3: case 4: case 13: case 14: case 15: case 19: case 20:
        return true;
    case 5: case 7: case 8: // an IDR picture and the parameter sets are always referenced
        return reference;
    case 6: case 9: case 10: case 11: case 12: // SEI, delimiters, end codes and filler never are
        return !reference;
    default:
        return false;
    }
}

bool IsHevcUnit(std::uint8_t first, std::uint8_t second)
{
    const unsigned type = (first >> 1) & 0x3F;
    const unsigned layer = ((first & 1u) << 5) | (second >> 3);
    const unsigned temporalPlus1 = second & 7u;
    if ((first & 0x80) || layer != 0 || temporalPlus1 == 0)
        return false;
    // Key pictures, the video and sequence parameter sets and the end codes
    // belong to the lowest temporal level.
    const bool lowest = temporalPlus1 == 1;
    if (type <= 9 || type == 34 || type == 35 || (type >= 38 && type <= 40))
        return true;
    if ((type >= 16 && type <= 21) || type == 32 || type == 33 || type == 36 || type == 37)
        return lowest;
    return false;
}

bool IsMpegVideoCode(std::uint8_t code)
{
    // Pictures, slices, user data, sequence headers, extensions, sequence
    // ends and groups; the system codes from B9 on belong to containers.
    return code <= 0xAF || code == 0xB2 || code == 0xB3 || code == 0xB5 || code == 0xB7 || code == 0xB8;
}

enum class UnitRole { Picture, Settings, Other };

// What a unit does before a stream's first picture: carries a picture, or
// the parameter sets (the MPEG sequence header) the picture needs.
UnitRole RoleOf(ByteView bytes, std::uint64_t code, VideoCoding coding, unsigned* setBit)
{
    const std::uint8_t header = bytes[code + 3];
    *setBit = 0;
    switch (coding) {
    case VideoCoding::H264: {
        const unsigned type = header & 0x1F;
        if (type == 1 || type == 5)
            return UnitRole::Picture;
        *setBit = type == 7 ? 1u : type == 8 ? 2u : 0u;
        return *setBit ? UnitRole::Settings : UnitRole::Other;
    }
    case VideoCoding::Hevc: {
        const unsigned type = (header >> 1) & 0x3F;
        if (type < 32)
            return UnitRole::Picture;
        *setBit = type == 32 ? 1u : type == 33 ? 2u : type == 34 ? 4u : 0u;
        return *setBit ? UnitRole::Settings : UnitRole::Other;
    }
    case VideoCoding::Mpeg:
        if (header == 0x00)
            return UnitRole::Picture;
        *setBit = header == 0xB3 ? 1u : 0u;
        return *setBit ? UnitRole::Settings : UnitRole::Other;
    case VideoCoding::Unknown:
        break;
    }
    return UnitRole::Other;
}

unsigned AllSettings(VideoCoding coding)
{
    return coding == VideoCoding::Hevc ? 7u : coding == VideoCoding::H264 ? 3u : 1u;
}

// The data opens with a stream of the coding at code: its settings before
// its first picture (an MPEG stream with its sequence header first), and
// valid units all the way.
bool OpensStream(ByteView bytes, std::uint64_t code, VideoCoding coding)
{
    unsigned settings = 0;
    bool picture = false;
    int units = 0;
    for (std::uint64_t at = code; at != binary::npos; at = NextStartCode(bytes, at + 3)) {
        if (!IsVideoUnitAt(bytes, at, coding))
            return false;
        ++units;
        unsigned bit = 0;
        const UnitRole role = RoleOf(bytes, at, coding, &bit);
        if (coding == VideoCoding::Mpeg && units == 1 && bit == 0)
            return false;
        if (!picture && role == UnitRole::Picture) {
            if (settings != AllSettings(coding))
                return false;
            picture = true;
        }
        settings |= bit;
        if (picture && units >= kRunUnits)
            return true;
    }
    // A stream of a single picture ends before a full run.
    return picture && units >= kRunUnits - 1 && bytes.size() < kOpeningBytes;
}

bool RunAt(ByteView bytes, std::uint64_t code, VideoCoding coding)
{
    int units = 0;
    std::uint64_t at = code;
    for (; at != binary::npos && units < kRunUnits; at = NextStartCode(bytes, at + 3)) {
        if (!IsVideoUnitAt(bytes, at, coding))
            return false;
        ++units;
    }
    // A stream of a single picture (its settings and one unit) ends before a
    // full run.
    return units >= kRunUnits || (at == binary::npos && units >= kRunUnits - 1);
}

} // namespace

bool IsVideoUnitAt(ByteView bytes, std::uint64_t code, VideoCoding coding)
{
    if (code + 3 >= bytes.size())
        return false;
    switch (coding) {
    case VideoCoding::H264:
        return IsH264Unit(bytes[code + 3]);
    case VideoCoding::Hevc:
        return code + 4 < bytes.size() && IsHevcUnit(bytes[code + 3], bytes[code + 4]);
    case VideoCoding::Mpeg:
        return IsMpegVideoCode(bytes[code + 3]);
    case VideoCoding::Unknown:
        break;
    }
    return false;
}

VideoCoding RawVideoStreamCoding(ByteView bytes)
{
    const ByteView head = bytes.first(std::size_t(std::min<std::uint64_t>(bytes.size(), kOpeningBytes)));
    std::uint64_t p = 0;
    while (p < head.size() && head[p] == 0)
        ++p;
    if (p < 2 || p >= head.size() || head[p] != 1)
        return VideoCoding::Unknown;
    for (const VideoCoding coding : {VideoCoding::H264, VideoCoding::Hevc, VideoCoding::Mpeg})
        if (OpensStream(head, p - 2, coding))
            return coding;
    return VideoCoding::Unknown;
}

std::uint64_t StartCodeBegin(ByteView bytes, std::uint64_t code)
{
    return code > 0 && bytes[code - 1] == 0 ? code - 1 : code;
}

std::uint64_t FindVideoUnitRun(ByteView bytes, VideoCoding coding, std::uint64_t from)
{
    for (std::uint64_t at = NextStartCode(bytes, from); at != binary::npos; at = NextStartCode(bytes, at + 1))
        if (RunAt(bytes, at, coding))
            return StartCodeBegin(bytes, at);
    return binary::npos;
}

namespace {

struct RawVideoNamesOf {
    VideoCoding coding;
    std::array<const char*, 3> names;
};

constexpr RawVideoNamesOf kRawVideoNames[] = {
    {VideoCoding::H264, {"h264", "264", "avc"}},
    {VideoCoding::Hevc, {"h265", "265", "hevc"}},
    {VideoCoding::Mpeg, {"m1v", "m2v", "mpv"}},
};

} // namespace

bool IsRawVideoName(const std::string& extension, VideoCoding coding)
{
    for (const RawVideoNamesOf& names : kRawVideoNames)
        if (coding == VideoCoding::Unknown || coding == names.coding)
            for (const char* name : names.names)
                if (extension == name)
                    return true;
    return false;
}

std::vector<std::string> RawVideoNames()
{
    std::vector<std::string> all;
    for (const RawVideoNamesOf& names : kRawVideoNames)
        all.insert(all.end(), names.names.begin(), names.names.end());
    return all;
}

std::string RawVideoFormat(VideoCoding coding)
{
    switch (coding) {
    case VideoCoding::H264: return "h264";
    case VideoCoding::Hevc: return "hevc";
    case VideoCoding::Mpeg: return "m2v";
    case VideoCoding::Unknown: break;
    }
    return {};
}

std::string VideoCodingName(VideoCoding coding)
{
    switch (coding) {
    case VideoCoding::H264: return "H.264";
    case VideoCoding::Hevc: return "HEVC";
    case VideoCoding::Mpeg: return "MPEG-1/2";
    case VideoCoding::Unknown: break;
    }
    return {};
}

} // namespace data_repair::common
