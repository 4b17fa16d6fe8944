// Video analysis and repair of arbitrary bytes named .ts, .flv, .mkv, .mpg,
// .mxf, .avi or .rsv (the first byte picks the name), so every stream
// container's check and rewrite is reached. Sizes and lengths from the bytes
// must never be followed outside the buffer, and the input must come back
// unchanged.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CoreUtil.h"
#include "VideoRepairFeature.h"
#include "repair_fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kExtensions[] = {"ts", "flv", "mkv", "mpg", "mxf", "avi", "rsv"};
    const std::string name = std::string("in.") + kExtensions[size > 0 ? data[0] % 7 : 0];
    const repair_fuzz::InputFile input(name, data, size);
    data_repair::RepairOptions options;
    options.input.path = input.path();
    options.overwrite = true; // one output name, replaced on every run
    const data_repair::features::VideoRepairFeature video;
    video.Analyze(options, nullptr);
    const data_repair::RepairItemReport report = video.Repair(options, nullptr);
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
