// Directory-entry parsing of FAT volumes over arbitrary bytes: the entries
// are also the volume that the first-cluster repair reads from.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/fs/bc_fat32.h"
#include "tests/engine/BFileManagerFakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the cluster size and whether live entries are listed.
    const unsigned clusterSize = 1u << (data[0] & 15);
    const bool listAll = (data[0] & 16) != 0;
    vemtra_test::FakeDevice volume("fuzz", clusterSize, size - 1);
    std::vector<unsigned char>& bytes = volume.Bytes();
    std::memcpy(bytes.data(), data + 1, size - 1);
    const unsigned length = unsigned(bytes.size());

    bool root = false;
    unsigned parent = 0, own = 0;
    BCFAT32::CheckDirItems(bytes.data(), length, root);
    BCFAT32::CheckDirBegin(bytes.data(), length, parent, own);
    unsigned next = 0;
    BCFAT32::GetNextCluster(&volume, 0, own, next);

    CRepairHighPart repair(&volume);
    for (unsigned position = 0; position < length;) {
        unsigned consumed = 0;
        BFileInfor* node = nullptr;
        if (BCFAT32::AnalyzeDirItem(&volume, bytes.data() + position, length - position, consumed, &node, listAll,
                                    &repair) != 0)
            break;
        if (!node || consumed == 0 || consumed > length - position)
            __builtin_trap();
        BFileInfor::FreeFileInfor(node);
        position += consumed;
    }
    return 0;
}
