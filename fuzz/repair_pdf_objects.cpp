// PDF repair (object scan, tail cut, rebuilt table) over arbitrary bytes.
#include "document_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    repair_fuzz::RepairDocument("in.pdf", data, size);
    return 0;
}
