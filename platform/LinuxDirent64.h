#pragma once

#include <cstdint>

namespace vemtra::platform {

// What getdents64 writes, one record after another.
struct LinuxDirent64 {
    uint64_t inode;
    int64_t offset;
    unsigned short recordLength;
    unsigned char type;
    char name[];
};

} // namespace vemtra::platform
