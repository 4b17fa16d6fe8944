// Plain-text repair (sanitising, the XML recovery envelope) over arbitrary bytes.
#include "document_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    repair_fuzz::RepairDocument("in.xml", data, size);
    return 0;
}
