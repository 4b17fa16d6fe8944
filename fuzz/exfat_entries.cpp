// Directory bytes as the quick and the deep scan hand them to the entry-set
// parser: one set after the other until the parser stops.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/BCFileManager.h"
#include "engine/fs/bc_exfat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool deleted = data[0] & 1;
    // An exact-size copy, so that any read past the end is caught.
    std::vector<unsigned char> bytes(data + 1, data + size);
    unsigned position = 0;
    while (position < bytes.size()) {
        const unsigned remaining = unsigned(bytes.size()) - position;
        unsigned consumed = 0;
        BFileInfor* node = nullptr;
        if (BCExFat::AnalyzeDirItem(nullptr, bytes.data() + position, remaining, consumed, &node, deleted) != 0)
            break;
        if (!node || consumed == 0 || consumed > remaining)
            __builtin_trap();
        BFileInfor::FreeFileInfor(node);
        position += consumed;
    }
    for (size_t at = 0; at + 3 * BCExFat::kEntrySize <= bytes.size(); at += BCExFat::kEntrySize) {
        BCExFat::IsVolumeRoot(bytes.data() + at);
        BCExFat::CheckItem(reinterpret_cast<BC_UserItem*>(bytes.data() + at));
    }
    return 0;
}
