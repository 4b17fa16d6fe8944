// Category and format detection over arbitrary bytes under every name class.
#include <cstdint>
#include <string>

#include "FormatDetection.h"

// The first byte picks the file name and the rest becomes the content; both detectors must answer
// with a category from 0 to 6 and a format that isn't empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const names[] = {"x", "x.mp3", "x.docx", "x.cr3", "x.jpeg", "x.bin", "x.m4a", "x.zip"};
    if (size < 1)
        return 0;
    // A one-byte input makes this empty.
    const data_repair::ByteBuffer bytes(data + 1, data + size);
    const std::string name = names[data[0] % 8];
    const auto category = data_repair::common::DetectCategory(name, bytes);
    const std::string format = data_repair::common::DetectFormat(name, bytes);
    if (int(category) < 0 || int(category) > 6 || format.empty())
        __builtin_trap();
    return 0;
}
