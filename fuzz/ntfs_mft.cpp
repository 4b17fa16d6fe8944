// Feeds arbitrary bytes to the MFT record parser and the run-list decoder.
// The record is 1,024 bytes, the size every caller hands over; a shorter
// input is padded with zeros, so a crafted record can only be read past
// within those bytes if the parser ignores its own bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/BCFileManager.h"
#include "engine/fs/bc_ntfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> run(data, data + size);
    BCRunList::FreeAllNode(BCCNTFS::AnalyzeRnListData(run.data(), unsigned(run.size())));

    BCMFTHead record{};
    std::memcpy(record.bytes, data, size < sizeof record.bytes ? size : sizeof record.bytes);
    BCCNTFS::CheckMFT(&record);

    BFileInfor* node = nullptr;
    if (BCCNTFS::AnalyzeMFT(&record, &node))
        BFileInfor::FreeFileInfor(node);

    for (uint8_t index = 0; index < 2; ++index) {
        BCRunList* chain = nullptr;
        uint8_t count = 0;
        bool lastNamed = false;
        if (BCCNTFS::GetRunList(&record, 0x80, index, &chain, count, lastNamed))
            BCRunList::FreeAllNode(chain);
    }
    unsigned clusterSize = 0;
    BCCNTFS::GetClusterSize(&record, clusterSize);

    BCCNTFS::ChangeUpdateArray(&record, 512);
    if (BCCNTFS::AnalyzeMFT(&record, &node))
        BFileInfor::FreeFileInfor(node);
    return 0;
}
