// Compound-file repair (header fields, directory names, padding) over arbitrary bytes.
#include "document_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    repair_fuzz::RepairDocument("in.doc", data, size);
    return 0;
}
