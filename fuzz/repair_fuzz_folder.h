// One private work folder per fuzz process for the repair targets, which read
// their input from a file as the features do.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace repair_fuzz {

inline const std::filesystem::path& WorkFolder()
{
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/vemtra-repair-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        std::filesystem::path path(made);
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(WorkFolder(), ec); });
        return path;
    }();
    return folder;
}

inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::filesystem::path path = WorkFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path.string();
}

} // namespace repair_fuzz
