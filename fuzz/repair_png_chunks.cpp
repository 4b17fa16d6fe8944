// PNG repair of arbitrary bytes into a work folder: the chunk walk and the
// pixel salvage must stay inside their buffers and under the memory cap, and
// the input must come back unchanged.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CoreUtil.h"
#include "PhotoRepairFeature.h"
#include "repair_fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const repair_fuzz::InputFile input("in.png", data, size);
    data_repair::RepairOptions options;
    options.input.path = input.path();
    options.overwrite = true; // one output name, replaced on every run
    const data_repair::RepairItemReport report = data_repair::features::PhotoRepairFeature().Repair(options, nullptr);
    std::string error;
    const data_repair::ByteBuffer after = data_repair::common::ReadBinaryFile(input.path(), &error);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        __builtin_trap();
    if (report.outputWritten) {
        std::error_code ec;
        std::filesystem::remove(report.primaryArtifact.path, ec);
    }
    return 0;
}
