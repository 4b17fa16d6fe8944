// B-tree nodes as the HFS+ parser of the deep scan meets them: every record
// of a node that ends in the offset of record 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/BCFileManager.h"
#include "engine/fs/bc_hfsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 32768)
        return 0;
    std::vector<unsigned char> node(data, data + size);
    const unsigned length = unsigned(node.size());
    BCHFSP::IsValidNodeHead(node.data(), length);
    if (!BCHFSP::IsValidNodeTail(node.data(), length))
        return 0;
    const unsigned records = length >= 12 ? (node[10] << 8 | node[11]) : 0;
    for (unsigned i = 0; i < records && i < length / 2; ++i) {
        BFileInfor* found = nullptr;
        unsigned type = 0;
        if (BCHFSP::AnalyzeNode(node.data(), length, i, &type, &found, nullptr))
            BFileInfor::FreeFileInfor(found);
    }
    return 0;
}
