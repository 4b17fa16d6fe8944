/*
 * Reads the partition table of a disk or image, GPT or MBR, into a list of partitions with byte
 * offsets and lengths. readPartitionTable opens the path and gives parsePartitionTable a callback
 * that reads at an offset, so the parsing itself handles no descriptor. Sector 0 must carry the
 * boot signature and then decides the route: a protective slot leads to the GPT alone, otherwise
 * the primary slots are listed and extended ones are followed through their chain of EBRs.
 */
#include "PartitionTable.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "Files.h"

namespace vemtra::platform {

namespace {

constexpr unsigned kMbrSignatureOffset = 440;
constexpr unsigned kMbrEntries = 446;
constexpr unsigned kGptProtectiveType = 0xEE;
constexpr unsigned kMaxGptEntries = 4096;
constexpr unsigned kMaxGptEntrySize = 4096;
constexpr unsigned kMaxLogicalPartitions = 128;
constexpr unsigned kGptNameUnits = 36;

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

bool isExtended(unsigned type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The mixed-endian GUID of a GPT as the usual lower-case text.
std::string guidText(const unsigned char* g)
{
    // Holds 36 characters and the terminator. The first three fields are little-endian, the last
    // eight bytes are printed in stored order: leading bytes 28 73 2A C1 become c12a7328.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", le32(g),
                  unsigned(g[4] | g[5] << 8), unsigned(g[6] | g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

// Start and count are 32 bits wide on disk but kept in 64, so multiplying by the sector size does
// not wrap: sector 8388608 at 512 bytes is already 4 GiB.
struct MbrSlot {
    unsigned type;
    uint64_t startSector;
    uint64_t sectorCount;
};

MbrSlot mbrSlot(const std::vector<unsigned char>& sector, unsigned index)
{
    const unsigned char* entry = sector.data() + kMbrEntries + 16 * index;
    return {entry[4], le32(entry + 8), le32(entry + 12)};
}

bool hasBootSignature(const std::vector<unsigned char>& sector)
{
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Numbers logical partitions as the kernel does, so that they match the
// partition numbers sysfs shows: every data slot of every EBR counts, in slot
// order, only the first extended slot of an EBR links to the next one, and
// the count runs on across extended partitions.
void readLogicalPartitions(const DiskReader& read, uint32_t sectorSize, const MbrSlot& extended,
                           unsigned& number, PartitionTable& table)
{
    std::vector<unsigned char> sector(sectorSize);
    std::set<uint64_t> visited;
    const uint64_t extendedStart = extended.startSector;
    const uint64_t extendedEnd = extendedStart + extended.sectorCount;
    uint64_t ebr = extendedStart;
    uint64_t ebrSectors = extended.sectorCount;
    while (number < 5 + kMaxLogicalPartitions && visited.size() < kMaxLogicalPartitions) {
        // The visited set ends a chain that links back to an earlier EBR. Stopping here, also on a
        // failed read or a missing signature, keeps the logical partitions already found.
        if (!visited.insert(ebr).second || !read(ebr * sectorSize, sector.data(), sectorSize) ||
            !hasBootSignature(sector))
            return;
        for (unsigned i = 0; i < 4 && number < 5 + kMaxLogicalPartitions; ++i) {
            const MbrSlot logical = mbrSlot(sector, i);
            if (logical.sectorCount == 0 || isExtended(logical.type))
                continue;
            const uint64_t first = ebr + logical.startSector;
            // The last two slots of an EBR often hold garbage: trust them only
            // when they lie inside the extended partition.
            if (i >= 2 && (uint64_t(logical.startSector) + logical.sectorCount > ebrSectors ||
                           first + logical.sectorCount > extendedEnd))
                continue;
            PartitionTableEntry entry;
            entry.number = number++;
            entry.mbrType = logical.type;
            entry.offset = first * sectorSize;
            entry.length = uint64_t(logical.sectorCount) * sectorSize;
            table.entries.push_back(entry);
        }
        unsigned link = 0;
        while (link < 4 && !(mbrSlot(sector, link).sectorCount != 0 && isExtended(mbrSlot(sector, link).type)))
            ++link;
        if (link == 4)
            return;
        const MbrSlot next = mbrSlot(sector, link);
        // Links count from the start of the extended partition, data slots from their own EBR:
        // with the extended partition at 2048, a link of 1000 leads to sector 3048, and a data
        // slot of 63 there starts at 3111.
        ebr = extendedStart + next.startSector;
        ebrSectors = next.sectorCount;
    }
}

bool readGpt(const DiskReader& read, uint32_t sectorSize, PartitionTable& table)
{
    std::vector<unsigned char> header(sectorSize);
    if (!read(sectorSize, header.data(), sectorSize) || std::memcmp(header.data(), "EFI PART", 8) != 0)
        return false;
    const uint64_t entriesLba = le64(header.data() + 72);
    const uint32_t count = le32(header.data() + 80);
    const uint32_t entrySize = le32(header.data() + 84);
    // Checked before anything is allocated: the array stays within 4096 * 4096 bytes, 16 MiB, and
    // an entry has room for its name, which ends at 56 + 2 * 36 = 128. The division keeps the
    // array's byte offset plus its size within 64 bits.
    if (count == 0 || count > kMaxGptEntries || entrySize < 128 || entrySize > kMaxGptEntrySize ||
        entriesLba == 0 || entriesLba > (~0ull - uint64_t(count) * entrySize) / sectorSize)
        return false;
    std::vector<unsigned char> entries(size_t(count) * entrySize);
    if (!read(entriesLba * sectorSize, entries.data(), entries.size()))
        return false;
    table.style = PartitionTable::Style::Gpt;
    static const unsigned char kUnused[16] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = entries.data() + size_t(i) * entrySize;
        if (std::memcmp(e, kUnused, 16) == 0)
            continue;
        const uint64_t first = le64(e + 32), last = le64(e + 40);
        // The last sector is inclusive, so 2048 to 4095 is 2048 sectors, or 1048576 bytes at 512
        // each. The bound on it keeps the offset and length products below from overflowing.
        if (last < first || last >= ~0ull / sectorSize)
            continue;
        PartitionTableEntry entry;
        // The number follows the slot, so skipped slots leave gaps: entries in slots 0 and 2 are
        // numbered 1 and 3.
        entry.number = i + 1;
        entry.typeGuid = guidText(e);
        entry.uniqueGuid = guidText(e + 16);
        entry.offset = first * sectorSize;
        entry.length = (last - first + 1) * sectorSize;
        for (unsigned k = 0; k < kGptNameUnits; ++k) {
            // A name ends at its first zero unit, or after 36 units when it fills the field.
            const char16_t unit = char16_t(e[56 + 2 * k] | e[57 + 2 * k] << 8);
            if (!unit)
                break;
            entry.name.push_back(unit);
        }
        table.entries.push_back(entry);
    }
    return true;
}

} // namespace

PartitionTable parsePartitionTable(const DiskReader& read, uint32_t sectorSize)
{
    PartitionTable table;
    if (sectorSize < 512 || sectorSize > 65536)
        return table;
    std::vector<unsigned char> mbr(sectorSize);
    if (!read(0, mbr.data(), sectorSize) || !hasBootSignature(mbr))
        return table;
    for (unsigned i = 0; i < 4; ++i)
        if (mbrSlot(mbr, i).type == kGptProtectiveType)
            return readGpt(read, sectorSize, table) ? table : PartitionTable();

    table.style = PartitionTable::Style::Mbr;
    table.mbrSignature = le32(mbr.data() + kMbrSignatureOffset);
    unsigned nextLogical = 5;
    for (unsigned i = 0; i < 4; ++i) {
        const MbrSlot slot = mbrSlot(mbr, i);
        if (slot.type == 0 || slot.sectorCount == 0)
            continue;
        PartitionTableEntry entry;
        entry.number = i + 1;
        entry.mbrType = slot.type;
        entry.offset = slot.startSector * sectorSize;
        entry.length = slot.sectorCount * sectorSize;
        table.entries.push_back(entry);
        // The extended partition is listed itself, ahead of the logical ones inside it. Entries
        // are therefore not sorted by number: an extended slot 2 with two logical partitions, then
        // a used slot 3, gives 2, 5, 6, 3.
        if (isExtended(slot.type))
            readLogicalPartitions(read, sectorSize, slot, nextLogical, table);
    }
    return table;
}

PartitionTable readPartitionTable(const std::string& devicePath)
{
    const OpenedFile opened = openFile(devicePath, OpenAccess::Read);
    if (opened.fd < 0)
        return {};
    uint32_t sectorSize = 512;
    // An image file, or a device that does not tell its sector size, is read with 512-byte
    // sectors.
    if (opened.rawDevice && (!logicalSectorSize(opened.fd, sectorSize) || sectorSize == 0))
        sectorSize = 512;
    const int fd = opened.fd;
    const PartitionTable table = parsePartitionTable(
        [fd](uint64_t offset, void* buffer, size_t length) {
            // A short read counts as a failure, so the parser does not go on with a partly filled
            // buffer.
            return readAt(fd, buffer, length, offset) == (long long)length;
        },
        sectorSize);
    closeFile(fd);
    return table;
}

} // namespace vemtra::platform
