// Reading the build-time media and writing damaged copies of them.
#pragma once

#include <unistd.h>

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
