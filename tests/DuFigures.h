#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <sys/stat.h>

// What du says of the regular files below a folder, read from the output of
// `du -ab FOLDER`: du lists a file of several names once, under the first
// name its walk meets, and its logical size is the measure the disk analysis
// reports. Only regular files are summed (folders and links take no part in
// the analysis's figures).
namespace vemtra_test {

inline bool InsideFolder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder.back() == '/' || path[folder.size()] == '/');
}

// The bytes of the regular files du -ab listed, each file once; with
// linksFollowed, of du -abL, where a link stands for what it leads to.
inline uint64_t DuFileBytes(const std::string& duOutput,
                            const std::set<std::pair<uint64_t, uint64_t>>* countedHere = nullptr,
                            bool linksFollowed = false)
{
    std::istringstream lines(duOutput);
    std::string line;
    uint64_t sum = 0;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string path = line.substr(tab + 1);
        struct stat info {};
        if ((linksFollowed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (countedHere && info.st_nlink > 1 && !countedHere->count({info.st_dev, info.st_ino}))
            continue;
        sum += std::stoull(line.substr(0, tab));
    }
    return sum;
}

// The same for du -ab of folder, where a file of several names counts only
// when the name a walk under test counted it by (one of countedNames) lies
// in folder: du's walk may meet another name first, and its figure for the
// folder is the walk's once both count the file by the same name.
inline uint64_t DuFileBytes(const std::string& duOutput, const std::string& folder,
                            const std::set<std::string>& countedNames)
{
    std::set<std::pair<uint64_t, uint64_t>> countedHere;
    for (const std::string& name : countedNames) {
        struct stat info {};
        if (InsideFolder(name, folder) && ::lstat(name.c_str(), &info) == 0)
            countedHere.emplace(info.st_dev, info.st_ino);
    }
    return DuFileBytes(duOutput, &countedHere);
}

} // namespace vemtra_test
