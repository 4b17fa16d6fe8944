#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

namespace sys_cleaning::common {

// What a file or folder is, whatever its name: device and inode.
using FileIdentity = std::pair<uint64_t, uint64_t>;

// The files a measurement has counted, each under the first name (or path)
// it met: a file of several names counts its bytes once, as du counts them.
class FirstNames {
public:
    // True when the file was counted under another name before.
    bool MetBefore(const FileIdentity& identity) { return !counted_.insert(identity).second; }

private:
    struct Hash {
        size_t operator()(const FileIdentity& identity) const
        {
            return std::hash<uint64_t>()(identity.second * 0x9E3779B97F4A7C15ull ^ identity.first);
        }
    };
    std::unordered_set<FileIdentity, Hash> counted_;
};

} // namespace sys_cleaning::common
