// Office package repair of arbitrary bytes named .docx, .xlsx or .pptx (the
// first byte picks the name): cut parts closed after their last whole
// element, relationships, content types, sheets and slides that name lost
// parts dropped. The XML read from the bytes must never be followed outside
// the buffer or past its bounds, and the input must come back unchanged.
#include <string>

#include "document_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kExtensions[] = {"docx", "xlsx", "pptx"};
    if (size == 0)
        return 0;
    repair_fuzz::RepairDocument(std::string("in.") + kExtensions[data[0] % 3], data + 1, size - 1);
    return 0;
}
