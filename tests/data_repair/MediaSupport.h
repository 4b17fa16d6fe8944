// Reading the build-time media and writing damaged copies of them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace repair_test {

inline std::filesystem::path MediaPath(const std::string& name)
{
    return std::filesystem::path(VEMTRA_REPAIR_MEDIA) / name;
}

inline data_repair::ByteBuffer ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return data_repair::ByteBuffer(std::istreambuf_iterator<char>(in), {});
}

// A report's actions as "id=value", in order.
inline std::vector<std::string> ActionIds(const data_repair::RepairItemReport& report)
{
    std::vector<std::string> ids;
    for (const data_repair::RepairAction& action : report.actions)
        ids.push_back(action.id + "=" + std::to_string(action.value));
    return ids;
}

// Where the index-th chunk of a type begins in a PNG (its length field),
// walking the chunks; -1 when there is no such chunk.
inline std::int64_t PngChunkStart(const data_repair::ByteBuffer& png, const std::string& type, int index = 0)
{
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t length = std::size_t(png[pos]) << 24 | std::size_t(png[pos + 1]) << 16 |
                                   std::size_t(png[pos + 2]) << 8 | png[pos + 3];
        if (std::string(png.begin() + std::ptrdiff_t(pos + 4), png.begin() + std::ptrdiff_t(pos + 8)) == type &&
            index-- == 0)
            return std::int64_t(pos);
        pos += length + 12;
    }
    return -1;
}

// The PNG with count bytes from the index-th chunk of a type on replaced by
// fill: its header (8 bytes), or its header and the data after it.
inline data_repair::ByteBuffer PngChunkOverwritten(data_repair::ByteBuffer png, const std::string& type, int index,
                                                   std::size_t count, std::uint8_t fill)
{
    const std::int64_t at = PngChunkStart(png, type, index);
    if (at >= 0)
        std::fill_n(png.begin() + at, std::min(count, png.size() - std::size_t(at)), fill);
    return png;
}

inline void WriteAll(const std::filesystem::path& path, const data_repair::ByteBuffer& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/vemtra-repair-media-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace repair_test
