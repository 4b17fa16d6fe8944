// ZIP and Office package repair (local headers, descriptors, boundaries) over arbitrary bytes.
#include "document_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    repair_fuzz::RepairDocument("in.zip", data, size);
    return 0;
}
