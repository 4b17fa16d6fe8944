#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

// What removing entries gives back to the file system, as du -B1 tells it:
// the blocks allocated to them (a sparse file's few, a folder's own),
// counting a file of several names once. Taken before the removal, this is
// what a clean of those entries frees when no name of their files lies
// elsewhere.
namespace vemtra_test {

inline uint64_t DuAllocatedBytes(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return 0;
    std::string command = "du -B1 -s -c --";
    for (const std::string& path : paths) {
        command += " '";
        for (char c : path)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    command += " 2>/dev/null | tail -n 1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out.empty() ? 0 : std::stoull(out);
}

inline uint64_t DuAllocatedBytes(const std::string& path)
{
    return DuAllocatedBytes(std::vector<std::string>{path});
}

// The blocks of one name's entry (its link not followed), read with stat:
// what its removal gives back while it is the file's only name.
inline uint64_t StatAllocatedBytes(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512u : 0;
}

} // namespace vemtra_test
