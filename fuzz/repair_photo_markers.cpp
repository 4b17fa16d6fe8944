// Photo diagnosis of arbitrary bytes as JPEG, PNG, GIF or BMP: the scans must
// stay inside the buffer, and the input must come back unchanged.
#include <cstdint>
#include <cstring>
#include <string>

#include "CoreUtil.h"
#include "PhotoRepairFeature.h"
#include "repair_fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const names[] = {"in.jpg", "in.png", "in.gif", "in.bmp"};
    if (size < 1)
        return 0;
    const repair_fuzz::InputFile input(names[data[0] % 4], data + 1, size - 1);
    const std::string path = input.path();
    data_repair::RepairOptions options;
    options.input.path = path;
    options.mode = data_repair::RepairMode::AnalyzeOnly;
    const data_repair::RepairItemReport report = data_repair::features::PhotoRepairFeature().Analyze(options, nullptr);
    if (report.inputSize != size - 1 || report.outputWritten)
        __builtin_trap();
    std::string error;
    const data_repair::ByteBuffer after = data_repair::common::ReadBinaryFile(path, &error);
    if (after.size() != size - 1 || (size > 1 && std::memcmp(after.data(), data + 1, size - 1) != 0))
        __builtin_trap();
    return 0;
}
