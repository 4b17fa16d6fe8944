// Where the repair fuzz targets put their input file: the features read their
// input from a file. One folder under the working directory (ctest runs the
// targets in the build tree), one file per process, removed after each run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace repair_fuzz {

class InputFile {
public:
    InputFile(const std::string& name, const uint8_t* data, size_t size)
    {
        static const std::filesystem::path folder = [] {
            std::filesystem::path path = std::filesystem::current_path() / "repair-fuzz-work";
            std::filesystem::create_directories(path);
            return path;
        }();
        path_ = folder / (std::to_string(::getpid()) + "-" + name);
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    ~InputFile()
    {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

} // namespace repair_fuzz
