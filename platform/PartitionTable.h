#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vemtra::platform {

// One slot of a disk's partition table, numbered as the kernel numbers its
// partitions: GPT slot index + 1; MBR primary 1-4, logical from 5 on.
struct PartitionTableEntry {
    unsigned number = 0;
    uint64_t offset = 0; // bytes from the start of the disk
    uint64_t length = 0; // bytes
    std::string uniqueGuid; // GPT: lower-case text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
    std::string typeGuid;   // GPT, same form
    unsigned mbrType = 0;   // MBR
    std::u16string name;    // GPT: up to 36 code units, cut at the first NUL
};

struct PartitionTable {
    enum class Style { None, Mbr, Gpt };
    Style style = Style::None;
    uint32_t mbrSignature = 0;
    std::vector<PartitionTableEntry> entries;
};

// Reads `length` bytes at `offset` of the disk; false when they cannot be read.
using DiskReader = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

// The MBR or GPT of a disk with the given logical sector size. A GPT is
// recognised by its protective MBR entry and its header signature; every
// count and offset it gives is bounded before use.
PartitionTable parsePartitionTable(const DiskReader& read, uint32_t sectorSize);

// The table of a disk device or disk image file, opened read-only.
PartitionTable readPartitionTable(const std::string& devicePath);

} // namespace vemtra::platform
