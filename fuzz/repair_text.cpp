// Plain-text repair (sanitising, the well-formedness checks and the XML and
// JSON recovery envelopes) over arbitrary bytes.
#include "document_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    repair_fuzz::RepairDocument("in.xml", data, size);
    repair_fuzz::RepairDocument("in.json", data, size);
    return 0;
}
