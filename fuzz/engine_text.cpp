// Names and signature lines come from damaged disks: decoding must never
// crash and must be stable under re-encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/BCString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BString decoded(reinterpret_cast<const char*>(data), int(size));
    BString copy(decoded);
    const char* narrow = copy.ToStr();
    BString again(narrow);
    if (again.Cmp(decoded) != 0)
        std::abort();
    BList<BString*>* pieces = decoded.split(u",");
    for (unsigned i = 0; i < pieces->count; ++i)
        delete pieces->GetAt(i);
    delete pieces;
    (void)decoded.ToULonglong(16);
    (void)decoded.ToUInt(0);
    (void)decoded.GetExName();
    return 0;
}
