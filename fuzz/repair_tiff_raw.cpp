// Camera RAW and TIFF analysis and repair of arbitrary bytes; the first byte
// picks the extension (and so the container step). Offsets, counts and box
// sizes from the bytes must never be followed outside the buffer, and the
// input must come back unchanged.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CoreUtil.h"
#include "PhotoRepairFeature.h"
#include "repair_fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const names[] = {"in.tif", "in.cr3", "in.dng", "in.raf", "in.tiff", "in.nef", "in.crw", "in.arw"};
    if (size < 1)
        return 0;
    const repair_fuzz::InputFile input(names[data[0] % 8], data + 1, size - 1);
    data_repair::RepairOptions options;
    options.input.path = input.path();
    options.overwrite = true;
    options.mode = (data[0] & 0x80) ? data_repair::RepairMode::ExtractOnly : data_repair::RepairMode::Quick;
    const data_repair::features::PhotoRepairFeature photo;
    photo.Analyze(options, nullptr);
    const data_repair::RepairItemReport report = photo.Repair(options, nullptr);
    std::string error;
    const data_repair::ByteBuffer after = data_repair::common::ReadBinaryFile(input.path(), &error);
    if (after.size() != size - 1 || (size > 1 && std::memcmp(after.data(), data + 1, size - 1) != 0))
        __builtin_trap();
    std::error_code ec;
    for (const data_repair::OutputArtifact& artifact : report.artifacts)
        std::filesystem::remove(artifact.path, ec);
    if (!report.primaryArtifact.path.empty())
        std::filesystem::remove(report.primaryArtifact.path, ec);
    return 0;
}
